/*
 * Tests the fixed-size 2D winding: expansion, clipping, splitting, measuring and intersection.
 * Fill, UnitSquare and RegularPolygon reload a winding, which holds at most 16 points. The latter
 * two run clockwise, so GetArea is negative for them. A line is a kaVec3 (a, b, c), and a point is
 * in front of it where a * x + b * y + c is positive. Split, Reverse and Copy hand out new
 * windings that the caller deletes.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Winding2D.h"
#include "lib/math/Plane.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class Winding2DTest : public LibTest {};

void Fill(kaWinding2D &w, std::initializer_list<kaVec2> pts) {
	w.Clear();
	for (const kaVec2 &p : pts) {
		// AddPoint refuses a point once the winding is full, so too long a list fails here. The
		// ASSERT leaves Fill only, and the calling test goes on.
		ASSERT_TRUE(w.AddPoint(p));
	}
}

// The unit square, clockwise with x right and y up.
void UnitSquare(kaWinding2D &w) {
	Fill(w, { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } });
}

// A clockwise regular n-gon, by default turned so that no edge is axial.
void RegularPolygon(kaWinding2D &w, int n, double r, double phase = 0.1) {
	w.Clear();
	for (int i = 0; i < n; i++) {
		// Subtracting the step is what makes the order clockwise. A count above 16 would be cut
		// short silently, because the result of AddPoint is not looked at.
		const double a = phase - 2.0 * M_PI * i / n;
		w.AddPoint(kaVec2(static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))));
	}
}

// Exact, and sensitive to the starting point: the same loop listed from another corner counts as
// different.
bool SamePoints(const kaWinding2D &a, const kaWinding2D &b) {
	if (a.GetNumPoints() != b.GetNumPoints()) {
		return false;
	}
	for (int i = 0; i < a.GetNumPoints(); i++) {
		if (a[i] != b[i]) {
			return false;
		}
	}
	return true;
}

struct D2 {
	double x, y;
};

// Reference area from a monotone chain hull, worked out in doubles apart from the code under test.
// The list must not be empty, since the second pass starts from size() - 1.
double HullArea(std::vector<D2> pts) {
	std::sort(pts.begin(), pts.end(), [](const D2 &a, const D2 &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
	auto cross = [](const D2 &o, const D2 &a, const D2 &b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
	// Each pass can push every point, so both chains together fit in twice the count.
	std::vector<D2> h(2 * pts.size());
	size_t k = 0;
	for (size_t i = 0; i < pts.size(); i++) {
		// A cross product of zero or less is a right turn or a straight run, so the middle point
		// is not a hull corner and is dropped.
		while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) {
			k--;
		}
		h[k++] = pts[i];
	}
	// The way back along the upper side. The decrement in the condition skips the last point,
	// which is already on the chain, and t keeps the pops from eating into the finished lower
	// chain.
	for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
		while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0) {
			k--;
		}
		h[k++] = pts[i];
	}
	// The second pass ends on the starting point again, so that duplicate is cut off.
	h.resize(k - 1);
	double a = 0;
	for (size_t i = 0; i < h.size(); i++) {
		a += h[i].x * h[(i + 1) % h.size()].y - h[(i + 1) % h.size()].x * h[i].y;
	}
	return std::fabs(a) * 0.5;
}

} // namespace

TEST_F(Winding2DTest, AxialBevel) {
	kaVec3 bevel;
	ASSERT_TRUE(GetAxialBevel(kaVec3(0.7f, 0.7f, 1), kaVec3(-0.7f, 0.7f, 2), kaVec2(2, 3), bevel));
	// The normals lean right and then left, so +y lies between them. The bevel passes through the
	// given corner: 1 * 3 - 3 = 0.
	EXPECT_EQ(bevel, kaVec3(0, 1, -3));
	ASSERT_TRUE(GetAxialBevel(kaVec3(0.7f, -0.7f, 1), kaVec3(0.7f, 0.7f, 2), kaVec2(2, 3), bevel));
	EXPECT_EQ(bevel, kaVec3(1, 0, -2));
	EXPECT_FALSE(GetAxialBevel(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec2(2, 3), bevel));
	// An x of 0.05 counts as already axial, so no bevel is made although the sign of x changes.
	EXPECT_FALSE(GetAxialBevel(kaVec3(0.05f, 1, 0), kaVec3(-0.7f, 0.7f, 0), kaVec2(2, 3), bevel));
}

TEST_F(Winding2DTest, ExpandSquare) {
	kaWinding2D w;
	UnitSquare(w);
	const kaVec2 box[2] = { { -1, -1 }, { 1, 1 } };
	ASSERT_TRUE(w.ExpandForAxialBox(box));
	ASSERT_EQ(w.GetNumPoints(), 4);
	kaVec2 bounds[2];
	w.GetBounds(bounds);
	EXPECT_EQ(bounds[0], kaVec2(-1, -1));
	EXPECT_EQ(bounds[1], kaVec2(2, 2));
	// The side grows from 1 to 3, and the clockwise order makes the area negative.
	EXPECT_FLOAT_EQ(w.GetArea(), -9.0f);

	UnitSquare(w);
	w.Expand(1.0f);
	const kaVec2 expected[4] = { { -1, -1 }, { -1, 2 }, { 2, 2 }, { 2, -1 } };
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(w[i], expected[i]) << i;
	}

	// Too small to keep any edge.
	Fill(w, { { 0, 0 }, { 0, 0.01f }, { 0.01f, 0 } });
	// Returns true even though nothing is left, so callers have to look at the point count as
	// well.
	ASSERT_TRUE(w.ExpandForAxialBox(box));
	EXPECT_EQ(w.GetNumPoints(), 0);
}

// The expansion is the Minkowski sum with the box mirrored through the origin (the space a box
// origin cannot enter without touching): the hull of every mirrored corner placed at every point.
TEST_F(Winding2DTest, ExpandForAxialBoxMatchesMinkowskiSum) {
	// The fixed seed makes a failing iteration repeatable.
	std::mt19937 rng(5);
	std::uniform_real_distribution<double> u(-1, 1);
	for (int iter = 0; iter < 200; iter++) {
		kaWinding2D w;
		RegularPolygon(w, 3 + iter % 9, 5.0 + 4.0 * u(rng));
		// The box reaches a different distance on each side of the origin, so expanding by the box
		// itself instead of its mirror image would show up.
		const kaVec2 box[2] = { { static_cast<float>(-1 - u(rng) * 0.5), static_cast<float>(-2 - u(rng)) },
			{ static_cast<float>(1.5 + u(rng)), static_cast<float>(0.5 + u(rng) * 0.25) } };
		std::vector<D2> pts;
		for (int i = 0; i < w.GetNumPoints(); i++) {
			for (int c = 0; c < 4; c++) {
				// Bit 0 of c picks the x side and bit 1 the y side, so c = 2 takes the minimum x
				// and the maximum y. Subtracting does the mirroring.
				pts.push_back({ w[i].x - box[c & 1].x, w[i].y - box[c >> 1].y });
			}
		}
		const double expected = HullArea(pts);
		ASSERT_TRUE(w.ExpandForAxialBox(box)) << iter;
		// Bevels for nearly axial edges are skipped by design, which only ever adds a sliver.
		for (const D2 &q : pts) {
			EXPECT_TRUE(w.PointInside(kaVec2(static_cast<float>(q.x), static_cast<float>(q.y)), 1e-3f)) << iter;
		}
		EXPECT_GE(-w.GetArea(), expected * (1.0 - 1e-3)) << iter;
		EXPECT_LE(-w.GetArea(), expected * 1.1) << iter;
	}
}

// A sharp corner turns the edge normal across two axes and needs two bevels.
TEST_F(Winding2DTest, ExpandSharpCornerCoversTheBoxSweep) {
	kaWinding2D w;
	RegularPolygon(w, 3, 5.0);
	const kaVec2 box[2] = { { -1, -1 }, { 1, 1 } };
	ASSERT_TRUE(w.ExpandForAxialBox(box));
	kaVec2 bounds[2];
	w.GetBounds(bounds);
	// The top corner of the triangle is at y = 5 sin(0.1 + 2 pi / 3).
	EXPECT_NEAR(bounds[1].y, 5.0f * std::sin(0.1f + 2.0f * static_cast<float>(M_PI) / 3.0f) + 1.0f, 1e-4f);
	EXPECT_NEAR(bounds[0].x, 5.0f * std::cos(0.1f + 2.0f * static_cast<float>(M_PI) / 3.0f) - 1.0f, 1e-4f);
}

TEST_F(Winding2DTest, ExpansionPastSixteenEdgesIsRefused) {
	kaWinding2D w;
	// Phase 0 puts a corner on each axis direction, so none of the edges is axial and all four
	// bevels are needed: 20 lines for 16 places.
	RegularPolygon(w, 16, 10.0, 0.0); // 16 edge lines and four bevels
	const kaWinding2D before = w;
	const kaVec2 box[2] = { { -1, -1 }, { 1, 1 } };
	EXPECT_FALSE(w.ExpandForAxialBox(box));
	EXPECT_TRUE(SamePoints(w, before));

	kaWinding2D full;
	RegularPolygon(full, 16, 1.0);
	EXPECT_FALSE(full.AddPoint(kaVec2(0, 0)));
	EXPECT_EQ(full.GetNumPoints(), 16);
}

TEST_F(Winding2DTest, ClipInPlace) {
	kaWinding2D w;
	Fill(w, { { 0.3f, 0.1f }, { 1.7f, 9.3f }, { 9.9f, 7.1f }, { 8.1f, 0.7f } });
	const float area = w.GetArea();
	ASSERT_TRUE(w.ClipInPlace(kaVec3(1, 0, -5), 0.0f));
	int exact = 0;
	for (int i = 0; i < w.GetNumPoints(); i++) {
		EXPECT_GE(w[i].x, 5.0f);
		// Compared without tolerance: a cut on an axial line must land exactly on it, and not
		// merely near it as plain interpolation could.
		exact += w[i].x == 5.0f;
	}
	EXPECT_EQ(exact, 2);
	EXPECT_LT(std::fabs(w.GetArea()), std::fabs(area));

	UnitSquare(w);
	EXPECT_TRUE(w.ClipInPlace(kaVec3(0, 1, 0), 0.01f, true)); // nothing behind
	EXPECT_EQ(w.GetNumPoints(), 4);
	// With nothing in front the call returns false and also empties the winding.
	EXPECT_FALSE(w.ClipInPlace(kaVec3(0, 1, -5), 0.01f)); // nothing in front
	EXPECT_EQ(w.GetNumPoints(), 0);

	// A result of more than 15 points leaves the winding as it was.
	for (int n : { 14, 15, 16 }) {
		RegularPolygon(w, n, 10.0);
		const kaWinding2D before = w;
		const float x = w[0].x;
		// Slices off corner 0 alone, replacing one point by two: 14 becomes 15, while 15 and 16
		// would become 16 and 17 and are left alone. The call returns true in either case.
		ASSERT_TRUE(w.ClipInPlace(kaVec3(-1, 0, x - 0.01f), 0.0f));
		EXPECT_EQ(w.GetNumPoints(), n == 14 ? 15 : n) << n;
		EXPECT_EQ(SamePoints(w, before), n != 14) << n;
	}
}

TEST_F(Winding2DTest, Split) {
	kaWinding2D w;
	kaWinding2D *front = nullptr, *back = nullptr;
	UnitSquare(w);
	EXPECT_EQ(w.Split(kaVec3(0, 1, 5), 0.01f, &front, &back), PLANESIDE_FRONT);
	ASSERT_NE(front, nullptr);
	EXPECT_EQ(back, nullptr);
	delete front;
	kaWinding2D line;
	Fill(line, { { 0, 0 }, { 1, 0 } });
	// A winding lying entirely on the line still goes to one side, the back.
	EXPECT_EQ(line.Split(kaVec3(0, 1, 0), 0.01f, &front, &back), PLANESIDE_BACK);
	EXPECT_EQ(front, nullptr);
	ASSERT_NE(back, nullptr);
	delete back;

	// Neighbours split across their shared edge get the same cut point, to the bit.
	const kaVec2 a(0.37f, 0.11f), b(3.91f, 7.29f);
	kaWinding2D left, right;
	Fill(left, { a, { -2.3f, 3.7f }, b });
	// Holds the edge between a and b in the opposite direction to left, so the cut point must not
	// depend on which end the interpolation starts from.
	Fill(right, { b, { 5.1f, 1.3f }, a });
	kaVec3 plane(0.31f, 0.77f, 0.0f);
	const float len = std::sqrt(plane.x * plane.x + plane.y * plane.y);
	plane = kaVec3(plane.x / len, plane.y / len, -3.3f);
	kaWinding2D *lf, *lb, *rf, *rb;
	ASSERT_EQ(left.Split(plane, 0.0f, &lf, &lb), PLANESIDE_CROSS);
	ASSERT_EQ(right.Split(plane, 0.0f, &rf, &rb), PLANESIDE_CROSS);
	int shared = 0;
	for (int i = 0; i < lf->GetNumPoints(); i++) {
		for (int j = 0; j < lb->GetNumPoints(); j++) {
			// Points found in both parts of left are its cut points. Of these, only the one on the
			// shared edge should also appear in the front part of right.
			if (std::memcmp(&(*lf)[i], &(*lb)[j], sizeof(kaVec2)) != 0) {
				continue;
			}
			for (int k = 0; k < rf->GetNumPoints(); k++) {
				shared += std::memcmp(&(*lf)[i], &(*rf)[k], sizeof(kaVec2)) == 0;
			}
		}
	}
	EXPECT_EQ(shared, 1);
	EXPECT_NEAR(lf->GetArea() + lb->GetArea(), left.GetArea(), 1e-4f);
	delete lf;
	delete lb;
	delete rf;
	delete rb;

	// A part that would pass 16 points: the winding stays whole, in front.
	RegularPolygon(w, 16, 10.0);
	const float x = w[0].x;
	EXPECT_EQ(w.Split(kaVec3(-1, 0, x - 0.01f), 0.0f, &front, &back), PLANESIDE_FRONT);
	ASSERT_NE(front, nullptr);
	EXPECT_EQ(back, nullptr);
	EXPECT_TRUE(SamePoints(*front, w));
	delete front;
}

TEST_F(Winding2DTest, MeasuresAndTests) {
	kaWinding2D w;
	UnitSquare(w);
	kaWinding2D *r = w.Reverse();
	kaWinding2D *c = w.Copy();
	EXPECT_FLOAT_EQ(w.GetArea(), -1.0f);
	EXPECT_FLOAT_EQ(r->GetArea(), 1.0f);
	EXPECT_TRUE(SamePoints(*c, w));
	delete r;
	delete c;
	EXPECT_EQ(w.GetCenter(), kaVec2(0.5f, 0.5f));
	EXPECT_FLOAT_EQ(w.GetRadius(kaVec2(0, 0)), std::sqrt(2.0f));
	EXPECT_FALSE(w.IsTiny());
	EXPECT_FALSE(w.IsHuge());
	kaWinding2D empty;
	kaVec2 bounds[2];
	empty.GetBounds(bounds);
	// With no points the minimum lies above the maximum, which is how empty bounds can be told
	// apart.
	EXPECT_EQ(bounds[0].x, 1e30f);
	EXPECT_EQ(bounds[1].y, -1e30f);
	EXPECT_EQ(empty.PlaneDistance(kaVec3(1, 0, 0)), 1e30f);
	EXPECT_EQ(empty.PlaneSide(kaVec3(1, 0, 0), 0.1f), PLANESIDE_ON);
	EXPECT_EQ(empty.GetRadius(kaVec2(0, 0)), 0.0f);

	EXPECT_EQ(w.PlaneDistance(kaVec3(1, 0, 2)), 2.0f);
	// The line x = 0.5 runs through the square, so the distance is 0.
	EXPECT_EQ(w.PlaneDistance(kaVec3(1, 0, -0.5f)), 0.0f);
	EXPECT_EQ(w.PlaneSide(kaVec3(1, 0, -0.5f), 0.1f), PLANESIDE_CROSS);
	EXPECT_EQ(w.PlaneSide(kaVec3(1, 0, -3), 0.1f), PLANESIDE_BACK);

	EXPECT_TRUE(w.PointInside(kaVec2(0.5f, 0.5f), 0.0f));
	EXPECT_FALSE(w.PointInside(kaVec2(1.5f, 0.5f), 0.0f));
	EXPECT_TRUE(w.PointInside(kaVec2(1.05f, 0.5f), 0.1f));

	EXPECT_TRUE(w.LineIntersection(kaVec2(-1, 0.5f), kaVec2(2, 0.5f)));
	// A segment that ends inside counts as a hit, while the next one stops at x = -1 and does not.
	EXPECT_TRUE(w.LineIntersection(kaVec2(-1, 0.5f), kaVec2(0.5f, 0.5f)));
	EXPECT_FALSE(w.LineIntersection(kaVec2(-2, 0.5f), kaVec2(-1, 0.5f)));
	EXPECT_FALSE(w.LineIntersection(kaVec2(-1, 3), kaVec2(2, 3)));

	float s1, s2;
	int edges[2];
	ASSERT_TRUE(w.RayIntersection(kaVec2(-1, 0.5f), kaVec2(1, 0), s1, s2, edges));
	// Measured along the ray in multiples of its direction: from x = -1 the square is entered at x
	// = 0 and left at x = 1.
	EXPECT_FLOAT_EQ(s1, 1.0f);
	EXPECT_FLOAT_EQ(s2, 2.0f);
	EXPECT_EQ(edges[0], 0); // (0, 0) -> (0, 1)
	EXPECT_EQ(edges[1], 2);
	ASSERT_TRUE(w.RayIntersection(kaVec2(3, 0.5f), kaVec2(-1, 0), s1, s2, edges));
	EXPECT_FLOAT_EQ(s1, 2.0f);
	// The edges come in the order the ray meets them, so the opposite ray reports edge 2 first.
	EXPECT_EQ(edges[0], 2);
	EXPECT_FALSE(w.RayIntersection(kaVec2(-1, 3), kaVec2(1, 0), s1, s2, nullptr));
	// A miss resets the result, and the edge array may be null.
	EXPECT_EQ(s1, 0.0f);

	Fill(w, { { 0, 0 }, { 0, 0.1f }, { 0.1f, 0 } });
	EXPECT_TRUE(w.IsTiny());
	Fill(w, { { 0, 0 }, { 0, 131072 }, { 1, 0 } });
	EXPECT_TRUE(w.IsHuge());
	w.Print();
	// One line is printed for each of the three points.
	ASSERT_EQ(Common().prints.size(), 3u);
	EXPECT_EQ(Common().prints[2], "(  1.0,   0.0)\n");
}

}  // namespace VELMOR_FILE_SCOPE
