#include <cmath>

#include <gtest/gtest.h>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Box.h"
#include "lib/geometry/Frustum.h"
#include "lib/geometry/Sphere.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Angles.h"
#include "support/FakeCommon.h"

#include "lib/math/MathNames.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class FrustumTest : public LibTest {};

// Looking along +x from the coordinate origin: near 1, far 10, sides at 45 degrees.
kaFrustum AxisFrustum(float n = 1.0f, float f = 10.0f, float l = 10.0f, float u = 10.0f) {
	kaFrustum frustum;
	frustum.SetOrigin(kaVec3(0.0f, 0.0f, 0.0f));
	frustum.SetAxis(mat3_identity);
	frustum.SetSize(n, f, l, u);
	return frustum;
}

// A turned and moved frustum, so that mixing up the frames shows.
kaFrustum TurnedFrustum() {
	kaFrustum frustum;
	frustum.SetOrigin(kaVec3(3.0f, -7.0f, 2.0f));
	frustum.SetAxis(kaAngles(20.0f, 130.0f, -35.0f).ToMat3());
	frustum.SetSize(2.0f, 30.0f, 12.0f, 7.0f);
	return frustum;
}

kaVec3 ToLocal(const kaFrustum &frustum, const kaVec3 &p) {
	return frustum.GetAxis() * (p - frustum.GetOrigin());
}

kaWinding MakeWinding(std::initializer_list<kaVec3> points) {
	kaWinding w(static_cast<int>(points.size()));
	w.SetNumPoints(static_cast<int>(points.size()));
	int i = 0;
	for (const kaVec3 &p : points) {
		w[i++] = kaVec5(p.x, p.y, p.z, 0.0f, 0.0f);
	}
	return w;
}

TEST_F(FrustumTest, PointOrdersAgreeWithTheirSigns) {
	const kaFrustum frustum = TurnedFrustum();
	kaVec3 corners[8];
	kaVec3 indexPoints[8];
	kaVec3 indexPoints2[8];
	kaVec3 cornerVecs[4];
	frustum.ToPoints(corners);
	frustum.ToIndexPoints(indexPoints);
	frustum.ToIndexPointsAndCornerVecs(indexPoints2, cornerVecs);

	// Corner order: (+l +u), (-l +u), (-l -u), (+l -u) on each plane; +y is left.
	const float cornerSigns[4][2] = { { 1, 1 }, { -1, 1 }, { -1, -1 }, { 1, -1 } };
	for (int i = 0; i < 8; i++) {
		const kaVec3 q = ToLocal(frustum, corners[i]);
		const float depth = i < 4 ? 2.0f : 30.0f;
		EXPECT_NEAR(q.x, depth, 1e-4f) << i;
		EXPECT_NEAR(q.y, cornerSigns[i & 3][0] * 12.0f * depth / 30.0f, 1e-4f) << i;
		EXPECT_NEAR(q.z, cornerSigns[i & 3][1] * 7.0f * depth / 30.0f, 1e-4f) << i;
	}
	// Index order: 4 * far + 2 * left + up.
	for (int i = 0; i < 8; i++) {
		const kaVec3 q = ToLocal(frustum, indexPoints[i]);
		const float depth = (i & 4) ? 30.0f : 2.0f;
		EXPECT_NEAR(q.x, depth, 1e-4f) << i;
		EXPECT_NEAR(q.y, ((i & 2) ? 12.0f : -12.0f) * depth / 30.0f, 1e-4f) << i;
		EXPECT_NEAR(q.z, ((i & 1) ? 7.0f : -7.0f) * depth / 30.0f, 1e-4f) << i;
		EXPECT_TRUE(indexPoints[i].Compare(indexPoints2[i], 1e-4f)) << i;
	}
	for (int k = 0; k < 4; k++) {
		EXPECT_TRUE((frustum.GetOrigin() + cornerVecs[k]).Compare(indexPoints[4 + k], 1e-4f)) << k;
	}
}

TEST_F(FrustumTest, PlanesContainTheirFacesAndPointOut) {
	const kaFrustum frustum = TurnedFrustum();
	kaPlane planes[6];
	kaVec3 corners[8];
	frustum.ToPlanes(planes);
	frustum.ToPoints(corners);
	// Near, far, up, right, down, left, by corner number.
	const int faces[6][4] = { { 0, 1, 2, 3 }, { 4, 5, 6, 7 }, { 0, 1, 4, 5 }, { 1, 2, 5, 6 }, { 2, 3, 6, 7 }, { 3, 0, 7, 4 } };
	for (int p = 0; p < 6; p++) {
		EXPECT_NEAR(planes[p].Normal().Length(), 1.0f, 1e-5f);
		for (int k = 0; k < 4; k++) {
			EXPECT_NEAR(planes[p].Distance(corners[faces[p][k]]), 0.0f, 1e-3f) << p << " " << k;
		}
		for (int c = 0; c < 8; c++) {
			EXPECT_LT(planes[p].Distance(corners[c]), 1e-3f);
		}
		// The centre of the frustum is behind every plane.
		const kaVec3 centre = frustum.GetOrigin() + frustum.GetAxis()[0] * 16.0f;
		EXPECT_LT(planes[p].Distance(centre), -0.1f) << p;
	}
}

TEST_F(FrustumTest, CullPoint) {
	const kaFrustum frustum = AxisFrustum();
	struct Case {
		kaVec3 p;
		bool culled;
	} cases[] = {
		{ kaVec3(10.0f, 0.0f, 0.0f), false },      // far plane centre
		{ kaVec3(10.001f, 0.0f, 0.0f), true },     // just beyond it
		{ kaVec3(11.0f, 1.0f, 1.0f), true },       // beyond far but within the side planes
		{ kaVec3(5.0f, 5.0f, 0.0f), false },       // on the left side plane
		{ kaVec3(5.0f, -5.0f, 5.0f), false },      // on the right-up edge
		{ kaVec3(5.0f, 5.01f, 0.0f), true },
		{ kaVec3(5.0f, 0.0f, -5.01f), true },
		{ kaVec3(1.0f, 0.0f, 0.0f), false },       // near plane
		{ kaVec3(0.99f, 0.0f, 0.0f), true },
		{ kaVec3(-5.0f, 0.0f, 0.0f), true },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(frustum.CullPoint(c.p), c.culled) << c.p.x << " " << c.p.y << " " << c.p.z;
		EXPECT_EQ(frustum.ContainsPoint(c.p), !c.culled);
	}
	EXPECT_FALSE(AxisFrustum(0.0f).CullPoint(kaVec3(0.0f, 0.0f, 0.0f)));
}

TEST_F(FrustumTest, CullLocalWindingBits) {
	const kaFrustum frustum = AxisFrustum();
	const kaVec3 points[] = {
		kaVec3(5.0f, 0.0f, 0.0f),      // inside
		kaVec3(0.5f, 0.0f, 0.0f),      // near
		kaVec3(12.0f, 0.0f, 0.0f),     // far
		kaVec3(5.0f, 6.0f, 0.0f),      // left is +y
		kaVec3(5.0f, -6.0f, 0.0f),     // right
		kaVec3(5.0f, 0.0f, 6.0f),      // up
		kaVec3(5.0f, 0.0f, -6.0f),     // down
		kaVec3(12.0f, 13.0f, -13.0f),  // far, left, down
	};
	const int expected[] = { 0, 1, 2, 4, 8, 16, 32, 2 | 4 | 32 };
	int cull[8];
	EXPECT_FALSE(frustum.CullLocalWinding(points, 8, cull));
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(cull[i], expected[i]) << i;
	}
	EXPECT_TRUE(frustum.CullLocalWinding(points + 2, 1, cull));
	EXPECT_TRUE(frustum.CullLocalWinding(points, 0, cull));
	// Points beyond different sides, with a segment between them crossing the inside: not culled.
	EXPECT_FALSE(frustum.CullLocalWinding(points + 3, 2, cull));

	// The world form carries the points into frustum space first.
	const kaFrustum turned = TurnedFrustum();
	const kaVec3 o = turned.GetOrigin();
	const kaMat3 &ax = turned.GetAxis();
	EXPECT_FALSE(turned.CullWinding(MakeWinding({ o + ax[0] * 10.0f, o + ax[0] * 10.0f + ax[1] * 1.0f, o + ax[0] * 11.0f })));
	EXPECT_TRUE(turned.CullWinding(MakeWinding({ o + ax[0] * 10.0f + ax[1] * 9.0f, o + ax[0] * 12.0f + ax[1] * 9.0f,
		o + ax[0] * 11.0f + ax[1] * 20.0f })));
	EXPECT_TRUE(turned.CullWinding(kaWinding()));
}

TEST_F(FrustumTest, CullSphereAndBounds) {
	const kaFrustum frustum = AxisFrustum();
	// The left side plane is y = x; a centre 0.5 outside it lies at (5 + 0.5/sqrt2, 5 - 0.5/sqrt2) + ...
	const float s = std::sqrt(0.5f);
	struct Case {
		kaSphere sphere;
		bool culled;
	} cases[] = {
		{ kaSphere(kaVec3(5.0f, 0.0f, 0.0f), 0.1f), false },
		{ kaSphere(kaVec3(5.0f - 0.5f * s, 5.0f + 0.5f * s, 0.0f), 1.0f), false },
		{ kaSphere(kaVec3(5.0f - 2.0f * s, 5.0f + 2.0f * s, 0.0f), 1.0f), true },
		{ kaSphere(kaVec3(5.0f - 2.0f * s, -5.0f - 2.0f * s, 0.0f), 1.0f), true },
		{ kaSphere(kaVec3(5.0f - 2.0f * s, 0.0f, -5.0f - 2.0f * s), 1.0f), true },
		{ kaSphere(kaVec3(-0.5f, 0.0f, 0.0f), 1.4f), true },
		{ kaSphere(kaVec3(-0.5f, 0.0f, 0.0f), 1.6f), false },
		{ kaSphere(kaVec3(-1.5f, 0.0f, 0.0f), 2.0f), true },
		{ kaSphere(kaVec3(12.0f, 0.0f, 0.0f), 2.5f), false },
		{ kaSphere(kaVec3(12.0f, 0.0f, 0.0f), 1.5f), true },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(frustum.CullSphere(c.sphere), c.culled) << c.sphere.GetOrigin().x << " " << c.sphere.GetRadius();
	}
	EXPECT_FALSE(frustum.CullBounds(kaBounds(kaVec3(-100, -100, -100), kaVec3(100, 100, 100))));
	EXPECT_TRUE(frustum.CullBounds(kaBounds(kaVec3(2, 3.5f, -1), kaVec3(3, 4.5f, 1))));
	EXPECT_FALSE(frustum.CullBounds(kaBounds(kaVec3(2, 1.5f, -1), kaVec3(3, 4, 1))));
	EXPECT_FALSE(frustum.CullFrustum(frustum));
	EXPECT_FALSE(TurnedFrustum().CullFrustum(TurnedFrustum()));
}

TEST_F(FrustumTest, CullBoxIsConservativeWhereIntersectsIsExact) {
	const kaFrustum frustum = AxisFrustum();
	// A thin slab turned 45 degrees about x, diagonally beyond the left-up edge: outside, but not
	// wholly outside either side plane.
	const float s = std::sqrt(0.5f);
	const kaMat3 diagonal(1, 0, 0, 0, s, s, 0, -s, s);
	const kaBox box(kaVec3(5.0f, 6.0f, 6.0f), kaVec3(0.1f, 0.5f, 3.0f), diagonal);
	EXPECT_FALSE(frustum.CullBox(box));
	EXPECT_FALSE(frustum.IntersectsBox(box));
	// Moved towards the axis it reaches in.
	EXPECT_TRUE(frustum.IntersectsBox(kaBox(kaVec3(5.0f, 4.0f, 4.0f), kaVec3(0.1f, 0.5f, 3.0f), diagonal)));
}

TEST_F(FrustumTest, LineAndRayIntersection) {
	const kaFrustum frustum = AxisFrustum();
	struct Case {
		kaVec3 start, end;
		bool hit;
	} cases[] = {
		{ kaVec3(4, 0, 0), kaVec3(6, 1, 1), true },     // wholly inside
		{ kaVec3(4, 0, 0), kaVec3(10, 0, 0), true },    // between inside and a point on the far face
		{ kaVec3(10, 20, 0), kaVec3(10, 10, 0), true }, // to the far-left edge within the far plane
		{ kaVec3(10, 20, 0), kaVec3(10, 11, 0), false },
		{ kaVec3(0, 0, 0), kaVec3(20, 0, 0), true },    // through near and far
		{ kaVec3(5, 20, 0), kaVec3(5, -20, 0), true },  // across both sides
		{ kaVec3(5, 20, 0), kaVec3(5, 6, 0), false },   // stops short of the left side
		{ kaVec3(0, 5, 5), kaVec3(20, 5, 5), true },    // through the left-up region
		{ kaVec3(0, 5, -11), kaVec3(20, 5, -11), false }, // beside the frustum
	};
	for (const Case &c : cases) {
		EXPECT_EQ(frustum.LineIntersection(c.start, c.end), c.hit);
		EXPECT_EQ(frustum.LineIntersection(c.end, c.start), c.hit);
	}

	// A start inside reports the near and far crossings behind and ahead of it.
	float t1, t2;
	EXPECT_TRUE(frustum.RayIntersection(kaVec3(5, 0, 0), kaVec3(1, 0, 0), t1, t2));
	EXPECT_FLOAT_EQ(t1, -4.0f);
	EXPECT_FLOAT_EQ(t2, 5.0f);
	// Starting outside: false from the local test, true from the world one through t1 <= t2.
	EXPECT_TRUE(frustum.RayIntersection(kaVec3(5, 20, 0), kaVec3(0, -1, 0), t1, t2));
	EXPECT_FLOAT_EQ(t1, 15.0f);
	EXPECT_FLOAT_EQ(t2, 25.0f);
	// A miss leaves the range empty.
	EXPECT_FALSE(frustum.RayIntersection(kaVec3(0, 5, -11), kaVec3(1, 0, 0), t1, t2));
	EXPECT_EQ(t1, kaMath::INFINITY);
	EXPECT_EQ(t2, -kaMath::INFINITY);

	// With no near distance only the apex closes the front.
	const kaFrustum apex = AxisFrustum(0.0f);
	EXPECT_TRUE(apex.LineIntersection(kaVec3(-1, 0, 0), kaVec3(1, 0, 0)));
	EXPECT_FALSE(apex.LineIntersection(kaVec3(-1, 0, 0), kaVec3(-0.5f, 0, 0)));
	EXPECT_TRUE(apex.LineIntersection(kaVec3(0, 0, 0), kaVec3(-1, 0, 0)));
	EXPECT_FALSE(apex.LineIntersection(kaVec3(0, 0, 0.01f), kaVec3(-1, 0, 0)));
}

TEST_F(FrustumTest, PlaneSideAndDistance) {
	const kaFrustum frustum = AxisFrustum();
	// The frustum spans x from 1 to 10.
	struct Case {
		kaPlane plane;
		float epsilon;
		int side;
		float distance;
	} cases[] = {
		{ kaPlane(1, 0, 0, -9.7f), 0.5f, PLANESIDE_BACK, 0.0f },   // reaches 0.3 in front
		{ kaPlane(1, 0, 0, -9.3f), 0.5f, PLANESIDE_CROSS, 0.0f }, // reaches 0.7 in front
		{ kaPlane(-1, 0, 0, 12.0f), 0.5f, PLANESIDE_FRONT, 2.0f },
		{ kaPlane(1, 0, 0, -12.0f), 0.5f, PLANESIDE_BACK, -2.0f },
		{ kaPlane(0, 1, 0, -11.0f), 0.0f, PLANESIDE_BACK, -1.0f }, // beside the left far edge
		{ kaPlane(0, -1, 0, -11.0f), 0.0f, PLANESIDE_BACK, -1.0f },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(frustum.PlaneSide(c.plane, c.epsilon), c.side) << c.plane.d;
		EXPECT_NEAR(frustum.PlaneDistance(c.plane), c.distance, 1e-4f) << c.plane.d;
	}

	kaBounds projected;
	TurnedFrustum().AxisProjection(mat3_identity, projected);
	kaBounds expected;
	kaVec3 corners[8];
	TurnedFrustum().ToPoints(corners);
	expected.FromPoints(corners, 8);
	EXPECT_TRUE(projected[0].Compare(expected[0], 1e-3f));
	EXPECT_TRUE(projected[1].Compare(expected[1], 1e-3f));
}

TEST_F(FrustumTest, IntersectsSphereUsesTheNearestFeature) {
	const kaFrustum frustum = AxisFrustum();
	EXPECT_TRUE(frustum.IntersectsSphere(kaSphere(kaVec3(0, 0, 0), 1.5f)));
	EXPECT_FALSE(frustum.IntersectsSphere(kaSphere(kaVec3(0, 0, 0), 0.9f)));
	EXPECT_TRUE(frustum.IntersectsSphere(kaSphere(kaVec3(5, 0, 0), 0.1f)));
	// Beyond the left side near the far plane: the side plane is 7.78 away but the nearest point,
	// on the far-left edge, 10.05.
	EXPECT_FALSE(frustum.IntersectsSphere(kaSphere(kaVec3(9, 20, 0), 9.0f)));
	EXPECT_TRUE(frustum.IntersectsSphere(kaSphere(kaVec3(9, 20, 0), 10.1f)));
	// Beyond the left-up corner of the far plane: the corner is sqrt(3) away.
	EXPECT_FALSE(frustum.IntersectsSphere(kaSphere(kaVec3(11, 11, 11), 1.7f)));
	EXPECT_TRUE(frustum.IntersectsSphere(kaSphere(kaVec3(11, 11, 11), 1.8f)));
	// Beyond the far plane, facing it.
	EXPECT_TRUE(frustum.IntersectsSphere(kaSphere(kaVec3(12, 3, 0), 2.1f)));
	EXPECT_FALSE(frustum.IntersectsSphere(kaSphere(kaVec3(12, 3, 0), 1.9f)));
}

TEST_F(FrustumTest, IntersectsBoundsAndFrustum) {
	const kaFrustum frustum = TurnedFrustum();
	const kaVec3 o = frustum.GetOrigin();
	const kaVec3 inside = o + frustum.GetAxis()[0] * 10.0f;
	EXPECT_TRUE(frustum.IntersectsBounds(kaBounds(o - kaVec3(100, 100, 100), o + kaVec3(100, 100, 100))));
	EXPECT_TRUE(frustum.IntersectsBounds(kaBounds(inside - kaVec3(0.5f, 0.5f, 0.5f), inside + kaVec3(0.5f, 0.5f, 0.5f))));
	EXPECT_TRUE(frustum.IntersectsBox(kaBox(inside, kaVec3(0.5f, 0.5f, 0.5f), kaAngles(10, 20, 30).ToMat3())));
	EXPECT_TRUE(frustum.IntersectsFrustum(frustum));

	// A second frustum looking across the first from its left: its far end lies inside the first.
	const float s = std::sqrt(0.5f);
	kaFrustum a = AxisFrustum(1.0f, 10.0f, 3.0f, 3.0f);
	kaFrustum b = a;
	b.SetOrigin(kaVec3(0.0f, 8.0f, 0.0f));
	b.SetAxis(kaMat3(s, -s, 0, s, s, 0, 0, 0, 1));
	EXPECT_TRUE(a.IntersectsFrustum(b));
	EXPECT_TRUE(b.IntersectsFrustum(a));
	b.SetOrigin(kaVec3(0.0f, 30.0f, 0.0f));
	EXPECT_FALSE(a.IntersectsFrustum(b));
	EXPECT_FALSE(b.IntersectsFrustum(a));
}

TEST_F(FrustumTest, IntersectsWinding) {
	const kaFrustum frustum = AxisFrustum();
	// A point inside.
	EXPECT_TRUE(frustum.IntersectsWinding(MakeWinding({ kaVec3(5, 0, 0), kaVec3(5, 20, 0), kaVec3(5, 20, 20) })));
	// An edge crossing the frustum with both ends outside.
	EXPECT_TRUE(frustum.IntersectsWinding(MakeWinding({ kaVec3(5, -20, 0), kaVec3(5, 20, 0), kaVec3(5, 20, 20) })));
	// A large quad across the frustum: only the frustum's edges meet it.
	EXPECT_TRUE(frustum.IntersectsWinding(MakeWinding({ kaVec3(5, -50, -50), kaVec3(5, 50, -50), kaVec3(5, 50, 50),
		kaVec3(5, -50, 50) })));
	// Beside the frustum, on the plane through it.
	EXPECT_FALSE(frustum.IntersectsWinding(MakeWinding({ kaVec3(5, 6, 0), kaVec3(5, 20, 0), kaVec3(5, 20, 20) })));
	// Beyond the left-up edge, spanning two cull regions.
	EXPECT_FALSE(frustum.IntersectsWinding(MakeWinding({ kaVec3(5, 9, 4), kaVec3(5, 4, 9), kaVec3(5, 9, 9) })));
	EXPECT_FALSE(frustum.IntersectsWinding(kaWinding()));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
