/*
 * Computes MD5 digests of memory blocks and files. MD5_Transform runs the 64 steps over one block,
 * and the shared templates in kaMDBlock take it as a template argument and handle buffering,
 * padding and length. A digest needs MD5_Init, then MD5_Update for each piece in order, then
 * MD5_Final, which zeroes the context, so it must be initialised again before reuse.
 */
#include "lib/hash/MD5.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/memory/Heap.h"
#include "lib/hash/MDBlock.h"

namespace {

constexpr uint32_t md5_sines[64] = {
	0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
	0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
	0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
	0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
	0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
	0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
	0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
	0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Row is the round (i >> 4), column the step within a group of four (i & 3): step 21 takes row 1,
// column 1, a rotation by 9.
constexpr int md5_shifts[4][4] = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } };

// n must stay within 1 to 31, since a shift by 32 is undefined; the table's values run from 4 to
// 23.
inline uint32_t MD5RotateLeft(uint32_t x, int n) {
	return (x << n) | (x >> (32 - n));
}

// Each step is specialised at compile time so the rounds unroll with no branching.
template <int i> inline void MD5_Step(uint32_t v[4], const uint32_t x[16]) {
	// The roles rotate instead of the values being moved: step 0 writes v[0], step 1 writes v[3]
	// and reads b, c, d from v[0], v[1], v[2].
	constexpr int ia = (64 - i) & 3, ib = (ia + 1) & 3, ic = (ia + 2) & 3, id = (ia + 3) & 3;
	const uint32_t b = v[ib], c = v[ic], d = v[id];
	uint32_t f;
	int k;
	// The selection functions in forms with one operation fewer on the critical path.
	if constexpr (i < 16) {
		// Takes the bit of c where b is 1 and the bit of d where b is 0.
		f = d ^ (b & (c ^ d));
		k = i;
	} else if constexpr (i < 32) {
		// The two terms never share a bit, so they can be added, the one without b first.
		k = (5 * i + 1) & 15;
		v[ia] = b + MD5RotateLeft((v[ia] + (md5_sines[i] + x[k]) + (c & ~d)) + (b & d), md5_shifts[i >> 4][i & 3]);
		return;
	} else if constexpr (i < 48) {
		f = b ^ c ^ d;
		k = (3 * i + 5) & 15;
	} else {
		f = c ^ (b | ~d);
		k = (7 * i) & 15;
	}
	// The constant and message word do not wait for the previous step, so they are added first.
	v[ia] = b + MD5RotateLeft((v[ia] + (md5_sines[i] + x[k])) + f, md5_shifts[i >> 4][i & 3]);
}

void MD5_Transform(uint32_t state[4], const unsigned char block[64]) {
	uint32_t x[16];
	// Copying also lets block start at any address, as Update passes the caller's data directly.
	memcpy(x, block, 64);	// the host is little-endian

	uint32_t v[4] = { state[0], state[1], state[2], state[3] };
	[&]<int... I>(std::integer_sequence<int, I...>) {
		(MD5_Step<I>(v, x), ...);
	}(std::make_integer_sequence<int, 64>{});
	state[0] += v[0];
	state[1] += v[1];
	state[2] += v[2];
	state[3] += v[3];
}

} // namespace

void MD5_Init(MD5_CTX *ctx) {
	ctx->state[0] = 0x67452301;
	ctx->state[1] = 0xefcdab89;
	ctx->state[2] = 0x98badcfe;
	ctx->state[3] = 0x10325476;
	ctx->bits[0] = 0;
	ctx->bits[1] = 0;
}

void MD5_Update(MD5_CTX *ctx, const unsigned char *data, unsigned int length) {
	kaMDBlock::Update<MD5_CTX, MD5_Transform>(ctx, data, length);
}

void MD5_Final(MD5_CTX *ctx, unsigned char digest[16]) {
	kaMDBlock::Final<MD5_CTX, MD5_Transform>(ctx, digest);
}

uint32_t MD5_BlockChecksum(const void *data, int length) {
	return kaMDBlock::BlockChecksum<MD5_CTX, MD5_Transform>(MD5_Init, data, length);
}

bool MD5_FileChecksum(const char *path, char *out) {
	if (out == nullptr) {
		return false;
	}
	// Emptied before anything can fail, so each later failure leaves an empty string.
	out[0] = '\0';
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	FILE *f = fopen(path, "rb");
	if (f == nullptr) {
		return false;
	}

	const size_t pieceSize = 65536;
	unsigned char *piece = static_cast<unsigned char *>(Mem_Alloc(pieceSize));
	MD5_CTX ctx;
	MD5_Init(&ctx);
	bool ok = true;
	for (;;) {
		const size_t n = fread(piece, 1, pieceSize, f);
		// Leaves the loop instead of returning, so the buffer and file are still released below.
		if (ferror(f)) {
			ok = false;
			break;
		}
		MD5_Update(&ctx, piece, static_cast<unsigned int>(n));
		// A file of exactly 65536 bytes needs a second read, which returns 0 and adds nothing.
		if (n < pieceSize) {
			break;
		}
	}
	Mem_Free(piece);
	fclose(f);

	unsigned char digest[16];
	// Runs after a failed read too, which wipes the context; that digest is dropped.
	MD5_Final(&ctx, digest);
	if (!ok) {
		return false;
	}
	static const char hexDigits[] = "0123456789abcdef";
	for (int i = 0; i < 16; i++) {
		// High half first: a byte 0xa7 becomes "a7".
		out[i * 2] = hexDigits[digest[i] >> 4];
		out[i * 2 + 1] = hexDigits[digest[i] & 15];
	}
	out[32] = '\0';
	return true;
}
