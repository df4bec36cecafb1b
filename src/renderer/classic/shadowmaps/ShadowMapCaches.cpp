/*
 * Defines the globals that the shadow passes share, such as statistics, light history, admissions
 * and timer slots, and gives the functions around them fixed or forwarded behaviour. Lookups clear
 * their output record before returning false, so a caller finds no old data in it. The statistics
 * reset and the admission step are passed on to the classicStandIns table.
 */
#include "renderer/classic/shadowmaps/ShadowMapCaches.h"

#include "renderer/classic/standins/ClassicStandIns.h"

// The bodies come with the shadow-map caches; until then the per-view steps do nothing and every
// query answers that no map exists.

const kaRenderWorldLocal *g_shadowMapCacheRenderWorld = nullptr;
uint32_t g_shadowMapCacheMapFileCRC = 0;
uint32_t g_shadowMapCacheMapNameHash = 0;
shadowMapLightHistory_s g_shadowMapLightHistory[SHADOW_MAP_LIGHT_HISTORY] = {};
shadowMapGpuTimerQuerySlot_s g_shadowMapGpuTimerQuerySlots[SHADOW_MAP_TIMER_QUERY_SLOTS] = {};
shadowMapStats_s g_shadowMapStats = {};
int g_shadowMapSubviewUpdates = 0;
int g_shadowMapSubviewReusePasses = 0;
int g_shadowMapSubviewFallbackPasses = 0;
bool g_shadowMapAdmissionsActive = false;
int g_shadowMapAdmittedLightCount = 0;
int g_shadowMapAdmittedLightIndexes[SHADOW_MAP_MAX_ADMISSIONS] = {};
bool g_shadowMapReportThisFrame = false;
int g_shadowMapLastReportFrame = 0;
int g_appleGL21RouteCounts[APPLE_GL21_ROUTE_COUNT] = {};
bool g_appleGL21RouteSummaryPrinted = false;
bool rb_shadowMapResourcesKnownGood = false;

void RB_ShadowMapStatsReset() {
	classicStandIns.shadowMapStatsReset();
}

bool RB_ShadowMapPrepareCacheView(const viewDef_s *) {
	return false;
}

void RB_ShadowMapBuildUpdateAdmissions() {
	classicStandIns.shadowMapBuildUpdateAdmissions();
}

bool RB_ShadowMapTextureBindings(rendererShadowTextureBindings_s &bindings) {
	bindings = {};
	// Zero could be read as a real light or frame, so the cleared fields are set to -1 to mean
	// none.
	bindings.pointSlotLightIndex = -1;
	bindings.pointSlotContentFrame = -1;
	return false;
}

// The argument has no influence; the answer is the flag, which starts out false.
bool RB_ShadowMapResourcesKnownGood(bool) {
	return rb_shadowMapResourcesKnownGood;
}

bool RB_ShadowMapProjectedAtlasSlotForLight(const viewLight_s *, const viewDef_s *, shadowMapArb2AtlasSlot_s &slot) {
	slot = {};
	slot.lightIndex = -1;
	return false;
}

void RB_ShadowMapProjectedAtlasSlotMarkUsed(int, int, uint64_t, int, int, int) {}

bool RB_ShadowMapPointCubeForLight(const viewLight_s *, const viewDef_s *, shadowMapArb2PointCube_s &cube) {
	cube = {};
	cube.lightIndex = -1;
	return false;
}

void RB_ShadowMapPointCubeMarkUsed(int) {}

bool RB_ShadowMapBuildArb2ParityState(const viewLight_s *, const viewDef_s *, int, shadowMapArb2ParityState_s &state) {
	state = {};
	// The reset has to follow the zeroing above, which would otherwise overwrite whatever it sets.
	R_ShadowMapResetProjectedLightState(state.projectedState);
	state.fallbackDetail = -1;
	return false;
}

bool RB_ShadowMapEstimateArb2CacheOwnership(const viewLight_s *, const viewDef_s *,
                                            shadowMapArb2CacheEstimate_s &estimate) {
	estimate = {};
	estimate.lightIndex = -1;
	return false;
}

// Clears the printed flag along with the counts, so both start afresh together.
void RB_ResetAppleGL21RouteCounters() {
	for (int &count : g_appleGL21RouteCounts) {
		count = 0;
	}
	g_appleGL21RouteSummaryPrinted = false;
}

void RB_ReportAppleGL21RouteCounters() {}

bool RB_GLSLInteractionVertexCache(const drawSurf_s *, const kaDrawVert *&vertices) {
	vertices = nullptr;
	return false;
}

// Answers true for any surface, null included, without looking at it.
bool RB_GLSLSurfaceUsesGPUPosedGeometry(const drawSurf_s *) {
	return true;
}

void RB_ShadowMapArb2ReceiverFallbackSelfTest() {}

// Sums each byte times its position plus 119, so order matters: "ab" gives 97 * 119 + 98 * 120 =
// 23303 and "ba" gives 23302. The sum wraps at 32 bits, and a null or empty name gives 0.
uint32_t RB_ShadowMapMapNameHash(const char *name) {
	uint32_t hash = 0;
	for (uint32_t i = 0; name != nullptr && name[i] != '\0'; i++) {
		// Going through unsigned char gives bytes above 127 the same value whether plain char is
		// signed or not.
		hash += uint32_t(static_cast<unsigned char>(name[i])) * (i + 119u);
	}
	return hash;
}
