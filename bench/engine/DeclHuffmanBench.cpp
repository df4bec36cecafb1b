// The declaration text store's Huffman coding beside zlib's fastest deflate on the same text.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "../lib/DeclText.h"
#include "BenchCheck.h"
#include "engine/decls/DeclHuffman.h"

namespace {

// The code is built again for every benchmark: a declaration manager's shutdown elsewhere in the
// program frees it.
const std::string &Text() {
	// This stands outside the static's initializer so that it runs on every call, while the text
	// is made only once. Each benchmark calls Text() before it packs anything.
	SetupHuffman();
	static const std::string text = DeclarationText();
	return text;
}

// The text packed by the coder, or by zlib at level 1, unpacks to itself.
bool HuffmanRoundTrips() {
	const std::string &text = Text();
	// A Huffman code may give a rare character more than 8 bits, so the buffer is larger than the
	// text: 1,000 characters get 3,000 bytes, an average of 24 bits each.
	std::vector<uint8_t> packed(text.size() * 3);
	const int bytes =
		HuffmanCompressText(text.data(), static_cast<int>(text.size()), packed.data(), static_cast<int>(packed.size()));
	std::string out(text.size() + 1, '\0');
	// Zero or a negative count is a failure, and so is a result that is no smaller than the text.
	if (bytes <= 0 || bytes >= static_cast<int>(text.size())) {
		return false;
	}
	HuffmanDecompressText(out.data(), static_cast<int>(text.size()), packed.data(), bytes);
	// Drops the spare last byte, so the comparison covers the text alone.
	out.resize(text.size());
	return out == text;
}

bool ZlibRoundTrips() {
	const std::string &text = Text();
	std::vector<Bytef> packed(compressBound(text.size()));
	// Goes in as the buffer's capacity and comes back as the packed length, which uncompress then
	// takes as its input size. length works the same way for the output.
	uLongf bytes = packed.size();
	std::vector<Bytef> out(text.size());
	uLongf length = out.size();
	return compress2(packed.data(), &bytes, reinterpret_cast<const Bytef *>(text.data()), text.size(), 1) == Z_OK &&
	       uncompress(out.data(), &length, packed.data(), bytes) == Z_OK && length == text.size() &&
	       std::equal(out.begin(), out.end(), text.begin());
}

void HuffmanCompress(benchmark::State &state) {
	const std::string &text = Text();
	if (!BenchRequire(state, HuffmanRoundTrips(), "the packed text does not unpack to itself")) {
		return;
	}
	std::vector<uint8_t> out(text.size() * 3);
	// Kept outside the loop because the ratio below needs the last packed size.
	int bytes = 0;
	for (auto _ : state) {
		bytes = HuffmanCompressText(text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
		benchmark::DoNotOptimize(out.data());
	}
	// Speed counts the unpacked text in all four benchmarks, so packing and unpacking figures
	// compare directly. The ratio is packed over unpacked: 600 bytes from 1,000 gives 0.6.
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
	state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(text.size());
}
BENCHMARK(HuffmanCompress)->Unit(benchmark::kMillisecond);

void HuffmanDecompress(benchmark::State &state) {
	const std::string &text = Text();
	std::vector<uint8_t> packed(text.size() * 3);
	// HuffmanRoundTrips calls Text() and so SetupHuffman again after this packing, so the timed
	// loop relies on the repeated set-up giving the same code.
	const int bytes =
		HuffmanCompressText(text.data(), static_cast<int>(text.size()), packed.data(), static_cast<int>(packed.size()));
	std::string out(text.size() + 1, '\0');
	if (!BenchRequire(state, HuffmanRoundTrips(), "the packed text does not unpack to itself")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(HuffmanDecompressText(out.data(), static_cast<int>(text.size()), packed.data(), bytes));
	}
	out.resize(text.size());
	// Checks what the timed loop itself left in out, after the clock has stopped.
	if (out != text) {
		state.SkipWithError("round trip differs");
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(HuffmanDecompress)->Unit(benchmark::kMillisecond);

void ZlibDeflateLevel1(benchmark::State &state) {
	const std::string &text = Text();
	std::vector<Bytef> out(compressBound(text.size()));
	uLongf bytes = 0;
	if (!BenchRequire(state, ZlibRoundTrips(), "zlib's packed text does not unpack to itself")) {
		return;
	}
	for (auto _ : state) {
		// compress2 overwrites bytes with the packed length, so the capacity is restored each
		// time; otherwise the next call would be offered only the last result's size.
		bytes = out.size();
		if (compress2(out.data(), &bytes, reinterpret_cast<const Bytef *>(text.data()), text.size(), 1) != Z_OK) {
			state.SkipWithError("compress2 failed");
			return;
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
	state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(text.size());
}
BENCHMARK(ZlibDeflateLevel1)->Unit(benchmark::kMillisecond);

void ZlibInflate(benchmark::State &state) {
	const std::string &text = Text();
	std::vector<Bytef> packed(compressBound(text.size()));
	uLongf bytes = packed.size();
	compress2(packed.data(), &bytes, reinterpret_cast<const Bytef *>(text.data()), text.size(), 1);
	// The zlib stream does not tell uncompress the unpacked size, so the buffer is sized from the
	// text; a smaller one would fail with Z_BUF_ERROR.
	std::vector<Bytef> out(text.size());
	if (!BenchRequire(state, ZlibRoundTrips(), "zlib's packed text does not unpack to itself")) {
		return;
	}
	for (auto _ : state) {
		// Set anew for each call, since uncompress replaces the capacity with the length it wrote.
		uLongf length = out.size();
		if (uncompress(out.data(), &length, packed.data(), bytes) != Z_OK) {
			state.SkipWithError("uncompress failed");
			return;
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(ZlibInflate)->Unit(benchmark::kMillisecond);

} // namespace
