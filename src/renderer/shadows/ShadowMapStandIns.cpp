#include "renderer/shadows/ShadowMapStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/view/ViewRecords.h"

shadowMapDebugOverlayState_s g_shadowMapDebugOverlay = {-1, 0, 0, 0, false};

void RB_ShadowMapAddLightCounters(const viewLight_s *light) {
	if (light == nullptr) {
		return;
	}
	shadowMapStats_s &s = g_shadowMapStats;
	s.lights++;
	s.casters += int32_t(light->casterCount);
	s.perforatedCasters += int32_t(light->perforatedCasterCount);
	s.translucentCasters += int32_t(light->translucentCasterCount);
	s.staticCasters += int32_t(light->staticCasterCount);
	s.dynamicCasters += int32_t(light->dynamicCasterCount);
	s.candidates += int32_t(light->candidateCount);
}

void RB_ShadowMapResetDebugOverlay() {
	g_shadowMapDebugOverlay = shadowMapDebugOverlayState_s{};
	g_shadowMapDebugOverlay.selectedLight = -1;
}

const shadowMapStandIns_t shadowMapStandInDefaults = {
    [](const viewLight_s *light, bool &translucentPlanned) -> const drawSurf_s * {
	    R_StandInReached("RB_ShadowMapGlobalReceiverPlanningChain");
	    translucentPlanned = false;
	    return light != nullptr ? light->globalInteractions : nullptr;
    },
    [](const viewLight_s *, shadowMapVolumetricParams_s &params) {
	    R_StandInReached("RB_ShadowMapVolumetricParams");
	    params = shadowMapVolumetricParams_s{};
	    return false;
    },
    [](shadowMapTimedPhase_s &phase, const viewLight_s *light, int passKind, int phaseKind) {
	    R_StandInReached("RB_ShadowMapBeginTimedPhase");
	    phase = shadowMapTimedPhase_s{light, passKind, phaseKind, 0};
    },
    [](shadowMapTimedPhase_s &) {
	    R_StandInReached("RB_ShadowMapEndTimedPhase");
	    return 0.0f;
    },
    [](const viewLight_s *, bool, bool) { R_StandInReached("RB_ShadowMapCompleteDeferredGlobalReceiver"); },
    [](const viewLight_s *) { R_StandInReached("RB_ShadowMapMarkStencilFallbackSticky"); },
};

shadowMapStandIns_t shadowMapStandIns = shadowMapStandInDefaults;

const drawSurf_s *RB_ShadowMapGlobalReceiverPlanningChain(const viewLight_s *light, bool &translucentPlanned) {
	return shadowMapStandIns.globalReceiverPlanningChain(light, translucentPlanned);
}
bool RB_ShadowMapVolumetricParams(const viewLight_s *light, shadowMapVolumetricParams_s &params) {
	return shadowMapStandIns.volumetricParams(light, params);
}
void RB_ShadowMapBeginTimedPhase(shadowMapTimedPhase_s &phase, const viewLight_s *light, int passKind, int phaseKind) {
	shadowMapStandIns.beginTimedPhase(phase, light, passKind, phaseKind);
}
float RB_ShadowMapEndTimedPhase(shadowMapTimedPhase_s &phase) { return shadowMapStandIns.endTimedPhase(phase); }
void RB_ShadowMapCompleteDeferredGlobalReceiver(const viewLight_s *light, bool point, bool mapped) {
	shadowMapStandIns.completeDeferredGlobalReceiver(light, point, mapped);
}
void RB_ShadowMapMarkStencilFallbackSticky(const viewLight_s *light) { shadowMapStandIns.markStencilFallbackSticky(light); }
