// The computations both ends of the remote console share, against published vectors and OpenSSL.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "engine/net/Rcon2.h"
#include "lib/crypto/Crypto.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks the hash, the password verifier and the proof of the remote console against fixed digests
// or the same computation made with OpenSSL. Binary results pass through Hex, so a mismatch prints
// as readable text. The proof test also hooks kaRcon2::wipeObserver, a static, to see the state of
// the input buffer after use, and must unhook it again.
std::string Hex(const uint8_t *data, size_t length) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < length; i++) {
		out += digits[data[i] >> 4];
		out += digits[data[i] & 15];
	}
	return out;
}

TEST(Rcon2Test, HashRequestIsTheSha256OfTheCommandWithoutItsZero) {
	struct Case {
		const char *command;
		const char *hex;
	};
	// "abc" is hashed as three bytes; including its terminator would give another digest. A null
	// command counts as an empty one and shares its digest.
	const Case cases[] = {
	    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	    {nullptr, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	};
	for (const Case &c : cases) {
		uint8_t out[kaRcon2::HASH_BYTES];
		kaRcon2::HashRequest(c.command, out);
		EXPECT_EQ(Hex(out, sizeof(out)), c.hex) << (c.command != nullptr ? c.command : "(null)");
	}
}

TEST(Rcon2Test, ThePbkdf2UnderTheVerifierMatchesThePublishedVector) {
	// RFC 7914, section 11: P "passwd", S "salt", one iteration (first 32 of its 64 bytes).
	uint8_t out[32];
	// Comparing only half of the vector is valid because PBKDF2 builds its output in independent
	// blocks, and the first block with SHA-256 is exactly 32 bytes.
	ASSERT_TRUE(kaCrypto::PBKDF2HMACSHA256("passwd", 6, "salt", 4, 1, out, sizeof(out)));
	EXPECT_EQ(Hex(out, sizeof(out)), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
}

TEST(Rcon2Test, DeriveVerifierIsPbkdf2HmacSha256WithTwoHundredThousandIterations) {
	const char *password = "correct horse battery";
	const uint8_t salt[kaRcon2::SALT_BYTES] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
	                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
	uint8_t ours[kaRcon2::HASH_BYTES];
	uint8_t theirs[kaRcon2::HASH_BYTES];
	ASSERT_TRUE(kaRcon2::DeriveVerifier(password, salt, ours));
	ASSERT_EQ(PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)), salt, sizeof(salt), 200000,
	                            EVP_sha256(), sizeof(theirs), theirs),
	          1);
	EXPECT_EQ(Hex(ours, sizeof(ours)), Hex(theirs, sizeof(theirs)));
}

TEST(Rcon2Test, DeriveVerifierRefusesShortPasswordsAndMissingArguments) {
	const uint8_t salt[kaRcon2::SALT_BYTES] = {};
	uint8_t out[kaRcon2::HASH_BYTES];
	// This password has eleven bytes. The null-argument rows use one of twelve, so their refusal
	// has a different cause from this one.
	EXPECT_FALSE(kaRcon2::DeriveVerifier("elevenbytes", salt, out));
	EXPECT_FALSE(kaRcon2::DeriveVerifier("", salt, out));
	EXPECT_FALSE(kaRcon2::DeriveVerifier(nullptr, salt, out));
	EXPECT_FALSE(kaRcon2::DeriveVerifier("twelve bytes", nullptr, out));
	EXPECT_FALSE(kaRcon2::DeriveVerifier("twelve bytes", salt, nullptr));
}

TEST(Rcon2Test, TheLabelIsTwentyOnePrintableCharacters) {
	// The proof layout below relies on this length: the byte after the label sits at offset 21.
	EXPECT_EQ(strlen(kaRcon2::LABEL), 21u);
	for (int i = 0; i < kaRcon2::LABEL_BYTES; i++) {
		EXPECT_TRUE(kaRcon2::LABEL[i] > 0x20 && kaRcon2::LABEL[i] < 0x7F) << i;
	}
}

std::vector<std::vector<uint8_t>> seenInputs;
// Copies the bytes during the call, since the buffer belongs to the caller and may be gone once
// ComputeProof returns.
void RecordBuffer(const char *, const void *buffer, size_t length) {
	const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
	seenInputs.emplace_back(bytes, bytes + length);
}

TEST(Rcon2Test, TheProofIsAnHmacOverTheLaidOutInputWhichIsWipedAfterwards) {
	uint8_t verifier[32], clientNonce[16], serverNonce[16], serverNonce2[16], hash[32];
	// The five inputs use separate value ranges, so swapping two nonces or misplacing a field
	// changes the proof.
	for (int i = 0; i < 32; i++) {
		verifier[i] = static_cast<uint8_t>(0xA0 + i);
		hash[i] = static_cast<uint8_t>(0x40 + i);
	}
	for (int i = 0; i < 16; i++) {
		clientNonce[i] = static_cast<uint8_t>(0x10 + i);
		serverNonce[i] = static_cast<uint8_t>(0x20 + i);
		serverNonce2[i] = static_cast<uint8_t>(0x30 + i);
	}
	// The layout built byte by byte: label, 1, the three nonces, the command hash.
	uint8_t input[102];
	// 21 + 1 + 3 * 16 + 32 = 102 bytes, with fields at offsets 0, 21, 22, 38, 54 and 70.
	memcpy(input, kaRcon2::LABEL, 21);
	input[21] = 1;
	for (int i = 0; i < 16; i++) {
		input[22 + i] = clientNonce[i];
		input[38 + i] = serverNonce[i];
		input[54 + i] = serverNonce2[i];
	}
	for (int i = 0; i < 32; i++) {
		input[70 + i] = hash[i];
	}
	uint8_t theirs[32];
	unsigned int theirLength = 0;
	ASSERT_NE(HMAC(EVP_sha256(), verifier, sizeof(verifier), input, sizeof(input), theirs, &theirLength), nullptr);
	ASSERT_EQ(theirLength, 32u);

	seenInputs.clear();
	kaRcon2::wipeObserver = RecordBuffer;
	uint8_t ours[32];
	kaRcon2::ComputeProof(verifier, clientNonce, serverNonce, serverNonce2, hash, ours);
	// Unhooked before the checks, because a failing ASSERT returns early and would leave the
	// observer set for later tests.
	kaRcon2::wipeObserver = nullptr;

	EXPECT_EQ(Hex(ours, sizeof(ours)), Hex(theirs, sizeof(theirs)));
	ASSERT_EQ(seenInputs.size(), 1u);
	// One report of 102 zero bytes means the whole input was wiped before the observer saw it.
	EXPECT_EQ(seenInputs[0], std::vector<uint8_t>(102, 0));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
