#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include "lib/crypto/Crypto.h"

namespace {

const uint64_t sha512K[80] = {
	0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
	0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
	0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
	0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
	0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
	0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
	0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
	0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
	0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
	0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
	0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
	0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
	0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
	0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
	0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
	0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

inline uint64_t Rotr(uint64_t x, int n) {
	return (x >> n) | (x << (64 - n));
}

inline uint64_t LoadBigEndian64(const unsigned char *p) {
	uint64_t v;
	memcpy(&v, p, sizeof(v));
	return __builtin_bswap64(v);
}

/*
	The rounds unrolled eight at a time, so the working variables change names instead of being
	shifted down, with the message schedule kept in a ring of sixteen words. Compiled twice: plainly,
	and for processors with BMI2, whose rotate without flags shortens every round.
*/
#define SHA512_ROUND(a, b, c, d, e, f, g, h, k, wi)                                                        \
	do {                                                                                                   \
		const uint64_t t1 = h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + (g ^ (e & (f ^ g))) + (k) + (wi); \
		d += t1;                                                                                           \
		h = t1 + (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) | (c & (a | b)));                    \
	} while (0)

#define SHA512_SCHEDULE(w, i)                                                                              \
	(w[(i) & 15] += (Rotr(w[((i) - 2) & 15], 19) ^ Rotr(w[((i) - 2) & 15], 61) ^ (w[((i) - 2) & 15] >> 6)) + \
	                w[((i) - 7) & 15] +                                                                    \
	                (Rotr(w[((i) - 15) & 15], 1) ^ Rotr(w[((i) - 15) & 15], 8) ^ (w[((i) - 15) & 15] >> 7)))

#define SHA512_EIGHT(W, i)                                                                                 \
	do {                                                                                                   \
		SHA512_ROUND(a, b, c, d, e, f, g, h, sha512K[(i) + 0], W((i) + 0));                                \
		SHA512_ROUND(h, a, b, c, d, e, f, g, sha512K[(i) + 1], W((i) + 1));                                \
		SHA512_ROUND(g, h, a, b, c, d, e, f, sha512K[(i) + 2], W((i) + 2));                                \
		SHA512_ROUND(f, g, h, a, b, c, d, e, sha512K[(i) + 3], W((i) + 3));                                \
		SHA512_ROUND(e, f, g, h, a, b, c, d, sha512K[(i) + 4], W((i) + 4));                                \
		SHA512_ROUND(d, e, f, g, h, a, b, c, sha512K[(i) + 5], W((i) + 5));                                \
		SHA512_ROUND(c, d, e, f, g, h, a, b, sha512K[(i) + 6], W((i) + 6));                                \
		SHA512_ROUND(b, c, d, e, f, g, h, a, sha512K[(i) + 7], W((i) + 7));                                \
	} while (0)

__attribute__((always_inline)) inline void TransformBlocks(uint64_t state[8], const unsigned char *block, size_t count) {
	for (; count > 0; count--, block += 128) {
		uint64_t w[16];
		for (int i = 0; i < 16; i++) {
			w[i] = LoadBigEndian64(block + 8 * i);
		}
		uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
		uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
#define SHA512_LOADED(i) w[i]
#define SHA512_SCHEDULED(i) SHA512_SCHEDULE(w, i)
		SHA512_EIGHT(SHA512_LOADED, 0);
		SHA512_EIGHT(SHA512_LOADED, 8);
		for (int i = 16; i < 80; i += 8) {
			SHA512_EIGHT(SHA512_SCHEDULED, i);
		}
#undef SHA512_LOADED
#undef SHA512_SCHEDULED
		state[0] += a;
		state[1] += b;
		state[2] += c;
		state[3] += d;
		state[4] += e;
		state[5] += f;
		state[6] += g;
		state[7] += h;
	}
}

/*
	With AVX2 the message schedule of four blocks is worked out side by side, one block to a lane,
	and stored with the round constants already added, while the rounds stay scalar and use BMI2's
	rotates. The schedule of the next four blocks is interleaved with the rounds of these four, so
	the vector units work while the scalar ones are busy with the rounds' long chain.
*/
// Rows 0-79 hold the words, rows 80-159 the words with their constants added; the constants
// themselves follow, one row each, so a step finds its constant at a fixed distance from the row
// it writes and the interleaved steps need no index arithmetic of their own.
struct sha512Schedule4_t {
	alignas(32) uint64_t rows[160][4];
	alignas(32) uint64_t k[80][4];
};

constexpr ptrdiff_t SHA512_K_DISTANCE = 160;

__attribute__((target("avx2"))) inline __m256i Rotr4(__m256i x, int n) {
	return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// Words 0-15 of four consecutive blocks, byte-swapped and turned so that each lane holds one block.
__attribute__((target("avx2"))) inline void Load4(sha512Schedule4_t &s, const unsigned char *block, int group) {
	const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
	                                      7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
	const int g = 32 * group;
	const __m256i r0 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + g)), swap);
	const __m256i r1 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 128 + g)), swap);
	const __m256i r2 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 256 + g)), swap);
	const __m256i r3 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 384 + g)), swap);
	const __m256i t0 = _mm256_unpacklo_epi64(r0, r1);
	const __m256i t1 = _mm256_unpackhi_epi64(r0, r1);
	const __m256i t2 = _mm256_unpacklo_epi64(r2, r3);
	const __m256i t3 = _mm256_unpackhi_epi64(r2, r3);
	const __m256i w[4] = {
		_mm256_permute2x128_si256(t0, t2, 0x20),
		_mm256_permute2x128_si256(t1, t3, 0x20),
		_mm256_permute2x128_si256(t0, t2, 0x31),
		_mm256_permute2x128_si256(t1, t3, 0x31),
	};
	for (int j = 0; j < 4; j++) {
		const int i = 4 * group + j;
		_mm256_store_si256(reinterpret_cast<__m256i *>(s.rows[i]), w[j]);
		_mm256_store_si256(reinterpret_cast<__m256i *>(s.rows[80 + i]),
		                   _mm256_add_epi64(w[j], _mm256_load_si256(reinterpret_cast<const __m256i *>(s.k[i]))));
	}
}

__attribute__((target("avx2"))) inline void LoadAll4(sha512Schedule4_t &s, const unsigned char *block) {
	for (int group = 0; group < 4; group++) {
		Load4(s, block, group);
	}
}

// Word `row` of four blocks from the sixteen before it, stored plainly and with its constant.
__attribute__((target("avx2"))) inline void Step4(uint64_t (*row)[4]) {
	const __m256i w2 = _mm256_load_si256(reinterpret_cast<const __m256i *>(row[-2]));
	const __m256i w7 = _mm256_load_si256(reinterpret_cast<const __m256i *>(row[-7]));
	const __m256i w15 = _mm256_load_si256(reinterpret_cast<const __m256i *>(row[-15]));
	const __m256i w16 = _mm256_load_si256(reinterpret_cast<const __m256i *>(row[-16]));
	const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(Rotr4(w2, 19), Rotr4(w2, 61)), _mm256_srli_epi64(w2, 6));
	// A rotate by eight is a byte shuffle, one operation instead of three.
	const __m256i rot8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,
	                                      1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
	const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(Rotr4(w15, 1), _mm256_shuffle_epi8(w15, rot8)),
	                                    _mm256_srli_epi64(w15, 7));
	const __m256i w = _mm256_add_epi64(_mm256_add_epi64(s1, w7), _mm256_add_epi64(s0, w16));
	_mm256_store_si256(reinterpret_cast<__m256i *>(row[0]), w);
	// The same word with its constant, eighty rows on.
	_mm256_store_si256(reinterpret_cast<__m256i *>(row[80]),
	                   _mm256_add_epi64(w, _mm256_load_si256(reinterpret_cast<const __m256i *>(row[SHA512_K_DISTANCE]))));
}

__attribute__((target("avx2"))) inline void Schedule4(sha512Schedule4_t &s, const unsigned char *block) {
	LoadAll4(s, block);
	for (int i = 16; i < 80; i++) {
		Step4(&s.rows[i]);
	}
}

/*
	A round with the constant and the message word already summed. Maj is taken as
	b ^ ((a ^ b) & (b ^ c)), where b ^ c is the previous round's a ^ b, one operation fewer.
*/
#define SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk)                                                        \
	do {                                                                                                   \
		const uint64_t t1 = h + (wk) + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + (g ^ (e & (f ^ g)));     \
		const uint64_t ab = a ^ b;                                                                         \
		d += t1;                                                                                           \
		h = t1 + (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + (b ^ (ab & bc));                              \
		bc = ab;                                                                                           \
	} while (0)

#define SHA512_EIGHT_WK(WK, i)                                                                             \
	do {                                                                                                   \
		SHA512_ROUND_WK(a, b, c, d, e, f, g, h, WK((i) + 0));                                              \
		SHA512_ROUND_WK(h, a, b, c, d, e, f, g, WK((i) + 1));                                              \
		SHA512_ROUND_WK(g, h, a, b, c, d, e, f, WK((i) + 2));                                              \
		SHA512_ROUND_WK(f, g, h, a, b, c, d, e, WK((i) + 3));                                              \
		SHA512_ROUND_WK(e, f, g, h, a, b, c, d, WK((i) + 4));                                              \
		SHA512_ROUND_WK(d, e, f, g, h, a, b, c, WK((i) + 5));                                              \
		SHA512_ROUND_WK(c, d, e, f, g, h, a, b, WK((i) + 6));                                              \
		SHA512_ROUND_WK(b, c, d, e, f, g, h, a, WK((i) + 7));                                              \
	} while (0)

/*
	The rounds of one block from its column `wk` of a schedule (a stride of four words). With steps,
	sixteen rows of the next schedule are worked from `next` on, two each eight rounds. Both walk
	by pointer, so every read and step sits at a fixed offset and no index is kept in a register.
*/
template <bool withSteps>
__attribute__((target("avx2,bmi2"))) inline void Rounds4(uint64_t state[8], const uint64_t *wk, uint64_t (*next)[4]) {
	uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
	uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
	uint64_t bc = b ^ c;
#define SHA512_FROM_SCHEDULE(i) wk[4 * (i)]
	for (int chunk = 0; chunk < 8; chunk++, wk += 32) {
		SHA512_EIGHT_WK(SHA512_FROM_SCHEDULE, 0);
		if (withSteps) {
			Step4(&next[0]);
			Step4(&next[1]);
			next += 2;
		}
	}
	SHA512_EIGHT_WK(SHA512_FROM_SCHEDULE, 0);
	SHA512_EIGHT_WK(SHA512_FROM_SCHEDULE, 8);
#undef SHA512_FROM_SCHEDULE
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	state[5] += f;
	state[6] += g;
	state[7] += h;
}

/*
	The blocks to hash are `count` of the message followed by `extraCount` more (the padded end),
	taken as one run so that the end goes through the same vector path. A group of four that reaches
	past the message is gathered into `gathered`, zero-filled after the last block.
*/
struct sha512Run_t {
	const unsigned char *block;
	size_t count;
	const unsigned char *extra;
	size_t extraCount;
	unsigned char *gathered;

	const unsigned char *Group(size_t group) const {
		const size_t first = 4 * group;
		if (first + 4 <= count) {
			return block + 128 * first;
		}
		for (size_t j = 0; j < 4; j++) {
			const size_t at = first + j;
			unsigned char *to = gathered + 128 * j;
			if (at < count) {
				memcpy(to, block + 128 * at, 128);
			} else if (at - count < extraCount) {
				memcpy(to, extra + 128 * (at - count), 128);
			} else {
				memset(to, 0, 128);
			}
		}
		return gathered;
	}
};

typedef void (*sha512Transform_t)(uint64_t state[8], const unsigned char *block, size_t count,
                                  const unsigned char *extra, size_t extraCount);

void SHA512TransformPortable(uint64_t state[8], const unsigned char *block, size_t count, const unsigned char *extra,
                       size_t extraCount) {
	TransformBlocks(state, block, count);
	TransformBlocks(state, extra, extraCount);
}

__attribute__((target("bmi2"))) void TransformBMI2(uint64_t state[8], const unsigned char *block, size_t count,
                                                   const unsigned char *extra, size_t extraCount) {
	TransformBlocks(state, block, count);
	TransformBlocks(state, extra, extraCount);
}

__attribute__((target("avx2,bmi2"))) void TransformAVX2(uint64_t state[8], const unsigned char *block, size_t count,
                                                        const unsigned char *extra, size_t extraCount) {
	const size_t total = count + extraCount;
	// Under four blocks the schedule of a whole group would cost more than the scalar one.
	if (total < 4) {
		TransformBlocks(state, block, count);
		TransformBlocks(state, extra, extraCount);
		return;
	}
	alignas(32) unsigned char gathered[512];
	const sha512Run_t run = {block, count, extra, extraCount, gathered};
	sha512Schedule4_t schedules[2];
	for (int i = 0; i < 80; i++) {
		const __m256i k = _mm256_set1_epi64x(static_cast<long long>(sha512K[i]));
		_mm256_store_si256(reinterpret_cast<__m256i *>(schedules[0].k[i]), k);
		_mm256_store_si256(reinterpret_cast<__m256i *>(schedules[1].k[i]), k);
	}
	sha512Schedule4_t *cur = &schedules[0], *next = &schedules[1];
	const size_t groups = (total + 3) / 4;
	Schedule4(*cur, run.Group(0));
	for (size_t group = 0; group + 1 < groups; group++) {
		LoadAll4(*next, run.Group(group + 1));
		for (int lane = 0; lane < 4; lane++) {
			Rounds4<true>(state, &cur->rows[80][lane], &next->rows[16 + 16 * lane]);
		}
		sha512Schedule4_t *const t = cur;
		cur = next;
		next = t;
	}
	const int lanes = static_cast<int>(total - 4 * (groups - 1));
	for (int lane = 0; lane < lanes; lane++) {
		Rounds4<false>(state, &cur->rows[80][lane], nullptr);
	}
	// The schedules and the gathered end hold words of the message.
	for (sha512Schedule4_t &s : schedules) {
		kaCrypto::SecureZero(s.rows, sizeof(s.rows));
	}
	kaCrypto::SecureZero(gathered, sizeof(gathered));
}

sha512Transform_t ChooseTransform() {
	__builtin_cpu_init();
	if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
		return TransformAVX2;
	}
	return __builtin_cpu_supports("bmi2") ? TransformBMI2 : SHA512TransformPortable;
}

// Chosen on first use: a hash taken while other files' statics are still being built must work.
void Transform(uint64_t state[8], const unsigned char *block, size_t count, const unsigned char *extra,
               size_t extraCount) {
	static const sha512Transform_t chosen = ChooseTransform();
	chosen(state, block, count, extra, extraCount);
}

} // namespace

void kaCrypto::SHA512(const void *data, uint64_t length, unsigned char out[64]) {
	uint64_t state[8] = {
		0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
		0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
	};
	const unsigned char *in = static_cast<const unsigned char *>(data);
	const uint64_t bits = length * 8;
	const uint64_t blocks = length / 128;
	const uint64_t rest = length - blocks * 128;
	// The padded end: the rest of the message, 0x80, zeros and the bit length, in one block or two.
	unsigned char last[256] = {};
	if (rest > 0) {
		memcpy(last, in + blocks * 128, static_cast<size_t>(rest));
	}
	last[rest] = 0x80;
	const size_t lastCount = rest >= 112 ? 2 : 1;
	for (int i = 0; i < 8; i++) {
		last[128 * lastCount - 8 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
	}
	Transform(state, in, static_cast<size_t>(blocks), last, lastCount);
	for (int i = 0; i < 8; i++) {
		for (int j = 0; j < 8; j++) {
			out[8 * i + j] = static_cast<unsigned char>(state[i] >> (56 - 8 * j));
		}
	}
	SecureZero(last, sizeof(last));
	SecureZero(state, sizeof(state));
}
