// A TGA file of arbitrary bytes loaded as an image, as a damaged or hostile texture would be: the
// loader either gives null pixels and no size, or a size within what the file's bytes can encode
// and exactly that many RGBA pixels, opaque when the file has no alpha and grey when it is grey,
// and the very pixels a plain decoder reads (each packet texel by texel in file order, then each
// texel to its place).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "lib/memory/Heap.h"
#include "renderer/codecs/ImageToolsLoad.h"

namespace {

// The file's texels in the loader's RGBA, each in its place; false when the data ends early.
bool PlainDecode(const uint8_t *data, size_t size, int width, int height, std::vector<uint8_t> &rgba) {
	const size_t bpp = data[16] / 8;
	const bool runLength = (data[2] & 8) != 0;
	size_t offset = 18 + static_cast<size_t>(data[0]);
	if (data[1] != 0) {
		offset += static_cast<size_t>(data[5] | (data[6] << 8)) * ((data[7] + 7) / 8);
	}
	const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
	std::vector<const uint8_t *> texels;
	texels.reserve(total);
	size_t at = offset;
	while (texels.size() < total) {
		if (!runLength) {
			if (at + bpp > size) {
				return false;
			}
			texels.push_back(data + at);
			at += bpp;
			continue;
		}
		if (at >= size) {
			return false;
		}
		const size_t count = (data[at] & 0x7F) + 1;
		const bool run = (data[at] & 0x80) != 0;
		at++;
		if (at + (run ? 1 : count) * bpp > size) {
			return false;
		}
		for (size_t i = 0; i < count; i++) {
			texels.push_back(data + at + (run ? 0 : i * bpp));
		}
		at += (run ? 1 : count) * bpp;
	}
	rgba.assign(total * 4, 0);
	for (size_t k = 0; k < total; k++) {
		const size_t fx = k % static_cast<size_t>(width);
		const size_t fy = k / static_cast<size_t>(width);
		const size_t x = (data[17] & 0x10) != 0 ? static_cast<size_t>(width) - 1 - fx : fx;
		const size_t y = (data[17] & 0x20) != 0 ? fy : static_cast<size_t>(height) - 1 - fy;
		const uint8_t *b = texels[k];
		uint8_t *out = &rgba[(y * static_cast<size_t>(width) + x) * 4];
		out[0] = bpp == 1 ? b[0] : b[2];
		out[1] = bpp == 1 ? b[0] : b[1];
		out[2] = b[0];
		out[3] = bpp == 4 ? b[3] : 255;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static WholeFileMemoryFileSystem fs;
	FuzzStartConsole();
	if (size > (1 << 20)) {
		return 0;
	}
	fileSystem = &fs;
	fs.files["textures/fuzz.tga"] = std::string(reinterpret_cast<const char *>(data), size);

	uint8_t *pixels = nullptr;
	int width = -1;
	int height = -1;
	int64_t stamp = 0;
	R_LoadImage("textures/fuzz", &pixels, &width, &height, &stamp, false);
	Check(stamp == 1);
	if (pixels == nullptr) {
		Check(width == 0 && height == 0);
		return 0;
	}
	Check(size >= 18);
	Check(width >= 1 && width <= 65535 && height >= 1 && height <= 65535);
	const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
	Check(count <= static_cast<size_t>(INT_MAX) / 4);
	// A run packet of one byte and one pixel stands for at most 128 pixels.
	const size_t shortestPacket = data[2] == 3 || data[2] == 11 ? 2 : 4;
	Check(count <= (size - 18) / shortestPacket * 128 + 128);
	const bool grey = data[2] == 3 || data[2] == 11;
	const bool opaque = data[16] != 32;
	unsigned sum = 0;
	for (size_t i = 0; i < count; i++) {
		sum += pixels[i * 4];
		if (opaque) {
			Check(pixels[i * 4 + 3] == 255);
		}
		if (grey) {
			Check(pixels[i * 4] == pixels[i * 4 + 1] && pixels[i * 4] == pixels[i * 4 + 2]);
		}
	}
	// The plain decoder keeps a pointer per texel: pictures that a short run-length file blows up
	// past 4M texels are left to the checks above.
	if (count <= (1u << 22)) {
		std::vector<uint8_t> plain;
		Check(PlainDecode(data, size, width, height, plain));
		Check(std::memcmp(plain.data(), pixels, count * 4) == 0);
	}
	R_StaticFree(pixels);
	// Kept, so the reads above that let the sanitizer see every pixel are not optimised away.
	static volatile unsigned sink;
	sink = sum;
	return 0;
}
