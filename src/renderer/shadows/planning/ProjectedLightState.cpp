/*
 * Turns a light's projection into the clip planes, atlas rectangles, texel sizes and depth biases
 * its shadow maps are drawn and sampled with. A base set of four planes (x, y, depth, w) is built
 * from the light. When the light is classified for cascades and a view is given, slices of the
 * view frustum are projected through that base and each gets a window cut out of it. A slice that
 * cannot be fitted turns the whole state back into one map over the entire light. The finished
 * state can be hashed for use as a key and checked against rules that mirror how it was built, so
 * a change to the builder usually needs the same change in the checker.
 */
#include "renderer/shadows/planning/ProjectedLightState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Lower limit for lengths and squared lengths that are about to be divided by.
const float kTiny = 1.19e-7f;

// Infinities fail as well as NaN. So does the 1e30 placeholder used for split depths, which is why
// the contract check never passes the last cascade's split through here.
bool Finite(float x) {
	return !std::isnan(x) && std::fabs(x) < 1e28f;
}

// The radius the receiver filter can reach, in texels.
float EffectiveFilterRadius(const viewLight_s *light) {
	return R_ShadowMapProjectedFilterSettings(light).effectiveRadius;
}

bool LightIsParallel(const viewLight_s *light) {
	return light->isParallel || (light->def != nullptr && light->def->parms.isParallel);
}

bool LightIsPoint(const viewLight_s *light) {
	return light->isPoint || (light->def != nullptr && light->def->parms.isPointLight);
}

// World width of the light's far plane, from which fitted windows get their texel size.
float FarPlaneWidth(const viewLight_s *light) {
	if (light == nullptr) {
		// Zero means the width is unknown; the cascade fit then measures texels from the slice's
		// own world bounds.
		return 0.0f;
	}
	if (LightIsParallel(light)) {
		const kaVec3 r = light->def != nullptr ? light->def->parms.lightRadius : light->radius;
		return 2.0f * std::max({std::fabs(r.x), std::fabs(r.y), std::fabs(r.z)});
	}
	if (LightIsPoint(light)) {
		kaPlane planes[4];
		float farWidth = 0.0f;
		return R_ShadowMapBuildDistantPointClipPlanes(light, planes, &farWidth) ? farWidth : 0.0f;
	}
	if (light->def == nullptr) {
		return 0.0f;
	}
	return 2.0f * std::max(light->def->parms.projRight.Length(), light->def->parms.projUp.Length());
}

// World units per texel when one map covers the whole light: twice the largest half-extent, or the
// far plane width if that is larger, over the tile size. A largest half-extent of 512 on a 1024
// tile gives 1 unit per texel.
float WholeLightTexelSize(const viewLight_s *light, int tileSize) {
	if (light == nullptr || tileSize < 1) {
		return 0.0f;
	}
	float size = 0.0f;
	for (int i = 0; i < 3; i++) {
		float axis = std::fabs(light->radius[i]);
		if (light->def != nullptr) {
			const renderLight_s &parms = light->def->parms;
			axis = std::max(axis, std::fabs(parms.lightRadius[i]) + std::fabs(parms.lightCenter[i]));
		}
		size = std::max(size, axis);
	}
	return std::max(2.0f * size, FarPlaneWidth(light)) / float(tileSize);
}

// Gives every cascade slot the base planes and neutral values, so a slot that is never fitted
// still describes the whole light. The fit records, the requested count and the fallback fields
// are not touched, which lets Collapse restore them before calling this.
void Initialise(shadowMapProjectedLightState_s &s, int count, int tileSize, const kaPlane base[4]) {
	s.valid = true;
	s.projectionPad = R_ShadowMapProjectionPad();
	s.projectionScale = R_ShadowMapProjectionScale(s.projectionPad);
	s.tileSize = tileSize;
	s.cascadeCount = std::clamp(count, 1, SHADOW_MAP_MAX_CASCADES);
	// One map fills the atlas; two or more share a 2 by 2 grid, so a slot is a quarter of it even
	// with two cascades.
	s.atlasGrid = count > 1 ? 2 : 1;
	std::memcpy(static_cast<void *>(s.projectedBaseClipPlanes), base, sizeof(kaPlane) * 4);
	R_ShadowMapClipPlanesToGLMatrix(base, s.shadowMatrix);
	for (int i = 0; i < SHADOW_MAP_MAX_CASCADES; i++) {
		std::memcpy(static_cast<void *>(s.projectedClipPlanes[i]), base, sizeof(kaPlane) * 4);
		const kaVec4 rect = R_ShadowMapBuildAtlasRect(i, s.atlasGrid);
		for (int k = 0; k < 4; k++) {
			s.projectedAtlasRect[i][k] = rect[k];
		}
		s.texelDepthBias[i] = s.worldTexelSize[i] = s.distantDepthTexelScale[i] = 0.0f;
		s.sliceNear[i] = s.sliceFar[i] = s.depthRange[i] = s.clipZExtent[i] = 0.0f;
		s.cascadeSplitDepths[i] = 1e30f;
		s.cascadeBiasScale[i] = 1.0f;
	}
}

// The 23 points of the view frustum's slice between two view distances: 8 corners, the two face
// centres and their midpoint, and the 12 edge midpoints.
int SlicePoints(const viewDef_s *view, float nearDist, float farDist, kaVec3 out[23]) {
	const renderView_s &rv = view->request;
	float left, right, up, down;
	if (rv.useFovTangents) {
		left = rv.fovTangents[0];
		right = rv.fovTangents[1];
		up = rv.fovTangents[2];
		down = rv.fovTangents[3];
	} else {
		// The angles are full angles in degrees, so they are halved and turned into radians: 90
		// degrees gives a tangent of 1. The second view axis points left, hence the positive left
		// and negative right values.
		const float tx = std::tan(rv.fovX * 0.5f * 3.14159265f / 180.0f);
		const float ty = std::tan(rv.fovY * 0.5f * 3.14159265f / 180.0f);
		left = tx;
		right = -tx;
		up = ty;
		down = -ty;
	}
	const kaVec3 &forward = rv.axis[0];
	const kaVec3 &leftAxis = rv.axis[1];
	const kaVec3 &upAxis = rv.axis[2];
	const float dist[2] = {nearDist, farDist};
	const float sides[2] = {left, right};
	const float heights[2] = {up, down};
	kaVec3 corner[2][2][2];
	for (int d = 0; d < 2; d++) {
		for (int s = 0; s < 2; s++) {
			for (int h = 0; h < 2; h++) {
				corner[d][s][h] = rv.origin + forward * dist[d] + leftAxis * (sides[s] * dist[d]) +
				                  upAxis * (heights[h] * dist[d]);
			}
		}
	}
	int n = 0;
	for (int d = 0; d < 2; d++) {
		for (int s = 0; s < 2; s++) {
			for (int h = 0; h < 2; h++) {
				out[n++] = corner[d][s][h];
			}
		}
	}
	const kaVec3 nearCentre = rv.origin + forward * nearDist;
	const kaVec3 farCentre = rv.origin + forward * farDist;
	out[n++] = nearCentre;
	out[n++] = farCentre;
	out[n++] = (nearCentre + farCentre) * 0.5f;
	for (int d = 0; d < 2; d++) {
		out[n++] = (corner[d][0][0] + corner[d][1][0]) * 0.5f;
		out[n++] = (corner[d][0][1] + corner[d][1][1]) * 0.5f;
		out[n++] = (corner[d][0][0] + corner[d][0][1]) * 0.5f;
		out[n++] = (corner[d][1][0] + corner[d][1][1]) * 0.5f;
	}
	for (int s = 0; s < 2; s++) {
		for (int h = 0; h < 2; h++) {
			out[n++] = (corner[0][s][h] + corner[1][s][h]) * 0.5f;
		}
	}
	return n;
}

float Eval(const kaPlane &p, const kaVec3 &v) {
	return p[0] * v.x + p[1] * v.y + p[2] * v.z + p[3];
}

// Bounds of a slice in base clip space: x and y after the divide by w, z as the undivided falloff
// depth.
struct sliceWindow_s {
	float min[3];
	float max[3];
};

// Projects the points, sorts each into exactly one of the front, behind, near-zero or NaN
// counters, and grows the window by the usable ones. The counters are only added to, so fit must
// arrive zeroed. With no usable point the window stays inverted (1e30 to -1e30), so callers must
// look at validSamples before using it.
void SampleSlice(const kaPlane base[4], const kaVec3 *points, int count, shadowMapCascadeFit_s &fit,
                 sliceWindow_s &window) {
	for (int k = 0; k < 3; k++) {
		window.min[k] = 1e30f;
		window.max[k] = -1e30f;
	}
	fit.samples = count;
	for (int i = 0; i < count; i++) {
		const float x = Eval(base[0], points[i]);
		const float y = Eval(base[1], points[i]);
		const float z = Eval(base[2], points[i]);
		const float w = Eval(base[3], points[i]);
		// Tested first because NaN fails both comparisons below and would be counted as near zero.
		if (std::isnan(w)) {
			fit.nanWSamples++;
		} else if (w > 1e-5f) {
			fit.frontSamples++;
			// Depth is not divided by w: the falloff row is already linear over the light's range.
			const float v[3] = {x / w, y / w, z};
			if (!std::isnan(v[0]) && !std::isnan(v[1]) && !std::isnan(v[2])) {
				fit.validSamples++;
				for (int k = 0; k < 3; k++) {
					window.min[k] = std::min(window.min[k], v[k]);
					window.max[k] = std::max(window.max[k], v[k]);
				}
			} else {
				fit.invalidNdcSamples++;
			}
		} else if (w < -1e-5f) {
			fit.behindSamples++;
		} else {
			fit.nearZeroSamples++;
		}
	}
	fit.invalidSamples = fit.samples - fit.validSamples;
	// Points on both sides of the w = 0 plane mean the slice passes through it, where the divided
	// coordinates run to infinity and the bounds no longer enclose the slice.
	fit.mixedW = fit.frontSamples > 0 && fit.behindSamples > 0;
}

// For distant point lights, stores the world size of a texel per unit of w, since a perspective
// texel grows with distance. It reads the final clip planes and cascade count, so it must run
// after they are settled, and again after a collapse because Initialise clears the values.
void SetDistantDepthScale(const viewLight_s *light, shadowMapProjectedLightState_s &s) {
	if (light == nullptr || LightIsParallel(light) || light->def == nullptr ||
	    !R_ShadowMapUsesDistantPointProjection(light->def->parms)) {
		return;
	}
	for (int c = 0; c < s.cascadeCount; c++) {
		const kaPlane *p = s.projectedClipPlanes[c];
		const kaVec3 w = p[3].Normal();
		const float w2 = w * w;
		if (!(w2 > kTiny)) {
			continue;
		}
		// Removing the part along w leaves how fast x and y change for a sideways step. The
		// smaller rate gives the larger texel, which is the one kept. With a rate of 4 and a 1024
		// tile the scale is 2 / 4096, about 0.00049, so a texel at w = 2048 is 1 unit wide.
		const kaVec3 r0 = p[0].Normal() - w * ((p[0].Normal() * w) / w2);
		const kaVec3 r1 = p[1].Normal() - w * ((p[1].Normal() * w) / w2);
		const float m = std::min(r0.Length(), r1.Length());
		s.distantDepthTexelScale[c] = m > kTiny ? 2.0f / (m * float(s.tileSize)) : 0.0f;
	}
}

// Replaces a cascaded state with a single map over the whole light and records which cascade
// failed and why. base must not point into s, because s is reset before base is read.
void Collapse(const viewLight_s *light, shadowMapProjectedLightState_s &s, int reason, int cascade, float nearDist,
              float reach, const kaPlane base[4]) {
	const int requested = s.requestedCascades;
	const int tileSize = s.tileSize;
	// Taken by value because the reset wipes the record. It goes back into its old slot, even
	// though only cascade 0 is in use afterwards, and the contract check looks for it there.
	shadowMapCascadeFit_s fit = s.cascadeFits[cascade];
	fit.reason = reason;
	R_ShadowMapResetProjectedLightState(s);
	s.requestedCascades = requested;
	s.collapsed = true;
	s.fallbackCascade = cascade;
	s.fallbackReason = reason;
	s.cascadeFits[cascade] = fit;
	Initialise(s, 1, tileSize, base);
	s.sliceNear[0] = nearDist;
	s.sliceFar[0] = reach;
	s.worldTexelSize[0] = WholeLightTexelSize(light, tileSize);
	s.depthRange[0] = R_ShadowMapFalloffDepthExtent(base);
	s.clipZExtent[0] = 1.0f;
	s.texelDepthBias[0] = R_ShadowMapTexelDepthBias(s.worldTexelSize[0], s.depthRange[0]);
}

} // namespace

// A negative or NaN setting counts as no padding.
float R_ShadowMapProjectionPad() {
	const float pad = r_shadowMapProjectionPad.GetFloat();
	return pad > 0.0f ? pad : 0.0f;
}

// Shrinks x and y so that a border surrounds the light inside the map. A pad of 0.25 gives 1 /
// 1.5, so the light's edge lands at 0.667 instead of 1.
float R_ShadowMapProjectionScale(float pad) {
	return pad >= 0.0f ? 1.0f / (2.0f * pad + 1.0f) : 1.0f;
}

void R_ShadowMapBuildClipPlanes(const kaPlane lightProject[4], kaPlane out[4]) {
	const float scale = R_ShadowMapProjectionScale(R_ShadowMapProjectionPad());
	// Copied before writing, so out may be the same array as lightProject.
	const kaPlane s = lightProject[0], t = lightProject[1], q = lightProject[2], falloff = lightProject[3];
	// Moves s/q from the 0 to 1 range to -1 to 1: s = 0 gives -q and s = q gives +q, both then
	// drawn in by the padding scale.
	out[0] = (s * 2.0f - q) * scale;
	out[1] = (t * 2.0f - q) * scale;
	out[2] = falloff;
	out[3] = q;
}

// Builds an orthographic box around the light volume, looking from lightCenter towards the light's
// origin. Returns false without writing to out when the light's definition is not parallel, so the
// caller can try another builder.
bool R_ShadowMapBuildParallelClipPlanes(const viewLight_s *light, kaPlane out[4]) {
	if (light == nullptr || light->def == nullptr || !light->def->parms.isParallel) {
		return false;
	}
	const renderLight_s &parms = light->def->parms;
	kaVec3 f = -parms.lightCenter;
	const float len = f.Length();
	// A zero lightCenter has no direction, so the light shines straight down.
	f = len > 0.0f ? f * (1.0f / len) : kaVec3(0.0f, 0.0f, -1.0f);
	const float flat = std::sqrt(f.x * f.x + f.y * f.y);
	// A nearly vertical direction has no stable horizontal perpendicular, so a fixed x axis is
	// used instead.
	const kaVec3 r = flat > 1e-6f ? kaVec3(f.y / flat, -f.x / flat, 0.0f) : kaVec3(1.0f, 0.0f, 0.0f);
	const kaVec3 u = r.Cross(f);
	const kaVec3 axes[3] = {r, u, f};
	float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
	for (int c = 0; c < 8; c++) {
		kaVec3 corner;
		for (int i = 0; i < 3; i++) {
			const float e = std::fabs(parms.lightRadius[i]);
			// Each bit of c picks the sign on one axis, so 0 to 7 visits all eight corners.
			corner[i] = parms.origin[i] + ((c >> i) & 1 ? e : -e);
		}
		for (int a = 0; a < 3; a++) {
			const float v = corner * axes[a];
			lo[a] = std::min(lo[a], v);
			hi[a] = std::max(hi[a], v);
		}
	}
	const float pad = R_ShadowMapProjectionPad();
	const float padScale = pad >= 0.0f ? 2.0f * pad + 1.0f : 1.0f;
	const float halfR = (hi[0] - lo[0]) * 0.5f, halfU = (hi[1] - lo[1]) * 0.5f;
	// Half-widths below 1 unit are treated as 1, which keeps a flat volume from dividing by zero.
	// A half-width of 512 with a pad of 0.25 gives 768, putting the volume's edge at 0.667.
	const float sx = halfR >= 1.0f ? halfR * padScale : padScale;
	const float sy = halfU >= 1.0f ? halfU * padScale : padScale;
	const float depth = hi[2] - lo[2];
	const float dz = depth >= 1.0f ? depth : 1.0f;
	const float midR = (hi[0] + lo[0]) * 0.5f, midU = (hi[1] + lo[1]) * 0.5f;
	out[0] = kaPlane(r.x / sx, r.y / sx, r.z / sx, -midR / sx);
	out[1] = kaPlane(u.x / sy, u.y / sy, u.z / sy, -midU / sy);
	out[2] = kaPlane(f.x / dz, f.y / dz, f.z / dz, -lo[2] / dz);
	// w is 1 everywhere, so the divide changes nothing and no slice of such a light can have mixed
	// w signs.
	out[3] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
	return true;
}

// Builds a perspective frustum from the light's source around its oriented box. out and farWidth
// are left untouched on failure, which happens when the source sits at the box centre or any
// corner is level with or behind it.
bool R_ShadowMapBuildDistantPointClipPlanes(const viewLight_s *light, kaPlane out[4], float *farWidth) {
	if (light == nullptr || light->def == nullptr || !R_ShadowMapUsesDistantPointProjection(light->def->parms)) {
		return false;
	}
	const renderLight_s &parms = light->def->parms;
	const kaVec3 source = light->globalOrigin;
	kaVec3 d = parms.origin - source;
	const float len = d.Length();
	if (!(len > kTiny)) {
		return false;
	}
	d = d * (1.0f / len);
	const float flat = std::sqrt(d.x * d.x + d.y * d.y);
	const kaVec3 s = flat > 1e-6f ? kaVec3(-d.y / flat, d.x / flat, 0.0f) : kaVec3(0.0f, 1.0f, 0.0f);
	const kaVec3 v = s.Cross(d);
	float umin = 1e30f, umax = -1e30f, vmin = 1e30f, vmax = -1e30f, maxDepth = 1.0f;
	for (int c = 0; c < 8; c++) {
		kaVec3 corner = parms.origin;
		for (int i = 0; i < 3; i++) {
			corner += parms.axis[i] * ((c >> i) & 1 ? parms.lightRadius[i] : -parms.lightRadius[i]);
		}
		const kaVec3 rel = corner - source;
		const float depth = d * rel;
		if (!(depth > 0.0f)) {
			return false;
		}
		// Tangents of the corner's angles as seen from the source; their range over all eight
		// corners is the frustum's opening.
		const float u = (s * rel) / depth, w = (v * rel) / depth;
		umin = std::min(umin, u);
		umax = std::max(umax, u);
		vmin = std::min(vmin, w);
		vmax = std::max(vmax, w);
		maxDepth = std::max(maxDepth, depth);
	}
	const float pad = R_ShadowMapProjectionPad();
	const float padScale = pad >= 0.0f ? 2.0f * pad + 1.0f : 1.0f;
	float hu = (umax - umin) * 0.5f * padScale, hv = (vmax - vmin) * 0.5f * padScale;
	// Keeps a box seen edge-on from dividing by zero, and catches NaN as well.
	if (!(hu > 0.001f)) {
		hu = 0.001f;
	}
	if (!(hv > 0.001f)) {
		hv = 0.001f;
	}
	const float uc = (umax + umin) * 0.5f, vc = (vmax + vmin) * 0.5f;
	// Subtracting d times the centre tangent makes the row give (u - uc) / hu after the divide by
	// w. For u between -0.1 and 0.3 without padding, uc is 0.1 and hu 0.2, so the ends land on -1
	// and 1. Depth runs from 0 at the source to 1 at the farthest corner, and w is the distance
	// along d.
	const kaVec3 normals[4] = {(s - d * uc) * (1.0f / hu), (v - d * vc) * (1.0f / hv), d * (1.0f / maxDepth), d};
	for (int i = 0; i < 4; i++) {
		out[i] = kaPlane(normals[i].x, normals[i].y, normals[i].z, -(normals[i] * source));
	}
	// Width of the padded frustum at the farthest corner's depth: a half tangent of 0.2 at 4000
	// units gives 1600.
	if (farWidth != nullptr) {
		*farWidth = 2.0f * std::max(hu, hv) * maxDepth;
	}
	return true;
}

void R_ShadowMapBuildBaseClipPlanesForLight(const viewLight_s *light, kaPlane out[4]) {
	if (light == nullptr) {
		for (int i = 0; i < 4; i++) {
			out[i].Zero();
		}
		return;
	}
	// Both builders refuse lights that are not their kind and write nothing then, so the
	// projection planes below serve every remaining light.
	if (R_ShadowMapBuildParallelClipPlanes(light, out) || R_ShadowMapBuildDistantPointClipPlanes(light, out, nullptr)) {
		return;
	}
	R_ShadowMapBuildClipPlanes(light->projectionPlanes, out);
}

// World distance over which the falloff depth goes from 0 to 1, the inverse of its gradient: a
// normal of length 1/2048 gives 2048. It is never below 1, and a degenerate plane gives 1.
float R_ShadowMapFalloffDepthExtent(const kaPlane planes[4]) {
	const float l = planes[2].Normal().Length();
	if (!(l > kTiny)) {
		return 1.0f;
	}
	return std::max(1.0f, 1.0f / l);
}

// Returns the minimum and maximum corners in 0 to 1 atlas space, filled row by row: index 3 in a
// grid of 2 gives (0.5, 0.5, 1, 1).
kaVec4 R_ShadowMapBuildAtlasRect(int index, int grid) {
	if (grid < 2) {
		return kaVec4(0.0f, 0.0f, 1.0f, 1.0f);
	}
	const float g = float(grid);
	return kaVec4(float(index % grid) / g, float(index / grid) / g, float(index % grid + 1) / g,
	              float(index / grid + 1) / g);
}

float R_ShadowMapQuantizeCascadeExtent(float x, int tileSize) {
	const float base = 2.0f / float(std::max(tileSize, 1));
	if (!(x > base)) {
		return base;
	}
	if (x >= 1.0f) {
		return 1.0f;
	}
	// The divisor is the natural log of 1.25. The small subtraction stops a value already on a
	// step from being pushed to the next one by rounding.
	const float k = std::ceil(std::log(x / base) / 0.22314355f - 0.0001f);
	return std::min(1.0f, base * std::pow(1.25f, k));
}

float R_ShadowMapSnapCascadeCenter(float center, float q, int tileSize) {
	const float texel = (q > 1e-6f ? 2.0f * q : 2e-6f) / float(std::max(tileSize, 1));
	const float snapped = std::floor(center / texel + 0.5f) * texel;
	return snapped < q - 1.0f ? q - 1.0f : std::min(1.0f - q, snapped);
}

// Turns a sampled range into the window to render, in place. The range is clipped to the light and
// widened by margin, then either cut off at -1 and 1 or, when stabilised, given a stepped size and
// a snapped centre.
void R_ShadowMapFitCascadeAxis(float &minValue, float &maxValue, int tileSize, float margin, bool stabilize) {
	const float lo = std::clamp(minValue, -1.0f, 1.0f), hi = std::clamp(maxValue, -1.0f, 1.0f);
	const float c = (lo + hi) * 0.5f;
	const float e = std::max((hi - lo) * 0.5f + margin, 2.0f / float(tileSize));
	if (!stabilize) {
		minValue = std::max(-1.0f, c - e);
		maxValue = std::min(1.0f, c + e);
		return;
	}
	// Snapping can shift the centre by half a texel, which is q / tileSize. Enlarging the extent
	// by this factor first keeps the range covered after that shift. The minimum of 2 avoids a
	// division by zero on a one-texel tile.
	const float q = R_ShadowMapQuantizeCascadeExtent(e / (1.0f - 1.0f / float(std::max(tileSize, 2))), tileSize);
	const float centre = R_ShadowMapSnapCascadeCenter(c, q, tileSize);
	minValue = centre - q;
	maxValue = centre + q;
}

// With this on, the last cascade covers the whole light instead of a view slice, so it needs at
// least one fitted cascade before it.
bool R_ShadowMapCascadeUsesWholeLightMap(int cascadeCount) {
	return cascadeCount >= 2 && r_shadowMapCascadeFarMap.GetBool();
}

// Fills s for one light and view. The reset comes first, so a null light or a bad tile size leaves
// a reset state. Without a view or with fewer than two cascades, one map covers the light.
void R_BuildShadowMapProjectedLightState(const viewLight_s *light, const viewDef_s *view, int tileSize,
                                         shadowMapProjectedLightState_s &s) {
	R_ShadowMapResetProjectedLightState(s);
	if (light == nullptr || tileSize < 1) {
		return;
	}
	kaPlane base[4];
	R_ShadowMapBuildBaseClipPlanesForLight(light, base);
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	s.requestedCascades = classification.cascadeCount;
	Initialise(s, classification.cascadeCount, tileSize, base);
	const float extent = R_ShadowMapFalloffDepthExtent(base);
	const float wholeTexel = WholeLightTexelSize(light, tileSize);
	const float t = float(tileSize);

	if (classification.cascadeCount < 2 || view == nullptr) {
		s.worldTexelSize[0] = wholeTexel;
		s.sliceNear[0] = 0.0f;
		s.sliceFar[0] = s.depthRange[0] = extent;
		s.clipZExtent[0] = 1.0f;
		s.texelDepthBias[0] = R_ShadowMapTexelDepthBias(wholeTexel, extent);
		SetDistantDepthScale(light, s);
		return;
	}

	float nearDist = r_znear.GetFloat();
	if (view->request.cramNearPlane) {
		nearDist *= 0.25f;
	}
	// The logarithmic split divides by this distance, so it must stay above zero; NaN is caught
	// too.
	if (!(nearDist > 0.25f)) {
		nearDist = 0.25f;
	}
	const float reach = std::max(r_shadowMapCascadeDistance.GetFloat(), nearDist + 32.0f);
	const float lambda = std::clamp(r_shadowMapCascadeLambda.GetFloat(), 0.0f, 1.0f);
	const int n = s.cascadeCount;
	const bool farMap = R_ShadowMapCascadeUsesWholeLightMap(n);
	// Four cascades with the far map on means three fitted slices, and slot 3 for the whole light.
	const int fitted = farMap ? n - 1 : n;
	float splits[SHADOW_MAP_MAX_CASCADES];
	for (int i = 1; i < fitted; i++) {
		const float f = float(i) / float(fitted);
		const float uniform = nearDist + (reach - nearDist) * f;
		const float logarithmic = nearDist * std::pow(reach / nearDist, f);
		// Lambda blends from even splits (0) to logarithmic ones (1). From 1 to 1000 with three
		// slices and lambda 0.5, the first split is halfway between 334 and 10, so 172, and the
		// second between 667 and 100, so 383.5.
		splits[i - 1] = uniform + (logarithmic - uniform) * lambda;
	}
	splits[fitted - 1] = reach;
	const float blend = std::min(r_shadowMapCascadeBlend.GetFloat(), 0.5f);
	const bool stabilize = r_shadowMapCascadeStabilize.GetBool();
	// Room for the receiver filter, so a lookup at the window's edge still finds rendered texels.
	// A radius of 2 on a 1024 tile gives 2.75 / 512, about 0.0054.
	const float margin = (2.0f / t) * std::max(0.5f, 0.75f + EffectiveFilterRadius(light));
	const float farWidth = FarPlaneWidth(light);

	float previousNear = nearDist;
	float sliceNear = nearDist;
	for (int i = 0; i < fitted; i++) {
		if (i > 0) {
			sliceNear = s.sliceFar[i - 1];
		}
		// Each slice is at least 1 unit deep, so the ranges stay increasing even when splits fall
		// close together.
		const float sliceFar = std::max(splits[i], sliceNear + 1.0f);
		float sampleNear = sliceNear;
		if (i > 0 && blend > 0.0f) {
			// Starts sampling inside the preceding slice, so both windows cover the zone where
			// they blend. After a slice from 1 to 172 with a blend of 0.1, sampling starts at
			// 154.9, while the recorded near distance stays 172.
			sampleNear = std::max(nearDist, sliceNear - std::max(1.0f, blend * (sliceNear - previousNear)));
		}
		shadowMapCascadeFit_s &fit = s.cascadeFits[i];
		fit.attempted = true;
		fit.sliceNear = sliceNear;
		fit.sliceFar = sliceFar;
		kaVec3 points[23];
		const int count = SlicePoints(view, sampleNear, sliceFar, points);
		sliceWindow_s window;
		SampleSlice(base, points, count, fit, window);
		// Must come before any use of the window, which is still inverted if no sample was usable.
		if (fit.validSamples < 4) {
			Collapse(light, s, SHADOW_MAP_FALLBACK_INSUFFICIENT_SAMPLES, i, nearDist, reach, base);
			SetDistantDepthScale(light, s);
			return;
		}
		float xmin = window.min[0], xmax = window.max[0], ymin = window.min[1], ymax = window.max[1];
		R_ShadowMapFitCascadeAxis(xmin, xmax, tileSize, margin, stabilize);
		R_ShadowMapFitCascadeAxis(ymin, ymax, tileSize, margin, stabilize);
		const float zc = (window.min[2] + window.max[2]) * 0.5f;
		const float zh = std::max((window.max[2] - window.min[2]) * 0.5f, 0.001f);
		// The z range only feeds the bias scale and clip extent; the depth row itself is not
		// narrowed. A slice wholly outside the falloff gives an extent of 0.
		const float zmin = std::clamp(zc - zh, 0.0f, 1.0f), zmax = std::clamp(zc + zh, 0.0f, 1.0f);
		const float w = xmax - xmin, h = ymax - ymin;
		if (!(w > 1e-4f) || !(h > 1e-4f)) {
			fit.collapsedBounds = true;
			Collapse(light, s, SHADOW_MAP_FALLBACK_COLLAPSED_BOUNDS, i, nearDist, reach, base);
			SetDistantDepthScale(light, s);
			return;
		}
		fit.fitted = true;
		// Checked after the other two failures, so their reasons win. The fit is marked as fitted
		// by then, although its window is dropped.
		if (fit.mixedW) {
			Collapse(light, s, SHADOW_MAP_FALLBACK_MIXED_W, i, nearDist, reach, base);
			SetDistantDepthScale(light, s);
			return;
		}
		kaPlane *planes = s.projectedClipPlanes[i];
		// Stretches the window to -1 to 1. The offset is multiplied by the w row because it must
		// survive the divide: for 0.2 to 0.6, x/w = 0.6 gives 3 - 2 = 1 and 0.2 gives 1 - 2 = -1.
		planes[0] = base[0] * (2.0f / w) - base[3] * ((xmax + xmin) / w);
		planes[1] = base[1] * (2.0f / h) - base[3] * ((ymax + ymin) / h);
		// Depth and w stay exact copies of the base rows, so all cascades share one depth scale.
		// The contract check compares them without a tolerance.
		planes[2] = base[2];
		planes[3] = base[3];
		const float zExtent = zmax - zmin;
		// A window over the whole light is 2 wide and gives 1; smaller windows have finer texels
		// and need less bias, down to the 0.35 floor.
		float biasScale = 0.5f * std::max(w, h);
		if (zExtent > 0.001f) {
			biasScale = std::max(biasScale, zExtent);
		}
		s.cascadeBiasScale[i] = std::clamp(biasScale, 0.35f, 3.0f);
		s.clipZExtent[i] = zExtent;
		// The window's share of the light's far width, per texel: half of 0.5 times 2048 on a 1024
		// tile is 0.5 units.
		float texel = farWidth > 0.0f ? farWidth * std::max(w, h) * 0.5f / t : 0.0f;
		if (!(texel > 0.0f)) {
			kaVec3 slice[23];
			// Measured from sliceNear, not sampleNear, so the overlap for blending does not
			// enlarge the texel size.
			const int sliceCount = SlicePoints(view, sliceNear, sliceFar, slice);
			kaVec3 lo = slice[0], hi = slice[0];
			for (int k = 1; k < sliceCount; k++) {
				for (int a = 0; a < 3; a++) {
					lo[a] = std::min(lo[a], slice[k][a]);
					hi[a] = std::max(hi[a], slice[k][a]);
				}
			}
			texel = sliceCount > 0 ? std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}) / t : 0.0f;
		}
		s.worldTexelSize[i] = texel;
		s.depthRange[i] = extent;
		s.texelDepthBias[i] = R_ShadowMapTexelDepthBias(texel, extent);
		s.sliceNear[i] = sliceNear;
		s.sliceFar[i] = sliceFar;
		s.cascadeSplitDepths[i] = sliceFar;
		previousNear = sliceNear;
	}
	// Initialise already gave this slot the base planes, so only its distances and texel values
	// are set here.
	if (farMap) {
		const int c = fitted;
		s.wholeLightCascade = c;
		s.cascadeSplitDepths[c] = 1e30f;
		s.cascadeBiasScale[c] = 1.0f;
		s.clipZExtent[c] = 1.0f;
		s.worldTexelSize[c] = wholeTexel;
		s.sliceNear[c] = reach;
		// Keeps the range at least 1 unit long when the light's falloff ends before the cascade
		// distance, as the contract requires far beyond near.
		if (reach + 1.0f > extent) {
			s.sliceFar[c] = reach + 1.0f;
		} else {
			s.sliceFar[c] = extent;
		}
		s.depthRange[c] = extent;
		s.texelDepthBias[c] = R_ShadowMapTexelDepthBias(wholeTexel, extent);
	}
	SetDistantDepthScale(light, s);
}

const char *R_ShadowMapProjectedFallbackReasonName(int reason) {
	switch (reason) {
	case SHADOW_MAP_FALLBACK_INSUFFICIENT_SAMPLES:
		return "insufficient-valid-samples";
	case SHADOW_MAP_FALLBACK_MIXED_W:
		return "mixed-w-signs";
	case SHADOW_MAP_FALLBACK_COLLAPSED_BOUNDS:
		return "collapsed-bounds";
	default:
		return "none";
	}
}

// Turns the tunable share of a texel's world size into the map's normalised depth: 0.5 units at a
// scale of 1 over a range of 2048 gives about 0.00024. Unusable sizes give no bias.
float R_ShadowMapTexelDepthBias(float worldTexel, float depthRange) {
	if (!(worldTexel > 0.0f) || !(depthRange > 0.0f)) {
		return 0.0f;
	}
	const float bias = std::max(0.0f, r_shadowMapTexelBiasScale.GetFloat()) * worldTexel;
	return depthRange > 1.0f ? bias / depthRange : bias;
}

// One texel's size in normalised depth, without the bias setting that R_ShadowMapTexelDepthBias
// applies.
float R_ShadowMapTexelDepthStep(float worldTexel, float depthRange) {
	if (!(worldTexel > 0.0f) || !(depthRange > 0.0f)) {
		return 0.0f;
	}
	return depthRange > 1.0f ? worldTexel / depthRange : worldTexel;
}

void R_ShadowMapProjectedTexelDepthSteps(const shadowMapProjectedLightState_s &s, float steps[4]) {
	for (int c = 0; c < SHADOW_MAP_MAX_CASCADES; c++) {
		steps[c] = c < s.cascadeCount ? R_ShadowMapTexelDepthStep(s.worldTexelSize[c], s.depthRange[c]) : 0.0f;
	}
}

float R_ShadowMapProjectedNormalOffsetWorld(const shadowMapProjectedLightState_s &s, int cascade, float offsetTexels,
                                            bool depthScaled) {
	if (cascade < 0 || cascade > 3 || !(offsetTexels >= 0.0f)) {
		return 0.0f;
	}
	if (depthScaled && offsetTexels > 0.0f && s.distantDepthTexelScale[cascade] > 0.0f) {
		return -offsetTexels * s.distantDepthTexelScale[cascade];
	}
	return offsetTexels * s.worldTexelSize[cascade];
}

int R_ShadowMapHashFloat(int hash, float value) {
	// +0 and -0 compare equal and must key the same map.
	uint32_t bits = 0;
	if (value != 0.0f) {
		std::memcpy(&bits, &value, sizeof(bits));
	}
	// Unsigned arithmetic makes the overflow wrap in a defined way. Values must be fed in a fixed
	// order, since the result depends on it.
	return static_cast<int>((static_cast<uint32_t>(hash) ^ bits) * 16777619u);
}

namespace {

int HashPlanes(int h, const kaPlane planes[4]) {
	for (int p = 0; p < 4; p++) {
		for (int k = 0; k < 4; k++) {
			h = R_ShadowMapHashFloat(h, planes[p][k]);
		}
	}
	return h;
}

} // namespace

// Chains the state's layout, planes and per-cascade values into one key. Only slots in use count,
// and the sample counters and fallback fields are left out, so they do not alter the key.
int R_ShadowMapProjectedStateHash(int seed, const shadowMapProjectedLightState_s &s) {
	int h = R_ShadowMapHashFloat(seed, s.valid ? 1.0f : 0.0f);
	h = R_ShadowMapHashFloat(h, float(s.tileSize));
	h = R_ShadowMapHashFloat(h, float(s.cascadeCount));
	h = R_ShadowMapHashFloat(h, float(s.atlasGrid));
	h = R_ShadowMapHashFloat(h, float(s.wholeLightCascade));
	h = HashPlanes(h, s.projectedBaseClipPlanes);
	const int count = std::clamp(s.cascadeCount, 0, SHADOW_MAP_MAX_CASCADES);
	for (int c = 0; c < count; c++) {
		h = HashPlanes(h, s.projectedClipPlanes[c]);
		const float values[8] = {s.cascadeSplitDepths[c], s.cascadeBiasScale[c], s.texelDepthBias[c],
		                         s.worldTexelSize[c],     s.sliceNear[c],        s.sliceFar[c],
		                         s.depthRange[c],         s.clipZExtent[c]};
		for (const float v : values) {
			h = R_ShadowMapHashFloat(h, v);
		}
	}
	return h;
}

namespace {

// Returns the text of the first broken rule, or null when all hold. The order matters: the cascade
// count is checked before the loops that use it as an index limit.
const char *CheckContract(const viewLight_s *light, const shadowMapProjectedLightState_s &s) {
	if (light == nullptr) {
		return "null light";
	}
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	if (classification.usesPointCube) {
		return "point light reached projected path";
	}
	if (!s.valid) {
		return "state not valid";
	}
	if (!Finite(s.projectionPad) || s.projectionPad < 0.0f ||
	    !(std::fabs(s.projectionScale - R_ShadowMapProjectionScale(s.projectionPad)) <= 0.001f)) {
		return "invalid projected projection pad or scale";
	}
	kaPlane fresh[4];
	// Rebuilt from the light as it is now, so a state made for another light or under a different
	// padding setting is caught.
	R_ShadowMapBuildBaseClipPlanesForLight(light, fresh);
	for (int p = 0; p < 4; p++) {
		for (int k = 0; k < 4; k++) {
			const float v = s.projectedBaseClipPlanes[p][k];
			if (!Finite(v) || !(std::fabs(v - fresh[p][k]) <= 0.001f)) {
				return "projected base clip planes do not match padded light projection";
			}
		}
	}
	if (s.cascadeCount < 1 || s.cascadeCount > SHADOW_MAP_MAX_CASCADES) {
		return "cascade count outside projected-state limits";
	}
	if (s.requestedCascades != classification.cascadeCount) {
		return "requested cascade count differs from classification";
	}
	if (s.tileSize < 1 || s.atlasGrid < 1 || int64_t(s.atlasGrid) * s.atlasGrid < s.cascadeCount) {
		return "invalid tile size or atlas grid";
	}
	// Mirrors SampleSlice: each sample has one w class, and a slice that was tried but not fitted
	// must carry a reason.
	for (const shadowMapCascadeFit_s &fit : s.cascadeFits) {
		if (!fit.attempted) {
			continue;
		}
		if (fit.samples <= 0 || fit.validSamples < 0 || fit.invalidSamples < 0 ||
		    int64_t(fit.samples) != int64_t(fit.validSamples) + fit.invalidSamples ||
		    int64_t(fit.samples) !=
		        int64_t(fit.frontSamples) + fit.behindSamples + fit.nearZeroSamples + fit.nanWSamples ||
		    fit.mixedW != (fit.frontSamples > 0 && fit.behindSamples > 0) || (!fit.fitted && fit.reason == 0)) {
			return "projected sample fit accounting is inconsistent";
		}
	}
	if (s.collapsed) {
		const char *mismatch = "projected fallback reason does not match sample validation";
		if (s.fallbackCascade < 0 || s.fallbackCascade > 3 || s.fallbackReason == 0) {
			return mismatch;
		}
		const shadowMapCascadeFit_s &fit = s.cascadeFits[s.fallbackCascade];
		if (!fit.attempted || fit.reason != s.fallbackReason) {
			return mismatch;
		}
		// The recorded counters must bear out the reason given. Collapsed bounds need at least 4
		// valid samples because the builder tests for too few samples first.
		const bool borne = (s.fallbackReason == SHADOW_MAP_FALLBACK_MIXED_W && fit.mixedW && fit.frontSamples > 0 &&
		                    fit.behindSamples > 0) ||
		                   (s.fallbackReason == SHADOW_MAP_FALLBACK_INSUFFICIENT_SAMPLES && fit.validSamples < 4) ||
		                   (s.fallbackReason == SHADOW_MAP_FALLBACK_COLLAPSED_BOUNDS && fit.collapsedBounds &&
		                    fit.validSamples > 3);
		if (!borne) {
			return mismatch;
		}
		if (s.requestedCascades < 2 || s.cascadeCount != 1 || s.fallbackCascade >= s.requestedCascades) {
			return "invalid projected cascade fallback";
		}
	} else {
		if (s.fallbackReason != 0) {
			return "projected fallback reason does not match sample validation";
		}
		if (classification.cascaded) {
			if (s.cascadeCount != classification.cascadeCount) {
				return "CSM projected state does not match classification";
			}
		} else if (s.cascadeCount != 1) {
			return "single projected state has multiple cascades";
		}
	}
	for (int c = 0; c < s.cascadeCount; c++) {
		const float *r = s.projectedAtlasRect[c];
		if (!Finite(r[0]) || !Finite(r[1]) || !Finite(r[2]) || !Finite(r[3]) || r[0] < -0.0001f || r[1] < -0.0001f ||
		    r[2] > 1.0001f || r[3] > 1.0001f || !(r[2] > r[0] + 0.0001f) || !(r[3] > r[1] + 0.0001f)) {
			return "projected atlas rect outside bounds";
		}
		for (int p = 0; p < 4; p++) {
			for (int k = 0; k < 4; k++) {
				if (!Finite(s.projectedClipPlanes[c][p][k])) {
					return "projected clip planes contain invalid values";
				}
			}
		}
		if (!Finite(s.sliceNear[c]) || !Finite(s.sliceFar[c]) || !(s.sliceFar[c] > s.sliceNear[c])) {
			return "projected slice range is invalid";
		}
		if (!Finite(s.depthRange[c]) || !(s.depthRange[c] > 0.0f)) {
			return "projected depth range is invalid";
		}
		// The receivers scale their bias and offsets by these; a light with absurd extents gives
		// infinite texels, which would bias every receiver out of its shadow.
		if (!Finite(s.worldTexelSize[c]) || !Finite(s.texelDepthBias[c]) || !Finite(s.distantDepthTexelScale[c]) ||
		    !Finite(s.cascadeBiasScale[c]) || !Finite(s.clipZExtent[c])) {
			return "projected depth range is invalid";
		}
		// Allows a quarter unit of overlap between neighbouring slices.
		if (c > 0 && s.sliceNear[c] < s.sliceFar[c - 1] - 0.25f) {
			return "projected slice ranges are not monotonic";
		}
	}
	if (s.cascadeCount > 1) {
		float previous = 0.0f;
		// The last split is skipped: for a whole-light cascade it is the 1e30 placeholder, which
		// Finite rejects.
		for (int c = 0; c < s.cascadeCount - 1; c++) {
			if (!Finite(s.cascadeSplitDepths[c]) || !(s.cascadeSplitDepths[c] > previous)) {
				return "projected split depths are not monotonic";
			}
			previous = s.cascadeSplitDepths[c];
		}
	}
	for (int c = 0; c < s.cascadeCount; c++) {
		for (int p = 2; p < 4; p++) {
			for (int k = 0; k < 4; k++) {
				if (s.projectedClipPlanes[c][p][k] != s.projectedBaseClipPlanes[p][k]) {
					return "projected cascade depth/Q rows diverge from the base convention";
				}
			}
		}
		// Biases are divided by the depth range, so one range for all cascades keeps them
		// comparable.
		if (!(std::fabs(s.depthRange[c] - s.depthRange[0]) <= 0.01f)) {
			return "projected cascade bias depth normalization is not uniform";
		}
	}
	return nullptr;
}

} // namespace

// reason may be null; otherwise it receives a printable text in both cases, "ok" when the contract
// holds.
bool RB_ShadowMapValidateProjectedStateContract(const viewLight_s *light, const shadowMapProjectedLightState_s &state,
                                                const char **reason) {
	const char *broken = CheckContract(light, state);
	if (reason != nullptr) {
		*reason = broken != nullptr ? broken : "ok";
	}
	return broken == nullptr;
}
