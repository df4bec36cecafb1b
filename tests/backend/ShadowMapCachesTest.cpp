// The shadow-map caches' per-view rules against tests/fixtures/classic/shadowmaps/cache_rules.py:
// the map key, expiry, report frames, admission priorities and the budget walk, atlas slot
// rectangles; the ensure markers and the timer polls over the recording GL layer.

#include "backend/BackEndFixture.h"
#include "backend/ShadowCacheImages.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "renderer/caps/RendererBootstrap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "support/NullDeclManager.h"
#include "support/ShadowCacheRulesOracle.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Turns the hex words of the case strings into raw bytes. A lone "-" stands for the empty string,
// because an empty word could not be told apart when a case line is split at its spaces. Digits
// are read in pairs, so four digits give two bytes, and an odd digit left at the end is dropped.
std::string FromHex(const std::string &hex) {
	std::string out;
	if (hex == "-") {
		return out;
	}
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		// The conversion to char matters for values above 0x7f: where char is signed they become
		// negative, which is what the name-hash rows with high bytes exercise.
		out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return out;
}

class ShadowMapCachesTest : public BackEndTest, public shadowCacheImages_t {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		// The values are read before InstallShadowCacheImages, which overwrites the point size and
		// the point cache megabytes. Saved later, those two would be restored to the test's values
		// and not to the ones found.
		for (const char *name : {"r_shadowMapProjectedCacheSize", "r_shadowMapPointCacheSize", "r_shadowMapPointCacheMegs",
		                         "r_shadowMapPointSize", "r_shadowMapResidentFrames", "r_shadowMapReport",
		                         "r_shadowMapReportInterval", "r_useShadowMap", "r_shadowMapPointHighPrecision"}) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		InstallShadowCacheImages();
		world.worldName = "maps/test";
		world.worldCrc = 0x1234;
		// The view starts on the fixture's own world with a chain of one light. Tests that hang
		// other lights or worlds on it use locals, so they must point it back before those go out
		// of scope.
		view.world = &world;
		view.lights = &light;
		backEnd.viewDef = &view;
		// The report frame is kept because the begin step may move it and the report test sets it
		// outright for each row.
		savedLastReport = g_shadowMapLastReportFrame;
	}
	void TearDown() override {
		// The loop restores whatever the map holds, so a test that changes further variables needs
		// only to add their old values to savedCVars first.
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		// The cache entries hold pointers to this fixture's images and render textures, so they
		// are emptied here, before the fixture and those members are destroyed.
		RemoveShadowCacheImages();
		// The map key may point at the fixture's world, which is destroyed with the fixture. A
		// later test could otherwise compare against a dangling pointer.
		g_shadowMapCacheRenderWorld = nullptr;
		g_shadowMapLastReportFrame = savedLastReport;
		// Slots left pending by the timer test would be polled again by a later test, so all of
		// them go back to their defaults.
		for (shadowMapGpuTimerQuerySlot_s &slot : g_shadowMapGpuTimerQuerySlots) {
			slot = {};
		}
		BackEndTest::TearDown();
	}
	static void ClearCaches() { ClearShadowCacheEntries(); }
	// A point entry whose storage is valid while the colour cube is needed.
	void StorePoint(int index, int lastUsed) {
		pointShadowMapCacheEntry_t &e = g_pointShadowMapCache[index];
		// The whole slot is reset first, so nothing a previous row wrote into it, such as a light
		// index or a signature, survives into the new entry.
		e = {};
		e.inUse = true;
		e.faceSize = 128;
		e.passKind = SHADOW_MAP_PASS_GLOBAL;
		e.colorImage = &colourCube;
		e.depthImage = &depthCube;
		e.renderTexture = &cubeTarget;
		// Both identities copy the images' current storage generation, which the install sets to
		// 5. Changing one side later, on the entry or on the image, makes the entry describe
		// storage that no longer exists.
		e.colorIdentity = colourCube.storageGeneration;
		e.depthIdentity = depthCube.storageGeneration;
		e.lastUsedFrame = lastUsed;
		e.farDistance = 100.0f;
	}
	// Fills a projected slot that is valid for the current atlas storage and returns a reference
	// into the global array, so a test can go on to set the light, signature or cells that its
	// rule reads.
	projectedShadowMapCacheEntry_t &StoreProjected(int index, int lastUsed) {
		projectedShadowMapCacheEntry_t &e = g_projectedShadowMapCache[index];
		e = {};
		e.inUse = true;
		e.passKind = SHADOW_MAP_PASS_GLOBAL;
		e.atlasIdentity = atlas.storageGeneration;
		e.lastUsedFrame = lastUsed;
		e.span = 1;
		R_ShadowMapResetProjectedLightState(e.state);
		return e;
	}
	// Makes the stored map key equal to the view's world, CRC and name hash.
	// RB_ShadowMapPrepareCacheView flushes both caches when the key differs, so tests that want
	// stored entries to survive a begin step or a lookup call this first.
	void KeyTheCachesToTheView() {
		g_shadowMapCacheRenderWorld = &world;
		g_shadowMapCacheMapFileCRC = world.worldCrc;
		g_shadowMapCacheMapNameHash = RB_ShadowMapMapNameHash(world.GetMapName());
	}

	// Holds the old value of each changed variable by name. SetUp fills it and some tests extend
	// it; TearDown writes it all back.
	std::map<std::string, std::string> savedCVars;
	kaRenderWorldLocal world;
	// A second world object, used to change the world pointer alone while the CRC and the name
	// stay equal to the stored key.
	kaRenderWorldLocal otherWorld;
	viewLight_s light;
	viewDef_s view;
	int savedLastReport = 0;
};

// Each mapkey row writes a stored key, puts one entry in each cache and runs the prepare step.
// Rows two to four differ from the first in one part only: the CRC goes from 0x1234 to 0x1235, the
// name changes in its last byte, or world 1 becomes world 2. This shows that each part of the key
// counts by itself.
TEST_F(ShadowMapCachesTest, TheMapKeyFlushesBothCachesAsTheOracleSays) {
	// Stored key, then the view's: world (0 none, 1, 2), CRC and name as hex bytes.
	const std::vector<std::string> cases = {
	    "mapkey 1 0x1234 6d6170732f61 1 0x1234 6d6170732f61", "mapkey 1 0x1234 6d6170732f61 1 0x1235 6d6170732f61",
	    "mapkey 1 0x1234 6d6170732f61 1 0x1234 6d6170732f62", "mapkey 1 0x1234 6d6170732f61 2 0x1234 6d6170732f61",
	    "mapkey 1 0x1234 6d6170732f61 0 0 -",                 "mapkey 0 0 - 1 0 -",
	    "mapkey 1 0xffffffff e9ff 1 4294967295 e9ff",          "mapkey 1 7 e9ff 1 7 e9fe",
	    "namehash 6162",                                      "namehash ff",
	    "namehash e9e8ff80",                                  "namehash -",
	};
	// The oracle gets all rows in one call and answers in the same order, so answers[i] belongs to
	// cases[i].
	const std::vector<std::string> answers = ShadowCacheRulesAnswers(cases);
	kaRenderWorldLocal *worlds[3] = {nullptr, &world, &otherWorld};
	for (size_t i = 0; i < cases.size(); i++) {
		const std::vector<std::string> w = ShadowCacheRulesWords(cases[i]);
		if (w[0] == "namehash") {
			EXPECT_EQ("namehash " + std::to_string(RB_ShadowMapMapNameHash(FromHex(w[1]).c_str())), answers[i]);
			continue;
		}
		ClearCaches();
		g_shadowMapCacheRenderWorld = worlds[std::stoi(w[1])];
		// Base 0 lets a row write the CRC in hex or in decimal: 0xffffffff and 4294967295 are the
		// same key, and that row checks that the full 32 bits are kept.
		g_shadowMapCacheMapFileCRC = uint32_t(std::stoul(w[2], nullptr, 0));
		g_shadowMapCacheMapNameHash = RB_ShadowMapMapNameHash(FromHex(w[3]).c_str());
		kaRenderWorldLocal *viewWorld = worlds[std::stoi(w[4])];
		// With world 0 the view has no world, so the row's last two words have nowhere to go and
		// are not used.
		if (viewWorld != nullptr) {
			viewWorld->worldCrc = uint32_t(std::stoul(w[5], nullptr, 0));
			viewWorld->worldName = FromHex(w[6]).c_str();
		}
		view.world = viewWorld;
		StoreProjected(0, 0);
		StorePoint(0, 0);
		// The active pointer is aimed at the stored entry, so a flush has to drop it as well. Left
		// alone, it would refer to a slot that has just been emptied.
		g_activePointShadowMapCache = &g_pointShadowMapCache[0];
		const bool flushed = RB_ShadowMapPrepareCacheView(&view);
		EXPECT_EQ(std::string("mapkey ") + (flushed ? "1" : "0"), answers[i]) << cases[i];
		EXPECT_EQ(g_projectedShadowMapCache[0].inUse, !flushed) << cases[i];
		EXPECT_EQ(g_pointShadowMapCache[0].inUse, !flushed) << cases[i];
		EXPECT_EQ(g_activePointShadowMapCache == nullptr, flushed) << cases[i];
		if (flushed) {
			// A second call with the same view must find nothing to flush. If the prepare step
			// failed to store the new key, the caches would be emptied again on the next view.
			EXPECT_FALSE(RB_ShadowMapPrepareCacheView(&view)) << "the new key is stored: " << cases[i];
		}
	}
}

TEST_F(ShadowMapCachesTest, ExpiryFollowsStorageTheSwitchesAndResidentFrames) {
	// The projected words are in use, storage matches, cache size, frame now, frame last used and
	// resident frames. The point rows put the slot index and slot limit after the first two words.
	// Rows 220 and 221 against 100 give ages of 120 and 121, the two sides of a 120-frame limit.
	// In the row with 2147483647 and -2147483647 the age is 4294967294, which does not fit a
	// 32-bit int.
	const std::vector<std::string> cases = {
	    "expire_projected 1 1 8 220 100 120", "expire_projected 1 1 8 221 100 120", "expire_projected 1 1 0 100 100 120",
	    "expire_projected 1 0 8 100 100 120", "expire_projected 1 1 8 102 100 0",   "expire_projected 0 0 0 999 0 1",
	    "expire_projected 1 1 16 2147483647 -2147483647 3600",
	    "expire_point 1 1 20 12 100 100 120",  "expire_point 1 1 11 12 100 100 120",  "expire_point 1 1 0 12 221 100 120",
	    "expire_point 1 0 3 12 100 100 120",   "expire_point 0 1 3 12 999 0 1",       "expire_point 1 1 95 96 50 49 1",
	};
	const std::vector<std::string> answers = ShadowCacheRulesAnswers(cases);
	for (size_t i = 0; i < cases.size(); i++) {
		const std::vector<std::string> w = ShadowCacheRulesWords(cases[i]);
		ClearCaches();
		bool expires;
		if (w[0] == "expire_projected") {
			// The projected rule takes its cache size from the variable, while the point rule
			// below is given its slot limit as an argument, so only this branch has to set one.
			cvarSystem->SetCVarString("r_shadowMapProjectedCacheSize", w[3].c_str());
			projectedShadowMapCacheEntry_t &e = StoreProjected(0, std::stoi(w[5]));
			e.inUse = w[1] == "1";
			if (w[2] == "0") {
				e.atlasIdentity = atlas.storageGeneration + 1; // stored before the atlas was reallocated
			}
			expires = RB_ShadowMapProjectedEntryExpires(e, std::stoi(w[4]), std::stoi(w[6]));
		} else {
			// The row picks the slot, since the index itself is tested against the limit: with a
			// limit of 12, index 11 is the last one inside and 20 lies outside.
			const int index = std::stoi(w[3]);
			StorePoint(index, std::stoi(w[6]));
			pointShadowMapCacheEntry_t &e = g_pointShadowMapCache[index];
			e.inUse = w[1] == "1";
			if (w[2] == "0") {
				// Only the depth identity is put out of step and the colour identity still
				// matches, so the row shows that one stale image of the pair is enough.
				e.depthIdentity++;
			}
			expires = RB_ShadowMapPointEntryExpires(e, std::stoi(w[4]), std::stoi(w[5]), std::stoi(w[7]));
		}
		EXPECT_EQ(w[0] + (expires ? " 1" : " 0"), answers[i]) << cases[i];
	}
}

TEST_F(ShadowMapCachesTest, TheBeginStepExpiresAndCountsEachEntryOnce) {
	KeyTheCachesToTheView();
	// The frame equals the entries' last-used frame of 100, giving them an age of zero. Whatever
	// expires below therefore does so because of the changed limits and not through age.
	backEnd.frameCount = 100;
	cvarSystem->SetCVarString("r_shadowMapPointCacheSize", "64");
	// Slots 20 and 3 both fit the first limit of 64 but lie on either side of the later limit of
	// 12.
	StorePoint(20, 100);
	StorePoint(3, 100);
	StoreProjected(0, 100);
	StoreProjected(1, 100);
	RB_ShadowMapStatsReset();
	EXPECT_EQ(g_shadowMapStats.entriesExpired, 0);
	EXPECT_EQ(g_shadowMapStats.pointSlotsInUse, 2);
	EXPECT_EQ(g_shadowMapStats.projectedSlotsAvailable, 64);
	// The limit falls to 12 and the projected cache is switched off: slot 20 and both projected
	// entries go, slot 3 stays.
	cvarSystem->SetCVarString("r_shadowMapPointCacheSize", "12");
	cvarSystem->SetCVarString("r_shadowMapProjectedCacheSize", "0");
	RB_ShadowMapStatsReset();
	// Three is point slot 20 plus the two projected entries, each counted once.
	EXPECT_EQ(g_shadowMapStats.entriesExpired, 3);
	EXPECT_FALSE(g_pointShadowMapCache[20].inUse);
	EXPECT_TRUE(g_pointShadowMapCache[3].inUse);
	EXPECT_FALSE(g_projectedShadowMapCache[0].inUse);
	EXPECT_EQ(g_shadowMapStats.projectedSlotsAvailable, 0);
	EXPECT_EQ(g_shadowMapStats.pointSlotsAvailable, 12);
	// With the limits unchanged, a third begin step finds the expired slots already out of use and
	// must not count them again.
	RB_ShadowMapStatsReset();
	EXPECT_EQ(g_shadowMapStats.entriesExpired, 0);
}

TEST_F(ShadowMapCachesTest, ReportFramesFollowTheIntervalAsTheOracleSays) {
	// The words are the interval, the report setting, the last report frame and then the frames to
	// run. In the second row frame 100 lies exactly 30 after 70 but is a subview, marked by '!',
	// so the row checks that such a view neither reports nor uses up the interval. The last row
	// has a frame distance too large for a 32-bit int.
	const std::vector<std::string> cases = {
	    "reports 30 1 -1000000 100 101 129 130 131 160 190",
	    "reports 30 1 70 100! 101 130 131",
	    "reports 30 0 -1000000 100 200",
	    "reports 0 1 0 1 2 3",
	    "reports 1 1 -2147483648 5 6",
	    "reports 3600 2 -2147483648 2147483000 2147483600",
	};
	const std::vector<std::string> answers = ShadowCacheRulesAnswers(cases);
	// The subview shares the main view's world, so switching between the two within a row does not
	// change the map key.
	viewDef_s subview;
	subview.world = &world;
	subview.lights = &light;
	subview.subview = true;
	cvarSystem->SetCVarString("r_useShadowMap", "1");
	for (size_t i = 0; i < cases.size(); i++) {
		const std::vector<std::string> w = ShadowCacheRulesWords(cases[i]);
		cvarSystem->SetCVarString("r_shadowMapReportInterval", w[1].c_str());
		cvarSystem->SetCVarString("r_shadowMapReport", w[2].c_str());
		// The last report frame is set once per row and then carries over from frame to frame,
		// because each report decides when the next is due.
		g_shadowMapLastReportFrame = std::stoi(w[3]);
		std::string got = "reports";
		for (size_t f = 4; f < w.size(); f++) {
			const bool eligible = w[f].back() != '!';
			// std::stoi stops at the first character that is not a digit, so "100!" still gives
			// frame 100.
			backEnd.frameCount = std::stoi(w[f]);
			backEnd.viewDef = eligible ? &view : &subview;
			RB_ShadowMapStatsReset();
			if (g_shadowMapReportThisFrame) {
				got += " " + std::to_string(backEnd.frameCount);
			}
		}
		EXPECT_EQ(got == "reports" ? "reports -" : got, answers[i]) << cases[i];
	}
}

TEST_F(ShadowMapCachesTest, AdmissionPrioritiesAndTheBudgetWalkEqualTheOracle) {
	// The priority words are the frame, the newest frame, scissor width and height, whether the
	// view is inside the light, and the descriptor's priority. An admit row gives the budget
	// second and its candidates from the sixth word on, as light:renders:priority. The rows
	// include equal priorities, a candidate that needs more than the whole budget, and zero or
	// negative render counts.
	const std::vector<std::string> cases = {
	    "priority 100 none 0 0 0 none", "priority 100 90 0 0 0 none",    "priority 1000 1 0 0 0 none",
	    "priority 10 20 0 0 0 none",    "priority 10 10 100 33 1 5",     "priority 10 10 0 33 0 none",
	    "priority 5 none 16384 16384 1 -7",
	    "admit 2 0 1 1 0:3:30 1:1:20 2:1:10", "admit 3 0 1 1 0:2:30 1:2:20 2:1:10", "admit 2 0 1 1 5:1:7 3:1:7 4:1:7",
	    "admit 5 0 1 1 0:3:1 1:2:2",          "admit 1 0 1 1 0:0:99 1:2:1",         "admit 4 0 1 1 2:1:5 0:9:5 1:2:5",
	    "admit 1 0 1 1 7:1:1 8:1:1",          "admit 1 0 1 1 0:-3:9 1:0:9",
	};
	const std::vector<std::string> answers = ShadowCacheRulesAnswers(cases);
	for (size_t i = 0; i < cases.size(); i++) {
		const std::vector<std::string> w = ShadowCacheRulesWords(cases[i]);
		if (w[0] == "priority") {
			// INT_MIN is how the rule is told that there is no newest frame; any ordinary frame
			// number would be taken as a real one.
			const int newest = w[2] == "none" ? INT_MIN : std::stoi(w[2]);
			const int descriptor = w[6] == "none" ? 0 : std::stoi(w[6]);
			// A missing descriptor is passed as a null pointer, which keeps it distinct from a
			// descriptor whose priority happens to be 0.
			const int64_t p = RB_ShadowMapAdmissionPriority(std::stoi(w[1]), newest, std::stoi(w[3]), std::stoi(w[4]),
			                                                w[5] == "1", w[6] == "none" ? nullptr : &descriptor);
			EXPECT_EQ("priority " + std::to_string(p), answers[i]) << cases[i];
			continue;
		}
		std::vector<shadowMapAdmissionCandidate_s> candidates;
		for (size_t c = 5; c < w.size(); c++) {
			int light, renders, priority;
			ASSERT_EQ(std::sscanf(w[c].c_str(), "%d:%d:%d", &light, &renders, &priority), 3);
			candidates.push_back({light, renders, priority});
		}
		int admitted[SHADOW_MAP_MAX_ADMISSIONS];
		int remaining = -1;
		// A negative return means that admissions are off, which differs from admitting nobody:
		// the first prints "admit off", the second "admit on" with the budget left and no lights.
		const int n = RB_ShadowMapAdmitCandidates(candidates.data(), int(candidates.size()), std::stoi(w[1]), admitted,
		                                          remaining);
		std::string got = "admit off";
		if (n >= 0) {
			got = "admit on " + std::to_string(remaining);
			for (int a = 0; a < n; a++) {
				got += " " + std::to_string(admitted[a]);
			}
		}
		EXPECT_EQ(got, answers[i]) << cases[i];
	}
}

TEST_F(ShadowMapCachesTest, AtlasSlotRectanglesEqualTheOracleAndAReallocatedAtlasRefusesTheSlot) {
	// The words are the cell size, the block's cell x and y, the atlas width and height, the tile
	// size, the tiles per side and the cascade count.
	const std::vector<std::string> cases = {
	    "slot 256 4 2 4096 4096 1024 2 4", "slot 256 1 1 4096 4096 1024 1 1", "slot 512 3 0 4096 2048 512 2 2",
	    "slot 128 0 7 2048 2048 256 1 1",
	};
	const std::vector<std::string> answers = ShadowCacheRulesAnswers(cases);
	KeyTheCachesToTheView();
	light.def = nullptr;
	kaRenderLightLocal def;
	def.index = 6;
	// The light is looked up through its def, so the index 6 has to equal the entry's lightIndex
	// below. The def is a local, and light.def has to be cleared before the test returns.
	light.def = &def;
	for (size_t i = 0; i < cases.size(); i++) {
		const std::vector<std::string> w = ShadowCacheRulesWords(cases[i]);
		ClearCaches();
		g_shadowMapAtlasCellSize = std::stoi(w[1]);
		atlas.opts.width = std::stoi(w[4]);
		atlas.opts.height = std::stoi(w[5]);
		// Slot 2 is used and not slot 0, so the lookup has to find the entry by its light and
		// signature and cannot succeed by taking the first slot.
		projectedShadowMapCacheEntry_t &e = StoreProjected(2, 40);
		e.lightIndex = 6;
		// The signature is built from the same light and view that the lookup gets. One that did
		// not match would make the entry look like another light's state or an outdated one.
		e.signature = RB_ShadowMapBuildPassSignatureForView(&light, &view, SHADOW_MAP_PASS_GLOBAL, false, false);
		e.cellX = std::stoi(w[2]);
		e.cellY = std::stoi(w[3]);
		e.tileSize = std::stoi(w[6]);
		e.tilesPerSide = std::stoi(w[7]);
		e.cascadeCount = std::stoi(w[8]);
		// The block's edge in cells, rounded up. The first row has 1024 * 2 = 2048 texels, and
		// (2048 + 255) / 256 gives 8 cells; the last has 256 texels, and (256 + 127) / 128 gives
		// 2.
		e.span = (e.tileSize * e.tilesPerSide + g_shadowMapAtlasCellSize - 1) / g_shadowMapAtlasCellSize;
		e.storedFrame = 33;
		e.state.valid = true;
		const bool grid = e.cascadeCount > 1;
		// Rectangles relative to the block, as left, low edge, right, high edge. In a grid,
		// cascade 3 has column 1 and row 1 and covers 0.5 to 1 on both axes; a single cascade
		// covers 0 to 1. All four are filled even when fewer cascades are in use, because the loop
		// below compares all four.
		for (int c = 0; c < 4; c++) {
			const float col = grid ? float(c % 2) : 0.0f, row = grid ? float(c / 2) : 0.0f, size = grid ? 0.5f : 1.0f;
			e.state.projectedAtlasRect[c][0] = col * size;
			e.state.projectedAtlasRect[c][1] = row * size;
			e.state.projectedAtlasRect[c][2] = (col + 1) * size;
			e.state.projectedAtlasRect[c][3] = (row + 1) * size;
		}
		shadowMapArb2AtlasSlot_s slot;
		ASSERT_TRUE(RB_ShadowMapProjectedAtlasSlotForLight(&light, &view, slot)) << cases[i];
		EXPECT_EQ(slot.lightIndex, 6);
		EXPECT_EQ(slot.contentFrame, 33);
		EXPECT_EQ(slot.atlasGeneration, atlas.storageGeneration);
		// The answer's rectangles follow the second '|'.
		std::istringstream rects(answers[i].substr(answers[i].rfind('|') + 1));
		for (int c = 0; c < 4; c++) {
			for (int k = 0; k < 4; k++) {
				double want = 0.0;
				rects >> want;
				EXPECT_NEAR(slot.atlasRects[c][k], want, 1e-6) << cases[i] << " cascade " << c << " edge " << k;
			}
		}
		// Used by the modern path under the stored generation only.
		backEnd.frameCount = 50;
		// One generation too high: the entry's last-used frame must stay at the stored 40. The
		// next call differs only in giving the right generation and moves it to 50.
		RB_ShadowMapProjectedAtlasSlotMarkUsed(6, e.signature, slot.atlasGeneration + 1, e.cellX, e.cellY, e.span);
		EXPECT_EQ(e.lastUsedFrame, 40);
		RB_ShadowMapProjectedAtlasSlotMarkUsed(6, e.signature, slot.atlasGeneration, e.cellX, e.cellY, e.span);
		EXPECT_EQ(e.lastUsedFrame, 50);
	}
	// A block recorded far outside the atlas is refused, not wrapped into it.
	shadowMapArb2AtlasSlot_s slot;
	// A cell this large overflows a 32-bit int as soon as it is multiplied by the cell size, so
	// the range check has to hold without relying on that product.
	g_projectedShadowMapCache[2].cellX = INT_MAX - 1;
	EXPECT_FALSE(RB_ShadowMapProjectedAtlasSlotForLight(&light, &view, slot));
	// Zero is the last row's own cell x. Putting it back and finding the slot again shows that the
	// cell was the only cause of the refusal.
	g_projectedShadowMapCache[2].cellX = 0;
	ASSERT_TRUE(RB_ShadowMapProjectedAtlasSlotForLight(&light, &view, slot));
	// The same image name, a new storage: the slot is refused.
	atlas.storageGeneration++;
	EXPECT_FALSE(RB_ShadowMapProjectedAtlasSlotForLight(&light, &view, slot));
	// A refused slot still names the light it was asked about, so a caller can tell this from the
	// case below, where there is no light definition and the index is -1.
	EXPECT_EQ(slot.lightIndex, 6);
	// Another map's view: refused before any lookup.
	atlas.storageGeneration--;
	// The storage generation has just been put back, so the changed CRC is now the only
	// difference.
	world.worldCrc++;
	EXPECT_FALSE(RB_ShadowMapProjectedAtlasSlotForLight(&light, &view, slot));
	// This both tests a light without a definition and drops the pointer to the local def before
	// it goes out of scope.
	light.def = nullptr;
	EXPECT_FALSE(RB_ShadowMapProjectedAtlasSlotForLight(&light, &view, slot));
	EXPECT_EQ(slot.lightIndex, -1);
}

// A set of resources counts as good only if its recorded generation equals the current context
// generation. The two sets are judged apart: with 3 and 4 against 4, the projected set is stale
// and the point set good. With 4 and 4 against 5, a newer context makes both stale.
TEST_F(ShadowMapCachesTest, ResourcesAreKnownGoodOnlyInTheGenerationTheirEnsureSucceeded) {
	const int32_t savedProjected = g_shadowMapProjectedResourcesOkGeneration;
	const int32_t savedPoint = g_shadowMapPointResourcesOkGeneration;
	const int32_t savedGeneration = tr.glContextGeneration;
	struct {
		int32_t projected, point, current;
		bool wantProjected, wantPoint;
	} const cases[] = {
	    {-1, -1, 0, false, false}, {4, -1, 4, true, false}, {4, 4, 4, true, true}, {3, 4, 4, false, true},
	    {4, 4, 5, false, false},
	};
	for (const auto &c : cases) {
		g_shadowMapProjectedResourcesOkGeneration = c.projected;
		g_shadowMapPointResourcesOkGeneration = c.point;
		tr.glContextGeneration = c.current;
		EXPECT_EQ(RB_ShadowMapResourcesKnownGood(false), c.wantProjected) << c.projected << " " << c.current;
		EXPECT_EQ(RB_ShadowMapResourcesKnownGood(true), c.wantPoint) << c.point << " " << c.current;
	}
	// These three globals are not covered by the fixture's TearDown, so the test restores them
	// itself.
	g_shadowMapProjectedResourcesOkGeneration = savedProjected;
	g_shadowMapPointResourcesOkGeneration = savedPoint;
	tr.glContextGeneration = savedGeneration;
}

TEST_F(ShadowMapCachesTest, TheBindingsBindThePointCubeOnlyWhileTheActiveSlotIsReady) {
	g_pointShadowMapColorImage = &colourCube;
	g_pointShadowMapDepthImage = &depthCube;
	g_pointShadowMapRenderTexture = &cubeTarget;
	backEnd.frameCount = 20;
	StorePoint(0, 20);
	pointShadowMapCacheEntry_t &e = g_pointShadowMapCache[0];
	e.lightIndex = 9;
	e.signature = 77;
	// Frame 18 lies before the current frame 20, so the cube's content already exists. The value
	// returns below as the slot's content frame.
	e.renderedFrame = 18;
	// The point bindings are taken from the active slot, so the stored entry must be made the
	// active one as well.
	g_activePointShadowMapCache = &e;
	rendererShadowTextureBindings_s bindings;
	EXPECT_TRUE(RB_ShadowMapTextureBindings(bindings));
	EXPECT_TRUE(bindings.atlasBound);
	EXPECT_EQ(bindings.atlas.texture, 7u);
	EXPECT_EQ(bindings.atlas.width, 4096);
	EXPECT_FALSE(bindings.projectedDepthBound); // no current projected target
	EXPECT_TRUE(bindings.pointCubeBound);
	EXPECT_EQ(bindings.pointCube.target, uint32_t(GL_TEXTURE_CUBE_MAP));
	// Texture 8 is the colour cube. The depth cube is 9, so the number shows which image of the
	// pair was bound.
	EXPECT_EQ(bindings.pointCube.texture, 8u);
	EXPECT_EQ(bindings.pointSlotLightIndex, 9);
	EXPECT_EQ(bindings.pointSlotSignature, 77);
	EXPECT_EQ(bindings.pointSlotContentFrame, 18);
	// Rendered in a later frame than now, or under the other precision: not ready, not bound.
	e.renderedFrame = 21;
	EXPECT_FALSE(RB_ShadowMapTextureBindings(bindings)); // the atlas alone binds no map
	EXPECT_FALSE(bindings.pointCubeBound);
	// The same bindings object was filled with light 9 and frame 18 by the first call. Finding -1
	// here shows that a call which binds no cube also clears the old slot fields.
	EXPECT_EQ(bindings.pointSlotLightIndex, -1);
	EXPECT_EQ(bindings.pointSlotContentFrame, -1);
	// The rendered frame is valid again, which leaves the precision setting as the only reason for
	// the cube to stay unbound.
	e.renderedFrame = 18;
	cvarSystem->SetCVarString("r_shadowMapPointHighPrecision", "1");
	RB_ShadowMapTextureBindings(bindings);
	EXPECT_FALSE(bindings.pointCubeBound);
}

TEST_F(ShadowMapCachesTest, ThePointCubeIsLentOnlyForItsLightWhileReadyAndItsProjectionHolds) {
	KeyTheCachesToTheView();
	kaRenderLightLocal def;
	def.index = 9;
	light.def = &def;
	light.globalOrigin = kaVec3(1.0f, 2.0f, 3.0f);
	g_pointShadowMapColorImage = &colourCube;
	g_pointShadowMapDepthImage = &depthCube;
	g_pointShadowMapRenderTexture = &cubeTarget;
	backEnd.frameCount = 30;
	StorePoint(4, 25);
	pointShadowMapCacheEntry_t &e = g_pointShadowMapCache[4];
	e.lightIndex = 9;
	// The fourth argument is true here and false in the atlas test: it separates the point
	// signature from the projected one for the same light and pass.
	e.signature = RB_ShadowMapBuildPassSignatureForView(&light, &view, SHADOW_MAP_PASS_GLOBAL, true, false);
	e.renderedFrame = 25;
	// The far distance and the origin are the projection that the cube was rendered with. They are
	// taken from the light as it stands now, so the first lookup matches and each later change
	// breaks one condition at a time.
	e.farDistance = R_ShadowMapPointFarDistance(&light);
	e.lightOrigin[0] = 1.0f;
	e.lightOrigin[1] = 2.0f;
	e.lightOrigin[2] = 3.0f;
	g_activePointShadowMapCache = &e;
	shadowMapArb2PointCube_s cube;
	ASSERT_TRUE(RB_ShadowMapPointCubeForLight(&light, &view, cube));
	EXPECT_EQ(cube.lightIndex, 9);
	EXPECT_EQ(cube.faceEdge, 128);
	EXPECT_EQ(cube.contentFrame, 25);
	// Marking light 8 must not touch an entry that belongs to light 9. Marking 9 then moves the
	// last-used frame from 25 to the current frame, 30.
	RB_ShadowMapPointCubeMarkUsed(8);
	EXPECT_EQ(e.lastUsedFrame, 25);
	RB_ShadowMapPointCubeMarkUsed(9);
	EXPECT_EQ(e.lastUsedFrame, 30);
	// The light moved since the cube was rendered.
	light.globalOrigin = kaVec3(1.0f, 2.0f, 3.5f);
	EXPECT_FALSE(RB_ShadowMapPointCubeForLight(&light, &view, cube));
	// The origin goes back first, so that the next refusal can come only from the changed light
	// index.
	light.globalOrigin = kaVec3(1.0f, 2.0f, 3.0f);
	// Another light, or the cube's own light under another face edge.
	def.index = 10;
	EXPECT_FALSE(RB_ShadowMapPointCubeForLight(&light, &view, cube));
	// The refused result reports the light that was asked for, 10, and not the light that owns the
	// cube.
	EXPECT_EQ(cube.lightIndex, 10);
	def.index = 9;
	// The entry's faces are 128 texels wide; asking for 256 makes the stored cube the wrong size
	// although its light matches.
	cvarSystem->SetCVarString("r_shadowMapPointSize", "256");
	EXPECT_FALSE(RB_ShadowMapPointCubeForLight(&light, &view, cube));
	// The def is a local of this test and the light belongs to the fixture, so the pointer is
	// dropped before the def is gone.
	light.def = nullptr;
}

TEST_F(ShadowMapCachesTest, ADepthTileIsNotCopiedFromTheWindowWhenATargetHasNoFramebuffer) {
	// Neither target was ever made current, so neither has a framebuffer.
	EXPECT_FALSE(RB_ShadowMapCopyDepthTile(&atlasTarget, 0, 0, &cubeTarget, 64, 64, 128));
	// The refusal has to come before any GL work. A bind without a copy would already have changed
	// the framebuffer state that the caller relies on.
	EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 0);
	EXPECT_EQ(recGL::Count("glBindFramebuffer"), 0);
}

TEST_F(ShadowMapCachesTest, APendingTimerQueryIsPolledWithoutWaitingAndCountedByPhase) {
	// The first value says whether the slot is pending, the second is the query's GL name, and the
	// fifth picks the phase counted in gpuPending: 2 for the first slot, 4 for the second. Slot 10
	// is not pending and must not be polled, which is why two polls are expected and not three.
	g_shadowMapGpuTimerQuerySlots[3] = {true, 41, 2, 1, 2, 0, 0};
	g_shadowMapGpuTimerQuerySlots[9] = {true, 42, 2, 1, 4, 0, 0};
	g_shadowMapGpuTimerQuerySlots[10] = {false, 43, 2, 1, 4, 0, 0};
	// A non-zero time is put in beforehand, so that a poll which cleared or added to it would
	// show.
	g_shadowMapStats.gpuMsec[2] = 5.0f;
	RB_ShadowMapPollGpuTimerQueries();
	// The recorder answers no result as available: both stay pending and nothing is accounted.
	const recGLCalls polls = recGL::Named("glGetQueryObjectuiv");
	ASSERT_EQ(polls.size(), 2u);
	EXPECT_EQ(polls[0].Int(0), 41);
	EXPECT_EQ(polls[0].Int(1), GL_QUERY_RESULT_AVAILABLE);
	// Reading the result itself makes GL wait until the query has finished. The poll may therefore
	// ask only whether it is available.
	EXPECT_EQ(recGL::Count("glGetQueryObjectui64v"), 0);
	EXPECT_EQ(g_shadowMapStats.gpuPending[2], 1);
	EXPECT_EQ(g_shadowMapStats.gpuPending[4], 1);
	EXPECT_EQ(g_shadowMapStats.gpuPendingTotal, 2);
	EXPECT_EQ(g_shadowMapStats.gpuMsec[2], 5.0f);
	EXPECT_EQ(g_shadowMapStats.gpuQueryCount, 0);
	EXPECT_TRUE(g_shadowMapGpuTimerQuerySlots[3].pending);
}

// A declaration manager holding one light material parsed from text: the demo's default
// projected light, or a variant.
class OneLightMaterialDecls : public NullDeclManager {
public:
	// An empty body leaves both pointers null, so FindMaterial then answers as if the material did
	// not exist. Otherwise the record and the material are made by hand and linked in both
	// directions.
	explicit OneLightMaterialDecls(const std::string &body) {
		if (body.empty()) {
			return;
		}
		record = new kaDeclLocal;
		record->type = DECL_MATERIAL;
		record->name = "lights/defaultProjectedLight";
		material = new kaMaterial;
		material->base = record;
		record->self = material;
		// A text that does not parse still leaves a material to be found; only the record's state
		// tells the two outcomes apart.
		record->declState = material->Parse(body.c_str(), int(body.size())) ? DECL_STATE_PARSED : DECL_STATE_DEFAULTED;
	}
	// The manager owns both objects. The links are cut as each is freed, so neither is left
	// pointing at the other's released memory, and with an empty body there is nothing to free.
	~OneLightMaterialDecls() override {
		if (material != nullptr) {
			material->base = nullptr;
			material->FreeData();
			delete material;
			record->self = nullptr;
			delete record;
		}
	}
	// A copy would hold the same two pointers, and both destructors would delete them.
	OneLightMaterialDecls(const OneLightMaterialDecls &) = delete;
	OneLightMaterialDecls &operator=(const OneLightMaterialDecls &) = delete;
	// Knows one name and returns null for any other. With an empty body that name gives null too,
	// since the material was never made.
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return std::string(name) == "lights/defaultProjectedLight" ? material : nullptr;
	}
	kaDeclLocal *record = nullptr;
	kaMaterial *material = nullptr;
};

// The demo's own text of the default projected light, braces included.
std::string DemoDefaultProjectedLight() {
	const std::string text = ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/materials/lights.mtr");
	const size_t at = text.find("lights/defaultProjectedLight");
	// If the name was not found, the search starts at npos and finds no brace either; the loop
	// condition then keeps the scan from running.
	const size_t open = text.find('{', at);
	int depth = 0;
	for (size_t i = open; at != std::string::npos && open != std::string::npos && i < text.size(); i++) {
		// Counts nested braces up and down, so a text such as "{ a { b } }" goes 1, 2, 1, 0 and
		// ends at the outer brace. Braces inside comments or quotes would be counted as well.
		depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
		if (depth == 0) {
			return text.substr(open, i - open + 1);
		}
	}
	// Reached when the material is absent or its braces do not balance. The self-test checks for
	// an empty string before using the text, because there it would mean an unavailable material.
	return std::string();
}

TEST_F(ShadowMapCachesTest, TheReceiverFallbackSelfTestPrintsItsLinesAndDrawsNothing) {
	const std::string demoLight = DemoDefaultProjectedLight();
	ASSERT_FALSE(demoLight.empty());
	struct Case {
		const char *what;
		std::string material; // empty: the material is unavailable
		bool world;
		bool shadowMaps;
		bool passes;
		const char *line;
	};
	// This line comes first in each row, even in the one that fails, because the caster part is
	// reported before the receiver part.
	const std::string caster = "Shadow caster completeness/scaled-bounds self-test passed\n";
	for (const Case &row : {
	         Case{"no default material", "", false, true, true,
	              "ARB2 receiver fallback self-test passed (default material unavailable)\n"},
	         Case{"no default material, a world", "", true, false, true,
	              "ARB2 receiver fallback self-test passed (default material unavailable)\n"},
	         Case{"the demo's materials", demoLight, true, true, true, "ARB2 receiver fallback self-test passed\n"},
	         Case{"the demo's materials, no world", demoLight, false, true, true,
	              "ARB2 receiver fallback self-test passed\n"},
	         Case{"a light shader without shadows", "{ noShadows }", true, true, true,
	              "ARB2 receiver fallback self-test passed (cache estimate skipped: light support=lightShader-noShadows)\n"},
	         Case{"shadow maps off", demoLight, true, false, false,
	              "ARB2 receiver fallback self-test failed: mixed estimate valid=0 passes=0 receiverFallback=0 fresh=0 "
	              "stencilOnly=0 unshadowed=0\n"},
	     }) {
		SCOPED_TRACE(row.what);
		OneLightMaterialDecls decls(row.material);
		NullDeclManager none;
		kaDeclManager *savedDecls = declManager;
		declManager = row.material.empty() ? static_cast<kaDeclManager *>(&none) : &decls;
		tr.primaryWorld = row.world ? &world : nullptr;
		cvarSystem->SetCVarString("r_useShadowMap", row.shadowMaps ? "1" : "0");
		// The current light is set to a known one, so that the check below can tell whether the
		// self-test puts it back after using lights of its own.
		const viewLight_s *current = &light;
		backEnd.vLight = current;
		Common().Clear();
		recGL::Clear();
		EXPECT_EQ(RB_ShadowMapArb2ReceiverFallbackSelfTest(), row.passes);
		// The globals are restored before the checks: decls is destroyed at the end of the row,
		// and a failing ASSERT_EQ leaves the test at once.
		declManager = savedDecls;
		tr.primaryWorld = nullptr;
		const std::string out = Common().Output();
		EXPECT_EQ(out, caster + row.line);
		EXPECT_EQ(backEnd.vLight, current);
		// Each drawer drew its one complete caster, with every write off, and left the writes as found.
		EXPECT_EQ(recGL::Count("glDrawElements"), 2);
		const recGLCalls masks = recGL::Named("glColorMask");
		// One call turns the colour writes off and one turns them on again for the whole run, so
		// the order of the two can be checked by index.
		ASSERT_EQ(masks.size(), 2u);
		EXPECT_EQ(masks[0], (recGLCall_t{"glColorMask", {0, 0, 0, 0}}));
		EXPECT_EQ(masks[1], (recGLCall_t{"glColorMask", {1, 1, 1, 1}}));
		EXPECT_LT(recGL::Find("glDepthMask"), recGL::Find("glDrawElements"));
		EXPECT_EQ(recGL::Named("glDepthMask").back(), (recGLCall_t{"glDepthMask", {1}}));
	}
}

// The planner's test needs scene packets and a started planner: with neither, or with the feature
// alone, it passes as unavailable and changes none of the user's variables.
TEST_F(ShadowMapCachesTest, ThePlannerTestWithoutAStartedPlannerPassesAsUnavailableAndChangesNothing) {
	OneLightMaterialDecls decls(DemoDefaultProjectedLight());
	kaDeclManager *savedDecls = declManager;
	declManager = &decls;
	const bool savedPackets = rg_bootstrapState.featureSet.scenePackets;
	// Settings a user might have. They are compared after each run, so a self-test that altered
	// one and did not put it back would be caught.
	const std::map<std::string, std::string> user = {{"r_useShadowMap", "0"},
	                                                 {"r_shadows", "0"},
	                                                 {"r_shadowMapCascadeCount", "2"},
	                                                 {"r_shadowMapSize", "2048"},
	                                                 {"r_rendererBenchmarkPreset", "high-end"}};
	for (const auto &[name, value] : user) {
		// emplace keeps a value that is already saved. r_useShadowMap was recorded in SetUp and
		// must not be replaced here, while names that SetUp does not list are added, so TearDown
		// restores them too.
		savedCVars.emplace(name, cvarSystem->GetCVarString(name.c_str()));
		cvarSystem->SetCVarString(name.c_str(), value.c_str());
	}
	for (const bool packets : {false, true}) {
		SCOPED_TRACE(packets ? "scene packets" : "no scene packets");
		rg_bootstrapState.featureSet.scenePackets = packets;
		Common().Clear();
		EXPECT_TRUE(RendererShadowPlanner_RunSelfTest());
		const std::string out = Common().Output();
		// The output is searched and not compared whole, since other lines may be printed around
		// the result; the first check makes sure that none of them reports a failure.
		EXPECT_EQ(out.find("failed"), std::string::npos) << out;
		EXPECT_NE(out.find("RendererShadowPlanner self-test passed (planner unavailable)\n"), std::string::npos) << out;
		for (const auto &[name, value] : user) {
			EXPECT_EQ(cvarSystem->GetCVarString(name.c_str()), value) << name;
		}
	}
	// The feature flag is not a console variable, so TearDown does not restore it and the test has
	// to.
	rg_bootstrapState.featureSet.scenePackets = savedPackets;
	declManager = savedDecls;
}

// Three lights through the real per-view begin and admission walk: each light's renders come
// from the cache estimate of its two passes, its priority from its scissor and whether the view
// is inside it; both go to the oracle, which says which lights the budget admits.
TEST_F(ShadowMapCachesTest, AdmissionsThroughTheBeginStepAndTheEstimateEqualTheOracle) {
	// These three are not in SetUp's list, so they are saved here before being changed.
	for (const char *name : {"r_shadowMapMaxUpdatesPerView", "r_shadowMapSubviewPolicy", "r_shadows"}) {
		savedCVars[name] = cvarSystem->GetCVarString(name);
	}
	cvarSystem->SetCVarString("r_useShadowMap", "1");
	cvarSystem->SetCVarString("r_shadows", "1");
	KeyTheCachesToTheView();
	// Must equal the frame in the priority lines sent to the oracle, since the priority is worked
	// out from it.
	backEnd.frameCount = 500;
	kaMaterial lightShader, surfaceMaterial;
	const float registers[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	// The triangles point at the index array inside the same object, so a copied surface_t would
	// still refer to the original's indexes. The surfaces are therefore filled in place and linked
	// by address.
	struct surface_t {
		glIndex_t indexes[3] = {0, 1, 2};
		srfTriangles_s tri{};
		viewEntity_s entity;
		drawSurf_s surf;
	};
	// Receivers the stock receiver can draw, one needing the fallback, and a caster.
	surface_t receivers[3], fallback, caster;
	for (surface_t *r : {&receivers[0], &receivers[1], &receivers[2], &fallback, &caster}) {
		r->tri.numIndexes = 3;
		r->tri.indexes = r->indexes;
		r->surf.triangles = &r->tri;
		r->surf.entity = &r->entity;
		r->surf.surfMaterial = &surfaceMaterial;
		r->surf.registers = registers;
	}
	// A surface without a material is one the stock receiver cannot draw, which makes it the
	// fallback receiver.
	fallback.surf.surfMaterial = nullptr;
	kaRenderLightLocal defs[3];
	viewLight_s lights[3];
	for (int i = 0; i < 3; i++) {
		defs[i].index = i;
		lights[i].def = &defs[i];
		lights[i].lightMaterial = &lightShader;
		// The admission walk follows this chain from view.lights, and the null after the third
		// light ends it.
		lights[i].next = i < 2 ? &lights[i + 1] : nullptr;
	}
	view.lights = &lights[0];

	struct lightSetup_t {
		bool local, global, allFallback;
		int scissor; // edge of a square scissor, 0 empty
		bool inside;
	};
	struct Case {
		const char *what;
		int budget;
		bool subview;
		int policy;
		lightSetup_t setup[3];
		std::vector<int> renders; // what the estimate must find per light
	};
	const std::vector<Case> cases = {
	    {"the first needs more than the budget: admitted alone", 1, false, 1,
	     {{true, true, false, 64, true}, {true, false, false, 32, false}, {false, true, false, 16, false}}, {2, 1, 1}},
	    {"the first takes the whole budget", 2, false, 1,
	     {{true, true, false, 64, true}, {true, false, false, 32, false}, {false, true, false, 16, false}}, {2, 1, 1}},
	    {"a larger scissor goes first", 2, false, 1,
	     {{true, false, false, 16, false}, {true, true, false, 8, false}, {false, true, false, 256, false}}, {1, 2, 1}},
	    {"a budget covering every render leaves admissions off", 4, false, 1,
	     {{true, true, false, 64, true}, {true, false, false, 32, false}, {false, true, false, 16, false}}, {2, 1, 1}},
	    {"receivers that all fall back need no render", 1, false, 1,
	     {{true, true, true, 64, true}, {true, false, false, 32, false}, {false, true, false, 16, false}}, {0, 1, 1}},
	    {"no budget", 0, false, 1,
	     {{true, true, false, 64, true}, {true, false, false, 32, false}, {false, true, false, 16, false}}, {2, 1, 1}},
	    {"a subview under the subview policy", 1, true, 1,
	     {{true, true, false, 64, true}, {true, false, false, 32, false}, {false, true, false, 16, false}}, {2, 1, 1}},
	    {"a subview without the policy", 1, true, 0,
	     {{true, false, false, 16, false}, {true, true, false, 8, true}, {false, true, false, 256, false}}, {1, 2, 1}},
	};
	std::vector<std::string> priorityLines;
	for (const Case &row : cases) {
		for (const lightSetup_t &l : row.setup) {
			// The scissor is square, so its edge is given as both width and height. Both other
			// words are "none": no cache entry has been stored for these lights, and they have no
			// descriptor.
			priorityLines.push_back("priority 500 none " + std::to_string(l.scissor) + " " + std::to_string(l.scissor) +
			                        (l.inside ? " 1" : " 0") + " none");
		}
	}
	const std::vector<std::string> priorities = ShadowCacheRulesAnswers(priorityLines);
	// The priorities are indexed as c * 3 + i below, so a short answer would read past the end;
	// the test stops here instead.
	ASSERT_EQ(priorities.size(), cases.size() * 3);
	std::vector<std::string> admitLines;
	for (size_t c = 0; c < cases.size(); c++) {
		const Case &row = cases[c];
		std::string line = "admit " + std::to_string(row.budget) + (row.subview ? " 1 " : " 0 ") +
		                   std::to_string(row.policy) + " 1";
		for (int i = 0; i < 3; i++) {
			line += " " + std::to_string(i) + ":" + std::to_string(row.renders[size_t(i)]) + ":" +
			        priorities[c * 3 + size_t(i)].substr(std::string("priority ").size());
		}
		admitLines.push_back(line);
	}
	const std::vector<std::string> answers = ShadowCacheRulesAnswers(admitLines);
	ASSERT_EQ(answers.size(), cases.size());
	for (size_t c = 0; c < cases.size(); c++) {
		const Case &row = cases[c];
		SCOPED_TRACE(row.what);
		cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", row.budget);
		cvarSystem->SetCVarInteger("r_shadowMapSubviewPolicy", row.policy);
		view.subview = row.subview;
		for (int i = 0; i < 3; i++) {
			const lightSetup_t &l = row.setup[i];
			viewLight_s &light = lights[i];
			// A mixed chain is the light's own receiver followed by the shared fallback. An
			// all-fallback chain starts at the fallback itself, so no receiver is left that needs
			// a map.
			receivers[i].surf.nextInChain = l.allFallback ? nullptr : &fallback.surf;
			const drawSurf_s *chain = l.allFallback ? &fallback.surf : &receivers[i].surf;
			light.localInteractions = l.local ? chain : nullptr;
			light.globalInteractions = l.global ? chain : nullptr;
			light.staticGlobalCasters = &caster.surf;
			// A global-only caster keeps the two passes' maps apart: two renders for two passes.
			light.staticLocalCasters = l.local && l.global ? &caster.surf : nullptr;
			light.clipRect = kaScreenRect{};
			light.clipRect.left = light.clipRect.bottom = 10;
			// The rectangle includes both edges, hence the -1: an edge of 64 runs from 10 to 73.
			// An edge of 0 gives right = 9, left of left = 10, which is an empty rectangle.
			light.clipRect.right = light.clipRect.top = short(10 + l.scissor - 1);
			light.eyeInsideVolume = l.inside;
			shadowMapArb2CacheEstimate_s estimate;
			RB_ShadowMapEstimateArb2CacheOwnership(&light, &view, estimate);
			EXPECT_TRUE(estimate.valid) << i;
			// The sum is the number of renders the light needs, whether or not the budget lets
			// them through, so this check does not depend on admissions carried over from the
			// previous row.
			EXPECT_EQ(estimate.admittedUpdates + estimate.overBudget, row.renders[size_t(i)]) << i;
			EXPECT_EQ(estimate.passes, (l.local ? 1 : 0) + (l.global ? 1 : 0)) << i;
			// A mixed chain still renders but counts its fallback; an all-fallback chain only counts.
			EXPECT_EQ(estimate.receiverFallback, estimate.passes) << i;
		}
		g_shadowMapAdmissionsActive = true; // the begin step and the walk decide afresh each view
		// The begin step has to run before the walk, as it resets the per-view state that the walk
		// then fills.
		RB_ShadowMapStatsReset();
		RB_ShadowMapBuildUpdateAdmissions();
		std::string got = "admit off";
		if (g_shadowMapAdmissionsActive) {
			got = "admit on";
			for (int a = 0; a < g_shadowMapAdmittedLightCount; a++) {
				got += " " + std::to_string(g_shadowMapAdmittedLightIndexes[a]);
			}
		}
		// The oracle also gives the budget left, which the walk keeps to itself.
		std::string want = answers[c];
		if (want != "admit off") {
			// Cuts out the number after "admit on ". For "admit on 1 2 0" the 1 is the budget
			// left, and what remains is "admit on 2 0". With no admitted light there is no further
			// space, and the text ends after "on".
			const size_t remainingEnd = want.find(' ', std::string("admit on ").size());
			want = "admit on" + (remainingEnd == std::string::npos ? std::string() : want.substr(remainingEnd));
		}
		EXPECT_EQ(got, want) << admitLines[c];
	}
	EXPECT_EQ(cases[0].renders, (std::vector<int>{2, 1, 1}));
	view.subview = false;

	// A static caster of the local chain shadows only the global receivers, as in the light loop:
	// the local pass has no map to render.
	viewLight_s &only = lights[0];
	// The rows above linked the receivers to the fallback surface. Cutting the links leaves one
	// plain receiver in each chain.
	receivers[0].surf.nextInChain = receivers[1].surf.nextInChain = nullptr;
	only.localInteractions = &receivers[0].surf;
	only.globalInteractions = &receivers[1].surf;
	only.staticGlobalCasters = nullptr;
	only.staticLocalCasters = &caster.surf;
	shadowMapArb2CacheEstimate_s estimate;
	EXPECT_TRUE(RB_ShadowMapEstimateArb2CacheOwnership(&only, &view, estimate));
	EXPECT_EQ(estimate.passes, 2);
	// Both passes are counted, but only the global one has a caster: one render is needed, and the
	// local pass is counted as empty.
	EXPECT_EQ(estimate.admittedUpdates + estimate.overBudget, 1);
	EXPECT_EQ(estimate.empty, 1);
	// The lights array is local to this test, so the view is pointed back at the fixture's own
	// light.
	view.lights = &light;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
