#pragma once

#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// A one-triangle surface for the shadow self-tests; all three corners at one point, so a draw
// leaves no fragment behind.
struct shadowMapSelfTestSurface_s {
	shadowMapSelfTestSurface_s() {
		ambient.clientMemory = reinterpret_cast<uint8_t *>(verts);
		tri.numVerts = 3;
		tri.verts = verts;
		tri.numIndexes = 3;
		tri.indexes = indexes;
		tri.vertexCacheEntry = &ambient;
		tri.bounds.Clear(); // a box that cannot be judged: no cascade or cube face culls it
		surf.triangles = &tri;
		surf.entity = &entity;
	}
	shadowMapSelfTestSurface_s(const shadowMapSelfTestSurface_s &) = delete;
	shadowMapSelfTestSurface_s &operator=(const shadowMapSelfTestSurface_s &) = delete;
	kaDrawVert verts[3] = {};
	glIndex_t indexes[3] = {0, 1, 2};
	vertCache_s ambient{};
	srfTriangles_s tri{};
	viewEntity_s entity;
	drawSurf_s surf;
};
