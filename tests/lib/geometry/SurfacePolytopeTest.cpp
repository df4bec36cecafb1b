/*
 * Checks building closed triangle solids from planes, the ready-made shapes fitted to a bounding
 * box, and splitting a solid by a plane into two capped halves. The helpers make the input planes,
 * and Volume measures the result, its sign telling outward winding from inward. Solids from
 * FromPlanes face outward and those from the setup methods inward, so the expected volumes differ
 * in sign. The split tests cut a cube built by FromPlanes, and compare the halves with a plain
 * Split to single out the cap triangles.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Surface_Polytope.h"
#include "lib/math/Plane.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class SurfacePolytopeTest : public LibTest {};

// Volume enclosed by triangles that face outward as kaPlane::FromPoints reads them.
double Volume(const kaSurface &s) {
	double v = 0.0;
	for (int i = 0; i + 2 < s.indexes.Num(); i += 3) {
		const kaVec3 &a = s.verts[s.indexes[i]].xyz;
		const kaVec3 &b = s.verts[s.indexes[i + 1]].xyz;
		const kaVec3 &c = s.verts[s.indexes[i + 2]].xyz;
		// Each triangle and the coordinate origin span a tetrahedron whose signed volume is the
		// determinant of a, b, c over 6. On a closed surface the parts outside the solid cancel,
		// so the origin need not lie inside. Outward triangles in this winding have a negative
		// determinant sum, hence the subtraction.
		v -= (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x)
			+ double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) / 6.0;
	}
	return v;
}

// Outward planes of the axis-aligned box from mins to maxs.
std::vector<kaPlane> BoxPlanes(const kaVec3 &mins, const kaVec3 &maxs) {
	// A point is inside when its distance to each plane is negative or zero. With maxs.x = 4 the
	// first plane reads x - 4; with mins.x = 1 the second reads 1 - x.
	return {
		kaPlane(1, 0, 0, -maxs.x), kaPlane(-1, 0, 0, mins.x),
		kaPlane(0, 1, 0, -maxs.y), kaPlane(0, -1, 0, mins.y),
		kaPlane(0, 0, 1, -maxs.z), kaPlane(0, 0, -1, mins.z),
	};
}

// Plane through a point with the given (unnormalised) normal.
kaPlane PlaneThrough(kaVec3 normal, const kaVec3 &point) {
	// The normal is a by-value copy, so the caller's vector stays as it was. It must be unit
	// length before d is computed: (1,1,0) through (5,5,0) becomes about (0.707, 0.707, 0) with d
	// about -7.07, a true distance.
	normal.Normalize();
	return kaPlane(normal.x, normal.y, normal.z, -(normal * point));
}

kaSurface_Polytope FromPlanes(const std::vector<kaPlane> &planes) {
	kaSurface_Polytope p;
	p.FromPlanes(planes.data(), static_cast<int>(planes.size()));
	return p;
}

TEST_F(SurfacePolytopeTest, FromPlanesBuildsClosedOutwardSolids) {
	// |x| + |y| + |z| <= 64: large against the 0.1 merge distance, as world solids are.
	const float r = 1.0f / std::sqrt(3.0f);
	// The face x + y + z = 64 divided by sqrt(3) has a unit normal, which scales the constant to
	// about -36.95.
	const float d = -64.0f * r;
	const std::vector<kaPlane> octahedron = {
		kaPlane(r, r, r, d), kaPlane(-r, r, r, d), kaPlane(r, -r, r, d), kaPlane(r, r, -r, d),
		kaPlane(-r, -r, r, d), kaPlane(-r, r, -r, d), kaPlane(r, -r, -r, d), kaPlane(-r, -r, -r, d),
	};
	// Corner tetrahedron x, y, z >= 0, x + y + z <= 3.
	const std::vector<kaPlane> tetrahedron = {
		kaPlane(-1, 0, 0, 0), kaPlane(0, -1, 0, 0), kaPlane(0, 0, -1, 0), PlaneThrough(kaVec3(1, 1, 1), kaVec3(1, 1, 1)),
	};
	// A plane wholly outside the box adds nothing.
	std::vector<kaPlane> boxWithMissingPlane = BoxPlanes(kaVec3(-1, -1, -1), kaVec3(1, 1, 1));
	// This plane is x + y = 10, while the box reaches only x + y = 2.
	boxWithMissingPlane.push_back(PlaneThrough(kaVec3(1, 1, 0), kaVec3(5, 5, 0)));

	struct Case {
		const char *name;
		std::vector<kaPlane> planes;
		int verts;
		int tris;
		double volume;
	} cases[] = {
		{ "box", BoxPlanes(kaVec3(-1, -2, -3), kaVec3(1, 2, 3)), 8, 12, 48.0 },
		{ "octahedron", octahedron, 6, 8, 4.0 / 3.0 * 64.0 * 64.0 * 64.0 },
		{ "tetrahedron", tetrahedron, 4, 4, 4.5 },
		{ "redundant plane", boxWithMissingPlane, 8, 12, 8.0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const kaSurface_Polytope p = FromPlanes(c.planes);
		EXPECT_EQ(p.verts.Num(), c.verts);
		EXPECT_EQ(p.indexes.Num(), c.tris * 3);
		EXPECT_TRUE(p.IsClosed());
		EXPECT_TRUE(p.IsPolytope(0.1f));
		// The tolerance is relative because the volumes run from 4.5 to about 349525.
		EXPECT_NEAR(Volume(p), c.volume, 1e-3 * c.volume);
		for (int i = 0; i < p.verts.Num(); i++) {
			EXPECT_FLOAT_EQ(p.verts[i].st.x, 0.0f);
			EXPECT_FLOAT_EQ(p.verts[i].normal.z, 0.0f);
		}
	}
}

TEST_F(SurfacePolytopeTest, FromPlanesMergesCornersAndAppends) {
	// A corner shared by three faces is found within 0.1 on each axis: a box whose planes sit a
	// little off (0.05) still gives only 8 vertices.
	std::vector<kaPlane> planes = BoxPlanes(kaVec3(0, 0, 0), kaVec3(4, 4, 4));
	kaSurface_Polytope p;
	p.FromPlanes(planes.data(), 6);
	ASSERT_EQ(p.verts.Num(), 8);

	// Each corner moves by 0.05 on each axis, within the merge distance, so the second build
	// reuses the 8 vertices already in p. Its 12 triangles are still appended, which doubles the
	// indexes to 72.
	std::vector<kaPlane> shifted = BoxPlanes(kaVec3(0.05f, 0.05f, 0.05f), kaVec3(4.05f, 4.05f, 4.05f));
	p.FromPlanes(shifted.data(), 6);
	EXPECT_EQ(p.verts.Num(), 8);
	EXPECT_EQ(p.indexes.Num(), 2 * 36);

	// Nothing to build from.
	kaSurface_Polytope empty;
	// A null array with a nonzero count and a valid array with count 0 must each add nothing.
	empty.FromPlanes(nullptr, 3);
	empty.FromPlanes(planes.data(), 0);
	EXPECT_EQ(empty.verts.Num(), 0);
	EXPECT_EQ(empty.indexes.Num(), 0);
}

// The tetrahedron's corners lie at distance 1 from the centre for these bounds, which gives the
// volume 8 sqrt(3) / 27. The octahedron's bounds have centre (3,4,5) and half sizes 1, 2, 3, so
// vertex 2 sits at y = 4 + 2 and the volume is 4/3 * 1 * 2 * 3 = 8.
TEST_F(SurfacePolytopeTest, SetupsFitTheBoxAndFaceInward) {
	struct Case {
		const char *name;
		void (kaSurface_Polytope::*setup)(const kaBounds &);
		kaBounds bounds;
		int verts;
		int tris;
		int checkVert;
		kaVec3 checkPos;
		double volume;
	} cases[] = {
		{ "tetrahedron", &kaSurface_Polytope::SetupTetrahedron, kaBounds(kaVec3(-1, -1, -1), kaVec3(1, 1, 1)), 4, 4, 1,
			kaVec3(0.94280905f, 0, -0.33333334f), 8.0 * std::sqrt(3.0) / 27.0 },
		{ "hexahedron min", &kaSurface_Polytope::SetupHexahedron, kaBounds(kaVec3(-1, -2, -3), kaVec3(1, 2, 3)), 8, 12,
			0, kaVec3(-1, -2, -3), 48.0 },
		{ "hexahedron max", &kaSurface_Polytope::SetupHexahedron, kaBounds(kaVec3(-1, -2, -3), kaVec3(1, 2, 3)), 8, 12,
			6, kaVec3(1, 2, 3), 48.0 },
		{ "octahedron", &kaSurface_Polytope::SetupOctahedron, kaBounds(kaVec3(2, 2, 2), kaVec3(4, 6, 8)), 6, 8, 2,
			kaVec3(3, 6, 5), 4.0 / 3.0 * 1 * 2 * 3 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		kaSurface_Polytope p;
		// Whatever was there before is replaced, fields beside the position included.
		p.FromPlanes(BoxPlanes(kaVec3(0, 0, 0), kaVec3(9, 9, 9)).data(), 6);
		// Marks the old vertices with a nonzero st, so that one carried over would show in the
		// check of st.x below.
		for (int i = 0; i < p.verts.Num(); i++) {
			p.verts[i].st.Set(7, 7);
		}
		(p.*c.setup)(c.bounds);
		ASSERT_EQ(p.verts.Num(), c.verts);
		EXPECT_EQ(p.indexes.Num(), c.tris * 3);
		// Euler's formula for a closed solid gives verts + tris - 2 edges, and the list holds one
		// entry more. The box has 8 + 12 - 2 = 18 edges, so 19 entries.
		EXPECT_EQ(p.edges.Num(), 1 + c.verts + c.tris - 2);
		EXPECT_TRUE(p.verts[c.checkVert].xyz.Compare(c.checkPos, 1e-5f));
		EXPECT_FLOAT_EQ(p.verts[0].st.x, 0.0f);
		EXPECT_TRUE(p.IsClosed());
		// Inward: the planes of the triangles face into the solid.
		EXPECT_FALSE(p.IsPolytope(0.1f));
		EXPECT_NEAR(Volume(p), -c.volume, 1e-4 * c.volume);
	}
	{
		kaSurface_Polytope p;
		p.SetupTetrahedron(kaBounds(kaVec3(-1, -1, -1), kaVec3(1, 1, 1)));
		EXPECT_TRUE(p.verts[0].xyz.Compare(kaVec3(0, 0, 1)));
	}
}

TEST_F(SurfacePolytopeTest, UnbuiltSetupsLeaveTheSurfaceAlone) {
	kaSurface_Polytope p;
	p.SetupHexahedron(kaBounds(kaVec3(-1, -1, -1), kaVec3(1, 1, 1)));
	const kaSurface_Polytope before = p;
	// Five times the size of the existing cube, so a setup that did write vertices would show in
	// the positions even if the counts matched.
	const kaBounds b(kaVec3(-5, -5, -5), kaVec3(5, 5, 5));
	p.SetupDodecahedron(b);
	p.SetupIcosahedron(b);
	p.SetupCylinder(b, 8);
	p.SetupCone(b, 8);
	// The counts must match before the loops below, which run to p's count and index into before.
	ASSERT_EQ(p.verts.Num(), before.verts.Num());
	ASSERT_EQ(p.indexes.Num(), before.indexes.Num());
	for (int i = 0; i < p.verts.Num(); i++) {
		EXPECT_TRUE(p.verts[i].xyz.Compare(before.verts[i].xyz));
	}
	for (int i = 0; i < p.indexes.Num(); i++) {
		EXPECT_EQ(p.indexes[i], before.indexes[i]);
	}
}

// The front half is the side the normal points to. In the corner case the plane is x + y + z =
// 2.7, which cuts legs of 0.3 at (1,1,1): the front volume is 0.027 / 6 = 0.0045 and the cut area
// sqrt(3)/4 * 0.18.
TEST_F(SurfacePolytopeTest, CrossingSplitGivesTwoClosedHalves) {
	const kaVec3 mid(0.5f, 0.5f, 0.5f);
	struct Case {
		const char *name;
		kaPlane plane;
		double cutArea;
		double frontVolume;
	} cases[] = {
		{ "middle", PlaneThrough(kaVec3(1, 0, 0), mid), 1.0, 0.5 },
		// A regular hexagon of side sqrt(1/2).
		{ "hexagon", PlaneThrough(kaVec3(1, 1, 1), mid), 3.0 * std::sqrt(3.0) / 4.0, 0.5 },
		// A corner cut off by an equilateral triangle of side 0.3 sqrt(2).
		{ "corner", PlaneThrough(kaVec3(1, 1, 1), kaVec3(1, 1, 0.7f)), std::sqrt(3.0) / 4.0 * 0.18, 0.3 * 0.3 * 0.3 / 6.0 },
		// Through two opposite edges, so cube corners lie in the cut.
		{ "diagonal", PlaneThrough(kaVec3(1, -1, 0), mid), std::sqrt(2.0), 0.5 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const kaSurface_Polytope cube = FromPlanes(BoxPlanes(kaVec3(0, 0, 0), kaVec3(1, 1, 1)));
		kaSurface_Polytope *front = nullptr;
		kaSurface_Polytope *back = nullptr;
		ASSERT_EQ(cube.SplitPolytope(c.plane, 0.01f, &front, &back), PLANESIDE_CROSS);
		// The caller owns both halves; holding them here frees them even when a later ASSERT
		// returns early.
		std::unique_ptr<kaSurface_Polytope> f(front);
		std::unique_ptr<kaSurface_Polytope> b(back);
		ASSERT_NE(front, nullptr);
		ASSERT_NE(back, nullptr);

		for (const kaSurface_Polytope *half : { front, back }) {
			EXPECT_TRUE(half->IsClosed());
			EXPECT_TRUE(half->IsConnected());
			EXPECT_TRUE(half->IsPolytope(0.01f));
		}
		EXPECT_NEAR(Volume(*front), c.frontVolume, 1e-4);
		EXPECT_NEAR(Volume(*back), 1.0 - c.frontVolume, 1e-4);

		// The cap is what comes after the plain split's triangles: it lies in the plane and covers
		// the cut once, without overlap.
		kaSurface *sf = nullptr;
		kaSurface *sb = nullptr;
		cube.Split(c.plane, 0.01f, &sf, &sb);
		std::unique_ptr<kaSurface> uf(sf);
		std::unique_ptr<kaSurface> ub(sb);
		const kaSurface *plain[2] = { sf, sb };
		const kaSurface_Polytope *halves[2] = { front, back };
		for (int s = 0; s < 2; s++) {
			double area = 0.0;
			// Starting at the plain split's index count relies on SplitPolytope keeping those
			// triangles first, in equal number, and appending the cap after them.
			for (int i = plain[s]->indexes.Num(); i + 2 < halves[s]->indexes.Num(); i += 3) {
				const kaVec3 &p0 = halves[s]->verts[halves[s]->indexes[i]].xyz;
				const kaVec3 &p1 = halves[s]->verts[halves[s]->indexes[i + 1]].xyz;
				const kaVec3 &p2 = halves[s]->verts[halves[s]->indexes[i + 2]].xyz;
				for (const kaVec3 *p : { &p0, &p1, &p2 }) {
					EXPECT_NEAR(c.plane.Distance(*p), 0.0f, 0.01f);
				}
				// Half the cross product's length is the triangle's area and is never negative, so
				// overlapping cap triangles would push the sum above cutArea and a gap would leave
				// it below.
				area += 0.5 * (p1 - p0).Cross(p2 - p0).Length();
			}
			EXPECT_NEAR(area, c.cutArea, 1e-4);
		}
	}
}

// The cube spans 0 to 1. Against x + 2 its corners lie 2 to 3 in front, against x - 2 they lie 1
// to 2 behind, and against z - 1.005 the top face is only 0.005 behind, inside the epsilon of
// 0.01.
TEST_F(SurfacePolytopeTest, SplitThatMissesMovesTheWholePolytope) {
	const kaSurface_Polytope cube = FromPlanes(BoxPlanes(kaVec3(0, 0, 0), kaVec3(1, 1, 1)));
	struct Case {
		kaPlane plane;
		int side;
	} cases[] = {
		{ kaPlane(1, 0, 0, 2), PLANESIDE_FRONT },
		{ kaPlane(1, 0, 0, -2), PLANESIDE_BACK },
		// Touching a face within epsilon counts as not crossing.
		{ kaPlane(0, 0, 1, -1.005f), PLANESIDE_BACK },
	};
	for (const Case &c : cases) {
		kaSurface_Polytope *front = nullptr;
		kaSurface_Polytope *back = nullptr;
		EXPECT_EQ(cube.SplitPolytope(c.plane, 0.01f, &front, &back), c.side);
		std::unique_ptr<kaSurface_Polytope> f(front);
		std::unique_ptr<kaSurface_Polytope> b(back);
		// Both outputs are allocated even on a miss; the side without geometry gets an empty
		// surface, not a null pointer.
		ASSERT_NE(front, nullptr);
		ASSERT_NE(back, nullptr);
		const kaSurface_Polytope *whole = c.side == PLANESIDE_FRONT ? front : back;
		const kaSurface_Polytope *empty = c.side == PLANESIDE_FRONT ? back : front;
		EXPECT_EQ(whole->verts.Num(), 8);
		EXPECT_EQ(whole->indexes.Num(), 36);
		EXPECT_EQ(whole->edges.Num(), cube.edges.Num());
		EXPECT_TRUE(whole->IsPolytope(0.1f));
		EXPECT_EQ(empty->verts.Num(), 0);
		EXPECT_EQ(empty->indexes.Num(), 0);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
