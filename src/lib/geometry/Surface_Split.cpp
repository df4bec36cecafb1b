/*
 * Cuts a triangle surface by a plane, into two new surfaces or in place with the front part kept.
 * Both routes classify the vertices as front, back or on, and leave early when the plane does not
 * separate them. Otherwise each crossed edge gets one cut vertex, shared by the triangles along it
 * so that no cracks open, and the triangles are then written out again piece by piece. The edge
 * tables must match the indexes on entry; they are rebuilt at the end.
 */
#include "lib/geometry/Surface.h"
#include "lib/geometry/PointSetSide.h"

namespace {

// Appends with doubling: the list's own fixed growth step would make large cuts quadratic.
void PushIndex(kaList<int> &list, const int value) {
	const int n = list.Num();
	if (n == list.NumAllocated()) {
		// An empty list starts at 16 entries and then doubles to 32 and 64, so long runs of
		// appends seldom reallocate.
		list.Resize(n < 8 ? 16 : n * 2);
	}
	list.SetNum(n + 1);
	list[n] = value;
}

// Cut vertices are numbered from 0 and stored as -1 - number, so one corner list carries both
// cut vertices and source vertices.
inline int Cut(const int number) {
	// Number 0 becomes -1 and 3 becomes -4, so even the first cut vertex is negative; the same
	// formula turns it back.
	return -1 - number;
}

// Which of the three edges of a triangle are cut: bit k for edge k (corner k to corner k + 1).
inline int CutBits(const int e0, const int e1, const int e2) {
	return (e0 != -1 ? 1 : 0) | (e1 != -1 ? 2 : 0) | (e2 != -1 ? 4 : 0);
}

} // namespace

// Returns the side that holds the surface, or `PLANESIDE_CROSS` when both outputs are filled. On a
// one-sided result that side gets a full copy and the other stays null. The caller owns what it
// receives. The optional edge lists hold positions in the new `indexes` where an in-plane edge
// starts.
int kaSurface::Split(const kaPlane &plane, const float epsilon, kaSurface **front, kaSurface **back,
	kaList<int> *frontOnPlaneEdges, kaList<int> *backOnPlaneEdges) const {
	const int numVerts = verts.Num();
	ScratchArray<float, SCRATCH_STACK_COUNT> dists(numVerts);
	ScratchArray<unsigned char, SCRATCH_STACK_COUNT> sides(numVerts);
	int counts[3];
	ClassifyPointSet(numVerts, [&](int i) { return plane.Distance(verts[i].xyz); }, epsilon, dists, sides, counts,
	                 false);

	*front = nullptr;
	*back = nullptr;
	kaList<int> *onPlane[2] = { frontOnPlaneEdges, backOnPlaneEdges };
	for (int s = 0; s < 2; s++) {
		// Emptied before the early returns, so nothing from a former call survives when the plane
		// does not cross.
		if (onPlane[s] != nullptr) {
			onPlane[s]->SetNum(0);
		}
	}

	if (counts[PLANESIDE_FRONT] == 0 && counts[PLANESIDE_BACK] == 0) {
		// Wholly in the plane: the winding of the first triangle decides; without one there is
		// nothing to face either way and the surface stays in front.
		if (FirstTriangleFacesBack(plane)) {
			*back = new kaSurface(*this);
			return PLANESIDE_BACK;
		}
		*front = new kaSurface(*this);
		return PLANESIDE_FRONT;
	}
	if (counts[PLANESIDE_FRONT] == 0) {
		*back = new kaSurface(*this);
		return PLANESIDE_BACK;
	}
	if (counts[PLANESIDE_BACK] == 0) {
		*front = new kaSurface(*this);
		return PLANESIDE_FRONT;
	}

	// Edge split table: the cut vertex of each edge, shared by the triangles on both sides of it.
	const int numEdges = edges.Num();
	ScratchArray<int, SCRATCH_STACK_COUNT> edgeSplitVertex(numEdges);
	int numCuts = 0;
	int numSideEdges[2] = { 0, 0 };
	int numOnPlaneEdges = 0;
	// Real edges count from 1, because triangles refer to them with a sign and 0 has none; entry 0
	// reads as uncut.
	if (numEdges > 0) {
		edgeSplitVertex[0] = -1;
	}
	for (int e = 1; e < numEdges; e++) {
		const int s0 = sides[edges[e].verts[0]];
		const int s1 = sides[edges[e].verts[1]];
		// The codes combine as bits: front 0, back 1, on 2. Front with back gives 1 and is cut;
		// back with on gives 3 and is not, since the on vertex already forms the boundary.
		const int s = s0 | s1;
		if (s0 != s1 && (s & PLANESIDE_ON) == 0) {
			edgeSplitVertex[e] = numCuts++;
		} else {
			edgeSplitVertex[e] = -1;
			numSideEdges[s & PLANESIDE_BACK]++;
			if (s & PLANESIDE_ON) {
				numOnPlaneEdges++;
			}
		}
	}

	kaSurface *surface[2] = { new kaSurface(), new kaSurface() };
	for (int s = 0; s < 2; s++) {
		surface[s]->indexes.Resize(2 * (numSideEdges[s] + numOnPlaneEdges) + 4 * numCuts);
	}

	// Per side: each source vertex's new number (after the cut vertices), and what each copies.
	ScratchArray<int, SCRATCH_STACK_COUNT> remap0(numVerts);
	ScratchArray<int, SCRATCH_STACK_COUNT> remap1(numVerts);
	ScratchArray<int, SCRATCH_STACK_COUNT> copies0(numVerts);
	ScratchArray<int, SCRATCH_STACK_COUNT> copies1(numVerts);
	int *remap[2] = { remap0.Ptr(), remap1.Ptr() };
	int *copies[2] = { copies0.Ptr(), copies1.Ptr() };
	int numCopies[2] = { 0, 0 };
	for (int i = 0; i < numVerts; i++) {
		remap[0][i] = remap[1][i] = -1;
	}

	// Numbers a source vertex on its first use by side s. With 4 cuts, the first one met becomes 4
	// and the next new one 5. A vertex on the plane can be copied to both sides.
	auto corner = [&](const int s, const int v) {
		if (v < 0) {
			PushIndex(surface[s]->indexes, -1 - v);
			return;
		}
		if (remap[s][v] == -1) {
			remap[s][v] = numCuts + numCopies[s];
			copies[s][numCopies[s]++] = v;
		}
		PushIndex(surface[s]->indexes, remap[s][v]);
	};
	auto triangle = [&](const int s, const int a, const int b, const int c) {
		corner(s, a);
		corner(s, b);
		corner(s, c);
	};
	// The edge from the first corner of the next triangle on side s lies in the plane.
	auto markOnPlane = [&](const int s) {
		if (onPlane[s] != nullptr) {
			PushIndex(*onPlane[s], surface[s]->indexes.Num());
		}
	};

	const int numTris = NumEdgeTriangles();
	for (int t = 0; t < numTris; t++) {
		const int i = t * 3;
		const int p0 = indexes[i + 0];
		const int p1 = indexes[i + 1];
		const int p2 = indexes[i + 2];
		const int e0 = edgeIndexes[i + 0];
		const int e1 = edgeIndexes[i + 1];
		const int e2 = edgeIndexes[i + 2];
		const int E0 = edgeSplitVertex[e0 < 0 ? -e0 : e0];
		const int E1 = edgeSplitVertex[e1 < 0 ? -e1 : e1];
		const int E2 = edgeSplitVertex[e2 < 0 ? -e2 : e2];

		int s;
		switch (CutBits(E0, E1, E2)) {
			case 0: {
				// Without a cut edge no two corners are front and back, so one back corner sends
				// the whole triangle behind; a coplanar one goes by its facing.
				const int allSides = sides[p0] | sides[p1] | sides[p2];
				if (sides[p0] == PLANESIDE_ON && sides[p1] == PLANESIDE_ON && sides[p2] == PLANESIDE_ON) {
					s = FacesBack(plane, p0, p1, p2) ? 1 : 0;
				} else {
					s = allSides & PLANESIDE_BACK;
				}
				// Taken before the corners are appended, so that edge k of this triangle starts at
				// n + k.
				const int n = surface[s]->indexes.Num();
				if (onPlane[s] != nullptr) {
					const int c[3] = { p0, p1, p2 };
					for (int k = 0; k < 3; k++) {
						if (sides[c[k]] == PLANESIDE_ON && sides[c[k == 2 ? 0 : k + 1]] == PLANESIDE_ON) {
							PushIndex(*onPlane[s], n + k);
						}
					}
				}
				triangle(s, p0, p1, p2);
				break;
			}
			// One cut edge means the plane also passes through the opposite corner, here p2. Each
			// piece begins with its in-plane edge, because `markOnPlane` records the position of
			// the next corner. The corners are rotated for this but the winding stays that of p0,
			// p1, p2.
			case 1:
				s = sides[p0] & PLANESIDE_BACK;
				markOnPlane(s);
				triangle(s, Cut(E0), p2, p0);
				markOnPlane(s ^ 1);
				triangle(s ^ 1, p2, Cut(E0), p1);
				break;
			case 2:
				s = sides[p1] & PLANESIDE_BACK;
				markOnPlane(s);
				triangle(s, Cut(E1), p0, p1);
				markOnPlane(s ^ 1);
				triangle(s ^ 1, p0, Cut(E1), p2);
				break;
			case 4:
				s = sides[p2] & PLANESIDE_BACK;
				markOnPlane(s);
				triangle(s, Cut(E2), p1, p2);
				markOnPlane(s ^ 1);
				triangle(s ^ 1, p1, Cut(E2), p0);
				break;
			// Two cut edges isolate the corner they share, here p1. Its side gets one triangle,
			// the other side a quad as two triangles, of which just the first has an edge in the
			// plane.
			case 3:
				s = sides[p1] & PLANESIDE_BACK;
				markOnPlane(s);
				triangle(s, Cut(E1), Cut(E0), p1);
				markOnPlane(s ^ 1);
				triangle(s ^ 1, Cut(E0), Cut(E1), p0);
				triangle(s ^ 1, Cut(E1), p2, p0);
				break;
			case 5:
				s = sides[p0] & PLANESIDE_BACK;
				markOnPlane(s);
				triangle(s, Cut(E0), Cut(E2), p0);
				markOnPlane(s ^ 1);
				triangle(s ^ 1, Cut(E2), Cut(E0), p1);
				triangle(s ^ 1, p1, p2, Cut(E2));
				break;
			case 6:
				s = sides[p2] & PLANESIDE_BACK;
				markOnPlane(s);
				triangle(s, Cut(E2), Cut(E1), p2);
				markOnPlane(s ^ 1);
				triangle(s ^ 1, Cut(E1), Cut(E2), p1);
				triangle(s ^ 1, p0, p1, Cut(E2));
				break;
			default:
				// All three edges cut cannot happen with consistent sides.
				break;
		}
	}

	// Cut vertices first, numbered in edge order and identical on both sides, then the copies.
	for (int s = 0; s < 2; s++) {
		surface[s]->verts.SetNum(numCuts + numCopies[s]);
	}
	for (int e = 1; e < numEdges; e++) {
		const int cut = edgeSplitVertex[e];
		if (cut == -1) {
			continue;
		}
		const int v0 = edges[e].verts[0];
		const int v1 = edges[e].verts[1];
		kaDrawVert &dv = surface[0]->verts[cut];
		dv = verts[v0];
		// The fraction runs from v0 to v1: distances 3 and -1 give 3 / 4 = 0.75. The ends lie on
		// opposite sides, so the divisor is not zero.
		dv.LerpAll(verts[v0], verts[v1], dists[v0] / (dists[v0] - dists[v1]));
		surface[1]->verts[cut] = dv;
	}
	for (int s = 0; s < 2; s++) {
		for (int j = 0; j < numCopies[s]; j++) {
			surface[s]->verts[numCuts + j] = verts[copies[s][j]];
		}
		surface[s]->GenerateEdgeIndexes();
	}

	*front = surface[0];
	*back = surface[1];
	return PLANESIDE_CROSS;
}

// Returns false when the early test empties the surface, otherwise true. `keepCoplanar` is
// consulted only once the plane has vertices on both sides; it then decides whether in-plane
// triangles that face front survive.
bool kaSurface::ClipInPlace(const kaPlane &plane, const float epsilon, const bool keepCoplanar) {
	const int numVerts = verts.Num();
	ScratchArray<float, SCRATCH_STACK_COUNT> dists(numVerts);
	ScratchArray<unsigned char, SCRATCH_STACK_COUNT> sides(numVerts);
	int counts[3];
	ClassifyPointSet(numVerts, [&](int i) { return plane.Distance(verts[i].xyz); }, epsilon, dists, sides, counts,
	                 false);

	if (counts[PLANESIDE_FRONT] == 0) {
		// All four arrays are emptied together, so that none keeps references into another.
		if (counts[PLANESIDE_BACK] != 0 || FirstTriangleFacesBack(plane)) {
			verts.Clear();
			indexes.Clear();
			edges.Clear();
			edgeIndexes.Clear();
			return false;
		}
		return true;
	}
	if (counts[PLANESIDE_BACK] == 0) {
		return true;
	}

	const int numEdges = edges.Num();
	ScratchArray<int, SCRATCH_STACK_COUNT> edgeSplitVertex(numEdges);
	int numCuts = 0;
	int numFrontEdges = 0;
	if (numEdges > 0) {
		edgeSplitVertex[0] = -1;
	}
	for (int e = 1; e < numEdges; e++) {
		const int s0 = sides[edges[e].verts[0]];
		const int s1 = sides[edges[e].verts[1]];
		const int s = s0 | s1;
		if (s0 != s1 && (s & PLANESIDE_ON) == 0) {
			edgeSplitVertex[e] = numCuts++;
		} else {
			edgeSplitVertex[e] = -1;
			if ((s & PLANESIDE_BACK) == 0) {
				numFrontEdges++;
			}
		}
	}

	// Built beside the old list: the triangle loop still reads `indexes` and the interpolation
	// still reads `verts`, so both are swapped in last.
	kaList<int> newIndexes;
	newIndexes.Resize(4 * numCuts + 2 * numFrontEdges);

	ScratchArray<int, SCRATCH_STACK_COUNT> remap(numVerts);
	ScratchArray<int, SCRATCH_STACK_COUNT> copies(numVerts);
	int numCopies = 0;
	for (int i = 0; i < numVerts; i++) {
		remap[i] = -1;
	}

	auto corner = [&](const int v) {
		if (v < 0) {
			PushIndex(newIndexes, -1 - v);
			return;
		}
		if (remap[v] == -1) {
			remap[v] = numCuts + numCopies;
			copies[numCopies++] = v;
		}
		PushIndex(newIndexes, remap[v]);
	};
	auto triangle = [&](const int a, const int b, const int c) {
		corner(a);
		corner(b);
		corner(c);
	};

	const int numTris = NumEdgeTriangles();
	for (int t = 0; t < numTris; t++) {
		const int i = t * 3;
		const int p0 = indexes[i + 0];
		const int p1 = indexes[i + 1];
		const int p2 = indexes[i + 2];
		const int e0 = edgeIndexes[i + 0];
		const int e1 = edgeIndexes[i + 1];
		const int e2 = edgeIndexes[i + 2];
		const int E0 = edgeSplitVertex[e0 < 0 ? -e0 : e0];
		const int E1 = edgeSplitVertex[e1 < 0 ? -e1 : e1];
		const int E2 = edgeSplitVertex[e2 < 0 ? -e2 : e2];

		switch (CutBits(E0, E1, E2)) {
			case 0:
				if ((sides[p0] | sides[p1] | sides[p2]) & PLANESIDE_BACK) {
					break;
				}
				if (sides[p0] == PLANESIDE_ON && sides[p1] == PLANESIDE_ON && sides[p2] == PLANESIDE_ON) {
					if (!keepCoplanar || FacesBack(plane, p0, p1, p2)) {
						break;
					}
				}
				triangle(p0, p1, p2);
				break;
			case 1:
				// p2 lies on the plane and p0 and p1 on opposite sides, so when p0 is not in front
				// p1 is, and one triangle remains.
				if (sides[p0] == PLANESIDE_FRONT) {
					triangle(p0, Cut(E0), p2);
				} else {
					triangle(Cut(E0), p1, p2);
				}
				break;
			case 2:
				if (sides[p1] == PLANESIDE_FRONT) {
					triangle(p1, Cut(E1), p0);
				} else {
					triangle(Cut(E1), p2, p0);
				}
				break;
			case 4:
				if (sides[p2] == PLANESIDE_FRONT) {
					triangle(p2, Cut(E2), p1);
				} else {
					triangle(Cut(E2), p0, p1);
				}
				break;
			case 3:
				// With p1 in front its tip remains; with p1 behind, the quad p0, cut 0, cut 1, p2
				// remains, divided from p0 to cut 1.
				if (sides[p1] == PLANESIDE_FRONT) {
					triangle(p1, Cut(E1), Cut(E0));
				} else {
					triangle(p0, Cut(E0), Cut(E1));
					triangle(Cut(E1), p2, p0);
				}
				break;
			case 5:
				if (sides[p0] == PLANESIDE_FRONT) {
					triangle(p0, Cut(E0), Cut(E2));
				} else {
					triangle(Cut(E0), p1, Cut(E2));
					triangle(p1, p2, Cut(E2));
				}
				break;
			case 6:
				if (sides[p2] == PLANESIDE_FRONT) {
					triangle(p2, Cut(E2), Cut(E1));
				} else {
					triangle(Cut(E2), p1, Cut(E1));
					triangle(p0, p1, Cut(E2));
				}
				break;
			default:
				break;
		}
	}

	kaList<kaDrawVert> newVerts;
	newVerts.SetNum(numCuts + numCopies);
	for (int e = 1; e < numEdges; e++) {
		const int cut = edgeSplitVertex[e];
		if (cut == -1) {
			continue;
		}
		const int v0 = edges[e].verts[0];
		const int v1 = edges[e].verts[1];
		newVerts[cut] = verts[v0];
		newVerts[cut].LerpAll(verts[v0], verts[v1], dists[v0] / (dists[v0] - dists[v1]));
	}
	for (int j = 0; j < numCopies; j++) {
		newVerts[numCuts + j] = verts[copies[j]];
	}

	verts.Swap(newVerts);
	indexes.Swap(newIndexes);
	GenerateEdgeIndexes();
	return true;
}
