/*
 * Decides which cached shadow maps stay alive, which lights may render new ones, and what a
 * receiver can sample. RB_ShadowMapStatsReset starts a view: it drops everything when the world
 * differs from the cached key, then expires idle entries, then decides whether a report is due.
 * When a view wants more renders than its budget allows, RB_ShadowMapBuildUpdateAdmissions ranks
 * the lights and stores the chosen indexes in the globals. The atlas and cube lookups describe an
 * entry by value, and the matching MarkUsed call later refreshes its idle clock. The closing
 * self-test runs these paths on throwaway lights and surfaces.
 */
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/passes/ShadowMapSelfTestSurface.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "engine/decls/DeclManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ShadowMapCasterServices.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/shadows/reports/ShadowMapReports.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

// The world pointer, CRC and name hash form one key for the contents of both caches; a view whose
// key differs may not use any cached map.
const kaRenderWorldLocal *g_shadowMapCacheRenderWorld = nullptr;
uint32_t g_shadowMapCacheMapFileCRC = 0;
uint32_t g_shadowMapCacheMapNameHash = 0;
shadowMapGpuTimerQuerySlot_s g_shadowMapGpuTimerQuerySlots[SHADOW_MAP_TIMER_QUERY_SLOTS] = {};
shadowMapStats_s g_shadowMapStats = {};
// These three gather subview work between main views; RB_ShadowMapStatsReset moves them into the
// stats of the next view that is not a subview and zeroes them.
int g_shadowMapSubviewUpdates = 0;
int g_shadowMapSubviewReusePasses = 0;
int g_shadowMapSubviewFallbackPasses = 0;
// While this is false the admitted list carries no decision: either no budget applies or every
// candidate fits it.
bool g_shadowMapAdmissionsActive = false;
int g_shadowMapAdmittedLightCount = 0;
int g_shadowMapAdmittedLightIndexes[SHADOW_MAP_MAX_ADMISSIONS] = {};
bool g_shadowMapReportThisFrame = false;
// Far enough back that the first eligible view reports; differences are taken in 64 bits.
int g_shadowMapLastReportFrame = INT_MIN;
int g_appleGL21RouteCounts[APPLE_GL21_ROUTE_COUNT] = {};
bool g_appleGL21RouteSummaryPrinted = false;

namespace {

int CacheClamp(int v, int lo, int hi) {
	return v < lo ? lo : v > hi ? hi : v;
}

// -1 stands for a null light or one without a definition; the lookups below treat any negative
// index as not found.
int CacheLightIndex(const viewLight_s *light) {
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

// The pointer alone is not enough, because a world allocated later can land at the same address;
// the CRC and the name hash catch that case.
bool CacheMapKeyMatches(const viewDef_s *view) {
	if (view == nullptr || view->world == nullptr) {
		return false;
	}
	return view->world == g_shadowMapCacheRenderWorld && view->world->worldCrc == g_shadowMapCacheMapFileCRC &&
	       RB_ShadowMapMapNameHash(view->world->GetMapName()) == g_shadowMapCacheMapNameHash;
}

// Cached cubes are compared against this clamped size, not the raw cvar, so a setting of 4096
// still matches cubes of 2048.
int CacheFaceSize() {
	return CacheClamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
}

// A view whose light loop may print the periodic report.
bool CacheViewMayReport(const viewDef_s *view) {
	return view != nullptr && view->world != nullptr && view->lights != nullptr && !view->subview && !view->xray &&
	       !view->copy2D;
}

int CacheValidProjectedEntries() {
	int count = 0;
	for (const projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		count += RB_ShadowMapProjectedCacheEntryStorageValid(&entry) ? 1 : 0;
	}
	return count;
}

// Slots at or past limit are not counted even if their storage is valid. The limit must not exceed
// the size of g_pointShadowMapCache.
int CacheValidPointEntries(int limit) {
	int count = 0;
	for (int i = 0; i < limit; i++) {
		count += RB_ShadowMapPointCacheEntryStorageValid(&g_pointShadowMapCache[i]) ? 1 : 0;
	}
	return count;
}

// The newest content frame of the light's whole-light maps that could still be sampled; -1 none.
int NewestContentFrame(const viewLight_s *light) {
	const int lightIndex = CacheLightIndex(light);
	int newest = -1;
	// A separate flag is kept because the first match is taken as it is, whatever its frame
	// number; only later matches go through max.
	bool found = false;
	const int limit = RB_ShadowMapPointCacheSlotLimit();
	for (int i = 0; i < limit; i++) {
		const pointShadowMapCacheEntry_t &entry = g_pointShadowMapCache[i];
		// A cube made under another face size, precision, compare mode or projection is passed
		// over, so it adds nothing to the light's content age.
		if (!RB_ShadowMapPointCacheEntryStorageValid(&entry) || entry.lightIndex != lightIndex ||
		    entry.passKind != SHADOW_MAP_PASS_GLOBAL || entry.faceSize != CacheFaceSize() ||
		    entry.highPrecision != r_shadowMapPointHighPrecision.GetBool() ||
		    entry.depthCompare != RB_PointShadowMapDepthCompareEnabled() ||
		    !RB_ShadowMapPointCacheEntryProjectionMatches(&entry, light)) {
			continue;
		}
		newest = found ? std::max(newest, entry.renderedFrame) : entry.renderedFrame;
		found = true;
	}
	// Neither loop compares signatures, so a map stored under an earlier signature still counts,
	// with its age deciding how urgent a new one is.
	for (const projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		if (!RB_ShadowMapProjectedCacheEntryStorageValid(&entry) || entry.lightIndex != lightIndex ||
		    entry.passKind != SHADOW_MAP_PASS_GLOBAL) {
			continue;
		}
		newest = found ? std::max(newest, entry.storedFrame) : entry.storedFrame;
		found = true;
	}
	// INT_MIN is the value RB_ShadowMapAdmissionPriority reads as no content at all, which earns a
	// fixed share instead of one based on age.
	return found ? newest : INT_MIN;
}

void CacheFillBinding(rendererShadowTextureBinding_s &binding, const kaImage *image, uint32_t target,
                 const kaRenderTexture *size, bool bind) {
	RB_ShadowMapFillTextureBinding(binding, image, target, size != nullptr ? size->GetWidth() : 0,
	                               size != nullptr ? size->GetHeight() : 0, bind);
}

} // namespace

// Each byte is weighted by its position plus 119, so order matters: "ab" gives 97*119 + 98*120 =
// 23303 while "ba" gives 23302. Null and the empty string both give 0. The sum wraps in unsigned
// arithmetic, and the cast to unsigned char keeps bytes above 127 the same where char is signed.
uint32_t RB_ShadowMapMapNameHash(const char *name) {
	uint32_t hash = 0;
	for (uint32_t i = 0; name != nullptr && name[i] != '\0'; i++) {
		hash += uint32_t(static_cast<unsigned char>(name[i])) * (i + 119u);
	}
	return hash;
}

// Returns true only when the key changed and everything was dropped; a null view, a view without a
// world or a matching key leaves all state alone.
bool RB_ShadowMapPrepareCacheView(const viewDef_s *view) {
	if (view == nullptr || view->world == nullptr || CacheMapKeyMatches(view)) {
		return false;
	}
	for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		// Clearing the flag is enough to retire an entry; its other fields stay as they are, so
		// code walking the table has to check the flag first.
		entry.inUse = false;
	}
	for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		entry.inUse = false;
	}
	// The active pointers refer to entries of the tables just emptied, so they must go too, or the
	// former world's maps would still count as current.
	g_activePointShadowMapCache = nullptr;
	g_activeProjectedShadowMapCache = nullptr;
	for (shadowMapLightHistoryEntry_s &history : g_shadowMapLightHistory) {
		history = {};
	}
	R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
	// RB_ShadowMapTextureBindings asks for whatever these pointers name to be bound, so a leftover
	// one could offer the former world's depth to new receivers. The atlas image and its render
	// texture are kept; just the ownership of its cells has been given up.
	g_shadowMapDepthImage = nullptr;
	g_shadowMapRenderTexture = nullptr;
	g_shadowMapActiveSlotOriginX = 0;
	g_shadowMapActiveSlotOriginY = 0;
	g_pointShadowMapColorImage = nullptr;
	g_pointShadowMapDepthImage = nullptr;
	g_pointShadowMapRenderTexture = nullptr;
	g_projectedTranslucentShadowPassReady = false;
	g_pointTranslucentShadowPassReady = false;
	g_shadowMapGlobalPassMapped = 0;
	g_shadowMapGlobalPassHybrid = false;
	// From here CacheMapKeyMatches succeeds for this view, so further calls for the same world
	// return early and keep what has been rendered since.
	g_shadowMapCacheRenderWorld = view->world;
	g_shadowMapCacheMapFileCRC = view->world->worldCrc;
	g_shadowMapCacheMapNameHash = RB_ShadowMapMapNameHash(view->world->GetMapName());
	return true;
}

// An entry not in use answers false, which keeps the caller from counting it as expired again. The
// idle limit is inclusive: with 10 resident frames, an entry last used in frame 90 survives frame
// 100 and expires in frame 101. A resident setting below 1 acts as 1, and a projected cache size
// of zero or less expires every entry in use.
bool RB_ShadowMapProjectedEntryExpires(const projectedShadowMapCacheEntry_t &entry, int frame, int residentFrames) {
	if (!entry.inUse) {
		return false;
	}
	const int64_t idle = int64_t(frame) - entry.lastUsedFrame;
	return !RB_ShadowMapProjectedCacheEntryStorageValid(&entry) || r_shadowMapProjectedCacheSize.GetInteger() <= 0 ||
	       idle > std::max(1, residentFrames);
}

// The slot number comes from the entry's address, so the reference must be to an element of
// g_pointShadowMapCache itself; a copy would make the subtraction meaningless. Lowering the slot
// limit expires the entries beyond it whatever their age.
bool RB_ShadowMapPointEntryExpires(const pointShadowMapCacheEntry_t &entry, int slotLimit, int frame,
                                   int residentFrames) {
	if (!entry.inUse) {
		return false;
	}
	const int64_t idle = int64_t(frame) - entry.lastUsedFrame;
	return !RB_ShadowMapPointCacheEntryStorageValid(&entry) || (&entry - g_pointShadowMapCache) >= slotLimit ||
	       idle > std::max(1, residentFrames);
}

bool RB_ShadowMapReportDue(const viewDef_s *view, int frame) {
	if (!r_useShadowMap.GetBool() || !CacheViewMayReport(view) || r_shadowMapReport.GetInteger() < 1) {
		return false;
	}
	// With the starting value INT_MIN, frame 0 gives a distance of 2147483648, one more than an
	// int can hold. An interval below 1 acts as 1, so two views in the same frame cannot both be
	// due.
	const int64_t since = int64_t(frame) - g_shadowMapLastReportFrame;
	return since >= std::max(1, r_shadowMapReportInterval.GetInteger());
}

void RB_ShadowMapStatsReset() {
	const viewDef_s *view = backEnd.viewDef;
	const int frame = backEnd.frameCount;
	g_shadowMapStats = shadowMapStats_s{};
	// This has to precede the expiry loops: entries of a former world are released here first, so
	// they are not counted in entriesExpired.
	RB_ShadowMapPrepareCacheView(view);
	g_shadowMapStats.csm = r_shadowMapCSM.GetBool();
	g_shadowMapStats.projectedCSM = r_shadowMapProjectedCSM.GetBool();
	g_shadowMapStats.cascadeCount = CacheClamp(r_shadowMapCascadeCount.GetInteger(), 1, SHADOW_MAP_MAX_CASCADES);
	RB_ShadowMapIdleReclaim();
	// A subview leaves the running counters alone, so its work is shown in the next main view's
	// stats. A null view is handled like a main view.
	if (view == nullptr || !view->subview) {
		g_shadowMapStats.subviewUpdates = g_shadowMapSubviewUpdates;
		g_shadowMapStats.subviewReuses = g_shadowMapSubviewReusePasses;
		g_shadowMapStats.subviewFallbacks = g_shadowMapSubviewFallbackPasses;
		g_shadowMapSubviewUpdates = 0;
		g_shadowMapSubviewReusePasses = 0;
		g_shadowMapSubviewFallbackPasses = 0;
	}
	RB_ShadowMapColorSwitch();

	const int resident = r_shadowMapResidentFrames.GetInteger();
	for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		if (RB_ShadowMapProjectedEntryExpires(entry, frame, resident)) {
			entry.inUse = false;
			g_shadowMapStats.entriesExpired++;
		}
	}
	const int slotLimit = RB_ShadowMapPointCacheSlotLimit();
	for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		if (RB_ShadowMapPointEntryExpires(entry, slotLimit, frame, resident)) {
			entry.inUse = false;
			g_shadowMapStats.entriesExpired++;
		}
	}
	// The loops above release entries by flag alone, so an active pointer may now name a released
	// entry. Dropping it here keeps that entry from being taken for current content.
	if (g_activeProjectedShadowMapCache != nullptr && !g_activeProjectedShadowMapCache->inUse) {
		g_activeProjectedShadowMapCache = nullptr;
	}
	if (g_activePointShadowMapCache != nullptr && !g_activePointShadowMapCache->inUse) {
		g_activePointShadowMapCache = nullptr;
	}
	// Runs after the expiry, so the entries released above are already marked free.
	RB_ShadowMapCountCacheSlots();

	// Cleared on each reset, so the flag holds for the one view that was found due and not for
	// later views of the same frame.
	g_shadowMapReportThisFrame = false;
	if (RB_ShadowMapReportDue(view, frame)) {
		g_shadowMapLastReportFrame = frame;
		g_shadowMapReportThisFrame = true;
	}
	// Timer queries are polled just for a view that reports; other views skip the work.
	if (g_shadowMapReportThisFrame && RB_ShadowMapGpuTimerQueriesAvailable()) {
		RB_ShadowMapPollGpuTimerQueries();
	}
}

// The score adds up content age, screen area, a bonus for a view inside the light and the
// planner's own priority if there is one. Content 10 frames old, a 640x480 scissor and a view
// inside the light give 10*512 + 307200/32 + 8192 = 22912.
int64_t RB_ShadowMapAdmissionPriority(int frame, int newestContentFrame, int scissorWidth, int scissorHeight,
                                      bool viewInside, const int *descriptorPriority) {
	int64_t priority;
	if (newestContentFrame == INT_MIN) {
		// Equal to the largest age share, 64*512, so a light with no map ranks level with one
		// whose map is 64 or more frames old, other things being equal.
		priority = 32768;
	} else {
		// The clamp turns a content frame later than the current one into age 0 and stops very old
		// content from outweighing every other term.
		const int64_t age = std::clamp<int64_t>(int64_t(frame) - newestContentFrame, 0, 64);
		priority = age * 512;
	}
	// Area can outweigh age: a 1920x1080 scissor adds 64800, more than the share for missing
	// content. The product is formed in 64 bits, and an empty or inverted scissor adds nothing.
	if (scissorWidth > 0 && scissorHeight > 0) {
		priority += int64_t(scissorWidth) * scissorHeight / 32;
	}
	if (viewInside) {
		priority += 8192;
	}
	if (descriptorPriority != nullptr) {
		priority += *descriptorPriority;
	}
	return priority;
}

// Returns -1 when no limit is needed, and then admitted is left unwritten; otherwise returns how
// many light indexes were stored. The candidates array is compacted and sorted in place, so the
// caller must not rely on its order afterwards. With a budget of 4 and lights needing 3, 2 and 1
// in priority order, the first is taken, the second skipped and the third taken, leaving 0.
int RB_ShadowMapAdmitCandidates(shadowMapAdmissionCandidate_s *candidates, int count, int budget,
                                int admitted[SHADOW_MAP_MAX_ADMISSIONS], int &remaining) {
	remaining = budget;
	// Only lights that need a render compete, at most the first 128 of them.
	int kept = 0;
	int64_t total = 0;
	for (int i = 0; i < count && kept < SHADOW_MAP_MAX_ADMISSIONS; i++) {
		if (candidates[i].renders > 0) {
			total += candidates[i].renders;
			// The write position never passes the read position, so compacting in place cannot
			// overwrite a candidate that has not been read yet.
			candidates[kept++] = candidates[i];
		}
	}
	count = kept;
	// When the whole demand fits, ranking would change nothing, so the caller is told to run
	// without an admission list.
	if (budget < 1 || count <= 0 || budget >= total) {
		return -1;
	}
	// Equal priorities fall back to the lower light index, so the choice does not depend on the
	// order of the view's light list and lights do not swap places from view to view.
	std::stable_sort(candidates, candidates + count,
	                 [](const shadowMapAdmissionCandidate_s &a, const shadowMapAdmissionCandidate_s &b) {
		                 if (a.priority != b.priority) {
			                 return a.priority > b.priority;
		                 }
		                 return a.lightIndex < b.lightIndex;
	                 });
	int numAdmitted = 0;
	for (int i = 0; i < count && remaining > 0; i++) {
		// The first light in order is admitted even if it needs more than the budget; otherwise a
		// light needing 6 renders could never be updated under a budget of 4. The remainder is
		// then held at 0, which ends the loop. After that, lights that are too large are skipped
		// and smaller ones may still use what is left.
		if (candidates[i].renders <= remaining || numAdmitted == 0) {
			admitted[numAdmitted++] = candidates[i].lightIndex;
			remaining = std::max(0, remaining - candidates[i].renders);
		}
	}
	return numAdmitted;
}

void RB_ShadowMapBuildUpdateAdmissions() {
	// Cleared before the early returns, so a view that needs no budgeting does not inherit the
	// former view's list.
	g_shadowMapAdmissionsActive = false;
	g_shadowMapAdmittedLightCount = 0;
	const int budget = r_shadowMapMaxUpdatesPerView.GetInteger();
	const viewDef_s *view = backEnd.viewDef;
	// A subview is exempt whenever the subview policy is above 0; no admission list is built for
	// it here.
	if (budget < 1 || view == nullptr || view->lights == nullptr ||
	    (view->subview && r_shadowMapSubviewPolicy.GetInteger() > 0)) {
		return;
	}
	shadowMapAdmissionCandidate_s candidates[SHADOW_MAP_MAX_ADMISSIONS];
	int count = 0;
	// The walk stops once the array is full, so lights further down the list are not ranked at
	// all.
	for (const viewLight_s *light = view->lights; light != nullptr && count < SHADOW_MAP_MAX_ADMISSIONS;
	     light = light->next) {
		shadowMapArb2CacheEstimate_s estimate;
		if (!RB_ShadowMapEstimateArb2CacheOwnership(light, view, estimate)) {
			continue;
		}
		// Updates already refused for budget are added back, because the ranking needs the light's
		// full demand and not the part that happened to fit.
		const int renders = estimate.admittedUpdates + estimate.overBudget;
		if (renders <= 0) {
			continue;
		}
		const modernShadowLightDescriptor_s *descriptor = R_ModernShadowPlanner_DescriptorForLight(light);
		// The rectangle's edges are inclusive, hence the + 1 below: left 0 and right 639 make 640
		// pixels. A rectangle with right below left comes out as zero or less and scores no area.
		const kaScreenRect &scissor = light->clipRect;
		candidates[count].lightIndex = estimate.lightIndex;
		candidates[count].renders = renders;
		candidates[count].priority = RB_ShadowMapAdmissionPriority(
		    backEnd.frameCount, NewestContentFrame(light), scissor.right - scissor.left + 1,
		    scissor.top - scissor.bottom + 1, light->eyeInsideVolume,
		    descriptor != nullptr ? &descriptor->priority : nullptr);
		count++;
	}
	int remaining = 0;
	const int admitted = RB_ShadowMapAdmitCandidates(candidates, count, budget, g_shadowMapAdmittedLightIndexes, remaining);
	// A negative result means everyone fits, so admissions stay inactive; an active list with no
	// lights in it would mean the opposite.
	if (admitted < 0) {
		return;
	}
	g_shadowMapAdmittedLightCount = admitted;
	g_shadowMapAdmissionsActive = true;
}

// Fills the whole record even when the answer is false. True means that the projected depth, the
// point cube or at least one moment image is bound; a bound atlas alone does not count.
bool RB_ShadowMapTextureBindings(rendererShadowTextureBindings_s &bindings) {
	bindings = {};
	bindings.pointSlotLightIndex = -1;
	bindings.pointSlotContentFrame = -1;
	bindings.projectedDepthCompare = RB_ShadowMapDepthCompareEnabled();
	bindings.pointDepthCompare = RB_PointShadowMapDepthCompareEnabled();
	bindings.pointHighPrecision = r_shadowMapPointHighPrecision.GetBool();
	bindings.translucentDensity = r_shadowMapTranslucentDensity.GetFloat();
	bindings.translucentFilterRadius = r_shadowMapTranslucentFilterRadius.GetFloat();
	bindings.translucentMinVariance = r_shadowMapTranslucentMinVariance.GetFloat();
	bindings.translucentBleedReduction = r_shadowMapTranslucentBleedReduction.GetFloat();

	CacheFillBinding(bindings.projectedDepth, g_shadowMapDepthImage, GL_TEXTURE_2D, g_shadowMapRenderTexture, true);
	bindings.projectedDepthBound = bindings.projectedDepth.bound;
	CacheFillBinding(bindings.atlas, g_shadowMapAtlasDepthImage, GL_TEXTURE_2D, g_shadowMapAtlasRenderTexture, true);
	bindings.atlasBound = bindings.atlas.bound;
	const bool pointReady = RB_ShadowMapActivePointCacheContentReady();
	// The colour cube is preferred when there is one, and the depth cube stands in for it
	// otherwise.
	const kaImage *cube = g_pointShadowMapColorImage != nullptr ? g_pointShadowMapColorImage : g_pointShadowMapDepthImage;
	CacheFillBinding(bindings.pointCube, cube, GL_TEXTURE_CUBE_MAP, g_pointShadowMapRenderTexture, pointReady);
	bindings.pointCubeBound = bindings.pointCube.bound;
	// The active entry is dereferenced with the bound flag as its sole guard, so a binding filled
	// with bind false must never come out bound.
	if (bindings.pointCubeBound) {
		bindings.pointSlotLightIndex = g_activePointShadowMapCache->lightIndex;
		bindings.pointSlotSignature = g_activePointShadowMapCache->signature;
		bindings.pointSlotContentFrame = g_activePointShadowMapCache->renderedFrame;
	}
	const bool projectedMoments = RB_ProjectedTranslucentShadowEnabled();
	const bool pointMoments = RB_PointTranslucentShadowEnabled();
	// Both flags start true and are narrowed in the loop, so a translucent set counts as bound
	// only if all three of its moment images are.
	bindings.projectedTranslucentBound = true;
	bindings.pointTranslucentBound = true;
	for (int i = 0; i < 3; i++) {
		CacheFillBinding(bindings.projectedMoments[i], g_translucentShadowMomentImages[i], GL_TEXTURE_2D,
		            g_translucentShadowMapRenderTexture, projectedMoments);
		CacheFillBinding(bindings.pointMoments[i], g_pointTranslucentShadowMomentImages[i], GL_TEXTURE_CUBE_MAP,
		            g_pointTranslucentShadowMapRenderTexture, pointMoments);
		bindings.projectedTranslucentBound = bindings.projectedTranslucentBound && bindings.projectedMoments[i].bound;
		bindings.pointTranslucentBound = bindings.pointTranslucentBound && bindings.pointMoments[i].bound;
	}
	// Here one moment image is enough, unlike the flags above, which need all three.
	bool momentBound = false;
	for (int i = 0; i < 3; i++) {
		momentBound = momentBound || bindings.projectedMoments[i].bound || bindings.pointMoments[i].bound;
	}
	return bindings.projectedDepthBound || bindings.pointCubeBound || momentBound;
}

// A negative generation means no successful check is on record. A generation from an earlier GL
// context fails the comparison, so resources are not taken as good after the context is recreated.
bool RB_ShadowMapResourcesKnownGood(bool point) {
	const int32_t generation = point ? g_shadowMapPointResourcesOkGeneration : g_shadowMapProjectedResourcesOkGeneration;
	return generation >= 0 && generation == tr.glContextGeneration;
}

// On false, slot still holds the light index, with found left unset. Success copies the entry's
// values out, so slot does not follow later changes to the cache.
bool RB_ShadowMapProjectedAtlasSlotForLight(const viewLight_s *light, const viewDef_s *view,
                                            shadowMapArb2AtlasSlot_s &slot) {
	slot = {};
	slot.lightIndex = CacheLightIndex(light);
	if (slot.lightIndex < 0 || !CacheMapKeyMatches(view)) {
		return false;
	}
	const kaImage *atlas = g_shadowMapAtlasDepthImage;
	const kaRenderTexture *target = g_shadowMapAtlasRenderTexture;
	// The atlas must be a loaded 2D depth image and not the default substitute; the cell size must
	// be positive because all placement below is scaled by it.
	if (atlas == nullptr || !atlas->IsLoaded() || atlas->defaulted || atlas->opts.textureType != TT_2D ||
	    (atlas->opts.format != FMT_DEPTH && atlas->opts.format != FMT_DEPTH_STENCIL) || target == nullptr ||
	    g_shadowMapAtlasCellSize <= 0) {
		return false;
	}
	// The signature is built afresh for this light and view, so an entry stored under a different
	// one is not returned.
	const int signature = RB_ShadowMapBuildPassSignatureForView(light, view, SHADOW_MAP_PASS_GLOBAL, false, false);
	const projectedShadowMapCacheEntry_t *entry =
	    RB_ShadowMapFindProjectedCacheEntry(slot.lightIndex, SHADOW_MAP_PASS_GLOBAL, signature);
	const int width = atlas->opts.width;
	const int height = atlas->opts.height;
	const int cell = g_shadowMapAtlasCellSize;
	// The entry's square of cells must lie inside the atlas as it is now. With 512-pixel cells in
	// a 4096-pixel atlas, cellX 6 with span 2 ends exactly at 4096 and passes; cellX 7 would end
	// at 4608 and fails. The sum is widened before it is multiplied, so large values cannot
	// overflow.
	if (entry == nullptr || !entry->state.valid || entry->span <= 0 || entry->cellX < 0 || entry->cellY < 0 ||
	    width <= 0 || height <= 0 || (int64_t(entry->cellX) + entry->span) * cell > width ||
	    (int64_t(entry->cellY) + entry->span) * cell > height) {
		return false;
	}
	slot.found = true;
	slot.signature = entry->signature;
	slot.atlasGeneration = entry->atlasIdentity;
	slot.cellX = entry->cellX;
	slot.cellY = entry->cellY;
	slot.span = entry->span;
	slot.cellEdge = cell;
	slot.atlasWidth = width;
	slot.atlasHeight = height;
	slot.tileEdge = entry->tileSize;
	slot.tilesPerSide = entry->tilesPerSide;
	slot.cascadeCount = CacheClamp(entry->cascadeCount, 1, SHADOW_MAP_MAX_CASCADES);
	slot.contentFrame = entry->storedFrame;
	slot.lastUsedFrame = entry->lastUsedFrame;
	// The stored rectangles are relative to the entry's own block of tiles, and this block is
	// scaled and moved into the atlas. With a 4096-pixel atlas, 512-pixel cells, cellX 2 and 2
	// tiles of 512 per side, the block is 0.25 wide and starts at 0.25, so a local u of 0.5
	// becomes 0.375.
	const double blockW = double(entry->tileSize) * entry->tilesPerSide / width;
	const double blockH = double(entry->tileSize) * entry->tilesPerSide / height;
	const double originU = double(cell) * entry->cellX / width;
	const double originV = double(cell) * entry->cellY / height;
	// All cascade rectangles are converted, also those past slot.cascadeCount, so readers must
	// stop at the count. The origin is added to all four components, which makes them two corners
	// and not a corner and a size.
	for (int c = 0; c < SHADOW_MAP_MAX_CASCADES; c++) {
		const float *r = entry->state.projectedAtlasRect[c];
		slot.atlasRects[c][0] = float(originU + blockW * r[0]);
		slot.atlasRects[c][1] = float(originV + blockH * r[1]);
		slot.atlasRects[c][2] = float(originU + blockW * r[2]);
		slot.atlasRects[c][3] = float(originV + blockH * r[3]);
	}
	return true;
}

// The caller passes back what the lookup gave it. The entry may have been stored again elsewhere
// in the meantime, so its generation and cells are compared, and a mismatch leaves its idle clock
// untouched.
void RB_ShadowMapProjectedAtlasSlotMarkUsed(int lightIndex, int signature, uint64_t atlasGeneration, int cellX,
                                            int cellY, int span) {
	projectedShadowMapCacheEntry_t *entry =
	    RB_ShadowMapFindProjectedCacheEntry(lightIndex, SHADOW_MAP_PASS_GLOBAL, signature);
	if (entry != nullptr && entry->atlasIdentity == atlasGeneration && entry->cellX == cellX && entry->cellY == cellY &&
	    entry->span == span) {
		entry->lastUsedFrame = backEnd.frameCount;
	}
}

// Looks at the active cube alone and does not search the other slots, so a light can have a valid
// cube in the cache and still get false here.
bool RB_ShadowMapPointCubeForLight(const viewLight_s *light, const viewDef_s *view, shadowMapArb2PointCube_s &cube) {
	cube = {};
	cube.lightIndex = CacheLightIndex(light);
	if (cube.lightIndex < 0 || !CacheMapKeyMatches(view) || !RB_ShadowMapActivePointCacheContentReady()) {
		return false;
	}
	const pointShadowMapCacheEntry_t *entry = g_activePointShadowMapCache;
	const int signature = RB_ShadowMapBuildPassSignatureForView(light, view, SHADOW_MAP_PASS_GLOBAL, true, false);
	// Besides belonging to this light, the cube must match the present signature, face size,
	// precision and projection; a changed cvar therefore rejects it at once, before it expires.
	if (entry->lightIndex != cube.lightIndex || entry->passKind != SHADOW_MAP_PASS_GLOBAL ||
	    entry->signature != signature || entry->faceSize != CacheFaceSize() ||
	    entry->highPrecision != r_shadowMapPointHighPrecision.GetBool() ||
	    !RB_ShadowMapPointCacheEntryProjectionMatches(entry, light)) {
		return false;
	}
	cube.found = true;
	cube.signature = entry->signature;
	cube.faceEdge = entry->faceSize;
	cube.highPrecision = entry->highPrecision;
	cube.contentFrame = entry->renderedFrame;
	return true;
}

// The light index is the only thing checked, so this belongs right after a successful lookup,
// while the same cube is still active.
void RB_ShadowMapPointCubeMarkUsed(int lightIndex) {
	if (RB_ShadowMapActivePointCacheContentReady() && g_activePointShadowMapCache->lightIndex == lightIndex) {
		g_activePointShadowMapCache->lastUsedFrame = backEnd.frameCount;
	}
}

// Works out the tile layout for a light without rendering anything. The tileEdge argument matters
// for projected lights only; point lights take the cube face size.
bool RB_ShadowMapBuildArb2ParityState(const viewLight_s *light, const viewDef_s *view, int tileEdge,
                                      shadowMapArb2ParityState_s &state) {
	state = {};
	R_ShadowMapResetProjectedLightState(state.projectedState);
	state.fallbackDetail = -1;
	if (light == nullptr) {
		return false;
	}
	const shadowMapLightClassification_s lightClass = R_ClassifyShadowMapLight(light);
	state.point = lightClass.usesPointCube;
	state.projected = !state.point;
	state.csm = lightClass.cascaded;
	state.requestedCascades = std::max(1, lightClass.cascadeCount);
	state.cascades = std::max(1, lightClass.cascadeCount);
	state.tiles = std::max(1, lightClass.mapCount);
	state.tilesPerSide = std::max(1, lightClass.tilesPerSide);
	if (state.point) {
		// A point light always has six faces, laid out three per side, whatever the classification
		// said about cascades.
		state.requestedCascades = state.cascades = 1;
		state.tiles = 6;
		state.tilesPerSide = 3;
		state.csm = false;
		state.tileEdge = CacheFaceSize();
		state.valid = true;
		return true;
	}
	// 4096 stands in when the GL limit is not known. The tiles must fit side by side in one
	// texture: at 4096 with 3 per side, the largest tile is 1365.
	const int maxTexture = glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : 4096;
	const int largest = maxTexture / state.tilesPerSide;
	// Without this test the clamp below would get an upper bound under its lower one and return
	// 128, a tile too large for the texture.
	if (largest < 128) {
		return false;
	}
	state.tileEdge = CacheClamp(tileEdge, 128, largest);
	R_BuildShadowMapProjectedLightState(light, view, state.tileEdge, state.projectedState);
	// Set before the validation, so a caller can tell a state that was built and rejected from one
	// that was never built.
	state.projectedStateBuilt = true;
	const char *reason = nullptr;
	if (!RB_ShadowMapValidateProjectedStateContract(light, state.projectedState, &reason)) {
		return false;
	}
	const shadowMapProjectedLightState_s &built = state.projectedState;
	// The counts from the classification are replaced by those of the built state, which is what
	// the light would really use.
	state.requestedCascades = std::max(1, built.requestedCascades);
	state.cascades = CacheClamp(built.cascadeCount, 1, SHADOW_MAP_MAX_CASCADES);
	state.tiles = state.cascades;
	state.tilesPerSide = std::max(1, built.atlasGrid);
	state.fallback = built.fallbackCascade >= 0;
	state.fallbackDetail = built.fallbackReason;
	state.valid = true;
	return true;
}

// The cache counts are filled in before any early return, so they can be read even when the
// estimate is not valid. The return value equals estimate.valid.
bool RB_ShadowMapEstimateArb2CacheOwnership(const viewLight_s *light, const viewDef_s *view,
                                            shadowMapArb2CacheEstimate_s &estimate) {
	estimate = {};
	estimate.lightIndex = CacheLightIndex(light);
	estimate.point = light != nullptr && light->isPoint;
	estimate.staticCache = r_shadowMapStaticCache.GetBool();
	estimate.usableProjectedEntries =
	    r_shadowMapProjectedCacheSize.GetInteger() > 0 ? SHADOW_MAP_PROJECTED_CACHE_ENTRIES : 0;
	estimate.validProjectedEntries = CacheValidProjectedEntries();
	estimate.pointSlotLimit = RB_ShadowMapPointCacheSlotLimit();
	estimate.validPointEntries = CacheValidPointEntries(estimate.pointSlotLimit);
	if (light == nullptr || light->def == nullptr || !r_useShadowMap.GetBool() || !r_shadows.GetBool() ||
	    RB_ShadowMapLightPolicySupportReason(light) != 0 || glConfig.maxTextureUnits < 6 ||
	    glConfig.maxTextureImageUnits < 6) {
		return false;
	}
	// Without receivers in either chain there is nothing to shadow, so no pass is estimated.
	if (light->localInteractions == nullptr && light->globalInteractions == nullptr) {
		return false;
	}
	if (estimate.point && !glConfig.hasCubeMap) {
		return false;
	}
	// Provisional: the pass count decides at the end, and a light for which neither call recorded
	// a pass ends up not valid.
	estimate.valid = true;
	// The chains in the light loop's roles: the global ones shadow every receiver, the local ones
	// only the global receivers.
	RB_ShadowMapEstimateArb2CachePass(light, view, estimate, SHADOW_MAP_PASS_LOCAL, estimate.point,
	                                  light->staticGlobalCasters, nullptr, light->dynamicGlobalCasters, nullptr,
	                                  light->globalShadows, nullptr, light->localInteractions);
	bool translucentPlanned = false;
	const drawSurf_s *globalReceivers = RB_ShadowMapGlobalReceiverPlanningChain(light, translucentPlanned);
	RB_ShadowMapEstimateArb2CachePass(light, view, estimate, SHADOW_MAP_PASS_GLOBAL, estimate.point,
	                                  light->staticGlobalCasters, light->staticLocalCasters, light->dynamicGlobalCasters,
	                                  light->dynamicLocalCasters, light->globalShadows, light->localShadows,
	                                  globalReceivers);
	estimate.valid = estimate.passes >= 1;
	return estimate.valid;
}

void RB_ResetAppleGL21RouteCounters() {
	for (int &count : g_appleGL21RouteCounts) {
		count = 0;
	}
	g_appleGL21RouteSummaryPrinted = false;
}

void RB_ReportAppleGL21RouteCounters() {
	if (g_appleGL21RouteSummaryPrinted) {
		return;
	}
	const int *c = g_appleGL21RouteCounts;
	// Returning without setting the flag means that a call made before any draw does not use up
	// the single printout; it stays available until draws have been counted.
	if (c[APPLE_GL21_ROUTE_GLSL_DRAWS] + c[APPLE_GL21_ROUTE_ARB_FALLBACKS] <= 0) {
		return;
	}
	common->Printf("Apple GL 2.1 interaction routes: glsl=%d simpleARB=%d (customGLSL=%d gpuPosed=%d unprepared=%d)\n",
	               c[APPLE_GL21_ROUTE_GLSL_DRAWS], c[APPLE_GL21_ROUTE_ARB_FALLBACKS],
	               c[APPLE_GL21_ROUTE_CUSTOM_GLSL_FALLBACKS], c[APPLE_GL21_ROUTE_PACKED_OR_NO_GEOMETRY_FALLBACKS],
	               c[APPLE_GL21_ROUTE_OTHER_FALLBACKS]);
	g_appleGL21RouteSummaryPrinted = true;
}

bool RB_GLSLInteractionVertexCache(const drawSurf_s *surface, const kaDrawVert *&vertices) {
	return RB_GLSLPrepareInteractionVertexCache(surface, vertices);
}

// A surface without triangles also answers true, so false is the answer that promises triangles
// are there to read.
bool RB_GLSLSurfaceUsesGPUPosedGeometry(const drawSurf_s *surface) {
	if (surface == nullptr || surface->triangles == nullptr) {
		return true;
	}
	const srfTriangles_s *tri = surface->triangles;
	// Skinned source vertices count only with a positive number of them, while a draw-vertex
	// pointer is enough by itself.
	const auto posed = [](const srfTriangles_s *t) {
		return t != nullptr && (t->gpuSkinDrawVerts != nullptr || (t->gpuSkinVerts != nullptr && t->numGpuSkinVerts > 0));
	};
	// The source surface is tested as well, because a derived surface may have no GPU data of its
	// own while the one it came from does.
	return posed(tri) || posed(tri->sourceSurface);
}

namespace {

// Both caster drawers on a complete and two incomplete casters, with nothing written, and the
// point-face test on a caster whose model matrix scales its bounds.
bool SelfTestCasters(const viewLight_s &light) {
	shadowMapSelfTestSurface_s complete;
	shadowMapSelfTestSurface_s noGeometry;
	noGeometry.surf.triangles = nullptr;
	shadowMapSelfTestSurface_s empty;
	empty.tri.numIndexes = 0;

	// Both caster programs are swapped for empty records during the test, so the result does not
	// depend on which programs are loaded; they are put back below.
	const glslProgramRecord_s savedProjected = g_shadowMapCasterProgram;
	const glslProgramRecord_s savedPoint = g_pointShadowCasterProgram;
	g_shadowMapCasterProgram = RB_EmptyGLSLProgramRecord();
	g_pointShadowCasterProgram = RB_EmptyGLSLProgramRecord();
	// The initial values matter if a query fails, since GL then leaves the array unwritten and the
	// restore would otherwise use garbage.
	GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
	GLboolean depthMask = GL_TRUE;
	glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
	// Colour and depth writes are off because the complete casters go through the real drawers,
	// which would otherwise mark whatever target is bound.
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	glDepthMask(GL_FALSE);
	float modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
	const float faceMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// An empty chain counts as complete, whereas a caster without triangles or without indexes
	// makes the drawer report failure. The result is collected in ok and not returned at once,
	// because the GL state still has to be restored.
	bool ok = RB_ShadowMapDrawCasterChain(nullptr, 0, false) && RB_ShadowMapDrawCasterChain(&complete.surf, 0, false) &&
	          !RB_ShadowMapDrawCasterChain(&noGeometry.surf, 0, false) &&
	          !RB_ShadowMapDrawCasterChain(&empty.surf, 0, false);
	ok = ok && RB_PointShadowMapDrawCasterChain(nullptr, faceMatrix, 0) &&
	     RB_PointShadowMapDrawCasterChain(&complete.surf, faceMatrix, 0) &&
	     !RB_PointShadowMapDrawCasterChain(&noGeometry.surf, faceMatrix, 0) &&
	     !RB_PointShadowMapDrawCasterChain(&empty.surf, faceMatrix, 0);
	// This loads into whichever matrix stack is current, so it relies on the modelview stack being
	// selected here.
	glLoadMatrixf(modelView);
	glDepthMask(depthMask);
	glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
	g_shadowMapCasterProgram = savedProjected;
	g_pointShadowCasterProgram = savedPoint;
	// The drawers may have left this pointing at the space of a test surface that dies with this
	// function; null makes sure it is not compared or read later.
	backEnd.currentSpace = nullptr;

	// A unit box 200 units up the light's +y axis: scaled by 150 it reaches into the +x face;
	// unscaled it lies outside it. Neither is outside the +y face.
	const float boundsMin[3] = {-1.0f, -1.0f, -1.0f};
	const float boundsMax[3] = {1.0f, 1.0f, 1.0f};
	// Matrices are column-major, with the offset in elements 12 to 14. Scaled, the box covers x
	// from -150 to 150 and y from 50 to 350, so at x 150, y 50 it lies in the +x face. Unscaled, x
	// reaches just 1 while y starts at 199, so it stays clear of that face.
	float scaled[16] = {150, 0, 0, 0, 0, 150, 0, 0, 0, 0, 150, 0, 0, 200, 0, 1};
	float unscaled[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 200, 0, 1};
	for (float *m : {scaled, unscaled}) {
		// The matrices are moved to the light's origin, so the test also fails if the light's
		// position is not subtracted.
		m[12] += light.globalOrigin[0];
		m[13] += light.globalOrigin[1];
		m[14] += light.globalOrigin[2];
	}
	ok = ok && !R_ShadowMapCasterOutsidePointFace(&light, scaled, boundsMin, boundsMax, 0) &&
	     R_ShadowMapCasterOutsidePointFace(&light, unscaled, boundsMin, boundsMax, 0) &&
	     !R_ShadowMapCasterOutsidePointFace(&light, scaled, boundsMin, boundsMax, 2) &&
	     !R_ShadowMapCasterOutsidePointFace(&light, unscaled, boundsMin, boundsMax, 2);
	return ok;
}

// The receivers' eligibility and the fallback count of a chain of every kind.
bool SelfTestReceivers(const kaMaterial *material, const float *registers) {
	if (!R_MaterialCustomGLSLReceiverHelperSelfTest()) {
		common->Printf("ARB2 receiver fallback self-test failed: custom GLSL material helper mismatch\n");
		return false;
	}
	shadowMapSelfTestSurface_s ordinary, skinned, skinnedBase, classicMD5R, generated, invalid;
	float skinToModel[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
	// skinnedBase is left out because it serves purely as the source of skinned and is never part
	// of the chain.
	for (shadowMapSelfTestSurface_s *s : {&ordinary, &skinned, &classicMD5R, &generated, &invalid}) {
		s->surf.surfMaterial = material;
		s->surf.registers = registers;
	}
	// CPU-skinned: posed from a base surface; a classic MD5R surface carries its joint transforms.
	skinned.tri.sourceSurface = &skinnedBase.tri;
	classicMD5R.tri.skinToModelTransforms = skinToModel;
	classicMD5R.tri.numSkinToModelTransforms = 1;
	int packedMesh = 0;
	// The reference is merely the address of a local int, so the eligibility check must not read a
	// mesh through it.
	generated.tri.packedMeshRef = &packedMesh;
	invalid.surf.surfMaterial = nullptr;
	const drawSurf_s *chain[] = {&ordinary.surf, &skinned.surf, &classicMD5R.surf, &generated.surf, &invalid.surf};
	// Stops one short of the end: five surfaces need four links, and the last one keeps its own
	// end of chain.
	for (size_t i = 0; i + 1 < sizeof(chain) / sizeof(chain[0]); i++) {
		const_cast<drawSurf_s *>(chain[i])->nextInChain = chain[i + 1];
	}
	const bool eligible = RB_SurfaceShadowMapReceiverFallbackReason(&ordinary.surf) == SHADOW_MAP_RECEIVER_ELIGIBLE;
	const bool skinnedEligible =
	    RB_SurfaceShadowMapReceiverFallbackReason(&skinned.surf) == SHADOW_MAP_RECEIVER_ELIGIBLE;
	const bool md5rEligible =
	    RB_SurfaceShadowMapReceiverFallbackReason(&classicMD5R.surf) == SHADOW_MAP_RECEIVER_ELIGIBLE;
	const int generatedReason = RB_SurfaceShadowMapReceiverFallbackReason(&generated.surf);
	int counts[3];
	// Of the five surfaces three are eligible. The other two should be counted as one invalid, no
	// custom and one generated, for a total of 2.
	const int count = RB_CountShadowMapReceiverFallbackSurfaces(chain[0], counts);
	if (!eligible || !skinnedEligible || !md5rEligible || generatedReason != SHADOW_MAP_RECEIVER_GENERATED_SKINNED ||
	    count != 2 || counts[0] != 1 || counts[1] != 0 || counts[2] != 1) {
		common->Printf("ARB2 receiver fallback self-test failed: eligible=%d skinnedEligible=%d "
		               "classicMD5REligible=%d generatedReason=%s count=%d invalid=%d custom=%d generated=%d\n",
		               eligible ? 1 : 0, skinnedEligible ? 1 : 0, md5rEligible ? 1 : 0,
		               RB_ShadowMapReceiverFallbackReasonName(generatedReason), count, counts[0], counts[1], counts[2]);
		return false;
	}
	return true;
}

// Both cases expect exactly one pass with one fallback receiver; fresh is the number of new map
// renders expected.
bool SelfTestEstimate(const char *what, const shadowMapArb2CacheEstimate_s &estimate, bool valid, int fresh) {
	if (estimate.valid == valid && estimate.passes == 1 && estimate.receiverFallback == 1 &&
	    estimate.admittedUpdates == fresh) {
		return true;
	}
	common->Printf("ARB2 receiver fallback self-test failed: %s valid=%d passes=%d receiverFallback=%d fresh=%d "
	               "stencilOnly=%d unshadowed=%d\n",
	               what, estimate.valid ? 1 : 0, estimate.passes, estimate.receiverFallback,
	               estimate.admittedUpdates, estimate.stencilOnly, estimate.empty);
	return false;
}

// The cache estimate of a light whose receivers partly, then wholly, need the stencil fallback.
bool SelfTestCacheEstimates(viewLight_s &light, const kaMaterial *material, const float *registers) {
	shadowMapSelfTestSurface_s caster, receiver, fallback;
	receiver.surf.surfMaterial = material;
	receiver.surf.registers = registers;
	fallback.surf.surfMaterial = nullptr; // invalid: no material
	light.staticGlobalCasters = &caster.surf; // the chain that shadows the local receivers
	shadowMapArb2CacheEstimate_s estimate;
	// One good receiver is enough to need a map, so one fresh render is expected even though the
	// other receiver falls back.
	receiver.surf.nextInChain = &fallback.surf;
	light.localInteractions = &receiver.surf;
	RB_ShadowMapEstimateArb2CacheOwnership(&light, backEnd.viewDef, estimate);
	if (!SelfTestEstimate("mixed estimate", estimate, true, 1)) {
		return false;
	}
	// With no receiver left that can sample a map, the pass still counts and the estimate stays
	// valid, but no render should be planned.
	light.localInteractions = &fallback.surf;
	RB_ShadowMapEstimateArb2CacheOwnership(&light, backEnd.viewDef, estimate);
	return SelfTestEstimate("all-fallback estimate", estimate, true, 0);
}

} // namespace

// Returns false only when a check really fails; checks that cannot run for lack of a world, a
// material or light support are skipped and leave the result as it is.
bool RB_ShadowMapArb2ReceiverFallbackSelfTest() {
	// The backend's light and the projected state are saved because the tests overwrite them. All
	// paths lead to the restore at the end, which also keeps the backend from holding a pointer to
	// the local light.
	const viewLight_s *savedLight = backEnd.vLight;
	const shadowMapProjectedLightState_s savedState = g_projectedShadowMapState;

	kaRenderLightLocal definition;
	viewLight_s light;
	light.def = &definition;
	light.globalOrigin = kaVec3(64.0f, -32.0f, 128.0f);
	backEnd.vLight = &light;

	bool passed = SelfTestCasters(light);
	common->Printf("Shadow caster completeness/scaled-bounds self-test %s\n", passed ? "passed" : "FAILED");

	kaMaterial receiverMaterial;
	const float registers[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	if (passed && tr.primaryWorld != nullptr) {
		passed = SelfTestReceivers(&receiverMaterial, registers);
	}
	if (passed) {
		const kaMaterial *shader =
		    declManager != nullptr ? declManager->FindMaterial("lights/defaultProjectedLight", false) : nullptr;
		if (shader == nullptr || shader->IsDefaulted()) {
			common->Printf("ARB2 receiver fallback self-test passed (default material unavailable)\n");
		} else {
			light.lightMaterial = shader;
			const int support = RB_ShadowMapLightPolicySupportReason(&light);
			// An unsupported light would make the estimate invalid for reasons unrelated to
			// receivers, so the step is skipped and the reason printed.
			if (support != 0) {
				common->Printf("ARB2 receiver fallback self-test passed (cache estimate skipped: light support=%s)\n",
				               RB_ShadowMapSupportReasonName(support));
			} else if (SelfTestCacheEstimates(light, &receiverMaterial, registers)) {
				common->Printf("ARB2 receiver fallback self-test passed\n");
			} else {
				passed = false;
			}
		}
	}

	// Has to run on failure as well, which is why the steps above record a failure in passed and
	// do not return.
	g_projectedShadowMapState = savedState;
	backEnd.vLight = savedLight;
	return passed;
}
