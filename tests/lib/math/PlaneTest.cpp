/*
 * Checks kaPlane and kaPluecker against hand-worked values and against reference formulas on
 * random input. A plane is read as normal . p + d = 0, so Distance of a point on it is 0 and
 * Dist() is -d. Small exact cases pin signs, return values and what a refused call leaves behind;
 * the seeded loops then cover general positions within a tolerance and skip near-degenerate draws.
 * The line tests build on the plane tests: FromPlanes is checked against the start and direction
 * that PlaneIntersection delivers.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "lib/math/Plane.h"
#include "lib/math/Pluecker.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The engine is taken by reference, so successive calls continue one sequence. The order in which
// the three arguments draw is unspecified in C++, so no test may depend on a particular vector
// coming out.
kaVec3 RandomVec(std::mt19937 &rng, float range) {
	std::uniform_real_distribution<float> u(-range, range);
	return kaVec3(u(rng), u(rng), u(rng));
}

// Exact comparison of the normal and d. -0 passes as 0, while a NaN component fails even against
// NaN.
void ExpectPlaneEq(const kaPlane &p, const kaPlane &expected) {
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(p[i], expected[i]) << i << ": " << p.ToString(8) << " vs " << expected.ToString(8);
	}
}

} // namespace

// Types 0 to 2 are the positive axes and 3 to 5 the negative ones. 6 to 8 mean that exactly x, y
// or z is zero, and 9 that no component is. The length of the normal does not matter: (0, 3, 0) is
// still type 1.
TEST(Plane, TypeClassifiesTheNormal) {
	const struct {
		kaPlane plane;
		int type;
	} cases[] = {
		{ kaPlane(0, 0, 0, 0), 5 },		// the zero normal falls into -z
		{ kaPlane(1, 0, 0, 7), 0 },
		{ kaPlane(0, 3, 0, 7), 1 },
		{ kaPlane(0, 0, 0.5f, 7), 2 },
		{ kaPlane(-2, 0, 0, 7), 3 },
		{ kaPlane(0, -1, 0, 7), 4 },
		{ kaPlane(0, 0, -1, 7), 5 },
		{ kaPlane(0, 1, 1, 7), 6 },
		{ kaPlane(1, 0, -1, 7), 7 },
		{ kaPlane(-1, 1, 0, 7), 8 },
		{ kaPlane(1, 1, 1, 7), 9 },
		{ kaPlane(-0.0f, 0, 1, 0), 2 },		// -0 compares equal to 0
		{ kaPlane(kNaN, 0, 0, 0), 3 },		// NaN is non-zero but not > 0
		{ kaPlane(0, kNaN, 0, 0), 4 },
		{ kaPlane(0, 0, kNaN, 0), 5 },
		{ kaPlane(0, kNaN, 1, 0), 6 },
		{ kaPlane(kNaN, kNaN, kNaN, 0), 9 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(c.plane.Type(), c.type) << c.plane.ToString(3);
	}
}

TEST(Plane, NormalizeSnapsAxialNormals) {
	const struct {
		kaPlane in;
		kaPlane out;
		float length;
	} cases[] = {
		{ kaPlane(0, 0, 3, 6), kaPlane(0, 0, 1, 6), 3.0f },		// d is not scaled
		{ kaPlane(0, -2, 0, 1), kaPlane(0, -1, 0, 1), 2.0f },
		{ kaPlane(1e-9f, 0, 3, 0), kaPlane(0, 0, 1, 0), 3.0f },	// |z| = 1 after scaling zeroes x
		{ kaPlane(0, 0, 0, 5), kaPlane(0, 0, -1, 5), 0.0f },		// zero normal snaps to -z
		{ kaPlane(3, 4, 0, 0), kaPlane(0.6f, 0.8f, 0, 0), 5.0f },	// not axial: left alone
	};
	for (const auto &c : cases) {
		kaPlane p = c.in;
		// The return value is the length before scaling, 3 for (0, 0, 3).
		EXPECT_FLOAT_EQ(p.Normalize(), c.length) << c.in.ToString(3);
		EXPECT_TRUE(p.Compare(c.out, 1e-7f)) << p.ToString(8);
	}
	kaPlane p(0, 0, 0, 5);
	// Without fixing, the zero normal survives. FixDegenerateNormal then reports whether it
	// changed anything, so its second call returns false.
	EXPECT_EQ(p.Normalize(false), 0.0f);
	ExpectPlaneEq(p, kaPlane(0, 0, 0, 5));
	EXPECT_TRUE(p.FixDegenerateNormal());
	EXPECT_FALSE(p.FixDegenerateNormal());
}

TEST(Plane, FromPoints) {
	kaPlane p;
	ASSERT_TRUE(p.FromPoints(kaVec3(0, 0, 5), kaVec3(1, 0, 5), kaVec3(0, 1, 5)));
	// p1 - p2 = (-1, 0, 0) and p3 - p2 = (-1, 1, 0), whose cross product is (0, 0, -1); d = 5 then
	// puts z = 5 on the plane.
	ExpectPlaneEq(p, kaPlane(0, 0, -1, 5));
	EXPECT_EQ(p.Distance(kaVec3(7, -3, 5)), 0.0f);

	std::mt19937 rng(7);
	for (int i = 0; i < 100; i++) {
		const kaVec3 a = RandomVec(rng, 100), b = RandomVec(rng, 100), c = RandomVec(rng, 100);
		ASSERT_TRUE(p.FromPoints(a, b, c, false));
		EXPECT_NEAR(p.Normal().Length(), 1.0f, 1e-6f);
		for (const kaVec3 &v : { a, b, c }) {
			EXPECT_NEAR(p.Distance(v), 0.0f, 1e-3f);
		}
		// The normal follows (p1 - p2) x (p3 - p2).
		EXPECT_GT(p.Normal() * (a - b).Cross(c - b), 0.0f);
	}

	// Collinear points: false, d untouched, the zero normal snapped only when fixing.
	p.Set(9, 9, 9, 9);
	EXPECT_FALSE(p.FromPoints(kaVec3(0, 0, 0), kaVec3(1, 1, 1), kaVec3(2, 2, 2), true));
	ExpectPlaneEq(p, kaPlane(0, 0, -1, 9));
	// The call above overwrote the normal, so the marker values are set again.
	p.Set(9, 9, 9, 9);
	EXPECT_FALSE(p.FromPoints(kaVec3(0, 0, 0), kaVec3(1, 1, 1), kaVec3(2, 2, 2), false));
	ExpectPlaneEq(p, kaPlane(0, 0, 0, 9));

	// The normal is zero here, so d becomes 0 whatever the point.
	p.FitThroughPoint(kaVec3(1, 2, 3));
	EXPECT_EQ(p.d, 0.0f);
	p.SetNormal(kaVec3(0, 0, 1));
	p.FitThroughPoint(kaVec3(1, 2, 3));
	EXPECT_EQ(p.d, -3.0f);
	EXPECT_EQ(p.Dist(), 3.0f);
}

TEST(Plane, HeightFit) {
	kaPlane p;
	const kaVec3 one(1, 2, 3);
	ASSERT_TRUE(p.HeightFit(&one, 1));
	ExpectPlaneEq(p, kaPlane(0, 0, 1, -3));

	const kaVec3 two[2] = { kaVec3(0, 0, 0), kaVec3(1, 0, 1) };
	// The height rises by 1 per unit of x and is level along y, so the normal is (-1, 0, 1) scaled
	// by 1 / sqrt(2).
	ASSERT_TRUE(p.HeightFit(two, 2));
	EXPECT_TRUE(p.Compare(kaPlane(-0.70710678f, 0, 0.70710678f, 0), 1e-6f)) << p.ToString(8);

	// A vertical pair gives the zero vector, which the snap turns into -z.
	const kaVec3 vertical[2] = { kaVec3(1, 1, 0), kaVec3(1, 1, 4) };
	ASSERT_TRUE(p.HeightFit(vertical, 2));
	ExpectPlaneEq(p, kaPlane(0, 0, -1, 0));

	// Refusals leave the plane as it was.
	const kaPlane before(1, 2, 3, 4);
	p = before;
	EXPECT_FALSE(p.HeightFit(nullptr, 0));
	ExpectPlaneEq(p, before);
	// All three points lie above the line x = y, so their heights do not determine a slope across
	// it.
	const kaVec3 wall[3] = { kaVec3(0, 0, 0), kaVec3(1, 1, 5), kaVec3(2, 2, -1) };
	EXPECT_FALSE(p.HeightFit(wall, 3));
	ExpectPlaneEq(p, before);

	// Exact samples of a height field are fitted exactly; noisy ones in the least-squares sense.
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> u(-50, 50);
	for (int trial = 0; trial < 20; trial++) {
		const float gx = u(rng) / 100, gy = u(rng) / 100, z0 = u(rng);
		kaVec3 pts[16];
		for (kaVec3 &v : pts) {
			v.x = u(rng);
			v.y = u(rng);
			v.z = z0 + gx * v.x + gy * v.y;
		}
		ASSERT_TRUE(p.HeightFit(pts, 16));
		// z = z0 + gx x + gy y rearranged to -gx x - gy y + z - z0 = 0. All four values must be
		// divided by the length; Normalize would leave d unscaled.
		kaPlane expected(-gx, -gy, 1, -z0);
		expected /= std::sqrt(gx * gx + gy * gy + 1);
		EXPECT_TRUE(p.Compare(expected, 1e-4f)) << p.ToString(6) << " vs " << expected.ToString(6);
	}

	// A flat height field gets an exactly axial normal.
	const kaVec3 flat[4] = { kaVec3(0, 0, 2), kaVec3(3, 0, 2), kaVec3(0, 5, 2), kaVec3(4, 4, 2) };
	ASSERT_TRUE(p.HeightFit(flat, 4));
	ExpectPlaneEq(p, kaPlane(0, 0, 1, -2));
}

TEST(Plane, PlaneIntersection) {
	kaVec3 start, dir;
	ASSERT_TRUE(kaPlane(0, 0, 1, 0).PlaneIntersection(kaPlane(1, 0, 0, -1), start, dir));
	// The direction is the cross product of the normals in call order: (0, 0, 1) x (1, 0, 0) = (0,
	// 1, 0).
	EXPECT_EQ(dir, kaVec3(0, 1, 0));
	EXPECT_EQ(start, kaVec3(1, 0, 0));

	// Marker values show that parallel planes, here with opposite normals, leave both outputs
	// untouched.
	start.Set(7, 7, 7);
	dir.Set(8, 8, 8);
	EXPECT_FALSE(kaPlane(0, 0, 1, 0).PlaneIntersection(kaPlane(0, 0, -2, 5), start, dir));
	EXPECT_EQ(start, kaVec3(7, 7, 7));
	EXPECT_EQ(dir, kaVec3(8, 8, 8));

	std::mt19937 rng(11);
	for (int i = 0; i < 100; i++) {
		kaPlane a, b;
		a.SetNormal(RandomVec(rng, 1));
		b.SetNormal(RandomVec(rng, 1));
		a.Normalize(false);
		b.Normalize(false);
		a.d = RandomVec(rng, 10).x;
		b.d = RandomVec(rng, 10).x;
		// Near-parallel unit normals make 1 - dot^2 tiny, which magnifies rounding beyond the
		// tolerances below.
		if (std::fabs(a.Normal() * b.Normal()) > 0.99f) {
			continue;
		}
		ASSERT_TRUE(a.PlaneIntersection(b, start, dir));
		EXPECT_NEAR(a.Distance(start), 0.0f, 1e-3f);
		EXPECT_NEAR(b.Distance(start), 0.0f, 1e-3f);
		EXPECT_NEAR(dir * a.Normal(), 0.0f, 1e-5f);
		EXPECT_NEAR(dir * b.Normal(), 0.0f, 1e-5f);
		EXPECT_GT(dir.LengthSqr(), 0.0f);
	}
}

TEST(Pluecker, PermutedInnerProductSignConvention) {
	// The sign of ray x line equals the sign of dir . ((q - p) x (p - s)).
	std::mt19937 rng(5);
	for (int i = 0; i < 500; i++) {
		const kaVec3 s = RandomVec(rng, 10), dir = RandomVec(rng, 1), p = RandomVec(rng, 10), q = RandomVec(rng, 10);
		kaPluecker ray, line;
		ray.FromRay(s, dir);
		line.FromLine(p, q);
		// Example: s = (0, 0, 0), dir = (0, 0, 1), p = (1, 0, 1), q = (1, 1, 1) leaves only the z
		// term, 0 * 0 - 1 * 1 = -1.
		const double ref = static_cast<double>(dir.x) * ((q.y - p.y) * (p.z - s.z) - (q.z - p.z) * (p.y - s.y)) +
			static_cast<double>(dir.y) * ((q.z - p.z) * (p.x - s.x) - (q.x - p.x) * (p.z - s.z)) +
			static_cast<double>(dir.z) * ((q.x - p.x) * (p.y - s.y) - (q.y - p.y) * (p.x - s.x));
		// The value is 0 when the lines meet or are parallel, so close to it rounding may decide
		// the sign.
		if (std::fabs(ref) < 1e-2) {
			continue;
		}
		EXPECT_EQ(ray.PermutedInnerProduct(line) > 0.0f, ref > 0.0) << i;
	}
}

TEST(Pluecker, FromPlanes) {
	kaPluecker l;
	EXPECT_FALSE(l.FromPlanes(kaPlane(0, 0, 1, 0), kaPlane(0, 0, 1, -3)));
	EXPECT_FALSE(l.FromPlanes(kaPlane(1, 2, 3, 0), kaPlane(-2, -4, -6, 1)));

	// The line where two planes meet is the line through two of its points, up to scale.
	std::mt19937 rng(13);
	for (int i = 0; i < 100; i++) {
		kaPlane a(0, 0, 0, RandomVec(rng, 10).x), b(0, 0, 0, RandomVec(rng, 10).x);
		a.SetNormal(RandomVec(rng, 1));
		b.SetNormal(RandomVec(rng, 1));
		a.Normalize(false);
		b.Normalize(false);
		if (std::fabs(a.Normal() * b.Normal()) > 0.95f) {
			continue;
		}
		kaVec3 start, dir;
		ASSERT_TRUE(a.PlaneIntersection(b, start, dir));
		kaPluecker ref;
		ref.FromLine(start, start + dir);
		ASSERT_TRUE(l.FromPlanes(a, b));
		// Pluecker coordinates are defined only up to a factor, which may be negative. Taking it
		// from the largest component of ref avoids dividing by a value near zero.
		int big = 0;
		for (int k = 1; k < 6; k++) {
			if (std::fabs(ref[k]) > std::fabs(ref[big])) {
				big = k;
			}
		}
		const float scale = l[big] / ref[big];
		for (int k = 0; k < 6; k++) {
			EXPECT_NEAR(l[k], scale * ref[k], 1e-3f * (1.0f + std::fabs(l[big]))) << i << " " << k;
		}
	}
}

TEST(Pluecker, Distance3DSqr) {
	kaPluecker xAxis, other;
	xAxis.FromLine(kaVec3(0, 0, 0), kaVec3(1, 0, 0));

	other.FromLine(kaVec3(0, 0, 2), kaVec3(0, 1, 2));
	EXPECT_FLOAT_EQ(xAxis.Distance3DSqr(other), 4.0f);

	// Parallel lines.
	other.FromLine(kaVec3(5, 3, 4), kaVec3(7, 3, 4));
	// The offset across the x axis is (3, 4) in y and z, so 9 + 16 = 25; the shift of 5 along x
	// does not count.
	EXPECT_FLOAT_EQ(xAxis.Distance3DSqr(other), 25.0f);
	EXPECT_FLOAT_EQ(other.Distance3DSqr(xAxis), 25.0f);

	// A line without direction.
	other.FromLine(kaVec3(1, 2, 3), kaVec3(1, 2, 3));
	// No squared distance is negative, so -1 can mark the missing result, in either order of the
	// lines.
	EXPECT_EQ(xAxis.Distance3DSqr(other), -1.0f);
	EXPECT_EQ(other.Distance3DSqr(xAxis), -1.0f);

	// Skew lines against the closed form |(q0 - p0) . (u x v)|^2 / |u x v|^2.
	std::mt19937 rng(17);
	for (int i = 0; i < 200; i++) {
		const kaVec3 p0 = RandomVec(rng, 10), u = RandomVec(rng, 1), q0 = RandomVec(rng, 10), v = RandomVec(rng, 1);
		const kaVec3 n = u.Cross(v);
		if (n.LengthSqr() < 0.01f) {
			continue;
		}
		const double dist = static_cast<double>((q0 - p0) * n);
		// dist still carries the length of n, hence the single division by its square. With u =
		// (2, 0, 0), v = (0, 1, 0) and an offset of (0, 0, 2), n = (0, 0, 2), dist = 4 and 16 / 4
		// = 4.
		const double expected = dist * dist / n.LengthSqr();
		kaPluecker a, b;
		a.FromLine(p0, p0 + u);
		b.FromLine(q0, q0 + v);
		EXPECT_NEAR(a.Distance3DSqr(b), expected, 1e-3 * (1.0 + expected)) << i;
	}
}

}  // namespace VELMOR_FILE_SCOPE
