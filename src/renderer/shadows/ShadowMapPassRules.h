#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The planner's rules a shadow-map pass of the classic light loop asks beside its schedule: whether
	an empty pass still has stencil volumes, the pass report, and the timed phases.
*/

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

// Whether the light still has stencil volumes for the pass; passBit 1 the local pass, 2 the global.
bool R_ShadowMapEmptyPassHasStencilVolumes(const viewLight_s *light, int passBit);

// Sets the global-pass outcome (g_shadowMapGlobalPassMapped) and, with r_shadowMapReport above 1 on a report frame, prints the
// "SM pass" line. The chains: four caster chains, the two stencil chains, the receivers.
void RB_ShadowMapPassReport(const viewLight_s *light, int passKind, bool point, int result, const drawSurf_s *a,
                            const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary,
                            const drawSurf_s *secondary, const drawSurf_s *receivers);
