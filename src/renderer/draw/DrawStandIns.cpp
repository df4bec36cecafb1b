#include "renderer/draw/DrawStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

const drawStandIns_t drawStandInDefaults = {
    [] { R_StandInReached("RB_ShowOverdraw"); },
    [](const void *) { R_StandInReached("RB_DrawSpecialEffects"); },
    [] { R_StandInReached("RB_ShutdownColorMappingProgram"); },
    [] { R_StandInReached("RB_ApplyCRTToBackBuffer"); },
    [] { R_StandInReached("RB_ApplyColorMappingsToBackBuffer"); },
};

drawStandIns_t drawStandIns = drawStandInDefaults;

void RB_ShowOverdraw() { drawStandIns.showOverdraw(); }
void RB_DrawSpecialEffects(const void *cmd) { drawStandIns.drawSpecialEffects(cmd); }
void RB_ShutdownColorMappingProgram() { drawStandIns.shutdownColorMappingProgram(); }
void RB_ApplyCRTToBackBuffer() { drawStandIns.applyCRTToBackBuffer(); }
void RB_ApplyColorMappingsToBackBuffer() { drawStandIns.applyColorMappingsToBackBuffer(); }
