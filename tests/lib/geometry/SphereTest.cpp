/*
 * Checks the sphere's zero constant, its plane classification, its segment and ray tests, and its
 * fit to a point set. Tables of hand-worked cases pin the boundaries first. The segment and ray
 * tests then run 4000 seeded random trials each against the same geometry solved in double,
 * skipping near-tangent trials where rounding alone could flip the answer. The helpers at the top
 * supply the random vectors and the double dot product for those trials.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "lib/geometry/Sphere.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class SphereTest : public LibTest {};

// x and y are drawn in their own statements because the order in which call arguments are
// evaluated is unspecified; three draws inside one call could give different vectors from the same
// seed.
kaVec3 SphereRandomVec(std::mt19937 &rng, float range) {
	std::uniform_real_distribution<float> u(-range, range);
	const float x = u(rng);
	const float y = u(rng);
	return kaVec3(x, y, u(rng));
}

// Widens before multiplying, so the reference values do not pick up float rounding of their own.
double Dot(const kaVec3 &a, const kaVec3 &b) {
	return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}

} // namespace

TEST_F(SphereTest, Constants) {
	EXPECT_EQ(sphere_zero.GetOrigin(), vec3_origin);
	EXPECT_EQ(sphere_zero.GetRadius(), 0.0f);
}

TEST_F(SphereTest, PlaneDistanceAndSide) {
	// The sphere spans z from 8 to 12. The plane z = 5 lies 5 below the centre, and taking off the
	// radius 2 leaves 3; a plane that cuts the sphere has distance 0, and one above it a negative
	// distance.
	const kaSphere sphere(kaVec3(0, 0, 10), 2.0f);
	struct Case {
		float planeZ;    // the plane z = planeZ, normal +z
		float distance;
		int side;        // with epsilon 0.5
	} cases[] = {
		{ 5.0f, 3.0f, PLANESIDE_FRONT },
		{ 7.6f, 0.4f, PLANESIDE_CROSS },   // in front, but within epsilon
		{ 9.0f, 0.0f, PLANESIDE_CROSS },
		{ 12.0f, 0.0f, PLANESIDE_CROSS },  // touching
		{ 12.4f, -0.4f, PLANESIDE_CROSS },
		{ 15.0f, -3.0f, PLANESIDE_BACK },
	};
	for (const Case &c : cases) {
		const kaPlane plane(0, 0, 1, -c.planeZ);
		EXPECT_NEAR(sphere.PlaneDistance(plane), c.distance, 1e-5f) << c.planeZ;
		EXPECT_EQ(sphere.PlaneSide(plane, 0.5f), c.side) << c.planeZ;
	}
}

TEST_F(SphereTest, LineIntersection) {
	const kaSphere unit(vec3_origin, 1.0f);
	struct Case {
		kaVec3 start, end;
		bool expected;
	} cases[] = {
		{ kaVec3(-2, 0, 0), kaVec3(2, 0, 0), true },
		{ kaVec3(-2, 1, 0), kaVec3(2, 1, 0), false },     // touching only
		{ kaVec3(-2, 0.99f, 0), kaVec3(2, 0.99f, 0), true },
		{ kaVec3(2, 0, 0), kaVec3(5, 0, 0), false },      // on the line, but the segment stops short
		{ kaVec3(0.5f, 0, 0), kaVec3(5, 0, 0), true },    // starts inside
		{ kaVec3(5, 0, 0), kaVec3(0.5f, 0, 0), true },    // ends inside
		{ kaVec3(0, 0, 0), kaVec3(0, 0, 0), true },       // a point inside
		{ kaVec3(3, 3, 3), kaVec3(3, 3, 3), false },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(unit.LineIntersection(c.start, c.end), c.expected)
			<< c.start.x << " " << c.start.y << " -> " << c.end.x << " " << c.end.y;
	}

	// Against the distance from the centre to the segment in double, away from grazing.
	std::mt19937 rng(21);
	for (int trial = 0; trial < 4000; trial++) {
		const kaSphere sphere(SphereRandomVec(rng, 5.0f), std::uniform_real_distribution<float>(0.1f, 5.0f)(rng));
		const kaVec3 start = SphereRandomVec(rng, 10.0f);
		const kaVec3 end = SphereRandomVec(rng, 10.0f);
		const kaVec3 s = start - sphere.GetOrigin();
		const kaVec3 r = end - start;
		const double lengthSqr = Dot(r, r);
		// Parameter of the line's nearest point to the centre, clamped below to stay on the
		// segment. For (2,0,0) to (5,0,0) and the unit sphere it is -6/9, clamped to 0, so the
		// distance is 2 and the segment misses. A zero-length segment takes 0 rather than dividing
		// by zero.
		double t = lengthSqr > 0.0 ? -Dot(s, r) / lengthSqr : 0.0;
		t = std::fmin(std::fmax(t, 0.0), 1.0);
		const double dx = s.x + r.x * t, dy = s.y + r.y * t, dz = s.z + r.z * t;
		const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
		if (std::fabs(distance - sphere.GetRadius()) < 1e-3) {
			continue;
		}
		EXPECT_EQ(sphere.LineIntersection(start, end), distance < sphere.GetRadius()) << "trial " << trial;
	}
}

TEST_F(SphereTest, RayIntersection) {
	const kaSphere unit(vec3_origin, 1.0f);
	float t1, t2;
	ASSERT_TRUE(unit.RayIntersection(kaVec3(-2, 0, 0), kaVec3(1, 0, 0), t1, t2));
	// t1 is the far crossing and t2 the near one: from x = -2 the ray leaves at -2 + 3 = 1 and
	// enters at -2 + 1 = -1.
	EXPECT_EQ(t1, 3.0f);
	EXPECT_EQ(t2, 1.0f);
	EXPECT_FALSE(unit.RayIntersection(kaVec3(-2, 1.01f, 0), kaVec3(1, 0, 0), t1, t2));
	// A zero direction is no line.
	EXPECT_FALSE(unit.RayIntersection(kaVec3(0, 0, 0), kaVec3(0, 0, 0), t1, t2));

	// Against the quadratic solved in double.
	std::mt19937 rng(22);
	for (int trial = 0; trial < 4000; trial++) {
		const kaSphere sphere(SphereRandomVec(rng, 5.0f), std::uniform_real_distribution<float>(0.1f, 5.0f)(rng));
		const kaVec3 start = SphereRandomVec(rng, 10.0f);
		const kaVec3 dir = SphereRandomVec(rng, 3.0f);
		const kaVec3 p = start - sphere.GetOrigin();
		const double a = Dot(dir, dir);
		const double b = Dot(dir, p);
		const double c = Dot(p, p) - static_cast<double>(sphere.GetRadius()) * sphere.GetRadius();
		// Discriminant of a t^2 + 2 b t + c = 0 with the 2 cancelled out. The first case above has
		// a = 1, b = -2, c = 3, so disc is 1 and the roots are 3 and 1.
		const double disc = b * b - a * c;
		// disc equals a times (radius squared minus the line's squared distance from the centre),
		// so scaling by a makes the skipped band independent of the direction's length.
		if (std::fabs(disc) < 1e-3 * a) {
			continue;
		}
		const bool hit = sphere.RayIntersection(start, dir, t1, t2);
		ASSERT_EQ(hit, disc > 0.0) << "trial " << trial;
		if (hit) {
			const double root = std::sqrt(disc);
			const double e1 = (root - b) / a, e2 = (-b - root) / a;
			EXPECT_GE(t1, t2);
			// The tolerance grows with the root, since a short direction vector makes the
			// parameters large.
			EXPECT_NEAR(t1, e1, 1e-3 * (1.0 + std::fabs(e1))) << "trial " << trial;
			EXPECT_NEAR(t2, e2, 1e-3 * (1.0 + std::fabs(e2))) << "trial " << trial;
		}
	}
}

TEST_F(SphereTest, FromPoints) {
	kaSphere sphere;
	const kaVec3 two[] = { kaVec3(0, 0, 0), kaVec3(2, 0, 0) };
	sphere.FromPoints(two, 2);
	EXPECT_EQ(sphere.GetOrigin(), kaVec3(1, 0, 0));
	EXPECT_EQ(sphere.GetRadius(), 1.0f);

	// The sphere still holds radius 1 from the call before, so this also shows that an empty set
	// resets it.
	sphere.FromPoints(nullptr, 0);
	EXPECT_EQ(sphere.GetRadius(), 0.0f);

	// About the bounds centre, so not the smallest sphere: the far point sets the radius.
	const kaVec3 three[] = { kaVec3(-1, 0, 0), kaVec3(1, 0, 0), kaVec3(1, 2, 0) };
	sphere.FromPoints(three, 3);
	EXPECT_EQ(sphere.GetOrigin(), kaVec3(0, 1, 0));
	EXPECT_FLOAT_EQ(sphere.GetRadius(), std::sqrt(2.0f));
}

}  // namespace VELMOR_FILE_SCOPE
