#pragma once

#include <utility>
#include <vector>

#include "lib/geometry/DrawVert.h"
#include "lib/geometry/Surface.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

// A surface with an edge table; attributes vary with position so that cuts show interpolation.
inline kaSurface MakeSurface(const std::vector<kaVec3> &points, const std::vector<int> &tris) {
	kaSurface s;
	for (size_t i = 0; i < points.size(); i++) {
		kaDrawVert v;
		v.Clear();
		v.xyz = points[i];
		// Attributes that vary with position, to see interpolation at the cuts.
		v.st.Set(points[i].x * 2.0f, points[i].z);
		v.color[0] = static_cast<unsigned char>(points[i].z > 0.5f ? 200 : 100);
		v.auxBytes[0] = static_cast<unsigned char>(i);
		s.verts.Append(v);
	}
	for (int i : tris) {
		s.indexes.Append(i);
	}
	s.GenerateEdgeIndexes();
	return s;
}

// Winds every triangle so that the plane FromPoints builds faces away from the centre.
inline std::vector<int> OrientOutward(const std::vector<kaVec3> &points, std::vector<int> tris, const kaVec3 &centre) {
	for (size_t i = 0; i < tris.size(); i += 3) {
		kaPlane p;
		p.FromPoints(points[tris[i]], points[tris[i + 1]], points[tris[i + 2]], true);
		const kaVec3 mid = (points[tris[i]] + points[tris[i + 1]] + points[tris[i + 2]]) * (1.0f / 3.0f);
		if (p.Normal() * (mid - centre) < 0.0f) {
			std::swap(tris[i + 1], tris[i + 2]);
		}
	}
	return tris;
}

// Unit cube, vertex number x + 2y + 4z, twelve outward-facing triangles.
inline kaSurface MakeCube() {
	std::vector<kaVec3> pts;
	for (int i = 0; i < 8; i++) {
		pts.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
	}
	const int quads[6][4] = {
		{ 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 }, { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 },
	};
	std::vector<int> tris;
	for (const auto &q : quads) {
		tris.insert(tris.end(), { q[0], q[1], q[2], q[0], q[2], q[3] });
	}
	return MakeSurface(pts, OrientOutward(pts, tris, kaVec3(0.5f, 0.5f, 0.5f)));
}
