/*
 * Times this library's CRC-32 and MD5 beside zlib's and OpenSSL's on the same pseudo-random
 * buffers of 64, 4096 and 1048576 bytes. Before timing, each benchmark checks both sides against a
 * known answer and against each other on its own buffer, and returns if they differ. The two
 * CRC-32 benchmarks of this library share CRC32_Run, which sets the slicing switch first and
 * clears it on both ways out. Rates are reported in bytes, so the sizes can be compared.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "BenchCheck.h"
#include "lib/hash/CRC32.h"
#include "lib/hash/MD5.h"

namespace {

std::vector<unsigned char> RandomData(size_t n) {
	std::mt19937 rng(7);
	std::vector<unsigned char> v(n);
	for (auto &b : v) {
		// Keeps the low eight bits of each output. The generator's sequence is fixed by the
		// standard, so a given size yields the same bytes for both sides of a comparison.
		b = static_cast<unsigned char>(rng());
	}
	return v;
}

// The check value every CRC-32 (reflected 0x04C11DB7) gives for "123456789", and MD5's test-suite
// digest of "abc".
const char crcCheckText[] = "123456789";
const uint32_t crcCheckValue = 0xCBF43926u;
const unsigned char md5OfAbc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
									0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};

uint32_t OurCRC32(const void *data, size_t length) {
	// Left unset because the init call gives it its starting value; the three calls must run in
	// this order. The length is passed as an int, which the largest buffer here, 1 << 20 bytes,
	// fits easily.
	uint32_t crc;
	CRC32_InitChecksum(crc);
	CRC32_UpdateChecksum(crc, data, static_cast<int>(length));
	CRC32_FinishChecksum(crc);
	return crc;
}

uint32_t ZlibCRC32(const void *data, size_t length) {
	// With a null buffer zlib returns the starting value for a new checksum. uLong may be 64 bits
	// wide, but the checksum takes only 32, so the narrowing below loses nothing.
	const uLong crc = crc32(0L, Z_NULL, 0);
	return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef *>(data), static_cast<uInt>(length)));
}

// The caller must provide 16 bytes: the size in the parameter is not enforced, as an array
// parameter is a plain pointer.
void OurMD5(const void *data, size_t length, unsigned char digest[16]) {
	MD5_CTX ctx;
	MD5_Init(&ctx);
	MD5_Update(&ctx, static_cast<const unsigned char *>(data), static_cast<unsigned int>(length));
	MD5_Final(&ctx, digest);
}

// OpenSSL's one-shot MD5, every call's result checked.
bool OpenSSLMD5(const void *data, size_t length, unsigned char digest[16]) {
	// Sized for the longest digest OpenSSL can write, and copied out only once the length is known
	// to be 16, so the caller's buffer cannot be overrun.
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	if (EVP_Digest(data, length, out, &len, EVP_md5(), nullptr) != 1 || len != 16) {
		return false;
	}
	memcpy(digest, out, 16);
	return true;
}

// Both sides must give the check value and agree on the benchmark's own data.
bool CRC32Agrees(const std::vector<unsigned char> &data) {
	// The 9 leaves out the terminating null, which would change the checksum.
	return OurCRC32(crcCheckText, 9) == crcCheckValue && ZlibCRC32(crcCheckText, 9) == crcCheckValue &&
		   OurCRC32(data.data(), data.size()) == ZlibCRC32(data.data(), data.size());
}

void CRC32_Run(benchmark::State &state, bool slicing) {
	const auto data = RandomData(static_cast<size_t>(state.range(0)));
	// Set before the check, so that the check covers the same path as the timed loop.
	CRC32_ForceSlicing(slicing);
	if (!BenchRequire(state, CRC32Agrees(data), "our CRC-32 misses the check value or differs from zlib's")) {
		CRC32_ForceSlicing(false);
		return;
	}
	for (auto _ : state) {
		uint32_t crc;
		CRC32_InitChecksum(crc);
		CRC32_UpdateChecksum(crc, data.data(), static_cast<int>(data.size()));
		CRC32_FinishChecksum(crc);
		benchmark::DoNotOptimize(crc);
	}
	// The switch belongs to no object and would carry over into whichever benchmark runs next.
	CRC32_ForceSlicing(false);
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

void CRC32_Ours(benchmark::State &state) {
	CRC32_Run(state, false);
}

// The table path alone, as processors without carry-less multiply run it.
void CRC32_OursSlicing(benchmark::State &state) {
	CRC32_Run(state, true);
}

void CRC32_Zlib(benchmark::State &state) {
	const auto data = RandomData(static_cast<size_t>(state.range(0)));
	if (!BenchRequire(state, CRC32Agrees(data), "zlib's CRC-32 misses the check value or differs from ours")) {
		return;
	}
	for (auto _ : state) {
		// The starting call is timed as well, to match the init step in the loop of CRC32_Run.
		uLong crc = crc32(0L, Z_NULL, 0);
		crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Ours must give the test-suite digest and OpenSSL's digest of the benchmark's data.
bool MD5Agrees(const std::vector<unsigned char> &data) {
	unsigned char ours[16], theirs[16];
	OurMD5("abc", 3, ours);
	// Comparing both sides with the known digest catches an error they might share, which
	// comparing them only with each other would miss.
	if (memcmp(ours, md5OfAbc, 16) != 0 || !OpenSSLMD5("abc", 3, theirs) || memcmp(theirs, md5OfAbc, 16) != 0) {
		return false;
	}
	OurMD5(data.data(), data.size(), ours);
	return OpenSSLMD5(data.data(), data.size(), theirs) && memcmp(ours, theirs, 16) == 0;
}

void MD5_Ours(benchmark::State &state) {
	const auto data = RandomData(static_cast<size_t>(state.range(0)));
	unsigned char digest[16];
	if (!BenchRequire(state, MD5Agrees(data), "our MD5 misses the test digest or differs from OpenSSL's")) {
		return;
	}
	for (auto _ : state) {
		MD5_CTX ctx;
		MD5_Init(&ctx);
		MD5_Update(&ctx, data.data(), static_cast<unsigned int>(data.size()));
		MD5_Final(&ctx, digest);
		benchmark::DoNotOptimize(digest);
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

void MD5_OpenSSL_EVP(benchmark::State &state) {
	const auto data = RandomData(static_cast<size_t>(state.range(0)));
	// Fetched once here so that the loop does not pay for looking the algorithm up. It returns
	// null if no loaded provider offers MD5, which the check below turns into a failure.
	EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	// The reused context's first digest, every return code checked, must be ours.
	unsigned char expected[16];
	OurMD5(data.data(), data.size(), expected);
	// The order matters: the null tests guard the calls after them, and a failed step stops the
	// chain before the digest is read.
	const bool ok = MD5Agrees(data) && md != nullptr && ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
					EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 && EVP_DigestFinal_ex(ctx, digest, &len) == 1 &&
					len == 16 && memcmp(digest, expected, 16) == 0;
	if (!BenchRequire(state, ok, "OpenSSL's MD5 failed or differs from ours")) {
		// Both free functions accept null, so this exit also serves when the fetch or the context
		// failed.
		EVP_MD_CTX_free(ctx);
		EVP_MD_free(md);
		return;
	}
	for (auto _ : state) {
		// A finished context takes no more data until it is initialised again, so each iteration
		// has to start here.
		EVP_DigestInit_ex(ctx, md, nullptr);
		EVP_DigestUpdate(ctx, data.data(), data.size());
		EVP_DigestFinal_ex(ctx, digest, &len);
		benchmark::DoNotOptimize(digest);
	}
	EVP_MD_CTX_free(ctx);
	EVP_MD_free(md);
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(CRC32_Ours)->Name("CRC32_UpdateChecksum")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(CRC32_OursSlicing)->Name("CRC32_UpdateChecksum slicing only")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(CRC32_Zlib)->Name("zlib crc32")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(MD5_Ours)->Name("MD5_Init+Update+Final")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(MD5_OpenSSL_EVP)->Name("OpenSSL EVP md5")->Arg(64)->Arg(4096)->Arg(1 << 20);
