/*
 * Reads a line-based text into one list of surfaces per setting and checks a converted model
 * against one of those lists. The order of the lines carries the structure: a surface belongs to
 * the setting before it, and vertexes and indexes belong to the surface before them, so a text has
 * to open with a setting line.
 */
#pragma once

// The surfaces an independent model reader prints ("setting", "surface", "v" and "i" lines), and
// the comparison of a converted static model with them.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"

namespace velmorTest {

// A vertex in verts is 12 numbers: position at 0-2, texture coordinate at 3-4, normal at 5-7 and
// colour bytes at 8-11.
struct Surface {
	int id = 0;
	std::string material;
	int smooth = 0;
	std::vector<std::vector<double>> verts;
	std::vector<int> indexes;
};

inline std::vector<std::vector<Surface>> ReadExpected(const std::string &path) {
	std::ifstream in(path);
	std::vector<std::vector<Surface>> settings;
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream s(line);
		std::string word;
		s >> word;
		if (word == "setting") {
			settings.emplace_back();
		} else if (word == "surface") {
			Surface surface;
			int numVerts = 0, numIndexes = 0;
			s >> surface.id >> surface.material >> surface.smooth >> numVerts >> numIndexes;
			// An empty name is written as "-", since >> cannot read an empty word.
			if (surface.material == "-") {
				surface.material.clear();
			}
			settings.back().push_back(surface);
		} else if (word == "v") {
			std::vector<double> v(12);
			for (double &x : v) {
				s >> x;
			}
			settings.back().back().verts.push_back(v);
		} else if (word == "i") {
			int i;
			while (s >> i) {
				settings.back().back().indexes.push_back(i);
			}
		}
	}
	return settings;
}

// The tolerance is absolute up to a magnitude of 1 and relative to b above it: with 1e-6, b = 200
// allows 0.0002. A NaN on either side compares as not near.
inline bool Near(double a, double b, double tolerance = 1e-6) {
	return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b));
}

// Normals may be held to a looser tolerance when the oracle computes them in double.
inline void ExpectSameSurfaces(const kaRenderModelStatic &model, const std::vector<Surface> &expected,
                               double normalTolerance = 1e-6) {
	// A failed ASSERT returns from this function alone, so a caller that loops has to ask
	// HasFailure.
	ASSERT_EQ(model.NumSurfaces(), static_cast<int>(expected.size()));
	for (int i = 0; i < model.NumSurfaces(); i++) {
		SCOPED_TRACE(i);
		const modelSurface_s *s = model.Surface(i);
		const Surface &e = expected[i];
		EXPECT_EQ(s->id, e.id);
		// The printed names hold '_' for a space.
		std::string material = s->shader->GetName();
		std::replace(material.begin(), material.end(), ' ', '_');
		EXPECT_EQ(material, e.material);
		ASSERT_NE(s->geometry, nullptr);
		const srfTriangles_s *tri = s->geometry;
		EXPECT_EQ(tri->smoothNormals ? 1 : 0, e.smooth);
		ASSERT_EQ(tri->numVerts, static_cast<int>(e.verts.size()));
		ASSERT_EQ(tri->numIndexes, static_cast<int>(e.indexes.size()));
		for (int j = 0; j < tri->numIndexes; j++) {
			ASSERT_EQ(tri->indexes[j], e.indexes[j]) << "index " << j;
		}
		for (int j = 0; j < tri->numVerts; j++) {
			const kaDrawVert &v = tri->verts[j];
			// The trailing zeros are not compared; the loop stops at 12.
			const double got[15] = {v.xyz.x, v.xyz.y, v.xyz.z, v.st.x, v.st.y, v.normal.x, v.normal.y, v.normal.z,
			                        double(v.color[0]), double(v.color[1]), double(v.color[2]), double(v.color[3]),
			                        0, 0, 0};
			for (int k = 0; k < 12; k++) {
				ASSERT_TRUE(Near(got[k], e.verts[j][k], k >= 5 && k < 8 ? normalTolerance : 1e-6)) << "vertex " << j << " field " << k << ": " << got[k]
				                                          << " != " << e.verts[j][k];
			}
		}
	}
}

} // namespace velmorTest
