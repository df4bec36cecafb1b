/*
 * Routes four shadow-map report and overlay calls through a replaceable table whose default
 * entries report that they were reached, with false as the overlay load's answer.
 */
#include "renderer/shadows/standins/ShadowStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

const shadowStandIns_t shadowStandInDefaults = {
    [](const viewLight_s *, int) { R_StandInReached("RB_ShadowMapLightReport"); },
    [] { R_StandInReached("RB_ShadowMapStatsReport"); },
    [] {
	    R_StandInReached("RB_ShadowMapDebugOverlayLoadProgram");
	    return false;
    },
    [] { R_StandInReached("RB_ShadowMapDebugOverlayDraw"); },
};

// Starts as a copy of the defaults, so replacing entries here leaves shadowStandInDefaults intact
// for restoring.
shadowStandIns_t shadowStandIns = shadowStandInDefaults;

void RB_ShadowMapLightReport(const viewLight_s *light, int reason) { shadowStandIns.shadowMapLightReport(light, reason); }
void RB_ShadowMapStatsReport() { shadowStandIns.shadowMapStatsReport(); }
bool RB_ShadowMapDebugOverlayLoadProgram() { return shadowStandIns.shadowMapDebugOverlayLoadProgram(); }
void RB_ShadowMapDebugOverlayDraw() { shadowStandIns.shadowMapDebugOverlayDraw(); }
