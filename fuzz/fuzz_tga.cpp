// A TGA file of arbitrary bytes loaded as an image, as a damaged or hostile texture would be: the
// loader either gives null pixels and no size, or a size within what the file's bytes can encode
// and exactly that many RGBA pixels, opaque when the file has no alpha and grey when it is grey.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "lib/memory/Heap.h"
#include "renderer/codecs/ImageToolsLoad.h"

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
	R_StaticFree(pixels);
	// Kept, so the reads above that let the sanitizer see every pixel are not optimised away.
	static volatile unsigned sink;
	sink = sum;
	return 0;
}
