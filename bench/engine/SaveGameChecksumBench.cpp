// The save-game checksum pass (blocks read from the file into one buffer, CRC-32 over each) beside
// zlib's crc32 over the same 16 MiB already in memory: what the block reads cost on top of the CRC.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/files/File_Memory.h"
#include "engine/save/SaveGameFile.h"
#include "BenchFixture.h"

namespace {

constexpr int SAVE_BYTES = 16 * 1024 * 1024;

const std::vector<char> &SaveBytes() {
	static const std::vector<char> bytes = [] {
		std::vector<char> b(SAVE_BYTES);
		uint32_t seed = 2636;
		for (char &c : b) {
			seed = seed * 1664525u + 1013904223u;
			c = static_cast<char>(seed >> 24);
		}
		return b;
	}();
	return bytes;
}

// The save's checksum is zlib's CRC-32 of its bytes.
bool SameAsZlib() {
	BenchStartLibrary();
	const std::vector<char> &bytes = SaveBytes();
	kaFile_Memory file("bench.save", static_cast<const char *>(bytes.data()), SAVE_BYTES);
	uint32_t crc = 0;
	return Session_CalculateSaveGameChecksum(&file, SAVE_BYTES, crc, "bench.save") &&
	       crc == crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()), uInt(SAVE_BYTES));
}

void BM_SaveGameChecksum(benchmark::State &state) {
	BenchReleaseFixture();
	BenchStartLibrary();
	if (!BenchRequire(state, SameAsZlib(), "the save's checksum is not the CRC-32 of its bytes")) {
		return;
	}
	const std::vector<char> &bytes = SaveBytes();
	kaFile_Memory file("bench.save", static_cast<const char *>(bytes.data()), SAVE_BYTES);
	for (auto _ : state) {
		uint32_t crc = 0;
		if (!Session_CalculateSaveGameChecksum(&file, SAVE_BYTES, crc, "bench.save")) {
			state.SkipWithError("checksum failed");
			break;
		}
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * SAVE_BYTES);
}
BENCHMARK(BM_SaveGameChecksum)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32InMemory(benchmark::State &state) {
	const std::vector<char> &bytes = SaveBytes();
	if (!BenchRequire(state, SameAsZlib(), "zlib's CRC-32 is not the save's checksum")) {
		return;
	}
	for (auto _ : state) {
		uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()), uInt(SAVE_BYTES));
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * SAVE_BYTES);
}
BENCHMARK(BM_ZlibCrc32InMemory)->Unit(benchmark::kMillisecond);

}  // namespace
