/*
 * Supplies the MD4 start state and the transform of one 64-byte block, and leaves feeding data and
 * finishing to the shared kaMDBlock templates. A context goes through init, any number of updates
 * and then final, which wipes it, so it needs a new init before reuse.
 */
#include "lib/hash/MD4.h"

#include <cstring>
#include <utility>

#include "lib/hash/MDBlock.h"

namespace {

constexpr int md4_shifts[3][4] = { { 3, 7, 11, 19 }, { 3, 5, 9, 13 }, { 3, 9, 11, 15 } };
constexpr int md4_order2[16] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };
constexpr int md4_order3[16] = { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 };

inline uint32_t RotateLeft(uint32_t x, int n) {
	return (x << n) | (x >> (32 - n));
}

// Each step is specialised at compile time so the rounds unroll with no branching.
template <int i> inline void MD4_Step(uint32_t v[4], const uint32_t x[16]) {
	// The roles of the four words rotate instead of their values: ia runs 0, 3, 2, 1 and repeats,
	// so each step writes one word in place.
	constexpr int ia = (48 - i) & 3, ib = (ia + 1) & 3, ic = (ia + 2) & 3, id = (ia + 3) & 3;
	const uint32_t b = v[ib], c = v[ic], d = v[id];
	uint32_t f;
	int k;
	if constexpr (i < 16) {
		f = (b & c) | (~b & d);
		k = i;
	} else if constexpr (i < 32) {
		f = ((b & c) | (b & d) | (c & d)) + 0x5a827999;
		k = md4_order2[i & 15];
	} else {
		f = (b ^ c ^ d) + 0x6ed9eba1;
		k = md4_order3[i & 15];
	}
	v[ia] = RotateLeft(v[ia] + f + x[k], md4_shifts[i >> 4][i & 3]);
}

void MD4_Transform(uint32_t state[4], const unsigned char block[64]) {
	uint32_t x[16];
	memcpy(x, block, 64);	// the host is little-endian

	uint32_t v[4] = { state[0], state[1], state[2], state[3] };
	// A fold over the comma operator runs left to right, which keeps the 48 steps in order; each
	// depends on the one before.
	[&]<int... I>(std::integer_sequence<int, I...>) {
		(MD4_Step<I>(v, x), ...);
	}(std::make_integer_sequence<int, 48>{});
	// Adds the result to the state from before the block, which is why the steps work on a copy.
	state[0] += v[0];
	state[1] += v[1];
	state[2] += v[2];
	state[3] += v[3];
}

} // namespace

void MD4_Init(MD4_CTX *ctx) {
	ctx->state[0] = 0x67452301;
	ctx->state[1] = 0xefcdab89;
	ctx->state[2] = 0x98badcfe;
	ctx->state[3] = 0x10325476;
	ctx->bits[0] = 0;
	ctx->bits[1] = 0;
}

void MD4_Update(MD4_CTX *ctx, const unsigned char *data, unsigned int length) {
	kaMDBlock::Update<MD4_CTX, MD4_Transform>(ctx, data, length);
}

void MD4_Final(MD4_CTX *ctx, unsigned char digest[16]) {
	kaMDBlock::Final<MD4_CTX, MD4_Transform>(ctx, digest);
}

uint32_t MD4_BlockChecksum(const void *data, int length) {
	return kaMDBlock::BlockChecksum<MD4_CTX, MD4_Transform>(MD4_Init, data, length);
}
