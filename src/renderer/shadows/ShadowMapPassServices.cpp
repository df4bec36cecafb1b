#include "renderer/shadows/ShadowMapPassServices.h"

#include "renderer/classic/shadowmaps/ShadowMapCaches.h"
#include "renderer/images/Image.h"

// The bodies come with the shadow-map planner; until then every switch is off, no state builds and
// no caster is drawn.

bool g_shadowMapCasterWindingMirrored = false;
int g_shadowMapCasterCullApplied = -1;

bool RB_ShadowMapGpuTimerQueriesAvailable() {
	return false;
}

void R_BuildShadowMapProjectedLightState(const viewLight_s *, const viewDef_s *, int,
                                         shadowMapProjectedLightState_s &state) {
	R_ShadowMapResetProjectedLightState(state);
}

bool RB_ShadowMapValidateProjectedStateContract(const viewLight_s *, const shadowMapProjectedLightState_s &,
                                                const char **reason) {
	if (reason != nullptr) {
		*reason = "ok";
	}
	return true;
}

const char *R_ShadowMapProjectedFallbackReasonName(int reason) {
	switch (reason) {
	case 1:
		return "insufficient-valid-samples";
	case 2:
		return "mixed-w-signs";
	case 3:
		return "collapsed-bounds";
	default:
		return "none";
	}
}

const char *RB_ShadowMapDebugModeName(int) {
	return "off";
}

bool RB_ShadowMapDrawCasterChain(const drawSurf_s *chain, int, bool) {
	return chain == nullptr;
}

bool RB_PointShadowMapDrawCasterChain(const drawSurf_s *chain, const float *, int) {
	return chain == nullptr;
}

bool RB_ShadowMapDrawTranslucentCasterChain(const drawSurf_s *, int) {
	return false;
}

bool RB_PointShadowMapDrawTranslucentCasterChain(const drawSurf_s *, const float *) {
	return false;
}

void RB_ShadowMapSetCasterDepthOffsetUniform(int) {}

void RB_ShadowMapApplyCasterCull(const kaMaterial *, const srfTriangles_s *, const float *) {}

void RB_PointShadowMapSetAlphaTexCoordIdentity() {}

bool R_ShadowMapLightMirrorsCasterWinding(const viewLight_s *) {
	return false;
}

int RB_ShadowMapBuildPassSignatureForView(const viewLight_s *, const viewDef_s *, int, bool, bool) {
	return 0;
}

int RB_ShadowMapCachePassKind(const viewLight_s *, int passKind) {
	return passKind;
}

bool R_ShadowMapMovingLightSkipsCache(const viewLight_s *, int) {
	return false;
}

void RB_ShadowMapEstimateArb2CachePass(const viewLight_s *, const viewDef_s *, shadowMapArb2CacheEstimate_s &, int,
                                       bool, const drawSurf_s *, const drawSurf_s *, const drawSurf_s *,
                                       const drawSurf_s *, const drawSurf_s *, const drawSurf_s *,
                                       const drawSurf_s *) {}

const modernShadowLightDescriptor_s *R_ModernShadowPlanner_DescriptorForLight(const viewLight_s *) {
	return nullptr;
}

void RB_ShadowMapFillTextureBinding(rendererShadowTextureBinding_s &binding, const kaImage *image, uint32_t target,
                                    int width, int height, bool bind) {
	binding = {};
	binding.target = target;
	if (image == nullptr) {
		return;
	}
	binding.texture = image->texnum > 0 ? uint32_t(image->texnum) : 0;
	binding.width = width > 0 ? width : image->opts.width;
	binding.height = height > 0 ? height : image->opts.height;
	binding.bound = bind && image->IsLoaded() && binding.texture != 0 && binding.width > 0 && binding.height > 0;
}

void RB_ShadowMapRecordGpuTimerResult(int slot, float milliseconds) {
	if (slot < 0 || slot >= SHADOW_MAP_TIMER_QUERY_SLOTS) {
		return;
	}
	const int phase = g_shadowMapGpuTimerQuerySlots[slot].phase;
	if (phase >= 0 && phase < SHADOW_MAP_TIMER_PHASES) {
		g_shadowMapStats.gpuMsec[phase] += milliseconds;
	}
}
