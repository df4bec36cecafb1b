// kaImage::ActuallyLoadImage of a 1024 x 1024 PNG diffuse texture, kept as RGBA8 (argument 0) and
// block-compressed to DXT1 (argument 1), beside R_LoadImage plus kaBinaryImage::Load2DFromMemory
// of the same file called directly: the difference is what naming, the downsize policy, the
// reduction, the generated-cache probe and the load scopes add. The storage is the null one, so
// neither side uploads.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/common/CommonNull.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/dict/LangDict.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderSystemLocal.h"
#include "BenchServices.h"
#include "BenchFixture.h"

namespace {

constexpr int SIDE = 1024;

std::string OpaquePng() {
	std::vector<uint8_t> rgba(static_cast<size_t>(SIDE) * SIDE * 4);
	uint32_t seed = 5;
	for (int y = 0; y < SIDE; y++) {
		for (int x = 0; x < SIDE; x++) {
			uint8_t *p = &rgba[(static_cast<size_t>(y) * SIDE + x) * 4];
			seed = seed * 1664525u + 1013904223u;
			p[0] = static_cast<uint8_t>(x / 4 + (seed >> 29));
			p[1] = static_cast<uint8_t>(y / 4);
			p[2] = static_cast<uint8_t>((x + y) / 8);
			p[3] = 255;
		}
	}
	png_image image;
	std::memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	image.width = SIDE;
	image.height = SIDE;
	image.format = PNG_FORMAT_RGBA;
	png_alloc_size_t bytes = 0;
	png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr);
	std::string out(bytes, '\0');
	png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr);
	out.resize(bytes);
	return out;
}

struct LoaderFixture {
	WholeFileMemoryFileSystem fs;
	QuietCommon quiet;

	LoaderFixture() {
		kaLib::common = &quiet;
		common = &quiet;
		fs.files["textures/bench/wall.png"] = OpaquePng();
		if (!cvarSystem->IsInitialized()) {
			cvarSystem->Init();
			kaLib::cvarSystem = cvarSystem;
			kaCVar::RegisterStaticVars();
		}
	}
};

LoaderFixture &Fixture(bool compress) {
	LoaderFixture &fixture = BenchTakeFixture<LoaderFixture, BenchSavedRendererServices>();
	fileSystem = &fixture.fs;
	common = &fixture.quiet;
	glConfig.isInitialized = true;
	glConfig.hasDxtCompression = compress;
	cvarSystem->SetCVarInteger("image_useCompression", compress ? 1 : 0);
	cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
	R_SelectImageStorage(nullptr);
	return fixture;
}

// One load through the image: its level count, or -1 unless the texture decoded at its size and format.
int LoadOurs(const bool compress) {
	kaImage image("textures/bench/wall");
	image.usage = TD_DIFFUSE;
	image.ActuallyLoadImage();
	if (image.defaulted || image.opts.width != SIDE || image.opts.format != (compress ? FMT_DXT1 : FMT_RGBA8)) {
		return -1;
	}
	return image.opts.numLevels;
}

// One decode and level build in the format asked, as a loader of the file alone would: the level
// count, or -1 when either step failed. w and h get the decoded size.
int LoadOther(const bool compress, int &w, int &h) {
	uint8_t *pixels = nullptr;
	w = 0;
	h = 0;
	R_LoadImage("textures/bench/wall", &pixels, &w, &h, nullptr, false);
	kaBinaryImage binary("textures/bench/wall");
	int format = compress ? FMT_DXT1 : FMT_RGBA8;
	int color = 0;
	const bool built = pixels != nullptr && binary.Load2DFromMemory(w, h, pixels, 0, format, color, false, false);
	R_StaticFree(pixels);
	return built ? binary.numLevels : -1;
}

void BM_ActuallyLoadImage_Ours(benchmark::State &state) {
	const bool compress = state.range(0) != 0;
	Fixture(compress);
	// Once untimed: the texture decodes at its size and format.
	if (!BenchRequire(state, LoadOurs(compress) >= 0, "the load did not decode the texture")) {
		glConfig.isInitialized = false;
		return;
	}
	for (auto _ : state) {
		const int levels = LoadOurs(compress);
		if (!BenchRequire(state, levels >= 0, "the load did not decode the texture")) {
			break;
		}
		benchmark::DoNotOptimize(levels);
	}
	glConfig.isInitialized = false;
	state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}
BENCHMARK(BM_ActuallyLoadImage_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ActuallyLoadImage_Other(benchmark::State &state) {
	const bool compress = state.range(0) != 0;
	Fixture(compress);
	int w = 0;
	int h = 0;
	// Once untimed: the file decodes at its size and builds every level in the format asked.
	if (!BenchRequire(state, LoadOther(compress, w, h) > 1 && w == SIDE && h == SIDE,
	                  "R_LoadImage or Load2DFromMemory failed")) {
		glConfig.isInitialized = false;
		return;
	}
	for (auto _ : state) {
		const int levels = LoadOther(compress, w, h);
		if (!BenchRequire(state, levels >= 0, "R_LoadImage or Load2DFromMemory failed")) {
			break;
		}
		benchmark::DoNotOptimize(levels);
	}
	glConfig.isInitialized = false;
	state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}
BENCHMARK(BM_ActuallyLoadImage_Other)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
