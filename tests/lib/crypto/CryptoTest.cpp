/*
 * Checks kaCrypto's digests, HMAC, key derivation and memory helpers against published answers and
 * against OpenSSL run on the same input. Results are turned into lowercase hex before comparison,
 * so a mismatch prints readably. Random inputs come from generators with fixed seeds, which makes
 * a failure repeat on the next run. SHA-256 is exercised through both SHA256 and SHA256Portable,
 * so the portable code is covered whatever the processor offers.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "lib/crypto/Crypto.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Writes the high four bits first, two characters per byte, so 0x0b becomes "0b" and a 32-byte
// digest 64 characters.
std::string Hex(const unsigned char *d, size_t n) {
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[d[i] >> 4];
		s += digits[d[i] & 15];
	}
	return s;
}

// Takes the generator by reference so that successive calls continue its sequence and yield
// different bytes.
std::vector<unsigned char> Bytes(size_t n, std::mt19937 &rng) {
	std::vector<unsigned char> v(n);
	for (auto &b : v) {
		b = static_cast<unsigned char>(rng());
	}
	return v;
}

std::string OurSHA256(const std::string &s) {
	unsigned char out[32];
	kaCrypto::SHA256(s.data(), s.size(), out);
	return Hex(out, 32);
}

std::string OurSHA256Portable(const std::string &s) {
	unsigned char out[32];
	kaCrypto::SHA256Portable(s.data(), s.size(), out);
	return Hex(out, 32);
}

// At 56 bytes, the marker byte and 8-byte length of the padding no longer fit in a 64-byte block,
// which forces a second one. The SHA-512 text does the same with 112 bytes, a 16-byte length and
// 128-byte blocks.
const std::string twoBlocks256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string twoBlocks512 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

struct DigestCase {
	std::string message;
	const char *digest;
};

const DigestCase sha256Cases[] = {
	{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	{twoBlocks256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(SHA256, KnownAnswersPortable) {
	for (const auto &c : sha256Cases) {
		EXPECT_EQ(OurSHA256Portable(c.message), c.digest) << c.message;
	}
}

TEST(SHA256, KnownAnswersSHAExtensions) {
	// Wrapped in std::string to compare the text instead of two pointers. Without the extensions
	// the test is skipped, not failed.
	if (std::string(kaCrypto::SHA256Implementation()) != "x86 SHA extensions") {
		GTEST_SKIP() << "processor has no SHA extensions";
	}
	for (const auto &c : sha256Cases) {
		EXPECT_EQ(OurSHA256(c.message), c.digest) << c.message;
	}
}

TEST(SHA256, RandomInputsEqualOpenSSLOnBothTransforms) {
	std::mt19937 rng(1);
	// The stride grows with n: each length up to 8 is tried, then 10, 12, 14, 16, 19 and so on,
	// which keeps short inputs dense and long ones cheap.
	for (size_t n = 0; n < 600; n += 1 + n / 8) {
		const auto data = Bytes(n, rng);
		unsigned char expected[32], ours[32], portable[32];
		unsigned int len = 0;
		ASSERT_EQ(EVP_Digest(data.data(), n, expected, &len, EVP_sha256(), nullptr), 1);
		kaCrypto::SHA256(data.data(), n, ours);
		kaCrypto::SHA256Portable(data.data(), n, portable);
		EXPECT_EQ(Hex(ours, 32), Hex(expected, 32)) << n;
		EXPECT_EQ(Hex(portable, 32), Hex(expected, 32)) << n;
	}
}

// The piece sizes surround the 64-byte block: single bytes, one short of a block, a whole block,
// and one over, so leftovers must be carried between calls. A single stream serves all rounds, so
// Final has to leave it ready for a new message.
TEST(SHA256, StreamInPiecesEqualsOneShotAndIsReusable) {
	std::mt19937 rng(2);
	const auto data = Bytes(1000, rng);
	unsigned char expected[32];
	kaCrypto::SHA256Portable(data.data(), data.size(), expected);
	kaCrypto::SHA256Stream stream;
	for (size_t piece : {1, 63, 64, 65}) {
		for (int round = 0; round < 2; round++) {
			for (size_t at = 0; at < data.size(); at += piece) {
				// The last piece may be shorter: with pieces of 64, the one at 960 has 40 bytes
				// left.
				stream.Update(data.data() + at, std::min(piece, data.size() - at));
				// An empty update with a null pointer between the pieces must change nothing.
				stream.Update(nullptr, 0);
			}
			unsigned char out[32];
			stream.Final(out);
			EXPECT_EQ(Hex(out, 32), Hex(expected, 32)) << "piece " << piece << " round " << round;
		}
	}
}

TEST(SHA512, KnownAnswers) {
	const DigestCase cases[] = {
		{"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
		{"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
		{twoBlocks512, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
	};
	for (const auto &c : cases) {
		unsigned char out[64];
		kaCrypto::SHA512(c.message.data(), c.message.size(), out);
		EXPECT_EQ(Hex(out, 64), c.digest) << c.message;
	}
}

TEST(SHA512, RandomInputsEqualOpenSSL) {
	std::mt19937 rng(3);
	for (size_t n = 0; n < 800; n += 1 + n / 8) {
		const auto data = Bytes(n, rng);
		unsigned char expected[64], ours[64];
		unsigned int len = 0;
		ASSERT_EQ(EVP_Digest(data.data(), n, expected, &len, EVP_sha512(), nullptr), 1);
		kaCrypto::SHA512(data.data(), n, ours);
		EXPECT_EQ(Hex(ours, 64), Hex(expected, 64)) << n;
	}
}

// Every length across the padding edges and the first thirteen blocks, so each number of message
// blocks meets a padded end of one block and of two, alone or gathered into a group of four with
// the message's last blocks; and long runs whose block counts leave each remainder of four.
TEST(SHA512, EveryShortLengthAndLongRunsEqualOpenSSL) {
	std::mt19937 rng(11);
	std::vector<size_t> lengths;
	// Tails of up to 111 bytes leave room for the marker and the 16-byte length in one padded
	// block; tails of 112 to 127 need two.
	for (size_t n = 0; n <= 13 * 128; n++) {
		lengths.push_back(n);
	}
	// 1151 is eight blocks plus 127 bytes, so its padding takes two blocks. The whole-block counts
	// 4, 10, 11 and 8193 leave the remainders 0, 2, 3 and 1 when divided by four.
	for (size_t n : {512u, 1023u, 1024u, 1151u, 1280u, 1408u, 4096u, 65536u + 77u, (1u << 20) + 129u}) {
		lengths.push_back(n);
	}
	for (size_t n : lengths) {
		const auto data = Bytes(n, rng);
		unsigned char expected[64], ours[64];
		unsigned int len = 0;
		ASSERT_EQ(EVP_Digest(data.data(), n, expected, &len, EVP_sha512(), nullptr), 1);
		kaCrypto::SHA512(data.data(), n, ours);
		// Stops at the first wrong length, since a broken transform would otherwise report well
		// over a thousand.
		ASSERT_EQ(Hex(ours, 64), Hex(expected, 64)) << n;
	}
}

std::string Repeat(unsigned char b, size_t n) {
	return std::string(n, static_cast<char>(b));
}

TEST(HMACSHA256, RFC4231) {
	// The fourth vector's key is the bytes 1 to 25 in order.
	std::string key4;
	for (int i = 1; i <= 25; i++) {
		key4 += static_cast<char>(i);
	}
	const struct {
		std::string key, data;
		const char *mac;
	} cases[] = {
		{Repeat(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
		{"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
		{Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
		{key4, Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
		{Repeat(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
		{Repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
		 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
		{Repeat(0xaa, 131),
		 "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
		 "hashed before being used by the HMAC algorithm.",
		 "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
	};
	for (const auto &c : cases) {
		unsigned char out[32];
		kaCrypto::HMACSHA256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
		// The truncation vector lists just 32 hex digits, or 16 bytes, so the comparison covers as
		// many characters as the expected text has.
		EXPECT_EQ(Hex(out, 32).substr(0, strlen(c.mac)), c.mac) << c.data;
	}
}

// HMAC replaces a key longer than the 64-byte block by its digest. 65 bytes is the shortest such
// key, so an off-by-one in that limit makes the two results differ.
TEST(HMACSHA256, LongKeyEqualsItsDigestAsKey) {
	const std::string key = Repeat(0x5a, 65);
	unsigned char keyDigest[32], a[32], b[32];
	kaCrypto::SHA256(key.data(), key.size(), keyDigest);
	kaCrypto::HMACSHA256(key.data(), key.size(), "msg", 3, a);
	kaCrypto::HMACSHA256(keyDigest, 32, "msg", 3, b);
	EXPECT_EQ(Hex(a, 32), Hex(b, 32));
}

TEST(HMACSHA256, RandomInputsEqualOpenSSL) {
	std::mt19937 rng(4);
	for (int i = 0; i < 200; i++) {
		// Lengths run from 0 to 149, so keys fall on both sides of the block size.
		const auto key = Bytes(rng() % 150, rng);
		const auto data = Bytes(rng() % 300, rng);
		unsigned char expected[32], ours[32];
		unsigned int len = 0;
		ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), expected, &len), nullptr);
		kaCrypto::HMACSHA256(key.data(), key.size(), data.data(), data.size(), ours);
		EXPECT_EQ(Hex(ours, 32), Hex(expected, 32)) << key.size() << " " << data.size();
	}
}

TEST(PBKDF2HMACSHA256, RandomInputsEqualOpenSSL) {
	std::mt19937 rng(5);
	for (int i = 0; i < 60; i++) {
		const auto password = Bytes(rng() % 100, rng);
		const auto salt = Bytes(rng() % 40, rng);
		const uint32_t iterations = 1 + rng() % 300;
		// Between 1 and 32 bytes, the output range of a single HMAC block;
		// BadArgumentsReturnFalseAndLeaveOutput shows that 33 is refused.
		const size_t outLength = 1 + rng() % 32;
		unsigned char expected[32], ours[32];
		ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password.data()), static_cast<int>(password.size()),
									salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
									static_cast<int>(outLength), expected),
				  1);
		ASSERT_TRUE(kaCrypto::PBKDF2HMACSHA256(password.data(), password.size(), salt.data(), salt.size(), iterations,
											   ours, outLength));
		EXPECT_EQ(Hex(ours, outLength), Hex(expected, outLength)) << i;
	}
}

// PBKDF2's first block starts as the HMAC of the salt followed by the block number 1 as four
// big-endian bytes. With one iteration nothing is XORed onto it, so the 20 output bytes must be
// the start of that MAC.
TEST(PBKDF2HMACSHA256, OneIterationIsHMACOfSaltAndBlockIndex) {
	const unsigned char saltBlock[] = {'s', 'a', 'l', 't', 0, 0, 0, 1};
	unsigned char mac[32], out[20];
	kaCrypto::HMACSHA256("passwd", 6, saltBlock, sizeof(saltBlock), mac);
	ASSERT_TRUE(kaCrypto::PBKDF2HMACSHA256("passwd", 6, "salt", 4, 1, out, sizeof(out)));
	EXPECT_EQ(Hex(out, sizeof(out)), Hex(mac, sizeof(out)));
	// RFC 7914's PBKDF2-HMAC-SHA256 vector, first block.
	EXPECT_EQ(Hex(mac, 32), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
}

// Each row spoils one argument of a valid call: an output of 33 bytes, no iterations, a null salt
// or password with a nonzero length, a null output, or an empty one.
TEST(PBKDF2HMACSHA256, BadArgumentsReturnFalseAndLeaveOutput) {
	// Larger than the 33 bytes asked for, so a wrongly accepted request still writes inside the
	// array.
	unsigned char out[40];
	const struct {
		const char *password;
		uint64_t passwordLength;
		const char *salt;
		uint64_t saltLength;
		uint32_t iterations;
		unsigned char *out;
		uint64_t outLength;
	} cases[] = {
		{"pw", 2, "salt", 4, 1, out, 33},
		{"pw", 2, "salt", 4, 0, out, 32},
		{"pw", 2, nullptr, 5, 1, out, 32},
		{nullptr, 2, "salt", 4, 1, out, 32},
		{"pw", 2, "salt", 4, 1, nullptr, 32},
		{"pw", 2, "salt", 4, 1, out, 0},
	};
	for (const auto &c : cases) {
		memset(out, 0xee, sizeof(out));
		EXPECT_FALSE(kaCrypto::PBKDF2HMACSHA256(c.password, c.passwordLength, c.salt, c.saltLength, c.iterations, c.out,
												c.outLength));
		// 40 bytes of 0xee print as 80 letters e, so one changed byte is enough to fail.
		EXPECT_EQ(Hex(out, sizeof(out)), std::string(80, 'e'));
	}
	// Null is accepted for the password and the salt when their length is 0.
	EXPECT_TRUE(kaCrypto::PBKDF2HMACSHA256(nullptr, 0, nullptr, 0, 1, out, 32));
}

// Two null pointers with length 0 are equal, but one null with a nonzero length is not. The arrays
// differ in their fourth byte, so length 3 matches and length 4 does not.
TEST(ConstantTimeEquals, Cases) {
	const unsigned char a[] = {1, 2, 3, 4};
	const unsigned char b[] = {1, 2, 3, 5};
	EXPECT_TRUE(kaCrypto::ConstantTimeEquals(nullptr, nullptr, 0));
	EXPECT_FALSE(kaCrypto::ConstantTimeEquals(a, nullptr, 1));
	EXPECT_FALSE(kaCrypto::ConstantTimeEquals(nullptr, a, 1));
	EXPECT_TRUE(kaCrypto::ConstantTimeEquals(a, b, 3));
	EXPECT_FALSE(kaCrypto::ConstantTimeEquals(a, b, 4));
}

TEST(SecureZero, ClearsEveryByte) {
	unsigned char buf[37];
	memset(buf, 0xff, sizeof(buf));
	// Clears the middle 35 bytes and leaves one guard byte on each side. 35 is no multiple of 4 or
	// 8, so clearing by whole words would still have to deal with a tail.
	kaCrypto::SecureZero(buf + 1, 35);
	EXPECT_EQ(buf[0], 0xff);
	EXPECT_EQ(buf[36], 0xff);
	for (int i = 1; i < 36; i++) {
		EXPECT_EQ(buf[i], 0) << i;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
