/*
 * Adds one light's caster, candidate and refusal counts to the running shadow-map statistics; a
 * null light adds nothing.
 */
#include "renderer/shadows/ShadowMapStandIns.h"

#include "renderer/world/view/ViewRecords.h"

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
	s.expandedCasters += int32_t(light->offScissorCasterCount);
	s.rejectedCasters += int32_t(light->casterDecisionCount);
	// candidateCount feeds both candidates and lodTests, so the two totals rise together here.
	s.lodTests += int32_t(light->candidateCount);
	s.lodRejected += int32_t(light->lodRefusalCount);
	s.lodAlpha += int32_t(light->perforatedRefusalCount);
	s.lodTranslucent += int32_t(light->translucentRefusalCount);
	// The bound is a literal: both reason arrays need at least 15 entries.
	for (int i = 0; i < 15; i++) {
		s.casterRejectReasons[i] += int32_t(light->rejectReasonCounts[i]);
	}
}
