// The shadow-map cache blocks against tests/fixtures/classic/shadowmaps/cache_rules.py: point slot
// limits, the atlas grid, first-fit blocks, allocation with eviction and recycling; the storage
// checks by allocation generation and point precision, and the cube faces' view matrices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ShadowCacheRulesOracle.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Points the renderer's global atlas and cache state at images the fixture owns, whose texture
// numbers are plain integers set by hand. Tests write entries straight into the global cache
// arrays with StoreProjected and StorePoint, call the cache functions, then judge the returned
// entry, the inUse flags and the counters in g_shadowMapStats. Those counters are not reset here,
// so tests that look at evictions compare a value taken before the call with one taken after.
class ShadowMapCacheBlocksTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Only the cvars named here are put back by TearDown, so a test that sets another one has
		// to add it to this list.
		for (const char *name : {"r_shadowMapProjectedCacheSize", "r_shadowMapPointCacheSize", "r_shadowMapPointCacheMegs",
		                         "r_shadowMapPointSize", "r_shadowMapPointHighPrecision", "r_shadowMapAtlasSize",
		                         "r_shadowMapPointDepthOnly"}) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		savedConfig = glConfig;
		savedFrame = backEnd.frameCount;
		Clear();
		atlas.texnum = 7;
		atlas.opts.textureType = TT_2D;
		atlas.opts.format = FMT_DEPTH;
		atlas.storageGeneration = 2;
		// The default grid of 4 makes the atlas 256 texels square; tests that never call SetGrid
		// themselves run on these 16 cells.
		SetGrid(4);
		// The two cubes and the atlas get different texture numbers and generations (7, 8 and 9; 2
		// for the atlas, 4 for the cubes), so an entry checked against the wrong image does not
		// match by accident.
		for (kaImage *cube : {&colourCube, &depthCube}) {
			cube->texnum = cube == &colourCube ? 8 : 9;
			cube->opts.textureType = TT_CUBIC;
			cube->opts.width = cube->opts.height = 256;
			cube->storageGeneration = 4;
		}
		colourCube.opts.format = FMT_RGBA8;
		depthCube.opts.format = FMT_DEPTH;
	}
	void TearDown() override {
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		Clear();
		// The atlas and its render texture are members of the fixture and die with it, so the
		// globals must let go of them before the next test.
		g_shadowMapAtlasDepthImage = nullptr;
		g_shadowMapAtlasRenderTexture = nullptr;
		g_shadowMapAtlasCellSize = 0;
		glConfig = savedConfig;
		backEnd.frameCount = savedFrame;
	}
	static void Clear() {
		for (projectedShadowMapCacheEntry_t &e : g_projectedShadowMapCache) {
			e = {};
		}
		for (pointShadowMapCacheEntry_t &e : g_pointShadowMapCache) {
			e = {};
		}
	}
	// An atlas of grid x grid cells of 64 texels.
	void SetGrid(int grid) {
		// The grid dimension is not stored anywhere: it follows from atlas size and cell size. For
		// grid 4 that is 256 / 64 = 4.
		atlas.opts.width = atlas.opts.height = grid * 64;
		g_shadowMapAtlasDepthImage = &atlas;
		g_shadowMapAtlasRenderTexture = &atlasTarget;
		g_shadowMapAtlasCellSize = 64;
	}
	// Overwrites slot index with an entry that is in use and holds span x span cells from (x, y).
	// No overlap or bounds check is made, which lets cases pile several entries onto one cell.
	// Light, pass kind, signature and stored frame stay at their reset values unless the caller
	// sets them through the returned reference.
	projectedShadowMapCacheEntry_t &StoreProjected(int index, int lastUsed, int x, int y, int span) {
		projectedShadowMapCacheEntry_t &e = g_projectedShadowMapCache[index];
		e = {};
		e.inUse = true;
		// Taken from the fixture's own atlas, not from g_shadowMapAtlasDepthImage. A test that
		// installs another atlas must overwrite this field for the entry to count as valid.
		e.atlasIdentity = atlas.storageGeneration;
		e.lastUsedFrame = lastUsed;
		e.cellX = x;
		e.cellY = y;
		e.span = span;
		return e;
	}
	// Overwrites slot index with an entry whose storage matches the current settings. All slots
	// share the same two cubes, so changing colourCube or depthCube after the call affects every
	// stored entry at once. highPrecision keeps its reset value.
	pointShadowMapCacheEntry_t &StorePoint(int index, int lastUsed) {
		pointShadowMapCacheEntry_t &e = g_pointShadowMapCache[index];
		e = {};
		e.inUse = true;
		e.faceSize = 256;
		// A colour cube is attached only when the renderer currently wants one, and the render
		// texture below follows that choice. Cvars that influence the answer must therefore be set
		// before StorePoint is called.
		e.colorImage = RB_PointShadowMapColorCubeNeeded() ? &colourCube : nullptr;
		e.depthImage = &depthCube;
		e.renderTexture = e.colorImage != nullptr ? &cubeTarget : &depthOnlyTarget;
		e.colorIdentity = colourCube.storageGeneration;
		e.depthIdentity = depthCube.storageGeneration;
		e.lastUsedFrame = lastUsed;
		return e;
	}
	void SetCVar(const char *name, const std::string &value) { cvarSystem->SetCVarString(name, value.c_str()); }

	// Declared first, so it is built before the images and render textures below and destroyed
	// after them, and it still exists while TearDown writes the cvars back.
	ScopedConsoleSystems console;
	std::map<std::string, std::string> savedCVars;
	glDeviceConfig_s savedConfig;
	int savedFrame = 0;
	kaImage atlas{"_shadowMapAtlas"};
	// The first argument is the colour image and the second the depth image, so the atlas target
	// has depth only.
	kaRenderTexture atlasTarget{nullptr, &atlas};
	kaImage colourCube{"_pointShadowMapColorCache0"};
	kaImage depthCube{"_pointShadowMapDepthCache0"};
	kaRenderTexture cubeTarget{&colourCube, &depthCube};
	kaRenderTexture depthOnlyTarget{nullptr, &depthCube};
};

// Each case is one line of text sent to the oracle, and the same words are parsed here to drive
// the C++ code. "slotlimit_for" passes its five numbers straight to the pure function; "slotlimit"
// goes through the cvars. The 8192 megabyte cases matter because that is 2^33 bytes, more than a
// 32-bit count can hold.
TEST_F(ShadowMapCacheBlocksTest, PointSlotLimitsEqualTheOracleUpToEightGibibytes) {
	// Goes only to the oracle, as the last word of the "slotlimit" lines. The C++ side works out
	// the need for a colour cube itself, so both must start from the same answer.
	const std::string colour = RB_PointShadowMapColorCubeNeeded() ? "1" : "0";
	const std::vector<std::string> cases = {
	    "slotlimit_for 64 512 512 4 96",  "slotlimit_for 64 64 2048 4 96",   "slotlimit_for 5 64 2048 12 96",
	    "slotlimit_for -1 512 512 4 96",  "slotlimit_for 96 512 1024 8 96",  "slotlimit_for 96 8192 1024 8 96",
	    "slotlimit_for 96 2048 1024 4 96", "slotlimit_for 96 4096 2048 12 96", "slotlimit_for 200 8192 128 4 200",
	    "slotlimit 64 512 512 1 " + colour, "slotlimit 64 512 512 0 " + colour, "slotlimit 64 64 4096 0 " + colour,
	    "slotlimit 96 8192 2048 0 " + colour, "slotlimit 0 512 512 0 " + colour,
	};
	// One call answers the whole batch, and answers are matched to cases by index.
	const std::vector<std::string> answers = ShadowCacheRulesAnswers(cases);
	for (size_t i = 0; i < cases.size(); i++) {
		const std::vector<std::string> w = ShadowCacheRulesWords(cases[i]);
		int got;
		if (w[0] == "slotlimit_for") {
			got = R_ShadowMapPointCacheSlotLimitFor(std::stoi(w[1]), std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]),
			                                        std::stoi(w[5]));
		} else {
			// All four cvars are set for every case, so nothing carries over from the case before.
			SetCVar("r_shadowMapPointCacheSize", w[1]);
			SetCVar("r_shadowMapPointCacheMegs", w[2]);
			SetCVar("r_shadowMapPointSize", w[3]);
			SetCVar("r_shadowMapPointHighPrecision", w[4]);
			got = RB_ShadowMapPointCacheSlotLimit();
		}
		EXPECT_EQ(w[0] + " " + std::to_string(got), answers[i]) << cases[i];
	}
}

// The first word of a case picks the function under test, and the result is written back in the
// oracle's own format for a plain string comparison. For entry lists the position of a word is the
// slot index, and "-" leaves that slot free.
TEST_F(ShadowMapCacheBlocksTest, GridFreeBlocksAllocationAndRecyclingEqualTheOracle) {
	const std::vector<std::string> cases = {
	    "griddim 256 4096 4096", "griddim 128 16384 16384", "griddim 0 4096 4096", "griddim 300 2048 4096",
	    "griddim 1024 none 4096 0", "griddim 256 none 20000 16384", "griddim 256 none 1000 16384", "griddim 512 none 8192 2048",
	    "freeblock 4 2 0:0:2", "freeblock 4 3", "freeblock 4 3 0:0:1", "freeblock 4 5", "freeblock 4 1 0:0:2 2:0:2 0:2:2 3:3:1",
	    "freeblock 8 2 0:0:1 6:6:4", "freeblock 4 0",
	    // Three-cell blocks in four cells start only at the corner: cells outside it do not matter.
	    "freeblock 4 2 0:0:1", "freeblock 4 3 3:0:1 0:3:1 3:3:1", "freeblock 4 3 2:2:1",
	    "alloc_projected 4 2 100 1 8 100:0:0:2 -", "alloc_projected 4 4 100 1 8 50:0:0:2 60:2:2:2 -",
	    "alloc_projected 4 4 100 1 8 99:0:0:1 -", "alloc_projected 2 2 100 1 8 99:0:0:1 10:1:0:1",
	    "alloc_projected 2 2 100 0 8 5:0:0:2 -", "alloc_projected 4 1 100 1 0 -", "alloc_projected 4 5 100 1 8 -",
	    "alloc_projected 4 2 100 1 8 30:0:0:2 20:2:0:2 10:0:2:2 40:2:2:2", "alloc_projected 4 2 100 1 8 98:0:0:2 98:2:0:2 98:0:2:2 97:2:2:2",
	    "recycle 100 3 1 2 8 3:1:2:90:80 3:1:2:95:85 3:1:2:100:99 4:1:2:90:90 -", "recycle 100 3 1 1 8 3:1:2:90:80",
	    "recycle 100 3 1 2 0 3:1:2:90:80", "recycle 100 3 0 2 8 3:1:2:90:80 3:0:2:90:70 3:0:2:91:70",
	    "alloc_point 3 100 1 100 - 5", "alloc_point 3 100 1 50 40 40 1", "alloc_point 3 100 0 50 40 40",
	    "alloc_point 2 100 1 100 99", "alloc_point 0 100 1 -", "alloc_point 12 100 1 98 98 98 98 98 98 98 98 98 98 98 97",
	    // Every entry on the corner cell: the whole grid frees only after all 64 are evicted, in the last round.
	    [] {
		    std::string line = "alloc_projected 4 4 100 1 8";
		    // Last-used frames run upward from 10 with no two alike, so the expected eviction
		    // order has no ties.
		    for (int i = 0; i < SHADOW_MAP_PROJECTED_CACHE_ENTRIES; i++) {
			    line += " " + std::to_string(10 + i) + ":0:0:1";
		    }
		    return line;
	    }(),
	};
	const std::vector<std::string> answers = ShadowCacheRulesAnswers(cases);
	// A large budget and small cubes keep memory from lowering the slot limit, so in the
	// "alloc_point" cases r_shadowMapPointCacheSize alone decides it.
	SetCVar("r_shadowMapPointCacheMegs", "8192");
	SetCVar("r_shadowMapPointSize", "128");
	for (size_t i = 0; i < cases.size(); i++) {
		const std::vector<std::string> w = ShadowCacheRulesWords(cases[i]);
		// Entries left by the previous case would occupy cells and slots in this one.
		Clear();
		std::string got;
		if (w[0] == "griddim") {
			g_shadowMapAtlasCellSize = std::stoi(w[1]);
			// With "none" there is no atlas yet, so the grid has to come from the size cvar and
			// the texture size limit instead of the image. For "griddim 256 none 20000 16384" the
			// requested 20000 is above the limit of 16384.
			if (w[2] == "none") {
				g_shadowMapAtlasRenderTexture = nullptr;
				SetCVar("r_shadowMapAtlasSize", w[3]);
				glConfig.maxTextureSize = std::stoi(w[4]);
			} else {
				atlas.opts.width = std::stoi(w[2]);
				atlas.opts.height = std::stoi(w[3]);
			}
			got = "griddim " + std::to_string(RB_ShadowMapAtlasGridDim());
			// Undoes the "none" case. Cell size and image dimensions stay changed, which is
			// harmless to the "freeblock" and "alloc_projected" cases because they call SetGrid
			// first.
			g_shadowMapAtlasRenderTexture = &atlasTarget;
		} else if (w[0] == "freeblock") {
			SetGrid(std::stoi(w[1]));
			// Words from the fourth on are occupied blocks as x:y:span. In "freeblock 4 2 0:0:2"
			// the grid is 4, the wanted span 2, and slot 0 holds the four cells at the corner.
			for (size_t b = 3; b < w.size(); b++) {
				int x, y, s;
				ASSERT_EQ(std::sscanf(w[b].c_str(), "%d:%d:%d", &x, &y, &s), 3);
				StoreProjected(int(b - 3), 0, x, y, s);
			}
			int x = -1, y = -1;
			got = RB_ShadowMapAtlasFindFreeBlock(std::stoi(w[2]), x, y)
			          ? "freeblock " + std::to_string(x) + " " + std::to_string(y)
			          : "freeblock none";
		} else if (w[0] == "alloc_projected") {
			// Word order is grid, span, current frame, eviction allowed, cache size, then entries
			// as lastUsed:x:y:span. "alloc_projected 4 4 100 1 8 50:0:0:2 60:2:2:2 -" asks at
			// frame 100 for the full grid while slots 0 and 1 hold opposite quarters.
			SetGrid(std::stoi(w[1]));
			backEnd.frameCount = std::stoi(w[3]);
			SetCVar("r_shadowMapProjectedCacheSize", w[5]);
			// Slots this case filled. A free slot also has inUse clear, so without this list it
			// would be mistaken for an evicted one.
			std::vector<int> held;
			for (size_t e = 6; e < w.size(); e++) {
				int lastUsed, x, y, s;
				if (w[e] != "-" && std::sscanf(w[e].c_str(), "%d:%d:%d:%d", &lastUsed, &x, &y, &s) == 4) {
					StoreProjected(int(e - 6), lastUsed, x, y, s);
					held.push_back(int(e - 6));
				}
			}
			projectedShadowMapCacheEntry_t *entry = RB_ShadowMapAllocProjectedCacheEntry(std::stoi(w[2]), w[4] == "1");
			// Subtracting the array start turns the returned pointer into a slot index, followed
			// by the cell the allocator chose.
			got = entry == nullptr ? "alloc_projected none"
			                       : "alloc_projected " + std::to_string(entry - g_projectedShadowMapCache) + " " +
			                             std::to_string(entry->cellX) + " " + std::to_string(entry->cellY);
			// Evictions in the order they were made: least recently used first.
			std::vector<int> evicted;
			// A filled slot that is no longer in use was evicted. This also covers the slot being
			// handed back, as allocation does not mark its result as in use.
			for (int e : held) {
				if (!g_projectedShadowMapCache[e].inUse) {
					evicted.push_back(e);
				}
			}
			// The order is rebuilt from lastUsedFrame rather than observed, so it relies on
			// eviction leaving that field intact. The stable sort keeps entries of equal age in
			// slot order.
			std::stable_sort(evicted.begin(), evicted.end(), [&](int a, int b) {
				return g_projectedShadowMapCache[a].lastUsedFrame < g_projectedShadowMapCache[b].lastUsedFrame;
			});
			std::string list;
			for (int e : evicted) {
				list += (list.empty() ? "" : " ") + std::to_string(e);
			}
			got += " " + (list.empty() ? std::string("-") : list);
		} else if (w[0] == "recycle") {
			// Word order is current frame, light, pass kind, span, cache size, then entries as
			// light:kind:span:lastUsed:stored. The grid is not set here, so these cases run on the
			// one left by the case before them.
			backEnd.frameCount = std::stoi(w[1]);
			SetCVar("r_shadowMapProjectedCacheSize", w[5]);
			for (size_t e = 6; e < w.size(); e++) {
				int light, kind, span, lastUsed, stored;
				if (w[e] != "-" &&
				    std::sscanf(w[e].c_str(), "%d:%d:%d:%d:%d", &light, &kind, &span, &lastUsed, &stored) == 5) {
					// Every entry sits at cell (0, 0) because the recycle call is given a light, a
					// kind and a span but no position.
					projectedShadowMapCacheEntry_t &entry = StoreProjected(int(e - 6), lastUsed, 0, 0, span);
					entry.lightIndex = light;
					entry.passKind = kind;
					entry.storedFrame = stored;
				}
			}
			projectedShadowMapCacheEntry_t *entry = RB_ShadowMapRecycleProjectedCacheEntry(
			    std::stoi(w[2]), shadowMapPassKind_t(std::stoi(w[3])), std::stoi(w[4]));
			got = entry == nullptr ? "recycle none" : "recycle " + std::to_string(entry - g_projectedShadowMapCache);
			if (entry != nullptr) {
				EXPECT_FALSE(entry->inUse) << "handed out for re-rendering";
			}
		} else {
			// Word order is cache size, current frame, eviction allowed, then one last-used frame
			// per slot. "alloc_point 3 100 1 100 - 5" fills slots 0 and 2 and leaves slot 1 free.
			SetCVar("r_shadowMapPointCacheSize", w[1]);
			backEnd.frameCount = std::stoi(w[2]);
			for (size_t e = 4; e < w.size(); e++) {
				if (w[e] != "-") {
					StorePoint(int(e - 4), std::stoi(w[e]));
				}
			}
			// The counter keeps running from case to case, so only the difference belongs to this
			// allocation.
			const int evictedBefore = g_shadowMapStats.entriesEvicted;
			pointShadowMapCacheEntry_t *entry = RB_ShadowMapAllocPointCacheEntry(w[3] == "1");
			got = entry == nullptr ? "alloc_point none"
			                       : "alloc_point " + std::to_string(entry - g_pointShadowMapCache) + " " +
			                             std::to_string(g_shadowMapStats.entriesEvicted - evictedBefore);
		}
		EXPECT_EQ(got, answers[i]) << cases[i];
	}
}

// Shows how old a point entry must be before it can be evicted. At frame 500 the even slots have
// age 0 and the odd ones age 1, and neither may go. One frame later the odd slots reach age 2 and
// slot 1, the first of them, is handed out.
TEST_F(ShadowMapCacheBlocksTest, AllNinetySixPointSlotsUsedThisFrameRefuseEvenWithEviction) {
	SetCVar("r_shadowMapPointCacheSize", "96");
	SetCVar("r_shadowMapPointCacheMegs", "8192");
	SetCVar("r_shadowMapPointSize", "128");
	backEnd.frameCount = 500;
	for (int i = 0; i < SHADOW_MAP_POINT_CACHE_ENTRIES; i++) {
		StorePoint(i, i % 2 == 0 ? 500 : 499);
	}
	// Confirms that the limit covers the whole filled array, so the refusal below comes from the
	// age of the entries and not from a smaller limit.
	ASSERT_EQ(RB_ShadowMapPointCacheSlotLimit(), 96);
	EXPECT_EQ(RB_ShadowMapAllocPointCacheEntry(true), nullptr);
	backEnd.frameCount = 501; // the odd slots are now two frames old
	EXPECT_EQ(RB_ShadowMapAllocPointCacheEntry(true), &g_pointShadowMapCache[1]);
}

// Each row stores one valid entry of both kinds, changes one property of one image, and states
// which kind survives. The validity check and the lookup must agree, so an entry with stale
// storage is not found even though its key still matches.
TEST_F(ShadowMapCacheBlocksTest, StorageIsValidOnlyForTheGenerationsAndFormatsStored) {
	SetCVar("r_shadowMapProjectedCacheSize", "8");
	SetCVar("r_shadowMapPointCacheSize", "12");
	// When no colour cube is needed the point entry holds none, so changes to the colour image
	// must leave it valid; hence the !colour in the last two rows.
	const bool colour = RB_PointShadowMapColorCubeNeeded();
	struct {
		const char *what;
		void (*mutate)(kaImage &atlas, kaImage &colourCube, kaImage &depthCube);
		bool projected, point;
	} const cases[] = {
	    {"as stored", [](kaImage &, kaImage &, kaImage &) {}, true, true},
	    {"atlas reallocated", [](kaImage &a, kaImage &, kaImage &) { a.storageGeneration++; }, false, true},
	    {"atlas defaulted", [](kaImage &a, kaImage &, kaImage &) { a.defaulted = true; }, false, true},
	    {"atlas purged", [](kaImage &a, kaImage &, kaImage &) { a.texnum = kaImage::TEXTURE_NOT_LOADED; }, false, true},
	    {"atlas a colour image", [](kaImage &a, kaImage &, kaImage &) { a.opts.format = FMT_RGBA8; }, false, true},
	    {"depth cube reallocated", [](kaImage &, kaImage &, kaImage &d) { d.storageGeneration++; }, true, false},
	    {"depth cube flat", [](kaImage &, kaImage &, kaImage &d) { d.opts.textureType = TT_2D; }, true, false},
	    {"depth cube name 0", [](kaImage &, kaImage &, kaImage &d) { d.texnum = 0; }, true, false},
	    // High precision raised: the colour cubes are rebuilt in half floats.
	    {"colour cube now RGBA16F", [](kaImage &, kaImage &c, kaImage &) { c.opts.format = FMT_RGBA16F; }, true, !colour},
	    {"colour cube reallocated", [](kaImage &, kaImage &c, kaImage &) { c.storageGeneration++; }, true, !colour},
	};
	// Fresh images for each row keep one row's change from reaching the next.
	for (const auto &c : cases) {
		Clear();
		kaImage a("_shadowMapAtlas"), cc("_c"), dc("_d");
		for (kaImage *img : {&a, &cc, &dc}) {
			img->texnum = 3;
			img->storageGeneration = 6;
			img->opts.width = img->opts.height = 256;
			img->opts.textureType = img == &a ? TT_2D : TT_CUBIC;
			img->opts.format = img == &cc ? FMT_RGBA8 : FMT_DEPTH;
		}
		kaRenderTexture atlasRT(nullptr, &a), cubeRT(&cc, &dc), depthRT(nullptr, &dc);
		g_shadowMapAtlasDepthImage = &a;
		g_shadowMapAtlasRenderTexture = &atlasRT;
		projectedShadowMapCacheEntry_t &p = StoreProjected(0, 0, 0, 0, 1);
		// StoreProjected recorded the fixture atlas's generation 2, while the local atlas has 6.
		// Without this line even the unchanged row would fail.
		p.atlasIdentity = 6;
		pointShadowMapCacheEntry_t &q = StorePoint(0, 0);
		// StorePoint attached the fixture's cubes; all image pointers and generations are moved to
		// the local ones so that the change below acts on what the entry refers to.
		q.colorImage = colour ? &cc : nullptr;
		q.depthImage = &dc;
		q.renderTexture = colour ? &cubeRT : &depthRT;
		q.colorIdentity = q.depthIdentity = 6;
		// Must come after the entries are stored: a reallocation raises the image to generation 7
		// while the entry still records 6.
		c.mutate(a, cc, dc);
		EXPECT_EQ(RB_ShadowMapProjectedCacheEntryStorageValid(&p), c.projected) << c.what;
		EXPECT_EQ(RB_ShadowMapPointCacheEntryStorageValid(&q), c.point) << c.what;
		// The lookups use light 0, the local pass and signature 0, which is what a reset entry
		// carries.
		EXPECT_EQ(RB_ShadowMapFindProjectedCacheEntry(0, SHADOW_MAP_PASS_LOCAL, 0) == &p, c.projected) << c.what;
		EXPECT_EQ(RB_ShadowMapFindPointCacheEntry(0, SHADOW_MAP_PASS_LOCAL, 0) == &q, c.point) << c.what;
	}
	// The globals still point at images local to the loop body, which no longer exist.
	g_shadowMapAtlasDepthImage = &atlas;
	g_shadowMapAtlasRenderTexture = &atlasTarget;
	// The projected cache switched off: nothing found, recycled or allocated.
	Clear();
	StoreProjected(0, 0, 0, 0, 1);
	SetCVar("r_shadowMapProjectedCacheSize", "0");
	EXPECT_EQ(RB_ShadowMapFindProjectedCacheEntry(0, SHADOW_MAP_PASS_LOCAL, 0), nullptr);
	EXPECT_EQ(RB_ShadowMapRecycleProjectedCacheEntry(0, SHADOW_MAP_PASS_LOCAL, 1), nullptr);
	EXPECT_EQ(RB_ShadowMapAllocProjectedCacheEntry(1, true), nullptr);
	// Slot 0 is still marked in use at this point, yet both counts must read zero while the cache
	// is off.
	RB_ShadowMapCountCacheSlots();
	EXPECT_EQ(g_shadowMapStats.projectedSlotsAvailable, 0);
	EXPECT_EQ(g_shadowMapStats.projectedSlotsInUse, 0);
}

// Runs the same queries with the cache on and off, so the refusals at size 0 cannot come from a
// setup in which nothing would have been found anyway.
TEST_F(ShadowMapCacheBlocksTest, AProjectedCacheSizeOfZeroFindsRecyclesAndAllocatesNothing) {
	for (const char *size : {"8", "0"}) {
		SCOPED_TRACE(size);
		const bool on = std::string(size) != "0";
		Clear();
		SetCVar("r_shadowMapProjectedCacheSize", size);
		backEnd.frameCount = 100;
		// A stale map of light 3 that every query would take, and free entries and cells beside it.
		projectedShadowMapCacheEntry_t &stale = StoreProjected(0, 50, 0, 0, 1);
		stale.lightIndex = 3;
		stale.passKind = SHADOW_MAP_PASS_GLOBAL;
		stale.signature = 77;
		stale.storedFrame = 40;
		const int evictedBefore = g_shadowMapStats.entriesEvicted;
		// The order of the three queries matters: find and allocate leave the stale entry alone,
		// while recycle releases it and so has to come last.
		EXPECT_EQ(RB_ShadowMapFindProjectedCacheEntry(3, SHADOW_MAP_PASS_GLOBAL, 77) == &stale, on);
		EXPECT_EQ(RB_ShadowMapAllocProjectedCacheEntry(1, true) != nullptr, on);
		EXPECT_EQ(RB_ShadowMapRecycleProjectedCacheEntry(3, SHADOW_MAP_PASS_GLOBAL, 1) == &stale, on);
		EXPECT_EQ(stale.inUse, !on) << "only a recycle frees the entry";
		EXPECT_EQ(g_shadowMapStats.entriesEvicted, evictedBefore);
		// Puts back the entry that recycle released, so the count has one slot in use. A count of
		// 1 also shows that the entry returned by the allocation above was not marked in use.
		stale.inUse = true;
		RB_ShadowMapCountCacheSlots();
		// At size 8 the available count is still the length of the whole array, not 8.
		EXPECT_EQ(g_shadowMapStats.projectedSlotsAvailable, on ? SHADOW_MAP_PROJECTED_CACHE_ENTRIES : 0);
		EXPECT_EQ(g_shadowMapStats.projectedSlotsInUse, on ? 1 : 0);
	}
}

// Changing r_shadowMapPointHighPrecision must make existing colour cubes invalid at once, without
// any image being touched. The second half then pins down the exact rule with six combinations.
TEST_F(ShadowMapCacheBlocksTest, ChangingThePointPrecisionInvalidatesEveryStoredColourCube) {
	SetCVar("r_shadowMapPointDepthOnly", "0"); // keep colour cubes
	SetCVar("r_shadowMapPointCacheSize", "12");
	SetCVar("r_shadowMapPointHighPrecision", "0");
	ASSERT_TRUE(RB_PointShadowMapColorCubeNeeded());
	const int slots = RB_ShadowMapPointCacheSlotLimit();
	// The memory cvars are not set in this test, so this makes sure they do not push the limit
	// below the 12 slots filled next.
	ASSERT_EQ(slots, 12);
	backEnd.frameCount = 100;
	for (int i = 0; i < slots; i++) {
		pointShadowMapCacheEntry_t &e = StorePoint(i, 100);
		// A different light per slot gives each entry its own key, so a lookup can return only the
		// slot being counted.
		e.lightIndex = i;
		e.signature = 5;
	}
	// Counts slots that pass the storage check and are also returned by a lookup for their own
	// light.
	const auto countValid = [&] {
		int valid = 0;
		for (int i = 0; i < slots; i++) {
			valid += RB_ShadowMapPointCacheEntryStorageValid(&g_pointShadowMapCache[i]) &&
			                 RB_ShadowMapFindPointCacheEntry(i, SHADOW_MAP_PASS_LOCAL, 5) == &g_pointShadowMapCache[i]
			             ? 1
			             : 0;
		}
		return valid;
	};
	EXPECT_EQ(countValid(), slots);
	SetCVar("r_shadowMapPointHighPrecision", "1");
	EXPECT_EQ(countValid(), 0);
	for (int i = 0; i < slots; i++) {
		// The entries were last used in frame 100, which is also the current frame, so they expire
		// because of their storage and not their age.
		EXPECT_TRUE(RB_ShadowMapPointEntryExpires(g_pointShadowMapCache[i], slots, 100, 120)) << i;
	}
	// Re-rendered under the new setting, a half-float cube is valid again; lowered back, it is not.
	const struct {
		const char *setting;
		bool stored;
		textureFormat_t format;
		bool valid;
	} cases[] = {
	    {"1", true, FMT_RGBA16F, true}, {"1", true, FMT_RGBA8, false}, {"1", false, FMT_RGBA8, false},
	    {"0", true, FMT_RGBA16F, false}, {"0", false, FMT_RGBA8, true}, {"0", false, FMT_RGBA16F, false},
	};
	for (const auto &c : cases) {
		SetCVar("r_shadowMapPointHighPrecision", c.setting);
		pointShadowMapCacheEntry_t &e = StorePoint(0, 100);
		e.highPrecision = c.stored;
		// The entry refers to the image by pointer, so changing the format after StorePoint is
		// seen by the check.
		colourCube.opts.format = c.format;
		EXPECT_EQ(RB_ShadowMapPointCacheEntryStorageValid(&e), c.valid)
		    << "setting " << c.setting << " stored " << c.stored << " format " << int(c.format);
	}
	colourCube.opts.format = FMT_RGBA8;
}

// Checks the matrices by transforming points one unit from the light instead of comparing sixteen
// numbers. The origin is off centre, so a missing or wrong translation shows up as well.
TEST_F(ShadowMapCacheBlocksTest, EachCubeFaceLooksDownItsAxisWithItsUpVector) {
	// forward, up of each face in GL_TEXTURE_CUBE_MAP_POSITIVE_X order
	const float faces[6][2][3] = {
	    {{1, 0, 0}, {0, -1, 0}}, {{-1, 0, 0}, {0, -1, 0}}, {{0, 1, 0}, {0, 0, 1}},
	    {{0, -1, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, -1, 0}}, {{0, 0, -1}, {0, -1, 0}},
	};
	const kaVec3 origin(10.0f, -20.0f, 30.0f);
	for (int face = 0; face < 6; face++) {
		float m[16];
		RB_PointShadowMapBuildModelViewMatrix(origin, face, m);
		// Returns one eye-space coordinate of the point origin + d, with row 0, 1 or 2 for x, y or
		// z. The matrix is column-major, so a row is read in steps of four and its translation is
		// at 12 + row. For face 0 the forward point is (11, -20, 30), and its z must come out as
		// -1.
		const auto eye = [&](const float d[3], int row) {
			const float p[3] = {origin.x + d[0], origin.y + d[1], origin.z + d[2]};
			return m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
		};
		// GL looks down -z with y up.
		EXPECT_NEAR(eye(faces[face][0], 2), -1.0f, 1e-5f) << face;
		EXPECT_NEAR(eye(faces[face][0], 0), 0.0f, 1e-5f) << face;
		EXPECT_NEAR(eye(faces[face][1], 1), 1.0f, 1e-5f) << face;
		const float none[3] = {0, 0, 0};
		// The light itself must land at the eye-space origin. The tolerance is wider because three
		// results are added, each built from products with coordinates up to 30.
		EXPECT_NEAR(eye(none, 0) + eye(none, 1) + eye(none, 2), 0.0f, 1e-4f) << face;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
