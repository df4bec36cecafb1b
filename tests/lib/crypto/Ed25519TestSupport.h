#pragma once
// What the Ed25519 tests share: hex input, our verifier on vectors, and OpenSSL as the signer.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "lib/crypto/Crypto.h"

namespace ed25519Test {

inline std::vector<unsigned char> FromHex(const std::string &hex) {
	std::vector<unsigned char> v;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		v.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return v;
}

inline bool Verify(const std::vector<unsigned char> &sig, const std::vector<unsigned char> &msg,
                   const std::vector<unsigned char> &key) {
	return kaCrypto::Ed25519Verify(sig.data(), msg.empty() ? nullptr : msg.data(), msg.size(), key.data());
}

// A fresh OpenSSL key signs msg; its public key and the signature come back.
inline void OpenSSLSign(const std::vector<unsigned char> &msg, std::vector<unsigned char> &key,
                        std::vector<unsigned char> &sig) {
	EVP_PKEY *pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
	ASSERT_NE(pkey, nullptr);
	key.assign(32, 0);
	sig.assign(64, 0);
	size_t keyLength = key.size(), sigLength = sig.size();
	ASSERT_EQ(EVP_PKEY_get_raw_public_key(pkey, key.data(), &keyLength), 1);
	EVP_MD_CTX *md = EVP_MD_CTX_new();
	ASSERT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey), 1);
	ASSERT_EQ(EVP_DigestSign(md, sig.data(), &sigLength, msg.data(), msg.size()), 1);
	EVP_MD_CTX_free(md);
	EVP_PKEY_free(pkey);
}

} // namespace ed25519Test
