// The shadow caster rules: the face choice of each culling mode, windings and the light-inside test
// (scaled casters included), the mirror and point-face tests, the cut-out coverage and signature,
// the perforated and translucent stage rules, and the face self-test.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "renderer/grid/Cinematic.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/CasterRulesMaterial.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The matrices are stored by columns, with the translation in elements 12 to 14. The mirror has
// determinant -1 and the flat one 0, as its z column is zero. The NaN and infinite ones put the
// bad value on the diagonal, where it reaches the determinant.
const float kScrIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kScrMirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kScrFlat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const float kScrNan = std::numeric_limits<float>::quiet_NaN();
const float kScrInf = std::numeric_limits<float>::infinity();
const float kScrNanMatrix[16] = {1, 0, 0, 0, 0, kScrNan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kScrInfMatrix[16] = {kScrInf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// A quarter turn about z moved 100 along y: rigid, positive winding.
const float kScrTurned[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 100, 0, 1};

class ShadowCasterRulesTest : public ::testing::Test {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// glConfig is a global, and some of the tests switch its GLSL 1.30 flag. Clearing it
		// before and after keeps that setting from reaching another test, whatever the order they
		// run in.
		glConfig = glDeviceConfig_s{};
	}
	void TearDown() override { glConfig = glDeviceConfig_s{}; }
	ScopedConsoleSystems console;
};

TEST_F(ShadowCasterRulesTest, FaceChoiceFollowsTheModeGeometryWindingAndLight) {
	viewLight_s light;
	// The light's height of 500 decides what holdsLight means: a box reaching 1000 from the origin
	// contains it and one reaching 16 does not.
	light.globalOrigin = kaVec3(0.0f, 0.0f, 500.0f);
	struct Case {
		const char *what;
		int mode;
		bool mirrored, geometry, sealed;
		const float *matrix;
		bool holdsLight; // bounds of 1000 around the origin, else 16 away from the light
		int cull;
		// 0 draws both sides, and 1 and 2 pick a single side. Mirroring swaps 1 and 2 and leaves 0
		// alone. In mode 2 an open caster under a mirroring matrix swaps as well, so a mirrored
		// light and a mirrored matrix cancel out: 2 becomes 1, then 2 again.
		int expected;
	};
	// Mode 1 reads just the material's cull and the light's mirroring. Modes 2 to 4 need a usable
	// matrix and fall back to 0 when the determinant is zero or not finite. A sealed caster around
	// the light gives 0 in modes 2 and 4 but 2 in mode 3, and an open caster gives 0 in mode 4.
	const Case cases[] = {
	    {"mode 0 sealed", 0, false, true, true, kScrIdentity, false, 0, 0},
	    {"mode -2 as 0", -2, true, true, false, kScrMirror, false, 1, 0},
	    {"mode 1 front", 1, false, true, false, kScrIdentity, false, 0, 1},
	    {"mode 1 front mirroring", 1, true, true, false, kScrIdentity, false, 0, 2},
	    {"mode 1 back", 1, false, true, false, kScrIdentity, false, 1, 2},
	    {"mode 1 back mirroring", 1, true, true, false, kScrIdentity, false, 1, 1},
	    {"mode 1 two-sided", 1, true, true, false, kScrIdentity, false, 2, 0},
	    {"mode 1 reads neither geometry nor winding", 1, false, false, true, kScrFlat, true, 0, 1},
	    {"mode 2 open", 2, false, true, false, kScrIdentity, false, 0, 2},
	    {"mode 2 open mirroring", 2, true, true, false, kScrIdentity, false, 0, 1},
	    {"mode 2 open negative winding", 2, false, true, false, kScrMirror, false, 0, 1},
	    {"mode 2 open both", 2, true, true, false, kScrMirror, false, 0, 2},
	    {"mode 2 open two-sided material", 2, false, true, false, kScrIdentity, false, 2, 2},
	    {"mode 2 sealed outside follows the material", 2, false, true, true, kScrIdentity, false, 1, 2},
	    {"mode 2 sealed outside rigid", 2, true, true, true, kScrTurned, false, 0, 2},
	    {"mode 2 sealed around the light", 2, false, true, true, kScrIdentity, true, 0, 0},
	    {"mode 2 sealed mirrored matrix", 2, false, true, true, kScrMirror, false, 0, 0},
	    {"mode 2 without geometry", 2, false, false, false, kScrIdentity, false, 0, 0},
	    {"mode 2 zero determinant", 2, false, true, false, kScrFlat, false, 0, 0},
	    {"mode 2 NaN matrix", 2, false, true, false, kScrNanMatrix, false, 0, 0},
	    {"mode 3 infinite determinant", 3, false, true, true, kScrInfMatrix, false, 0, 0},
	    {"mode 4 zero determinant", 4, false, true, true, kScrFlat, false, 0, 0},
	    {"mode 2 no matrix", 2, false, true, false, nullptr, false, 0, 0},
	    {"mode 3 sealed around the light", 3, false, true, true, kScrIdentity, true, 0, 2},
	    {"mode 3 sealed mirrored", 3, false, true, true, kScrMirror, false, 0, 1},
	    {"mode 4 open", 4, false, true, false, kScrIdentity, false, 0, 0},
	    {"mode 4 sealed outside", 4, true, true, true, kScrIdentity, false, 1, 1},
	    {"mode 4 sealed around the light", 4, false, true, true, kScrIdentity, true, 1, 0},
	};
	for (const Case &c : cases) {
		const float e = c.holdsLight ? 1000.0f : 16.0f;
		const float lo[3] = {-e, -e, -e}, hi[3] = {e, e, e};
		EXPECT_EQ(R_ShadowMapCasterFaces(c.mode, &light, c.mirrored, c.geometry, c.sealed, c.matrix, lo, hi, c.cull),
		          c.expected)
		    << c.what;
	}
}

TEST_F(ShadowCasterRulesTest, TheCullingModeIsClampedAndWindingsNeedTwoSidedUnlessPositive) {
	const struct {
		const char *value;
		int mode;
	} modes[] = {{"-3", 0}, {"0", 0}, {"3", 3}, {"9", 4}};
	// Values outside 0..4 go to the nearest end, -3 to 0 and 9 to 4, so callers see just the modes
	// the face choice handles.
	for (const auto &m : modes) {
		ScopedCVar culling(r_shadowMapCasterCulling, m.value);
		EXPECT_EQ(R_ShadowMapCasterCullingMode(), m.mode) << m.value;
	}
	// The winding is the sign of the determinant of the upper 3x3 part. The turned matrix gives 0
	// * 0 - (-1) * 1 = 1, and its translation plays no part. A determinant that is zero or not
	// finite gives 0, and so does a null matrix.
	const struct {
		const float *matrix;
		int winding;
	} windings[] = {{kScrIdentity, 1}, {kScrTurned, 1}, {kScrMirror, -1}, {kScrFlat, 0},
	                {kScrNanMatrix, 0}, {kScrInfMatrix, 0}, {nullptr, 0}};
	for (const auto &w : windings) {
		EXPECT_EQ(R_ShadowMapCasterTransformWinding(w.matrix), w.winding);
		// A mirrored transform needs two sides just as a degenerate one does. The mode 2 case of
		// an open caster with negative winding still picks one side, so the face choice is not
		// simply this answer.
		EXPECT_EQ(R_ShadowMapCasterTransformNeedsTwoSided(w.matrix), w.winding <= 0);
	}
}

TEST_F(ShadowCasterRulesTest, TheLightInsideTestMeasuresInTheCastersOwnUnits) {
	// The box stays the same in the caster's own space, and the light is carried into it by the
	// inverse of the matrix. Scaled by 2, a light at 12 lands on 6, inside the half size of 8, and
	// one at 17 lands on 8.5, outside.
	const float lo[3] = {-8, -8, -8}, hi[3] = {8, 8, 8};
	const float scaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
	const float halved[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
	const float movedScaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 100, 0, 0, 1};
	const float singular[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	struct Case {
		const char *what;
		const float *matrix;
		kaVec3 origin;
		bool inside;
	};
	// With a translation, the offset comes off before the scale: (114 - 100) / 2 = 7 and 10 / 2 =
	// 5, inside. For the turned matrix, (-7, 107, 0) less (0, 100, 0) is (-7, 7, 0), which turns
	// back to (7, 7, 0), while (7, 109, 0) turns back to (9, -7, 0), outside. What can't be worked
	// out, a singular matrix or a NaN light, counts as inside.
	const Case cases[] = {
	    // The transpose would carry (12, 0, 0) to (24, 0, 0), outside a box of half size 8.
	    {"scaled by 2, the light at 12", scaled, kaVec3(12, 0, 0), true},
	    {"scaled by 2, the light at 17", scaled, kaVec3(17, 0, 0), false},
	    {"scaled by 0.5, the light at 5", halved, kaVec3(5, 0, 0), false},
	    {"scaled and moved", movedScaled, kaVec3(114, 0, 10), true},
	    {"turned and moved", kScrTurned, kaVec3(-7, 107, 0), true},
	    {"turned and moved, outside", kScrTurned, kaVec3(7, 109, 0), false},
	    {"singular", singular, kaVec3(1000, 0, 0), true},
	    {"NaN light", kScrIdentity, kaVec3(kScrNan, 0, 0), true},
	};
	for (const Case &c : cases) {
		viewLight_s light;
		light.globalOrigin = c.origin;
		EXPECT_EQ(R_ShadowMapLightOriginInsideCasterBounds(&light, c.matrix, lo, hi), c.inside) << c.what;
	}
	viewLight_s light;
	light.globalOrigin = kaVec3(12, 0, 0);
	// A sealed hull scaled up around its own light is drawn two-sided.
	EXPECT_EQ(R_ShadowMapCasterFaces(2, &light, false, true, true, scaled, lo, hi, 0), 0);
	// From here the light is well outside the box, so a true result below can't come from its
	// position.
	light.globalOrigin = kaVec3(100, 0, 0);
	// The inverted box has its low x of 9 above the high x of 8. Bounds that are inverted or
	// infinite count as holding the light, which for a sealed caster in mode 2 leads to both sides
	// being drawn and not to a side picked from bad numbers.
	const float inverted[3] = {9, -8, -8}, infinite[3] = {kScrInf, 8, 8};
	EXPECT_TRUE(R_ShadowMapLightOriginInsideCasterBounds(&light, kScrIdentity, inverted, hi));
	EXPECT_TRUE(R_ShadowMapLightOriginInsideCasterBounds(&light, kScrIdentity, lo, infinite));
	// The control case: the same light with sound bounds is outside, so the two results above are
	// due to the bounds alone. A missing light or matrix also counts as inside.
	EXPECT_FALSE(R_ShadowMapLightOriginInsideCasterBounds(&light, kScrIdentity, lo, hi));
	EXPECT_TRUE(R_ShadowMapLightOriginInsideCasterBounds(nullptr, kScrIdentity, lo, hi));
	EXPECT_TRUE(R_ShadowMapLightOriginInsideCasterBounds(&light, nullptr, lo, hi));
}

TEST_F(ShadowCasterRulesTest, ClipPlanesMirrorByTheirTripleProduct) {
	const struct {
		const char *what;
		// The rows are x, y, depth and w. The sign comes from (x cross y) dot w: the first case
		// gives 1, and flipping x gives -1, which mirrors. A parallel light's w row has no
		// direction, so the depth row is used and its z of -1 mirrors. Zero planes give 0, which
		// counts as not mirrored.
		kaPlane planes[4];
		bool mirrors;
	} cases[] = {
	    {"right-handed perspective", {kaPlane(1, 0, 0, 0), kaPlane(0, 1, 0, 0), kaPlane(0, 0, 0.5f, 0), kaPlane(0, 0, 1, 0)}, false},
	    {"x flipped", {kaPlane(-1, 0, 0, 0), kaPlane(0, 1, 0, 0), kaPlane(0, 0, 0.5f, 0), kaPlane(0, 0, 1, 0)}, true},
	    {"parallel: the depth row stands in for w", {kaPlane(1, 0, 0, 0), kaPlane(0, 1, 0, 0), kaPlane(0, 0, -1, 0), kaPlane(0, 0, 0, 1)}, true},
	    {"zero planes", {kaPlane(0, 0, 0, 0), kaPlane(0, 0, 0, 0), kaPlane(0, 0, 0, 0), kaPlane(0, 0, 0, 0)}, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(R_ShadowMapClipPlanesMirrorWinding(c.planes), c.mirrors) << c.what;
	}
	EXPECT_FALSE(R_ShadowMapLightMirrorsCasterWinding(nullptr));
}

TEST_F(ShadowCasterRulesTest, PointFacesCullOnlyBoxesPastTheMarginOfASidePlane) {
	// The origin is left at its default, and the distances below work out for a light at (0, 0,
	// 0).
	viewLight_s light;
	const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
	struct Case {
		const char *what;
		float y; // the box's centre is (10, y, 0); face 0 looks along +x
		int face;
		bool outside;
	};
	// The side plane of face 0 is y = x, and the corner of the box nearest to it is (11, y - 1).
	// At y = 13.5 that corner is 1.5 / 1.414 = 1.06 past the plane, more than the margin of one
	// unit. At y = 13 it is 0.71 past, so the box is kept. A face outside 0..5 culls nothing.
	const Case cases[] = {
	    {"well past the side plane", 30, 0, true},
	    {"past the side plane by the margin", 13.5f, 0, true},
	    {"within one unit of the side plane", 13, 0, false},
	    {"inside the face", 0, 0, false},
	    {"face 6", 30, 6, false},
	    {"face -1", 30, -1, false},
	    {"the opposite face", 0, 1, true},
	};
	for (const Case &c : cases) {
		float m[16];
		for (int i = 0; i < 16; i++) {
			m[i] = kScrIdentity[i];
		}
		// Elements 12 and 13 are the x and y of the translation, so the box of half size 1 keeps
		// its bounds and just its centre moves.
		m[12] = 10;
		m[13] = c.y;
		EXPECT_EQ(R_ShadowMapCasterOutsidePointFace(&light, m, lo, hi, c.face), c.outside) << c.what;
	}
}

TEST_F(ShadowCasterRulesTest, CutoutCoverageAnimatesWhenAnyAlphaInputCanChange) {
	kaCinematic cinematic;
	struct Case {
		const char *what;
		void (*change)(CasterRulesMaterial &, kaCinematic *);
		bool animates;
	};
	// Of the colour registers only alpha decides coverage, so a varying red changes nothing. An
	// image that is missing, not yet created or defaulted counts as animating, because its alpha
	// may still change once a real image arrives. An opaque material has no cut-out to animate.
	const Case cases[] = {
	    {"constant inputs", [](CasterRulesMaterial &, kaCinematic *) {}, false},
	    {"opaque", [](CasterRulesMaterial &m, kaCinematic *) { m.material.coverage = COVERAGE_OPAQUE; }, false},
	    {"a deform", [](CasterRulesMaterial &m, kaCinematic *) { m.material.deform = DFRM_FLARE; }, true},
	    {"a varying condition", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).conditionRegister = m.Varying(); }, true},
	    {"a varying alpha", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).colorRegisters[3] = m.Varying(); }, true},
	    {"a varying red is not coverage", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).colorRegisters[0] = m.Varying(); }, false},
	    {"a varying alpha-test reference", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).alphaTestRegister = m.Varying(); }, true},
	    {"an entity parameter", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).alphaTestRegister = 4; }, true},
	    {"a constant texture matrix",
	     [](CasterRulesMaterial &m, kaCinematic *) {
		     m.Stage(0).texture.hasMatrix = true;
		     for (auto &row : m.Stage(0).texture.matrix) {
			     row[0] = row[1] = row[2] = m.one;
		     }
	     },
	     false},
	    {"a scrolling texture matrix",
	     [](CasterRulesMaterial &m, kaCinematic *) {
		     m.Stage(0).texture.hasMatrix = true;
		     for (auto &row : m.Stage(0).texture.matrix) {
			     row[0] = row[1] = row[2] = m.one;
		     }
		     // A single entry that varies is enough, as it moves the coordinates the alpha is read
		     // at. The case above fills the same matrix with constants and stays static, so having
		     // a matrix is not what counts.
		     m.Stage(0).texture.matrix[1][2] = m.Varying();
	     },
	     true},
	    {"a cinematic", [](CasterRulesMaterial &m, kaCinematic *c) { m.Stage(0).texture.cinematic = c; }, true},
	    {"a render map", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).texture.dynamic = DYNAMIC_MIRROR_RENDER; }, true},
	    {"no image", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).texture.image = nullptr; }, true},
	    {"an image not created", [](CasterRulesMaterial &m, kaCinematic *) { m.image.texnum = kaImage::TEXTURE_NOT_LOADED; }, true},
	    {"a defaulted image", [](CasterRulesMaterial &m, kaCinematic *) { m.image.defaulted = true; }, true},
	    {"a varying stage without alpha test", [](CasterRulesMaterial &m, kaCinematic *) {
		     // The stage that varies has no alpha test and so cuts nothing out; the first stage,
		     // still constant, decides.
		     m.AddStage(false).conditionRegister = m.Varying(); }, false},
	};
	for (const Case &c : cases) {
		CasterRulesMaterial m(COVERAGE_PERFORATED);
		m.AddStage(true);
		c.change(m, &cinematic);
		EXPECT_EQ(R_ShadowMapCutoutCoverageAnimates(&m.material), c.animates) << c.what;
		// The cinematic is a local shared by the cases, so the stage lets go of it before the
		// material is destroyed.
		m.Stage(0).texture.cinematic = nullptr;
	}
	CasterRulesMaterial m(COVERAGE_PERFORATED);
	m.AddStage(true);
	{
		// With the switch off, even a cut-out whose inputs are all constant is reported as
		// animating, so none is treated as static.
		ScopedCVar cached(r_shadowMapStaticCutouts, "0");
		EXPECT_TRUE(R_ShadowMapCutoutCoverageAnimates(&m.material));
	}
	EXPECT_FALSE(R_ShadowMapCutoutCoverageAnimates(nullptr));
}

TEST_F(ShadowCasterRulesTest, CutoutSignaturesFoldImageIdentityComparisonAndAlphaHashSwitches) {
	CasterRulesMaterial bare(COVERAGE_PERFORATED);
	CasterRulesMaterial leaves(COVERAGE_PERFORATED);
	leaves.AddStage(true).alphaFunc = 516;
	leaves.AddStage(false);
	const kaMaterial *materials[] = {&bare.material, &leaves.material};
	const int seed = 0x2468ace;
	// Without stages the signature folds only the two switches, both on by default.
	const uint32_t prime = 16777619u;
	// Both switches are on, so each folds in a 1 by the same xor and multiply step. An opaque or
	// translucent material gets no such step and returns the seed itself, as checked at the end.
	EXPECT_EQ(uint32_t(R_ShadowMapCutoutCoverageSignature(&bare.material, seed)),
	          (((uint32_t(seed) ^ 1u) * prime) ^ 1u) * prime);
	const struct {
		kaCVar *var;
	} switches[] = {{&r_shadowMapHashedAlpha}, {&r_shadowMapStableAlphaHash}};
	for (const kaMaterial *material : materials) {
		const int before = R_ShadowMapCutoutCoverageSignature(material, seed);
		for (const auto &s : switches) {
			ScopedCVar off(*s.var, "0");
			EXPECT_NE(R_ShadowMapCutoutCoverageSignature(material, seed), before) << s.var->GetName();
		}
		// Once both scopes have ended the signature is back to its first value, so it depends on
		// the inputs alone and not on how often it was asked for.
		EXPECT_EQ(R_ShadowMapCutoutCoverageSignature(material, seed), before);
	}
	const int before = R_ShadowMapCutoutCoverageSignature(&leaves.material, seed);
	const uint64_t identity = leaves.image.resourceIdentity;
	// The identity has 64 bits and the signature 32. Flipping bit 0 and then bit 40 shows that
	// both halves are folded in; a cast to 32 bits would miss the second change and let two images
	// share a signature.
	const uint64_t changes[] = {identity ^ 1u, identity ^ (uint64_t(1) << 40)};
	for (const uint64_t changed : changes) {
		leaves.image.resourceIdentity = changed;
		EXPECT_NE(R_ShadowMapCutoutCoverageSignature(&leaves.material, seed), before);
	}
	// The identity goes back first, so the difference checked next can come from the alpha
	// comparison alone.
	leaves.image.resourceIdentity = identity;
	leaves.Stage(0).alphaFunc = 513;
	EXPECT_NE(R_ShadowMapCutoutCoverageSignature(&leaves.material, seed), before);
	// Stages without alpha test and other coverages leave it alone.
	leaves.Stage(0).alphaFunc = 516;
	// This stage has no alpha test, so its comparison isn't used and the signature stays as it
	// was.
	leaves.Stage(1).alphaFunc = 519;
	EXPECT_EQ(R_ShadowMapCutoutCoverageSignature(&leaves.material, seed), before);
	leaves.material.coverage = COVERAGE_TRANSLUCENT;
	EXPECT_EQ(R_ShadowMapCutoutCoverageSignature(&leaves.material, seed), seed);
	EXPECT_EQ(R_ShadowMapCutoutCoverageSignature(nullptr, seed), seed);
}

TEST_F(ShadowCasterRulesTest, PerforatedCastersAreProgrammableOnlyWhenEveryEnabledAlphaStageIs) {
	kaCinematic cinematic;
	struct Case {
		const char *what;
		void (*change)(CasterRulesMaterial &, kaCinematic *);
		// The two answers aren't opposites. Unreproducible means that an enabled alpha-tested
		// stage has coordinates or a texture the shadow program can't follow. Programmable also
		// needs at least one such stage to be there, so a material whose alpha stage is disabled,
		// or has no alpha test, is neither.
		bool unreproducible, programmable;
	};
	const Case cases[] = {
	    {"an explicit image", [](CasterRulesMaterial &, kaCinematic *) {}, false, true},
	    {"a cinematic alone", [](CasterRulesMaterial &m, kaCinematic *c) {
		     m.Stage(0).texture.image = nullptr;
		     m.Stage(0).texture.cinematic = c; }, false, true},
	    {"reflect coordinates", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).texture.texgen = TEXGEN_REFLECT_CUBE; }, true, false},
	    {"no texture", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).texture.image = nullptr; }, true, false},
	    {"the stage disabled", [](CasterRulesMaterial &m, kaCinematic *) {
		     // Condition register 0 turns the stage off, so its reflect coordinates no longer
		     // count against the material.
		     m.Stage(0).conditionRegister = m.Constant(0.0f);
		     m.Stage(0).texture.texgen = TEXGEN_REFLECT_CUBE; }, false, false},
	    {"no alpha test", [](CasterRulesMaterial &m, kaCinematic *) { m.Stage(0).hasAlphaTest = false; }, false, false},
	    {"a second enabled stage with screen coordinates", [](CasterRulesMaterial &m, kaCinematic *) {
		     // The first stage is still fine by itself, but one enabled stage that can't be
		     // reproduced rules out the whole caster, as part of its cut-out would be lost.
		     m.AddStage(true).texture.texgen = TEXGEN_SCREEN; }, true, false},
	};
	for (const Case &c : cases) {
		CasterRulesMaterial m(COVERAGE_PERFORATED);
		m.AddStage(true);
		c.change(m, &cinematic);
		drawSurf_s surf;
		surf.surfMaterial = &m.material;
		surf.registers = m.material.expressionRegisters;
		EXPECT_EQ(RB_ShadowMapPerforatedCoverageUnreproducible(&surf), c.unreproducible) << c.what;
		EXPECT_EQ(RB_ShadowMapCanProgramPerforatedCaster(&surf), c.programmable) << c.what;
		// Without registers no stage condition can be evaluated, so both questions are answered
		// with false, even for the cases that were true just above.
		surf.registers = nullptr;
		EXPECT_FALSE(RB_ShadowMapPerforatedCoverageUnreproducible(&surf)) << c.what;
		EXPECT_FALSE(RB_ShadowMapCanProgramPerforatedCaster(&surf)) << c.what;
		m.Stage(0).texture.cinematic = nullptr;
	}
	// A cinematic cut-out can be drawn, but its coverage is never cached as static.
	CasterRulesMaterial m(COVERAGE_PERFORATED);
	m.AddStage(true).texture.cinematic = &cinematic;
	EXPECT_TRUE(R_ShadowMapCutoutCoverageAnimates(&m.material));
	m.Stage(0).texture.cinematic = nullptr;
	EXPECT_FALSE(RB_ShadowMapCanProgramPerforatedCaster(nullptr));
}

TEST_F(ShadowCasterRulesTest, TranslucentStageModesFollowBlendTextureAndCoordinates) {
	struct Case {
		const char *what;
		int blend;
		bool texture;
		texCoordGen_t texgen;
		bool glsl130;
		bool program;
		translucentShadowStageMode_t mode;
	};
	// The low byte of the state bits picks the blend, so 0x7720 is treated as 0x20. Reflect
	// coordinates work only with the additive blend and only when GLSL 1.30 is there. A stage with
	// its own program, or with no texture, has no shadow mode whatever its blend.
	const Case cases[] = {
	    {"alpha blend", 0x65, true, TEXGEN_EXPLICIT, false, false, TRANSLUCENT_SHADOW_STAGE_ALPHA},
	    {"premultiplied blend", 0x60, true, TEXGEN_EXPLICIT, false, false, TRANSLUCENT_SHADOW_STAGE_ALPHA},
	    {"additive", 0x20, true, TEXGEN_EXPLICIT, false, false, TRANSLUCENT_SHADOW_STAGE_ADDITIVE},
	    {"additive reflect", 0x20, true, TEXGEN_REFLECT_CUBE, true, false, TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT},
	    {"additive reflect without GLSL 1.30", 0x20, true, TEXGEN_REFLECT_CUBE, false, false, TRANSLUCENT_SHADOW_STAGE_NONE},
	    {"alpha blend reflect", 0x65, true, TEXGEN_REFLECT_CUBE, true, false, TRANSLUCENT_SHADOW_STAGE_NONE},
	    {"no texture", 0x65, false, TEXGEN_EXPLICIT, true, false, TRANSLUCENT_SHADOW_STAGE_NONE},
	    {"a program stage", 0x20, true, TEXGEN_EXPLICIT, true, true, TRANSLUCENT_SHADOW_STAGE_NONE},
	    {"filter blend", 0x38, true, TEXGEN_EXPLICIT, true, false, TRANSLUCENT_SHADOW_STAGE_NONE},
	    {"upper bits ignored", 0x7720, true, TEXGEN_EXPLICIT, false, false, TRANSLUCENT_SHADOW_STAGE_ADDITIVE},
	};
	for (const Case &c : cases) {
		CasterRulesMaterial m(COVERAGE_TRANSLUCENT);
		shaderStage_t &stage = m.AddStage(false);
		stage.drawStateBits = c.blend;
		stage.texture.texgen = c.texgen;
		stage.texture.image = c.texture ? &m.image : nullptr;
		newShaderStage_t program = {};
		stage.newStage = c.program ? &program : nullptr;
		glConfig.hasGlsl130 = c.glsl130;
		EXPECT_EQ(RB_TranslucentShadowStageMode(&stage), c.mode) << c.what;
		// program is declared after m and so is destroyed before it; clearing the pointer keeps
		// the material from outliving what its stage points at.
		stage.newStage = nullptr;
	}
	EXPECT_EQ(RB_TranslucentShadowStageMode(nullptr), TRANSLUCENT_SHADOW_STAGE_NONE);
}

TEST_F(ShadowCasterRulesTest, TranslucentOpacityAndCoverageScalesByMode) {
	struct Case {
		const char *what;
		int blend;
		texCoordGen_t texgen;
		float color[4];
		// The mode is passed to the opacity scale, while the coverage scale has to find its own
		// from the blend and the coordinates of the stage. The two columns differ in the case with
		// negative alpha and no mode: opacity takes the luminance, coverage clamps the alpha to 0.
		translucentShadowStageMode_t mode; // given to the opacity scale
		float opacity, coverage;
	};
	// The luminance of (0.5, 0.25, 1): 0.1063 + 0.1788 + 0.0722 = 0.3573. The additive cases fit
	// the larger of luminance and alpha: 0.3573 beats 0.1, but the dim 0.01 loses to an alpha of
	// 1. Reflect uses 1 - luminance held to 0..1, so white at 2 gives 0 and -1 gives 1, and its
	// alpha isn't read.
	const float l = 0.2126f * 0.5f + 0.7152f * 0.25f + 0.0722f * 1.0f;
	const Case cases[] = {
	    {"additive dim", 0x20, TEXGEN_EXPLICIT, {0.01f, 0.01f, 0.01f, 1}, TRANSLUCENT_SHADOW_STAGE_ADDITIVE, 1, 1},
	    {"additive bright", 0x20, TEXGEN_EXPLICIT, {0.5f, 0.25f, 1, 0.1f}, TRANSLUCENT_SHADOW_STAGE_ADDITIVE, l, l},
	    {"alpha blend", 0x65, TEXGEN_EXPLICIT, {1, 1, 1, 0.3f}, TRANSLUCENT_SHADOW_STAGE_ALPHA, 0.3f, 0.3f},
	    {"reflect", 0x20, TEXGEN_REFLECT_CUBE, {0.5f, 0.25f, 1, 0.9f}, TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT, 1 - l, 1 - l},
	    {"reflect over-bright", 0x20, TEXGEN_REFLECT_CUBE, {2, 2, 2, 1}, TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT, 0, 0},
	    {"reflect negative", 0x20, TEXGEN_REFLECT_CUBE, {-1, -1, -1, 1}, TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT, 1, 1},
	    {"no mode, negative alpha", 0x38, TEXGEN_EXPLICIT, {0.5f, 0.25f, 1, -0.5f}, TRANSLUCENT_SHADOW_STAGE_NONE, l, 0},
	    {"no mode", 0x38, TEXGEN_EXPLICIT, {0, 0, 0, 0.4f}, TRANSLUCENT_SHADOW_STAGE_NONE, 0.4f, 0.4f},
	};
	// Needed by the reflect cases: without GLSL 1.30 the coverage scale would find no mode for
	// them and would fall back to their alpha.
	glConfig.hasGlsl130 = true;
	for (const Case &c : cases) {
		CasterRulesMaterial m(COVERAGE_TRANSLUCENT);
		shaderStage_t &stage = m.AddStage(false);
		stage.drawStateBits = c.blend;
		stage.texture.texgen = c.texgen;
		for (int i = 0; i < 4; i++) {
			stage.colorRegisters[i] = m.Constant(c.color[i]);
		}
		const float *registers = m.material.expressionRegisters;
		float color[4];
		RB_TranslucentShadowStageColor(&stage, registers, color);
		// The colour is read unclamped, so an alpha of -0.5 comes through as it is; the clamping
		// is left to the two scales.
		EXPECT_EQ(color[3], c.color[3]) << c.what;
		EXPECT_NEAR(RB_TranslucentShadowStageOpacityScale(&stage, registers, c.mode), c.opacity, 1e-6f) << c.what;
		EXPECT_NEAR(RB_TranslucentShadowCoverageScale(&stage, registers), c.coverage, 1e-6f) << c.what;
	}
	float color[4];
	RB_TranslucentShadowStageColor(nullptr, nullptr, color);
	// With no stage the four channels add up to 4, as opaque white does, and the coverage is a
	// full 1.
	EXPECT_EQ(color[0] + color[1] + color[2] + color[3], 4.0f);
	EXPECT_EQ(RB_TranslucentShadowCoverageScale(nullptr, nullptr), 1.0f);
}

TEST_F(ShadowCasterRulesTest, TheCoverageStageIsTheBestScoredAndTheEarlierOnTies) {
	CasterRulesMaterial m(COVERAGE_TRANSLUCENT);
	const float *registers = m.material.expressionRegisters;
	// 0: additive lit (100 + 150), 1: additive ambient (270), 2: the same again (ties lose),
	// 3: disabled alpha blend, 4: reflect coordinates never qualify.
	const struct {
		int blend;
		stageLightingKind_t lighting;
		bool enabled;
		texCoordGen_t texgen;
	} stages[] = {{0x20, STAGE_DIFFUSE, true, TEXGEN_EXPLICIT}, {0x20, STAGE_AMBIENT, true, TEXGEN_EXPLICIT},
	              {0x20, STAGE_AMBIENT, true, TEXGEN_EXPLICIT}, {0x65, STAGE_AMBIENT, false, TEXGEN_EXPLICIT},
	              {0x65, STAGE_AMBIENT, true, TEXGEN_REFLECT_CUBE}};
	// A register holding 0 switches a stage off. Stage 3 starts with it and is enabled below by
	// pointing its condition at m.one.
	const int off = m.Constant(0.0f);
	for (const auto &s : stages) {
		shaderStage_t &stage = m.AddStage(false);
		stage.drawStateBits = s.blend;
		stage.lighting = s.lighting;
		stage.texture.texgen = s.texgen;
		stage.conditionRegister = s.enabled ? m.one : off;
	}
	// Stages 1 and 2 both score 270, and a later stage has to score higher to take over, so the
	// result doesn't hop between equal stages.
	EXPECT_EQ(RB_FindTranslucentShadowCoverageStage(&m.material, registers), &m.Stage(1));
	m.Stage(3).conditionRegister = m.one; // alpha blend, ambient: 420
	EXPECT_EQ(RB_FindTranslucentShadowCoverageStage(&m.material, registers), &m.Stage(3));
	// The alpha test takes the place of the blend's share of the score: stage 0 gets 500 + 150 =
	// 650 and not 750, which still beats the 420 of stage 3.
	m.Stage(0).hasAlphaTest = true; // 500 + 150
	EXPECT_EQ(RB_FindTranslucentShadowCoverageStage(&m.material, registers), &m.Stage(0));
	// By blend and lighting stage 4 would tie with stage 3 at 420; its reflect coordinates rule it
	// out before any score counts.
	EXPECT_FALSE(RB_TranslucentShadowStageCanProvideCoverage(&m.Stage(4), registers));
	EXPECT_EQ(RB_FindTranslucentShadowCoverageStage(&m.material, nullptr), nullptr);
	EXPECT_EQ(RB_FindTranslucentShadowCoverageStage(nullptr, registers), nullptr);
}

TEST_F(ShadowCasterRulesTest, TheFaceSelfTestPassesAndPrintsItsLine) {
	ScopedFakeCommon fake;
	EXPECT_TRUE(R_ShadowMapCasterFacesSelfTest()) << fake.fake.Output();
	// The whole output is compared, unlike the prefix test used for the projected self-tests, so
	// adding a projection or a face case to the self-test means changing the counts here as well.
	EXPECT_EQ(fake.fake.Output(), "Caster face self-test passed: 10 projections, 20 face cases\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
