/*
 * Tests MD4 and MD5 against known digests, OpenSSL and the md5sum tool. Digests are compared as
 * lowercase hex text, and the 32-bit block checksums are checked by folding the same expected text
 * down to one word. The streaming calls are tried both on whole buffers and on random pieces. File
 * tests write temporary files and record their names, which the fixture deletes afterwards.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include "lib/hash/MD4.h"
#include "lib/hash/MD5.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::string Hex(const unsigned char *d, size_t n) {
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		// The high half of the byte goes first, so 0xd4 becomes "d4" and a 16-byte digest gives 32
		// characters.
		s += digits[d[i] >> 4];
		s += digits[d[i] & 15];
	}
	return s;
}

// Runs Init, one Update over the whole buffer and Final. The length passes through unsigned int,
// so n has to fit in it. With the functions as template arguments, one body serves both digests.
template <typename CTX, void (*Init)(CTX *), void (*Update)(CTX *, const unsigned char *, unsigned int),
		  void (*Final)(CTX *, unsigned char *)>
std::string Digest(const void *data, size_t n) {
	CTX ctx;
	unsigned char out[16];
	Init(&ctx);
	Update(&ctx, static_cast<const unsigned char *>(data), static_cast<unsigned int>(n));
	Final(&ctx, out);
	return Hex(out, 16);
}

std::string OurMD4(const void *data, size_t n) {
	return Digest<MD4_CTX, MD4_Init, MD4_Update, MD4_Final>(data, n);
}
std::string OurMD5(const void *data, size_t n) {
	return Digest<MD5_CTX, MD5_Init, MD5_Update, MD5_Final>(data, n);
}

// MD4 lives in OpenSSL 3's legacy provider; md4 stays null when that cannot be loaded.
struct OpenSSLDigests {
	OpenSSLDigests() {
		md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
		md4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
		if (md4 == nullptr) {
			legacy = OSSL_PROVIDER_load(nullptr, "legacy");
			// Loading a provider by hand stops OpenSSL from loading the default one by itself, so
			// it is loaded explicitly beside the legacy one before MD4 is fetched again.
			deflt = OSSL_PROVIDER_load(nullptr, "default");
			md4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
		}
	}
	~OpenSSLDigests() {
		// The fetched digests are released before the providers that supply them. EVP_MD_free
		// accepts null, so a missing MD4 needs no test here.
		EVP_MD_free(md4);
		EVP_MD_free(md5);
		if (legacy != nullptr) {
			OSSL_PROVIDER_unload(legacy);
		}
		if (deflt != nullptr) {
			OSSL_PROVIDER_unload(deflt);
		}
	}
	EVP_MD *md5 = nullptr;
	EVP_MD *md4 = nullptr;
	// These two stay null when the first MD4 fetch succeeds, which tells the destructor there is
	// nothing to unload.
	OSSL_PROVIDER *legacy = nullptr;
	OSSL_PROVIDER *deflt = nullptr;
};

std::string OpenSSLDigest(const EVP_MD *md, const std::vector<unsigned char> &data) {
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	// EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
	EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, md, nullptr), 1);
	return Hex(out, len);
}

// Turns 32 hex digits into 16 bytes, copies them into four words in the machine's own byte order
// and XORs these. On a little-endian machine the MD4 text 31d6cfe0d16ae931b73c59d7e0c089c0 gives
// 0xE0CFD631 ^ 0x31E96AD1 ^ 0xD7593CB7 ^ 0xC089C0E0 = 0xC6F640B7.
uint32_t FoldHex(const std::string &hex) {
	unsigned char d[16];
	for (int i = 0; i < 16; i++) {
		d[i] = static_cast<unsigned char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
	}
	uint32_t w[4];
	memcpy(w, d, 16);
	return w[0] ^ w[1] ^ w[2] ^ w[3];
}

struct RfcCase {
	const char *input;
	const char *md4;
	const char *md5;
};

// The last two inputs have 62 and 80 bytes. At 62 the padding no longer fits in the first 64-byte
// block, and 80 fills one block and starts another.
const RfcCase rfcSuite[] = {
	{ "", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e" },
	{ "a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661" },
	{ "abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72" },
	{ "message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0" },
	{ "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b" },
	{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
	  "d174ab98d277d9f5a5611c2c9f419d9f" },
	{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	  "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a" },
};

} // namespace

TEST(DigestTest, RfcSuites) {
	for (const RfcCase &c : rfcSuite) {
		const size_t n = strlen(c.input);
		EXPECT_EQ(OurMD4(c.input, n), c.md4) << '"' << c.input << '"';
		EXPECT_EQ(OurMD5(c.input, n), c.md5) << '"' << c.input << '"';
		EXPECT_EQ(MD4_BlockChecksum(c.input, static_cast<int>(n)), FoldHex(c.md4));
		EXPECT_EQ(MD5_BlockChecksum(c.input, static_cast<int>(n)), FoldHex(c.md5));
	}
}

// Random lengths around the block and padding boundaries, fed in random pieces.
TEST(DigestTest, MatchOpenSSLOnRandomInputs) {
	// Owns the digests behind the two plain pointers below, so it has to live to the end of the
	// test.
	const OpenSSLDigests openssl;
	const EVP_MD *md5 = openssl.md5;
	const EVP_MD *md4 = openssl.md4;
	ASSERT_NE(md5, nullptr);
	std::mt19937 rng(1321);
	for (int trial = 0; trial < 300; trial++) {
		// Lengths 0 to 139 come in turn and cross 55/56 and 119/120, where the padding spills into
		// a further block, and the block ends at 64 and 128.
		const size_t n = (trial < 140) ? static_cast<size_t>(trial) : rng() % 20000;
		std::vector<unsigned char> data(n);
		for (auto &b : data) {
			b = static_cast<unsigned char>(rng());
		}
		MD4_CTX c4;
		MD5_CTX c5;
		MD4_Init(&c4);
		MD5_Init(&c5);
		for (size_t at = 0; at < n;) {
			// A piece may be 0 bytes long; the loop then draws again, so empty updates are covered
			// too. The longest, 149 bytes, spans more than two blocks.
			const size_t piece = std::min<size_t>(n - at, rng() % 150);
			MD4_Update(&c4, data.data() + at, static_cast<unsigned int>(piece));
			MD5_Update(&c5, data.data() + at, static_cast<unsigned int>(piece));
			at += piece;
		}
		unsigned char d4[16], d5[16];
		MD4_Final(&c4, d4);
		MD5_Final(&c5, d5);
		ASSERT_EQ(Hex(d5, 16), OpenSSLDigest(md5, data)) << "length " << n;
		if (md4 != nullptr) {
			ASSERT_EQ(Hex(d4, 16), OpenSSLDigest(md4, data)) << "length " << n;
		} else {
			// Without the legacy provider: whole-buffer against piecewise updates.
			ASSERT_EQ(Hex(d4, 16), OurMD4(data.data(), n)) << "length " << n;
		}
	}
	// The skip waits until after the loop, so the MD5 comparisons have all been made by then.
	if (md4 == nullptr) {
		GTEST_SKIP() << "OpenSSL has no MD4 here; MD4 checked against the RFC suite only";
	}
}

TEST(DigestTest, FinalWipesTheContext) {
	MD5_CTX c5;
	MD4_CTX c4;
	unsigned char d[16];
	MD5_Init(&c5);
	MD4_Init(&c4);
	// Six bytes do not fill a block, so the context has to hold them until Final.
	MD5_Update(&c5, reinterpret_cast<const unsigned char *>("secret"), 6);
	MD4_Update(&c4, reinterpret_cast<const unsigned char *>("secret"), 6);
	MD5_Final(&c5, d);
	MD4_Final(&c4, d);
	const MD5_CTX zero5 = {};
	const MD4_CTX zero4 = {};
	EXPECT_EQ(memcmp(&c5, &zero5, sizeof(c5)), 0);
	EXPECT_EQ(memcmp(&c4, &zero4, sizeof(c4)), 0);
}

class MD5FileTest : public ::testing::Test {
protected:
	void TearDown() override {
		for (const std::string &p : paths) {
			unlink(p.c_str());
		}
	}

	std::string MakeFile(const std::vector<unsigned char> &bytes) {
		std::string path = testing::TempDir() + "md5file_XXXXXX";
		// mkstemp replaces the X characters inside path itself, so the name is recorded only after
		// this call.
		const int fd = mkstemp(path.data());
		EXPECT_GE(fd, 0);
		// Recorded before writing, so TearDown also removes a file whose write failed.
		paths.push_back(path);
		size_t done = 0;
		while (done < bytes.size()) {
			// write may take fewer bytes than asked, so the loop continues from what was written.
			const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
			EXPECT_GT(n, 0);
			if (n <= 0) {
				break;
			}
			done += static_cast<size_t>(n);
		}
		close(fd);
		return path;
	}

	// The coreutils tool as the oracle; the path is ours, made by mkstemp.
	static std::string Md5sum(const std::string &path) {
		// The path goes between single quotes in the shell command, and a quote inside it would
		// end the argument early.
		EXPECT_EQ(path.find('\''), std::string::npos);
		FILE *p = popen(("md5sum '" + path + "'").c_str(), "r");
		if (p == nullptr) {
			return "";
		}
		char line[256] = {};
		const bool got = fgets(line, sizeof(line), p) != nullptr;
		pclose(p);
		// md5sum prints the 32 digits first and the file name after them. A failed run gives "",
		// which equals no digest.
		return got ? std::string(line, 32) : "";
	}

	std::vector<std::string> paths;
};

TEST_F(MD5FileTest, MatchesMd5sum) {
	std::mt19937 rng(65536);
	// Includes sizes one below, at and one above 65536, and exactly twice that.
	for (size_t size : { 0u, 1u, 55u, 65535u, 65536u, 65537u, 131072u, 200003u }) {
		std::vector<unsigned char> bytes(size);
		for (auto &b : bytes) {
			b = static_cast<unsigned char>(rng());
		}
		const std::string path = MakeFile(bytes);
		char out[33];
		ASSERT_TRUE(MD5_FileChecksum(path.c_str(), out)) << size;
		EXPECT_EQ(std::string(out), Md5sum(path)) << size;
	}
	char out[33];
	// The temporary path lives until the end of this statement, so its c_str() stays valid during
	// the call.
	ASSERT_TRUE(MD5_FileChecksum(MakeFile({}).c_str(), out));
	EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(MD5FileTest, FailuresLeaveEmptyText) {
	char out[33];
	const std::string missing = testing::TempDir() + "md5file_does_not_exist";
	const char *badPaths[] = { missing.c_str(), "", nullptr, "/" };	// a folder opens but cannot be read
	for (const char *path : badPaths) {
		// Filling the buffer first proves that the empty text was written by the failing call.
		memset(out, 'x', sizeof(out));
		EXPECT_FALSE(MD5_FileChecksum(path, out)) << (path ? path : "(null)");
		EXPECT_EQ(out[0], '\0');
	}
	EXPECT_FALSE(MD5_FileChecksum(MakeFile({ 1, 2, 3 }).c_str(), nullptr));
}

}  // namespace VELMOR_FILE_SCOPE
