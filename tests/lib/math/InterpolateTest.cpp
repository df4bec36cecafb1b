#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "lib/math/Interpolate.h"
#include "lib/math/Quat.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Rotation by angle (radians) about the unit axis (x, y, z).
kaQuat AxisAngle(float x, float y, float z, float angle) {
	const float s = std::sin(angle * 0.5f);
	return kaQuat(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

TEST(QuatSlerp, EndsAndShortcuts) {
	const kaQuat from = AxisAngle(0.0f, 0.0f, 1.0f, 0.3f);
	const kaQuat to = AxisAngle(1.0f, 0.0f, 0.0f, 1.1f);
	kaQuat q;
	EXPECT_EQ(q.Slerp(from, to, 0.0f), from);
	EXPECT_EQ(q.Slerp(from, to, -2.0f), from);
	EXPECT_EQ(q.Slerp(from, to, 1.0f), to);
	EXPECT_EQ(q.Slerp(from, to, 7.0f), to);
	EXPECT_EQ(q.Slerp(to, to, 0.5f), to);
	// q and -q: cosom -1 is flipped to 1 and the straight blend gives q back exactly.
	EXPECT_EQ(q.Slerp(from, -from, 0.5f), from);
}

TEST(QuatSlerp, FollowsTheArcAtConstantSpeed) {
	const float angle = 2.0f;
	const kaQuat from(0.0f, 0.0f, 0.0f, 1.0f);
	const kaQuat to = AxisAngle(0.0f, 0.6f, 0.8f, angle);
	for (const float t : { 0.1f, 0.25f, 0.5f, 0.9f }) {
		kaQuat q;
		q.Slerp(from, to, t);
		EXPECT_TRUE(q.Compare(AxisAngle(0.0f, 0.6f, 0.8f, angle * t), 1e-6f)) << t;
		EXPECT_NEAR(q.Length(), 1.0f, 1e-6f);
	}
	// The negated end is the same rotation: the shorter arc gives the same result.
	kaQuat a, b;
	a.Slerp(from, to, 0.3f);
	b.Slerp(from, -to, 0.3f);
	EXPECT_TRUE(a.Compare(b, 1e-6f));
	// The result may be written over an operand.
	kaQuat c = from;
	c.Slerp(c, to, 0.3f);
	EXPECT_EQ(c, a);
}

// Counts how often the interpolator shapes a fraction.
int shapingCalls = 0;
float lastFraction = 0.0f;
float CountingSquare(float frac) {
	shapingCalls++;
	lastFraction = frac;
	return frac * frac;
}

TEST(SphericalInterpolate, CachesTheLastQuery) {
	const kaQuat start(0.0f, 0.0f, 0.0f, 1.0f);
	const kaQuat end = AxisAngle(0.0f, 0.0f, 1.0f, 1.0f);
	moSphericalInterpolate interp;
	interp.Init(100.0f, 50.0f, start, end, CountingSquare);

	shapingCalls = 0;
	const kaQuat first = interp.GetCurrentValue(125.0f);
	const kaQuat second = interp.GetCurrentValue(125.0f);
	EXPECT_EQ(shapingCalls, 1);
	EXPECT_EQ(first, second);
	EXPECT_FLOAT_EQ(lastFraction, 0.5f);
	EXPECT_TRUE(first.Compare(AxisAngle(0.0f, 0.0f, 1.0f, 0.25f), 1e-6f));

	interp.GetCurrentValue(130.0f);
	EXPECT_EQ(shapingCalls, 2);

	// A NaN time never matches the cache.
	const float nan = std::numeric_limits<float>::quiet_NaN();
	interp.GetCurrentValue(nan);
	interp.GetCurrentValue(nan);
	EXPECT_EQ(shapingCalls, 4);

	// New end points must not be answered from the old cache.
	interp.GetCurrentValue(125.0f);
	interp.SetEndValue(start);
	EXPECT_EQ(interp.GetCurrentValue(125.0f), start);
	interp.Init(100.0f, 50.0f, start, end, CountingSquare);
	EXPECT_EQ(interp.GetCurrentValue(125.0f), first);
}

TEST(SphericalInterpolate, FractionIsNotClampedButSlerpHoldsTheEnds) {
	const kaQuat start(0.0f, 0.0f, 0.0f, 1.0f);
	const kaQuat end = AxisAngle(1.0f, 0.0f, 0.0f, 1.0f);
	moSphericalInterpolate interp;
	interp.Init(0.0f, 10.0f, start, end, CountingSquare);
	interp.GetCurrentValue(-10.0f);
	EXPECT_EQ(lastFraction, -1.0f);
	// -1 squared is 1, so the shaping function sends a time before the start to the end.
	EXPECT_EQ(interp.GetCurrentValue(-10.0f), end);
	EXPECT_EQ(interp.GetCurrentValue(30.0f), end);

	interp.SetShaping(nullptr);	// the unshaped fraction
	EXPECT_EQ(interp.GetCurrentValue(-10.0f), start);
	EXPECT_TRUE(interp.GetCurrentValue(5.0f).Compare(AxisAngle(1.0f, 0.0f, 0.0f, 0.5f), 1e-6f));
}

TEST(SphericalInterpolate, ZeroDurationGivesTheEndAtEveryTime) {
	const kaQuat start(0.0f, 0.0f, 0.0f, 1.0f);
	const kaQuat end = AxisAngle(0.0f, 1.0f, 0.0f, 0.7f);
	moSphericalInterpolate interp;
	interp.Init(50.0f, 0.0f, start, end, CountingSquare);
	shapingCalls = 0;
	for (const float time : { -1e9f, 0.0f, 50.0f, 51.0f, 1e9f }) {
		EXPECT_EQ(interp.GetCurrentValue(time), end) << time;
	}
	EXPECT_EQ(shapingCalls, 0);
}

TEST(SphericalInterpolate, DeltaIsLaterMinusEarlier) {
	const kaQuat start(0.0f, 0.0f, 0.0f, 1.0f);
	const kaQuat end = AxisAngle(0.0f, 0.0f, 1.0f, 1.0f);
	moSphericalInterpolate interp;
	interp.Init(0.0f, 1.0f, start, end, CountingSquare);
	const kaInterpolate<kaQuat> &base = interp;
	const kaQuat delta = base.GetDeltaValue(0.0f, 1.0f);
	EXPECT_EQ(delta, end - start);
	// The later time was fetched last, so it is what the cache holds.
	shapingCalls = 0;
	EXPECT_EQ(interp.GetCurrentValue(1.0f), end);
	EXPECT_EQ(shapingCalls, 0);
}

TEST(Interpolate, LinearBaseHoldsTheEnds) {
	kaInterpolate<float> interp;
	interp.Init(10.0f, 4.0f, 2.0f, 6.0f);
	EXPECT_EQ(interp.GetCurrentValue(0.0f), 2.0f);
	EXPECT_EQ(interp.GetCurrentValue(12.0f), 4.0f);
	EXPECT_EQ(interp.GetCurrentValue(20.0f), 6.0f);
	EXPECT_EQ(interp.GetDeltaValue(10.0f, 14.0f), 4.0f);
	interp.SetEndValue(10.0f);
	EXPECT_EQ(interp.GetCurrentValue(20.0f), 10.0f);
	EXPECT_EQ(interp.GetEndTime(), 14.0f);
}

}	// namespace

}  // namespace VELMOR_FILE_SCOPE
