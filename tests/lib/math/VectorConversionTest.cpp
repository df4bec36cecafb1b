/*
 * Checks how vectors turn into angles, bases, blends and text. A table of directions is pushed
 * through each angle form, so that degrees, radians and polar coordinates are held to one shared
 * set of expected values. Bases built from random unit vectors are tested by their properties, not
 * by stored matrices. The blends are tested at their ends and beyond, and with the result written
 * over an operand.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "lib/math/VecX.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// yaw and pitch are in degrees from 0 up to 360. angles repeats them with the pitch negated, so a
// direction pointing down has pitch 270 here and -270 there, not 90.
struct AngleCase {
	kaVec3 v;
	float yaw;
	float pitch;
	kaAngles angles;
};

TEST(VectorConversion, DirectionToAngles) {
	// The all-zero vector is treated like straight down: its z is not positive, so its pitch is
	// 270.
	const AngleCase cases[] = {
		{ kaVec3(1, 0, 0), 0, 0, kaAngles(-0.0f, 0, 0) },
		{ kaVec3(0, -1, 0), 270, 0, kaAngles(-0.0f, 270, 0) },
		{ kaVec3(0, 0, 5), 0, 90, kaAngles(-90, 0, 0) },
		{ kaVec3(0, 0, 1), 0, 90, kaAngles(-90, 0, 0) },
		{ kaVec3(0, 0, -1), 0, 270, kaAngles(-270, 0, 0) },
		{ kaVec3(-0.0f, 0, 0), 0, 270, kaAngles(-270, 0, 0) },
		{ kaVec3(1, 0, 1), 0, 45, kaAngles(-45, 0, 0) },
		{ kaVec3(1, 0, -1), 0, 315, kaAngles(-315, 0, 0) },
		{ kaVec3(-1, -1, 0), 225, 0, kaAngles(-0.0f, 225, 0) },
	};
	for (const AngleCase &c : cases) {
		EXPECT_NEAR(c.v.ToYaw(), c.yaw, 1e-4f) << c.v.ToString();
		EXPECT_NEAR(c.v.ToPitch(), c.pitch, 1e-4f) << c.v.ToString();
		EXPECT_TRUE(c.v.ToAngles().Compare(c.angles, 1e-4f)) << c.v.ToString() << " -> " << c.v.ToAngles().ToString();
		// The radian form is the same direction, with 2 pi added to negative angles.
		const moAngles r = c.v.ToRadians();
		EXPECT_NEAR(r.pitch * kaMath::M_RAD2DEG, c.angles.pitch, 1e-3f) << c.v.ToString();
		EXPECT_NEAR(r.yaw * kaMath::M_RAD2DEG, c.angles.yaw, 1e-3f) << c.v.ToString();
		const kaVec3 polar = c.v.ToPolar();
		EXPECT_EQ(polar.x, c.v.Length());
		EXPECT_NEAR(polar.y, c.yaw, 1e-4f);
		EXPECT_NEAR(polar.z, -c.pitch, 1e-4f);
	}
	// The expected value is computed in double and rounded once, because this comparison is exact.
	EXPECT_EQ(kaVec3(0, 0, -1).ToRadians().pitch, -static_cast<float>(3 * 3.14159265358979323846 / 2));
	EXPECT_EQ(kaVec3(0, 0, 1).ToRadians().pitch, -kaMath::HALF_PI);
	EXPECT_EQ(kaVec3(0, 0, 2).ToPolar(), kaVec3(2, 0, -90));
}

TEST(VectorConversion, BasisFromDirection) {
	const kaMat3 up = kaVec3(0, 0, 1).ToMat3();
	EXPECT_EQ(up[0], kaVec3(0, 0, 1));
	EXPECT_EQ(up[1], kaVec3(1, 0, 0));
	EXPECT_EQ(up[2], kaVec3(0, 1, 0));

	std::mt19937 rng(3);
	std::uniform_real_distribution<float> d(-1, 1);
	for (int n = 0; n < 50; n++) {
		kaVec3 v(d(rng), d(rng), d(rng));
		// The rows can only come out at unit length if the input has it.
		v.Normalize();
		kaMat3 filled;
		v.ToMat3(filled);
		const kaMat3 plain = v.ToMat3();
		const kaMat3 axis0 = v.ToMat3(0);
		// Comparing bytes is stricter than ==, which would let 0 and -0 pass as equal.
		EXPECT_EQ(std::memcmp(&filled, &plain, sizeof(kaMat3)), 0);
		EXPECT_EQ(std::memcmp(&filled, &axis0, sizeof(kaMat3)), 0);
		for (int axis = 0; axis < 3; axis++) {
			const kaMat3 m = v.ToMat3(axis);
			EXPECT_EQ(m[axis], v);
			// Orthonormal and right-handed: row (axis + 2) = row axis x row (axis + 1).
			for (int i = 0; i < 3; i++) {
				EXPECT_NEAR(m[i].Length(), 1.0f, 1e-5f) << axis << " " << i;
				// The product of two vectors is their dot product, so zero means that the rows are
				// perpendicular.
				EXPECT_NEAR(m[i] * m[(i + 1) % 3], 0.0f, 1e-5f) << axis << " " << i;
			}
			EXPECT_TRUE(m[0].Cross(m[1]).Compare(m[2], 1e-5f)) << axis;
		}
	}
}

TEST(VectorConversion, Interpolation) {
	const kaVec3 a(0, 0, 0), b(2, 4, 6);
	kaVec3 r;
	r.Lerp(a, b, 0.5f);
	EXPECT_EQ(r, kaVec3(1, 2, 3));
	// The fraction is clamped: 1.5 gives b itself, and -1 gives a.
	r.Lerp(a, b, 1.5f);
	EXPECT_EQ(r, b);
	r.Lerp(a, b, -1.0f);
	EXPECT_EQ(r, a);
	r = b;
	// The result lands in its own second operand, so a component must be read before it is
	// overwritten. A quarter of (2, 4, 6) is (0.5, 1, 1.5).
	r.Lerp(a, r, 0.25f);
	EXPECT_EQ(r, kaVec3(0.5f, 1, 1.5f));

	kaVec2 r2;
	r2.Lerp(kaVec2(1, 1), kaVec2(3, -1), 0.5f);
	EXPECT_EQ(r2, kaVec2(2, 0));
	kaVec5 r5;
	r5.Lerp(kaVec5(0, 0, 0, 0, 0), kaVec5(4, 4, 4, 4, 8), 0.25f);
	EXPECT_EQ(r5, kaVec5(1, 1, 1, 1, 2));

	// Spherical: halfway between x and y is the unit diagonal, not the shorter chord midpoint.
	const kaVec3 x(1, 0, 0), y(0, 1, 0);
	r.SLerp(x, y, 0.5f);
	EXPECT_TRUE(r.Compare(kaVec3(std::sqrt(0.5f), std::sqrt(0.5f), 0), 1e-6f)) << r.ToString(8);
	r.SLerp(x, y, 1.0f);
	EXPECT_EQ(r, y);
	// Closer than the threshold: a plain straight blend.
	const kaVec3 near(1, 1e-4f, 0);
	r.SLerp(x, near, 0.5f);
	// The sum is spelled out as two scaled terms so that it rounds as the blend does; y comes to
	// 0.00005.
	EXPECT_EQ(r, kaVec3(0.5f * 1 + 0.5f * 1, 0.5f * 0 + 0.5f * 1e-4f, 0));
}

TEST(VectorConversion, TrackballAndText) {
	// Inside: z = sqrt(r^2 - |v|); outside: z = r^2 / (2 sqrt|v|).
	kaVec3 v(0.5f, 0, 0);
	v.ProjectSelfOntoSphere(2);
	EXPECT_EQ(v, kaVec3(0.5f, 0, std::sqrt(4 - 0.5f)));
	// Setting all three components clears the z left by the first projection. Here z = 4 / (2 * 2)
	// = 1.
	v.Set(4, 0, 0);
	v.ProjectSelfOntoSphere(2);
	EXPECT_EQ(v, kaVec3(4, 0, 4 / (2 * std::sqrt(4.0f))));

	EXPECT_EQ(std::string(kaVec3(1, 0.5f, -0.25f).ToString(2)), "1 0.5 -0.25");
	// The argument limits the decimals: at 0, 1.5 rounds to 2, while trailing zeros are dropped at
	// higher settings.
	EXPECT_EQ(std::string(kaVec3(1.5f, 2, 3).ToString(0)), "2 2 3");
	EXPECT_EQ(std::string(kaVec2(1, 2).ToString(1)), "1 2");
	EXPECT_EQ(std::string(kaVec6(1, 2, 3, 4, 5, 6.5f).ToString(1)), "1 2 3 4 5 6.5");
	kaVecX x;
	x.Random(5, 0, -1.0f, 1.0f);
	// 0.125 is exact in binary and needs just three decimals. The spaces searched for on both
	// sides show that it is neither first nor last; five entries have four separators.
	x[2] = 0.125f;
	const std::string text = x.ToString(3);
	EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 4) << text;
	EXPECT_NE(text.find(" 0.125 "), std::string::npos) << text;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
