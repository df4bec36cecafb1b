/*
 * Provides the stateless scalar and vector maths behind kaMath: packing floats into small bit
 * formats, polar conversion, barycentric interpolation, fast sine and cosine, interpolation,
 * decibels and basic vector operations. Results depend only on the arguments, and the one piece of
 * shared state is a flag that none of the functions here read. FloatToBits calls BitsToFloat to
 * learn the limits of a format before packing, and both trigonometric approximations share one
 * range reduction. Angles are in radians throughout.
 */
#include "lib/math/Math.h"

#include <bit>
#include <cstdint>

bool kaMath::initialized = false;

// Only raises the flag; the constants are constexpr, so no function here has to wait for this
// call.
void kaMath::Init() {
	initialized = true;
}

// The fields are assembled in unsigned arithmetic so that no mix of arguments can overflow a
// signed shift.
float kaMath::BitsToFloat(int bits, int exponentBits, int mantissaBits) {
	static const int exponentSign[2] = { 1, -1 };
	kaAssert(exponentBits >= 1 && exponentBits <= 8 && mantissaBits >= 0 && mantissaBits <= 23);

	const int M = mantissaBits;
	const int E = exponentBits;
	const uint32_t magnitudeMask = (1u << (E - 1)) - 1u;

	// The mask drops the higher fields, and also the copies of the sign bit that shifting a
	// negative int brings in.
	const int magnitude = static_cast<int>(static_cast<uint32_t>(bits >> M) & magnitudeMask);
	const int exponent = exponentSign[(bits >> (M + E - 1)) & 1] * magnitude;
	const uint32_t sign = static_cast<uint32_t>(bits >> (M + E)) & 1u;
	const uint32_t mantissa = (static_cast<uint32_t>(bits) & ((1u << M) - 1u)) << (23 - M);
	// Rebias for IEEE. With E = 8 a stored exponent of -127 gives a biased field of 0, so the
	// result is zero or denormal.
	const uint32_t biased = static_cast<uint32_t>(exponent + 127) & 0xFFu;

	return std::bit_cast<float>((sign << 31) | (biased << 23) | mantissa);
}

// Clamps f to the range of the format, then repacks its IEEE fields, cutting off surplus mantissa
// bits without rounding. With E = 5 and M = 10, -0.75 is -1.5 * 2^-1: mantissa 512, magnitude 1,
// both sign bits set, so 512 + 1024 + 16384 + 32768 = 50688.
int kaMath::FloatToBits(float f, int exponentBits, int mantissaBits) {
	kaAssert(exponentBits >= 1 && exponentBits <= 8 && mantissaBits >= 0 && mantissaBits <= 23);

	const int M = mantissaBits;
	const int E = exponentBits;
	const uint32_t magnitudeMask = (1u << (E - 1)) - 1u;
	const uint32_t exponentSignBit = 1u << (M + E - 1);
	const uint32_t signBit = 1u << (M + E);

	// Largest magnitude: positive exponent, all magnitude and mantissa bits set.
	const uint32_t maxBits = (magnitudeMask << M) | ((1u << M) - 1u);
	// Decoding the limits keeps them in step with BitsToFloat; E = 5 and M = 10 give 65504.
	const float maxValue = BitsToFloat(static_cast<int>(maxBits), E, M);
	// Smallest magnitude: negative exponent one short of the largest, lowest mantissa bit set.
	// The mask keeps a one-bit exponent field from spilling into the sign bits.
	const uint32_t minBits = exponentSignBit | (((magnitudeMask - 1u) & magnitudeMask) << M) | 1u;
	const float minValue = BitsToFloat(static_cast<int>(minBits), E, M);

	// The format has no code for zero here: 0.0f and -0.0f both pass this test and become the
	// smallest positive value. Infinities clamp to the largest magnitude, while NaN fails both
	// comparisons and goes on to the packing below.
	if (f >= 0.0f) {
		if (f >= maxValue) {
			return static_cast<int>(maxBits);
		}
		if (f <= minValue) {
			return static_cast<int>(minBits);
		}
	} else if (f < 0.0f) {
		if (f <= -maxValue) {
			return static_cast<int>(maxBits | signBit);
		}
		if (f >= -minValue) {
			return static_cast<int>(minBits | signBit);
		}
	}

	const uint32_t ieee = std::bit_cast<uint32_t>(f);
	const int exponent = static_cast<int>((ieee >> 23) & 0xFFu) - 127;
	const uint32_t negativeExponent = exponent < 0 ? 1u : 0u;
	const uint32_t magnitude = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent) & magnitudeMask;
	const uint32_t mantissa = (ieee & 0x7FFFFFu) >> (23 - M);
	const uint32_t sign = ieee >> 31;

	return static_cast<int>(mantissa | (magnitude << M) | (negativeExponent << (M + E - 1)) | (sign << (M + E)));
}

// Taking polar by value lets a caller pass the same vector as input and output.
void kaMath::ArtesianFromPolar(kaVec3 &cartesian, kaVec3 polar) {
	float sinAzimuth, cosAzimuth, sinInclination, cosInclination;
	sincosf(polar.y, &sinAzimuth, &cosAzimuth);
	sincosf(polar.z, &sinInclination, &cosInclination);
	cartesian.x = polar.x * cosAzimuth * sinInclination;
	cartesian.y = polar.x * sinAzimuth * sinInclination;
	cartesian.z = polar.x * cosInclination;
}

void kaMath::PolarFromArtesian(kaVec3 &polar, kaVec3 cartesian) {
	const float planar = cartesian.x * cartesian.x + cartesian.y * cartesian.y;
	polar.x = std::sqrt(planar + cartesian.z * cartesian.z);
	polar.y = std::atan2(cartesian.y, cartesian.x);
	// Using atan2 instead of acos(z / radius) avoids dividing by a zero radius and keeps the
	// inclination within [0, pi].
	polar.z = std::atan2(std::sqrt(planar), cartesian.z);
}

// The area is signed: positive when a, b, c run counterclockwise seen from the tip of normal,
// negative otherwise. It is the true area only for a unit normal.
float kaMath::BarycentricTriangleArea(const kaVec3 &normal, const kaVec3 &a, const kaVec3 &b, const kaVec3 &c) {
	const kaVec3 cross = (b - a).Cross(c - a);
	return 0.5f * (normal * cross);
}

// Each weight is the area of the triangle formed by replacing one corner with the point. The area
// argument must be non-zero and measured with the same normal and winding, or the weights do not
// sum to 1. A point outside the triangle gets a negative weight, so the coordinates extrapolate.
void kaMath::BarycentricEvaluate(kaVec2 &out, const kaVec3 &point, const kaVec3 &normal, const float area,
		const kaVec3 corners[3], const kaVec2 cornerSt[3]) {
	const float w0 = BarycentricTriangleArea(normal, point, corners[1], corners[2]) / area;
	const float w1 = BarycentricTriangleArea(normal, corners[0], point, corners[2]) / area;
	const float w2 = BarycentricTriangleArea(normal, corners[0], corners[1], point) / area;

	out.x = w0 * cornerSt[0].x + w1 * cornerSt[1].x + w2 * cornerSt[2].x;
	out.y = w0 * cornerSt[0].y + w1 * cornerSt[1].y + w2 * cornerSt[2].y;
}

namespace {

// Into [0, 2pi); a value that is not finite is left for the polynomial to turn into NaN.
float ReduceTurn(float a) {
	if (a < 0.0f || a >= kaMath::TWO_PI) {
		// Floor, unlike truncation, also lifts negative angles: -pi/2 gives floor(-0.25) = -1 and
		// becomes 3pi/2.
		a -= std::floor(a / kaMath::TWO_PI) * kaMath::TWO_PI;
	}
	return a;
}

} // namespace

// Abramowitz and Stegun 4.3.97 and 4.3.99 over [0, pi/2].
float kaMath::Sin16(float a) {
	a = ReduceTurn(a);
	// Fold into [-pi/2, pi/2] without changing the sine: 5pi/6 becomes pi/6, while 7pi/6 and
	// 11pi/6 both become -pi/6.
	if (a < PI) {
		if (a > HALF_PI) {
			a = PI - a;
		}
	} else if (a > PI + HALF_PI) {
		a = a - TWO_PI;
	} else {
		a = PI - a;
	}
	const float s = a * a;
	return a * (((((-2.39e-08f * s + 2.7526e-06f) * s - 1.98409e-04f) * s + 8.3333315e-03f) * s - 1.666666664e-01f) * s +
	            1.0f);
}

float kaMath::Cos16(float a) {
	a = ReduceTurn(a);
	float d;
	// The polynomial sees only a * a and cannot carry a sign, so d holds it: 2pi/3 folds to pi/3
	// with d = -1, giving -0.5.
	if (a < PI) {
		if (a > HALF_PI) {
			a = PI - a;
			d = -1.0f;
		} else {
			d = 1.0f;
		}
	} else if (a > PI + HALF_PI) {
		a = a - TWO_PI;
		d = 1.0f;
	} else {
		a = a - PI;
		d = -1.0f;
	}
	const float s = a * a;
	return d * (((((-2.605e-07f * s + 2.47609e-05f) * s - 1.3888397e-03f) * s + 4.16666418e-02f) * s - 4.999999963e-01f) *
	                s +
	            1.0f);
}

float kaMath::Lerp(const kaVec2 &range, const float frac) {
	return Lerp(range.x, range.y, frac);
}

// The ends are returned as they are, not recomputed, so they come out exact.
float kaMath::Lerp(const float from, const float to, const float frac) {
	if (frac >= 1.0f) {
		return to;
	}
	if (frac <= 0.0f) {
		return from;
	}
	return from + frac * (to - from);
}

float kaMath::MidPointLerp(const float start, const float mid, const float end, const float frac) {
	// Two linear pieces meet at mid when frac is 0.5; with 0, 10 and 40 as the points, frac 0.75
	// gives t = 0.5 and 25.
	if (frac < 0.5f) {
		const float t = 2.0f * frac;
		if (t <= 0.0f) {
			return start;
		}
		return start + (mid - start) * t;
	}
	const float t = 2.0f * (frac - 0.5f);
	if (t >= 1.0f) {
		return end;
	}
	if (t <= 0.0f) {
		return mid;
	}
	return mid + (end - mid) * t;
}

// Six decibels per doubling; below -60 dB counts as silence.
float kaMath::dBToScale(const float dB) {
	if (dB < -60.0f) {
		return 0.0f;
	}
	// The factor is 1/6, so -12 dB gives 2^-2 = 0.25.
	return std::exp2(dB * 0.16666667f);
}

float kaMath::ScaleToDb(const float scale) {
	if (scale <= 0.0f) {
		return -60.0f;
	}
	// Dividing by ln 2 turns the natural logarithm into base 2, so 0.5 gives -6. Small positive
	// scales are not held at -60: 2^-20 gives -120, which dBToScale maps back to 0.
	return std::log(scale) * 6.0f / 0.6931472f;
}

float kaMath::Distance(kaVec3 a, kaVec3 b) {
	return std::sqrt(DistanceSquared(a, b));
}

// Enough on its own for comparing distances, without the square root.
float kaMath::DistanceSquared(kaVec3 a, kaVec3 b) {
	const float dx = b.x - a.x;
	const float dy = b.y - a.y;
	const float dz = b.z - a.z;
	return dx * dx + dy * dy + dz * dz;
}

kaVec3 kaMath::CrossProduct(const kaVec3 &a, const kaVec3 &b) {
	return kaVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

kaVec3 kaMath::CreateVector(const float x, const float y, const float z) {
	return kaVec3(x, y, z);
}

kaVec4 kaMath::CreateVector(const float x, const float y, const float z, const float w) {
	return kaVec4(x, y, z, w);
}

// Expects a unit n, whose sign does not matter: v = (1, -1, 0) and n = (0, 1, 0) have dot product
// -1, giving (1, 1, 0).
kaVec3 kaMath::ReflectVector(kaVec3 v, kaVec3 n) {
	return v - n * (2.0f * (v * n));
}
