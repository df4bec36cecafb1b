#pragma once

// Shadow volumes as plain triangles, and the ray tests the volume oracles use: a closed volume has
// every edge once in each direction, and a point is in shadow when a ray from it crosses the volume
// an odd number of times.

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "lib/math/Vector.h"
#include "renderer/geometry/MeshFixtures.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

namespace velmorTest {

struct Triangle {
	kaVec3 p[3];
};

// The triangles of indexes [first, first + count) of a volume (all of them by default).
inline std::vector<Triangle> VolumeTriangles(const srfTriangles_s *volume, int first = 0, int count = -1) {
	std::vector<Triangle> tris;
	if (count < 0) {
		count = volume->numIndexes - first;
	}
	for (int i = first; i + 2 < first + count; i += 3) {
		Triangle t;
		for (int k = 0; k < 3; k++) {
			const shadowCache_s &v = volume->shadowVerts[volume->indexes[i + k]];
			t.p[k] = kaVec3(v.x / v.w, v.y / v.w, v.z / v.w);
		}
		tris.push_back(t);
	}
	return tris;
}

inline std::vector<Triangle> MeshTriangles(const Mesh &mesh) {
	std::vector<Triangle> tris;
	for (size_t i = 0; i + 2 < mesh.indexes.size(); i += 3) {
		tris.push_back({{mesh.verts[mesh.indexes[i]].xyz, mesh.verts[mesh.indexes[i + 1]].xyz,
		                 mesh.verts[mesh.indexes[i + 2]].xyz}});
	}
	return tris;
}

// Directed edges between equal positions not matched by as many edges the other way. A silhouette
// that touches itself at a vertex (a saddle of a rock) uses that vertex's edge to its projection
// twice each way, which is still closed.
// Positions within weld of each other count as one (clipping computes a crossing once from each
// triangle that shares the edge).
inline int UnpairedEdges(const std::vector<Triangle> &tris, float weld = 0.0f) {
	std::map<std::tuple<float, float, float>, int> ids;
	std::vector<kaVec3> points;
	const auto id = [&](const kaVec3 &p) {
		const auto found = ids.find(std::make_tuple(p.x, p.y, p.z));
		if (found != ids.end()) {
			return found->second;
		}
		int n = static_cast<int>(points.size());
		for (int i = 0; weld > 0.0f && i < static_cast<int>(points.size()); i++) {
			if ((points[i] - p).Length() <= weld) {
				n = i;
				break;
			}
		}
		if (n == static_cast<int>(points.size())) {
			points.push_back(p);
		}
		ids[std::make_tuple(p.x, p.y, p.z)] = n;
		return n;
	};
	std::map<std::pair<int, int>, int> edges;
	for (const Triangle &t : tris) {
		const int v[3] = {id(t.p[0]), id(t.p[1]), id(t.p[2])};
		for (int k = 0; k < 3; k++) {
			if (v[k] != v[(k + 1) % 3]) {
				edges[{v[k], v[(k + 1) % 3]}]++;
			}
		}
	}
	int unpaired = 0;
	for (const auto &[edge, uses] : edges) {
		const auto back = edges.find({edge.second, edge.first});
		if (back == edges.end() || back->second != uses) {
			unpaired++;
		}
	}
	return unpaired;
}

// Moller-Trumbore: the ray parameter of the hit, or a negative number for none.
inline double RayHit(const kaVec3 &origin, const kaVec3 &dir, const Triangle &t) {
	const double o[3] = {origin.x, origin.y, origin.z};
	const double d[3] = {dir.x, dir.y, dir.z};
	double a[3], e1[3], e2[3];
	for (int k = 0; k < 3; k++) {
		a[k] = t.p[0][k];
		e1[k] = t.p[1][k] - a[k];
		e2[k] = t.p[2][k] - a[k];
	}
	const auto cross = [](const double *x, const double *y, double *out) {
		out[0] = x[1] * y[2] - x[2] * y[1];
		out[1] = x[2] * y[0] - x[0] * y[2];
		out[2] = x[0] * y[1] - x[1] * y[0];
	};
	const auto dot = [](const double *x, const double *y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
	double p[3];
	cross(d, e2, p);
	const double det = dot(e1, p);
	if (std::fabs(det) < 1e-12) {
		return -1.0;
	}
	const double inv = 1.0 / det;
	const double s[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
	const double u = dot(s, p) * inv;
	if (u < 0.0 || u > 1.0) {
		return -1.0;
	}
	double q[3];
	cross(s, e1, q);
	const double v = dot(d, q) * inv;
	if (v < 0.0 || u + v > 1.0) {
		return -1.0;
	}
	return dot(e2, q) * inv;
}

inline int Crossings(const kaVec3 &origin, const kaVec3 &dir, const std::vector<Triangle> &tris) {
	int n = 0;
	for (const Triangle &t : tris) {
		n += RayHit(origin, dir, t) > 0.0 ? 1 : 0;
	}
	return n;
}

// Crossings counted +1 where the ray leaves through a triangle's front (its corners counter-clockwise
// seen from the ray's end) and -1 where it enters: the winding number of the surface around the
// ray's origin, up to its sign.
inline int SignedCrossings(const kaVec3 &origin, const kaVec3 &dir, const std::vector<Triangle> &tris) {
	int n = 0;
	for (const Triangle &t : tris) {
		if (RayHit(origin, dir, t) > 0.0) {
			const kaVec3 normal = (t.p[1] - t.p[0]).Cross(t.p[2] - t.p[0]);
			n += normal * dir > 0.0f ? 1 : -1;
		}
	}
	return n;
}

// How many times the segment from a to b passes through the triangles.
inline int SegmentCrossings(const kaVec3 &a, const kaVec3 &b, const std::vector<Triangle> &tris) {
	int n = 0;
	for (const Triangle &t : tris) {
		const double h = RayHit(a, b - a, t);
		n += h > 0.0 && h < 1.0 ? 1 : 0;
	}
	return n;
}

// Whether the segment from a to b passes through a triangle.
inline bool SegmentHits(const kaVec3 &a, const kaVec3 &b, const std::vector<Triangle> &tris) {
	for (const Triangle &t : tris) {
		const double h = RayHit(a, b - a, t);
		if (h > 0.0 && h < 1.0) {
			return true;
		}
	}
	return false;
}

inline double PointTriangleDistance(const kaVec3 &p, const Triangle &t) {
	// Closest point by the regions of the triangle (Ericson, Real-Time Collision Detection 5.1.5).
	const kaVec3 &a = t.p[0], &b = t.p[1], &c = t.p[2];
	const kaVec3 ab = b - a, ac = c - a, ap = p - a;
	const float d1 = ab * ap, d2 = ac * ap;
	if (d1 <= 0 && d2 <= 0) return (p - a).Length();
	const kaVec3 bp = p - b;
	const float d3 = ab * bp, d4 = ac * bp;
	if (d3 >= 0 && d4 <= d3) return (p - b).Length();
	const float vc = d1 * d4 - d3 * d2;
	if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + ab * (d1 / (d1 - d3)))).Length();
	const kaVec3 cp = p - c;
	const float d5 = ab * cp, d6 = ac * cp;
	if (d6 >= 0 && d5 <= d6) return (p - c).Length();
	const float vb = d5 * d2 - d1 * d6;
	if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + ac * (d2 / (d2 - d6)))).Length();
	const float va = d3 * d6 - d5 * d4;
	if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
		return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).Length();
	}
	const float denom = 1.0f / (va + vb + vc);
	if (!std::isfinite(denom)) return (p - a).Length(); // degenerate: nearest corner is close enough
	return (p - (a + ab * (vb * denom) + ac * (vc * denom))).Length();
}

inline bool NearAny(const kaVec3 &p, const std::vector<Triangle> &tris, double distance) {
	for (const Triangle &t : tris) {
		if (PointTriangleDistance(p, t) < distance) {
			return true;
		}
	}
	return false;
}

} // namespace velmorTest
