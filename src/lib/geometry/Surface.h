#pragma once

#include "lib/memory/Heap.h"
#include "lib/containers/List.h"
#include "lib/geometry/DrawVert.h"
#include "lib/math/Plane.h"

// One edge of a surface: its two vertices, the smaller first, and the triangles on either side,
// each as the index position of the triangle's first corner (3 x triangle number), -1 for none.
struct surfaceEdge_s {
	int verts[2];
	int tris[2];
};

/*
==============================================================
	kaSurface

	A triangle mesh of draw vertices with an edge table. Edge 0 is a dummy so that edge numbers
	can carry a sign: edgeIndexes[i + k] is +e when the corner at i + k is the smaller vertex of
	edge e (the triangle is that edge's tris[0]), -e otherwise (tris[1]).

	Whoever changes the triangles calls GenerateEdgeIndexes afterwards; the queries read the
	edge table as it was last built.
==============================================================
*/

class kaSurface {
public:
	kaSurface() = default;
	kaSurface(const kaSurface &surf) = default;
	kaSurface &operator=(const kaSurface &surf) = default;
	~kaSurface() = default;

	// True when all triangles form one piece through shared edges; false without triangles.
	bool IsConnected() const;
	// True when every edge has a triangle on both sides.
	bool IsClosed() const;
	// Closed, and no vertex more than epsilon in front of any triangle's plane.
	bool IsPolytope(const float epsilon) const;

	// Smallest distance when wholly in front, the distance nearest the plane when wholly behind,
	// 0 when touching or crossing; 1e30 without vertices.
	float PlaneDistance(const kaPlane &plane) const;
	int PlaneSide(const kaPlane &plane, const float epsilon) const;

	// Nearest hit (smallest |scale|, possibly behind the start) on the line start + scale * dir.
	bool RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &scale, bool backSideOnly) const;
	// Whether the segment hits the surface; both crossing directions count whatever the flag says.
	bool LineIntersection(const kaVec3 &start, const kaVec3 &end, bool backSideOnly) const;

	// Signed number of the edge from a to b, 0 when there is none.
	int FindEdge(int a, int b) const;

	/*
		Cuts the surface by the plane into new heap surfaces owned by the caller; a side that gets
		nothing gets null. Returns PLANESIDE_FRONT, PLANESIDE_BACK or PLANESIDE_CROSS. When a
		list is given, it is emptied and, for a crossing split, filled with the index positions of
		that side's new surface whose edge (edgeIndexes at that position) lies in the plane.
	*/
	int Split(const kaPlane &plane, const float epsilon, kaSurface **front, kaSurface **back,
		kaList<int> *frontOnPlaneEdges = nullptr, kaList<int> *backOnPlaneEdges = nullptr) const;
	// Keeps the part in front of the plane; false when nothing is left.
	bool ClipInPlace(const kaPlane &plane, const float epsilon, const bool keepCoplanar);

	// Rebuilds edges and edgeIndexes from verts and indexes. A vertex number outside the vertex
	// list is a recoverable error that leaves the edge table as it was.
	void GenerateEdgeIndexes();

	kaList<kaDrawVert> verts;
	kaList<int> indexes;
	kaList<surfaceEdge_s> edges;
	kaList<int> edgeIndexes;

protected:
	// Scratch for one call: on the stack while small, on the heap beyond, so a large mesh cannot
	// overrun the stack of the thread it runs on.
	template<class T, int STACK_COUNT>
	class ScratchArray {
	public:
		explicit ScratchArray(int count)
			: ptr(count <= STACK_COUNT ? stack : static_cast<T *>(Mem_Alloc(sizeof(T) * static_cast<size_t>(count)))) {}
		~ScratchArray() {
			if (ptr != stack) {
				Mem_Free(ptr);
			}
		}
		ScratchArray(const ScratchArray &) = delete;
		ScratchArray &operator=(const ScratchArray &) = delete;

		T &operator[](int index) { return ptr[index]; }
		const T &operator[](int index) const { return ptr[index]; }
		T *Ptr() { return ptr; }

	private:
		T stack[STACK_COUNT];
		T *ptr;
	};

	static const int SCRATCH_STACK_COUNT = 256;

	// Number of complete triangles the edge table covers; a stale or ragged table is read no
	// further than both lists reach.
	int NumEdgeTriangles() const;
	// Whether the triangle with these corners, wound as FromPoints reads them, faces against the
	// plane normal; decides which side a triangle lying in the plane belongs to.
	bool FacesBack(const kaPlane &plane, int p0, int p1, int p2) const;
	// The same for the first triangle; false when there is no valid first triangle.
	bool FirstTriangleFacesBack(const kaPlane &plane) const;
	// Calls hit(scale) for every triangle the line start + scale * dir crosses in a counted direction.
	template<class HIT>
	void ForEachRayHit(const kaVec3 &start, const kaVec3 &dir, bool backSideOnly, HIT &&hit) const;
};
