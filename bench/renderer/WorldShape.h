#pragma once

// What a world load made, for the world benchmarks that check two ways of loading agree before they
// time them.

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/world/RenderWorldLocal.h"

namespace benchWorlds {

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

} // namespace benchWorlds
