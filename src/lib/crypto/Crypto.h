#pragma once

#include <cstdint>

#include "lib/crypto/SHA256.h"

// Hashing and signature checks for the security-relevant paths: remote console logins, cached
// file names and update manifests.
class kaCrypto {
public:
	static void SHA256(const void *data, uint64_t length, unsigned char out[32]);
	static void SHA256Portable(const void *data, uint64_t length, unsigned char out[32]);
	static const char *SHA256Implementation();

	class SHA256Stream {
	public:
		SHA256Stream();
		~SHA256Stream();
		SHA256Stream(const SHA256Stream &) = delete;
		SHA256Stream &operator=(const SHA256Stream &) = delete;

		void Update(const void *data, uint64_t length);
		// Resets the stream, so it can be fed again.
		void Final(unsigned char out[32]);

	private:
		sha256Context_t ctx;
	};

	static void HMACSHA256(const void *key, uint64_t keyLength, const void *data, uint64_t length, unsigned char out[32]);
	// At most one 32-byte block of output.
	static bool PBKDF2HMACSHA256(const void *password, uint64_t passwordLength, const void *salt, uint64_t saltLength,
								 uint32_t iterations, unsigned char *out, uint64_t outLength);

	static bool ConstantTimeEquals(const void *a, const void *b, uint64_t length);
	static void SecureZero(void *p, uint64_t length);

	static void SHA512(const void *data, uint64_t length, unsigned char out[64]);

	static bool Ed25519Verify(const unsigned char signature[64], const void *message, uint64_t length,
							  const unsigned char publicKey[32]);
};
