/*
 * Checks the oriented box kaBox, given by a centre, half sizes and three axes, with fixed cases
 * and with many random boxes. The random tests compare its float results with slower reference
 * calculations in double built on D3: corner projections, slab clipping, arc points and projected
 * outlines. Most of them share the helpers at the top, where RandomBox supplies input and
 * ExpectOrthonormal and ExpectContains judge a result. Where rounding could tip a yes-or-no
 * answer, the tests skip a narrow band around the limit. Generators are seeded per test, so adding
 * a draw changes the cases that follow it in that test.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Double3.h"

#include "lib/geometry/Box.h"
#include "lib/math/Matrix.h"
#include "lib/math/Rotation.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class BoxTest : public LibTest {};

kaVec3 V(double x, double y, double z) {
	return kaVec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

// A uniformly random right-handed orthonormal frame.
kaMat3 RandomAxis(std::mt19937 &rng) {
	// Four independent normal values, scaled to length 1, give a quaternion with no preferred
	// direction. Uniform values would favour the diagonals of their cube and so certain rotations.
	std::normal_distribution<double> n(0.0, 1.0);
	double q[4];
	double len = 0.0;
	for (double &c : q) {
		c = n(rng);
		len += c * c;
	}
	len = std::sqrt(len);
	const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
	// Row i is the image of unit axis i, matching how GetAxis()[i] is read below. The quaternion w
	// = 1, x = y = z = 0 gives the identity.
	return kaMat3(V(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)),
		V(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)),
		V(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)));
}

// C++ leaves the order of evaluating arguments open, so x and y are drawn in statements of their
// own; otherwise the draws could land in different components.
kaVec3 RandomVec(std::mt19937 &rng, float range) {
	std::uniform_real_distribution<float> u(-range, range);
	const float x = u(rng);
	const float y = u(rng);
	return kaVec3(x, y, u(rng));
}

// Extents start at 0, so nearly flat boxes occur. A range of 0 puts the centre exactly on the
// origin, which the merging test uses.
kaBox RandomBox(std::mt19937 &rng, float range, float maxExtent) {
	std::uniform_real_distribution<float> e(0.0f, maxExtent);
	const kaVec3 center = RandomVec(rng, range);
	const float e0 = e(rng);
	const float e1 = e(rng);
	return kaBox(center, kaVec3(e0, e1, e(rng)), RandomAxis(rng));
}

// How far the point lies outside the box along its worst axis (negative inside), in double.
double Outside(const kaBox &box, const D3 &p) {
	const D3 d = p - D3(box.GetCenter());
	double worst = -1e30;
	// The offset is projected on an axis and the half size taken off. For a unit box and the point
	// (3, 0, 0) this gives 2, -1 and -1, so the result is 2. It is a per-axis excess, not a
	// distance: (2, 2, 0) gives 1. Axes must have length 1, or the projections are scaled.
	for (int i = 0; i < 3; i++) {
		worst = std::max(worst, std::fabs(d.Dot(D3(box.GetAxis()[i]))) - box.GetExtents()[i]);
	}
	return worst;
}

// Checks unit lengths and right angles only; a mirrored frame passes as well.
void ExpectOrthonormal(const kaMat3 &axis) {
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			EXPECT_NEAR(D3(axis[i]).Dot(D3(axis[j])), i == j ? 1.0 : 0.0, 1e-4) << i << " " << j;
		}
	}
}

void ExpectContains(const kaBox &box, const D3 &p, double tolerance) {
	EXPECT_LE(Outside(box, p), tolerance) << "point " << p.x << " " << p.y << " " << p.z;
}

void ExpectVecNear(const kaVec3 &a, const kaVec3 &b, float eps) {
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
	}
}

} // namespace

TEST_F(BoxTest, CornerOrderAndConstants) {
	// Rotated frame, so a swapped axis or sign shows.
	const kaMat3 axis(V(0, 1, 0), V(-1, 0, 0), V(0, 0, 1));
	// Corner 0 takes the minus sign on all three axes: (10, 20, 30) - (0, 1, 0) - 2 * (-1, 0, 0) -
	// 3 * (0, 0, 1) = (12, 19, 27). Such whole numbers are exact in float, hence the tolerance of
	// 0 below.
	const kaBox box(kaVec3(10, 20, 30), kaVec3(1, 2, 3), axis);
	kaVec3 corners[8];
	box.ToPoints(corners);
	const int signs[8][3] = { { -1, -1, -1 }, { 1, -1, -1 }, { 1, 1, -1 }, { -1, 1, -1 },
		{ -1, -1, 1 }, { 1, -1, 1 }, { 1, 1, 1 }, { -1, 1, 1 } };
	for (int i = 0; i < 8; i++) {
		const kaVec3 expected = kaVec3(10, 20, 30) + axis[0] * (signs[i][0] * 1.0f) + axis[1] * (signs[i][1] * 2.0f)
			+ axis[2] * (signs[i][2] * 3.0f);
		ExpectVecNear(corners[i], expected, 0.0f);
	}
	kaVec3 free[8];
	BoxToPoints(box.GetCenter(), box.GetExtents(), box.GetAxis(), free);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(free[i], corners[i]);
	}

	EXPECT_EQ(box_zero.GetCenter(), vec3_origin);
	EXPECT_EQ(box_zero.GetExtents(), vec3_origin);
	EXPECT_TRUE(box_zero.GetAxis().Compare(mat3_identity));
	// Zero extents mean a box that holds one point, which is not empty; the empty state has
	// negative extents.
	EXPECT_FALSE(box_zero.IsCleared());
	kaBox cleared;
	cleared.Clear();
	EXPECT_TRUE(cleared.IsCleared());
	EXPECT_EQ(cleared.GetExtents()[0], -1e30f);
}

TEST_F(BoxTest, AddPoint) {
	kaBox box;
	box.Clear();
	EXPECT_TRUE(box.AddPoint(kaVec3(1, 2, 3)));
	EXPECT_EQ(box.GetCenter(), kaVec3(1, 2, 3));
	EXPECT_EQ(box.GetExtents(), vec3_origin);
	EXPECT_TRUE(box.GetAxis().Compare(mat3_identity));

	const kaBox unit(vec3_origin, kaVec3(1, 1, 1), mat3_identity);
	// Points on the surface, even a corner, count as inside, so the call reports no growth and
	// must not alter the box.
	for (const kaVec3 &p : { kaVec3(0, 0, 0), kaVec3(1, 1, 1), kaVec3(-1, 0.5f, 1) }) {
		kaBox b = unit;
		EXPECT_FALSE(b.AddPoint(p));
		EXPECT_EQ(b.GetExtents(), unit.GetExtents());
		EXPECT_EQ(b.GetCenter(), unit.GetCenter());
	}

	// A point straight against an axis: a frame built on the axis pointing most against the
	// direction has no perpendicular part left.
	for (const kaVec3 &p : { kaVec3(-1, 0, 0), kaVec3(0, -1, 0), kaVec3(0, 0, -1) }) {
		kaBox b(vec3_origin);
		EXPECT_TRUE(b.AddPoint(p));
		ExpectOrthonormal(b.GetAxis());
		ExpectContains(b, D3(0, 0, 0), 1e-5);
		ExpectContains(b, D3(p), 1e-5);
		// The same directions again from a box with volume: the point lies 2 units beyond a face
		// instead of 1 unit from a lone point.
		kaBox c = unit;
		EXPECT_TRUE(c.AddPoint(p * 3.0f));
		ExpectOrthonormal(c.GetAxis());
		ExpectContains(c, D3(p * 3.0f), 1e-5);
	}
}

TEST_F(BoxTest, GrowingByRandomPointsContainsThemAll) {
	std::mt19937 rng(11);
	for (int trial = 0; trial < 200; trial++) {
		kaBox box;
		box.Clear();
		std::vector<kaVec3> points;
		const int count = 1 + static_cast<int>(rng() % 30);
		for (int i = 0; i < count; i++) {
			points.push_back(RandomVec(rng, 100.0f));
			box.AddPoint(points.back());
		}
		// Checked only after the last point, because a later AddPoint may turn the frame and must
		// still keep the points added before.
		ExpectOrthonormal(box.GetAxis());
		for (const kaVec3 &p : points) {
			ExpectContains(box, D3(p), 2e-3);
		}
	}
}

TEST_F(BoxTest, AddBox) {
	const kaBox small(kaVec3(0, 0, 0), kaVec3(1, 1, 1), mat3_identity);
	const kaBox big(kaVec3(0.5f, 0, 0), kaVec3(5, 5, 5), mat3_identity);
	kaBox cleared;
	cleared.Clear();

	kaBox b = small;
	EXPECT_FALSE(b.AddBox(cleared));
	EXPECT_FALSE(b.AddBox(small));
	// The big box spans -4.5 to 5.5 in x and -5 to 5 in y and z, so it already covers the small
	// one. The result has to be exactly the big box, not a new one fitted around both.
	EXPECT_TRUE(b.AddBox(big));
	EXPECT_EQ(b.GetCenter(), big.GetCenter());
	EXPECT_EQ(b.GetExtents(), big.GetExtents());
	EXPECT_FALSE(b.AddBox(small));
	kaBox c = cleared;
	EXPECT_TRUE(c.AddBox(small));
	EXPECT_EQ(c.GetExtents(), small.GetExtents());

	// Crossed slabs about one centre: there is no direction between the centres to build a frame on.
	const kaBox slabX(vec3_origin, kaVec3(10, 1, 1), mat3_identity);
	const kaBox slabY(vec3_origin, kaVec3(1, 10, 1), mat3_identity);
	kaBox cross = slabX;
	EXPECT_TRUE(cross.AddBox(slabY));
	ExpectOrthonormal(cross.GetAxis());
	kaVec3 corners[8];
	for (const kaBox *part : { &slabX, &slabY }) {
		part->ToPoints(corners);
		for (const kaVec3 &p : corners) {
			ExpectContains(cross, D3(p), 1e-4);
		}
	}
}

TEST_F(BoxTest, MergingRandomBoxesContainsTheirCorners) {
	std::mt19937 rng(12);
	for (int trial = 0; trial < 300; trial++) {
		kaBox merged;
		merged.Clear();
		std::vector<kaVec3> corners;
		const int count = 1 + static_cast<int>(rng() % 5);
		for (int i = 0; i < count; i++) {
			// Some share an exact centre.
			kaBox part = RandomBox(rng, trial % 3 == 0 ? 0.0f : 50.0f, 20.0f);
			merged.AddBox(part);
			kaVec3 c[8];
			part.ToPoints(c);
			corners.insert(corners.end(), c, c + 8);
		}
		ExpectOrthonormal(merged.GetAxis());
		// Boxes are convex, so holding the eight corners of a part means holding the whole part.
		for (const kaVec3 &p : corners) {
			ExpectContains(merged, D3(p), 2e-3);
		}
	}
}

TEST_F(BoxTest, PlaneDistanceAndSideAgreeWithCorners) {
	std::mt19937 rng(13);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int trial = 0; trial < 2000; trial++) {
		const kaBox box = RandomBox(rng, 20.0f, 10.0f);
		kaVec3 normal = RandomVec(rng, 1.0f);
		if (normal.Normalize() == 0.0f) {
			continue;
		}
		const kaPlane plane(normal.x, normal.y, normal.z, 30.0f * u(rng));
		kaVec3 corners[8];
		box.ToPoints(corners);
		// A linear function over a box is smallest and largest at corners, so eight signed
		// distances give the exact range.
		double lo = 1e30, hi = -1e30;
		for (const kaVec3 &p : corners) {
			const double d = D3(p).Dot(D3(normal)) + plane.d;
			lo = std::min(lo, d);
			hi = std::max(hi, d);
		}
		// The end nearer the plane, with its sign: a range of 2 to 5 gives 2, -5 to -2 gives -2,
		// and a range that contains 0 gives 0.
		const double expected = lo > 0.0 ? lo : (hi < 0.0 ? hi : 0.0);
		EXPECT_NEAR(box.PlaneDistance(plane), expected, 1e-3);
		const float epsilon = 0.5f;
		// A box closer than epsilon counts as crossing even if it lies wholly on one side, for
		// example with lo = 0.3. Ranges ending within 1e-3 of a limit are left unchecked, since
		// float and double may disagree there.
		if (lo > epsilon + 1e-3) {
			EXPECT_EQ(box.PlaneSide(plane, epsilon), PLANESIDE_FRONT);
		} else if (hi < -epsilon - 1e-3) {
			EXPECT_EQ(box.PlaneSide(plane, epsilon), PLANESIDE_BACK);
		} else if (lo < epsilon - 1e-3 && hi > -epsilon + 1e-3) {
			EXPECT_EQ(box.PlaneSide(plane, epsilon), PLANESIDE_CROSS);
		}
	}
}

TEST_F(BoxTest, IntersectsBoxKnownCases) {
	const kaBox a(vec3_origin, kaVec3(1, 1, 1), mat3_identity);
	struct Case {
		kaVec3 center;
		bool expected;
	} cases[] = {
		{ kaVec3(2, 0, 0), true },        // face to face
		{ kaVec3(2.001f, 0, 0), false },
		{ kaVec3(0, -2, 0), true },
		{ kaVec3(0, 0, 2.001f), false },
		{ kaVec3(1.5f, 1.5f, 1.5f), true },
	};
	for (const Case &c : cases) {
		const kaBox b(c.center, kaVec3(1, 1, 1), mat3_identity);
		EXPECT_EQ(a.IntersectsBox(b), c.expected) << c.center.x << " " << c.center.y << " " << c.center.z;
		EXPECT_EQ(b.IntersectsBox(a), c.expected);
	}
	// Two diamond prisms, along z and along y: only the edge-edge axis z x y separates them, once
	// their centres are more than 2 * sqrt(2) apart.
	const float s = std::sqrt(0.5f);
	const kaBox e1(vec3_origin, kaVec3(1, 1, 10), kaMat3(kaVec3(s, s, 0), kaVec3(-s, s, 0), kaVec3(0, 0, 1)));
	const kaMat3 alongY(kaVec3(0, 1, 0), kaVec3(s, 0, s), kaVec3(-s, 0, s));
	const kaBox e2(kaVec3(2.7f, 0, 0), kaVec3(10, 1, 1), alongY);
	const kaBox e3(kaVec3(2.9f, 0, 0), kaVec3(10, 1, 1), alongY);
	EXPECT_TRUE(e1.IntersectsBox(e2));
	EXPECT_FALSE(e1.IntersectsBox(e3));
	EXPECT_FALSE(e3.IntersectsBox(e1));
}

namespace {

// Separation of the two boxes' corner sets over the fifteen candidate axes, in double: positive
// when some axis separates them, its largest gap.
double SeparationOracle(const kaBox &a, const kaBox &b) {
	kaVec3 ca[8], cb[8];
	a.ToPoints(ca);
	b.ToPoints(cb);
	std::vector<D3> axes;
	// Three face normals from each box and nine cross products of their edges. Two convex boxes
	// are disjoint exactly when their projections on one of these axes are.
	for (int i = 0; i < 3; i++) {
		axes.push_back(D3(a.GetAxis()[i]));
		axes.push_back(D3(b.GetAxis()[i]));
		for (int j = 0; j < 3; j++) {
			axes.push_back(D3(a.GetAxis()[i]).Cross(D3(b.GetAxis()[j])));
		}
	}
	double best = -1e30;
	for (const D3 &axis : axes) {
		const double len = axis.Length();
		// Nearly parallel edges have a cross product close to zero, whose direction is mostly
		// rounding noise once divided by its length.
		if (len < 1e-6) {
			continue;
		}
		double lo[2] = { 1e30, 1e30 }, hi[2] = { -1e30, -1e30 };
		for (int k = 0; k < 8; k++) {
			const double pa = D3(ca[k]).Dot(axis) / len;
			const double pb = D3(cb[k]).Dot(axis) / len;
			lo[0] = std::min(lo[0], pa);
			hi[0] = std::max(hi[0], pa);
			lo[1] = std::min(lo[1], pb);
			hi[1] = std::max(hi[1], pb);
		}
		// At most one of the two differences is positive. Intervals 0 to 1 and 3 to 4 give a gap
		// of 2; 0 to 2 and 1 to 4 give -1, an overlap.
		best = std::max(best, std::max(lo[1] - hi[0], lo[0] - hi[1]));
	}
	return best;
}

} // namespace

TEST_F(BoxTest, IntersectsBoxAgreesWithCornerProjections) {
	std::mt19937 rng(14);
	int tested = 0;
	int hits = 0;
	for (int trial = 0; trial < 5000; trial++) {
		const kaBox a = RandomBox(rng, 10.0f, 6.0f);
		const kaBox b = RandomBox(rng, 10.0f, 6.0f);
		const double separation = SeparationOracle(a, b);
		// Boxes that barely touch or barely miss are left out, since rounding in the float test
		// could settle them either way.
		if (std::fabs(separation) < 1e-3) {
			continue;
		}
		tested++;
		hits += separation < 0.0;
		EXPECT_EQ(a.IntersectsBox(b), separation < 0.0) << "trial " << trial;
		EXPECT_EQ(b.IntersectsBox(a), separation < 0.0) << "trial " << trial;
	}
	// Both outcomes must be well represented for the check to mean anything.
	EXPECT_GT(hits, tested / 10);
	EXPECT_LT(hits, tested - tested / 10);
}

namespace {

// The parameter range of start + t * dir inside the box, by slabs in double; false when empty.
bool SlabOracle(const kaBox &box, const kaVec3 &start, const kaVec3 &dir, double grow, double &t1, double &t2) {
	// Starts with the whole line and cuts it down slab by slab. Negative t values are kept, so a
	// caller interested in a segment must apply its own limits.
	t1 = -1e300;
	t2 = 1e300;
	const D3 s = D3(start) - D3(box.GetCenter());
	for (int i = 0; i < 3; i++) {
		const D3 axis(box.GetAxis()[i]);
		const double p = s.Dot(axis);
		const double u = D3(dir).Dot(axis);
		const double e = box.GetExtents()[i] + grow;
		// A direction parallel to the slab never crosses its faces and would divide by zero. The
		// start alone decides: outside means no hit, inside means this axis sets no limit.
		if (u == 0.0) {
			if (std::fabs(p) > e) {
				return false;
			}
			continue;
		}
		double a = (-e - p) / u;
		double b = (e - p) / u;
		// With e = 1, p = -3 and u = 2 the faces are met at t = 1 and t = 2. With a negative u the
		// far face comes first, so the two are put in order.
		if (a > b) {
			std::swap(a, b);
		}
		t1 = std::max(t1, a);
		t2 = std::min(t2, b);
	}
	return t1 <= t2;
}

} // namespace

TEST_F(BoxTest, LineAndRayIntersectionAgreeWithSlabs) {
	std::mt19937 rng(15);
	for (int trial = 0; trial < 4000; trial++) {
		const kaBox box = RandomBox(rng, 5.0f, 5.0f);
		const kaVec3 start = RandomVec(rng, 15.0f);
		const kaVec3 end = RandomVec(rng, 15.0f);
		// Left at its full length, so that t = 1 is the end point and the segment is the range
		// from 0 to 1.
		const kaVec3 dir = end - start;

		// Segment: the range must meet [0, 1]. Skip lines that graze within 1e-3.
		double t1, t2;
		const auto segmentHits = [&](double grow) {
			return SlabOracle(box, start, dir, grow, t1, t2) && t2 >= 0.0 && t1 <= 1.0;
		};
		// The answer is tested only if a slightly smaller and a slightly larger box agree on it;
		// otherwise the segment passes too close to the surface to judge.
		const bool inner = segmentHits(-1e-3);
		const bool outer = segmentHits(1e-3);
		if (inner == outer) {
			EXPECT_EQ(box.LineIntersection(start, end), inner) << "trial " << trial;
		}

		float f1, f2;
		if (SlabOracle(box, start, dir, -1e-3, t1, t2)) {
			// The assertion stops the test on a miss, because f1 and f2 have no value to compare
			// before a successful call.
			ASSERT_TRUE(box.RayIntersection(start, dir, f1, f2));
			// The shrunken box only proved a clear hit. This call overwrites t1 and t2 with the
			// limits of the real box.
			SlabOracle(box, start, dir, 0.0, t1, t2);
			EXPECT_LE(f1, f2);
			EXPECT_NEAR(f1, t1, 1e-4 * (1.0 + std::fabs(t1)));
			EXPECT_NEAR(f2, t2, 1e-4 * (1.0 + std::fabs(t2)));
		} else if (!SlabOracle(box, start, dir, 1e-3, t1, t2)) {
			EXPECT_FALSE(box.RayIntersection(start, dir, f1, f2));
		}
	}
}

TEST_F(BoxTest, RayIntersectionEdgeCases) {
	const kaBox box(vec3_origin, kaVec3(1, 2, 3), mat3_identity);
	float t1, t2;
	// Parallel to the x faces, outside that slab.
	EXPECT_FALSE(box.RayIntersection(kaVec3(1.5f, -10, 0), kaVec3(0, 1, 0), t1, t2));
	// Parallel, inside the slab: the whole parameter range of the other axis.
	ASSERT_TRUE(box.RayIntersection(kaVec3(0.5f, -10, 0), kaVec3(0, 1, 0), t1, t2));
	// The box spans -2 to 2 in y, so from y = -10 its faces are at t = 8 and t = 12.
	EXPECT_FLOAT_EQ(t1, 8.0f);
	EXPECT_FLOAT_EQ(t2, 12.0f);
	// Behind the start the parameters go negative.
	ASSERT_TRUE(box.RayIntersection(kaVec3(10, 0, 0), kaVec3(1, 0, 0), t1, t2));
	// The faces at x = -1 and x = 1 lie 11 and 9 units behind the start at x = 10.
	EXPECT_FLOAT_EQ(t1, -11.0f);
	EXPECT_FLOAT_EQ(t2, -9.0f);
}

TEST_F(BoxTest, FromPoints) {
	kaBox box(kaVec3(1, 2, 3));
	box.FromPoints(nullptr, 0);
	EXPECT_TRUE(box.IsCleared());

	const kaVec3 one(4, 5, 6);
	box.FromPoints(&one, 1);
	ExpectVecNear(box.GetCenter(), one, 1e-5f);
	ExpectVecNear(box.GetExtents(), vec3_origin, 1e-5f);

	std::mt19937 rng(16);
	for (int trial = 0; trial < 100; trial++) {
		std::vector<kaVec3> points;
		const kaMat3 frame = RandomAxis(rng);
		const kaVec3 offset = RandomVec(rng, 50.0f);
		const int count = 2 + static_cast<int>(rng() % 40);
		for (int i = 0; i < count; i++) {
			const kaVec3 local = RandomVec(rng, 1.0f);
			// The cloud is up to 40 long, 10 wide and 2 thick in its own frame, then turned and
			// moved, so its long direction rarely matches a world axis.
			points.push_back(kaVec3(local.x * 20.0f, local.y * 5.0f, local.z) * frame + offset);
		}
		box.FromPoints(points.data(), count);
		ExpectOrthonormal(box.GetAxis());
		// The largest excess over all points. Near 0, one point touches a face; clearly negative,
		// the box has room to spare. It does not show that every face is touched.
		double slack = -1e30;
		for (const kaVec3 &p : points) {
			ExpectContains(box, D3(p), 1e-3);
			slack = std::max(slack, Outside(box, D3(p)));
		}
		// Tight: some point lies on the surface.
		EXPECT_NEAR(slack, 0.0, 1e-3);
	}
}

TEST_F(BoxTest, FromPointTranslation) {
	kaBox box;
	// So short a move is expected to collapse to a point box at the midpoint, 1 + 0.0005 / 2, with
	// no direction taken from it.
	box.FromPointTranslation(kaVec3(1, 1, 1), kaVec3(0.0005f, 0, 0));
	ExpectVecNear(box.GetCenter(), kaVec3(1.00025f, 1, 1), 1e-7f);
	EXPECT_EQ(box.GetExtents(), vec3_origin);
	EXPECT_TRUE(box.GetAxis().Compare(mat3_identity));

	for (const kaVec3 &t : { kaVec3(0, 0, 5), kaVec3(0, 0, -5), kaVec3(3, -4, 12), kaVec3(-7, 0, 0) }) {
		box.FromPointTranslation(kaVec3(1, 2, 3), t);
		ExpectOrthonormal(box.GetAxis());
		// The first axis follows the move and carries half its length: (3, -4, 12) has length 13,
		// so 6.5. The other two extents are exactly 0.
		EXPECT_NEAR(box.GetExtents()[0], t.Length() * 0.5f, 1e-5f);
		EXPECT_EQ(box.GetExtents()[1], 0.0f);
		EXPECT_EQ(box.GetExtents()[2], 0.0f);
		ExpectContains(box, D3(kaVec3(1, 2, 3)), 1e-5);
		ExpectContains(box, D3(kaVec3(1, 2, 3) + t), 1e-5);
	}
}

namespace {

// Points of the arc the point sweeps, exactly in double.
std::vector<D3> SweptArc(const kaVec3 &point, const kaVec3 &origin, const kaVec3 &vec, double angle, int steps) {
	// The axis is scaled to length 1 here, so the caller may pass another length but not zero.
	D3 n(vec);
	n = n * (1.0 / n.Length());
	const D3 o(origin);
	const D3 p = D3(point) - o;
	std::vector<D3> arc;
	for (int i = 0; i <= steps; i++) {
		const double a = angle * i / steps * M_PI / 180.0;
		// Rodrigues; the engine's row-vector matrices turn the other way round the axis.
		const D3 r = p * std::cos(a) - n.Cross(p) * std::sin(a) + n * (n.Dot(p) * (1 - std::cos(a)));
		arc.push_back(o + r);
	}
	return arc;
}

} // namespace

TEST_F(BoxTest, FromPointRotation) {
	kaBox box;
	// Full turns, clamped.
	for (const float angle : { 360.0f, 720.0f, -720.0f }) {
		// The point circles (0, 0, 5) at radius 3. The first axis is the rotation axis, where the
		// arc has no thickness, hence extents (0, 3, 3). The axis of length 2 must not scale the
		// result.
		box.FromPointRotation(kaVec3(3, 0, 5), kaRotation(kaVec3(0, 0, 1), kaVec3(0, 0, 2), angle));
		ExpectVecNear(box.GetCenter(), kaVec3(0, 0, 5), 1e-5f);
		ExpectVecNear(box.GetExtents(), kaVec3(0, 3, 3), 1e-5f);
		ExpectVecNear(box.GetAxis()[0], kaVec3(0, 0, 1), 0.0f);
	}
	// On the axis, a zero angle or a zero axis: the point box.
	const kaRotation cases[] = { kaRotation(kaVec3(0, 0, 0), kaVec3(0, 0, 1), 90.0f),
		kaRotation(kaVec3(1, 0, 0), kaVec3(0, 0, 1), 0.0005f), kaRotation(kaVec3(1, 0, 0), kaVec3(0, 0, 0), 90.0f) };
	for (const kaRotation &r : cases) {
		box.FromPointRotation(kaVec3(0, 0, 4), r);
		EXPECT_EQ(box.GetCenter(), kaVec3(0, 0, 4));
		EXPECT_EQ(box.GetExtents(), vec3_origin);
		EXPECT_TRUE(box.GetAxis().Compare(mat3_identity));
	}

	// Both senses turn the same way as kaRotation does, and the box holds the whole arc.
	std::mt19937 rng(17);
	std::uniform_real_distribution<float> angles(-400.0f, 400.0f);
	for (int trial = 0; trial < 300; trial++) {
		const kaVec3 point = RandomVec(rng, 20.0f);
		const kaVec3 origin = RandomVec(rng, 20.0f);
		kaVec3 vec = RandomVec(rng, 1.0f);
		vec.Normalize();
		const float angle = angles(rng);
		const kaRotation rotation(origin, vec, angle);
		box.FromPointRotation(point, rotation);
		ExpectOrthonormal(box.GetAxis());
		kaVec3 end = point;
		rotation.RotatePoint(end);
		const std::vector<D3> arc = SweptArc(point, origin, vec, std::clamp(angle, -360.0f, 360.0f), 64);
		// Beyond a full turn the two ends differ: for 380 degrees the reference arc stops at 360
		// while RotatePoint goes on to 20. Within it, equal ends confirm that the reference turns
		// the same way before it judges the box.
		if (std::fabs(angle) <= 360.0f) {
			ASSERT_LT((arc.back() - D3(end)).Length(), 1e-3) << "angle " << angle;
		}
		for (const D3 &p : arc) {
			ExpectContains(box, p, 2e-3);
		}
	}
}

TEST_F(BoxTest, SweptBoxesContainTheSweep) {
	std::mt19937 rng(18);
	kaBox cleared;
	cleared.Clear();
	kaBox out;
	// Sweeping an empty box must leave it empty instead of giving it a place or a size.
	out.FromBoxTranslation(cleared, kaVec3(1, 0, 0));
	EXPECT_TRUE(out.IsCleared());
	out.FromBoxRotation(cleared, kaRotation(vec3_origin, kaVec3(0, 0, 1), 90.0f));
	EXPECT_TRUE(out.IsCleared());

	for (int trial = 0; trial < 100; trial++) {
		const kaBox box = RandomBox(rng, 20.0f, 5.0f);
		kaVec3 corners[8];
		box.ToPoints(corners);

		const kaVec3 t = RandomVec(rng, 30.0f);
		kaBox moved = box;
		// Source and result are the same object, so the routine has to finish reading the source
		// before it overwrites it.
		moved.FromBoxTranslation(moved, t); // in place
		ExpectOrthonormal(moved.GetAxis());
		for (const kaVec3 &c : corners) {
			for (int k = 0; k <= 8; k++) {
				ExpectContains(moved, D3(c) + D3(t) * (k / 8.0), 2e-3);
			}
		}

		kaVec3 vec = RandomVec(rng, 1.0f);
		vec.Normalize();
		const float angle = std::uniform_real_distribution<float>(-170.0f, 170.0f)(rng);
		const kaVec3 origin = RandomVec(rng, 20.0f);
		kaBox turned = box;
		turned.FromBoxRotation(turned, kaRotation(origin, vec, angle));
		ExpectOrthonormal(turned.GetAxis());
		for (const kaVec3 &c : corners) {
			// Holding the start and end corners is not enough here, as an arc bulges out between
			// them; hence 17 positions for each corner.
			for (const D3 &p : SweptArc(c, origin, vec, angle, 16)) {
				ExpectContains(turned, p, 2e-3);
			}
		}
	}

	// Below the thresholds the box comes back unchanged.
	const kaBox box(kaVec3(1, 2, 3), kaVec3(1, 1, 1), mat3_identity);
	out.FromBoxTranslation(box, kaVec3(0.0009f, 0, 0));
	EXPECT_EQ(out.GetCenter(), box.GetCenter());
	out.FromBoxRotation(box, kaRotation(vec3_origin, kaVec3(0, 0, 1), 0.0009f));
	EXPECT_EQ(out.GetExtents(), box.GetExtents());
}

namespace {

struct Projected {
	double u, v;
};

// Twice the signed area of triangle abc.
double Orient(const Projected &a, const Projected &b, const Projected &c) {
	// The sign gives the turning sense: (0, 0), (1, 0), (0, 1) gives 1, the reverse order -1, and
	// three points in a line give 0.
	return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
}

// The outline must be a convex polygon that holds every projected corner, and every outline
// vertex a corner of the hull.
void ExpectOutline(const std::vector<Projected> &outline, const std::vector<Projected> &all, int mask) {
	const size_t n = outline.size();
	// Taken from the first corner, so either winding is accepted, but all later corners must turn
	// the same way.
	double sign = 0.0;
	for (size_t i = 0; i < n; i++) {
		const double o = Orient(outline[i], outline[(i + 1) % n], outline[(i + 2) % n]);
		ASSERT_GT(std::fabs(o), 1e-9) << "mask " << mask << ": collinear outline vertex";
		if (sign == 0.0) {
			sign = o;
		}
		ASSERT_GT(o * sign, 0.0) << "mask " << mask << ": outline not convex";
	}
	for (const Projected &p : all) {
		for (size_t i = 0; i < n; i++) {
			// A point inside is on the same side of all edges. The small negative limit is needed
			// because outline vertices are among the tested corners and give about 0 on their own
			// edges.
			EXPECT_GE(Orient(outline[i], outline[(i + 1) % n], p) * sign, -1e-9) << "mask " << mask;
		}
	}
}

} // namespace

TEST_F(BoxTest, ProjectionSilhouettes) {
	const kaBox unit(vec3_origin, kaVec3(1, 1, 1), mat3_identity);
	kaVec3 outline[6];
	EXPECT_EQ(unit.GetProjectionSilhouetteVerts(kaVec3(0.5f, 0, 0), outline), 0);
	// From this eye only the face at x = -1 is visible, so the outline is its four corners.
	// Looking along +x below shows the same face.
	ASSERT_EQ(unit.GetProjectionSilhouetteVerts(kaVec3(-5, 0, 0), outline), 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(outline[i].x, -1.0f);
	}
	ASSERT_EQ(unit.GetParallelProjectionSilhouetteVerts(kaVec3(1, 0, 0), outline), 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(outline[i].x, -1.0f);
	}
	// -0 along an axis counts as no direction there.
	EXPECT_EQ(unit.GetParallelProjectionSilhouetteVerts(kaVec3(-0.0f, 0, 1), outline), 4);

	// From viewpoints in every region around the box, and along random directions, check the
	// outline against the projected corners: this exercises every row of the silhouette table.
	std::mt19937 rng(19);
	std::uniform_real_distribution<float> unit01(0.0f, 1.0f);
	bool seenMask[64] = {};
	for (int trial = 0; trial < 4000; trial++) {
		const kaBox box = RandomBox(rng, 5.0f, 3.0f);
		const kaVec3 &e = box.GetExtents();
		// On a very thin box corners nearly coincide, and the outline check would take them for
		// collinear.
		if (e[0] < 0.1f || e[1] < 0.1f || e[2] < 0.1f) {
			continue;
		}
		kaVec3 corners[8];
		box.ToPoints(corners);
		const bool parallel = trial % 4 == 3;
		int mask = 0;
		int count;
		kaVec3 eye, dir;
		if (parallel) {
			dir = RandomVec(rng, 1.0f);
			if (dir.Normalize() == 0.0f) {
				continue;
			}
			for (int i = 0; i < 3; i++) {
				// Two bits per axis: 1 for a visible negative face, 2 for a positive one. Looking
				// along +x sees the negative x face. Signs (+, -, +) give 1 + 8 + 16 = 25.
				mask |= (dir * box.GetAxis()[i] > 0.0f ? 1 : 2) << (2 * i);
			}
			eye = box.GetCenter() - dir * 40.0f;
			count = box.GetParallelProjectionSilhouetteVerts(dir, outline);
		} else {
			// Per axis: inside the slab, or beyond its negative or positive face.
			kaVec3 local;
			dir.Zero();
			for (int i = 0; i < 3; i++) {
				const int region = static_cast<int>(rng() % 3) - 1;
				if (region == 0) {
					// Staying within 0.9 of the half size here, and at least 0.1 beyond the face
					// below, keeps rounding from changing which faces are visible.
					local[i] = (unit01(rng) * 1.8f - 0.9f) * e[i];
				} else {
					local[i] = region * (e[i] + 0.1f + 10.0f * unit01(rng));
					mask |= (region < 0 ? 1 : 2) << (2 * i);
					// Looking inwards through every visible face keeps all corners in front.
					dir -= box.GetAxis()[i] * static_cast<float>(region);
				}
			}
			// The eye is inside the box, so no outline is expected. It must leave here, as dir is
			// still zero and gives no view direction.
			if (mask == 0) {
				EXPECT_EQ(box.GetProjectionSilhouetteVerts(local * box.GetAxis() + box.GetCenter(), outline), 0);
				continue;
			}
			dir.Normalize();
			eye = local * box.GetAxis() + box.GetCenter();
			count = box.GetProjectionSilhouetteVerts(eye, outline);
		}
		// One face has 4 outline corners. Two faces share an edge, leaving 8 - 2 = 6. Three faces
		// have 7 corners, but the common one lies inside the outline, so again 6.
		const int faces = std::popcount(static_cast<unsigned>(mask));
		ASSERT_EQ(count, faces == 1 ? 4 : 6) << "mask " << mask;

		const kaMat3 frame = dir.ToMat3();
		const auto project = [&](const kaVec3 &p) {
			const D3 d = D3(p) - D3(eye);
			// Dividing by the depth along the view direction gives perspective; a constant 1
			// leaves a parallel projection.
			const double depth = parallel ? 1.0 : d.Dot(D3(frame[0]));
			return Projected{ d.Dot(D3(frame[1])) / depth, d.Dot(D3(frame[2])) / depth };
		};
		std::vector<Projected> all, out;
		for (const kaVec3 &c : corners) {
			all.push_back(project(c));
		}
		for (int i = 0; i < count; i++) {
			out.push_back(project(outline[i]));
		}
		seenMask[mask] = true;
		ExpectOutline(out, all, mask);
		// A failed ASSERT inside ExpectOutline leaves only that helper, so the loop has to stop
		// here itself.
		if (HasFatalFailure()) {
			return;
		}
	}
	// Each axis shows its negative face, its positive face or neither, which makes 27 - 1 = 26
	// masks outside the box. A mask such as 3 needs both faces of one axis and cannot occur, so
	// rows that start with 0 are passed over.
	for (int mask = 1; mask < 64; mask++) {
		if (boxPlaneBitsSilVerts[mask][0] != 0) {
			EXPECT_TRUE(seenMask[mask]) << mask;
		}
	}
}

}  // namespace VELMOR_FILE_SCOPE
