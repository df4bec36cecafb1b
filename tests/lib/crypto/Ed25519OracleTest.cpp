#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "Ed25519TestSupport.h"
#include "lib/crypto/Crypto.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace ed25519Test;

bool OpenSSLVerify(const std::vector<unsigned char> &sig, const std::vector<unsigned char> &msg,
				   const std::vector<unsigned char> &key) {
	EVP_PKEY *pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
	if (pub == nullptr) {
		return false;
	}
	EVP_MD_CTX *md = EVP_MD_CTX_new();
	const bool ok = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pub) == 1 &&
					EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
	EVP_MD_CTX_free(md);
	EVP_PKEY_free(pub);
	return ok;
}

// The longest of the published test vectors: 1023 bytes signed by one key.
const char *test1024Key = "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e";
const char *test1024Signature = "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350"
								"aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03";
const char *test1024Message =
	"08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
	"79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
	"1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
	"06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
	"aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
	"d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
	"88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
	"07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
	"ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
	"51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
	"ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
	"d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
	"88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
	"6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
	"0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
	"b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0";

TEST(Ed25519VerifyOracle, RFC8032Test1024) {
	const auto msg = FromHex(test1024Message);
	ASSERT_EQ(msg.size(), 1023u);
	const auto sig = FromHex(test1024Signature);
	const auto key = FromHex(test1024Key);
	EXPECT_TRUE(Verify(sig, msg, key));
	for (size_t byte : {size_t(0), size_t(511), size_t(1022)}) {
		auto bad = msg;
		bad[byte] ^= 0x80;
		EXPECT_FALSE(Verify(sig, bad, key)) << "message byte " << byte;
	}
	auto shorter = msg;
	shorter.pop_back();
	EXPECT_FALSE(Verify(sig, shorter, key));
}

// Verdicts worked out by an independent implementation (the script beside the fixture) for keys
// and R values of small or mixed order and for key encodings of y from p up. The checks use no
// cofactor and reduce h modulo L first, so [h]A keeps A's small-order part: any slip in the group
// arithmetic or in h's reduction flips some of these.
TEST(Ed25519VerifyOracle, SmallOrderComponentsAndUnreducedKeys) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/ed25519/torsion_cases.txt");
	ASSERT_TRUE(in.is_open());
	std::string line;
	int cases = 0, accepted = 0;
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string key, sig, msg;
		int expected = -1;
		ASSERT_TRUE(fields >> key >> sig >> msg >> expected) << line;
		const bool verdict = Verify(FromHex(sig), msg == "-" ? std::vector<unsigned char>() : FromHex(msg), FromHex(key));
		EXPECT_EQ(verdict, expected == 1) << line;
		cases++;
		accepted += expected;
	}
	// Both verdicts must be represented, or the file proves little.
	EXPECT_GT(accepted, 0);
	EXPECT_LT(accepted, cases);
}

// Fresh keys and messages of many lengths signed by OpenSSL verify, and with one bit flipped in R,
// S, the key or the message our verdict is OpenSSL's.
TEST(Ed25519VerifyOracle, AgreesWithOpenSSL) {
	std::mt19937 rng(8032);
	std::vector<size_t> lengths = {0, 1, 63, 64, 65, 111, 112, 127, 128, 129, 1023, 1024, 2047, 2048};
	for (int i = 0; i < 26; i++) {
		lengths.push_back(rng() % 2049);
	}
	for (size_t length : lengths) {
		std::vector<unsigned char> msg(length);
		for (auto &b : msg) {
			b = static_cast<unsigned char>(rng());
		}
		std::vector<unsigned char> key, sig;
		ASSERT_NO_FATAL_FAILURE(OpenSSLSign(msg, key, sig));

		EXPECT_TRUE(Verify(sig, msg, key)) << length;
		for (int part = 0; part < 4; part++) {
			auto badSig = sig, badKey = key, badMsg = msg;
			std::vector<unsigned char> &target = part < 2 ? badSig : part == 2 ? badKey : badMsg;
			if (target.empty()) {
				continue;
			}
			const size_t offset = part == 1 ? 32 : 0;
			const size_t span = part < 2 ? 32 : target.size();
			const size_t bit = rng() % (span * 8);
			target[offset + bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
			EXPECT_EQ(Verify(badSig, badMsg, badKey), OpenSSLVerify(badSig, badMsg, badKey))
				<< "length " << length << " part " << part << " bit " << bit;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
