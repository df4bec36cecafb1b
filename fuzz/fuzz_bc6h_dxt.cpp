// Arbitrary bytes as DXT1, DXT5 and BC6H blocks of an image whose size the first two bytes give
// (1-64 a side, not always a multiple of 4): every decoder writes exactly the image's texels, and
// BC6H never gives a half float that is not a number, nor an infinity but the one below.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "renderer/codecs/BC6HDecoder.h"
#include "renderer/codecs/DxtDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size < 2) {
		return 0;
	}
	const int width = data[0] % 64 + 1, height = data[1] % 64 + 1;
	const size_t blocks = size_t((width + 3) / 4) * size_t((height + 3) / 4);
	std::vector<uint8_t> input(blocks * 16, 0);
	for (size_t i = 2; i < size && i - 2 < input.size(); i++) {
		input[i - 2] = data[i];
	}
	std::vector<uint8_t> rgba(size_t(width) * height * 4);
	kaDxtDecoder::DecompressImageDXT1(input.data(), rgba.data(), width, height);
	kaDxtDecoder::DecompressImageDXT5(input.data(), rgba.data(), width, height);
	std::vector<uint16_t> halves(size_t(width) * height * 4);
	for (bool isSigned : {false, true}) {
		BC6H_DecodeImage(input.data(), isSigned, halves.data(), width, height);
		for (uint16_t h : halves) {
			// Never a NaN; only the most negative signed endpoint reaches an infinity (-inf, as the
			// device decodes it too).
			Check((h & 0x7FFF) <= 0x7C00 && h != 0x7C00);
			if (!isSigned) {
				Check(h <= 0x7BFF);
			}
		}
	}
	return 0;
}
