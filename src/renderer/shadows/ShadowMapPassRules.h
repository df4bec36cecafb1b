#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/shadows/reports/ShadowMapReports.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The planner's rules a shadow-map pass of the classic light loop asks beside its schedule: whether
	an empty pass still has stencil volumes, and the phases a pass times.
*/

// The phases a pass times.
static const int SHADOW_MAP_PHASE_RENDER = 0;
static const int SHADOW_MAP_PHASE_REUSED_RECEIVERS = 1;
static const int SHADOW_MAP_PHASE_FRESH_RECEIVERS = 2;
static const int SHADOW_MAP_PHASE_RECEIVER_FALLBACK = 3;
static const int SHADOW_MAP_PHASE_STENCIL_FALLBACK = 4;

// Whether the light still has stencil volumes for the pass; passBit 1 the local pass, 2 the global.
bool R_ShadowMapEmptyPassHasStencilVolumes(const viewLight_s *light, int passBit);
