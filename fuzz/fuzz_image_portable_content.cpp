// Portable image contents, as a recovery record would bring them, through the validity test and
// the exact reconstruction over a memory file system holding a 2D and a cube DDS file and a
// generated image cache entry. The input picks one of the valid contents those files give and then
// changes fields of it. Reconstruction succeeds only for a valid content whose file and pixels it
// reproduced exactly, leaves its output alone otherwise, and asks for no file but the one named.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "engine/cache/LevelLoadCache.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"
#include "support/DxtDdsFile.h"

namespace {

// Whole-file reads and generated cache entries from memory, with every name asked for noted.
class PortableFileSystem : public WholeFileMemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		asked.insert(name);
		return WholeFileMemoryFileSystem::ReadFile(name, buffer, timestamp);
	}
	kaFile *OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name, unsigned int, const char *variant) override {
		asked.insert(name);
		const auto it = entries.find(name);
		if (kind != GENERATED_CACHE_IMAGES || std::strcmp(variant, "standard") != 0 || it == entries.end()) {
			return nullptr;
		}
		const char *bytes = it->second.data(); // const: the read-only view, not a write buffer
		return new kaFile_Memory(name, bytes, static_cast<int>(it->second.size()));
	}
	std::map<std::string, std::string> entries;
	std::set<std::string> asked;
};

PortableFileSystem files;
std::vector<imagePortableContent_t> bases;

// The valid contents the stored files give: the 2D DDS file with and without mips and under a
// reduction, and the cache entry. The cube is stored only to be refused.
void Setup() {
	fileSystem = &files;
	ImageTools_SetCompressionCaps({true, true, false});
	files.files["dds/a.dds"] = velmorTest::Dxt1DdsFile(16, false, 7);
	files.files["dds/cube.dds"] = velmorTest::Dxt1DdsFile(8, true, 7);
	kaBinaryImage entry("textures/cached");
	std::vector<uint8_t> pixels(8 * 8 * 4);
	for (size_t i = 0; i < pixels.size(); i++) {
		pixels[i] = static_cast<uint8_t>(i * 37);
	}
	int format = 1, color = 0;
	Check(entry.Load2DFromMemory(8, 8, pixels.data(), 0, format, color, false, false));
	std::string record;
	Check(entry.WriteToMemory(1, record));
	files.entries["textures/cached"] = record;

	const struct {
		imageDownsizePolicy_t policy;
		bool mips;
	} ddsCases[] = {{{0, 0, 1}, true}, {{0, 0, 1}, false}, {{8, 0, 1}, true}, {{0, 1, 1}, true}};
	for (const auto &k : ddsCases) {
		kaBinaryImage image;
		imagePortableContent_t c;
		Check(R_LoadPrecompressedDDS("dds/a.dds", image, nullptr, 1, &k.policy, k.mips, &c.reduction, &c.file));
		Check(image.GetContentIdentity(c.pixels));
		c.version = 1;
		c.source = 1;
		c.reductionPolicy = k.policy;
		c.usage = 1;
		c.mipmaps = k.mips;
		bases.push_back(c);
	}
	imagePortableContent_t cached;
	cached.version = 1;
	cached.source = 2;
	Check(R_MakeImageFileContent(2, "textures/cached", record.data(), record.size(), cached.file));
	Check(entry.GetContentIdentity(cached.pixels));
	cached.usage = 2;
	bases.push_back(cached);
	// The cube file as a DDS content would name it.
	kaBinaryImage cube;
	imagePortableContent_t c = bases[0];
	const imageDownsizePolicy_t neutral;
	Check(R_LoadPrecompressedDDS("dds/cube.dds", cube, nullptr, 1, &neutral, true, &c.reduction, &c.file));
	Check(cube.GetContentIdentity(c.pixels));
	bases.push_back(c);
}

uint64_t Take(const uint8_t *&data, size_t &size, size_t bytes) {
	uint64_t v = 0;
	for (size_t i = 0; i < bytes && size > 0; i++, size--) {
		v |= static_cast<uint64_t>(*data++) << (8 * i);
	}
	return v;
}

// One change: a field chosen by the first byte takes the next eight bytes' value.
void Change(imagePortableContent_t &c, uint8_t field, uint64_t v) {
	const uint32_t u = static_cast<uint32_t>(v);
	const int32_t s = static_cast<int32_t>(u);
	switch (field % 32) {
	case 0: c.version = u; break;
	case 1: c.source = u; break;
	case 2: c.file.kind = u; break;
	case 3: c.file.size = v; break;
	case 4: c.file.path[v % IMAGE_FILE_CONTENT_PATH] = static_cast<char>(v >> 16); break;
	case 5: c.file.digest[v % 32] = static_cast<uint8_t>(v >> 8); break;
	case 6: c.pixels.version = u; break;
	case 7: c.pixels.type = u; break;
	case 8: c.pixels.format = u; break;
	case 9: c.pixels.colorFormat = u; break;
	case 10: c.pixels.width = u; break;
	case 11: c.pixels.height = u; break;
	case 12: c.pixels.levels = u; break;
	case 13: c.pixels.sides = u; break;
	case 14: c.pixels.bytes = v; break;
	case 15: c.pixels.digest[v % 32] = static_cast<uint8_t>(v >> 8); break;
	case 16: c.reductionPolicy.limit = u; break;
	case 17: c.reductionPolicy.picmip = u; break;
	case 18: c.reductionPolicy.minSize = u; break;
	case 19: c.reduction.sourceWidth = s; break;
	case 20: c.reduction.sourceHeight = s; break;
	case 21: c.reduction.targetWidth = s; break;
	case 22: c.reduction.targetHeight = s; break;
	case 23: c.reduction.width = s; break;
	case 24: c.reduction.height = s; break;
	case 25: c.reduction.sourceLevels = s; break;
	case 26: c.reduction.skippedLevels = s; break;
	case 27: c.reduction.mode = s; break;
	case 28: c.usage = u; break;
	case 29: c.mipmaps = (v & 1) != 0; break;
	case 30: {
		// A whole path: the rest of the value's bytes, zero-ended.
		std::memset(c.file.path, 0, sizeof(c.file.path));
		for (int i = 0; i < 8 && ((v >> (8 * i)) & 0xFF) != 0; i++) {
			c.file.path[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
		}
		break;
	}
	default: c.file.path[u % IMAGE_FILE_CONTENT_PATH] = '\0'; break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	static const bool ready = (Setup(), true);
	(void)ready;
	if (size == 0 || size > 4096) {
		return 0;
	}
	imagePortableContent_t c = bases[Take(data, size, 1) % bases.size()];
	const bool unchanged = size == 0;
	while (size > 0) {
		const uint8_t field = static_cast<uint8_t>(Take(data, size, 1));
		Change(c, field, Take(data, size, 8));
	}
	const bool valid = R_ImagePortableContentValid(c);

	kaBinaryImage out("kept");
	const uint8_t pixel[4] = {1, 2, 3, 4};
	int format = 1, color = 0;
	Check(out.Load2DFromMemory(1, 1, pixel, 1, format, color, false, false));
	imageBinaryContent_t before;
	Check(out.GetContentIdentity(before));
	files.asked.clear();
	const bool rebuilt = R_ReconstructImageContent(c, out);
	Check(!rebuilt || valid);
	for (const std::string &name : files.asked) {
		Check(name == std::string(c.file.path, strnlen(c.file.path, IMAGE_FILE_CONTENT_PATH)));
	}
	imageBinaryContent_t after;
	Check(out.GetContentIdentity(after));
	if (rebuilt) {
		Check(R_ImageBinaryContentEqual(after, c.pixels));
		Check(R_ImageFileContentEqual(out.fileContent, c.file));
	} else {
		Check(R_ImageBinaryContentEqual(after, before));
	}
	// Each base as it is rebuilds, except the cube, which portable content never names.
	if (unchanged) {
		Check(rebuilt == (c.pixels.type == 1));
	}
	return 0;
}
