/*
 * Checks the modern shadow planner against a small synthetic scene and against the ARB2 path's own
 * idea of the same lights. One scene is packed into one packet frame, and that frame is prepared
 * four times while only cvars and the planner's history change: projected cascades on, projected
 * cascades off, four cascades so that the tiles run out, and the same again so that the loser
 * recovers. After each preparation the statistics and descriptors are tested, and the first
 * mismatch prints a message and ends the test with false. Scope guards put the cvars back and
 * reset the planner on every return path, so the order in which they are declared matters. The
 * parity comparison, the light material helper and the float comparison are free functions that
 * other tests can call as well.
 */
#include "renderer/shadows/selftests/ShadowSelfTests.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/SelfTestMaterial.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/passes/ShadowMapSelfTestSurface.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// When set, it is called once per run, on a copy of the first frame's statistics, just before the
// class budget and ARB2 cache checks. Changing the copy there makes those checks fail on purpose,
// while the numbers kept for the final message stay as the planner gave them.
void (*rendererShadowPlannerPhase7HookForTest)(modernShadowPlannerStats_s &stats) = nullptr;

// The guards write the saved value back through the variable itself, so a failure or an exception
// anywhere in the test leaves the user's settings as they were.
rendererShadowPlannerBoolCVarRestore_t::rendererShadowPlannerBoolCVarRestore_t(kaCVar &cvar, bool value)
    : cvar(&cvar), saved(cvar.GetBool()) {
	// The initialiser list has already read the old value at this point. Setting the variable any
	// earlier would save the test's value and lose the user's.
	cvar.SetBool(value);
}

rendererShadowPlannerBoolCVarRestore_t::~rendererShadowPlannerBoolCVarRestore_t() {
	cvar->SetBool(saved);
}

rendererShadowPlannerIntCVarRestore_t::rendererShadowPlannerIntCVarRestore_t(kaCVar &cvar, int value)
    : cvar(&cvar), saved(cvar.GetInteger()) {
	cvar.SetInteger(value);
}

rendererShadowPlannerIntCVarRestore_t::~rendererShadowPlannerIntCVarRestore_t() {
	cvar->SetInteger(saved);
}

rendererShadowPlannerStringCVarRestore_t::rendererShadowPlannerStringCVarRestore_t(kaCVar &cvar, const char *value)
    : cvar(&cvar) {
	// A null string is treated as empty, so the length and the copy below have something to read.
	const char *current = cvar.GetString() != nullptr ? cvar.GetString() : "";
	const size_t length = std::strlen(current);
	// The text needs a copy of its own: the pointer from GetString belongs to the variable, whose
	// text is replaced by the SetString below. The extra byte holds the terminator, which the
	// memcpy takes along.
	saved = static_cast<char *>(std::malloc(length + 1));
	if (saved != nullptr) {
		std::memcpy(saved, current, length + 1);
	}
	cvar.SetString(value);
}

rendererShadowPlannerStringCVarRestore_t::~rendererShadowPlannerStringCVarRestore_t() {
	// The text goes back into the variable first and is freed after, since SetString still reads
	// from it.
	if (saved != nullptr) {
		cvar->SetString(saved);
		std::free(saved);
	}
}

// Returns a light material in order of preference: the named one if it casts shadows, then the
// built-in fallback if it parsed and casts, then the named one although it does not cast, and last
// the renderer's default. A caller that needs shadows therefore gets them whenever either of the
// first two works.
const kaMaterial *R_ModernShadowPlanner_SelfTestLightShader(const char *name) {
	const kaMaterial *named = declManager != nullptr ? declManager->FindMaterial(name, false) : nullptr;
	if (named != nullptr && named->LightCastsShadows()) {
		return named;
	}
	// One white light that always casts, made once: the test must not depend on which light
	// materials the installed data declares.
	static kaSelfTestMaterial *fallback = nullptr;
	// Remembers the outcome of the single parse. Since the fallback object is kept even when its
	// text fails to parse, later calls need this flag to pass it over instead of returning a
	// half-made material.
	static bool parsed = false;
	// With no declaration manager the fallback is not made, but nothing is recorded either, so a
	// later call with the manager running can still create it. The object is not freed, which
	// keeps the returned material valid for lights that hold on to its pointer.
	if (fallback == nullptr && declManager != nullptr) {
		static const char text[] = "{\n\tforceShadows\n\t{\n\t\tmap _white\n\t}\n}\n";
		fallback = new kaSelfTestMaterial();
		parsed = fallback->Parse(text);
	}
	if (fallback != nullptr && parsed && fallback->material->LightCastsShadows()) {
		return fallback->material;
	}
	return named != nullptr ? named : tr.defaultMaterial;
}

// The tolerance is absolute and inclusive. Any infinity or NaN fails, even when both sides hold
// the same one, so a broken matrix on both paths cannot pass as a match.
bool R_ModernShadowPlanner_FloatClose(float a, float b, float tolerance) {
	return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= tolerance;
}

namespace {

// Uses a fixed absolute tolerance of 0.001 for all fields, whatever their size: 4000.0 against
// 4000.002 is a mismatch, and so is 0.0 against 0.002. The index is for the message alone, so that
// the differing element can be found.
bool Arb2ParityFloatMatches(const char *name, const char *field, int index, float descriptor, float arb2) {
	if (R_ModernShadowPlanner_FloatClose(descriptor, arb2, 0.001f)) {
		return true;
	}
	common->Printf("RendererShadowPlanner self-test failed: ARB2 parity %s mismatch %s[%d] descriptor=%.6f arb2=%.6f\n",
	               name, field, index, descriptor, arb2);
	return false;
}

bool Arb2ParityIntMatches(const char *name, const char *field, int descriptor, int arb2) {
	if (descriptor == arb2) {
		return true;
	}
	common->Printf("RendererShadowPlanner self-test failed: ARB2 parity %s mismatch %s descriptor=%d arb2=%d\n", name,
	               field, descriptor, arb2);
	return false;
}

// Compares four planes row by row and stops at the first difference. The index in the message is
// flat: for cascade 2 the caller passes 32 as first, so plane 1, component 3 is reported as 32 + 4
// + 3 = 39.
bool Arb2ParityPlanesMatch(const char *name, const char *field, int first, const float d[4][4], const kaPlane a[4]) {
	for (int p = 0; p < 4; p++) {
		for (int i = 0; i < 4; i++) {
			if (!Arb2ParityFloatMatches(name, field, first + p * 4 + i, d[p][i], a[p][i])) {
				return false;
			}
		}
	}
	return true;
}

} // namespace

// Rebuilds the state the ARB2 path would use for the light and compares the descriptor with it,
// from coarse to fine: layout, fallback, sample counters, transforms, then the values of each
// cascade. It stops at the first difference after printing it. The count goes up by one for a
// light that matches in full and is left alone on failure, so callers can add up several
// comparisons in one variable.
bool R_ModernShadowPlanner_CompareDescriptorToArb2Parity(const char *name, const modernShadowLightDescriptor_s *d,
                                                         const viewLight_s *light, const viewDef_s *view,
                                                         int &count) {
	if (d == nullptr) {
		common->Printf("RendererShadowPlanner self-test failed: ARB2 parity %s has no descriptor\n", name);
		return false;
	}
	shadowMapArb2ParityState_s arb2;
	// The reference is built at the descriptor's own resolution, so both sides work out texel
	// sizes and biases for the same map. A call that succeeds but leaves the state marked invalid
	// counts as a failure too.
	if (!RB_ShadowMapBuildArb2ParityState(light, view, d->resolution, arb2) || !arb2.valid) {
		common->Printf("RendererShadowPlanner self-test failed: ARB2 parity %s could not build reference state\n", name);
		return false;
	}
	const shadowMapProjectedLightState_s &built = arb2.projectedState;
	// Both flags are needed: a state may have been built and still be unusable. The descriptor has
	// to agree with the combined answer, so a light that neither path could project is still a
	// match here.
	const bool arb2Ready = arb2.projectedStateBuilt && built.valid;
	// The reference has no map type of its own, so one is derived. A point light wins whatever its
	// cascade count; otherwise a count of 0 or 1 means a single projected map and 2 or more means
	// a cascade set.
	const modernShadowMapType_t arb2Map = arb2.point           ? MODERN_SHADOW_MAP_POINT
	                                      : arb2.cascades <= 1 ? MODERN_SHADOW_MAP_PROJECTED
	                                                           : MODERN_SHADOW_MAP_CASCADE;
	// The layout comes first because the later checks depend on it. Once the cascade counts are
	// known to agree, walking the descriptor's count further down covers the cascades of both
	// sides.
	if (d->mapType != arb2Map || d->isPointLight != arb2.point || d->projectedReady != arb2Ready ||
	    d->requestedCascadeCount != arb2.requestedCascades || d->cascadeCount != arb2.cascades ||
	    d->tileCount != arb2.tiles || d->atlasDivision != arb2.tilesPerSide || d->resolution != arb2.tileEdge) {
		common->Printf("RendererShadowPlanner self-test failed: ARB2 parity %s descriptor(map=%s point=%d ready=%d "
		               "requested=%d cascades=%d tiles=%d atlasDiv=%d size=%d) arb2(map=%s point=%d ready=%d "
		               "requested=%d cascades=%d tiles=%d atlasDiv=%d size=%d)\n",
		               name, ModernShadowMapType_Name(d->mapType), d->isPointLight ? 1 : 0, d->projectedReady ? 1 : 0,
		               d->requestedCascadeCount, d->cascadeCount, d->tileCount, d->atlasDivision, d->resolution,
		               ModernShadowMapType_Name(arb2Map), arb2.point ? 1 : 0, arb2Ready ? 1 : 0,
		               arb2.requestedCascades, arb2.cascades, arb2.tiles, arb2.tilesPerSide, arb2.tileEdge);
		return false;
	}
	// A point light has no projected planes, atlas rectangles or cascade fits to compare, so an
	// equal layout is its whole match and it is counted here.
	if (arb2.point) {
		count++;
		return true;
	}

	// The descriptor must agree on whether the cascades were given up and also on which cascade
	// caused it, since two paths can both fall back for different cascades.
	if (d->projectedCascadeFallback != arb2.fallback || d->projectedFallbackCascade != built.fallbackCascade) {
		common->Printf("RendererShadowPlanner self-test failed: ARB2 parity %s projected fallback mismatch "
		               "descriptor=%d/%d arb2=%d/%d\n",
		               name, d->projectedCascadeFallback ? 1 : 0, d->projectedFallbackCascade, arb2.fallback ? 1 : 0,
		               built.fallbackCascade);
		return false;
	}
	// The descriptor stores one total over its cascades where the reference keeps a record for
	// each fit. The records are added up here to make the two comparable.
	int sums[9] = {};
	for (const shadowMapCascadeFit_s &fit : built.cascadeFits) {
		// A cascade that was not tried adds nothing to the totals.
		if (!fit.attempted) {
			continue;
		}
		// The order is tied to the table below, which reads the sums by position: the sum at index
		// 0 is the sample count and the one at index 8 the mixed signs. The mixed flag becomes 0
		// or 1, so its sum is the number of cascades with both signs of w. Inserting an entry here
		// means moving the indexes there.
		const int values[9] = {fit.samples,       fit.validSamples,    fit.invalidSamples,
		                       fit.frontSamples,  fit.behindSamples,   fit.nearZeroSamples,
		                       fit.nanWSamples,   fit.invalidNdcSamples, fit.mixedW ? 1 : 0};
		for (int k = 0; k < 9; k++) {
			sums[k] += values[k];
		}
	}
	const struct {
		const char *field;
		int descriptor, arb2;
	} counters[10] = {
	    {"projectedFallbackReason", d->projectedFallbackReason, arb2.fallbackDetail},
	    {"projectedSampleCount", d->projectedSampleCount, sums[0]},
	    {"projectedValidSampleCount", d->projectedValidSampleCount, sums[1]},
	    {"projectedSkippedSampleCount", d->projectedSkippedSampleCount, sums[2]},
	    {"projectedPositiveWPoints", d->projectedPositiveWPoints, sums[3]},
	    {"projectedNegativeWPoints", d->projectedNegativeWPoints, sums[4]},
	    {"projectedNearZeroWPoints", d->projectedNearZeroWPoints, sums[5]},
	    {"projectedNanWPoints", d->projectedNanWPoints, sums[6]},
	    {"projectedInvalidNdcPoints", d->projectedInvalidNdcPoints, sums[7]},
	    {"projectedMixedWSignCascades", d->projectedMixedWSignCascades, sums[8]},
	};
	// These are counts and codes, so they must be equal, without any tolerance. The reference's
	// invalid samples are what the descriptor calls skipped ones.
	for (const auto &c : counters) {
		if (!Arb2ParityIntMatches(name, c.field, c.descriptor, c.arb2)) {
			return false;
		}
	}

	// Pad and scale go into all projected planes. Testing them first makes a wrong pad show up
	// under its own name, not as a difference in some matrix element.
	if (!Arb2ParityFloatMatches(name, "projectionPad", 0, d->projectionPad, built.projectionPad) ||
	    !Arb2ParityFloatMatches(name, "projectionScale", 0, d->projectionScale, built.projectionScale)) {
		return false;
	}
	float matrix[16];
	// The descriptor's shadow matrix belongs to cascade 0, so it is compared with the reference's
	// first set of clip planes, converted to the same element order. The other cascades are
	// covered by their planes in the loop below.
	R_ShadowMapClipPlanesToGLMatrix(built.projectedClipPlanes[0], matrix);
	for (int i = 0; i < 16; i++) {
		if (!Arb2ParityFloatMatches(name, "shadowMatrix", i, d->shadowMatrix[i], matrix[i])) {
			return false;
		}
	}
	if (!Arb2ParityPlanesMatch(name, "projectedBaseClipPlanes", 0, d->projectedBaseClipPlanes,
	                           built.projectedBaseClipPlanes)) {
		return false;
	}
	// The second bound keeps the index below the maximum number of cascades even if a descriptor
	// carried a larger count.
	for (int c = 0; c < d->cascadeCount && c < SHADOW_MAP_MAX_CASCADES; c++) {
		for (int k = 0; k < 4; k++) {
			// The index is flat over all cascades: component 3 of cascade 2 is reported as 2 * 4 +
			// 3 = 11.
			if (!Arb2ParityFloatMatches(name, "projectedAtlasRect", c * 4 + k, d->projectedAtlasRect[c][k],
			                            built.projectedAtlasRect[c][k])) {
				return false;
			}
		}
		if (!Arb2ParityPlanesMatch(name, "projectedClipPlanes", c * 16, d->projectedClipPlanes[c],
		                           built.projectedClipPlanes[c])) {
			return false;
		}
		const struct {
			const char *field;
			float descriptor, arb2;
		} floats[8] = {
		    {"cascadeSplitDepths", d->cascadeSplitDepths[c], built.cascadeSplitDepths[c]},
		    {"cascadeBiasScale", d->cascadeBiasScale[c], built.cascadeBiasScale[c]},
		    {"texelDepthBias", d->texelDepthBias[c], built.texelDepthBias[c]},
		    {"worldTexelSize", d->worldTexelSize[c], built.worldTexelSize[c]},
		    {"sliceNear", d->sliceNear[c], built.sliceNear[c]},
		    {"sliceFar", d->sliceFar[c], built.sliceFar[c]},
		    {"depthRange", d->depthRange[c], built.depthRange[c]},
		    {"clipZExtent", d->clipZExtent[c], built.clipZExtent[c]},
		};
		// Here the reported index is the cascade itself, as each of these fields has one value per
		// cascade.
		for (const auto &f : floats) {
			if (!Arb2ParityFloatMatches(name, f.field, c, f.descriptor, f.arb2)) {
				return false;
			}
		}
	}
	// Reached when no field differed, so a light that failed halfway is not counted.
	count++;
	return true;
}

namespace {

// What one synthetic light is made of.
struct plannerSceneLightSpec_s {
	// A row of plain numbers that Build turns into a light. The receiver count must not exceed 4,
	// the length of the receivers array in plannerSceneLight_s, and scissor is the edge of a
	// square rectangle in pixels. The last four are the counts a front end would have gathered;
	// they are copied into the view light as they stand, without surfaces behind them.
	const char *material;
	bool point, parallel, eyeInside, noShadows, noInteractionShadows;
	int receivers;
	int scissor;
	uint32_t candidates, lodRejected, perforated, translucent;
};

// Holds the definition, the view light and its surfaces together by value. Once built, the view
// light points at the definition beside it and the chains point into these arrays, so the object
// has to stay where it is.
struct plannerSceneLight_s {
	kaRenderLightLocal def;
	viewLight_s light;
	shadowMapSelfTestSurface_s casters[6];
	shadowMapSelfTestSurface_s receivers[4];
};

/*
	The scene: a view at the origin looking down +x and six lights, made for an atlas of 16 tiles
	(the baseline preset's light batch on a feature set with the low-overhead tier; a context with
	only the modern tier gives 10 and cannot pass). Light 0 is a projected light behind the eye
	whose volume holds it, light 1 a point light ahead, light 2 parallel, light 3 another projected
	light; lights 4 and 5 are switched off by their definitions. With three cascades the three
	cascaded lights take 9 tiles and the point cube 6; with four, the cube no longer fits after
	them, loses once, and wins the next frame through its fairness boost. The receiver counts order
	the candidates: the point light comes last until it has a miss.
*/
const plannerSceneLightSpec_s plannerSceneLights[6] = {
    {"lights/defaultProjectedLight", false, false, true, false, false, 3, 48, 4, 1, 0, 0},
    {"lights/defaultPointLight", true, false, false, false, false, 1, 16, 4, 2, 0, 0},
    {"lights/defaultProjectedLight", false, true, false, false, false, 3, 40, 4, 0, 1, 0},
    {"lights/defaultProjectedLight", false, false, false, false, false, 2, 32, 3, 0, 0, 1},
    {"lights/defaultProjectedLight", false, false, false, true, false, 2, 32, 3, 0, 0, 0},
    {"lights/defaultProjectedLight", false, false, false, false, true, 2, 32, 3, 0, 0, 0},
};

// Owns everything the packet frame is filled from: the view, the lights with their surfaces, and
// the material the receivers share. Its parts point at each other, which is why copying is
// disabled; a copy would still refer to the first scene's lights and would delete the material
// twice.
class plannerScene_s {
public:
	plannerScene_s() {
		view.request.origin = kaVec3(0.0f, 0.0f, 0.0f);
		view.request.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		view.request.fovX = 70.0f;
		view.request.fovY = 55.0f;
		receiverMaterial = new kaMaterial();
		for (int i = 0; i < 6; i++) {
			Build(i, plannerSceneLights[i]);
		}
		// Links the lights in table order, 0 to 5, with a null after the last. They are linked
		// through the array's own elements, so the list lives exactly as long as the scene.
		for (int i = 5; i >= 0; i--) {
			lights[i].light.next = i < 5 ? &lights[i + 1].light : nullptr;
		}
		view.lights = &lights[0].light;
	}
	~plannerScene_s() { delete receiverMaterial; }
	plannerScene_s(const plannerScene_s &) = delete;
	plannerScene_s &operator=(const plannerScene_s &) = delete;

	// Packs the view into the frame and closes the scene. When AddScene refuses, nothing is
	// finished, and the caller must not prepare the frame.
	bool Add(kaScenePacketFrame &frame) {
		if (!frame.AddScene(&view, false)) {
			return false;
		}
		frame.FinishScene();
		return true;
	}

	viewDef_s view;
	plannerSceneLight_s lights[6];

private:
	// Fills light i from its row. Flags such as the eye being inside the volume are taken from the
	// row and not computed from the geometry, so changing an origin or a radius here does not
	// change them.
	void Build(int i, const plannerSceneLightSpec_s &spec) {
		plannerSceneLight_s &l = lights[i];
		renderLight_s &parms = l.def.parms;
		// Gives the lights the distinct indexes 1 to 6, none of them zero.
		l.def.index = i + 1;
		parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		parms.noShadows = spec.noShadows;
		parms.noInteractionShadows = spec.noInteractionShadows;
		// A parallel light is also marked as a point light, in the definition and through it in
		// the view light. Code that wants real point lights has to test the parallel flag as well;
		// the checks below expect light 2 to get cascades and not a cube.
		parms.isPointLight = spec.point || spec.parallel;
		parms.isParallel = spec.parallel;
		parms.lightMaterial = R_ModernShadowPlanner_SelfTestLightShader(spec.material);
		viewLight_s &v = l.light;
		v.def = &l.def;
		v.lightMaterial = parms.lightMaterial;
		v.isPoint = parms.isPointLight;
		v.isParallel = spec.parallel;
		v.eyeInsideVolume = spec.eyeInside;
		// With the origin 400 units ahead and a radius of 300, the volume runs from 100 to 700
		// along x, so the eye at 0 lies outside it.
		if (spec.point) {
			parms.origin = kaVec3(400.0f, 0.0f, 0.0f);
			parms.lightRadius = kaVec3(300.0f, 300.0f, 300.0f);
		} else if (spec.parallel) {
			parms.origin = kaVec3(800.0f, 0.0f, 0.0f);
			parms.lightRadius = kaVec3(2048.0f, 2048.0f, 1024.0f);
			parms.lightCenter = kaVec3(200.0f, 100.0f, 1000.0f); // from above, a little aslant
		} else {
			// Projected from behind the eye along +x: every point the view sees lies in front of it.
			const float back = 1000.0f + 100.0f * float(i);
			// The distance grows with the index: light 0 stands at -1000 and light 3 at -1300, so
			// the projected lights do not share a transform.
			parms.origin = kaVec3(-back, 0.0f, 0.0f);
			parms.projTarget = kaVec3(3000.0f, 0.0f, 0.0f);
			parms.projRight = kaVec3(0.0f, -1500.0f, 0.0f);
			parms.projUp = kaVec3(0.0f, 0.0f, 1500.0f);
			const float q = 1.0f / back;
			// The planes give s, t, q and the falloff of a point. For light 0, q rises by 0.001
			// per unit of x and is 1 at the eye, where s is 0.5 and s/q is the middle of the
			// image. Moving 1000 units along y takes s to 1, the edge. Since q is zero at the
			// light and grows along +x, no point in front of the eye has a negative w, which the
			// contract check relies on.
			v.projectionPlanes[0] = kaPlane(0.5f * q, 0.5f * q, 0.0f, 0.5f);
			v.projectionPlanes[1] = kaPlane(0.5f * q, 0.0f, 0.5f * q, 0.5f);
			v.projectionPlanes[2] = kaPlane(q, 0.0f, 0.0f, 1.0f);
			// Falloff runs from 0 at the light to 1 at 4000 units along x; for light 0 the eye is
			// at 1000 / 4000 = 0.25.
			v.projectionPlanes[3] = kaPlane(1.0f / 4000.0f, 0.0f, 0.0f, back / 4000.0f);
		}
		v.globalOrigin = parms.origin;
		v.radius = parms.lightRadius;
		// Six static casters shadowing the local receivers.
		for (int c = 0; c < 6; c++) {
			l.casters[c].surf.nextInChain = c < 5 ? &l.casters[c + 1].surf : nullptr;
		}
		// The six casters hang on a single chain, and the count next to it has to match that
		// chain's length.
		v.staticGlobalCasters = &l.casters[0].surf;
		v.casterCount = 6;
		// Each receiver gets a material and registers, both shared and owned by the scene. The
		// number of receivers matters beyond being non-zero, because it orders the lights when
		// they compete for tiles.
		for (int r = 0; r < spec.receivers; r++) {
			l.receivers[r].surf.surfMaterial = receiverMaterial;
			l.receivers[r].surf.registers = receiverRegisters;
			l.receivers[r].surf.nextInChain = r + 1 < spec.receivers ? &l.receivers[r + 1].surf : nullptr;
		}
		v.localInteractions = spec.receivers > 0 ? &l.receivers[0].surf : nullptr;
		// The edges are inclusive, hence the minus one. Light 2 with a scissor of 40 spans x from
		// 16 to 55 and y from 8 to 47, which is 40 pixels each way. The offset by index gives each
		// light a rectangle of its own.
		v.clipRect.left = int16_t(8 * i);
		v.clipRect.bottom = int16_t(4 * i);
		v.clipRect.right = int16_t(8 * i + spec.scissor - 1);
		v.clipRect.top = int16_t(4 * i + spec.scissor - 1);
		v.candidateCount = spec.candidates;
		v.lodRefusalCount = spec.lodRejected;
		v.perforatedRefusalCount = spec.perforated;
		v.translucentRefusalCount = spec.translucent;
	}

	// Created in the constructor and deleted in the destructor; the receivers merely point at it.
	kaMaterial *receiverMaterial = nullptr;
	float receiverRegisters[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// Whatever way the test ends, the planner is left with nothing planned and no history.
struct plannerEndState_s {
	// The one local of this type is declared before the cvar guards and the scene. Locals are
	// destroyed in reverse, so this reset runs last, with the user's settings already back in
	// place.
	~plannerEndState_s() { R_ModernShadowPlanner_ResetAfterSelfTest("selftest-complete"); }
};

// Looks the descriptor up by the address of the view light, so it works for lights of this scene
// and not for copies of them. The callers test the result for null, and they fetch it again after
// each PrepareFrame.
const modernShadowLightDescriptor_s *Descriptor(const plannerScene_s &scene, int i) {
	return R_ModernShadowPlanner_DescriptorForLight(&scene.lights[i].light);
}

} // namespace

// Runs the whole sequence. The four prepared frames build on each other: the last one passes
// because the third left a miss in the planner's history, so they can be neither reordered nor
// separated by a reset. Nothing is retried, and the first failed check returns false.
bool RendererShadowPlanner_RunSelfTest() {
	// This check comes before the test for an available planner, so it also runs, and can fail, on
	// systems where the rest is skipped.
	if (!R_ShadowMapLODAdmissionSelfTest()) {
		return false;
	}
	// An unavailable planner counts as a pass, as there is nothing to compare. The message says
	// so, which lets a log tell a skipped run from a full one.
	const modernShadowPlannerStats_s &live = R_ModernShadowPlanner_Stats();
	// Without scene packets (no device, or a legacy tier) or a started planner there is nothing to plan.
	if (!RendererBootstrap_GetState()->featureSet.scenePackets || !live.initialized || !live.enabled) {
		common->Printf("RendererShadowPlanner self-test passed (planner unavailable)\n");
		return true;
	}
	plannerEndState_s endState;
	// Drops the history of the frames drawn before the test. Misses left from them could boost a
	// light and change who wins the tiles in the frames below.
	R_ModernShadowPlanner_ResetAfterSelfTest("selftest");

	// The checks below assume shadow maps on with the planner's own settings, whatever the user chose.
	const rendererShadowPlannerIntCVarRestore_t shadows(r_shadows, 1);
	// Each guard is a named local so that it lasts until the function returns. An unnamed
	// temporary would put the old value back at the end of its own statement.
	const rendererShadowPlannerBoolCVarRestore_t useShadowMap(r_useShadowMap, true);
	const rendererShadowPlannerBoolCVarRestore_t csm(r_shadowMapCSM, true);
	const rendererShadowPlannerBoolCVarRestore_t projectedCsm(r_shadowMapProjectedCSM, true);
	const rendererShadowPlannerBoolCVarRestore_t moments(r_shadowMapTranslucentMoments, false);
	const rendererShadowPlannerBoolCVarRestore_t staticCache(r_shadowMapStaticCache, true);
	const rendererShadowPlannerBoolCVarRestore_t cacheCsm(r_shadowMapCacheCSM, false);
	const rendererShadowPlannerBoolCVarRestore_t farMap(r_shadowMapCascadeFarMap, false);
	// Three cascades for lights 0, 2 and 3 give the 9 tiles that the class budget check expects;
	// the last two frames raise the number to 4.
	const rendererShadowPlannerIntCVarRestore_t cascadeCount(r_shadowMapCascadeCount, 3);
	const rendererShadowPlannerIntCVarRestore_t size(r_shadowMapSize, 1024);
	// Has to stay equal to padValue further down, from which the expected projection is computed.
	const rendererShadowPlannerStringCVarRestore_t pad(r_shadowMapProjectionPad, "0.2");
	const rendererShadowPlannerIntCVarRestore_t projectedCache(r_shadowMapProjectedCacheSize, 4);
	const rendererShadowPlannerIntCVarRestore_t pointCache(r_shadowMapPointCacheSize, 4);
	const rendererShadowPlannerIntCVarRestore_t updates(r_shadowMapMaxUpdatesPerView, 0);
	const rendererShadowPlannerStringCVarRestore_t preset(r_rendererBenchmarkPreset, "baseline");

	// Unlike the LOD check at the top, these two run under the settings fixed above.
	if (!R_ShadowMapCasterAdmissionSelfTest() || !RB_ShadowMapArb2ReceiverFallbackSelfTest()) {
		return false;
	}

	plannerScene_s scene;
	// Megabytes: on the heap.
	const std::unique_ptr<kaScenePacketFrame> framePtr = std::make_unique<kaScenePacketFrame>();
	kaScenePacketFrame &frame = *framePtr;
	// The scene is packed once. All four preparations read this frame, so differences between
	// their results come from the cvars and the planner's history and not from the input.
	if (!scene.Add(frame)) {
		common->Printf("RendererShadowPlanner self-test failed: could not add scene\n");
		return false;
	}
	const viewDef_s *view = &scene.view;
	const int lightCount = 6;
	const int pointLight = 1, parallelLight = 2;
	R_ModernShadowPlanner_PrepareFrame(frame, true);

	// Cascades on: the frame as a whole.
	const modernShadowPlannerStats_s on = R_ModernShadowPlanner_Stats();
	// Values the scene fixes exactly are tested for equality, the rest for a minimum. At least two
	// lights must be skipped because lights 4 and 5 are switched off by their definitions. Any
	// broken planner invariant fails the frame, whatever the other numbers say.
	if (!on.valid || on.lights != lightCount || on.descriptors != lightCount || on.mapped < 1 || on.skipped < 2 ||
	    on.csm < 1 || on.cascades < 3 || on.shadowSize <= 0 || on.lightBudget <= 0 || on.atlasTilesUsed <= 0 ||
	    on.guarded < 1 || on.blocked < 1 || on.invariantFailures != 0) {
		common->Printf("RendererShadowPlanner self-test failed: valid=%d lights=%d desc=%d mapped=%d fallback=%d "
		               "skipped=%d csm=%d/%d size=%d budget=%d atlas=%d/%d guarded=%d blocked=%d invariants=%d "
		               "mask=0x%08x status=%s\n",
		               on.valid ? 1 : 0, on.lights, on.descriptors, on.mapped, on.fallback, on.skipped, on.csm,
		               on.cascades, on.shadowSize, on.lightBudget, on.atlasTilesUsed, on.atlasTilesTotal, on.guarded,
		               on.blocked, on.invariantFailures, on.invariantMaskUnion, on.status);
		return false;
	}
	// With the switch on, no eligible light may be held back, so the suppressed count has to be
	// zero. The point and parallel lights account for the non-projected ones. The same counters
	// are tested the other way round once the switch is off.
	if (!on.projectedCsmCvar || on.ordinary < 1 || on.projectedCsmEligible < 1 || on.projectedCsmCascaded < 1 ||
	    on.projectedCsmSuppressed != 0 || on.projectedCsmNonProjected < 1) {
		common->Printf("RendererShadowPlanner self-test failed: projected CSM-on counters requested=%d ordinary=%d "
		               "eligible=%d cascaded=%d suppressed=%d nonProjected=%d csm=%d/%d\n",
		               on.projectedCsmCvar ? 1 : 0, on.ordinary, on.projectedCsmEligible, on.projectedCsmCascaded,
		               on.projectedCsmSuppressed, on.projectedCsmNonProjected, on.csm, on.cascades);
		return false;
	}
	// These totals are sums over the scene table: candidates 4 + 4 + 4 + 3 + 3 + 3 = 21, LOD
	// refusals 1 + 2 = 3 from two lights, one perforated and one translucent refusal. The
	// switched-off lights are part of the 21. Editing a row of the table means editing these
	// numbers.
	if (on.lodTests != 21 || on.lodRejected != 3 || on.lodAlpha != 1 || on.lodTranslucent != 1 || on.lodLights != 2 ||
	    on.lodBudget != 0 || on.lodUnmapped != 0) {
		common->Printf("RendererShadowPlanner self-test failed: LOD counters tests=%d rejected=%d alpha=%d "
		               "translucent=%d lights=%d budget=%d unmapped=%d\n",
		               on.lodTests, on.lodRejected, on.lodAlpha, on.lodTranslucent, on.lodLights, on.lodBudget,
		               on.lodUnmapped);
		return false;
	}

	// Light 0, the one holding the eye: a cascade set with its full contract.
	const modernShadowLightDescriptor_s *d0 = Descriptor(scene, 0);
	if (d0 == nullptr || d0->policy != MODERN_SHADOW_POLICY_MAPPED || !d0->hasAtlasTiles || !d0->receiverGuard ||
	    !d0->hasCasters || d0->receiverTotal <= 0 || d0->filterRadiusTexels < 0) {
		common->Printf("RendererShadowPlanner self-test failed: descriptor lookup mismatch\n");
		return false;
	}
	// Each cascade takes one tile, so the two counts have to be equal.
	if (d0->mapType != MODERN_SHADOW_MAP_CASCADE || d0->cascadeCount != 3 || d0->tileCount != 3) {
		common->Printf("RendererShadowPlanner self-test failed: projected CSM enabled classified as %s cascades=%d "
		               "tiles=%d\n",
		               ModernShadowMapType_Name(d0->mapType), d0->cascadeCount, d0->tileCount);
		return false;
	}
	const float padValue = 0.2f;
	const float scaleValue = R_ShadowMapProjectionScale(padValue);
	const kaPlane &rawS = scene.lights[0].light.projectionPlanes[0];
	const kaPlane &rawQ = scene.lights[0].light.projectionPlanes[2];
	const float rawS1 = rawS[1];
	// Turning an s/q range of 0 to 1 into a clip range of -1 to 1 takes 2s - q, which is then
	// scaled for the pad. For light 0 the raw y component of s is 0.0005 and that of q is 0,
	// giving 0.001 times the scale.
	const float expectedS1 = (2.0f * rawS[1] - rawQ[1]) * scaleValue;
	const float baseS1 = d0->projectedBaseClipPlanes[0][1];
	const float clipW = d0->projectedClipPlanes[0][3][3];
	const float matrixW = d0->shadowMatrix[15];
	const float *rect0 = d0->projectedAtlasRect[0];
	const int samples = d0->projectedSampleCount;
	// Three tiles need a 2 by 2 division, so the first rectangle covers about half of each side.
	// Samples must split exactly into valid and skipped ones, and none may have a negative w, as
	// the light stands behind the eye. The split and slice tests are written as negated
	// comparisons so that a NaN fails them as well. The last condition makes sure the base plane
	// really was transformed and is not the raw one passed through.
	if (!d0->projectedReady || d0->requestedCascadeCount != 3 || d0->atlasDivision != 2 ||
	    d0->projectedCascadeFallback || samples != 69 ||
	    samples != d0->projectedValidSampleCount + d0->projectedSkippedSampleCount ||
	    d0->projectedPositiveWPoints <= 0 || d0->projectedNegativeWPoints != 0 || d0->projectedFallbackReason != 0 ||
	    d0->projectedMixedWSignCascades != 0 || rect0[2] < 0.49f || rect0[3] < 0.49f || clipW < 0.5f ||
	    matrixW < 0.5f || !(d0->cascadeSplitDepths[0] > 0.0f) || !(d0->sliceNear[0] >= 0.0f) ||
	    !(d0->sliceFar[0] > d0->sliceNear[0]) || !R_ModernShadowPlanner_FloatClose(d0->projectionPad, padValue, 0.001f) ||
	    !R_ModernShadowPlanner_FloatClose(d0->projectionScale, scaleValue, 1e-6f) ||
	    !R_ModernShadowPlanner_FloatClose(baseS1, expectedS1, 0.001f) ||
	    R_ModernShadowPlanner_FloatClose(baseS1, rawS1, 1e-5f)) {
		common->Printf("RendererShadowPlanner self-test failed: projected contract ready=%d requested=%d atlasDiv=%d "
		               "fallback=%d/%s samples=%d/%d/%d w=+%d/-%d/zero%d/nan%d invalidNdc=%d mixed=%d "
		               "rect=[%.2f %.2f %.2f %.2f] clipW=%.3f matrixW=%.3f split0=%.2f slice=%.2f-%.2f "
		               "projectionPad=%.3f scale=%.6f baseS1=%.6f expected=%.6f raw=%.6f\n",
		               d0->projectedReady ? 1 : 0, d0->requestedCascadeCount, d0->atlasDivision,
		               d0->projectedCascadeFallback ? 1 : 0,
		               R_ShadowMapProjectedFallbackReasonName(d0->projectedFallbackReason), samples,
		               d0->projectedValidSampleCount, d0->projectedSkippedSampleCount, d0->projectedPositiveWPoints,
		               d0->projectedNegativeWPoints, d0->projectedNearZeroWPoints, d0->projectedNanWPoints,
		               d0->projectedInvalidNdcPoints, d0->projectedMixedWSignCascades, rect0[0], rect0[1], rect0[2],
		               rect0[3], clipW, matrixW, d0->cascadeSplitDepths[0], d0->sliceNear[0], d0->sliceFar[0],
		               d0->projectionPad, d0->projectionScale, baseS1, expectedS1, rawS1);
		return false;
	}
	// Copied by value, because the planner is run again before the final message prints these
	// numbers.
	const modernShadowLightDescriptor_s contract = *d0;

	// The class budget with cascades on.
	modernShadowPlannerStats_s budgetOn = on;
	// The hook gets the copy, so whatever it changes reaches the two checks below and not the
	// statistics printed at the end.
	if (rendererShadowPlannerPhase7HookForTest != nullptr) {
		rendererShadowPlannerPhase7HookForTest(budgetOn);
	}
	const modernShadowPlannerStats_s &b = budgetOn;
	// Judging by the expected numbers, class 0 holds single projected maps, class 1 cascade sets
	// and class 2 point cubes. Here that means 0, 3 and 1 lights with 0, 9 and 6 tiles: 15 in all,
	// so nothing may be throttled. Quotas are tested as minimums, while the mapped lights and used
	// tiles have to be exact.
	if (b.classLightQuota[0] < 2 || b.classLightQuota[1] < 3 || b.classLightQuota[2] < 1 || b.classTileQuota[0] < 2 ||
	    b.classTileQuota[1] < 9 || b.classTileQuota[2] < 6 || b.classMapped[0] != 0 || b.classMapped[1] != 3 ||
	    b.classMapped[2] != 1 || b.classTiles[0] != 0 || b.classTiles[1] != 9 || b.classTiles[2] != 6 ||
	    b.classThrottled[0] + b.classThrottled[1] + b.classThrottled[2] != 0 || b.throttled != 0) {
		common->Printf("RendererShadowPlanner self-test failed: CSM-on class budget quotas=%d/%d/%d tiles=%d/%d/%d "
		               "mapped=%d/%d/%d usedTiles=%d/%d/%d throttled=%d/%d/%d total=%d\n",
		               b.classLightQuota[0], b.classLightQuota[1], b.classLightQuota[2], b.classTileQuota[0],
		               b.classTileQuota[1], b.classTileQuota[2], b.classMapped[0], b.classMapped[1], b.classMapped[2],
		               b.classTiles[0], b.classTiles[1], b.classTiles[2], b.classThrottled[0], b.classThrottled[1],
		               b.classThrottled[2], b.atlasTilesTotal);
		return false;
	}
	const int *passes = b.arb2Passes;
	// Cacheable passes are printed but not required here; that demand is made with projected
	// cascades off, when light 0 has a single map.
	if (b.arb2Aware < 1 || passes[MODERN_SHADOW_ARB2_PASSES] < 1 || passes[MODERN_SHADOW_ARB2_FRESH] < 1 ||
	    b.arb2Isolated != 0 || passes[MODERN_SHADOW_ARB2_BUDGET_FALLBACK] != 0) {
		common->Printf("RendererShadowPlanner self-test failed: ARB2 cache estimate CSM-on aware=%d passes=%d "
		               "cacheable=%d hit=%d miss=%d fresh=%d isolated=%d budgetFallback=%d\n",
		               b.arb2Aware, passes[MODERN_SHADOW_ARB2_PASSES], passes[MODERN_SHADOW_ARB2_CACHEABLE],
		               passes[MODERN_SHADOW_ARB2_HIT], passes[MODERN_SHADOW_ARB2_MISS], passes[MODERN_SHADOW_ARB2_FRESH],
		               b.arb2Isolated, passes[MODERN_SHADOW_ARB2_BUDGET_FALLBACK]);
		return false;
	}
	int parity = 0;
	// The comparison has to be made before the cvars change, because the same light 0 is compared
	// again below with one cascade instead of three. After this step the parity count is 2.
	if (!R_ModernShadowPlanner_CompareDescriptorToArb2Parity("projected-csm-on", d0, &scene.lights[0].light, view,
	                                                         parity) ||
	    !R_ModernShadowPlanner_CompareDescriptorToArb2Parity("point", Descriptor(scene, pointLight),
	                                                         &scene.lights[pointLight].light, view, parity)) {
		return false;
	}

	// Projected cascades off: light 0 becomes one map, the parallel light keeps its cascades.
	r_shadowMapProjectedCSM.SetBool(false);
	R_ModernShadowPlanner_PrepareFrame(frame, true);
	const modernShadowPlannerStats_s off = R_ModernShadowPlanner_Stats();
	// Looked up again, since the planner has been run since the last lookup. Light 0 must now be a
	// single map in a single tile.
	const modernShadowLightDescriptor_s *p0 = Descriptor(scene, 0);
	if (!off.valid || off.invariantFailures != 0 || p0 == nullptr || p0->mapType != MODERN_SHADOW_MAP_PROJECTED ||
	    p0->cascadeCount != 1 || p0->tileCount != 1) {
		common->Printf("RendererShadowPlanner self-test failed: projected CSM disabled classified as %s cascades=%d "
		               "tiles=%d valid=%d invariants=%d mask=0x%08x\n",
		               p0 != nullptr ? ModernShadowMapType_Name(p0->mapType) : "none", p0 != nullptr ? p0->cascadeCount : 0,
		               p0 != nullptr ? p0->tileCount : 0, off.valid ? 1 : 0, off.invariantFailures,
		               off.invariantMaskUnion);
		return false;
	}
	// The light still counts as eligible although the switch is off. It has to show up as
	// suppressed, which separates a light held back by the setting from one that could not have
	// had cascades anyway.
	if (off.projectedCsmCvar || off.projectedCsmEligible < 1 || off.projectedCsmCascaded != 0 ||
	    off.projectedCsmSuppressed < 1 || off.projectedCsmNonProjected < 1) {
		common->Printf("RendererShadowPlanner self-test failed: projected CSM-off counters requested=%d eligible=%d "
		               "cascaded=%d suppressed=%d nonProjected=%d csm=%d/%d\n",
		               off.projectedCsmCvar ? 1 : 0, off.projectedCsmEligible, off.projectedCsmCascaded,
		               off.projectedCsmSuppressed, off.projectedCsmNonProjected, off.csm, off.cascades);
		return false;
	}
	const float *offRect = p0->projectedAtlasRect[0];
	const float offClipW = p0->projectedClipPlanes[0][3][3];
	// With a single map the division is 1 and the rectangle covers the whole side, against about
	// half of it with three cascades.
	if (!p0->projectedReady || p0->requestedCascadeCount != 1 || p0->atlasDivision != 1 || offRect[2] < 0.99f ||
	    offRect[3] < 0.99f || offClipW < 0.5f) {
		common->Printf("RendererShadowPlanner self-test failed: projected CSM-off contract ready=%d requested=%d "
		               "atlasDiv=%d rect=[%.2f %.2f %.2f %.2f] clipW=%.3f\n",
		               p0->projectedReady ? 1 : 0, p0->requestedCascadeCount, p0->atlasDivision, offRect[0], offRect[1],
		               offRect[2], offRect[3], offClipW);
		return false;
	}
	const modernShadowLightDescriptor_s *pp = Descriptor(scene, parallelLight);
	// The projected switch must not reach the parallel light: it keeps three cascades in three
	// tiles while light 0 loses its own.
	if (pp == nullptr || pp->mapType != MODERN_SHADOW_MAP_CASCADE || pp->cascadeCount != 3 || pp->tileCount != 3) {
		common->Printf("RendererShadowPlanner self-test failed: parallel CSM classified as %s cascades=%d tiles=%d "
		               "while projected CSM was disabled\n",
		               pp != nullptr ? ModernShadowMapType_Name(pp->mapType) : "none", pp != nullptr ? pp->cascadeCount : 0,
		               pp != nullptr ? pp->tileCount : 0);
		return false;
	}
	if (!pp->projectedReady || pp->requestedCascadeCount != 3 || pp->atlasDivision != 2 || pp->projectedCascadeFallback) {
		common->Printf("RendererShadowPlanner self-test failed: parallel CSM contract ready=%d requested=%d "
		               "atlasDiv=%d fallback=%d\n",
		               pp->projectedReady ? 1 : 0, pp->requestedCascadeCount, pp->atlasDivision,
		               pp->projectedCascadeFallback ? 1 : 0);
		return false;
	}
	// Lights 0 and 3 have moved from the cascade class to the single map class. The tiles are now
	// 2 + 3 + 6 = 11, so again nothing may be throttled.
	if (off.classMapped[0] != 2 || off.classMapped[1] != 1 || off.classMapped[2] != 1 || off.classTiles[0] != 2 ||
	    off.classTiles[1] != 3 || off.classTiles[2] != 6 || off.throttled != 0) {
		common->Printf("RendererShadowPlanner self-test failed: CSM-off class budget mapped=%d/%d/%d "
		               "usedTiles=%d/%d/%d throttled=%d/%d/%d total=%d quotas=%d/%d/%d\n",
		               off.classMapped[0], off.classMapped[1], off.classMapped[2], off.classTiles[0], off.classTiles[1],
		               off.classTiles[2], off.classThrottled[0], off.classThrottled[1], off.classThrottled[2],
		               off.atlasTilesTotal, off.classLightQuota[0], off.classLightQuota[1], off.classLightQuota[2]);
		return false;
	}
	const int *offPasses = off.arb2Passes;
	const int *p0Passes = p0->arb2PassCounts;
	// Tests the frame's totals and also light 0's own counts, so a cacheable pass that belongs to
	// another light cannot stand in for the missing one.
	if (off.arb2Aware < 1 || offPasses[MODERN_SHADOW_ARB2_CACHEABLE] < 1 || offPasses[MODERN_SHADOW_ARB2_FRESH] < 1 ||
	    off.arb2Isolated != 0 || !p0->arb2CacheAware || p0Passes[MODERN_SHADOW_ARB2_CACHEABLE] < 1 ||
	    p0Passes[MODERN_SHADOW_ARB2_FRESH] < 1) {
		common->Printf("RendererShadowPlanner self-test failed: ARB2 cache estimate CSM-off aware=%d cacheable=%d "
		               "hit=%d miss=%d fresh=%d isolated=%d desc(valid=%d cacheable=%d hit=%d miss=%d fresh=%d masks "
		               "c=0x%02x h=0x%02x f=0x%02x)\n",
		               off.arb2Aware, offPasses[MODERN_SHADOW_ARB2_CACHEABLE], offPasses[MODERN_SHADOW_ARB2_HIT],
		               offPasses[MODERN_SHADOW_ARB2_MISS], offPasses[MODERN_SHADOW_ARB2_FRESH], off.arb2Isolated,
		               p0->arb2CacheAware ? 1 : 0, p0Passes[MODERN_SHADOW_ARB2_CACHEABLE],
		               p0Passes[MODERN_SHADOW_ARB2_HIT], p0Passes[MODERN_SHADOW_ARB2_MISS],
		               p0Passes[MODERN_SHADOW_ARB2_FRESH], p0->arb2CacheableMask, p0->arb2HitMask, p0->arb2FreshMask);
		return false;
	}
	// Kept as plain numbers for the final message, as p0 refers to the planner's data and the
	// planner is about to run again.
	const int offCascades = p0->cascadeCount, offTiles = p0->tileCount, offAtlasDiv = p0->atlasDivision;
	// Adds the single map and the parallel cascade set, which brings the parity count to 4.
	if (!R_ModernShadowPlanner_CompareDescriptorToArb2Parity("projected-csm-off", p0, &scene.lights[0].light, view,
	                                                         parity) ||
	    !R_ModernShadowPlanner_CompareDescriptorToArb2Parity("parallel-csm", pp, &scene.lights[parallelLight].light,
	                                                         view, parity)) {
		return false;
	}

	// Four cascades each: the point cube no longer fits after the three cascade sets. The guards
	// above still hold the user's values of all three.
	r_shadowMapProjectedCSM.SetBool(true);
	r_shadowMapCacheCSM.SetBool(true);
	r_shadowMapCascadeCount.SetInteger(4);
	// Three sets of four cascades take 12 of the 16 tiles. The 4 left are too few for the cube's
	// 6, so the point light has to miss.
	R_ModernShadowPlanner_PrepareFrame(frame, true);
	const modernShadowPlannerStats_s th = R_ModernShadowPlanner_Stats();
	const modernShadowLightDescriptor_s *miss = nullptr;
	// Takes the first descriptor refused for budget reasons; the check below then requires it to
	// be the point light's.
	for (int i = 0; i < R_ModernShadowPlanner_NumDescriptors() && miss == nullptr; i++) {
		const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorByIndex(i);
		if (d != nullptr && d->fallbackReason == MODERN_SHADOW_REASON_BUDGET) {
			miss = d;
		}
	}
	static const modernShadowLightDescriptor_s none = {};
	const modernShadowLightDescriptor_s &m = miss != nullptr ? *miss : none;
	const int reasonTotal = th.reasonCount[0] + th.reasonCount[1] + th.reasonCount[2] + th.reasonCount[3] +
	                        th.reasonCount[4] + th.reasonCount[5];
	// The loser must fall back to stencil shadows without keeping any atlas tiles, and still count
	// as cacheable. The miss has to be recorded twice, in the frame's statistics and in the
	// light's own streak, total and reason. That history is what the next frame depends on.
	if (!th.valid || th.invariantFailures != 0 || th.throttled < 1 || th.reasonMask == 0 || reasonTotal < 1 ||
	    th.throttleTracked < 1 || th.throttleLastMissLight < 0 || th.throttleLastMissReasonMask == 0 ||
	    miss == nullptr || m.light != &scene.lights[pointLight].light ||
	    m.policy != MODERN_SHADOW_POLICY_STENCIL_FALLBACK || !m.stencilFallback || !m.cacheEligible ||
	    m.hasAtlasTiles || m.lodRejected <= 0 || m.budgetReasonMask == 0 || m.throttleMissStreak <= 0 ||
	    m.throttleTotalMisses <= 0 || m.throttleLastReasonMask == 0) {
		common->Printf(
		    "RendererShadowPlanner self-test failed: budget fallback invalid valid=%d invariants=%d mask=0x%08x "
		    "throttled=%d reasonMask=0x%02x reasons=%d/%d/%d/%d/%d/%d lod=%d/%d/%d/%d/%d/%d/%d history=%d "
		    "last=%d/0x%02x/%d fallback=%d stencil=%d cache=%d budgetSkipped=%d totalFallback=%d miss(policy=%s "
		    "stencil=%d cache=%d atlas=%d light=%d point=%d lodRejected=%d reason=0x%02x streak=%d total=%d "
		    "last=0x%02x)\n",
		    th.valid ? 1 : 0, th.invariantFailures, th.invariantMaskUnion, th.throttled, th.reasonMask,
		    th.reasonCount[0], th.reasonCount[1], th.reasonCount[2], th.reasonCount[3], th.reasonCount[4],
		    th.reasonCount[5], th.lodTests, th.lodRejected, th.lodAlpha, th.lodTranslucent, th.lodLights, th.lodBudget,
		    th.lodUnmapped, th.throttleTracked, th.throttleLastMissLight, th.throttleLastMissReasonMask,
		    th.throttleLastMissClass, th.missFallback, th.missStencil, th.missCache, th.missSkipped, th.fallback,
		    ModernShadowPolicy_Name(m.policy), m.stencilFallback ? 1 : 0, m.cacheEligible ? 1 : 0,
		    m.hasAtlasTiles ? 1 : 0, m.lightIndex, m.isPointLight ? 1 : 0, m.lodRejected, m.budgetReasonMask,
		    m.throttleMissStreak, m.throttleTotalMisses, m.throttleLastReasonMask);
		return false;
	}

	// The next frame: the point light's miss streak lifts it above the cascade sets.
	R_ModernShadowPlanner_PrepareFrame(frame, true);
	const modernShadowPlannerStats_s fa = R_ModernShadowPlanner_Stats();
	const modernShadowLightDescriptor_s *pl = Descriptor(scene, pointLight);
	const modernShadowLightDescriptor_s &p = pl != nullptr ? *pl : none;
	// With the cube served first, 6 + 4 + 4 = 14 tiles are taken and the remaining 2 cannot hold
	// another set of four. So some other light has to miss now, and finding it shows that the
	// budget was still tight and the point light did not win merely because there was room.
	const modernShadowLightDescriptor_s *throttledNow = nullptr;
	for (int i = 0; i < R_ModernShadowPlanner_NumDescriptors() && throttledNow == nullptr; i++) {
		const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorByIndex(i);
		if (d != nullptr && d->fallbackReason == MODERN_SHADOW_REASON_BUDGET && d->budgetReasonMask != 0 &&
		    d->throttleMissStreak > 0) {
			throttledNow = d;
		}
	}
	const modernShadowLightDescriptor_s &t = throttledNow != nullptr ? *throttledNow : none;
	// The point light must be mapped with a priority above its base value, which shows that the
	// boost was applied. Its total of misses and the last reason must outlive the recovery, and
	// the frame has to count at least one recovered light.
	if (!fa.valid || fa.invariantFailures != 0 || pl == nullptr || p.policy != MODERN_SHADOW_POLICY_MAPPED ||
	    p.fairnessAge <= 0 || p.fairnessBoost <= 0 || p.priority <= p.basePriority || p.throttleTotalMisses <= 0 ||
	    p.throttleLastReasonMask == 0 || p.throttleMissAge < 0 || fa.fairnessAged < 1 || fa.fairnessBoosted < 1 ||
	    fa.fairnessMapped < 1 || fa.throttleRecovered < 1 || throttledNow == nullptr) {
		common->Printf(
		    "RendererShadowPlanner self-test failed: fairness invalid valid=%d invariants=%d mask=0x%08x "
		    "point(policy=%s age=%d boost=%d priority=%d/%d atlas=%d hist=%d/%d last=0x%02x age=%d) "
		    "fairness=%d/%d/%d/%d max=%d/%d budget=%d/%d/%d reason=0x%02x history=%d/%d/%d max=%d/%d "
		    "last=%d/0x%02x/%d miss=%d reason=0x%02x streak=%d\n",
		    fa.valid ? 1 : 0, fa.invariantFailures, fa.invariantMaskUnion, ModernShadowPolicy_Name(p.policy),
		    p.fairnessAge, p.fairnessBoost, p.priority, p.basePriority, p.hasAtlasTiles ? 1 : 0,
		    p.throttleMissStreak, p.throttleTotalMisses, p.throttleLastReasonMask, p.throttleMissAge,
		    fa.fairnessTracked, fa.fairnessAged, fa.fairnessBoosted, fa.fairnessMapped, fa.fairnessMaxAge,
		    fa.fairnessMaxBoost, fa.lightBudget, fa.atlasTilesUsed, fa.atlasTilesTotal, fa.reasonMask,
		    fa.throttleTracked, fa.throttleRepeated, fa.throttleRecovered, fa.throttleMaxStreak, fa.throttleMaxTotal,
		    fa.throttleLastMissLight, fa.throttleLastMissReasonMask, fa.throttleLastMissClass,
		    throttledNow != nullptr ? t.lightIndex : -1, t.budgetReasonMask, t.throttleMissStreak);
		return false;
	}

	// The flags in this line are constant text. They hold because the line is reached only after
	// all checks above have passed; the parity count is the one number that is measured, and it is
	// 4 here.
	common->Printf("RendererShadowPlanner regression coverage: projected=1 point=1 csm=1 projectedCsmOff=1 "
	               "budgetFallback=1 cacheReuse=1 fairness=1 throttleHistory=1 casterAdmission=1 receiverFallback=1 "
	               "lod=1 arb2Parity=%d\n",
	               parity);
	const modernShadowLightDescriptor_s &c = contract;
	// The numbers come from all four frames: on and the copied contract from the first, off from
	// the second, th from the budget miss and fa from the recovery. The four invariant counts
	// follow that order, and the status is the last frame's.
	common->Printf(
	    "RendererShadowPlanner self-test passed (lights=%d descriptors=%d mapped=%d fallback=%d skipped=%d csm=%d/%d "
	    "projectedGate(on=%d/%d/%d off=%d/%d/%d nonProjected=%d) projectedTransform(pad=%.3f scale=%.6f baseS1=%.6f "
	    "rawS1=%.6f) sampleValidation(samples=%d valid=%d skipped=%d w=+%d/-%d/zero%d/nan%d invalidNdc=%d mixed=%d "
	    "reason=%s) projectedCsmOff=%d/%d projectedAtlasDiv=%d/%d parity=%d classMapped=%d/%d/%d "
	    "classTiles=%d/%d/%d quotas=%d/%d/%d arb2Cache=%d/%d/%d/%d/%d lod=%d/%d/%d/%d/%d/%d/%d "
	    "budgetMiss=%d/%d/%d/%d reason=0x%02x fairness=%d/%d/%d/%d/%d throttleHistory=%d/%d/%d/%d/%d/%d size=%d "
	    "budget=%d atlas=%d/%d pixels=%d guarded=%d blocked=%d invariants=%d/%d/%d/%d status=%s)\n",
	    on.lights, on.descriptors, on.mapped, on.fallback, on.skipped, on.csm, on.cascades, on.projectedCsmEligible,
	    on.projectedCsmCascaded, on.projectedCsmSuppressed, off.projectedCsmEligible, off.projectedCsmCascaded,
	    off.projectedCsmSuppressed, on.projectedCsmNonProjected, c.projectionPad, c.projectionScale, baseS1, rawS1,
	    c.projectedSampleCount, c.projectedValidSampleCount, c.projectedSkippedSampleCount,
	    c.projectedPositiveWPoints, c.projectedNegativeWPoints, c.projectedNearZeroWPoints, c.projectedNanWPoints,
	    c.projectedInvalidNdcPoints, c.projectedMixedWSignCascades,
	    R_ShadowMapProjectedFallbackReasonName(c.projectedFallbackReason), offCascades, offTiles, c.atlasDivision,
	    offAtlasDiv, parity, on.classMapped[0], on.classMapped[1], on.classMapped[2], on.classTiles[0],
	    on.classTiles[1], on.classTiles[2], on.classLightQuota[0], on.classLightQuota[1], on.classLightQuota[2],
	    on.arb2Aware, on.arb2Passes[MODERN_SHADOW_ARB2_PASSES], on.arb2Passes[MODERN_SHADOW_ARB2_CACHEABLE],
	    on.arb2Passes[MODERN_SHADOW_ARB2_FRESH], on.arb2Isolated, on.lodTests, on.lodRejected, on.lodAlpha,
	    on.lodTranslucent, on.lodLights, on.lodBudget, on.lodUnmapped, th.missFallback, th.missStencil, th.missCache,
	    th.missSkipped, th.reasonMask, fa.fairnessTracked, fa.fairnessAged, fa.fairnessBoosted, fa.fairnessMapped,
	    fa.fairnessMaxAge, fa.throttleTracked, fa.throttleRepeated, fa.throttleRecovered, fa.throttleMaxStreak,
	    fa.throttleMaxTotal, fa.throttleMaxLight, on.shadowSize, on.lightBudget, on.atlasTilesUsed, on.atlasTilesTotal,
	    on.usedPixels, on.guarded, on.blocked, on.invariantFailures, off.invariantFailures, th.invariantFailures,
	    fa.invariantFailures, fa.status);
	// Leaving here destroys the locals in reverse: the packet frame, the scene, the cvar guards,
	// and then the object that resets the planner.
	return true;
}
