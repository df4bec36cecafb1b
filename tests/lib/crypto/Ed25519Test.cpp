/*
 * Tests Ed25519 signature checking with published vectors, altered or badly encoded inputs, and
 * fresh signatures made by OpenSSL. Most rejection tests start from a signature that verifies and
 * change one thing, so the refusal can be traced to that change. Keys and signatures are written
 * as hex and decoded with FromHex; a signature is 32 bytes of R followed by 32 bytes of S.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "Ed25519TestSupport.h"
#include "lib/crypto/Crypto.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace ed25519Test;

// Key and signature are hex text, while the message is raw bytes.
struct Vector {
	const char *publicKey;
	std::vector<unsigned char> message;
	const char *signature;
};

// The order matters, since other tests pick vectors by index: 1 has a one-byte message and 2 a
// two-byte one. The last message is the SHA-512 digest of "abc", so that vector also relies on
// kaCrypto::SHA512.
std::vector<Vector> RFC8032Vectors() {
	unsigned char abcDigest[64];
	kaCrypto::SHA512("abc", 3, abcDigest);
	return {
		{"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", {},
		 "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
		{"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", {0x72},
		 "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
		{"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", {0xaf, 0x82},
		 "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
		{"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", std::vector<unsigned char>(abcDigest, abcDigest + 64),
		 "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
	};
}

// Least significant byte first, the same order as S in a signature, so the two can be added byte
// by byte.
const char *groupOrder = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

TEST(Ed25519Verify, RFC8032Vectors) {
	for (const auto &v : RFC8032Vectors()) {
		EXPECT_TRUE(Verify(FromHex(v.signature), v.message, FromHex(v.publicKey))) << v.publicKey;
	}
}

// Each call nulls one pointer of an otherwise valid set; the length 1 matches this vector's
// message.
TEST(Ed25519Verify, NullArguments) {
	const auto v = RFC8032Vectors()[1];
	const auto sig = FromHex(v.signature);
	const auto key = FromHex(v.publicKey);
	EXPECT_FALSE(kaCrypto::Ed25519Verify(nullptr, v.message.data(), 1, key.data()));
	EXPECT_FALSE(kaCrypto::Ed25519Verify(sig.data(), v.message.data(), 1, nullptr));
	EXPECT_FALSE(kaCrypto::Ed25519Verify(sig.data(), nullptr, 1, key.data()));
}

TEST(Ed25519Verify, AnySingleBitFlipRejects) {
	const auto v = RFC8032Vectors()[2];
	const auto sig = FromHex(v.signature);
	const auto key = FromHex(v.publicKey);
	for (size_t bit = 0; bit < sig.size() * 8; bit++) {
		auto bad = sig;
		// Bit 9, for example, is byte 1 with mask 2.
		bad[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
		EXPECT_FALSE(Verify(bad, v.message, key)) << "signature bit " << bit;
	}
	for (size_t bit = 0; bit < v.message.size() * 8; bit++) {
		auto bad = v.message;
		bad[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
		EXPECT_FALSE(Verify(sig, bad, key)) << "message bit " << bit;
	}
	for (size_t bit = 0; bit < key.size() * 8; bit++) {
		auto bad = key;
		bad[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
		EXPECT_FALSE(Verify(sig, v.message, bad)) << "key bit " << bit;
	}
}

TEST(Ed25519Verify, ScalarAtOrAboveOrderRejects) {
	const auto L = FromHex(groupOrder);
	for (const auto &v : RFC8032Vectors()) {
		auto sig = FromHex(v.signature);
		// S + L is the same scalar mod L, so only the range check can refuse it.
		int carry = 0;
		// Adds from the low byte up. A sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1.
		// S is below L, and L is just over 2^252, so the total fits in 32 bytes and the final
		// carry is 0.
		for (int i = 0; i < 32; i++) {
			const int sum = sig[32 + i] + L[i] + carry;
			sig[32 + i] = static_cast<unsigned char>(sum);
			carry = sum >> 8;
		}
		ASSERT_EQ(carry, 0);
		EXPECT_FALSE(Verify(sig, v.message, FromHex(v.publicKey)));
		// S equal to L is the smallest value out of range.
		memcpy(sig.data() + 32, L.data(), 32);
		EXPECT_FALSE(Verify(sig, v.message, FromHex(v.publicKey)));
	}
}

// With the neutral point as key, R = neutral and S = 0 verify for any message, so each case below
// differs from an accepted one only in how a point is encoded.
TEST(Ed25519Verify, NonCanonicalEncodingsReject) {
	// The neutral point has x = 0 and y = 1. Adding p = 2^255 - 19 to y gives the bytes ee, ff ...
	// 7f, the same point unreduced. The top bit of the last byte is the sign of x, which must not
	// be set when x is 0.
	const std::string identity = "0100000000000000000000000000000000000000000000000000000000000000";
	const std::string identityPlusP = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
	const std::string identityNegativeZero = "0100000000000000000000000000000000000000000000000000000000000080";
	const std::string zeroS(64, '0');
	const std::vector<unsigned char> msg = {'m'};
	// The accepted baseline, without which the refusals below would prove nothing.
	EXPECT_TRUE(Verify(FromHex(identity + zeroS), msg, FromHex(identity)));
	EXPECT_FALSE(Verify(FromHex(identity + zeroS), msg, FromHex(identityPlusP))) << "key with y >= p";
	EXPECT_FALSE(Verify(FromHex(identity + zeroS), msg, FromHex(identityNegativeZero))) << "key with x = 0, sign set";
	EXPECT_FALSE(Verify(FromHex(identityPlusP + zeroS), msg, FromHex(identity))) << "R with y >= p";
	EXPECT_FALSE(Verify(FromHex(identityNegativeZero + zeroS), msg, FromHex(identity))) << "R with x = 0, sign set";
}

TEST(Ed25519Verify, KeyWithoutValidXRejects) {
	// y = 2 is not the y of any curve point.
	const auto key = FromHex("0200000000000000000000000000000000000000000000000000000000000000");
	// R is the neutral point and S is 0, a signature that verifies under the neutral key, so the
	// refusal has to come from the key.
	const auto sig = FromHex(std::string("01") + std::string(126, '0'));
	EXPECT_FALSE(Verify(sig, {}, key));
}

TEST(Ed25519Verify, RandomOpenSSLSignaturesVerify) {
	std::mt19937 rng(6);
	for (int i = 0; i < 64; i++) {
		std::vector<unsigned char> msg(rng() % 300);
		for (auto &b : msg) {
			b = static_cast<unsigned char>(rng());
		}
		std::vector<unsigned char> key, sig;
		// A fatal assertion inside the helper just returns from the helper, so the macro is needed
		// to stop this test as well.
		ASSERT_NO_FATAL_FAILURE(OpenSSLSign(msg, key, sig));

		EXPECT_TRUE(Verify(sig, msg, key)) << i;
		auto bad = sig;
		bad[rng() % 64] ^= static_cast<unsigned char>(1 << (rng() % 8));
		EXPECT_FALSE(Verify(bad, msg, key)) << i;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
