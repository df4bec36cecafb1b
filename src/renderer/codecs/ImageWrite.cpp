#include "renderer/codecs/ImageWrite.h"

#include <climits>
#include <vector>

#include "engine/files/FileSystem.h"

bool R_WriteTGA(const char *name, const uint8_t *rgba, int width, int height, bool flipVertical,
                const char *basePath) {
	if (name == nullptr || name[0] == '\0' || rgba == nullptr || width < 1 || height < 1 || width > 65535 ||
	    height > 65535 || fileSystem == nullptr) {
		return false;
	}
	const int64_t pixelCount = static_cast<int64_t>(width) * height;
	const int64_t total = 18 + pixelCount * 4;
	if (total > INT_MAX) {
		return false;
	}
	std::vector<uint8_t> buffer(static_cast<size_t>(total), 0);
	buffer[2] = 2; // uncompressed true colour
	buffer[12] = static_cast<uint8_t>(width & 255);
	buffer[13] = static_cast<uint8_t>(width >> 8);
	buffer[14] = static_cast<uint8_t>(height & 255);
	buffer[15] = static_cast<uint8_t>(height >> 8);
	buffer[16] = 32;
	buffer[17] = flipVertical ? 0 : 0x20;
	uint8_t *out = buffer.data() + 18;
	for (int64_t i = 0; i < pixelCount; i++) {
		const uint8_t *p = rgba + i * 4;
		out[i * 4 + 0] = p[2];
		out[i * 4 + 1] = p[1];
		out[i * 4 + 2] = p[0];
		out[i * 4 + 3] = p[3];
	}
	const int size = static_cast<int>(total);
	return fileSystem->WriteFile(name, buffer.data(), size, basePath) == size;
}
