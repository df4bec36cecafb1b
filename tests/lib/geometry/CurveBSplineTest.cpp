#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Curve.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class CurveBSplineTest : public LibTest {};

using Cubic3 = kaCurve_UniformCubicBSpline<kaVec3>;
using CubicAngles = kaCurve_UniformCubicBSpline<kaAngles>;

void ExpectVecNear(const kaVec3 &a, const kaVec3 &b, float eps, const std::string &what) {
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(a[i], b[i], eps) << what << " component " << i;
	}
}

bool Finite(const kaVec3 &v) {
	return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Random keys with uneven spacing and values around a few units.
Cubic3 RandomCurve(std::mt19937 &rng, int count, std::vector<float> &times) {
	std::uniform_real_distribution<float> gap(0.05f, 2.0f);
	std::uniform_real_distribution<float> value(-10.0f, 10.0f);
	Cubic3 c;
	times.clear();
	float t = std::uniform_real_distribution<float>(-5.0f, 5.0f)(rng);
	for (int i = 0; i < count; i++) {
		c.AddValue(t, kaVec3(value(rng), value(rng), value(rng)));
		times.push_back(t);
		t += gap(rng);
	}
	return c;
}

} // namespace

// The straight line through (0, 0), (1, 3), (2, 6) stays on the line everywhere, also past its ends,
// for both value types.
TEST_F(CurveBSplineTest, StraightLineStaysStraight) {
	Cubic3 v;
	CubicAngles a;
	for (int i = 0; i < 3; i++) {
		const float f = static_cast<float>(i);
		v.AddValue(f, kaVec3(3.0f * f, -3.0f * f, 0.0f));
		a.AddValue(f, kaAngles(0.0f, 3.0f * f, 3.0f * f));
	}
	for (const float t : {-1.0f, -0.25f, 0.0f, 0.4f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f}) {
		ExpectVecNear(v.GetCurrentValue(t), kaVec3(3.0f * t, -3.0f * t, 0.0f), 1e-5f, "value at " + std::to_string(t));
		ExpectVecNear(v.GetCurrentFirstDerivative(t), kaVec3(3.0f, -3.0f, 0.0f), 1e-5f, "slope at " + std::to_string(t));
		ExpectVecNear(v.GetCurrentSecondDerivative(t), kaVec3(0.0f, 0.0f, 0.0f), 1e-4f, "bend at " + std::to_string(t));
		const kaAngles ang = a.GetCurrentValue(t);
		EXPECT_NEAR(ang.yaw, 3.0f * t, 1e-5f) << t;
		EXPECT_NEAR(ang.roll, 3.0f * t, 1e-5f) << t;
		EXPECT_NEAR(a.GetCurrentFirstDerivative(t).yaw, 3.0f, 1e-5f) << t;
	}
}

TEST_F(CurveBSplineTest, ApproximatesInnerKeysAndPassesThroughTheEnds) {
	Cubic3 c;
	c.AddValue(0.0f, kaVec3(0, 0, 0));
	c.AddValue(1.0f, kaVec3(6, 0, 0));
	c.AddValue(2.0f, kaVec3(0, 0, 0));
	EXPECT_FLOAT_EQ(c.GetCurrentValue(1.0f).x, 4.0f);
	EXPECT_NEAR(c.GetCurrentValue(0.0f).x, 0.0f, 1e-6f);
	EXPECT_NEAR(c.GetCurrentValue(2.0f).x, 0.0f, 1e-6f);
}

TEST_F(CurveBSplineTest, SingleKeyIsConstant) {
	Cubic3 c;
	c.AddValue(3.0f, kaVec3(1, 2, 3));
	for (const float t : {-10.0f, 3.0f, 100.0f}) {
		EXPECT_EQ(c.GetCurrentValue(t), kaVec3(1, 2, 3));
		EXPECT_EQ(c.GetCurrentFirstDerivative(t), kaVec3(0, 0, 0));
		EXPECT_EQ(c.GetCurrentSecondDerivative(t), kaVec3(0, 0, 0));
	}
}

TEST_F(CurveBSplineTest, KeyAtAnExistingTimeGoesBeforeIt) {
	Cubic3 c;
	c.AddValue(0.0f, kaVec3(0, 0, 0));
	c.AddValue(1.0f, kaVec3(1, 0, 0));
	c.AddValue(2.0f, kaVec3(2, 0, 0));
	EXPECT_EQ(c.AddValue(1.0f, kaVec3(9, 0, 0)), 1);
	ASSERT_EQ(c.GetNumValues(), 4);
	EXPECT_EQ(c.GetValue(1).x, 9.0f);
	EXPECT_EQ(c.GetValue(2).x, 1.0f);
}

// Angles are three plain numbers: 350 to 10 goes down through 180, not across 0.
TEST_F(CurveBSplineTest, AnglesDoNotWrap) {
	CubicAngles c;
	c.AddValue(0.0f, kaAngles(0, 350, 0));
	c.AddValue(1.0f, kaAngles(0, 10, 0));
	EXPECT_NEAR(c.GetCurrentValue(0.5f).yaw, 180.0f, 1e-3f);
	EXPECT_NEAR(c.GetCurrentFirstDerivative(0.5f).yaw, -340.0f, 1e-3f);
}

// Two keys at one time make a span of length 0; every way of landing in one stays finite and has
// no slope there.
TEST_F(CurveBSplineTest, ZeroLengthSpansStayFinite) {
	const struct {
		std::vector<float> times;
		float query;
	} cases[] = {
	    {{0.0f, 1.0f, 1.0f, 2.0f}, 1.0f},       // exact hit on the second of two equal times
	    {{0.0f, 0.0f, 1.0f}, -1.0f},            // before two equal first keys
	    {{0.0f, 1.0f, 1.0f}, 3.0f},             // after two equal last keys
	    {{0.0f, 1.0f, 1.0f, 1.0f, 2.0f}, 1.0f}, // three equal times
	};
	for (const auto &k : cases) {
		Cubic3 c;
		for (size_t i = 0; i < k.times.size(); i++) {
			c.AddValue(k.times[i], kaVec3(static_cast<float>(i * i), 1.0f, -static_cast<float>(i)));
		}
		const kaVec3 value = c.GetCurrentValue(k.query);
		EXPECT_TRUE(Finite(value)) << "query " << k.query;
		EXPECT_EQ(c.GetCurrentFirstDerivative(k.query), kaVec3(0, 0, 0)) << "query " << k.query;
		EXPECT_EQ(c.GetCurrentSecondDerivative(k.query), kaVec3(0, 0, 0)) << "query " << k.query;
	}
}

// Random uneven keys against NumPy's evaluation of the same spline, inside and up to one span past
// either end.
TEST_F(CurveBSplineTest, MatchesNumPyOnRandomKeys) {
	ScopedTempDir tmp("bspline");
	std::mt19937 rng(1234);
	for (int trial = 0; trial < 12; trial++) {
		std::vector<float> times;
		Cubic3 c = RandomCurve(rng, 2 + trial % 9, times);
		std::ostringstream in;
		char line[160];
		for (int i = 0; i < c.GetNumValues(); i++) {
			const kaVec3 &v = c.GetValue(i);
			std::snprintf(line, sizeof(line), "k %.9g %.9g %.9g %.9g\n", c.GetTime(i), v.x, v.y, v.z);
			in << line;
		}
		const float first = times.front() - (times[1] - times[0]);
		const float last = times.back() + (times.back() - times[times.size() - 2]);
		std::uniform_real_distribution<float> when(first, last);
		std::vector<float> queries = {times.front(), times.back()};
		for (int q = 0; q < 60; q++) {
			queries.push_back(when(rng));
		}
		for (const float t : queries) {
			std::snprintf(line, sizeof(line), "q %.9g\n", t);
			in << line;
		}
		const std::string file = tmp.Write("case" + std::to_string(trial) + ".txt", in.str());
		const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/curves/uniform_cubic_bspline.py", {file});
		ASSERT_EQ(run.status, 0) << run.out;
		std::istringstream out(run.out);
		for (const float t : queries) {
			double x, y, z;
			ASSERT_TRUE(out >> x >> y >> z) << "trial " << trial;
			const kaVec3 ours = c.GetCurrentValue(t);
			const double expected[3] = {x, y, z};
			for (int i = 0; i < 3; i++) {
				EXPECT_NEAR(ours[i], expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i])))
				    << "trial " << trial << " t " << t << " component " << i;
			}
		}
	}
}

// Inside one span the slope and the bend match central differences; across a key of uneven spacing
// the slope jumps by the ratio of the span lengths.
TEST_F(CurveBSplineTest, DerivativesMatchCentralDifferences) {
	std::mt19937 rng(99);
	std::vector<float> times;
	Cubic3 c = RandomCurve(rng, 7, times);
	for (size_t span = 1; span < times.size(); span++) {
		const float d = times[span] - times[span - 1];
		const float h = d * 0.01f;
		for (const float at : {0.2f, 0.5f, 0.8f}) {
			const float t = times[span - 1] + at * d;
			const kaVec3 slope = (c.GetCurrentValue(t + h) - c.GetCurrentValue(t - h)) * (0.5f / h);
			const kaVec3 bend = (c.GetCurrentFirstDerivative(t + h) - c.GetCurrentFirstDerivative(t - h)) * (0.5f / h);
			const kaVec3 first = c.GetCurrentFirstDerivative(t);
			const kaVec3 second = c.GetCurrentSecondDerivative(t);
			for (int i = 0; i < 3; i++) {
				EXPECT_NEAR(first[i], slope[i], 2e-3f * std::max(1.0f, std::fabs(slope[i]))) << "span " << span;
				EXPECT_NEAR(second[i], bend[i], 2e-3f * std::max(1.0f, std::fabs(bend[i]))) << "span " << span;
			}
		}
	}
	for (size_t k = 1; k + 1 < times.size(); k++) {
		const float left = times[k] - times[k - 1];
		const float right = times[k + 1] - times[k];
		// At the key itself the left span answers; just after it the right one.
		const kaVec3 before = c.GetCurrentFirstDerivative(times[k]);
		const kaVec3 after = c.GetCurrentFirstDerivative(std::nextafter(times[k], 1e9f));
		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(before[i] * left, after[i] * right, 1e-3f * std::max(1.0f, std::fabs(before[i] * left))) << "key " << k;
		}
	}
}

// A closed curve's closing span is the span before its first key moved on by the period; times
// further out are not wrapped again.
TEST_F(CurveBSplineTest, ClosedCurveRepeatsItsClosingSpan) {
	Cubic3 c;
	c.AddValue(1.0f, kaVec3(0, 0, 0));
	c.AddValue(2.0f, kaVec3(4, 1, 0));
	c.AddValue(4.0f, kaVec3(5, -2, 1));
	c.AddValue(4.5f, kaVec3(1, 3, 2));
	c.SetBoundaryType(Cubic3::BOUNDARY_CLOSED);
	c.SetCloseTime(1.5f);
	const float period = 4.5f + 1.5f;
	for (const float x : {0.1f, 0.5f, 0.9f, 1.5f}) {
		const float t = 4.5f + x;
		ExpectVecNear(c.GetCurrentValue(t), c.GetCurrentValue(t - period), 1e-4f, "value " + std::to_string(x));
		ExpectVecNear(c.GetCurrentFirstDerivative(t), c.GetCurrentFirstDerivative(t - period), 1e-3f, "slope");
		ExpectVecNear(c.GetCurrentSecondDerivative(t), c.GetCurrentSecondDerivative(t - period), 1e-3f, "bend");
	}
	// Half a span past the period's end is the closing span's cubic run on, not the first span.
	const kaVec3 runOn = c.GetCurrentValue(6.0f + 0.5f);
	const kaVec3 wrapped = c.GetCurrentValue(1.0f + 0.5f);
	EXPECT_GT((runOn - wrapped).Length(), 0.1f);
	EXPECT_FALSE(c.IsDone(1000.0f));
}

TEST_F(CurveBSplineTest, ClampedCurveHoldsItsEnds) {
	Cubic3 c;
	c.AddValue(0.0f, kaVec3(0, 0, 0));
	c.AddValue(1.0f, kaVec3(3, 0, 0));
	c.AddValue(2.0f, kaVec3(1, 0, 0));
	c.SetBoundaryType(Cubic3::BOUNDARY_CLAMPED);
	EXPECT_EQ(c.GetCurrentValue(-5.0f), c.GetCurrentValue(0.0f));
	EXPECT_EQ(c.GetCurrentValue(7.0f), c.GetCurrentValue(2.0f));
	EXPECT_TRUE(c.IsDone(2.0f));
}

}  // namespace VELMOR_FILE_SCOPE
