#pragma once

// Four vertexes drawn as two triangles, their ambient cache over the vertexes themselves: the
// geometry the back-end tests and benchmarks give the surfaces they walk.

#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/world/view/ViewRecords.h"

struct quadTriangles_t {
	kaDrawVert verts[4] = {};
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	vertCache_s ambient{};
	srfTriangles_s tri{};

	quadTriangles_t() {
		ambient.clientMemory = reinterpret_cast<uint8_t *>(verts);
		tri.numVerts = 4;
		tri.verts = verts;
		tri.numIndexes = 6;
		tri.indexes = indexes;
		tri.vertexCacheEntry = &ambient;
	}
	// The triangles and cache point into this object.
	quadTriangles_t(const quadTriangles_t &) = delete;
	quadTriangles_t &operator=(const quadTriangles_t &) = delete;

	// A draw surface of the quad in a space, of a material, reading the given registers.
	void Wire(drawSurf_s &surf, const viewEntity_s *space, const kaMaterial *material, const float *registers) const {
		surf.triangles = &tri;
		surf.entity = space;
		surf.surfMaterial = material;
		surf.registers = registers;
	}
};
