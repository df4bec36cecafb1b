#pragma once

#include "renderer/shadows/ShadowMapPassRules.h"

struct drawSurf_s;
struct viewLight_s;

/*
	The shadow-map passes of the ARB2 light loop: whether a light can be shadow-mapped (which runs
	the resource ensures, so the targets exist before the first pass), and per pass (local, then
	global) the map rendered, reused or composed, the translucent moments, the receivers drawn with
	the map, and every receiver the map cannot serve drawn through the stencil volumes instead.
	Each receiver of a pass is drawn exactly once, mapped or through a fallback. Back-end thread only.
*/


// The outcome of the last global pass, read by the light loop when it draws the translucent
// receivers: 0 none, 1 a projected map, 2 a point map; whether that map needs the hybrid stencil;
// a report the caller completes (the pass left its receivers to it) and its result.
extern int g_shadowMapGlobalPassMapped;
extern bool g_shadowMapGlobalPassHybrid;
extern bool g_shadowMapDeferredGlobalReportPending;
extern int g_shadowMapDeferredGlobalPassResult;

// The mapped receiver draw of a pass (true: something was drawn). Null draws with the stock and PBR
// receivers; tests that watch the passes' routing put their own here.
extern bool (*rb_shadowMapMappedReceiverDraw)(const drawSurf_s *receivers, bool point);

// 0 when the light can be shadow-mapped, else why not (1 to 12).
int RB_ShadowMapLightSupportReason(const viewLight_s *light);
// One pass. The chains: a static casters of every receiver, b static casters of the global
// receivers only, c and d the moving ones likewise, primary volumes of both passes, secondary
// volumes of the global pass, and the receivers. With deferReceivers a mapped pass leaves its
// receivers and its report to the caller.
void RB_ShadowMapRunPass(const viewLight_s *light, int kind, bool point, const drawSurf_s *a, const drawSurf_s *b,
                         const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary, const drawSurf_s *secondary,
                         const drawSurf_s *receivers, bool deferReceivers);
// True when the stencil test is ready for mapped receivers (with hybrid: the hybrid volumes drawn).
bool RB_ShadowMapPrepareMappedReceiverStencil(const viewLight_s *light, int kind, bool hybrid);
// Draws the receivers (those filter answers true for; all without one) with stencil shadows.
void RB_ShadowMapStencilFallbackFiltered(const drawSurf_s *primary, const drawSurf_s *secondary,
                                         const drawSurf_s *receivers, bool (*filter)(const drawSurf_s *));
// Counts and reports the receivers no map can serve and, with draw, draws exactly those with
// stencil shadows.
void RB_ShadowMapDrawReceiverFallbacks(const viewLight_s *light, int kind, const drawSurf_s *primary,
                                       const drawSurf_s *secondary, const drawSurf_s *receivers, bool draw);
