#pragma once

#include "lib/crypto/SHA256.h"

// Both HMAC-SHA256 pads absorbed once, so many messages can be authenticated with one key.
struct hmacSHA256Prepared_t {
	sha256Context_t inner;       // absorbed key ^ 0x36
	sha256Context_t outer;       // absorbed key ^ 0x5C
};

void HMACSHA256_Prepare(hmacSHA256Prepared_t &prepared, const void *key, uint64_t keyLength);
// Leaves the prepared contexts untouched so they can be reused.
void HMACSHA256_Finish(const hmacSHA256Prepared_t &prepared, const void *data, uint64_t length, unsigned char out[32]);
