#pragma once

#include <cstdint>

// The MD5 message digest of RFC 1321. Not to be mixed with <openssl/md5.h> in one source file:
// the context type shares its name.

struct MD5_CTX {
	uint32_t state[4];
	uint32_t bits[2];            // message length in bits, low word first
	unsigned char in[64];
};

void MD5_Init(MD5_CTX *ctx);
void MD5_Update(MD5_CTX *ctx, const unsigned char *data, unsigned int length);
// Wipes the context.
void MD5_Final(MD5_CTX *ctx, unsigned char digest[16]);

// The digest folded to 32 bits: the XOR of its four little-endian words.
uint32_t MD5_BlockChecksum(const void *data, int length);

// Digest of a file of the host file system (not the engine's search paths) as 32 lower-case
// hexadecimal digits; out holds at least 33 characters and is empty on failure.
bool MD5_FileChecksum(const char *path, char *out);
