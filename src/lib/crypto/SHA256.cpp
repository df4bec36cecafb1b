/*
 * Computes SHA-256 incrementally: a context collects input into 64-byte blocks and hands full ones
 * to a transform through a function pointer set at initialisation. That pointer leads either to
 * plain C++ rounds or to the x86 SHA instructions, and both keep the same state layout between
 * calls. A context is initialised, updated as often as needed and then finalised, after which it
 * must be initialised again before reuse. The one-shot functions and the stream class wrap this
 * sequence.
 */
#include "lib/crypto/SHA256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>
#include <mutex>

#include "lib/crypto/Crypto.h"

namespace {

const uint32_t sha256K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t sha256Initial[8] = {
	0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must stay between 1 and 31, because n = 0 would shift left by 32, which is undefined.
inline uint32_t Rotr(uint32_t x, int n) {
	return (x >> n) | (x << (32 - n));
}

inline uint32_t LoadBE32(const unsigned char *p) {
	return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void TransformPortable(uint32_t state[8], const unsigned char *data, size_t blocks) {
	for (; blocks > 0; blocks--, data += 64) {
		uint32_t w[64];
		for (int i = 0; i < 16; i++) {
			w[i] = LoadBE32(data + 4 * i);
		}
		// Each new word needs those 2, 7, 15 and 16 places back: w[16] comes from w[14], w[9],
		// w[1] and w[0].
		for (int i = 16; i < 64; i++) {
			const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
			const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
			w[i] = w[i - 16] + s0 + w[i - 7] + s1;
		}
		uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
		uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
		for (int i = 0; i < 64; i++) {
			const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + sha256K[i] + w[i];
			const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
			h = g;
			g = f;
			f = e;
			e = d + t1;
			d = c;
			c = b;
			b = a;
			a = t1 + t2;
		}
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

// Only reached when the processor reports the SHA extensions, so the target is per function.
__attribute__((target("sha,sse4.1,ssse3")))
void TransformSHANI(uint32_t state[8], const unsigned char *data, size_t blocks) {
	// Reverses the bytes of each 32-bit lane, as the message words are big-endian.
	const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

	// The instructions keep the state as ABEF and CDGH.
	__m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0])), 0xB1);
	__m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4])), 0x1B);
	// From high word to low, tmp is now CDAB and state1 EFGH. state0 must be built first, since
	// the blend below overwrites state1.
	__m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
	state1 = _mm_blend_epi16(state1, tmp, 0xF0);

	for (; blocks > 0; blocks--, data += 64) {
		const __m128i abefSave = state0;
		const __m128i cdghSave = state1;
		__m128i msg[4];
		for (int i = 0; i < 4; i++) {
			msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byteSwap);
		}
#pragma GCC unroll 16
		for (int i = 0; i < 16; i++) {
			// msg is a ring of four vectors; pass i covers rounds 4i to 4i + 3.
			__m128i k = _mm_add_epi32(msg[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i *>(&sha256K[4 * i])));
			state1 = _mm_sha256rnds2_epu32(state1, state0, k);
			// Each instruction does two rounds and reads only the low two words of k, so the high
			// pair is moved down. The old ABEF serves as the next CDGH, which is why state0 and
			// state1 swap roles.
			k = _mm_shuffle_epi32(k, 0x0E);
			state0 = _mm_sha256rnds2_epu32(state0, state1, k);
			// Pass 11 produces words 60 to 63, so the last four passes have nothing left to
			// schedule.
			if (i < 12) {
				// The next four schedule words replace the oldest four.
				__m128i next = _mm_sha256msg1_epu32(msg[i & 3], msg[(i + 1) & 3]);
				// Adds the words seven places back: in pass 0, words 9 to 12 for new words 16 to
				// 19.
				next = _mm_add_epi32(next, _mm_alignr_epi8(msg[(i + 3) & 3], msg[(i + 2) & 3], 4));
				msg[i & 3] = _mm_sha256msg2_epu32(next, msg[(i + 3) & 3]);
			}
		}
		state0 = _mm_add_epi32(state0, abefSave);
		state1 = _mm_add_epi32(state1, cdghSave);
	}

	// Turns ABEF and CDGH back into the ABCD and EFGH order that the context stores.
	tmp = _mm_shuffle_epi32(state0, 0x1B);
	state1 = _mm_shuffle_epi32(state1, 0xB1);
	state0 = _mm_blend_epi16(tmp, state1, 0xF0);
	state1 = _mm_alignr_epi8(state1, tmp, 8);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), state0);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), state1);
}

bool ProcessorHasSHA() {
	unsigned int eax, ebx, ecx, edx;
	// Leaf 7 holds the SHA bit, so it is read only if leaf 0 reports that it exists.
	if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax < 7) {
		return false;
	}
	__get_cpuid(1, &eax, &ebx, &ecx, &edx);
	const bool ssse3 = (ecx & (1u << 9)) != 0;
	const bool sse41 = (ecx & (1u << 19)) != 0;
	__cpuid_count(7, 0, eax, ebx, ecx, edx);
	const bool sha = (ebx & (1u << 29)) != 0;
	return sha && ssse3 && sse41;
}

sha256Transform_t chosenTransform = TransformPortable;
std::once_flag chooseOnce;

sha256Transform_t ChosenTransform() {
	// The pointer changes at most once, and concurrent first callers wait here until the choice is
	// made.
	std::call_once(chooseOnce, [] {
		if (ProcessorHasSHA()) {
			chosenTransform = TransformSHANI;
		}
	});
	return chosenTransform;
}

void InitWith(sha256Context_t &ctx, sha256Transform_t transform) {
	memcpy(ctx.state, sha256Initial, sizeof(ctx.state));
	ctx.length = 0;
	memset(ctx.buffer, 0, sizeof(ctx.buffer));
	ctx.bufferUsed = 0;
	ctx.transform = transform;
}

} // namespace

void SHA256_Init(sha256Context_t &ctx) {
	InitWith(ctx, ChosenTransform());
}

void SHA256_InitPortable(sha256Context_t &ctx) {
	InitWith(ctx, TransformPortable);
}

void SHA256_Update(sha256Context_t &ctx, const void *data, uint64_t length) {
	// Keeps a null pointer with zero length away from memcpy.
	if (length == 0) {
		return;
	}
	const unsigned char *in = static_cast<const unsigned char *>(data);
	ctx.length += length;
	// Waiting bytes come first in the message, so their block is completed before new input is
	// hashed directly. With 60 waiting and 100 arriving, 4 fill the buffer, 64 are hashed in place
	// and 32 are kept.
	if (ctx.bufferUsed > 0) {
		const uint64_t take = length < 64 - ctx.bufferUsed ? length : 64 - ctx.bufferUsed;
		memcpy(ctx.buffer + ctx.bufferUsed, in, take);
		ctx.bufferUsed += static_cast<uint32_t>(take);
		in += take;
		length -= take;
		if (ctx.bufferUsed < 64) {
			return;
		}
		ctx.transform(ctx.state, ctx.buffer, 1);
		ctx.bufferUsed = 0;
	}
	if (length >= 64) {
		const uint64_t blocks = length / 64;
		ctx.transform(ctx.state, in, static_cast<size_t>(blocks));
		in += blocks * 64;
		length -= blocks * 64;
	}
	// The buffer is empty here and under 64 bytes remain, so bufferUsed stays below 64 between
	// calls, which SHA256_Final needs to add its 0x80 byte.
	if (length > 0) {
		memcpy(ctx.buffer, in, length);
		ctx.bufferUsed = static_cast<uint32_t>(length);
	}
}

void SHA256_Final(sha256Context_t &ctx, unsigned char digest[32]) {
	const uint64_t bits = ctx.length * 8;
	uint32_t used = ctx.bufferUsed;
	ctx.buffer[used++] = 0x80;
	// The last 8 bytes are reserved for the bit length. With 55 bytes waiting, used is 56 and one
	// block suffices; with 56 it is 57 and a second block is needed.
	if (used > 56) {
		memset(ctx.buffer + used, 0, 64 - used);
		ctx.transform(ctx.state, ctx.buffer, 1);
		used = 0;
	}
	memset(ctx.buffer + used, 0, 56 - used);
	for (int i = 0; i < 8; i++) {
		ctx.buffer[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
	}
	ctx.transform(ctx.state, ctx.buffer, 1);
	for (int i = 0; i < 8; i++) {
		digest[4 * i + 0] = static_cast<unsigned char>(ctx.state[i] >> 24);
		digest[4 * i + 1] = static_cast<unsigned char>(ctx.state[i] >> 16);
		digest[4 * i + 2] = static_cast<unsigned char>(ctx.state[i] >> 8);
		digest[4 * i + 3] = static_cast<unsigned char>(ctx.state[i]);
	}
	kaCrypto::SecureZero(&ctx, sizeof(ctx));
}

void kaCrypto::SHA256(const void *data, uint64_t length, unsigned char out[32]) {
	sha256Context_t ctx;
	SHA256_Init(ctx);
	SHA256_Update(ctx, data, length);
	SHA256_Final(ctx, out);
}

void kaCrypto::SHA256Portable(const void *data, uint64_t length, unsigned char out[32]) {
	sha256Context_t ctx;
	SHA256_InitPortable(ctx);
	SHA256_Update(ctx, data, length);
	SHA256_Final(ctx, out);
}

const char *kaCrypto::SHA256Implementation() {
	return ChosenTransform() == TransformSHANI ? "x86 SHA extensions" : "portable";
}

kaCrypto::SHA256Stream::SHA256Stream() {
	SHA256_Init(ctx);
}

kaCrypto::SHA256Stream::~SHA256Stream() {
	SecureZero(this, sizeof(*this));
}

void kaCrypto::SHA256Stream::Update(const void *data, uint64_t length) {
	SHA256_Update(ctx, data, length);
}

void kaCrypto::SHA256Stream::Final(unsigned char out[32]) {
	SHA256_Final(ctx, out);
	// SHA256_Final zeroed the context, transform pointer included, so this makes the stream ready
	// for another message.
	SHA256_Init(ctx);
}
