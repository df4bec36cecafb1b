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
    [] { R_StandInReached("RB_InitLightGridIndirectStage"); },
    [] { return false; },
    [] { R_StandInReached("RB_STD_LightGridIndirect"); },
    [](const viewDef_s *, int) {
	    R_StandInReached("RB_DrawSharedGuiViewForScope");
	    return false;
    },
    [](const viewDef_s *) {
	    R_StandInReached("RB_SharedWorldAmbientGLPreflightView");
	    return false;
    },
    [](int) { R_StandInReached("RB_DrawSharedWorldAmbientPhase"); },
    [](const viewDef_s *) {
	    R_StandInReached("RB_ClassicFogBlend_PreflightView");
	    return false;
    },
    [](const viewDef_s *, bool, uint32_t, int, int) {
	    R_StandInReached("RB_ClassicFogBlend_GLDrawPreparedView");
	    return false;
    },
    [](const viewDef_s *, drawSurf_s **, int, int) {
	    R_StandInReached("RB_DrawSharedAuthoredPostView");
	    return false;
    },
    [](kaImage *, int, int, int, int, float, float, float, float) { R_StandInReached("RB_VR_DrawImageRect"); },
    [](const drawSurf_s *, const viewDef_s *, const LightGrid *&out) {
	    out = nullptr;
	    return true;
    },
    [](const LightGrid &, const float *, float out[7][4]) {
	    R_StandInReached("RB_LightGridBakedParams");
	    for (int i = 0; i < 7; i++) {
		    out[i][0] = out[i][1] = out[i][2] = out[i][3] = 0.0f;
	    }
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

void RB_InitLightGridIndirectStage() { drawViewStandIns.initLightGridIndirectStage(); }
bool RB_LightGridIndirectProgramValid() { return drawViewStandIns.lightGridIndirectProgramValid(); }
void RB_STD_LightGridIndirect() { drawViewStandIns.lightGridIndirect(); }

bool RB_DrawSharedGuiViewForScope(const viewDef_s *view, int scope) {
	return drawViewStandIns.drawSharedGuiViewForScope(view, scope);
}
bool RB_SharedWorldAmbientGLPreflightView(const viewDef_s *view) {
	return drawViewStandIns.sharedWorldAmbientGLPreflightView(view);
}
void RB_DrawSharedWorldAmbientPhase(int phase) { drawViewStandIns.drawSharedWorldAmbientPhase(phase); }
bool RB_ClassicFogBlend_PreflightView(const viewDef_s *view) { return drawViewStandIns.classicFogBlendPreflightView(view); }
bool RB_ClassicFogBlend_GLDrawPreparedView(const viewDef_s *view, bool recordOwnership, uint32_t program,
                                           int mvpLocation, int fogFlagLocation) {
	return drawViewStandIns.classicFogBlendGLDrawPreparedView(view, recordOwnership, program, mvpLocation,
	                                                          fogFlagLocation);
}
bool RB_DrawSharedAuthoredPostView(const viewDef_s *view, drawSurf_s **surfs, int first, int count) {
	return drawViewStandIns.drawSharedAuthoredPostView(view, surfs, first, count);
}
void RB_VR_DrawImageRect(kaImage *image, int x, int y, int width, int height, float s0, float t0, float s1,
                         float t1) {
	drawViewStandIns.vrDrawImageRect(image, x, y, width, height, s0, t0, s1, t1);
}

bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *, const drawSurf_s *) { return false; }
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *, const drawSurf_s *) { return false; }
bool RB_PrepareModernLightGrid(const drawSurf_s *surf, const viewDef_s *view, const LightGrid *&out) {
	return drawViewStandIns.prepareModernLightGrid(surf, view, out);
}
void RB_LightGridBakedParams(const LightGrid &grid, const float origin[3], float out[7][4]) {
	drawViewStandIns.lightGridBakedParams(grid, origin, out);
}
