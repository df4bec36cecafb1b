// A caster surface for the shadow-map renderers' recorded-call tests: one triangle's vertices and
// `triangles` triangles of indexes, so its index count tells the chains apart in the call list.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"

struct recordedCaster_t {
	explicit recordedCaster_t(int triangles) : indexes(size_t(triangles) * 3, 0) {
		ambient.clientMemory = reinterpret_cast<uint8_t *>(verts);
		tri.numVerts = 3;
		tri.verts = verts;
		tri.numIndexes = int(indexes.size());
		tri.indexes = indexes.data();
		tri.vertexCacheEntry = &ambient;
		tri.bounds.Clear(); // a box that cannot be judged: drawn into every cascade and cube face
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

// Every named program as an empty pair of sources: the recording layer builds whatever it is given.
// The layered point caster also needs its marker in the vertex text.
inline constexpr char recordedProgramText[] = "#version 120\n// VELMOR_POINT_SHADOW_LAYERED\nvoid main() {}\n";

inline void AddRecordedPrograms(FakeFileSystem &fs, std::initializer_list<const char *> names) {
	for (const char *name : names) {
		fs.AddFile((std::string(name) + ".vs").c_str(), recordedProgramText);
		fs.AddFile((std::string(name) + ".fs").c_str(), recordedProgramText);
	}
}
