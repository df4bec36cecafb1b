#include <new>

#include "renderer/system/RenderStandIns.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrameData.h"
#include "renderer/world/RenderView.h"
#include "renderer/world/RenderWorldLocal.h"

/*
	The view pipeline's steps whose surfaces, pruning, subviews and demo records are not built yet.
	Each is named where R_RenderView calls it and does nothing but say it was reached; the view and
	light records are made in their least form: once per view count, on the view's list.
*/

void R_AddLightSurfaces() { R_StandInReached("R_AddLightSurfaces"); }

void R_AddModelSurfaces() { R_StandInReached("R_AddModelSurfaces"); }

void R_AddEffectSurfaces() { R_StandInReached("R_AddEffectSurfaces"); }

void R_AddThroughWorldOutlines() { R_StandInReached("R_AddThroughWorldOutlines"); }

void R_RemoveUnecessaryViewLights() { R_StandInReached("R_RemoveUnecessaryViewLights"); }

void R_ShadowMapAssignAtlasTiles(viewDef_s *) { R_StandInReached("R_ShadowMapAssignAtlasTiles"); }

bool R_GenerateSubViews() {
	R_StandInReached("R_GenerateSubViews");
	return false;
}

void RB_DrawPortalFades(const viewDef_s *, const portalFadeSide_s *, int) { R_StandInReached("RB_DrawPortalFades"); }

void RB_DrawPortalLineLoop(const viewDef_s *, const kaWinding &, const float[3]) {
	R_StandInReached("RB_DrawPortalLineLoop");
}

void kaRenderWorldLocal::WriteVisibleDefs(const viewDef_s *) { R_StandInReached("WriteVisibleDefs"); }

viewEntity_s *R_SetEntityDefViewEntity(kaRenderEntityLocal *def) {
	viewDef_s *view = tr.viewDef;
	if (def == nullptr || view == nullptr) {
		return nullptr;
	}
	if (def->viewCount == tr.viewCount && def->viewEntity != nullptr) {
		return def->viewEntity;
	}
	def->viewCount = tr.viewCount;
	viewEntity_s *vEntity = new (R_ClearedFrameAlloc(sizeof(viewEntity_s))) viewEntity_s();
	vEntity->def = def;
	vEntity->clipRect.Clear();
	for (int i = 0; i < 16; i++) {
		vEntity->modelMat[i] = def->modelMatrix[i];
	}
	myGlMultMatrix(vEntity->modelMat, view->worldEntity.modelViewMat, vEntity->modelViewMat);
	vEntity->next = const_cast<viewEntity_s *>(view->entities);
	view->entities = vEntity;
	def->viewEntity = vEntity;
	return vEntity;
}

viewLight_s *R_SetLightDefViewLight(kaRenderLightLocal *light) {
	viewDef_s *view = tr.viewDef;
	if (light == nullptr || view == nullptr) {
		return nullptr;
	}
	if (light->viewCount == tr.viewCount && light->viewLight != nullptr) {
		return light->viewLight;
	}
	light->viewCount = tr.viewCount;
	viewLight_s *vLight = new (R_ClearedFrameAlloc(sizeof(viewLight_s))) viewLight_s();
	vLight->def = light;
	vLight->clipRect.Clear();
	vLight->globalOrigin = light->globalLightOrigin;
	vLight->lightMaterial = light->activeLightMaterial;
	vLight->frustumGeometry = light->frustumTris;
	vLight->next = const_cast<viewLight_s *>(view->lights);
	view->lights = vLight;
	light->viewLight = vLight;
	return vLight;
}
