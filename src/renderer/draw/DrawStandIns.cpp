#include "renderer/draw/DrawStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

const drawStandIns_t drawStandInDefaults = {
    [] { R_StandInReached("RB_ShowOverdraw"); },
    [](const viewDef_s *) { return false; },
    [](const viewDef_s *) { return false; },
    []() { return true; },
};

drawStandIns_t drawStandIns = drawStandInDefaults;

void RB_ShowOverdraw() { drawStandIns.showOverdraw(); }
bool RB_DrawSharedGuiView(const viewDef_s *view) { return drawStandIns.drawSharedGuiView(view); }
bool RB_DrawSharedCinematicRootView(const viewDef_s *view) { return drawStandIns.drawSharedCinematicRootView(view); }
bool RB_SharedDomainTargetAllowed() { return drawStandIns.sharedDomainTargetAllowed(); }
