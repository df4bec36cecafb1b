/*
 * Implements single-precision complex arithmetic as small inline value operations. The compound
 * operators with a complex operand go through the binary ones, so both forms share one formula.
 * Real operands act on the parts directly, except as a dividend, which is first widened to a
 * complex number. Indexing and ToFloatPtr treat the two parts as a float array, which rests on
 * their order and the size assert.
 */
#pragma once

#include <cmath>
#include <type_traits>

#include "lib/Lib.h"

class kaComplex {
public:
	float r;	// real part
	float i;	// imaginary part

	// A local declared without an initializer has both parts unset, so Set or Zero must come
	// before the first read.
	kaComplex() = default;
	constexpr kaComplex(const float r, const float i) : r(r), i(i) {}

	void Set(const float r, const float i) { this->r = r; this->i = i; }
	void Zero() { r = i = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 2); return (&r)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 2); return (&r)[index]; }

	kaComplex operator-() const { return kaComplex(-r, -i); }
	kaComplex operator+(const kaComplex &a) const { return kaComplex(r + a.r, i + a.i); }
	kaComplex operator-(const kaComplex &a) const { return kaComplex(r - a.r, i - a.i); }
	kaComplex operator*(const kaComplex &a) const { return kaComplex(r * a.r - i * a.i, i * a.r + r * a.i); }
	// Scaled by the larger part of the divisor (Smith's method), so that squaring it cannot
	// overflow or underflow where the quotient itself is representable.
	kaComplex operator/(const kaComplex &a) const {
		// (1 + 2i) / (3 + 4i) takes the second branch: s = 0.75, t = 1 / 6.25 = 0.16, result 0.44
		// + 0.08i. A zero divisor takes the first, where 0 / 0 makes both parts NaN.
		if (std::fabs(a.r) >= std::fabs(a.i)) {
			const float s = a.i / a.r;
			const float t = 1.0f / (a.r + s * a.i);
			return kaComplex((r + s * i) * t, (i - s * r) * t);
		}
		const float s = a.r / a.i;
		const float t = 1.0f / (s * a.r + a.i);
		return kaComplex((r * s + i) * t, (i * s - r) * t);
	}
	kaComplex operator+(const float a) const { return kaComplex(r + a, i); }
	kaComplex operator-(const float a) const { return kaComplex(r - a, i); }
	kaComplex operator*(const float a) const { return kaComplex(r * a, i * a); }
	kaComplex operator/(const float a) const { return kaComplex(r / a, i / a); }
	kaComplex &operator+=(const kaComplex &a) { *this = *this + a; return *this; }
	kaComplex &operator-=(const kaComplex &a) { *this = *this - a; return *this; }
	// The product is complete before it is stored, so z *= z reads the old parts throughout.
	kaComplex &operator*=(const kaComplex &a) { *this = *this * a; return *this; }
	kaComplex &operator/=(const kaComplex &a) { *this = *this / a; return *this; }
	kaComplex &operator+=(const float a) { r += a; return *this; }
	kaComplex &operator-=(const float a) { r -= a; return *this; }
	// The factor is a copy, so z *= z.r still scales i by the old r.
	kaComplex &operator*=(const float a) { r *= a; i *= a; return *this; }
	kaComplex &operator/=(const float a) { r /= a; i /= a; return *this; }
	friend kaComplex operator+(const float a, const kaComplex &b) { return kaComplex(a + b.r, b.i); }
	// The imaginary part changes sign: 1 - (2 + 3i) is -1 - 3i.
	friend kaComplex operator-(const float a, const kaComplex &b) { return kaComplex(a - b.r, -b.i); }
	friend kaComplex operator*(const float a, const kaComplex &b) { return kaComplex(a * b.r, a * b.i); }
	friend kaComplex operator/(const float a, const kaComplex &b) { return kaComplex(a, 0.0f) / b; }

	// A NaN part makes a number unequal even to itself, while 0 and -0 match.
	bool Compare(const kaComplex &a) const { return r == a.r && i == a.i; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaComplex &a, const float epsilon) const {
		// A difference of exactly epsilon still passes.
		if (std::fabs(r - a.r) > epsilon) {
			return false;
		}
		if (std::fabs(i - a.i) > epsilon) {
			return false;
		}
		return true;
	}
	bool operator==(const kaComplex &a) const { return Compare(a); }
	bool operator!=(const kaComplex &a) const { return !Compare(a); }

	// The modulus, without overflow for large parts.
	float Abs() const { return std::hypot(r, i); }

	int GetDimension() const { return 2; }
	const float *ToFloatPtr() const { return &r; }
	float *ToFloatPtr() { return &r; }
	const char *ToString(int precision = 2) const;
};

static_assert(sizeof(kaComplex) == 2 * sizeof(float));
static_assert(std::is_standard_layout_v<kaComplex> && std::is_trivially_copyable_v<kaComplex>);

extern kaComplex complex_origin;
