#include "engine/net/Rcon2.h"

const char kaRcon2::LABEL[kaRcon2::LABEL_BYTES + 1] = "velmor-rcon2-proof-v1";

void kaRcon2::HashRequest(const char *, uint8_t out[HASH_BYTES]) {
	for (int i = 0; i < HASH_BYTES; i++) {
		out[i] = 0;
	}
}

bool kaRcon2::DeriveVerifier(const char *, const uint8_t[SALT_BYTES], uint8_t[HASH_BYTES]) {
	return false;
}

void kaRcon2::ComputeProof(const uint8_t[HASH_BYTES], const uint8_t[NONCE_BYTES], const uint8_t[NONCE_BYTES],
                           const uint8_t[NONCE_BYTES], const uint8_t[HASH_BYTES], uint8_t out[HASH_BYTES]) {
	for (int i = 0; i < HASH_BYTES; i++) {
		out[i] = 0;
	}
}
