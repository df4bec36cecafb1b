#pragma once

#include <cstdint>
#include <cstring>

// The block bookkeeping MD4 and MD5 share: 64-byte blocks, the message length in bits kept as two
// little-endian words (low first), padding with 0x80, zeros and that length. CTX has state[4],
// bits[2] and in[64]; Transform compresses one block into the state.
namespace kaMDBlock {

typedef void (*transform_t)(uint32_t state[4], const unsigned char block[64]);

template <class CTX, transform_t Transform>
void Update(CTX *ctx, const unsigned char *data, unsigned int length) {
	if (length == 0) {
		return;
	}
	unsigned int index = (ctx->bits[0] >> 3) & 0x3F;

	const uint32_t lowBits = ctx->bits[0] + (length << 3);
	if (lowBits < ctx->bits[0]) {
		ctx->bits[1]++;
	}
	ctx->bits[0] = lowBits;
	ctx->bits[1] += length >> 29;

	if (index != 0) {
		const unsigned int room = 64 - index;
		if (length < room) {
			std::memcpy(ctx->in + index, data, length);
			return;
		}
		std::memcpy(ctx->in + index, data, room);
		Transform(ctx->state, ctx->in);
		data += room;
		length -= room;
	}
	while (length >= 64) {
		Transform(ctx->state, data);
		data += 64;
		length -= 64;
	}
	if (length > 0) {
		std::memcpy(ctx->in, data, length);
	}
}

// Writes the digest and wipes the context.
template <class CTX, transform_t Transform>
void Final(CTX *ctx, unsigned char digest[16]) {
	static const unsigned char padding[64] = { 0x80 };
	unsigned char lengthBytes[8];
	std::memcpy(lengthBytes, ctx->bits, 8);	// low word first, little-endian

	const unsigned int index = (ctx->bits[0] >> 3) & 0x3F;
	const unsigned int padLength = (index < 56) ? (56 - index) : (120 - index);
	Update<CTX, Transform>(ctx, padding, padLength);
	Update<CTX, Transform>(ctx, lengthBytes, 8);

	std::memcpy(digest, ctx->state, 16);
	std::memset(ctx, 0, sizeof(*ctx));
}

// The digest of a block folded to 32 bits by xor of its four words.
template <class CTX, transform_t Transform>
uint32_t BlockChecksum(void (*init)(CTX *), const void *data, int length) {
	CTX ctx;
	unsigned char digest[16];
	init(&ctx);
	if (length > 0) {
		Update<CTX, Transform>(&ctx, static_cast<const unsigned char *>(data), static_cast<unsigned int>(length));
	}
	Final<CTX, Transform>(&ctx, digest);

	uint32_t words[4];
	std::memcpy(words, digest, 16);
	return words[0] ^ words[1] ^ words[2] ^ words[3];
}

} // namespace kaMDBlock
