/*
 * Tests the scalar and small-vector helpers of kaMath, from constants and float packing to
 * interpolation, polar coordinates and short sine functions. The packing tests rest on
 * SmallFormat, a second model of the format: it predicts the code for a value, and the library's
 * encoder and decoder are both held to it. The remaining tests use values that can be worked out
 * by hand, or the standard sine and cosine. Exact comparison is used where a result must be
 * returned unrounded, and a tolerance where rounding is expected.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/Math.h"

#include "lib/math/MathNames.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(MathConstants, HoldTheirSinglePrecisionValues) {
	struct Case {
		const char *name;
		float value;
		uint32_t bits;
	};
	const Case cases[] = {
		{ "PI", kaMath::PI, 0x40490fdb },
		{ "TWO_PI", kaMath::TWO_PI, 0x40c90fdb },
		{ "HALF_PI", kaMath::HALF_PI, 0x3fc90fdb },
		{ "ONEFOURTH_PI", kaMath::ONEFOURTH_PI, 0x3f490fdb },
		{ "THREEFOURTHS_PI", kaMath::THREEFOURTHS_PI, 0x4016cbe4 },
		{ "E", kaMath::E, 0x402df854 },
		{ "SQRT_TWO", kaMath::SQRT_TWO, 0x3fb504f3 },
		{ "SQRT_THREE", kaMath::SQRT_THREE, 0x3fddb3d7 },
		{ "SQRT_1OVER2", kaMath::SQRT_1OVER2, 0x3f3504f3 },
		{ "SQRT_1OVER3", kaMath::SQRT_1OVER3, 0x3f13cd3a },
		{ "M_DEG2RAD", kaMath::M_DEG2RAD, 0x3c8efa35 },
		// 180 divided by the float PI, one unit in the last place below the float of 180/pi.
		{ "M_RAD2DEG", kaMath::M_RAD2DEG, 0x42652ee0 },
		{ "M_SEC2MS", kaMath::M_SEC2MS, 0x447a0000 },
		{ "M_MS2SEC", kaMath::M_MS2SEC, 0x3a83126f },
		{ "INFINITY", kaMath::INFINITY, 0x7149f2ca },
		{ "FLOAT_EPSILON", kaMath::FLOAT_EPSILON, 0x34000000 },
	};
	// Comparing bit patterns makes an error of one unit in the last place fail and shows it in the
	// output.
	for (const Case &c : cases) {
		EXPECT_EQ(std::bit_cast<uint32_t>(c.value), c.bits) << c.name;
	}
	EXPECT_EQ(kaMath::INT_MAX, std::numeric_limits<int32_t>::max());
	EXPECT_EQ(kaMath::INT_MIN, std::numeric_limits<int32_t>::min());
}

/*
	Small float format. The reference below works from frexp/ldexp, not from the bit layout of
	the IEEE float, so it does not share the code's reasoning.
*/

struct SmallFormat {
	// E counts the exponent bits including the exponent's own sign, and M the mantissa bits. The
	// value sign comes on top, so a code takes E + M + 1 bits.
	int E;
	int M;

	// One exponent bit is the sign, so E 5 leaves 4 bits and a largest magnitude of 15.
	int Magnitudes() const { return (1 << (E - 1)) - 1; }
	// For E 5, M 10 this is (2 - 2^-10) * 2^15 = 65504.
	float MaxValue() const { return std::ldexp(2.0f - std::ldexp(1.0f, -M), Magnitudes()); }
	// With no mantissa bits the "lowest mantissa bit" lands in the magnitude field.
	int MinMagnitude() const { return M == 0 ? Magnitudes() : Magnitudes() - 1; }
	// For E 5, M 10 this is (1 + 2^-10) * 2^-14, about 0.000061. The format has no code for zero,
	// so this is the nearest it gets.
	float MinValue() const { return std::ldexp(1.0f + (M == 0 ? 0.0f : std::ldexp(1.0f, -M)), -MinMagnitude()); }
	// From the low end: mantissa, exponent magnitude, exponent sign, value sign. The shifts are
	// unsigned because with E 8, M 23 the value sign lands in bit 31.
	int Code(bool negative, bool negativeExponent, int magnitude, int mantissa) const {
		return static_cast<int>(static_cast<uint32_t>(mantissa) | (static_cast<uint32_t>(magnitude) << M) |
			(static_cast<uint32_t>(negativeExponent) << (M + E - 1)) | (static_cast<uint32_t>(negative) << (M + E)));
	}
	int MaxCode(bool negative) const { return Code(negative, false, Magnitudes(), (1 << M) - 1); }
	int MinCode(bool negative) const { return Code(negative, true, MinMagnitude(), M == 0 ? 0 : 1); }

	int ExpectedCode(float f) const {
		// A comparison, not the sign bit, decides the sign, so -0.0f counts as positive.
		const bool negative = f < 0.0f;
		const float a = std::fabs(f);
		// Both clamps come before frexp, so infinity and zero do not reach it.
		if (a >= MaxValue()) {
			return MaxCode(negative);
		}
		if (a <= MinValue()) {
			return MinCode(negative);
		}
		int exp;
		const float m = std::frexp(a, &exp);	// a = m * 2^exp, m in [0.5, 1)
		// Scaling puts m in [2^M, 2^(M+1)); subtracting 2^M drops the implied leading one. For
		// 3.25 and M 10, m is 0.8125, which gives 1664 - 1024 = 640.
		const int mantissa = static_cast<int>(std::ldexp(m, M + 1)) - (1 << M);
		// frexp's exponent is one higher than for a mantissa in [1, 2). For 3.25 it returns 2, so
		// 1 is stored.
		return Code(negative, exp - 1 < 0, std::abs(exp - 1), mantissa);
	}
	// f with its mantissa cut to M bits.
	float Truncated(float f) const {
		// With M 1, 3.3 is 0.825 * 2^2; the scaled 3.3 is cut to 3 and multiplied by 2^0, giving
		// 3.
		int exp;
		const float m = std::frexp(f, &exp);
		return std::ldexp(std::trunc(std::ldexp(m, M + 1)), exp - M - 1);
	}
};

TEST(MathSmallFloat, PacksLikeTheReferenceAcrossFormats) {
	std::mt19937 rng(12345);
	// The exponents reach past the float range on both sides, so some samples become infinite and
	// others denormal or zero.
	std::uniform_int_distribution<int> exponent(-140, 140);
	std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);

	for (int E = 2; E <= 8; E++) {
		for (int M = 0; M <= 23; M++) {
			const SmallFormat format{ E, M };
			if (format.MinMagnitude() > 126) {
				continue;	// E 8, M 0: the smallest code decodes through the IEEE denormal range
			}
			const float maxValue = format.MaxValue();
			const float minValue = format.MinValue();
			// The ends are decoded first, since the clamping checks below mean nothing if the
			// model's limits are wrong.
			ASSERT_EQ(kaMath::BitsToFloat(format.MaxCode(false), E, M), maxValue) << E << " " << M;
			ASSERT_EQ(kaMath::BitsToFloat(format.MinCode(false), E, M), minValue) << E << " " << M;

			std::vector<float> values = {
				0.0f, -0.0f, 1.0f, -1.0f, 1.5f, maxValue, -maxValue, minValue, -minValue,
				std::nextafter(maxValue, 0.0f), std::nextafter(maxValue, kaMath::INFINITY),
				std::nextafter(minValue, 0.0f), std::nextafter(minValue, kaMath::INFINITY),
				std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
				std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
			};
			for (int i = 0; i < 300; i++) {
				const float v = std::ldexp(mantissa(rng), exponent(rng));
				// Odd samples are negated so that both signs are covered.
				values.push_back((i & 1) ? -v : v);
			}
			for (const float f : values) {
				const int code = kaMath::FloatToBits(f, E, M);
				ASSERT_EQ(code, format.ExpectedCode(f)) << "E " << E << " M " << M << " f " << f;

				// Inside the range the round trip is the value with its mantissa truncated.
				const float back = kaMath::BitsToFloat(code, E, M);
				const float a = std::fabs(f);
				// Values at or beyond the ends are clamped, so the round trip can only be checked
				// strictly between them.
				if (a > minValue && a < maxValue) {
					ASSERT_EQ(std::fabs(back), format.Truncated(a)) << "E " << E << " M " << M << " f " << f;
					ASSERT_LE(std::fabs(back), a);
					ASSERT_EQ(std::signbit(back), std::signbit(f));
				}
			}
		}
	}
}

TEST(MathSmallFloat, ZeroAndOverflowClampToTheFormatsEnds) {
	// E 5, M 10: exponent magnitude field 4 bits, exponent sign bit 14, value sign bit 15.
	EXPECT_EQ(kaMath::FloatToBits(0.0f, 5, 10), (1 << 14) | (14 << 10) | 1);
	EXPECT_EQ(kaMath::FloatToBits(-0.0f, 5, 10), (1 << 14) | (14 << 10) | 1);
	// A tiny negative value keeps its sign and becomes the smallest negative code, unlike -0.0f
	// above.
	EXPECT_EQ(kaMath::FloatToBits(-1e-30f, 5, 10), (1 << 15) | (1 << 14) | (14 << 10) | 1);
	EXPECT_EQ(kaMath::FloatToBits(1e30f, 5, 10), (15 << 10) | 0x3FF);
	EXPECT_EQ(kaMath::FloatToBits(-1e30f, 5, 10), (1 << 15) | (15 << 10) | 0x3FF);
	EXPECT_EQ(kaMath::BitsToFloat((15 << 10) | 0x3FF, 5, 10), std::ldexp(2.0f - std::ldexp(1.0f, -10), 15));
}

TEST(MathSmallFloat, ZeroExponentReadsAsOnePlusTheMantissaFraction) {
	// A field of zero bits decodes to 1 and not to 0, which matters when a packed value is left
	// cleared.
	EXPECT_EQ(kaMath::BitsToFloat(0, 5, 10), 1.0f);
	// 0x200 is 512 of 1024 mantissa steps, so the fraction is 0.5.
	EXPECT_EQ(kaMath::BitsToFloat(0x200, 5, 10), 1.5f);
	EXPECT_EQ(kaMath::BitsToFloat(0x3FF, 5, 10), 2.0f - std::ldexp(1.0f, -10));
	EXPECT_EQ(kaMath::BitsToFloat(0x200 | (1 << 15), 5, 10), -1.5f);
	// The widest layout: the value sign is bit 31 of the int.
	EXPECT_EQ(kaMath::BitsToFloat(kaMath::FloatToBits(-3.25f, 8, 23), 8, 23), -3.25f);
}

TEST(MathSmallFloat, NonFiniteInputsDoNotUpset) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	for (int E = 1; E <= 8; E++) {
		for (int M = 0; M <= 23; M++) {
			const int code = kaMath::FloatToBits(nan, E, M);
			// Shifting in two steps is needed because M + E + 1 reaches 32 for E 8, M 23, and
			// shifting a 32-bit value by 32 is undefined. Only bits above the value sign are
			// checked, so either sign is accepted for NaN.
			EXPECT_EQ(static_cast<uint32_t>(code) >> (M + E) >> 1, 0u) << E << " " << M;
			const int infinity = kaMath::FloatToBits(std::numeric_limits<float>::infinity(), E, M);
			// One shift less includes the sign bit, which must be clear for positive infinity.
			EXPECT_EQ(static_cast<uint32_t>(infinity) >> (M + E), 0u) << E << " " << M;
		}
	}
}

// With a one-bit exponent field there are no magnitude bits; the smallest code must stay positive.
TEST(MathSmallFloat, OneBitExponentKeepsZeroPositive) {
	const int code = kaMath::FloatToBits(0.0f, 1, 4);
	// With E 1 and M 4 the mantissa fills bits 0 to 3, the exponent sign is bit 4 and the value
	// sign is bit 5.
	EXPECT_EQ(code & (1 << 5), 0);
	EXPECT_GT(kaMath::BitsToFloat(code, 1, 4), 0.0f);
	EXPECT_EQ(kaMath::BitsToFloat(kaMath::FloatToBits(1.5f, 1, 4), 1, 4), 1.5f);
}

TEST(MathDecibels, ConvertBothWaysWithSilentEnds) {
	// Six decibels double the scale, so -60 gives 2^(-60 / 6) = 2^-10. The limit itself still
	// converts; anything lower is silence.
	EXPECT_EQ(kaMath::dBToScale(-60.0f), std::ldexp(1.0f, -10));
	EXPECT_EQ(kaMath::dBToScale(-60.001f), 0.0f);
	EXPECT_EQ(kaMath::dBToScale(0.0f), 1.0f);
	EXPECT_FLOAT_EQ(kaMath::dBToScale(6.0f), 2.0f);
	EXPECT_FLOAT_EQ(kaMath::dBToScale(-12.0f), 0.25f);

	// Zero and negative scales have no logarithm and return the -60 floor.
	EXPECT_EQ(kaMath::ScaleToDb(0.0f), -60.0f);
	EXPECT_EQ(kaMath::ScaleToDb(-1.0f), -60.0f);
	EXPECT_EQ(kaMath::ScaleToDb(1.0f), 0.0f);
	EXPECT_FLOAT_EQ(kaMath::ScaleToDb(2.0f), 6.0f);
	EXPECT_FLOAT_EQ(kaMath::ScaleToDb(0.5f), -6.0f);
	// Starts above the floor, where both directions are free of clamping.
	for (float dB = -54.0f; dB <= 24.0f; dB += 1.5f) {
		EXPECT_NEAR(kaMath::ScaleToDb(kaMath::dBToScale(dB)), dB, 1e-4f) << dB;
	}
}

TEST(MathLerp, EndsAreExactAndFractionIsClamped) {
	// Neither number is exact in binary, so computing the end as from + (to - from) could miss it
	// by a rounding step. The exact comparisons require the ends themselves.
	const float from = 0.1f, to = 0.7f;
	EXPECT_EQ(kaMath::Lerp(from, to, 1.5f), to);
	EXPECT_EQ(kaMath::Lerp(from, to, 1.0f), to);
	EXPECT_EQ(kaMath::Lerp(from, to, -1.0f), from);
	EXPECT_EQ(kaMath::Lerp(from, to, 0.0f), from);
	EXPECT_FLOAT_EQ(kaMath::Lerp(from, to, 0.5f), 0.4f);
	// In this overload x is the start and y the end.
	EXPECT_EQ(kaMath::Lerp(kaVec2(from, to), 2.0f), to);
	EXPECT_FLOAT_EQ(kaMath::Lerp(kaVec2(2.0f, 4.0f), 0.25f), 2.5f);

	const float s = 0.3f, m = 1.7f, e = -2.9f;
	EXPECT_EQ(kaMath::MidPointLerp(s, m, e, 0.5f), m);
	EXPECT_EQ(kaMath::MidPointLerp(s, m, e, 0.0f), s);
	EXPECT_EQ(kaMath::MidPointLerp(s, m, e, -3.0f), s);
	EXPECT_EQ(kaMath::MidPointLerp(s, m, e, 1.0f), e);
	EXPECT_EQ(kaMath::MidPointLerp(s, m, e, 4.0f), e);
	// Each half of the fraction covers one segment: 0.25 is halfway from 0 to 10, and 0.75 is
	// halfway from 10 to 30.
	EXPECT_FLOAT_EQ(kaMath::MidPointLerp(0.0f, 10.0f, 30.0f, 0.25f), 5.0f);
	EXPECT_FLOAT_EQ(kaMath::MidPointLerp(0.0f, 10.0f, 30.0f, 0.75f), 20.0f);
}

TEST(MathPolar, RoundTripsAndMatchesTheAxes) {
	kaVec3 cartesian;
	// Polar x is the radius, y the angle around the z axis starting at +x, and z the angle down
	// from +z. With z = 0 the point is on the axis and y has no effect, as the third case shows.
	kaMath::ArtesianFromPolar(cartesian, kaVec3(2.0f, 0.0f, kaMath::HALF_PI));
	EXPECT_TRUE(cartesian.Compare(kaVec3(2.0f, 0.0f, 0.0f), 1e-6f)) << cartesian.x << " " << cartesian.z;
	kaMath::ArtesianFromPolar(cartesian, kaVec3(3.0f, kaMath::HALF_PI, kaMath::HALF_PI));
	EXPECT_TRUE(cartesian.Compare(kaVec3(0.0f, 3.0f, 0.0f), 1e-6f));
	kaMath::ArtesianFromPolar(cartesian, kaVec3(5.0f, 1.0f, 0.0f));
	EXPECT_TRUE(cartesian.Compare(kaVec3(0.0f, 0.0f, 5.0f), 1e-6f));

	// The points differ in signs, and one has x = 0, so the angle must come out in the right
	// quadrant and without dividing by zero.
	const kaVec3 points[] = { kaVec3(1.0f, 2.0f, 3.0f), kaVec3(-4.0f, 0.5f, -2.0f), kaVec3(0.0f, -7.0f, 1.0f) };
	for (const kaVec3 &p : points) {
		kaVec3 polar, back;
		kaMath::PolarFromArtesian(polar, p);
		EXPECT_FLOAT_EQ(polar.x, p.Length());
		kaMath::ArtesianFromPolar(back, polar);
		EXPECT_TRUE(back.Compare(p, 1e-5f)) << back.x << " " << back.y << " " << back.z;
	}
}

TEST(MathBarycentric, AreaIsSignedAndEvaluateInterpolatesCorners) {
	const kaVec3 normal(0.0f, 0.0f, 1.0f);
	const kaVec3 corners[3] = { kaVec3(0.0f, 0.0f, 0.0f), kaVec3(4.0f, 0.0f, 0.0f), kaVec3(0.0f, 2.0f, 0.0f) };
	const kaVec2 st[3] = { kaVec2(0.0f, 0.0f), kaVec2(1.0f, 0.0f), kaVec2(0.0f, 1.0f) };

	const float area = kaMath::BarycentricTriangleArea(normal, corners[0], corners[1], corners[2]);
	// Half the cross product of two edges, taken along the normal: 8 / 2 = 4. Swapping two corners
	// reverses the winding and so the sign, and a normal twice as long doubles the result.
	EXPECT_FLOAT_EQ(area, 4.0f);
	EXPECT_FLOAT_EQ(kaMath::BarycentricTriangleArea(normal, corners[0], corners[2], corners[1]), -4.0f);
	EXPECT_FLOAT_EQ(kaMath::BarycentricTriangleArea(normal * 2.0f, corners[0], corners[1], corners[2]), 8.0f);

	kaVec2 out;
	for (int i = 0; i < 3; i++) {
		// The area passed in was taken with the same normal and corner order. At a corner the
		// weights are 1, 0 and 0, so that corner's own st must come back.
		kaMath::BarycentricEvaluate(out, corners[i], normal, area, corners, st);
		EXPECT_TRUE(out.Compare(st[i], 1e-6f)) << i;
	}
	// The point lies a quarter of the way along both edges from corner 0: 1 / 4 and 0.5 / 2.
	kaMath::BarycentricEvaluate(out, kaVec3(1.0f, 0.5f, 0.0f), normal, area, corners, st);
	EXPECT_TRUE(out.Compare(kaVec2(0.25f, 0.25f), 1e-6f));
}

TEST(MathVectors, DistanceCrossAndReflect) {
	const kaVec3 a(1.0f, 2.0f, 3.0f), b(4.0f, 6.0f, 3.0f);
	EXPECT_EQ(kaMath::DistanceSquared(a, b), 25.0f);
	EXPECT_EQ(kaMath::Distance(a, b), 5.0f);
	EXPECT_EQ(kaMath::CrossProduct(kaVec3(1.0f, 0.0f, 0.0f), kaVec3(0.0f, 1.0f, 0.0f)), kaVec3(0.0f, 0.0f, 1.0f));
	EXPECT_EQ(kaMath::CrossProduct(a, b), a.Cross(b));
	EXPECT_EQ(kaMath::CreateVector(1.0f, 2.0f, 3.0f), a);
	EXPECT_EQ(kaMath::CreateVector(1.0f, 2.0f, 3.0f, 4.0f), kaVec4(1.0f, 2.0f, 3.0f, 4.0f));
	// The result is v - 2 (v.n) n. Here v.n is -1, so y goes from -1 to 1; with the normal (0, 2,
	// 0) below, it goes to -1 + 8 = 7.
	EXPECT_EQ(kaMath::ReflectVector(kaVec3(1.0f, -1.0f, 0.0f), kaVec3(0.0f, 1.0f, 0.0f)), kaVec3(1.0f, 1.0f, 0.0f));
	// The normal is not normalised: a longer one scales the correction.
	EXPECT_EQ(kaMath::ReflectVector(kaVec3(1.0f, -1.0f, 0.0f), kaVec3(0.0f, 2.0f, 0.0f)), kaVec3(1.0f, 7.0f, 0.0f));
}

TEST(MathShortSine, StaysWithinTheLibraryFunctionsAcrossTurnsAndSigns) {
	// The quarter-turn edges, whole turns either way and a sweep between.
	std::vector<double> angles = {0.0, 1.5707963, 3.1415927, 4.712389, 6.2831855, -0.5, -7.0, 40.0, 1000.0};
	for (int i = 0; i <= 2000; i++) {
		angles.push_back(-12.0 + 24.0 * i / 2000.0);
	}
	for (double a : angles) {
		// The reference is computed from the rounded float, so the error of converting the angle
		// is not counted against the functions.
		const float f = static_cast<float>(a);
		// The reduction's rounding grows with the angle's size.
		const double tolerance = 2e-6 + 2e-7 * std::fabs(a);
		EXPECT_NEAR(kaMath::Sin16(f), std::sin(static_cast<double>(f)), tolerance) << a;
		EXPECT_NEAR(kaMath::Cos16(f), std::cos(static_cast<double>(f)), tolerance) << a;
	}
	EXPECT_EQ(kaMath::Sin16(0.0f), 0.0f);
	EXPECT_EQ(kaMath::Cos16(0.0f), 1.0f);
	// Inputs without a meaningful angle must give NaN and not an ordinary-looking value.
	EXPECT_TRUE(std::isnan(kaMath::Sin16(std::numeric_limits<float>::quiet_NaN())));
	EXPECT_TRUE(std::isnan(kaMath::Cos16(std::numeric_limits<float>::infinity())));
}

}	// namespace

}  // namespace VELMOR_FILE_SCOPE
