#include "renderer/shadows/ShadowMapStandIns.h"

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
