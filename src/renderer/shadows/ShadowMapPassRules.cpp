#include "renderer/shadows/ShadowMapPassRules.h"

#include <GL/glew.h>

#include <chrono>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

int RulesLightIndex(const viewLight_s *light) {
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

int RulesChainLength(const drawSurf_s *chain) {
	int n = 0;
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain) {
		n++;
	}
	return n;
}

bool RulesAnyReceiverCanSampleMap(const drawSurf_s *chain) {
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain) {
		if (RB_SurfaceShadowMapReceiverFallbackReason(s) == SHADOW_MAP_RECEIVER_ELIGIBLE) {
			return true;
		}
	}
	return false;
}

// The module links no platform clock of its own.
double RulesNowMsec() {
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

const char *RB_ShadowMapPassResultName(int result) {
	static const char *const names[] = {"mapped",      "cache-reuse",       "no-shadow-surfs", "stencil-only",
	                                    "receiver-fallback", "render-fail", "mask-fail",       "scheduled-skip"};
	return result >= 0 && result < int(sizeof(names) / sizeof(names[0])) ? names[result] : "unknown";
}

void RB_ShadowMapBeginTimedPhase(shadowMapTimedPhase_s &phase, const viewLight_s *light, int passKind, int phaseKind) {
	phase = shadowMapTimedPhase_s{light, passKind, phaseKind, RulesNowMsec()};
}

float RB_ShadowMapEndTimedPhase(shadowMapTimedPhase_s &phase) {
	const double elapsed = RulesNowMsec() - phase.startMsec;
	return elapsed > 0.0 ? float(elapsed) : 0.0f;
}

const drawSurf_s *RB_ShadowMapGlobalReceiverPlanningChain(const viewLight_s *light, bool &translucentPlanned) {
	translucentPlanned = false;
	if (light == nullptr) {
		return nullptr;
	}
	const drawSurf_s *global = light->globalInteractions;
	if (RulesAnyReceiverCanSampleMap(global) || !r_shadowMapTranslucentReceivers.GetBool() || r_skipTranslucent.GetBool() ||
	    !RulesAnyReceiverCanSampleMap(light->translucentInteractions)) {
		return global;
	}
	translucentPlanned = true;
	return light->translucentInteractions;
}

bool RB_ShadowMapMapOrHybridAvailableForPass(const viewLight_s *light, int passKind, bool *hybrid) {
	if (hybrid != nullptr) {
		*hybrid = false;
	}
	if (light == nullptr) {
		return false;
	}
	const bool global = passKind == SHADOW_MAP_PASS_GLOBAL;
	// Translucent casters count: their moments are rendered beside the depth map.
	const bool casters = light->staticGlobalCasters != nullptr || light->dynamicGlobalCasters != nullptr ||
	                     light->translucentGlobalCasters != nullptr ||
	                     (global && (light->staticLocalCasters != nullptr || light->dynamicLocalCasters != nullptr ||
	                                 light->translucentLocalCasters != nullptr));
	if (!casters) {
		return false;
	}
	if (hybrid != nullptr) {
		*hybrid = light->globalFallbackShadows != nullptr || (global && light->localFallbackShadows != nullptr);
	}
	return true;
}

bool R_ShadowMapEmptyPassHasStencilVolumes(const viewLight_s *light, int passBit) {
	if (light == nullptr) {
		return false;
	}
	return light->globalShadows != nullptr || (passBit == 2 && light->localShadows != nullptr);
}

bool RB_ShadowMapPointComposeAvailable() {
	return r_shadowMapPointCompose.GetBool() && glBlitFramebuffer != nullptr && glBindFramebuffer != nullptr;
}

void RB_ShadowMapUseScratchTarget(bool point) {
	if (point) {
		g_activePointShadowMapCache = nullptr;
		g_pointShadowMapColorImage = g_pointShadowMapScratchColorImage;
		g_pointShadowMapDepthImage = g_pointShadowMapScratchDepthImage;
		g_pointShadowMapRenderTexture = g_pointShadowMapScratchRenderTexture;
		return;
	}
	g_activeProjectedShadowMapCache = nullptr;
	g_shadowMapActiveSlotOriginX = g_shadowMapActiveSlotOriginY = 0;
	g_shadowMapDepthImage = g_shadowMapScratchDepthImage;
	g_shadowMapRenderTexture = g_shadowMapScratchRenderTexture;
}

namespace {

void RulesUseProjectedEntry(projectedShadowMapCacheEntry_t *entry) {
	g_activeProjectedShadowMapCache = entry;
	g_shadowMapDepthImage = g_shadowMapAtlasDepthImage;
	g_shadowMapRenderTexture = g_shadowMapAtlasRenderTexture;
	g_shadowMapActiveSlotOriginX = entry->cellX * g_shadowMapAtlasCellSize;
	g_shadowMapActiveSlotOriginY = entry->cellY * g_shadowMapAtlasCellSize;
}

void RulesUsePointEntry(pointShadowMapCacheEntry_t *entry) {
	g_activePointShadowMapCache = entry;
	g_pointShadowMapColorImage = entry->colorImage;
	g_pointShadowMapDepthImage = entry->depthImage;
	g_pointShadowMapRenderTexture = entry->renderTexture;
}

// The slot this light's pass rendered last, when not used this frame: rendered again in place
// rather than taking another slot for a map that is out of date.
pointShadowMapCacheEntry_t *RulesRecyclePointEntry(int lightIndex, int passKind, int frame) {
	pointShadowMapCacheEntry_t *best = nullptr;
	const int limit = RB_ShadowMapPointCacheSlotLimit();
	for (int i = 0; i < limit && i < SHADOW_MAP_POINT_CACHE_ENTRIES; i++) {
		pointShadowMapCacheEntry_t &entry = g_pointShadowMapCache[i];
		if (entry.inUse && entry.lightIndex == lightIndex && entry.passKind == passKind &&
		    entry.lastUsedFrame != frame && (best == nullptr || entry.renderedFrame > best->renderedFrame)) {
			best = &entry;
		}
	}
	if (best != nullptr) {
		best->inUse = false;
	}
	return best;
}

} // namespace

shadowMapPassSchedule_s RB_ShadowMapSchedulePass(const viewLight_s *light, int passKind, bool point,
                                                 bool hasTranslucentCasters) {
	shadowMapPassSchedule_s answer = {};
	const int cacheKind = RB_ShadowMapCachePassKind(light, passKind);
	answer.signature = RB_ShadowMapBuildPassSignatureForView(light, backEnd.viewDef, cacheKind, point, false);
	RB_ShadowMapUseScratchTarget(point);

	const int index = RulesLightIndex(light);
	const int frame = backEnd.frameCount;
	if (light == nullptr || index < 0 || !r_shadowMapStaticCache.GetBool() ||
	    R_ShadowMapMovingLightSkipsCache(light, frame) || hasTranslucentCasters) {
		return answer;
	}
	const bool global = passKind == SHADOW_MAP_PASS_GLOBAL;
	const bool staticCasters = light->staticGlobalCasters != nullptr || (global && light->staticLocalCasters != nullptr);
	const bool moving = light->dynamicGlobalCasters != nullptr || (global && light->dynamicLocalCasters != nullptr);
	if (!staticCasters) {
		return answer;
	}
	const shadowMapPassKind_t kind = static_cast<shadowMapPassKind_t>(cacheKind);
	if (point) {
		// Without compose a cached cube cannot take this view's moving casters: render it whole.
		if (moving && !RB_ShadowMapPointComposeAvailable()) {
			return answer;
		}
		pointShadowMapCacheEntry_t *entry = RB_ShadowMapFindPointCacheEntry(index, kind, answer.signature);
		if (entry != nullptr) {
			answer.action = 1;
			answer.cacheHit = true;
			answer.pointEntry = entry;
			g_shadowMapStats.passesReused++;
			RulesUsePointEntry(entry);
			return answer;
		}
		entry = RulesRecyclePointEntry(index, cacheKind, frame);
		if (entry == nullptr) {
			entry = RB_ShadowMapAllocPointCacheEntry(false);
		}
		if (entry != nullptr) {
			answer.cacheable = true;
			answer.pointEntry = entry;
			RulesUsePointEntry(entry);
		}
		return answer;
	}

	if (R_ClassifyShadowMapLight(light).cascadeCount >= 2 && !r_shadowMapCacheCSM.GetBool()) {
		return answer;
	}
	projectedShadowMapCacheEntry_t *entry = RB_ShadowMapFindProjectedCacheEntry(index, kind, answer.signature);
	if (entry != nullptr) {
		answer.action = 1;
		answer.cacheHit = true;
		answer.projectedEntry = entry;
		g_shadowMapStats.passesReused++;
		g_projectedShadowMapState = entry->state;
		RulesUseProjectedEntry(entry);
		return answer;
	}
	const int span = RB_ShadowMapAtlasSpanForLight(light);
	if (span <= 0) {
		return answer;
	}
	entry = RB_ShadowMapRecycleProjectedCacheEntry(index, kind, span);
	if (entry == nullptr) {
		entry = RB_ShadowMapAllocProjectedCacheEntry(span, false);
	}
	if (entry != nullptr) {
		answer.cacheable = true;
		answer.projectedEntry = entry;
		RulesUseProjectedEntry(entry);
	}
	return answer;
}

void RB_ShadowMapMarkStencilFallbackSticky(const viewLight_s *light) {
	if (light == nullptr || light->def == nullptr) {
		return;
	}
	// The front end counts clean views from here before it defers the light's volumes again.
	kaRenderLightLocal *def = const_cast<kaRenderLightLocal *>(light->def);
	def->stencilFallbackViewCount = 0;
	if (!def->stencilFallback) {
		def->stencilFallback = true;
		common->Warning("shadow map pass failed for lightDef %d; restoring stencil volume generation", def->index);
	}
}

void RB_ShadowMapPassReport(const viewLight_s *light, int passKind, bool point, int result, const drawSurf_s *a,
                            const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary,
                            const drawSurf_s *secondary, const drawSurf_s *receivers) {
	const bool global = passKind == SHADOW_MAP_PASS_GLOBAL;
	if (global) {
		g_shadowMapGlobalPassMapped =
		    result == SHADOW_MAP_PASS_MAPPED || result == SHADOW_MAP_PASS_CACHE_REUSE ? (point ? 2 : 1) : 0;
	}
	if (r_shadowMapReport.GetInteger() <= 1 || !g_shadowMapReportThisFrame) {
		return;
	}
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	int counts[3] = {0, 0, 0};
	int fallbacks = 0;
	int wrapped = 0;
	if (result == SHADOW_MAP_PASS_MAPPED || result == SHADOW_MAP_PASS_CACHE_REUSE ||
	    result == SHADOW_MAP_PASS_RECEIVER_FALLBACK) {
		fallbacks = RB_CountShadowMapReceiverFallbackSurfaces(receivers, counts);
		for (const drawSurf_s *s = receivers; s != nullptr; s = s->nextInChain) {
			wrapped += RB_SurfaceUsesWrappedCustomGLSLShadowReceiver(s) ? 1 : 0;
		}
	}
	const kaMaterial *material = light != nullptr ? light->lightMaterial : nullptr;
	const int mode = r_shadowMapDebugMode.GetInteger();
	common->Printf("SM pass %s[%d] '%s' class=%s type=%s csm=%d projectedCSM=%d/%d cascades=%d atlasDiv=%d debug=%s "
	               "result=%s casters(a=%d b=%d c=%d d=%d) shadowSurfs(primary=%d secondary=%d) receivers=%d "
	               "receiverFallback=%d wrappedCustomGLSL=%d invalid=%d customGLSL=%d generatedSkinned=%d\n",
	               global ? "global" : "local", RulesLightIndex(light), material != nullptr ? material->GetName() : "<null>",
	               R_ShadowMapLightClassName(classification.lightClass), point ? "point" : "projected",
	               classification.cascaded ? 1 : 0, classification.projectedCascadeAllowed ? 1 : 0,
	               classification.projectedCascadeCandidate ? 1 : 0, classification.cascadeCount, classification.mapKind,
	               RB_ShadowMapDebugModeName(mode < 0 ? 0 : (mode > 14 ? 14 : mode)), RB_ShadowMapPassResultName(result),
	               RulesChainLength(a), RulesChainLength(b), RulesChainLength(c), RulesChainLength(d), RulesChainLength(primary),
	               RulesChainLength(secondary), RulesChainLength(receivers), fallbacks, wrapped, counts[0], counts[1], counts[2]);
}

void RB_ShadowMapCompleteDeferredGlobalReceiver(const viewLight_s *light, bool point, bool succeeded) {
	int result = SHADOW_MAP_PASS_MASK_FAIL;
	if (succeeded) {
		g_shadowMapStats.mappedPasses[SHADOW_MAP_PASS_GLOBAL]++;
		result = g_shadowMapDeferredGlobalPassResult;
	} else {
		g_shadowMapStats.stencilFallbacks[SHADOW_MAP_PASS_GLOBAL]++;
		g_shadowMapStats.maskFailures[SHADOW_MAP_PASS_GLOBAL]++;
	}
	if (light != nullptr) {
		RB_ShadowMapPassReport(light, SHADOW_MAP_PASS_GLOBAL, point, result, light->staticGlobalCasters,
		                       light->staticLocalCasters, light->dynamicGlobalCasters, light->dynamicLocalCasters,
		                       light->globalShadows, light->localShadows, light->translucentInteractions);
	}
	g_shadowMapDeferredGlobalReportPending = false;
}
