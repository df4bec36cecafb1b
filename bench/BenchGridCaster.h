// Caster surfaces for the device's shadow-map benchmarks: a grid of quads drawn from client memory,
// and the demo's program sources read whole.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

inline std::string BenchReadText(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// One caster surface: (quadsX + 1) × (quadsY + 1) vertexes, row by row, which the benchmark fills
// before Finish bounds them, makes the two triangles of every quad and hands the arrays to the
// surface.
struct benchGridCaster_t {
	std::vector<kaDrawVert> verts;
	std::vector<glIndex_t> indexes;
	vertCache_s ambient{};
	srfTriangles_s tri{};
	viewEntity_s entity;
	drawSurf_s surf;

	void Finish(int quadsX, int quadsY) {
		// The box the caster culling judges, as the front end gives it.
		tri.bounds.Clear();
		for (const kaDrawVert &v : verts) {
			tri.bounds.AddPoint(v.xyz);
		}
		const int row = quadsX + 1;
		for (int j = 0; j < quadsY; j++) {
			for (int i = 0; i < quadsX; i++) {
				const glIndex_t a = glIndex_t(j * row + i), b = a + 1, c = a + row + 1, d = a + row;
				for (const glIndex_t k : {a, b, c, a, c, d}) {
					indexes.push_back(k);
				}
			}
		}
		ambient.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		tri.numVerts = int(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = int(indexes.size());
		tri.indexes = indexes.data();
		tri.vertexCacheEntry = &ambient;
		surf.triangles = &tri;
		surf.entity = &entity;
	}
};
