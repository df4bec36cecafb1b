#include "renderer/shadows/standins/ShadowStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

const shadowStandIns_t shadowStandInDefaults = {
    [](const drawSurf_s *, bool) {
	    R_StandInReached("RB_GLSLMaterial_CreateDrawInteractions");
	    return false;
    },
    [](const drawSurf_s *) { R_StandInReached("RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface"); },
    [](const viewLight_s *, int) { R_StandInReached("RB_ShadowMapLightReport"); },
    [] { R_StandInReached("RB_ShadowMapStatsReport"); },
    [] {
	    R_StandInReached("RB_ShadowMapDebugOverlayLoadProgram");
	    return false;
    },
    [] { R_StandInReached("RB_ShadowMapDebugOverlayDraw"); },
};

shadowStandIns_t shadowStandIns = shadowStandInDefaults;

bool RB_GLSLMaterial_CreateDrawInteractions(const drawSurf_s *chain, bool stock) {
	return shadowStandIns.glslMaterialCreateDrawInteractions(chain, stock);
}
void RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface(const drawSurf_s *surface) {
	shadowStandIns.arb2CreateCustomGLSLDrawInteractionsForSurface(surface);
}
void RB_ShadowMapLightReport(const viewLight_s *light, int reason) { shadowStandIns.shadowMapLightReport(light, reason); }
void RB_ShadowMapStatsReport() { shadowStandIns.shadowMapStatsReport(); }
bool RB_ShadowMapDebugOverlayLoadProgram() { return shadowStandIns.shadowMapDebugOverlayLoadProgram(); }
void RB_ShadowMapDebugOverlayDraw() { shadowStandIns.shadowMapDebugOverlayDraw(); }
