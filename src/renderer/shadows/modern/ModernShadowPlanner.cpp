/*
 * Plans once per frame how the shadows of each described view light are drawn: from atlas tiles,
 * from a map already cached, by stencil volumes, or not at all. R_ModernShadowPlanner_PrepareFrame
 * builds one descriptor per light, AssignAtlas sorts the eligible ones by priority and hands out
 * tiles until a budget refuses, and UpdateHistory records who was served or refused. Descriptors
 * and stats are rebuilt with every frame, while the fairness table lives on across frames, so a
 * light refused now carries a higher priority into the next plan. R_ModernShadowPlanner_Init must
 * come before planning, and R_ModernShadowPlanner_PrepareReceiverMaps works on the descriptors of
 * the latest plan.
 */
#include "renderer/shadows/modern/ModernShadowPlanner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "platform/Sys.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/ModernShadowMap.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// Test hook: when true, R_ModernShadowPlanner_PrepareReceiverMaps stops where a failed
// RB_ModernShadowMapsBegin would stop it, and the backend call is not made at all.
bool modernShadowPlannerFailMapsBeginForTest = false;
// Test hook: when set, FillDescriptor asks this function for the cache estimate instead of
// RB_ShadowMapEstimateArb2CacheOwnership. A false result means no estimate is copied into the
// descriptor.
bool (*modernShadowPlannerEstimateForTest)(const viewLight_s *, const viewDef_s *,
                                           shadowMapArb2CacheEstimate_s &) = nullptr;

namespace {

const int MODERN_SHADOW_LIST_GRANULARITY = 16;
const int MODERN_SHADOW_HASH_SIZE = 1024;
const int MODERN_SHADOW_HASH_GRANULARITY = 1024;

// Caps and features are the planner's own copies, taken by Init and zeroed by Shutdown. The
// feature and capability tests here read these copies, so a zeroed state makes planning report
// itself as not enabled.
struct modernShadowPlannerState_s {
	bool initialized;
	renderBackendCaps_s caps;
	renderFeatureSet_s features;
	// Advances only for frames that are both requested and enabled, so frames with the planner off
	// do not age the history. The first planned frame is 1, which leaves 0 free to mean that an
	// event never happened.
	int32_t epoch;     // planned frames
	// Entries at or beyond this index are not searched or indexed. It grows as slots are first
	// taken and falls back only when the table is cleared or a test sets it.
	int32_t highWater; // history entries ever used
};

modernShadowPlannerState_s rg_modernShadowPlanner = {};
kaList<modernShadowLightDescriptor_s> rg_modernShadowDescriptors(MODERN_SHADOW_LIST_GRANULARITY);
// Maps a light's address to its position in the descriptor list. It stores positions rather than
// pointers, so growth of the list does not invalidate it, but it has to be cleared whenever the
// list is emptied.
kaHashIndex rg_modernShadowDescriptorHash(MODERN_SHADOW_HASH_SIZE, MODERN_SHADOW_HASH_GRANULARITY);
modernShadowPlannerFairnessHistory_s rg_modernShadowFairness[MODERN_SHADOW_FAIRNESS_HISTORY];
modernShadowPlannerStats_s rg_modernShadowStats = {};

int LightKey(const viewLight_s *light) {
	// The low four bits are dropped because they vary little between aligned allocations.
	// Narrowing to int may give two lights the same key, so a lookup must still compare the
	// pointers themselves.
	return int(uintptr_t(light) >> 4);
}

int32_t Counter(uint32_t value) {
	// Saturates instead of wrapping: 0xffffffff becomes INT32_MAX, where a plain cast would turn
	// it into -1.
	return int32_t(std::min<uint32_t>(value, INT32_MAX));
}

int ChainLength(const drawSurf_s *chain) {
	int n = 0;
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain) {
		n++;
	}
	return n;
}

// The caster chains of each receiver kind: static, dynamic, then the fallback volumes.
int LocalCasterNodes(const viewLight_s &light) {
	return ChainLength(light.staticLocalCasters) + ChainLength(light.dynamicLocalCasters) +
	       ChainLength(light.localFallbackShadows);
}

int GlobalCasterNodes(const viewLight_s &light) {
	return ChainLength(light.staticGlobalCasters) + ChainLength(light.dynamicGlobalCasters) +
	       ChainLength(light.globalFallbackShadows);
}

void ResetStats(modernShadowPlannerStats_s &stats) {
	stats = modernShadowPlannerStats_s{};
	// Zero is a valid light index and may be a valid class, so these three need -1 to say that no
	// light has been recorded yet.
	stats.throttleMaxLight = -1;
	stats.throttleLastMissLight = -1;
	stats.throttleLastMissClass = -1;
}

// The table's entries by light definition and by light index, so that a light finds its own entry
// without a scan; and the first entry of this epoch that may be free or stale (none becomes free or
// stale within an epoch, so the search for one moves forward only).
kaHashIndex rg_fairnessByDef(MODERN_SHADOW_FAIRNESS_HISTORY, MODERN_SHADOW_FAIRNESS_HISTORY);
kaHashIndex rg_fairnessByIndex(MODERN_SHADOW_FAIRNESS_HISTORY, MODERN_SHADOW_FAIRNESS_HISTORY);
int rg_fairnessReuseCursor = 0;

int DefKey(const void *def) {
	return int(uintptr_t(def) >> 4);
}

// Adds or removes one table entry in both indexes. The keys come from the entry's own fields, so
// an entry must be unlinked before its definition or light index is overwritten; otherwise the old
// links could no longer be found. An unused entry has no links, and an entry lacking a definition
// or a valid index is absent from that one index.
void IndexFairnessEntry(int i, bool link) {
	const modernShadowPlannerFairnessHistory_s &e = rg_modernShadowFairness[i];
	if (!e.used) {
		return;
	}
	if (e.lightDef != nullptr) {
		link ? rg_fairnessByDef.Link(DefKey(e.lightDef), i) : rg_fairnessByDef.Unlink(DefKey(e.lightDef), i);
	}
	if (e.lightIndex >= 0) {
		link ? rg_fairnessByIndex.Link(e.lightIndex, i) : rg_fairnessByIndex.Unlink(e.lightIndex, i);
	}
}

// Rebuilds both indexes from the table itself, which makes it the way back to a consistent state
// after the table or the high water mark was changed as a whole. The cursor goes back to 0 because
// what it knew about the earlier entries no longer holds.
void ReindexFairness() {
	rg_fairnessByDef.Clear();
	rg_fairnessByIndex.Clear();
	for (int i = 0; i < rg_modernShadowPlanner.highWater; i++) {
		IndexFairnessEntry(i, true);
	}
	rg_fairnessReuseCursor = 0;
}

void ClearFairness() {
	std::memset(rg_modernShadowFairness, 0, sizeof(rg_modernShadowFairness));
	// The high water mark must be zero before the reindexing, so that the loop there links nothing
	// and both indexes end up empty.
	rg_modernShadowPlanner.highWater = 0;
	ReindexFairness();
}

void FreeDescriptors() {
	rg_modernShadowDescriptors.Clear();
	rg_modernShadowDescriptorHash.Free();
}

void FillSwitches(modernShadowPlannerStats_s &stats, bool requested) {
	const renderBackendCaps_s &caps = rg_modernShadowPlanner.caps;
	stats.initialized = rg_modernShadowPlanner.initialized;
	// An initialized planner can still be disabled: without the scenePackets feature PrepareFrame
	// reports its status and plans no lights.
	stats.enabled = rg_modernShadowPlanner.initialized && rg_modernShadowPlanner.features.scenePackets;
	stats.requested = requested;
	stats.shadowsCvar = r_shadows.GetInteger() != 0;
	stats.shadowMapCvar = r_useShadowMap.GetInteger() != 0;
	stats.csmCvar = r_shadowMapCSM.GetInteger() != 0;
	stats.projectedCsmCvar = r_shadowMapProjectedCSM.GetInteger() != 0;
	stats.translucentRequested = r_shadowMapTranslucentMoments.GetInteger() != 0;
	// The request alone is not enough: it takes GLSL, nine texture units of both kinds and three
	// draw buffers with three colour attachments. With eight units, translucent casters are still
	// counted but translucentShadows stays false in every descriptor that FillDescriptor fills.
	stats.translucentSupported = stats.translucentRequested && caps.glsl && caps.maxTextureUnits >= 9 &&
	                             caps.maxTextureImageUnits >= 9 && caps.maxDrawBuffers >= 3 &&
	                             caps.maxColorAttachments >= 3;
	stats.debugOverlay = r_shadowMapDebugOverlay.GetInteger() > 0;
	stats.report = r_shadowMapReport.GetInteger() > 0;
	stats.occlusion = r_rendererOcclusion.GetInteger() != 0;
	stats.noQueryStall = true;
	stats.receiverSampling = R_ModernShadowPlanner_ModernReceiverSamplingAvailable();
}

// Resets what is known about a map held by the ARB2 path. The -1 values lie outside what a real
// slot or frame can have, since cell 0 and frame 0 are both valid; the two valid flags are what
// AssignAtlas goes by.
void ClearProvenance(modernShadowLightDescriptor_s &d) {
	d.atlasSlotValid = false;
	d.pointCubeValid = false;
	d.atlasSlotContentKey = 0;
	d.atlasSlotContentFrame = -1;
	d.atlasSlotCellX = d.atlasSlotCellY = d.atlasSlotCellSpan = d.atlasSlotSignature = -1;
	std::memset(d.atlasSlotRects, 0, sizeof(d.atlasSlotRects));
	d.pointCubeSignature = 0;
	d.pointCubeContentFrame = -1;
}

// Shadows by the stencil path when there is something to cast them, else none.
void FallBackOrSkip(modernShadowLightDescriptor_s &d, bool enabled) {
	// The caster counts include the fallback volume chains, so a light whose only casters are
	// fallback volumes still takes the stencil path. The flag follows the planner's enabled state,
	// while the policy is set either way.
	if (d.localCasters > 0 || d.globalCasters > 0) {
		d.policy = MODERN_SHADOW_POLICY_STENCIL_FALLBACK;
		d.stencilFallback = enabled;
	} else {
		d.policy = MODERN_SHADOW_POLICY_SKIPPED;
		d.stencilFallback = false;
	}
}

// A descriptor that broke its contract is never sampled: no tiles, no provenance.
void DemoteInvariant(modernShadowLightDescriptor_s &d, bool enabled) {
	d.fallbackReason = MODERN_SHADOW_REASON_DESCRIPTOR_INVARIANT;
	FallBackOrSkip(d, enabled);
	d.cacheEligible = false;
	d.hasAtlasTiles = false;
	d.atlasSlotValid = false;
	d.pointCubeValid = false;
	d.atlasSlotContentKey = 0;
	d.atlasSlotContentFrame = -1;
	d.pointCubeSignature = 0;
	d.pointCubeContentFrame = -1;
}

void CopyArb2Estimate(modernShadowLightDescriptor_s &d, const shadowMapArb2CacheEstimate_s &e) {
	d.arb2CacheAware = e.valid;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_PASSES] = e.passes;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_CACHEABLE] = e.cacheable;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_HIT] = e.hits;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_MISS] = e.misses;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_FRESH] = e.admittedUpdates;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_BUDGET_FALLBACK] = e.overBudget;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_STENCIL_ONLY] = e.stencilOnly;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_RECEIVER_FALLBACK] = e.receiverFallback;
	d.arb2PassCounts[MODERN_SHADOW_ARB2_UNSHADOWED] = e.empty;
	// The estimate's kind masks hold kind + 1, which is 1 << kind for the two pass kinds.
	d.arb2CacheableMask = uint32_t(e.cacheableKinds);
	d.arb2HitMask = uint32_t(e.hitKinds);
	d.arb2HitKindMask = uint32_t(e.hitCacheBits);
	d.arb2MissMask = uint32_t(e.missKinds);
	d.arb2FreshMask = uint32_t(e.admittedKinds);
	d.arb2BudgetFallbackMask = uint32_t(e.overBudgetKinds);
	// Reuse needs one hit, full reuse needs that nothing is left to draw. Two hits and one miss
	// give reuse but not full; two hits with no misses, admitted updates or over-budget passes
	// give both. AssignAtlas lets a light bypass the budgets only when it is full, and uses plain
	// reuse to mark a refused light as cache eligible.
	d.arb2CacheReuse = e.hits > 0;
	d.arb2CacheFull = e.hits > 0 && e.misses == 0 && e.admittedUpdates == 0 && e.overBudget == 0;
}

// Looks up the map the ARB2 path already holds for this light and copies its place and identity.
// It reads the estimate's fields, so CopyArb2Estimate has to run first. Everything is cleared at
// the start, and the fields are written only once all checks pass, so a failed lookup leaves no
// partly filled provenance behind.
void QueryProvenance(modernShadowLightDescriptor_s &d, const viewLight_s *light, const viewDef_s *view) {
	ClearProvenance(d);
	// A held map can stand for the light only when the light has a stable index, no dynamic
	// casters that would change the picture, and no part of its shadows coming from somewhere
	// besides the map.
	if (d.lightIndex < 0 || !d.arb2CacheAware || (d.arb2HitKindMask & 2u) == 0 || light->dynamicCasterCount != 0 ||
	    !R_ModernShadowPlanner_Arb2SingleResourceComplete(light)) {
		return;
	}
	if (!d.isPointLight) {
		shadowMapArb2AtlasSlot_s slot = {};
		// A slot made for another cascade count has a different rectangle layout, so it is
		// refused. A light reporting zero cascades is compared as one.
		if (RB_ShadowMapProjectedAtlasSlotForLight(light, view, slot) &&
		    slot.cascadeCount == std::max(1, d.cascadeCount)) {
			d.atlasSlotCellX = slot.cellX;
			d.atlasSlotCellY = slot.cellY;
			d.atlasSlotCellSpan = slot.span;
			d.atlasSlotSignature = slot.signature;
			d.atlasSlotContentKey = slot.atlasGeneration;
			d.atlasSlotContentFrame = slot.contentFrame;
			std::memcpy(d.atlasSlotRects, slot.atlasRects, sizeof(d.atlasSlotRects));
			d.atlasSlotValid = true;
		}
		return;
	}
	shadowMapArb2PointCube_s cube = {};
	// The cube must have the face size this plan asks for. Its content frame must also lie between
	// 0 and the current backend frame, which rejects both the -1 of a cube not yet drawn and a
	// number from ahead of now.
	if (RB_ShadowMapPointCubeForLight(light, view, cube) && cube.found && cube.faceEdge == d.resolution &&
	    cube.contentFrame >= 0 && cube.contentFrame <= backEnd.frameCount) {
		d.pointCubeSignature = cube.signature;
		d.pointCubeContentFrame = cube.contentFrame;
		d.pointCubeValid = true;
	}
}

// Gives the area in units of 32 pixels, so that it can be added to the receiver and caster weights
// of the priority. Edges are inclusive: left 0, right 639, bottom 0, top 479 is 640 by 480, or
// 307200 pixels, and the result is 9600. Areas below 32 pixels give 0, which is why
// ScissorHasNoArea exists as a separate test.
int ScissorArea(const kaScreenRect &r) {
	if (r.IsEmpty()) {
		return 0;
	}
	const int64_t w = std::max(0, int(r.right) - int(r.left) + 1);
	const int64_t h = std::max(0, int(r.top) - int(r.bottom) + 1);
	return int((w * h) >> 5);
}

bool ScissorHasNoArea(const kaScreenRect &r) {
	return r.IsEmpty() || int(r.right) - int(r.left) + 1 <= 0 || int(r.top) - int(r.bottom) + 1 <= 0;
}

// Picks the first reason that applies, so the order of tests decides what is reported when several
// do. Reasons that mean the light should have no shadows lead to SKIPPED. Reasons that mean only
// that a map is impossible go through FallBackOrSkip, which keeps stencil shadows when there are
// casters.
void DecideFallback(modernShadowLightDescriptor_s &d, const viewLight_s *light, bool enabled) {
	const kaRenderLightLocal *def = light->def;
	// The definition's material stands in when the view light has none.
	const kaMaterial *material =
	    light->lightMaterial != nullptr ? light->lightMaterial : def != nullptr ? def->parms.lightMaterial : nullptr;
	const renderBackendCaps_s &caps = rg_modernShadowPlanner.caps;
	modernShadowFallbackReason_t stencilReason = MODERN_SHADOW_REASON_NONE;
	if (r_shadows.GetInteger() == 0) {
		d.fallbackReason = MODERN_SHADOW_REASON_SHADOWS_DISABLED;
	} else if (def != nullptr && def->parms.noShadows) {
		d.fallbackReason = MODERN_SHADOW_REASON_NO_SHADOWS_FLAG;
	} else if (def != nullptr && def->parms.noInteractionShadows) {
		d.fallbackReason = MODERN_SHADOW_REASON_NO_DYNAMIC_SHADOWS_FLAG;
	} else if (material == nullptr || material->IsAmbientLight()) {
		d.fallbackReason = MODERN_SHADOW_REASON_AMBIENT_LIGHT;
	} else if (!material->LightCastsShadows()) {
		d.fallbackReason = MODERN_SHADOW_REASON_LIGHT_SHADER_NO_SHADOWS;
	} else if (d.localReceivers + d.globalReceivers + d.translucentReceivers == 0 ||
	           (r_rendererOcclusion.GetInteger() != 0 && ScissorHasNoArea(light->clipRect))) {
		d.fallbackReason = MODERN_SHADOW_REASON_NO_RECEIVERS;
	} else if (r_useShadowMap.GetInteger() == 0) {
		stencilReason = MODERN_SHADOW_REASON_SHADOW_MAP_DISABLED;
	} else if (caps.maxTextureUnits < 6 || caps.maxTextureImageUnits < 6) {
		stencilReason = MODERN_SHADOW_REASON_TEXTURE_LIMIT;
	} else if (d.isPointLight && !glConfig.hasCubeMap) {
		stencilReason = MODERN_SHADOW_REASON_CUBEMAP_UNAVAILABLE;
	} else {
		// The atlas decides.
		d.fallbackReason = MODERN_SHADOW_REASON_NONE;
		d.policy = MODERN_SHADOW_POLICY_STENCIL_FALLBACK;
		return;
	}
	if (stencilReason != MODERN_SHADOW_REASON_NONE) {
		d.fallbackReason = stencilReason;
		FallBackOrSkip(d, enabled);
		return;
	}
	d.policy = MODERN_SHADOW_POLICY_SKIPPED;
	d.stencilFallback = false;
}

// Fills a descriptor from top to bottom, and later steps read earlier ones: the estimate feeds the
// provenance, the counts feed the priority, and the light and its index are the keys for the
// history lookup. Only after that is the fallback decided and the whole validated.
void FillDescriptor(modernShadowLightDescriptor_s &d, const viewLight_s *light, const viewDef_s *view,
                    int sceneIndex, const modernShadowPlannerStats_s &stats) {
	d.light = light;
	// Holds only for a descriptor that was just appended.
	// R_ModernShadowPlanner_PrepareReceiverMaps uses this index to address its per-descriptor
	// flags, so the list must not be reordered; AssignAtlas sorts a list of indices instead.
	d.index = rg_modernShadowDescriptors.Num() - 1;
	d.sceneIndex = sceneIndex;
	d.lightIndex = light->def != nullptr ? light->def->index : -1;
	d.resolution = stats.shadowSize;
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	d.requestedCascadeCount = d.cascadeCount = classification.cascadeCount;
	d.atlasDivision = classification.mapKind;
	d.tileCount = classification.mapCount;
	d.isPointLight = classification.usesPointCube;
	d.isParallelLight = classification.parallel;
	d.updateBudget = stats.updateBudget;

	d.localCasters = LocalCasterNodes(*light);
	d.globalCasters = GlobalCasterNodes(*light);
	d.translucentCasters = ChainLength(light->translucentLocalCasters) + ChainLength(light->translucentGlobalCasters);
	d.localReceivers = ChainLength(light->localInteractions);
	d.globalReceivers = ChainLength(light->globalInteractions);
	d.translucentReceivers = ChainLength(light->translucentInteractions);
	d.lodTests = Counter(light->candidateCount);
	d.lodRejected = Counter(light->lodRefusalCount);
	d.lodAlpha = Counter(light->perforatedRefusalCount);
	d.lodTranslucent = Counter(light->translucentRefusalCount);
	d.mapType = MODERN_SHADOW_MAP_PROJECTED;
	d.translucentShadows = d.translucentCasters > 0 && stats.translucentSupported;

	if (d.isPointLight) {
		d.mapType = MODERN_SHADOW_MAP_POINT;
		// Point lights take their own face size, not the frame's shadowSize, so one point tile can
		// cost more pixels than the budget reckons for a tile. With a shadowSize of 512 and faces
		// of 1024, each face weighs as much as four tiles in the pixel tests.
		d.resolution = std::clamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
		d.budgetClass = MODERN_SHADOW_CLASS_POINT;
	} else {
		if (classification.cascaded) {
			d.mapType = MODERN_SHADOW_MAP_CASCADE;
		}
		d.budgetClass = classification.cascaded || d.requestedCascadeCount > 1 ? MODERN_SHADOW_CLASS_CASCADE
		                                                                       : MODERN_SHADOW_CLASS_PROJECTED;
	}

	R_ModernShadowPlanner_InitDescriptorContract(d, light, view);

	shadowMapArb2CacheEstimate_s estimate = {};
	const bool estimated = modernShadowPlannerEstimateForTest != nullptr
	                           ? modernShadowPlannerEstimateForTest(light, view, estimate)
	                           : RB_ShadowMapEstimateArb2CacheOwnership(light, view, estimate);
	if (estimated) {
		CopyArb2Estimate(d, estimate);
	}
	QueryProvenance(d, light, view);

	const int64_t side = d.resolution;
	// The product is formed in 64 bits and capped before narrowing. Six faces of 1024 give 6291456
	// pixels; a light with no tiles is charged for one.
	d.estimatedPixels = int32_t(std::min<int64_t>(side * side * std::max(1, d.tileCount), INT32_MAX));

	// Receivers weigh most, then screen area and casters, with small bonuses for the eye being
	// inside the volume and for point and parallel lights. Four receivers, a 640 by 480 scissor,
	// two casters and a point light give 2048 + 9600 + 256 + 256 = 12160 before the cap.
	const int64_t base = int64_t(d.localReceivers + d.globalReceivers) * 512 + ScissorArea(light->clipRect) +
	                     int64_t(d.localCasters + d.globalCasters) * 128 + (light->eyeInsideVolume ? 1024 : 0) +
	                     (d.isPointLight ? 256 : 0) + (d.isParallelLight ? 128 : 0);
	d.basePriority = int32_t(std::min<int64_t>(base, MODERN_SHADOW_MAX_PRIORITY));
	d.priority = d.basePriority;
	d.fairnessAge = 0;
	d.fairnessBoost = 0;

	// Only looks, without creating an entry, because whether this light deserves one is not known
	// until the atlas has been assigned. The streak found here comes from earlier planned frames.
	const modernShadowPlannerFairnessHistory_s *history = R_ModernShadowPlanner_FindFairnessHistory(d, false);
	R_ModernShadowPlanner_CopyThrottleHistoryToDescriptor(d, history);
	if (history != nullptr && history->missStreak > 0) {
		// The boost grows by a fixed step with each consecutive miss up to the age limit: a streak
		// of 3 adds three times MODERN_SHADOW_FAIRNESS_BOOST. The sum is capped again, so a light
		// already at the maximum priority gains nothing here and relies on the age comparison in
		// the sort.
		d.fairnessAge = std::min(history->missStreak, MODERN_SHADOW_MAX_FAIRNESS_AGE);
		d.fairnessBoost = d.fairnessAge * MODERN_SHADOW_FAIRNESS_BOOST;
		d.priority = int32_t(std::min<int64_t>(int64_t(d.basePriority) + d.fairnessBoost, MODERN_SHADOW_MAX_PRIORITY));
	}

	DecideFallback(d, light, stats.enabled);
	if (!R_ModernShadowPlanner_ValidateDescriptor(d, "init")) {
		DemoteInvariant(d, stats.enabled);
	}
}

// A throttled light may still be drawn from a map the ARB2 path keeps.
bool ThrottledCacheEligible(const modernShadowLightDescriptor_s &d) {
	const viewLight_s *light = d.light;
	if (r_shadowMapStaticCache.GetInteger() == 0 || light == nullptr || d.lightIndex < 0 || d.translucentCasters > 0 ||
	    light->translucentCasterCount != 0 || light->dynamicCasterCount != 0 || light->casterCount == 0) {
		return false;
	}
	if (d.isPointLight) {
		return r_shadowMapPointCacheSize.GetInteger() > 0;
	}
	if (d.cascadeCount <= 1 || r_shadowMapCacheCSM.GetInteger() != 0) {
		return r_shadowMapProjectedCacheSize.GetInteger() > 0;
	}
	return false;
}

// Walks the candidates from highest to lowest priority and gives each a cached map, a run of fresh
// tiles or a refusal. Tiles are handed out consecutively from 0 and not returned within the frame.
// A refusal does not end the walk, so a smaller light further down may still fit where a larger
// one did not.
void AssignAtlas(modernShadowPlannerStats_s &stats) {
	modernShadowLightDescriptor_s *list = rg_modernShadowDescriptors.Ptr();
	const int count = rg_modernShadowDescriptors.Num();
	const int total = stats.atlasTilesTotal;
	int cols = 1;
	// The atlas is treated as a square grid, with the smallest side that holds all tiles. For 32
	// tiles that is 6, since 5 by 5 holds only 25; the last four cells of the grid are then not
	// handed out.
	while (cols * cols < total) {
		cols++;
	}

	// Static so that the storage can be kept between frames; it is emptied on each call. The sort
	// compares through the global descriptor list, which therefore must not change while qsort
	// runs.
	static kaList<int> candidates(MODERN_SHADOW_LIST_GRANULARITY);
	candidates.SetNum(0);
	for (int i = 0; i < count; i++) {
		if (list[i].fallbackReason == MODERN_SHADOW_REASON_NONE) {
			candidates.Append(i);
		}
	}
	if (candidates.Num() > 1) {
		std::qsort(candidates.Ptr(), size_t(candidates.Num()), sizeof(int), R_ModernShadowPlanner_CompareCandidateIndices);
	}

	int next = 0;
	int lightsAdmitted = 0;
	int64_t pixelsAdmitted = 0;
	int classLights[MODERN_SHADOW_CLASSES] = {};
	int classTiles[MODERN_SHADOW_CLASSES] = {};
	int64_t classPixels[MODERN_SHADOW_CLASSES] = {};
	const int64_t side = stats.shadowSize;

	for (int c = 0; c < candidates.Num(); c++) {
		modernShadowLightDescriptor_s &d = list[candidates[c]];
		const int k = R_ModernShadowPlanner_BudgetClass(d);
		d.budgetClass = k;

		// Without receiver sampling the modern path does not read the map itself, so a full cache
		// hit is enough. With it, the exact location of the held map must be known too, or the
		// light goes on to compete for tiles.
		const bool heldElsewhere = d.isPointLight ? d.pointCubeValid : d.atlasSlotValid;
		if ((heldElsewhere || !d.receiverSampling) && d.arb2CacheAware && d.arb2CacheFull &&
		    d.arb2PassCounts[MODERN_SHADOW_ARB2_HIT] > 0 && d.arb2PassCounts[MODERN_SHADOW_ARB2_PASSES] > 0) {
			d.policy = MODERN_SHADOW_POLICY_CACHE_REUSE;
			d.fallbackReason = MODERN_SHADOW_REASON_NONE;
			d.isolatedCacheReuse = true;
			d.stencilFallback = false;
			d.cacheEligible = true;
			d.budgetReasonMask = 0;
			// Leaves before any counter is touched: a light served from the cache uses up no
			// tiles, pixels or light quota.
			continue;
		}

		const int n = std::max(1, d.tileCount);
		// All six limits are tested without stopping at the first, so the mask names every limit
		// that was hit. With 8 tiles in total the point class gets 6 tiles and one light; if a
		// six-tile point light is admitted first, a second one trips class lights, class tiles and
		// atlas tiles together.
		uint32_t bits = 0;
		if (classLights[k] >= stats.classLightQuota[k]) {
			bits |= MODERN_SHADOW_THROTTLE_CLASS_LIGHTS;
		}
		if (stats.classTileQuota[k] < classTiles[k] + n) {
			bits |= MODERN_SHADOW_THROTTLE_CLASS_TILES;
		}
		if (side * side * std::max(1, stats.classTileQuota[k]) < classPixels[k] + d.estimatedPixels) {
			bits |= MODERN_SHADOW_THROTTLE_CLASS_PIXELS;
		}
		if (lightsAdmitted >= stats.lightBudget) {
			bits |= MODERN_SHADOW_THROTTLE_LIGHT_BUDGET;
		}
		if (total < next + n) {
			bits |= MODERN_SHADOW_THROTTLE_ATLAS_TILES;
		}
		if (int64_t(stats.pixelBudget) < pixelsAdmitted + d.estimatedPixels) {
			bits |= MODERN_SHADOW_THROTTLE_PIXEL_BUDGET;
		}

		if (bits == 0) {
			const float unit = 1.0f / float(cols);
			float x0 = 1.0f, y0 = 1.0f, x1 = 0.0f, y1 = 0.0f;
			for (int t = 0; t < std::min(n, 6); t++) {
				// Tiles run along the rows. With 6 columns, tile 7 is column 1, row 1, so its
				// rectangle starts at 1/6, 1/6 and is 1/6 wide and high.
				const int tile = next + t;
				float *rect = d.tileRects[t];
				rect[0] = float(tile % cols) / float(cols);
				rect[1] = float(tile / cols) / float(cols);
				rect[2] = unit;
				rect[3] = unit;
				x0 = std::min(x0, rect[0]);
				y0 = std::min(y0, rect[1]);
				x1 = std::max(x1, rect[0] + unit);
				y1 = std::max(y1, rect[1] + unit);
			}
			// The enclosing rectangle, stored as position and size. It can cover tiles of other
			// lights: a run from 4 to 9 in 6 columns wraps to the second row, and its enclosing
			// rectangle spans both rows in full. Per-tile access has to go through tileRects.
			d.atlasRect[0] = x0;
			d.atlasRect[1] = y0;
			d.atlasRect[2] = std::max(0.0f, x1 - x0);
			d.atlasRect[3] = std::max(0.0f, y1 - y0);
			d.hasAtlasTiles = true;
			d.budgetReasonMask = 0;
			d.policy = MODERN_SHADOW_POLICY_MAPPED;
			d.fallbackReason = MODERN_SHADOW_REASON_NONE;
			d.stencilFallback = false;
			d.cacheEligible = false;
			// The counters move only after validation passes, so a demoted light leaves its tiles
			// and quota to the next candidate, which then starts from the same tile.
			if (R_ModernShadowPlanner_ValidateDescriptor(d, "atlas")) {
				lightsAdmitted++;
				pixelsAdmitted += d.estimatedPixels;
				classLights[k]++;
				classTiles[k] += n;
				classPixels[k] += d.estimatedPixels;
				next += n;
			} else {
				DemoteInvariant(d, stats.enabled);
			}
			continue;
		}

		d.budgetReasonMask = bits;
		d.fallbackReason = MODERN_SHADOW_REASON_BUDGET;
		d.hasAtlasTiles = false;
		// The light may still be served from a kept map, so it stays cache eligible with the
		// stencil path as its fallback. The reason remains BUDGET all the same, and UpdateHistory
		// counts it as a miss.
		if (d.arb2CacheReuse || ThrottledCacheEligible(d)) {
			d.cacheEligible = true;
			d.policy = MODERN_SHADOW_POLICY_STENCIL_FALLBACK;
			d.stencilFallback = stats.enabled;
		} else {
			FallBackOrSkip(d, stats.enabled);
		}
		stats.throttled++;
		stats.classThrottled[k]++;
		stats.reasonMask |= bits;
		// Each bit position in the mask is also the index of its counter. One refused light can
		// raise several counters, so their sum may exceed the number of throttled lights.
		for (int b = 0; b < MODERN_SHADOW_THROTTLE_REASONS; b++) {
			if (bits & (1u << b)) {
				stats.reasonCount[b]++;
			}
		}
	}
	stats.atlasTilesUsed = next;
}

// Writes this frame's outcome into the fairness table for the next plan to read. It has to run
// after the final validation, so that a light demoted there is not recorded as served. The
// descriptor's fairness age and boost still hold the values used for sorting, which is how the
// stats can tell that an aged light was mapped.
void UpdateHistory(modernShadowPlannerStats_s &stats) {
	modernShadowLightDescriptor_s *list = rg_modernShadowDescriptors.Ptr();
	const int count = rg_modernShadowDescriptors.Num();
	const int epoch = rg_modernShadowPlanner.epoch;
	for (int i = 0; i < count; i++) {
		modernShadowLightDescriptor_s &d = list[i];
		const bool served = d.policy == MODERN_SHADOW_POLICY_MAPPED || d.policy == MODERN_SHADOW_POLICY_CACHE_REUSE;
		const bool missed = d.fallbackReason == MODERN_SHADOW_REASON_BUDGET;
		// A light that was neither served nor refused and has no past to maintain gets no entry,
		// which keeps the table for lights that compete for the budget.
		if (!served && !missed && d.fairnessAge <= 0 && d.throttleMissStreak <= 0 && d.throttleTotalMisses <= 0) {
			continue;
		}
		modernShadowPlannerFairnessHistory_s *entry = R_ModernShadowPlanner_FindFairnessHistory(d, true);
		if (entry == nullptr) {
			continue;
		}
		entry->lastSeenEpoch = epoch;
		stats.fairnessTracked++;
		stats.throttleTracked++;
		if (d.fairnessAge > 0) {
			stats.fairnessAged++;
			stats.fairnessMaxAge = std::max(stats.fairnessMaxAge, d.fairnessAge);
		}
		if (d.fairnessBoost > 0) {
			stats.fairnessBoosted++;
			stats.fairnessMaxBoost = std::max(stats.fairnessMaxBoost, d.fairnessBoost);
		}
		const int streak = entry->missStreak;
		int result = 0;
		if (served) {
			// The age is what the descriptor was planned with, the streak is what the table holds
			// now. A light with either was waiting before this frame, so being served counts as a
			// success of the fairness boost and as a recovery.
			if (d.fairnessAge > 0) {
				stats.fairnessMapped++;
			}
			if (streak > 0) {
				stats.throttleRecovered++;
			}
			entry->servedCount = entry->servedCount < INT32_MAX ? entry->servedCount + 1 : INT32_MAX;
			entry->missStreak = 0;
			entry->lastServedEpoch = epoch;
		} else if (missed) {
			if (streak > 0) {
				stats.throttleRepeated++;
			}
			// The streak stops at the same limit as the age, so a long wait cannot raise the boost
			// without bound. The total below counts on and saturates at INT32_MAX.
			entry->missStreak = std::clamp(streak + 1, 1, MODERN_SHADOW_MAX_FAIRNESS_AGE);
			entry->totalMisses = entry->totalMisses < INT32_MAX ? entry->totalMisses + 1 : INT32_MAX;
			entry->reasonMaskUnion |= d.budgetReasonMask;
			entry->lastReasonMask = d.budgetReasonMask;
			entry->lastMissEpoch = epoch;
			entry->lastClass = d.budgetClass;
			stats.throttleLastMissLight = d.lightIndex;
			stats.throttleLastMissReasonMask = d.budgetReasonMask;
			stats.throttleLastMissClass = d.budgetClass;
			result = entry->missStreak;
		} else {
			// Refused by something other than the budget, such as being switched off or having no
			// receivers. The wait is over, so the streak ends, but the total and the last reasons
			// are kept.
			entry->missStreak = 0;
		}
		entry->lastPolicy = d.policy;
		entry->lastReason = d.fallbackReason;
		if (result > stats.throttleMaxStreak) {
			stats.throttleMaxStreak = result;
			stats.throttleMaxLight = d.lightIndex;
		}
		stats.throttleMaxTotal = std::max(stats.throttleMaxTotal, entry->totalMisses);
		// Refreshes the copy taken during filling, so the descriptor now reports the streak and
		// ages including this frame; a light refused just now shows a miss age of 0.
		R_ModernShadowPlanner_CopyThrottleHistoryToDescriptor(d, entry);
	}
}

const kaRenderLightLocal *LightDefinition(const modernShadowLightDescriptor_s &d) {
	return d.light != nullptr ? d.light->def : nullptr;
}

// When both sides have a definition, it alone decides, so a new light that takes over an old index
// does not inherit the old streak. The index is used only if one side lacks a definition, and a
// negative index matches nothing.
bool HistoryMatches(const modernShadowPlannerFairnessHistory_s &e, const void *def, int lightIndex) {
	if (def != nullptr && e.lightDef != nullptr) {
		return def == e.lightDef;
	}
	return lightIndex >= 0 && lightIndex == e.lightIndex;
}

} // namespace

const char *ModernShadowMapType_Name(modernShadowMapType_t type) {
	switch (type) {
	case MODERN_SHADOW_MAP_PROJECTED:
		return "projected";
	case MODERN_SHADOW_MAP_POINT:
		return "point";
	case MODERN_SHADOW_MAP_CASCADE:
		return "cascade";
	default:
		return "none";
	}
}

const char *ModernShadowPolicy_Name(modernShadowPolicy_t policy) {
	switch (policy) {
	case MODERN_SHADOW_POLICY_MAPPED:
		return "mapped";
	case MODERN_SHADOW_POLICY_CACHE_REUSE:
		return "cache-reuse";
	case MODERN_SHADOW_POLICY_STENCIL_FALLBACK:
		return "stencil-fallback";
	case MODERN_SHADOW_POLICY_SKIPPED:
		return "skipped";
	default:
		return "none";
	}
}

const char *ModernShadowFallbackReason_Name(modernShadowFallbackReason_t reason) {
	// Indexed directly by the enum's value, so a reason added to the enum needs its name at the
	// same position here. Values outside the table give "unknown".
	static const char *const names[] = {"none",
	                                    "shadow-map-disabled",
	                                    "shadows-disabled",
	                                    "null-light",
	                                    "noShadows-flag",
	                                    "noDynamicShadows-flag",
	                                    "ambient-light",
	                                    "lightShader-noShadows",
	                                    "texture-limit",
	                                    "no-receivers",
	                                    "cubemap-unavailable",
	                                    "budget",
	                                    "resource-unavailable",
	                                    "receiver-sampling-unavailable",
	                                    "descriptor-invariant"};
	const int i = int(reason);
	return i >= 0 && i < int(sizeof(names) / sizeof(names[0])) ? names[i] : "unknown";
}

// Derives the frame's tile, light and pixel limits from the benchmark budget, the features and the
// caps. With a lightBatch of 64 and the modern floor of 10 there are 32 tiles; the tile quotas are
// 16 projected, 24 cascade and 16 point, and the light quotas 16, 8 and 2. A null budget is
// treated as all zeros.
void R_ModernShadowPlanner_FillFrameBudget(modernShadowPlannerStats_s &stats, const rendererBenchmarkBudget_s *budget,
                                           const renderFeatureSet_s &features, const renderBackendCaps_s &caps) {
	const int lightBatch = budget != nullptr ? budget->lightBatch : 0;
	const int budgetShadow = budget != nullptr ? budget->shadowSize : 0;
	const int update = budget != nullptr ? budget->update : 0;

	// The smaller of budget and cvar wins. Both are clamped first, so a missing budget counts as
	// 128 and holds the size there whatever the cvar says. The device limit comes last and may
	// push it lower still.
	int size = std::min(std::clamp(budgetShadow, 128, 4096), std::clamp(r_shadowMapSize.GetInteger(), 128, 4096));
	if (caps.maxTextureSize > 0 && caps.maxTextureSize < size) {
		size = caps.maxTextureSize;
	}
	stats.shadowSize = size;

	const int floor = features.lowOverhead ? 16 : features.gpuDriven ? 12 : features.modern ? 10 : 8;
	int tiles = std::max(lightBatch / 2, floor);
	if (budgetShadow >= 2048) {
		tiles = std::min(tiles, 48);
	}
	tiles = std::min(tiles, 64);
	stats.atlasTilesTotal = tiles;

	int *tileQuota = stats.classTileQuota;
	int *lightQuota = stats.classLightQuota;
	tileQuota[MODERN_SHADOW_CLASS_PROJECTED] = tiles / 2;
	tileQuota[MODERN_SHADOW_CLASS_CASCADE] = std::min(tiles, (tiles * 3) >> 2);
	// The minimum of 6 leaves room for one point light with six faces even at the lowest floor: 8
	// tiles give max(4, 6) = 6, and the light quota of 6 / 6 is 1. The class quotas together
	// exceed the atlas on purpose of sharing, so AssignAtlas must also check the total.
	tileQuota[MODERN_SHADOW_CLASS_POINT] = std::min(tiles, std::max(tiles / 2, 6));
	lightQuota[MODERN_SHADOW_CLASS_PROJECTED] = tiles / 2;
	lightQuota[MODERN_SHADOW_CLASS_CASCADE] = tileQuota[MODERN_SHADOW_CLASS_CASCADE] / 3;
	lightQuota[MODERN_SHADOW_CLASS_POINT] = tileQuota[MODERN_SHADOW_CLASS_POINT] / 6;
	stats.lightBudget = lightQuota[0] + lightQuota[1] + lightQuota[2];
	const int64_t side = std::max(1, size);
	stats.pixelBudget = int32_t(std::min<int64_t>(side * side * tiles, INT32_MAX));
	stats.updateBudget = std::max(1, update);
}

// Starts from nothing: descriptors, history, epoch and stats are cleared before the planner is
// marked initialized. Calling it again with new caps therefore also drops every light's miss
// streak.
void R_ModernShadowPlanner_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet) {
	rg_modernShadowPlanner.caps = caps;
	rg_modernShadowPlanner.features = featureSet;
	FreeDescriptors();
	ClearFairness();
	rg_modernShadowPlanner.epoch = 0;
	ResetStats(rg_modernShadowStats);
	rg_modernShadowPlanner.initialized = true;
	rg_modernShadowStats.initialized = true;
	rg_modernShadowStats.enabled = featureSet.scenePackets;
	R_ModernShadowPlanner_SetStatus(rg_modernShadowStats, featureSet.scenePackets ? "initialized" : "unavailable");
}

void R_ModernShadowPlanner_Shutdown() {
	FreeDescriptors();
	ResetStats(rg_modernShadowStats);
	rg_modernShadowPlanner.caps = renderBackendCaps_s{};
	rg_modernShadowPlanner.features = renderFeatureSet_s{};
	ClearFairness();
	rg_modernShadowPlanner.initialized = false;
	rg_modernShadowPlanner.epoch = 0;
	R_ModernShadowPlanner_SetStatus(rg_modernShadowStats, "off");
}

void R_ModernShadowPlanner_ResetAfterSelfTest(const char *status) {
	// A frame is megabytes: never on the stack of the thread that runs the self-tests.
	const std::unique_ptr<kaScenePacketFrame> empty = std::make_unique<kaScenePacketFrame>();
	// Planning an empty frame that is not requested clears descriptors and stats without advancing
	// the epoch. It also sets the status to "off", so the caller's status has to be written last.
	R_ModernShadowPlanner_PrepareFrame(*empty, false);
	ClearFairness();
	rg_modernShadowPlanner.epoch = 0;
	R_ModernShadowPlanner_SetStatus(rg_modernShadowStats, status);
}

// Builds the whole plan for a frame. The old descriptors are dropped even when planning is off or
// unavailable, so lookups then find nothing instead of pointing at lights of an earlier frame.
// Both early exits still record metrics and leave the epoch and the fairness table alone.
void R_ModernShadowPlanner_PrepareFrame(const kaScenePacketFrame &frame, bool requested) {
	kaList<modernShadowLightDescriptor_s> &list = rg_modernShadowDescriptors;
	if (list.NumAllocated() < 0 || list.Num() > list.NumAllocated()) {
		list.Clear();
	}
	list.SetNum(0);
	rg_modernShadowDescriptorHash.Clear();

	modernShadowPlannerStats_s &stats = rg_modernShadowStats;
	ResetStats(stats);
	FillSwitches(stats, requested);
	stats.scenes = frame.NumScenes();
	R_ModernShadowPlanner_FillFrameBudget(stats, RendererBenchmarks_CurrentBudget(), rg_modernShadowPlanner.features,
	                                      rg_modernShadowPlanner.caps);

	if (!requested) {
		R_ModernShadowPlanner_SetStatus(stats, "off");
		R_ModernShadowPlanner_RecordRendererMetrics(stats);
		return;
	}
	if (!stats.enabled) {
		R_ModernShadowPlanner_SetStatus(stats, "unavailable");
		R_ModernShadowPlanner_RecordRendererMetrics(stats);
		return;
	}

	R_ModernShadowPlanner_SetStatus(stats, "unavailable");
	// At INT32_MAX another increment would overflow. The history goes too, because its old epochs
	// would lie ahead of the restarted counter and their entries would not appear stale.
	if (rg_modernShadowPlanner.epoch > 0x7ffffffe) {
		ClearFairness();
		rg_modernShadowPlanner.epoch = 1;
	} else {
		rg_modernShadowPlanner.epoch++;
		// Entries may have become stale with the new epoch, so the search for a reusable one must
		// begin again at the front.
		rg_fairnessReuseCursor = 0;
	}
	const int startMsec = Sys_Milliseconds();

	for (int s = 0; s < frame.NumScenes() && !stats.overflow; s++) {
		const viewDef_s *view = frame.Scene(s).view;
		if (view == nullptr) {
			continue;
		}
		for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
			stats.lights++;
			if (list.Num() >= MODERN_SHADOW_MAX_DESCRIPTORS) {
				// Ends the scene loop as well as this one. The light that found no room is already
				// included in stats.lights, so that count is one above the number of descriptors;
				// the lights after it are not counted.
				stats.overflow = true;
				break;
			}
			modernShadowLightDescriptor_s &d = list.Alloc();
			// DecideFallback writes no stencilFallback for a light that goes on to the atlas, so
			// the zeroing gives such fields a defined starting value.
			std::memset(&d, 0, sizeof(d));
			FillDescriptor(d, light, view, s, stats);
		}
	}

	// Linked after the list is complete and before anything looks a light up; the stored positions
	// stay right because the list keeps its order from here on.
	for (int i = 0; i < list.Num(); i++) {
		rg_modernShadowDescriptorHash.Link(LightKey(list[i].light), i);
	}

	AssignAtlas(stats);

	for (int i = 0; i < list.Num(); i++) {
		if (!R_ModernShadowPlanner_ValidateDescriptor(list[i], "final")) {
			DemoteInvariant(list[i], stats.enabled);
		}
	}

	UpdateHistory(stats);
	R_ModernShadowPlanner_FinishFrame(stats, list.Ptr(), list.Num(), startMsec);
}

// Draws the maps for one view's lights after planning. The first pass adds up sizes and counts,
// the second renders. The totals are an upper bound, since they include lights that the second
// pass leaves out, such as those with translucent casters.
void R_ModernShadowPlanner_PrepareReceiverMaps(const viewDef_s *view) {
	kaList<modernShadowLightDescriptor_s> &list = rg_modernShadowDescriptors;
	const int count = list.Num();
	if (view == nullptr || count == 0) {
		return;
	}
	// Which descriptors belong to this view's lights, found through the index rather than by
	// walking the view's list once per descriptor.
	static kaList<uint8_t> onView(MODERN_SHADOW_LIST_GRANULARITY);
	// The flags are kept in a static list between calls, so they must be cleared for the current
	// count before any light is marked.
	onView.SetNum(count);
	std::memset(onView.Ptr(), 0, size_t(count));
	for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
		const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorForLight(light);
		if (d != nullptr) {
			onView[d->index] = 1;
		}
	}

	int pointFaces = 0, pointSize = 128, projectedTiles = 0, projectedSize = 128;
	for (int i = 0; i < count; i++) {
		modernShadowLightDescriptor_s &d = list[i];
		if (d.policy != MODERN_SHADOW_POLICY_MAPPED && d.policy != MODERN_SHADOW_POLICY_CACHE_REUSE) {
			continue;
		}
		// Done for every served light, on this view or not, and before the maps are begun. If that
		// step fails, no descriptor still claims the provenance found while planning.
		d.atlasSlotValid = false;
		d.pointCubeValid = false;
		if (!onView[i]) {
			continue;
		}
		if (d.isPointLight) {
			pointFaces += 6;
			pointSize = std::max(pointSize, d.resolution);
		} else {
			projectedTiles += d.cascadeCount;
			projectedSize = std::max(projectedSize, d.resolution);
		}
	}

	if (modernShadowPlannerFailMapsBeginForTest ||
	    !RB_ModernShadowMapsBegin(view, pointSize, pointFaces, projectedSize, projectedTiles)) {
		return;
	}
	for (int i = 0; i < count; i++) {
		modernShadowLightDescriptor_s &d = list[i];
		// The same policy and view test as in the counting pass, plus the conditions under which
		// one map can carry all of the light's shadows for receiver sampling. Anything drawn here
		// has been allowed for in the totals.
		if ((d.policy != MODERN_SHADOW_POLICY_MAPPED && d.policy != MODERN_SHADOW_POLICY_CACHE_REUSE) || !onView[i] ||
		    !d.receiverSampling || d.translucentCasters > 0 ||
		    !R_ModernShadowPlanner_Arb2SingleResourceComplete(d.light)) {
			continue;
		}
		RB_ModernShadowMapRender(view, &d);
	}
}

// Finds a light's descriptor by address. Different lights can share a bucket, hence the pointer
// comparison. The result points into the list, so it must not be kept past the next PrepareFrame,
// Init or Shutdown.
const modernShadowLightDescriptor_s *R_ModernShadowPlanner_DescriptorForLight(const viewLight_s *light) {
	if (light == nullptr) {
		return nullptr;
	}
	const kaList<modernShadowLightDescriptor_s> &list = rg_modernShadowDescriptors;
	for (int i = rg_modernShadowDescriptorHash.FirstInBucket(LightKey(light)); i != -1;
	     i = rg_modernShadowDescriptorHash.NextInChain(i)) {
		if (i >= 0 && i < list.Num() && list[i].light == light) {
			return &list[i];
		}
	}
	return nullptr;
}

const modernShadowLightDescriptor_s *R_ModernShadowPlanner_DescriptorByIndex(int i) {
	if (i < 0 || i >= rg_modernShadowDescriptors.Num()) {
		return nullptr;
	}
	return &rg_modernShadowDescriptors[i];
}

int R_ModernShadowPlanner_NumDescriptors() {
	return rg_modernShadowDescriptors.Num();
}

const modernShadowPlannerStats_s &R_ModernShadowPlanner_Stats() {
	return rg_modernShadowStats;
}

int R_ModernShadowPlanner_BudgetClass(const modernShadowLightDescriptor_s &d) {
	if (d.isPointLight || d.mapType == MODERN_SHADOW_MAP_POINT) {
		return MODERN_SHADOW_CLASS_POINT;
	}
	return d.cascadeCount > 1 || d.mapType == MODERN_SHADOW_MAP_CASCADE ? MODERN_SHADOW_CLASS_CASCADE
	                                                                    : MODERN_SHADOW_CLASS_PROJECTED;
}

// Orders candidates for qsort: priority first, then longer wait, then unboosted priority, then
// lower light index. The last comparison, by list position, leaves no ties between different
// candidates. That matters because qsort is not stable, and an open tie could change who gets the
// last tiles.
int R_ModernShadowPlanner_CompareCandidateIndices(const void *a, const void *b) {
	const int ia = *static_cast<const int *>(a);
	const int ib = *static_cast<const int *>(b);
	const modernShadowLightDescriptor_s &da = rg_modernShadowDescriptors[ia];
	const modernShadowLightDescriptor_s &db = rg_modernShadowDescriptors[ib];
	// The priority already contains the boost. The age below decides between lights whose sums
	// were cut off at the same maximum.
	if (da.priority != db.priority) {
		return da.priority > db.priority ? -1 : 1;
	}
	if (da.fairnessAge != db.fairnessAge) {
		return da.fairnessAge > db.fairnessAge ? -1 : 1;
	}
	if (da.basePriority != db.basePriority) {
		return da.basePriority > db.basePriority ? -1 : 1;
	}
	if (da.lightIndex != db.lightIndex) {
		return da.lightIndex < db.lightIndex ? -1 : 1;
	}
	return ia < ib ? -1 : ia > ib ? 1 : 0;
}

// Returns the light's entry, or null if there is none and none may be made. With create set it
// takes, in this order, a free or stale slot, a new slot at the high water mark, or the least
// recently seen entry. A light with neither a definition nor a valid index has no key and gets
// null.
modernShadowPlannerFairnessHistory_s *R_ModernShadowPlanner_FindFairnessHistory(
    const modernShadowLightDescriptor_s &descriptor, bool create) {
	const kaRenderLightLocal *def = LightDefinition(descriptor);
	if (descriptor.lightIndex < 0 && def == nullptr) {
		return nullptr;
	}
	const int epoch = rg_modernShadowPlanner.epoch;
	const int limit = std::min(rg_modernShadowPlanner.highWater, MODERN_SHADOW_FAIRNESS_HISTORY);
	// The light's own entry anywhere in the used range comes before a free or stale one: a light
	// must never lose its streak to an earlier hole in the table. The first match in table order
	// wins, as a scan would find it.
	int match = -1;
	if (def != nullptr) {
		for (int i = rg_fairnessByDef.FirstInBucket(DefKey(def)); i != -1; i = rg_fairnessByDef.NextInChain(i)) {
			if (i < limit && rg_modernShadowFairness[i].used && rg_modernShadowFairness[i].lightDef == def &&
			    (match < 0 || i < match)) {
				match = i;
			}
		}
	}
	// Also searched when the definition already matched: an entry without a definition but with
	// the same index may stand earlier in the table, and the first in table order wins.
	if (descriptor.lightIndex >= 0) {
		for (int i = rg_fairnessByIndex.FirstInBucket(descriptor.lightIndex); i != -1;
		     i = rg_fairnessByIndex.NextInChain(i)) {
			const modernShadowPlannerFairnessHistory_s &e = rg_modernShadowFairness[i];
			if (i < limit && e.used && HistoryMatches(e, def, descriptor.lightIndex) && (match < 0 || i < match)) {
				match = i;
			}
		}
	}
	if (match >= 0) {
		return &rg_modernShadowFairness[match];
	}
	if (!create) {
		return nullptr;
	}
	int slot = -1;
	// The cursor is taken by reference, so the position is kept for the next call. It stays on the
	// slot it chose, but that entry is stamped with the current epoch below, and the next search
	// passes over it.
	for (int &i = rg_fairnessReuseCursor; i < limit; i++) {
		const modernShadowPlannerFairnessHistory_s &e = rg_modernShadowFairness[i];
		if (!e.used || epoch - e.lastSeenEpoch > MODERN_SHADOW_HISTORY_STALE_EPOCHS) {
			slot = i;
			break;
		}
	}
	if (slot < 0 && rg_modernShadowPlanner.highWater < MODERN_SHADOW_FAIRNESS_HISTORY) {
		slot = rg_modernShadowPlanner.highWater;
	}
	if (slot < 0) {
		// A full table gives up its least recently seen entry, the first of them in table order.
		for (int i = 0; i < limit; i++) {
			if (slot < 0 || rg_modernShadowFairness[i].lastSeenEpoch < rg_modernShadowFairness[slot].lastSeenEpoch) {
				slot = i;
			}
		}
	}
	if (slot < 0) {
		return nullptr;
	}
	// Must come before the entry is cleared, since its links are found through the old definition
	// and index. For a slot not yet used this does nothing.
	IndexFairnessEntry(slot, false);
	modernShadowPlannerFairnessHistory_s &e = rg_modernShadowFairness[slot];
	e = modernShadowPlannerFairnessHistory_s{};
	e.used = true;
	e.lastClass = e.lastPolicy = e.lastReason = -1;
	e.lightDef = def;
	e.lightIndex = descriptor.lightIndex;
	// Stamped at once, so that a second light in the same frame does not take this slot as stale.
	e.lastSeenEpoch = epoch;
	rg_modernShadowPlanner.highWater = std::max(rg_modernShadowPlanner.highWater, slot + 1);
	IndexFairnessEntry(slot, true);
	return &e;
}

// Copies a history entry into the descriptor, or the values for no history when the entry is null.
// Ages are counted in planned frames, and -1 means the event never happened: a miss at epoch 7
// seen from epoch 10 gives 3.
void R_ModernShadowPlanner_CopyThrottleHistoryToDescriptor(modernShadowLightDescriptor_s &d,
                                                           const modernShadowPlannerFairnessHistory_s *entry) {
	d.throttleMissStreak = 0;
	d.throttleTotalMisses = 0;
	d.throttleReasonMaskUnion = 0;
	d.throttleLastReasonMask = 0;
	d.throttleMissAge = d.throttleServedAge = -1;
	d.throttleLastClass = d.throttleLastPolicy = d.throttleLastReason = -1;
	if (entry == nullptr) {
		return;
	}
	const int epoch = rg_modernShadowPlanner.epoch;
	d.throttleMissStreak = entry->missStreak;
	d.throttleTotalMisses = entry->totalMisses;
	d.throttleReasonMaskUnion = entry->reasonMaskUnion;
	d.throttleLastReasonMask = entry->lastReasonMask;
	d.throttleLastClass = entry->lastClass;
	d.throttleLastPolicy = entry->lastPolicy;
	d.throttleLastReason = entry->lastReason;
	// Epoch 0 marks an event that never happened, because planned frames start at 1. The lower
	// bound of 0 covers an epoch that was set back below the recorded one.
	if (entry->lastMissEpoch > 0) {
		d.throttleMissAge = std::max(0, epoch - entry->lastMissEpoch);
	}
	if (entry->lastServedEpoch > 0) {
		d.throttleServedAge = std::max(0, epoch - entry->lastServedEpoch);
	}
}

// Needs one of the three modern render modes switched on, then the modern feature, uniform
// buffers, GLSL and at least 13 texture image units. Before Init the zeroed features make this
// false.
bool R_ModernShadowPlanner_ModernReceiverSamplingAvailable() {
	if (r_rendererModernVisible.GetInteger() == 0 && r_rendererModernDeferred.GetInteger() == 0 &&
	    r_rendererForwardPlus.GetInteger() == 0) {
		return false;
	}
	const renderBackendCaps_s &caps = rg_modernShadowPlanner.caps;
	return rg_modernShadowPlanner.features.modern && caps.ubo && caps.glsl && caps.maxTextureImageUnits > 12;
}

// The chains, in the order the test names them: per receiver kind the static, dynamic and
// fallback caster chains; the translucent local then global casters; the two stencil volume
// chains (global, then local) as the further chains.
bool R_ModernShadowPlanner_Arb2SingleResourceComplete(const viewLight_s *light) {
	if (light == nullptr) {
		return false;
	}
	uint32_t kinds = 0;
	if (light->localInteractions != nullptr) {
		kinds |= 1;
	}
	if (light->globalInteractions != nullptr || light->translucentInteractions != nullptr) {
		kinds |= 2;
	}
	if (kinds == 0) {
		return false;
	}
	// Passes that need stencil volumes or fallbacks beside the map.
	const uint32_t split = light->shadowFlags | light->casterVolumeMissingMask | light->fallbackFailedMask;
	if ((split & kinds) != 0) {
		return false;
	}
	if ((kinds & 1) != 0 && (light->dynamicLocalCasters != nullptr || light->localFallbackShadows != nullptr ||
	                         light->translucentLocalCasters != nullptr || light->globalShadows != nullptr)) {
		return false;
	}
	// Local stencil volumes matter only when global or translucent receivers exist. A light with
	// local receivers alone passes with such a chain; add one global receiver and the same light
	// fails.
	if ((kinds & 2) != 0 && light->localShadows != nullptr) {
		return false;
	}
	// When local receivers are present the earlier test has already refused global volumes, so
	// only the case without them is left to check here.
	if (kinds == 2 && light->globalShadows != nullptr) {
		return false;
	}
	return true;
}

// Hands out the live table, not a copy. Changing a definition or index through it leaves the two
// lookup indexes behind until R_ModernShadowPlanner_SetFairnessHighWaterForTest rebuilds them.
modernShadowPlannerFairnessHistory_s *R_ModernShadowPlanner_FairnessHistoryForTest() {
	return rg_modernShadowFairness;
}

int R_ModernShadowPlanner_FairnessHighWaterForTest() {
	return rg_modernShadowPlanner.highWater;
}

int R_ModernShadowPlanner_FairnessEpochForTest() {
	return rg_modernShadowPlanner.epoch;
}

void R_ModernShadowPlanner_SetFairnessEpochForTest(int epoch) {
	rg_modernShadowPlanner.epoch = epoch;
	// Staleness is measured against the epoch, so entries the cursor had passed may now be
	// reusable.
	rg_fairnessReuseCursor = 0;
}

void R_ModernShadowPlanner_SetFairnessHighWaterForTest(int highWater) {
	// Clamped to the table's size, since this value bounds the loops over the table. The indexes
	// cover just the entries below it and have to be rebuilt with it.
	rg_modernShadowPlanner.highWater = std::clamp(highWater, 0, MODERN_SHADOW_FAIRNESS_HISTORY);
	ReindexFairness();
}
