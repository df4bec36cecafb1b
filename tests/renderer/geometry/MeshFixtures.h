#pragma once

// Generated meshes for the geometry tests and benchmarks: grids, a cube with split normals and a
// sphere with a texture seam, all without -0 or NaN coordinates.

#include <cmath>
#include <string>
#include <vector>

#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

namespace velmorTest {

struct Mesh {
	std::string name;
	std::vector<kaDrawVert> verts;
	std::vector<int> indexes;
};

inline kaDrawVert Vertex(float x, float y, float z, float s, float t, kaVec3 normal = kaVec3(0, 0, 1)) {
	kaDrawVert v;
	v.Clear();
	v.xyz.Set(x + 0.0f, y + 0.0f, z + 0.0f); // no -0
	v.st.Set(s, t);
	v.normal = normal;
	return v;
}

// n x m quads in the z = 0 plane, texture axes along x and y, counter-clockwise from +z.
inline Mesh Grid(int n, int m) {
	Mesh mesh;
	mesh.name = "grid";
	for (int j = 0; j <= m; j++) {
		for (int i = 0; i <= n; i++) {
			mesh.verts.push_back(Vertex(float(i), float(j), 0, float(i) / float(n), float(j) / float(m)));
		}
	}
	for (int j = 0; j < m; j++) {
		for (int i = 0; i < n; i++) {
			const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
			mesh.indexes.insert(mesh.indexes.end(), {a, b, c, a, c, d});
		}
	}
	return mesh;
}

// Vertices at x = 0, 1, ... with no triangles; the caller supplies them.
inline Mesh Row(int n) {
	Mesh mesh;
	mesh.name = "row";
	for (int i = 0; i < n; i++) {
		mesh.verts.push_back(Vertex(float(i), 0, 0, float(i), 0));
	}
	return mesh;
}

// A unit quad cut along 1-2 whose second triangle has its texture mirrored.
inline Mesh MirroredQuad() {
	Mesh mesh;
	mesh.name = "mirrored quad";
	mesh.verts = {Vertex(0, 0, 0, 0, 0), Vertex(1, 0, 0, 1, 0), Vertex(0, 1, 0, 0, 1), Vertex(1, 1, 0, 0, 0)};
	mesh.indexes = {0, 1, 2, 3, 2, 1};
	return mesh;
}

// Four vertices a face, so every corner is split three ways by its normals.
inline Mesh SeamedCube() {
	Mesh mesh;
	mesh.name = "cube";
	for (int k = 0; k < 3; k++) {
		for (float sign : {1.0f, -1.0f}) {
			kaVec3 n(0, 0, 0), u(0, 0, 0), v(0, 0, 0);
			n[k] = sign;
			u[(k + 1) % 3] = sign;
			v[(k + 2) % 3] = 1.0f;
			const int base = static_cast<int>(mesh.verts.size());
			const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
			for (const auto &c : corners) {
				const kaVec3 p = n + u * c[0] + v * c[1];
				mesh.verts.push_back(Vertex(p.x, p.y, p.z, (c[0] + 1) / 2, (c[1] + 1) / 2, n));
			}
			mesh.indexes.insert(mesh.indexes.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
		}
	}
	return mesh;
}

// A latitude-longitude sphere: the seam column and the pole copies repeat positions exactly.
inline Mesh SeamedSphere(int slices, int stacks) {
	Mesh mesh;
	mesh.name = "sphere";
	const float pi = 3.14159265358979f;
	for (int r = 0; r <= stacks; r++) {
		const float theta = pi * float(r) / float(stacks);
		for (int s = 0; s <= slices; s++) {
			const float phi = 2.0f * pi * float(s % slices) / float(slices);
			float x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi), z = std::cos(theta);
			if (r == 0 || r == stacks) {
				x = 0;
				y = 0;
				z = r == 0 ? 1.0f : -1.0f;
			}
			mesh.verts.push_back(Vertex(x, y, z, float(s) / float(slices), float(r) / float(stacks), kaVec3(x, y, z)));
		}
	}
	for (int r = 0; r < stacks; r++) {
		for (int s = 0; s < slices; s++) {
			const int a = r * (slices + 1) + s, d = a + 1, b = a + slices + 1, c = b + 1;
			if (r != stacks - 1) {
				mesh.indexes.insert(mesh.indexes.end(), {a, b, c});
			}
			if (r != 0) {
				mesh.indexes.insert(mesh.indexes.end(), {a, c, d});
			}
		}
	}
	return mesh;
}

// The mesh as a surface from the pools.
inline srfTriangles_s *MeshSurface(const Mesh &mesh) {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	tri->numVerts = static_cast<int>(mesh.verts.size());
	R_AllocStaticTriSurfVerts(tri, tri->numVerts);
	for (int i = 0; i < tri->numVerts; i++) {
		tri->verts[i] = mesh.verts[i];
	}
	tri->numIndexes = static_cast<int>(mesh.indexes.size());
	R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
	for (int i = 0; i < tri->numIndexes; i++) {
		tri->indexes[i] = mesh.indexes[i];
	}
	return tri;
}

} // namespace velmorTest
