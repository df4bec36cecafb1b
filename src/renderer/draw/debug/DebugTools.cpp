#include "renderer/draw/debug/DebugTools.h"

#include <GL/glew.h>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/world/view/ViewRecords.h"

void RB_SimpleWorldSetup() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	backEnd.currentSpace = &view->worldEntity;
	glLoadMatrixf(view->worldEntity.modelViewMat);
	// The view's scissor reaches GL even when it is already current: a tool may have changed it.
	backEnd.currentScissor.Clear();
	RB_UpdateSurfaceScissor(view->clipRect);
}

void RB_SimpleSurfaceSetup(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr) {
		return;
	}
	if (surf->entity != backEnd.currentSpace) {
		backEnd.currentSpace = surf->entity;
		glLoadMatrixf(surf->entity->modelViewMat);
	}
	RB_UpdateSurfaceScissor(surf->clipRect);
}
