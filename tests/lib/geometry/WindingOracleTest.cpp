/*
 * Draws random convex polygons and point clouds in tilted planes and checks the winding code's
 * clip, split, area and hull results against double-precision versions of the same operations.
 * Points are generated in 2D, turned into a clockwise hull, placed in space by a random frame and
 * then rounded to float for the winding. The oracle then cuts the same polygon and the two sides
 * are compared by area and, after a clip, by bounds. Fixed generator seeds make a run repeatable,
 * and the iteration number printed on failure identifies the shape.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Double3.h"

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Winding.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

/*
	Clip, split, area and convex hulls of random convex polygons against an independent
	double-precision implementation: Sutherland-Hodgman clipping and a monotone-chain hull.
*/

namespace {

class WindingOracleTest : public LibTest {};

struct OracleD2 {
	double x, y;
};

using Poly = std::vector<D3>;

// Sums the cross products of a triangle fan around p[0], so the length of the sum is twice the
// area of a flat polygon. Fewer than three points skip the loop and give 0.
double Area(const Poly &p) {
	D3 sum{ 0, 0, 0 };
	for (size_t i = 2; i < p.size(); i++) {
		sum = sum + (p[i - 1] - p[0]).Cross(p[i] - p[0]);
	}
	return 0.5 * sum.Length();
}

// Keeps n . p + d >= 0.
Poly Clip(const Poly &in, const D3 &n, double d) {
	Poly out;
	for (size_t i = 0; i < in.size(); i++) {
		const D3 &a = in[i];
		const D3 &b = in[(i + 1) % in.size()];
		const double da = n.Dot(a) + d, db = n.Dot(b) + d;
		// A corner exactly on the plane is kept here and takes no part in the crossing test below,
		// which needs strictly opposite signs, so it is not emitted twice.
		if (da >= 0) {
			out.push_back(a);
		}
		if ((da > 0 && db < 0) || (da < 0 && db > 0)) {
			// The fraction runs from a towards b: with da = 3 and db = -1 it is 3 / 4, three
			// quarters of the way along the edge.
			out.push_back(a + (b - a) * (da / (da - db)));
		}
	}
	return out;
}

// Andrew's monotone chain; clockwise (negative orientation in x right, y up).
std::vector<OracleD2> Hull(std::vector<OracleD2> pts) {
	std::sort(pts.begin(), pts.end(), [](const OracleD2 &a, const OracleD2 &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
	auto cross = [](const OracleD2 &o, const OracleD2 &a, const OracleD2 &b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
	std::vector<OracleD2> h(2 * pts.size());
	size_t k = 0;
	for (size_t i = 0; i < pts.size(); i++) {
		// A cross product of zero or more is a left turn or a straight run. Popping those leaves
		// strict right turns, so the first pass builds the upper chain and collinear points drop
		// out.
		while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) >= 0) {
			k--;
		}
		h[k++] = pts[i];
	}
	// The rightmost point is already stored, so the walk back starts one before it. The limit t
	// stops this pass from popping anything of the upper chain.
	for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
		while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) >= 0) {
			k--;
		}
		h[k++] = pts[i];
	}
	// The second pass ends on the starting point again, and that repeat is cut off.
	h.resize(k - 1);
	return h;
}

double Area2D(const std::vector<OracleD2> &p) {
	double a = 0;
	for (size_t i = 0; i < p.size(); i++) {
		const OracleD2 &u = p[i], &v = p[(i + 1) % p.size()];
		a += u.x * v.y - v.x * u.y;
	}
	return std::fabs(a) * 0.5;
}

// Maps 2D points to a plane in space. RandomFrame makes u, v and n unit length and perpendicular
// with u x v = n, so areas carry over and a polygon clockwise in 2D faces along n.
struct Frame {
	D3 origin, u, v, n;
	D3 Place(const OracleD2 &p) const { return origin + u * p.x + v * p.y; }
};

Frame RandomFrame(std::mt19937 &rng) {
	std::uniform_real_distribution<double> r(-1, 1);
	D3 n{ r(rng), r(rng), r(rng) };
	// Very short vectors are drawn again, since scaling them to unit length would magnify rounding
	// error.
	while (n.Length() < 0.1) {
		n = { r(rng), r(rng), r(rng) };
	}
	n = n * (1.0 / n.Length());
	// The helper axis must not be nearly parallel to n or the cross product would vanish. For n.x
	// = 0.95 the y axis is taken, as n.y can then be at most about 0.31.
	D3 t = std::fabs(n.x) < 0.9 ? D3{ 1, 0, 0 } : D3{ 0, 1, 0 };
	D3 u = t.Cross(n);
	u = u * (1.0 / u.Length());
	const D3 v = n.Cross(u);
	return { D3{ r(rng), r(rng), r(rng) } * 100.0, u, v, n };
}

std::vector<OracleD2> RandomCloud(std::mt19937 &rng, int count, double radius) {
	std::uniform_real_distribution<double> r(-radius, radius);
	std::vector<OracleD2> pts;
	// Points outside the disc are thrown away and redrawn, so the result has exactly count points.
	while (static_cast<int>(pts.size()) < count) {
		OracleD2 p{ r(rng), r(rng) };
		if (p.x * p.x + p.y * p.y <= radius * radius) {
			pts.push_back(p);
		}
	}
	return pts;
}

kaVec3 ToF(const D3 &p) {
	return kaVec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

void ToWinding(const Poly &p, kaWinding &w) {
	w.Clear();
	for (const D3 &q : p) {
		w.AppendPoint(ToF(q));
	}
}

Poly FromWinding(const kaWinding &w) {
	Poly p;
	for (int i = 0; i < w.GetNumPoints(); i++) {
		p.push_back({ w[i].x, w[i].y, w[i].z });
	}
	return p;
}

// Bounds of both polygons agree to a fraction of the size of the whole.
void ExpectSameBounds(const kaWinding &w, const Poly &p, double size, int iter) {
	kaBounds b;
	w.GetBounds(b);
	for (int axis = 0; axis < 3; axis++) {
		double lo = 1e30, hi = -1e30;
		for (const D3 &q : p) {
			const double c = axis == 0 ? q.x : axis == 1 ? q.y : q.z;
			lo = std::min(lo, c);
			hi = std::max(hi, c);
		}
		EXPECT_NEAR(b[0][axis], lo, 1e-3 * size) << iter;
		EXPECT_NEAR(b[1][axis], hi, 1e-3 * size) << iter;
	}
}

} // namespace

TEST_F(WindingOracleTest, ClipSplitAndAreaOfRandomConvexPolygons) {
	std::mt19937 rng(1234);
	std::uniform_real_distribution<double> r(-1, 1);
	for (int iter = 0; iter < 2000; iter++) {
		const Frame frame = RandomFrame(rng);
		// Radii run from 1 to 101, and the clouds below from 3 to 42 points.
		const double radius = 1.0 + 50.0 * (r(rng) + 1.0);
		const std::vector<OracleD2> hull = Hull(RandomCloud(rng, 3 + iter % 40, radius));
		if (hull.size() < 3) {
			continue;
		}
		Poly poly;
		for (const OracleD2 &p : hull) {
			poly.push_back(frame.Place(p));
		}
		kaWinding w;
		ToWinding(poly, w);
		// The oracle works on the float points the winding holds.
		poly = FromWinding(w);
		const double total = Area(poly);
		ASSERT_NEAR(w.GetArea(), total, 1e-3 * total) << iter;
		EXPECT_GT(w.GetNormal() * ToF(frame.n), 0.999f) << iter;

		// A plane through a point near the polygon.
		D3 n{ r(rng), r(rng), r(rng) };
		// The lower bound avoids dividing by almost nothing; a normal shorter than that simply
		// stays shorter than one.
		n = n * (1.0 / std::max(n.Length(), 1e-3));
		// Both offsets reach up to the radius, so the point can fall outside the polygon and the
		// plane may miss it. That covers the uncut cases too.
		const D3 through = frame.Place({ r(rng) * radius, r(rng) * radius });
		const kaPlane plane(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z), static_cast<float>(-n.Dot(through)));
		// Reading the coefficients back from the float plane makes both implementations cut with
		// the very same plane.
		const D3 pn{ plane.a, plane.b, plane.c };
		const double pd = plane.d;

		const Poly front = Clip(poly, pn, pd);
		const Poly back = Clip(poly, pn * -1.0, -pd);
		const double frontArea = front.size() >= 3 ? Area(front) : 0.0;
		const double backArea = back.size() >= 3 ? Area(back) : 0.0;
		// The part relative to the total keeps the tolerance above zero when a side is empty or a
		// thin sliver.
		const double tolFront = 1e-3 * frontArea + 1e-5 * total;
		const double tolBack = 1e-3 * backArea + 1e-5 * total;

		kaWinding clipped(w);
		const bool kept = clipped.ClipInPlace(plane, 0.0f);
		if (kept) {
			EXPECT_NEAR(clipped.GetArea(), frontArea, tolFront) << iter;
			// The bounds of a sliver can shift far on a tiny rounding difference, so they are
			// compared just for a front of some size.
			if (frontArea > 1e-3 * total) {
				ExpectSameBounds(clipped, front, 2 * radius, iter);
			}
		} else {
			EXPECT_LE(frontArea, 1e-5 * total) << iter;
		}

		kaWinding *f = nullptr, *b = nullptr;
		const int side = w.Split(plane, 0.0f, &f, &b);
		// A side that received nothing may come back null and then counts as area 0.
		EXPECT_NEAR(f ? f->GetArea() : 0.0, frontArea, tolFront) << iter << " side " << side;
		EXPECT_NEAR(b ? b->GetArea() : 0.0, backArea, tolBack) << iter << " side " << side;
		delete f;
		delete b;
	}
}

TEST_F(WindingOracleTest, ConvexHullsOfRandomPoints) {
	std::mt19937 rng(99);
	for (int iter = 0; iter < 500; iter++) {
		const Frame frame = RandomFrame(rng);
		const std::vector<OracleD2> cloud = RandomCloud(rng, 3 + iter % 60, 40.0);
		const std::vector<OracleD2> hull = Hull(cloud);
		const double expected = Area2D(hull);
		const kaVec3 normal = ToF(frame.n);

		kaWinding w;
		for (const OracleD2 &p : cloud) {
			w.AddToConvexHull(ToF(frame.Place(p)), normal, 1e-3f);
		}
		EXPECT_NEAR(w.GetArea(), expected, 1e-3 * expected) << iter;
		// The tolerance is wider than the 1e-3 used for building, because a point that close to an
		// edge may have been left out of the hull.
		for (const OracleD2 &p : cloud) {
			EXPECT_TRUE(w.PointInside(normal, ToF(frame.Place(p)), 1e-2f)) << iter;
		}

		// Winding form: the hull of two halves of the cloud, each already a convex winding.
		const size_t half = cloud.size() / 2;
		const std::vector<OracleD2> h1 = Hull(std::vector<OracleD2>(cloud.begin(), cloud.begin() + half));
		const std::vector<OracleD2> h2 = Hull(std::vector<OracleD2>(cloud.begin() + half, cloud.end()));
		// Small clouds end here: 3 points split into 1 and 2, which give no polygon.
		if (h1.size() < 3 || h2.size() < 3) {
			continue;
		}
		kaWinding a, b;
		for (const OracleD2 &p : h1) {
			a.AppendPoint(ToF(frame.Place(p)));
		}
		for (const OracleD2 &p : h2) {
			b.AppendPoint(ToF(frame.Place(p)));
		}
		std::vector<OracleD2> both(h1);
		both.insert(both.end(), h2.begin(), h2.end());
		// The hull of two hulls equals the hull of all their points, so the corners of both halves
		// are enough for the expected area.
		const double unionArea = Area2D(Hull(both));
		a.AddToConvexHull(&b, normal, 1e-3f);
		EXPECT_NEAR(a.GetArea(), unionArea, 1e-3 * unionArea) << iter;
	}
}

}  // namespace VELMOR_FILE_SCOPE
