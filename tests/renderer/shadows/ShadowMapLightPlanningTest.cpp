// The light-side shadow-map planning: classification, the distant-point switch, the frame windows,
// the live-caster advance, the point cube slots, the atlas fit and the self-test, with the integer
// widths the cvar ranges reach.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ShadowMapLightPlanningTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_ShadowMapResetFrameTiming();
		savedFrame = tr.frameCount;
	}
	void TearDown() override {
		R_ShadowMapResetFrameTiming();
		tr.frameCount = savedFrame;
		shadowMapPlanningBreakFitterForTest = false;
	}
	int savedFrame = 0;
	ScopedConsoleSystems console;
};

TEST_F(ShadowMapLightPlanningTest, LightsTakeCubesProjectedMapsOrCascadesByTheirKindAndTheCvars) {
	kaDeclLocal flashlightName;
	flashlightName.name = "gfx/lights/Flashlight";
	kaMaterial flashlight;
	flashlight.base = &flashlightName;
	enum lightKind_t { PROJECTED, POINT_INSIDE, POINT_DISTANT, PARALLEL, FLASHLIGHT, ONLY_IN_VIEW, HIDDEN_IN_VIEW };
	struct Case {
		const char *what;
		lightKind_t kind;
		bool pointLights, csm;
		int cascadeSetting;
		shadowMapLightClass_t lightClass;
		bool distant;
		int mapKind, mapCount;
	};
	const Case cases[] = {
	    {"a point light with its centre inside its volume", POINT_INSIDE, true, false, 4, SHADOW_MAP_LIGHT_POINT, false,
	     3, 6},
	    {"the centre moved outside: one projected map", POINT_DISTANT, true, false, 4, SHADOW_MAP_LIGHT_POINT, true, 1,
	     1},
	    {"a distant point light cascades with csm", POINT_DISTANT, true, true, 3, SHADOW_MAP_LIGHT_POINT, true, 2, 3},
	    {"without point shadow maps no distant test", POINT_DISTANT, false, true, 4, SHADOW_MAP_LIGHT_POINT, false, 3,
	     6},
	    {"a projected light cascades", PROJECTED, true, true, 4, SHADOW_MAP_LIGHT_PROJECTED, false, 2, 4},
	    {"the flashlight never cascades", FLASHLIGHT, true, true, 4, SHADOW_MAP_LIGHT_PROJECTED, false, 1, 1},
	    {"a light only in one view never cascades", ONLY_IN_VIEW, true, true, 4, SHADOW_MAP_LIGHT_PROJECTED, false, 1,
	     1},
	    {"a light hidden in one view never cascades", HIDDEN_IN_VIEW, true, true, 4, SHADOW_MAP_LIGHT_PROJECTED, false,
	     1, 1},
	    {"a parallel light: at most four cascades", PARALLEL, true, true, 9, SHADOW_MAP_LIGHT_PARALLEL, false, 2, 4},
	    {"a parallel light: two cascades", PARALLEL, true, true, 2, SHADOW_MAP_LIGHT_PARALLEL, false, 2, 2},
	    {"count 1 cascades nothing", PARALLEL, true, true, 1, SHADOW_MAP_LIGHT_PARALLEL, false, 1, 1},
	    {"csm off cascades nothing", PARALLEL, true, false, 4, SHADOW_MAP_LIGHT_PARALLEL, false, 1, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ScopedCVar pointLights(r_shadowMapPointLights, c.pointLights ? "1" : "0");
		ScopedCVar csm(r_shadowMapCSM, c.csm ? "1" : "0");
		ScopedCVar projectedCsm(r_shadowMapProjectedCSM, "1");
		ScopedCVar cascades(r_shadowMapCascadeCount, std::to_string(c.cascadeSetting).c_str());
		kaRenderLightLocal def;
		def.parms.lightRadius = kaVec3(100.0f, 50.0f, 50.0f);
		viewLight_s light;
		light.def = &def;
		switch (c.kind) {
		case POINT_INSIDE:
			def.parms.isPointLight = light.isPoint = true;
			def.parms.lightCenter = kaVec3(99.0f, 0.0f, 0.0f);
			break;
		case POINT_DISTANT:
			def.parms.isPointLight = light.isPoint = true;
			def.parms.lightCenter = kaVec3(102.0f, 0.0f, 0.0f); // past 100 + max(1, 1.02)
			break;
		case PARALLEL:
			def.parms.isPointLight = light.isPoint = true;
			def.parms.isParallel = light.isParallel = true;
			break;
		case FLASHLIGHT:
			light.lightMaterial = &flashlight;
			break;
		case ONLY_IN_VIEW:
			def.parms.onlyInViewId = 3;
			break;
		case HIDDEN_IN_VIEW:
			def.parms.hiddenInViewId = 3;
			break;
		case PROJECTED:
			break;
		}
		const shadowMapLightClassification_s got = R_ClassifyShadowMapLight(&light);
		EXPECT_EQ(got.lightClass, c.lightClass);
		EXPECT_EQ(got.distantPointProjection, c.distant);
		EXPECT_EQ(got.mapKind, c.mapKind);
		EXPECT_EQ(got.mapCount, c.mapCount);
		EXPECT_EQ(got.usesPointCube, c.mapKind == 3);
		EXPECT_EQ(got.usesProjectedMap, c.mapKind != 3);
		EXPECT_EQ(got.cascaded, c.mapKind == 2);
		EXPECT_EQ(got.cascadeCount, c.mapKind == 2 ? c.mapCount : 1);
	}
	flashlight.base = nullptr;
}

TEST_F(ShadowMapLightPlanningTest, TheDistantTestNeedsTheSourceOutsideItsVolumeByAMargin) {
	const float inf = INFINITY;
	struct Case {
		kaVec3 centre, radius;
		bool point, parallel, distant;
	};
	const Case cases[] = {
	    {{0, 0, 0}, {10, 10, 10}, true, false, false},       // a zero centre is never distant
	    {{11.5f, 0, 0}, {10, 10, 10}, true, false, true},    // past 10 + 1
	    {{10.9f, 0, 0}, {10, 10, 10}, true, false, false},   // within the unit margin
	    {{1000, 0, 0}, {985, 10, 10}, true, false, true},    // past 985 + 10
	    {{1000, 0, 0}, {991, 10, 10}, true, false, false},   // the 1% margin, not the unit one
	    {{30, 40, 0}, {20, 20, 20}, true, false, true},      // e = 0.6*20 + 0.8*20 = 28 < 50 - 1
	    {{11.5f, 0, 0}, {10, 10, 10}, true, true, false},    // parallel lights are not point lights here
	    {{11.5f, 0, 0}, {10, 10, 10}, false, false, false},  // nor projected ones
	    {{inf, 0, 0}, {10, 10, 10}, true, false, false},     // non-finite distance
	    {{11.5f, 0, 0}, {inf, 10, 10}, true, false, false},  // non-finite extent
	};
	for (const Case &c : cases) {
		renderLight_s parms = {};
		parms.lightCenter = c.centre;
		parms.lightRadius = c.radius;
		parms.isPointLight = c.point;
		parms.isParallel = c.parallel;
		EXPECT_EQ(R_ShadowMapUsesDistantPointProjection(parms), c.distant)
		    << c.centre.x << "," << c.centre.y << " r " << c.radius.x;
	}
}

TEST_F(ShadowMapLightPlanningTest, FrameWindowsFollowTheSmoothedFrameTimeAndIgnoreImplausibleDeltas) {
	EXPECT_EQ(R_ShadowMapDynamicCasterFramesFor(16.667f), 15);
	EXPECT_EQ(R_ShadowMapMovingLightFramesFor(16.667f), 6);
	for (float bad : {0.0f, -3.0f, NAN, INFINITY}) {
		EXPECT_EQ(R_ShadowMapDynamicCasterFramesFor(bad), 500) << bad;
		EXPECT_EQ(R_ShadowMapMovingLightFramesFor(bad), 2) << bad;
	}
	EXPECT_EQ(R_ShadowMapDynamicCasterFramesFor(1e-30f), 500); // never past the int conversion
	EXPECT_EQ(R_ShadowMapDynamicCasterFramesFor(1000.0f), 2);

	struct Step {
		int msec;
		int dynamic, moving;
	};
	// From msec 0: a first delta of 0 opens the caster window wide; 16 ms frames set it; a frame
	// of 0 or more than a second leaves both windows; a slow frame rises only 5% of the way.
	const Step steps[] = {
	    {0, 500, 2}, {16, 16, 6}, {32, 16, 6}, {32, 16, 6}, {1040, 16, 6}, {1140, 13, 5}, // 16 + 84 x 0.05
	};
	for (const Step &s : steps) {
		R_ShadowMapBeginFrame(s.msec);
		EXPECT_EQ(R_ShadowMapDynamicCasterFrames(), s.dynamic) << s.msec;
		EXPECT_EQ(R_ShadowMapMovingLightFrames(), s.moving) << s.msec;
	}
	// The clock wrapping past INT_MAX is one implausible delta, not an overflow.
	R_ShadowMapBeginFrame(INT_MAX);
	R_ShadowMapBeginFrame(INT_MIN);
	EXPECT_EQ(R_ShadowMapDynamicCasterFrames(), 13);
}

TEST_F(ShadowMapLightPlanningTest, TheLiveCasterFrameTrailsTheFrameCountByTheWindow) {
	int since = 0, updated = 0;
	for (int frame = 900; frame <= 1000; frame++) {
		since = R_ShadowMapAdvanceLiveCasterSince(since, updated, frame, 15);
		updated = frame;
	}
	EXPECT_EQ(since, 985);
	for (int frame = 1001; frame <= 1040; frame++) {
		since = R_ShadowMapAdvanceLiveCasterSince(since, updated, frame, 30);
		updated = frame;
		EXPECT_EQ(since, std::max(985, frame - 30)) << frame;
	}
	// A frame count that went back (a renderer restart) starts over.
	EXPECT_EQ(R_ShadowMapAdvanceLiveCasterSince(985, 1040, 10, 2), 8);
	EXPECT_EQ(R_ShadowMapAdvanceLiveCasterSince(0, 0, INT_MIN, 500), INT_MIN);

	// Through the frame start with the renderer's frame count, and the moving-light test.
	tr.frameCount = 1000;
	R_ShadowMapBeginFrame(0);
	EXPECT_EQ(R_ShadowMapLiveCasterSinceFrame(), 500);
	kaRenderLightLocal def;
	viewLight_s light;
	light.def = &def;
	struct Case {
		int modified;
		bool moving;
	};
	for (const Case &c : {Case{0, false}, Case{-1, false}, Case{997, false}, Case{998, true}, Case{1000, true}}) {
		def.lastModifiedFrameNum = c.modified;
		EXPECT_EQ(R_ShadowMapLightIsMoving(&def, 1000), c.moving) << c.modified;
		EXPECT_EQ(R_ShadowMapMovingLightSkipsCache(&light, 1000), c.moving) << c.modified;
	}
	EXPECT_FALSE(R_ShadowMapLightIsMoving(nullptr, 1000));
	EXPECT_FALSE(R_ShadowMapMovingLightSkipsCache(nullptr, 1000));
}

TEST_F(ShadowMapLightPlanningTest, PointSlotsKeepTwelveAndNeverOverflowTheMemoryProduct) {
	struct Case {
		int wanted, megabytes, face, bytes, hard, slots;
	};
	const Case cases[] = {
	    {64, 512, 512, 4, 96, 64},
	    {64, 64, 2048, 4, 96, 12},     // 64 MiB hold 0.67 cubes: the first twelve still
	    {64, 8192, 2048, 4, 96, 64},   // 8192 MiB is 2^33 bytes: 85 cubes of 96 MiB
	    {96, 8192, 2048, 4, 96, 85},
	    {200, 8192, 128, 4, 200, 96},  // the hard limit never passes 96
	    {10, 64, 2048, 4, 96, 10},     // twelve or fewer are returned as wanted
	    {-1, 512, 512, 4, 96, 0},
	    {64, 512, 512, 4, -5, 0},
	    {64, -7, 512, 4, 96, 12},      // no memory: the twelve
	    {64, 8192, 0, 0, 96, 64},      // a face and texel below 1 count as 1
	    {64, 8192, INT_MAX, INT_MAX, 96, 12}, // the divisor is past 64 bits
	};
	for (const Case &c : cases) {
		EXPECT_EQ(R_ShadowMapPointCacheSlotLimitFor(c.wanted, c.megabytes, c.face, c.bytes, c.hard), c.slots)
		    << c.wanted << " " << c.megabytes << " " << c.face << " " << c.bytes << " " << c.hard;
	}
}

TEST_F(ShadowMapLightPlanningTest, TheFitHalvesLowPriorityTilesFirstAndCountsInWideIntegers) {
	struct Req {
		int size, minSize, cells, copies;
		float priority;
	};
	struct Case {
		const char *what;
		int atlas;
		std::vector<Req> requests;
		std::vector<int> sizes;
		bool fits;
	};
	const std::vector<Case> cases = {
	    {"nothing asked fits", 4096, {}, {}, true},
	    {"larger than the atlas shrinks to the root edge", 5000, {{16384, 128, 1, 1, 1.0f}}, {4096}, true},
	    {"larger than its minimum allows", 4096, {{16384, 8192, 1, 1, 1.0f}}, {8192}, false},
	    {"equal priorities: the later request is halved first", 4096,
	     {{2048, 512, 1, 1, 5.0f}, {4096, 1024, 1, 1, 5.0f}}, {2048, 2048}, true},
	    {"a 16384 tile with two cells costs 2^31 per copy", 16384,
	     {{16384, 4096, 2, 2, 1.0f}, {128, 128, 1, 1, 2.0f}}, {4096, 128}, true},
	    {"a 2^30 block over 64 copies passes 64 bits", 16384,
	     {{1 << 29, 1 << 29, 2, 64, 1.0f}}, {1 << 29}, false},
	    {"a block past 2^30 never fits for free", 16384, {{INT_MAX, INT_MAX, 2, 1, 1.0f}}, {INT_MAX}, false},
	    {"a zero size costs nothing", 4096, {{0, 0, 1, 1, 1.0f}}, {0}, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<shadowMapAtlasRequest_s> requests;
		for (const Req &r : c.requests) {
			requests.push_back({r.size, r.minSize, r.cells, r.copies, r.priority});
		}
		EXPECT_EQ(R_ShadowMapFitAtlasTiles(c.atlas, requests.data(), int(requests.size())), c.fits);
		for (size_t i = 0; i < requests.size(); i++) {
			EXPECT_EQ(requests[i].size, c.sizes[i]) << i;
		}
	}
	// Only the first 64 requests count: the 65th is neither costed nor halved.
	std::vector<shadowMapAtlasRequest_s> many(65, shadowMapAtlasRequest_s{512, 512, 1, 1, 1.0f});
	many[64] = {16384, 128, 1, 1, 0.0f};
	EXPECT_TRUE(R_ShadowMapFitAtlasTiles(4096, many.data(), 65));
	EXPECT_EQ(many[64].size, 16384);

	EXPECT_EQ(R_ShadowMapAtlasBlockEdge(3, 1), 4);
	EXPECT_EQ(R_ShadowMapAtlasBlockEdge(1, 1), 1);
	EXPECT_EQ(R_ShadowMapAtlasBlockEdge(1 << 30, 1), 1 << 30);
	EXPECT_EQ(R_ShadowMapAtlasBlockEdge(1 << 30, 2), 0);
	EXPECT_EQ(R_ShadowMapAtlasRootEdge(5000), 4096);
	EXPECT_EQ(R_ShadowMapAtlasRootEdge(INT_MAX), 1 << 30);
	EXPECT_EQ(R_ShadowMapAtlasRootEdge(0), 0);
	EXPECT_EQ(R_ShadowMapAtlasBlockCapacity(INT_MAX, 1, 1), 1LL << 60);
	EXPECT_EQ(R_ShadowMapProjectedCacheTexelBudgetFor(16, 99999), 16LL * 4096 * 4096);
	EXPECT_TRUE(R_ShadowMapProjectedCacheAdmits(4096LL * 4096, 0, 4096));
	EXPECT_FALSE(R_ShadowMapProjectedCacheAdmits(4096LL * 4096, 1, 4096));
	EXPECT_FALSE(R_ShadowMapProjectedCacheAdmits(LLONG_MAX, LLONG_MAX, 2)); // the sum is not wrapped
}

TEST_F(ShadowMapLightPlanningTest, TheCachePolicySelfTestPassesAndSeesABrokenFitter) {
	EXPECT_TRUE(R_ShadowMapCachePolicySelfTest());
	shadowMapPlanningBreakFitterForTest = true;
	EXPECT_FALSE(R_ShadowMapCachePolicySelfTest());
}

TEST_F(ShadowMapLightPlanningTest, PointReceiverBiasesAreCappedInWorldUnitsAndRaisedForColourCubes) {
	// far 100, size 100: texel term 5 x 1 / 100 = 0.05 beats 0.01 + 0.01; offset 2 x 1 / 100 = 0.02;
	// (0.05 + 0.02) x 100 = 7 world units against a cap of 3.5: everything halves.
	const shadowMapPointReceiverSettings_s capped =
	    R_ClampShadowMapPointReceiverSettings(100.0f, 100, 0.01f, 0.01f, 1.0f, 1.0f, 3.5f);
	EXPECT_FLOAT_EQ(capped.capScale, 0.5f);
	EXPECT_FLOAT_EQ(capped.bias, 0.005f);
	EXPECT_FLOAT_EQ(capped.texelBiasScale, 0.5f);
	const shadowMapPointReceiverSettings_s open =
	    R_ClampShadowMapPointReceiverSettings(NAN, 0, -1.0f, NAN, INFINITY, 2.0f, 0.0f);
	EXPECT_EQ(open.bias, 0.0f);
	EXPECT_EQ(open.normalBias, 0.0f);
	EXPECT_EQ(open.texelBiasScale, 0.0f);
	EXPECT_EQ(open.normalOffset, 2.0f);
	EXPECT_EQ(open.capScale, 1.0f);
	const shadowMapPointReceiverSettings_s none = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
	EXPECT_EQ(R_ShadowMapPointStorageAdjustedReceiverSettings(none, 10.0f, 256, true, true).bias, 0.0f);
	EXPECT_FLOAT_EQ(R_ShadowMapPointStorageAdjustedReceiverSettings(none, 10.0f, 256, false, true).bias, 0.0007324219f);
	EXPECT_FLOAT_EQ(R_ShadowMapPointStorageAdjustedReceiverSettings(none, 10.0f, 256, false, false).bias, 2.306805e-5f);
}

// What the faces turned away from the light come nearer by is the receivers' whole bias at grazing
// incidence, as capped and raised for the cube's storage, and nothing where the debug modes turn the
// receiver bias or the caster offsets off.
TEST_F(ShadowMapLightPlanningTest, TheTurnedAwayCasterOffsetIsTheReceiversBiasAtGrazingIncidence) {
	ScopedCVar bias(r_shadowMapPointBias, "0.0001");
	ScopedCVar normal(r_shadowMapPointNormalBias, "0.001");
	ScopedCVar texel(r_shadowMapTexelBiasScale, "0.45");
	ScopedCVar offset(r_shadowMapNormalOffsetScale, "1");
	ScopedCVar cap(r_shadowMapPointMaxWorldBias, "0");
	ScopedCVar debug(r_shadowMapDebugMode, "0");
	const float grazing = 0.0001f + 0.001f + 0.45f / 512.0f;
	EXPECT_FLOAT_EQ(R_ShadowMapPointTurnedAwayCasterOffset(752.0f, 512, true, false), grazing);
	// A half-float colour cube's constant bias is at least its depth step.
	EXPECT_FLOAT_EQ(R_ShadowMapPointTurnedAwayCasterOffset(752.0f, 512, false, true),
	                grazing - 0.0001f + 0.0007324219f);
	{
		// The demo's lights, far 752 and 512 texels, under the default cap of 4 units: the texel term
		// 5 x 0.45 / 512 beats 0.0011, and with the offset 2 / 512 it is 6.24 units at the far end.
		ScopedCVar capped(r_shadowMapPointMaxWorldBias, "4");
		EXPECT_FLOAT_EQ(R_ShadowMapPointTurnedAwayCasterOffset(752.0f, 512, true, false),
		                grazing * 4.0f / ((5.0f * 0.45f / 512.0f + 2.0f / 512.0f) * 752.0f));
	}
	for (const char *mode : {"8", "10"}) {
		ScopedCVar off(r_shadowMapDebugMode, mode);
		EXPECT_EQ(R_ShadowMapPointTurnedAwayCasterOffset(752.0f, 512, true, false), 0.0f) << mode;
	}
	ScopedCVar none(r_shadowMapPointNormalBias, "0");
	ScopedCVar noTexel(r_shadowMapTexelBiasScale, "0");
	ScopedCVar noBias(r_shadowMapPointBias, "0");
	EXPECT_EQ(R_ShadowMapPointTurnedAwayCasterOffset(752.0f, 512, true, false), 0.0f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
