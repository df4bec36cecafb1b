/*
 * Moves and shrinks a trace model, checks its consistency, finds its outline as seen from a point
 * or along a direction, and works out its volume, mass and inertia. Corners, face planes and
 * bounds are stored side by side, and Translate and Rotate carry a change through all of them. The
 * two projection queries mark edges and hand the marks to one routine that links them. Mass runs
 * through a chain: edge sums per face, then face integrals, then volume integrals, then the
 * tensor.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/Lib.h"
#include "lib/geometry/TraceModel.h"
#include "lib/math/Matrix.h"

namespace {

// A negative edge number walks its edge backwards, so it starts at the edge's second vertex.
inline int TrmStartVertex(const kaTraceModel &trm, const int edgeNum) {
	const trmEdge_t &edge = trm.edges[std::abs(edgeNum)];
	return edgeNum < 0 ? edge.vertexNums[1] : edge.vertexNums[0];
}

// With edge 3 stored as vertices 5 and 7, number 3 runs from 5 to 7 and -3 from 7 to 5.
inline int TrmEndVertex(const kaTraceModel &trm, const int edgeNum) {
	const trmEdge_t &edge = trm.edges[std::abs(edgeNum)];
	return edgeNum < 0 ? edge.vertexNums[0] : edge.vertexNums[1];
}

}

/*
==============================================================
	Transforms
==============================================================
*/

void kaTraceModel::Translate(const kaVec3 &translation) {
	for (int i = 0; i < vertexCount; i++) {
		vertices[i] += translation;
	}
	for (int i = 0; i < polygonCount; i++) {
		// A plane moves only by the part of the translation along its normal: normal (0, 0, 1)
		// with dist 4, moved by (1, 2, 3), gets dist 7. Face and edge normals are directions and
		// stay as they are.
		polygons[i].dist += polygons[i].normal * translation;
		polygons[i].bounds[0] += translation;
		polygons[i].bounds[1] += translation;
	}
	centerOffset += translation;
	bounds[0] += translation;
	bounds[1] += translation;
}

void kaTraceModel::Rotate(const kaMat3 &rotation) {
	for (int i = 0; i < vertexCount; i++) {
		vertices[i] *= rotation;
	}

	// An axis-aligned box cannot be turned in place, so the face boxes and the overall one are
	// emptied and rebuilt from the corners rotated above.
	bounds.Clear();
	for (int i = 0; i < polygonCount; i++) {
		trmPolygon_t &poly = polygons[i];
		poly.normal *= rotation;
		poly.bounds.Clear();
		int v = 0;
		for (int j = 0; j < poly.edgeCount; j++) {
			v = TrmStartVertex(*this, poly.edgeNumbers[j]);
			poly.bounds.AddPoint(vertices[v]);
		}
		// Any corner of the face gives the distance, since all lie in its plane; v still holds the
		// last one visited. The normal has to be rotated before this.
		poly.dist = poly.normal * vertices[v];
		bounds.AddBounds(poly.bounds);
	}

	// The stored edge normals still belong to the old orientation, so they are rebuilt last, when
	// corners and face normals are final.
	GenerateEdgeNormals();
}

void kaTraceModel::Shrink(const float m) {
	if (shape == TRM_SHAPE_POLYGON) {
		trmPolygon_t &poly = polygons[0];
		// Neighbouring edges share corners, so a later edge measures the length left after the
		// earlier one was shortened. The moves run along the edges and stay in the plane, which
		// keeps the polygon's normal and dist valid.
		for (int i = 0; i < poly.edgeCount; i++) {
			trmEdge_t &edge = edges[std::abs(poly.edgeNumbers[i])];
			// Taken from the stored order rather than as walked, so that an edge walked backwards
			// also has both ends pulled towards each other instead of pushed apart.
			kaVec3 dir = vertices[edge.vertexNums[0]] - vertices[edge.vertexNums[1]];
			// The ends of an edge shorter than 2 * m would pass each other, so it is left alone.
			if (dir.Length() < 2.0f * m) {
				continue;
			}
			// With ends at x = 0 and x = 10 and m = 1, dir becomes -1 along x and the ends move to
			// 1 and 9.
			dir *= m / dir.Length();
			vertices[edge.vertexNums[0]] -= dir;
			vertices[edge.vertexNums[1]] += dir;
		}
		return;
	}

	// Normals point outwards, so a smaller dist moves a face inwards. All planes have to move
	// before the first corner is solved, because each corner is placed where the moved planes
	// meet.
	for (int i = 0; i < polygonCount; i++) {
		polygons[i].dist -= m;
	}

	for (int v = 0; v < vertexCount; v++) {
		int vertexPolygons[MAX_TRM_POLYGONS];
		int count = 0;
		for (int i = 0; i < polygonCount && count < MAX_TRM_POLYGONS; i++) {
			const trmPolygon_t &poly = polygons[i];
			for (int j = 0; j < poly.edgeCount; j++) {
				if (TrmStartVertex(*this, poly.edgeNumbers[j]) == v) {
					vertexPolygons[count++] = i;
					break;
				}
			}
		}
		// Fewer than three faces do not pin the vertex down: it stays where it is.
		if (count < 3) {
			continue;
		}

		const trmPolygon_t &p1 = polygons[vertexPolygons[0]];
		int best2 = -1;
		float bestDot = 1.0f;
		// Picks the face most nearly perpendicular to the first, which gives the best defined line
		// of intersection. bestDot starts at 1, so a face parallel to the first is not chosen and
		// 1 - k * k below stays above zero.
		for (int i = 1; i < count; i++) {
			const float d = std::fabs(polygons[vertexPolygons[i]].normal * p1.normal);
			if (d < bestDot) {
				bestDot = d;
				best2 = i;
			}
		}
		if (best2 < 0) {
			continue;
		}
		const trmPolygon_t &p2 = polygons[vertexPolygons[best2]];

		const kaVec3 &n1 = p1.normal;
		const kaVec3 &n2 = p2.normal;
		const float k = n1 * n2;
		// A point on both planes, built from n1 and n2 alone; together with dir it describes the
		// line where the two planes meet.
		const kaVec3 point = ((p1.dist - p2.dist * k) * n1 + (p2.dist - k * p1.dist) * n2) * (1.0f / (1.0f - k * k));
		const kaVec3 dir = n1.Cross(n2);

		int best3 = -1;
		float bestAlong = 0.0f;
		// The third face is the one that cuts this line most steeply. The second face runs along
		// the line and scores close to zero, so it loses to a face that really crosses it.
		for (int i = 1; i < count; i++) {
			const float d = std::fabs(polygons[vertexPolygons[i]].normal * dir);
			if (d > bestAlong) {
				bestAlong = d;
				best3 = i;
			}
		}
		// All remaining planes parallel to the line: no single meeting point.
		if (best3 < 0) {
			continue;
		}
		const trmPolygon_t &p3 = polygons[vertexPolygons[best3]];
		// Slides along the line to the third plane. For a box corner at (1, 1, 1) and m = 0.25,
		// with the x and y faces picked first, point is (0.75, 0.75, 0), dir is (0, 0, 1) and the
		// corner lands on (0.75, 0.75, 0.75).
		vertices[v] = point - ((p3.normal * point - p3.dist) / (p3.normal * dir)) * dir;
	}
}

/*
==============================================================
	Checks
==============================================================
*/

void kaTraceModel::ClearUnused() {
	// The counts are clamped so that a damaged record cannot make this write past the tables.
	const int numVerts = std::clamp(vertexCount, 0, MAX_TRM_VERTICES);
	for (int i = numVerts; i < MAX_TRM_VERTICES; i++) {
		vertices[i].Zero();
	}

	edges[0].vertexNums[0] = edges[0].vertexNums[1] = 0;
	edges[0].normal.Zero();
	const int numEdges = std::clamp(edgeCount, 0, MAX_TRM_EDGES);
	// Edges are numbered from 1, so the last one in use sits in slot numEdges and the clearing
	// runs from the next slot up to and including MAX_TRM_EDGES.
	for (int i = numEdges + 1; i <= MAX_TRM_EDGES; i++) {
		edges[i].vertexNums[0] = edges[i].vertexNums[1] = 0;
		edges[i].normal.Zero();
	}

	const int numPolys = std::clamp(polygonCount, 0, MAX_TRM_POLYGONS);
	for (int i = 0; i < numPolys; i++) {
		trmPolygon_t &poly = polygons[i];
		for (int j = std::clamp(poly.edgeCount, 0, MAX_TRM_POLYGON_EDGES); j < MAX_TRM_POLYGON_EDGES; j++) {
			poly.edgeNumbers[j] = 0;
		}
	}
	// Byte-wise, so padding ends up zero too and two equal shapes compare equal with memcmp.
	if (numPolys < MAX_TRM_POLYGONS) {
		std::memset(static_cast<void *>(&polygons[numPolys]), 0, (MAX_TRM_POLYGONS - numPolys) * sizeof(trmPolygon_t));
	}
}

// Tests that the corners of each face lie on its plane, within an absolute 0.0001 units. This
// catches a normal or dist that was not kept in step with the corners; bounds and edge normals are
// not looked at.
bool kaTraceModel::Verify() const {
	for (int i = 0; i < polygonCount; i++) {
		const trmPolygon_t &poly = polygons[i];
		for (int j = 0; j < poly.edgeCount; j++) {
			const kaVec3 &v = vertices[TrmStartVertex(*this, poly.edgeNumbers[j])];
			if (std::fabs(poly.normal * v - poly.dist) > 0.0001f) {
				return false;
			}
		}
	}
	return true;
}

bool kaTraceModel::Compare(const kaTraceModel &trm) const {
	// Equal vertex counts are also what lets the loop below index both tables with one counter.
	if (shape != trm.shape || vertexCount != trm.vertexCount || edgeCount != trm.edgeCount
		|| polygonCount != trm.polygonCount) {
		return false;
	}
	if (bounds[0] != trm.bounds[0] || bounds[1] != trm.bounds[1] || centerOffset != trm.centerOffset) {
		return false;
	}

	switch (shape) {
		case TRM_SHAPE_BONE:
		case TRM_SHAPE_POLYGON:
		case TRM_SHAPE_POLYGONVOLUME:
		case TRM_SHAPE_CUSTOM:
			// These shapes can have different corners while counts and bounds agree. Corners are
			// compared slot by slot, so the same corners stored in another order count as
			// different.
			for (int i = 0; i < vertexCount; i++) {
				if (vertices[i] != trm.vertices[i]) {
					return false;
				}
			}
			break;
		default:
			// The standard solids are fixed by their kind, counts and bounds.
			break;
	}
	return true;
}

// On a closed surface each edge borders exactly two faces, so an edge used once (an open rim) or
// three times fails. The sign is dropped, so the directions in which the two faces walk the edge
// are not compared.
bool kaTraceModel::IsClosedSurface() const {
	int uses[MAX_TRM_EDGES + 1] = {};
	for (int i = 0; i < polygonCount; i++) {
		const trmPolygon_t &poly = polygons[i];
		for (int j = 0; j < poly.edgeCount; j++) {
			uses[std::abs(poly.edgeNumbers[j])]++;
		}
	}
	for (int i = 1; i <= edgeCount; i++) {
		if (uses[i] != 2) {
			return false;
		}
	}
	return true;
}

float kaTraceModel::GetPolygonArea(const int polygonIndex) const {
	if (polygonIndex < 0 || polygonIndex >= polygonCount) {
		return 0.0f;
	}
	const trmPolygon_t &poly = polygons[polygonIndex];
	const kaVec3 &base = vertices[TrmStartVertex(*this, poly.edgeNumbers[0])];
	float total = 0.0f;
	// Fans the face into triangles from its first corner, which needs a convex face because the
	// lengths are added without sign. The edges touching that corner add nothing. A square of side
	// 2 gets 0 + 4 + 4 + 0, halved to 4.
	for (int i = 0; i < poly.edgeCount; i++) {
		const kaVec3 v1 = vertices[TrmStartVertex(*this, poly.edgeNumbers[i])] - base;
		const kaVec3 v2 = vertices[TrmEndVertex(*this, poly.edgeNumbers[i])] - base;
		total += v1.Cross(v2).Length();
	}
	return total * 0.5f;
}

/*
==============================================================
	Silhouettes
==============================================================
*/

int kaTraceModel::GetOrderedSilhouetteEdges(const int edgeFlags[MAX_TRM_EDGES + 1], int silEdges[MAX_TRM_EDGES]) const {
	// Links the flagged edges end to end, which relies on them forming a single loop. With edges 2
	// (0 to 1), 5 (2 to 1) and 7 (2 to 0) flagged, the search starts at vertex 0 and yields 2, -7,
	// 5.
	int unsortedEdges[MAX_TRM_EDGES];
	int numSilEdges = 0;
	for (int i = 1; i <= edgeCount; i++) {
		if (edgeFlags[i]) {
			unsortedEdges[numSilEdges++] = i;
		}
	}
	if (numSilEdges == 0) {
		return 0;
	}

	silEdges[0] = unsortedEdges[0];
	int vertex = edges[silEdges[0]].vertexNums[0];
	for (int i = 1; i < numSilEdges; i++) {
		int found = 1;
		for (int j = 1; j < numSilEdges; j++) {
			const int edgeNum = unsortedEdges[j];
			if (edgeNum < 0) {
				continue;
			}
			const trmEdge_t &edge = edges[edgeNum];
			if (edge.vertexNums[0] == vertex) {
				found = edgeNum;
				vertex = edge.vertexNums[1];
			} else if (edge.vertexNums[1] == vertex) {
				found = -edgeNum;
				vertex = edge.vertexNums[0];
			} else {
				continue;
			}
			// Used edges are marked by their sign.
			unsortedEdges[j] = -edgeNum;
			break;
		}
		silEdges[i] = found;
	}
	return numSilEdges;
}

int kaTraceModel::GetProjectionSilhouetteEdges(const kaVec3 &projectionOrigin, int silEdges[MAX_TRM_EDGES]) const {
	int edgeFlags[MAX_TRM_EDGES + 1] = {};
	for (int i = 0; i < polygonCount; i++) {
		const trmPolygon_t &poly = polygons[i];
		const kaVec3 &v = vertices[TrmStartVertex(*this, poly.edgeNumbers[0])];
		// Negative means the face is turned towards the origin point; a face seen exactly edge-on
		// does not count. Any corner would do, as the whole face lies in one plane.
		if ((v - projectionOrigin) * poly.normal < 0.0f) {
			for (int j = 0; j < poly.edgeCount; j++) {
				// Toggling cancels an edge shared by two facing polygons and leaves set the edges
				// between a facing and a non-facing one, which form the outline. From inside a
				// convex model no face qualifies and the result is 0.
				edgeFlags[std::abs(poly.edgeNumbers[j])] ^= 1;
			}
		}
	}
	return GetOrderedSilhouetteEdges(edgeFlags, silEdges);
}

int kaTraceModel::GetParallelProjectionSilhouetteEdges(const kaVec3 &projectionDir, int silEdges[MAX_TRM_EDGES]) const {
	int edgeFlags[MAX_TRM_EDGES + 1] = {};
	for (int i = 0; i < polygonCount; i++) {
		const trmPolygon_t &poly = polygons[i];
		// With parallel rays the direction alone decides, so no corner is needed. For a box and
		// direction (0, 0, -1) only the top face passes, and its four edges are the outline.
		if (poly.normal * projectionDir < 0.0f) {
			for (int j = 0; j < poly.edgeCount; j++) {
				edgeFlags[std::abs(poly.edgeNumbers[j])] ^= 1;
			}
		}
	}
	return GetOrderedSilhouetteEdges(edgeFlags, silEdges);
}

/*
==============================================================
	Mass properties: the surface-integral method of Mirtich, over polygons with outward normals.
==============================================================
*/

void kaTraceModel::ProjectionIntegrals(const int polygonIndex, const int a, const int b, projectionIntegrals_t &integrals) const {
	// Green's theorem turns each integral over the projected face into a sum over its edges, so
	// the edges must be walked in face order; the signed edge numbers provide that. The sums below
	// start from zero.
	std::memset(&integrals, 0, sizeof(integrals));
	const trmPolygon_t &poly = polygons[polygonIndex];
	for (int i = 0; i < poly.edgeCount; i++) {
		const kaVec3 &v1 = vertices[TrmStartVertex(*this, poly.edgeNumbers[i])];
		const kaVec3 &v2 = vertices[TrmEndVertex(*this, poly.edgeNumbers[i])];
		const float a0 = v1[a];
		const float b0 = v1[b];
		const float a1 = v2[a];
		const float b1 = v2[b];
		const float da = a1 - a0;
		const float db = b1 - b0;
		const float a0_2 = a0 * a0, a0_3 = a0_2 * a0, a0_4 = a0_3 * a0;
		const float b0_2 = b0 * b0, b0_3 = b0_2 * b0, b0_4 = b0_3 * b0;
		const float a1_2 = a1 * a1, a1_3 = a1_2 * a1;
		const float b1_2 = b1 * b1, b1_3 = b1_2 * b1;

		const float C1 = a1 + a0;
		const float Ca = a1 * C1 + a0_2;
		const float Caa = a1 * Ca + a0_3;
		const float Caaa = a1 * Caa + a0_4;
		const float Cb = b1 * (b1 + b0) + b0_2;
		const float Cbb = b1 * Cb + b0_3;
		const float Cbbb = b1 * Cbb + b0_4;
		const float Cab = 3.0f * a1_2 + 2.0f * a1 * a0 + a0_2;
		const float Kab = a1_2 + 2.0f * a1 * a0 + 3.0f * a0_2;
		const float Caab = a0 * Cab + 4.0f * a1_3;
		const float Kaab = a1 * Kab + 4.0f * a0_3;
		const float Cabb = 4.0f * b1_3 + 3.0f * b1_2 * b0 + 2.0f * b1 * b0_2 + b0_3;
		const float Kabb = b1_3 + 2.0f * b1_2 * b0 + 3.0f * b1 * b0_2 + 4.0f * b0_3;

		integrals.P1 += db * C1;
		integrals.Pa += db * Ca;
		integrals.Paa += db * Caa;
		integrals.Paaa += db * Caaa;
		integrals.Pb += da * Cb;
		integrals.Pbb += da * Cbb;
		integrals.Pbbb += da * Cbbb;
		integrals.Pab += db * (b1 * Cab + b0 * Kab);
		integrals.Paab += db * (b1 * Caab + b0 * Kaab);
		integrals.Pabb += da * (a1 * Cabb + a0 * Kabb);
	}

	// The fractions finish the edge sums. For the square from (0, 0) to (2, 2), walked
	// counterclockwise, P1 sums to 8 and becomes the area 4. The terms summed with da carry a
	// minus sign because that form of the theorem runs the other way.
	integrals.P1 *= (1.0f / 2.0f);
	integrals.Pa *= (1.0f / 6.0f);
	integrals.Paa *= (1.0f / 12.0f);
	integrals.Paaa *= (1.0f / 20.0f);
	integrals.Pb *= (1.0f / -6.0f);
	integrals.Pbb *= (1.0f / -12.0f);
	integrals.Pbbb *= (1.0f / -20.0f);
	integrals.Pab *= (1.0f / 24.0f);
	integrals.Paab *= (1.0f / 60.0f);
	integrals.Pabb *= (1.0f / -60.0f);
}

void kaTraceModel::PolygonIntegrals(const int polygonIndex, const int a, const int b, const int c, polygonIntegrals_t &integrals) const {
	projectionIntegrals_t pi;
	ProjectionIntegrals(polygonIndex, a, b, pi);

	// On the face, c equals -(n[a] * a + n[b] * b + w) / n[c], so every integral containing c is
	// expanded into the projected ones. This needs n[c] to be nonzero, which the caller ensures by
	// its choice of axis.
	const kaVec3 &n = polygons[polygonIndex].normal;
	const float w = -polygons[polygonIndex].dist;
	const float k1 = 1.0f / n[c];
	const float k2 = k1 * k1;
	const float k3 = k2 * k1;
	const float k4 = k3 * k1;

	integrals.Fa = k1 * pi.Pa;
	integrals.Fb = k1 * pi.Pb;
	integrals.Fc = -k2 * (n[a] * pi.Pa + n[b] * pi.Pb + w * pi.P1);

	integrals.Faa = k1 * pi.Paa;
	integrals.Fbb = k1 * pi.Pbb;
	integrals.Fcc = k3 * (n[a] * n[a] * pi.Paa + 2.0f * n[a] * n[b] * pi.Pab + n[b] * n[b] * pi.Pbb
		+ w * (2.0f * (n[a] * pi.Pa + n[b] * pi.Pb) + w * pi.P1));

	integrals.Faaa = k1 * pi.Paaa;
	integrals.Fbbb = k1 * pi.Pbbb;
	integrals.Fccc = -k4 * (n[a] * n[a] * n[a] * pi.Paaa + 3.0f * n[a] * n[a] * n[b] * pi.Paab
		+ 3.0f * n[a] * n[b] * n[b] * pi.Pabb + n[b] * n[b] * n[b] * pi.Pbbb
		+ 3.0f * w * (n[a] * n[a] * pi.Paa + 2.0f * n[a] * n[b] * pi.Pab + n[b] * n[b] * pi.Pbb)
		+ w * w * (3.0f * (n[a] * pi.Pa + n[b] * pi.Pb) + w * pi.P1));

	integrals.Faab = k1 * pi.Paab;
	integrals.Fbbc = -k2 * (n[a] * pi.Pabb + n[b] * pi.Pbbb + w * pi.Pbb);
	integrals.Fcca = k3 * (n[a] * n[a] * pi.Paaa + 2.0f * n[a] * n[b] * pi.Paab + n[b] * n[b] * pi.Pabb
		+ w * (2.0f * (n[a] * pi.Paa + n[b] * pi.Pab) + w * pi.Pa));
}

void kaTraceModel::VolumeIntegrals(volumeIntegrals_t &integrals) const {
	std::memset(&integrals, 0, sizeof(integrals));
	for (int i = 0; i < polygonCount; i++) {
		const kaVec3 &n = polygons[i].normal;
		const float nx = std::fabs(n.x);
		const float ny = std::fabs(n.y);
		const float nz = std::fabs(n.z);
		int c;
		// Projects along the largest normal component, so the division by n[c] stays well away
		// from zero: (0.6, 0, 0.8) gives c = 2. Equal components fall through to a later axis.
		if (nx > ny && nx > nz) {
			c = 0;
		} else {
			c = ny > nz ? 1 : 2;
		}
		// a, b and c stay in cyclic order (x, y, z), (y, z, x) or (z, x, y), so the projected area
		// keeps the sign that matches n[c].
		const int a = (c + 1) % 3;
		const int b = (a + 1) % 3;

		polygonIntegrals_t pi;
		PolygonIntegrals(i, a, b, c, pi);

		// By the divergence theorem the volume is the sum of n.x times the integral of x over each
		// face; the nested choice finds which of Fa, Fb and Fc belongs to x. For a unit cube at
		// the origin only the face at x = 1 contributes, giving 1.
		integrals.T0 += n.x * (a == 0 ? pi.Fa : (b == 0 ? pi.Fb : pi.Fc));

		integrals.T1[a] += n[a] * pi.Faa;
		integrals.T1[b] += n[b] * pi.Fbb;
		integrals.T1[c] += n[c] * pi.Fcc;
		integrals.T2[a] += n[a] * pi.Faaa;
		integrals.T2[b] += n[b] * pi.Fbbb;
		integrals.T2[c] += n[c] * pi.Fccc;
		integrals.TP[a] += n[a] * pi.Faab;
		integrals.TP[b] += n[b] * pi.Fbbc;
		integrals.TP[c] += n[c] * pi.Fcca;
	}

	// The divisors come from integrating x to x * x / 2 and x * x to x * x * x / 3. TP ends up
	// holding the integrals of xy, yz and zx, in that order.
	integrals.T1 *= 0.5f;
	integrals.T2 *= (1.0f / 3.0f);
	integrals.TP *= 0.5f;
}

void kaTraceModel::GetMassProperties(const float density, float &mass, kaVec3 &centerOfMass, kaMat3 &inertiaTensor) const {
	// A flat polygon encloses no volume, so it is weighed as a slab one unit thick.
	if (shape == TRM_SHAPE_POLYGON) {
		kaTraceModel trm;
		if (VolumeFromPolygon(trm, 1.0f)) {
			trm.GetMassProperties(density, mass, centerOfMass, inertiaTensor);
			return;
		}
		// A polygon that cannot become a volume has none: report the empty-volume answer.
		mass = 1.0f;
		centerOfMass.Zero();
		inertiaTensor.Identity();
		return;
	}

	volumeIntegrals_t integrals;
	VolumeIntegrals(integrals);

	// Catches a zero volume, as with a model without faces, before the division below; density
	// plays no part in this answer.
	if (integrals.T0 == 0.0f) {
		mass = 1.0f;
		centerOfMass.Zero();
		inertiaTensor.Identity();
		return;
	}

	mass = density * integrals.T0;
	centerOfMass = integrals.T1 * (1.0f / integrals.T0);
	const kaVec3 &c = centerOfMass;

	inertiaTensor[0][0] = density * (integrals.T2[1] + integrals.T2[2]);
	inertiaTensor[1][1] = density * (integrals.T2[2] + integrals.T2[0]);
	inertiaTensor[2][2] = density * (integrals.T2[0] + integrals.T2[1]);
	inertiaTensor[0][1] = inertiaTensor[1][0] = -density * integrals.TP[0];
	inertiaTensor[1][2] = inertiaTensor[2][1] = -density * integrals.TP[1];
	inertiaTensor[2][0] = inertiaTensor[0][2] = -density * integrals.TP[2];

	// From the origin to the centre of mass.
	inertiaTensor[0][0] -= mass * (c.y * c.y + c.z * c.z);
	// Parallel axis theorem. A unit cube at the origin with density 1 has 2/3 on the diagonal
	// before this step; its centre is at 0.5 on each axis, so 0.5 comes off and 1/6 remains.
	inertiaTensor[1][1] -= mass * (c.z * c.z + c.x * c.x);
	inertiaTensor[2][2] -= mass * (c.x * c.x + c.y * c.y);
	inertiaTensor[0][1] = inertiaTensor[1][0] = inertiaTensor[0][1] + mass * c.x * c.y;
	inertiaTensor[1][2] = inertiaTensor[2][1] = inertiaTensor[1][2] + mass * c.y * c.z;
	inertiaTensor[2][0] = inertiaTensor[0][2] = inertiaTensor[2][0] + mass * c.z * c.x;
}
