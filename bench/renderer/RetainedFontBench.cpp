// The retained UI's glyph requests: 10,000 GetRetainedFontGlyph calls over a 2,000-character
// paragraph of DejaVu Sans at 24 pixels once the cache is warm, beside the same glyphs resolved and
// rasterised through RetainedFontSource::Rasterize on every request (what the UI would pay without
// the cache). Before timing, every cached glyph must have the size and advance of its fresh raster.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/grid/fonts/RetainedFontServices.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

const char dejaVuPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char fontName[] = "fonts/sans";
const int pixelSize = 24;
const int paragraphLength = 2000;
const int requests = 10000;

struct retainedFontBench_t {
	WholeFileMemoryFileSystem files;
	kaImageManager images;
	std::vector<uint32_t> paragraph;
	bool ready = false;

	retainedFontBench_t() {
		BenchStartConsole();
		std::ifstream in(dejaVuPath, std::ios::binary);
		files.files["fonts/sans.ttf"].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		// Latin with accents, Cyrillic and punctuation, as a localised menu text would mix them.
		const uint32_t words[] = {'T', 'h', 'e', ' ', 'q', 'u', 'i', 'c', 'k', ' ', 0xE9, 't', 0xE9, ',', ' ',
		                          0x0416, 0x0438, 0x0437, 0x043D, 0x044C, ' ', 'b', 'r', 'o', 'w', 'n', ' ', 'f',
		                          'o', 'x', ' ', 'J', 'U', 'M', 'P', 'S', '!', ' ', '4', '2', '?', ' ', 0x00DF, ' '};
		for (int i = 0; i < paragraphLength; i++) {
			paragraph.push_back(words[i % (sizeof(words) / sizeof(words[0]))]);
		}
	}
};

retainedFontBench_t &Bench() {
	static retainedFontBench_t bench;
	return bench;
}

// The bench's file system, images and recording texture store for one run, and what another
// benchmark had installed afterwards; the cache starts and ends empty.
struct installed_t {
	explicit installed_t(retainedFontBench_t &b)
	    : libFiles(kaLib::fileSystem), files(fileSystem), images(globalImages), config(glConfig) {
		kaLib::fileSystem = &b.files;
		fileSystem = &b.files;
		globalImages = &b.images;
		glConfig.isInitialized = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		tr.ResetRetainedFontCache();
	}
	~installed_t() {
		R_DoneFreeType(false);
		tr.ResetRetainedFontCache();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		R_RecordingImageStorage().Clear();
		kaLib::fileSystem = libFiles;
		fileSystem = files;
		globalImages = images;
		glConfig = config;
	}
	installed_t(const installed_t &) = delete;
	installed_t &operator=(const installed_t &) = delete;
	kaFileSystem *libFiles;
	kaFileSystem *files;
	kaImageManager *images;
	glDeviceConfig_s config;
};

// Both ways give every glyph of the paragraph, and the cached one has its raster's size and advance.
bool Agree(const retainedFontBench_t &b) {
	for (const uint32_t cp : b.paragraph) {
		renderFontGlyph_t cached;
		int glyph = -1;
		velmor::fonts::Raster raster;
		if (!tr.GetRetainedFontGlyph(fontName, pixelSize, cp, cached) ||
		    !velmor::fonts::retainedFontSource.Resolve(fontName, cp, glyph) ||
		    !velmor::fonts::retainedFontSource.Rasterize(fontName, pixelSize, glyph, raster)) {
			return false;
		}
		if (cached.advance != raster.advance || cached.width != static_cast<float>(raster.width) ||
		    cached.height != static_cast<float>(raster.height) || (raster.width > 0) != (cached.page[0] != '\0')) {
			return false;
		}
	}
	return !velmor::fonts::retainedFontCache.glyphs.empty();
}

// Ours: the cache answers from memory.
void BM_RetainedFontGlyph_Ours(benchmark::State &state) {
	retainedFontBench_t &b = Bench();
	const installed_t installed(b);
	if (!BenchRequire(state, Agree(b), "the cache and the rasteriser disagree or DejaVu Sans is missing")) {
		return;
	}
	renderFontGlyph_t g;
	for (auto _ : state) {
		float pen = 0.0f;
		for (int i = 0; i < requests; i++) {
			if (!tr.GetRetainedFontGlyph(fontName, pixelSize, b.paragraph[i % paragraphLength], g)) {
				state.SkipWithError("a cached glyph failed");
				return;
			}
			pen += g.advance;
		}
		benchmark::DoNotOptimize(pen);
	}
	state.SetItemsProcessed(state.iterations() * requests);
}
BENCHMARK(BM_RetainedFontGlyph_Ours)->Unit(benchmark::kMillisecond);

// The baseline: no cache, every request resolved and rasterised again.
void BM_RetainedFontGlyph_Other(benchmark::State &state) {
	retainedFontBench_t &b = Bench();
	const installed_t installed(b);
	if (!BenchRequire(state, Agree(b), "the cache and the rasteriser disagree or DejaVu Sans is missing")) {
		return;
	}
	velmor::fonts::Raster raster;
	for (auto _ : state) {
		float pen = 0.0f;
		for (int i = 0; i < requests; i++) {
			int glyph = -1;
			if (!velmor::fonts::retainedFontSource.Resolve(fontName, b.paragraph[i % paragraphLength], glyph) ||
			    !velmor::fonts::retainedFontSource.Rasterize(fontName, pixelSize, glyph, raster)) {
				state.SkipWithError("a glyph failed to rasterise");
				return;
			}
			pen += raster.advance;
		}
		benchmark::DoNotOptimize(pen);
	}
	state.SetItemsProcessed(state.iterations() * requests);
}
BENCHMARK(BM_RetainedFontGlyph_Other)->Unit(benchmark::kMillisecond);

} // namespace
