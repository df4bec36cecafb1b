#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/ShadowMapPassRules.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The shadow-map records the ARB2 light loop keeps beside the reports: the lights' caster counters.
*/

// Adds the light's caster counts to the statistics.
void RB_ShadowMapAddLightCounters(const viewLight_s *light);
