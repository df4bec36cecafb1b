#include "renderer/draw/DrawStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

const drawStandIns_t drawStandInDefaults = {
    [] { R_StandInReached("RB_ShowOverdraw"); },
};

drawStandIns_t drawStandIns = drawStandInDefaults;

void RB_ShowOverdraw() { drawStandIns.showOverdraw(); }
