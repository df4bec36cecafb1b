#pragma once

#include "renderer/shadows/receivers/ReceiverPrograms.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The shadow-map and GLSL receiver services the classic interaction path calls that have not
	landed: the GLSL material surface loop, the custom GLSL lighting stages on the ARB path, and the
	shadow-map light and statistics reports with their debug overlay. Each is a free function over a
	table of function pointers whose defaults report that they were reached and give the neutral
	answer (no program, nothing drawn, nothing printed). Tests copy the table, replace entries and
	put it back.
*/
struct shadowStandIns_t {
	bool (*glslMaterialCreateDrawInteractions)(const drawSurf_s *chain, bool stock);
	void (*arb2CreateCustomGLSLDrawInteractionsForSurface)(const drawSurf_s *surface);
	void (*shadowMapLightReport)(const viewLight_s *light, int reason);
	void (*shadowMapStatsReport)();
	bool (*shadowMapDebugOverlayLoadProgram)();
	void (*shadowMapDebugOverlayDraw)();
};

extern shadowStandIns_t shadowStandIns;
extern const shadowStandIns_t shadowStandInDefaults;

// Draws a chain with the GLSL material-interaction program; stock asks for the stock look. False
// when nothing was drawn, so the caller draws the chain with the ARB2 programs.
bool RB_GLSLMaterial_CreateDrawInteractions(const drawSurf_s *chain, bool stock);
// The surface's custom GLSL lighting stages with the current light.
void RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface(const drawSurf_s *surface);
// r_shadowMapReport's line for one light's shadow decision.
void RB_ShadowMapLightReport(const viewLight_s *light, int reason);
void RB_ShadowMapStatsReport();
bool RB_ShadowMapDebugOverlayLoadProgram();
void RB_ShadowMapDebugOverlayDraw();
