// Compressed streams from outside input (network payloads, demo files). The first byte picks the
// compressor (modulo their number), the second the word length and read size; the rest is decoded
// as a stream, and then must survive a compression and a decompression unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "lib/compress/Compressor.h"

namespace {

using AllocFunc = kaCompressor *(*)();

const AllocFunc kinds[] = {
	kaCompressor::AllocNoCompression, kaCompressor::AllocBitStream, kaCompressor::AllocRunLength,
	kaCompressor::AllocRunLength_ZeroBased, kaCompressor::AllocHuffman, kaCompressor::AllocArithmetic,
	kaCompressor::AllocLZSS, kaCompressor::AllocLZSS_WordAligned, kaCompressor::AllocLZW,
};
const int numKinds = sizeof(kinds) / sizeof(kinds[0]);

// One object of each kind for the whole run: allocating the large matchers' tables for every
// input is most of a run's time under the sanitizers. Init must reset all a stream depends on,
// as the round trip below already relies on, so reuse across inputs checks that as well.
kaCompressor *Compressor(int kind) {
	static std::unique_ptr<kaCompressor> made[numKinds];
	if (!made[kind]) {
		made[kind].reset(kinds[kind]());
	}
	return made[kind].get();
}

// FNV-1a: picks the long runs in a way mutations do not keep.
uint32_t InputHash(const uint8_t *data, size_t size) {
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < size; i++) {
		h = (h ^ data[i]) * 16777619u;
	}
	return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	if (size < 2) {
		return 0;
	}
	const int kind = data[0] % numKinds;
	const int wordBits = 1 + data[1] % 16;
	const int chunk = 1 + (data[1] >> 4) * 1201;
	const char *stream = reinterpret_cast<const char *>(data + 2);
	const int length = static_cast<int>(size - 2);
	// Decoding stops after a bounded output. Most paths show within a few hundred bytes; the arithmetic
	// coder's model reset (16,384 symbols) and a full LZW dictionary need far more, and decoding
	// costs much per byte under the sanitizers (the arithmetic coder most). So only a long run,
	// which a first byte of 243 or more and one input in 64 ask for (seeded by the "long_"
	// files), decodes far and round-trips the whole input.
	const bool longRun = data[0] >= 27 * numKinds && (InputHash(data, size) >> 26) == 0;
	const int maxOutput = longRun ? 20000 : kinds[kind] == kaCompressor::AllocArithmetic ? 128 : 512;
	const int roundTripLength = longRun || length < 256 ? length : 256;

	// Decoding: a bounded amount of output, read in pieces; nothing may be stored past a piece.
	Guarded([&] {
		kaFile_Memory in("in", stream, length);
		kaCompressor *c = Compressor(kind);
		c->Init(&in, false, wordBits);
		std::vector<uint8_t> out(static_cast<size_t>(chunk < maxOutput ? chunk : maxOutput) + 1);
		for (int total = 0; total < maxOutput;) {
			const int piece = chunk < maxOutput - total ? chunk : maxOutput - total;
			out[static_cast<size_t>(piece)] = 0xA5;
			const int got = c->Read(out.data(), piece);
			Check(out[static_cast<size_t>(piece)] == 0xA5);
			if (got <= 0) {
				break;
			}
			total += got;
		}
		c->GetCompressionRatio();
	});

	// Round trip, one write and one read as the run-length kinds need. Word lengths of 3 and 8
	// keep the small-word matchers fast.
	Guarded([&] {
		const int w = (data[1] & 1) != 0 ? 8 : 3;
		kaFile_Memory packed("packed");
		kaCompressor *c = Compressor(kind);
		c->Init(&packed, true, w);
		c->Write(stream, roundTripLength);
		c->FinishCompress();
		kaFile_Memory in("in", packed.GetDataPtr(), packed.Length());
		c->Init(&in, false, w);
		std::vector<uint8_t> out(static_cast<size_t>(roundTripLength) + 1);
		const int got = roundTripLength > 0 ? c->Read(out.data(), roundTripLength) : 0;
		Check(got >= roundTripLength);
		for (int i = 0; i < roundTripLength; i++) {
			Check(out[static_cast<size_t>(i)] == data[2 + i]);
		}
	});
	return 0;
}
