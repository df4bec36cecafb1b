#include <new>

#include "renderer/system/RenderStandIns.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrameData.h"
#include "renderer/world/RenderView.h"
#include "renderer/world/RenderWorldLocal.h"

/*
	The view pipeline's steps whose surfaces, pruning, subviews and demo records are not built yet.
	Each is named where R_RenderView calls it and does nothing but say it was reached.
*/

void R_AddEffectSurfaces() { R_StandInReached("R_AddEffectSurfaces"); }

bool R_GenerateSubViews() {
	R_StandInReached("R_GenerateSubViews");
	return false;
}

void RB_DrawPortalFades(const viewDef_s *, const portalFadeSide_s *, int) { R_StandInReached("RB_DrawPortalFades"); }

void RB_DrawPortalLineLoop(const viewDef_s *, const kaWinding &, const float[3]) {
	R_StandInReached("RB_DrawPortalLineLoop");
}


bool R_PreciseCullSurface(const drawSurf_s *, kaBounds &ndcBounds) {
	R_StandInReached("R_PreciseCullSurface");
	ndcBounds.Clear();
	return false;
}

void R_RenderGuiSurf(kaUserInterface *, const drawSurf_s *, int) {
	R_StandInReached("R_RenderGuiSurf");
}
