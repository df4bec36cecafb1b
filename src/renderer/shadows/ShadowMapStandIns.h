#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/ShadowMapPassRules.h"
#include "renderer/shadows/ShadowMapProjectedState.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The shadow-map records the ARB2 light loop keeps beside the reports and the overlay of
	shadows/standins/ShadowStandIns.h: the lights' caster counters and the debug overlay's selection.
*/

// Adds the light's caster counts to the statistics.
void RB_ShadowMapAddLightCounters(const viewLight_s *light);

// The debug overlay's selection; reset per view.
struct shadowMapDebugOverlayState_s {
	int32_t selectedLight; // -1: none
	int32_t lightIndex;
	int32_t tileSize;
	int32_t cascades;
	bool captured;
};
extern shadowMapDebugOverlayState_s g_shadowMapDebugOverlay;
void RB_ShadowMapResetDebugOverlay();


