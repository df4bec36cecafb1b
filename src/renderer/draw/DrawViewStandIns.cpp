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
    [](drawSurf_s **, int) { R_StandInReached("RB_RenderDebugTools"); },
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

void RB_RenderDebugTools(drawSurf_s **surfs, int count) { drawViewStandIns.renderDebugTools(surfs, count); }


bool R_ModernClusteredLighting_DecalOwnsSurface(const viewDef_s *, const drawSurf_s *) { return false; }
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *, const drawSurf_s *) { return false; }
bool RB_PrepareModernLightGrid(const drawSurf_s *surf, const viewDef_s *view, const LightGrid *&out) {
	return drawViewStandIns.prepareModernLightGrid(surf, view, out);
}
void RB_LightGridBakedParams(const LightGrid &grid, const float origin[3], float out[7][4]) {
	drawViewStandIns.lightGridBakedParams(grid, origin, out);
}
