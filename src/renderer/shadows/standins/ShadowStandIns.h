#pragma once

#include "renderer/shadows/receivers/ReceiverPrograms.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The shadow-map services the classic interaction path calls that have not landed: the shadow-map
	light and statistics reports with their debug overlay. Each is a free function over a
	table of function pointers whose defaults report that they were reached and give the neutral
	answer (no program, nothing drawn, nothing printed). Tests copy the table, replace entries and
	put it back.
*/
struct shadowStandIns_t {
	void (*shadowMapLightReport)(const viewLight_s *light, int reason);
	void (*shadowMapStatsReport)();
	bool (*shadowMapDebugOverlayLoadProgram)();
	void (*shadowMapDebugOverlayDraw)();
};

extern shadowStandIns_t shadowStandIns;
extern const shadowStandIns_t shadowStandInDefaults;

// r_shadowMapReport's line for one light's shadow decision.
void RB_ShadowMapLightReport(const viewLight_s *light, int reason);
void RB_ShadowMapStatsReport();
bool RB_ShadowMapDebugOverlayLoadProgram();
void RB_ShadowMapDebugOverlayDraw();
