/*
 * Decides for one shadow pass of a light whether to render its map, reuse a cached one or fall
 * back to stencil volumes, and selects the depth target to match. RB_ShadowMapSchedulePass hashes
 * the inputs that shape the map into a signature, asks ScheduleCacheability whether the result may
 * be kept, looks for a cache entry, and only then weighs update budget, admissions and subview
 * policy. The light history, the statistics counters and the active-target globals are shared
 * state that it changes as it runs. RB_ShadowMapEstimateArb2CachePass follows similar rules with
 * plain counts and leaves the history and the targets alone. The remaining functions supply the
 * light rules behind these choices and record what became of a pass.
 */
#include "renderer/shadows/passes/ShadowMapSchedule.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowMapPassRules.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Filled from the front: both lookups stop at the first entry not in use, so the used entries must
// stay packed without gaps.
shadowMapLightHistoryEntry_s g_shadowMapLightHistory[SHADOW_MAP_LIGHT_HISTORY] = {};

namespace {

const uint32_t scheduleFnvPrime = 16777619u;

// Gives -1 for a light without a definition; ScheduleCacheability refuses such an index, so these
// lights do not reach the cache.
int ScheduleLightIndex(const viewLight_s *light) {
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

// The pass words on a light use the same layout: bit value 1 for the local pass, 2 for the global
// pass, which is why they are masked with 3.
uint32_t SchedulePassBit(int passKind) {
	return passKind == SHADOW_MAP_PASS_GLOBAL ? 2u : 1u;
}

bool ScheduleGlobal(int passKind) {
	return passKind == SHADOW_MAP_PASS_GLOBAL;
}

// One eligible surface is enough; an empty chain gives false.
bool ScheduleReceiverCanSampleMap(const drawSurf_s *chain) {
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain) {
		if (RB_SurfaceShadowMapReceiverFallbackReason(s) == SHADOW_MAP_RECEIVER_ELIGIBLE) {
			return true;
		}
	}
	return false;
}

// One FNV-1a style step over a whole word. The result depends on the order of the calls, so two
// signatures compare only when their values were mixed in the same sequence.
uint32_t ScheduleMix(uint32_t h, uint32_t v) {
	return (h ^ v) * scheduleFnvPrime;
}

uint32_t ScheduleFloat(uint32_t h, float v) {
	return uint32_t(R_ShadowMapHashFloat(int(h), v));
}

// The pass's casters as the light loop hands them over: the both-pass chain, and for the global
// pass the global-only chain as well.
bool SchedulePassHasStaticCasters(const viewLight_s *light, int passKind) {
	// The field names run against the pass names: staticGlobalCasters feeds both passes, while
	// staticLocalCasters is added for the global pass alone. The dynamic, translucent and volume
	// chains follow the same pattern.
	return light->staticGlobalCasters != nullptr || (ScheduleGlobal(passKind) && light->staticLocalCasters != nullptr);
}

bool SchedulePassHasDynamicCasters(const viewLight_s *light, int passKind) {
	return light->dynamicGlobalCasters != nullptr ||
	       (ScheduleGlobal(passKind) && light->dynamicLocalCasters != nullptr);
}

// The budget is measured against this statistics counter, so resetting the statistics in the
// middle of a view would also hand back budget already spent.
int ScheduleRenderedThisView() {
	return g_shadowMapStats.passesRendered;
}

bool ScheduleLightAdmitted(int index) {
	// The clamp keeps the scan inside the array whatever the counter holds.
	const int count = std::clamp(g_shadowMapAdmittedLightCount, 0, SHADOW_MAP_MAX_ADMISSIONS);
	for (int i = 0; i < count; i++) {
		if (g_shadowMapAdmittedLightIndexes[i] == index) {
			return true;
		}
	}
	return false;
}

// The history entry of an index without creating one; null when the light was never seen.
const shadowMapLightHistoryEntry_s *SchedulePeekLightHistory(int lightIndex) {
	for (const shadowMapLightHistoryEntry_s &entry : g_shadowMapLightHistory) {
		if (!entry.inUse) {
			return nullptr;
		}
		if (entry.lightIndex == lightIndex) {
			return &entry;
		}
	}
	return nullptr;
}

// Starts the quiet period again: ScheduleCacheability measures the hysteresis from
// lastDynamicFrame.
void ScheduleStampDynamic(int lightIndex, int frame) {
	shadowMapLightHistoryEntry_s *history = RB_ShadowMapFindLightHistory(lightIndex);
	history->lastDynamicFrame = frame;
	history->lastSeenFrame = frame;
}

// A cube that cannot take this view's moving casters must not be found again, under any kind.
void ScheduleDropLightEntries(int lightIndex) {
	// Both caches are cleared by light index alone, without looking at pass kind or signature.
	// Only the use flag changes, so the entries keep their images.
	for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		if (entry.inUse && entry.lightIndex == lightIndex) {
			entry.inUse = false;
		}
	}
	for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		if (entry.inUse && entry.lightIndex == lightIndex) {
			entry.inUse = false;
		}
	}
}

} // namespace

// All projected entries share the one atlas image and differ by origin. Cell coordinates become
// texels here: cellX 3 with a cell size of 256 gives an origin of 768. The entry must not be null.
void RB_ShadowMapUseProjectedCacheEntry(projectedShadowMapCacheEntry_t *entry) {
	g_activeProjectedShadowMapCache = entry;
	g_shadowMapDepthImage = g_shadowMapAtlasDepthImage;
	g_shadowMapRenderTexture = g_shadowMapAtlasRenderTexture;
	g_shadowMapActiveSlotOriginX = entry->cellX * g_shadowMapAtlasCellSize;
	g_shadowMapActiveSlotOriginY = entry->cellY * g_shadowMapAtlasCellSize;
}

// Unlike the projected entries, a point entry brings its own images, so no origin is needed.
void RB_ShadowMapUsePointCacheEntry(pointShadowMapCacheEntry_t *entry) {
	g_activePointShadowMapCache = entry;
	g_pointShadowMapColorImage = entry->colorImage;
	g_pointShadowMapDepthImage = entry->depthImage;
	g_pointShadowMapRenderTexture = entry->renderTexture;
}

// The slot this light's pass rendered last, when not used this frame: rendered again in place
// rather than taking another slot for a map that is out of date.
pointShadowMapCacheEntry_t *RB_ShadowMapRecyclePointCacheEntry(int lightIndex, int passKind, int frame) {
	pointShadowMapCacheEntry_t *best = nullptr;
	// Slots at or beyond the current limit are not considered, even if they still hold a map of
	// this light.
	const int limit = std::min(RB_ShadowMapPointCacheSlotLimit(), SHADOW_MAP_POINT_CACHE_ENTRIES);
	for (int i = 0; i < limit; i++) {
		pointShadowMapCacheEntry_t &entry = g_pointShadowMapCache[i];
		// An entry used in this frame is passed over, as its map may already serve another pass or
		// view. Among the rest the one rendered last wins.
		if (entry.inUse && entry.lightIndex == lightIndex && entry.passKind == passKind &&
		    entry.lastUsedFrame != frame && (best == nullptr || entry.renderedFrame > best->renderedFrame)) {
			best = &entry;
		}
	}
	if (best != nullptr) {
		// The slot is handed back marked free, because its content is about to be overwritten.
		best->inUse = false;
	}
	return best;
}

namespace {

// Whether the pass may keep its map, with the history stamps the schedule makes (write) or only
// reads (the estimate).
enum scheduleCacheability_t { SCHEDULE_NOT_CACHEABLE, SCHEDULE_CACHEABLE, SCHEDULE_HYSTERESIS };

// Tests run from the general to the specific: settings and light movement first, then the pass's
// casters, then the quiet period of point lights. With write false the history and the cache
// entries stay untouched, so the estimate can ask the same question without changing what the
// schedule decides later.
scheduleCacheability_t ScheduleCacheability(const viewLight_s *light, int passKind, bool point,
                                            bool hasTranslucentCasters, int frame, bool write) {
	const int index = ScheduleLightIndex(light);
	if (light == nullptr || index < 0 || !r_shadowMapStaticCache.GetBool() ||
	    R_ShadowMapMovingLightSkipsCache(light, frame)) {
		return SCHEDULE_NOT_CACHEABLE;
	}
	const bool statics = SchedulePassHasStaticCasters(light, passKind);
	const bool dynamics = SchedulePassHasDynamicCasters(light, passKind);
	if (!point) {
		// A map is kept only for its static casters. Without them there is nothing to keep, and
		// translucent casters rule out caching as well.
		if (hasTranslucentCasters || !statics) {
			if (write && dynamics) {
				ScheduleStampDynamic(index, frame);
			} else if (write) {
				RB_ShadowMapFindLightHistory(index);
			}
			return SCHEDULE_NOT_CACHEABLE;
		}
		// Two or more cascades are kept only when the cascade cache setting allows it; a
		// single-cascade projected map is not subject to that setting.
		if (R_ClassifyShadowMapLight(light).cascadeCount >= 2 && !r_shadowMapCacheCSM.GetBool()) {
			return SCHEDULE_NOT_CACHEABLE;
		}
		if (write) {
			RB_ShadowMapFindLightHistory(index)->lastSeenFrame = frame;
		}
		return SCHEDULE_CACHEABLE;
	}
	// Composing lets moving casters be combined with a kept static cube. Without it, a point light
	// with moving casters has to render the whole cube afresh.
	const bool compose = RB_ShadowMapPointComposeAvailable();
	if (dynamics && !compose) {
		if (write) {
			ScheduleStampDynamic(index, frame);
			// Must come along with the stamp: the signature need not change when a moving caster
			// arrives, so an older entry could otherwise still match.
			ScheduleDropLightEntries(index);
		}
		return SCHEDULE_NOT_CACHEABLE;
	}
	// Beyond the test above, moving casters can be present only when composing is available.
	if (hasTranslucentCasters || !statics) {
		if (write && dynamics) {
			ScheduleStampDynamic(index, frame);
		} else if (write) {
			RB_ShadowMapFindLightHistory(index);
		}
		return SCHEDULE_NOT_CACHEABLE;
	}
	int lastDynamic = SHADOW_MAP_HISTORY_NEVER_DYNAMIC;
	if (write) {
		shadowMapLightHistoryEntry_s *history = RB_ShadowMapFindLightHistory(index);
		history->lastSeenFrame = frame;
		lastDynamic = history->lastDynamicFrame;
	} else if (const shadowMapLightHistoryEntry_s *history = SchedulePeekLightHistory(index)) {
		lastDynamic = history->lastDynamicFrame;
	}
	// Subtracted in 64 bits so that the value standing for never dynamic cannot overflow the
	// difference.
	const int64_t quiet = int64_t(frame) - lastDynamic;
	// With a setting of 30 and moving casters last seen in frame 100, frame 129 has been quiet for
	// 29 frames and is still deferred, while frame 130 is cacheable. This keeps a light whose
	// casters start and stop from filling the cache with maps it drops again. Composing makes the
	// wait needless, and a negative setting counts as zero.
	if (compose || quiet >= std::max(0, r_shadowMapStaticHysteresisFrames.GetInteger())) {
		return SCHEDULE_CACHEABLE;
	}
	return SCHEDULE_HYSTERESIS;
}

} // namespace

// ---- Vocabulary ----

const char *RB_ShadowMapPassResultName(int result) {
	// Indexed by the pass result value, so the order must follow the result constants; a value
	// outside 0 to 7 prints as unknown.
	static const char *const names[] = {"mapped",           "cache-reuse", "no-shadow-surfs", "stencil-only",
	                                    "receiver-fallback", "render-fail", "mask-fail",       "scheduled-skip"};
	return result >= 0 && result < int(sizeof(names) / sizeof(names[0])) ? names[result] : "unknown";
}

const char *RB_ShadowMapSupportReasonName(int reason) {
	// Indexed by the support reason, 0 to 12, in the order of its constants.
	static const char *const names[] = {"ok",
	                                    "disabled",
	                                    "shadows-disabled",
	                                    "null-light",
	                                    "noShadows-flag",
	                                    "noDynamicShadows-flag",
	                                    "ambient-light",
	                                    "lightShader-noShadows",
	                                    "point-disabled",
	                                    "texture-limit",
	                                    "no-interactions",
	                                    "cubemap-unavailable",
	                                    "resource-failure"};
	return reason >= 0 && reason < int(sizeof(names) / sizeof(names[0])) ? names[reason] : "unknown";
}

// ---- Light rules ----

int RB_ShadowMapLightPolicySupportReason(const viewLight_s *light) {
	// The first matching rule decides the reason reported, so reordering the tests would change
	// the reports for lights that several rules exclude.
	if (light == nullptr) {
		return SHADOW_MAP_SUPPORT_NULL_LIGHT;
	}
	if (light->def != nullptr && light->def->parms.noShadows) {
		return SHADOW_MAP_SUPPORT_NO_SHADOWS_FLAG;
	}
	// Our definitions' second no-shadow switch: no shadow geometry and no map either.
	if (light->def != nullptr && light->def->parms.noInteractionShadows) {
		return SHADOW_MAP_SUPPORT_NO_DYNAMIC_SHADOWS_FLAG;
	}
	const kaMaterial *shader = light->lightMaterial;
	// A light without a material is reported as ambient, which also protects the shader call
	// below.
	if (shader == nullptr || shader->IsAmbientLight()) {
		return SHADOW_MAP_SUPPORT_AMBIENT_LIGHT;
	}
	// A forced shadow wins over fog, blend and the shader's own no-shadow flag.
	return shader->LightCastsShadows() ? SHADOW_MAP_SUPPORT_OK : SHADOW_MAP_SUPPORT_LIGHT_SHADER_NO_SHADOWS;
}

// The front end keeps the seven pass words in this order: hybrid (a missing caster's volume went
// to the fallback chain), stencil link failed (a caster without a linked volume), stencil casters
// (volumes left to the map), hybrid link failed, unshadowable (prelight-covered surfaces no map
// draws), unmapped casters (prelight-covered surfaces) and stencil covered (their prelight volumes
// linked).
uint32_t R_ShadowMapHybridPasses(const viewLight_s *light) {
	return light != nullptr ? (light->shadowFlags & 3u) : 0u;
}

uint32_t R_ShadowMapStencilLinkFailedPasses(const viewLight_s *light) {
	return light != nullptr ? (light->casterVolumeMissingMask & 3u) : 0u;
}

uint32_t R_ShadowMapHybridLinkFailedPasses(const viewLight_s *light) {
	return light != nullptr ? (light->fallbackFailedMask & 3u) : 0u;
}

uint32_t R_ShadowMapUnshadowablePasses(const viewLight_s *light) {
	return light != nullptr ? (light->pendingShadowFlags & 3u) : 0u;
}

uint32_t R_ShadowMapUnmappedCasterPasses(const viewLight_s *light) {
	return light != nullptr ? (light->prelightShadowBits & 3u) : 0u;
}

uint32_t R_ShadowMapStencilCoveredPasses(const viewLight_s *light) {
	return light != nullptr ? (light->linkedPrelightBits & 3u) : 0u;
}

bool R_ShadowMapPassRequired(const viewLight_s *light, int passKind) {
	// A pass is required when stencil volumes could not stand in for its map: some caster has no
	// linked volume, or unmapped casters are not covered by their prelight volumes. With unmapped
	// 3, covered 1 and no failed links the word is 2, so the global pass is required and the local
	// one is not. The schedule lets required passes through budget, admissions and subview policy.
	const uint32_t need = (R_ShadowMapUnmappedCasterPasses(light) & ~R_ShadowMapStencilCoveredPasses(light)) |
	                      R_ShadowMapStencilLinkFailedPasses(light);
	return (need & SchedulePassBit(passKind)) != 0;
}

bool RB_ShadowMapPointComposeAvailable() {
	// The entry points are null when the driver does not offer framebuffer objects, so the setting
	// alone is not enough.
	return r_shadowMapPointCompose.GetBool() && glBlitFramebuffer != nullptr && glBindFramebuffer != nullptr;
}

// When the global-only chains add nothing to a kept map, both passes need the same depth.
// Answering global for both gives them one signature, so the second pass finds what the first one
// rendered instead of rendering it again.
int RB_ShadowMapCachePassKind(const viewLight_s *light, int passKind) {
	if (light == nullptr) {
		return passKind;
	}
	// The global-only chains are the ones the local pass does not draw.
	const bool point = R_ClassifyShadowMapLight(light).usesPointCube;
	// Global-only moving casters prevent sharing just for a point light that cannot compose them
	// over the kept cube.
	const bool dynamicOver = light->dynamicLocalCasters == nullptr || !point || RB_ShadowMapPointComposeAvailable();
	if (light->staticLocalCasters == nullptr && light->translucentLocalCasters == nullptr && dynamicOver) {
		return SHADOW_MAP_PASS_GLOBAL;
	}
	return passKind;
}

// A pass without a hybrid or unshadowable bit uses the map alone. A hybrid pass also needs its
// fallback volumes, so it fails when linking them failed or the chains are empty. An unshadowable
// bit rules the map out in either case. The hybrid output is optional and is cleared before the
// first return.
bool RB_ShadowMapMapOrHybridAvailableForPass(const viewLight_s *light, int passKind, bool *hybrid) {
	if (hybrid != nullptr) {
		*hybrid = false;
	}
	if (light == nullptr) {
		return false;
	}
	const uint32_t bit = SchedulePassBit(passKind);
	const uint32_t unshadowable = R_ShadowMapUnshadowablePasses(light);
	if (((unshadowable | R_ShadowMapHybridPasses(light)) & bit) == 0) {
		return true;
	}
	const bool volumes = light->globalFallbackShadows != nullptr ||
	                     (ScheduleGlobal(passKind) && light->localFallbackShadows != nullptr);
	if (((unshadowable | R_ShadowMapHybridLinkFailedPasses(light)) & bit) != 0 || !volumes) {
		return false;
	}
	if (hybrid != nullptr) {
		*hybrid = true;
	}
	return true;
}

// Translucent receivers are planned only when no opaque one can sample the map and the settings
// draw them. Otherwise the opaque chain is returned, even if it is null or wholly ineligible, so
// callers still have to test it.
const drawSurf_s *RB_ShadowMapGlobalReceiverPlanningChain(const viewLight_s *light, bool &translucentPlanned) {
	translucentPlanned = false;
	if (light == nullptr) {
		return nullptr;
	}
	const drawSurf_s *global = light->globalInteractions;
	if (ScheduleReceiverCanSampleMap(global) || !r_shadowMapTranslucentReceivers.GetBool() ||
	    r_skipTranslucent.GetBool() || !ScheduleReceiverCanSampleMap(light->translucentInteractions)) {
		return global;
	}
	translucentPlanned = true;
	return light->translucentInteractions;
}

// ---- Signature ----

uint32_t RB_ShadowMapSignatureWorldSeed(const viewDef_s *view) {
	// A fixed seed keeps signatures reproducible when there is no world to key them by.
	if (view == nullptr || view->world == nullptr) {
		return 292984781u;
	}
	const uint32_t h = (view->world->worldCrc ^ 2166136261u) * scheduleFnvPrime;
	// Unsigned bytes and a wrapping sum: a long or non-ASCII map name keys the same everywhere.
	return (h ^ RB_ShadowMapMapNameHash(view->world->GetMapName())) * scheduleFnvPrime;
}

int RB_ShadowMapBuildPassSignatureForView(const viewLight_s *light, const viewDef_s *view, int passKind, bool point,
                                          bool wholeLightCascade) {
	// The values mixed from here on decide when a kept map is still valid. A setting or light
	// value that changes the rendered depth but is left out lets an outdated map be reused; one
	// that does not affect the depth costs needless renders.
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	uint32_t h = RB_ShadowMapSignatureWorldSeed(view);
	h = ScheduleMix(h, uint32_t(ScheduleLightIndex(light)));
	// Callers pass the kind from RB_ShadowMapCachePassKind, not the pass being drawn, so that two
	// passes sharing a map agree here.
	h = ScheduleMix(h, uint32_t(passKind));
	h = ScheduleMix(h, uint32_t(classification.lightClass));
	h = ScheduleMix(h, point ? 1u : 0u);
	h = ScheduleMix(h, light != nullptr ? light->staticCasterCount : 0u);
	h = ScheduleMix(h, light != nullptr ? light->casterSignature : 0u);
	h = ScheduleMix(h, R_ShadowMapHybridPasses(light));
	h = ScheduleMix(h, R_ShadowMapHybridLinkFailedPasses(light));
	h = ScheduleMix(h, R_ShadowMapUnshadowablePasses(light));

	h = ScheduleMix(h, uint32_t(classification.cascadeCount));
	h = ScheduleMix(h, r_shadowMapHashedAlpha.GetBool() ? 1u : 0u);
	h = ScheduleMix(h, r_shadowMapStableAlphaHash.GetBool() ? 1u : 0u);
	// The debug mode that draws casters without their depth offset keys maps of its own.
	const bool noOffset = r_shadowMapDebugMode.GetInteger() == 10;
	h = ScheduleFloat(h, noOffset ? 0.0f : r_shadowMapPolygonFactor.GetFloat());
	h = ScheduleFloat(h, noOffset ? 0.0f : r_shadowMapPolygonOffset.GetFloat());
	h = ScheduleFloat(h, float(R_ShadowMapCasterCullingMode()));

	if (point) {
		// Clamped before mixing, so settings that lead to the same size share a key: 4096 and 2048
		// both enter as 2048.
		h = ScheduleMix(h, uint32_t(std::clamp(r_shadowMapPointSize.GetInteger(), 128, 2048)));
		h = ScheduleMix(h, r_shadowMapPointHighPrecision.GetBool() ? 1u : 0u);
		h = ScheduleMix(h, RB_PointShadowMapDepthCompareEnabled() ? 1u : 0u);
		h = ScheduleFloat(h, r_shadowMapPointFarScale.GetFloat());
		h = ScheduleFloat(h, R_ShadowMapPointFarDistance(light));
		// The receivers' bias moves the faces turned away from the light.
		const int cubeSize = std::clamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
		h = ScheduleFloat(h, R_ShadowMapPointTurnedAwayCasterOffset(R_ShadowMapPointFarDistance(light), cubeSize,
		                                                            RB_PointShadowMapDepthCompareEnabled(),
		                                                            r_shadowMapPointHighPrecision.GetBool()));
		// The checks for null come this late so that a null light still gets a signature from the
		// settings; the code further down reads the light directly.
		if (light == nullptr) {
			return int(h);
		}
		if (light->def != nullptr) {
			for (int k = 0; k < 3; k++) {
				h = ScheduleFloat(h, light->def->parms.lightCenter[k]);
			}
		}
	} else {
		const int tile = R_ShadowMapProjectedTileSize(light, classification.mapKind, glConfig.maxTextureSize);
		h = ScheduleMix(h, uint32_t(tile));
		h = ScheduleMix(h, uint32_t(classification.mapKind));
		h = ScheduleFloat(h, r_shadowMapProjectionPad.GetFloat());
		h = ScheduleFloat(h, r_shadowMapTexelBiasScale.GetFloat());
		shadowMapProjectedLightState_s state;
		// Built anew from the light and the view, so cascades that follow the camera change the
		// full signature as the view moves.
		R_BuildShadowMapProjectedLightState(light, view, tile, state);
		if (!wholeLightCascade) {
			h = uint32_t(R_ShadowMapProjectedStateHash(int(h), state));
		} else {
			// Only the cascade covering the whole light is keyed on this path, so changes confined
			// to the other cascades leave the signature alone. The constant keeps these keys apart
			// from those over the full state.
			h = ScheduleMix(h, 1464355907u);
			h = ScheduleMix(h, uint32_t(state.wholeLightCascade));
			h = ScheduleMix(h, uint32_t(state.tileSize));
			const int k = state.wholeLightCascade;
			// An index outside the cascade range adds no planes; the index itself and the tile
			// size have already been mixed.
			if (k >= 0 && k < SHADOW_MAP_MAX_CASCADES) {
				for (int p = 0; p < 4; p++) {
					for (int c = 0; c < 4; c++) {
						h = ScheduleFloat(h, state.projectedClipPlanes[k][p][c]);
					}
				}
				h = ScheduleFloat(h, state.worldTexelSize[k]);
				h = ScheduleFloat(h, state.texelDepthBias[k]);
				h = ScheduleFloat(h, state.depthRange[k]);
			}
		}
		if (light == nullptr) {
			return int(h);
		}
	}

	// Point and projected lights share this part: origin, radius and planes, so moving or
	// reshaping the light gives a new key.
	for (int k = 0; k < 3; k++) {
		h = ScheduleFloat(h, light->globalOrigin[k]);
		h = ScheduleFloat(h, light->radius[k]);
	}
	for (int p = 0; p < 4; p++) {
		for (int c = 0; c < 4; c++) {
			h = ScheduleFloat(h, light->projectionPlanes[p][c]);
		}
	}
	for (int c = 0; c < 4; c++) {
		h = ScheduleFloat(h, light->capPlane[c]);
	}
	return int(h);
}

// ---- History ----

shadowMapLightHistoryEntry_s *RB_ShadowMapFindLightHistory(int lightIndex) {
	shadowMapLightHistoryEntry_s *taken = nullptr;
	for (shadowMapLightHistoryEntry_s &entry : g_shadowMapLightHistory) {
		if (!entry.inUse) {
			taken = &entry;
			break;
		}
		if (entry.lightIndex == lightIndex) {
			return &entry;
		}
		// With the table full, the light seen longest ago loses its entry and, with it, its memory
		// of moving casters. A new entry starts with lastSeenFrame 0, so unless the caller stamps
		// it, it is the first to be replaced.
		if (taken == nullptr || entry.lastSeenFrame < taken->lastSeenFrame) {
			taken = &entry;
		}
	}
	*taken = shadowMapLightHistoryEntry_s{true, lightIndex, SHADOW_MAP_HISTORY_NEVER_DYNAMIC, 0};
	return taken;
}

// ---- Scheduling ----

void RB_ShadowMapUseScratchTarget(bool point) {
	// The active cache pointer is cleared along with the images, so that a scratch render is not
	// taken for the content of an entry.
	if (point) {
		g_activePointShadowMapCache = nullptr;
		g_pointShadowMapColorImage = g_pointShadowMapScratchColorImage;
		g_pointShadowMapDepthImage = g_pointShadowMapScratchDepthImage;
		g_pointShadowMapRenderTexture = g_pointShadowMapScratchRenderTexture;
		return;
	}
	g_activeProjectedShadowMapCache = nullptr;
	// The scratch image is drawn from its corner; an origin left over from an atlas entry would
	// shift the tiles.
	g_shadowMapActiveSlotOriginX = g_shadowMapActiveSlotOriginY = 0;
	g_shadowMapDepthImage = g_shadowMapScratchDepthImage;
	g_shadowMapRenderTexture = g_shadowMapScratchRenderTexture;
}

// The action in the answer is 0 to render, 1 to reuse a cached map and 2 to fall back. The order
// matters: a cache hit is taken before the budget is looked at, because reuse costs no render, and
// a slot is taken only after the pass is certain to render, so a refused pass does not displace a
// kept map.
shadowMapPassSchedule_s RB_ShadowMapSchedulePass(const viewLight_s *light, int passKind, bool point,
                                                 bool hasTranslucentCasters) {
	shadowMapPassSchedule_s answer = {};
	const viewDef_s *view = backEnd.viewDef;
	// The cache kind goes into keys and slots, while passKind still selects the caster chains and
	// the required bit.
	const int cacheKind = RB_ShadowMapCachePassKind(light, passKind);
	answer.signature = RB_ShadowMapBuildPassSignatureForView(light, view, cacheKind, point, false);
	const bool required = R_ShadowMapPassRequired(light, passKind);
	const bool subview = view != nullptr && view->subview;
	const int policy = r_shadowMapSubviewPolicy.GetInteger();
	const int frame = backEnd.frameCount;
	const int max = r_shadowMapMaxUpdatesPerView.GetInteger();
	const int index = ScheduleLightIndex(light);

	// Under policy 2 or higher a subview pass that is not required gives up even a cached map, and
	// does so before any target is switched.
	if (subview && policy >= 2 && !required) {
		g_shadowMapSubviewFallbackPasses++;
		answer.action = 2;
		return answer;
	}
	// Scratch is selected before anything can fail, so a pass that gets no slot does not draw over
	// the map that was active before.
	RB_ShadowMapUseScratchTarget(point);

	const scheduleCacheability_t cacheability =
	    ScheduleCacheability(light, passKind, point, hasTranslucentCasters, frame, true);
	if (cacheability == SCHEDULE_HYSTERESIS) {
		g_shadowMapStats.hysteresisDeferrals++;
	}
	const shadowMapPassKind_t kind = static_cast<shadowMapPassKind_t>(cacheKind);
	if (cacheability == SCHEDULE_CACHEABLE) {
		answer.cacheable = true;
		if (point) {
			answer.pointEntry = RB_ShadowMapFindPointCacheEntry(index, kind, answer.signature);
		} else {
			answer.projectedEntry = RB_ShadowMapFindProjectedCacheEntry(index, kind, answer.signature);
		}
		if (answer.pointEntry != nullptr || answer.projectedEntry != nullptr) {
			answer.action = 1;
			answer.cacheHit = true;
			// Informational only, since the hit is used regardless: with a limit of 4 and 4 passes
			// rendered it is true and counts as a budget reuse.
			answer.overBudget = max > 0 && ScheduleRenderedThisView() >= max;
			g_shadowMapStats.cacheHits++;
			g_shadowMapStats.passesReused++;
			if (answer.overBudget) {
				g_shadowMapStats.budgetReuses++;
			}
			if (subview) {
				g_shadowMapSubviewReusePasses++;
			}
			if (point) {
				RB_ShadowMapUsePointCacheEntry(answer.pointEntry);
			} else {
				// Receivers must sample with the projection the map was rendered with, so the
				// state stored beside it is restored.
				g_projectedShadowMapState = answer.projectedEntry->state;
				RB_ShadowMapUseProjectedCacheEntry(answer.projectedEntry);
			}
			return answer;
		}
		g_shadowMapStats.cacheMisses++;
	}

	// Budget and policy for a pass that renders.
	const auto fallBack = [&]() {
		// The counter covers subviews under policy 1 here; the higher policies have already
		// counted theirs above.
		if (subview && policy == 1) {
			g_shadowMapSubviewFallbackPasses++;
		}
		answer.action = 2;
		return answer;
	};
	// A limit of 0 or less means no limit. With admissions active, a light outside the list is
	// refused even while budget remains. An admitted light moves on to the budget test in the next
	// branch and can still be refused there.
	if (max > 0 && g_shadowMapAdmissionsActive && !ScheduleLightAdmitted(index)) {
		if (!required) {
			// A view whose budget is already spent refuses the pass for that reason, not the list.
			if (ScheduleRenderedThisView() < max) {
				g_shadowMapStats.admissionDenials++;
			}
			return fallBack();
		}
	} else if (max > 0 && ScheduleRenderedThisView() >= max) {
		// A required pass renders even past the limit, because its volumes cannot replace the map.
		if (!required) {
			return fallBack();
		}
	} else if (subview && policy == 1 && !required) {
		// Policy 1 lets a subview reuse cached maps, tried above, but not render new ones unless
		// the pass is required.
		g_shadowMapSubviewFallbackPasses++;
		answer.action = 2;
		return answer;
	}

	// Action is still 0 here: the pass renders into the scratch target and keeps nothing.
	if (!answer.cacheable) {
		return answer;
	}
	if (point) {
		// Recycling comes first so that a light whose signature keeps changing reuses its own slot
		// instead of pushing out the maps of others.
		pointShadowMapCacheEntry_t *entry = RB_ShadowMapRecyclePointCacheEntry(index, cacheKind, frame);
		if (entry == nullptr) {
			entry = RB_ShadowMapAllocPointCacheEntry(true);
		}
		answer.pointEntry = entry;
		// Without a free slot the pass still renders, but into scratch, and cacheable is cleared
		// so that the result is not taken for a kept map.
		if (entry == nullptr) {
			answer.cacheable = false;
			return answer;
		}
		RB_ShadowMapUsePointCacheEntry(entry);
		return answer;
	}
	// The span is the light's block size in atlas cells; recycling and allocation must both use it
	// so that the block fits the tiles.
	const int span = RB_ShadowMapAtlasSpanForLight(light);
	projectedShadowMapCacheEntry_t *entry = RB_ShadowMapRecycleProjectedCacheEntry(index, kind, span);
	if (entry == nullptr) {
		entry = RB_ShadowMapAllocProjectedCacheEntry(span, true);
	}
	answer.projectedEntry = entry;
	if (entry == nullptr) {
		answer.cacheable = false;
		return answer;
	}
	RB_ShadowMapUseProjectedCacheEntry(entry);
	return answer;
}

// ---- Estimate ----

void RB_ShadowMapEstimateArb2CachePass(const viewLight_s *light, const viewDef_s *view,
                                       shadowMapArb2CacheEstimate_s &estimate, int passKind, bool point,
                                       const drawSurf_s *staticBoth, const drawSurf_s *staticGlobal,
                                       const drawSurf_s *dynamicBoth, const drawSurf_s *dynamicGlobal,
                                       const drawSurf_s *stencilBoth, const drawSurf_s *stencilGlobal,
                                       const drawSurf_s *receivers) {
	// A pass without receivers is not counted at all, not even in passes.
	if (receivers == nullptr) {
		return;
	}
	const uint32_t bit = SchedulePassBit(passKind);
	estimate.passes++;
	const bool translucent =
	    light != nullptr && (light->translucentGlobalCasters != nullptr ||
	                         (ScheduleGlobal(passKind) && light->translucentLocalCasters != nullptr));
	const bool dynamics = dynamicBoth != nullptr || dynamicGlobal != nullptr;
	const bool volumes = stencilBoth != nullptr || stencilGlobal != nullptr;
	// Static casters skip this block. Without them, a pass that has nothing is empty and one that
	// has only volumes is stencil only; one with translucent casters but no moving ones or volumes
	// returns uncounted.
	if (staticBoth == nullptr && staticGlobal == nullptr) {
		if (!dynamics && !volumes) {
			if (!translucent) {
				estimate.empty++;
			}
			return;
		}
		if (volumes && !dynamics && !translucent) {
			estimate.stencilOnly++;
			return;
		}
	}

	int counts[3];
	const int fallbacks = RB_CountShadowMapReceiverFallbackSurfaces(receivers, counts);
	int total = 0;
	for (const drawSurf_s *s = receivers; s != nullptr; s = s->nextInChain) {
		total++;
	}
	// A partly ineligible chain is noted and still needs its map for the other surfaces; the
	// estimate stops only when all of them fall back.
	if (fallbacks > 0) {
		estimate.receiverFallback++;
		if (fallbacks >= total) {
			return;
		}
	}
	if (!RB_ShadowMapMapOrHybridAvailableForPass(light, passKind, nullptr)) {
		estimate.stencilOnly++;
		return;
	}

	const int max = r_shadowMapMaxUpdatesPerView.GetInteger();
	const auto admit = [&]() {
		// With a limit of 2, the first two renders are admitted and the third is over budget. The
		// count lives in the estimate, so both passes of the light draw on the same allowance.
		if (max < 1 || estimate.admittedUpdates < max) {
			estimate.admittedKinds |= int(bit);
			estimate.admittedUpdates++;
		} else {
			estimate.overBudget++;
			estimate.overBudgetKinds |= int(bit);
		}
	};
	// A hysteresis answer also lands here: the pass renders but is not counted as cacheable.
	if (ScheduleCacheability(light, passKind, point, translucent, backEnd.frameCount, false) != SCHEDULE_CACHEABLE) {
		admit();
		return;
	}
	estimate.cacheable++;
	estimate.cacheableKinds |= int(bit);
	const int cacheKind = RB_ShadowMapCachePassKind(light, passKind);
	const int cacheBit = cacheKind == SHADOW_MAP_PASS_LOCAL ? 1 : 2;
	const int signature = RB_ShadowMapBuildPassSignatureForView(light, view, cacheKind, point, false);
	const int index = ScheduleLightIndex(light);
	const shadowMapPassKind_t kind = static_cast<shadowMapPassKind_t>(cacheKind);
	const bool found = point ? RB_ShadowMapFindPointCacheEntry(index, kind, signature) != nullptr
	                         : RB_ShadowMapFindProjectedCacheEntry(index, kind, signature) != nullptr;
	if (found) {
		estimate.hits++;
		estimate.hitKinds |= int(bit);
		estimate.hitCacheBits |= cacheBit;
		return;
	}
	// When both passes share the global kind, the first one misses and sets cache bit 2; the
	// second then counts as a hit and asks for no further render.
	if ((estimate.pendingCacheBits & cacheBit) != 0) {
		// The other pass renders the shared depth first.
		estimate.hits++;
		estimate.hitKinds |= int(bit);
		return;
	}
	estimate.misses++;
	estimate.missKinds |= int(bit);
	admit();
	estimate.pendingCacheBits |= cacheBit;
}

// ---- Bookkeeping ----

void RB_ShadowMapMarkStencilFallbackSticky(const viewLight_s *light) {
	if (light == nullptr || light->def == nullptr) {
		return;
	}
	// The front end counts clean views from here before it defers the light's volumes again.
	kaRenderLightLocal *def = const_cast<kaRenderLightLocal *>(light->def);
	// Renewed on each failure, so a light that keeps failing starts its count of clean views
	// again, while the message below appears only when the state is first entered.
	def->stencilFallbackFrame = backEnd.frameCount;
	def->stencilFallbackViewCount = 0;
	if (!def->stencilFallback) {
		def->stencilFallback = true;
		common->DPrintf("shadow map pass failed for lightDef %d; restoring stencil volume generation\n", def->index);
	}
}

// Settles a global pass whose outcome was held back until its receivers were drawn. On success the
// result saved at scheduling time is reported; otherwise the pass counts as both a stencil
// fallback and a mask failure.
void RB_ShadowMapCompleteDeferredGlobalReceiver(const viewLight_s *light, bool point, bool succeeded) {
	int result = SHADOW_MAP_PASS_MASK_FAIL;
	if (succeeded) {
		g_shadowMapStats.mappedPasses[SHADOW_MAP_PASS_GLOBAL]++;
		result = g_shadowMapDeferredGlobalPassResult;
	} else {
		g_shadowMapStats.stencilFallbacks[SHADOW_MAP_PASS_GLOBAL]++;
		g_shadowMapStats.maskFailures[SHADOW_MAP_PASS_GLOBAL]++;
	}
	if (light != nullptr && glConfig.hasGlsl && r_shadowMapDebugOverlay.GetBool()) {
		// The translucent interactions are passed as the receivers, here and in the report.
		RB_ShadowMapDebugOverlayCapture(light, SHADOW_MAP_PASS_GLOBAL, point, succeeded, light->staticGlobalCasters,
		                                light->staticLocalCasters, light->dynamicGlobalCasters,
		                                light->dynamicLocalCasters, light->globalShadows, light->localShadows,
		                                light->translucentInteractions);
	}
	if (light != nullptr) {
		RB_ShadowMapPassReport(light, SHADOW_MAP_PASS_GLOBAL, point, result, light->staticGlobalCasters,
		                       light->staticLocalCasters, light->dynamicGlobalCasters, light->dynamicLocalCasters,
		                       light->globalShadows, light->localShadows, light->translucentInteractions);
	}
	// Cleared even for a null light, so that the pending report cannot carry over to the next one.
	g_shadowMapDeferredGlobalReportPending = false;
}
