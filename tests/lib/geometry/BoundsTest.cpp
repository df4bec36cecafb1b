/*
 * Checks the axis-aligned box kaBounds, mostly against results small enough to work out by hand,
 * from clearing and growing through distances, plane sides and hits to swept bounds. The tests
 * share no state: a test builds its own bounds and compares the corners, b[0] being the minimum
 * and b[1] the maximum. The last test has no fixed answers; it turns points in small steps,
 * collects them with AddPoint and holds the swept bounds against that sample.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "lib/geometry/Bounds.h"
#include "lib/math/Matrix.h"
#include "lib/math/Rotation.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class BoundsTest : public LibTest {};

// The default eps of 0 demands exact equality, so a result that may round needs an explicit eps.
void ExpectVecEq(const kaVec3 &a, const kaVec3 &b, float eps = 0.0f) {
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(a[i], b[i], eps) << "axis " << i;
	}
}

} // namespace

TEST_F(BoundsTest, ClearedStateAndFirstPoint) {
	kaBounds b;
	b.Clear();
	EXPECT_TRUE(b.IsCleared());
	EXPECT_EQ(b.GetVolume(), 0.0f);
	EXPECT_TRUE(b.AddPoint(kaVec3(1, 2, 3)));
	EXPECT_FALSE(b.IsCleared());
	ExpectVecEq(b[0], kaVec3(1, 2, 3));
	ExpectVecEq(b[1], kaVec3(1, 2, 3));
	EXPECT_FALSE(b.AddPoint(kaVec3(1, 2, 3)));
	EXPECT_TRUE(b.ContainsPoint(kaVec3(1, 2, 3)));

	// Starting from a real point shows that a count of zero resets the box to its inverted state
	// instead of leaving the old corners.
	kaBounds fromNone(kaVec3(5, 5, 5));
	fromNone.FromPoints(nullptr, 0);
	EXPECT_EQ(fromNone[0].x, 1e30f);
	EXPECT_EQ(fromNone[1].z, -1e30f);

	EXPECT_EQ(bounds_zero[0], vec3_origin);
	EXPECT_EQ(bounds_zero[1], vec3_origin);
}

TEST_F(BoundsTest, FromPointsAndAddBounds) {
	const kaVec3 pts[] = { { 1, -2, 3 }, { -4, 5, 0 }, { 2, 2, -7 } };
	kaBounds b;
	b.FromPoints(pts, 3);
	ExpectVecEq(b[0], kaVec3(-4, -2, -7));
	ExpectVecEq(b[1], kaVec3(2, 5, 3));
	kaBounds other(kaVec3(0, 0, 0), kaVec3(10, 1, 1));
	EXPECT_TRUE(b.AddBounds(other));
	EXPECT_EQ(b[1].x, 10.0f);
	EXPECT_FALSE(b.AddBounds(other));
}

TEST_F(BoundsTest, Measures) {
	const kaBounds b(kaVec3(1, 1, 1), kaVec3(2, 2, 2));
	// Without an argument the radius runs from the origin to the farthest corner, (2, 2, 2):
	// sqrt(4 + 4 + 4). From the centre the half sides are 0.5, giving sqrt(3 * 0.25).
	EXPECT_FLOAT_EQ(b.GetRadius(), std::sqrt(12.0f));
	EXPECT_FLOAT_EQ(b.GetRadius(b.GetCenter()), std::sqrt(0.75f));
	EXPECT_FLOAT_EQ(b.GetVolume(), 1.0f);
	EXPECT_EQ(kaBounds(kaVec3(0, 0, 0), kaVec3(1, 0, 1)).GetVolume(), 0.0f);

	EXPECT_EQ(b.ShortestDistance(kaVec3(1.5f, 2, 1.5f)), 0.0f);
	EXPECT_FLOAT_EQ(b.ShortestDistance(kaVec3(3, 3, 3)), std::sqrt(3.0f));
	EXPECT_FLOAT_EQ(b.ShortestDistance(kaVec3(1.5f, 1.5f, -1)), 2.0f);
}

TEST_F(BoundsTest, PlaneDistanceAndSide) {
	const kaBounds b(kaVec3(0, 0, 0), kaVec3(1, 1, 1));
	const struct {
		float planeD; // plane z + d = 0 with normal (0, 0, 1)
		float epsilon;
		int side;
		float distance;
	} cases[] = {
		{ 0.0f, 0.0f, PLANESIDE_CROSS, 0.0f },		// bottom face in the plane
		{ 1.0f, 0.0f, PLANESIDE_FRONT, 1.0f },		// whole box one unit in front
		{ 0.05f, 0.1f, PLANESIDE_CROSS, 0.05f },
		{ 0.2f, 0.1f, PLANESIDE_FRONT, 0.2f },
		{ -3.0f, 0.1f, PLANESIDE_BACK, -2.0f },
		{ -0.5f, 0.0f, PLANESIDE_CROSS, 0.0f },
	};
	// Signed distances of the box run from d to d + 1. For d = -3 that is -3 to -2, and the nearer
	// end, -2, is expected. Epsilon affects only the side: at d = 0.05 with epsilon 0.1 the box
	// counts as crossing, yet its distance stays 0.05.
	for (const auto &c : cases) {
		const kaPlane plane(0, 0, 1, c.planeD);
		EXPECT_EQ(b.PlaneSide(plane, c.epsilon), c.side) << c.planeD;
		EXPECT_FLOAT_EQ(b.PlaneDistance(plane), c.distance) << c.planeD;
	}
}

TEST_F(BoundsTest, LineAndRayIntersection) {
	const kaBounds b(kaVec3(0, 0, 0), kaVec3(1, 1, 1));
	EXPECT_TRUE(b.LineIntersection(kaVec3(-1, 0.5f, 0.5f), kaVec3(0, 0.5f, 0.5f))); // ends on a face
	EXPECT_FALSE(b.LineIntersection(kaVec3(-1, 0.5f, 0.5f), kaVec3(-0.01f, 0.5f, 0.5f)));
	EXPECT_FALSE(b.LineIntersection(kaVec3(-1, 1.5f, 0.5f), kaVec3(1.5f, 3, 0.5f)));
	EXPECT_TRUE(b.LineIntersection(kaVec3(-1, -1, -1), kaVec3(2, 2, 2)));

	float scale = 99.0f;
	EXPECT_TRUE(b.RayIntersection(kaVec3(0.5f, 0.5f, 0.5f), kaVec3(1, 0, 0), scale));
	EXPECT_EQ(scale, 0.0f);
	// Reset so that the 0 below proves a miss writes the scale too. A start inside also gives 0,
	// so only the return value tells the two apart.
	scale = 99.0f;
	EXPECT_FALSE(b.RayIntersection(kaVec3(0.5f, 3, 0.5f), kaVec3(1, 0, 0), scale));
	EXPECT_EQ(scale, 0.0f);
	EXPECT_TRUE(b.RayIntersection(kaVec3(-2, 0.5f, 0.5f), kaVec3(1, 0, 0), scale));
	EXPECT_FLOAT_EQ(scale, 2.0f);
	// Behind the start: still a hit, with a negative scale.
	EXPECT_TRUE(b.RayIntersection(kaVec3(3, 0.5f, 0.5f), kaVec3(1, 0, 0), scale));
	EXPECT_FLOAT_EQ(scale, -2.0f);
	EXPECT_FALSE(b.RayIntersection(kaVec3(-2, 0.5f, 0.5f), kaVec3(1, 1, 0), scale));

	ExpectVecEq(b.FindEdgePoint(kaVec3(1, 0, 0)), kaVec3(1, 0.5f, 0.5f), 1e-6f);
	ExpectVecEq(b.FindVectorToEdge(kaVec3(0, 0, -1)), kaVec3(0, 0, -0.5f), 1e-6f);
}

TEST_F(BoundsTest, BoxPlaneClipSteps) {
	const struct {
		float d, v, lo, hi;
		bool result;
		float loOut, hiOut;
	} cases[] = {
		{ 0, 0, 0.1f, 0.9f, true, 0.1f, 0.9f },
		{ 0, 1, 0.1f, 0.9f, false, 0.1f, 0.9f },
		{ 2, 1, 0, 1, true, 0.5f, 1 },		// raises lo
		{ 2, 3, 0, 1, false, 0, 1 },
		{ 2, -1, 0, 1, true, 0, 1 },
		{ -2, -1, 0, 1, true, 0, 0.5f },	// lowers hi
		{ -2, 1, 0, 1, false, 0, 1 },
	};
	// A step keeps the part of [lo, hi] where t * d >= v. For d = 2, v = 1 that is t >= 0.5, so lo
	// rises; for d = -2, v = -1 it is t <= 0.5, so hi drops. With d = 0 only the sign of v
	// decides. A rejected step must leave both limits untouched.
	for (const auto &c : cases) {
		float lo = c.lo, hi = c.hi;
		EXPECT_EQ(BoxPlaneClip(c.d, c.v, lo, hi), c.result) << c.d << " " << c.v;
		EXPECT_EQ(lo, c.loOut);
		EXPECT_EQ(hi, c.hiOut);
	}
}

TEST_F(BoundsTest, CornerNumbering) {
	const kaBounds b(kaVec3(0, 10, 20), kaVec3(1, 11, 21));
	kaVec3 p[8];
	b.ToPoints(p);
	const kaVec3 expected[8] = { { 0, 10, 20 }, { 1, 10, 20 }, { 1, 11, 20 }, { 0, 11, 20 },
		{ 0, 10, 21 }, { 1, 10, 21 }, { 1, 11, 21 }, { 0, 11, 21 } };
	for (int i = 0; i < 8; i++) {
		ExpectVecEq(p[i], expected[i]);
	}
}

TEST_F(BoundsTest, TransformedAndTranslated) {
	const kaBounds local(kaVec3(-1, -2, -3), kaVec3(1, 2, 3));
	// 90 degrees about z: x takes y's extent.
	const kaMat3 rot(0, 1, 0, -1, 0, 0, 0, 0, 1);
	kaBounds w;
	w.FromTransformedBounds(local, kaVec3(10, 0, 0), rot);
	ExpectVecEq(w[0], kaVec3(8, -1, -3), 1e-6f);
	ExpectVecEq(w[1], kaVec3(12, 1, 3), 1e-6f);

	// The moved box spans (0, -1, -2) to (2, 3, 4). A negative translation component then extends
	// the minimum and a positive one the maximum: x starts at -1, z ends at 6.
	w.FromBoundsTranslation(local, kaVec3(1, 1, 1), mat3_identity, kaVec3(-1, 0, 2));
	ExpectVecEq(w[0], kaVec3(-1, -1, -2));
	ExpectVecEq(w[1], kaVec3(2, 3, 6));

	w.FromPointTranslation(kaVec3(1, 1, 1), kaVec3(-2, 0, 3));
	ExpectVecEq(w[0], kaVec3(-1, 1, 1));
	ExpectVecEq(w[1], kaVec3(1, 1, 4));
}

TEST_F(BoundsTest, PointRotationKnownAnswers) {
	kaBounds b;
	// The radius is 5. The arc itself is flat in z, but for this wide angle the expected bounds
	// are a whole cube around the rotation origin.
	b.FromPointRotation(kaVec3(15, 0, 0), kaRotation(kaVec3(10, 0, 0), kaVec3(0, 0, 1), 270.0f));
	ExpectVecEq(b[0], kaVec3(5, -5, -5));
	ExpectVecEq(b[1], kaVec3(15, 5, 5));

	// The arc ends at |y| = sin(120) = 0.866 but passes |y| = 1 at 90 degrees, so bounds built
	// from the end points alone would fail the y check below.
	b = BoundsForPointRotation(kaVec3(1, 0, 0), kaRotation(vec3_origin, kaVec3(0, 0, 1), 120.0f));
	EXPECT_NEAR(b[0].x, -0.5f, 1e-6f);
	EXPECT_NEAR(b[1].x, 1.0f, 1e-6f);
	EXPECT_EQ(b[0].z, 0.0f);
	EXPECT_EQ(b[1].z, 0.0f);
	// The whole reach on the side the point turns to.
	EXPECT_NEAR(b[1].y - b[0].y, 1.0f, 1e-6f);
	EXPECT_TRUE(std::fabs(b[0].y) < 1e-6f || std::fabs(b[1].y) < 1e-6f);
}

// The swept bounds must hold every point of the arc and be tight against a fine sampling of it.
TEST_F(BoundsTest, RotationSweepAgreesWithSampledArc) {
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int iter = 0; iter < 300; iter++) {
		kaVec3 axis(u(rng), u(rng), u(rng));
		if (axis.Normalize() < 0.1f) {
			continue;
		}
		// Angles stay within 179 degrees because a loose cube, as in the 270 degree case, would
		// fail the tightness check.
		const kaRotation rotation(kaVec3(u(rng), u(rng), u(rng)) * 5.0f, axis, u(rng) * 179.0f);
		const kaVec3 start = kaVec3(u(rng), u(rng), u(rng)) * 10.0f;
		const kaBounds localBox(kaVec3(-1, -2, -0.5f), kaVec3(1, 0.5f, 2));

		kaBounds swept;
		swept.FromBoundsRotation(localBox, start, mat3_identity, rotation);

		kaBounds arc = BoundsForPointRotation(start, rotation);
		kaBounds sampledArc, sampledBox;
		sampledArc.Clear();
		sampledBox.Clear();
		kaVec3 corners[8];
		localBox.ToPoints(corners);
		for (int s = 0; s <= 400; s++) {
			const kaRotation partial(rotation.GetOrigin(), axis, rotation.GetAngle() * s / 400.0f);
			kaVec3 p = start;
			partial.RotatePoint(p);
			sampledArc.AddPoint(p);
			for (const kaVec3 &c : corners) {
				kaVec3 q = c + start;
				partial.RotatePoint(q);
				sampledBox.AddPoint(q);
			}
		}
		const float tol = 2e-3f * (1.0f + start.Length());
		for (int i = 0; i < 3; i++) {
			EXPECT_LE(arc[0][i], sampledArc[0][i] + tol) << iter;
			EXPECT_GE(arc[1][i], sampledArc[1][i] - tol) << iter;
			// The point's bounds are checked from both sides, for holding the arc and for being
			// tight; the swept box below is checked only for holding its samples.
			EXPECT_NEAR(arc[0][i], sampledArc[0][i], 0.02f * (1.0f + start.Length())) << iter;
			EXPECT_NEAR(arc[1][i], sampledArc[1][i], 0.02f * (1.0f + start.Length())) << iter;
			EXPECT_LE(swept[0][i], sampledBox[0][i] + tol) << iter;
			EXPECT_GE(swept[1][i], sampledBox[1][i] - tol) << iter;
		}
	}
}

}  // namespace VELMOR_FILE_SCOPE
