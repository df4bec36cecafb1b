// An image-program text of arbitrary bytes over three tiny images, as a material file could hold:
// the program fails, or gives pixels of a size within the limits, and asking only for the time
// stamp agrees with the full evaluation.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/codecs/ImageProgram.h"
#include "renderer/codecs/ImageToolsLoad.h"

namespace {

std::string Tga(int width, int height, uint8_t seed) {
	std::string file(18, '\0');
	file[2] = 2;
	file[12] = static_cast<char>(width);
	file[14] = static_cast<char>(height);
	file[16] = 32;
	file[17] = 0x20;
	for (int i = 0; i < width * height * 4; i++) {
		file += static_cast<char>(seed + i * 37);
	}
	return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static WholeFileMemoryFileSystem fs;
	FuzzStartConsole();
	if (size > 4096) {
		return 0;
	}
	fileSystem = &fs;
	if (fs.files.empty()) {
		fs.files["a.tga"] = Tga(2, 2, 1);
		fs.files["b.tga"] = Tga(3, 1, 90);
		fs.files["c.tga"] = Tga(1, 1, 200);
	}
	const std::string text(reinterpret_cast<const char *>(data), size);

	int64_t stampOnly = -5;
	int usageOnly = -1;
	const bool found = R_LoadImageProgram(text.c_str(), nullptr, nullptr, nullptr, &stampOnly, &usageOnly);
	// Constants have no time stamp, so a program of constants alone has 0.
	Check(found ? (stampOnly == 0 || stampOnly == 1) : stampOnly == 0);

	uint8_t *pixels = nullptr;
	int width = -1;
	int height = -1;
	int64_t stamp = -5;
	int usage = -1;
	const bool ok = R_LoadImageProgram(text.c_str(), &pixels, &width, &height, &stamp, &usage);
	if (!ok) {
		Check(pixels == nullptr && width == 0 && height == 0 && stamp == 0);
		return 0;
	}
	Check(found && usage == usageOnly && stamp == stampOnly);
	Check(pixels != nullptr && width >= 1 && height >= 1 && width <= 3 && height <= 2);
	unsigned sum = 0;
	for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height) * 4; i++) {
		sum += pixels[i];
	}
	R_StaticFree(pixels);
	static volatile unsigned sink;
	sink = sum;
	return 0;
}
