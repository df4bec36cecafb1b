#pragma once

// Arbitrary bytes as the one image file behind a name, loaded as a damaged or hostile texture would
// be: the loader gives null pixels and no size, or a size within the limits and that many RGBA
// pixels, each of which the sanitizer sees read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/codecs/ImageToolsLoad.h"

inline void FuzzOneImageFile(const char *fileName, const char *asked, const uint8_t *data, size_t size) {
	static WholeFileMemoryFileSystem fs;
	FuzzStartConsole();
	fileSystem = &fs;
	fs.files.clear();
	fs.files[fileName] = std::string(reinterpret_cast<const char *>(data), size);

	uint8_t *pixels = nullptr;
	int width = -1;
	int height = -1;
	int64_t stamp = 0;
	R_LoadImage(asked, &pixels, &width, &height, &stamp, false);
	Check(stamp == 1);
	if (pixels == nullptr) {
		Check(width == 0 && height == 0);
		return;
	}
	Check(width >= 1 && width <= IMAGE_MAX_SIDE && height >= 1 && height <= IMAGE_MAX_SIDE);
	const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
	Check(count * 4 <= IMAGE_MAX_BYTES);
	unsigned sum = 0;
	for (size_t i = 0; i < count * 4; i++) {
		sum += pixels[i];
	}
	R_StaticFree(pixels);
	static volatile unsigned sink;
	sink = sum;
}
