#include <new>

#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewLights.h"

/*
	The view pipeline's steps whose surfaces, pruning, subviews and demo records are not built yet.
	Each is named where R_RenderView calls it and does nothing but say it was reached.
*/


void RB_DrawPortalFades(const viewDef_s *, const portalFadeSide_s *, int) { R_StandInReached("RB_DrawPortalFades"); }

void RB_DrawPortalLineLoop(const viewDef_s *, const kaWinding &, const float[3]) {
	R_StandInReached("RB_DrawPortalLineLoop");
}
