/*
 * Fills a shadow descriptor with defaults and light-derived values, then tests it against rules
 * partly recomputed from the same light. The init step reads the point-light flag, resolution, map
 * type and caster and receiver counts, so these must be set before it runs. For a light that is
 * not a point light it may replace the map type and the cascade and tile counts, and later values
 * are derived from the replaced ones. Validation sends its rules through one check function that
 * records failures in the descriptor's invariant mask, so results build up there across calls.
 */
#include "renderer/shadows/modern/ModernShadowPlanner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

/*
	What every consumer of a shadow descriptor may rely on: the light's projected state copied in,
	the receiver biases and kinds, and the invariants checked at the planner's three stages. A
	failed invariant sets its bit and is warned once per bit and descriptor.
*/

namespace {

// An absolute tolerance, not a relative one: 1000.0 against 1000.002 fails just as 0.0 against
// 0.002 does.
const float CONTRACT_MATCH = 0.001f;
// The rectangle limits leave 0.0001 of slack on each side of the 0 to 1 range, so rounding in the
// tile arithmetic does not reject a tile that touches the atlas edge.
const float RECT_LOW = -1e-4f;
const float RECT_HIGH = 1.0001f;
const float RECT_MIN_SIZE = 1e-4f;
// In the units of the slice depths: how far a cascade may start before the previous one ends.
const float SLICE_OVERLAP = 0.25f;

// Stricter than the usual meaning: besides NaN and infinity it rejects any magnitude of 1e28 or
// more.
bool Finite(float v) {
	return !std::isnan(v) && std::fabs(v) < 1e28f;
}

// Two NaNs or two equal infinities do not match, because both sides must pass Finite first.
bool Matches(float a, float b) {
	return Finite(a) && Finite(b) && std::fabs(a - b) <= CONTRACT_MATCH;
}

// Rounds up, so a radius of 2.1 gives 3 texels. The clamp comes before the cast because converting
// a float outside the int range is undefined; an unusable value gives 0.
int CeilTexels(float v) {
	if (!Finite(v)) {
		return 0;
	}
	return int(std::clamp(std::ceil(v), -1e9f, 1e9f));
}

void CopyPlanes(float out[4][4], const kaPlane planes[4]) {
	for (int p = 0; p < 4; p++) {
		for (int i = 0; i < 4; i++) {
			out[p][i] = planes[p][i];
		}
	}
}

// Must run on freshly reset sample counters, since the loop adds to them. InitDescriptorContract
// zeroes them just before and calls this only when the built state is valid, so projectedReady
// also tells the validation that the copy took place.
void CopyProjectedState(modernShadowLightDescriptor_s &d, const shadowMapProjectedLightState_s &s) {
	d.projectedReady = true;
	d.projectedCascadeFallback = s.collapsed;
	d.projectedFallbackCascade = s.fallbackCascade;
	d.projectedFallbackReason = s.fallbackReason;
	// Shifted by one so that cascade 0 is stored as 1 and stays distinct from the reset value 0.
	d.wholeLightCascadeSlot = s.wholeLightCascade + 1;
	// Follows the cascades actually built, not those requested: a request for 4 that collapsed to
	// 1 becomes a plain projected map, while requestedCascadeCount keeps the 4.
	d.mapType = s.cascadeCount >= 2 ? MODERN_SHADOW_MAP_CASCADE : MODERN_SHADOW_MAP_PROJECTED;
	d.projectionPad = s.projectionPad;
	d.projectionScale = s.projectionScale;
	d.tileCount = d.cascadeCount = std::clamp(s.cascadeCount, 1, SHADOW_MAP_MAX_CASCADES);
	d.requestedCascadeCount = std::max(1, s.requestedCascades);
	d.atlasDivision = std::max(1, s.atlasGrid);
	// The single matrix is taken from the first cascade's planes; the other cascades are described
	// only by their own clip planes.
	R_ShadowMapClipPlanesToGLMatrix(s.projectedClipPlanes[0], d.shadowMatrix);
	CopyPlanes(d.projectedBaseClipPlanes, s.projectedBaseClipPlanes);
	// Runs over all slots, not just the active ones, because a collapsed light has one tile left
	// but its sample counts must still cover each fit that was attempted. FallbackReasonHolds
	// judges the collapse by those totals.
	for (int c = 0; c < SHADOW_MAP_MAX_CASCADES; c++) {
		CopyPlanes(d.projectedClipPlanes[c], s.projectedClipPlanes[c]);
		std::memcpy(d.projectedAtlasRect[c], s.projectedAtlasRect[c], sizeof(d.projectedAtlasRect[c]));
		d.cascadeSplitDepths[c] = s.cascadeSplitDepths[c];
		d.cascadeBiasScale[c] = s.cascadeBiasScale[c];
		d.texelDepthBias[c] = s.texelDepthBias[c];
		d.worldTexelSize[c] = s.worldTexelSize[c];
		d.sliceNear[c] = s.sliceNear[c];
		d.sliceFar[c] = s.sliceFar[c];
		d.depthRange[c] = s.depthRange[c];
		d.clipZExtent[c] = s.clipZExtent[c];
		const shadowMapCascadeFit_s &fit = s.cascadeFits[c];
		// Skips only the counters; the slot's planes, rectangle and ranges have already been
		// copied.
		if (!fit.attempted) {
			continue;
		}
		d.projectedSampleCount += fit.samples;
		d.projectedValidSampleCount += fit.validSamples;
		d.projectedSkippedSampleCount += fit.invalidSamples;
		d.projectedPositiveWPoints += fit.frontSamples;
		d.projectedNegativeWPoints += fit.behindSamples;
		d.projectedNearZeroWPoints += fit.nearZeroSamples;
		d.projectedNanWPoints += fit.nanWSamples;
		d.projectedInvalidNdcPoints += fit.invalidNdcSamples;
		d.projectedMixedWSignCascades += fit.mixedW ? 1 : 0;
	}
}

bool PlanesFinite(const float planes[4][4]) {
	for (int p = 0; p < 4; p++) {
		for (int i = 0; i < 4; i++) {
			if (!Finite(planes[p][i])) {
				return false;
			}
		}
	}
	return true;
}

bool PlanesMatch(const float a[4][4], const float b[4][4]) {
	for (int p = 0; p < 4; p++) {
		for (int i = 0; i < 4; i++) {
			if (!Matches(a[p][i], b[p][i])) {
				return false;
			}
		}
	}
	return true;
}

// The samples are split in two independent ways, and both must add up to the total. With 8
// samples, 6 valid and 2 skipped fit together with 5 positive, 2 negative, 1 near-zero and 0 NaN W
// values. A total of zero fails, so the caller must first rule out lights that had no fit.
bool SampleAccountingHolds(const modernShadowLightDescriptor_s &d) {
	return d.projectedSampleCount > 0 && d.projectedValidSampleCount >= 0 && d.projectedSkippedSampleCount >= 0 &&
	       d.projectedSampleCount == d.projectedValidSampleCount + d.projectedSkippedSampleCount &&
	       d.projectedSampleCount == d.projectedPositiveWPoints + d.projectedNegativeWPoints +
	                                     d.projectedNearZeroWPoints + d.projectedNanWPoints;
}

// Checks that the recorded reason agrees with the sample counts. The two sample-based reasons
// exclude each other: 3 valid samples allow only the insufficient-samples reason, 4 allow only
// collapsed bounds. An unknown reason fails. Without a fallback, no sample may lie behind the
// projection and at least one must lie in front.
bool FallbackReasonHolds(const modernShadowLightDescriptor_s &d) {
	if (d.projectedCascadeFallback) {
		switch (d.projectedFallbackReason) {
		case SHADOW_MAP_FALLBACK_MIXED_W:
			return d.projectedMixedWSignCascades > 0 && d.projectedPositiveWPoints > 0 &&
			       d.projectedNegativeWPoints > 0;
		case SHADOW_MAP_FALLBACK_INSUFFICIENT_SAMPLES:
			return d.projectedValidSampleCount < 4;
		case SHADOW_MAP_FALLBACK_COLLAPSED_BOUNDS:
			return d.projectedValidSampleCount > 3;
		default:
			return false;
		}
	}
	return d.projectedFallbackReason == SHADOW_MAP_FALLBACK_NONE && d.projectedMixedWSignCascades == 0 &&
	       d.projectedNegativeWPoints == 0 && d.projectedPositiveWPoints >= 1;
}

using Check = bool (*)(modernShadowLightDescriptor_s &, uint32_t, bool, const char *, const char *);

// Covers descriptors that are not point lights. Failures are merged into the caller's ok, and no
// failure ends the function early, so the later steps must cope with values already found bad.
void ValidateProjected(modernShadowLightDescriptor_s &d, const shadowMapLightClassification_s &classification,
                       const char *stage, bool &ok) {
	const Check check = R_ModernShadowPlanner_CheckDescriptorInvariant;
	const uint32_t STATE = MODERN_SHADOW_INVARIANT_PROJECTED_STATE;
	const uint32_t COUNTS = MODERN_SHADOW_INVARIANT_MAP_COUNTS;
	const uint32_t CLASS = MODERN_SHADOW_INVARIANT_LIGHT_CLASS;
	const uint32_t SPLITS = MODERN_SHADOW_INVARIANT_SPLIT_DEPTHS;
	// The check stands before "&& ok" so that it still runs after an earlier failure; the other
	// order would short-circuit and leave later bits unset. As each bit warns once, the order of
	// the rules decides which message is printed for it.
	auto want = [&](uint32_t flag, bool holds, const char *message) {
		ok = check(d, flag, holds, stage, message) && ok;
	};

	want(STATE, d.projectedReady, "projected descriptor has no projected-light state");
	want(STATE, Finite(d.projectionPad) && d.projectionPad >= 0.0f, "projected projection pad is invalid");
	// Recomputed from the stored pad, so changing one of the two fields without the other is
	// caught.
	const float scale = R_ShadowMapProjectionScale(d.projectionPad);
	want(STATE, Finite(d.projectionScale) && Finite(scale) && std::fabs(d.projectionScale - scale) <= CONTRACT_MATCH,
	     "projected projection scale does not match pad");
	want(STATE, PlanesFinite(d.projectedBaseClipPlanes), "projected base clip planes contain invalid values");
	// Stays false without a light, so a projected descriptor with no light fails the base-plane
	// rule. Otherwise the planes are rebuilt from the light and compared within CONTRACT_MATCH.
	bool baseMatches = false;
	if (d.light != nullptr) {
		kaPlane base[4];
		R_ShadowMapBuildBaseClipPlanesForLight(d.light, base);
		float expected[4][4];
		CopyPlanes(expected, base);
		baseMatches = PlanesMatch(d.projectedBaseClipPlanes, expected);
	}
	want(STATE, baseMatches, "projected base clip planes do not match padded light projection");
	want(CLASS, d.requestedCascadeCount == classification.cascadeCount,
	     "requested cascade count does not match light classification");
	want(COUNTS, d.cascadeCount == d.tileCount, "projected tile count must match active cascade count");

	// A single-cascade light may have no samples at all, and then neither the accounting nor the
	// reason is tested. If it claims a fallback all the same, it fails here. With two or more
	// cascades requested, zero samples fail the accounting rule.
	bool checkReason = true;
	if (d.requestedCascadeCount < 2 && d.projectedSampleCount < 1) {
		if (d.projectedCascadeFallback) {
			want(STATE, false, "projected cascade sample accounting is inconsistent");
		} else {
			checkReason = false;
		}
	} else {
		want(STATE, SampleAccountingHolds(d), "projected cascade sample accounting is inconsistent");
	}
	if (checkReason) {
		want(STATE, FallbackReasonHolds(d), "projected fallback reason does not match sample validation");
	}

	// Tested before the classification, because a collapsed light is still classified as cascaded
	// yet must have the layout of a single map. For example, a request for 4 with fallback cascade
	// 2 is valid only with one cascade, one tile and an atlas division of 1.
	if (d.projectedCascadeFallback) {
		want(STATE, d.requestedCascadeCount > 1, "projected cascade fallback requires a multi-cascade request");
		want(STATE, d.projectedFallbackCascade >= 0 && d.projectedFallbackCascade < d.requestedCascadeCount,
		     "projected cascade fallback index is outside the requested range");
		want(COUNTS,
		     d.mapType == MODERN_SHADOW_MAP_PROJECTED && d.cascadeCount == 1 && d.tileCount == 1 &&
		         d.atlasDivision == 1,
		     "projected cascade fallback must collapse to one projected tile");
	} else if (classification.cascaded) {
		want(CLASS, d.mapType == MODERN_SHADOW_MAP_CASCADE, "CSM-classified projected light is not a cascade descriptor");
		want(COUNTS, classification.cascadeCount == d.cascadeCount && classification.mapCount == d.tileCount,
		     "CSM-classified projected light has mismatched cascade/tile counts");
	} else {
		want(CLASS, d.mapType == MODERN_SHADOW_MAP_PROJECTED, "single projected light is not a projected descriptor");
		want(COUNTS, d.cascadeCount == 1 && d.tileCount == 1 && d.atlasDivision == 1,
		     "single projected light must use one tile");
	}

	// Holds for true single lights and for collapsed cascades alike: both cover the whole light,
	// so their only clip planes must equal the base planes.
	if (d.mapType == MODERN_SHADOW_MAP_PROJECTED) {
		want(STATE, PlanesMatch(d.projectedClipPlanes[0], d.projectedBaseClipPlanes),
		     "single projected light does not use padded base clip planes");
	}

	// Bounds the indexing below, since a bad cascade count has only been recorded, not refused. A
	// count of 0 checks one slot, and a count that is too large stops at the array limit.
	const int n = std::max(1, std::min(d.cascadeCount, SHADOW_MAP_MAX_CASCADES));
	for (int i = 0; i < n; i++) {
		want(MODERN_SHADOW_INVARIANT_PROJECTED_ATLAS, R_ModernShadowPlanner_AtlasRectMinMaxReady(d.projectedAtlasRect[i]),
		     "projected atlas rectangle is outside normalized bounds");
		want(STATE, PlanesFinite(d.projectedClipPlanes[i]), "projected clip planes contain invalid values");
		want(SPLITS, Finite(d.sliceNear[i]) && Finite(d.sliceFar[i]) && d.sliceNear[i] < d.sliceFar[i],
		     "projected slice range is invalid");
		want(SPLITS, Finite(d.depthRange[i]) && d.depthRange[i] > 0.0f, "projected depth range is invalid");
		want(SPLITS, Finite(d.cascadeBiasScale[i]) && d.cascadeBiasScale[i] > 0.0f, "projected bias scale is invalid");
		// With a previous far depth of 100, a near depth of 99.75 passes and 99.7 fails. A gap
		// between slices is accepted. A NaN also passes this comparison, but the range rule above
		// has already rejected it.
		if (i > 0) {
			want(SPLITS, !(d.sliceNear[i] < d.sliceFar[i - 1] - SLICE_OVERLAP), "projected slice ranges are not monotonic");
		}
	}
	// n cascades have n - 1 splits, so four cascades are tested on three values, the first of
	// which must be above 0. A single cascade has none and passes.
	bool increasing = true;
	float previous = 0.0f;
	for (int i = 0; i < n - 1; i++) {
		if (!Finite(d.cascadeSplitDepths[i]) || !(d.cascadeSplitDepths[i] > previous)) {
			increasing = false;
		}
		previous = d.cascadeSplitDepths[i];
	}
	want(SPLITS, increasing, "cascade split depths are not strictly increasing");

	// Slot fields are tested only when the slot is marked valid. The content may come from an
	// earlier frame, but not from one later than the current back-end frame.
	if (d.atlasSlotValid) {
		want(MODERN_SHADOW_INVARIANT_ATLAS_SLOT,
		     d.atlasSlotCellSpan > 0 && d.atlasSlotCellX >= 0 && d.atlasSlotCellY >= 0 && d.atlasSlotContentKey != 0,
		     "persistent-atlas slot provenance is invalid");
		for (int i = 0; i < n; i++) {
			want(MODERN_SHADOW_INVARIANT_ATLAS_SLOT, R_ModernShadowPlanner_AtlasRectMinMaxReady(d.atlasSlotRects[i]),
			     "persistent-atlas slot rectangle is outside normalized bounds");
		}
		want(MODERN_SHADOW_INVARIANT_FRESHNESS,
		     d.atlasSlotContentFrame >= 0 && d.atlasSlotContentFrame <= backEnd.frameCount,
		     "persistent-atlas slot content frame is invalid");
	}
}

} // namespace

// Expects exactly one bit; a mask with several bits set gives "unknown".
const char *ModernShadowInvariant_Name(uint32_t flag) {
	switch (flag) {
	case MODERN_SHADOW_INVARIANT_LIGHT_CLASS:
		return "light-class";
	case MODERN_SHADOW_INVARIANT_MAP_COUNTS:
		return "map-counts";
	case MODERN_SHADOW_INVARIANT_ATLAS_TILES:
		return "atlas-tiles";
	case MODERN_SHADOW_INVARIANT_PROJECTED_ATLAS:
		return "projected-atlas";
	case MODERN_SHADOW_INVARIANT_SPLIT_DEPTHS:
		return "split-depths";
	case MODERN_SHADOW_INVARIANT_PROJECTED_STATE:
		return "projected-state";
	case MODERN_SHADOW_INVARIANT_POLICY:
		return "policy";
	case MODERN_SHADOW_INVARIANT_ATLAS_SLOT:
		return "atlas-slot";
	case MODERN_SHADOW_INVARIANT_FRESHNESS:
		return "freshness";
	default:
		return "unknown";
	}
}

// Takes origin and size, the layout of atlasRect and tileRects. {0.5, 0.5, 0.5, 0.5} is a valid
// quarter here, while the min/max test sees the same numbers as an empty rectangle and rejects
// them.
bool R_ModernShadowPlanner_AtlasRectXYWHReady(const float rect[4]) {
	const float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
	return Finite(x) && Finite(y) && Finite(w) && Finite(h) && x >= RECT_LOW && y >= RECT_LOW && w > RECT_MIN_SIZE &&
	       h > RECT_MIN_SIZE && x + w <= RECT_HIGH && y + h <= RECT_HIGH;
}

// Takes two corners, the layout of projectedAtlasRect and atlasSlotRects. The second corner must
// exceed the first by more than RECT_MIN_SIZE on both axes, so flipped and empty rectangles fail.
bool R_ModernShadowPlanner_AtlasRectMinMaxReady(const float rect[4]) {
	const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
	return Finite(x0) && Finite(y0) && Finite(x1) && Finite(y1) && x0 >= RECT_LOW && y0 >= RECT_LOW &&
	       x1 <= RECT_HIGH && y1 <= RECT_HIGH && x1 > x0 + RECT_MIN_SIZE && y1 > y0 + RECT_MIN_SIZE;
}

// Resets come first, then the projected state, then the values that depend on it. invariantMask
// and estimatedPixels are not touched, so the caller owns both.
void R_ModernShadowPlanner_InitDescriptorContract(modernShadowLightDescriptor_s &d, const viewLight_s *light,
                                                  const viewDef_s *view) {
	std::memset(d.tileRects, 0, sizeof(d.tileRects));
	// Indices 0, 5, 10 and 15 are the diagonal, which makes this the identity matrix.
	for (int i = 0; i < 16; i++) {
		d.shadowMatrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
	}
	d.projectionPad = 0.0f;
	d.projectionScale = 1.0f;
	std::memset(d.projectedBaseClipPlanes, 0, sizeof(d.projectedBaseClipPlanes));
	std::memset(d.projectedClipPlanes, 0, sizeof(d.projectedClipPlanes));
	std::memset(d.projectedAtlasRect, 0, sizeof(d.projectedAtlasRect));
	for (int c = 0; c < SHADOW_MAP_MAX_CASCADES; c++) {
		d.cascadeBiasScale[c] = 1.0f;
		d.cascadeSplitDepths[c] = d.texelDepthBias[c] = d.worldTexelSize[c] = 0.0f;
		d.sliceNear[c] = d.sliceFar[c] = d.depthRange[c] = d.clipZExtent[c] = 0.0f;
	}
	// 0 is a real cascade index, so -1 stands for no fallback cascade.
	d.projectedFallbackCascade = -1;
	d.projectedFallbackReason = 0;
	d.wholeLightCascadeSlot = 0;
	d.projectedSampleCount = d.projectedValidSampleCount = d.projectedSkippedSampleCount = 0;
	d.projectedPositiveWPoints = d.projectedNegativeWPoints = d.projectedNearZeroWPoints = 0;
	d.projectedNanWPoints = d.projectedInvalidNdcPoints = d.projectedMixedWSignCascades = 0;
	d.projectedReady = false;
	d.projectedCascadeFallback = false;

	if (light != nullptr) {
		d.scissor[0] = light->clipRect.left;
		d.scissor[1] = light->clipRect.bottom;
		d.scissor[2] = light->clipRect.right;
		d.scissor[3] = light->clipRect.top;
	} else {
		std::memset(d.scissor, 0, sizeof(d.scissor));
	}

	// If the state is not valid, the defaults stay and projectedReady remains false, which
	// ValidateProjected then reports. The map type and counts keep the values they came in with.
	if (!d.isPointLight) {
		shadowMapProjectedLightState_s state;
		R_BuildShadowMapProjectedLightState(light, view, d.resolution, state);
		if (state.valid) {
			CopyProjectedState(d, state);
		}
	}

	// Read only now, because CopyProjectedState may have turned a cascade into a single projected
	// map. Reading it earlier would give a collapsed light the cascade model kind and resource
	// index.
	const bool cascade = d.mapType == MODERN_SHADOW_MAP_CASCADE;
	if (d.isPointLight) {
		d.pointResourceIndex = 0;
		d.receiverFilterKind = 3;
		d.receiverTextureKind = 2;
		d.receiverModelKind = 3;
	} else {
		d.pointResourceIndex = -1;
		d.receiverFilterKind = 1;
		d.receiverTextureKind = 1;
		d.receiverModelKind = cascade ? 2 : 1;
	}
	// Each resource index is 0 when the light uses that kind of map and -1 when it does not; a
	// single projected light has -1 in both.
	d.cascadeResourceIndex = cascade ? 0 : -1;

	d.filterRadiusTexels = CeilTexels(d.isPointLight ? r_shadowMapPointFilterRadius.GetFloat()
	                                                 : R_ShadowMapProjectedFilterSettings(light).pcfRadius);
	d.planFrame = backEnd.frameCount;
	d.casterTotal = d.localCasters + d.globalCasters + d.translucentCasters;
	d.receiverTotal = d.localReceivers + d.globalReceivers + d.translucentReceivers;

	// The settings are first clamped for the light's far distance and resolution, and the clamped
	// result is then adjusted for the storage format. Only slot 0 of texelDepthBias is used here:
	// a scale of 1 at resolution 512 gives about 0.00195. The lower limit of 1 avoids a division
	// by zero.
	if (d.isPointLight) {
		const float far = R_ShadowMapPointFarDistance(light);
		const shadowMapPointReceiverSettings_s clamped = R_ClampShadowMapPointReceiverSettings(
		    far, d.resolution, r_shadowMapPointBias.GetFloat(), r_shadowMapPointNormalBias.GetFloat(),
		    r_shadowMapTexelBiasScale.GetFloat(), r_shadowMapNormalOffsetScale.GetFloat(),
		    r_shadowMapPointMaxWorldBias.GetFloat());
		const shadowMapPointReceiverSettings_s settings = R_ShadowMapPointStorageAdjustedReceiverSettings(
		    clamped, far, d.resolution, false, r_shadowMapPointHighPrecision.GetBool());
		d.receiverDepthBias = settings.bias;
		d.receiverNormalBias = settings.normalBias;
		d.texelDepthBias[0] = settings.texelBiasScale / float(std::max(1, d.resolution));
		d.normalOffsetScale = settings.normalOffset;
	} else {
		// texelDepthBias is left alone here, as CopyProjectedState has already filled it per
		// cascade.
		d.receiverDepthBias = r_shadowMapBias.GetFloat();
		d.receiverNormalBias = r_shadowMapNormalBias.GetFloat();
		d.normalOffsetScale = std::max(0.0f, r_shadowMapNormalOffsetScale.GetFloat());
	}

	d.casterPolygonFactor = r_shadowMapPolygonFactor.GetFloat();
	d.casterPolygonOffset = r_shadowMapPolygonOffset.GetFloat();
	d.hasCasters = d.casterTotal > 0;
	d.hashedAlpha = r_shadowMapHashedAlpha.GetBool();
	d.receiverGuard = true;
	d.receiverSampling = R_ModernShadowPlanner_ModernReceiverSamplingAvailable();
	// A map without cascades counts as stable whatever the cvar says.
	d.cascadesStable = !cascade || r_shadowMapCascadeStabilize.GetBool();
}

// Returns whether the rule holds now, even if its bit was set before. Since nothing here clears
// the mask, a bit that failed at one stage also silences its warning at later stages.
bool R_ModernShadowPlanner_CheckDescriptorInvariant(modernShadowLightDescriptor_s &d, uint32_t flag, bool holds,
                                                    const char *stage, const char *message) {
	if (holds) {
		return true;
	}
	// Must be read before the bit is set, or no warning would ever be printed.
	const bool wasSet = (d.invariantMask & flag) != 0;
	d.invariantMask |= flag;
	// Without a common interface the warning is dropped, but the bit is still recorded and false
	// is still returned.
	if (!wasSet && common != nullptr) {
		common->Warning("modernShadowPlan descriptor invariant failed: stage=%s light=%d descriptor=%d flag=%s "
		                "reason=%s map=%s policy=%s cascades=%d requested=%d tiles=%d atlasDiv=%d",
		                stage != nullptr ? stage : "", d.lightIndex, d.index, ModernShadowInvariant_Name(flag),
		                message != nullptr ? message : "", ModernShadowMapType_Name(d.mapType),
		                ModernShadowPolicy_Name(d.policy), d.cascadeCount, d.requestedCascadeCount, d.tileCount,
		                d.atlasDivision);
	}
	return false;
}

// Runs all the rules that apply and returns true only if each holds in this call. Bits left in the
// mask by earlier calls do not affect the result.
bool R_ModernShadowPlanner_ValidateDescriptor(modernShadowLightDescriptor_s &d, const char *stage) {
	const Check check = R_ModernShadowPlanner_CheckDescriptorInvariant;
	const uint32_t COUNTS = MODERN_SHADOW_INVARIANT_MAP_COUNTS;
	const uint32_t CLASS = MODERN_SHADOW_INVARIANT_LIGHT_CLASS;
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(d.light);
	bool ok = true;
	auto want = [&](uint32_t flag, bool holds, const char *message) {
		ok = check(d, flag, holds, stage, message) && ok;
	};

	// The unsigned cast turns a negative value into a huge one, so a single comparison accepts
	// just 0 to 4.
	want(MODERN_SHADOW_INVARIANT_POLICY, uint32_t(d.policy) < 5u, "policy enum is outside the supported range");
	want(COUNTS, d.mapType >= MODERN_SHADOW_MAP_PROJECTED && d.mapType <= MODERN_SHADOW_MAP_CASCADE,
	     "map type is outside the supported range");
	want(COUNTS, d.resolution >= 1, "shadow-map resolution must be positive");
	want(COUNTS, d.cascadeCount >= 1 && d.cascadeCount <= 4, "cascade count is outside descriptor limits");
	want(COUNTS, d.requestedCascadeCount >= 1 && d.requestedCascadeCount <= 4,
	     "requested cascade count is outside descriptor limits");
	want(COUNTS, d.tileCount >= 1 && d.tileCount <= 6, "tile count is outside descriptor limits");
	want(COUNTS, d.atlasDivision >= 1, "atlas division must be positive");
	// Widened to 64 bits before multiplying: a resolution of 32768 with 2 tiles already exceeds a
	// 32-bit int. The estimate must use the tile count left by the init step; at 1024, four
	// cascades need 4194304 pixels but a collapsed light only 1048576.
	const int64_t pixels = int64_t(d.resolution) * d.resolution * std::max(1, d.tileCount);
	want(COUNTS, pixels == int64_t(d.estimatedPixels),
	     "estimated pixel count does not match resolution and tile count");
	// Without a light there is nothing to compare the flags with, so both rules are skipped.
	if (d.light != nullptr) {
		want(CLASS, d.isPointLight == classification.usesPointCube,
		     "point-light flag does not match shared classification");
		want(CLASS, d.isParallelLight == classification.parallel,
		     "parallel-light flag does not match shared classification");
	}

	if (d.isPointLight) {
		want(CLASS, d.mapType == MODERN_SHADOW_MAP_POINT, "point light is not a point shadow descriptor");
		want(COUNTS, d.cascadeCount == 1 && d.requestedCascadeCount == 1 && d.tileCount == 6 && d.atlasDivision == 3,
		     "point light must use one logical cascade and a 3-wide six-face atlas layout");
		want(MODERN_SHADOW_INVARIANT_PROJECTED_STATE, !d.projectedReady,
		     "point light must not carry projected-light state");
	} else {
		ValidateProjected(d, classification, stage, ok);
	}

	if (d.pointCubeValid) {
		want(MODERN_SHADOW_INVARIANT_ATLAS_SLOT, d.isPointLight, "point-cube provenance attached to a projected light");
		want(MODERN_SHADOW_INVARIANT_FRESHNESS,
		     d.pointCubeContentFrame >= 0 && d.pointCubeContentFrame <= backEnd.frameCount,
		     "point-cube content frame is invalid");
	}

	// Tests the layout from the map type's side, whereas the branch above started from the
	// point-light flag. A descriptor whose type and flag disagree is therefore caught from either
	// direction.
	switch (d.mapType) {
	case MODERN_SHADOW_MAP_CASCADE:
		want(COUNTS, !d.isPointLight && d.cascadeCount >= 2 && d.cascadeCount == d.tileCount,
		     "cascade descriptors must use one tile per cascade");
		// The grid is square: a division of 2 gives 4 cells, enough for 2 to 4 cascades, while a
		// division of 1 fails for any cascade map.
		want(COUNTS, int64_t(d.atlasDivision) * d.atlasDivision >= d.cascadeCount,
		     "cascade atlas grid cannot contain all cascades");
		break;
	case MODERN_SHADOW_MAP_PROJECTED:
		want(COUNTS, !d.isPointLight && d.cascadeCount == 1 && d.tileCount == 1,
		     "projected descriptors must use one tile");
		break;
	case MODERN_SHADOW_MAP_POINT:
		want(COUNTS, d.isPointLight && d.tileCount == 6 && d.atlasDivision == 3,
		     "point descriptors must use the ARB2 six-face atlas layout");
		break;
	// An unknown type has already failed the range rule above.
	default:
		break;
	}

	const bool mapped = d.policy == MODERN_SHADOW_POLICY_MAPPED;
	if (mapped) {
		want(MODERN_SHADOW_INVARIANT_ATLAS_TILES, d.hasAtlasTiles, "mapped descriptor has no assigned atlas tiles");
	}
	// Rectangles are checked whenever tiles are assigned, even if the policy is not mapped. A
	// mapped descriptor without tiles is checked too, so it can fail both for the missing tiles
	// and for its rectangles.
	if (mapped || d.hasAtlasTiles) {
		want(MODERN_SHADOW_INVARIANT_ATLAS_TILES, R_ModernShadowPlanner_AtlasRectXYWHReady(d.atlasRect),
		     "descriptor atlas rectangle is outside normalized bounds");
		// Keeps the loop within the six tiles a descriptor may have, as a tile count out of range
		// does not stop validation earlier.
		const int tiles = std::clamp(d.tileCount, 0, 6);
		for (int i = 0; i < tiles; i++) {
			want(MODERN_SHADOW_INVARIANT_ATLAS_TILES, R_ModernShadowPlanner_AtlasRectXYWHReady(d.tileRects[i]),
			     "descriptor tile atlas rectangle is outside normalized bounds");
		}
	}
	return ok;
}
