/*
 * Builds convex solids as indexed triangles and cuts them in two. Faces come either from clipping
 * a large winding of each plane by all the others, or from fixed corner tables scaled to a box.
 * Corners must be shared by number between faces, because the edge table that GenerateEdgeIndexes
 * builds at the end pairs triangles through vertex numbers. SplitPolytope relies on that table:
 * Split reports the edges lying in the cut, and AddCap chains them into a polygon and fills it.
 */
#include "lib/geometry/Surface_Polytope.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "lib/geometry/Winding.h"

namespace {

// Points this close on every axis are one vertex; also the clip epsilon, so clipped corners
// shared by several faces merge.
const float POLYTOPE_VERTEX_EPSILON = 0.1f;

} // namespace

void kaSurface_Polytope::FromPlanes(const kaPlane *planes, const int numPlanes) {
	if (planes == nullptr || numPlanes <= 0) {
		GenerateEdgeIndexes();
		return;
	}

	kaFixedWinding w;
	int windingVerts[MAX_POINTS_ON_WINDING];
	kaDrawVert newVert;
	newVert.Clear();

	for (int i = 0; i < numPlanes; i++) {
		w.BaseForPlane(planes[i].Normal(), -planes[i].d);
		for (int j = 0; j < numPlanes && w.GetNumPoints() > 0; j++) {
			if (j == i) {
				continue;
			}
			// The plane is negated so that the part behind it is the one kept. A face clipped away
			// completely adds nothing to the surface.
			if (!w.ClipInPlace(-planes[j], POLYTOPE_VERTEX_EPSILON, true)) {
				break;
			}
		}
		const int numPoints = w.GetNumPoints();
		if (numPoints <= 0) {
			continue;
		}

		for (int k = 0; k < numPoints; k++) {
			const kaVec3 p(w[k].x, w[k].y, w[k].z);
			int v;
			// Reuses the first vertex close enough, including those of earlier faces. Without
			// this, neighbouring faces would have separate corners and no common edges. A box
			// given as six planes ends with 8 vertices, not 24.
			for (v = 0; v < verts.Num(); v++) {
				const kaVec3 &x = verts[v].xyz;
				if (std::fabs(x.x - p.x) <= POLYTOPE_VERTEX_EPSILON && std::fabs(x.y - p.y) <= POLYTOPE_VERTEX_EPSILON
					&& std::fabs(x.z - p.z) <= POLYTOPE_VERTEX_EPSILON) {
					break;
				}
			}
			if (v >= verts.Num()) {
				newVert.xyz = p;
				v = verts.Append(newVert);
			}
			windingVerts[k] = v;
		}

		// A fan around the first corner, valid because a clipped winding is convex: four points
		// give 0, 1, 2 and 0, 2, 3.
		for (int k = 2; k < numPoints; k++) {
			indexes.Append(windingVerts[0]);
			indexes.Append(windingVerts[k - 1]);
			indexes.Append(windingVerts[k]);
		}
	}

	GenerateEdgeIndexes();
}

// Replaces vertices and triangles, unlike FromPlanes, which appends.
void kaSurface_Polytope::SetSolid(const kaVec3 *positions, const int numVerts, const int *tris, const int numIndexes) {
	verts.SetNum(numVerts);
	for (int i = 0; i < numVerts; i++) {
		verts[i].Clear();
		verts[i].xyz = positions[i];
	}
	indexes.SetNum(numIndexes);
	for (int i = 0; i < numIndexes; i++) {
		indexes[i] = tris[i];
	}
	GenerateEdgeIndexes();
}

void kaSurface_Polytope::SetupTetrahedron(const kaBounds &bounds) {
	const kaVec3 c = (bounds[0] + bounds[1]) * 0.5f;
	const kaVec3 s = bounds[1] - c;
	// The unscaled corners lie on a unit sphere, then each axis is stretched by the half size s.
	// The tip touches the top of the box, while the base lies only a third of the half height
	// below the centre.
	const kaVec3 positions[4] = {
		c + kaVec3(0.0f, 0.0f, s.z),
		c + kaVec3(0.94280905f * s.x, 0.0f, -0.33333334f * s.z),
		c + kaVec3(-0.47140452f * s.x, 0.8164966f * s.y, -0.33333334f * s.z),
		c + kaVec3(-0.47140452f * s.x, -0.8164966f * s.y, -0.33333334f * s.z),
	};
	static const int tris[] = { 0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2 };
	SetSolid(positions, 4, tris, 12);
}

void kaSurface_Polytope::SetupHexahedron(const kaBounds &bounds) {
	const kaVec3 c = (bounds[0] + bounds[1]) * 0.5f;
	const kaVec3 s = bounds[1] - c;
	const kaVec3 positions[8] = {
		c + kaVec3(-s.x, -s.y, -s.z),
		c + kaVec3(s.x, -s.y, -s.z),
		c + kaVec3(s.x, s.y, -s.z),
		c + kaVec3(-s.x, s.y, -s.z),
		c + kaVec3(-s.x, -s.y, s.z),
		c + kaVec3(s.x, -s.y, s.z),
		c + kaVec3(s.x, s.y, s.z),
		c + kaVec3(-s.x, s.y, s.z),
	};
	// Corners 0-3 are the bottom ring and 4-7 lie right above them. The first row fans the three
	// faces meeting at corner 0, the second the three at the opposite corner 6.
	static const int tris[] = {
		0, 3, 2, 0, 2, 1, 0, 1, 5, 0, 5, 4, 0, 4, 7, 0, 7, 3,
		6, 5, 1, 6, 1, 2, 6, 2, 3, 6, 3, 7, 6, 7, 4, 6, 4, 5,
	};
	SetSolid(positions, 8, tris, 36);
}

void kaSurface_Polytope::SetupOctahedron(const kaBounds &bounds) {
	const kaVec3 c = (bounds[0] + bounds[1]) * 0.5f;
	const kaVec3 s = bounds[1] - c;
	// One corner at the centre of each box face, in opposite pairs; the triangles below circle the
	// top corner 4, then the bottom corner 5.
	const kaVec3 positions[6] = {
		c + kaVec3(s.x, 0.0f, 0.0f),
		c - kaVec3(s.x, 0.0f, 0.0f),
		c + kaVec3(0.0f, s.y, 0.0f),
		c - kaVec3(0.0f, s.y, 0.0f),
		c + kaVec3(0.0f, 0.0f, s.z),
		c - kaVec3(0.0f, 0.0f, s.z),
	};
	static const int tris[] = {
		4, 0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0,
		5, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3,
	};
	SetSolid(positions, 6, tris, 24);
}

void kaSurface_Polytope::SetupDodecahedron(const kaBounds &bounds) {
	(void)bounds;
}

void kaSurface_Polytope::SetupIcosahedron(const kaBounds &bounds) {
	(void)bounds;
}

void kaSurface_Polytope::SetupCylinder(const kaBounds &bounds, const int numSides) {
	(void)bounds;
	(void)numSides;
}

void kaSurface_Polytope::SetupCone(const kaBounds &bounds, const int numSides) {
	(void)bounds;
	(void)numSides;
}

void kaSurface_Polytope::AddCap(kaList<int> &onPlaneEdges) {
	const int count = onPlaneEdges.Num();
	if (count <= 0) {
		return;
	}

	// Start and end of each listed edge in the direction its triangle runs it.
	ScratchArray<int, SCRATCH_STACK_COUNT> starts(count);
	ScratchArray<int, SCRATCH_STACK_COUNT> ends(count);
	for (int i = 0; i < count; i++) {
		// Entries are positions in edgeIndexes, so they hold only until the table is rebuilt. A
		// bad entry returns before the triangles are touched.
		const int pos = onPlaneEdges[i];
		if (pos < 0 || pos >= edgeIndexes.Num()) {
			return;
		}
		const int e = edgeIndexes[pos];
		const int edgeNum = std::abs(e);
		if (edgeNum <= 0 || edgeNum >= edges.Num()) {
			return;
		}
		// A negative number means the triangle runs the edge from its larger vertex to its
		// smaller, so the ends swap.
		starts[i] = edges[edgeNum].verts[e < 0 ? 1 : 0];
		ends[i] = edges[edgeNum].verts[e < 0 ? 0 : 1];
	}

	// Chain the edges once around the cut polygon. A cut that does not close into one loop
	// (degenerate input) gets no cap rather than triangles across it.
	const int first = starts[0];
	int last = ends[0];
	for (int i = 1; i < count; i++) {
		int j;
		// Edges before i are already in order; the search takes the one that starts where the
		// chain ends. From 5-8, 2-5, 8-2 it makes 5-8, 8-2, 2-5. If none continues the chain, no
		// triangles are added.
		for (j = i; j < count; j++) {
			if (starts[j] == last) {
				break;
			}
		}
		if (j >= count) {
			return;
		}
		if (j != i) {
			std::swap(starts[i], starts[j]);
			std::swap(ends[i], ends[j]);
			std::swap(onPlaneEdges[i], onPlaneEdges[j]);
		}
		last = ends[i];
	}

	// Each edge is run backwards, against the triangle already on it, so that the cap takes the
	// edge's free side. The loop 5, 8, 2, 7 gives 5, 2, 8 and 5, 7, 2; fewer than three edges give
	// nothing.
	for (int i = 1; i < count - 1; i++) {
		indexes.Append(first);
		indexes.Append(ends[i]);
		indexes.Append(starts[i]);
	}
	GenerateEdgeIndexes();
}

int kaSurface_Polytope::SplitPolytope(const kaPlane &plane, const float epsilon, kaSurface_Polytope **front,
	kaSurface_Polytope **back) const {
	kaSurface *surface[2] = { nullptr, nullptr };
	kaList<int> onPlaneEdges[2];
	const int side = Split(plane, epsilon, &surface[0], &surface[1], &onPlaneEdges[0], &onPlaneEdges[1]);

	kaSurface_Polytope *polytope[2];
	for (int s = 0; s < 2; s++) {
		polytope[s] = new kaSurface_Polytope;
		if (surface[s] != nullptr) {
			// Split returns plain surfaces, so their lists are swapped into polytopes and the
			// emptied surfaces deleted. The edge table has to come along, since the on-plane
			// positions refer to it.
			polytope[s]->verts.Swap(surface[s]->verts);
			polytope[s]->indexes.Swap(surface[s]->indexes);
			polytope[s]->edges.Swap(surface[s]->edges);
			polytope[s]->edgeIndexes.Swap(surface[s]->edgeIndexes);
			delete surface[s];
		}
	}
	*front = polytope[0];
	*back = polytope[1];

	// Without a crossing there is no cut to close, and both outputs are already set.
	if (side != PLANESIDE_CROSS) {
		return side;
	}
	for (int s = 0; s < 2; s++) {
		polytope[s]->AddCap(onPlaneEdges[s]);
	}
	return PLANESIDE_CROSS;
}
