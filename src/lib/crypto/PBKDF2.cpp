/*
 * Derives up to 32 bytes from a password and salt with PBKDF2-HMAC-SHA256, absorbing the password
 * once and restarting each iteration from the same prepared contexts.
 */
#include <cstring>

#include "lib/crypto/Crypto.h"
#include "lib/crypto/HMAC.h"

bool kaCrypto::PBKDF2HMACSHA256(const void *password, uint64_t passwordLength, const void *salt, uint64_t saltLength,
								uint32_t iterations, unsigned char *out, uint64_t outLength) {
	// Just one 32-byte block is computed, so longer requests are refused.
	if ((password == nullptr && passwordLength > 0) || (salt == nullptr && saltLength > 0) || out == nullptr ||
		outLength == 0 || outLength > 32 || iterations == 0) {
		return false;
	}
	hmacSHA256Prepared_t prepared;
	HMACSHA256_Prepare(prepared, password, passwordLength);

	// The first block of the salt is hashed through a copy of the inner context, so the salt
	// needs no concatenated copy.
	static const unsigned char blockIndex[4] = {0, 0, 0, 1};
	unsigned char u[32];
	unsigned char t[32];
	sha256Context_t ctx = prepared.inner;
	SHA256_Update(ctx, salt, saltLength);
	SHA256_Update(ctx, blockIndex, sizeof(blockIndex));
	SHA256_Final(ctx, u);
	ctx = prepared.outer;
	SHA256_Update(ctx, u, sizeof(u));
	SHA256_Final(ctx, u);
	memcpy(t, u, sizeof(t));

	// u already holds the first iteration, so three iterations run this loop twice and t ends as
	// U1 ^ U2 ^ U3.
	for (uint32_t i = 1; i < iterations; i++) {
		HMACSHA256_Finish(prepared, u, sizeof(u), u);
		for (int j = 0; j < 32; j++) {
			t[j] ^= u[j];
		}
	}
	memcpy(out, t, outLength);
	SecureZero(u, sizeof(u));
	SecureZero(t, sizeof(t));
	SecureZero(&prepared, sizeof(prepared));
	return true;
}
