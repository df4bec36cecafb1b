/*
 * Builds and frees the world's own models, each a list of surfaces plus bounds and a sky flag. A
 * model is allocated, surfaces are appended to it, and a finishing pass then computes its bounds,
 * which stay cleared until that pass runs. The free functions take the base model type and cast it
 * down unchecked, so they may be handed only models that came from R_RenderWorld_AllocModel. A
 * surface's geometry belongs to the model once appended and dies with it.
 */
#include "renderer/world/RenderWorldProcModel.h"

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/RenderWorldLocal.h"

renderWorldLoadHooks_s &R_RenderWorld_LoadHooks() {
	static renderWorldLoadHooks_s hooks = {};
	return hooks;
}

kaRenderWorldProcModel::kaRenderWorldProcModel(const char *modelName) : name(modelName) {
	surfaces.SetGrowthStep(16);
	bounds.Clear();
}

kaRenderWorldProcModel::~kaRenderWorldProcModel() {
	for (int i = 0; i < surfaces.Num(); i++) {
		R_FreeStaticTriSurf(surfaces[i].geometry);
	}
}

const modelSurface_s *kaRenderWorldProcModel::Surface(int surfaceNum) const {
	return surfaceNum >= 0 && surfaceNum < surfaces.Num() ? &surfaces[surfaceNum] : nullptr;
}

kaRenderModel *R_RenderWorld_AllocModel(const char *name) {
	return new kaRenderWorldProcModel(name);
}

// A world model may hold any number of surfaces: doubling keeps appending linear.
template <typename T>
void AppendGrowing(kaList<T> &list, const T &item) {
	// With a step of 16, a full list of 32 raises the step to 32 and grows to 64 instead of 48.
	if (list.Num() == list.NumAllocated() && list.Num() > list.GetGrowthStep()) {
		list.SetGrowthStep(list.Num());
	}
	list.Append(item);
}

void R_RenderWorld_AddModelSurface(kaRenderModel *model, const modelSurface_s &surface) {
	AppendGrowing(static_cast<kaRenderWorldProcModel *>(model)->surfaces, surface);
}

void R_RenderWorld_SetModelProcSky(kaRenderModel *model, bool sky) {
	static_cast<kaRenderWorldProcModel *>(model)->isProcSky = sky;
}

bool R_RenderWorld_ModelIsProcSky(const kaRenderModel *model) {
	return static_cast<const kaRenderWorldProcModel *>(model)->isProcSky;
}

void R_RenderWorld_FinishModelSurfaces(kaRenderModel *model) {
	kaRenderWorldProcModel *m = static_cast<kaRenderWorldProcModel *>(model);
	m->bounds.Clear();
	for (int i = 0; i < m->surfaces.Num(); i++) {
		srfTriangles_s *tri = m->surfaces[i].geometry;
		if (tri == nullptr) {
			continue;
		}
		R_BoundTriSurf(tri);
		// A surface without vertices has no extent to add.
		if (tri->numVerts > 0) {
			m->bounds.AddBounds(tri->bounds);
		}
	}
}

void R_RenderWorld_RegisterModel(kaRenderWorldLocal &world, kaRenderModel *model) {
	AppendGrowing(world.worldModels, model);
}

void R_RenderWorld_FreeModel(kaRenderModel *model) {
	delete model;
}
