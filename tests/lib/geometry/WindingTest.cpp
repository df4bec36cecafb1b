/*
 * Checks the winding classes on small shapes whose results can be worked out by hand: allocation,
 * clipping, splitting, measuring, point editing, hull building, merging, and plane and line
 * queries. Shapes are mostly filled clockwise as seen from the side their normal points to, and
 * swapping that order flips the normal and the expected results with it. Windings handed out by
 * Copy, Reverse, Split and TryMerge belong to the test, which deletes them. Warnings and fatal
 * errors are collected in the object returned by Common(), so tests that count messages clear it
 * between steps.
 */
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Winding.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class WindingTest : public LibTest {};

// W is deduced from the argument, so the same helper fills kaWinding and kaFixedWinding. Clearing
// first means that nothing of an earlier shape remains.
template<typename W = kaWinding>
void Fill(W &w, std::initializer_list<kaVec3> pts) {
	w.Clear();
	for (const kaVec3 &p : pts) {
		w.AppendPoint(p);
	}
}

kaVec3 Pos(const kaVec5 &p) {
	return kaVec3(p.x, p.y, p.z);
}

bool BitEqual(const kaVec5 &a, const kaVec5 &b) {
	return std::memcmp(&a, &b, sizeof(kaVec5)) == 0;
}

// A regular n-gon of radius r in the plane z = 0, clockwise seen from +z.
void RegularPolygon(kaWinding &w, int n, float r) {
	w.Clear();
	for (int i = 0; i < n; i++) {
		// The minus sign makes the walk clockwise. With n = 4 the corners are (r, 0), (0, -r),
		// (-r, 0) and (0, r), up to rounding.
		const double a = -2.0 * M_PI * i / n;
		w.AppendPoint(kaVec3(static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0.0f));
	}
}

} // namespace

TEST_F(WindingTest, ReAllocateRoundsToFour) {
	kaWinding w;
	EXPECT_EQ(w.GetCapacity(), 0);
	// Capacities go up to the next multiple of four, 5 to 8, while 4 stays as it is. The second
	// call also shows that the array can shrink.
	w.ReAllocate(5);
	EXPECT_EQ(w.GetCapacity(), 8);
	w.ReAllocate(4);
	EXPECT_EQ(w.GetCapacity(), 4);

	Fill(w, { { 1, 2, 3 }, { 4, 5, 6 } });
	w.ReAllocate(12, true);
	ASSERT_EQ(w.GetNumPoints(), 2);
	EXPECT_EQ(Pos(w[1]), kaVec3(4, 5, 6));
	// The point count survives even though the contents do not, so after a call without keep the
	// caller has to store the points again.
	w.ReAllocate(12, false);
	EXPECT_EQ(w.GetNumPoints(), 2);
	EXPECT_NE(Pos(w[1]), kaVec3(4, 5, 6)); // not copied: the fresh slots are zero

	// The constructor argument reserves room and adds no points.
	kaWinding sized(7);
	EXPECT_EQ(sized.GetNumPoints(), 0);
	EXPECT_EQ(sized.GetCapacity(), 8);
	EXPECT_EQ(kaWinding(0).GetCapacity(), 0);
}

TEST_F(WindingTest, BaseForPlaneKnownAnswer) {
	kaWinding w;
	// The distance is measured along the normal, so points p of the plane satisfy p . normal = 10;
	// a kaPlane holds the same value negated in d.
	w.BaseForPlane(kaVec3(0, 0, 1), 10);
	ASSERT_EQ(w.GetNumPoints(), 4);
	const kaVec3 expected[4] = { { 262144, 262144, 10 }, { 262144, -262144, 10 }, { -262144, -262144, 10 }, { -262144, 262144, 10 } };
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(Pos(w[i]), expected[i]) << i;
		EXPECT_EQ(w[i].s, 0.0f);
		EXPECT_EQ(w[i].t, 0.0f);
	}
	EXPECT_EQ(w.GetNormal(), kaVec3(0, 0, 1));

	// A tilted plane: the square lies in it and faces the same way.
	kaVec3 n(1, 2, 3);
	n.Normalize();
	w.BaseForPlane(n, -7);
	for (int i = 0; i < 4; i++) {
		// Floats near 262144 are 1/32 apart, so corners this far out can't lie on the plane much
		// more exactly than the tolerance.
		EXPECT_NEAR(Pos(w[i]) * n, -7.0f, 0.1f);
	}
	EXPECT_NEAR(w.GetNormal() * n, 1.0f, 1e-5f);
}

TEST_F(WindingTest, ClipCases) {
	const kaPlane zPlane(0, 0, 1, 0);
	kaWinding w;

	// In the plane: kept with keepOnPlane, removed without.
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
	// Clipping works on the winding itself, and the false result of the second call goes with an
	// emptied winding. That is why the shape is filled again before later cases.
	EXPECT_TRUE(w.ClipInPlace(zPlane, 0.1f, true));
	EXPECT_EQ(w.GetNumPoints(), 3);
	EXPECT_FALSE(w.ClipInPlace(zPlane, 0.1f, false));
	EXPECT_EQ(w.GetNumPoints(), 0);

	// Empty.
	EXPECT_TRUE(w.ClipInPlace(zPlane, 0.1f, true));
	EXPECT_FALSE(w.ClipInPlace(zPlane, 0.1f, false));

	// Nothing behind but points on the plane: unchanged; nothing in front: removed.
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 1 } });
	const kaPlane xPlane(1, 0, 0, 0);
	// The distances are 0, 0 and 1. Seen from the negated plane they are 0, 0 and -1, and two
	// points on the plane are not enough to keep the winding.
	EXPECT_TRUE(w.ClipInPlace(xPlane, 0.01f));
	EXPECT_EQ(w.GetNumPoints(), 3);
	EXPECT_FALSE(w.ClipInPlace(-xPlane, 0.01f));

	// A diagonal through two corners keeps them once each and adds nothing beside them.
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
	kaPlane diag(1, -1, 0, 0); // in front: x > y, the corner (1, 0)
	// The corner distances are 0, -1, 0 and 1. The two zeros count as on the plane, so the edges
	// that meet there are not cut and just (0, 1) goes.
	EXPECT_TRUE(w.ClipInPlace(diag, 0.01f));
	ASSERT_EQ(w.GetNumPoints(), 3);
	EXPECT_EQ(Pos(w[0]), kaVec3(0, 0, 0));
	EXPECT_EQ(Pos(w[1]), kaVec3(1, 1, 0));
	EXPECT_EQ(Pos(w[2]), kaVec3(1, 0, 0));
}

TEST_F(WindingTest, AxialCutsLandExactlyOnThePlane) {
	kaWinding w;
	Fill(w, { { 0.3f, 0.1f, 2 }, { 1.7f, 9.3f, 2 }, { 9.9f, 7.1f, 2 }, { 8.1f, 0.7f, 2 } });
	w[0].s = 0.0f;
	w[3].s = 1.0f;
	EXPECT_TRUE(w.ClipInPlace(kaPlane(1, 0, 0, -5), 0.0f));
	int onPlane = 0;
	for (int i = 0; i < w.GetNumPoints(); i++) {
		EXPECT_GE(w[i].x, 5.0f);
		// The comparison is exact on purpose: a cut by an axial plane must take its coordinate
		// from the plane, since interpolation could land a rounding step away from 5.
		onPlane += w[i].x == 5.0f;
	}
	EXPECT_EQ(onPlane, 2);

	kaWinding *front = nullptr, *back = nullptr;
	Fill(w, { { 0.3f, 0.1f, 2 }, { 1.7f, 9.3f, 2 }, { 9.9f, 7.1f, 2 }, { 8.1f, 0.7f, 2 } });
	// The same cut with the normal along negative x, where the plane constant has the opposite
	// sign. Both halves must hold the exact value.
	ASSERT_EQ(w.Split(kaPlane(-1, 0, 0, 5), 0.0f, &front, &back), PLANESIDE_CROSS);
	for (kaWinding *part : { front, back }) {
		int exact = 0;
		for (int i = 0; i < part->GetNumPoints(); i++) {
			exact += (*part)[i].x == 5.0f;
		}
		EXPECT_EQ(exact, 2);
	}
	delete front;
	delete back;
}

TEST_F(WindingTest, ClipInterpolatesTextureCoordinates) {
	kaWinding w;
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 4, 1, 0 }, { 4, 0, 0 } });
	// With s = x / 4 and t = y the coordinates are linear over the square, so a correctly
	// interpolated cut point obeys the same formulas. The bottom edge, for one, is cut at x = 0.5,
	// where s must be 0.125.
	for (int i = 0; i < 4; i++) {
		w[i].s = w[i].x * 0.25f;
		w[i].t = w[i].y;
	}
	EXPECT_TRUE(w.ClipInPlace(kaPlane(-0.6f, 0.8f, 0, 0.3f), 0.0f));
	for (int i = 0; i < w.GetNumPoints(); i++) {
		EXPECT_NEAR(w[i].s, w[i].x * 0.25f, 1e-6f);
		EXPECT_NEAR(w[i].t, w[i].y, 1e-6f);
	}
}

TEST_F(WindingTest, ClipDeletesAnEmptiedWinding) {
	// Clip may delete the winding it is called on, so the winding has to come from new and callers
	// must go on with the returned pointer.
	kaWinding *w = new kaWinding;
	Fill(*w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
	EXPECT_EQ(w->Clip(kaPlane(1, 0, 0, 0), 0.1f, true), w);
	// Wholly behind: the winding is deleted (the sanitizer build checks no leak or reuse).
	EXPECT_EQ(w->Clip(kaPlane(1, 0, 0, -5), 0.1f), nullptr);
}

TEST_F(WindingTest, SplitWholeWindings) {
	kaWinding w;
	kaWinding *front = nullptr, *back = nullptr;
	// Lying in the plane: the facing decides.
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
	ASSERT_EQ(w.GetNormal(), kaVec3(0, 0, 1));
	// Plane and winding face the same way, so the whole winding is handed out as a new front copy.
	// The reversed plane below sends it to the back.
	EXPECT_EQ(w.Split(kaPlane(0, 0, 1, 0), 0.1f, &front, &back), PLANESIDE_FRONT);
	ASSERT_NE(front, nullptr);
	EXPECT_EQ(back, nullptr);
	EXPECT_EQ(front->GetNumPoints(), 4);
	delete front;
	EXPECT_EQ(w.Split(kaPlane(0, 0, -1, 0), 0.1f, &front, &back), PLANESIDE_BACK);
	// front still held the deleted pointer before this call, so the check shows that Split writes
	// null to the side it leaves empty.
	EXPECT_EQ(front, nullptr);
	ASSERT_NE(back, nullptr);
	delete back;

	kaWinding empty;
	// With no points there is no facing to go by. The result is back, with an allocated winding of
	// zero points that still has to be deleted.
	EXPECT_EQ(empty.Split(kaPlane(0, 0, 1, 0), 0.1f, &front, &back), PLANESIDE_BACK);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->GetNumPoints(), 0);
	delete back;
}

// A comb that zigzags across the plane gets a cut point on every edge: more than the split's
// usual room of four extra points, which must not stop the program.
TEST_F(WindingTest, SplitOfANonConvexWindingKeepsEveryCut) {
	kaWinding comb;
	comb.Clear();
	const int teeth = 12;
	for (int i = 0; i < teeth; i++) {
		// Even teeth sit at x = 1 and odd ones at x = -1, so all 12 edges cross x = 0, including
		// the closing one from the last tooth to the first.
		comb.AppendPoint(kaVec3((i & 1) != 0 ? -1.0f : 1.0f, static_cast<float>(i), 0.0f));
	}
	kaWinding *front = nullptr, *back = nullptr;
	ASSERT_EQ(comb.Split(kaPlane(1, 0, 0, 0), 0.01f, &front, &back), PLANESIDE_CROSS);
	ASSERT_NE(front, nullptr);
	ASSERT_NE(back, nullptr);
	// Half of the 12 teeth lie on a side and all 12 cut points belong to both, so a part has 6 +
	// 12 = 18 points.
	EXPECT_EQ(front->GetNumPoints(), teeth / 2 + teeth);
	EXPECT_EQ(back->GetNumPoints(), teeth / 2 + teeth);
	for (int i = 0; i < front->GetNumPoints(); i++) {
		EXPECT_GE((*front)[i].x, 0.0f) << i;
	}
	for (int i = 0; i < back->GetNumPoints(); i++) {
		EXPECT_LE((*back)[i].x, 0.0f) << i;
	}
	EXPECT_TRUE(Common().fatalErrors.empty());
	delete front;
	delete back;
}

// Two windings sharing an edge, walked in opposite directions, get bit-identical cut points,
// whichever side of the pair the walk starts on.
TEST_F(WindingTest, SplitPointsAgreeAcrossASharedEdge) {
	const kaVec3 a(0.37f, 0.11f, 0.0f), b(3.91f, 7.29f, 0.0f);
	kaWinding left, right;
	// The shared edge closes both triangles: left walks it from b to a, right from a to b. Of the
	// corners just b is in front of the plane, so in both triangles the two edges meeting at b are
	// cut.
	Fill(left, { a, kaVec3(-2.3f, 3.7f, 0), b });
	Fill(right, { b, kaVec3(5.1f, 1.3f, 0), a });
	kaPlane plane(0.31f, 0.77f, 0.0f, -3.3f);
	plane.Normalize();

	kaWinding *lf, *lb, *rf, *rb;
	ASSERT_EQ(left.Split(plane, 0.0f, &lf, &lb), PLANESIDE_CROSS);
	ASSERT_EQ(right.Split(plane, 0.0f, &rf, &rb), PLANESIDE_CROSS);
	// Cut points are the ones in both halves of a winding.
	auto cuts = [](const kaWinding &f, const kaWinding &b) {
		std::vector<kaVec5> out;
		for (int i = 0; i < f.GetNumPoints(); i++) {
			for (int j = 0; j < b.GetNumPoints(); j++) {
				// With an epsilon of 0 and no corner on the plane, a corner goes to one half, so a
				// point found in both is a cut.
				if (BitEqual(f[i], b[j])) {
					out.push_back(f[i]);
				}
			}
		}
		return out;
	};
	const std::vector<kaVec5> leftCuts = cuts(*lf, *lb);
	const std::vector<kaVec5> rightCuts = cuts(*rf, *rb);
	ASSERT_EQ(leftCuts.size(), 2u);
	ASSERT_EQ(rightCuts.size(), 2u);
	int shared = 0;
	for (const kaVec5 &l : leftCuts) {
		for (const kaVec5 &r : rightCuts) {
			shared += BitEqual(l, r);
		}
	}
	// One cut lies on the common edge and must match bit for bit, or neighbouring pieces would
	// have a crack between them. The other cuts lie on edges of their own.
	EXPECT_EQ(shared, 1);
	EXPECT_NEAR(lf->GetArea() + lb->GetArea(), left.GetArea(), 1e-4f);
	delete lf;
	delete lb;
	delete rf;
	delete rb;
}

TEST_F(WindingTest, PlaneAndMeasures) {
	kaWinding w;
	Fill(w, { { 0, 0, 3 }, { 0, 1, 3 }, { 1, 1, 3 }, { 1, 0, 3 } });
	kaPlane plane;
	w.GetPlane(plane);
	// The plane form stores the distance negated, d = -3, while the normal and distance form
	// returns 3.
	EXPECT_EQ(plane, kaPlane(0, 0, 1, -3));
	kaVec3 normal;
	float dist;
	w.GetPlane(normal, dist);
	EXPECT_EQ(normal, kaVec3(0, 0, 1));
	EXPECT_EQ(dist, 3.0f);
	EXPECT_FLOAT_EQ(w.GetArea(), 1.0f);
	EXPECT_EQ(w.GetCenter(), kaVec3(0.5f, 0.5f, 3));
	// The centre is half a unit from the sides in x and y, so the corners are sqrt(0.25 + 0.25)
	// away.
	EXPECT_FLOAT_EQ(w.GetRadius(w.GetCenter()), std::sqrt(0.5f));
	kaBounds b;
	w.GetBounds(b);
	EXPECT_EQ(b[0], kaVec3(0, 0, 3));
	EXPECT_EQ(b[1], kaVec3(1, 1, 3));
	EXPECT_FLOAT_EQ(kaWinding::TriangleArea(kaVec3(0, 0, 0), kaVec3(2, 0, 0), kaVec3(0, 3, 0)), 3.0f);

	// Snapping: only the kaPlane form puts a nearly axial normal exactly on the axis.
	Fill(w, { { 0, 0, 0 }, { 0, 1000, 0.0001f }, { 1000, 1000, 0.0001f }, { 1000, 0, 0 } });
	w.GetPlane(plane);
	w.GetPlane(normal, dist);
	EXPECT_EQ(plane.Normal(), kaVec3(0, 0, 1));
	EXPECT_NE(normal, kaVec3(0, 0, 1));

	// Two points span no plane: area, normal and plane all come out as zero, so a caller has to
	// expect a normal that is not unit length.
	Fill(w, { { 0, 0, 0 }, { 1, 0, 0 } });
	EXPECT_EQ(w.GetArea(), 0.0f);
	EXPECT_EQ(w.GetNormal(), kaVec3(0, 0, 0));
	w.GetPlane(plane);
	EXPECT_EQ(plane, kaPlane(0, 0, 0, 0));
	w.Clear();
	// An empty winding has no centre and yields NaN instead of an error. Code that uses the centre
	// must check the point count first.
	EXPECT_TRUE(std::isnan(w.GetCenter().x));
	EXPECT_EQ(w.GetRadius(kaVec3(1, 1, 1)), 0.0f);
	w.GetBounds(b);
	EXPECT_TRUE(b.IsCleared());
}

TEST_F(WindingTest, CopyReverse) {
	kaWinding w;
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
	kaWinding *c = w.Copy();
	// Reverse returns a new winding and leaves w alone, which the comparison with the normal of w
	// relies on. ReverseSelf changes w in place.
	kaWinding *r = w.Reverse();
	ASSERT_EQ(r->GetNumPoints(), 3);
	EXPECT_EQ(Pos((*c)[2]), kaVec3(1, 1, 0));
	EXPECT_EQ(Pos((*r)[0]), kaVec3(1, 1, 0));
	EXPECT_EQ(r->GetNormal(), -w.GetNormal());
	w.ReverseSelf();
	EXPECT_EQ(Pos(w[0]), kaVec3(1, 1, 0));
	EXPECT_EQ(Pos(w[2]), kaVec3(0, 0, 0));
	kaWinding assigned;
	assigned = *c;
	EXPECT_EQ(Pos(assigned[1]), kaVec3(0, 1, 0));
	delete c;
	delete r;
}

// Windings far longer than the stack scratch still clip correctly.
TEST_F(WindingTest, LongWindingsUseHeapScratch) {
	kaWinding w;
	// The 500 corners make one cut handle hundreds of points. Cutting through the centre must
	// leave half the area.
	RegularPolygon(w, 500, 100.0f);
	const float before = w.GetArea();
	EXPECT_TRUE(w.ClipInPlace(kaPlane(1, 0, 0, 0), 0.0f));
	EXPECT_NEAR(w.GetArea(), before * 0.5f, before * 1e-4f);
	// The clip above has halved w, so the polygon is built anew before it is split and later added
	// to the hull.
	RegularPolygon(w, 500, 100.0f);
	kaWinding *front, *back;
	ASSERT_EQ(w.Split(kaPlane(0, 1, 0, -50), 0.0f, &front, &back), PLANESIDE_CROSS);
	EXPECT_NEAR(front->GetArea() + back->GetArea(), before, before * 1e-4f);
	delete front;
	delete back;
	kaWinding hull;
	hull.AddToConvexHull(&w, kaVec3(0, 0, 1), 0.01f);
	EXPECT_EQ(hull.GetNumPoints(), 0); // an empty hull stays empty
	// A clockwise seed triangle around the centre gives the hull an area to grow from. It lies
	// inside the large polygon, so the final area is that of the polygon alone.
	hull.AppendPoint(kaVec3(0, 0, 0));
	hull.AppendPoint(kaVec3(0, 1, 0));
	hull.AppendPoint(kaVec3(1, 0, 0));
	hull.AddToConvexHull(&w, kaVec3(0, 0, 1), 0.01f);
	EXPECT_NEAR(hull.GetArea(), before, before * 1e-4f);
}

/*
==============================================================
	Fixed windings
==============================================================
*/

TEST_F(WindingTest, FixedWindingOverflowLeavesItUnchanged) {
	kaFixedWinding w;
	// 64 points fill the fixed array completely, so an operation that needs one more has nowhere
	// to put it.
	RegularPolygon(w, 64, 100.0f);
	ASSERT_EQ(w.GetNumPoints(), 64);
	kaFixedWinding before(w);

	// Cutting off one corner needs 65 points.
	const kaPlane cutCorner(-1, 0, 0, 99.8f);
	// The result is true although nothing was cut. A caller learns of the overflow from the
	// warning, not from the return value.
	EXPECT_TRUE(w.ClipInPlace(cutCorner, 0.0f));
	ASSERT_EQ(w.GetNumPoints(), 64);
	for (int i = 0; i < 64; i++) {
		EXPECT_TRUE(BitEqual(w[i], before[i]));
	}
	ASSERT_EQ(Common().prints.size(), 1u);
	EXPECT_EQ(Common().prints[0], "WARNING: kaFixedWinding -> MAX_POINTS_ON_WINDING overflowed\n");

	// The same for Split, whichever part would need 65 points.
	for (const kaPlane &plane : { cutCorner, -cutCorner }) {
		Common().Clear();
		kaFixedWinding back;
		EXPECT_EQ(w.Split(&back, plane, 0.0f), PLANESIDE_FRONT);
		ASSERT_EQ(w.GetNumPoints(), 64);
		EXPECT_TRUE(BitEqual(w[63], before[63]));
		EXPECT_EQ(Common().prints.size(), 1u);
	}

	// Appending past the capacity drops the point.
	Common().Clear();
	// AppendPoint returns nothing and prints a warning, whereas InsertPoint reports a full array
	// by returning false.
	w.AppendPoint(kaVec3(0, 0, 0));
	EXPECT_EQ(w.GetNumPoints(), 64);
	EXPECT_EQ(Common().prints.size(), 1u);
	EXPECT_FALSE(w.InsertPoint(kaVec3(0, 0, 0), 3));
	EXPECT_EQ(w.GetNumPoints(), 64);
}

TEST_F(WindingTest, FixedWindingSplit) {
	kaFixedWinding w, back;
	// This marker point shows whether Split wrote to back in the cases without a cut.
	Fill(back, { { 7, 7, 7 } });
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
	// In contrast to kaWinding::Split, a winding in the plane is reported as on it, whatever its
	// facing.
	EXPECT_EQ(w.Split(&back, kaPlane(0, 0, 1, 0), 0.1f), PLANESIDE_ON);
	ASSERT_EQ(back.GetNumPoints(), 1); // untouched
	EXPECT_EQ(w.Split(&back, kaPlane(0, 0, 1, 1), 0.1f), PLANESIDE_FRONT);
	// Wholly behind the plane, the points still stay in w and back is not filled. Callers must
	// look at the returned side and not just at back.
	EXPECT_EQ(w.Split(&back, kaPlane(0, 0, 1, -1), 0.1f), PLANESIDE_BACK);
	EXPECT_EQ(back.GetNumPoints(), 1);

	// A cut: this keeps the front, back gets the rest; the cut points are the ones ClipInPlace
	// computes (from the current point), not necessarily those of kaWinding::Split.
	kaPlane plane(0.83f, -0.29f, 0.0f, -0.21f);
	plane.Normalize();
	Fill(w, { { 0.13f, 0.07f, 0 }, { 0.21f, 0.97f, 0 }, { 1.03f, 0.91f, 0 }, { 0.89f, 0.03f, 0 } });
	// The copy and the area below have to be taken before Split, which overwrites w with the front
	// part.
	kaWinding clipped(w);
	ASSERT_TRUE(clipped.ClipInPlace(plane, 0.0f));
	const float area = w.GetArea();
	ASSERT_EQ(w.Split(&back, plane, 0.0f), PLANESIDE_CROSS);
	ASSERT_EQ(w.GetNumPoints(), clipped.GetNumPoints());
	for (int i = 0; i < w.GetNumPoints(); i++) {
		EXPECT_TRUE(BitEqual(w[i], clipped[i])) << i;
	}
	EXPECT_NEAR(w.GetArea() + back.GetArea(), area, 1e-5f);
	// Rounding leaves the cut points slightly off the plane, so a small epsilon is needed for them
	// to count as on it.
	EXPECT_EQ(back.PlaneSide(plane, 1e-5f), PLANESIDE_BACK);
}

TEST_F(WindingTest, FixedWindingCopiesOwnTheirPoints) {
	kaFixedWinding a;
	Fill(a, { { 1, 0, 0 }, { 2, 0, 0 } });
	kaFixedWinding b(a);
	// Writing to the copy must not reach the original, so copying has to duplicate the points and
	// not share an array.
	b[0].x = 9;
	EXPECT_EQ(a[0].x, 1.0f);
	kaWinding heap;
	Fill(heap, { { 3, 0, 0 } });
	b = heap;
	EXPECT_EQ(b.GetNumPoints(), 1);
	EXPECT_EQ(b[0].x, 3.0f);
	// Assigning a one-point heap winding brings over the points but not the capacity, and clearing
	// does not shrink the fixed storage either.
	EXPECT_EQ(b.GetCapacity(), MAX_POINTS_ON_WINDING);
	b.Clear();
	EXPECT_EQ(b.GetCapacity(), MAX_POINTS_ON_WINDING);
}

/*
==============================================================
	Point editing, hulls, merging
==============================================================
*/

TEST_F(WindingTest, PointEditing) {
	kaWinding w;
	const kaPlane zPlane(0, 0, 1, 0);
	Fill(w, { { 0, 0, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } });
	EXPECT_FALSE(w.InsertPointIfOnEdge(kaVec3(2, 1, 0.5f), zPlane, 0.1f));	// off the plane
	// The point is 0.05 from the corner (2, 2), within the epsilon, so inserting it would create a
	// near duplicate.
	EXPECT_FALSE(w.InsertPointIfOnEdge(kaVec3(2.05f, 2, 0), zPlane, 0.1f));	// at a corner
	EXPECT_EQ(w.GetNumPoints(), 4);
	EXPECT_TRUE(w.InsertPointIfOnEdge(kaVec3(2, 1, 0), zPlane, 0.1f));		// middle of edge 2 -> 3
	ASSERT_EQ(w.GetNumPoints(), 5);
	EXPECT_EQ(Pos(w[3]), kaVec3(2, 1, 0));

	// The point just inserted at (2, 1) lies on a straight edge, so this undoes the insertion and
	// the old corner moves back to index 3.
	w.RemoveColinearPoints(kaVec3(0, 0, 1), 0.01f);
	ASSERT_EQ(w.GetNumPoints(), 4);
	EXPECT_EQ(Pos(w[3]), kaVec3(2, 0, 0));

	// The last point is 0.05 from the first, so this pair is found across the closing edge.
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 0.05f, 0, 0 } });
	w.RemoveEqualPoints(0.1f);
	ASSERT_EQ(w.GetNumPoints(), 3);
	EXPECT_EQ(Pos(w[0]), kaVec3(0, 1, 0)); // index 0 went, the last point stayed
	EXPECT_EQ(Pos(w[2]), kaVec3(0.05f, 0, 0));

	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 0 } });
	w.RemoveColinearPoints(kaVec3(0, 0, 1), 0.01f); // a triangle is never touched
	EXPECT_EQ(w.GetNumPoints(), 3);

	w.RemovePoint(0);
	EXPECT_EQ(Pos(w[0]), kaVec3(0, 1, 0));
	// Two points are left, and an index equal to the count is valid: it appends. With three points
	// again, 3 is out of range for removing and 4 for inserting.
	EXPECT_TRUE(w.InsertPoint(kaVec3(5, 5, 5), 2));
	EXPECT_EQ(Pos(w[2]), kaVec3(5, 5, 5));
	EXPECT_THROW(w.RemovePoint(3), kaFatalErrorForTest);
	EXPECT_THROW(w.RemovePoint(-1), kaFatalErrorForTest);
	EXPECT_THROW(w.InsertPoint(kaVec3(0, 0, 0), 4), kaFatalErrorForTest);
	EXPECT_THROW(w.InsertPoint(kaVec3(0, 0, 0), -1), kaFatalErrorForTest);
	// The test version of the fatal error throws, so the test goes on and the messages pile up in
	// call order: two from RemovePoint, then two from InsertPoint.
	ASSERT_EQ(Common().fatalErrors.size(), 4u);
	EXPECT_EQ(Common().fatalErrors[0], "kaWinding::removePoint: point out of range");
	EXPECT_EQ(Common().fatalErrors[2], "kaWinding::insertPoint: spot > numPoints");
	EXPECT_EQ(Common().fatalErrors[3], "kaWinding::insertPoint: spot < 0");
}

TEST_F(WindingTest, AddPointToConvexHull) {
	const kaVec3 up(0, 0, 1);
	kaWinding w; // no array at all: room must be made before storing
	w.AddToConvexHull(kaVec3(0, 0, 0), up, 0.01f);
	ASSERT_EQ(w.GetNumPoints(), 1);
	// At 0.001 from the first point, less than the epsilon, the new one counts as a duplicate.
	w.AddToConvexHull(kaVec3(0.001f, 0, 0), up, 0.01f);
	EXPECT_EQ(w.GetNumPoints(), 1);
	w.AddToConvexHull(kaVec3(0, 1, 0), up, 0.01f);
	ASSERT_EQ(w.GetNumPoints(), 2);
	// While there are two points, one on their line is dropped even if it lies beyond them: the
	// hull keeps (0, 1) as its end and does not stretch to (0, 3).
	w.AddToConvexHull(kaVec3(0, 3, 0), up, 0.01f); // collinear
	EXPECT_EQ(w.GetNumPoints(), 2);

	kaWinding a(w), b(w);
	// The third point decides the winding order. (1, 1) is to the right of the line going up and
	// can go last; (-1, 1) is to the left and must go between the two, or the normal would point
	// down.
	a.AddToConvexHull(kaVec3(1, 1, 0), up, 0.01f); // c . normal > 0: third
	ASSERT_EQ(a.GetNumPoints(), 3);
	EXPECT_EQ(Pos(a[2]), kaVec3(1, 1, 0));
	b.AddToConvexHull(kaVec3(-1, 1, 0), up, 0.01f); // otherwise second
	ASSERT_EQ(b.GetNumPoints(), 3);
	EXPECT_EQ(Pos(b[1]), kaVec3(-1, 1, 0));
	EXPECT_EQ(Pos(b[2]), kaVec3(0, 1, 0));

	// Grow a hull and check it stays clockwise and holds the points.
	a.AddToConvexHull(kaVec3(1, 0, 0), up, 0.01f);
	ASSERT_EQ(a.GetNumPoints(), 4);
	a.AddToConvexHull(kaVec3(0.5f, 0.5f, 0), up, 0.01f); // inside
	EXPECT_EQ(a.GetNumPoints(), 4);
	// The new corner replaces (1, 1), so the count stays at four. The hull (0, 0), (0, 1), (2, 2),
	// (1, 0) has an area of 2.
	a.AddToConvexHull(kaVec3(2, 2, 0), up, 0.01f); // swallows (1, 1)
	EXPECT_EQ(a.GetNumPoints(), 4);
	EXPECT_FLOAT_EQ(a.GetArea(), 2.0f);
	EXPECT_EQ(a.GetNormal(), up);
	EXPECT_TRUE(a.Check(false));
}

TEST_F(WindingTest, TryMergeSquares) {
	const kaVec3 up(0, 0, 1);
	kaWinding a, b, corner;
	// a runs up to down along x = 1 and b runs down to up. Clockwise neighbours walk their common
	// edge in opposite directions, which is how a shared edge looks to TryMerge.
	Fill(a, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
	Fill(b, { { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
	Fill(corner, { { 1, 1, 0 }, { 1, 2, 0 }, { 2, 2, 0 }, { 2, 1, 0 } });

	kaWinding *m = a.TryMerge(b, up, 0);
	ASSERT_NE(m, nullptr);
	// The joints (1, 0) and (1, 1) lie on straight sides of the 2 by 1 rectangle and are dropped.
	// With the last argument set to 1 they stay, giving 4 + 4 - 2 = 6 points.
	EXPECT_EQ(m->GetNumPoints(), 4);
	EXPECT_FLOAT_EQ(m->GetArea(), 2.0f);
	EXPECT_EQ(m->GetNormal(), up);
	kaBounds bounds;
	m->GetBounds(bounds);
	EXPECT_EQ(bounds[1], kaVec3(2, 1, 0));
	delete m;

	m = a.TryMerge(b, up, 1);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->GetNumPoints(), 6);
	delete m;

	// These squares touch at the single point (1, 1), and without a common edge there is nothing
	// to merge.
	EXPECT_EQ(a.TryMerge(corner, up, 0), nullptr);

	// The union would be concave at (1, 0).
	kaWinding dent;
	Fill(dent, { { 1, 0, 0 }, { 1, 1, 0 }, { 2, 2, 0 }, { 2, -1, 0 } });
	EXPECT_EQ(a.TryMerge(dent, up, 0), nullptr);
	// A convex union with real corners at the joints keeps both joint points.
	kaWinding wedge;
	Fill(wedge, { { 1, 0, 0 }, { 1, 1, 0 }, { 2, 0.5f, 0 } });
	m = a.TryMerge(wedge, up, 0);
	ASSERT_NE(m, nullptr);
	// 4 + 3 points less the two shared ones make 5, and the area is the square's 1 plus the
	// triangle's 0.5.
	EXPECT_EQ(m->GetNumPoints(), 5);
	EXPECT_FLOAT_EQ(m->GetArea(), 1.5f);
	EXPECT_TRUE(m->Check(false));
	delete m;
}

TEST_F(WindingTest, CheckReports) {
	kaWinding w;
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 } });
	// Both calls fail the winding, but the argument decides whether the reason is printed.
	EXPECT_FALSE(w.Check(false));
	EXPECT_TRUE(Common().prints.empty());
	EXPECT_FALSE(w.Check(true));
	ASSERT_EQ(Common().prints.size(), 1u);
	EXPECT_EQ(Common().prints[0], "kaWinding::Check: only 2 points.");

	// The shapes break one rule after another: too small, too far out, not flat, an edge of 0.05
	// units, and a dent at (2, 2). One message per shape is expected, so Check has to stop at the
	// first problem it finds.
	const struct {
		std::vector<kaVec3> pts;
		const char *message;
	} cases[] = {
		{ { { 0, 0, 0 }, { 0, 0.5f, 0 }, { 0.5f, 0.5f, 0 } }, "kaWinding::Check: tiny area: 0.125000" },
		{ { { 0, 0, 0 }, { 0, 10, 0 }, { 200000, 10, 0 }, { 200000, 0, 0 } }, "kaWinding::Check: point 2 outside world X-axis: 200000.000000" },
		{ { { 0, 0, 0 }, { 0, 10, 0 }, { 10, 10, 5 }, { 10, 0, 0 } }, "kaWinding::Check: point 2 off plane." },
		{ { { 0, 0, 0 }, { 0, 10, 0 }, { 0.05f, 10, 0 }, { 10, 0, 0 } }, "kaWinding::Check: edge 1 is degenerate." },
		{ { { 0, 0, 0 }, { 0, 10, 0 }, { 2, 2, 0 }, { 10, 0, 0 } }, "kaWinding::Check: non-convex." },
	};
	for (const auto &c : cases) {
		Common().Clear();
		w.Clear();
		for (const kaVec3 &p : c.pts) {
			w.AppendPoint(p);
		}
		EXPECT_FALSE(w.Check(true));
		ASSERT_EQ(Common().prints.size(), 1u) << c.message;
		EXPECT_EQ(Common().prints[0], c.message);
	}
	Common().Clear();
	Fill(w, { { 0, 0, 0 }, { 0, 10, 0 }, { 10, 10, 0 }, { 10, 0, 0 } });
	EXPECT_TRUE(w.Check(true));
	EXPECT_TRUE(Common().prints.empty());
	// Print writes a line per point, so the entry at index 2 is the third corner.
	w.Print();
	ASSERT_EQ(Common().prints.size(), 4u);
	EXPECT_EQ(Common().prints[2], "( 10.0,  10.0,   0.0)\n");
}

TEST_F(WindingTest, SizeTests) {
	kaWinding w;
	// The triangle has edges of 0.3, 0.5 and 0.4. The next one, with edges of 0.1, 0.14 and 0.1,
	// counts as tiny, and so does a winding with no edges at all.
	Fill(w, { { 0, 0, 0 }, { 0, 0.3f, 0 }, { 0.4f, 0, 0 } }); // 0.3, 0.5, 0.4
	EXPECT_FALSE(w.IsTiny());
	Fill(w, { { 0, 0, 0 }, { 0, 0.1f, 0 }, { 0.1f, 0, 0 } });
	EXPECT_TRUE(w.IsTiny());
	EXPECT_TRUE(kaWinding().IsTiny());
	EXPECT_FALSE(w.IsHuge());
	w.BaseForPlane(kaVec3(0, 0, 1), 0);
	EXPECT_TRUE(w.IsHuge());
}

TEST_F(WindingTest, PlaneTests) {
	kaWinding w;
	// z is the signed distance to the plane. The result is the distance of the nearest point with
	// its sign, so -2 for points behind, and 0 as soon as the points touch the plane or lie on
	// both sides.
	const struct {
		std::vector<float> z;
		float distance;
	} cases[] = {
		{ { 2, 3, 5 }, 2 },
		{ { -2, -3, -3 }, -2 },
		{ { -1, 1, 1 }, 0 },
		{ { 1, 1, -1 }, 0 },
		{ { 0, 1, 2 }, 0 },
	};
	const kaPlane zPlane(0, 0, 1, 0);
	for (const auto &c : cases) {
		Fill(w, { { 0, 0, c.z[0] }, { 0, 1, c.z[1] }, { 1, 0, c.z[2] } });
		EXPECT_EQ(w.PlaneDistance(zPlane), c.distance) << c.z[0];
	}
	// Without points the result is a huge distance and not 0, so an empty winding can't be
	// mistaken for one touching the plane.
	EXPECT_EQ(kaWinding().PlaneDistance(zPlane), 1e30f);

	Fill(w, { { 0, 0, 0.05f }, { 0, 1, -0.05f }, { 1, 0, 0 } });
	// Points at 0.05 and -0.05 are on the plane for an epsilon of 0.1, but on opposite sides for
	// 0.01.
	EXPECT_EQ(w.PlaneSide(zPlane, 0.1f), PLANESIDE_ON);
	EXPECT_EQ(w.PlaneSide(zPlane, 0.01f), PLANESIDE_CROSS);
	EXPECT_EQ(w.PlaneSide(kaPlane(0, 0, 1, 1), 0.1f), PLANESIDE_FRONT);
	EXPECT_EQ(w.PlaneSide(kaPlane(0, 0, 1, -1), 0.1f), PLANESIDE_BACK);

	kaWinding other;
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
	Fill(other, { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 1, 1 } });
	// other reaches (0, 1, 1), in front of z = 0, and w reaches (1, 1, 0), in front of x = 0.
	// Negating both normals puts these points behind instead.
	EXPECT_TRUE(w.PlanesConcave(other, kaVec3(0, 0, 1), kaVec3(1, 0, 0), 0, 0));
	EXPECT_FALSE(w.PlanesConcave(other, kaVec3(0, 0, -1), kaVec3(-1, 0, 0), 0, 0));
}

TEST_F(WindingTest, LineAndRayTests) {
	kaWinding w;
	Fill(w, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
	const kaPlane plane(0, 0, 1, 0);
	const kaVec3 up(0, 0, 1);
	EXPECT_TRUE(w.PointInside(up, kaVec3(0.5f, 0.5f, 0), 0));
	// A point exactly on an edge is inside even with an epsilon of 0. The epsilon widens the
	// winding outwards: 1.1 is 0.1 outside and passes with 0.2.
	EXPECT_TRUE(w.PointInside(up, kaVec3(1, 0.5f, 0), 0));
	EXPECT_FALSE(w.PointInside(up, kaVec3(1.1f, 0.5f, 0), 0));
	EXPECT_TRUE(w.PointInside(up, kaVec3(1.1f, 0.5f, 0), 0.2f));

	EXPECT_TRUE(w.LineIntersection(plane, kaVec3(0.5f, 0.5f, 1), kaVec3(0.5f, 0.5f, -1)));
	EXPECT_FALSE(w.LineIntersection(plane, kaVec3(2, 0.5f, 1), kaVec3(2, 0.5f, -1)));
	// Both ends are in front of the plane, so the line never reaches it, though it would run
	// through the middle of the square if extended.
	EXPECT_FALSE(w.LineIntersection(plane, kaVec3(0.5f, 0.5f, 2), kaVec3(0.5f, 0.5f, 1)));
	// Start on the plane and end behind is not "both on one side".
	EXPECT_TRUE(w.LineIntersection(plane, kaVec3(0.5f, 0.5f, 0), kaVec3(0.5f, 0.5f, -1)));
	// With the last argument true, a line that comes from behind the plane is refused.
	EXPECT_FALSE(w.LineIntersection(plane, kaVec3(0.5f, 0.5f, -1), kaVec3(0.5f, 0.5f, 1), true));
	EXPECT_TRUE(w.LineIntersection(plane, kaVec3(0.5f, 0.5f, -1), kaVec3(0.5f, 0.5f, 1), false));

	float scale = -1.0f;
	// The flag works the other way round from LineIntersection: with true, a ray running along the
	// normal is accepted and one running against it is refused.
	EXPECT_TRUE(w.RayIntersection(plane, kaVec3(0.5f, 0.5f, -1), up, scale, true));
	// The scale is the multiple of the direction that reaches the plane: from z = -1 one unit up.
	// Starting it at -1 shows that the call has written it.
	EXPECT_EQ(scale, 1.0f);
	EXPECT_FALSE(w.RayIntersection(plane, kaVec3(0.5f, 0.5f, 1), -up, scale, true));
	EXPECT_TRUE(w.RayIntersection(plane, kaVec3(0.5f, 0.5f, 1), -up, scale, false));
	EXPECT_EQ(scale, 1.0f);
	// The ray meets the plane at x = 1.5, outside the square, so reaching the plane is not enough
	// for a hit.
	EXPECT_FALSE(w.RayIntersection(plane, kaVec3(1.5f, 0.5f, -1), up, scale, false));
}

}  // namespace VELMOR_FILE_SCOPE
