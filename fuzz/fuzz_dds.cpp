// Arbitrary bytes as a DDS file, read both ways a texture is: decoded to RGBA8 by the image loader,
// and kept as blocks under a downsize policy, the device's compression caps and the mip flag taken
// from the first bytes. Either null and nothing kept, or sizes within the limits and every kept
// level exactly the size its format and dimensions give, all read by the sanitizer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageFile_dds.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static WholeFileMemoryFileSystem fs;
	FuzzStartConsole();
	if (size < 4 || size > (1 << 20)) {
		return 0;
	}
	const uint8_t control = data[0];
	imageDownsizePolicy_t policy;
	policy.limit = data[1] & 0x80 ? 0u : 1u << (data[1] & 15);
	policy.picmip = (data[1] >> 4) & 7;
	policy.minSize = 1u + data[2];
	data += 3;
	size -= 3;
	fileSystem = &fs;
	fs.files.clear();
	fs.files["textures/fuzz.dds"] = std::string(reinterpret_cast<const char *>(data), size);
	unsigned sum = 0;

	uint8_t *pixels = nullptr;
	int width = -1;
	int height = -1;
	R_LoadImage("textures/fuzz.dds", &pixels, &width, &height, nullptr, false);
	if (pixels == nullptr) {
		Check(width == 0 && height == 0);
	} else {
		Check(width >= 1 && width <= IMAGE_MAX_SIDE && height >= 1 && height <= IMAGE_MAX_SIDE);
		const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
		// A block of 8 bytes or more stands for 16 texels; a texel of 3 bytes or more for one.
		Check(count <= (size / 8 + 1) * 16);
		for (size_t i = 0; i < count * 4; i++) {
			sum += pixels[i];
		}
		R_StaticFree(pixels);
	}

	ImageTools_SetCompressionCaps({(control & 1) != 0, (control & 2) != 0, (control & 4) != 0});
	kaBinaryImage image("fuzz");
	int64_t stamp = 0;
	imageReductionResult_t reduction;
	imageFileContent_t content;
	const bool allowMips = (control & 8) != 0;
	if (R_LoadPrecompressedDDS("textures/fuzz.dds", image, &stamp, (control & 16) != 0 ? 16 : 1, &policy, allowMips,
	                           &reduction, &content)) {
		Check(stamp == 1 && content.valid && content.size == size);
		Check(image.width >= 1 && image.height >= 1 && image.numLevels >= 1);
		Check(allowMips || image.numLevels == 1);
		uint64_t total = 0;
		for (const binaryImageLevel_t &level : image.levelRecords) {
			Check(level.dataSize > 0 && level.data != nullptr);
			Check(level.dataSize == BytesPerBlockForFormat(image.format) * ((level.width + 3) / 4) * ((level.height + 3) / 4));
			for (int i = 0; i < level.dataSize; i++) {
				sum += level.data[i];
			}
			total += static_cast<uint64_t>(level.dataSize);
		}
		Check(total <= size);
	} else {
		Check(image.levelRecords.empty());
	}
	static volatile unsigned sink;
	sink = sum;
	return 0;
}
