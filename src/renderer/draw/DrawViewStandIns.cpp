#include "renderer/draw/DrawViewStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

kaRenderTexture *rbSceneRenderTexture = nullptr;
int rbSceneRenderTextureSamples = -1;
kaImage *rbSceneRenderTargetPreserveDepthImage = nullptr;
int rbSceneRenderTargetPreserveDepthFrame = -1;
int rbSceneRenderTargetPreserveDepthWidth = 0;
int rbSceneRenderTargetPreserveDepthHeight = 0;
int rbMOSpecialCommandFrame = -1;

const drawViewStandIns_t drawViewStandInDefaults = {
    [] { R_StandInReached("RB_STD_Underwater"); },
    [](const viewEntity_s *, bool) { R_StandInReached("RB_DisplaySpecialEffects"); },
    [] {
	    R_StandInReached("RB_CelWorldOutlineRequestedForCurrentView");
	    return false;
    },
    [](const drawSurf_s *) { return false; },
    [](const char *) { R_StandInReached("RB_ReportCelWorldOutlineSkip"); },
    [](drawSurf_s **, int) { R_StandInReached("RB_STD_DrawPlayerVisibilityEffects"); },
    [](drawSurf_s **, int) { R_StandInReached("RB_STD_DrawCelOutlines"); },
    [] { R_StandInReached("RB_STD_CelWorldOutline"); },
    [](drawSurf_s **, int) { R_StandInReached("RB_RenderDebugTools"); },
    [](const viewDef_s *) {
	    R_StandInReached("RB_ClassicFogBlend_PreflightView");
	    return false;
    },
    [](const viewDef_s *, bool, uint32_t, int, int) {
	    R_StandInReached("RB_ClassicFogBlend_GLDrawPreparedView");
	    return false;
    },
};

drawViewStandIns_t drawViewStandIns = drawViewStandInDefaults;


void RB_STD_Underwater() { drawViewStandIns.underwater(); }
void RB_DisplaySpecialEffects(const viewEntity_s *viewEntities, bool beforeView) {
	drawViewStandIns.displaySpecialEffects(viewEntities, beforeView);
}
bool RB_CelWorldOutlineRequestedForCurrentView() { return drawViewStandIns.celWorldOutlineRequestedForCurrentView(); }
bool RB_CelWorldDepthSurfFilter(const drawSurf_s *surf) { return drawViewStandIns.celWorldDepthSurfFilter(surf); }
void RB_ReportCelWorldOutlineSkip(const char *reason) { drawViewStandIns.reportCelWorldOutlineSkip(reason); }
void RB_STD_DrawPlayerVisibilityEffects(drawSurf_s **surfs, int count) {
	drawViewStandIns.drawPlayerVisibilityEffects(surfs, count);
}
void RB_STD_DrawCelOutlines(drawSurf_s **surfs, int count) { drawViewStandIns.drawCelOutlines(surfs, count); }
void RB_STD_CelWorldOutline() { drawViewStandIns.celWorldOutline(); }

void RB_RenderDebugTools(drawSurf_s **surfs, int count) { drawViewStandIns.renderDebugTools(surfs, count); }

bool RB_ClassicFogBlend_PreflightView(const viewDef_s *view) { return drawViewStandIns.classicFogBlendPreflightView(view); }
bool RB_ClassicFogBlend_GLDrawPreparedView(const viewDef_s *view, bool recordOwnership, uint32_t program,
                                           int mvpLocation, int fogFlagLocation) {
	return drawViewStandIns.classicFogBlendGLDrawPreparedView(view, recordOwnership, program, mvpLocation,
	                                                          fogFlagLocation);
}

bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *, const drawSurf_s *) { return false; }
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *, const drawSurf_s *) { return false; }
