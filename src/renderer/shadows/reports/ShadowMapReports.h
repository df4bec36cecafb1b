#pragma once

#include <cstdint>

#include "lib/timer/Timer.h"

struct drawSurf_s;
struct viewLight_s;
struct shadowMapLightClassification_s;
struct shadowMapGpuTimerQuerySlot_s;

/*
	What the shadow-map back end tells about a view on reporting frames: the summary block, one line
	per light and per pass, each joined with the modern planner's and the clustered lighting's view
	of the same light, and the timings of the pass phases. GPU time comes from a ring of timer
	queries that is only ever polled, so reporting never waits for the GPU (unless the synchronised
	timings are asked for).
*/

const int SHADOW_MAP_DEBUG_MODES = 15;
const char *RB_ShadowMapDebugModeName(int mode);
// "map-render", "cache-reuse", "mask-pass", "receiver-fallback", "stencil-fallback"; "unknown" else.
const char *RB_ShadowMapTimingPhaseName(int phase);
// "noShadow" .. "shadowLOD" for 1..14; "unknown" else.
const char *RB_ShadowMapCasterRejectName(int reason);
bool RB_ShadowMapGpuTimerQueriesAvailable();
// The surfaces of a chain, as the reports and the overlay count them.
int RB_ShadowMapChainLength(const drawSurf_s *chain);

// One timed phase of a light pass; phases never nest.
struct shadowMapTimedPhase_s {
	int32_t phase;
	kaTimer cpu;
	kaTimer gpuSync;
	shadowMapGpuTimerQuerySlot_s *query; // null when no query runs
	int32_t pausedMetricsSlot;           // 11: none
	bool metricsPaused;
	bool cpuRunning;
};
void RB_ShadowMapBeginTimedPhase(shadowMapTimedPhase_s &t, const viewLight_s *light, int passKind, int phase);
// The phase's CPU milliseconds.
float RB_ShadowMapEndTimedPhase(shadowMapTimedPhase_s &t);
// Accounts one finished query; print asks for its "SM gpu-time" line on a reporting frame.
void RB_ShadowMapRecordGpuTimerResult(const shadowMapGpuTimerQuerySlot_s &slot, float milliseconds, bool print);
// The reporting frame's walk of the ring: finished queries accounted and printed, running ones
// counted as pending.
void RB_ShadowMapPollGpuTimerQueries();

void RB_ShadowMapLightReport(const viewLight_s *light, int support);
// Records how the global pass was mapped (g_shadowMapGlobalPassMapped) on every call; prints the
// "SM pass" line and its join on reporting frames with r_shadowMapReport above 1. The chains: four
// caster chains, the two stencil chains, the receivers.
void RB_ShadowMapPassReport(const viewLight_s *light, int passKind, bool point, int result, const drawSurf_s *a,
                            const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary,
                            const drawSurf_s *secondary, const drawSurf_s *receivers);
void RB_ShadowMapJoinedDecisionReport(const char *phase, const viewLight_s *light,
                                      const shadowMapLightClassification_s &classification, int support, bool hasPass,
                                      int passKind, bool point, int result, int casters0, int casters1, int casters2,
                                      int casters3, int shadowSurfs0, int shadowSurfs1, int receivers,
                                      int receiverFallback, int wrappedCustomGLSL, const int *fallbackReasonCounts);
void RB_ShadowMapStatsReport();
// The bytes of every shadow image over 1048576, as the cache line prints them.
float RB_ShadowMapImagesMegabytes();
