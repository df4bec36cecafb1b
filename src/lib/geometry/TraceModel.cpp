/*
 * Sets up collision shapes as vertices, edges and polygons: box, octahedron, dodecahedron,
 * cylinder, cone, bone, and a flat polygon that can be thickened into a volume. Edges are numbered
 * from 1 and polygons refer to them with a sign, negative meaning that the edge is walked from its
 * second vertex to its first. Each polygon's edges chain into a loop, counterclockwise seen from
 * outside, and its plane satisfies normal * point = dist. The edge normals are derived from the
 * polygon normals, so these have to be set first.
 */
#include "lib/geometry/TraceModel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/Lib.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Math.h"

namespace {

// Below this dot product two polygons meet at a sharp edge.
constexpr float SHARP_EDGE_DOT = -0.7f;

struct edgeDef_t {
	int v0, v1;
};

// Edge 1 from vertex 0 to 1 starts at 0 when used as 1, and at 1 when used as -1; the comparison
// yields the array index.
int StartVertex(const kaTraceModel &trm, const int edgeNum) {
	return trm.edges[std::abs(edgeNum)].vertexNums[edgeNum < 0];
}

int EndVertex(const kaTraceModel &trm, const int edgeNum) {
	return trm.edges[std::abs(edgeNum)].vertexNums[edgeNum > 0];
}

// Writes just the connectivity; positions, planes and bounds are left to the caller. Definition i
// goes to edge slot i + 1, which leaves slot 0 free because it could carry no sign. Table rows
// have five places, of which the first `polyEdgeCount` are read.
void SetTopology(kaTraceModel &trm, const trmShape_t shape, const int numVerts,
	const edgeDef_t *edgeDefs, const int numEdges, const int (*polyEdges)[5], const int numPolys, const int polyEdgeCount) {
	trm.shape = shape;
	trm.vertexCount = numVerts;
	trm.edgeCount = numEdges;
	for (int i = 0; i < numEdges; i++) {
		trm.edges[i + 1].vertexNums[0] = edgeDefs[i].v0;
		trm.edges[i + 1].vertexNums[1] = edgeDefs[i].v1;
	}
	trm.polygonCount = numPolys;
	for (int i = 0; i < numPolys; i++) {
		trm.polygons[i].edgeCount = polyEdgeCount;
		for (int j = 0; j < polyEdgeCount; j++) {
			trm.polygons[i].edgeNumbers[j] = polyEdges[i][j];
		}
	}
	trm.convex = true;
}

// Plane through the start of the first edge and the ends of the first two: exact for the flat
// faces of the standard solids.
void PlaneFromFirstEdges(kaTraceModel &trm, trmPolygon_t &poly) {
	// The loop order makes the cross product point outwards. In an octahedron with half extents of
	// 1, the face through vertices 4, 0 and 2 gets the normal (1, 1, 1) / sqrt(3) and the distance
	// 0.577.
	const kaVec3 &v0 = trm.vertices[StartVertex(trm, poly.edgeNumbers[0])];
	const kaVec3 &v1 = trm.vertices[EndVertex(trm, poly.edgeNumbers[0])];
	const kaVec3 &v2 = trm.vertices[EndVertex(trm, poly.edgeNumbers[1])];
	poly.normal = (v1 - v0).Cross(v2 - v0);
	poly.normal.Normalize();
	poly.dist = poly.normal * v0;
}

void BoundsFromStartVertices(const kaTraceModel &trm, trmPolygon_t &poly) {
	poly.bounds.Clear();
	for (int j = 0; j < poly.edgeCount; j++) {
		poly.bounds.AddPoint(trm.vertices[StartVertex(trm, poly.edgeNumbers[j])]);
	}
}

}

kaTraceModel::kaTraceModel() {
	// Value-initialise everything, padding included, so equal shapes compare byte-equal.
	std::memset(static_cast<void *>(this), 0, sizeof(*this));
}

void kaTraceModel::InitBox() {
	static const edgeDef_t boxEdges[12] = {
		{ 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 }, { 4, 5 }, { 5, 6 },
		{ 6, 7 }, { 7, 4 }, { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 }
	};
	static const int boxPolys[6][5] = {
		{ -4, -3, -2, -1 }, { 5, 6, 7, 8 }, { 1, 10, -5, -9 },
		{ 2, 11, -6, -10 }, { 3, 12, -7, -11 }, { 4, 9, -8, -12 }
	};
	static const kaVec3 boxNormals[6] = {
		kaVec3(0, 0, -1), kaVec3(0, 0, 1), kaVec3(0, -1, 0),
		kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(-1, 0, 0)
	};
	SetTopology(*this, TRM_SHAPE_BOX, 8, boxEdges, 12, boxPolys, 6, 4);
	for (int i = 0; i < 6; i++) {
		polygons[i].normal = boxNormals[i];
	}
	// Works although the vertices are not placed yet: neighbouring faces have a dot product of 0,
	// above the sharp-edge limit, so vertices are not read. Box edge normals do not depend on the
	// size, so `SetupBox` need not compute them again.
	GenerateEdgeNormals();
}

void kaTraceModel::InitOctahedron() {
	static const edgeDef_t octEdges[12] = {
		{ 4, 0 }, { 0, 2 }, { 2, 4 }, { 2, 1 }, { 1, 4 }, { 1, 3 },
		{ 3, 4 }, { 3, 0 }, { 5, 2 }, { 0, 5 }, { 5, 1 }, { 5, 3 }
	};
	static const int octPolys[8][5] = {
		{ 1, 2, 3 }, { -3, 4, 5 }, { -5, 6, 7 }, { -7, 8, -1 },
		{ 9, -2, 10 }, { 11, -4, -9 }, { 12, -6, -11 }, { -10, -8, -12 }
	};
	// The planes, and with them the edge normals, depend on the proportions and are left to
	// `SetupOctahedron`.
	SetTopology(*this, TRM_SHAPE_OCTAHEDRON, 6, octEdges, 12, octPolys, 8, 3);
}

void kaTraceModel::InitDodecahedron() {
	static const edgeDef_t dodEdges[30] = {
		{ 0, 8 }, { 8, 9 }, { 9, 4 }, { 4, 16 }, { 16, 0 }, { 16, 17 }, { 17, 2 }, { 2, 12 },
		{ 12, 0 }, { 2, 10 }, { 10, 3 }, { 3, 13 }, { 13, 12 }, { 9, 5 }, { 5, 15 }, { 15, 14 },
		{ 14, 4 }, { 3, 19 }, { 19, 18 }, { 18, 1 }, { 1, 13 }, { 7, 11 }, { 11, 6 }, { 6, 14 },
		{ 15, 7 }, { 1, 8 }, { 18, 5 }, { 6, 17 }, { 11, 10 }, { 19, 7 }
	};
	static const int dodPolys[12][5] = {
		{ 1, 2, 3, 4, 5 }, { -5, 6, 7, 8, 9 }, { -8, 10, 11, 12, 13 },
		{ 14, 15, 16, 17, -3 }, { 18, 19, 20, 21, -12 }, { 22, 23, 24, -16, 25 },
		{ -9, -13, -21, 26, -1 }, { -26, -20, 27, -14, -2 }, { -4, -17, -24, 28, -6 },
		{ -23, 29, -10, -7, -28 }, { -25, -15, -27, -19, 30 }, { -30, -18, -11, -29, -22 }
	};
	SetTopology(*this, TRM_SHAPE_DODECAHEDRON, 20, dodEdges, 30, dodPolys, 12, 5);
}

void kaTraceModel::InitBone() {
	static const edgeDef_t boneEdges[9] = {
		{ 0, 1 }, { 0, 2 }, { 0, 3 }, { 1, 2 }, { 2, 3 }, { 3, 1 }, { 1, 4 }, { 2, 4 }, { 3, 4 }
	};
	static const int bonePolys[6][5] = {
		{ 2, -4, -1 }, { 3, -5, -2 }, { 1, -6, -3 }, { 4, 8, -7 }, { 5, 9, -8 }, { 6, 7, -9 }
	};
	SetTopology(*this, TRM_SHAPE_BONE, 5, boneEdges, 9, bonePolys, 6, 3);
}

void kaTraceModel::SetupBox(const kaBounds &boxBounds) {
	// A rotated box keeps its kind but not its axial normals, which the set-up relies on.
	static const kaVec3 axial[6] = {
		kaVec3(0, 0, -1), kaVec3(0, 0, 1), kaVec3(0, -1, 0),
		kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(-1, 0, 0)
	};
	bool init = shape != TRM_SHAPE_BOX;
	for (int i = 0; i < 6 && !init; i++) {
		init = polygons[i].normal != axial[i];
	}
	if (init) {
		InitBox();
	}
	// Bits of i select the minimum or maximum per axis. Corners 0 to 3 run round the bottom as
	// (min, min), (max, min), (max, max), (min, max), matching the edge loop 0-1-2-3; corners 4 to
	// 7 repeat this at the top.
	for (int i = 0; i < 8; i++) {
		vertices[i][0] = boxBounds[(i ^ (i >> 1)) & 1][0];
		vertices[i][1] = boxBounds[(i >> 1) & 1][1];
		vertices[i][2] = boxBounds[(i >> 2) & 1][2];
	}
	polygons[0].dist = -boxBounds[0][2];
	polygons[1].dist = boxBounds[1][2];
	polygons[2].dist = -boxBounds[0][1];
	polygons[3].dist = boxBounds[1][0];
	polygons[4].dist = boxBounds[1][1];
	polygons[5].dist = -boxBounds[0][0];
	for (int i = 0; i < 6; i++) {
		polygons[i].bounds = boxBounds;
	}
	// Each face's bounds are the whole box flattened onto that face's plane.
	polygons[0].bounds[1][2] = boxBounds[0][2];
	polygons[1].bounds[0][2] = boxBounds[1][2];
	polygons[2].bounds[1][1] = boxBounds[0][1];
	polygons[3].bounds[0][0] = boxBounds[1][0];
	polygons[4].bounds[0][1] = boxBounds[1][1];
	polygons[5].bounds[1][0] = boxBounds[0][0];

	centerOffset = boxBounds.GetCenter();
	bounds = boxBounds;
}

void kaTraceModel::SetupBox(const float size) {
	const float half = size * 0.5f;
	SetupBox(kaBounds(kaVec3(-half, -half, -half), kaVec3(half, half, half)));
}

void kaTraceModel::SetupOctahedron(const kaBounds &octBounds) {
	if (shape != TRM_SHAPE_OCTAHEDRON) {
		InitOctahedron();
	}
	const kaVec3 c = octBounds.GetCenter();
	const kaVec3 h = octBounds[1] - c;
	vertices[0].Set(c.x + h.x, c.y, c.z);
	vertices[1].Set(c.x - h.x, c.y, c.z);
	vertices[2].Set(c.x, c.y + h.y, c.z);
	vertices[3].Set(c.x, c.y - h.y, c.z);
	vertices[4].Set(c.x, c.y, c.z + h.z);
	vertices[5].Set(c.x, c.y, c.z - h.z);

	// The planes must follow the vertices, and the edge normals must follow the planes, so this
	// order has to stay.
	for (int i = 0; i < polygonCount; i++) {
		trmPolygon_t &poly = polygons[i];
		PlaneFromFirstEdges(*this, poly);
		BoundsFromStartVertices(*this, poly);
	}
	centerOffset = c;
	bounds = octBounds;
	GenerateEdgeNormals();
}

void kaTraceModel::SetupOctahedron(const float size) {
	const float half = size * 0.5f;
	SetupOctahedron(kaBounds(kaVec3(-half, -half, -half), kaVec3(half, half, half)));
}

void kaTraceModel::SetupDodecahedron(const kaBounds &dodBounds) {
	if (shape != TRM_SHAPE_DODECAHEDRON) {
		InitDodecahedron();
	}
	// 1/sqrt(3), 1/(phi sqrt(3)) and phi/sqrt(3); the scale 0.5/C makes the shape span the bounds.
	const float a = 0.57735026f;
	const float b = 0.35682210f;
	const float cc = 0.93417233f;
	const float d = 0.53523314f;
	kaVec3 s, A, B, C;
	// Scaled per axis, so uneven bounds give a stretched solid. An extent of 2 gives s = 1.0705, A
	// = 0.618, B = 0.382 and C = 1.0; C is the largest offset and so reaches the bounds.
	for (int k = 0; k < 3; k++) {
		s[k] = (dodBounds[1][k] - dodBounds[0][k]) * d;
		A[k] = a * s[k];
		B[k] = b * s[k];
		C[k] = cc * s[k];
	}
	const kaVec3 c = dodBounds.GetCenter();
	// The order is fixed by the edge table: eight corners of a block first, then four points each
	// in the xy, xz and yz planes through the centre.
	const kaVec3 offsets[20] = {
		kaVec3(A.x, A.y, A.z), kaVec3(A.x, A.y, -A.z), kaVec3(A.x, -A.y, A.z), kaVec3(A.x, -A.y, -A.z),
		kaVec3(-A.x, A.y, A.z), kaVec3(-A.x, A.y, -A.z), kaVec3(-A.x, -A.y, A.z), kaVec3(-A.x, -A.y, -A.z),
		kaVec3(B.x, C.y, 0), kaVec3(-B.x, C.y, 0), kaVec3(B.x, -C.y, 0), kaVec3(-B.x, -C.y, 0),
		kaVec3(C.x, 0, B.z), kaVec3(C.x, 0, -B.z), kaVec3(-C.x, 0, B.z), kaVec3(-C.x, 0, -B.z),
		kaVec3(0, B.y, C.z), kaVec3(0, -B.y, C.z), kaVec3(0, B.y, -C.z), kaVec3(0, -B.y, -C.z)
	};
	for (int i = 0; i < 20; i++) {
		vertices[i] = c + offsets[i];
	}
	for (int i = 0; i < polygonCount; i++) {
		trmPolygon_t &poly = polygons[i];
		PlaneFromFirstEdges(*this, poly);
		BoundsFromStartVertices(*this, poly);
	}
	centerOffset = c;
	bounds = dodBounds;
	GenerateEdgeNormals();
}

void kaTraceModel::SetupDodecahedron(const float size) {
	const float half = size * 0.5f;
	SetupDodecahedron(kaBounds(kaVec3(-half, -half, -half), kaVec3(half, half, half)));
}

// Makes a prism whose rings are inscribed in the ellipse of the bounds. Fewer than 3 sides are
// raised to 3, and counts beyond the vertex or edge capacity are lowered with a warning.
void kaTraceModel::SetupCylinder(const kaBounds &cylBounds, const int numSides, const bool halfStep) {
	int n = numSides < 3 ? 3 : numSides;
	if (n * 2 > MAX_TRM_VERTICES) {
		kaLib::Printf("WARNING: kaTraceModel::SetupCylinder: too many vertices\n");
		n = MAX_TRM_VERTICES / 2;
	}
	if (n * 3 > MAX_TRM_EDGES) {
		kaLib::Printf("WARNING: kaTraceModel::SetupCylinder: too many sides\n");
		n = MAX_TRM_EDGES / 3;
	}

	shape = TRM_SHAPE_CYLINDER;
	vertexCount = n * 2;
	edgeCount = n * 3;
	polygonCount = n + 2;
	const kaVec3 c = cylBounds.GetCenter();
	const kaVec3 h = cylBounds[1] - c;
	centerOffset = c;

	// Half a step turns the flats instead of the corners towards the axes: with 4 sides the first
	// vertex moves from 0 to 45 degrees.
	const float offset = halfStep ? kaMath::PI / n : 0.0f;
	for (int i = 0; i < n; i++) {
		const float angle = kaMath::TWO_PI * i / n + offset;
		vertices[i].Set(std::cos(angle) * h.x + c.x, std::sin(angle) * h.y + c.y, c.z - h.z);
		vertices[n + i].Set(vertices[i].x, vertices[i].y, c.z + h.z);
	}
	// Edge slots fall into three runs of n: the bottom ring, the top ring and the uprights. With n
	// = 4 these are 1 to 4, 5 to 8 and 9 to 12.
	for (int i = 0; i < n; i++) {
		const int next = (i + 1) % n;
		edges[i + 1].vertexNums[0] = i;
		edges[i + 1].vertexNums[1] = next;
		edges[n + i + 1].vertexNums[0] = n + i;
		edges[n + i + 1].vertexNums[1] = n + next;
		edges[2 * n + i + 1].vertexNums[0] = i;
		edges[2 * n + i + 1].vertexNums[1] = n + i;
	}
	for (int i = 0; i < n; i++) {
		const int next = (i + 1) % n;
		trmPolygon_t &poly = polygons[i];
		poly.edgeCount = 4;
		// Runs along the bottom edge, up at the next corner, back along the top and down at this
		// corner.
		poly.edgeNumbers[0] = i + 1;
		poly.edgeNumbers[1] = 2 * n + next + 1;
		poly.edgeNumbers[2] = -(n + i + 1);
		poly.edgeNumbers[3] = -(2 * n + i + 1);
		poly.normal = (vertices[next] - vertices[i]).Cross(vertices[n + i] - vertices[i]);
		poly.normal.Normalize();
		poly.dist = poly.normal * vertices[i];
		poly.bounds.Clear();
		poly.bounds.AddPoint(vertices[i]);
		poly.bounds.AddPoint(vertices[next]);
		// The two points added are both from the bottom ring, so the height is set by hand.
		poly.bounds[0][2] = c.z - h.z;
		poly.bounds[1][2] = c.z + h.z;
	}
	trmPolygon_t &bottom = polygons[n];
	bottom.edgeCount = n;
	trmPolygon_t &top = polygons[n + 1];
	top.edgeCount = n;
	for (int i = 0; i < n; i++) {
		// The bottom ring is walked backwards, for n = 4 as -4, -3, -2, -1, so that the loop is
		// counterclockwise from below.
		bottom.edgeNumbers[i] = -(n - i);
		top.edgeNumbers[i] = n + i + 1;
	}
	bottom.normal.Set(0.0f, 0.0f, -1.0f);
	bottom.dist = -cylBounds[0][2];
	bottom.bounds = cylBounds;
	bottom.bounds[1][2] = cylBounds[0][2];
	top.normal.Set(0.0f, 0.0f, 1.0f);
	top.dist = cylBounds[1][2];
	top.bounds = cylBounds;
	top.bounds[0][2] = cylBounds[1][2];

	bounds = cylBounds;
	convex = true;
	GenerateEdgeNormals();
}

void kaTraceModel::SetupCylinder(const float height, const float width, const int numSides) {
	const float halfHeight = height * 0.5f;
	const float halfWidth = width * 0.5f;
	SetupCylinder(kaBounds(kaVec3(-halfWidth, -halfWidth, -halfHeight), kaVec3(halfWidth, halfWidth, halfHeight)), numSides, false);
}

// Vertex n is the tip, above the centre of the base. The count is lowered in turn to what the
// vertex, edge and polygon arrays can hold, with a warning each time.
void kaTraceModel::SetupCone(const kaBounds &coneBounds, const int numSides) {
	int n = numSides < 2 ? 3 : numSides;
	if (n + 1 > MAX_TRM_VERTICES) {
		kaLib::Printf("WARNING: kaTraceModel::SetupCone: too many vertices\n");
		n = MAX_TRM_VERTICES - 1;
	}
	if (n * 2 > MAX_TRM_EDGES) {
		kaLib::Printf("WARNING: kaTraceModel::SetupCone: too many edges\n");
		n = MAX_TRM_EDGES / 2;
	}
	if (n + 1 > MAX_TRM_POLYGONS) {
		kaLib::Printf("WARNING: kaTraceModel::SetupCone: too many polygons\n");
		n = MAX_TRM_POLYGONS - 1;
	}

	shape = TRM_SHAPE_CONE;
	vertexCount = n + 1;
	edgeCount = n * 2;
	polygonCount = n + 1;
	const kaVec3 c = coneBounds.GetCenter();
	const kaVec3 h = coneBounds[1] - c;
	centerOffset = c;

	vertices[n].Set(c.x, c.y, c.z + h.z);
	for (int i = 0; i < n; i++) {
		const float angle = kaMath::TWO_PI * i / n;
		vertices[i].Set(std::cos(angle) * h.x + c.x, std::sin(angle) * h.y + c.y, c.z - h.z);
	}
	for (int i = 0; i < n; i++) {
		edges[i + 1].vertexNums[0] = i;
		edges[i + 1].vertexNums[1] = (i + 1) % n;
		edges[n + i + 1].vertexNums[0] = i;
		edges[n + i + 1].vertexNums[1] = n;
	}
	for (int i = 0; i < n; i++) {
		const int next = (i + 1) % n;
		trmPolygon_t &poly = polygons[i];
		poly.edgeCount = 3;
		// Goes along the base edge, up the next corner's edge to the tip and down this corner's
		// edge.
		poly.edgeNumbers[0] = i + 1;
		poly.edgeNumbers[1] = n + next + 1;
		poly.edgeNumbers[2] = -(n + i + 1);
		poly.normal = (vertices[next] - vertices[i]).Cross(vertices[n] - vertices[i]);
		poly.normal.Normalize();
		poly.dist = poly.normal * vertices[i];
		poly.bounds.Clear();
		poly.bounds.AddPoint(vertices[i]);
		poly.bounds.AddPoint(vertices[next]);
		poly.bounds.AddPoint(vertices[n]);
	}
	trmPolygon_t &base = polygons[n];
	base.edgeCount = n;
	for (int i = 0; i < n; i++) {
		base.edgeNumbers[i] = -(n - i);
	}
	base.normal.Set(0.0f, 0.0f, -1.0f);
	base.dist = -coneBounds[0][2];
	base.bounds = coneBounds;
	base.bounds[1][2] = coneBounds[0][2];

	bounds = coneBounds;
	convex = true;
	GenerateEdgeNormals();
}

void kaTraceModel::SetupCone(const float height, const float width, const int numSides) {
	const float halfWidth = width * 0.5f;
	// The tip lands at the origin and the base at z = -height.
	SetupCone(kaBounds(kaVec3(-halfWidth, -halfWidth, -height), kaVec3(halfWidth, halfWidth, 0.0f)), numSides);
}

void kaTraceModel::SetupBone(const float length, const float width) {
	if (shape != TRM_SHAPE_BONE) {
		InitBone();
	}
	const float halfLength = length * 0.5f;
	centerOffset.Zero();
	vertices[0].Set(0.0f, 0.0f, -halfLength);
	vertices[1].Set(0.0f, width * -0.5f, 0.0f);
	vertices[2].Set(width * 0.5f, width * 0.25f, 0.0f);
	vertices[3].Set(width * -0.5f, width * 0.25f, 0.0f);
	vertices[4].Set(0.0f, 0.0f, halfLength);
	bounds[0].Set(width * -0.5f, width * -0.5f, -halfLength);
	bounds[1].Set(width * 0.5f, width * 0.25f, halfLength);

	// The three lower faces and their mirrors in z share two normals up to sign.
	kaVec3 n = (vertices[2] - vertices[0]).Cross(vertices[1] - vertices[0]);
	n.Normalize();
	// The shape is symmetric in x and z, so flipping signs gives the mirrored faces' normals. Face
	// 2 mirrors face 0 in x, face 3 mirrors it in z and face 5 in both; face 4 mirrors face 1 in
	// z.
	polygons[0].normal = n;
	polygons[2].normal.Set(-n.x, n.y, n.z);
	polygons[3].normal.Set(n.x, n.y, -n.z);
	polygons[5].normal.Set(-n.x, n.y, -n.z);
	n = (vertices[3] - vertices[0]).Cross(vertices[2] - vertices[0]);
	n.Normalize();
	polygons[1].normal = n;
	polygons[4].normal.Set(n.x, n.y, -n.z);

	for (int i = 0; i < 6; i++) {
		trmPolygon_t &poly = polygons[i];
		// Any corner of a face gives its distance, so the direction of the first edge does not
		// matter here.
		poly.dist = poly.normal * vertices[edges[std::abs(poly.edgeNumbers[0])].vertexNums[0]];
		BoundsFromStartVertices(*this, poly);
	}
	GenerateEdgeNormals();
}

// Builds a flat shape with two faces, the same loop seen from either side. On false the model is
// left as it was. Points beyond the capacity are dropped with a warning, and the first three must
// not lie on one line, since their cross product gives the normal.
bool kaTraceModel::SetupPolygon(const kaVec3 *v, const int count) {
	// The plane comes from the first three points.
	if (v == nullptr || count < 3) {
		kaLib::Printf("WARNING: kaTraceModel::SetupPolygon: too few vertices\n");
		return false;
	}
	int n = count;
	// The polygon must be able to become a volume of 3n edges.
	if (n * 3 > MAX_TRM_EDGES) {
		kaLib::Printf("WARNING: kaTraceModel::SetupPolygon: too many vertices\n");
		n = MAX_TRM_EDGES / 3;
	}

	shape = TRM_SHAPE_POLYGON;
	vertexCount = n;
	edgeCount = n;
	polygonCount = 2;

	polygons[0].edgeCount = n;
	polygons[0].normal = (v[1] - v[0]).Cross(v[2] - v[0]);
	polygons[0].normal.Normalize();
	polygons[0].dist = polygons[0].normal * v[0];
	polygons[1].edgeCount = n;
	polygons[1].normal = -polygons[0].normal;
	polygons[1].dist = -polygons[0].dist;

	for (int i = 0; i < n; i++) {
		const int j = (i + 1) % n;
		vertices[i] = v[i];
		edges[i + 1].vertexNums[0] = i;
		edges[i + 1].vertexNums[1] = j;
		// Lies in the polygon's plane and points outwards. It is set directly, as the two faces
		// are opposite and have no useful mean.
		edges[i + 1].normal = polygons[0].normal.Cross(v[i] - v[j]);
		edges[i + 1].normal.Normalize();
		polygons[0].edgeNumbers[i] = i + 1;
		polygons[1].edgeNumbers[i] = -(n - i);
	}

	bounds.FromPoints(vertices, n);
	polygons[0].bounds = bounds;
	polygons[1].bounds = bounds;
	// The centre is the average of the vertices, not the middle of the bounds.
	centerOffset.Zero();
	for (int i = 0; i < n; i++) {
		centerOffset += vertices[i];
	}
	centerOffset *= 1.0f / n;
	convex = false;
	return true;
}

bool kaTraceModel::SetupPolygon(const kaWinding &w) {
	const int count = w.GetNumPoints();
	// The array form reads no more than the first MAX_TRM_EDGES / 3 points, so the copy stops there
	// while the full count still lets it print the clamp warning.
	kaVec3 verts[MAX_TRM_EDGES / 3];
	for (int i = 0; i < count && i < MAX_TRM_EDGES / 3; i++) {
		verts[i].Set(w[i][0], w[i][1], w[i][2]);
	}
	return SetupPolygon(verts, count);
}

// Gives the polygon a second ring of vertices and a side face per edge. If this model is not a
// polygon or the result would exceed the arrays, `trm` is reset to an empty model and false is
// returned.
bool kaTraceModel::VolumeFromPolygon(kaTraceModel &trm, float thickness) const {
	const int n = edgeCount;
	const bool fits = shape == TRM_SHAPE_POLYGON && n >= 3 && vertexCount == n && polygonCount == 2
		&& 3 * n <= MAX_TRM_EDGES && 2 * n <= MAX_TRM_VERTICES && n + 2 <= MAX_TRM_POLYGONS
		&& polygons[0].edgeCount == n && polygons[1].edgeCount == n;
	if (!fits) {
		kaLib::Printf("WARNING: kaTraceModel::VolumeFromPolygon: not a polygon that fits a volume\n");
		trm = kaTraceModel();
		return false;
	}

	trm = *this;
	trm.shape = TRM_SHAPE_POLYGONVOLUME;
	trm.vertexCount = n * 2;
	trm.edgeCount = n * 3;
	trm.polygonCount = n + 2;
	const kaVec3 &normal = polygons[0].normal;
	for (int i = 0; i < n; i++) {
		const int next = (i + 1) % n;
		// The new ring lies behind the polygon, against its normal, so polygon 0 remains the front
		// face unchanged and polygon 1 moves to the new ring.
		trm.vertices[n + i] = trm.vertices[i] - thickness * normal;
		trm.edges[n + i + 1].vertexNums[0] = n + i;
		trm.edges[n + i + 1].vertexNums[1] = n + next;
		trm.edges[2 * n + i + 1].vertexNums[0] = i;
		trm.edges[2 * n + i + 1].vertexNums[1] = n + i;
		// Reversed order, as in the polygon's back face, so that the edges chain into a loop.
		trm.polygons[1].edgeNumbers[i] = -(2 * n - i);
		trmPolygon_t &side = trm.polygons[2 + i];
		side.edgeCount = 4;
		// The front edge is walked backwards, opposite to polygon 0, then the loop goes down at
		// this corner, along the back ring and up at the next one.
		side.edgeNumbers[0] = -(i + 1);
		side.edgeNumbers[1] = 2 * n + i + 1;
		side.edgeNumbers[2] = n + i + 1;
		side.edgeNumbers[3] = -(2 * n + next + 1);
		side.normal = (trm.vertices[next] - trm.vertices[i]).Cross(normal);
		side.normal.Normalize();
		side.dist = side.normal * trm.vertices[i];
	}
	// The copied distance still describes the front plane. With a front distance of 5 and a
	// thickness of 2, the back distance becomes -3.
	trm.polygons[1].dist = trm.polygons[1].normal * trm.vertices[n];
	trm.GenerateEdgeNormals();
	return true;
}

// Combines the normals of the polygons that meet at each edge and returns how many meetings were
// sharp. Call it after polygon normals change, and with vertices in place if edges may be sharp.
// Counts are limited to the array sizes.
int kaTraceModel::GenerateEdgeNormals() {
	const int numEdges = edgeCount < MAX_TRM_EDGES ? edgeCount : MAX_TRM_EDGES;
	const int numPolys = polygonCount < MAX_TRM_POLYGONS ? polygonCount : MAX_TRM_POLYGONS;
	for (int i = 0; i <= numEdges; i++) {
		edges[i].normal.Zero();
	}

	int numSharpEdges = 0;
	for (int i = 0; i < numPolys; i++) {
		const trmPolygon_t &poly = polygons[i];
		const int numPolyEdges = poly.edgeCount < MAX_TRM_POLYGON_EDGES ? poly.edgeCount : MAX_TRM_POLYGON_EDGES;
		for (int j = 0; j < numPolyEdges; j++) {
			const int edgeNum = poly.edgeNumbers[j];
			if (std::abs(edgeNum) > MAX_TRM_EDGES) {
				continue;
			}
			trmEdge_t &edge = edges[std::abs(edgeNum)];
			// A zero normal marks an edge not met before, which is why all of them are cleared
			// first.
			if (edge.normal.x == 0.0f && edge.normal.y == 0.0f && edge.normal.z == 0.0f) {
				edge.normal = poly.normal;
				continue;
			}
			const float dot = edge.normal * poly.normal;
			if (dot < SHARP_EDGE_DOT) {
				// The mean of nearly opposite normals says little: point across the edge instead.
				const kaVec3 dir = vertices[EndVertex(*this, edgeNum)] - vertices[StartVertex(*this, edgeNum)];
				// The second polygon walks the edge along `dir` and the first against it. Each
				// cross product therefore points out of its own polygon, across the edge, and the
				// sum points away from both.
				edge.normal = edge.normal.Cross(dir) + poly.normal.Cross(-dir);
				const float length = edge.normal.Length();
				if (length > 0.0f) {
					// Gives sharp edges one fixed length, 0.5 / 0.15 = 3.33.
					edge.normal *= (0.5f / (0.5f + 0.5f * SHARP_EDGE_DOT)) / length;
				}
				numSharpEdges++;
			} else {
				// The scale equals 1 / (1 + dot), which makes the result project to length 1 on
				// both polygon normals. On a box, (0, 0, -1) and (0, -1, 0) have dot 0 and give
				// (0, -1, -1), so the edge normal is deliberately not of unit length.
				edge.normal = (edge.normal + poly.normal) * (0.5f / (0.5f + 0.5f * dot));
			}
		}
	}
	return numSharpEdges;
}

// Convex means that no vertex lies more than 0.01 in front of any polygon's plane; the margin
// absorbs rounding. The normals and distances must be up to date, and the first vertex outside
// ends the search.
void kaTraceModel::TestConvexity() {
	convex = true;
	for (int i = 0; i < polygonCount && i < MAX_TRM_POLYGONS; i++) {
		for (int j = 0; j < vertexCount && j < MAX_TRM_VERTICES; j++) {
			if (polygons[i].normal * vertices[j] - polygons[i].dist > 0.01f) {
				convex = false;
				return;
			}
		}
	}
}
