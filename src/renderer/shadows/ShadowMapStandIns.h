#pragma once

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/ShadowMapPassRules.h"
#include "renderer/shadows/ShadowMapProjectedState.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The shadow-map services the ARB2 light loop reaches that have not landed (beside the reports and
	the overlay of shadows/standins/ShadowStandIns.h): the volumetric parameters.
	Each is a free function over a table of function pointers whose defaults report that they
	were reached and give the neutral answer (nothing mapped, nothing loaded, nothing drawn). The
	statistics and the overlay state are real records. Tests copy the table, replace entries and
	put it back.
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


// What a mapped light gives the volumetric pass.
struct shadowMapVolumetricParams_s {
	int32_t mapKind; // 0 none, 1 projected, 2 point
	float bias;
};

struct shadowMapStandIns_t {
	bool (*volumetricParams)(const viewLight_s *light, shadowMapVolumetricParams_s &params);
};

extern shadowMapStandIns_t shadowMapStandIns;
extern const shadowMapStandIns_t shadowMapStandInDefaults;

// False when the light has no volumetric shadow parameters.
bool RB_ShadowMapVolumetricParams(const viewLight_s *light, shadowMapVolumetricParams_s &params);
