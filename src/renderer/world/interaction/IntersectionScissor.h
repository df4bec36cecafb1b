#pragma once

#include "lib/geometry/Bounds.h"
#include "lib/math/Vector.h"
#include "renderer/world/view/ScreenRect.h"

class kaRenderEntityLocal;
class kaRenderLightLocal;
struct viewDef_s;

/*
	Exact convex polytopes in homogeneous coordinates (points at infinity have w = 0) for the
	light-entity intersection scissor. Fixed capacities; nothing is allocated.
*/

template <typename T, int N>
struct MyArray {
	T elements[N];
	int num = 0;

	static constexpr int Capacity() { return N; }
	T &operator[](int i) { return elements[i]; }
	const T &operator[](int i) const { return elements[i]; }
	// Appends unless full; false when the element did not fit.
	bool Append(const T &t) {
		if (num >= N) {
			return false;
		}
		elements[num++] = t;
		return true;
	}
	void Clear() { num = 0; }
};

struct polyFace_s {
	MyArray<int, 4> vertexes;  // counter-clockwise seen from outside
	MyArray<int, 4> neighbors; // face across edge k (vertex k to k + 1), -1 none yet
	kaVec4 plane;              // inside where plane * point <= 0
};

struct polyEdge_s {
	int vertexes[2];
	int faces[2];
};

struct polyhedron {
	MyArray<kaVec4, 16> v;
	MyArray<polyFace_s, 9> f;
	MyArray<polyEdge_s, 15> e;

	void AddQuad(int a, int b, int c, int d);
	void compute_neighbors();
	void RecomputePlanes();
};

// Room for both edge sets before clipping: 15 shadow-volume edges and 12 box edges, with margin.
using segmentList_t = MyArray<kaVec4, 60>;

kaVec4 compute_homogeneous_plane(const kaVec4 &a, const kaVec4 &b, const kaVec4 &c);
polyhedron PolyhedronFromBounds(const kaBounds &bounds);
polyhedron make_sv(const polyhedron &poly, const kaVec4 &light);
void polyhedron_edges(polyhedron &poly, segmentList_t &segments);
void clip_segments(const polyhedron &poly, const segmentList_t &in, segmentList_t &out);
void world_to_hclip(const viewDef_s *view, const kaVec4 &point, kaVec4 &out);
kaVec3 v4to3(const kaVec4 &v);
void draw_polyhedron(const viewDef_s *view, const polyhedron &poly, const kaVec4 &color);
void draw_segments(const viewDef_s *view, const segmentList_t &segments, const kaVec4 &color);

// The screen rectangle of what is both lit by the light and possibly shadowed by the entity,
// within the view light's scissor.
kaScreenRect R_CalcIntersectionScissor(const kaRenderLightLocal *light, const kaRenderEntityLocal *entity,
                                       const viewDef_s *view);
