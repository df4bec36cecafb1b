/*
 * Builds solids, flat polygons and extruded volumes and checks the vertex, edge and polygon tables
 * they leave behind. Solids mostly go through CheckClosedSolid, which reads the tables directly,
 * and CheckEdgeNormalsOutward, which compares edge normals with the centroid. Polygons name edges
 * by signed number starting at 1, and the sign gives the direction in which StartVertex and
 * EndVertex read the edge. Whole records are also compared with memcmp, and records with different
 * histories need ClearUnused on both sides first. Warnings collect in Common().prints, so a test
 * that counts them for a second build has to clear the list in between.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/TraceModel.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Matrix.h"
#include "support/FakeCommon.h"
#include "TraceModelEdges.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class TraceModelTest : public LibTest {};

// Compares exactly, so a tiny leftover component fails, while -0.0 still counts as zero.
bool IsZero(const kaVec3 &v) {
	return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

/*
	Checks the tables straight from the record, without the type's own checks: every edge used
	once forwards and once backwards, Euler's formula, each polygon a chained loop lying on its
	unit-normal plane, every vertex behind every plane (outward normals), the centroid strictly
	behind, bounds holding what they should.
*/
void CheckClosedSolid(const kaTraceModel &trm, int numVerts, int numEdges, int numPolys, bool checkBounds = true) {
	// A failed ASSERT returns from this helper but not from the calling test. Stopping here keeps
	// the loops below from walking the tables with counts that do not match.
	ASSERT_EQ(trm.vertexCount, numVerts);
	ASSERT_EQ(trm.edgeCount, numEdges);
	ASSERT_EQ(trm.polygonCount, numPolys);
	// For a box this is 8 - 12 + 6 = 2.
	EXPECT_EQ(numVerts - numEdges + numPolys, 2);
	// Edge 0 must stay blank. Zero cannot carry a sign, so it could not say which way a polygon
	// runs along the edge.
	EXPECT_EQ(trm.edges[0].vertexNums[0], 0);
	EXPECT_EQ(trm.edges[0].vertexNums[1], 0);
	EXPECT_TRUE(IsZero(trm.edges[0].normal));

	// One slot more than there are edges, so that edge numbers 1 to numEdges index directly.
	std::vector<int> forward(numEdges + 1, 0), backward(numEdges + 1, 0);
	kaVec3 centroid(0, 0, 0);
	for (int v = 0; v < numVerts; v++) {
		centroid += trm.vertices[v];
		if (checkBounds) {
			EXPECT_TRUE(trm.bounds.ContainsPoint(trm.vertices[v])) << "vertex " << v;
		}
	}
	centroid *= 1.0f / numVerts;
	// The diagonal of the bounds scales the tolerances below, so small and large models are held
	// to the same relative accuracy.
	const float scale = (trm.bounds[1] - trm.bounds[0]).Length();

	for (int p = 0; p < numPolys; p++) {
		const trmPolygon_t &poly = trm.polygons[p];
		SCOPED_TRACE("polygon " + std::to_string(p));
		EXPECT_NEAR(poly.normal.Length(), 1.0f, 1e-5f);
		for (int j = 0; j < poly.edgeCount; j++) {
			const int e = poly.edgeNumbers[j];
			// Must be an ASSERT: the next line uses the number as an index into the counters.
			ASSERT_TRUE(e != 0 && std::abs(e) <= numEdges) << e;
			(e > 0 ? forward : backward)[std::abs(e)]++;
			// The modulo makes the last edge lead back to the first, so an open chain fails as
			// well as a broken one.
			EXPECT_EQ(EndVertex(trm, e), StartVertex(trm, poly.edgeNumbers[(j + 1) % poly.edgeCount])) << "loop breaks after " << j;
			const kaVec3 &v = trm.vertices[StartVertex(trm, e)];
			EXPECT_NEAR(poly.normal * v, poly.dist, 1e-4f * scale);
			if (checkBounds) {
				EXPECT_TRUE(poly.bounds.ContainsPoint(v));
			}
		}
		for (int v = 0; v < numVerts; v++) {
			EXPECT_LE(poly.normal * trm.vertices[v] - poly.dist, 1e-4f * scale) << "vertex " << v << " in front";
		}
		// Stricter than the vertex test above: in a solid squashed flat, every vertex would pass
		// as lying on the plane, but the centroid would then not be behind it.
		EXPECT_LT(poly.normal * centroid - poly.dist, -1e-3f * scale);
	}
	for (int e = 1; e <= numEdges; e++) {
		// One use in each direction means that exactly two face loops share the edge and run along
		// it in opposite senses. A hole, a doubled face or a single flipped face upsets one of the
		// counts.
		EXPECT_EQ(forward[e], 1) << "edge " << e;
		EXPECT_EQ(backward[e], 1) << "edge " << e;
	}
}

// Every edge normal points out of the solid: away from the centroid and no further from either
// polygon normal than a right angle.
void CheckEdgeNormalsOutward(const kaTraceModel &trm) {
	kaVec3 centroid(0, 0, 0);
	for (int v = 0; v < trm.vertexCount; v++) {
		centroid += trm.vertices[v];
	}
	centroid *= 1.0f / trm.vertexCount;
	for (int e = 1; e <= trm.edgeCount; e++) {
		// Only the sign of the dot product is used, so edge normals need not have unit length.
		const kaVec3 mid = (trm.vertices[trm.edges[e].vertexNums[0]] + trm.vertices[trm.edges[e].vertexNums[1]]) * 0.5f;
		EXPECT_GT(trm.edges[e].normal * (mid - centroid), 0.0f) << "edge " << e;
	}
}

kaBounds Box(float x0, float y0, float z0, float x1, float y1, float z1) {
	return kaBounds(kaVec3(x0, y0, z0), kaVec3(x1, y1, z1));
}

// The expected counts follow from the side count n. A cylinder has 2n vertices, 3n edges and n + 2
// polygons, so 7 sides give 14, 21 and 9. A cone has n + 1, 2n and n + 1, so 15 sides give 16, 30
// and 16.
TEST_F(TraceModelTest, StandardSolidsAreClosedOutwardConvexPolyhedra) {
	// Off the origin and with a different extent on each axis (8, 3 and 9), so that a builder
	// mixing up axes or assuming a centred box would fail.
	const kaBounds skew = Box(-3, 1, -2, 5, 4, 7);
	struct Case {
		const char *name;
		std::function<void(kaTraceModel &)> build;
		// Expected numbers of vertices, edges and polygons.
		int v, e, p;
	} cases[] = {
		{ "box", [&](kaTraceModel &t) { t.SetupBox(skew); }, 8, 12, 6 },
		{ "octahedron", [&](kaTraceModel &t) { t.SetupOctahedron(skew); }, 6, 12, 8 },
		{ "dodecahedron", [&](kaTraceModel &t) { t.SetupDodecahedron(skew); }, 20, 30, 12 },
		{ "cylinder 3", [&](kaTraceModel &t) { t.SetupCylinder(skew, 3, false); }, 6, 9, 5 },
		{ "cylinder 7 half step", [&](kaTraceModel &t) { t.SetupCylinder(skew, 7, true); }, 14, 21, 9 },
		{ "cylinder 10", [&](kaTraceModel &t) { t.SetupCylinder(4.0f, 2.0f, 10); }, 20, 30, 12 },
		{ "cone 3", [&](kaTraceModel &t) { t.SetupCone(skew, 3); }, 4, 6, 4 },
		{ "cone 15", [&](kaTraceModel &t) { t.SetupCone(3.0f, 2.0f, 15); }, 16, 30, 16 },
		{ "bone", [&](kaTraceModel &t) { t.SetupBone(10.0f, 2.0f); }, 5, 9, 6 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		kaTraceModel trm;
		c.build(trm);
		CheckClosedSolid(trm, c.v, c.e, c.p);
		EXPECT_TRUE(trm.convex);
		CheckEdgeNormalsOutward(trm);
		// Built again over the same record, without the Init, the result is the same.
		kaTraceModel again = trm;
		// The copy carries the unused table slots along, so the records can be compared without
		// ClearUnused.
		c.build(again);
		EXPECT_EQ(std::memcmp(&again, &trm, sizeof(trm)), 0);
	}
	// The largest sizes above, 10 cylinder sides and 15 cone sides, are the most that can be asked
	// for without a warning.
	EXPECT_TRUE(Common().prints.empty());
}

TEST_F(TraceModelTest, BoxCornersPlanesAndEdgeNormals) {
	kaTraceModel trm;
	trm.SetupBox(Box(-1, -2, -3, 1, 2, 3));
	EXPECT_EQ(trm.shape, TRM_SHAPE_BOX);
	// The corner numbering is itself under test: 2 is at maximum x and y on the lower face, 7 at
	// minimum x and maximum y on the upper one.
	EXPECT_EQ(trm.vertices[2], kaVec3(1, 2, -3));
	EXPECT_EQ(trm.vertices[7], kaVec3(-1, 2, 3));
	EXPECT_EQ(trm.polygons[3].normal, kaVec3(1, 0, 0));
	EXPECT_EQ(trm.polygons[3].dist, 1.0f);
	EXPECT_EQ(trm.polygons[0].normal, kaVec3(0, 0, -1));
	// The distance is measured along the outward normal: the face at z = -3 with normal -z gives
	// (-1) * (-3) = 3.
	EXPECT_EQ(trm.polygons[0].dist, 3.0f);
	// Each face's bounds are flat on the face.
	EXPECT_EQ(trm.polygons[0].bounds[1].z, -3.0f);
	EXPECT_EQ(trm.polygons[3].bounds[0].x, 1.0f);
	EXPECT_EQ(trm.polygons[5].bounds[1].x, -1.0f);
	EXPECT_EQ(trm.centerOffset, kaVec3(0, 0, 0));

	// Edge 1 (0 to 1) runs along the bottom at minimum y: between the -z and -y faces.
	EXPECT_TRUE(trm.edges[1].normal.Compare(kaVec3(0, -1, -1), 1e-6f));
	// The return value counts the sharp edges, and right angles are not sharp.
	EXPECT_EQ(trm.GenerateEdgeNormals(), 0);
	for (int e = 1; e <= 12; e++) {
		// Across a right angle the edge normal is the plain sum of two unit face normals, as in
		// (0, -1, -1) above, so its length is sqrt(2) and not 1.
		EXPECT_NEAR(trm.edges[e].normal.Length(), std::sqrt(2.0f), 1e-6f);
	}
}

TEST_F(TraceModelTest, BoxSetUpAgainAfterRotationRegainsAxialNormals) {
	const kaBounds b = Box(-1, -2, -3, 1, 2, 3);
	kaTraceModel fresh;
	fresh.SetupBox(b);
	kaTraceModel reused;
	reused.SetupBox(b);
	// A quarter turn about z. SetupBox then has to write the face and edge normals again;
	// refreshing only the positions and distances would leave turned normals behind.
	reused.Rotate(kaMat3(0, 1, 0, -1, 0, 0, 0, 0, 1));
	reused.SetupBox(b);
	reused.ClearUnused();
	fresh.ClearUnused();
	EXPECT_EQ(std::memcmp(&reused, &fresh, sizeof(fresh)), 0);
}

TEST_F(TraceModelTest, BoxesCompareByteEqualAfterClearUnused) {
	const kaBounds b = Box(-4, -5, -6, 7, 8, 9);
	kaTraceModel plain;
	plain.SetupBox(b);
	// A record that held larger shapes first keeps their leftovers beyond the counts.
	kaTraceModel reused;
	// Fills 20 vertices, 30 edges and 12 polygons, where the box later uses 8, 12 and 6.
	reused.SetupDodecahedron(b);
	reused.SetupCylinder(b, 10, true);
	reused.SetupBox(b);
	// Proves that the leftovers really are there. Without it, the equality after ClearUnused could
	// hold even if ClearUnused did nothing.
	EXPECT_NE(std::memcmp(&plain, &reused, sizeof(plain)), 0);
	plain.ClearUnused();
	reused.ClearUnused();
	EXPECT_EQ(std::memcmp(&plain, &reused, sizeof(plain)), 0);
	EXPECT_TRUE(plain.Compare(reused));

	// A copy is a plain value too.
	kaTraceModel copy;
	copy = plain;
	EXPECT_EQ(std::memcmp(&plain, &copy, sizeof(plain)), 0);
}

// The warnings fit tables of 32 vertices, 32 edges and 16 polygons. A cylinder of 16 sides needs
// 32 vertices and draws no vertex warning, but 17 sides need 34. A cone of 15 sides needs 16
// polygons, 16 sides need 17, and at 17 sides the 34 edges are too many as well. Each cone limit
// has its own message, while a cylinder reports the others together as too many sides.
TEST_F(TraceModelTest, SetUpClampsPrintTheirWarnings) {
	const std::string cylVerts = "WARNING: kaTraceModel::SetupCylinder: too many vertices\n";
	const std::string cylSides = "WARNING: kaTraceModel::SetupCylinder: too many sides\n";
	const std::string coneVerts = "WARNING: kaTraceModel::SetupCone: too many vertices\n";
	const std::string coneEdges = "WARNING: kaTraceModel::SetupCone: too many edges\n";
	const std::string conePolys = "WARNING: kaTraceModel::SetupCone: too many polygons\n";
	const kaBounds b = Box(-1, -1, -1, 1, 1, 1);
	struct Case {
		bool cone;
		int sides;
		// The complete output in printing order. An empty list means silence, even where a
		// cylinder is raised to 3 sides.
		std::vector<std::string> warnings;
		int builtSides;
	} cases[] = {
		{ false, 2, {}, 3 },
		{ false, -5, {}, 3 },
		{ false, 10, {}, 10 },
		{ false, 11, { cylSides }, 10 },
		{ false, 12, { cylSides }, 10 },
		{ false, 16, { cylSides }, 10 },
		{ false, 17, { cylVerts, cylSides }, 10 },
		{ false, 20, { cylVerts, cylSides }, 10 },
		{ true, 1, {}, 3 },
		{ true, 2, {}, 2 },
		{ true, 15, {}, 15 },
		{ true, 16, { conePolys }, 15 },
		{ true, 17, { coneEdges, conePolys }, 15 },
		{ true, 31, { coneEdges, conePolys }, 15 },
		{ true, 32, { coneVerts, coneEdges, conePolys }, 15 },
		{ true, 40, { coneVerts, coneEdges, conePolys }, 15 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE((c.cone ? "cone " : "cylinder ") + std::to_string(c.sides));
		// Drops what the previous case printed, since the whole list is compared at the end.
		Common().Clear();
		kaTraceModel trm;
		const int n = c.builtSides;
		if (c.cone) {
			trm.SetupCone(b, c.sides);
			EXPECT_EQ(trm.shape, TRM_SHAPE_CONE);
			EXPECT_EQ(trm.vertexCount, n + 1);
			EXPECT_EQ(trm.edgeCount, 2 * n);
			EXPECT_EQ(trm.polygonCount, n + 1);
		} else {
			trm.SetupCylinder(b, c.sides, false);
			EXPECT_EQ(trm.shape, TRM_SHAPE_CYLINDER);
			EXPECT_EQ(trm.vertexCount, 2 * n);
			EXPECT_EQ(trm.edgeCount, 3 * n);
			EXPECT_EQ(trm.polygonCount, n + 2);
		}
		EXPECT_EQ(Common().prints, c.warnings);
	}
}

TEST_F(TraceModelTest, CylinderAndConePlacement) {
	kaTraceModel cyl;
	cyl.SetupCylinder(Box(-2, -2, 0, 2, 2, 6), 4, false);
	EXPECT_TRUE(cyl.vertices[0].Compare(kaVec3(2, 0, 0), 1e-6f));
	// The upper ring follows the lower one, so vertex n + i stands above vertex i; here n is 4.
	EXPECT_TRUE(cyl.vertices[4].Compare(kaVec3(2, 0, 6), 1e-6f));
	EXPECT_EQ(cyl.centerOffset, kaVec3(0, 0, 3));
	// The half step turns the ring by half a side, 45 degrees for 4 sides, which moves vertex 0
	// from (2, 0) to about (1.414, 1.414).
	cyl.SetupCylinder(Box(-2, -2, 0, 2, 2, 6), 4, true);
	const float r = 2.0f * std::sqrt(0.5f);
	EXPECT_TRUE(cyl.vertices[0].Compare(kaVec3(r, r, 0), 1e-6f));

	kaTraceModel cone;
	cone.SetupCone(Box(4, 4, -1, 6, 6, 1), 5);
	// The apex comes after the n base points, so with 5 sides it is vertex 5, above the middle of
	// the base at x = (4 + 6) / 2. The base is likewise the last polygon, after the 5 slanted
	// ones.
	EXPECT_EQ(cone.vertices[5], kaVec3(5, 5, 1));
	EXPECT_EQ(cone.polygons[5].normal, kaVec3(0, 0, -1));
	EXPECT_EQ(cone.polygons[5].dist, 1.0f);
	// The size form hangs the cone below the origin with its apex on it.
	cone.SetupCone(3.0f, 2.0f, 6);
	EXPECT_EQ(cone.vertices[6], kaVec3(0, 0, 0));
	EXPECT_EQ(cone.bounds[0].z, -3.0f);
}

TEST_F(TraceModelTest, DodecahedronIsRegularAndSpansItsBounds) {
	kaTraceModel trm;
	trm.SetupDodecahedron(2.0f);
	// Size 2 spans -1 to 1 on each axis. These 12 vertices are the ones that touch the bounds; the
	// first 8 are the corners of an inner cube at about 0.618.
	for (int v = 8; v < 20; v++) {
		const kaVec3 &p = trm.vertices[v];
		const float reach = std::max({ std::fabs(p.x), std::fabs(p.y), std::fabs(p.z) });
		EXPECT_NEAR(reach, 1.0f, 1e-6f) << v;
	}
	const float phiInv = (std::sqrt(5.0f) - 1.0f) * 0.5f;
	EXPECT_NEAR(trm.vertices[0].x, phiInv, 1e-6f);
	EXPECT_NEAR(trm.vertices[8].x, 1.0f - phiInv, 1e-6f);
	// A regular dodecahedron: one edge length and one circumradius, whose ratio is 4 / (sqrt 3 (1 + sqrt 5)).
	const float radius = trm.vertices[0].Length();
	for (int v = 0; v < 20; v++) {
		EXPECT_NEAR(trm.vertices[v].Length(), radius, 1e-5f);
	}
	// With the inner corner at 0.618 the radius is about 1.070, and the edge comes to about 0.764.
	const float edge = radius * 4.0f / (std::sqrt(3.0f) * (1.0f + std::sqrt(5.0f)));
	for (int e = 1; e <= 30; e++) {
		EXPECT_NEAR((trm.vertices[trm.edges[e].vertexNums[0]] - trm.vertices[trm.edges[e].vertexNums[1]]).Length(), edge, 1e-5f) << e;
	}
}

TEST_F(TraceModelTest, BoneFacesAndBounds) {
	kaTraceModel trm;
	trm.SetupBone(8.0f, 4.0f);
	EXPECT_EQ(trm.shape, TRM_SHAPE_BONE);
	// The centre stays at the origin although the y bounds, -2 to 1, are not balanced around it.
	EXPECT_EQ(trm.centerOffset, kaVec3(0, 0, 0));
	EXPECT_EQ(trm.bounds[0], kaVec3(-2, -2, -4));
	EXPECT_EQ(trm.bounds[1], kaVec3(2, 1, 4));
	// Mirrored faces share their normals up to sign.
	EXPECT_EQ(trm.polygons[3].normal, kaVec3(trm.polygons[0].normal.x, trm.polygons[0].normal.y, -trm.polygons[0].normal.z));
	EXPECT_EQ(trm.polygons[4].normal, kaVec3(trm.polygons[1].normal.x, trm.polygons[1].normal.y, -trm.polygons[1].normal.z));
}

// A right triangle running counter-clockwise seen from +z, so its first face points to +z. The
// setup is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
kaTraceModel Triangle() {
	const kaVec3 v[3] = { kaVec3(0, 0, 0), kaVec3(4, 0, 0), kaVec3(0, 3, 0) };
	kaTraceModel trm;
	EXPECT_TRUE(trm.SetupPolygon(v, 3));
	return trm;
}

TEST_F(TraceModelTest, PolygonFacesBothWaysWithInPlaneEdgeNormals) {
	const kaTraceModel trm = Triangle();
	EXPECT_EQ(trm.shape, TRM_SHAPE_POLYGON);
	EXPECT_FALSE(trm.convex);
	EXPECT_EQ(trm.polygons[0].normal, kaVec3(0, 0, 1));
	EXPECT_EQ(trm.polygons[1].normal, kaVec3(0, 0, -1));
	// The centre is the average of the corners: (0 + 4 + 0) / 3 and (0 + 0 + 3) / 3.
	EXPECT_TRUE(trm.centerOffset.Compare(kaVec3(4.0f / 3, 1, 0), 1e-6f));
	for (int p = 0; p < 2; p++) {
		const trmPolygon_t &poly = trm.polygons[p];
		ASSERT_EQ(poly.edgeCount, 3);
		for (int j = 0; j < 3; j++) {
			EXPECT_EQ(EndVertex(trm, poly.edgeNumbers[j]), StartVertex(trm, poly.edgeNumbers[(j + 1) % 3]));
		}
	}
	// Each edge used once per face, in opposite directions.
	for (int e = 1; e <= 3; e++) {
		// Adds up the signed uses of edge e, so that +2 in one face and -2 in the other cancel
		// out.
		int sum = 0;
		for (int p = 0; p < 2; p++) {
			for (int j = 0; j < 3; j++) {
				sum += std::abs(trm.polygons[p].edgeNumbers[j]) == e ? trm.polygons[p].edgeNumbers[j] : 0;
			}
		}
		EXPECT_EQ(sum, 0) << e;
		// Edge normals lie in the plane, have unit length and point away from the centre.
		const trmEdge_t &edge = trm.edges[e];
		EXPECT_NEAR(edge.normal.Length(), 1.0f, 1e-6f);
		EXPECT_EQ(edge.normal.z, 0.0f);
		EXPECT_GT(edge.normal * (trm.vertices[edge.vertexNums[0]] - trm.centerOffset), 0.0f);
	}
	EXPECT_TRUE(trm.edges[3].normal.Compare(kaVec3(-1, 0, 0), 1e-6f)); // (0,3) to (0,0)
}

TEST_F(TraceModelTest, PolygonKeepsTheFirstTenPoints) {
	kaVec3 v[11];
	kaVec3 sum(0, 0, 0);
	for (int i = 0; i < 11; i++) {
		const float a = kaMath::TWO_PI * i / 11;
		v[i].Set(std::cos(a) * 5.0f, std::sin(a) * 5.0f, 2.0f);
		// All 11 points would average to the middle of the circle. Without the last one the
		// average lies 0.5 away from it, so a centre that still counted the dropped point would be
		// caught.
		if (i < 10) {
			sum += v[i];
		}
	}
	kaTraceModel trm;
	EXPECT_TRUE(trm.SetupPolygon(v, 11));
	EXPECT_EQ(Common().prints, std::vector<std::string>{ "WARNING: kaTraceModel::SetupPolygon: too many vertices\n" });
	EXPECT_EQ(trm.vertexCount, 10);
	EXPECT_EQ(trm.edgeCount, 10);
	EXPECT_EQ(trm.polygonCount, 2);
	EXPECT_EQ(trm.vertices[9], v[9]);
	EXPECT_TRUE(trm.centerOffset.Compare(sum * 0.1f, 1e-5f));

	// The winding form goes through the same clamp.
	kaWinding w(11);
	for (int i = 0; i < 11; i++) {
		w.AppendPoint(v[i]);
	}
	// Removes the warning of the first build, so the count below belongs to the winding form
	// alone.
	Common().Clear();
	kaTraceModel fromWinding;
	EXPECT_TRUE(fromWinding.SetupPolygon(w));
	EXPECT_EQ(Common().prints.size(), 1u);
	fromWinding.ClearUnused();
	trm.ClearUnused();
	EXPECT_EQ(std::memcmp(&fromWinding, &trm, sizeof(trm)), 0);
}

TEST_F(TraceModelTest, PolygonOfFewerThanThreePointsIsRefused) {
	kaTraceModel trm;
	// Starting from a filled box shows that a refusal leaves the record untouched, down to the
	// byte.
	trm.SetupBox(2.0f);
	const kaTraceModel before = trm;
	const kaVec3 v[2] = { kaVec3(0, 0, 0), kaVec3(1, 0, 0) };
	EXPECT_FALSE(trm.SetupPolygon(v, 2));
	EXPECT_FALSE(trm.SetupPolygon(v, 0));
	EXPECT_FALSE(trm.SetupPolygon(nullptr, 5));
	kaWinding w(2);
	w.AppendPoint(v[0]);
	w.AppendPoint(v[1]);
	EXPECT_FALSE(trm.SetupPolygon(w));
	EXPECT_EQ(std::memcmp(&trm, &before, sizeof(trm)), 0);
	// One warning for each of the four refused calls, the null pointer included.
	ASSERT_EQ(Common().prints.size(), 4u);
	EXPECT_EQ(Common().prints[0], "WARNING: kaTraceModel::SetupPolygon: too few vertices\n");
}

TEST_F(TraceModelTest, VolumeFromPolygonIsAClosedSlabBehindTheFace) {
	const kaTraceModel tri = Triangle();
	kaTraceModel vol;
	ASSERT_TRUE(tri.VolumeFromPolygon(vol, 1.0f));
	EXPECT_EQ(vol.shape, TRM_SHAPE_POLYGONVOLUME);
	// The bounds are left as copied from the polygon, so they are not checked.
	CheckClosedSolid(vol, 6, 9, 5, false);
	// Vertex n + i is the copy of vertex i moved against the face normal, so 4 is corner 1 lowered
	// from z = 0 to -1.
	EXPECT_EQ(vol.vertices[4], kaVec3(4, 0, -1));
	EXPECT_EQ(vol.polygons[1].dist, 1.0f);
	// The model's own bounds and centre stay the polygon's.
	EXPECT_EQ(vol.bounds[0].z, 0.0f);
	EXPECT_FALSE(vol.convex);
	EXPECT_EQ(std::memcmp(&vol.centerOffset, &tri.centerOffset, sizeof(kaVec3)), 0);
}

TEST_F(TraceModelTest, VolumeFromPolygonRefusesWhatIsNotAPolygon) {
	kaTraceModel box;
	box.SetupBox(2.0f);
	kaTraceModel out;
	// Starts out filled, so the zero counts below can only come from the refusal. Unlike a refused
	// SetupPolygon, a refused extrusion empties its target.
	out.SetupOctahedron(1.0f);
	EXPECT_FALSE(box.VolumeFromPolygon(out, 1.0f));
	EXPECT_EQ(out.shape, TRM_SHAPE_INVALID);
	EXPECT_EQ(out.vertexCount, 0);
	EXPECT_EQ(out.polygonCount, 0);

	// A polygon record too large to extrude within the tables.
	kaTraceModel big = Triangle();
	// Written by hand because SetupPolygon stops at 10 points. Extruding 12 corners would take 24
	// vertices and 36 edges.
	big.vertexCount = big.edgeCount = big.polygons[0].edgeCount = big.polygons[1].edgeCount = 12;
	EXPECT_FALSE(big.VolumeFromPolygon(out, 1.0f));
	EXPECT_EQ(Common().prints.size(), 2u);
}

TEST_F(TraceModelTest, SharpEdgesOfAThinSlab) {
	// The 5.7 degree corner at the origin makes the only sharp edge: the upright one there.
	const kaVec3 v[3] = { kaVec3(0, 0, 0), kaVec3(10, 0, 0), kaVec3(10, 1, 0) };
	kaTraceModel tri;
	ASSERT_TRUE(tri.SetupPolygon(v, 3));
	kaTraceModel vol;
	ASSERT_TRUE(tri.VolumeFromPolygon(vol, 0.5f));
	EXPECT_EQ(vol.GenerateEdgeNormals(), 1);
	CheckEdgeNormalsOutward(vol);
	// Edges 1 to 3 and 4 to 6 are the two outlines, and the uprights follow from 7.
	const trmEdge_t &upright = vol.edges[2 * 3 + 1]; // from vertex 0 to its moved copy
	EXPECT_NEAR(upright.normal.Length(), 3.3333333f, 1e-4f);
	// Points out of the tip towards -x, and has no z part because both faces that meet here are
	// upright.
	EXPECT_LT(upright.normal.x, 0.0f);
	EXPECT_NEAR(upright.normal.z, 0.0f, 1e-5f);
}

TEST_F(TraceModelTest, ConvexityTest) {
	kaTraceModel trm;
	trm.SetupOctahedron(4.0f);
	// Cleared by hand, so that the test has to set the flag itself.
	trm.convex = false;
	trm.TestConvexity();
	EXPECT_TRUE(trm.convex);
	// A vertex pushed out past its neighbours' planes.
	trm.vertices[4].z += 1.0f;
	// The polygons still hold the planes of the unmoved solid, so the raised vertex no longer lies
	// on the faces that use it.
	trm.TestConvexity();
	EXPECT_FALSE(trm.convex);
}

}

}  // namespace VELMOR_FILE_SCOPE
