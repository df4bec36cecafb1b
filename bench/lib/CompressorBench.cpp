/*
 * Times how fast each kaCompressor coder and zlib at level 1 pack and unpack the same generated
 * corpus. A table names the coders, and an initializer that runs before main registers a pack and
 * an unpack benchmark for each row; zlib has two functions of its own. Each benchmark first makes
 * an untimed round trip and returns without timing if the corpus does not come back. Within a
 * coder's run one compressor object serves all iterations, and Init starts it afresh for each
 * stream.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "BenchCheck.h"
#include "engine/files/File_Memory.h"
#include "lib/compress/Compressor.h"

namespace {

using AllocFunc = kaCompressor *(*)();

// One megabyte of text-like words, runs and noise, the same for every contender.
const std::vector<uint8_t> &Corpus() {
	// Built on the first call and then shared by reference, so generation stays out of the timed
	// loops as long as each benchmark calls Corpus before its own. The fixed seed and the plain
	// modulo draws make the bytes repeat from run to run.
	static const std::vector<uint8_t> data = [] {
		std::mt19937 rng(12345);
		std::vector<uint8_t> d;
		const char *words[] = { "the ", "engine ", "reads ", "demo ", "packets ", "and ", "maps ", "\n" };
		while (d.size() < (1u << 20)) {
			// Two of the four values fall to default, so half the blocks are noise. A word block
			// averages about 1000 bytes, a zero run 300 and a noise block 500, which makes words
			// and noise roughly equal shares of the corpus.
			switch (rng() % 4) {
			case 0:
				for (int i = 0; i < 200; i++) {
					const char *w = words[rng() % 8];
					d.insert(d.end(), w, w + std::strlen(w));
				}
				break;
			case 1:
				d.insert(d.end(), rng() % 600, static_cast<uint8_t>(0));
				break;
			default:
				for (int i = 0, n = static_cast<int>(rng() % 1000); i < n; i++) {
					d.push_back(static_cast<uint8_t>(rng()));
				}
				break;
			}
		}
		// The last block usually overshoots, so this only cuts and does not pad: the corpus is
		// exactly 1048576 bytes.
		d.resize(1u << 20);
		return d;
	}();
	return data;
}

std::vector<char> Pack(AllocFunc alloc, int wordBits) {
	const std::vector<uint8_t> &corpus = Corpus();
	kaFile_Memory out("out");
	std::unique_ptr<kaCompressor> c(alloc());
	c->Init(&out, true, wordBits);
	c->Write(corpus.data(), static_cast<int>(corpus.size()));
	c->FinishCompress();
	// The copy outlives out, which is local to this function.
	return std::vector<char>(out.GetDataPtr(), out.GetDataPtr() + out.Length());
}

// Unpacking must fill the whole buffer with the corpus. The run-length coders end their stream
// with words that reach past the data, which Read counts beyond the buffer without storing them.
bool UnpacksToCorpus(kaCompressor &c, kaFile &in, int wordBits, std::vector<uint8_t> &out) {
	const std::vector<uint8_t> &corpus = Corpus();
	c.Init(&in, false, wordBits);
	// The count matters as well as the bytes: a new buffer is zeroed and the corpus holds runs of
	// zeros, so a short read could otherwise pass the comparison.
	return c.Read(out.data(), static_cast<int>(out.size())) >= static_cast<int>(out.size()) && out == corpus;
}

// The packed corpus must unpack, through a compressor of its own, to the corpus.
bool Unpacks(AllocFunc alloc, int wordBits, const char *packed, int packedSize) {
	std::vector<uint8_t> out(Corpus().size());
	kaFile_Memory in("in", packed, packedSize);
	std::unique_ptr<kaCompressor> c(alloc());
	return UnpacksToCorpus(*c, in, wordBits, out);
}

void CompressorCompress(benchmark::State &state, AllocFunc alloc, int wordBits) {
	const std::vector<uint8_t> &corpus = Corpus();
	std::unique_ptr<kaCompressor> c(alloc());
	int64_t packedSize = 0;
	{
		kaFile_Memory out("out");
		c->Init(&out, true, wordBits);
		c->Write(corpus.data(), static_cast<int>(corpus.size()));
		c->FinishCompress();
		if (!BenchRequire(state, Unpacks(alloc, wordBits, out.GetDataPtr(), out.Length()), "the packed corpus does not unpack to the corpus")) {
			return;
		}
	}
	for (auto _ : state) {
		// A new file for each iteration keeps output from piling up; its construction and growth
		// are part of the measured time.
		kaFile_Memory out("out");
		c->Init(&out, true, wordBits);
		c->Write(corpus.data(), static_cast<int>(corpus.size()));
		c->FinishCompress();
		packedSize = out.Length();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
	// Packed size as a percentage of the original, so lower is better: 524288 bytes left of
	// 1048576 give 50.
	state.counters["ratio%"] = 100.0 * static_cast<double>(packedSize) / static_cast<double>(corpus.size());
}

void CompressorDecompress(benchmark::State &state, AllocFunc alloc, int wordBits) {
	const std::vector<uint8_t> &corpus = Corpus();
	const std::vector<char> packed = Pack(alloc, wordBits);
	std::unique_ptr<kaCompressor> c(alloc());
	std::vector<uint8_t> out(corpus.size());
	{
		kaFile_Memory in("in", packed.data(), static_cast<int>(packed.size()));
		// This runs the same compressor and buffer that are timed below, so the loop starts with
		// both already used once.
		if (!BenchRequire(state, UnpacksToCorpus(*c, in, wordBits, out), "the unpacked corpus differs from the corpus")) {
			return;
		}
	}
	for (auto _ : state) {
		kaFile_Memory in("in", packed.data(), static_cast<int>(packed.size()));
		c->Init(&in, false, wordBits);
		benchmark::DoNotOptimize(c->Read(out.data(), static_cast<int>(out.size())));
	}
	// Counts unpacked bytes, as the packing benchmarks do, so the rates of both directions compare
	// directly.
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}

void ZlibCompress(benchmark::State &state) {
	const std::vector<uint8_t> &corpus = Corpus();
	// compressBound gives the worst-case size, so compress2 cannot run out of room even where the
	// noise grows.
	std::vector<Bytef> out(compressBound(corpus.size()));
	uLongf packedSize = out.size();
	std::vector<Bytef> back(corpus.size());
	uLongf backSize = back.size();
	if (!BenchRequire(state, compress2(out.data(), &packedSize, corpus.data(), corpus.size(), 1) == Z_OK &&
								 uncompress(back.data(), &backSize, out.data(), packedSize) == Z_OK && backSize == corpus.size() &&
								 memcmp(back.data(), corpus.data(), corpus.size()) == 0,
					  "zlib's packed corpus does not unpack to the corpus")) {
		return;
	}
	for (auto _ : state) {
		// compress2 takes the capacity in packedSize and overwrites it with the packed length.
		// Without the reset the next call would be told the buffer is only as large as the last
		// result.
		packedSize = out.size();
		compress2(out.data(), &packedSize, corpus.data(), corpus.size(), 1);
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
	state.counters["ratio%"] = 100.0 * static_cast<double>(packedSize) / static_cast<double>(corpus.size());
}

void ZlibDecompress(benchmark::State &state) {
	const std::vector<uint8_t> &corpus = Corpus();
	std::vector<Bytef> packed(compressBound(corpus.size()));
	uLongf packedSize = packed.size();
	const int packedResult = compress2(packed.data(), &packedSize, corpus.data(), corpus.size(), 1);
	std::vector<Bytef> out(corpus.size());
	uLongf outSize = out.size();
	if (!BenchRequire(state, packedResult == Z_OK && uncompress(out.data(), &outSize, packed.data(), packedSize) == Z_OK &&
								 outSize == corpus.size() && memcmp(out.data(), corpus.data(), corpus.size()) == 0,
					  "zlib's unpacked corpus differs from the corpus")) {
		return;
	}
	for (auto _ : state) {
		// Set anew each time for the same reason: uncompress reads it as capacity and writes back
		// the length.
		uLongf outSize = out.size();
		benchmark::DoNotOptimize(uncompress(out.data(), &outSize, packed.data(), packedSize));
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}

// One row of the table: the name becomes the part after the slash, and wordBits is handed to Init
// for both packing and unpacking, which must agree.
struct Kind {
	const char *name;
	AllocFunc alloc;
	int wordBits;
};

const Kind kinds[] = {
	{ "None", kaCompressor::AllocNoCompression, 8 },
	{ "BitStream", kaCompressor::AllocBitStream, 8 },
	{ "RunLength", kaCompressor::AllocRunLength, 8 },
	{ "RunLength_ZeroBased/3", kaCompressor::AllocRunLength_ZeroBased, 3 },
	{ "Huffman", kaCompressor::AllocHuffman, 8 },
	{ "Arithmetic", kaCompressor::AllocArithmetic, 8 },
	{ "LZSS", kaCompressor::AllocLZSS, 8 },
	{ "LZSS_WordAligned", kaCompressor::AllocLZSS_WordAligned, 8 },
	{ "LZW", kaCompressor::AllocLZW, 8 },
};

// The value is unused; initializing it performs the registration. It stands after kinds so that
// the table is ready when the loop runs.
const int registered = [] {
	for (const Kind &k : kinds) {
		benchmark::RegisterBenchmark((std::string("Compress/") + k.name).c_str(), CompressorCompress, k.alloc, k.wordBits)->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark((std::string("Decompress/") + k.name).c_str(), CompressorDecompress, k.alloc, k.wordBits)->Unit(benchmark::kMillisecond);
	}
	return 0;
}();

} // namespace

// The names share the coders' prefixes, so one filter on Compress/ or Decompress/ selects zlib
// along with them.
BENCHMARK(ZlibCompress)->Name("Compress/zlib_level1")->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibDecompress)->Name("Decompress/zlib")->Unit(benchmark::kMillisecond);
