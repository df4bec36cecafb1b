#pragma once

// What the renderer benchmarks check their geometry with before they time it: what a world load
// made, so two ways of loading can be compared, and whether a built volume can be drawn.

#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/world/RenderWorldLocal.h"

namespace benchChecks {

// What a load made of the world: its areas, portals, models, surfaces and triangle corners.
struct worldShape_t {
	int areas = 0, portals = 0, models = 0, surfaces = 0, verts = 0, indexes = 0;
	bool operator==(const worldShape_t &o) const {
		return areas == o.areas && portals == o.portals && models == o.models && surfaces == o.surfaces &&
		       verts == o.verts && indexes == o.indexes;
	}
};

inline worldShape_t Shape(const kaRenderWorldLocal &world) {
	worldShape_t s;
	s.areas = world.NumAreas();
	s.portals = world.NumPortals();
	s.models = world.worldModels.Num();
	for (int m = 0; m < world.worldModels.Num(); m++) {
		const kaRenderModel *model = world.worldModels[m];
		for (int i = 0; model != nullptr && i < model->NumSurfaces(); i++) {
			const srfTriangles_s *tri = model->Surface(i)->geometry;
			s.surfaces++;
			s.verts += tri != nullptr ? tri->numVerts : 0;
			s.indexes += tri != nullptr ? tri->numIndexes : 0;
		}
	}
	return s;
}

// A volume that can be drawn: triangles, each corner one of its own vertexes.
inline bool WellFormedVolume(const srfTriangles_s *volume) {
	if (volume == nullptr || volume->numIndexes <= 0 || volume->numIndexes % 3 != 0 || volume->indexes == nullptr) {
		return false;
	}
	for (int i = 0; i < volume->numIndexes; i++) {
		if (volume->indexes[i] < 0 || volume->indexes[i] >= volume->numVerts) {
			return false;
		}
	}
	return true;
}

// Whether a volume just built can be drawn; frees it and the cull information its build made.
inline bool FreeWellFormedVolume(srfTriangles_s *volume, srfCullInfo_t &info) {
	const bool formed = WellFormedVolume(volume);
	if (volume != nullptr) {
		R_FreeStaticTriSurf(volume);
	}
	R_FreeInteractionCullInfo(info);
	return formed;
}

} // namespace benchChecks
