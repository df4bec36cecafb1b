/*
 * Tests how kaFrustum is built from a volume, shortened to one and clipped against one, and the
 * bounds it reports for a volume's image. Image coordinates keep depth in x and scale y and z so
 * that the frustum's sides lie at -1 and 1. Fixed cases compare with hand-worked numbers.
 * Randomised ones take shapes from Random, sample points in them, keep those InsideFrustum
 * accepts, map them with Projected and require BoundsHold; CheckContainment runs that sequence for
 * the box, bounds, frustum and winding tests. These helpers read just the frustum's origin, axes
 * and sizes, so they do not depend on the projection code they judge.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Box.h"
#include "lib/geometry/Frustum.h"
#include "lib/geometry/Sphere.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Matrix.h"
#include "support/FakeCommon.h"

#include "lib/math/MathNames.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class FrustumProjectionTest : public LibTest {};

const kaMat3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);

// l and u are half-sizes at the far distance f, not at the near plane.
kaFrustum MakeFrustum(const kaVec3 &origin, const kaMat3 &axis, float n, float f, float l, float u) {
	kaFrustum frustum;
	frustum.SetOrigin(origin);
	frustum.SetAxis(axis);
	frustum.SetSize(n, f, l, u);
	return frustum;
}

// Frustum space, computed here rather than through the class under test.
kaVec3 ToFrustumSpace(const kaFrustum &frustum, const kaVec3 &p) {
	// The axis rows are orthonormal, so three dot products undo the rotation: x is depth, y is
	// left and z is up.
	const kaVec3 d = p - frustum.GetOrigin();
	const kaMat3 &a = frustum.GetAxis();
	return kaVec3(d * a[0], d * a[1], d * a[2]);
}

// Borders count as inside. The allowed offset grows with depth: with far 100 and left 50, a point
// at depth 20 may lie up to 10 to either side.
bool InsideFrustum(const kaFrustum &frustum, const kaVec3 &p) {
	const kaVec3 q = ToFrustumSpace(frustum, p);
	const float f = frustum.GetFarDistance();
	return q.x >= frustum.GetNearDistance() && q.x <= f && std::fabs(q.y) <= q.x * frustum.GetLeft() / f
		&& std::fabs(q.z) <= q.x * frustum.GetUp() / f;
}

// Maps the sides to -1 and 1 and leaves depth as it is: with far 100 and left 50, y = -5 at depth
// 20 becomes -5 * 100 / (20 * 50) = -0.5. It divides by depth, so points at or near the apex must
// be dropped first.
kaVec3 Projected(const kaFrustum &frustum, const kaVec3 &p) {
	const kaVec3 q = ToFrustumSpace(frustum, p);
	const float f = frustum.GetFarDistance();
	return kaVec3(q.x, q.y * f / (q.x * frustum.GetLeft()), q.z * f / (q.x * frustum.GetUp()));
}

// Source of the random shapes and of points inside them. A test draws both from one engine, so
// changing how many draws a sample takes also changes the shapes of later cases.
class Random {
public:
	explicit Random(unsigned seed) : engine(seed) {}
	float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
	kaVec3 InCube(float r) { return kaVec3(Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)); }
	// A right-handed orthonormal frame.
	kaMat3 Rotation() {
		kaVec3 a = InCube(1.0f);
		// A very short vector has a poorly determined direction, so it is drawn again.
		while (a.Normalize() < 0.1f) {
			a = InCube(1.0f);
		}
		kaVec3 b = InCube(1.0f);
		// Removing the part along a makes b perpendicular to it. When b is nearly parallel to a,
		// little remains and the loop below draws another.
		b -= a * (a * b);
		while (b.Normalize() < 0.1f) {
			b = InCube(1.0f);
			b -= a * (a * b);
		}
		return kaMat3(a, b, a.Cross(b));
	}
	kaFrustum Frustum() {
		const float n = Uniform(0.0f, 1.0f) < 0.25f ? 0.0f : Uniform(0.5f, 8.0f);
		const float f = n + Uniform(10.0f, 120.0f);
		// Sizing the sides as 0.2 to 1.5 times the far distance gives half-angles of about 11 to
		// 56 degrees, whatever the depth.
		return MakeFrustum(InCube(40.0f), Rotation(), n, f, Uniform(0.2f, 1.5f) * f, Uniform(0.2f, 1.5f) * f);
	}
	// A box placed somewhere around the frustum, often straddling its sides.
	kaBox BoxNear(const kaFrustum &frustum) {
		const kaMat3 &a = frustum.GetAxis();
		const float depth = Uniform(-20.0f, frustum.GetFarDistance() * 1.2f);
		// The sideways offset follows the absolute depth, so boxes behind the apex are spread out
		// as well.
		const kaVec3 center = frustum.GetOrigin() + a[0] * depth + a[1] * Uniform(-1.2f, 1.2f) * std::fabs(depth)
			+ a[2] * Uniform(-1.2f, 1.2f) * std::fabs(depth);
		return kaBox(center, kaVec3(Uniform(0.5f, 30.0f), Uniform(0.5f, 30.0f), Uniform(0.5f, 30.0f)), Rotation());
	}
	kaVec3 InBox(const kaBox &box) {
		const kaVec3 &e = box.GetExtents();
		const kaMat3 &a = box.GetAxis();
		// Favour the faces and edges, where the extremes of the intersection lie.
		float t[3];
		for (int i = 0; i < 3; i++) {
			// Each axis lands on a face with probability 0.3, independently of the others, so
			// edges and corners also turn up: a corner in about 0.3 * 0.3 * 0.3 = 2.7% of draws.
			const float r = Uniform(0.0f, 1.0f);
			t[i] = r < 0.15f ? -1.0f : (r > 0.85f ? 1.0f : Uniform(-1.0f, 1.0f));
		}
		return box.GetCenter() + a[0] * (t[0] * e[0]) + a[1] * (t[1] * e[1]) + a[2] * (t[2] * e[2]);
	}
	kaVec3 InFrustum(const kaFrustum &frustum) {
		const kaMat3 &a = frustum.GetAxis();
		const float f = frustum.GetFarDistance();
		const float r = Uniform(0.0f, 1.0f);
		// One draw in ten falls on the near plane and one in ten on the far plane; the rest spread
		// over the depth between them.
		const float x = r < 0.1f ? frustum.GetNearDistance() : (r > 0.9f ? f : Uniform(frustum.GetNearDistance(), f));
		// Called separately for left and up, so a sample can lie on one side, on two at once, or
		// on neither.
		auto lateral = [&]() {
			const float s = Uniform(0.0f, 1.0f);
			return s < 0.15f ? -1.0f : (s > 0.85f ? 1.0f : Uniform(-1.0f, 1.0f));
		};
		return frustum.GetOrigin() + a[0] * x + a[1] * (lateral() * x * frustum.GetLeft() / f)
			+ a[2] * (lateral() * x * frustum.GetUp() / f);
	}

private:
	std::mt19937 engine;
};

// Containment with a tolerance scaled to the coordinates: the bounds are built in single precision.
::testing::AssertionResult BoundsHold(const kaBounds &bounds, const kaVec3 &p) {
	for (int i = 0; i < 3; i++) {
		// At p = 100 the slack is 0.202, at p = 0.5 it is 0.003; the added 1 keeps some tolerance
		// around zero.
		const float slack = 2e-3f * (1.0f + std::fabs(p[i]));
		if (p[i] < bounds[0][i] - slack || p[i] > bounds[1][i] + slack) {
			return ::testing::AssertionFailure() << "axis " << i << ": " << p[i] << " outside [" << bounds[0][i] << ", "
			                                     << bounds[1][i] << "]";
		}
	}
	return ::testing::AssertionSuccess();
}

// Samples from a volume, keeps those inside the frustum and checks each against the bounds. A
// false result must mean that none was inside (up to points grazing a side).
// Returns how many sampled points were checked against the bounds.
template<class Sampler>
int CheckContainment(const kaFrustum &frustum, bool result, const kaBounds &bounds, Sampler sample, int count,
                      const char *what, int caseIndex) {
	// Counts just the samples compared with bounds. A case reported as outside adds nothing, which
	// is why callers put a lower limit on the total.
	int checked = 0;
	for (int i = 0; i < count; i++) {
		const kaVec3 p = sample();
		if (!InsideFrustum(frustum, p)) {
			continue;
		}
		const kaVec3 q = ToFrustumSpace(frustum, p);
		if (q.x < 1e-2f) {
			continue;  // the normalised sides are undefined at the apex
		}
		if (!result) {
			const float f = frustum.GetFarDistance();
			// Proportional to depth because the sides widen with it: a point at depth 10 may lie
			// up to 0.01 inside a side and still count as grazing.
			const float margin = 1e-3f * q.x;
			const bool grazing = std::fabs(q.y) > q.x * frustum.GetLeft() / f - margin
				|| std::fabs(q.z) > q.x * frustum.GetUp() / f - margin;
			EXPECT_TRUE(grazing) << what << " case " << caseIndex << " reported outside, but holds a point inside";
			// Stops at the first real contradiction instead of repeating the message for the
			// remaining samples.
			if (!grazing) {
				return checked;
			}
			continue;
		}
		const ::testing::AssertionResult held = BoundsHold(bounds, Projected(frustum, p));
		EXPECT_TRUE(held) << what << " case " << caseIndex;
		// Same here: one point outside the bounds is enough to fail the case.
		if (!held) {
			return checked;
		}
		checked++;
	}
	return checked;
}

} // namespace

/*
	Construction
*/

TEST_F(FrustumProjectionTest, FromProjectionOfBoxAtDistanceTen) {
	kaFrustum frustum;
	// The nearest face lies at depth 10 - 1 = 9 and its corners are 1 to the side, so the
	// half-size at far 100 is 100 * 1 / 9, about 11.11.
	const kaBox box(kaVec3(10, 0, 0), kaVec3(1, 1, 1), identity);
	ASSERT_TRUE(frustum.FromProjection(box, kaVec3(0, 0, 0), 100.0f));
	EXPECT_TRUE(frustum.GetAxis()[0].Compare(kaVec3(1, 0, 0), 1e-6f));
	EXPECT_TRUE(frustum.GetOrigin().Compare(kaVec3(0, 0, 0)));
	EXPECT_FLOAT_EQ(frustum.GetNearDistance(), 9.0f);
	EXPECT_FLOAT_EQ(frustum.GetFarDistance(), 100.0f);
	EXPECT_FLOAT_EQ(frustum.GetLeft(), 100.0f / 9.0f);
	EXPECT_FLOAT_EQ(frustum.GetUp(), 100.0f / 9.0f);
	// The left axis is +y when leaning on the box's y axis.
	EXPECT_TRUE(frustum.GetAxis()[1].Compare(kaVec3(0, 1, 0), 1e-6f));
	EXPECT_TRUE(frustum.GetAxis()[2].Compare(kaVec3(0, 0, 1), 1e-6f));

	// The same from bounds.
	kaFrustum fromBounds;
	// The same cube given by its corners, 9..11 in x and -1..1 in y and z, so the expected sizes
	// carry over.
	ASSERT_TRUE(fromBounds.FromProjection(kaBounds(kaVec3(9, -1, -1), kaVec3(11, 1, 1)), kaVec3(0, 0, 0), 100.0f));
	EXPECT_FLOAT_EQ(fromBounds.GetNearDistance(), 9.0f);
	EXPECT_FLOAT_EQ(fromBounds.GetLeft(), 100.0f / 9.0f);
}

TEST_F(FrustumProjectionTest, FromProjectionFailsTooCloseAndLeavesDistancesZero) {
	struct Case {
		const char *name;
		kaVec3 center;
	} cases[] = {
		{ "nearest corner at depth 0.5", kaVec3(1.5f, 0, 0) },
		{ "nearest corner at depth 1", kaVec3(2.0f, 0, 0) },
		{ "centre on the origin", kaVec3(0, 0, 0) },
		{ "NaN centre", kaVec3(10.0f, std::numeric_limits<float>::quiet_NaN(), 0) },
		{ "infinite centre", kaVec3(std::numeric_limits<float>::infinity(), 0, 0) },
	};
	// The first two centres put the nearest corner at 1.5 - 1 = 0.5 and 2 - 1 = 1; a depth of
	// exactly 1 is still refused. The non-finite centres must fail as well, not slip through a
	// comparison.
	for (const Case &c : cases) {
		// Starts from non-zero distances, so the zeros checked below must have been written by the
		// failing call.
		kaFrustum frustum = MakeFrustum(kaVec3(0, 0, 0), identity, 1, 50, 10, 10);
		EXPECT_FALSE(frustum.FromProjection(kaBox(c.center, kaVec3(1, 1, 1), identity), kaVec3(0, 0, 0), 100.0f))
			<< c.name;
		EXPECT_EQ(frustum.GetNearDistance(), 0.0f) << c.name;
		EXPECT_EQ(frustum.GetFarDistance(), 0.0f) << c.name;
	}
}

// The constructed frustum must hold the whole box however it is turned and placed.
TEST_F(FrustumProjectionTest, FromProjectionEnclosesRandomBoxes) {
	Random rng(11);
	int built = 0;
	for (int c = 0; c < 500; c++) {
		const kaVec3 from = rng.InCube(50.0f);
		kaVec3 dir = rng.InCube(1.0f);
		dir.Normalize();
		// The half-diagonal is at most about 17.3 and the centre at least 30 away, so the box
		// stays well in front of the origin.
		const kaBox box(from + dir * rng.Uniform(30.0f, 200.0f),
		                kaVec3(rng.Uniform(0.1f, 10.0f), rng.Uniform(0.1f, 10.0f), rng.Uniform(0.1f, 10.0f)), rng.Rotation());
		kaFrustum frustum;
		if (!frustum.FromProjection(box, from, 1000.0f)) {
			continue;
		}
		built++;
		const kaMat3 &a = frustum.GetAxis();
		// The triple product is 1 for a right-handed orthonormal frame; a mirrored one would give
		// -1.
		EXPECT_NEAR(a[0].Cross(a[1]) * a[2], 1.0f, 1e-4f);
		kaVec3 corners[8];
		box.ToPoints(corners);
		float nearest = kaMath::INFINITY;
		for (const kaVec3 &p : corners) {
			const kaVec3 q = ToFrustumSpace(frustum, p);
			nearest = std::min(nearest, q.x);
			// The relative part covers rounding that grows with depth, the absolute part covers
			// corners close to the central axis.
			EXPECT_LE(std::fabs(q.y), q.x * frustum.GetLeft() / 1000.0f * (1.0f + 1e-4f) + 1e-3f) << "case " << c;
			EXPECT_LE(std::fabs(q.z), q.x * frustum.GetUp() / 1000.0f * (1.0f + 1e-4f) + 1e-3f) << "case " << c;
		}
		// The near plane has to pass through the closest corner, neither cutting the box nor
		// leaving a space before it.
		EXPECT_NEAR(frustum.GetNearDistance(), nearest, 1e-3f * nearest) << "case " << c;
	}
	// Failed constructions are skipped above, so this keeps the loop from passing with hardly any
	// boxes examined.
	EXPECT_GT(built, 400);
}

TEST_F(FrustumProjectionTest, FromProjectionOfSphere) {
	kaFrustum frustum;
	// Centre 4 minus radius 2 gives near 2, and the sine of the half-angle is 2 / 4.
	ASSERT_TRUE(frustum.FromProjection(kaSphere(kaVec3(4, 0, 0), 2.0f), kaVec3(0, 0, 0), 100.0f));
	EXPECT_FLOAT_EQ(frustum.GetNearDistance(), 2.0f);
	EXPECT_FLOAT_EQ(frustum.GetFarDistance(), 100.0f);
	// The sides touch the sphere: half-angle asin(r / d) = 30 degrees.
	EXPECT_NEAR(frustum.GetLeft(), 100.0f * std::tan(M_PI / 6.0), 1e-3f);
	EXPECT_FLOAT_EQ(frustum.GetLeft(), frustum.GetUp());
	EXPECT_TRUE(frustum.GetAxis()[0].Compare(kaVec3(1, 0, 0), 1e-6f));

	// The sphere's closest point would lie at depth 3 - 2 = 1, which is refused as it is for
	// boxes. The object held a valid frustum before, so the zeros below show that failure clears
	// it.
	EXPECT_FALSE(frustum.FromProjection(kaSphere(kaVec3(3, 0, 0), 2.0f), kaVec3(0, 0, 0), 100.0f));
	EXPECT_FALSE(frustum.FromProjection(kaSphere(kaVec3(std::numeric_limits<float>::quiet_NaN(), 0, 0), 2.0f),
	                                    kaVec3(0, 0, 0), 100.0f));
	EXPECT_EQ(frustum.GetNearDistance(), 0.0f);
	EXPECT_EQ(frustum.GetFarDistance(), 0.0f);
}

TEST_F(FrustumProjectionTest, ConstrainMovesFarPlaneToTheVolume) {
	// The apex is at x = 5, so expected far distances are world x minus 5: the box ends at 25 and
	// gives 20, turned it ends at 21 and gives 16, the sphere ends at 32 and gives 27, the other
	// frustum ends at 30 and gives 25. The two failing cases end at near + 1 = 2.
	const kaFrustum start = MakeFrustum(kaVec3(5, 0, 0), identity, 1, 100, 50, 40);
	const kaFrustum other = MakeFrustum(kaVec3(10, 0, 0), identity, 0, 20, 1, 1);
	struct Case {
		const char *name;
		std::function<bool(kaFrustum &)> constrain;
		bool result;
		float far;
	} cases[] = {
		{ "box", [](kaFrustum &f) { return f.ConstrainToBox(kaBox(kaVec3(20, 3, 0), kaVec3(5, 1, 1), identity)); }, true, 20 },
		{ "turned box", [](kaFrustum &f) {
			  // Rotated 90 degrees about z: its long axis now runs along y.
			  return f.ConstrainToBox(kaBox(kaVec3(20, 0, 0), kaVec3(5, 1, 1), kaMat3(0, 1, 0, -1, 0, 0, 0, 0, 1)));
		  }, true, 16 },
		{ "bounds", [](kaFrustum &f) { return f.ConstrainToBounds(kaBounds(kaVec3(10, -5, -5), kaVec3(30, 5, 5))); }, true, 25 },
		{ "sphere", [](kaFrustum &f) { return f.ConstrainToSphere(kaSphere(kaVec3(30, 0, 0), 2.0f)); }, true, 27 },
		{ "frustum", [&](kaFrustum &f) { return f.ConstrainToFrustum(other); }, true, 25 },
		{ "sphere behind near plane", [](kaFrustum &f) { return f.ConstrainToSphere(kaSphere(kaVec3(0, 0, 0), 2.0f)); }, false, 2 },
		{ "box at the near plane", [](kaFrustum &f) { return f.ConstrainToBox(kaBox(kaVec3(5, 0, 0), kaVec3(1, 1, 1), identity)); }, false, 2 },
	};
	for (const Case &c : cases) {
		// Each case works on a fresh copy, because constraining changes the far distance and the
		// side sizes with it: at far 20 left becomes 50 * 20 / 100 = 10.
		kaFrustum frustum = start;
		EXPECT_EQ(c.constrain(frustum), c.result) << c.name;
		EXPECT_NEAR(frustum.GetFarDistance(), c.far, 1e-4f) << c.name;
		EXPECT_EQ(frustum.GetNearDistance(), 1.0f) << c.name;
		// The sides keep their angle.
		EXPECT_NEAR(frustum.GetLeft(), 50.0f * c.far / 100.0f, 1e-4f) << c.name;
		EXPECT_NEAR(frustum.GetUp(), 40.0f * c.far / 100.0f, 1e-4f) << c.name;
	}
}

/*
	Projection bounds: known answers
*/

TEST_F(FrustumProjectionTest, SideCullBits) {
	// Left and up equal far, so the sides lean at 45 degrees and a point at depth 5 is outside
	// once |y| or |z| exceeds 5.
	const kaFrustum frustum = MakeFrustum(kaVec3(0, 0, 0), identity, 0, 10, 10, 10);
	struct Case {
		kaVec3 p;
		int cull;
	} cases[] = {
		{ kaVec3(5, 0, 0), 0 },
		{ kaVec3(5, 5, 5), 0 },    // on the left and up planes: inside
		{ kaVec3(5, 10, 0), 1 },   // left is +y
		{ kaVec3(5, -10, 0), 2 },
		{ kaVec3(5, 0, 10), 4 },
		{ kaVec3(5, 0, -10), 8 },
		{ kaVec3(5, 10, -10), 1 | 8 },
		{ kaVec3(-1, 0, 0), 15 },  // behind the apex
		{ kaVec3(100, 0, 0), 0 },  // near and far are not part of these bits
	};
	// The call extends existing bounds, so they are cleared first; the cull values start at -1,
	// which is not an expected result, so an unwritten one is noticed.
	for (const Case &c : cases) {
		kaBounds bounds;
		bounds.Clear();
		int startCull = -1;
		int endCull = -1;
		// Both ends are the same point, so the start and end bits must agree.
		frustum.AddLocalLineToProjectionBoundsSetCull(c.p, c.p, startCull, endCull, bounds);
		EXPECT_EQ(startCull, c.cull) << c.p.ToString();
		EXPECT_EQ(endCull, c.cull) << c.p.ToString();
	}
}

TEST_F(FrustumProjectionTest, ProjectionBoundsKnownAnswers) {
	// At depth d the sides lie at 0.5 * d to the left and 0.25 * d upwards.
	const kaFrustum frustum = MakeFrustum(kaVec3(0, 0, 0), identity, 1, 100, 50, 25);
	kaBounds pb;

	// A sphere centred inside covers the whole image over the whole depth.
	ASSERT_TRUE(frustum.ProjectionBounds(kaSphere(kaVec3(50, 0, 0), 5.0f), pb));
	// Depth runs from 0 to the full far distance here, not over the sphere's own 45 to 55.
	EXPECT_TRUE(pb[0].Compare(kaVec3(0, -1, -1)));
	EXPECT_TRUE(pb[1].Compare(kaVec3(100, 1, 1)));
	// At depth 50 the limits are 25 in y and 12.5 in z, while these spheres come no closer than 55
	// and 35.
	EXPECT_FALSE(frustum.ProjectionBounds(kaSphere(kaVec3(50, 60, 0), 5.0f), pb));
	EXPECT_FALSE(frustum.ProjectionBounds(kaSphere(kaVec3(50, 0, -40), 5.0f), pb));

	// A box around the origin: the whole image, depth relative to the origin.
	ASSERT_TRUE(frustum.ProjectionBounds(kaBox(kaVec3(1, 0, 0), kaVec3(2, 2, 2), identity), pb));
	// The box spans x from -1 to 3, so the depth range reaches behind the origin and is not cut at
	// the near plane.
	EXPECT_TRUE(pb[0].Compare(kaVec3(-1, -1, -1), 1e-6f));
	EXPECT_TRUE(pb[1].Compare(kaVec3(3, 1, 1), 1e-6f));

	// A box wholly inside: its corners' own image and depth range.
	ASSERT_TRUE(frustum.ProjectionBounds(kaBounds(kaVec3(20, -5, 2), kaVec3(40, 5, 4)), pb));
	// An offset looks larger the closer it is. So z = 2 is smallest at depth 40, giving 2 * 100 /
	// (40 * 25) = 0.2, and z = 4 is largest at depth 20, giving 0.8; y reaches 0.5 on both sides
	// at depth 20.
	EXPECT_TRUE(pb[0].Compare(kaVec3(20, -5.0f * 100 / (20 * 50), 2.0f * 100 / (40 * 25)), 1e-5f));
	EXPECT_TRUE(pb[1].Compare(kaVec3(40, 5.0f * 100 / (20 * 50), 4.0f * 100 / (20 * 25)), 1e-5f));

	// Wholly beyond the right side.
	EXPECT_FALSE(frustum.ProjectionBounds(kaBounds(kaVec3(20, -40, -5), kaVec3(40, -30, 5)), pb));
	// Around the apex without containing it, behind on one side only: kept.
	EXPECT_TRUE(frustum.ProjectionBounds(kaBounds(kaVec3(-10, 1, -5), kaVec3(10, 5, 5)), pb));
}

TEST_F(FrustumProjectionTest, ProjectionBoundsOfFrustumHoldingTheOrigin) {
	const kaFrustum frustum = MakeFrustum(kaVec3(0, 0, 0), identity, 1, 100, 50, 25);
	// Its apex lies 10 behind, where the origin is at its depth 10 and its half-size there is 20 *
	// 10 / 40 = 5, so the origin is inside. Its own depths 0 to 40 become -10 to 30.
	const kaFrustum other = MakeFrustum(kaVec3(-10, 0, 0), identity, 0, 40, 20, 20);
	kaBounds pb;
	ASSERT_TRUE(frustum.ProjectionBounds(other, pb));
	EXPECT_TRUE(pb[0].Compare(kaVec3(-10, -1, -1), 1e-5f));
	EXPECT_TRUE(pb[1].Compare(kaVec3(30, 1, 1), 1e-5f));
}

TEST_F(FrustumProjectionTest, ProjectionBoundsOfWindings) {
	const kaFrustum frustum = MakeFrustum(kaVec3(0, 0, 0), identity, 1, 100, 50, 50);
	kaBounds pb;

	// Without points there is nothing to project, so the call must return false.
	kaWinding empty;
	EXPECT_FALSE(frustum.ProjectionBounds(empty, pb));

	// A triangle wholly inside: exactly its points' image.
	kaWinding triangle;
	triangle.AppendPoint(kaVec3(20, 0, 0));
	triangle.AppendPoint(kaVec3(40, 10, 5));
	triangle.AppendPoint(kaVec3(40, -10, 5));
	// The outer points give 10 * 100 / (40 * 50) = 0.5 in y and 5 * 100 / (40 * 50) = 0.25 in z;
	// the first point supplies depth 20 and z = 0.
	ASSERT_TRUE(frustum.ProjectionBounds(triangle, pb));
	EXPECT_TRUE(pb[0].Compare(kaVec3(20, -0.5f, 0), 1e-5f));
	EXPECT_TRUE(pb[1].Compare(kaVec3(40, 0.5f, 0.25f), 1e-5f));

	// A wall across the whole view at depth 50 reaches every outer edge.
	kaWinding wall;
	// The view is 25 wide to each side at depth 50 while the wall extends to 100, so no corner of
	// the wall is visible and the bounds must come from where the frustum's edges pierce it.
	wall.AppendPoint(kaVec3(50, 100, 100));
	wall.AppendPoint(kaVec3(50, -100, 100));
	wall.AppendPoint(kaVec3(50, -100, -100));
	wall.AppendPoint(kaVec3(50, 100, -100));
	ASSERT_TRUE(frustum.ProjectionBounds(wall, pb));
	EXPECT_TRUE(pb[0].Compare(kaVec3(50, -1, -1), 1e-4f));
	EXPECT_TRUE(pb[1].Compare(kaVec3(50, 1, 1), 1e-4f));
}

/*
	Clipping helpers
*/

TEST_F(FrustumProjectionTest, ClipFrustumToBox) {
	const kaFrustum frustum = MakeFrustum(kaVec3(0, 0, 0), identity, 0, 10, 5, 5);
	float fractions[4];
	int planes[4];

	// Fractions are multiples of the vector to a far corner, (10, 5, 5) in size. The box allows 20
	// / 10 = 2 in x and 20 / 5 = 4 in y and z, so the smallest, the +x face, decides.
	frustum.ClipFrustumToBox(kaBox(kaVec3(0, 0, 0), kaVec3(20, 20, 20), identity), fractions, planes);
	for (int k = 0; k < 4; k++) {
		EXPECT_FLOAT_EQ(fractions[k], 2.0f) << k;
		EXPECT_EQ(planes[k], 2) << k;  // the +x face
	}

	// A narrow slab in y: the left corners (0, 3) leave through +y, the right ones through -y.
	frustum.ClipFrustumToBox(kaBox(kaVec3(0, 0, 0), kaVec3(20, 2, 20), identity), fractions, planes);
	// The slab ends at y = 2 and the corner vectors have |y| = 5, so they leave at 2 / 5 = 0.4,
	// before x or z matters.
	const int expected[4] = { 8, 4, 4, 8 };
	for (int k = 0; k < 4; k++) {
		EXPECT_FLOAT_EQ(fractions[k], 0.4f) << k;
		EXPECT_EQ(planes[k], expected[k]) << k;
	}

	// Never nearer than one unit beyond the near plane.
	frustum.ClipFrustumToBox(kaBox(kaVec3(0, 0, 0), kaVec3(20, 0.1f, 20), identity), fractions, planes);
	// The slab alone would give 0.1 / 5 = 0.02; the floor is depth near + 1 = 1 out of far 10,
	// hence 0.1.
	for (int k = 0; k < 4; k++) {
		EXPECT_FLOAT_EQ(fractions[k], 0.1f) << k;
	}

	// A frustum with no width keeps its edges in the x slab only.
	const kaFrustum line = MakeFrustum(kaVec3(0, 0, 0), identity, 0, 10, 0, 0);
	// The edges run straight along x, so 30 / 10 = 3 although the box is narrow in y and z.
	line.ClipFrustumToBox(kaBox(kaVec3(0, 0, 0), kaVec3(30, 1, 1), identity), fractions, planes);
	EXPECT_FLOAT_EQ(fractions[0], 3.0f);
	EXPECT_EQ(planes[0], 2);

	kaVec3 points[8];
	frustum.ToClippedPoints(fractions, points);
	// The fractions are applied to the wide frustum, not to the line: 3 times its far corner (10,
	// 5, 5). The clipped far corners start at index 4, and 4 and 6 are diagonal opposites.
	EXPECT_TRUE(points[4].Compare(kaVec3(30, 15, 15), 1e-4f));
	EXPECT_TRUE(points[6].Compare(kaVec3(30, -15, -15), 1e-4f));
}

TEST_F(FrustumProjectionTest, ClipLine) {
	const kaFrustum frustum = MakeFrustum(kaVec3(0, 0, 0), identity, 0, 10, 10, 10);
	// Output points come from the second array, so scale it to tell them apart.
	const kaVec3 local[8] = {
		kaVec3(5, 0, 0), kaVec3(5, 2, 1), kaVec3(5, 10, 0), kaVec3(5, -10, 0), kaVec3(5, 20, 0), kaVec3(5, 10, 20),
		kaVec3(5, 0, 0), kaVec3(5, 0, 0),
	};
	kaVec3 scaled[8];
	// Clipping is decided on the first array, where the side lies at |y| = 5 for depth 5. From y =
	// 0 to 10 it is crossed halfway, and halfway between the doubled points is (10, 10, 0).
	for (int i = 0; i < 8; i++) {
		scaled[i] = local[i] * 2.0f;
	}
	struct Case {
		int i0, i1;
		bool result;
		kaVec3 start, end;
		int c0, c1;
	} cases[] = {
		{ 0, 1, true, kaVec3(10, 0, 0), kaVec3(10, 4, 2), -1, -1 },      // wholly inside
		{ 0, 2, true, kaVec3(10, 0, 0), kaVec3(10, 10, 0), -1, 0 },      // leaves through the left side
		{ 3, 2, true, kaVec3(10, -10, 0), kaVec3(10, 10, 0), 1, 0 },     // through right then left
		{ 2, 4, false, kaVec3(), kaVec3(), -1, -1 },                     // wholly beyond the left side
	};
	for (const Case &c : cases) {
		kaVec3 start;
		kaVec3 end;
		int c0;
		int c1;
		// For a line wholly outside just the return value is checked, so the loop moves on without
		// reading the output points or plane numbers.
		ASSERT_EQ(frustum.ClipLine(local, scaled, c.i0, c.i1, start, end, c0, c1), c.result) << c.i0 << "-" << c.i1;
		if (!c.result) {
			continue;
		}
		EXPECT_TRUE(start.Compare(c.start, 1e-4f)) << c.i0 << "-" << c.i1 << " " << start.ToString();
		EXPECT_TRUE(end.Compare(c.end, 1e-4f)) << c.i0 << "-" << c.i1 << " " << end.ToString();
		EXPECT_EQ(c0, c.c0) << c.i0 << "-" << c.i1;
		EXPECT_EQ(c1, c.c1) << c.i0 << "-" << c.i1;
	}
}

/*
	Projection bounds: containment of the sampled intersection
*/

TEST_F(FrustumProjectionTest, ProjectionBoundsContainBoxIntersection) {
	Random rng(21);
	int checked = 0;
	for (int c = 0; c < 400; c++) {
		const kaFrustum frustum = rng.Frustum();
		const kaBox box = rng.BoxNear(frustum);
		kaBounds pb;
		const bool result = frustum.ProjectionBounds(box, pb);
		checked += CheckContainment(frustum, result, pb, [&]() { return rng.InBox(box); }, 1500, "box", c);
		// A failing case ends the test, as later ones would mostly add output.
		if (HasFailure()) {
			return;
		}
	}
	// Guards against an empty pass: if the calls returned false or samples rarely fell inside the
	// frustum, few points would be counted.
	EXPECT_GT(checked, 10000);
}

TEST_F(FrustumProjectionTest, ProjectionBoundsContainBoundsIntersection) {
	Random rng(22);
	int checked = 0;
	for (int c = 0; c < 300; c++) {
		const kaFrustum frustum = rng.Frustum();
		const kaBox near = rng.BoxNear(frustum);
		// Using just the centre and extents drops the box's rotation, giving an axis-aligned
		// volume in the same place.
		const kaBounds bounds(near.GetCenter() - near.GetExtents(), near.GetCenter() + near.GetExtents());
		kaBounds pb;
		const bool result = frustum.ProjectionBounds(bounds, pb);
		// Serves the sampler; the call under test receives the bounds themselves.
		const kaBox box(bounds);
		checked += CheckContainment(frustum, result, pb, [&]() { return rng.InBox(box); }, 1500, "bounds", c);
		if (HasFailure()) {
			return;
		}
	}
	EXPECT_GT(checked, 10000);
}

TEST_F(FrustumProjectionTest, ProjectionBoundsContainFrustumIntersection) {
	Random rng(23);
	int checked = 0;
	for (int c = 0; c < 400; c++) {
		const kaFrustum frustum = rng.Frustum();
		// Another frustum looking through this one from somewhere nearby.
		kaFrustum other = rng.Frustum();
		// Aiming the second frustum at a point inside the first makes the two overlap often, which
		// two unrelated frusta would do less reliably. Its origin and sizes stay as drawn.
		const kaVec3 target = rng.InFrustum(frustum);
		kaVec3 dir = target - other.GetOrigin();
		if (dir.Normalize() == 0.0f) {
			continue;
		}
		other.SetAxis(dir.ToMat3());
		kaBounds pb;
		const bool result = frustum.ProjectionBounds(other, pb);
		checked += CheckContainment(frustum, result, pb, [&]() { return rng.InFrustum(other); }, 1500, "frustum", c);
		if (HasFailure()) {
			return;
		}
	}
	EXPECT_GT(checked, 10000);
}

TEST_F(FrustumProjectionTest, ProjectionBoundsContainWindingIntersection) {
	Random rng(24);
	int checked = 0;
	for (int c = 0; c < 400; c++) {
		const kaFrustum frustum = rng.Frustum();
		// A convex polygon of 3 to 7 points on a circle in a random plane near the frustum.
		const kaBox place = rng.BoxNear(frustum);
		const kaMat3 frame = rng.Rotation();
		const float radius = rng.Uniform(1.0f, 60.0f);
		// Cycles through 3 to 7 points, so each polygon size is tried equally often.
		const int count = 3 + c % 5;
		std::vector<kaVec3> points;
		kaWinding winding;
		for (int i = 0; i < count; i++) {
			// The jitter stays below one step, so the angles keep rising and the last remains
			// short of a full turn; points in order on a circle form a convex polygon.
			const float angle = (i + rng.Uniform(0.0f, 0.8f)) * 2.0f * static_cast<float>(M_PI) / count;
			points.push_back(place.GetCenter() + frame[1] * (radius * std::cos(angle)) + frame[2] * (radius * std::sin(angle)));
			winding.AppendPoint(points.back());
		}
		kaBounds pb;
		const bool result = frustum.ProjectionBounds(winding, pb);
		auto sample = [&]() {
			// A point of the fan triangle (0, i, i + 1), often on its border.
			const int i = 1 + static_cast<int>(rng.Uniform(0.0f, count - 2.0f - 1e-3f));
			float a = rng.Uniform(0.0f, 1.0f);
			float b = rng.Uniform(0.0f, 1.0f);
			// Folds the other half of the unit square back into the triangle: 0.8 and 0.7 become
			// 0.2 and 0.3.
			if (a + b > 1.0f) {
				a = 1.0f - a;
				b = 1.0f - b;
			}
			if (rng.Uniform(0.0f, 1.0f) < 0.2f) {
				// With a + b = 1 the sample lies on the polygon edge from point i to point i + 1.
				b = 1.0f - a;  // on the outer edge
			}
			return points[0] + (points[i] - points[0]) * a + (points[i + 1] - points[0]) * b;
		};
		checked += CheckContainment(frustum, result, pb, sample, 1500, "winding", c);
		if (HasFailure()) {
			return;
		}
	}
	EXPECT_GT(checked, 10000);
}

// A clip box whose edge runs from beside the other frustum to a corner behind its apex, crossing it
// on the way: that part of the box must still be covered.
TEST_F(FrustumProjectionTest, ClippedProjectionBoundsCoverBoxEdgeFromBehindTheApex) {
	// Fixed numbers, because the layout depends on exactly how the two frusta and the clip box lie
	// to one another.
	const kaFrustum frustum = MakeFrustum(kaVec3(-28.955481f, -17.400772f, 30.364182f),
	                                      kaMat3(0.725823f, 0.304305f, -0.616911f, -0.087088f, 0.930262f, 0.35641f,
	                                             0.682347f, -0.204965f, 0.701707f),
	                                      2.53726f, 84.4026f, 118.742f, 89.2976f);
	const kaFrustum other = MakeFrustum(kaVec3(-4.259125f, -38.222549f, 34.945953f),
	                                    kaMat3(-0.334415f, 0.171307f, -0.926726f, -0.455919f, -0.890021f, 0.0f,
	                                           -0.824805f, 0.422512f, 0.375739f),
	                                    7.62687f, 65.8818f, 55.4618f, 55.9438f);
	const kaVec3 a0(0.6467f, -0.035459f, -0.76192f);
	const kaVec3 a1(0.038209f, -0.996159f, 0.078792f);
	// The third axis comes from the cross product, so the box's frame stays right-handed and
	// perpendicular to the two given rows.
	const kaBox clip(kaVec3(-2.917681f, -61.684921f, 49.734535f), kaVec3(16.276131f, 55.144901f, 16.802444f),
	                 kaMat3(a0, a1, a0.Cross(a1)));

	kaBounds pb;
	ASSERT_TRUE(frustum.ClippedProjectionBounds(other, clip, pb));

	Random rng(7);
	int inside = 0;
	for (int i = 0; i < 200000; i++) {
		const kaVec3 p = rng.InFrustum(other);
		// Offset from the box centre expressed along the box's axes, so containment is a plain
		// comparison with the extents.
		const kaVec3 q = clip.GetAxis() * (p - clip.GetCenter());
		const kaVec3 &e = clip.GetExtents();
		// Keeps points shared by both frusta and the clip box, the region the bounds must cover.
		if (std::fabs(q.x) > e.x || std::fabs(q.y) > e.y || std::fabs(q.z) > e.z || !InsideFrustum(frustum, p)) {
			continue;
		}
		inside++;
		// No apex check is needed before dividing by depth: accepted points lie beyond the near
		// distance of about 2.5.
		ASSERT_TRUE(BoundsHold(pb, Projected(frustum, p))) << p.ToString();
	}
	// Few samples fall in the common region, so this confirms that enough did for the loop to mean
	// something.
	EXPECT_GT(inside, 100);
}

}  // namespace VELMOR_FILE_SCOPE
