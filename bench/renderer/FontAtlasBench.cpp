// The glyph atlas of a GUI font size: R_TTFPackAtlas of the 224 primary code points of DejaVu Sans
// at 48 points, rasterised by the packer's workers, beside the same call with the list rasterised on
// the calling thread alone. Before timing, both must pack byte-identical atlases and glyph records.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"

namespace {

const char dejaVuPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct fontAtlasBench_t {
	std::vector<unsigned char> bytes;
	kaTrueTypeFont face;
	std::vector<uint32_t> codes;
	ListingMemoryFileSystem files;
	kaImageManager images;
	bool ready = false;

	fontAtlasBench_t() {
		BenchStartConsole();
		R_InstallMaterialDeclAllocator();
		kaLib::fileSystem = &files;
		fileSystem = &files;
		declManager = &declManagerLocal;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		declManagerLocal.Init();
		globalImages = &images;
		std::ifstream in(dejaVuPath, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		if (bytes.empty() || !face.Load(bytes.data(), static_cast<int>(bytes.size()))) {
			return;
		}
		for (uint32_t c = 32; c < 256; c++) {
			codes.push_back(c);
		}
		std::vector<uint8_t> coverage[2];
		std::vector<glyphInfo_t> glyphs[2];
		for (int run = 0; run < 2; run++) {
			if (!Pack(run == 0 ? -1 : 0, glyphs[run])) {
				return;
			}
			const tzTTFAtlasImage *record = R_TTFAtlasImages()[0];
			coverage[run].assign(record->coverage, record->coverage + record->width * record->height);
		}
		ready = !coverage[0].empty() && coverage[0] == coverage[1] &&
		        std::memcmp(glyphs[0].data(), glyphs[1].data(), glyphs[0].size() * sizeof(glyphInfo_t)) == 0;
	}

	// workers: -1 the machine's choice, 0 the calling thread alone.
	bool Pack(int workers, std::vector<glyphInfo_t> &glyphs) {
		R_TTFSetAtlasWorkerOverride(workers);
		glyphs.assign(codes.size(), glyphInfo_t{});
		tzTTFAtlasResult_t result;
		const bool packed = R_TTFPackAtlas(&face, "fonts/sans", 48, 1.0f, codes.data(), static_cast<int>(codes.size()),
		                                   true, "_ttfatlas_bench", "_ttfatlas_bench", glyphs.data(), nullptr, result);
		R_TTFSetAtlasWorkerOverride(-1);
		return packed && result.numGlyphs == 189;
	}
};

fontAtlasBench_t &Bench() {
	static fontAtlasBench_t bench;
	return bench;
}

// The bench's file system, declarations and images in the globals for one run, and whatever another
// benchmark had installed there afterwards: the packer uploads its atlas and parses its material
// through them, and the benchmarks in this program take turns in random order.
struct installed_t {
	explicit installed_t(fontAtlasBench_t &b)
	    : libFiles(kaLib::fileSystem), files(fileSystem), decls(declManager), images(globalImages) {
		kaLib::fileSystem = &b.files;
		fileSystem = &b.files;
		declManager = &declManagerLocal;
		globalImages = &b.images;
	}
	~installed_t() {
		kaLib::fileSystem = libFiles;
		fileSystem = files;
		declManager = decls;
		globalImages = images;
	}
	installed_t(const installed_t &) = delete;
	installed_t &operator=(const installed_t &) = delete;
	kaFileSystem *libFiles;
	kaFileSystem *files;
	kaDeclManager *decls;
	kaImageManager *images;
};

void Run(benchmark::State &state, int workers) {
	fontAtlasBench_t &b = Bench();
	if (!BenchRequire(state, b.ready, "the two packers disagree or DejaVu Sans is missing")) {
		return;
	}
	const installed_t installed(b);
	std::vector<glyphInfo_t> glyphs;
	for (auto _ : state) {
		if (!b.Pack(workers, glyphs)) {
			state.SkipWithError("packing failed");
			return;
		}
		benchmark::DoNotOptimize(glyphs.data());
	}
}

void BM_FontAtlasPack_Ours(benchmark::State &state) {
	Run(state, -1);
}
BENCHMARK(BM_FontAtlasPack_Ours)->Unit(benchmark::kMillisecond);

void BM_FontAtlasPack_Other(benchmark::State &state) {
	Run(state, 0);
}
BENCHMARK(BM_FontAtlasPack_Other)->Unit(benchmark::kMillisecond);

} // namespace
