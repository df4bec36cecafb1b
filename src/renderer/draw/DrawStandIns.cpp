/*
 * Routes each view drawing call through the replaceable table drawStandIns, so swapping an entry
 * changes what callers reach without touching them. The entries are called without a null check,
 * so each must stay filled.
 */
#include "renderer/draw/DrawStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

// Initialised by position, so the order must match the fields of drawStandIns_t.
const drawStandIns_t drawStandInDefaults = {
    [](const void *) { R_StandInReached("RB_DrawSpecialEffects"); },
    [](const viewDef_s *) { return false; },
    [](const viewDef_s *) { return false; },
    [] { R_StandInReached("RB_ShutdownColorMappingProgram"); },
    [] { R_StandInReached("RB_ApplyCRTToBackBuffer"); },
    [] { R_StandInReached("RB_ApplyColorMappingsToBackBuffer"); },
    []() { return true; },
};

// A copy made at startup; assigning drawStandInDefaults to it again undoes any replacement.
drawStandIns_t drawStandIns = drawStandInDefaults;

void RB_DrawSpecialEffects(const void *cmd) { drawStandIns.drawSpecialEffects(cmd); }
bool RB_DrawSharedGuiView(const viewDef_s *view) { return drawStandIns.drawSharedGuiView(view); }
bool RB_DrawSharedCinematicRootView(const viewDef_s *view) { return drawStandIns.drawSharedCinematicRootView(view); }
void RB_ShutdownColorMappingProgram() { drawStandIns.shutdownColorMappingProgram(); }
void RB_ApplyCRTToBackBuffer() { drawStandIns.applyCRTToBackBuffer(); }
void RB_ApplyColorMappingsToBackBuffer() { drawStandIns.applyColorMappingsToBackBuffer(); }
bool RB_SharedDomainTargetAllowed() { return drawStandIns.sharedDomainTargetAllowed(); }
