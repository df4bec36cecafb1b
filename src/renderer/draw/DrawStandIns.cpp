#include "renderer/draw/DrawStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

const drawStandIns_t drawStandInDefaults = {
    [] { R_StandInReached("RB_ShowOverdraw"); },
    [](const void *) { R_StandInReached("RB_DrawSpecialEffects"); },
    [](const viewDef_s *) { return false; },
    [](const viewDef_s *) { return false; },
    [] { R_StandInReached("RB_ShutdownColorMappingProgram"); },
    [] { R_StandInReached("RB_ShutdownSSAOTargets"); },
    [] { R_StandInReached("RB_ApplyCRTToBackBuffer"); },
    [] { R_StandInReached("RB_ApplyColorMappingsToBackBuffer"); },
    [](const kaScenePacketFrame &) { R_StandInReached("RB_GLPBR_PrepareFrame"); },
    [] { R_StandInReached("RB_GLPBR_AdoptExecutorFrame"); },
    [](const drawSurf_s *) { return false; },
    [](const drawSurf_s *) { R_StandInReached("RB_GLPBR_DrawInteractionChain"); },
    [] { R_StandInReached("RB_GLPBR_BeginView"); },
    []() { return true; },
};

drawStandIns_t drawStandIns = drawStandInDefaults;

void RB_ShowOverdraw() { drawStandIns.showOverdraw(); }
void RB_DrawSpecialEffects(const void *cmd) { drawStandIns.drawSpecialEffects(cmd); }
bool RB_DrawSharedGuiView(const viewDef_s *view) { return drawStandIns.drawSharedGuiView(view); }
bool RB_DrawSharedCinematicRootView(const viewDef_s *view) { return drawStandIns.drawSharedCinematicRootView(view); }
void RB_ShutdownColorMappingProgram() { drawStandIns.shutdownColorMappingProgram(); }
void RB_ShutdownSSAOTargets() { drawStandIns.shutdownSSAOTargets(); }
void RB_ApplyCRTToBackBuffer() { drawStandIns.applyCRTToBackBuffer(); }
void RB_ApplyColorMappingsToBackBuffer() { drawStandIns.applyColorMappingsToBackBuffer(); }
void RB_GLPBR_PrepareFrame(const kaScenePacketFrame &frame) { drawStandIns.glpbrPrepareFrame(frame); }
void RB_GLPBR_AdoptExecutorFrame() { drawStandIns.glpbrAdoptExecutorFrame(); }
bool RB_GLPBR_DecompositionSkips(const drawSurf_s *surf) { return drawStandIns.glpbrDecompositionSkips(surf); }
void RB_GLPBR_DrawInteractionChain(const drawSurf_s *chain) { drawStandIns.glpbrDrawInteractionChain(chain); }
void RB_GLPBR_BeginView() { drawStandIns.glpbrBeginView(); }
bool RB_SharedDomainTargetAllowed() { return drawStandIns.sharedDomainTargetAllowed(); }
