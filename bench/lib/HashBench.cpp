#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "lib/hash/CRC32.h"
#include "lib/hash/MD5.h"

namespace {

std::vector<unsigned char> RandomData(size_t n) {
	std::mt19937 rng(7);
	std::vector<unsigned char> v(n);
	for (auto &b : v) {
		b = static_cast<unsigned char>(rng());
	}
	return v;
}

void CRC32_Run(benchmark::State &state, bool slicing) {
	const auto data = RandomData(static_cast<size_t>(state.range(0)));
	CRC32_ForceSlicing(slicing);
	for (auto _ : state) {
		uint32_t crc;
		CRC32_InitChecksum(crc);
		CRC32_UpdateChecksum(crc, data.data(), static_cast<int>(data.size()));
		CRC32_FinishChecksum(crc);
		benchmark::DoNotOptimize(crc);
	}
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
	for (auto _ : state) {
		uLong crc = crc32(0L, Z_NULL, 0);
		crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

void MD5_Ours(benchmark::State &state) {
	const auto data = RandomData(static_cast<size_t>(state.range(0)));
	unsigned char digest[16];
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
	EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	for (auto _ : state) {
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
