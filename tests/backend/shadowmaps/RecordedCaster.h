// A caster surface for the shadow-map renderers' recorded-call tests: one triangle's vertices and
// `triangles` triangles of indexes, so its index count tells the chains apart in the call list.
#pragma once

#include <vector>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

struct recordedCaster_t {
	explicit recordedCaster_t(int triangles) : indexes(size_t(triangles) * 3, 0) {
		ambient.virtMem = verts;
		tri.numVerts = 3;
		tri.verts = verts;
		tri.numIndexes = int(indexes.size());
		tri.indexes = indexes.data();
		tri.vertexCacheEntry = &ambient;
		surf.triangles = &tri;
		surf.entity = &entity;
	}
	recordedCaster_t(const recordedCaster_t &) = delete;
	kaDrawVert verts[3] = {};
	std::vector<glIndex_t> indexes;
	vertCache_s ambient{};
	srfTriangles_s tri{};
	viewEntity_s entity;
	drawSurf_s surf;
};
