#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Surface.h"
#include "SurfaceFixtures.h"
#include "lib/math/Math.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Unit square in z = 0, two triangles facing +z as FromPoints reads them (or -z when flipped).
kaSurface MakeSquare(float z, bool flipped) {
	std::vector<int> tris = { 0, 2, 1, 0, 3, 2 };
	if (flipped) {
		tris = { 0, 1, 2, 0, 2, 3 };
	}
	return MakeSurface({ kaVec3(0, 0, z), kaVec3(1, 0, z), kaVec3(1, 1, z), kaVec3(0, 1, z) }, tris);
}

double Area(const kaSurface &s) {
	double area = 0.0;
	for (int i = 0; i + 2 < s.indexes.Num(); i += 3) {
		const kaVec3 &a = s.verts[s.indexes[i]].xyz;
		const kaVec3 &b = s.verts[s.indexes[i + 1]].xyz;
		const kaVec3 &c = s.verts[s.indexes[i + 2]].xyz;
		area += 0.5 * (b - a).Cross(c - a).Length();
	}
	return area;
}

// Unit normal of each triangle, wound as the source wound it; splitting must keep it.
kaVec3 TriangleNormal(const kaSurface &s, int i) {
	kaVec3 n = (s.verts[s.indexes[i + 1]].xyz - s.verts[s.indexes[i]].xyz)
		.Cross(s.verts[s.indexes[i + 2]].xyz - s.verts[s.indexes[i]].xyz);
	n.Normalize();
	return n;
}

bool SameBytes(const kaDrawVert &a, const kaDrawVert &b) {
	return memcmp(&a, &b, sizeof(kaDrawVert)) == 0;
}

// Every vertex of the result is referenced, and every triangle names a vertex of the result.
void ExpectWellFormed(const kaSurface &s) {
	std::vector<bool> used(s.verts.Num(), false);
	ASSERT_EQ(s.indexes.Num() % 3, 0);
	for (int v : s.indexes) {
		ASSERT_GE(v, 0);
		ASSERT_LT(v, s.verts.Num());
		used[v] = true;
	}
	for (int v = 0; v < s.verts.Num(); v++) {
		EXPECT_TRUE(used[v]) << "vertex " << v << " unused";
	}
	EXPECT_EQ(s.edgeIndexes.Num(), s.indexes.Num());
}

// Each triangle as its corner positions, rotated to start at the smallest; sorted.
std::vector<std::vector<float>> Triangles(const kaSurface &s) {
	std::vector<std::vector<float>> out;
	for (int i = 0; i + 2 < s.indexes.Num(); i += 3) {
		std::vector<std::vector<float>> corners;
		for (int k = 0; k < 3; k++) {
			const kaVec3 &p = s.verts[s.indexes[i + k]].xyz;
			corners.push_back({ p.x, p.y, p.z });
		}
		const size_t first = std::min_element(corners.begin(), corners.end()) - corners.begin();
		std::vector<float> tri;
		for (size_t k = 0; k < 3; k++) {
			const auto &c = corners[(first + k) % 3];
			tri.insert(tri.end(), c.begin(), c.end());
		}
		out.push_back(tri);
	}
	std::sort(out.begin(), out.end());
	return out;
}

// Edges whose ends lie strictly on opposite sides: the cut vertices a cut must create.
int CountCutEdges(const kaSurface &s, const kaPlane &plane, float epsilon) {
	int n = 0;
	for (int e = 1; e < s.edges.Num(); e++) {
		const float d0 = plane.Distance(s.verts[s.edges[e].verts[0]].xyz);
		const float d1 = plane.Distance(s.verts[s.edges[e].verts[1]].xyz);
		if ((d0 > epsilon && d1 < -epsilon) || (d0 < -epsilon && d1 > epsilon)) {
			n++;
		}
	}
	return n;
}

class SurfaceSplitTest : public LibTest {};

using SurfacePtr = std::unique_ptr<kaSurface>;

} // namespace

TEST_F(SurfaceSplitTest, CubeSplitAtHalfHeight) {
	const kaSurface cube = MakeCube();
	const kaPlane plane(0, 0, 1, -0.5f);
	kaSurface *f = nullptr;
	kaSurface *b = nullptr;
	kaList<int> frontOn, backOn;
	ASSERT_EQ(cube.Split(plane, 0.01f, &f, &b, &frontOn, &backOn), PLANESIDE_CROSS);
	SurfacePtr front(f), back(b);
	ASSERT_TRUE(front && back);
	ExpectWellFormed(*front);
	ExpectWellFormed(*back);

	EXPECT_NEAR(Area(*front), 3.0, 1e-5);
	EXPECT_NEAR(Area(*back), 3.0, 1e-5);
	EXPECT_NEAR(Area(*front) + Area(*back), 6.0, 1e-5);

	// The four vertical edges are cut; the face diagonals that cross the plane too.
	int numCuts = 0;
	while (numCuts < front->verts.Num() && front->verts[numCuts].xyz.z == 0.5f) {
		numCuts++;
	}
	EXPECT_EQ(numCuts, 8);
	ASSERT_GE(back->verts.Num(), numCuts);
	for (int i = 0; i < numCuts; i++) {
		EXPECT_TRUE(SameBytes(front->verts[i], back->verts[i])) << i;
		EXPECT_EQ(back->verts[i].xyz.z, 0.5f);
	}
	// Cut vertices carry interpolated attributes.
	for (int i = 0; i < numCuts; i++) {
		EXPECT_FLOAT_EQ(front->verts[i].st.y, 0.5f);
		EXPECT_EQ(front->verts[i].color[0], 150);
	}
	// Only the source vertices of each side follow the cut vertices.
	EXPECT_EQ(front->verts.Num(), numCuts + 4);
	EXPECT_EQ(back->verts.Num(), numCuts + 4);
	for (int i = numCuts; i < front->verts.Num(); i++) {
		EXPECT_EQ(front->verts[i].xyz.z, 1.0f);
		EXPECT_EQ(back->verts[i].xyz.z, 0.0f);
	}

	// The on-plane edges of each side trace the square of the cut, length 4.
	for (const auto &side : { std::make_pair(front.get(), &frontOn), std::make_pair(back.get(), &backOn) }) {
		const kaSurface &s = *side.first;
		ASSERT_GT(side.second->Num(), 0);
		float length = 0.0f;
		for (int pos : *side.second) {
			ASSERT_GE(pos, 0);
			ASSERT_LT(pos, s.edgeIndexes.Num());
			const surfaceEdge_s &e = s.edges[std::abs(s.edgeIndexes[pos])];
			EXPECT_EQ(s.verts[e.verts[0]].xyz.z, 0.5f);
			EXPECT_EQ(s.verts[e.verts[1]].xyz.z, 0.5f);
			length += (s.verts[e.verts[0]].xyz - s.verts[e.verts[1]].xyz).Length();
		}
		EXPECT_NEAR(length, 4.0f, 1e-5f);
		// Each side is now open exactly along the cut.
		EXPECT_FALSE(s.IsClosed());
		EXPECT_TRUE(s.IsConnected());
	}

	// Triangles keep the facing of the faces they came from.
	for (const kaSurface *s : { front.get(), back.get() }) {
		for (int i = 0; i < s->indexes.Num(); i += 3) {
			kaVec3 mid = (s->verts[s->indexes[i]].xyz + s->verts[s->indexes[i + 1]].xyz + s->verts[s->indexes[i + 2]].xyz) * (1.0f / 3.0f);
			EXPECT_LT(TriangleNormal(*s, i) * (mid - kaVec3(0.5f, 0.5f, 0.5f)), 0.0f) << i;
		}
	}
}

TEST_F(SurfaceSplitTest, ClipMatchesSplitFront) {
	const kaPlane plane(0.3f, -0.2f, 0.9f, -0.55f);
	const kaSurface cube = MakeCube();
	kaSurface *f = nullptr;
	kaSurface *b = nullptr;
	ASSERT_EQ(cube.Split(plane, 0.01f, &f, &b, nullptr, nullptr), PLANESIDE_CROSS);
	SurfacePtr front(f), back(b);

	kaSurface clipped = cube;
	ASSERT_TRUE(clipped.ClipInPlace(plane, 0.01f, false));
	ExpectWellFormed(clipped);
	// The same triangles, possibly from another first corner, over the same vertices; the cut
	// vertices come first in both, in edge order.
	EXPECT_EQ(Triangles(clipped), Triangles(*front));
	ASSERT_EQ(clipped.verts.Num(), front->verts.Num());
	const int numCuts = CountCutEdges(cube, plane, 0.01f);
	EXPECT_GT(numCuts, 0);
	for (int i = 0; i < numCuts; i++) {
		EXPECT_TRUE(SameBytes(clipped.verts[i], front->verts[i])) << i;
	}
	EXPECT_NEAR(Area(clipped) + Area(*back), 6.0, 1e-4);
}

TEST_F(SurfaceSplitTest, WhollyOnOneSide) {
	const struct {
		kaPlane plane;
		int side;
	} cases[] = {
		{ kaPlane(0, 0, 1, 1), PLANESIDE_FRONT },
		{ kaPlane(0, 0, -1, -1), PLANESIDE_BACK },
		// Touching within epsilon still leaves it on one side.
		{ kaPlane(0, 0, 1, 0.005f), PLANESIDE_FRONT },
	};
	for (const auto &c : cases) {
		const kaSurface square = MakeSquare(0.0f, false);
		kaSurface *f = nullptr;
		kaSurface *b = nullptr;
		kaList<int> on;
		on.Append(42);
		ASSERT_EQ(square.Split(c.plane, 0.01f, &f, &b, &on, nullptr), c.side);
		SurfacePtr front(f), back(b);
		const kaSurface *copy = c.side == PLANESIDE_FRONT ? f : b;
		ASSERT_NE(copy, nullptr);
		EXPECT_EQ(c.side == PLANESIDE_FRONT ? b : f, nullptr);
		EXPECT_EQ(on.Num(), 0);
		ASSERT_EQ(copy->verts.Num(), 4);
		EXPECT_EQ(copy->indexes.Num(), 6);
		EXPECT_EQ(copy->edges.Num(), square.edges.Num());
		for (int i = 0; i < 4; i++) {
			EXPECT_TRUE(SameBytes(copy->verts[i], square.verts[i]));
		}

		kaSurface clipped = square;
		EXPECT_EQ(clipped.ClipInPlace(c.plane, 0.01f, false), c.side == PLANESIDE_FRONT);
		EXPECT_EQ(clipped.indexes.Num(), c.side == PLANESIDE_FRONT ? 6 : 0);
		EXPECT_EQ(clipped.verts.Num(), c.side == PLANESIDE_FRONT ? 4 : 0);
		EXPECT_EQ(clipped.edges.Num(), c.side == PLANESIDE_FRONT ? square.edges.Num() : 0);
	}
}

TEST_F(SurfaceSplitTest, CoplanarSurfaceGoesByFacing) {
	const kaPlane plane(0, 0, 1, 0);
	for (const bool flipped : { false, true }) {
		const kaSurface square = MakeSquare(0.0f, flipped);
		kaSurface *f = nullptr;
		kaSurface *b = nullptr;
		EXPECT_EQ(square.Split(plane, 0.01f, &f, &b, nullptr, nullptr), flipped ? PLANESIDE_BACK : PLANESIDE_FRONT);
		SurfacePtr front(f), back(b);
		EXPECT_EQ(front != nullptr, !flipped);
		EXPECT_EQ(back != nullptr, flipped);

		// Wholly in the plane, keepCoplanar plays no part.
		for (const bool keep : { false, true }) {
			kaSurface clipped = square;
			EXPECT_EQ(clipped.ClipInPlace(plane, 0.01f, keep), !flipped);
			EXPECT_EQ(clipped.indexes.Num(), flipped ? 0 : 6);
		}
	}
}

TEST_F(SurfaceSplitTest, NoTriangleToDecideBy) {
	// All vertices on the plane but no triangle: nothing past the index list is read.
	const kaPlane plane(0, 0, 1, 0);
	const kaSurface cases[] = {
		MakeSurface({}, {}),
		MakeSurface({ kaVec3(0, 0, 0), kaVec3(1, 0, 0) }, {}),
		MakeSurface({ kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) }, { 0, 1 }),
	};
	for (const kaSurface &s : cases) {
		kaSurface *f = nullptr;
		kaSurface *b = nullptr;
		kaList<int> frontOn, backOn;
		EXPECT_EQ(s.Split(plane, 0.01f, &f, &b, &frontOn, &backOn), PLANESIDE_FRONT);
		SurfacePtr front(f), back(b);
		ASSERT_NE(front, nullptr);
		EXPECT_EQ(back, nullptr);
		EXPECT_EQ(front->verts.Num(), s.verts.Num());

		kaSurface clipped = s;
		EXPECT_TRUE(clipped.ClipInPlace(plane, 0.01f, true));
		EXPECT_EQ(clipped.verts.Num(), s.verts.Num());
	}
}

TEST_F(SurfaceSplitTest, OneCornerOnThePlane) {
	// Corner 2 on the plane, corners 0 and 1 on either side: only edge 0-1 is cut.
	const kaSurface tri = MakeSurface({ kaVec3(-1, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) }, { 0, 1, 2 });
	const kaPlane plane(1, 0, 0, 0);
	kaSurface *f = nullptr;
	kaSurface *b = nullptr;
	kaList<int> frontOn, backOn;
	ASSERT_EQ(tri.Split(plane, 0.01f, &f, &b, &frontOn, &backOn), PLANESIDE_CROSS);
	SurfacePtr front(f), back(b);
	for (const auto &side : { std::make_pair(front.get(), &frontOn), std::make_pair(back.get(), &backOn) }) {
		const kaSurface &s = *side.first;
		EXPECT_EQ(s.indexes.Num(), 3);
		EXPECT_EQ(s.verts.Num(), 3);
		EXPECT_EQ(s.verts[0].xyz, kaVec3(0, 0, 0));
		ASSERT_EQ(side.second->Num(), 1);
		const surfaceEdge_s &e = s.edges[std::abs(s.edgeIndexes[(*side.second)[0]])];
		EXPECT_EQ(s.verts[e.verts[0]].xyz.x, 0.0f);
		EXPECT_EQ(s.verts[e.verts[1]].xyz.x, 0.0f);
	}
	EXPECT_EQ(front->verts[1].xyz.x + front->verts[2].xyz.x, 1.0f);
	EXPECT_EQ(back->verts[1].xyz.x + back->verts[2].xyz.x, -1.0f);
	EXPECT_NEAR(Area(*front) + Area(*back), 1.0, 1e-6);
}

TEST_F(SurfaceSplitTest, EpsilonBandIsOnThePlane) {
	// Vertex 2 lies within epsilon: neither of its edges is cut even though it is slightly behind.
	const kaSurface tri = MakeSurface({ kaVec3(-1, 0, 0), kaVec3(1, 0, 0), kaVec3(-0.005f, 1, 0) }, { 0, 1, 2 });
	kaSurface *f = nullptr;
	kaSurface *b = nullptr;
	ASSERT_EQ(tri.Split(kaPlane(1, 0, 0, 0), 0.01f, &f, &b, nullptr, nullptr), PLANESIDE_CROSS);
	SurfacePtr front(f), back(b);
	EXPECT_EQ(front->indexes.Num(), 3);
	EXPECT_EQ(back->indexes.Num(), 3);
	// One cut vertex shared, plus the on-plane corner and one source corner on each side.
	EXPECT_EQ(front->verts.Num(), 3);
	EXPECT_TRUE(SameBytes(front->verts[0], back->verts[0]));
}

TEST_F(SurfaceSplitTest, UnusedSourceVerticesAreDropped) {
	// Two separate triangles, one wholly behind: the front keeps no trace of it.
	const kaSurface s = MakeSurface(
		{ kaVec3(-5, 0, 0), kaVec3(-4, 0, 0), kaVec3(-5, 1, 0), kaVec3(-1, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) },
		{ 0, 1, 2, 3, 4, 5 });
	const kaPlane plane(1, 0, 0, -0.5f);
	kaSurface *f = nullptr;
	kaSurface *b = nullptr;
	ASSERT_EQ(s.Split(plane, 0.01f, &f, &b, nullptr, nullptr), PLANESIDE_CROSS);
	SurfacePtr front(f), back(b);
	ExpectWellFormed(*front);
	ExpectWellFormed(*back);
	for (const kaDrawVert &v : front->verts) {
		EXPECT_GE(v.xyz.x, 0.5f - 1e-6f);
		EXPECT_NE(v.auxBytes[0], 0);
		EXPECT_NE(v.auxBytes[0], 1);
		EXPECT_NE(v.auxBytes[0], 2);
	}
	EXPECT_EQ(back->verts.Num(), 2 + 5);

	kaSurface clipped = s;
	ASSERT_TRUE(clipped.ClipInPlace(plane, 0.01f, false));
	ExpectWellFormed(clipped);
	EXPECT_EQ(clipped.verts.Num(), front->verts.Num());
}

TEST_F(SurfaceSplitTest, ClipKeepCoplanar) {
	// A triangle in z = 0 facing +z, one facing -z, and one standing across the plane.
	const kaSurface s = MakeSurface(
		{ kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(5, 0, -1), kaVec3(6, 0, -1), kaVec3(5, 0, 1),
			kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0) },
		{ 0, 2, 1, 3, 4, 5, 6, 7, 8 });
	const kaPlane plane(0, 0, 1, 0);

	kaSurface dropped = s;
	ASSERT_TRUE(dropped.ClipInPlace(plane, 0.01f, false));
	EXPECT_EQ(dropped.indexes.Num(), 3);
	EXPECT_NEAR(Area(dropped), 0.25, 1e-6);

	kaSurface kept = s;
	ASSERT_TRUE(kept.ClipInPlace(plane, 0.01f, true));
	EXPECT_EQ(kept.indexes.Num(), 6);
	EXPECT_NEAR(Area(kept), 0.75, 1e-6);
	ExpectWellFormed(kept);

	// Split sends each coplanar triangle by its facing and reports its in-plane edges.
	kaSurface *f = nullptr;
	kaSurface *b = nullptr;
	kaList<int> frontOn, backOn;
	ASSERT_EQ(s.Split(plane, 0.01f, &f, &b, &frontOn, &backOn), PLANESIDE_CROSS);
	SurfacePtr front(f), back(b);
	EXPECT_EQ(front->indexes.Num(), 6);
	EXPECT_EQ(back->indexes.Num(), 9);
	// Three edges of the coplanar triangle and one from the standing triangle on each side.
	EXPECT_EQ(frontOn.Num(), 4);
	EXPECT_EQ(backOn.Num(), 4);
}

TEST_F(SurfaceSplitTest, RandomMeshesConserveArea) {
	// A tessellated sphere, cut by random planes: area is conserved, every piece lies on its
	// side, and both sides share the cut vertices bit for bit. Large enough that every scratch
	// array leaves the stack.
	const int rings = 24;
	const int segments = 32;
	std::vector<kaVec3> pts;
	std::vector<int> tris;
	for (int r = 0; r <= rings; r++) {
		const float theta = kaMath::PI * float(r) / rings;
		for (int g = 0; g < segments; g++) {
			const float phi = kaMath::TWO_PI * float(g) / segments;
			pts.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
		}
	}
	for (int r = 0; r < rings; r++) {
		for (int g = 0; g < segments; g++) {
			const int a = r * segments + g;
			const int b = r * segments + (g + 1) % segments;
			tris.insert(tris.end(), { a, b, b + segments, a, b + segments, a + segments });
		}
	}
	const kaSurface sphere = MakeSurface(pts, tris);
	const double total = Area(sphere);

	std::mt19937 rng(1234);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int trial = 0; trial < 40; trial++) {
		kaVec3 n(u(rng), u(rng), u(rng));
		if (n.Normalize() == 0.0f) {
			continue;
		}
		const kaPlane plane(n.x, n.y, n.z, u(rng) * 0.8f);
		const float epsilon = 1e-3f;
		kaSurface *f = nullptr;
		kaSurface *b = nullptr;
		ASSERT_EQ(sphere.Split(plane, epsilon, &f, &b, nullptr, nullptr), PLANESIDE_CROSS);
		SurfacePtr front(f), back(b);
		ExpectWellFormed(*front);
		ExpectWellFormed(*back);
		EXPECT_NEAR(Area(*front) + Area(*back), total, total * 1e-5);
		for (const kaDrawVert &v : front->verts) {
			EXPECT_GE(plane.Distance(v.xyz), -epsilon);
		}
		for (const kaDrawVert &v : back->verts) {
			EXPECT_LE(plane.Distance(v.xyz), epsilon);
		}
		const int numCuts = CountCutEdges(sphere, plane, epsilon);
		ASSERT_GT(numCuts, 0);
		ASSERT_GE(front->verts.Num(), numCuts);
		ASSERT_GE(back->verts.Num(), numCuts);
		for (int i = 0; i < numCuts; i++) {
			EXPECT_TRUE(SameBytes(front->verts[i], back->verts[i])) << i;
			EXPECT_NEAR(plane.Distance(front->verts[i].xyz), 0.0f, 1e-5f) << i;
		}

		kaSurface clipped = sphere;
		ASSERT_TRUE(clipped.ClipInPlace(plane, epsilon, false));
		EXPECT_NEAR(Area(clipped), Area(*front), total * 1e-5);
		EXPECT_EQ(clipped.verts.Num(), front->verts.Num());
	}
}

}  // namespace VELMOR_FILE_SCOPE
