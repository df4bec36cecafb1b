/*
 * Checks curves from key storage up to weighted B-spline evaluation, using independent references
 * where it can: std::lower_bound for the lookup, a closed-form cubic for values and central
 * differences for derivatives. Each test builds its own curves, adds keys, sets boundary, close
 * time or order where needed, then queries by time or by index. Probe reaches the lookup cache
 * that IndexForTime carries from one call to the next, and AddEvenKeys supplies keys where even
 * spacing matters. The random lookup test uses a fixed seed, so a failing trial can be repeated.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Curve.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class CurveTest : public LibTest {};

// Exposes the lookup cache.
template<class C>
class Probe : public C {
public:
	// The base is the template parameter C, so currentIndex is found only through this->; the bare
	// name would not be looked up in C.
	int Cached() const { return this->currentIndex; }
	void SetCached(int i) { this->currentIndex = i; }
};

using Spline3 = kaCurve_Spline<kaVec3>;
using NURBS4 = kaCurve_NURBS<kaVec4>;

// A difference equal to eps passes, so an eps of 0 demands equal components.
void ExpectNear(const kaVec4 &a, const kaVec4 &b, float eps, const char *what) {
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(a[i], b[i], eps) << what << " component " << i;
	}
}

bool AllFinite(const kaVec4 &v) {
	return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// A wiggly path with a texture coordinate, keys one second apart.
void AddEvenKeys(NURBS4 &c, int count, float step = 1.0f) {
	for (int i = 0; i < count; i++) {
		const float f = static_cast<float>(i);
		// The step scales the key times but not the points, which depend on the index alone.
		// Weights cycle through 1.0, 1.3 and 1.6, so the weighted sum's divisor changes along the
		// curve and the derivatives have to account for it.
		c.AddValue(f * step, kaVec4(f * 2.0f, std::sin(f) * 3.0f, f * f * 0.25f, f * 0.1f), 1.0f + 0.3f * static_cast<float>(i % 3));
	}
}

} // namespace

TEST_F(CurveTest, AddValueKeepsKeysSortedAndReturnsPosition) {
	kaCurve<kaVec3> c;
	EXPECT_EQ(c.AddValue(2.0f, kaVec3(2, 0, 0)), 0);
	// The earlier key goes in front and moves the key at 2 up to index 1; the next key, at time 1,
	// then lands between them.
	EXPECT_EQ(c.AddValue(0.0f, kaVec3(0, 0, 0)), 0);
	EXPECT_EQ(c.AddValue(1.0f, kaVec3(1, 0, 0)), 1);
	ASSERT_EQ(c.GetNumValues(), 3);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(c.GetTime(i), static_cast<float>(i));
		EXPECT_EQ(c.GetValue(i).x, static_cast<float>(i));
	}
	c.RemoveIndex(1);
	// Indices outside the keys are ignored: after removing 1, then 7 and -1, two of the three keys
	// remain.
	c.RemoveIndex(7);
	c.RemoveIndex(-1);
	ASSERT_EQ(c.GetNumValues(), 2);
	EXPECT_EQ(c.GetTime(1), 2.0f);
}

// Keys appended in time order past the point where the key arrays double, then one between two.
TEST_F(CurveTest, ManyKeysAppendedInOrderKeepTheirTimesAndValues) {
	const int n = 5000;
	kaCurve<float> step;
	kaCurve_NURBS<float> nurbs;
	for (int i = 0; i < n; i++) {
		ASSERT_EQ(step.AddValue(static_cast<float>(i), static_cast<float>(2 * i)), i);
		ASSERT_EQ(nurbs.AddValue(static_cast<float>(i), static_cast<float>(2 * i), 1.0f), i);
	}
	// 2500.5 falls between the keys at 2500 and 2501, so it takes index 2501 and shifts everything
	// from there up by one.
	EXPECT_EQ(step.AddValue(2500.5f, -1.0f), 2501);
	EXPECT_EQ(nurbs.AddValue(2500.5f, -1.0f), 2501);
	// A braced list in a range-for needs elements of one type, hence the casts; they also make
	// both curves answer through the same base interface.
	for (const kaCurve<float> *c : {static_cast<const kaCurve<float> *>(&step), static_cast<const kaCurve<float> *>(&nurbs)}) {
		ASSERT_EQ(c->GetNumValues(), n + 1);
		for (int i = 0; i <= n; i++) {
			// Undoes the shift from the inserted key: index 2502 should hold the original key
			// 2501, with time 2501 and value 5002.
			const int key = i <= 2500 ? i : i - 1;
			if (i == 2501) {
				EXPECT_EQ(c->GetTime(i), 2500.5f);
				EXPECT_EQ(c->GetValue(i), -1.0f);
			} else {
				// ASSERT stops at the first mismatch, since a wrong shift would otherwise report
				// thousands of failures.
				ASSERT_EQ(c->GetTime(i), static_cast<float>(key)) << i;
				ASSERT_EQ(c->GetValue(i), static_cast<float>(2 * key)) << i;
			}
		}
	}
}

TEST_F(CurveTest, IndexForTimeMatchesLowerBoundFromAnyCache) {
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
	for (int n = 0; n < 12; n++) {
		Probe<kaCurve<float>> c;
		std::vector<float> keys;
		while (static_cast<int>(keys.size()) < n) {
			// Quarters are exact in a float, so the duplicate search and the exact hits below can
			// compare with ==. The range holds 81 distinct quarters, plenty for at most 11 unique
			// keys.
			const float t = std::round(dist(rng) * 4.0f) / 4.0f;
			if (std::find(keys.begin(), keys.end(), t) == keys.end()) {
				keys.push_back(t);
				c.AddValue(t, t);
			}
		}
		std::sort(keys.begin(), keys.end());
		for (int trial = 0; trial < 200; trial++) {
			// Quarter steps hit keys exactly now and then.
			const float t = std::round(dist(rng) * 4.0f) / 4.0f;
			// Gives cache values from -1 to n + 1: unset, each valid index, one past the last key
			// and one beyond that. The result must not depend on which of them is left in the
			// cache.
			c.SetCached(static_cast<int>(rng() % (n + 3)) - 1);
			// The expected index is that of the first key not earlier than t. An exact hit gives
			// the key itself and a time past the last key gives n.
			const int expected = static_cast<int>(std::lower_bound(keys.begin(), keys.end(), t) - keys.begin());
			EXPECT_EQ(c.IndexForTime(t), expected) << "n " << n << " t " << t;
		}
	}
}

TEST_F(CurveTest, LookupCacheFollowsTheNextSpanButNotExactHits) {
	Probe<kaCurve<kaVec3>> c;
	for (int i = 0; i < 3; i++) {
		c.AddValue(static_cast<float>(i), kaVec3(static_cast<float>(i), 0, 0));
	}
	c.GetCurrentValue(0.5f);
	EXPECT_EQ(c.Cached(), 1);
	EXPECT_EQ(c.IndexForTime(1.5f), 2);
	EXPECT_EQ(c.Cached(), 2);

	// Replaces the 2 left by the previous lookup, so the check below can tell an untouched cache
	// from one rewritten with 1.
	c.SetCached(-1);
	EXPECT_EQ(c.IndexForTime(1.0f), 1);
	EXPECT_EQ(c.Cached(), -1);
}

TEST_F(CurveTest, StepCurveHoldsEachKeyUpToItsTime) {
	kaCurve<kaVec3> c;
	for (int i = 0; i < 3; i++) {
		c.AddValue(static_cast<float>(i), kaVec3(10.0f * static_cast<float>(i), 0, 0));
	}
	const struct {
		float time;
		// A time takes the value of the first key at or after it, so 0.001 already reads 10 from
		// the key at 1. Past the last key the last value stays, so 9 reads 20.
		float x;
	} cases[] = {{-5.0f, 0.0f}, {0.0f, 0.0f}, {0.001f, 10.0f}, {1.0f, 10.0f}, {1.5f, 20.0f}, {2.0f, 20.0f}, {9.0f, 20.0f}};
	for (const auto &k : cases) {
		EXPECT_EQ(c.GetCurrentValue(k.time).x, k.x) << "time " << k.time;
	}
	EXPECT_EQ(c.GetCurrentFirstDerivative(0.5f).x, 0.0f);
	EXPECT_FALSE(c.IsDone(1.9f));
	EXPECT_TRUE(c.IsDone(2.0f));
}

TEST_F(CurveTest, BoundaryAndCloseTime) {
	Spline3 s;
	s.AddValue(0.0f, kaVec3(0, 0, 0));
	s.AddValue(1.0f, kaVec3(1, 0, 0));
	s.SetCloseTime(5.0f);
	// The close time is kept but reads as 0 until the boundary is closed; then the 5 set here
	// shows up. The two setters can therefore be called in either order.
	EXPECT_EQ(s.GetCloseTime(), 0.0f);
	EXPECT_TRUE(s.IsDone(1.0f));
	EXPECT_FALSE(s.IsDone(0.5f));
	s.SetBoundaryType(Spline3::BOUNDARY_CLOSED);
	EXPECT_EQ(s.GetBoundaryType(), Spline3::BOUNDARY_CLOSED);
	EXPECT_EQ(s.GetCloseTime(), 5.0f);
	EXPECT_FALSE(s.IsDone(1000.0f));
}

TEST_F(CurveTest, ValueAndTimeOutsideTheKeys) {
	Spline3 open;
	open.AddValue(1.0f, kaVec3(10, 0, 0));
	open.AddValue(3.0f, kaVec3(20, 0, 0));
	const struct {
		int index;
		float value;
		float time;
	} openCases[] = {{-2, -10, -3}, {-1, 0, -1}, {0, 10, 1}, {1, 20, 3}, {2, 30, 5}, {4, 50, 9}};
	for (const auto &k : openCases) {
		EXPECT_EQ(open.ValueForIndex(k.index).x, k.value) << "index " << k.index;
		EXPECT_EQ(open.TimeForIndex(k.index), k.time) << "index " << k.index;
	}

	// Period 4 + 2 = 6.
	Spline3 closed;
	closed.AddValue(1.0f, kaVec3(1, 0, 0));
	closed.AddValue(2.0f, kaVec3(2, 0, 0));
	closed.AddValue(4.0f, kaVec3(3, 0, 0));
	closed.SetBoundaryType(Spline3::BOUNDARY_CLOSED);
	closed.SetCloseTime(2.0f);
	const struct {
		int index;
		float value;
		float time;
	} closedCases[] = {{-4, 3, -8}, {-3, 1, -5}, {-1, 3, -2}, {0, 1, 1}, {2, 3, 4}, {3, 1, 7}, {7, 2, 14}};
	for (const auto &k : closedCases) {
		EXPECT_EQ(closed.ValueForIndex(k.index).x, k.value) << "index " << k.index;
		EXPECT_EQ(closed.TimeForIndex(k.index), k.time) << "index " << k.index;
	}
}

// A lone key has no slope: extrapolation stays on it instead of reading a second key.
TEST_F(CurveTest, SingleKeyExtrapolatesFlat) {
	Spline3 s;
	s.AddValue(2.0f, kaVec3(5, 6, 7));
	EXPECT_EQ(s.ValueForIndex(-3), kaVec3(5, 6, 7));
	EXPECT_EQ(s.ValueForIndex(4), kaVec3(5, 6, 7));
	EXPECT_EQ(s.TimeForIndex(4), 2.0f);
}

TEST_F(CurveTest, CurvesWithoutKeysAreZeroAndDone) {
	kaCurve<kaVec3> base;
	Spline3 closed;
	closed.SetBoundaryType(Spline3::BOUNDARY_CLOSED);
	NURBS4 nurbs;
	kaCurve_NURBS<kaAngles> angles;
	for (const float t : {-1.0f, 0.0f, 3.0f}) {
		EXPECT_EQ(base.GetCurrentValue(t), kaVec3(0, 0, 0));
		EXPECT_EQ(closed.GetCurrentValue(t), kaVec3(0, 0, 0));
		EXPECT_EQ(nurbs.GetCurrentValue(t), kaVec4(0, 0, 0, 0));
		EXPECT_EQ(nurbs.GetCurrentFirstDerivative(t), kaVec4(0, 0, 0, 0));
		EXPECT_EQ(nurbs.GetCurrentSecondDerivative(t), kaVec4(0, 0, 0, 0));
		EXPECT_EQ(angles.GetCurrentValue(t), kaAngles(0, 0, 0));
		EXPECT_TRUE(base.IsDone(t));
		// Having no keys outweighs the closed boundary, which otherwise keeps a curve from being
		// done.
		EXPECT_TRUE(closed.IsDone(t));
	}
	EXPECT_EQ(closed.ValueForIndex(-1), kaVec3(0, 0, 0));
	EXPECT_EQ(closed.TimeForIndex(3), 0.0f);
	EXPECT_EQ(nurbs.WeightForIndex(2), 0.0f);

	// Emptied again after use.
	nurbs.AddValue(0.0f, kaVec4(1, 1, 1, 1));
	nurbs.AddValue(1.0f, kaVec4(2, 2, 2, 2));
	nurbs.Clear();
	EXPECT_EQ(nurbs.GetNumValues(), 0);
	EXPECT_EQ(nurbs.GetCurrentValue(0.5f), kaVec4(0, 0, 0, 0));
}

TEST_F(CurveTest, BasisIsAPartitionOfUnityInsideTheKeys) {
	const float unevenTimes[] = {0.0f, 0.4f, 1.5f, 1.7f, 3.0f, 4.2f, 6.0f};
	for (const int order : {2, 3, 4, 5}) {
		for (const bool closed : {false, true}) {
			NURBS4 c;
			for (const float t : unevenTimes) {
				c.AddValue(t, kaVec4(t, 0, 0, 0));
			}
			c.SetOrder(order);
			if (closed) {
				c.SetBoundaryType(NURBS4::BOUNDARY_CLOSED);
				c.SetCloseTime(0.8f);
			}
			for (float t = 0.01f; t < 6.0f; t += 0.137f) {
				float b[NURBS4::MAX_ORDER];
				// k is the key that ends the span holding t, so Basis gets k - 1, the key that
				// starts it. At t = 0.01 that is key 0. Basis fills order entries of b, which is
				// why MAX_ORDER is enough room.
				const int k = c.IndexForTime(t);
				c.Basis(k - 1, order, t, b);
				float sum = 0.0f;
				for (int j = 0; j < order; j++) {
					sum += b[j];
				}
				EXPECT_NEAR(sum, 1.0f, 1e-5f) << "order " << order << " closed " << closed << " t " << t;
			}
		}
	}
}

// Evenly spaced cubic keys give the uniform cubic B-spline, whose closed form is independent of
// the recurrence.
TEST_F(CurveTest, EvenCubicMatchesTheUniformBSplineFormula) {
	NURBS4 c;
	const float pts[] = {0.0f, 3.0f, -1.0f, 4.0f, 2.0f, 5.0f, -2.0f};
	for (int i = 0; i < 7; i++) {
		c.AddValue(static_cast<float>(i), kaVec4(pts[i], 0, 0, 0));
	}
	for (float t = 0.05f; t < 6.0f; t += 0.21f) {
		const int k = c.IndexForTime(t);
		// Key i sits at time i, so u is how far t lies into its span, from 0 to 1. At t = 1.52, k
		// is 2 and u is 0.52.
		const double u = t - (k - 1);
		const double b[4] = {(1 - u) * (1 - u) * (1 - u) / 6, (3 * u * u * u - 6 * u * u + 4) / 6,
			(-3 * u * u * u + 3 * u * u + 3 * u + 1) / 6, u * u * u / 6};
		double expected = 0.0;
		for (int j = 0; j < 4; j++) {
			// The four points run from k - 2 to k + 1 and can lie outside the keys. In the first
			// span index -1 extrapolates to 0 - 3 = -3, in the last one index 7 gives -2 - 7 = -9.
			expected += b[j] * c.ValueForIndex(k - 2 + j).x;
		}
		EXPECT_NEAR(c.GetCurrentValue(t).x, expected, 1e-5) << "t " << t;
	}
}

// The derivative basis takes one knot difference per function, which is exact only when keys are
// evenly spaced; that is the case checked here.
TEST_F(CurveTest, DerivativesMatchFiniteDifferencesOnEvenKeys) {
	for (const bool closed : {false, true}) {
		NURBS4 c;
		AddEvenKeys(c, 8, 0.5f);
		if (closed) {
			c.SetBoundaryType(NURBS4::BOUNDARY_CLOSED);
			// With the first key at 0, a close time of 0.5 makes the closing span as long as the
			// others, so the knots stay even across the seam.
			c.SetCloseTime(0.5f);
		}
		const float h = 1e-3f;
		for (float t = 0.07f; t < 3.4f; t += 0.113f) {
			// Stay inside one knot span so the difference sees one polynomial piece.
			const float frac = std::fmod(t, 0.5f);
			// The differences reach h to either side; skipping 2h around each key leaves another h
			// of margin for rounding in t and fmod.
			if (frac < 2.0f * h || frac > 0.5f - 2.0f * h) {
				continue;
			}
			const kaVec4 ahead = c.GetCurrentValue(t + h);
			const kaVec4 behind = c.GetCurrentValue(t - h);
			const kaVec4 fd1 = (ahead - behind) * (1.0f / (2.0f * h));
			const kaVec4 d1 = c.GetCurrentFirstDerivative(t);
			for (int i = 0; i < 4; i++) {
				// The tolerance is absolute for slopes up to 1 and relative above that: a slope of
				// 20 may differ by 0.02.
				EXPECT_NEAR(d1[i], fd1[i], 1e-3f * std::max(1.0f, std::fabs(fd1[i]))) << "closed " << closed << " t " << t << " component " << i;
			}
			// Differencing the first derivative keeps float rounding well below a second difference.
			const kaVec4 fd2 = (c.GetCurrentFirstDerivative(t + h) - c.GetCurrentFirstDerivative(t - h)) * (1.0f / (2.0f * h));
			const kaVec4 d2 = c.GetCurrentSecondDerivative(t);
			for (int i = 0; i < 4; i++) {
				EXPECT_NEAR(d2[i], fd2[i], 1e-2f * std::max(1.0f, std::fabs(fd2[i]))) << "closed " << closed << " t " << t << " component " << i;
			}
		}
	}
}

TEST_F(CurveTest, NURBSWithOneKeyIsConstant) {
	NURBS4 c;
	// A weight other than 1 shows that it divides out: the result is the key itself, not 2.5 times
	// it.
	c.AddValue(3.0f, kaVec4(1, 2, 3, 4), 2.5f);
	for (const float t : {-10.0f, 3.0f, 50.0f}) {
		EXPECT_EQ(c.GetCurrentValue(t), kaVec4(1, 2, 3, 4));
		EXPECT_EQ(c.GetCurrentFirstDerivative(t), kaVec4(0, 0, 0, 0));
		EXPECT_EQ(c.GetCurrentSecondDerivative(t), kaVec4(0, 0, 0, 0));
	}
}

TEST_F(CurveTest, ClampedNURBSHoldsItsEnds) {
	NURBS4 c;
	AddEvenKeys(c, 5);
	c.SetBoundaryType(NURBS4::BOUNDARY_CLAMPED);
	// Both times clamp to the same end, so the results must be equal, hence the zero tolerance.
	ExpectNear(c.GetCurrentValue(-3.0f), c.GetCurrentValue(0.0f), 0.0f, "before");
	ExpectNear(c.GetCurrentValue(10.0f), c.GetCurrentValue(4.0f), 0.0f, "after");
}

// Keys sharing a time make zero knot spans; the curve must stay finite through them.
TEST_F(CurveTest, RepeatedKeyTimesStayFinite) {
	for (const bool closed : {false, true}) {
		NURBS4 c;
		c.AddValue(0.0f, kaVec4(0, 0, 0, 0));
		c.AddValue(1.0f, kaVec4(1, 2, 0, 0));
		c.AddValue(1.0f, kaVec4(2, 1, 0, 0));
		c.AddValue(2.0f, kaVec4(3, 3, 0, 0));
		if (closed) {
			// Close time 0 with a first key at 0 repeats the first knot as well.
			c.SetBoundaryType(NURBS4::BOUNDARY_CLOSED);
		}
		// Steps of 0.25 from -0.5 are exact in a float, so the loop hits the repeated time 1
		// exactly and also runs past both ends.
		for (float t = -0.5f; t < 2.6f; t += 0.25f) {
			EXPECT_TRUE(AllFinite(c.GetCurrentValue(t))) << "t " << t;
			EXPECT_TRUE(AllFinite(c.GetCurrentFirstDerivative(t))) << "t " << t;
			EXPECT_TRUE(AllFinite(c.GetCurrentSecondDerivative(t))) << "t " << t;
		}
	}
}

TEST_F(CurveTest, WeightsPullTheCurve) {
	NURBS4 plain, heavy;
	for (int i = 0; i < 5; i++) {
		// The points are 0 except key 2, which is 4, so x directly shows how strongly key 2 pulls.
		const kaVec4 v(static_cast<float>(i == 2) * 4.0f, 0, 0, 0);
		plain.AddValue(static_cast<float>(i), v);
		heavy.AddValue(static_cast<float>(i), v, i == 2 ? 5.0f : 1.0f);
	}
	EXPECT_GT(heavy.GetCurrentValue(1.9f).x, plain.GetCurrentValue(1.9f).x);
	// Removing a key removes its weight with it.
	heavy.RemoveIndex(2);
	plain.RemoveIndex(2);
	ExpectNear(heavy.GetCurrentValue(1.9f), plain.GetCurrentValue(1.9f), 1e-6f, "after removal");
}

TEST_F(CurveTest, SetOrderRefusesNonsense) {
	NURBS4 c;
	for (const int bad : {0, -3, NURBS4::MAX_ORDER + 1}) {
		// Empties the captured output, so the warning found below must come from this SetOrder
		// call.
		Common().Clear();
		c.SetOrder(bad);
		EXPECT_EQ(c.GetOrder(), 4);
		EXPECT_NE(Common().Output().find("WARNING: "), std::string::npos);
	}
	c.SetOrder(2);
	EXPECT_EQ(c.GetOrder(), 2);
	AddEvenKeys(c, 3);
	// Order 2 is linear between the keys it blends.
	EXPECT_TRUE(AllFinite(c.GetCurrentSecondDerivative(1.5f)));
}

TEST_F(CurveTest, WeldContinuesTheLastSpan) {
	kaCurve_NonUniformBSpline<kaVec3> a;
	a.AddValue(0.0f, kaVec3(0, 0, 0));
	a.AddValue(1.0f, kaVec3(3, 4, 0));

	kaCurve_NURBS<kaVec3> b;
	b.AddValue(0.0f, kaVec3(10, 10, 10));
	b.AddValue(1.0f, kaVec3(10, 12, 10));
	b.AddValue(2.0f, kaVec3(7, 7, 7));
	EXPECT_TRUE(a.Weld(&b));
	EXPECT_EQ(b.GetValue(0), kaVec3(3, 4, 0));
	// The second key moves along the direction of a's last span, (3, 4) / 5 = (0.6, 0.8), and
	// keeps b's own first span length of 2, which gives (4.2, 5.6, 0). Later keys stay where they
	// were.
	EXPECT_TRUE(b.GetValue(1).Compare(kaVec3(3 + 0.6f * 2, 4 + 0.8f * 2, 0), 1e-6f));
	EXPECT_EQ(b.GetValue(2), kaVec3(7, 7, 7));
	// Already welded: nothing changes.
	EXPECT_FALSE(a.Weld(&b));

	Spline3 notBSpline;
	notBSpline.AddValue(0.0f, kaVec3(1, 1, 1));
	notBSpline.AddValue(1.0f, kaVec3(2, 2, 2));
	// Weld takes the curve through a more general type and refuses one that is not a B-spline,
	// leaving its keys alone.
	EXPECT_FALSE(a.Weld(&notBSpline));
	EXPECT_EQ(notBSpline.GetValue(0), kaVec3(1, 1, 1));
	EXPECT_FALSE(a.Weld(nullptr));

	kaCurve_NURBS<kaVec3> lone;
	lone.AddValue(0.0f, kaVec3(9, 9, 9));
	// One key gives no first span to turn, so the weld is refused and the key is not moved.
	EXPECT_FALSE(a.Weld(&lone));
	EXPECT_EQ(lone.GetValue(0), kaVec3(9, 9, 9));
}

TEST_F(CurveTest, ClassTree) {
	static_assert(std::is_base_of_v<kaCurve_BSpline<kaVec3>, kaCurve_UniformCubicBSpline<kaVec3>>);
	static_assert(std::is_base_of_v<kaCurve_NonUniformBSpline<kaVec4>, kaCurve_NURBS<kaVec4>>);
	static_assert(std::is_base_of_v<kaCurve_Spline<kaAngles>, kaCurve_BSpline<kaAngles>>);
	// Deleting through the base runs the whole chain.
	kaCurve_Spline<kaVec4> *c = new NURBS4;
	c->AddValue(0.0f, kaVec4(1, 1, 1, 1));
	c->Clear();
	EXPECT_EQ(c->GetNumValues(), 0);
	// Deleting a derived object through this pointer is defined only if kaCurve_Spline has a
	// virtual destructor.
	delete c;
}

}  // namespace VELMOR_FILE_SCOPE
