#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"

struct drawSurf_s;
struct viewDef_s;
struct viewLight_s;
struct shadowMapArb2CacheEstimate_s;

/*
	What the back end does with a light's shadow-map pass before drawing it: reuse a cached map,
	render one (into a cache entry or the scratch target) or fall back to stencil volumes. Also the
	words every shadow-map report uses, the pass signature that keys a cached map, the per-light
	history of dynamic casters, the cache estimate the ownership planning runs, and the small pass
	bookkeeping (sticky stencil fallback, deferred global report, global receiver chain, shared
	depth kind).
*/

// What a pass ended with, as the reports print it.
enum shadowMapPassResult_t : int {
	SHADOW_MAP_PASS_MAPPED = 0,
	SHADOW_MAP_PASS_CACHE_REUSE = 1,
	SHADOW_MAP_PASS_NO_SHADOW_SURFS = 2,
	SHADOW_MAP_PASS_STENCIL_ONLY = 3,
	SHADOW_MAP_PASS_RECEIVER_FALLBACK = 4,
	SHADOW_MAP_PASS_RENDER_FAIL = 5,
	SHADOW_MAP_PASS_MASK_FAIL = 6,
	SHADOW_MAP_PASS_SCHEDULED_SKIP = 7,
};
// "mapped", "cache-reuse", ... ; "unknown" for other values.
const char *RB_ShadowMapPassResultName(int result);

// Why a light is kept on stencil shadows.
enum shadowMapLightSupportReason_t : int {
	SHADOW_MAP_SUPPORT_OK = 0,
	SHADOW_MAP_SUPPORT_DISABLED = 1,
	SHADOW_MAP_SUPPORT_SHADOWS_DISABLED = 2,
	SHADOW_MAP_SUPPORT_NULL_LIGHT = 3,
	SHADOW_MAP_SUPPORT_NO_SHADOWS_FLAG = 4,
	SHADOW_MAP_SUPPORT_NO_DYNAMIC_SHADOWS_FLAG = 5,
	SHADOW_MAP_SUPPORT_AMBIENT_LIGHT = 6,
	SHADOW_MAP_SUPPORT_LIGHT_SHADER_NO_SHADOWS = 7,
	SHADOW_MAP_SUPPORT_POINT_DISABLED = 8,
	SHADOW_MAP_SUPPORT_TEXTURE_LIMIT = 9,
	SHADOW_MAP_SUPPORT_NO_INTERACTIONS = 10,
	SHADOW_MAP_SUPPORT_CUBEMAP_UNAVAILABLE = 11,
	SHADOW_MAP_SUPPORT_RESOURCE_FAILURE = 12,
};
static const int SHADOW_MAP_SUPPORT_REASONS = 13;
// "ok", "disabled", ... ; "unknown" for other values.
const char *RB_ShadowMapSupportReasonName(int reason);
// The light's own settings: 0, or 3 (no light) to 7 (a shader that casts no shadows).
int RB_ShadowMapLightPolicySupportReason(const viewLight_s *light);

// The pass masks of a view light, bit = pass kind + 1, under the names the schedule reasons with.
// The front end's pass words (bit = pass kind + 1), read in one place.
uint32_t R_ShadowMapHybridPasses(const viewLight_s *light);
uint32_t R_ShadowMapHybridLinkFailedPasses(const viewLight_s *light);
uint32_t R_ShadowMapUnshadowablePasses(const viewLight_s *light);
uint32_t R_ShadowMapUnmappedCasterPasses(const viewLight_s *light);
uint32_t R_ShadowMapStencilCoveredPasses(const viewLight_s *light);
uint32_t R_ShadowMapStencilLinkFailedPasses(const viewLight_s *light);
// The pass's shadow cannot be preserved by stencil volumes: its map must render.
bool R_ShadowMapPassRequired(const viewLight_s *light, int passKind);

// Make a cache entry the pass's target, and take back the point slot a light's pass rendered last
// (not used this frame) so that it is rendered again in place.
void RB_ShadowMapUseProjectedCacheEntry(projectedShadowMapCacheEntry_t *entry);
void RB_ShadowMapUsePointCacheEntry(pointShadowMapCacheEntry_t *entry);
pointShadowMapCacheEntry_t *RB_ShadowMapRecyclePointCacheEntry(int lightIndex, int passKind, int frame);

// Under which kind the pass is cached: both passes share kind 1 when the global pass draws nothing
// the local one cannot take over the cached depth.
int RB_ShadowMapCachePassKind(const viewLight_s *light, int passKind);
// Whether a map (or, with *hybrid set, a map with hybrid stencil volumes) can serve the pass.
bool RB_ShadowMapMapOrHybridAvailableForPass(const viewLight_s *light, int passKind, bool *hybrid);
// The chain the global pass plans its receivers by: the global receivers; the translucent ones,
// with the flag set, when none of the global ones can sample a map while a drawn translucent one can.
const drawSurf_s *RB_ShadowMapGlobalReceiverPlanningChain(const viewLight_s *light, bool &translucentPlanned);

// The key of a cached map. wholeLightCascade: the far-cascade tile of the whole-light cache.
int RB_ShadowMapBuildPassSignatureForView(const viewLight_s *light, const viewDef_s *view, int passKind, bool point,
                                          bool wholeLightCascade);
// The world part of the signature: 292984781 without a view or world.
uint32_t RB_ShadowMapSignatureWorldSeed(const viewDef_s *view);

// Per-light history of dynamic casters, for the point hysteresis.
struct shadowMapLightHistoryEntry_s {
	bool inUse;
	int lightIndex;
	int lastDynamicFrame;
	int lastSeenFrame;
};
const int SHADOW_MAP_LIGHT_HISTORY = 256;
const int SHADOW_MAP_HISTORY_NEVER_DYNAMIC = -1073741823;
extern shadowMapLightHistoryEntry_s g_shadowMapLightHistory[SHADOW_MAP_LIGHT_HISTORY];
// The entry of the index (index >= 0), created in the first free entry or taking the one seen
// longest ago when all are in use.
shadowMapLightHistoryEntry_s *RB_ShadowMapFindLightHistory(int lightIndex);

// The scheduler's answer for one pass.
struct shadowMapPassSchedule_s {
	int action;      // 0 render a map, 1 reuse a cached map, 2 stencil shadows for this pass
	bool cacheable;  // the rendered map goes into the entry below
	bool cacheHit;
	bool overBudget; // a reuse made while the view's update budget is spent
	int signature;
	projectedShadowMapCacheEntry_t *projectedEntry;
	pointShadowMapCacheEntry_t *pointEntry;
};
// Makes the pass's target current: the entry's atlas block or slot cubes (with the entry's projected
// state installed) when reusing or storing, the scratch target otherwise.
shadowMapPassSchedule_s RB_ShadowMapSchedulePass(const viewLight_s *light, int passKind, bool point,
                                                 bool hasTranslucentCasters);
// Whether point maps can be composed from a cached cube: the switch and framebuffer blits.
bool RB_ShadowMapPointComposeAvailable();
// Makes the scratch target of the light's type current (no active entry, origin 0, 0).
void RB_ShadowMapUseScratchTarget(bool point);

// One pass of the cache estimate: the chains are the pass's static casters (both passes, global
// only), dynamic casters (both, global only), stencil volumes (both, global only) and receivers.
void RB_ShadowMapEstimateArb2CachePass(const viewLight_s *light, const viewDef_s *view,
                                       shadowMapArb2CacheEstimate_s &estimate, int passKind, bool point,
                                       const drawSurf_s *staticBoth, const drawSurf_s *staticGlobal,
                                       const drawSurf_s *dynamicBoth, const drawSurf_s *dynamicGlobal,
                                       const drawSurf_s *stencilBoth, const drawSurf_s *stencilGlobal,
                                       const drawSurf_s *receivers);

// Keeps the light on stencil shadows (its volumes built) for the following views after a failed
// or fallen-back pass; says so once through the developer print.
void RB_ShadowMapMarkStencilFallbackSticky(const viewLight_s *light);
// The report of a global pass whose receivers the caller drew: the pending result when they were
// drawn with the map, else "mask-fail".
void RB_ShadowMapCompleteDeferredGlobalReceiver(const viewLight_s *light, bool point, bool succeeded);
