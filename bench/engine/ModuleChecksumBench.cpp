// The checksum of the game module taken at start-up, read through the file system and hashed with
// our MD4, beside reading the same file with read(2) and hashing it with OpenSSL's MD4 from its
// legacy provider. The legacy provider is loaded into a library context of its own: loaded into the
// default one it would be the only provider there, and every later baseline's SHA-256 would fail.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <fstream>
#include <iterator>
#include <cstring>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "engine/files/File.h"
#include "engine/files/File_Permanent.h"
#include "engine/files/FileSystemLocal.h"
#include "BenchFixture.h"

namespace {

const char *const modulePath = VELMOR_GAME_MODULE;

// OpenSSL's MD4 of the module, its four words folded into one as the checksum folds them; false
// without the module or without MD4.
bool OpenSslFoldedMD4(uint32_t &folded) {
	OSSL_LIB_CTX *library = OSSL_LIB_CTX_new();
	OSSL_PROVIDER *legacy = library != nullptr ? OSSL_PROVIDER_load(library, "legacy") : nullptr;
	EVP_MD *md = legacy != nullptr ? EVP_MD_fetch(library, "MD4", "provider=legacy") : nullptr;
	bool ok = false;
	std::ifstream in(modulePath, std::ios::binary);
	const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (md != nullptr && !bytes.empty()) {
		unsigned char digest[EVP_MAX_MD_SIZE];
		unsigned int digestLength = 0;
		ok = EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, md, nullptr) == 1 && digestLength == 16;
		uint32_t words[4];
		std::memcpy(words, digest, sizeof(words));
		folded = words[0] ^ words[1] ^ words[2] ^ words[3];
	}
	EVP_MD_free(md);
	if (legacy != nullptr) {
		OSSL_PROVIDER_unload(legacy);
	}
	OSSL_LIB_CTX_free(library);
	return ok;
}

// Our checksum of the module through an explicit open; false without the module.
bool OurChecksum(kaFileSystemLocal &fs, uint32_t &checksum, int64_t &length) {
	// The file as an explicit open makes it, without a search chain to stand up.
	FILE *fp = std::fopen(modulePath, "rb");
	if (fp == nullptr) {
		return false;
	}
	kaFile *file =
	    kaFileSystemLocal::NewPermanentFile(fp, modulePath, modulePath, FS_READ, kaFileSystemLocal::DirectFileLength(fp));
	length = file->Length();
	checksum = fs.GetFileChecksum(file);
	delete file;
	return true;
}

// Our checksum is OpenSSL's MD4 folded.
bool SameChecksum() {
	BenchStartLibrary();
	kaFileSystemLocal fs;
	uint32_t ours = 0, theirs = 0;
	int64_t length = 0;
	return OurChecksum(fs, ours, length) && OpenSslFoldedMD4(theirs) && ours == theirs;
}

void BM_ModuleChecksum_Ours(benchmark::State &state) {
	BenchReleaseFixture();
	BenchStartLibrary();
	if (!BenchRequire(state, SameChecksum(), "the module's checksum is not its MD4 folded (or the module is missing)")) {
		return;
	}
	kaFileSystemLocal fs;
	int64_t length = 0;
	for (auto _ : state) {
		// The file as an explicit open makes it, without a search chain to stand up.
		FILE *fp = std::fopen(modulePath, "rb");
		if (fp == nullptr) {
			state.SkipWithError("the game module is missing; build it first");
			return;
		}
		kaFile *file = kaFileSystemLocal::NewPermanentFile(fp, modulePath, modulePath, FS_READ,
		                                                    kaFileSystemLocal::DirectFileLength(fp));
		length = file->Length();
		benchmark::DoNotOptimize(fs.GetFileChecksum(file));
		delete file;
	}
	state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_ModuleChecksum_Ours)->Unit(benchmark::kMicrosecond);

void BM_ModuleChecksum_ReadOpenSSLMD4(benchmark::State &state) {
	OSSL_LIB_CTX *library = OSSL_LIB_CTX_new();
	OSSL_PROVIDER *legacy = library != nullptr ? OSSL_PROVIDER_load(library, "legacy") : nullptr;
	EVP_MD *md = legacy != nullptr ? EVP_MD_fetch(library, "MD4", "provider=legacy") : nullptr;
	if (md == nullptr) {
		state.SkipWithError("OpenSSL's legacy provider has no MD4 here");
		if (legacy != nullptr) {
			OSSL_PROVIDER_unload(legacy);
		}
		OSSL_LIB_CTX_free(library);
		return;
	}
	if (!BenchRequire(state, SameChecksum(), "OpenSSL's MD4 folded is not the module's checksum")) {
		EVP_MD_free(md);
		OSSL_PROVIDER_unload(legacy);
		OSSL_LIB_CTX_free(library);
		return;
	}
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int digestLength = 0;
	std::vector<unsigned char> buffer;
	for (auto _ : state) {
		const int fd = open(modulePath, O_RDONLY | O_CLOEXEC);
		if (fd < 0) {
			state.SkipWithError("the game module is missing; build it first");
			break;
		}
		const off_t length = lseek(fd, 0, SEEK_END);
		lseek(fd, 0, SEEK_SET);
		buffer.resize(static_cast<size_t>(length));
		const ssize_t got = read(fd, buffer.data(), buffer.size());
		close(fd);
		if (got != length) {
			state.SkipWithError("short read of the game module");
			break;
		}
		int r = EVP_DigestInit_ex(ctx, md, nullptr);
		r &= EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
		r &= EVP_DigestFinal_ex(ctx, digest, &digestLength);
		benchmark::DoNotOptimize(digest);
		if (!BenchRequire(state, r == 1 && digestLength == 16, "OpenSSL's MD4 failed")) {
			break;
		}
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
	EVP_MD_CTX_free(ctx);
	EVP_MD_free(md);
	OSSL_PROVIDER_unload(legacy);
	OSSL_LIB_CTX_free(library);
}
BENCHMARK(BM_ModuleChecksum_ReadOpenSSLMD4)->Unit(benchmark::kMicrosecond);

} // namespace
