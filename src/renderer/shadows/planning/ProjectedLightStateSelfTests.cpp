// The projected light state's self-tests: the distant point projection's rays, the cascade
// ladder and snapping with the cache identity, the distant normal offset's texel growth and the
// whole-light cascade beyond the reach.

#include <algorithm>
#include <cmath>

#include "engine/common/Common.h"
#include "lib/math/Angles.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/CVarScope.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const kaVec3 selfTestRadius(512.0f, 320.0f, 192.0f);
// Larger in magnitude than the radius on all three axes (2000 over 512, 1200 over 320, 1800 over
// 192), so a light placed with this offset has its source well outside the box it lights.
const kaVec3 selfTestCenter(2000.0f, -1200.0f, 1800.0f);

// A point light definition and its view light, placed as the renderer's front end places them.
struct selfTestLight_s {
	// Place must run before either member is read. It rewrites both from scratch, so one object
	// can serve several placements in turn.
	kaRenderLightLocal def;
	viewLight_s light;
	void Place(const kaVec3 &origin, const kaMat3 &axis, const kaVec3 &center, bool parallel) {
		def.parms = renderLight_s{};
		def.parms.isPointLight = true;
		def.parms.isParallel = parallel;
		def.parms.origin = origin;
		def.parms.axis = axis;
		def.parms.lightRadius = selfTestRadius;
		def.parms.lightCenter = center;
		light = viewLight_s{};
		// This points into the same object: a copy of the struct would still refer to the
		// original's def, so the tests keep one object in place and pass the address of its light.
		light.def = &def;
		light.isPoint = true;
		light.isParallel = parallel;
		light.radius = selfTestRadius;
		light.axis = axis;
		// The source, as opposed to parms.origin, which is the middle of the lit box. The offset
		// is measured in the light's own axes and turns with them: with identity axes, origin 0
		// and selfTestCenter, the source lands on (2000, -1200, 1800).
		light.globalOrigin = origin + axis[0] * center.x + axis[1] * center.y + axis[2] * center.z;
	}
};

float SelfTestEval(const kaPlane &p, const kaVec3 &v) {
	return p[0] * v.x + p[1] * v.y + p[2] * v.z + p[3];
}

struct selfTestClip_s {
	float x, y, z, w;
};

// The rows give x, y, depth and w in that order. Nothing is divided here: callers divide x and y
// by w, while z is compared as it stands.
selfTestClip_s SelfTestProject(const kaPlane planes[4], const kaVec3 &v) {
	return {SelfTestEval(planes[0], v), SelfTestEval(planes[1], v), SelfTestEval(planes[2], v),
	        SelfTestEval(planes[3], v)};
}

// The sign of w has to be tested as well, since a point behind the source has a negative w and its
// divided x and y could still fall in range. Depth is left to the caller. The 1.00001 leaves room
// for rounding at points on the map's edge.
bool SelfTestInsideMap(const selfTestClip_s &c) {
	return c.w > 0.0f && std::fabs(c.x / c.w) <= 1.00001f && std::fabs(c.y / c.w) <= 1.00001f;
}

// Bit i of c picks the side on axis i, so 0 to 7 gives all eight corners: c = 5 (binary 101) is
// +x, -y, +z in the light's axes.
kaVec3 SelfTestCorner(const renderLight_s &parms, int c) {
	kaVec3 corner = parms.origin;
	for (int i = 0; i < 3; i++) {
		corner += parms.axis[i] * ((c >> i) & 1 ? parms.lightRadius[i] : -parms.lightRadius[i]);
	}
	return corner;
}

// A view standing at the light's volume centre, looking away from the source.
void SelfTestView(viewDef_s &view, const selfTestLight_s &l) {
	view.request = renderView_s{};
	// At 90 degrees both ways the frustum's half width at distance d is d itself, which the
	// whole-light test relies on when it places receivers at the frustum's edges.
	view.request.fovX = view.request.fovY = 90.0f;
	view.request.origin = l.def.parms.origin;
	kaVec3 forward = l.def.parms.origin - l.light.globalOrigin;
	forward.Normalize();
	// Forward must not be vertical, or this cross product has no length to normalise. With
	// selfTestCenter and unturned axes it slopes down at about 38 degrees.
	kaVec3 left = kaVec3(0.0f, 0.0f, 1.0f).Cross(forward);
	left.Normalize();
	const kaVec3 up = forward.Cross(left);
	view.request.axis = kaMat3(forward, left, up);
}

// The world size of one texel at a point, measured by moving the point across each map axis at
// constant depth and watching its projected coordinate; the coarser axis counts.
float SelfTestMeasuredTexel(const kaPlane planes[4], const kaVec3 &p, int tileSize) {
	const kaVec3 w = planes[3].Normal();
	const selfTestClip_s at = SelfTestProject(planes, p);
	float texel = 0.0f;
	for (int row = 0; row < 2; row++) {
		// Removing the part along the w row's normal leaves a direction in which w stays constant,
		// so the coordinate moves linearly and the step's length cancels out of the result. The w
		// row's normal must not be zero, so this suits perspective projections only.
		kaVec3 dir = planes[row].Normal() - w * ((planes[row].Normal() * w) / (w * w));
		dir.Normalize();
		const float step = 0.5f;
		const selfTestClip_s moved = SelfTestProject(planes, p + dir * step);
		const float a = row == 0 ? at.x / at.w : at.y / at.w;
		const float b = row == 0 ? moved.x / moved.w : moved.y / moved.w;
		const float change = std::fabs(b - a);
		// An axis that shows no movement is skipped rather than divided by; if neither axis moves,
		// the result stays 0.
		if (change > 0.0f) {
			// A map spans 2 units of projected coordinate over tileSize texels. If 0.5 world units
			// move the coordinate by 0.001 in a map of 1024, one texel is 0.5 * 0.001953 / 0.001,
			// about 0.98 world units.
			texel = std::max(texel, step * (2.0f / float(tileSize)) / change);
		}
	}
	return texel;
}

} // namespace

bool R_ShadowMapDistantPointProjectionSelfTest() {
	// The array is named so that its scopes live until the function returns; an unnamed temporary
	// would end with its own statement.
	const kaCVarScope guards[] = {{"r_shadowMapPointLights", "1"}, {"r_shadowMapProjectionPad", "0.15"}};
	(void)guards;
	selfTestLight_s l;
	const kaMat3 identity(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	// The second offset lies 8 units past the 512 radius on x but within the radius on y and z, so
	// a source barely beyond one side is expected to be refused just like one at the centre.
	for (const kaVec3 &center : {kaVec3(0.0f, 0.0f, 0.0f), kaVec3(520.0f, 300.0f, 180.0f)}) {
		l.Place(kaVec3(0.0f, 0.0f, 0.0f), identity, center, false);
		kaPlane planes[4];
		if (R_ShadowMapUsesDistantPointProjection(l.def.parms) ||
		    R_ShadowMapBuildDistantPointClipPlanes(&l.light, planes, nullptr)) {
			common->Printf("Distant point projection self-test failed: a source inside its volume (%.0f %.0f %.0f) "
			               "counted as distant\n",
			               center.x, center.y, center.z);
			return false;
		}
	}
	// Rotation r goes with translation r, so the loop runs four placements, not sixteen. The first
	// has neither turn nor move.
	const kaAngles rotations[4] = {kaAngles(0.0f, 0.0f, 0.0f), kaAngles(0.0f, 90.0f, 0.0f), kaAngles(30.0f, 45.0f, 10.0f),
	                               kaAngles(-60.0f, 200.0f, 75.0f)};
	const kaVec3 translations[4] = {kaVec3(0.0f, 0.0f, 0.0f), kaVec3(1024.0f, -512.0f, 64.0f),
	                                kaVec3(-3000.0f, 2500.0f, -800.0f), kaVec3(40.0f, 9000.0f, 1200.0f)};
	int rays = 0;
	for (int r = 0; r < 4; r++) {
		l.Place(translations[r], rotations[r].ToMat3(), selfTestCenter, false);
		kaPlane planes[4];
		float farWidth = 0.0f;
		// The predicate and the builder are asked separately and must agree. Writing the width
		// check as a negated comparison makes a NaN fail too.
		if (!R_ShadowMapUsesDistantPointProjection(l.def.parms) ||
		    !R_ShadowMapBuildDistantPointClipPlanes(&l.light, planes, &farWidth) || !(farWidth > 0.0f)) {
			common->Printf("Distant point projection self-test failed: rotation %d built no map (far width %.2f)\n", r,
			               farWidth);
			return false;
		}
		for (int c = 0; c < 8; c++) {
			const kaVec3 corner = SelfTestCorner(l.def.parms, c);
			// The corner stands for a receiver and the midpoint towards the source for a blocker.
			// Both lie on one ray from the source, so they must share a map position, with the
			// blocker at the smaller depth; otherwise a shadow would fall beside the receiver or
			// not at all.
			const kaVec3 mid = (corner + l.light.globalOrigin) * 0.5f;
			const selfTestClip_s a = SelfTestProject(planes, corner), b = SelfTestProject(planes, mid);
			const bool inside = SelfTestInsideMap(a) && SelfTestInsideMap(b) && a.z > 0.0f && a.z <= 1.00001f &&
			                    b.z > 0.0f && b.z <= 1.00001f;
			const bool sameRay = std::fabs(a.x / a.w - b.x / b.w) <= 1e-4f && std::fabs(a.y / a.w - b.y / b.w) <= 1e-4f;
			if (!inside || !(a.z > b.z) || !sameRay) {
				common->Printf("Distant point projection self-test failed: rotation %d corner %d inside=%d deeper=%d "
				               "same ray=%d\n",
				               r, c, int(inside), int(a.z > b.z), int(sameRay));
				return false;
			}
			// Four placements with eight corners each bring this to 32 in the pass line.
			rays++;
		}
	}
	// The same placement as rotation 0, which has just been accepted, with only the parallel flag
	// changed: a refusal here can come from nothing else.
	l.Place(translations[0], rotations[0].ToMat3(), selfTestCenter, true);
	kaPlane planes[4];
	if (R_ShadowMapUsesDistantPointProjection(l.def.parms) ||
	    R_ShadowMapBuildDistantPointClipPlanes(&l.light, planes, nullptr)) {
		common->Printf("Distant point projection self-test failed: a parallel light counted as distant\n");
		return false;
	}
	common->Printf("Distant point projection self-test passed: %d receiver/blocker rays, rotation and translation\n",
	               rays);
	return true;
}

bool R_ShadowMapCascadeStabilitySelfTest() {
	const int t = 1024;
	// Starts at 1/1024, below the 2/1024 floor used in the boundary check further down, and grows
	// by 7 percent a step to about 1.19. With rungs 25 percent apart, about three samples fall on
	// each rung, and the last few lie above the whole clip range.
	float x = std::ldexp(1.0f, -10);
	for (int i = 0; i < 106; i++, x *= 1.07f) {
		const float q = R_ShadowMapQuantizeCascadeExtent(x, t);
		const float again = R_ShadowMapQuantizeCascadeExtent(q, t);
		// Compared exactly: an extent already on the ladder must stay on its rung, since climbing
		// one would change the texel size and with it the grid that centres are snapped to.
		if (again != q) {
			common->Printf("ShadowMap cascade stability self-test failed: ladder not idempotent (%f -> %f -> %f)\n", x,
			               q, again);
			return false;
		}
		// Above 1 the ladder gives the whole clip range, which is all a window can hold.
		if (x <= 1.0f && q < x) {
			common->Printf("ShadowMap cascade stability self-test failed: ladder(%f) = %f under-covers\n", x, q);
			return false;
		}
	}
	const float q = R_ShadowMapQuantizeCascadeExtent(0.05f, t);
	const float texel = 2.0f * q / float(t);
	// Snapping first puts the origin on the texel grid, so adding whole texels to it must move the
	// snapped centre by exactly that many. The difference is divided by the texel size, which
	// makes the tolerance below a thousandth of a texel.
	const float origin = R_ShadowMapSnapCascadeCenter(0.0131f, q, t);
	for (int i = 1; i <= 64; i++) {
		const float moved = (R_ShadowMapSnapCascadeCenter(origin + float(i) * texel, q, t) - origin) / texel;
		if (std::fabs(moved - float(i)) > 1e-3f) {
			common->Printf("ShadowMap cascade stability self-test failed: translation by %d texels moved the snapped "
			               "center by %f texels\n",
			               i, moved);
			return false;
		}
	}
	const int tiles[4] = {128, 512, 1024, 4096};
	for (const int tile : tiles) {
		for (int k = 0; k <= 44; k++) {
			// The window slides from [-1.20, -0.95] to about [1.00, 1.25], crossing both edges of
			// the clip range. At the last step next to nothing is left inside, so the floor of 2 /
			// tile decides the extent.
			const float lo = -1.20f + 0.05f * float(k), hi = lo + 0.25f;
			float fitLo = lo, fitHi = hi;
			R_ShadowMapFitCascadeAxis(fitLo, fitHi, tile, 0.0f, true);
			const float inLo = std::clamp(lo, -1.0f, 1.0f), inHi = std::clamp(hi, -1.0f, 1.0f);
			const float e = std::max((inHi - inLo) * 0.5f, 2.0f / float(tile));
			// Snapping can shift the centre by half a texel, which for a half extent q is q /
			// tile. To cover e even then, q - q / tile must reach e, hence the division. For tile
			// 128 and e = 0.125 the ladder is asked for about 0.12598.
			const float want = 2.0f * R_ShadowMapQuantizeCascadeExtent(e / (1.0f - 1.0f / float(tile)), tile);
			// Three rules at once: the window stays in the clip range, covers the part of the
			// request that lies in it, and keeps its full ladder width. At an edge it must
			// therefore be moved inwards, not cut, or the texel size would differ there.
			if (fitLo < -1.00001f || fitHi > 1.00001f || fitLo > inLo + 1e-5f || fitHi < inHi - 1e-5f ||
			    std::fabs((fitHi - fitLo) - want) > 1e-5f) {
				common->Printf("ShadowMap cascade stability self-test failed: boundary fit %d/%d\n", tile, k);
				return false;
			}
		}
	}
	const int h = 0x12345678;
	// The pairs are tiny and huge on purpose: rounding to a fixed step would merge the first, and
	// a conversion to int could not hold the second. The two zeros compare equal as floats and
	// must hash alike although their bits differ.
	if (R_ShadowMapHashFloat(h, 1e-4f) == R_ShadowMapHashFloat(h, 2e-4f) ||
	    R_ShadowMapHashFloat(h, 1e30f) == R_ShadowMapHashFloat(h, 2e30f) ||
	    R_ShadowMapHashFloat(h, 0.0f) != R_ShadowMapHashFloat(h, -0.0f)) {
		common->Printf("ShadowMap cache self-test failed: float identity\n");
		return false;
	}
	shadowMapProjectedLightState_s state;
	R_ShadowMapResetProjectedLightState(state);
	state.valid = true;
	state.tileSize = t;
	state.projectedClipPlanes[0][0] = kaPlane(0.5f, 0.0f, 0.0f, 0.25f);
	const int before = R_ShadowMapProjectedStateHash(1, state);
	shadowMapProjectedLightState_s moved = state;
	// Moves one fitted plane by 0.0001. The hash has to notice, or a map drawn with the old
	// projection would be taken from the cache for the new one.
	moved.projectedClipPlanes[0][0][3] = 0.2501f;
	if (R_ShadowMapProjectedStateHash(1, moved) == before) {
		common->Printf("ShadowMap cache self-test failed: fitted projection identity\n");
		return false;
	}
	shadowMapProjectedLightState_s diagnosed = state;
	// Starts from the unchanged state, so only the fit's diagnostics differ. If they entered the
	// hash, maps would be redrawn although their depth is the same.
	diagnosed.cascadeFits[0].validSamples = 17;
	diagnosed.cascadeFits[0].attempted = true;
	if (R_ShadowMapProjectedStateHash(1, diagnosed) != before) {
		common->Printf("ShadowMap cache self-test failed: diagnostics invalidated unchanged depth\n");
		return false;
	}
	common->Printf("ShadowMap cascade stability self-test passed\n");
	return true;
}

bool R_ShadowMapDistantNormalOffsetSelfTest() {
	const kaCVarScope guards[] = {{"r_shadowMapPointLights", "1"},       {"r_shadowMapCSM", "1"},
	                              {"r_shadowMapCascadeCount", "4"},      {"r_shadowMapCascadeFarMap", "1"},
	                              {"r_shadowMapCascadeDistance", "1536"}, {"r_shadowMapProjectionPad", "0.15"},
	                              {"r_znear", "3"}};
	(void)guards;
	selfTestLight_s l;
	l.Place(kaVec3(0.0f, 0.0f, 0.0f), kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1)), selfTestCenter, false);
	// Owned by this function and freed near its end. Checks after this line therefore clear ok and
	// fall through instead of returning.
	viewDef_s *view = new viewDef_s;
	SelfTestView(*view, l);
	struct layout_s {
		int tileSize;
		bool withView;
		int cascades;
	};
	// One map of 2048 built without a view, then four cascades of 1024 fitted to the view, so the
	// texel scale is checked for the base projection and for fitted windows.
	const layout_s layouts[2] = {{2048, false, 1}, {1024, true, 4}};
	int receivers = 0;
	float playerTexel = 0.0f, wholeTexel = 0.0f;
	bool ok = true;
	const kaVec3 source = l.light.globalOrigin;
	kaVec3 axis = l.def.parms.origin - source;
	// Normalises axis in place and keeps its former length, the distance from the source to the
	// volume's centre: about 2946 units here.
	const float centreDepth = axis.Normalize();
	for (int layout = 0; layout < 2 && ok; layout++) {
		const layout_s &lay = layouts[layout];
		kaCVarScope csm("r_shadowMapCSM", lay.withView ? "1" : "0");
		shadowMapProjectedLightState_s s;
		R_BuildShadowMapProjectedLightState(&l.light, lay.withView ? view : nullptr, lay.tileSize, s);
		if (!s.valid || s.cascadeCount != lay.cascades || s.collapsed) {
			common->Printf("ShadowMap distant normal offset self-test failed: layout %d valid=%d cascades=%d "
			               "fallback=%d\n",
			               layout, int(s.valid), s.cascadeCount, s.fallbackReason);
			ok = false;
			break;
		}
		for (int c = 0; c < s.cascadeCount && ok; c++) {
			// Receivers along the volume's central ray, each at its own depth from the source.
			float first = 0.0f, last = 0.0f;
			for (int k = 0; k < 8; k++) {
				// Eight depths from 400 units before the volume's centre to 300 behind it, about
				// 2546 to 3246 from the source.
				const float depth = centreDepth - 400.0f + 100.0f * float(k);
				const kaVec3 p = source + axis * depth;
				const float measured = SelfTestMeasuredTexel(s.projectedClipPlanes[c], p, s.tileSize);
				const float w = SelfTestEval(s.projectedClipPlanes[c][3], p);
				// Under a perspective projection a texel's world size is proportional to w, so one
				// factor per cascade must predict the measured size at each depth. The check
				// allows 1 percent, and its negated form also fails on NaN.
				const float predicted = s.distantDepthTexelScale[c] * w;
				if (!(std::fabs(measured - predicted) <= 0.01f * predicted)) {
					common->Printf("ShadowMap distant normal offset self-test failed: layout %d cascade %d receiver %d "
					               "texel %.4f measured %.4f\n",
					               layout, c, k, predicted, measured);
					ok = false;
					break;
				}
				if (k == 0) {
					first = measured;
				}
				last = measured;
				receivers++;
			}
			if (ok && !(last > first)) {
				common->Printf("ShadowMap distant normal offset self-test failed: layout %d cascade %d has no texel "
				               "growth\n",
				               layout, c);
				ok = false;
			}
			// With an offset of one texel the results can be compared directly: the depth-scaled
			// form returns the factor with its sign turned, the flat form the cascade's fixed
			// world texel.
			const float scaled = R_ShadowMapProjectedNormalOffsetWorld(s, c, 1.0f, true);
			const float flat = R_ShadowMapProjectedNormalOffsetWorld(s, c, 1.0f, false);
			if (ok && (!(scaled < 0.0f) || std::fabs(scaled + s.distantDepthTexelScale[c]) > 1e-9f ||
			           std::fabs(flat - s.worldTexelSize[c]) > 1e-6f)) {
				common->Printf("ShadowMap distant normal offset self-test failed: layout %d cascade %d offsets "
				               "%.6f/%.4f\n",
				               layout, c, scaled, flat);
				ok = false;
			}
		}
		if (ok && layout == 0) {
			kaPlane planes[4];
			float farWidth = 0.0f;
			R_ShadowMapBuildDistantPointClipPlanes(&l.light, planes, &farWidth);
			float maxDepth = 1.0f;
			for (int c = 0; c < 8; c++) {
				// Depth of the farthest corner along the central ray, about 3541 units with these
				// numbers.
				maxDepth = std::max(maxDepth, (SelfTestCorner(l.def.parms, c) - source) * axis);
			}
			wholeTexel = s.worldTexelSize[0];
			const float farTexel = s.distantDepthTexelScale[0] * maxDepth;
			playerTexel = s.distantDepthTexelScale[0] * centreDepth;
			// The flat texel has to cover the farthest corner, so the scaled one may reach but not
			// pass it there. At the volume's centre the scaled texel is smaller by 2946 / 3541,
			// about 0.83, which is why 0.85 works as the limit.
			if (farTexel > wholeTexel * 1.0001f || !(playerTexel < 0.85f * wholeTexel)) {
				common->Printf("ShadowMap distant normal offset self-test failed: single map texel far %.2f player %.2f "
				               "against %.2f\n",
				               farTexel, playerTexel, wholeTexel);
				ok = false;
			}
		}
	}
	if (ok) {
		// Replaces the light used above, so this must stay the last part. A parallel light's
		// texels do not grow with depth, and its factor has to be 0.
		l.Place(kaVec3(0.0f, 0.0f, 0.0f), kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1)), selfTestCenter,
		        true);
		shadowMapProjectedLightState_s s;
		R_BuildShadowMapProjectedLightState(&l.light, nullptr, 2048, s);
		if (s.distantDepthTexelScale[0] != 0.0f) {
			common->Printf("ShadowMap distant normal offset self-test failed: a parallel light's offset follows depth\n");
			ok = false;
		}
	}
	delete view;
	if (ok) {
		common->Printf("ShadowMap distant normal offset self-test passed: %d receiver texels, single map %.1f at the "
		               "player against %.1f\n",
		               receivers, playerTexel, wholeTexel);
	}
	return ok;
}

bool R_ShadowMapCascadeWholeLightSelfTest() {
	const kaCVarScope guards[] = {{"r_shadowMapCSM", "1"},
	                              {"r_shadowMapCascadeCount", "4"},
	                              {"r_shadowMapCascadeFarMap", "1"},
	                              {"r_shadowMapCascadeDistance", "1536"},
	                              {"r_shadowMapCascadeLambda", "0.75"},
	                              {"r_shadowMapCascadeBlend", "0.15"},
	                              {"r_shadowMapCascadeStabilize", "1"},
	                              {"r_shadowMapPointLights", "1"},
	                              {"r_znear", "3"},
	                              {"r_shadowMapProjectionPad", "0.15"}};
	(void)guards;
	selfTestLight_s l;
	l.Place(kaVec3(0.0f, 0.0f, 0.0f), kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1)), selfTestCenter, false);
	viewDef_s *view = new viewDef_s;
	SelfTestView(*view, l);
	const float reach = 1536.0f;
	// The reference for the layouts below: the whole light in one map of the same tile size. The
	// inner block ends the override, so cascades are switched on again before the first layout is
	// built.
	shadowMapProjectedLightState_s single;
	{
		kaCVarScope csm("r_shadowMapCSM", "0");
		R_BuildShadowMapProjectedLightState(&l.light, nullptr, 1024, single);
	}
	struct layout_s {
		const char *count;
		const char *farMap;
		int cascades;
		int whole;
	};
	// Three fitted cascades plus the whole light, four fitted ones with no whole-light map (-1),
	// and the smallest split, one of each. The whole-light map is expected in the last slot.
	const layout_s layouts[3] = {{"4", "1", 4, 3}, {"4", "0", 4, -1}, {"2", "1", 2, 1}};
	int hashes[3] = {};
	bool ok = true;
	for (int layout = 0; layout < 3 && ok; layout++) {
		const layout_s &lay = layouts[layout];
		kaCVarScope count("r_shadowMapCascadeCount", lay.count), farMap("r_shadowMapCascadeFarMap", lay.farMap);
		shadowMapProjectedLightState_s s;
		R_BuildShadowMapProjectedLightState(&l.light, view, 1024, s);
		// Kept for the comparison after the loop: layouts 0 and 1 differ only in the far map
		// setting, so equal hashes would let one reuse the other's maps.
		hashes[layout] = R_ShadowMapProjectedStateHash(0, s);
		if (!s.valid || s.collapsed || s.cascadeCount != lay.cascades || s.wholeLightCascade != lay.whole) {
			common->Printf("ShadowMap whole-light cascade self-test failed: layout valid=%d fallback=%d count=%d/%d "
			               "whole=%d/%d\n",
			               int(s.valid), s.fallbackReason, s.cascadeCount, lay.cascades, s.wholeLightCascade, lay.whole);
			ok = false;
			break;
		}
		// The cascades that follow the view's slices come first; a whole-light one takes the last
		// slot and has no fit to check. The layouts give 3, 4 and 1.
		const int fitted = lay.whole >= 0 ? lay.cascades - 1 : lay.cascades;
		for (int c = 0; c < fitted && ok; c++) {
			if (!s.cascadeFits[c].attempted || !s.cascadeFits[c].fitted) {
				common->Printf("ShadowMap whole-light cascade self-test failed: cascade %d fit attempted=%d valid=%d\n", c,
				               int(s.cascadeFits[c].attempted), int(s.cascadeFits[c].fitted));
				ok = false;
			} else if (c > 0 && !(s.cascadeSplitDepths[c] > s.cascadeSplitDepths[c - 1])) {
				common->Printf("ShadowMap whole-light cascade self-test failed: split %d not increasing\n", c);
				ok = false;
			}
		}
		if (!ok) {
			break;
		}
		if (lay.whole >= 0) {
			const int w = lay.whole;
			// The last fitted split must be the reach exactly, so that the whole-light map takes
			// over there without a gap. That map is the base projection itself, hence the unscaled
			// bias and the same texel as the single map.
			if (s.cascadeSplitDepths[fitted - 1] != reach || s.cascadeBiasScale[w] != 1.0f ||
			    std::fabs(s.worldTexelSize[w] - single.worldTexelSize[0]) > 1e-4f * single.worldTexelSize[0]) {
				common->Printf("ShadowMap whole-light cascade self-test failed: reach split %.2f bias %.3f texel "
				               "%.3f/%.3f\n",
				               s.cascadeSplitDepths[fitted - 1], s.cascadeBiasScale[w], s.worldTexelSize[w],
				               single.worldTexelSize[0]);
				ok = false;
				break;
			}
			for (int p = 0; p < 4 && ok; p++) {
				if (s.projectedClipPlanes[w][p] != s.projectedBaseClipPlanes[p]) {
					common->Printf("ShadowMap whole-light cascade self-test failed: last cascade is not the base "
					               "projection\n");
					ok = false;
				}
			}
		}
		// Receivers across the view's frustum at growing distances, each in the cascade whose slice
		// holds it; the one on the view's axis is always inside the light's map.
		const renderView_s &rv = view->request;
		// Thirteen distances, from 8 to about 1038; the next, about 1557, is past the reach.
		for (float d = 8.0f; d < reach && ok; d *= 1.5f) {
			int c = 0;
			// A receiver exactly at a slice's far end stays in the nearer cascade, and the last
			// fitted cascade takes whatever remains.
			while (c < fitted - 1 && d > s.sliceFar[c]) {
				c++;
			}
			// Corners 0 to 3 take their signs from the two bits and lie on the frustum's edges;
			// the fifth sample is the view's axis.
			for (int corner = 0; corner < 5 && ok; corner++) {
				const float sx = corner == 4 ? 0.0f : (corner & 1 ? 1.0f : -1.0f);
				const float sy = corner == 4 ? 0.0f : (corner & 2 ? 1.0f : -1.0f);
				const kaVec3 p = rv.origin + rv.axis[0] * d + rv.axis[1] * (sx * d) + rv.axis[2] * (sy * d);
				// A receiver outside the light's own map is not lit by it.
				if (!SelfTestInsideMap(SelfTestProject(s.projectedBaseClipPlanes, p))) {
					continue;
				}
				if (!SelfTestInsideMap(SelfTestProject(s.projectedClipPlanes[c], p))) {
					common->Printf("ShadowMap whole-light cascade self-test failed: receiver at %.0f outside cascade %d "
					               "(whole=%d)\n",
					               d, c, s.wholeLightCascade);
					ok = false;
				}
			}
		}
		int sampled = 0, past = 0;
		for (int k = 1; k <= 8 && ok; k++, past++) {
			const float d = reach + 32.0f * float(k);
			const kaVec3 p = rv.origin + rv.axis[0] * d;
			// From 1568 to 1792 units, the answer depends on the layout: with a whole-light map
			// the receiver must be inside it, without one no slice may claim the receiver.
			if (lay.whole >= 0) {
				if (!SelfTestInsideMap(SelfTestProject(s.projectedClipPlanes[lay.whole], p))) {
					common->Printf("ShadowMap whole-light cascade self-test failed: receiver at %.0f past the reach is "
					               "outside the whole-light map\n",
					               d);
					ok = false;
				}
			} else {
				for (int c = 0; c < s.cascadeCount; c++) {
					if (d >= s.sliceNear[c] && d <= s.sliceFar[c]) {
						sampled++;
						break;
					}
				}
			}
		}
		if (ok && sampled != 0) {
			common->Printf("ShadowMap whole-light cascade self-test failed: %d of %d receivers past the reach sampled a "
			               "map (whole=%d)\n",
			               sampled, past, s.wholeLightCascade);
			ok = false;
		}
	}
	delete view;
	if (ok && hashes[0] == hashes[1]) {
		common->Printf("ShadowMap whole-light cascade self-test failed: cache identity ignores the whole-light map\n");
		ok = false;
	}
	if (ok) {
		common->Printf("ShadowMap whole-light cascade self-test passed: 3 layouts, receivers past the reach covered\n");
	}
	return ok;
}
