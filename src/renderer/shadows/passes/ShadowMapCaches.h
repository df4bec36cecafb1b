#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"

class kaRenderWorldLocal;
struct drawSurf_s;
class kaDrawVert;
struct viewDef_s;
struct viewLight_s;

/*
	The caches' map key, the per-view begin step (expiry, statistics, reports, timer polls), the
	update admissions that bound how many maps a view renders, the texture bindings handed to the
	receivers, and the queries through which the modern path borrows this path's maps.
*/

// Map key of the caches.
extern const kaRenderWorldLocal *g_shadowMapCacheRenderWorld;
extern uint32_t g_shadowMapCacheMapFileCRC;
extern uint32_t g_shadowMapCacheMapNameHash; // sum of byte x (position + 119), 32-bit

// Timing phases of the GPU timer queries.
const int SHADOW_MAP_TIMER_PHASES = 5;
const int SHADOW_MAP_TIMER_QUERY_SLOTS = 64;
struct shadowMapGpuTimerQuerySlot_s {
	bool pending;
	uint32_t query;
	int lightIndex;
	int passKind;
	int phase; // 0..4
	int frame;
	int lightClass;
};
extern shadowMapGpuTimerQuerySlot_s g_shadowMapGpuTimerQuerySlots[SHADOW_MAP_TIMER_QUERY_SLOTS];
extern int g_shadowMapGpuTimerQueryCursor; // the next slot to try

// Per-view statistics, read by the reports and added to by the light loop and the passes.
struct shadowMapStats_s {
	int32_t lights;
	int32_t casters;
	int32_t perforatedCasters;
	int32_t translucentCasters;
	int32_t staticCasters;
	int32_t dynamicCasters;
	int32_t candidates;
	int32_t stencilReasons[13]; // lights kept on stencil shadows (unsupported), by reason 1 to 12
	int32_t mappedLights;
	int32_t lightClasses[4]; // projected, point, parallel, global
	int32_t cascades;        // cascades rendered
	int32_t mappedTranslucentSubmissions;
	float receiverMsec;
	float stencilFallbackMsec;
	bool csm;
	bool projectedCSM;
	int32_t cascadeCount; // of the view
	int32_t passesRendered;
	int32_t passesComposed;
	int32_t passesReused;
	int32_t passesStored;
	int32_t entriesExpired;
	int32_t entriesEvicted;
	int32_t farCascadeReuses;
	int32_t farCascadeStores;
	int32_t stencilFallbacks[2]; // by pass kind
	int32_t emptyPasses[2];
	int32_t renderFailures[2]; // by pass kind
	int32_t maskFailures[2];
	int32_t scheduledSkips[2];
	int32_t receiverFallbacks;
	int32_t receiverFallbackInvalid;
	int32_t receiverFallbackCustomGLSL;
	int32_t receiverFallbackGenerated;
	int32_t wrappedReceiverPasses[2]; // passes whose receivers wrapped custom GLSL, by pass kind
	int32_t wrappedReceiverSurfaces;
	int32_t mappedPasses[2];
	int32_t tilesRendered;
	int32_t pointFacesRendered;
	int32_t highPrecisionCubes;
	int32_t depthCompareCubes;
	float minCascadeTexel;
	float maxCascadeTexel;
	float mapMsec;
	int32_t subviewUpdates;
	int32_t subviewReuses;
	int32_t subviewFallbacks;
	int32_t casterDraws;
	int32_t casterIndexes;
	int32_t projectedSlotsInUse;
	int32_t projectedSlotsAvailable;
	int32_t pointSlotsInUse;
	int32_t pointSlotsAvailable;
	float gpuMsec[SHADOW_MAP_TIMER_PHASES];
	int32_t gpuPending[SHADOW_MAP_TIMER_PHASES];
	int32_t gpuPendingTotal;
	// The schedule's decisions.
	int32_t cacheHits;
	int32_t cacheMisses;
	int32_t budgetReuses; // reuses made with the view's update budget spent
	int32_t hysteresisDeferrals;
	int32_t admissionDenials;
	// What the reports print beside the counters above.
	int32_t cascadedLights;
	int32_t projectedCsmAllowed;
	int32_t projectedCsmCandidates;
	int32_t projectedCsmCascaded;
	int32_t nonProjectedCsm;
	int32_t receiverFallbackPasses[2]; // by pass kind
	float cpuPhaseMsec[SHADOW_MAP_TIMER_PHASES];
	float gpuSyncMsec;
	float gpuSyncPhaseMsec[SHADOW_MAP_TIMER_PHASES];
	float gpuQueryMsec;
	int32_t gpuQueryCount;
	int32_t gpuQueryPhaseCount[SHADOW_MAP_TIMER_PHASES];
	int32_t expandedCasters;
	int32_t rejectedCasters;
	int32_t lodTests;
	int32_t lodRejected;
	int32_t lodAlpha;
	int32_t lodTranslucent;
	int32_t casterRejectReasons[15];
};
extern shadowMapStats_s g_shadowMapStats;

extern int g_shadowMapSubviewUpdates;
extern int g_shadowMapSubviewReusePasses;
extern int g_shadowMapSubviewFallbackPasses;

const int SHADOW_MAP_MAX_ADMISSIONS = 128;
extern bool g_shadowMapAdmissionsActive;
extern int g_shadowMapAdmittedLightCount;
extern int g_shadowMapAdmittedLightIndexes[SHADOW_MAP_MAX_ADMISSIONS];

extern bool g_shadowMapReportThisFrame;
extern int g_shadowMapLastReportFrame;

// One texture handed to a receiver.
struct rendererShadowTextureBinding_s {
	uint32_t texture;
	uint32_t target; // GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP
	int width;
	int height;
	bool bound;
};

struct rendererShadowTextureBindings_s {
	rendererShadowTextureBinding_s projectedDepth;
	rendererShadowTextureBinding_s atlas;
	rendererShadowTextureBinding_s pointCube;
	rendererShadowTextureBinding_s modernPointAtlas;
	rendererShadowTextureBinding_s projectedMoments[3];
	rendererShadowTextureBinding_s pointMoments[3];
	bool projectedDepthBound;
	bool atlasBound;
	bool pointCubeBound;
	int pointSlotLightIndex;   // -1 none
	int pointSlotSignature;
	int pointSlotContentFrame; // -1 none
	bool projectedTranslucentBound;
	bool pointTranslucentBound;
	bool projectedDepthCompare;
	bool pointDepthCompare;
	bool pointHighPrecision;
	float translucentDensity;
	float translucentFilterRadius;
	float translucentMinVariance;
	float translucentBleedReduction;
};

// One projected light's block in the atlas.
struct shadowMapArb2AtlasSlot_s {
	bool found;
	int lightIndex; // -1 without a light
	int signature;
	uint64_t atlasGeneration;
	int cellX;
	int cellY;
	int span;
	int cellEdge;
	int atlasWidth;
	int atlasHeight;
	int tileEdge;
	int tilesPerSide;
	int cascadeCount; // 1..4
	int contentFrame;
	int lastUsedFrame;
	float atlasRects[SHADOW_MAP_MAX_CASCADES][4]; // left, top, right, bottom in texture coordinates
};

struct shadowMapArb2PointCube_s {
	bool found;
	int lightIndex; // -1 without a light
	int signature;
	int faceEdge;
	bool highPrecision;
	int contentFrame;
};

struct shadowMapArb2ParityState_s {
	bool valid;
	bool point;
	bool projected;
	bool csm;
	int requestedCascades;
	int cascades;
	int tiles;
	int tilesPerSide;
	int tileEdge;
	bool projectedStateBuilt;
	bool fallback;
	int fallbackDetail;
	shadowMapProjectedLightState_s projectedState;
};

struct shadowMapArb2CacheEstimate_s {
	bool valid;
	bool point;
	bool staticCache;
	int lightIndex;
	int passes;
	int cacheable;
	int hits;
	int misses;
	int admittedUpdates; // renders within the update budget
	int overBudget;
	int stencilOnly;
	int receiverFallback;
	int empty;
	int cacheableKinds; // bit = pass kind + 1
	int hitKinds;
	int missKinds;
	int admittedKinds;
	int overBudgetKinds;
	int hitCacheBits; // bit 1 cache kind 0, bit 2 cache kind 1
	int pendingCacheBits;
	bool storageClaimed;
	int validProjectedEntries;
	int usableProjectedEntries; // 0 or 64
	int validPointEntries;
	int pointSlotLimit;
};

// The Apple OpenGL 2.1 automatic route's counts, in this order (the interaction drawing adds to them).
enum appleGL21RouteCount_t {
	APPLE_GL21_ROUTE_GLSL_DRAWS,
	APPLE_GL21_ROUTE_ARB_FALLBACKS,
	APPLE_GL21_ROUTE_CUSTOM_GLSL_FALLBACKS,
	APPLE_GL21_ROUTE_PACKED_OR_NO_GEOMETRY_FALLBACKS,
	APPLE_GL21_ROUTE_OTHER_FALLBACKS,
	APPLE_GL21_ROUTE_COUNT
};
extern int g_appleGL21RouteCounts[APPLE_GL21_ROUTE_COUNT];
extern bool g_appleGL21RouteSummaryPrinted;

void RB_ShadowMapStatsReset();
// The begin step's expiry rules: an entry holding a map that is to be dropped now.
bool RB_ShadowMapProjectedEntryExpires(const projectedShadowMapCacheEntry_t &entry, int frame, int residentFrames);
bool RB_ShadowMapPointEntryExpires(const pointShadowMapCacheEntry_t &entry, int slotLimit, int frame,
                                   int residentFrames);
// Whether this view raises the periodic report flag.
bool RB_ShadowMapReportDue(const viewDef_s *view, int frame);

// One light competing for the view's map renders.
struct shadowMapAdmissionCandidate_s {
	int lightIndex;
	int renders; // fresh and over-budget renders it needs
	int64_t priority;
};
// newestContentFrame INT_MIN when no cached map of the light exists; descriptorPriority null
// without a modern descriptor.
int64_t RB_ShadowMapAdmissionPriority(int frame, int newestContentFrame, int scissorWidth, int scissorHeight,
                                      bool viewInside, const int *descriptorPriority);
// Sorts the candidates (highest priority first, lower light first on ties) and admits within the
// budget: the admitted count, or -1 when admissions stay off (no candidates, or the budget covers all).
int RB_ShadowMapAdmitCandidates(shadowMapAdmissionCandidate_s *candidates, int count, int budget,
                                int admitted[SHADOW_MAP_MAX_ADMISSIONS], int &remaining);
bool RB_ShadowMapPrepareCacheView(const viewDef_s *view);
void RB_ShadowMapBuildUpdateAdmissions();
bool RB_ShadowMapTextureBindings(rendererShadowTextureBindings_s &bindings);
// True when the point (or projected) ensure succeeded in the current video generation.
bool RB_ShadowMapResourcesKnownGood(bool point);
bool RB_ShadowMapProjectedAtlasSlotForLight(const viewLight_s *light, const viewDef_s *view,
                                            shadowMapArb2AtlasSlot_s &slot);
void RB_ShadowMapProjectedAtlasSlotMarkUsed(int lightIndex, int signature, uint64_t atlasGeneration, int cellX,
                                            int cellY, int span);
bool RB_ShadowMapPointCubeForLight(const viewLight_s *light, const viewDef_s *view, shadowMapArb2PointCube_s &cube);
void RB_ShadowMapPointCubeMarkUsed(int lightIndex);
bool RB_ShadowMapBuildArb2ParityState(const viewLight_s *light, const viewDef_s *view, int tileEdge,
                                      shadowMapArb2ParityState_s &state);
bool RB_ShadowMapEstimateArb2CacheOwnership(const viewLight_s *light, const viewDef_s *view,
                                            shadowMapArb2CacheEstimate_s &estimate);
void RB_ResetAppleGL21RouteCounters();
void RB_ReportAppleGL21RouteCounters();
bool RB_GLSLInteractionVertexCache(const drawSurf_s *surface, const kaDrawVert *&vertices);
bool RB_GLSLSurfaceUsesGPUPosedGeometry(const drawSurf_s *surface);
// The caster drawers' completeness, the point-face test, the receiver fallback rules and the
// cache estimate on synthetic surfaces, each with its result line; true when all passed.
bool RB_ShadowMapArb2ReceiverFallbackSelfTest();
// The map-key name hash of a world name.
uint32_t RB_ShadowMapMapNameHash(const char *name);
