// The interaction scissor from exact polytopes: the light's box and the shadow volume of the
// entity's box, intersected through their edges and projected.

#include "renderer/world/interaction/IntersectionScissor.h"

#include <cmath>
#include <cstdio>

#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Bounds on screen the part of a light's box that an entity's box can shadow.
// R_CalcIntersectionScissor builds both boxes in world space, make_sv extends the entity's box
// away from the light, and the edges of each solid are clipped against the faces of the other; the
// surviving end points are projected and boxed in pixels. Planes must be recomputed after vertexes
// move, because the lit-face test and the clipping depend on them. Face and edge topology is kept
// in function statics, so later calls copy it and fill in coordinates and planes.
void polyhedron::AddQuad(int a, int b, int c, int d) {
	polyFace_s face;
	face.vertexes.Append(a);
	face.vertexes.Append(b);
	face.vertexes.Append(c);
	face.vertexes.Append(d);
	for (int k = 0; k < 4; k++) {
		face.neighbors.Append(-1);
	}
	face.plane = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	f.Append(face);
}

// Two faces share an edge when they run along it in opposite directions, which needs the same
// winding on every face. In the box, face 0 runs 0 to 1 and face 2 runs 1 to 0, so edge {0, 1} is
// stored with faces {0, 2}. An edge with just one face stays at -1 and gets no entry in e; make_sv
// finds the outline of the lit faces that way.
void polyhedron::compute_neighbors() {
	e.Clear();
	for (int i = 0; i < f.num; i++) {
		polyFace_s &face = f[i];
		face.neighbors.num = face.vertexes.num;
		for (int k = 0; k < face.neighbors.num; k++) {
			face.neighbors[k] = -1;
		}
	}
	for (int i = 0; i < f.num; i++) {
		polyFace_s &fi = f[i];
		const int ni = fi.vertexes.num;
		for (int k = 0; k < ni; k++) {
			if (fi.neighbors[k] != -1) {
				continue;
			}
			const int a = fi.vertexes[k];
			const int b = fi.vertexes[(k + 1) % ni];
			bool linked = false;
			for (int j = i + 1; j < f.num && !linked; j++) {
				polyFace_s &fj = f[j];
				const int nj = fj.vertexes.num;
				for (int l = 0; l < nj; l++) {
					const int c = fj.vertexes[l];
					const int d = fj.vertexes[(l + 1) % nj];
					if (c == b && d == a) {
						e.Append(polyEdge_s{{a, b}, {i, j}});
						fi.neighbors[k] = j;
						fj.neighbors[l] = i;
						linked = true;
						break;
					}
					if (c == a && d == b) {
						std::fprintf(stderr, "why am I here?\n");
					}
				}
			}
		}
	}
}

void polyhedron::RecomputePlanes() {
	for (int i = 0; i < f.num; i++) {
		const polyFace_s &face = f[i];
		f[i].plane = compute_homogeneous_plane(v[face.vertexes[0]], v[face.vertexes[1]], v[face.vertexes[2]]);
	}
}

// Crosses the directions from one finite point p to the other two; with q.w = 0 the term q * p.w -
// p * q.w is simply the scaled direction q. At least one point must have a w other than 0, since
// the last component divides by it.
kaVec4 compute_homogeneous_plane(const kaVec4 &a, const kaVec4 &b, const kaVec4 &c) {
	const kaVec4 *p = &a;
	const kaVec4 *q = &b;
	const kaVec4 *r = &c;
	// The points are rotated, not swapped, so the winding and the outward side of the normal stay
	// the same.
	if (a.w == 0.0f) {
		if (b.w == 0.0f) {
			p = &c;
			q = &a;
			r = &b;
		} else {
			p = &b;
			q = &c;
			r = &a;
		}
	}
	const kaVec3 pv(p->x, p->y, p->z);
	const kaVec3 d1 = kaVec3(q->x, q->y, q->z) * p->w - pv * q->w;
	const kaVec3 d2 = kaVec3(r->x, r->y, r->z) * p->w - pv * r->w;
	kaVec3 n = d1.Cross(d2);
	const float length = n.Length();
	if (length != 0.0f) {
		n = n * (1.0f / length);
	}
	return kaVec4(n.x, n.y, n.z, -(n * pv) / p->w);
}

polyhedron PolyhedronFromBounds(const kaBounds &bounds) {
	static const int corners[8][3] = {{-1, -1, 1}, {1, -1, 1},   {1, 1, 1},   {-1, 1, 1},
	                                  {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
	static const polyhedron unitCube = [] {
		polyhedron p;
		for (const auto &c : corners) {
			p.v.Append(kaVec4(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]), 1.0f));
		}
		p.AddQuad(0, 1, 2, 3);
		p.AddQuad(7, 6, 5, 4);
		p.AddQuad(1, 0, 4, 5);
		p.AddQuad(2, 1, 5, 6);
		p.AddQuad(3, 2, 6, 7);
		p.AddQuad(0, 3, 7, 4);
		p.RecomputePlanes();
		p.compute_neighbors();
		return p;
	}();
	polyhedron p;
	p.f = unitCube.f;
	p.e = unitCube.e;
	for (const auto &c : corners) {
		p.v.Append(kaVec4(bounds[c[0] > 0][0], bounds[c[1] > 0][1], bounds[c[2] > 0][2], 1.0f));
	}
	p.RecomputePlanes();
	return p;
}

// Keeps the faces turned to the light and adds a side quad to infinity along each edge of their
// outline. Three lit faces make 3 + 6 = 9 faces and 3 + 6 + 6 = 15 edges, exactly what the arrays
// hold. With the light inside the box no face is lit, and clipping against the faceless result
// removes nothing. The table is keyed by the mask alone, so poly must have the face order of
// PolyhedronFromBounds.
polyhedron make_sv(const polyhedron &poly, const kaVec4 &light) {
	int mask = 0;
	for (int i = 0; i < 6 && i < poly.f.num; i++) {
		// For a box from -1 to 1 and a light at (5, 0, 0), only face 3 with plane (1, 0, 0, -1) is
		// positive, so the mask is 8.
		if (poly.f[i].plane * light > 0.0f) {
			mask |= 1 << i;
		}
	}
	// The topology for each face mask is built once per run; only vertexes and planes change.
	struct entry_s {
		bool built = false;
		polyhedron topology;
	};
	static entry_s table[64];
	entry_s &entry = table[mask];
	const int n = poly.v.num;
	if (!entry.built) {
		polyhedron work;
		work.v = poly.v;
		for (int i = 0; i < n; i++) {
			work.v.Append(kaVec4(0.0f, 0.0f, 0.0f, 0.0f));
		}
		for (int i = 0; i < poly.f.num; i++) {
			if ((mask & (1 << i)) != 0) {
				work.f.Append(poly.f[i]);
			}
		}
		if (work.f.num > 0) {
			work.compute_neighbors();
			const int kept = work.f.num;
			for (int i = 0; i < kept; i++) {
				const polyFace_s face = work.f[i];
				const int nv = face.vertexes.num;
				for (int k = 0; k < nv; k++) {
					if (face.neighbors[k] == -1) {
						const int a = face.vertexes[k];
						const int b = face.vertexes[(k + 1) % nv];
						// Runs against the lit face so that the shared edge pairs up: edge 2 to 1
						// with n = 8 gives 1, 2, 10, 9. The far edge has no second face and so
						// never enters e.
						work.AddQuad(b, a, a + n, b + n);
					}
				}
			}
			work.compute_neighbors();
		}
		entry.topology.f = work.f;
		entry.topology.e = work.e;
		entry.built = true;
	}
	polyhedron sv;
	sv.f = entry.topology.f;
	sv.e = entry.topology.e;
	sv.v = poly.v;
	for (int i = 0; i < n; i++) {
		const kaVec4 &p = poly.v[i];
		// The direction from the light through the vertex: (1, 1, 1) lit from (5, 0, 0) gives (-4,
		// 1, 1, 0).
		sv.v.Append(kaVec4(p.x * light.w - light.x * p.w, p.y * light.w - light.y * p.w, p.z * light.w - light.z * p.w,
		                   0.0f));
	}
	sv.RecomputePlanes();
	return sv;
}

void polyhedron_edges(polyhedron &poly, segmentList_t &segments) {
	segments.Clear();
	if (poly.f.num > 0 && poly.e.num == 0) {
		poly.compute_neighbors();
	}
	for (int i = 0; i < poly.e.num; i++) {
		if (segments.num + 2 > segments.Capacity()) {
			return;
		}
		segments.Append(poly.v[poly.e[i].vertexes[0]]);
		segments.Append(poly.v[poly.e[i].vertexes[1]]);
	}
}

// Appends to out without clearing it, so two calls can gather both edge sets. An end exactly on a
// plane counts as inside.
void clip_segments(const polyhedron &poly, const segmentList_t &in, segmentList_t &out) {
	for (int i = 0; i + 1 < in.num; i += 2) {
		kaVec4 b = in[i];
		kaVec4 a = in[i + 1];
		bool dropped = false;
		for (int j = 0; j < poly.f.num; j++) {
			const kaVec4 &plane = poly.f[j].plane;
			const float g = plane * b;
			const float c = plane * a;
			if (g > 0.0f && c > 0.0f) {
				dropped = true;
				break;
			}
			if (g > 0.0f || c > 0.0f) {
				// Just one end is outside, so g - c cannot be 0. With g = 3 and c = -1 the point
				// is 0.25 b + 0.75 a, whose plane value is 0.75 - 0.75 = 0.
				const kaVec4 crossing = b * (-c / (g - c)) + a * (g / (g - c));
				if (g > 0.0f) {
					b = crossing;
				} else {
					a = crossing;
				}
			}
		}
		if (!dropped && out.num + 2 <= out.Capacity()) {
			out.Append(b);
			out.Append(a);
		}
	}
}

namespace {

// Column-major 4x4 times a column vector.
kaVec4 MatTimes(const float m[16], const kaVec4 &p) {
	kaVec4 out;
	for (int i = 0; i < 4; i++) {
		out[i] = p.x * m[i] + p.y * m[4 + i] + p.z * m[8 + i] + p.w * m[12 + i];
	}
	return out;
}

bool Drawing() { return r_useInteractionScissors.GetInteger() <= -2; }

} // namespace

void world_to_hclip(const viewDef_s *view, const kaVec4 &point, kaVec4 &out) {
	out = MatTimes(view->projectionMat, MatTimes(view->worldEntity.modelViewMat, point));
}

kaVec3 v4to3(const kaVec4 &v) { return kaVec3(v.x / v.w, v.y / v.w, v.z / v.w); }

namespace {

void DrawLine(const viewDef_s *view, const kaVec4 &color, const kaVec4 &a, const kaVec4 &b) {
	// Points at infinity have no place on screen.
	if (view == nullptr || view->world == nullptr || a.w == 0.0f || b.w == 0.0f) {
		return;
	}
	view->world->DebugLine(color, v4to3(a), v4to3(b));
}

} // namespace

void draw_polyhedron(const viewDef_s *view, const polyhedron &poly, const kaVec4 &color) {
	for (int i = 0; i < poly.e.num; i++) {
		DrawLine(view, color, poly.v[poly.e[i].vertexes[0]], poly.v[poly.e[i].vertexes[1]]);
	}
}

void draw_segments(const viewDef_s *view, const segmentList_t &segments, const kaVec4 &color) {
	for (int i = 0; i + 1 < segments.num; i += 2) {
		DrawLine(view, color, segments[i], segments[i + 1]);
	}
}

kaScreenRect R_CalcIntersectionScissor(const kaRenderLightLocal *light, const kaRenderEntityLocal *entity,
                                       const viewDef_s *view) {
	kaScreenRect lightScissor;
	lightScissor.Clear();
	if (light != nullptr && light->viewLight != nullptr) {
		lightScissor = light->viewLight->clipRect;
	}
	if (light == nullptr || entity == nullptr || view == nullptr || light->frustumTris == nullptr) {
		return lightScissor;
	}
	const bool draw = Drawing();

	polyhedron lightPoly = PolyhedronFromBounds(light->frustumTris->bounds);
	if (draw) {
		draw_polyhedron(view, lightPoly, kaVec4(1.0f, 0.0f, 0.0f, 1.0f));
	}

	polyhedron entityPoly = PolyhedronFromBounds(entity->referenceBounds);
	const float *m = entity->modelMatrix;
	for (int i = 0; i < entityPoly.v.num; i++) {
		entityPoly.v[i] = MatTimes(m, entityPoly.v[i]);
	}
	// The old planes no longer fit the moved vertexes, and make_sv picks the lit faces by them.
	entityPoly.RecomputePlanes();
	if (draw) {
		draw_polyhedron(view, entityPoly, kaVec4(0.0f, 0.0f, 1.0f, 1.0f));
	}

	const kaVec3 &lo = light->globalLightOrigin;
	polyhedron sv = make_sv(entityPoly, kaVec4(lo.x, lo.y, lo.z, 1.0f));

	segmentList_t edges;
	segmentList_t segments;
	// The corners of the intersection of two convex solids lie on edges of one that are inside the
	// other, so both clipped sets are needed to bound it.
	polyhedron_edges(sv, edges);
	clip_segments(lightPoly, edges, segments);
	polyhedron_edges(lightPoly, edges);
	clip_segments(sv, edges, segments);
	if (draw) {
		draw_segments(view, segments, kaVec4(0.0f, 1.0f, 0.0f, 1.0f));
	}

	float minX = 1e30f;
	float minY = 1e30f;
	float maxX = -1e30f;
	float maxY = -1e30f;
	for (int i = 0; i < segments.num; i++) {
		kaVec4 clip;
		world_to_hclip(view, segments[i], clip);
		// A point at or behind the eye plane, or a NaN, has no usable projection, so the whole
		// light scissor is returned.
		if (!(clip.w > 0.0f)) {
			return lightScissor;
		}
		const float x = clip.x / clip.w;
		const float y = clip.y / clip.w;
		minX = x < minX ? x : minX;
		minY = y < minY ? y : minY;
		maxX = x > maxX ? x : maxX;
		maxY = y > maxY ? y : maxY;
	}
	kaScreenRect rect;
	rect.Clear();
	if (segments.num == 0) {
		return rect;
	}
	const kaScreenRect &vp = view->viewportRect;
	const float hw = static_cast<float>(vp.right - vp.left + 1) / 2.0f;
	const float hh = static_cast<float>(vp.top - vp.bottom + 1) / 2.0f;
	// Each bound is clamped on its outer side only. In a viewport from 0 to 639, minX -0.5 gives
	// left 160, while minX 1.5 stays and gives 800, past the largest right of 640, so an
	// off-screen box does not become a strip at the border.
	const auto clampMin = [](float v) { return v < -1.0f ? -1.0f : v; };
	const auto clampMax = [](float v) { return v > 1.0f ? 1.0f : v; };
	rect.left = static_cast<int16_t>(vp.left + static_cast<int>(clampMin(minX) * hw + hw));
	rect.bottom = static_cast<int16_t>(vp.bottom + static_cast<int>(clampMin(minY) * hh + hh));
	rect.right = static_cast<int16_t>(vp.left + static_cast<int>(clampMax(maxX) * hw + hw));
	rect.top = static_cast<int16_t>(vp.bottom + static_cast<int>(clampMax(maxY) * hh + hh));
	rect.Expand();
	rect.Intersect(lightScissor);
	if (draw && !rect.IsEmpty() && view->world != nullptr) {
		view->world->DebugScreenRect(kaVec4(1.0f, 1.0f, 0.0f, 1.0f), rect, view);
	}
	return rect;
}
