#pragma once

#include <cstdint>

// The MD4 message digest of RFC 1320. Not to be mixed with <openssl/md4.h> in one source file:
// the context type shares its name.

struct MD4_CTX {
	uint32_t state[4];
	uint32_t bits[2];            // message length in bits, low word first
	unsigned char in[64];
};

void MD4_Init(MD4_CTX *ctx);
void MD4_Update(MD4_CTX *ctx, const unsigned char *data, unsigned int length);
// Wipes the context.
void MD4_Final(MD4_CTX *ctx, unsigned char digest[16]);

// The digest folded to 32 bits: the XOR of its four little-endian words.
uint32_t MD4_BlockChecksum(const void *data, int length);
