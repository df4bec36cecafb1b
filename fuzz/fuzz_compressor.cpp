// Compressed streams from outside input (network payloads, demo files). The first byte picks the
// compressor, the second the word length and read size; the rest is decoded as a stream, and
// then must survive a compression and a decompression unchanged.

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

void Check(bool ok) {
	if (!ok) {
		__builtin_trap();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	if (size < 2) {
		return 0;
	}
	const AllocFunc alloc = kinds[data[0] % numKinds];
	const int wordBits = 1 + data[1] % 16;
	const int chunk = 1 + (data[1] >> 4) * 1201;
	const char *stream = reinterpret_cast<const char *>(data + 2);
	const int length = static_cast<int>(size - 2);

	// Decoding: a bounded amount of output, read in pieces; nothing may be stored past a piece.
	Guarded([&] {
		kaFile_Memory in("in", stream, length);
		std::unique_ptr<kaCompressor> c(alloc());
		c->Init(&in, false, wordBits);
		std::vector<uint8_t> out(static_cast<size_t>(chunk) + 1);
		for (int total = 0; total < 20000;) {
			out[static_cast<size_t>(chunk)] = 0xA5;
			const int got = c->Read(out.data(), chunk);
			Check(out[static_cast<size_t>(chunk)] == 0xA5);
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
		std::unique_ptr<kaCompressor> c(alloc());
		c->Init(&packed, true, w);
		c->Write(stream, length);
		c->FinishCompress();
		kaFile_Memory in("in", packed.GetDataPtr(), packed.Length());
		c->Init(&in, false, w);
		std::vector<uint8_t> out(static_cast<size_t>(length) + 1);
		const int got = length > 0 ? c->Read(out.data(), length) : 0;
		Check(got >= length);
		for (int i = 0; i < length; i++) {
			Check(out[static_cast<size_t>(i)] == data[2 + i]);
		}
	});
	return 0;
}
