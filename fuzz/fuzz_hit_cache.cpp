// A ".hit" cache of arbitrary bytes beside a hit image, as a damaged or hostile save folder would
// hold it. The first byte chooses the settings: bit 0 mat_useHitMaterials, bit 1
// mat_writeHitMaterials, bit 2 whether the image is there; the rest is the cache file. A sound
// cache (both sizes at least 1 and its bytes all there) is what comes back when reading is on;
// anything else gives the image's own map or, without the image, null; what is written is always
// the image's map, height first.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclMatType.h"
#include "lib/memory/Heap.h"

namespace {


const char *const imageName = "hitmaps/wall.tga";
const char *const cacheName = "hitmaps/wall.hit";

// A 2 x 3 image, 32 bits, rows from the top; stored blue, green, red, alpha.
std::string Image() {
	const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 32, 0x28};
	const unsigned char body[24] = {0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 250, 128,
	                                9, 9, 9, 255, 255, 0, 0, 255, 0, 255, 0, 0};
	return std::string(reinterpret_cast<const char *>(header), 18) + std::string(reinterpret_cast<const char *>(body), 24);
}

int32_t Int32At(const std::string &bytes, size_t at) {
	uint32_t value = 0;
	for (int i = 3; i >= 0; i--) {
		value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
	}
	return static_cast<int32_t>(value);
}

std::string Map(const unsigned char *bytes, int width, int height) {
	return std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(width) * static_cast<size_t>(height));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static WholeFileMemoryFileSystem fs;
	// The image's own map, made once with the cache off.
	static std::string imageMap;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		fileSystem = &fs;
		declManager = &declManagerLocal;
		SetupHuffman();
		declManagerLocal.RegisterDeclType("materialType", DECL_MATERIALTYPE, kaDeclAllocator<moDeclMatType>);
		const char *const types[][2] = {{"red", "{ rgb 255,0,0 }"}, {"green", "{ rgb 0,255,0 }"},
		                                {"blue", "{ rgb 0,0,255 }"}, {"red2", "{ rgb 255,0,0 }"}};
		for (const auto &type : types) {
			declManagerLocal.FindTypeWithoutParsing(DECL_MATERIALTYPE, type[0], true)->SetText(type[1]);
		}
		// The types stay for the whole run; they go before the manager itself does.
		std::atexit([] { declManagerLocal.Shutdown(); });
		started = true;
	}
	if (size < 1 || size > 65536) {
		return 0;
	}
	fileSystem = &fs;
	declManager = &declManagerLocal;
	if (imageMap.empty()) {
		fs.files[imageName] = Image();
		cvarSystem->SetCVarBool("mat_useHitMaterials", false);
		cvarSystem->SetCVarBool("mat_writeHitMaterials", false);
		int width = 0;
		int height = 0;
		unsigned char *bytes = MT_GetMaterialTypeArray(imageName, width, height);
		Check(bytes != nullptr && width == 2 && height == 3);
		imageMap = Map(bytes, width, height);
		Mem_Free(bytes);
	}

	const bool use = (data[0] & 1) != 0;
	const bool write = (data[0] & 2) != 0;
	const bool haveImage = (data[0] & 4) != 0;
	const std::string cache(reinterpret_cast<const char *>(data) + 1, size - 1);
	fs.files.clear();
	fs.files[cacheName] = cache;
	if (haveImage) {
		fs.files[imageName] = Image();
	}
	cvarSystem->SetCVarBool("mat_useHitMaterials", use);
	cvarSystem->SetCVarBool("mat_writeHitMaterials", write);

	bool sound = false;
	int cacheWidth = 0;
	int cacheHeight = 0;
	if (cache.size() >= 8) {
		cacheHeight = Int32At(cache, 0);
		cacheWidth = Int32At(cache, 4);
		sound = cacheHeight >= 1 && cacheWidth >= 1 && static_cast<int64_t>(cacheWidth) * cacheHeight <= INT_MAX &&
		        static_cast<size_t>(cacheWidth) * static_cast<size_t>(cacheHeight) <= cache.size() - 8;
	}

	int width = -1;
	int height = -1;
	unsigned char *bytes = MT_GetMaterialTypeArray(imageName, width, height);
	if (use && sound) {
		Check(bytes != nullptr && width == cacheWidth && height == cacheHeight);
		Check(Map(bytes, width, height) == cache.substr(8, static_cast<size_t>(width) * static_cast<size_t>(height)));
		Check(fs.files[cacheName] == cache);
	} else if (haveImage) {
		Check(bytes != nullptr && width == 2 && height == 3 && Map(bytes, width, height) == imageMap);
		const std::string written = std::string("\x03\0\0\0\x02\0\0\0", 8) + imageMap;
		Check(fs.files[cacheName] == (write ? written : cache));
	} else {
		Check(bytes == nullptr);
		Check(fs.files[cacheName] == cache);
	}
	Mem_Free(bytes);
	return 0;
}
