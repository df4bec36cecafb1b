// Packing a baked light grid: LightGrid_WriteLightGridPackFile of three areas the size of the demo
// world's (432 x 144 "amb" and "vis" atlases) from their TGAs in a scratch save path, staged and
// committed, beside writing the same nine atlases as loose TGAs only (the bake's fallback output).
// "amb" as RGB565 (Arg 0) or DXT1 (Arg 1). Before timing, the pack must read back with its nine
// chunks and the loose atlases must read back as the pixels they were written from.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "BenchFixture.h"
#include "engine/files/FileSystemLocal.h"
#include "lib/memory/Heap.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// A world built in memory rather than loaded: three areas, each with a filled 243-point grid. The
// fixture packs one, and PackReadsBack makes a second to read the records into, apart from the
// source.
class AtlasWorld : public kaRenderWorldLocal {
public:
	AtlasWorld() {
		FreeWorld();
		numPortalAreas = 3;
		portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 3));
		for (int i = 0; i < 3; i++) {
			// The allocation is only zeroed bytes, so each area is constructed in place before its
			// grid and point list are used.
			new (&portalAreas[i]) portalArea_s();
		}
		SetupAreaRefs();
		for (int i = 0; i < 3; i++) {
			// 9 x 9 x 3 probes: 27 tiles across, 9 down, as the demo's rooms lay out.
			LightGrid &g = portalAreas[i].areaLightGrid;
			g.area = i;
			g.lightGridOrigin = kaVec3(1024.0f * i, 0, 0);
			g.lightGridBounds[0] = 9;
			g.lightGridBounds[1] = 9;
			g.lightGridBounds[2] = 3;
			g.lightGridPoints.SetNum(243);
			for (int p = 0; p < 243; p++) {
				lightGridPoint_t &point = g.lightGridPoints[p];
				point = lightGridPoint_t();
				// Every seventh point is invalid, 35 of the 243, which leaves validPoints at 208.
				point.state = p % 7 == 0 ? LGPS_INVALID : LGPS_VALID;
				// x runs fastest, then y, then z: p = 100 gives column 1, row 2, layer 1, so an
				// offset of (64, 128, 128) from the area's origin.
				point.position = g.lightGridOrigin + kaVec3(64.0f * (p % 9), 64.0f * ((p / 9) % 9), 128.0f * (p / 81));
				point.meanDistance = float(100 + p);
				// Kept above the square of the mean, so the variance is positive: p = 10 gives 110
				// and 110 * 120 = 13200, against 12100 for the mean squared.
				point.meanDistanceSquared = float((100 + p) * (110 + p));
				g.validPoints += point.state != LGPS_INVALID;
			}
			g.totalPoints = 243;
		}
		worldName = "maps/demo.map";
	}
};

struct atlas_t {
	std::string path;
	std::vector<uint8_t> rgb;
	int width = 0, height = 0;
};

// Owns the scratch directory, the file system over it, the source world and the nine atlases in
// memory. The constructor points the global file system at fs and writes the loose TGAs, which
// must exist before Pack runs. If any of that fails, ready stays false and the benchmarks stop at
// their first check.
struct PackFixture {
	std::string root;
	kaFileSystemLocal fs;
	AtlasWorld world;
	std::vector<atlas_t> atlases;
	bool ready = false;

	PackFixture() {
		BenchStartConsole();
		// mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
		char pattern[] = "/tmp/velmor-lgpack-XXXXXX";
		if (mkdtemp(pattern) == nullptr) {
			return;
		}
		root = pattern;
		std::filesystem::create_directories(root + "/save/base");
		kaFileSystemLocal::fs_savepath.SetString((root + "/save").c_str());
		// The search path covers the same save/base directory that writes go to, so files written
		// through fs can be opened again for reading.
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = (root + "/save").c_str();
		node->dir->gameDir = "base";
		fs.AppendSearchNode(node);
		fs.SetActiveGameDir("base");
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		for (int i = 0; i < 3; i++) {
			const LightGrid &g = world.portalAreas[i].areaLightGrid;
			std::vector<float> means(size_t(243) * 16 * 16 * 3);
			for (size_t k = 0; k < means.size(); k++) {
				// A repeating pattern within 0 to 255: k = 7 gives 259 % 256 = 3.
				means[k] = float((k * 37) % 256);
			}
			// Kind 1 is irradiance, 2 visibility and 3 probe positions; PackReadsBack tests the
			// chunks by the same numbers.
			for (int kind = 1; kind <= 3; kind++) {
				atlas_t a;
				a.path = LightGrid_AtlasPath("maps/demo", i, kind).c_str();
				if (kind == 1) {
					LightGrid_BuildIrradianceAtlas(g, means.data(), a.rgb, a.width, a.height);
				} else if (kind == 2) {
					LightGrid_BuildVisibilityAtlas(g, a.rgb, a.width, a.height);
				} else {
					LightGrid_BuildProbePositionAtlas(g, a.rgb, a.width, a.height);
				}
				atlases.push_back(a);
			}
		}
		ready = WriteLoose();
	}
	~PackFixture() {
		std::error_code ignored;
		std::filesystem::remove_all(root, ignored);
	}

	// The bake's loose output: every atlas as a TGA of its own.
	bool WriteLoose() {
		for (const atlas_t &a : atlases) {
			kaFile *f = fs.OpenFileWrite(a.path.c_str(), "fs_savepath");
			if (f == nullptr) {
				return false;
			}
			const bool ok = LightGrid_WriteTGA24Header(f, a.width, a.height) &&
			                LightGrid_WriteRGBRowsAsTGA(f, a.rgb.data(), a.width, a.height);
			// Closed before the result is tested, so a failed write doesn't leave the file open.
			fs.CloseFile(f);
			if (!ok) {
				return false;
			}
		}
		return true;
	}

	bool LooseReadsBack() {
		for (const atlas_t &a : atlases) {
			int w = 0, h = 0;
			uint8_t *rgba = LightGrid_ReadBakedTGA(a.path.c_str(), &w, &h, nullptr);
			bool same = rgba != nullptr && w == a.width && h == a.height;
			// The reader returns four bytes a texel and the atlas holds three, so texel 10
			// compares bytes 40 to 42 with 30 to 32; alpha is not compared. A null or wrongly
			// sized image makes same false and skips the loop.
			for (size_t t = 0; same && t < size_t(w) * h; t++) {
				same = rgba[t * 4] == a.rgb[t * 3] && rgba[t * 4 + 1] == a.rgb[t * 3 + 1] && rgba[t * 4 + 2] == a.rgb[t * 3 + 2];
			}
			Mem_Free(rgba);
			if (!same) {
				return false;
			}
		}
		return true;
	}

	bool Pack() { return LightGrid_WriteLightGridPackFile(&world, "maps/demo.map", lightGridBakeFileStats_s(), false); }

	bool PackReadsBack(int ambFormat) {
		kaFile *f = fs.OpenFileRead("maps/demo.lightgridpack");
		if (f == nullptr) {
			return false;
		}
		AtlasWorld back;
		uint32_t hash = 0;
		kaList<lightGridPackChunkDirectory_s> chunks;
		// Three areas with three kinds each make nine chunks.
		bool ok = back.ReadLightGridPackRecords(f, hash, chunks) && chunks.Num() == 9;
		for (int i = 0; ok && i < chunks.Num(); i++) {
			// Only the irradiance chunk follows the requested format; the others must be RGBA8.
			// Widths follow from 27 tiles across: 27 * 16 = 432 texels, or one texel a probe for
			// kind 3.
			ok = chunks[i].size > 0 && chunks[i].format == (chunks[i].kind == 1 ? ambFormat : int(FMT_RGBA8)) &&
			     chunks[i].width == (chunks[i].kind == 3 ? 27 : 432);
		}
		fs.CloseFile(f);
		return ok;
	}
};

PackFixture &Get() {
	return BenchTakeFixture<PackFixture, BenchSavedServices>();
}

void BM_LightGridPack_Ours(benchmark::State &state) {
	PackFixture &f = Get();
	const bool savedDxt = glConfig.hasDxtCompression;
	// Set before the first Pack, since this flag decides the irradiance format that the read-back
	// check expects. It is restored after the if, so a failed check or a failed write puts it back
	// too.
	glConfig.hasDxtCompression = state.range(0) != 0;
	const int ambFormat = state.range(0) != 0 ? FMT_DXT1 : FMT_RGB565;
	if (BenchRequire(state, f.ready && f.Pack() && f.PackReadsBack(ambFormat), "the pack did not read back")) {
		for (auto _ : state) {
			if (!f.Pack()) {
				state.SkipWithError("the pack was not written");
				break;
			}
		}
	}
	glConfig.hasDxtCompression = savedDxt;
}
BENCHMARK(BM_LightGridPack_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Baseline: the same atlases written as loose TGAs only.
void BM_LightGridPack_Other(benchmark::State &state) {
	PackFixture &f = Get();
	if (!BenchRequire(state, f.ready && f.WriteLoose() && f.LooseReadsBack(), "the loose atlases did not read back")) {
		return;
	}
	// Only the writing is timed; the read-back check above ran once beforehand.
	for (auto _ : state) {
		if (!f.WriteLoose()) {
			state.SkipWithError("the loose atlases were not written");
			break;
		}
	}
}
BENCHMARK(BM_LightGridPack_Other)->Unit(benchmark::kMillisecond);

} // namespace
