/*
 * Builds a shared edge table for an indexed triangle mesh and answers shape, plane and line
 * queries on it. GenerateEdgeIndexes fills edges and edgeIndexes from verts and indexes; the
 * closed, connected, polytope and line queries read that table, so it must be rebuilt after the
 * triangles change. An entry's sign in edgeIndexes tells which way its triangle runs along the
 * edge, and the queries use it to find neighbours and to orient side tests. The plane queries need
 * only the vertices.
 */
#include "lib/geometry/Surface.h"

#include <cmath>

#include "lib/math/Math.h"
#include "lib/geometry/PointSetSide.h"

#include "lib/math/MathNames.h"

// Counts the whole triangles that both arrays cover, so callers can read either one up to this
// count. 7 indexes with a full edge table give 2; an edge table not yet built gives 0.
int kaSurface::NumEdgeTriangles() const {
	const int n = indexes.Num() < edgeIndexes.Num() ? indexes.Num() : edgeIndexes.Num();
	return n / 3;
}

bool kaSurface::FacesBack(const kaPlane &plane, int p0, int p1, int p2) const {
	const kaVec3 &v0 = verts[p0].xyz;
	const kaVec3 &v1 = verts[p1].xyz;
	const kaVec3 &v2 = verts[p2].xyz;
	const float f = (v1 - v0).Cross(v0 - v2) * plane.Normal();
	return std::signbit(f);
}

// Looks at the first triangle alone, and answers false when it is incomplete or names a vertex out
// of range.
bool kaSurface::FirstTriangleFacesBack(const kaPlane &plane) const {
	if (indexes.Num() < 3) {
		return false;
	}
	for (int k = 0; k < 3; k++) {
		if (indexes[k] < 0 || indexes[k] >= verts.Num()) {
			return false;
		}
	}
	return FacesBack(plane, indexes[0], indexes[1], indexes[2]);
}

void kaSurface::GenerateEdgeIndexes() {
	const int numVerts = verts.Num();
	const int numIndexes = indexes.Num();
	// A trailing partial triangle has no edges; its entries stay 0.
	const int numTriIndexes = numIndexes - numIndexes % 3;
	const int *idx = indexes.Ptr();

	// Checked before anything changes, so a bad mesh keeps its old table.
	for (int i = 0; i < numTriIndexes; i++) {
		if (idx[i] < 0 || idx[i] >= numVerts) {
			kaLib::Error("kaSurface::GenerateEdgeIndexes: index %d names vertex %d of %d", i, idx[i], numVerts);
		}
	}

	// Edges are looked up through linked lists, one per vertex: vertexEdges[v] is the newest edge
	// whose lower vertex is v, edgeChain[e] the next older one, and -1 ends the list. This spares
	// a scan of the whole edge list for each corner.
	ScratchArray<int, SCRATCH_STACK_COUNT> vertexEdges(numVerts);
	ScratchArray<int, SCRATCH_STACK_COUNT> edgeChain(numTriIndexes + 1);
	for (int i = 0; i < numVerts; i++) {
		vertexEdges[i] = -1;
	}

	// Emptied first so that growing does not copy the old entries.
	edgeIndexes.SetNum(0);
	edgeIndexes.SetNum(numIndexes);
	int *edgeIdx = edgeIndexes.Ptr();
	for (int i = numTriIndexes; i < numIndexes; i++) {
		edgeIdx[i] = 0;
	}

	// Each corner adds at most one edge: size once instead of growing step by step.
	edges.SetNum(0);
	edges.SetNum(numTriIndexes + 1);
	surfaceEdge_s *edgeList = edges.Ptr();
	// Edge 0 is a placeholder: direction is stored as a sign and 0 has none, so real edges start
	// at 1. Its triangle fields are 0 rather than -1, so IsClosed and IsPolytope do not take it
	// for an open edge.
	edgeList[0].verts[0] = edgeList[0].verts[1] = 0;
	edgeList[0].tris[0] = edgeList[0].tris[1] = 0;
	edgeChain[0] = -1;
	int numEdges = 1;

	for (int i = 0; i < numTriIndexes; i += 3) {
		for (int k = 0; k < 3; k++) {
			const int v0 = idx[i + k];
			const int v1 = idx[i + (k == 2 ? 0 : k + 1)];
			const int lo = v0 < v1 ? v0 : v1;
			const int hi = v0 < v1 ? v1 : v0;

			int e = vertexEdges[lo];
			while (e >= 0 && edgeList[e].verts[1] != hi) {
				e = edgeChain[e];
			}
			if (e < 0) {
				e = numEdges++;
				edgeList[e].verts[0] = lo;
				edgeList[e].verts[1] = hi;
				edgeList[e].tris[0] = edgeList[e].tris[1] = -1;
				edgeChain[e] = vertexEdges[lo];
				vertexEdges[lo] = e;
			}

			// The triangle running from lower to higher vertex goes in tris[0] with a positive
			// entry, the opposite one in tris[1] with a negative entry. Triangles (0,1,2) and
			// (2,1,3) get entries 1, 2, -3 and -2, 4, -5, sharing edge 2 with tris 0 and 3. The
			// stored values are offsets into indexes, not triangle numbers. A further triangle
			// running the same way replaces the earlier one.
			if (v0 == lo) {
				edgeList[e].tris[0] = i;
				edgeIdx[i + k] = e;
			} else {
				edgeList[e].tris[1] = i;
				edgeIdx[i + k] = -e;
			}
		}
	}
	edges.SetNum(numEdges);
}

// Linear search returning the edge number with the sign convention of edgeIndexes: negative when a
// to b runs from higher to lower vertex. 0 means not found, which is unambiguous because the
// search skips the placeholder.
int kaSurface::FindEdge(int a, int b) const {
	const int v0 = a < b ? a : b;
	const int v1 = a < b ? b : a;
	for (int i = 1; i < edges.Num(); i++) {
		if (edges[i].verts[0] == v0 && edges[i].verts[1] == v1) {
			return a < b ? i : -i;
		}
	}
	return 0;
}

bool kaSurface::IsClosed() const {
	for (int i = 0; i < edges.Num(); i++) {
		if (edges[i].tris[0] < 0 || edges[i].tris[1] < 0) {
			return false;
		}
	}
	return true;
}

// Flood-fills from each unvisited triangle across shared edges and counts the islands. Triangles
// that merely touch at a vertex are not joined, and a mesh without triangles is not connected.
bool kaSurface::IsConnected() const {
	const int numTris = NumEdgeTriangles();
	if (numTris == 0) {
		return false;
	}
	const int numEdges = edges.Num();

	ScratchArray<int, SCRATCH_STACK_COUNT> islands(numTris);
	ScratchArray<int, SCRATCH_STACK_COUNT> queue(numTris);
	for (int i = 0; i < numTris; i++) {
		islands[i] = -1;
	}

	int numIslands = 0;
	for (int first = 0; first < numTris; first++) {
		if (islands[first] != -1) {
			continue;
		}
		int head = 0;
		int tail = 0;
		islands[first] = numIslands;
		queue[tail++] = first;
		while (head < tail) {
			const int tri = queue[head++];
			for (int k = 0; k < 3; k++) {
				const int e = edgeIndexes[tri * 3 + k];
				const int edgeNum = e < 0 ? -e : e;
				if (edgeNum >= numEdges) {
					continue;
				}
				// A positive entry means this triangle sits in tris[0], so the neighbour is in
				// tris[1], and the reverse for a negative one.
				const int ref = e >= 0 ? edges[edgeNum].tris[1] : edges[edgeNum].tris[0];
				if (ref < 0) {
					continue;
				}
				const int neighbour = ref / 3;
				if (neighbour < numTris && islands[neighbour] == -1) {
					// Marked when queued, not when taken out, so a triangle enters the queue once
					// and numTris slots are enough.
					islands[neighbour] = numIslands;
					queue[tail++] = neighbour;
				}
			}
		}
		numIslands++;
	}
	return numIslands == 1;
}

// Closed and convex: no vertex may lie more than epsilon in front of any triangle's plane. Costs
// triangles times vertices.
bool kaSurface::IsPolytope(const float epsilon) const {
	for (int i = 0; i < edges.Num(); i++) {
		if (edges[i].tris[0] < 0 || edges[i].tris[1] < 0) {
			return false;
		}
	}
	const int numTris = NumEdgeTriangles();
	for (int t = 0; t < numTris; t++) {
		kaPlane plane;
		// A collinear triangle has no plane to test against.
		if (!plane.FromPoints(verts[indexes[t * 3 + 0]].xyz, verts[indexes[t * 3 + 1]].xyz,
				verts[indexes[t * 3 + 2]].xyz, true)) {
			continue;
		}
		for (int j = 0; j < verts.Num(); j++) {
			if (plane.Distance(verts[j].xyz) > epsilon) {
				return false;
			}
		}
	}
	return true;
}

// With no vertices this returns kaMath::INFINITY, while PlaneSide returns PLANESIDE_ON.
float kaSurface::PlaneDistance(const kaPlane &plane) const {
	return PointSetPlaneDistance(verts.Num(), [&](int i) { return plane.Distance(verts[i].xyz); });
}

int kaSurface::PlaneSide(const kaPlane &plane, const float epsilon) const {
	return PointSetPlaneSide(verts.Num(), [&](int i) { return plane.Distance(verts[i].xyz); }, epsilon);
}

// Calls hit with the line parameter of each crossed triangle, in triangle order. The line is
// unbounded, so parameters may be negative or above 1 and callers choose the range they accept.
template<class HIT>
void kaSurface::ForEachRayHit(const kaVec3 &start, const kaVec3 &dir, bool backSideOnly, HIT &&hit) const {
	const int numEdges = edges.Num();
	const int numTris = NumEdgeTriangles();
	if (numEdges == 0 || numTris == 0) {
		return;
	}

	// Which way the line passes each edge; a triangle is crossed when it passes all three the same
	// way, and sharing the bit per edge makes neighbouring triangles agree on their common edge.
	ScratchArray<unsigned char, SCRATCH_STACK_COUNT> sides(numEdges);
	sides[0] = 0;
	for (int n = 1; n < numEdges; n++) {
		const kaVec3 &a = verts[edges[n].verts[0]].xyz;
		const kaVec3 &b = verts[edges[n].verts[1]].xyz;
		sides[n] = std::signbit(dir * (a - b).Cross(b - start)) ? 1 : 0;
	}

	for (int t = 0; t < numTris; t++) {
		const int i = t * 3;
		int bits[3];
		bool valid = true;
		for (int k = 0; k < 3; k++) {
			const int e = edgeIndexes[i + k];
			const int edgeNum = e < 0 ? -e : e;
			if (edgeNum >= numEdges) {
				valid = false;
				break;
			}
			// Swapping an edge's ends flips the sign of its side test, so a triangle that runs
			// along it backwards takes the inverted bit.
			bits[k] = sides[edgeNum] ^ (e < 0 ? 1 : 0);
		}
		if (!valid) {
			continue;
		}
		const bool fromBack = (bits[0] & bits[1] & bits[2]) != 0;
		const bool fromFront = (bits[0] | bits[1] | bits[2]) == 0;
		if (!fromBack && !(fromFront && !backSideOnly)) {
			continue;
		}

		kaPlane plane;
		if (!plane.FromPoints(verts[indexes[i + 0]].xyz, verts[indexes[i + 1]].xyz, verts[indexes[i + 2]].xyz, true)) {
			continue;
		}
		const float d = plane.Normal() * dir;
		// A line parallel to the plane would divide by zero.
		if (d == 0.0f) {
			continue;
		}
		// Solves normal * (start + s * dir) + d = 0 for s. For normal (0,0,1), d = -2, start at
		// the origin and dir (0,0,4), s is 2 / 4 = 0.5.
		hit(-(plane.Normal() * start + plane.d) / d);
	}
}

bool kaSurface::RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &scale, bool backSideOnly) const {
	scale = kaMath::INFINITY;
	ForEachRayHit(start, dir, backSideOnly, [&scale](const float s) {
		// Nearest in either direction: a hit at -0.5 beats one at 2, and scale keeps its sign.
		// Without a hit, scale stays infinite and the result is false.
		if (std::fabs(s) < std::fabs(scale)) {
			scale = s;
		}
	});
	return std::fabs(scale) < kaMath::INFINITY;
}

bool kaSurface::LineIntersection(const kaVec3 &start, const kaVec3 &end, bool backSideOnly) const {
	(void)backSideOnly;
	// Any hit on the segment counts, not only the one nearest the line's start: a nearer hit
	// just behind the start must not hide a real one ahead.
	bool hit = false;
	// Passing end - start as the direction makes 0 the start and 1 the end, so the range check
	// keeps hits on the segment, both ends included.
	ForEachRayHit(start, end - start, false, [&hit](const float s) {
		if (s >= 0.0f && s <= 1.0f) {
			hit = true;
		}
	});
	return hit;
}
