/*
 * Prints a fixed planner line with all counts at zero.
 */
#include "renderer/shadows/ShadowReports.h"

#include "engine/common/Common.h"

void R_ModernShadowPlanner_PrintGfxInfo() {
	common->Printf("Renderer shadow planner: descriptors=0 eligible=0 cascaded=0 (not built)\n");
}
