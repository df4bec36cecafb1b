#pragma once

#include <cstddef>
#include <cstdint>

// Transforms `blocks` consecutive 64-byte blocks into the state.
typedef void (*sha256Transform_t)(uint32_t state[8], const unsigned char *data, size_t blocks);

struct sha256Context_t {
	uint32_t state[8];
	uint64_t length;             // message bytes absorbed so far
	unsigned char buffer[64];
	uint32_t bufferUsed;
	sha256Transform_t transform;
};

// The context helpers behind kaCrypto's SHA-256, HMAC and PBKDF2.
void SHA256_Init(sha256Context_t &ctx);               // uses the transform chosen for this processor
void SHA256_InitPortable(sha256Context_t &ctx);
void SHA256_Update(sha256Context_t &ctx, const void *data, uint64_t length);
// Writes the digest and wipes the context.
void SHA256_Final(sha256Context_t &ctx, unsigned char digest[32]);
