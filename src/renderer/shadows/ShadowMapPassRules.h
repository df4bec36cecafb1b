#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The planner's rules a shadow-map pass of the classic light loop asks: which receivers the global
	pass plans by, whether a map (or a map with hybrid stencil) can serve a pass, whether an empty pass
	still has stencil volumes, the pass's schedule against the static cache, the sticky stencil
	fallback of a light whose map failed, the pass report and its deferred completion, and the
	timed phases. The scheduler keeps to the static cache: no hysteresis, subview policy, budget or
	admissions yet.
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

// The phases a pass times.
static const int SHADOW_MAP_PHASE_RENDER = 0;
static const int SHADOW_MAP_PHASE_REUSED_RECEIVERS = 1;
static const int SHADOW_MAP_PHASE_FRESH_RECEIVERS = 2;
static const int SHADOW_MAP_PHASE_RECEIVER_FALLBACK = 3;
static const int SHADOW_MAP_PHASE_STENCIL_FALLBACK = 4;

// One timed phase of a shadow-map pass (processor time only).
struct shadowMapTimedPhase_s {
	const viewLight_s *light;
	int32_t passKind;
	int32_t phase;
	double startMsec; // of a monotonic clock
};
void RB_ShadowMapBeginTimedPhase(shadowMapTimedPhase_s &phase, const viewLight_s *light, int passKind, int phaseKind);
// The phase's milliseconds.
float RB_ShadowMapEndTimedPhase(shadowMapTimedPhase_s &phase);

// The chain the global pass plans its receivers by: the global receivers; the translucent ones,
// with the flag set, when none of the global ones can sample a map while a drawn translucent one can.
const drawSurf_s *RB_ShadowMapGlobalReceiverPlanningChain(const viewLight_s *light, bool &translucentPlanned);
// Whether a map can serve the pass (it has casters), and whether the map needs the hybrid stencil
// (the pass also has hybrid volumes).
bool RB_ShadowMapMapOrHybridAvailableForPass(const viewLight_s *light, int passKind, bool *hybrid);
// Whether the light still has stencil volumes for the pass; passBit 1 the local pass, 2 the global.
bool R_ShadowMapEmptyPassHasStencilVolumes(const viewLight_s *light, int passBit);

// The scheduler's answer for one pass.
struct shadowMapPassSchedule_s {
	int action;     // 0 render a map, 1 reuse a cached map, 2 stencil shadows for this pass
	bool cacheable; // the rendered map goes into the entry below
	bool cacheHit;
	bool overBudget;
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

// Keeps the light on stencil shadows (its volumes built) for the following views after a failed
// or fallen-back pass; warns the first time.
void RB_ShadowMapMarkStencilFallbackSticky(const viewLight_s *light);

// Sets the global-pass outcome (g_shadowMapGlobalPassMapped) and, with r_shadowMapReport above 1 on a report frame, prints the
// "SM pass" line. The chains: four caster chains, the two stencil chains, the receivers.
void RB_ShadowMapPassReport(const viewLight_s *light, int passKind, bool point, int result, const drawSurf_s *a,
                            const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary,
                            const drawSurf_s *secondary, const drawSurf_s *receivers);
// The report of a global pass whose receivers the caller drew: the pending result when they were
// drawn with the map, else "mask-fail".
void RB_ShadowMapCompleteDeferredGlobalReceiver(const viewLight_s *light, bool point, bool succeeded);
