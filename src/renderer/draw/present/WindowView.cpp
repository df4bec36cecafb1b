#include "renderer/draw/present/WindowView.h"

#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

kaRenderTexture *rbWindowViewRenderTexture = nullptr;
kaRenderTexture *rbWindowViewResolveRenderTexture = nullptr;

bool RB_IsMainScenePostProcessView(const viewDef_s *view) {
	if (view == nullptr || view->entities == nullptr || (view->viewFlags & 0x40) != 0) {
		return false;
	}
	if (view->subview || view->parentView != nullptr || view->subviewSource != nullptr || view->request.viewID < 0) {
		return false;
	}
	if (view->world != nullptr && view->world->GetMapName()[0] == '\0') {
		return false;
	}
	return !view->xray;
}

// Until the window view lands no view is redirected.
bool RB_WindowView_EnsureTarget(int, int, int) {
	R_StandInReached("RB_WindowView_EnsureTarget");
	return false;
}
void RB_WindowView_Blit(const rbWindowViewState_t &) {}
void RB_WindowView_PrintSamplePositions(const char *, int) {}
void RB_WindowView_MirrorSamplePositions(unsigned, int) {}
void RB_WindowView_BeginView(const viewDef_s *, rbWindowViewState_t &) {
	R_StandInReached("RB_WindowView_BeginView");
}
void RB_WindowView_EndView(rbWindowViewState_t &) {}
