/*
 * Splits HMAC-SHA256 into a key step, which hashes one 64-byte pad block into each of two
 * contexts, and a message step, which continues from copies of them, so the key step must come
 * first.
 */
#include "lib/crypto/HMAC.h"

#include <cstring>

#include "lib/crypto/Crypto.h"

void HMACSHA256_Prepare(hmacSHA256Prepared_t &prepared, const void *key, uint64_t keyLength) {
	unsigned char block[64] = {};
	// A 65-byte key is replaced by its 32-byte digest, while a 64-byte key is used as it is.
	if (keyLength > 64) {
		kaCrypto::SHA256(key, keyLength, block);
	} else if (keyLength > 0) {
		memcpy(block, key, keyLength);
	}
	unsigned char pad[64];
	for (int i = 0; i < 64; i++) {
		pad[i] = block[i] ^ 0x36;
	}
	SHA256_Init(prepared.inner);
	SHA256_Update(prepared.inner, pad, 64);
	for (int i = 0; i < 64; i++) {
		pad[i] = block[i] ^ 0x5C;
	}
	SHA256_Init(prepared.outer);
	SHA256_Update(prepared.outer, pad, 64);
	kaCrypto::SecureZero(block, sizeof(block));
	kaCrypto::SecureZero(pad, sizeof(pad));
}

void HMACSHA256_Finish(const hmacSHA256Prepared_t &prepared, const void *data, uint64_t length, unsigned char out[32]) {
	sha256Context_t ctx = prepared.inner;
	unsigned char innerDigest[32];
	SHA256_Update(ctx, data, length);
	SHA256_Final(ctx, innerDigest);
	ctx = prepared.outer;
	SHA256_Update(ctx, innerDigest, sizeof(innerDigest));
	// Written only after data has been absorbed, so out may be the same buffer as data, as PBKDF2
	// relies on.
	SHA256_Final(ctx, out);
	kaCrypto::SecureZero(innerDigest, sizeof(innerDigest));
}

void kaCrypto::HMACSHA256(const void *key, uint64_t keyLength, const void *data, uint64_t length, unsigned char out[32]) {
	hmacSHA256Prepared_t prepared;
	HMACSHA256_Prepare(prepared, key, keyLength);
	HMACSHA256_Finish(prepared, data, length, out);
	SecureZero(&prepared, sizeof(prepared));
}
