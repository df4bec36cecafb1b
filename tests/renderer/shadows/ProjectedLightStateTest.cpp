// The projected light state: cascades fitted to a view inside a projected light, their collapse,
// the whole-light cascade, the hash the caches key on, the contract's rules one broken invariant
// at a time, and the self-tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/system/CVarScope.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A projected light at the origin looking along +x: s/w = 0.5 + y/x, t/w = 0.5 + z/x, w = x/1000,
// depth 0..1 over x 0..2000.
struct plsLight_s {
	kaRenderLightLocal def;
	viewLight_s light;
	// light.def points at the def stored beside it, so an instance has to stay where it was built.
	// A copy would still point at the first one's def and would read its parms, not its own.
	plsLight_s() {
		def.parms = renderLight_s{};
		def.parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		def.parms.projTarget = kaVec3(1000.0f, 0.0f, 0.0f);
		def.parms.projRight = kaVec3(0.0f, -500.0f, 0.0f);
		def.parms.projUp = kaVec3(0.0f, 0.0f, 500.0f);
		def.parms.lightRadius = kaVec3(1000.0f, 1000.0f, 1000.0f);
		light.def = &def;
		light.radius = def.parms.lightRadius;
		// The rows are s, t, w and depth, in that order. Take the point (1000, 500, 0): s = 0.5 +
		// 0.5 = 1 and w = 1, so s/w = 1, the edge of the map at 45 degrees, and its depth is
		// 0.0005 * 1000 = 0.5. Behind the light x is negative and so is w, which the collapse
		// cases rely on.
		light.projectionPlanes[0] = kaPlane(0.0005f, 0.001f, 0.0f, 0.0f);
		light.projectionPlanes[1] = kaPlane(0.0005f, 0.0f, 0.001f, 0.0f);
		light.projectionPlanes[2] = kaPlane(0.001f, 0.0f, 0.0f, 0.0f);
		light.projectionPlanes[3] = kaPlane(0.0005f, 0.0f, 0.0f, 0.0f);
	}
};

// A view with a 40-degree field looking along +x from origin: inside the light's 90 degrees.
std::unique_ptr<viewDef_s> PlsView(const kaVec3 &origin) {
	auto view = std::make_unique<viewDef_s>();
	view->request.fovX = view->request.fovY = 40.0f;
	view->request.origin = origin;
	view->request.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	return view;
}

// Cascades on with their shipped settings.
struct plsCascadeSettings_s {
	// A test that wants another value has to declare its own scope after this struct, as the far
	// map test does for the count and the far map; declared before it, the value would be
	// overwritten here. The near plane of 3 and the reach of 1536 reappear as literal slice ranges
	// in the tests below.
	kaCVarScope csm{"r_shadowMapCSM", "1"};
	kaCVarScope projected{"r_shadowMapProjectedCSM", "1"};
	kaCVarScope count{"r_shadowMapCascadeCount", "4"};
	kaCVarScope farMap{"r_shadowMapCascadeFarMap", "0"};
	kaCVarScope distance{"r_shadowMapCascadeDistance", "1536"};
	kaCVarScope stabilize{"r_shadowMapCascadeStabilize", "1"};
	kaCVarScope pad{"r_shadowMapProjectionPad", "0.15"};
	kaCVarScope znear{"r_znear", "3"};
};

// The comparison is exact, with no tolerance, because the stabilised planes are expected to give
// an equal hash as well. The loop runs over a's cascades and the counts are compared last, so two
// states with different counts give false whichever way the planes turn out.
bool PlsSamePlanes(const shadowMapProjectedLightState_s &a, const shadowMapProjectedLightState_s &b) {
	for (int c = 0; c < a.cascadeCount; c++) {
		for (int p = 0; p < 4; p++) {
			if (a.projectedClipPlanes[c][p] != b.projectedClipPlanes[c][p]) {
				return false;
			}
		}
	}
	return a.cascadeCount == b.cascadeCount;
}

// The renderer's cvars registered, so the settings read what the tests set.
class ProjectedLightStateTest : public ::testing::Test {
protected:
	// gtest constructs the fixture, and with it the console member, before it calls SetUp, so the
	// console systems exist by the time the cvars register.
	void SetUp() override { kaCVar::RegisterStaticVars(); }
	ScopedConsoleSystems console;
};

// Returns the text the validator leaves in reason, "ok" for a state that passes. The validator's
// own return value is dropped, as the text says more. If no reason were written the result would
// stay null, which EXPECT_STREQ reports as a failed comparison.
const char *PlsContract(const viewLight_s *light, const shadowMapProjectedLightState_s &state) {
	const char *reason = nullptr;
	RB_ShadowMapValidateProjectedStateContract(light, state, &reason);
	return reason;
}

TEST_F(ProjectedLightStateTest, TheFloatStepHashesBothZerosAsZeroBits) {
	// One step is (h ^ bits) * 16777619 in 32-bit wrapping arithmetic. -0.0f has the bits
	// 0x80000000 yet compares equal to 0.0f, so without folding the two together, planes that
	// compare equal could hash differently. Other values keep their sign bit, as 1 and -1 show.
	const int h = 0x12345678;
	struct Case {
		float value;
		uint32_t want;
	};
	const Case cases[] = {
	    {0.0f, 0x20641ee8u},
	    {-0.0f, 0x20641ee8u},
	    {1.0f, (uint32_t(h) ^ 0x3f800000u) * 16777619u},
	    {-1.0f, (uint32_t(h) ^ 0xbf800000u) * 16777619u},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(uint32_t(R_ShadowMapHashFloat(h, c.value)), c.want) << c.value;
	}
	// Ties the literal in the two zero cases to the formula: xor with zero bits leaves h as it is,
	// so only the multiplication remains.
	EXPECT_EQ(uint32_t(h) * 16777619u, 0x20641ee8u);
}

TEST_F(ProjectedLightStateTest, ANegativePadActsAsNoPad) {
	// The scale is 1 / (1 + 2 * pad), as the pad is added on both sides: 0.15 gives 1 / 1.3. A
	// negative pad counts as 0; taken literally, -0.5 would make the divisor zero.
	EXPECT_FLOAT_EQ(R_ShadowMapProjectionScale(-0.5f), 1.0f);
	EXPECT_FLOAT_EQ(R_ShadowMapProjectionScale(0.0f), 1.0f);
	EXPECT_FLOAT_EQ(R_ShadowMapProjectionScale(0.15f), 1.0f / 1.3f);
	// A pad the cvar cannot hold still builds unpadded planes.
	kaCVarScope pad("r_shadowMapProjectionPad", "-0.5");
	EXPECT_EQ(R_ShadowMapProjectionPad(), 0.0f);
	plsLight_s l;
	kaPlane planes[4];
	R_ShadowMapBuildClipPlanes(l.light.projectionPlanes, planes);
	// The clip x row is 2 * s - w, which takes s/w from 0..1 to -1..1. Its x term is 0.001 - 0.001
	// = 0 and its y term 2 * 0.001 = 0.002, both unscaled because the pad counts as zero.
	EXPECT_FLOAT_EQ(planes[0][0], 2.0f * 0.0005f - 0.001f);
	EXPECT_FLOAT_EQ(planes[0][1], 0.002f);
}

TEST_F(ProjectedLightStateTest, TheLadderCoversEveryExtentUpToTheWholeRangeAndKeepsItsRungs) {
	const int t = 1024;
	// Starts at 1/1024, one texel of a 1024 map, and climbs by 7 percent a step. The last three
	// values, about 1.04, 1.11 and 1.19, lie past the whole range and take the clamping branch.
	for (float x = std::ldexp(1.0f, -10); x < 1.2f; x *= 1.07f) {
		const float q = R_ShadowMapQuantizeCascadeExtent(x, t);
		// A rung has to quantise to itself exactly. If it moved up to the next one, an extent that
		// was quantised twice would grow and the window would change with no change in the view.
		EXPECT_EQ(R_ShadowMapQuantizeCascadeExtent(q, t), q) << x;
		EXPECT_LE(q, 1.0f) << x;
		if (x <= 1.0f) {
			// Rounding goes up, as a window rounded down would be narrower than the slice it was
			// fitted to and would cut receivers off at its edge.
			EXPECT_GE(q, x) << x;
		} else {
			EXPECT_EQ(q, 1.0f) << x;
		}
	}
}

TEST_F(ProjectedLightStateTest, ASubTexelMoveKeepsTheStabilisedCascadesAndTheirHash) {
	plsCascadeSettings_s settings;
	plsLight_s l;
	const auto view = PlsView(kaVec3(200.0f, 0.0f, 0.0f));
	shadowMapProjectedLightState_s before, after;
	R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, before);
	// These have to hold before the comparison means anything: a collapsed state carries the base
	// planes, which don't depend on the view, and would pass as unchanged after a move of any
	// size.
	ASSERT_TRUE(before.valid);
	ASSERT_FALSE(before.collapsed);
	ASSERT_EQ(before.cascadeCount, 4);
	EXPECT_STREQ(PlsContract(&l.light, before), "ok");
	// At the near end of the first slice, x = 203, this shifts y/x by 0.001 / 203, about 0.000005,
	// while a texel of the unfitted 1024 map is about 0.001 wide. Even a window a hundredth as
	// wide would move by less than one texel.
	view->request.origin.y += 0.001f;
	R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, after);
	EXPECT_TRUE(PlsSamePlanes(before, after));
	EXPECT_EQ(R_ShadowMapProjectedStateHash(7, before), R_ShadowMapProjectedStateHash(7, after));
	// Many texels away the windows follow the view.
	view->request.origin.y += 40.0f;
	// At x = 203 the 40 units are 40 / 203 * 1024, about 202 texels of the unfitted map, and still
	// about 24 at x = 1736, where the cascades end. Snapping to texels can't hide a move of that
	// size.
	R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, after);
	EXPECT_FALSE(PlsSamePlanes(before, after));
	EXPECT_NE(R_ShadowMapProjectedStateHash(7, before), R_ShadowMapProjectedStateHash(7, after));
}

TEST_F(ProjectedLightStateTest, ASliceReachingBehindTheLightCollapsesToOneMap) {
	plsCascadeSettings_s settings;
	plsLight_s l;
	struct Case {
		float viewX;
		int reason;
		const char *name;
	};
	// From 50 behind the light the first slice straddles it; from 500 behind it lies wholly behind.
	const Case cases[] = {{-50.0f, SHADOW_MAP_FALLBACK_MIXED_W, "mixed-w-signs"},
	                      {-500.0f, SHADOW_MAP_FALLBACK_INSUFFICIENT_SAMPLES, "insufficient-valid-samples"}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const auto view = PlsView(kaVec3(c.viewX, 0.0f, 0.0f));
		shadowMapProjectedLightState_s s;
		R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, s);
		ASSERT_TRUE(s.valid);
		EXPECT_TRUE(s.collapsed);
		EXPECT_EQ(s.fallbackReason, c.reason);
		EXPECT_STREQ(R_ShadowMapProjectedFallbackReasonName(s.fallbackReason), c.name);
		// In both cases the first slice already fails. The request for four cascades stays on
		// record while cascadeCount and atlasGrid drop to 1, so the state still tells a collapse
		// from a light that was given one map to begin with.
		EXPECT_EQ(s.fallbackCascade, 0);
		EXPECT_EQ(s.requestedCascades, 4);
		EXPECT_EQ(s.cascadeCount, 1);
		EXPECT_EQ(s.atlasGrid, 1);
		EXPECT_EQ(s.cascadeFits[0].mixedW, c.reason == SHADOW_MAP_FALLBACK_MIXED_W);
		EXPECT_EQ(s.cascadeFits[0].reason, c.reason);
		// The single map takes over the whole cascaded range, from r_znear to the cascade
		// distance, not just the first slice's share of it.
		EXPECT_FLOAT_EQ(s.sliceNear[0], 3.0f);
		EXPECT_FLOAT_EQ(s.sliceFar[0], 1536.0f);
		for (int p = 0; p < 4; p++) {
			// Compared exactly, since the collapse is expected to reuse the base planes as they
			// are; a window left over from the failed fit would show up here.
			EXPECT_EQ(s.projectedClipPlanes[0][p], s.projectedBaseClipPlanes[p]) << p;
		}
		EXPECT_STREQ(PlsContract(&l.light, s), "ok");
	}
}

TEST_F(ProjectedLightStateTest, TheFarMapWithTwoCascadesFitsOneToTheReachAndHoldsTheWholeLight) {
	plsCascadeSettings_s settings;
	// With the far map on, one of the two cascades is given to the whole light, so just one is
	// fitted and it has to span 3..1536 by itself.
	kaCVarScope count("r_shadowMapCascadeCount", "2"), farMap("r_shadowMapCascadeFarMap", "1");
	plsLight_s l;
	const auto view = PlsView(kaVec3(200.0f, 0.0f, 0.0f));
	shadowMapProjectedLightState_s s;
	R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, s);
	ASSERT_TRUE(s.valid);
	ASSERT_FALSE(s.collapsed);
	EXPECT_EQ(s.cascadeCount, 2);
	EXPECT_EQ(s.wholeLightCascade, 1);
	EXPECT_TRUE(s.cascadeFits[0].fitted);
	// The whole-light cascade goes through no fit, so its record stays untouched; its planes are
	// checked against the base planes below.
	EXPECT_FALSE(s.cascadeFits[1].attempted);
	EXPECT_FLOAT_EQ(s.sliceNear[0], 3.0f);
	EXPECT_FLOAT_EQ(s.sliceFar[0], 1536.0f);
	EXPECT_FLOAT_EQ(s.cascadeSplitDepths[0], 1536.0f);
	EXPECT_FLOAT_EQ(s.sliceNear[1], 1536.0f);
	// The light's depth reaches past the cascades: the whole map ends where the light does.
	EXPECT_FLOAT_EQ(s.sliceFar[1], 2000.0f);
	// The split isn't the end of the slice: sliceFar is 2000, where the light's depth row reaches
	// 1, while the last split is pushed out to 1e30.
	EXPECT_EQ(s.cascadeSplitDepths[1], 1e30f);
	for (int p = 0; p < 4; p++) {
		EXPECT_EQ(s.projectedClipPlanes[1][p], s.projectedBaseClipPlanes[p]) << p;
	}
	EXPECT_NE(s.projectedClipPlanes[0][0], s.projectedBaseClipPlanes[0]);
	EXPECT_STREQ(PlsContract(&l.light, s), "ok");
}

TEST_F(ProjectedLightStateTest, TheHashIgnoresFitCountersAndSeesEveryPlaneValue) {
	plsCascadeSettings_s settings;
	plsLight_s l;
	const auto view = PlsView(kaVec3(200.0f, 0.0f, 0.0f));
	shadowMapProjectedLightState_s s;
	R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, s);
	const int h = R_ShadowMapProjectedStateHash(3, s);
	shadowMapProjectedLightState_s counters = s;
	// The fit counters, the pad and the atlas rect are changed together, and the hash must not
	// move. The pad still reaches the hash through the planes it scales, so changing
	// r_shadowMapProjectionPad isn't lost by leaving the field out.
	counters.cascadeFits[2].validSamples = 5;
	counters.cascadeFits[2].behindSamples = 9;
	counters.projectionPad = 0.5f;
	counters.projectedAtlasRect[1][0] = 0.25f;
	EXPECT_EQ(R_ShadowMapProjectedStateHash(3, counters), h);
	for (int c = 0; c < 4; c++) {
		shadowMapProjectedLightState_s plane = s;
		// One value in the t row of each cascade in turn. Starting from a fresh copy of s keeps
		// the changes from adding up, so a cascade missing from the hash would fail under its own
		// index.
		plane.projectedClipPlanes[c][1][2] += 1e-3f;
		EXPECT_NE(R_ShadowMapProjectedStateHash(3, plane), h) << c;
	}
}

TEST_F(ProjectedLightStateTest, EachContractRuleNamesTheInvariantBrokenInIt) {
	plsCascadeSettings_s settings;
	plsLight_s l;
	const auto view = PlsView(kaVec3(200.0f, 0.0f, 0.0f));
	shadowMapProjectedLightState_s cascaded, collapsed, single;
	R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, cascaded);
	// The same view is moved to 50 behind the light, where the mixed signs of w force the
	// collapse. It stays there for the single state built further down.
	view->request.origin = kaVec3(-50.0f, 0.0f, 0.0f);
	R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, collapsed);
	ASSERT_STREQ(PlsContract(&l.light, cascaded), "ok");
	ASSERT_STREQ(PlsContract(&l.light, collapsed), "ok");
	ASSERT_TRUE(collapsed.collapsed);

	plsLight_s cube;
	cube.def.parms.isPointLight = true;
	cube.light.isPoint = true;

	using breaker = std::function<void(shadowMapProjectedLightState_s &)>;
	enum { CASCADED, COLLAPSED, SINGLE };
	struct Case {
		const char *reason;
		int base;
		// A std::function and not a plain function pointer, because some of the breakers capture
		// nan. Each one changes a copy of a passing state, and the validator reports one reason,
		// so a breaker must not trip another rule that would be reported first.
		breaker brk;
		const viewLight_s *light;
	};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const Case cases[] = {
	    {"null light", CASCADED, [](auto &) {}, nullptr},
	    {"point light reached projected path", CASCADED, [](auto &) {}, &cube.light},
	    {"state not valid", CASCADED, [](auto &s) { s.valid = false; }, &l.light},
	    {"invalid projected projection pad or scale", CASCADED, [](auto &s) { s.projectionScale += 0.01f; }, &l.light},
	    {"projected base clip planes do not match padded light projection", CASCADED,
	     [](auto &s) { s.projectedBaseClipPlanes[0][3] += 0.01f; }, &l.light},
	    {"cascade count outside projected-state limits", CASCADED, [](auto &s) { s.cascadeCount = 5; }, &l.light},
	    {"requested cascade count differs from classification", CASCADED, [](auto &s) { s.requestedCascades = 3; },
	     &l.light},
	    {"invalid tile size or atlas grid", CASCADED, [](auto &s) { s.tileSize = 0; }, &l.light},
	    {"projected sample fit accounting is inconsistent", CASCADED, [](auto &s) { s.cascadeFits[1].validSamples--; },
	     &l.light},
	    {"projected fallback reason does not match sample validation", COLLAPSED,
	     [](auto &s) { s.fallbackReason = SHADOW_MAP_FALLBACK_INSUFFICIENT_SAMPLES; }, &l.light},
	    {"invalid projected cascade fallback", COLLAPSED,
	     [](auto &s) {
		     // The grid changes along with the count, so the two still fit each other and the
		     // broken fallback is what gets reported, not the tile and grid rule. The single case
		     // below does the same.
		     s.cascadeCount = 2;
		     s.atlasGrid = 2;
	     },
	     &l.light},
	    {"CSM projected state does not match classification", CASCADED, [](auto &s) { s.cascadeCount = 3; }, &l.light},
	    {"single projected state has multiple cascades", SINGLE,
	     [](auto &s) {
		     s.cascadeCount = 2;
		     s.atlasGrid = 2;
	     },
	     &l.light},
	    {"projected atlas rect outside bounds", CASCADED, [](auto &s) { s.projectedAtlasRect[1][2] = 1.5f; }, &l.light},
	    {"projected clip planes contain invalid values", CASCADED,
	     [nan](auto &s) { s.projectedClipPlanes[1][0][0] = nan; }, &l.light},
	    {"projected slice range is invalid", CASCADED, [](auto &s) { s.sliceFar[2] = s.sliceNear[2]; }, &l.light},
	    {"projected depth range is invalid", CASCADED, [](auto &s) { s.depthRange[1] = 0.0f; }, &l.light},
	    // The texel measures the receivers bias by are held to the same rule.
	    {"projected depth range is invalid", CASCADED,
	     [](auto &s) { s.worldTexelSize[2] = std::numeric_limits<float>::infinity(); }, &l.light},
	    {"projected depth range is invalid", COLLAPSED, [nan](auto &s) { s.texelDepthBias[0] = nan; }, &l.light},
	    {"projected slice ranges are not monotonic", CASCADED, [](auto &s) { s.sliceNear[2] = s.sliceFar[1] - 1.0f; },
	     &l.light},
	    {"projected split depths are not monotonic", CASCADED,
	     [](auto &s) { s.cascadeSplitDepths[1] = s.cascadeSplitDepths[0]; }, &l.light},
	    {"projected cascade depth/Q rows diverge from the base convention", CASCADED,
	     [](auto &s) { s.projectedClipPlanes[1][3][3] += 0.5f; }, &l.light},
	    {"projected cascade bias depth normalization is not uniform", CASCADED, [](auto &s) { s.depthRange[2] += 0.5f; },
	     &l.light},
	};
	{
		// The single state is built and checked inside this scope, since the contract compares a
		// state with the classification the cvars give. With CSM back on, an untouched single
		// state would no longer match it.
		kaCVarScope off("r_shadowMapCSM", "0");
		R_BuildShadowMapProjectedLightState(&l.light, view.get(), 1024, single);
		ASSERT_STREQ(PlsContract(&l.light, single), "ok");
		for (const Case &c : cases) {
			if (c.base == SINGLE) {
				shadowMapProjectedLightState_s s = single;
				c.brk(s);
				EXPECT_STREQ(PlsContract(c.light, s), c.reason);
			}
		}
	}
	for (const Case &c : cases) {
		if (c.base != SINGLE) {
			shadowMapProjectedLightState_s s = c.base == CASCADED ? cascaded : collapsed;
			c.brk(s);
			EXPECT_STREQ(PlsContract(c.light, s), c.reason);
		}
	}
}

TEST_F(ProjectedLightStateTest, AParallelLightsMapSpansItsBoxGrownByThePad) {
	kaCVarScope pad("r_shadowMapProjectionPad", "0.25");
	// 1 + 2 * 0.25, the pad added on both sides.
	const float padScale = 1.5f;
	srfTriangles_s frustum = {};
	// The box is off centre in x and z, with its middle at (10, 0, 10), so planes centred on the
	// light's origin would fail the case that uses these bounds.
	frustum.bounds[0] = kaVec3(-10.0f, -20.0f, -30.0f);
	frustum.bounds[1] = kaVec3(30.0f, 20.0f, 50.0f);
	struct Case {
		const char *what;
		kaVec3 center;
		bool withBounds;
		kaVec3 lo, hi;
	};
	const Case cases[] = {
	    {"from above, the radius box", kaVec3(0.0f, 0.0f, 1.0f), false, kaVec3(-100, -60, -40), kaVec3(100, 60, 40)},
	    {"from above, the definition's bounds", kaVec3(0.0f, 0.0f, 1.0f), true, frustum.bounds[0], frustum.bounds[1]},
	    {"slanted, the radius box", kaVec3(1.0f, 2.0f, 3.0f), false, kaVec3(-100, -60, -40), kaVec3(100, 60, 40)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		plsLight_s l;
		l.def.parms.isParallel = true;
		l.light.isParallel = true;
		l.def.parms.lightCenter = c.center;
		l.def.parms.lightRadius = kaVec3(100.0f, 60.0f, 40.0f);
		l.def.frustumTris = c.withBounds ? &frustum : nullptr;
		kaPlane planes[4];
		ASSERT_TRUE(R_ShadowMapBuildParallelClipPlanes(&l.light, planes));
		kaPlane base[4];
		R_ShadowMapBuildBaseClipPlanesForLight(&l.light, base);
		float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
		// The three bits of k pick the corner: k = 5 takes the high x, the low y and the high z.
		// Under a linear projection the extremes of a box lie at its corners, so eight points are
		// enough.
		for (int k = 0; k < 8; k++) {
			const kaVec3 p((k & 1) ? c.hi.x : c.lo.x, (k & 2) ? c.hi.y : c.lo.y, (k & 4) ? c.hi.z : c.lo.z);
			for (int r = 0; r < 3; r++) {
				const float v = planes[r].Distance(p);
				lo[r] = std::min(lo[r], v);
				hi[r] = std::max(hi[r], v);
			}
			// w is 1 at each corner, so there is no perspective divide and the plane distances can
			// be read directly as clip coordinates.
			EXPECT_FLOAT_EQ(planes[3].Distance(p), 1.0f);
			EXPECT_EQ(base[0], planes[0]);
		}
		// The box fills the map less the pad on each side, and the depth row runs 0..1 through it
		// along the light's travel.
		EXPECT_NEAR(lo[0], -1.0f / padScale, 1e-5f);
		EXPECT_NEAR(hi[0], 1.0f / padScale, 1e-5f);
		EXPECT_NEAR(lo[1], -1.0f / padScale, 1e-5f);
		EXPECT_NEAR(hi[1], 1.0f / padScale, 1e-5f);
		EXPECT_NEAR(lo[2], 0.0f, 1e-5f);
		EXPECT_NEAR(hi[2], 1.0f, 1e-5f);
		// The light shines from lightCenter towards the origin. For (0, 0, 1) it travels down -z,
		// so the depth row's normal must point down too, or the depth order of casters and
		// receivers would be reversed.
		kaVec3 travel = -c.center;
		travel.Normalize();
		EXPECT_GT(planes[2].Normal() * travel, 0.0f);
	}
	plsLight_s projected;
	kaPlane planes[4];
	EXPECT_FALSE(R_ShadowMapBuildParallelClipPlanes(&projected.light, planes));
}

TEST_F(ProjectedLightStateTest, ALightTooLargeForFiniteTexelsBreaksTheContract) {
	plsLight_s l;
	// The radius is itself finite, as a float reaches about 3.4e38, but doubling it overflows to
	// infinity. The builder still marks the state valid, and the contract is what turns it down,
	// by its texel size.
	l.light.radius = kaVec3(-3e38f, 0.0f, 0.0f);
	l.def.parms.lightRadius = l.light.radius;
	shadowMapProjectedLightState_s s;
	R_BuildShadowMapProjectedLightState(&l.light, nullptr, 128, s);
	ASSERT_TRUE(s.valid);
	EXPECT_FALSE(std::isfinite(s.worldTexelSize[0]));
	EXPECT_STREQ(PlsContract(&l.light, s), "projected depth range is invalid");
}

TEST_F(ProjectedLightStateTest, TheSelfTestsPassAndPrintTheirPassLines) {
	// Hides the fixture's member of the same name; the output read below comes from this one.
	ScopedFakeCommon console;
	struct Case {
		bool (*run)();
		const char *line;
	};
	const Case cases[] = {
	    {R_ShadowMapDistantPointProjectionSelfTest,
	     "Distant point projection self-test passed: 32 receiver/blocker rays, rotation and translation\n"},
	    {R_ShadowMapCascadeStabilitySelfTest, "ShadowMap cascade stability self-test passed\n"},
	    {R_ShadowMapDistantNormalOffsetSelfTest, "ShadowMap distant normal offset self-test passed: "},
	    {R_ShadowMapCascadeWholeLightSelfTest,
	     "ShadowMap whole-light cascade self-test passed: 3 layouts, receivers past the reach covered\n"},
	};
	for (const Case &c : cases) {
		console.fake.Clear();
		EXPECT_TRUE(c.run()) << console.fake.Output();
		// rfind with position 0 can match just at the start, so this is a prefix test. It lets the
		// normal offset line go on with text of its own after the colon, and it needs the Clear
		// above, as output from the previous run would otherwise come first.
		EXPECT_EQ(console.fake.Output().rfind(c.line, 0), 0u) << console.fake.Output();
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
