/*
 * Checks projected shadow mapping on a scene built in memory: one projected light is planned by
 * the modern planner, and the plan is compared with the light's classification, its projected
 * state and the ARB2 path's state. The entry function at the end first runs the self-tests that
 * come before any planning, then passes early if scene packets or the planner are unavailable.
 * RunDiagnosticScene pins the cvars, adds the scene to a packet frame and prepares the planner, in
 * that order, before it reads a result. A mismatch prints its figures and returns false at once,
 * so later checks build on earlier ones. Destructors put back the cvars and reset the planner
 * however the run ends.
 */
#include "renderer/shadows/selftests/ProjectedDiagnostic.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/passes/ShadowMapSelfTestSurface.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/world/view/ViewRecords.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"

// The initialisers read the old value before the body overwrites it. In the constructor the name
// cvar means the reference parameter; the member of that name is a pointer to the same object, so
// the cvar must outlive the guard.
rendererShadowProjectedDiagnosticBoolCVarRestore_t::rendererShadowProjectedDiagnosticBoolCVarRestore_t(kaCVar &cvar,
                                                                                                       bool value)
    : cvar(&cvar), saved(cvar.GetBool()) {
	cvar.SetBool(value);
}

rendererShadowProjectedDiagnosticBoolCVarRestore_t::~rendererShadowProjectedDiagnosticBoolCVarRestore_t() {
	// Guards on one cvar can nest: they are destroyed in reverse order, so the outermost puts back
	// the value that stood before all of them.
	cvar->SetBool(saved);
}

rendererShadowProjectedDiagnosticIntCVarRestore_t::rendererShadowProjectedDiagnosticIntCVarRestore_t(kaCVar &cvar,
                                                                                                     int value)
    : cvar(&cvar), saved(cvar.GetInteger()) {
	cvar.SetInteger(value);
}

rendererShadowProjectedDiagnosticIntCVarRestore_t::~rendererShadowProjectedDiagnosticIntCVarRestore_t() {
	cvar->SetInteger(saved);
}

// The text is saved along with the number because a float written back may be spelled differently
// from what was set. A null text is kept as an empty one, which the destructor takes as nothing to
// restore by text.
rendererShadowProjectedDiagnosticFloatCVarRestore_t::rendererShadowProjectedDiagnosticFloatCVarRestore_t(kaCVar &cvar,
                                                                                                         float value)
    : cvar(&cvar), saved(cvar.GetFloat()), savedText(cvar.GetString() != nullptr ? cvar.GetString() : "") {
	cvar.SetFloat(value);
}

rendererShadowProjectedDiagnosticFloatCVarRestore_t::~rendererShadowProjectedDiagnosticFloatCVarRestore_t() {
	if (!savedText.empty()) {
		cvar->SetString(savedText.c_str());
	} else {
		cvar->SetFloat(saved);
	}
}

namespace {

// The column-major affine matrix of a rotation by angle about one axis, a uniform scale and a
// translation.
void AffineMatrix(int axis, double angle, double scale, const double t[3], float m[16]) {
	const double c = std::cos(angle) * scale, sn = std::sin(angle) * scale;
	// Starts as the identity times scale, so the entry on the rotation axis keeps the scale when
	// the four entries of the turning plane are overwritten.
	double r[3][3] = {{scale, 0, 0}, {0, scale, 0}, {0, 0, scale}};
	// The two axes after the rotation axis, in cyclic order, so a positive angle turns u towards
	// v. For axis 1, u is 2 and v is 0: z turns towards x.
	const int u = (axis + 1) % 3, v = (axis + 2) % 3;
	r[u][u] = c;
	r[u][v] = -sn;
	r[v][u] = sn;
	r[v][v] = c;
	for (int col = 0; col < 3; col++) {
		for (int row = 0; row < 3; row++) {
			// r is indexed row first and m column first, so r[1][0] lands in m[1] and r[0][1] in
			// m[4]. The translation fills m[12] to m[14].
			m[col * 4 + row] = static_cast<float>(r[row][col]);
		}
		m[col * 4 + 3] = 0.0f;
	}
	for (int i = 0; i < 3; i++) {
		m[12 + i] = static_cast<float>(t[i]);
	}
	m[15] = 1.0f;
}

// Whether every corner of the box, carried by m, lies outside one side plane of the cube face:
// the face of axis a and sign s holds the points with s * p[a] >= |p[k]| for the other two axes.
bool BoxOutsideFaceSide(const float *m, const float *mins, const float *maxs, int face) {
	// Faces come in pairs for each axis, the positive side even and the negative side odd: face 3
	// gives axis 1 and sign -1, the -y face.
	const int a = face / 2;
	const double sign = (face & 1) != 0 ? -1.0 : 1.0;
	for (int step = 1; step <= 2; step++) {
		const int k = (a + step) % 3;
		for (double side : {-1.0, 1.0}) {
			// The tested value is linear in the point, so over the whole box its extremes lie at
			// corners, and eight negative corners put the entire box beyond the plane. All eight
			// must fail the same plane; corners that fail different planes prove nothing, which is
			// why the flag starts afresh for each side.
			bool allOutside = true;
			for (int corner = 0; corner < 8 && allOutside; corner++) {
				const double local[3] = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
				                         (corner & 4) ? maxs[2] : mins[2]};
				double p[3];
				for (int i = 0; i < 3; i++) {
					p[i] = m[12 + i] + m[i] * local[0] + m[4 + i] * local[1] + m[8 + i] * local[2];
				}
				// For face 0, a corner at (1, 5, 0) gives 1 - 5 = -4 with k = 1 and side -1, so it
				// is outside that plane, while side 1 gives 6. A corner exactly on the plane gives
				// 0 and counts as inside.
				allOutside = sign * p[a] + side * p[k] < 0.0;
			}
			if (allOutside) {
				return true;
			}
		}
	}
	// No single side plane separates the box from the face. The box may still miss the face, so
	// false does not mean that it touches it.
	return false;
}

// Casters reported outside a point light's cube face must be outside it for certain; boxes around
// the light never are.
bool R_ShadowMapPointFaceBoundsSelfTest() {
	// The sampled part works in one direction: a rejection must be confirmed by the corner test,
	// while a box that is kept goes unchecked, because keeping a caster needlessly loses no
	// shadow. The light sits at the origin because BoxOutsideFaceSide measures its planes from
	// there.
	viewLight_s light;
	light.isPoint = true;
	light.globalOrigin = kaVec3(0, 0, 0);
	int rejections = 0;
	for (int sample = 0; sample < 160; sample++) {
		// Samples come from plain arithmetic, so a reported sample number can be reproduced. The
		// scale runs from 0.5 to 2.5, and each translation is a whole number from -200 to 200.
		// Sample 1 has scale 0.75 and translation (-163, -147, -129).
		const double scale = 0.5 + 0.25 * (sample % 9);
		const double t[3] = {static_cast<double>((sample * 37) % 401 - 200), static_cast<double>((sample * 53) % 401 - 200),
		                     static_cast<double>((sample * 71) % 401 - 200)};
		float m[16];
		AffineMatrix(sample % 3, 0.37 * sample, scale, t, m);
		// The extents change with different periods, so the box is usually uneven about its local
		// origin. Sample 1 spans -9 to 8, -4 to 5 and -3 to 2, which puts its centre away from the
		// matrix translation.
		const float mins[3] = {-8.0f - sample % 5, -4.0f, -2.0f - sample % 3};
		const float maxs[3] = {8.0f, 4.0f + sample % 4, 2.0f};
		for (int face = 0; face < 6; face++) {
			if (!R_ShadowMapCasterOutsidePointFace(&light, m, mins, maxs, face)) {
				continue;
			}
			// Counted so that a function which never rejects a caster cannot pass: the result at
			// the end needs at least one rejection.
			rejections++;
			if (!BoxOutsideFaceSide(m, mins, maxs, face)) {
				common->Printf("Point-face bounds self-test FAILED sample=%d face=%d\n", sample, face);
				return false;
			}
		}
	}
	// Two boxes around the light, one turned and moved a little.
	const double none[3] = {0, 0, 0}, near[3] = {3, -2, 1};
	// The side planes of every face pass through the light, so a box that holds the light has
	// corners on both sides of each plane and must be kept. The second box has a half-width of 10
	// * 1.5 = 15 and its centre is less than 4 units from the light, so it still holds the light
	// whichever way it is turned.
	float around[2][16];
	AffineMatrix(0, 0.0, 1.0, none, around[0]);
	AffineMatrix(1, 0.9, 1.5, near, around[1]);
	const float mins[3] = {-10, -10, -10}, maxs[3] = {10, 10, 10};
	for (int box = 0; box < 2; box++) {
		for (int face = 0; face < 6; face++) {
			if (R_ShadowMapCasterOutsidePointFace(&light, around[box], mins, maxs, face)) {
				// Boxes around the light are reported as samples 160 and 161, following on from
				// the sampled ones.
				common->Printf("Point-face bounds self-test FAILED sample=%d face=%d\n", 160 + box, face);
				return false;
			}
		}
	}
	// The 960 is 160 samples times 6 faces and has to follow the loop bounds above. The 12 checks
	// on boxes around the light are not part of it.
	common->Printf("Point-face bounds self-test %s: 960 affine cases, %d conservative rejections\n",
	               rejections > 0 ? "passed" : "FAILED", rejections);
	return rejections > 0;
}

// One synthetic light: its definition, its view light and what the view light's chains hold.
struct diagnosticLight_s {
	// After Build, the view light points at this definition and at the first surface of each array
	// below. A plain copy of the struct would therefore still point into its source; further
	// lights are made with diagnosticScene_s::Copy, which rebuilds the links in place.
	kaRenderLightLocal def;
	viewLight_s light;
	shadowMapSelfTestSurface_s casters[4];
	shadowMapSelfTestSurface_s receivers[3];
};

/*
	The "synthetic-flashlight" scene: a view at the origin looking down +x and one projected light
	a little behind the eye, aimed along +x and off the view axis (so its S row has an x term the
	padding must change), whose volume holds everything the view sees out to the cascade reach.
	The other lights are copies of it made to answer one question each; none of them is planned.
*/
const float kDiagnosticBack = 64.0f;
// Serves both as the length of the falloff plane and as the light's radius. The falloff coordinate
// is (x - originX) / 4096, so for the planned light the cascade distance of 1536 lies at 1600 /
// 4096, about 0.39, well within the volume.
const float kDiagnosticFalloff = 4096.0f;
// Put on the copies as the view they are limited to or hidden from. The scene's view is not given
// this id here: the checks ask how a light that is scoped to a view gets classified.
const int kDiagnosticViewId = 7;

// Owns the receiver material and the registers that every light built here points at, while the
// light materials are borrowed. It cannot be copied, because its view and its light hold pointers
// into the object itself and the destructor deletes the material.
class diagnosticScene_s {
public:
	diagnosticScene_s() {
		view.request.origin = kaVec3(0.0f, 0.0f, 0.0f);
		view.request.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		view.request.fovX = 70.0f;
		view.request.fovY = 55.0f;
		// Must come before Build, which stores this pointer in each receiver surface.
		receiverMaterial = new kaMaterial();
		Build(flashlight, 1, -kDiagnosticBack, R_ModernShadowPlanner_SelfTestLightShader("lights/defaultProjectedLight"));
		// The flashlight is the one light linked to the view, which is why the planner's counters
		// are later expected to be exactly 1.
		view.lights = &flashlight.light;
	}
	~diagnosticScene_s() { delete receiverMaterial; }
	diagnosticScene_s(const diagnosticScene_s &) = delete;
	diagnosticScene_s &operator=(const diagnosticScene_s &) = delete;

	bool Add(kaScenePacketFrame &frame) {
		// FinishScene is called only for a scene the frame accepted.
		if (!frame.AddScene(&view, false)) {
			return false;
		}
		frame.FinishScene();
		return true;
	}

	// A copy of the diagnostic light with its own definition, its source at x = originX.
	void Copy(diagnosticLight_s &out, int index, float originX, const kaMaterial *material) {
		// The light filled here keeps pointing at this scene's receiver material and registers, so
		// the scene has to outlive it. RunDiagnosticScene ensures that by declaring the scene
		// before the copies.
		Build(out, index, originX, material);
	}

	viewDef_s view;
	diagnosticLight_s flashlight;

private:
	// The definition gets an origin, an axis and projection vectors, while the view light's planes
	// are written out by hand further down. Neither is computed from the other, so a change to the
	// light's shape has to be made in both.
	void Build(diagnosticLight_s &l, int index, float originX, const kaMaterial *material) {
		renderLight_s &parms = l.def.parms;
		l.def.index = index;
		parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		parms.lightMaterial = material;
		parms.origin = kaVec3(originX, 0.0f, 0.0f);
		parms.projTarget = kaVec3(3000.0f, 0.0f, 0.0f);
		parms.projRight = kaVec3(0.0f, -1500.0f, 0.0f);
		parms.projUp = kaVec3(0.0f, 0.0f, 1500.0f);
		viewLight_s &v = l.light;
		v.def = &l.def;
		v.lightMaterial = material;
		// True for the lights at x = -64 and false for the one at x = 16, whose source is ahead of
		// the eye.
		v.eyeInsideVolume = originX < 0.0f;
		// w grows with the distance ahead of the source; s/w is 0.7 on the light's axis.
		const float q = 1.0f / kDiagnosticBack;
		// This is w = (x - originX) / 64. With the source at -64, w is 1 at the eye and grows
		// ahead of it. With the source at 16, w is -0.25 at the eye and turns positive past x =
		// 16; that change of sign is what the mixed-w check needs.
		v.projectionPlanes[2] = kaPlane(q, 0.0f, 0.0f, -originX * q);
		// The 0.7 matters: the padded S row is built from 2s - w, whose x term is then (1.4 - 1) *
		// q. With 0.5, as in the T row below, that term would cancel to zero and show nothing of
		// the padding scale.
		v.projectionPlanes[0] = kaPlane(0.7f * q, 0.5f * q, 0.0f, -0.7f * originX * q);
		v.projectionPlanes[1] = kaPlane(0.5f * q, 0.0f, 0.5f * q, -0.5f * originX * q);
		v.projectionPlanes[3] = kaPlane(1.0f / kDiagnosticFalloff, 0.0f, 0.0f, -originX / kDiagnosticFalloff);
		v.globalOrigin = parms.origin;
		v.radius = kaVec3(kDiagnosticFalloff, kDiagnosticFalloff, kDiagnosticFalloff);
		for (int c = 0; c < 4; c++) {
			l.casters[c].surf.nextInChain = c < 3 ? &l.casters[c + 1].surf : nullptr;
		}
		v.staticGlobalCasters = &l.casters[0].surf;
		// Has to agree with the length of the chain linked above, four surfaces ending in null.
		v.casterCount = 4;
		for (int r = 0; r < 3; r++) {
			// Receivers get a material and registers, shared by every light of the scene; the
			// casters above are only linked and counted.
			l.receivers[r].surf.surfMaterial = receiverMaterial;
			l.receivers[r].surf.registers = receiverRegisters;
			l.receivers[r].surf.nextInChain = r < 2 ? &l.receivers[r + 1].surf : nullptr;
		}
		v.localInteractions = &l.receivers[0].surf;
		v.clipRect.left = 0;
		v.clipRect.bottom = 0;
		v.clipRect.right = 63;
		v.clipRect.top = 47;
		v.candidateCount = 4;
	}

	kaMaterial *receiverMaterial = nullptr;
	float receiverRegisters[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// Whatever way the test ends, the planner is left with nothing planned and no history.
struct diagnosticEndState_s {
	~diagnosticEndState_s() { R_ModernShadowPlanner_ResetAfterSelfTest("projected-diagnostic-complete"); }
};

const char *MaterialName(const kaMaterial *m) {
	// GetName is called only when the material has a base; otherwise the report shows the fixed
	// text.
	return m != nullptr && m->base != nullptr ? m->GetName() : "<self-test light>";
}

// A light seen in one view only, or the player's flashlight, never gets cascades: one projected
// map, built alike by the projected state and the ARB2 path. The three texts take the light's name
// first.
bool CheckUncascadedLight(const char *classifiedPrefix, const char *statePrefix, const char *arb2Prefix,
                          const char *name, const viewLight_s *light, const viewDef_s *view, int tileSize) {
	// The three texts go straight to Printf as formats, so their conversions must match the
	// argument lists here in number, order and type, starting with a %s for the name.
	const shadowMapLightClassification_s c = R_ClassifyShadowMapLight(light);
	const bool ordinary = c.lightClass == SHADOW_MAP_LIGHT_PROJECTED;
	// The light must be a cascade candidate and still be refused. That tells the exclusion under
	// test apart from a light that would not have been considered for cascades in the first place.
	if (!ordinary || !c.projectedCascadeCandidate || c.projectedCascadeAllowed || c.cascaded || c.cascadeCount != 1 ||
	    c.mapCount != 1 || c.tilesPerSide != 1) {
		common->Printf(classifiedPrefix, name, R_ShadowMapLightClassName(c.lightClass), ordinary ? 1 : 0,
		               c.projectedCascadeCandidate ? 1 : 0, c.projectedCascadeAllowed ? 1 : 0, c.cascaded ? 1 : 0,
		               c.cascadeCount, c.mapCount, c.tilesPerSide);
		return false;
	}
	shadowMapProjectedLightState_s state;
	R_BuildShadowMapProjectedLightState(light, view, tileSize, state);
	// One cascade has to be what was requested, not the outcome of a fallback: a light that asked
	// for three and collapsed to one also ends with a single map, but it fails here on
	// requestedCascades, collapsed and the reason.
	if (!state.valid || state.requestedCascades != 1 || state.cascadeCount != 1 || state.atlasGrid != 1 ||
	    state.collapsed || state.fallbackReason != SHADOW_MAP_FALLBACK_NONE) {
		common->Printf(statePrefix, name, state.valid ? 1 : 0, state.requestedCascades, state.cascadeCount,
		               state.atlasGrid, state.collapsed ? 1 : 0,
		               R_ShadowMapProjectedFallbackReasonName(state.fallbackReason),
		               state.cascadeFits[0].attempted ? 1 : 0);
		return false;
	}
	shadowMapArb2ParityState_s arb2;
	const bool built = RB_ShadowMapBuildArb2ParityState(light, view, tileSize, arb2);
	// The projected state counts only if it was built, so the flag is tested before its valid
	// field.
	const bool ready = arb2.projectedStateBuilt && arb2.projectedState.valid;
	if (!built || !arb2.valid || !ready || arb2.csm || arb2.requestedCascades != 1 || arb2.cascades != 1 ||
	    arb2.tiles != 1 || arb2.tilesPerSide != 1 || arb2.fallback) {
		common->Printf(arb2Prefix, name, arb2.valid ? 1 : 0, ready ? 1 : 0, arb2.csm ? 1 : 0, arb2.requestedCascades,
		               arb2.cascades, arb2.tiles, arb2.tilesPerSide, arb2.fallback ? 1 : 0, arb2.fallbackDetail);
		return false;
	}
	return true;
}

// Has to stay a string literal, since it is joined to the format text that follows it at compile
// time. It is undefined again after the last use.
#define DIAG_FAILED "RendererShadowProjectedDiagnostic self-test failed: "

bool RunDiagnosticScene() {
	// The checks below assume shadow maps on with the diagnostic's own settings, whatever the user chose.
	const rendererShadowPlannerIntCVarRestore_t shadows(r_shadows, 1);
	// Each guard needs a name: an unnamed temporary would be destroyed at the end of its own
	// statement and put the old value back before the checks run.
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t useShadowMap(r_useShadowMap, true);
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t csm(r_shadowMapCSM, true);
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t projectedCsm(r_shadowMapProjectedCSM, true);
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t moments(r_shadowMapTranslucentMoments, false);
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t staticCache(r_shadowMapStaticCache, false);
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t cacheCsm(r_shadowMapCacheCSM, false);
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t farMap(r_shadowMapCascadeFarMap, false);
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t planeBias(r_shadowMapReceiverPlaneBias, false);
	const rendererShadowProjectedDiagnosticBoolCVarRestore_t stabilize(r_shadowMapCascadeStabilize, true);
	// The three cascades are assumed by the literal counts below: three cascades, three tiles and
	// a grid of two tiles per side.
	const rendererShadowProjectedDiagnosticIntCVarRestore_t cascadeCount(r_shadowMapCascadeCount, 3);
	const rendererShadowProjectedDiagnosticIntCVarRestore_t size(r_shadowMapSize, 1024);
	const rendererShadowProjectedDiagnosticIntCVarRestore_t taps(r_shadowMapFilterTaps, 13);
	const rendererShadowProjectedDiagnosticIntCVarRestore_t mode(r_shadowMapFilterMode, 0);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t znear(r_znear, 3.0f);
	// The pad, and further down the filter radius, the distant scale and the two PCSS radii,
	// appear again as literals in the expected values. Changing one here means changing it there
	// too.
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t pad(r_shadowMapProjectionPad, 0.15f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t distance(r_shadowMapCascadeDistance, 1536.0f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t blend(r_shadowMapCascadeBlend, 0.15f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t bias(r_shadowMapBias, 0.00016f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t normalBias(r_shadowMapNormalBias, 0.00075f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t texelBias(r_shadowMapTexelBiasScale, 0.45f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t filterRadius(r_shadowMapFilterRadius, 2.0f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t distantScale(r_shadowMapDistantFilterScale, 0.35f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t pcssLight(r_shadowMapPCSSLightRadius, 4.0f);
	const rendererShadowProjectedDiagnosticFloatCVarRestore_t pcssMax(r_shadowMapPCSSMaxRadius, 8.0f);
	const rendererShadowPlannerStringCVarRestore_t preset(r_rendererBenchmarkPreset, "baseline");

	diagnosticScene_s scene;
	// Megabytes: on the heap.
	const std::unique_ptr<kaScenePacketFrame> framePtr = std::make_unique<kaScenePacketFrame>();
	// The frame is declared after the scene, so it is destroyed first and does not outlive the
	// view and lights added to it.
	if (!scene.Add(*framePtr)) {
		common->Printf(DIAG_FAILED "could not add diagnostic scene\n");
		return false;
	}
	const viewDef_s *view = &scene.view;
	const viewLight_s *light = &scene.flashlight.light;
	const int lightIndex = scene.flashlight.def.index;
	// Planning happens here, under the cvars pinned above; the statistics and the descriptor read
	// next are its results.
	R_ModernShadowPlanner_PrepareFrame(*framePtr, true);

	// The plan.
	const modernShadowPlannerStats_s st = R_ModernShadowPlanner_Stats();
	const modernShadowLightDescriptor_s *dp = R_ModernShadowPlanner_DescriptorForLight(light);
	// The descriptor is looked up by the address of the view light. A null result is part of this
	// test, so the pointer is known to be good when it is dereferenced below.
	if (!st.valid || st.lights != 1 || st.descriptors != 1 || st.invariantFailures != 0 || dp == nullptr) {
		common->Printf(DIAG_FAILED "planner valid=%d lights=%d descriptors=%d mapped=%d fallback=%d skipped=%d "
		                           "csm=%d/%d invariants=%d mask=0x%08x descriptor=%d status=%s\n",
		               st.valid ? 1 : 0, st.lights, st.descriptors, st.mapped, st.fallback, st.skipped, st.csm,
		               st.cascades, st.invariantFailures, st.invariantMaskUnion, dp != nullptr ? 1 : 0, st.status);
		return false;
	}
	// The single light must be counted once at each stage: as ordinary, as eligible for projected
	// cascades and as actually cascaded.
	if (!st.projectedCsmCvar || st.ordinary != 1 || st.projectedCsmEligible != 1 || st.projectedCsmCascaded != 1) {
		common->Printf(DIAG_FAILED "projected CSM counters requested=%d ordinary=%d eligible=%d cascaded=%d "
		                           "suppressed=%d nonProjected=%d\n",
		               st.projectedCsmCvar ? 1 : 0, st.ordinary, st.projectedCsmEligible, st.projectedCsmCascaded,
		               st.projectedCsmSuppressed, st.projectedCsmNonProjected);
		return false;
	}
	// A copy: the lookups that follow plan nothing, but the list is the planner's.
	const modernShadowLightDescriptor_s d = *dp;
	if (d.policy != MODERN_SHADOW_POLICY_MAPPED || d.mapType != MODERN_SHADOW_MAP_CASCADE ||
	    d.fallbackReason != MODERN_SHADOW_REASON_NONE || d.cascadeCount != 3 || d.tileCount != 3) {
		common->Printf(DIAG_FAILED "descriptor policy=%s map=%s fallback=%s cascades=%d tiles=%d atlasDiv=%d ready=%d "
		                           "tileReady=%d projectedFallback=%d\n",
		               ModernShadowPolicy_Name(d.policy), ModernShadowMapType_Name(d.mapType),
		               ModernShadowFallbackReason_Name(d.fallbackReason), d.cascadeCount, d.tileCount,
		               d.atlasDivision, d.projectedReady ? 1 : 0, d.hasAtlasTiles ? 1 : 0,
		               d.projectedCascadeFallback ? 1 : 0);
		return false;
	}
	const float padValue = 0.15f;
	const float scaleValue = R_ShadowMapProjectionScale(padValue);
	const kaPlane &rawS = light->projectionPlanes[0];
	const kaPlane &rawQ = light->projectionPlanes[2];
	const float rawS0 = rawS[0];
	// The term 2s - w maps s/w from 0..1 to -1..1, and the padding scale then multiplies it. Here
	// s is 0.7 / 64 and w is 1 / 64 per unit of x, so the expected value is 0.00625 times the
	// scale, against a raw 0.0109375.
	const float expectedS0 = (2.0f * rawS[0] - rawQ[0]) * scaleValue;
	const float baseS0 = d.projectedBaseClipPlanes[0][0];
	// The last comparison is reversed: the base term must differ from the raw one, so a transform
	// that passed the raw row through would fail.
	if (!R_ModernShadowPlanner_FloatClose(d.projectionPad, padValue, 0.001f) ||
	    !R_ModernShadowPlanner_FloatClose(d.projectionScale, scaleValue, 1e-6f) ||
	    !R_ModernShadowPlanner_FloatClose(baseS0, expectedS0, 0.001f) ||
	    R_ModernShadowPlanner_FloatClose(baseS0, rawS0, 1e-5f)) {
		common->Printf(DIAG_FAILED "projected transform pad=%.3f/%.3f scale=%.6f/%.6f baseS0=%.6f expected=%.6f "
		                           "raw=%.6f\n",
		               d.projectionPad, padValue, d.projectionScale, scaleValue, baseS0, expectedS0, rawS0);
		return false;
	}
	// Every sample has to be accounted for as valid or skipped. The source is 64 units behind the
	// eye, so w is at least 1 for any point at or ahead of the eye, and a negative, near-zero or
	// NaN w means the transform or the sampling went wrong. Points with invalid NDC are reported
	// but not tested.
	if (d.projectedSampleCount != 23 * d.requestedCascadeCount ||
	    d.projectedSampleCount != d.projectedValidSampleCount + d.projectedSkippedSampleCount ||
	    d.projectedPositiveWPoints <= 0 || d.projectedNegativeWPoints != 0 || d.projectedNearZeroWPoints != 0 ||
	    d.projectedNanWPoints != 0 || d.projectedFallbackReason != SHADOW_MAP_FALLBACK_NONE ||
	    d.projectedMixedWSignCascades != 0) {
		common->Printf(DIAG_FAILED "sample validation reason=%s samples=%d/%d/%d w=+%d/-%d/zero%d/nan%d "
		                           "invalidNdc=%d mixed=%d requested=%d\n",
		               R_ShadowMapProjectedFallbackReasonName(d.projectedFallbackReason), d.projectedSampleCount,
		               d.projectedValidSampleCount, d.projectedSkippedSampleCount, d.projectedPositiveWPoints,
		               d.projectedNegativeWPoints, d.projectedNearZeroWPoints, d.projectedNanWPoints,
		               d.projectedInvalidNdcPoints, d.projectedMixedWSignCascades, d.requestedCascadeCount);
		return false;
	}
	const shadowMapLightClassification_s c = R_ClassifyShadowMapLight(light);
	const bool ordinary = c.lightClass == SHADOW_MAP_LIGHT_PROJECTED;
	// Three maps need a grid of two tiles per side: one per side holds a single map, and two per
	// side hold four, leaving one cell over.
	if (!ordinary || !c.projectedCascadeAllowed || !c.cascaded || c.cascadeCount != 3 || c.mapCount != 3 ||
	    c.tilesPerSide != 2) {
		common->Printf(DIAG_FAILED "classification=%s ordinary=%d projectedCSM=%d csm=%d cascades=%d tiles=%d "
		                           "atlasDiv=%d\n",
		               R_ShadowMapLightClassName(c.lightClass), ordinary ? 1 : 0, c.projectedCascadeAllowed ? 1 : 0,
		               c.cascaded ? 1 : 0, c.cascadeCount, c.mapCount, c.tilesPerSide);
		return false;
	}
	// The flashlight is local: its filter keeps the full radius. A distant (parallel) copy of it is
	// filtered narrower, PCSS radii included.
	const shadowMapFilterSettings_s local = R_ShadowMapProjectedFilterSettings(light);
	// The scale is compared exactly because an unscaled filter has to report 1 itself; the radii
	// are compared with a tolerance.
	if (local.distantScaled || local.radiusScale != 1.0f || !R_ModernShadowPlanner_FloatClose(local.pcfRadius, 2.0f, 1e-5f) ||
	    !R_ModernShadowPlanner_FloatClose(local.effectiveRadius, 2.0f, 1e-5f)) {
		common->Printf(DIAG_FAILED "local filter distant=%d scale=%.3f radius=%.3f effective=%.3f\n",
		               local.distantScaled ? 1 : 0, local.radiusScale, local.pcfRadius, local.effectiveRadius);
		return false;
	}
	// A shallow copy: it still shares the definition and the surface chains with the flashlight.
	// That is enough here, since it is only passed to the filter settings.
	viewLight_s distantCopy = *light;
	distantCopy.isPoint = distantCopy.isParallel = true;
	const shadowMapFilterSettings_s distant = R_ShadowMapProjectedFilterSettings(&distantCopy);
	const float ds = 0.35f;
	// With the scale of 0.35, the radius of 2 becomes 0.7, the PCSS radii of 4 and 8 become 1.4
	// and 2.8, and the effective radius is 0.7.
	if (!distant.distantScaled || !R_ModernShadowPlanner_FloatClose(distant.radiusScale, ds, 1e-5f) ||
	    !R_ModernShadowPlanner_FloatClose(distant.pcfRadius, 2.0f * ds, 1e-5f) ||
	    !R_ModernShadowPlanner_FloatClose(distant.pcssBlockerRadius, 4.0f * ds, 1e-5f) ||
	    !R_ModernShadowPlanner_FloatClose(distant.pcssMaxRadius, 8.0f * ds, 1e-5f) ||
	    !R_ModernShadowPlanner_FloatClose(distant.effectiveRadius, 2.0f * ds, 1e-5f)) {
		common->Printf(DIAG_FAILED "distant filter distant=%d scale=%.3f radius=%.3f pcss=%.3f/%.3f effective=%.3f\n",
		               distant.distantScaled ? 1 : 0, distant.radiusScale, distant.pcfRadius,
		               distant.pcssBlockerRadius, distant.pcssMaxRadius, distant.effectiveRadius);
		return false;
	}

	// Lights for one view, or hidden from one, and the stock flashlight stay single maps.
	const int tileSize = d.resolution > 0 ? d.resolution : 1;
	diagnosticLight_s allowed, suppressed, stock;
	scene.Copy(allowed, 2, -kDiagnosticBack, light->lightMaterial);
	// Apart from its index, this is the one difference from the planned flashlight, so losing
	// cascades can be put down to the view scope. The next copy does the same with the hidden
	// view.
	allowed.def.parms.onlyInViewId = kDiagnosticViewId;
	scene.Copy(suppressed, 3, -kDiagnosticBack, light->lightMaterial);
	suppressed.def.parms.hiddenInViewId = kDiagnosticViewId;
	const struct {
		const char *name;
		const viewLight_s *light;
	} scoped[2] = {{"allowLightInViewID", &allowed.light}, {"suppressLightInViewID", &suppressed.light}};
	for (const auto &s : scoped) {
		if (!CheckUncascadedLight(DIAG_FAILED "view-scoped projected light %s classified as %s ordinary=%d "
		                                      "projectedCSM=%d/%d csm=%d cascades=%d tiles=%d atlasDiv=%d\n",
		                          DIAG_FAILED "view-scoped projected state %s valid=%d requested=%d cascades=%d "
		                                      "atlasDiv=%d fallback=%d/%s fitAttempted=%d\n",
		                          DIAG_FAILED "view-scoped ARB2 state %s valid=%d projectedReady=%d csm=%d "
		                                      "requested=%d cascades=%d tiles=%d atlasDiv=%d fallback=%d/%d\n",
		                          s.name, s.light, view, tileSize)) {
			return false;
		}
	}
	// A missing declaration manager leaves the pointer null and ends in the same failure as a
	// material that is not found.
	const kaMaterial *flashlightMaterial =
	    declManager != nullptr ? declManager->FindMaterial("gfx/lights/flashlight", false) : nullptr;
	if (flashlightMaterial == nullptr) {
		common->Printf(DIAG_FAILED "could not resolve gfx/lights/flashlight material\n");
		return false;
	}
	// Same position and planes as the planned light and no view scope; besides the index only the
	// material differs, so the material must be what refuses the cascades.
	scene.Copy(stock, 4, -kDiagnosticBack, flashlightMaterial);
	// "%s" takes an empty name: the stock flashlight's lines name it in their text.
	if (!CheckUncascadedLight(DIAG_FAILED "stock flashlight%s classified as %s ordinary=%d projectedCSM=%d/%d csm=%d "
	                                      "cascades=%d tiles=%d atlasDiv=%d\n",
	                          DIAG_FAILED "stock flashlight%s projected state valid=%d requested=%d cascades=%d "
	                                      "atlasDiv=%d fallback=%d/%s fitAttempted=%d\n",
	                          DIAG_FAILED "stock flashlight%s ARB2 state valid=%d projectedReady=%d csm=%d "
	                                      "requested=%d cascades=%d tiles=%d atlasDiv=%d fallback=%d/%d\n",
	                          "", &stock.light, view, tileSize)) {
		return false;
	}

	// The ARB2 path's state for the diagnostic light, and its parity with the plan.
	shadowMapArb2ParityState_s arb2;
	// Uses the planned resolution itself, not the guarded tileSize, so that both paths are
	// compared at the same tile size.
	const bool arb2Built = RB_ShadowMapBuildArb2ParityState(light, view, d.resolution, arb2);
	const bool arb2Ready = arb2.projectedStateBuilt && arb2.projectedState.valid;
	if (!arb2Built || !arb2.valid || !arb2Ready || !arb2.csm || arb2.cascades != 3 || arb2.tiles != 3 ||
	    arb2.tilesPerSide != 2 || arb2.fallback) {
		common->Printf(DIAG_FAILED "arb2 valid=%d projectedReady=%d csm=%d cascades=%d tiles=%d atlasDiv=%d "
		                           "fallback=%d/%d\n",
		               arb2.valid ? 1 : 0, arb2Ready ? 1 : 0, arb2.csm ? 1 : 0, arb2.cascades, arb2.tiles,
		               arb2.tilesPerSide, arb2.fallback ? 1 : 0, arb2.fallbackDetail);
		return false;
	}
	// Counts the comparisons made. It must end at exactly 1, so a call that returned true without
	// comparing anything would still fail.
	int parity = 0;
	const bool parityHeld = R_ModernShadowPlanner_CompareDescriptorToArb2Parity("projected-diagnostic", &d, light,
	                                                                            view, parity);
	if (!parityHeld || parity != 1) {
		common->Printf(DIAG_FAILED "ARB2 parity checks=%d\n", parity);
		return false;
	}

	// Mixed w: a copy a little ahead of the eye sees the near slice's first points behind it.
	diagnosticLight_s ahead;
	scene.Copy(ahead, 5, 16.0f, light->lightMaterial);
	shadowMapProjectedLightState_s mixed;
	R_BuildShadowMapProjectedLightState(&ahead.light, view, tileSize, mixed);
	// Keeps the index within the array when no fallback cascade was recorded, so that fit can be
	// bound and printed; the check below then rejects the negative value itself.
	const int fc = mixed.fallbackCascade >= 0 && mixed.fallbackCascade < SHADOW_MAP_MAX_CASCADES ? mixed.fallbackCascade : 0;
	const shadowMapCascadeFit_s &fit = mixed.cascadeFits[fc];
	// The collapse must leave a usable light: still valid, with one cascade in one tile. The fit
	// of the cascade that caused it must show samples on both sides of w = 0, which proves that
	// the reason came from the samples.
	if (!mixed.valid || mixed.fallbackCascade < 0 || mixed.fallbackReason != SHADOW_MAP_FALLBACK_MIXED_W ||
	    mixed.cascadeCount != 1 || mixed.atlasGrid != 1 || !fit.attempted || !fit.mixedW || fit.frontSamples <= 0 ||
	    fit.behindSamples <= 0 || !mixed.collapsed) {
		common->Printf(DIAG_FAILED "mixed-W fallback valid=%d fallback=%d/%d reason=%s cascades=%d atlasDiv=%d "
		                           "fit(attempted=%d samples=%d valid=%d skipped=%d w=+%d/-%d/zero%d/nan%d "
		                           "invalidNdc=%d mixed=%d collapsed=%d)\n",
		               mixed.valid ? 1 : 0, mixed.fallbackCascade, mixed.fallbackReason,
		               R_ShadowMapProjectedFallbackReasonName(mixed.fallbackReason), mixed.cascadeCount,
		               mixed.atlasGrid, fit.attempted ? 1 : 0, fit.samples, fit.validSamples, fit.invalidSamples,
		               fit.frontSamples, fit.behindSamples, fit.nearZeroSamples, fit.nanWSamples,
		               fit.invalidNdcSamples, fit.mixedW ? 1 : 0, mixed.collapsed ? 1 : 0);
		return false;
	}
	shadowMapArb2ParityState_s mixedArb2;
	const bool mixedBuilt = RB_ShadowMapBuildArb2ParityState(&ahead.light, view, tileSize, mixedArb2);
	const shadowMapProjectedLightState_s &ms = mixedArb2.projectedState;
	// The ARB2 path must reach the same fallback by itself, with the same reason and the same
	// cascade as the state built directly above.
	if (!mixedBuilt || !mixedArb2.valid || !mixedArb2.fallback || ms.fallbackCascade != mixed.fallbackCascade ||
	    mixedArb2.fallbackDetail != SHADOW_MAP_FALLBACK_MIXED_W || mixedArb2.cascades != 1 ||
	    mixedArb2.tilesPerSide != 1) {
		common->Printf(DIAG_FAILED "mixed-W ARB2 fallback valid=%d fallback=%d/%d reason=%s cascades=%d atlasDiv=%d\n",
		               mixedArb2.valid ? 1 : 0, mixedArb2.fallback ? 1 : 0, ms.fallbackCascade,
		               R_ShadowMapProjectedFallbackReasonName(mixedArb2.fallbackDetail), mixedArb2.cascades,
		               mixedArb2.tilesPerSide);
		return false;
	}
	const char *mixedReason = R_ShadowMapProjectedFallbackReasonName(mixed.fallbackReason);
	// The light printed is the copy with index 5. The literal 1 for arb2 holds because this line
	// is reached only after the ARB2 check has passed.
	common->Printf("SM projected-diagnostic fallbackValidation(light=%d reason=%s cascade=%d samples=%d valid=%d "
	               "skipped=%d w=+%d/-%d/zero%d/nan%d invalidNdc=%d mixed=%d arb2=%d)\n",
	               ahead.def.index, mixedReason, mixed.fallbackCascade, fit.samples, fit.validSamples,
	               fit.invalidSamples, fit.frontSamples, fit.behindSamples, fit.nearZeroSamples, fit.nanWSamples,
	               fit.invalidNdcSamples, fit.mixedW ? 1 : 0, 1);

	// What the plan hands the receivers.
	const char *className = R_ShadowMapLightClassName(c.lightClass);
	const char *fallbackName = ModernShadowFallbackReason_Name(d.fallbackReason);
	// These pointers lead into the local copy of the descriptor, not into the planner's list.
	const float *tile0 = d.tileRects[0];
	const float *clip0 = d.projectedClipPlanes[0][0];
	const float *atlas0 = d.projectedAtlasRect[0];
	const float split0 = d.cascadeSplitDepths[0], split1 = d.cascadeSplitDepths[1];
	common->Printf("SM projected-diagnostic scene=synthetic-flashlight light=%d shader='%s' classification=%s "
	               "ordinary=%d projectedCSM=%d csm=%d planner(map=%s policy=%s cascades=%d tiles=%d atlasDiv=%d "
	               "size=%d tile0=%.4f,%.4f,%.4f,%.4f fallback=%s) arb2(cascades=%d tiles=%d atlasDiv=%d size=%d "
	               "fallback=%d/%d) projectedTransform(pad=%.3f scale=%.6f baseS0=%.6f rawS0=%.6f) "
	               "clipPlane0=%.6f,%.6f,%.6f,%.6f atlas0=%.4f,%.4f,%.4f,%.4f split0=%.3f split1=%.3f\n",
	               lightIndex, MaterialName(light->lightMaterial), className, ordinary ? 1 : 0,
	               c.projectedCascadeAllowed ? 1 : 0, c.cascaded ? 1 : 0, ModernShadowMapType_Name(d.mapType),
	               ModernShadowPolicy_Name(d.policy), d.cascadeCount, d.tileCount, d.atlasDivision, d.resolution,
	               tile0[0], tile0[1], tile0[2], tile0[3], fallbackName, arb2.cascades, arb2.tiles, arb2.tilesPerSide,
	               arb2.tileEdge, arb2.fallback ? 1 : 0, arb2.fallbackDetail, d.projectionPad, d.projectionScale,
	               baseS0, rawS0, clip0[0], clip0[1], clip0[2], clip0[3], atlas0[0], atlas0[1], atlas0[2], atlas0[3],
	               split0, split1);
	// The light's entity space is the world here, so its local origins are the global ones; the
	// texel is one texel of the light's atlas block.
	const kaVec3 &lo = light->globalOrigin;
	const kaVec3 &vo = view->request.origin;
	const kaPlane *lp = light->projectionPlanes;
	// The matrix is stored column by column, so row 0 is printed from elements 0, 4, 8 and 12.
	const float *m = d.shadowMatrix;
	// A tile of 1024 in a grid of two per side gives an edge of 2048 and a texel of about
	// 0.000488. A division of zero or less counts as one, and an edge of zero gives a texel of 0
	// instead of a division by zero.
	const float blockEdge = float(d.resolution * (d.atlasDivision > 0 ? d.atlasDivision : 1));
	const float texel = blockEdge > 0.0f ? 1.0f / blockEdge : 0.0f;
	const float cascadeBlend = std::clamp(r_shadowMapCascadeBlend.GetFloat(), 0.0f, 0.5f);
	common->Printf(
	    "SM projected-diagnostic receiverInputs(localLight=%.2f,%.2f,%.2f,%.1f localView=%.2f,%.2f,%.2f,%.1f "
	    "lightS=%.6f,%.6f,%.6f,%.6f lightT=%.6f,%.6f,%.6f,%.6f lightQ=%.6f,%.6f,%.6f,%.6f "
	    "falloff=%.6f,%.6f,%.6f,%.6f shadowRow0=%.6f,%.6f,%.6f,%.6f shadowRow1=%.6f,%.6f,%.6f,%.6f "
	    "shadowRow2=%.6f,%.6f,%.6f,%.6f shadowRow3=%.6f,%.6f,%.6f,%.6f texel=%.7f,%.7f bias=%.7f normalBias=%.7f "
	    "texelBias0=%.7f receiverPlaneBias=%.1f cascadeBias0=%.4f filterRadius=%.2f taps=%d mode=%d pcss=%.2f/%.2f "
	    "cascadeBlend=%.2f cascadeCount=%d)\n",
	    lo.x, lo.y, lo.z, 0.0f, vo.x, vo.y, vo.z, 1.0f, lp[0][0], lp[0][1], lp[0][2], lp[0][3], lp[1][0], lp[1][1],
	    lp[1][2], lp[1][3], lp[2][0], lp[2][1], lp[2][2], lp[2][3], lp[3][0], lp[3][1], lp[3][2], lp[3][3], m[0], m[4],
	    m[8], m[12], m[1], m[5], m[9], m[13], m[2], m[6], m[10], m[14], m[3], m[7], m[11], m[15], texel, texel,
	    r_shadowMapBias.GetFloat(), r_shadowMapNormalBias.GetFloat(), d.texelDepthBias[0],
	    r_shadowMapReceiverPlaneBias.GetBool() ? 1.0f : 0.0f, d.cascadeBiasScale[0], local.pcfRadius, local.pcfTaps,
	    local.filterMode, local.pcssBlockerRadius, local.pcssMaxRadius, cascadeBlend, d.cascadeCount);

	// The status reported is the one the test leaves behind.
	R_ModernShadowPlanner_ResetAfterSelfTest("projected-diagnostic-complete");
	// The plan's figures come from local copies, so the reset just before does not change them.
	// Only the status is read again from the planner, after that reset.
	common->Printf("RendererShadowProjectedDiagnostic self-test passed (light=%d classification=%s cascades=%d "
	               "atlasDiv=%d projectedGate=%d/%d/%d/%d projectedTransform(pad=%.3f scale=%.6f baseS0=%.6f "
	               "rawS0=%.6f) sampleValidation(samples=%d valid=%d skipped=%d w=+%d/-%d/zero%d/nan%d invalidNdc=%d "
	               "mixed=%d reason=%s) fallbackValidation(reason=%s cascade=%d samples=%d valid=%d skipped=%d "
	               "mixed=%d) parity=%d split0=%.3f split1=%.3f texel=%.7f status=%s)\n",
	               lightIndex, className, d.cascadeCount, d.atlasDivision, st.projectedCsmCvar ? 1 : 0, st.ordinary,
	               st.projectedCsmEligible, st.projectedCsmCascaded, d.projectionPad, d.projectionScale, baseS0, rawS0,
	               d.projectedSampleCount, d.projectedValidSampleCount, d.projectedSkippedSampleCount,
	               d.projectedPositiveWPoints, d.projectedNegativeWPoints, d.projectedNearZeroWPoints,
	               d.projectedNanWPoints, d.projectedInvalidNdcPoints, d.projectedMixedWSignCascades,
	               R_ShadowMapProjectedFallbackReasonName(d.projectedFallbackReason), mixedReason,
	               mixed.fallbackCascade, fit.samples, fit.validSamples, fit.invalidSamples, fit.mixedW ? 1 : 0, parity,
	               split0, split1, texel, R_ModernShadowPlanner_Stats().status);
	return true;
}

#undef DIAG_FAILED

} // namespace

bool RendererShadowProjectedDiagnostic_RunSelfTest() {
	// These tests run even where no planner is available, and the first failure ends the whole
	// run.
	if (!R_ShadowMapDistantPointProjectionSelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (distant point projection)\n");
		return false;
	}
	// Prints its own failure with the sample and face, so no second message is added here.
	if (!R_ShadowMapPointFaceBoundsSelfTest()) {
		return false;
	}
	if (!R_ShadowMapCachePolicySelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (cache policy)\n");
		return false;
	}
	if (!R_ShadowMapCasterFacesSelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (caster faces)\n");
		return false;
	}
	if (!R_ShadowMapCascadeStabilitySelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (cascade stability)\n");
		return false;
	}
	if (!R_ShadowMapCascadeWholeLightSelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (whole-light cascade)\n");
		return false;
	}
	if (!R_ShadowMapDistantNormalOffsetSelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (distant normal offset)\n");
		return false;
	}
	// Without scene packets (no device, or a legacy tier) or a started planner there is nothing to plan.
	const modernShadowPlannerStats_s &live = R_ModernShadowPlanner_Stats();
	// Passing here means only that the tests above succeeded; nothing was planned. The reference
	// reads the planner's current statistics, so it is used before the resets below.
	if (!RendererBootstrap_GetState()->featureSet.scenePackets || !live.initialized || !live.enabled) {
		common->Printf("RendererShadowProjectedDiagnostic self-test passed (planner unavailable)\n");
		return true;
	}
	// Declared outside RunDiagnosticScene, so its reset runs after that function has returned by
	// any path and its cvar guards have put the settings back.
	diagnosticEndState_s endState;
	// Clears what earlier frames planned, so that the counts checked in the scene start from an
	// empty planner.
	R_ModernShadowPlanner_ResetAfterSelfTest("projected-diagnostic");
	return RunDiagnosticScene();
}
