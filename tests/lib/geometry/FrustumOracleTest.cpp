/*
 * Turns frusta and boxes into vertices, face normals and edge directions, computes a signed gap in
 * double precision and compares its sign with kaFrustum's answer. Generator draws the shapes from
 * one seeded engine, FrustumPolyhedron and BoxPolyhedron convert them through their accessors,
 * PolyhedraGap or SphereGap yields the gap, and Tally requires that both outcomes were common. The
 * vertex order of FrustumPolyhedron is shared with the edge list in the sphere test, so the two
 * must change together. The last test compares a projected extent with the corners directly.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Double3.h"

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Box.h"
#include "lib/geometry/Frustum.h"
#include "lib/geometry/Sphere.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

/*
	The exact frustum tests against an independent double-precision separating-axis test over
	random frusta, boxes, bounds and spheres. Pairs within MARGIN of touching are left out: there
	single precision may decide either way. The culling tests must never reject an intersecting
	pair.
*/

namespace {

class FrustumOracleTest : public LibTest {};

constexpr int CASES = 3000;
// Must exceed the rounding error of the single-precision tests at these coordinates, yet stay
// small enough that few pairs are dropped.
constexpr double MARGIN = 1e-3;

// A convex polyhedron as its vertices, face normals and edge directions.
struct Polyhedron {
	std::vector<D3> verts;
	std::vector<D3> normals;
	std::vector<D3> edges;
};

// Left and up are half-sizes at the far distance, so a corner at depth d is scaled by d / f: with
// l = 10 and f = 100, the corner at depth 50 lies 5 to the side.
Polyhedron FrustumPolyhedron(const kaFrustum &frustum) {
	const D3 o = D3(frustum.GetOrigin());
	const D3 a0 = D3(frustum.GetAxis()[0]);
	const D3 a1 = D3(frustum.GetAxis()[1]);
	const D3 a2 = D3(frustum.GetAxis()[2]);
	const double n = frustum.GetNearDistance();
	const double f = frustum.GetFarDistance();
	const double l = frustum.GetLeft();
	const double u = frustum.GetUp();
	Polyhedron p;
	// The nesting fixes the vertex index: far adds 4, positive left adds 2, positive up adds 1.
	for (const double d : { n, f }) {
		for (const double sl : { -1.0, 1.0 }) {
			for (const double su : { -1.0, 1.0 }) {
				p.verts.push_back(o + a0 * d + a1 * (sl * l * d / f) + a2 * (su * u * d / f));
			}
		}
	}
	// Near and far share one normal, since the sign of an axis does not matter. The up side holds
	// the direction (f, 0, u), and (-u, 0, f) is perpendicular to it because -u * f + f * u = 0.
	// Lengths are left unnormalised; Gap and SphereGap divide them out.
	p.normals = { a0, a0 * -u + a2 * f, a0 * -u - a2 * f, a0 * -l + a1 * f, a0 * -l - a1 * f };
	// The near and far rectangles have parallel edges, so two directions serve both; the four
	// slanted edges start at the apex and are added below.
	p.edges = { a1, a2 };
	for (const double sl : { -1.0, 1.0 }) {
		for (const double su : { -1.0, 1.0 }) {
			p.edges.push_back(a0 * f + a1 * (sl * l) + a2 * (su * u));
		}
	}
	return p;
}

Polyhedron BoxPolyhedron(const D3 &center, const D3 &extents, const D3 axis[3]) {
	Polyhedron p;
	for (int i = 0; i < 8; i++) {
		// Each bit of i picks the sign along one axis, so 0 to 7 visits the eight corners.
		p.verts.push_back(center + axis[0] * ((i & 1) ? extents.x : -extents.x) + axis[1] * ((i & 2) ? extents.y : -extents.y)
			+ axis[2] * ((i & 4) ? extents.z : -extents.z));
	}
	p.normals = { axis[0], axis[1], axis[2] };
	p.edges = { axis[0], axis[1], axis[2] };
	return p;
}

// The largest gap between the two shapes' projections over the given unit-length-normalised
// axes: above 0 they are apart by at least that much, below 0 they overlap by at least its size.
double Gap(const std::vector<D3> &a, const std::vector<D3> &b, const std::vector<D3> &axes) {
	double best = -1e300;
	for (const D3 &axisIn : axes) {
		const double len = axisIn.Length();
		// Parallel edges have a zero cross product, which gives no direction and would otherwise
		// be divided by its own length.
		if (len < 1e-9) {
			continue;
		}
		const D3 axis = axisIn * (1.0 / len);
		double minA = 1e300, maxA = -1e300, minB = 1e300, maxB = -1e300;
		for (const D3 &v : a) {
			minA = std::min(minA, v.Dot(axis));
			maxA = std::max(maxA, v.Dot(axis));
		}
		for (const D3 &v : b) {
			minB = std::min(minB, v.Dot(axis));
			maxB = std::max(maxB, v.Dot(axis));
		}
		// Intervals 0..2 and 5..7 give max(5 - 2, 0 - 7) = 3, apart; 0..2 and 1..4 give max(1 - 2,
		// 0 - 4) = -1, overlapping. The maximum over the axes wins because one separating axis is
		// enough.
		best = std::max(best, std::max(minB - maxA, minA - maxB));
	}
	return best;
}

// Complete separating-axis set of two convex polyhedra: face normals and edge cross products.
double PolyhedraGap(const Polyhedron &a, const Polyhedron &b) {
	std::vector<D3> axes = a.normals;
	axes.insert(axes.end(), b.normals.begin(), b.normals.end());
	for (const D3 &ea : a.edges) {
		for (const D3 &eb : b.edges) {
			axes.push_back(ea.Cross(eb));
		}
	}
	return Gap(a.verts, b.verts, axes);
}

// Sphere against polyhedron: the separating direction points from the nearest face, edge or
// vertex to the centre.
double SphereGap(const Polyhedron &p, const D3 &c, double r, const std::vector<std::pair<int, int>> &edgeList) {
	// Extra axes cannot report a false separation, as each one projects the whole polyhedron; a
	// missing axis could hide a real one. Hence each vertex and edge contributes a direction,
	// without first working out which feature is nearest.
	std::vector<D3> axes = p.normals;
	for (const D3 &v : p.verts) {
		axes.push_back(c - v);
	}
	for (const auto &[i, j] : edgeList) {
		const D3 d = p.verts[j] - p.verts[i];
		// Foot of the perpendicular from the centre on the edge's line. It is not clamped to the
		// edge: a foot beyond the ends just adds one more axis, and the vertices are covered
		// above.
		const double t = (c - p.verts[i]).Dot(d) / d.Dot(d);
		axes.push_back(c - (p.verts[i] + d * t));
	}
	double best = -1e300;
	for (const D3 &axisIn : axes) {
		const double len = axisIn.Length();
		if (len < 1e-9) {
			continue;
		}
		const D3 axis = axisIn * (1.0 / len);
		double minP = 1e300, maxP = -1e300;
		for (const D3 &v : p.verts) {
			minP = std::min(minP, v.Dot(axis));
			maxP = std::max(maxP, v.Dot(axis));
		}
		const double cd = c.Dot(axis);
		best = std::max(best, std::max(cd - r - maxP, minP - (cd + r)));
	}
	return best;
}

// All draws share one engine, so adding or reordering a draw changes the cases that follow it.
class Generator {
public:
	explicit Generator(unsigned seed) : rng(seed) {}

	double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

	kaMat3 Rotation() {
		// A random unit quaternion gives a uniformly random rotation.
		std::normal_distribution<double> normal;
		double q[4];
		double len = 0.0;
		// Redraws when the squared length is tiny, since the division below would blow up rounding
		// errors; len becomes the real length only after the loop.
		do {
			len = 0.0;
			for (double &c : q) {
				c = normal(rng);
				len += c * c;
			}
		} while (len < 1e-6);
		len = std::sqrt(len);
		const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
		// The rows are the rotated axes, matching GetAxis()[i] as the frame's i-th direction.
		return kaMat3(
			float(1 - 2 * (y * y + z * z)), float(2 * (x * y + w * z)), float(2 * (x * z - w * y)),
			float(2 * (x * y - w * z)), float(1 - 2 * (x * x + z * z)), float(2 * (y * z + w * x)),
			float(2 * (x * z + w * y)), float(2 * (y * z - w * x)), float(1 - 2 * (x * x + y * y)));
	}

	kaFrustum Frustum() {
		kaFrustum frustum;
		frustum.SetOrigin(kaVec3(float(Uniform(-20, 20)), float(Uniform(-20, 20)), float(Uniform(-20, 20))));
		frustum.SetAxis(Rotation());
		// A quarter of the frusta start at the apex, where the four near corners collapse into one
		// point.
		const float n = Uniform(0, 1) < 0.25 ? 0.0f : float(Uniform(0.5, 8));
		const float f = n + float(Uniform(2, 40));
		frustum.SetSize(n, f, float(Uniform(0.5, 30)), float(Uniform(0.5, 30)));
		return frustum;
	}

	// A point around the frustum, so that near misses and hits are both common.
	kaVec3 PointNear(const kaFrustum &frustum) {
		const float depth = float(Uniform(-8, frustum.GetFarDistance() + 8));
		// The floor of 1 keeps a sideways spread for points behind the apex. With far 40, left 10
		// and depth 20 the scale is 0.5, so y reaches 8 while the side lies at 5.
		const float scale = std::max(depth, 1.0f) / frustum.GetFarDistance();
		const float y = float(Uniform(-1.6, 1.6)) * frustum.GetLeft() * scale;
		const float z = float(Uniform(-1.6, 1.6)) * frustum.GetUp() * scale;
		return kaVec3(depth, y, z) * frustum.GetAxis() + frustum.GetOrigin();
	}

	kaVec3 Extents() { return kaVec3(float(Uniform(0.05, 10)), float(Uniform(0.05, 10)), float(Uniform(0.05, 10))); }

private:
	std::mt19937 rng;
};

// Counts the decided cases of each kind, so a generator that stopped producing one kind shows.
struct Tally {
	int hits = 0;
	int misses = 0;
	// With 3000 cases, hits and misses must each exceed 300; pairs skipped for lying within MARGIN
	// count as neither.
	void Expect() const {
		EXPECT_GT(hits, CASES / 10);
		EXPECT_GT(misses, CASES / 10);
	}
};

TEST_F(FrustumOracleTest, Box) {
	Generator gen(11);
	Tally tally;
	for (int i = 0; i < CASES; i++) {
		const kaFrustum frustum = gen.Frustum();
		const kaBox box(gen.PointNear(frustum), gen.Extents(), gen.Rotation());
		const D3 axis[3] = { D3(box.GetAxis()[0]), D3(box.GetAxis()[1]), D3(box.GetAxis()[2]) };
		const double gap = PolyhedraGap(FrustumPolyhedron(frustum),
			BoxPolyhedron(D3(box.GetCenter()), D3(box.GetExtents()), axis));
		if (std::fabs(gap) <= MARGIN) {
			continue;
		}
		const bool expected = gap < 0.0;
		(expected ? tally.hits : tally.misses)++;
		EXPECT_EQ(frustum.IntersectsBox(box), expected) << "case " << i << " gap " << gap;
		// Culling may be conservative, so a missed cull of a separate pair is accepted and only
		// the intersecting pairs are checked.
		if (expected) {
			EXPECT_FALSE(frustum.CullBox(box)) << "case " << i;
		}
	}
	tally.Expect();
}

TEST_F(FrustumOracleTest, Bounds) {
	Generator gen(12);
	Tally tally;
	for (int i = 0; i < CASES; i++) {
		const kaFrustum frustum = gen.Frustum();
		const kaVec3 center = gen.PointNear(frustum);
		const kaVec3 extents = gen.Extents();
		const kaBounds bounds(center - extents, center + extents);
		const D3 axis[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
		const D3 c = D3(bounds.GetCenter());
		// Extents are taken from the stored corners rather than from the drawn values, so rounding
		// in center - extents and center + extents is part of the expected shape too.
		const double gap = PolyhedraGap(FrustumPolyhedron(frustum), BoxPolyhedron(c, D3(bounds[1]) - c, axis));
		if (std::fabs(gap) <= MARGIN) {
			continue;
		}
		const bool expected = gap < 0.0;
		(expected ? tally.hits : tally.misses)++;
		EXPECT_EQ(frustum.IntersectsBounds(bounds), expected) << "case " << i << " gap " << gap;
		if (expected) {
			EXPECT_FALSE(frustum.CullBounds(bounds)) << "case " << i;
		}
	}
	tally.Expect();
}

TEST_F(FrustumOracleTest, Frustum) {
	Generator gen(13);
	Tally tally;
	for (int i = 0; i < CASES; i++) {
		const kaFrustum a = gen.Frustum();
		kaFrustum b = gen.Frustum();
		// Puts the second apex around the first frustum, which keeps both hits and misses
		// frequent. The relation is symmetric, so both call orders are checked against one gap.
		b.SetOrigin(gen.PointNear(a));
		const double gap = PolyhedraGap(FrustumPolyhedron(a), FrustumPolyhedron(b));
		if (std::fabs(gap) <= MARGIN) {
			continue;
		}
		const bool expected = gap < 0.0;
		(expected ? tally.hits : tally.misses)++;
		EXPECT_EQ(a.IntersectsFrustum(b), expected) << "case " << i << " gap " << gap;
		EXPECT_EQ(b.IntersectsFrustum(a), expected) << "case " << i << " gap " << gap;
		if (expected) {
			EXPECT_FALSE(a.CullFrustum(b)) << "case " << i;
			EXPECT_FALSE(b.CullFrustum(a)) << "case " << i;
		}
	}
	tally.Expect();
}

TEST_F(FrustumOracleTest, Sphere) {
	// Index order: near 0..3, far 4..7, bit 1 left, bit 0 up.
	const std::vector<std::pair<int, int>> edgeList = {
		{ 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 }, { 0, 1 }, { 1, 3 }, { 3, 2 }, { 2, 0 }, { 4, 5 }, { 5, 7 }, { 7, 6 }, { 6, 4 },
	};
	Generator gen(14);
	Tally tally;
	for (int i = 0; i < CASES; i++) {
		const kaFrustum frustum = gen.Frustum();
		const kaSphere sphere(gen.PointNear(frustum), float(gen.Uniform(0.05, 12)));
		// The edge list refers to vertices by index, which holds only for a polyhedron from
		// FrustumPolyhedron.
		const double gap = SphereGap(FrustumPolyhedron(frustum), D3(sphere.GetOrigin()), sphere.GetRadius(), edgeList);
		if (std::fabs(gap) <= MARGIN) {
			continue;
		}
		const bool expected = gap < 0.0;
		(expected ? tally.hits : tally.misses)++;
		EXPECT_EQ(frustum.IntersectsSphere(sphere), expected) << "case " << i << " gap " << gap;
		if (expected) {
			EXPECT_FALSE(frustum.CullSphere(sphere)) << "case " << i;
		}
	}
	tally.Expect();
}

// The extent along a direction from two index points must match all eight corners.
TEST_F(FrustumOracleTest, AxisProjection) {
	Generator gen(15);
	for (int i = 0; i < CASES; i++) {
		const kaFrustum frustum = gen.Frustum();
		// A row of a rotation has unit length, so the projections are distances and the absolute
		// tolerance below means the same in each case.
		const kaVec3 dir = gen.Rotation()[0];
		float min, max;
		frustum.AxisProjection(dir, min, max);
		const Polyhedron p = FrustumPolyhedron(frustum);
		double lo = 1e300, hi = -1e300;
		for (const D3 &v : p.verts) {
			lo = std::min(lo, v.Dot(D3(dir)));
			hi = std::max(hi, v.Dot(D3(dir)));
		}
		EXPECT_NEAR(min, lo, 1e-3) << "case " << i;
		EXPECT_NEAR(max, hi, 1e-3) << "case " << i;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
