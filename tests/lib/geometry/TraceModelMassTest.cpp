/*
 * Builds trace models from the standard setups and from random hulls, then compares what their
 * methods report with values worked out separately. RandomHulls draws points, BuildHull turns them
 * into outward-wound triangles, HullTraceModel fills the model's tables from those, and
 * ExpectMatchesOracle compares the result with OracleMass. The vertex numbering of a Hull must
 * match that of its model, since the face list is reused after the model has been moved. Edge
 * numbers start at 1 and carry a sign for the walking direction, a convention that the hull
 * builder, the shrink test and the silhouette tests depend on.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Double3.h"
#include "TraceModelEdges.h"

#include "lib/geometry/TraceModel.h"
#include "lib/math/Matrix.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

/*
	Transforms, checks, silhouettes and mass properties of trace models. Mass properties of random
	convex hulls are checked against an independent double-precision sum over the tetrahedra the
	hull's faces make with the origin.
*/

namespace {

class TraceModelMassTest : public LibTest {};

// The inertia tensor is taken about the centre of mass, not about the origin.
struct MassOracle {
	double mass;
	D3 center;
	double inertia[3][3];
};

// Unit density. Faces are triangles (a, b, c) wound counter-clockwise seen from outside.
MassOracle OracleMass(const std::vector<D3> &pts, const std::vector<std::array<int, 3>> &faces) {
	double volume = 0.0;
	D3 first{ 0, 0, 0 };
	double second[3][3] = {};
	for (const auto &f : faces) {
		const D3 &a = pts[f[0]];
		const D3 &b = pts[f[1]];
		const D3 &c = pts[f[2]];
		// Six times the signed volume of the tetrahedron (origin, a, b, c). Faces that look
		// towards the origin count negatively, so the sum is right even when the origin is outside
		// the hull.
		const double det = a.Dot(b.Cross(c));
		volume += det / 6.0;
		const D3 s = a + b + c;
		// A tetrahedron's centroid is (0 + a + b + c) / 4; times its volume det / 6 this gives s *
		// det / 24.
		first = first + s * (det / 24.0);
		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				// Integral of x_i * x_j over the tetrahedron. For the unit corner (a, b, c along
				// the axes, det = 1), x * x gives (1 + 1) / 120 = 1/60 and x * y gives 1/120.
				second[i][j] += det / 120.0 * (a[i] * a[j] + b[i] * b[j] + c[i] * c[j] + s[i] * s[j]);
			}
		}
	}
	MassOracle r{};
	r.mass = volume;
	// Needs a hull with volume; a flat one would divide by zero.
	r.center = first * (1.0 / volume);
	const double trace = second[0][0] + second[1][1] + second[2][2];
	const double c2 = r.center.Dot(r.center);
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			const double delta = i == j ? 1.0 : 0.0;
			// The bracket is the inertia tensor about the origin. The parallel axis theorem then
			// takes off the part caused by the distance to the centre of mass.
			r.inertia[i][j] = (trace * delta - second[i][j]) - volume * (c2 * delta - r.center[i] * r.center[j]);
		}
	}
	return r;
}

// Faces index into points, which holds only vertices used by some face.
struct Hull {
	std::vector<kaVec3> points;
	std::vector<std::array<int, 3>> faces;
};

// Brute-force hull of points in general position: every triple with all other points strictly
// behind its plane is a face. False when the points are too close to degenerate.
bool BuildHull(const std::vector<kaVec3> &in, Hull &hull) {
	// The hull passed in must be empty: points are appended and their numbers taken from its size.
	std::vector<D3> p;
	for (const kaVec3 &v : in) {
		p.push_back(D3(v));
	}
	const int n = static_cast<int>(p.size());
	std::vector<std::array<int, 3>> faces;
	for (int i = 0; i < n; i++) {
		for (int j = i + 1; j < n; j++) {
			for (int k = j + 1; k < n; k++) {
				D3 normal = (p[j] - p[i]).Cross(p[k] - p[i]);
				const double len = std::sqrt(normal.Dot(normal));
				// Three nearly collinear points give no usable plane, so the whole set is
				// rejected.
				if (len < 1e-3) {
					return false;
				}
				normal = normal * (1.0 / len);
				int front = 0, back = 0;
				for (int m = 0; m < n; m++) {
					if (m == i || m == j || m == k) {
						continue;
					}
					const double d = normal.Dot(p[m] - p[i]);
					// A fourth point almost on the plane would make the side test a matter of
					// rounding, or the face more than a triangle.
					if (std::fabs(d) < 1e-3) {
						return false;
					}
					(d > 0 ? front : back)++;
				}
				// With nothing in front, the normal of (i, j, k) already points outwards and the
				// order is kept.
				if (front == 0) {
					faces.push_back({ i, j, k });
				} else if (back == 0) {
					// Everything is in front, so the normal points inwards; swapping two vertices
					// reverses the winding.
					faces.push_back({ i, k, j });
				}
			}
		}
	}
	// Renumber so that only hull vertices remain.
	std::map<int, int> remap;
	for (auto &f : faces) {
		// Each face entry is rewritten through the reference, from an input number to a hull
		// number given in order of first use.
		for (int &v : f) {
			auto it = remap.find(v);
			if (it == remap.end()) {
				it = remap.emplace(v, static_cast<int>(hull.points.size())).first;
				hull.points.push_back(in[v]);
			}
			v = it->second;
		}
	}
	hull.faces = faces;
	// Fewer than four triangles cannot enclose a volume.
	return faces.size() >= 4;
}

kaTraceModel HullTraceModel(const Hull &hull) {
	kaTraceModel trm;
	trm.shape = TRM_SHAPE_CUSTOM;
	trm.vertexCount = static_cast<int>(hull.points.size());
	trm.bounds.Clear();
	kaVec3 sum(0, 0, 0);
	for (int i = 0; i < trm.vertexCount; i++) {
		trm.vertices[i] = hull.points[i];
		trm.bounds.AddPoint(hull.points[i]);
		sum += hull.points[i];
	}
	// The mean of the vertices, which in general is not the centre of mass.
	trm.centerOffset = sum * (1.0f / trm.vertexCount);
	std::map<std::pair<int, int>, int> edgeOf;
	trm.edgeCount = 0;
	trm.polygonCount = 0;
	for (const auto &f : hull.faces) {
		trmPolygon_t &poly = trm.polygons[trm.polygonCount++];
		poly.edgeCount = 3;
		poly.bounds.Clear();
		for (int i = 0; i < 3; i++) {
			const int a = f[i];
			const int b = f[(i + 1) % 3];
			// With all faces wound the same way, two neighbours walk their common edge in opposite
			// directions, so the reversed pair is looked up. If face (0, 1, 2) stored 0 -> 1 as
			// edge 1, face (1, 0, 3) finds it and records -1.
			auto it = edgeOf.find({ b, a });
			if (it != edgeOf.end()) {
				poly.edgeNumbers[i] = -it->second;
			} else {
				// Counting up first leaves entry 0 unused; edge number 0 could not carry a sign.
				trm.edgeCount++;
				trm.edges[trm.edgeCount].vertexNums[0] = a;
				trm.edges[trm.edgeCount].vertexNums[1] = b;
				edgeOf[{ a, b }] = trm.edgeCount;
				poly.edgeNumbers[i] = trm.edgeCount;
			}
			poly.bounds.AddPoint(trm.vertices[a]);
		}
		const kaVec3 &v0 = trm.vertices[f[0]];
		// Relies on the outward winding from BuildHull: the cross product of the two sides points
		// out of the hull.
		poly.normal = (trm.vertices[f[1]] - v0).Cross(trm.vertices[f[2]] - v0);
		poly.normal.Normalize();
		poly.dist = poly.normal * v0;
	}
	// Runs after the loop because an edge normal depends on the finished planes of the two faces
	// at that edge.
	trm.GenerateEdgeNormals();
	trm.convex = true;
	return trm;
}

void ExpectMatchesOracle(const kaTraceModel &trm, const Hull &hull, const double tolerance) {
	std::vector<D3> pts;
	for (int i = 0; i < trm.vertexCount; i++) {
		// Vertices come from the model, not the hull, so that the oracle follows any rotation or
		// translation. Just the face list is taken from the hull.
		pts.push_back(D3(trm.vertices[i]));
	}
	const MassOracle expected = OracleMass(pts, hull.faces);
	float mass;
	kaVec3 center;
	kaMat3 inertia;
	// Density 1, to match the oracle.
	trm.GetMassProperties(1.0f, mass, center, inertia);
	EXPECT_NEAR(mass, expected.mass, tolerance);
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(center[i], expected.center[i], tolerance);
		for (int j = 0; j < 3; j++) {
			EXPECT_NEAR(inertia[i][j], expected.inertia[i][j], tolerance) << i << "," << j;
		}
	}
}

std::vector<Hull> RandomHulls(int count, unsigned seed) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
	// A triangulated hull of 10 points has at most 3 * 10 - 6 = 24 edges and 16 faces, which
	// bounds the tables HullTraceModel fills.
	std::uniform_int_distribution<int> numPoints(4, 10);
	std::vector<Hull> hulls;
	// Rejected point sets are redrawn, so the caller gets exactly count hulls.
	while (static_cast<int>(hulls.size()) < count) {
		std::vector<kaVec3> points(numPoints(rng));
		for (kaVec3 &p : points) {
			p.Set(coord(rng), coord(rng), coord(rng));
		}
		Hull hull;
		if (BuildHull(points, hull)) {
			hulls.push_back(hull);
		}
	}
	return hulls;
}

// An eps of 0 demands exact equality.
void ExpectVec(const kaVec3 &v, float x, float y, float z, float eps = 1e-5f) {
	EXPECT_NEAR(v.x, x, eps);
	EXPECT_NEAR(v.y, y, eps);
	EXPECT_NEAR(v.z, z, eps);
}

// Quarter turn about z for row vectors: (1, 0, 0) goes to (0, 1, 0).
const kaMat3 quarterTurnZ(0, 1, 0, -1, 0, 0, 0, 0, 1);

TEST_F(TraceModelMassTest, BoxMassProperties) {
	kaTraceModel trm;
	trm.SetupBox(2.0f);
	float mass;
	kaVec3 center;
	kaMat3 inertia;
	trm.GetMassProperties(1.0f, mass, center, inertia);
	EXPECT_NEAR(mass, 8.0f, 1e-5f);
	ExpectVec(center, 0, 0, 0);
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			// A cube of side 2 and mass 8 has 8 / 12 * (2^2 + 2^2) = 16/3 about each axis through
			// its centre, and no products of inertia.
			EXPECT_NEAR(inertia[i][j], i == j ? 16.0f / 3.0f : 0.0f, 1e-5f);
		}
	}

	// Far from the origin the centre moves and the tensor about it stays, up to float rounding.
	trm.SetupBox(kaBounds(kaVec3(9, -1, -1), kaVec3(11, 1, 1)));
	trm.GetMassProperties(2.0f, mass, center, inertia);
	EXPECT_NEAR(mass, 16.0f, 1e-4f);
	ExpectVec(center, 10, 0, 0, 1e-4f);
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			// Mass 16 at distance 10 adds 1600 to the moments about the origin, where a float
			// resolves about 1e-4. That leaves less precision for the remaining 32/3.
			EXPECT_NEAR(inertia[i][j], i == j ? 32.0f / 3.0f : 0.0f, 2e-3f);
		}
	}
}

TEST_F(TraceModelMassTest, DodecahedronVolumeMatchesClosedFormula) {
	// A regular dodecahedron with its cube vertices at +-1/phi has edge 2/phi^2.
	const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
	// The cube inside a dodecahedron has sides of phi times its edge, here 2 / phi, so the edge is
	// 2 / phi^2, about 0.764, and the volume about 3.416.
	const double edge = 2.0 / (phi * phi);
	const double regular = (15.0 + 7.0 * std::sqrt(5.0)) / 4.0 * edge * edge * edge;

	kaTraceModel trm;
	trm.SetupDodecahedron(2.0f);
	float mass;
	kaVec3 center;
	kaMat3 inertia;
	trm.GetMassProperties(1.0f, mass, center, inertia);
	EXPECT_NEAR(mass, regular, 1e-5 * regular);
	ExpectVec(center, 0, 0, 0);

	// Stretched bounds scale the volume per axis.
	trm.SetupDodecahedron(kaBounds(kaVec3(-1, -2, -3), kaVec3(3, 2, 5)));
	trm.GetMassProperties(1.0f, mass, center, inertia);
	// The half sizes are 2, 2 and 4 where the regular shape has 1, so the volume grows 16 times.
	EXPECT_NEAR(mass, regular * 2 * 2 * 4, 1e-5 * regular * 16);
	ExpectVec(center, 1, 0, 1, 1e-4f);
}

TEST_F(TraceModelMassTest, RandomHullsMatchTetrahedralSum) {
	for (const Hull &hull : RandomHulls(200, 12345)) {
		const kaTraceModel trm = HullTraceModel(hull);
		ASSERT_LE(trm.edgeCount, MAX_TRM_EDGES);
		// The tetrahedral sum has meaning only for a closed surface, so this is required before
		// masses are compared.
		ASSERT_TRUE(trm.IsClosedSurface());
		ASSERT_TRUE(trm.Verify());
		ExpectMatchesOracle(trm, hull, 1e-4);
	}
}

TEST_F(TraceModelMassTest, RotatedAndTranslatedHullsMatchTetrahedralSum) {
	kaMat3 rotation;
	rotation.Identity();
	// The axis has unit length: 0.2304 + 0.36 + 0.4096 = 1.
	rotation.RotateArbitrary(kaVec3(0.48f, -0.6f, 0.64f), 37.0f);
	const kaVec3 offset(3.0f, -2.0f, 1.5f);
	for (const Hull &hull : RandomHulls(50, 777)) {
		kaTraceModel trm = HullTraceModel(hull);
		const kaVec3 centerOffset = trm.centerOffset;
		trm.Rotate(rotation);
		for (int i = 0; i < trm.vertexCount; i++) {
			const kaVec3 &p = hull.points[i];
			for (int k = 0; k < 3; k++) {
				// Vectors are rows multiplied from the left, so component k gathers column k of
				// the matrix.
				const double expected = double(p.x) * rotation[0][k] + double(p.y) * rotation[1][k] + double(p.z) * rotation[2][k];
				EXPECT_NEAR(trm.vertices[i][k], expected, 1e-6);
			}
		}
		EXPECT_TRUE(trm.Verify());
		// Rotate turns the vertices about the origin but leaves centerOffset as it was; callers
		// that need it turned must do so themselves.
		EXPECT_EQ(trm.centerOffset, centerOffset);
		ExpectMatchesOracle(trm, hull, 1e-4);

		trm.Translate(offset);
		EXPECT_TRUE(trm.Verify());
		// The offset adds larger terms that cancel again, so the tolerance is ten times wider than
		// before the move.
		ExpectMatchesOracle(trm, hull, 1e-3);
	}
}

TEST_F(TraceModelMassTest, PolygonMassUsesUnitSlabBehindIt) {
	const kaVec3 square[4] = { kaVec3(-1, -1, 2), kaVec3(1, -1, 2), kaVec3(1, 1, 2), kaVec3(-1, 1, 2) };
	kaTraceModel trm;
	ASSERT_TRUE(trm.SetupPolygon(square, 4));
	float mass;
	kaVec3 center;
	kaMat3 inertia;
	trm.GetMassProperties(3.0f, mass, center, inertia);
	// Area 4 times thickness 1 times density 3.
	EXPECT_NEAR(mass, 12.0f, 1e-4f);
	// The square faces +z, so the slab lies below it.
	ExpectVec(center, 0, 0, 1.5f, 1e-4f);
	// Box 2 x 2 x 1 of mass 12: (12 / 12) * (2^2 + 1^2) about x and y, (12 / 12) * 8 about z.
	EXPECT_NEAR(inertia[0][0], 5.0f, 1e-3f);
	EXPECT_NEAR(inertia[1][1], 5.0f, 1e-3f);
	EXPECT_NEAR(inertia[2][2], 8.0f, 1e-3f);
}

TEST_F(TraceModelMassTest, EmptyOrUnusableShapesReportUnitMass) {
	kaTraceModel empty;
	// A polygon whose tables were filled beyond what a volume can hold.
	kaTraceModel tooBig;
	const kaVec3 tri[3] = { kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) };
	ASSERT_TRUE(tooBig.SetupPolygon(tri, 3));
	// The counts are raised together so that the model still looks like a two-sided polygon. A
	// volume with 11 sides would need 22 vertices, 33 edges and 13 polygons.
	tooBig.vertexCount = tooBig.edgeCount = tooBig.polygons[0].edgeCount = tooBig.polygons[1].edgeCount = 11;

	for (const kaTraceModel *trm : { &empty, &tooBig }) {
		// The outputs start with values that differ from the expected ones, so the checks show
		// that they are written.
		float mass = 0;
		kaVec3 center(5, 5, 5);
		kaMat3 inertia;
		inertia.Zero();
		trm->GetMassProperties(4.0f, mass, center, inertia);
		// The fallback mass is 1 whatever the density, here 4.
		EXPECT_EQ(mass, 1.0f);
		ExpectVec(center, 0, 0, 0, 0);
		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				EXPECT_EQ(inertia[i][j], i == j ? 1.0f : 0.0f);
			}
		}
	}
}

TEST_F(TraceModelMassTest, TranslateMovesEverything) {
	kaTraceModel trm;
	trm.SetupBox(kaBounds(kaVec3(-1, -2, -3), kaVec3(1, 2, 3)));
	trm.Translate(kaVec3(10, 20, 30));
	EXPECT_TRUE(trm.Verify());
	// Small whole numbers are exact in float, so no tolerance is needed.
	ExpectVec(trm.bounds[0], 9, 18, 27, 0);
	ExpectVec(trm.bounds[1], 11, 22, 33, 0);
	ExpectVec(trm.centerOffset, 10, 20, 30, 0);
	ExpectVec(trm.polygons[1].bounds[0], 9, 18, 33, 0); // top face
	// A plane distance grows by normal * translation: 3 + 30 for the top face, 1 + 10 for +x
	// below.
	EXPECT_FLOAT_EQ(trm.polygons[1].dist, 33.0f);
	EXPECT_FLOAT_EQ(trm.polygons[3].dist, 11.0f);
}

TEST_F(TraceModelMassTest, RotateKeepsCenterOffset) {
	kaTraceModel trm;
	trm.SetupBox(kaBounds(kaVec3(-1, -2, -3), kaVec3(1, 2, 3)));
	trm.Rotate(quarterTurnZ);
	// The turn maps (x, y) to (-y, x), so the x and y extents change places.
	ExpectVec(trm.bounds[0], -2, -1, -3);
	ExpectVec(trm.bounds[1], 2, 1, 3);
	EXPECT_TRUE(trm.Verify());
	// The +x face now faces +y.
	ExpectVec(trm.polygons[3].normal, 0, 1, 0);
	EXPECT_NEAR(trm.polygons[3].dist, 1.0f, 1e-6f);

	trm.SetupBox(kaBounds(kaVec3(4, -1, -1), kaVec3(6, 1, 1)));
	trm.Rotate(quarterTurnZ);
	// The bounds centre moves from (5, 0, 0) to (0, 5, 0) while centerOffset keeps the old value.
	ExpectVec(trm.centerOffset, 5, 0, 0, 0);
	ExpectVec(trm.bounds.GetCenter(), 0, 5, 0);
	// Edge normals are rebuilt for the new orientation: along the diagonal of their two faces.
	for (int e = 1; e <= trm.edgeCount; e++) {
		// Two perpendicular unit normals such as (1, 0, 0) and (0, 1, 0) add up to a vector of
		// length sqrt(2).
		EXPECT_NEAR(trm.edges[e].normal.Length(), std::sqrt(2.0f), 1e-5f);
	}
}

TEST_F(TraceModelMassTest, ShrinkSolidsMovesFacesInwards) {
	kaTraceModel box;
	box.SetupBox(4.0f);
	box.Shrink(1.0f);
	for (int i = 0; i < box.vertexCount; i++) {
		for (int k = 0; k < 3; k++) {
			EXPECT_NEAR(std::fabs(box.vertices[i][k]), 1.0f, 1e-6f) << i;
		}
	}

	// Octahedron vertices meet four faces and dodecahedron vertices three at oblique angles.
	kaTraceModel oct, dod;
	oct.SetupOctahedron(kaBounds(kaVec3(-2, -3, -4), kaVec3(2, 3, 4)));
	dod.SetupDodecahedron(6.0f);
	for (kaTraceModel *trm : { &oct, &dod }) {
		float before[MAX_TRM_POLYGONS];
		for (int i = 0; i < trm->polygonCount; i++) {
			before[i] = trm->polygons[i].dist;
		}
		trm->Shrink(0.5f);
		for (int i = 0; i < trm->polygonCount; i++) {
			// Each plane moves by the full amount along its own normal, however oblique the faces
			// at a vertex are.
			EXPECT_FLOAT_EQ(trm->polygons[i].dist, before[i] - 0.5f);
		}
		// Verify fails if a vertex is off its faces, so this shows that the vertices followed the
		// moved planes.
		EXPECT_TRUE(trm->Verify());
	}
}

TEST_F(TraceModelMassTest, ShrinkPolygonPullsLongEdgesOnly) {
	const kaVec3 rect[4] = { kaVec3(0, 0, 0), kaVec3(4, 0, 0), kaVec3(4, 1, 0), kaVec3(0, 1, 0) };
	const kaVec3 expected[4] = { kaVec3(1, 0, 0), kaVec3(3, 0, 0), kaVec3(3, 1, 0), kaVec3(1, 1, 0) };

	kaTraceModel trm;
	ASSERT_TRUE(trm.SetupPolygon(rect, 4));
	// The same polygon with its bottom edge stored the other way round and walked backwards.
	kaTraceModel flipped = trm;
	// The swap and both sign changes belong together; without one of them an edge loop would no
	// longer join end to end.
	std::swap(flipped.edges[1].vertexNums[0], flipped.edges[1].vertexNums[1]);
	flipped.polygons[0].edgeNumbers[0] = -1;
	flipped.polygons[1].edgeNumbers[3] = 1;

	for (kaTraceModel *t : { &trm, &flipped }) {
		// The edges of length 4 lose 1 at both ends. Those of length 1 have no room for that and
		// stay.
		t->Shrink(1.0f);
		for (int i = 0; i < 4; i++) {
			ExpectVec(t->vertices[i], expected[i].x, expected[i].y, expected[i].z);
		}
	}
}

TEST_F(TraceModelMassTest, ClearUnusedMakesEqualShapesByteEqual) {
	kaTraceModel fresh;
	fresh.SetupBox(kaBounds(kaVec3(-1, -2, -3), kaVec3(1, 2, 3)));
	// Every table of this one holds leftovers of a larger shape.
	kaTraceModel reused;
	// Ten sides mean 20 vertices, 30 edges and 12 polygons, while the box set up afterwards uses
	// 8, 12 and 6.
	reused.SetupCylinder(kaBounds(kaVec3(-5, -5, -5), kaVec3(5, 5, 5)), 10, true);
	// Entry 0 belongs to no edge, so it is dirtied by hand to see that ClearUnused reaches it too.
	reused.edges[0].normal.Set(1, 2, 3);
	reused.SetupBox(kaBounds(kaVec3(-1, -2, -3), kaVec3(1, 2, 3)));

	// Shows that the two models differ in memory at first; without this the equality below would
	// prove little.
	EXPECT_NE(std::memcmp(&fresh, &reused, sizeof(kaTraceModel)), 0);
	fresh.ClearUnused();
	reused.ClearUnused();
	EXPECT_EQ(std::memcmp(&fresh, &reused, sizeof(kaTraceModel)), 0);
	EXPECT_TRUE(fresh.Compare(reused));
	EXPECT_TRUE(fresh.Verify());
}

TEST_F(TraceModelMassTest, Compare) {
	kaTraceModel a, b;
	a.SetupBox(2.0f);
	b.SetupBox(2.0f);
	EXPECT_TRUE(a.Compare(b));
	b.SetupBox(3.0f);
	EXPECT_FALSE(a.Compare(b));
	b.SetupOctahedron(2.0f);
	EXPECT_FALSE(a.Compare(b));

	// Bones need their vertices compared: this move keeps the counts and bounds.
	a.SetupBone(10.0f, 4.0f);
	b.SetupBone(10.0f, 4.0f);
	EXPECT_TRUE(a.Compare(b));
	b.vertices[0].x = 0.1f;
	EXPECT_FALSE(a.Compare(b));

	a.centerOffset.x += 1e-3f;
	// Copying also undoes the moved vertex, so centerOffset is the one difference left for the
	// last check.
	b = a;
	EXPECT_TRUE(a.Compare(b));
	b.centerOffset.x += 1e-3f;
	EXPECT_FALSE(a.Compare(b));
}

TEST_F(TraceModelMassTest, StandardShapesAreClosedAndPlanar) {
	const kaBounds bounds(kaVec3(-1, -2, -3), kaVec3(2, 3, 4));
	const kaVec3 tri[3] = { kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) };
	kaTraceModel shapes[8];
	shapes[0].SetupBox(bounds);
	shapes[1].SetupOctahedron(bounds);
	shapes[2].SetupDodecahedron(bounds);
	shapes[3].SetupCylinder(bounds, 7, false);
	shapes[4].SetupCone(bounds, 9);
	shapes[5].SetupBone(10.0f, 3.0f);
	ASSERT_TRUE(shapes[6].SetupPolygon(tri, 3));
	ASSERT_TRUE(shapes[6].VolumeFromPolygon(shapes[7], 0.5f));
	for (int i = 0; i < 8; i++) {
		EXPECT_TRUE(shapes[i].IsClosedSurface()) << i;
		EXPECT_TRUE(shapes[i].Verify()) << i;
	}

	// One face missing leaves its edges used once.
	shapes[0].polygonCount--;
	EXPECT_FALSE(shapes[0].IsClosedSurface());
	// A vertex pulled off its faces.
	shapes[1].vertices[0].z += 0.01f;
	EXPECT_FALSE(shapes[1].Verify());
	// An empty model passes, having no polygon that could be violated.
	EXPECT_TRUE(kaTraceModel().Verify());
}

TEST_F(TraceModelMassTest, PolygonArea) {
	kaTraceModel trm;
	trm.SetupBox(kaBounds(kaVec3(0, 0, 0), kaVec3(2, 4, 6)));
	EXPECT_FLOAT_EQ(trm.GetPolygonArea(0), 8.0f);  // bottom, 2 x 4
	EXPECT_FLOAT_EQ(trm.GetPolygonArea(3), 24.0f); // +x, 4 x 6
	EXPECT_EQ(trm.GetPolygonArea(-1), 0.0f);
	// The count itself is already one past the last valid polygon number.
	EXPECT_EQ(trm.GetPolygonArea(trm.polygonCount), 0.0f);

	kaTraceModel dod;
	dod.SetupDodecahedron(2.0f);
	const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
	const double edge = 2.0 / (phi * phi);
	// Area of a regular pentagon with that edge, about 1.004.
	const double pentagon = std::sqrt(25.0 + 10.0 * std::sqrt(5.0)) / 4.0 * edge * edge;
	for (int i = 0; i < dod.polygonCount; i++) {
		EXPECT_NEAR(dod.GetPolygonArea(i), pentagon, 1e-5);
	}
}

TEST_F(TraceModelMassTest, BoxSilhouetteIsTopLoop) {
	kaTraceModel trm;
	trm.SetupBox(2.0f);
	int loop[MAX_TRM_EDGES];
	// Lowest-numbered edge first, then on round the top face from that edge's first vertex.
	const int expected[4] = { 5, -8, -7, -6 };

	ASSERT_EQ(trm.GetParallelProjectionSilhouetteEdges(kaVec3(0, 0, -1), loop), 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(loop[i], expected[i]) << i;
	}
	// Wipes the first answer, so the second call cannot pass on leftovers.
	std::memset(loop, 0, sizeof(loop));
	ASSERT_EQ(trm.GetProjectionSilhouetteEdges(kaVec3(0, 0, 100), loop), 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(loop[i], expected[i]) << i;
	}

	// One entry more than there are edges, as flags are indexed by edge numbers from 1.
	int flags[MAX_TRM_EDGES + 1] = {};
	loop[0] = 99;
	EXPECT_EQ(trm.GetOrderedSilhouetteEdges(flags, loop), 0);
	// Without flagged edges the output must stay untouched, which the marker 99 shows.
	EXPECT_EQ(loop[0], 99);
}

TEST_F(TraceModelMassTest, HullSilhouettesChainIntoLoops) {
	std::mt19937 rng(99);
	std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
	for (const Hull &hull : RandomHulls(50, 4242)) {
		const kaTraceModel trm = HullTraceModel(hull);
		const kaVec3 dir(coord(rng), coord(rng), coord(rng));
		// Places the viewpoint upstream of the direction, so both modes look at the hull from the
		// same side.
		const kaVec3 origin = dir * -20.0f;

		for (int mode = 0; mode < 2; mode++) {
			// Independently: edges between a face turned towards the viewer and one turned away.
			int facing[MAX_TRM_EDGES + 1] = {};
			for (int i = 0; i < trm.polygonCount; i++) {
				const trmPolygon_t &poly = trm.polygons[i];
				const kaVec3 &v = trm.vertices[StartVertex(trm, poly.edgeNumbers[0])];
				// In parallel mode a face is towards the viewer when its normal opposes the
				// direction. In point mode the line from the viewpoint to one of its vertices, any
				// of which would do, takes the direction's place.
				const bool towards = mode == 0 ? poly.normal * dir < 0.0f : (v - origin) * poly.normal < 0.0f;
				for (int j = 0; j < poly.edgeCount; j++) {
					// An edge is visited by two faces, so its total is 0, 1 or 2, and 1 marks the
					// silhouette.
					facing[std::abs(poly.edgeNumbers[j])] += towards ? 1 : 0;
				}
			}
			int expectedCount = 0;
			for (int e = 1; e <= trm.edgeCount; e++) {
				expectedCount += facing[e] == 1 ? 1 : 0;
			}

			int loop[MAX_TRM_EDGES];
			const int count = mode == 0 ? trm.GetParallelProjectionSilhouetteEdges(dir, loop)
										: trm.GetProjectionSilhouetteEdges(origin, loop);
			ASSERT_EQ(count, expectedCount);
			ASSERT_GE(count, 3);
			// The first edge is reported forwards, which allows loop[0] to be used directly as an
			// index below.
			ASSERT_GT(loop[0], 0);
			// After the first edge the chain runs from its first vertex round to its second.
			EXPECT_EQ(StartVertex(trm, loop[1]), trm.edges[loop[0]].vertexNums[0]);
			for (int i = 1; i + 1 < count; i++) {
				EXPECT_EQ(EndVertex(trm, loop[i]), StartVertex(trm, loop[i + 1]));
			}
			EXPECT_EQ(EndVertex(trm, loop[count - 1]), trm.edges[loop[0]].vertexNums[1]);
			for (int i = 0; i < count; i++) {
				EXPECT_EQ(facing[std::abs(loop[i])], 1);
			}
		}
	}
}

TEST_F(TraceModelMassTest, VolumeFromPolygonRefusesNonPolygons) {
	kaTraceModel box;
	box.SetupBox(2.0f);
	kaTraceModel out;
	// The output starts as a valid shape, so a refusal has to be seen to reset it.
	out.SetupOctahedron(1.0f);
	EXPECT_FALSE(box.VolumeFromPolygon(out, 1.0f));
	EXPECT_EQ(out.shape, TRM_SHAPE_INVALID);
	EXPECT_EQ(out.polygonCount, 0);

	const kaVec3 tri[3] = { kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) };
	kaTraceModel poly;
	ASSERT_TRUE(poly.SetupPolygon(tri, 3));
	poly.vertexCount = poly.edgeCount = poly.polygons[0].edgeCount = poly.polygons[1].edgeCount = 11;
	EXPECT_FALSE(poly.VolumeFromPolygon(out, 1.0f));
	EXPECT_EQ(out.shape, TRM_SHAPE_INVALID);
}

}

}  // namespace VELMOR_FILE_SCOPE
