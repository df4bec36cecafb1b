#pragma once

#include <cstdint>

#include "renderer/classic/shadowmaps/ShadowMapCaches.h"
#include "renderer/shadows/ShadowMapProjectedState.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The shadow-map services the ARB2 light loop reaches that have not landed (beside the reports and
	the overlay of shadows/standins/ShadowStandIns.h): the receiver planning, volumetric parameters and timed phases.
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

// One timed phase of a shadow-map pass.
struct shadowMapTimedPhase_s {
	const viewLight_s *light;
	int32_t passKind;
	int32_t phase;
	int32_t startMsec;
};
// The phases the light loop times.
static const int SHADOW_MAP_PHASE_FRESH_RECEIVERS = 2;
static const int SHADOW_MAP_PHASE_STENCIL_FALLBACK = 4;

struct shadowMapStandIns_t {
	const drawSurf_s *(*globalReceiverPlanningChain)(const viewLight_s *light, bool &translucentPlanned);
	bool (*volumetricParams)(const viewLight_s *light, shadowMapVolumetricParams_s &params);
	void (*beginTimedPhase)(shadowMapTimedPhase_s &phase, const viewLight_s *light, int passKind, int phaseKind);
	float (*endTimedPhase)(shadowMapTimedPhase_s &phase);
	void (*completeDeferredGlobalReceiver)(const viewLight_s *light, bool point, bool mapped);
	void (*markStencilFallbackSticky)(const viewLight_s *light);
};

extern shadowMapStandIns_t shadowMapStandIns;
extern const shadowMapStandIns_t shadowMapStandInDefaults;

// The chain the global pass plans its receivers by: the global receivers; the translucent ones,
// with the flag set, when only they could sample a map.
const drawSurf_s *RB_ShadowMapGlobalReceiverPlanningChain(const viewLight_s *light, bool &translucentPlanned);
// False when the light has no volumetric shadow parameters.
bool RB_ShadowMapVolumetricParams(const viewLight_s *light, shadowMapVolumetricParams_s &params);
void RB_ShadowMapBeginTimedPhase(shadowMapTimedPhase_s &phase, const viewLight_s *light, int passKind, int phaseKind);
// The phase's milliseconds.
float RB_ShadowMapEndTimedPhase(shadowMapTimedPhase_s &phase);
void RB_ShadowMapCompleteDeferredGlobalReceiver(const viewLight_s *light, bool point, bool mapped);
// Keeps the light on stencil shadows in later frames after a failed map.
void RB_ShadowMapMarkStencilFallbackSticky(const viewLight_s *light);
