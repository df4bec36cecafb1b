#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Surface.h"
#include "SurfaceFixtures.h"
#include "lib/math/Math.h"
#include "support/FakeCommon.h"

#include "lib/math/MathNames.h"

namespace VELMOR_FILE_SCOPE {

namespace {

kaSurface MakeTetrahedron(const kaVec3 &apex) {
	const std::vector<kaVec3> pts = { kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0), apex };
	const std::vector<int> tris = { 0, 1, 2, 0, 1, 3, 1, 2, 3, 2, 0, 3 };
	return MakeSurface(pts, OrientOutward(pts, tris, kaVec3(0.25f, 0.25f, 0.25f)));
}

// Checks the edge table against an independent count of the triangles' edges.
void ExpectEdgeTableMatches(const kaSurface &s) {
	ASSERT_EQ(s.edgeIndexes.Num(), s.indexes.Num());
	ASSERT_GE(s.edges.Num(), 1);
	EXPECT_EQ(s.edges[0].verts[0], 0);
	EXPECT_EQ(s.edges[0].verts[1], 0);
	EXPECT_EQ(s.edges[0].tris[0], 0);
	EXPECT_EQ(s.edges[0].tris[1], 0);

	std::map<std::pair<int, int>, int> distinct;
	for (int i = 0; i + 2 < s.indexes.Num(); i += 3) {
		for (int k = 0; k < 3; k++) {
			const int a = s.indexes[i + k];
			const int b = s.indexes[i + (k + 1) % 3];
			distinct[{ std::min(a, b), std::max(a, b) }]++;

			const int e = s.edgeIndexes[i + k];
			ASSERT_NE(e, 0);
			const surfaceEdge_s &edge = s.edges[std::abs(e)];
			EXPECT_EQ(edge.verts[0], std::min(a, b));
			EXPECT_EQ(edge.verts[1], std::max(a, b));
			EXPECT_EQ(e > 0, a == edge.verts[0]);
			EXPECT_EQ(edge.tris[e > 0 ? 0 : 1], i);
		}
	}
	EXPECT_EQ(s.edges.Num(), static_cast<int>(distinct.size()) + 1);
	for (int n = 1; n < s.edges.Num(); n++) {
		EXPECT_LE(s.edges[n].verts[0], s.edges[n].verts[1]);
		for (int t : s.edges[n].tris) {
			EXPECT_TRUE(t == -1 || t % 3 == 0) << t;
		}
	}
}

class SurfaceTest : public LibTest {};

} // namespace

TEST_F(SurfaceTest, SingleTriangleEdgeTable) {
	const kaSurface s = MakeSurface({ kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) }, { 0, 1, 2 });
	ASSERT_EQ(s.edges.Num(), 4);
	ExpectEdgeTableMatches(s);
	for (int n = 1; n < 4; n++) {
		const int *t = s.edges[n].tris;
		EXPECT_TRUE((t[0] == 0 && t[1] == -1) || (t[0] == -1 && t[1] == 0));
	}
	// Edge 2 -> 0 runs from the larger vertex: a negative entry.
	EXPECT_GT(s.edgeIndexes[0], 0);
	EXPECT_LT(s.edgeIndexes[2], 0);
	EXPECT_FALSE(s.IsClosed());
	EXPECT_TRUE(s.IsConnected());
}

TEST_F(SurfaceTest, CubeIsClosedConnectedPolytope) {
	const kaSurface cube = MakeCube();
	EXPECT_EQ(cube.edges.Num(), 19);
	ExpectEdgeTableMatches(cube);
	EXPECT_TRUE(cube.IsClosed());
	EXPECT_TRUE(cube.IsConnected());
	EXPECT_TRUE(cube.IsPolytope(0.0f));

	// Turned inside out it is still closed but no longer convex as seen by its planes.
	kaSurface inverted = cube;
	for (int i = 0; i < inverted.indexes.Num(); i += 3) {
		std::swap(inverted.indexes[i + 1], inverted.indexes[i + 2]);
	}
	inverted.GenerateEdgeIndexes();
	EXPECT_TRUE(inverted.IsClosed());
	EXPECT_FALSE(inverted.IsPolytope(0.0f));

	// One face missing: open.
	kaSurface open = cube;
	open.indexes.SetNum(30);
	open.GenerateEdgeIndexes();
	EXPECT_FALSE(open.IsClosed());
	EXPECT_FALSE(open.IsPolytope(0.0f));
	EXPECT_TRUE(open.IsConnected());
}

TEST_F(SurfaceTest, PolytopeWithinEpsilon) {
	EXPECT_TRUE(MakeTetrahedron(kaVec3(0, 0, 1)).IsPolytope(0.0f));

	// Raising corner 5 of the top face lifts it 0.05 in front of the top triangle it is not in.
	kaSurface dented = MakeCube();
	dented.verts[5].xyz.z = 1.05f;
	dented.GenerateEdgeIndexes();
	EXPECT_FALSE(dented.IsPolytope(0.01f));
	EXPECT_TRUE(dented.IsPolytope(0.1f));
}

TEST_F(SurfaceTest, ConnectivityAndEmptySurfaces) {
	const kaSurface two = MakeSurface(
		{ kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(5, 0, 0), kaVec3(6, 0, 0), kaVec3(5, 1, 0) },
		{ 0, 1, 2, 3, 4, 5 });
	EXPECT_FALSE(two.IsConnected());

	const kaSurface empty = MakeSurface({}, {});
	EXPECT_EQ(empty.edges.Num(), 1);
	EXPECT_FALSE(empty.IsConnected());
	EXPECT_TRUE(empty.IsClosed());
	EXPECT_TRUE(empty.IsPolytope(0.0f));
	EXPECT_EQ(empty.PlaneDistance(kaPlane(0, 0, 1, 0)), kaMath::INFINITY);
	EXPECT_EQ(empty.PlaneSide(kaPlane(0, 0, 1, 0), 0.1f), PLANESIDE_ON);
	float scale = 0.0f;
	EXPECT_FALSE(empty.RayIntersection(kaVec3(0, 0, 0), kaVec3(1, 0, 0), scale, false));

	// A trailing partial triangle forms no edges.
	const kaSurface ragged = MakeSurface({ kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) }, { 0, 1, 2, 0, 1 });
	EXPECT_EQ(ragged.edges.Num(), 4);
	EXPECT_EQ(ragged.edgeIndexes.Num(), 5);
	EXPECT_EQ(ragged.edgeIndexes[3], 0);
	EXPECT_TRUE(ragged.IsConnected());
}

TEST_F(SurfaceTest, LargeGridUsesHeapScratch) {
	// Enough vertices, edges and triangles that every scratch array leaves the stack.
	const int n = 40;
	std::vector<kaVec3> pts;
	std::vector<int> tris;
	for (int y = 0; y < n; y++) {
		for (int x = 0; x < n; x++) {
			pts.emplace_back(float(x), float(y), 0.0f);
		}
	}
	for (int y = 0; y + 1 < n; y++) {
		for (int x = 0; x + 1 < n; x++) {
			const int v = y * n + x;
			tris.insert(tris.end(), { v, v + 1, v + n + 1, v, v + n + 1, v + n });
		}
	}
	const kaSurface grid = MakeSurface(pts, tris);
	ExpectEdgeTableMatches(grid);
	EXPECT_TRUE(grid.IsConnected());
	EXPECT_FALSE(grid.IsClosed());
	float scale = 0.0f;
	ASSERT_TRUE(grid.RayIntersection(kaVec3(10.3f, 20.6f, 4.0f), kaVec3(0, 0, -2), scale, false));
	EXPECT_FLOAT_EQ(scale, 2.0f);
}

TEST_F(SurfaceTest, BadVertexNumberIsAnErrorThatKeepsTheTable) {
	kaSurface s = MakeSurface({ kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) }, { 0, 1, 2 });
	s.indexes.Append(0);
	s.indexes.Append(2);
	s.indexes.Append(3);
	EXPECT_THROW(s.GenerateEdgeIndexes(), kaException);
	EXPECT_EQ(s.edges.Num(), 4);
	EXPECT_EQ(s.edgeIndexes.Num(), 3);

	s.indexes[5] = -1;
	EXPECT_THROW(s.GenerateEdgeIndexes(), kaException);
}

TEST_F(SurfaceTest, FindEdgeSigns) {
	const kaSurface cube = MakeCube();
	const struct {
		int a, b;
		bool exists;
	} cases[] = {
		{ 0, 1, true }, { 1, 0, true }, { 0, 3, true }, { 3, 0, true }, { 0, 7, false }, { 2, 2, false }, { 0, 0, false },
	};
	for (const auto &c : cases) {
		const int e = cube.FindEdge(c.a, c.b);
		if (!c.exists) {
			EXPECT_EQ(e, 0) << c.a << " " << c.b;
			continue;
		}
		ASSERT_NE(e, 0) << c.a << " " << c.b;
		EXPECT_EQ(e > 0, c.a < c.b);
		EXPECT_EQ(cube.edges[std::abs(e)].verts[0], std::min(c.a, c.b));
		EXPECT_EQ(cube.edges[std::abs(e)].verts[1], std::max(c.a, c.b));
		EXPECT_EQ(cube.FindEdge(c.b, c.a), -e);
	}
}

TEST_F(SurfaceTest, PlaneDistanceAndSide) {
	const kaSurface cube = MakeCube();
	const struct {
		kaPlane plane;
		float distance;
		int side;
	} cases[] = {
		{ kaPlane(0, 0, 1, 5), 5.0f, PLANESIDE_FRONT },     // z = -5, cube wholly in front
		{ kaPlane(0, 0, 1, -3), -2.0f, PLANESIDE_BACK },    // z = 3, the nearest corner 2 behind
		{ kaPlane(0, 0, 1, -0.5f), 0.0f, PLANESIDE_CROSS }, // through the middle
		{ kaPlane(0, 0, -1, 0), 0.0f, PLANESIDE_BACK },     // touching the bottom face from in front
		{ kaPlane(0, 0, 1, 0.05f), 0.05f, PLANESIDE_FRONT },
	};
	for (const auto &c : cases) {
		EXPECT_FLOAT_EQ(cube.PlaneDistance(c.plane), c.distance) << c.plane.ToString();
		EXPECT_EQ(cube.PlaneSide(c.plane, 0.01f), c.side) << c.plane.ToString();
	}
	// Within epsilon of the plane counts as on it.
	const kaSurface flat = MakeSurface({ kaVec3(0, 0, 0.05f), kaVec3(1, 0, -0.05f), kaVec3(0, 1, 0) }, { 0, 1, 2 });
	EXPECT_EQ(flat.PlaneSide(kaPlane(0, 0, 1, 0), 0.1f), PLANESIDE_ON);
	EXPECT_EQ(flat.PlaneSide(kaPlane(0, 0, 1, 0), 0.01f), PLANESIDE_CROSS);
}

TEST_F(SurfaceTest, RayIntersectionThroughCube) {
	const kaSurface cube = MakeCube();
	const struct {
		kaVec3 start, dir;
		bool backSideOnly;
		bool hit;
		float scale;
	} cases[] = {
		// Entering through x = 0 (front to back), leaving through x = 1 (back to front).
		{ kaVec3(-1, 0.3f, 0.6f), kaVec3(1, 0, 0), false, true, 1.0f },
		{ kaVec3(-1, 0.3f, 0.6f), kaVec3(1, 0, 0), true, true, 2.0f },
		{ kaVec3(-1, 0.3f, 0.6f), kaVec3(2, 0, 0), false, true, 0.5f },
		// Exactly through the diagonal two triangles of a face share: one of them takes it.
		{ kaVec3(-1, 0.5f, 0.5f), kaVec3(1, 0, 0), false, true, 1.0f },
		// The nearest hit may lie behind the start.
		{ kaVec3(0.2f, 0.3f, 0.6f), kaVec3(1, 0, 0), false, true, -0.2f },
		{ kaVec3(-1, 0.3f, 0.6f), kaVec3(0, 1, 0), false, false, 0.0f },   // beside the cube
	};
	for (const auto &c : cases) {
		float scale = 0.0f;
		EXPECT_EQ(cube.RayIntersection(c.start, c.dir, scale, c.backSideOnly), c.hit) << c.start.ToString();
		if (c.hit) {
			EXPECT_NEAR(scale, c.scale, 1e-6f) << c.start.ToString();
		} else {
			EXPECT_EQ(scale, kaMath::INFINITY);
		}
	}

	// A ray lying in a triangle's plane never takes that triangle's hit.
	const kaSurface tri = MakeSurface({ kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) }, { 0, 1, 2 });
	float scale = 0.0f;
	EXPECT_FALSE(tri.RayIntersection(kaVec3(-1, 0.2f, 0), kaVec3(1, 0, 0), scale, false));
	EXPECT_FALSE(tri.RayIntersection(kaVec3(0.2f, 0.2f, 0), kaVec3(0, 1, 0), scale, false));
	ASSERT_TRUE(tri.RayIntersection(kaVec3(0.2f, 0.2f, 3), kaVec3(0, 0, -1), scale, false));
	EXPECT_FLOAT_EQ(scale, 3.0f);
}

TEST_F(SurfaceTest, LineIntersectionSegments) {
	const kaSurface cube = MakeCube();
	const struct {
		kaVec3 start, end;
		bool hit;
	} cases[] = {
		{ kaVec3(-1, 0.3f, 0.6f), kaVec3(0, 0.3f, 0.6f), true },     // ends exactly on the face
		{ kaVec3(-1, 0.3f, 0.6f), kaVec3(-0.1f, 0.3f, 0.6f), false }, // stops short
		{ kaVec3(-1, 0.3f, 0.6f), kaVec3(2, 0.3f, 0.6f), true },
		{ kaVec3(-1, 2, 0.6f), kaVec3(2, 2, 0.6f), false },
		// From just inside out through x = 1: the face behind the start is nearer on the line,
		// but the segment still leaves the cube.
		{ kaVec3(0.1f, 0.3f, 0.6f), kaVec3(3, 0.3f, 0.6f), true },
		{ kaVec3(0.2f, 0.3f, 0.6f), kaVec3(0.8f, 0.3f, 0.6f), false }, // wholly inside
	};
	for (const auto &c : cases) {
		EXPECT_EQ(cube.LineIntersection(c.start, c.end, false), c.hit) << c.start.ToString() << " " << c.end.ToString();
		EXPECT_EQ(cube.LineIntersection(c.start, c.end, true), c.hit) << c.start.ToString() << " " << c.end.ToString();
	}
}

}  // namespace VELMOR_FILE_SCOPE
