#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/images/policy/ConsumedImagePolicy.h"
#include "renderer/images/policy/ImagePolicy.h"

/*
	The image-recovery record: the durable, byte-exact description of the complete image and
	material inventory under one image policy. The settings crash-recovery journal keeps it, and a
	later run reads it back after a crash, so the encoding is canonical (one Data, one byte string)
	and the decoder accepts only that byte string, refusing the whole record on any damaged byte.
*/
namespace velmor::imageRecovery {

constexpr uint32_t MAX_RECORD_SIZE = 1179648; // 0x120000, trailing CRC included
constexpr uint32_t MIN_FRAMED_SIZE = 92;
constexpr uint32_t MAX_INVENTORY_BYTES = MAX_RECORD_SIZE - 4;
constexpr uint32_t MAX_IMAGES = 32768;
constexpr uint32_t MAX_MATERIALS = 32768;
constexpr uint32_t MAX_DEPENDENCY_TEXT = 4096;
constexpr uint32_t MAX_NAME_TEXT = 511;
constexpr uint32_t MAX_SOURCE_LENGTH = 262144;
constexpr size_t ATTEMPT_LENGTH = 32;

// The image-loader dependency cvars, in record order.
constexpr int DEPENDENCY_COUNT = 13;
inline constexpr const char *dependencyNames[DEPENDENCY_COUNT] = {
    "image_picmip",         "image_picmipFilter",         "image_picmipMinSize",
    "image_filter",         "image_anisotropy",           "image_useETC2",
    "image_useCompression", "image_useNormalCompression", "image_highQualityCompression",
    "image_writeGeneratedImages", "com_productionMode",   "com_makingBuild",
    "com_SingleDeclFile"};

using renderImagePolicy_t = imagePolicy::renderImagePolicy_t;
using Dependency = std::string;

// One image of the image manager. Its key is (name, filter, repeat, usage, cube, flags, downsize).
struct Image {
	std::string name;
	int32_t filter = 0;
	int32_t repeat = 0;
	int32_t usage = 0;
	int32_t cube = 0;
	uint32_t flags = 0;
	bool downsize = false;
	bool loaded = false; // only a loaded image's content carries anything
	imagePortableContent_t content;
};

// One material declaration.
struct Material {
	std::string name;
	std::string file;
	uint32_t state = 0;
	int32_t line = 0;
	bool implicit = false;
	bool retained = false;
	bool ignoreHighQuality = false;
	bool makingBuild = false;
	uint32_t sourceLength = 0;
	std::array<uint8_t, 32> sourceDigest{};
};

// The decoded content of one record.
struct Data {
	uint32_t direction = 0; // 1 original, 2 target
	std::string attempt;    // 32 lower-case hex digits, not all "0"
	renderImagePolicy_t policy{};
	std::array<Dependency, DEPENDENCY_COUNT> dependencies;
	std::vector<Image> images;
	std::vector<Material> materials;
};

// The Data of the last successful decode; a failed decode leaves it as it was.
class Record {
public:
	bool Valid() const { return data != nullptr; }
	// Null before the first successful decode.
	const Data *Get() const { return data.get(); }

private:
	friend bool Decode(std::string_view, uint32_t, std::string_view, Record &, std::string &);
	std::unique_ptr<const Data> data;
};

// On success out receives the record bytes and error is emptied; on failure out is unchanged.
bool Encode(const Data &data, std::string &out, std::string &error);
// Checks the framing against the expected direction and attempt and accepts only a canonical record.
bool Decode(std::string_view bytes, uint32_t direction, std::string_view attempt, Record &record, std::string &error);
// The framing check alone.
bool Frame(std::string_view bytes, uint32_t direction, std::string_view attempt);
// CRC-32 as zlib computes it.
uint32_t CRC(std::string_view bytes);

bool SameImageKey(const Image &a, const Image &b);
bool SameMaterial(const Material &a, const Material &b);
// The canonical orders: strictly ascending is what a record holds.
bool ImageKeyLess(const Image &a, const Image &b);
bool MaterialNameLess(const Material &a, const Material &b);

} // namespace velmor::imageRecovery
