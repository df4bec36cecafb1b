#pragma once

#include <cstdint>

#include "renderer/caps/RenderBackendCaps.h"

class kaScenePacketFrame;
struct viewDef_s;
struct viewLight_s;

/*
	The modern side's shadow plan: once a frame, one descriptor per view light of every scene of
	the frame's scene packets, saying how the light is shadowed (fresh tiles in the shared atlas, a
	map the ARB2 path already holds, stencil shadows, or nothing), where its tiles lie and what the
	receivers need to sample them. A per-frame budget of lights, tiles and pixels split over three
	light classes admits the candidates; a history of the lights that lost remembers them so they
	win later. The planner plans only: it touches GL only through the ARB2 back end's receiver map
	render for one view. Everything runs on the back-end thread.
*/

enum modernShadowMapType_t : int32_t {
	MODERN_SHADOW_MAP_NONE = 0,
	MODERN_SHADOW_MAP_PROJECTED = 1,
	MODERN_SHADOW_MAP_POINT = 2,
	MODERN_SHADOW_MAP_CASCADE = 3,
};

enum modernShadowPolicy_t : int32_t {
	MODERN_SHADOW_POLICY_NONE = 0,
	MODERN_SHADOW_POLICY_MAPPED = 1,
	MODERN_SHADOW_POLICY_CACHE_REUSE = 2,
	MODERN_SHADOW_POLICY_STENCIL_FALLBACK = 3,
	MODERN_SHADOW_POLICY_SKIPPED = 4,
};

enum modernShadowFallbackReason_t : int32_t {
	MODERN_SHADOW_REASON_NONE = 0,
	MODERN_SHADOW_REASON_SHADOW_MAP_DISABLED = 1,
	MODERN_SHADOW_REASON_SHADOWS_DISABLED = 2,
	MODERN_SHADOW_REASON_NULL_LIGHT = 3,
	MODERN_SHADOW_REASON_NO_SHADOWS_FLAG = 4,
	MODERN_SHADOW_REASON_NO_DYNAMIC_SHADOWS_FLAG = 5,
	MODERN_SHADOW_REASON_AMBIENT_LIGHT = 6,
	MODERN_SHADOW_REASON_LIGHT_SHADER_NO_SHADOWS = 7,
	MODERN_SHADOW_REASON_TEXTURE_LIMIT = 8,
	MODERN_SHADOW_REASON_NO_RECEIVERS = 9,
	MODERN_SHADOW_REASON_CUBEMAP_UNAVAILABLE = 10,
	MODERN_SHADOW_REASON_BUDGET = 11,
	MODERN_SHADOW_REASON_RESOURCE_UNAVAILABLE = 12,
	MODERN_SHADOW_REASON_RECEIVER_SAMPLING_UNAVAILABLE = 13,
	MODERN_SHADOW_REASON_DESCRIPTOR_INVARIANT = 14,
};

// Budget classes.
enum : int32_t {
	MODERN_SHADOW_CLASS_PROJECTED = 0,
	MODERN_SHADOW_CLASS_CASCADE = 1,
	MODERN_SHADOW_CLASS_POINT = 2,
	MODERN_SHADOW_CLASSES = 3,
};

// Throttle reason bits (budgetReasonMask).
enum : uint32_t {
	MODERN_SHADOW_THROTTLE_CLASS_LIGHTS = 1,
	MODERN_SHADOW_THROTTLE_CLASS_TILES = 2,
	MODERN_SHADOW_THROTTLE_CLASS_PIXELS = 4,
	MODERN_SHADOW_THROTTLE_LIGHT_BUDGET = 8,
	MODERN_SHADOW_THROTTLE_ATLAS_TILES = 16,
	MODERN_SHADOW_THROTTLE_PIXEL_BUDGET = 32,
};
const int MODERN_SHADOW_THROTTLE_REASONS = 6;

// Contract flag bits (invariantMask).
enum : uint32_t {
	MODERN_SHADOW_INVARIANT_LIGHT_CLASS = 1,
	MODERN_SHADOW_INVARIANT_MAP_COUNTS = 2,
	MODERN_SHADOW_INVARIANT_ATLAS_TILES = 4,
	MODERN_SHADOW_INVARIANT_PROJECTED_ATLAS = 8,
	MODERN_SHADOW_INVARIANT_SPLIT_DEPTHS = 16,
	MODERN_SHADOW_INVARIANT_PROJECTED_STATE = 32,
	MODERN_SHADOW_INVARIANT_POLICY = 64,
	MODERN_SHADOW_INVARIANT_ATLAS_SLOT = 128,
	MODERN_SHADOW_INVARIANT_FRESHNESS = 256,
};

const int MODERN_SHADOW_MAX_DESCRIPTORS = 1024;
const int MODERN_SHADOW_FAIRNESS_HISTORY = 2048;
const int MODERN_SHADOW_MAX_FAIRNESS_AGE = 16;
const int MODERN_SHADOW_FAIRNESS_BOOST = 8192;
const int MODERN_SHADOW_HISTORY_STALE_EPOCHS = 240;
const int MODERN_SHADOW_MAX_PRIORITY = 0x3fffffff;

// Elements of arb2PassCounts.
enum : int32_t {
	MODERN_SHADOW_ARB2_PASSES = 0,
	MODERN_SHADOW_ARB2_CACHEABLE = 1,
	MODERN_SHADOW_ARB2_HIT = 2,
	MODERN_SHADOW_ARB2_MISS = 3,
	MODERN_SHADOW_ARB2_FRESH = 4,
	MODERN_SHADOW_ARB2_BUDGET_FALLBACK = 5,
	MODERN_SHADOW_ARB2_STENCIL_ONLY = 6,
	MODERN_SHADOW_ARB2_RECEIVER_FALLBACK = 7,
	MODERN_SHADOW_ARB2_UNSHADOWED = 8,
	MODERN_SHADOW_ARB2_COUNTS = 9,
};

// One view light's plan. The ARB2 modern map render reads the light, its kind, resolution,
// cascades and clip planes and writes the receiver fields and the provenance back.
struct modernShadowLightDescriptor_s {
	const viewLight_s *light;
	int32_t index;
	int32_t sceneIndex;
	int32_t lightIndex;
	modernShadowMapType_t mapType;
	modernShadowPolicy_t policy;
	modernShadowFallbackReason_t fallbackReason;
	int32_t basePriority;
	int32_t priority;
	int32_t fairnessAge;
	int32_t fairnessBoost;
	int32_t budgetClass;
	uint32_t budgetReasonMask;
	int32_t throttleMissStreak;
	int32_t throttleTotalMisses;
	int32_t throttleMissAge;
	int32_t throttleServedAge;
	uint32_t throttleReasonMaskUnion;
	uint32_t throttleLastReasonMask;
	int32_t throttleLastClass;
	int32_t throttleLastPolicy;
	int32_t throttleLastReason;
	int32_t updateBudget;
	int32_t resolution;
	int32_t tileCount;
	int32_t cascadeCount;
	int32_t requestedCascadeCount;
	int32_t atlasDivision;
	int32_t estimatedPixels;
	int32_t localCasters;
	int32_t globalCasters;
	int32_t localReceivers;
	int32_t globalReceivers;
	int32_t translucentCasters;
	int32_t translucentReceivers;
	int32_t lodTests;
	int32_t lodRejected;
	int32_t lodAlpha;
	int32_t lodTranslucent;
	float atlasRect[4];
	float tileRects[6][4];
	float shadowMatrix[16];
	float projectionPad;
	float projectionScale;
	float projectedBaseClipPlanes[4][4];
	float projectedClipPlanes[4][4][4];
	float projectedAtlasRect[4][4];
	float cascadeSplitDepths[4];
	float cascadeBiasScale[4];
	float texelDepthBias[4];
	float worldTexelSize[4];
	float sliceNear[4];
	float sliceFar[4];
	float depthRange[4];
	float clipZExtent[4];
	float receiverDepthBias;
	float receiverNormalBias;
	float casterPolygonFactor;
	float casterPolygonOffset;
	float normalOffsetScale;
	int32_t pointResourceIndex;
	int32_t cascadeResourceIndex;
	int32_t projectedFallbackCascade;
	int32_t projectedFallbackReason;
	int32_t wholeLightCascadeSlot;
	int32_t projectedSampleCount;
	int32_t projectedValidSampleCount;
	int32_t projectedSkippedSampleCount;
	int32_t projectedPositiveWPoints;
	int32_t projectedNegativeWPoints;
	int32_t projectedNearZeroWPoints;
	int32_t projectedNanWPoints;
	int32_t projectedInvalidNdcPoints;
	int32_t projectedMixedWSignCascades;
	int32_t receiverFilterKind;
	int32_t receiverTextureKind;
	int32_t receiverModelKind;
	int32_t filterRadiusTexels;
	int32_t planFrame;
	int32_t casterTotal;
	int32_t receiverTotal;
	uint32_t invariantMask;
	int32_t scissor[4];
	bool isPointLight;
	bool isParallelLight;
	bool translucentShadows;
	bool stencilFallback;
	bool cacheEligible;
	bool arb2CacheAware;
	bool arb2CacheReuse;
	bool arb2CacheFull;
	bool isolatedCacheReuse;
	bool atlasSlotValid;
	int32_t atlasSlotCellX;
	int32_t atlasSlotCellY;
	int32_t atlasSlotCellSpan;
	int32_t atlasSlotSignature;
	uint64_t atlasSlotContentKey;
	int32_t atlasSlotContentFrame;
	float atlasSlotRects[4][4];
	bool pointCubeValid;
	bool receiverReady;
	int32_t receiverFirstTile;
	int32_t receiverColumns;
	int32_t pointCubeSignature;
	int32_t pointCubeContentFrame;
	bool hasAtlasTiles;
	bool hasCasters;
	bool hashedAlpha;
	bool receiverGuard;
	bool receiverSampling;
	bool cascadesStable;
	bool projectedReady;
	bool projectedCascadeFallback;
	int32_t arb2PassCounts[MODERN_SHADOW_ARB2_COUNTS];
	uint32_t arb2CacheableMask;
	uint32_t arb2HitMask;
	uint32_t arb2HitKindMask;
	uint32_t arb2MissMask;
	uint32_t arb2FreshMask;
	uint32_t arb2BudgetFallbackMask;
};

// One light's miss history; free while used is false.
struct modernShadowPlannerFairnessHistory_s {
	bool used;
	const void *lightDef;
	int32_t lightIndex;
	int32_t missStreak;
	int32_t totalMisses;
	int32_t servedCount;
	uint32_t reasonMaskUnion;
	uint32_t lastReasonMask;
	int32_t lastClass;
	int32_t lastPolicy;
	int32_t lastReason;
	int32_t lastSeenEpoch;
	int32_t lastServedEpoch;
	int32_t lastMissEpoch;
};

struct modernShadowPlannerStats_s {
	bool initialized;
	bool enabled;
	bool requested;
	bool valid;
	bool shadowsCvar;
	bool shadowMapCvar;
	bool csmCvar;
	bool projectedCsmCvar;
	bool translucentRequested;
	bool translucentSupported;
	bool debugOverlay;
	bool report;
	bool occlusion;
	bool noQueryStall;
	bool receiverSampling;
	bool overflow;
	int32_t scenes;
	int32_t lights;
	int32_t descriptors;
	int32_t mapped;
	int32_t fallback;
	int32_t skipped;
	int32_t projected;
	int32_t point;
	int32_t parallel;
	int32_t ordinary;
	int32_t csm;
	int32_t cascades;
	int32_t projectedCsmEligible;
	int32_t projectedCsmCascaded;
	int32_t projectedCsmSuppressed;
	int32_t projectedCsmNonProjected;
	int32_t fallbackTiles;
	int32_t castersLocal, castersGlobal, castersTranslucent;
	int32_t receiversLocal, receiversGlobal, receiversTranslucent;
	int32_t lodTests, lodRejected, lodAlpha, lodTranslucent;
	int32_t lodLights;
	int32_t lodBudget;
	int32_t lodUnmapped;
	int32_t usedPixels;
	int32_t pixelBudget;
	int32_t lightBudget;
	int32_t shadowSize;
	int32_t updateBudget;
	int32_t atlasTilesUsed;
	int32_t atlasTilesTotal;
	int32_t classLightQuota[MODERN_SHADOW_CLASSES];
	int32_t classTileQuota[MODERN_SHADOW_CLASSES];
	int32_t classMapped[MODERN_SHADOW_CLASSES];
	int32_t classTiles[MODERN_SHADOW_CLASSES];
	int32_t cutout;
	int32_t guarded;
	int32_t blocked;
	int32_t throttled;
	int32_t missFallback;
	int32_t missStencil;
	int32_t missCache;
	int32_t missSkipped;
	uint32_t reasonMask;
	int32_t reasonCount[MODERN_SHADOW_THROTTLE_REASONS];
	int32_t arb2Aware;
	int32_t arb2Cacheable;
	int32_t arb2Reuse;
	int32_t arb2AtlasSlot;
	int32_t arb2Full;
	int32_t arb2Isolated;
	int32_t arb2FreshLights;
	int32_t arb2BudgetFallbackLights;
	int32_t arb2Passes[MODERN_SHADOW_ARB2_COUNTS];
	int32_t fairnessTracked;
	int32_t fairnessAged;
	int32_t fairnessBoosted;
	int32_t fairnessMapped;
	int32_t fairnessMaxAge;
	int32_t fairnessMaxBoost;
	int32_t throttleTracked;
	int32_t throttleRepeated;
	int32_t throttleRecovered;
	int32_t throttleMaxStreak;
	int32_t throttleMaxTotal;
	int32_t throttleMaxLight;
	int32_t throttleLastMissLight;
	uint32_t throttleLastMissReasonMask;
	int32_t throttleLastMissClass;
	int32_t classThrottled[MODERN_SHADOW_CLASSES];
	int32_t fallbackTextureLimit;
	int32_t fallbackCubemap;
	int32_t fallbackNoReceivers;
	int32_t invariantFailures;
	uint32_t invariantMaskUnion;
	int32_t receiverCulled;
	int32_t visibilityCasters;
	int32_t skippedCasters;
	int32_t savedCasters;
	int32_t buildMsec;
	char status[96];
};

const char *ModernShadowMapType_Name(modernShadowMapType_t type);
const char *ModernShadowPolicy_Name(modernShadowPolicy_t policy);
const char *ModernShadowFallbackReason_Name(modernShadowFallbackReason_t reason);
const char *ModernShadowInvariant_Name(uint32_t flag);

// Life cycle, started and stopped with the modern executor.
void R_ModernShadowPlanner_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet);
void R_ModernShadowPlanner_Shutdown();
// Plans every light of the frame's scenes; requested false records an unplanned frame.
void R_ModernShadowPlanner_PrepareFrame(const kaScenePacketFrame &frame, bool requested);
// Renders the receiver maps of one view's mapped and reused lights into the modern atlases.
void R_ModernShadowPlanner_PrepareReceiverMaps(const viewDef_s *view);

// What a self-test leaves behind: an empty, unrequested plan, no fairness history and the given status.
void R_ModernShadowPlanner_ResetAfterSelfTest(const char *status);

// Lookups, valid until the next PrepareFrame, Init or Shutdown (the list may move).
const modernShadowLightDescriptor_s *R_ModernShadowPlanner_DescriptorForLight(const viewLight_s *light);
const modernShadowLightDescriptor_s *R_ModernShadowPlanner_DescriptorByIndex(int i);
int R_ModernShadowPlanner_NumDescriptors();
const modernShadowPlannerStats_s &R_ModernShadowPlanner_Stats();

// The print-outs: the planned maps, the plan line and the ARB2 cache line.
void R_ModernShadowPlanner_PrintGfxInfo();
void R_ModernShadowPlanner_PrintArb2CacheStats(const modernShadowPlannerStats_s &stats, const char *prefix);
void R_ModernShadowPlanner_RecordRendererMetrics(const modernShadowPlannerStats_s &stats);

// The pieces planning is made of.
// The budget class of a descriptor as the atlas and the summary count it: point, cascade or projected.
int R_ModernShadowPlanner_BudgetClass(const modernShadowLightDescriptor_s &d);
// qsort order of candidate indices into the descriptor list: higher priority, fairness age and base
// priority first, then lower light index and descriptor index.
int R_ModernShadowPlanner_CompareCandidateIndices(const void *a, const void *b);
modernShadowPlannerFairnessHistory_s *R_ModernShadowPlanner_FindFairnessHistory(
    const modernShadowLightDescriptor_s &descriptor, bool create);
void R_ModernShadowPlanner_CopyThrottleHistoryToDescriptor(modernShadowLightDescriptor_s &descriptor,
                                                           const modernShadowPlannerFairnessHistory_s *entry);
bool R_ModernShadowPlanner_ModernReceiverSamplingAvailable();
bool R_ModernShadowPlanner_Arb2SingleResourceComplete(const viewLight_s *light);

// The descriptor contract.
void R_ModernShadowPlanner_InitDescriptorContract(modernShadowLightDescriptor_s &d, const viewLight_s *light,
                                                  const viewDef_s *view);
bool R_ModernShadowPlanner_ValidateDescriptor(modernShadowLightDescriptor_s &d, const char *stage);
bool R_ModernShadowPlanner_CheckDescriptorInvariant(modernShadowLightDescriptor_s &d, uint32_t flag, bool holds,
                                                    const char *stage, const char *message);
bool R_ModernShadowPlanner_AtlasRectXYWHReady(const float rect[4]);
bool R_ModernShadowPlanner_AtlasRectMinMaxReady(const float rect[4]);

// The frame budget from a benchmark budget (null: none), the feature set and the capabilities.
struct rendererBenchmarkBudget_s;
void R_ModernShadowPlanner_FillFrameBudget(modernShadowPlannerStats_s &stats, const rendererBenchmarkBudget_s *budget,
                                           const renderFeatureSet_s &features, const renderBackendCaps_s &caps);

// The summary, status and report of a planned frame (the end of PrepareFrame).
void R_ModernShadowPlanner_FinishFrame(modernShadowPlannerStats_s &stats, const modernShadowLightDescriptor_s *list,
                                       int count, int startMsec);
// The frame's summary counters and the status that follows from them.
void R_ModernShadowPlanner_Summarize(modernShadowPlannerStats_s &stats, const modernShadowLightDescriptor_s *list,
                                     int count);
void R_ModernShadowPlanner_SetStatus(modernShadowPlannerStats_s &stats, const char *status);
// The two lines that describe the record, without their newline.
void R_ModernShadowPlanner_FormatPlanLine(const modernShadowPlannerStats_s &stats, char *out, int size);
void R_ModernShadowPlanner_FormatReportLine(const modernShadowPlannerStats_s &stats, char *out, int size);

// Tests only: the fairness table, the epoch, and a failing receiver atlas begin.
modernShadowPlannerFairnessHistory_s *R_ModernShadowPlanner_FairnessHistoryForTest();
int R_ModernShadowPlanner_FairnessHighWaterForTest();
int R_ModernShadowPlanner_FairnessEpochForTest();
void R_ModernShadowPlanner_SetFairnessEpochForTest(int epoch);
// Sets the high-water mark and indexes the table again, after a test wrote entries into it.
void R_ModernShadowPlanner_SetFairnessHighWaterForTest(int highWater);
extern bool modernShadowPlannerFailMapsBeginForTest;
// When set, answers for the ARB2 cache estimate.
struct shadowMapArb2CacheEstimate_s;
extern bool (*modernShadowPlannerEstimateForTest)(const viewLight_s *light, const viewDef_s *view,
                                                  shadowMapArb2CacheEstimate_s &estimate);
