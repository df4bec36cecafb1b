// Request sequences through every lookup of the image registry, over images that record their
// textures under a pretended running context. Each request is an operation byte, a parameter byte
// (filter, repeat, usage, cube kind), a flags byte (allow-down-size, image flags, scratch type and
// size) and a name: a length byte (two for lengths past 255) and that many arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

void NoGenerator(kaImage *) {}
void OtherGenerator(kaImage *) {}

bool IsDefault(const std::string &name) {
	return name.empty() || kaStr::Icmp(name.c_str(), "default") == 0 || kaStr::Icmp(name.c_str(), "_default") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsoleWithCVars();
	glConfig.isInitialized = true;
	R_SelectImageStorage(&R_RecordingImageStorage());
	kaImageManager registry;
	size_t at = 0;
	while (at + 4 <= size) {
		const uint8_t op = data[at];
		const uint8_t parms = data[at + 1];
		const uint8_t flags = data[at + 2];
		size_t length = data[at + 3];
		at += 4;
		if (length == 255 && at < size) {
			length += data[at++];
		}
		if (length > size - at) {
			length = size - at;
		}
		// Names hold any byte but the terminator, which would only shorten them.
		std::string name(reinterpret_cast<const char *>(data + at), length);
		at += length;
		name = name.c_str();

		const textureFilter_t filter = static_cast<textureFilter_t>(parms % 3);
		const textureRepeat_t repeat = static_cast<textureRepeat_t>((parms / 3) % 6);
		const textureUsage_t usage = static_cast<textureUsage_t>((parms / 18) % 18);
		const cubeFiles_t cube = static_cast<cubeFiles_t>((parms / 128) * ((flags >> 6) % 5));
		const bool allowDownSize = (flags & 1) != 0;
		const uint32_t imageFlags = (flags >> 1) & 3;
		Guarded([&] {
			switch (op % 10) {
			case 0: {
				kaImage *image = registry.ImageFromFile(name.c_str(), filter, repeat, usage, cube, allowDownSize,
				                                        imageFlags);
				if (!IsDefault(name)) {
					Check(image != nullptr);
					Check(registry.GetImage(name.c_str()) != nullptr);
				}
				break;
			}
			case 1:
				registry.ImageHandleDeferred(name.c_str(), filter, repeat, usage, cube, allowDownSize, imageFlags);
				break;
			case 2:
				registry.GetImageWithParameters(name.c_str(), filter, repeat, usage, cube, allowDownSize, imageFlags);
				break;
			case 3:
				registry.GetImage(name.c_str());
				break;
			case 4: {
				kaImageOpts opts;
				opts.textureType = (flags & 8) != 0 ? TT_CUBIC : TT_2D;
				opts.width = 1 + (flags >> 4);
				opts.height = opts.textureType == TT_CUBIC ? opts.width : 1 + (parms & 7);
				kaImage *image = registry.ScratchImage(name.c_str(), &opts, filter, repeat, usage);
				Check(image != nullptr && image->isScratch);
				break;
			}
			case 5:
				registry.ImageFromFunction(name.c_str(), (flags & 1) != 0 ? NoGenerator : OtherGenerator);
				break;
			case 6:
				registry.BeginLevelLoad();
				break;
			case 7:
				registry.EndLevelLoad();
				break;
			case 8:
				registry.AllocImage(name.c_str());
				break;
			default:
				registry.PurgeAllImages();
				break;
			}
		});
	}
	registry.PurgeAllImages();
	registry.Shutdown();
	Check(R_RecordingImageStorage().LiveTextures() == 0);
	R_SelectImageStorage(nullptr);
	glConfig.isInitialized = false;
	return 0;
}
