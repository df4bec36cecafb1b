/*
 * Pins down the basic behaviour of the math value types: shared constants, memory layout,
 * comparison, arithmetic and formatting. Most expected values are small integers or binary
 * fractions, so results can be compared exactly; tolerances appear where rounding is unavoidable.
 * Complex numbers are checked against std::complex in double precision, which has room for
 * intermediate results that float cannot hold. The tests share just the constant nan and do not
 * depend on the order they run in.
 */
#include <complex>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lib/math/Angles.h"
#include "lib/math/Complex.h"
#include "lib/math/Matrix.h"
#include "lib/math/Plane.h"
#include "lib/math/Pluecker.h"
#include "lib/math/Quat.h"
#include "lib/math/Vector.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(ValueTypes, SharedObjectsHoldTheirValues) {
	EXPECT_EQ(vec2_origin, kaVec2(0.0f, 0.0f));
	EXPECT_EQ(vec3_origin, kaVec3(0.0f, 0.0f, 0.0f));
	EXPECT_EQ(vec4_origin, kaVec4(0.0f, 0.0f, 0.0f, 0.0f));
	EXPECT_EQ(vec4_one, kaVec4(1.0f, 1.0f, 1.0f, 1.0f));
	EXPECT_EQ(vec5_origin, kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
	EXPECT_EQ(vec6_origin, kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
	for (int i = 0; i < 6; i++) {
		// This constant is a large finite number, not the floating-point infinity, so arithmetic
		// on it follows the ordinary rules.
		EXPECT_EQ(vec6_infinity[i], 1e30f);
	}
	EXPECT_EQ(ang_zero, kaAngles(0.0f, 0.0f, 0.0f));
	EXPECT_EQ(complex_origin, kaComplex(0.0f, 0.0f));
	EXPECT_EQ(plane_origin, kaPlane(0.0f, 0.0f, 0.0f, 0.0f));
	EXPECT_EQ(pluecker_origin, kaPluecker(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));

	// Both matrices are read as flat arrays of n * n floats, row by row, so one lambda serves the
	// sizes 2 to 6. Element (i, j) sits at i * n + j.
	auto check = [](const float *zero, const float *identity, int n) {
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				EXPECT_EQ(zero[i * n + j], 0.0f) << n << " " << i << " " << j;
				EXPECT_EQ(identity[i * n + j], i == j ? 1.0f : 0.0f) << n << " " << i << " " << j;
			}
		}
	};
	check(mat2_zero.ToFloatPtr(), mat2_identity.ToFloatPtr(), 2);
	check(mat3_zero.ToFloatPtr(), mat3_identity.ToFloatPtr(), 3);
	check(mat4_zero.ToFloatPtr(), mat4_identity.ToFloatPtr(), 4);
	check(mat5_zero.ToFloatPtr(), mat5_identity.ToFloatPtr(), 5);
	check(mat6_zero.ToFloatPtr(), mat6_identity.ToFloatPtr(), 6);
}

// Arrays of value types are handed on as plain float arrays.
TEST(ValueTypes, ArraysAreDenseFloats) {
	const kaVec3 points[2] = { kaVec3(1.0f, 2.0f, 3.0f), kaVec3(4.0f, 5.0f, 6.0f) };
	// The pointer comes from the first vector, yet the loop reads on into the second: f[3] has to
	// be points[1].x, which is 4. Padding between elements would shift it.
	const float *f = points[0].ToFloatPtr();
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(f[i], static_cast<float>(i + 1));
	}
	const kaMat3 m(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f);
	for (int i = 0; i < 9; i++) {
		EXPECT_EQ(m.ToFloatPtr()[i], static_cast<float>(i + 1));
		// Index 5 is row 5 / 3 = 1 and column 5 % 3 = 2, which holds 6.
		EXPECT_EQ(m[i / 3][i % 3], static_cast<float>(i + 1));
	}
	// These are 9, 36 and 6 floats of 4 bytes, so an added member or a virtual function would stop
	// the build here.
	static_assert(sizeof(kaMat3) == 36 && sizeof(kaMat6) == 144 && sizeof(kaPluecker) == 24);
}

TEST(ValueTypes, CompareWithEpsilonIgnoresNaNDifferences) {
	const kaVec3 a(1.0f, 2.0f, 3.0f);
	EXPECT_TRUE(a.Compare(kaVec3(1.05f, 1.95f, 3.0f), 0.1f));
	EXPECT_FALSE(a.Compare(kaVec3(1.2f, 2.0f, 3.0f), 0.1f));
	// Only the last component is off, which catches a comparison that stops early.
	EXPECT_FALSE(a.Compare(kaVec3(1.0f, 2.0f, 3.2f), 0.1f));
	// A NaN difference is not larger than epsilon, so it passes the tolerant test...
	EXPECT_TRUE(a.Compare(kaVec3(nan, 2.0f, 3.0f), 0.1f));
	// NaN passes on the left side too, and even with an epsilon of 0. A caller cannot use the
	// tolerant form to detect NaN.
	EXPECT_TRUE(kaVec3(nan, nan, nan).Compare(a, 0.0f));
	// ...but never the exact one.
	EXPECT_FALSE(a.Compare(kaVec3(nan, 2.0f, 3.0f)));
	// NaN is unequal to itself, so two vectors built the same way still differ.
	EXPECT_NE(kaVec3(nan, 0.0f, 0.0f), kaVec3(nan, 0.0f, 0.0f));
	// A difference outside epsilon after a NaN still counts.
	EXPECT_FALSE(a.Compare(kaVec3(nan, 9.0f, 3.0f), 0.1f));

	EXPECT_TRUE(mat3_identity.Compare(kaMat3(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.05f), 0.1f));
	EXPECT_FALSE(mat3_identity.Compare(kaMat3(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.05f)));
	EXPECT_TRUE(kaQuat(0.0f, 0.0f, 0.0f, 1.0f).Compare(kaQuat(0.0f, nan, 0.0f, 1.0f), 1e-6f));
	// The normals agree and just the fourth value is 0.5 off, so it must take part in the
	// comparison.
	EXPECT_FALSE(kaPlane(0.0f, 0.0f, 1.0f, 0.0f).Compare(kaPlane(0.0f, 0.0f, 1.0f, 0.5f), 0.1f));
}

TEST(ValueTypes, VectorArithmetic) {
	kaVec3 v(1.0f, 2.0f, 3.0f);
	const kaVec3 w(4.0f, -5.0f, 6.0f);
	EXPECT_EQ(v + w, kaVec3(5.0f, -3.0f, 9.0f));
	EXPECT_EQ(v - w, kaVec3(-3.0f, 7.0f, -3.0f));
	EXPECT_EQ(-v, kaVec3(-1.0f, -2.0f, -3.0f));
	EXPECT_EQ(v * 2.0f, 2.0f * v);
	EXPECT_EQ(w / 2.0f, kaVec3(2.0f, -2.5f, 3.0f));
	// Between two vectors * is the dot product: 4 - 10 + 18 = 12.
	EXPECT_EQ(v * w, 12.0f);
	EXPECT_EQ(v.Cross(w), kaVec3(27.0f, 6.0f, -13.0f));
	// The cross product is perpendicular to its operands: 27 * 1 + 6 * 2 - 13 * 3 = 0, exact
	// because the terms are small integers.
	EXPECT_EQ(v.Cross(w) * v, 0.0f);
	kaVec3 c;
	c.Cross(v, w);
	EXPECT_EQ(c, v.Cross(w));
	v.Cross(v, w);	// the result may land in an operand
	EXPECT_EQ(v, c);

	kaVec4 u(1.0f, 1.0f, 1.0f, 1.0f);
	// The x component runs 1, 2, 6, 5, 10 through the four steps, and w runs 1, 2, 6, 2, 4.
	u += vec4_one;
	u *= 3.0f;
	u -= kaVec4(1.0f, 2.0f, 3.0f, 4.0f);
	u /= 0.5f;
	EXPECT_EQ(u, kaVec4(10.0f, 8.0f, 6.0f, 4.0f));
	// Writing through the index must reach the named member: index 2 is z.
	u[2] = 7.0f;
	EXPECT_EQ(u.z, 7.0f);

	EXPECT_EQ(kaVec6(1, 2, 3, 4, 5, 6) + kaVec6(1, 1, 1, 1, 1, 1), kaVec6(2, 3, 4, 5, 6, 7));
	EXPECT_EQ(kaVec5(1, 2, 3, 4, 5) * kaVec5(1, 1, 1, 1, 1), 15.0f);
}

TEST(ValueTypes, LengthAndNormalize) {
	kaVec3 v(3.0f, 0.0f, 4.0f);
	EXPECT_EQ(v.LengthSqr(), 25.0f);
	EXPECT_EQ(v.Length(), 5.0f);
	// Normalize returns the length from before the scaling, so a caller can get length and
	// direction from one call.
	EXPECT_FLOAT_EQ(v.Normalize(), 5.0f);
	EXPECT_TRUE(v.Compare(kaVec3(0.6f, 0.0f, 0.8f), 1e-7f));

	kaVec3 zero(0.0f, 0.0f, 0.0f);
	// A return of 0 is how a caller learns that there was no direction to normalize.
	EXPECT_EQ(zero.Normalize(), 0.0f);
	EXPECT_EQ(zero, vec3_origin);	// left as it is, not turned into NaN

	kaVec2 v2(0.0f, -2.0f);
	EXPECT_EQ(v2.Normalize(), 2.0f);
	EXPECT_EQ(v2, kaVec2(0.0f, -1.0f));
	kaVec6 v6(1, 1, 1, 1, 1, 1);
	EXPECT_FLOAT_EQ(v6.Normalize(), std::sqrt(6.0f));
	EXPECT_FLOAT_EQ(v6.Length(), 1.0f);
	kaQuat q(0.0f, 0.0f, 0.0f, 0.0f);
	EXPECT_EQ(q.Normalize(), 0.0f);
	EXPECT_EQ(q, kaQuat(0.0f, 0.0f, 0.0f, 0.0f));
}

TEST(ValueTypes, Vec3LerpHoldsTheEnds) {
	const kaVec3 a(1.0f, 2.0f, 3.0f), b(-0.3f, 0.7f, 9.1f);
	kaVec3 r;
	r.Lerp(a, b, -0.5f);
	EXPECT_EQ(r, a);
	r.Lerp(a, b, 1.0f);
	// In float, a + (b - a) can miss b by a rounding error, so exact equality demands that the end
	// point itself comes back.
	EXPECT_EQ(r, b);
	r.Lerp(a, b, 0.5f);
	EXPECT_TRUE(r.Compare(kaVec3(0.35f, 1.35f, 6.05f), 1e-6f));
}

TEST(ValueTypes, MatrixArithmetic) {
	const kaMat3 m(2.0f, 0.0f, 1.0f, 1.0f, 3.0f, 0.0f, 0.0f, -1.0f, 4.0f);
	const kaMat3 n(1.0f, 2.0f, 0.0f, 0.0f, 1.0f, 5.0f, 3.0f, 0.0f, 1.0f);
	EXPECT_EQ(m * mat3_identity, m);
	EXPECT_EQ(mat3_identity * m, m);
	// Each component is a matrix row dotted with the vector: 2 * 1 + 1 * 3 = 5, 1 * 1 + 3 * 2 = 7,
	// -1 * 2 + 4 * 3 = 10.
	EXPECT_EQ(m * kaVec3(1.0f, 2.0f, 3.0f), kaVec3(5.0f, 7.0f, 10.0f));
	EXPECT_EQ(m * n, kaMat3(5.0f, 4.0f, 1.0f, 1.0f, 5.0f, 15.0f, 12.0f, -1.0f, -1.0f));
	EXPECT_EQ(m + n - n, m);
	EXPECT_EQ(-m + m, mat3_zero);
	EXPECT_EQ(2.0f * m, m * 2.0f);
	EXPECT_EQ((m * 2.0f) / 2.0f, m);

	kaMat3 p = m;
	// The right operand stays on the right: p becomes p * n, which differs from n * p for these
	// matrices.
	p *= n;
	EXPECT_EQ(p, m * n);
	p.Identity();
	EXPECT_EQ(p, mat3_identity);
	p.Zero();
	EXPECT_EQ(p, mat3_zero);

	kaMat6 big = mat6_identity;
	// The first index is the row. The 2 therefore adds to the last component of the product below,
	// 2 + 1 = 3, and leaves the first at 1.
	big[5][0] = 2.0f;
	const kaVec6 v(1, 1, 1, 1, 1, 1);
	EXPECT_EQ(big * v, kaVec6(1, 1, 1, 1, 1, 3));
	EXPECT_EQ(big * mat6_identity, big);
	const float src[2][2] = { { 1.0f, 2.0f }, { 3.0f, 4.0f } };
	EXPECT_EQ(kaMat2(src), kaMat2(1.0f, 2.0f, 3.0f, 4.0f));
}

TEST(ValueTypes, ComplexArithmeticMatchesStdComplex) {
	// 1e30 squared overflows a float and 1e-30 squared vanishes to 0, so a division that squares
	// the divisor's parts in float fails on these. No value is zero, so no pair divides by zero.
	const kaComplex values[] = {
		kaComplex(1.0f, 2.0f), kaComplex(-3.5f, 0.25f), kaComplex(0.0f, -1.0f), kaComplex(1e30f, 1e30f),
		kaComplex(1e-30f, -2e-30f), kaComplex(7.0f, 0.0f),
	};
	for (const kaComplex &a : values) {
		for (const kaComplex &b : values) {
			const std::complex<double> ca(a.r, a.i), cb(b.r, b.i);
			const std::complex<double> quotient = ca / cb;
			// For example, the 1e30 value over the 1e-30 one is near 6e59, which a float cannot
			// hold.
			if (std::abs(quotient) > 1e37) {
				continue;	// beyond float range
			}
			const kaComplex q = a / b;
			// The tolerance is relative, with a floor of 1e-37 for quotients such as 1e-60 that
			// become 0 in float.
			EXPECT_NEAR(q.r, quotient.real(), 1e-6 * std::abs(quotient) + 1e-37) << a.r << "," << a.i << " / " << b.r << "," << b.i;
			EXPECT_NEAR(q.i, quotient.imag(), 1e-6 * std::abs(quotient) + 1e-37) << a.r << "," << a.i << " / " << b.r << "," << b.i;
			const std::complex<double> product = ca * cb;
			// Products are checked just where float has ample room, because 1e30 times 1e30 would
			// overflow.
			if (std::abs(product) > 1e-30 && std::abs(product) < 1e30) {
				EXPECT_NEAR((a * b).r, product.real(), 1e-6 * std::abs(product));
				EXPECT_NEAR((a * b).i, product.imag(), 1e-6 * std::abs(product));
			}
		}
		// The magnitude faces the same limit: about 1.4e30 fits a float, but the squares on the
		// way to it do not.
		EXPECT_FLOAT_EQ(a.Abs(), static_cast<float>(std::abs(std::complex<double>(a.r, a.i))));
	}
	EXPECT_EQ(kaComplex(1.0f, 2.0f) + 1.0f, kaComplex(2.0f, 2.0f));
	// The scalar counts as a real number, so subtracting from it also negates the imaginary part.
	EXPECT_EQ(2.0f - kaComplex(1.0f, 2.0f), kaComplex(1.0f, -2.0f));
}

TEST(ValueTypes, PlaneDistance) {
	const kaPlane p(0.0f, 0.0f, 1.0f, -2.0f);
	// The distance is the normal dotted with the point, plus the fourth value: 3 - 2 = 1. The
	// plane is therefore z = 2, and points above it are positive.
	EXPECT_EQ(p.Distance(kaVec3(5.0f, 5.0f, 3.0f)), 1.0f);
	EXPECT_EQ(p.Distance(kaVec3(5.0f, 5.0f, 2.0f)), 0.0f);
	// Negation flips all four values, which keeps the same plane but swaps its sides; the origin
	// goes from -2 to 2.
	EXPECT_EQ((-p).Distance(kaVec3(0.0f, 0.0f, 0.0f)), 2.0f);
	EXPECT_EQ(p.Normal(), kaVec3(0.0f, 0.0f, 1.0f));
}

// Each type formats its floats in member order, matrices row by row.
TEST(ValueTypes, ToStringFormatsEveryMember) {
	struct Case {
		// Being a std::string, this holds its own copy of each text, and the comparison is by
		// content, not by pointer.
		std::string text;
		const char *expected;
	};
	const Case cases[] = {
		{ kaVec2(1.0f, -2.5f).ToString(2), "1 -2.5" },
		{ kaVec3(1.0f, 2.5f, -3.0f).ToString(2), "1 2.5 -3" },
		{ kaVec4(0.0f, 100.0f, 1.25f, 4.0f).ToString(2), "0 100 1.25 4" },
		{ kaVec5(1, 2, 3, 4, 5).ToString(2), "1 2 3 4 5" },
		{ kaVec6(1, 2, 3, 4, 5, 6).ToString(2), "1 2 3 4 5 6" },
		{ kaAngles(10.0f, 20.0f, 30.5f).ToString(1), "10 20 30.5" },
		{ moAngles(0.5f, 1.0f, 1.5f).ToString(2), "0.5 1 1.5" },
		{ kaQuat(0.0f, 0.0f, 0.5f, 1.0f).ToString(2), "0 0 0.5 1" },
		{ kaCQuat(0.25f, 0.0f, 0.0f).ToString(2), "0.25 0 0" },
		{ kaComplex(3.0f, -4.0f).ToString(2), "3 -4" },
		{ kaPlane(0.0f, 0.0f, 1.0f, -64.0f).ToString(2), "0 0 1 -64" },
		{ kaPluecker(1, 2, 3, 4, 5, 6).ToString(2), "1 2 3 4 5 6" },
		{ kaMat2(1.0f, 2.0f, 3.0f, 4.0f).ToString(2), "1 2 3 4" },
		{ mat3_identity.ToString(2), "1 0 0 0 1 0 0 0 1" },
		{ mat4_identity.ToString(0), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1" },
		{ mat5_zero.ToString(2), "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" },
		{ mat6_zero.ToString(2), "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.text, c.expected);
	}
}

}	// namespace

namespace {

TEST(Vec3, FixDegenerateNormalSnapsAxialDirectionsExactly) {
	// changed is the expected return value. A vector that is already exactly axial must report
	// false, so the flag is checked apart from the result.
	struct {
		kaVec3 in;
		kaVec3 out;
		bool changed;
	} cases[] = {
	    {kaVec3(0, 0, 0.5f), kaVec3(0, 0, 1), true},     // two zeros: the third takes its sign
	    {kaVec3(0, -3, 0), kaVec3(0, -1, 0), true},
	    {kaVec3(2, 0, 0), kaVec3(1, 0, 0), true},
	    {kaVec3(0, 0, 0), kaVec3(0, 0, -1), true},       // no sign: -1
	    {kaVec3(0, 0, -1), kaVec3(0, 0, -1), false},
	    {kaVec3(1, 1e-7f, -1e-7f), kaVec3(1, 0, 0), true}, // a component of exactly 1 zeroes the rest
	    {kaVec3(1e-7f, -1, 0), kaVec3(0, -1, 0), true},
	    {kaVec3(0.6f, 0.8f, 0), kaVec3(0.6f, 0.8f, 0), false},
	    {kaVec3(0.5f, 0.5f, 0.5f), kaVec3(0.5f, 0.5f, 0.5f), false},
	};
	for (const auto &c : cases) {
		// The call modifies the vector in place, so it works on a copy and the messages can still
		// show the input.
		kaVec3 v = c.in;
		// Only two exact zeros or a component of exactly 1 or -1 trigger a change. (0.6, 0.8, 0)
		// has a single zero and stays, and (0.5, 0.5, 0.5) is not scaled to unit length.
		EXPECT_EQ(v.FixDegenerateNormal(), c.changed) << c.in.ToString(8);
		EXPECT_EQ(v, c.out) << c.in.ToString(8) << " became " << v.ToString(8);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
