#pragma once

#include <cmath>
#include <type_traits>

#include "lib/math/Vector.h"

// The plane a·x + b·y + c·z + d = 0; (a, b, c) is its normal.
class kaPlane {
public:
	float a;
	float b;
	float c;
	float d;

	kaPlane() = default;
	constexpr kaPlane(const float a, const float b, const float c, const float d) : a(a), b(b), c(c), d(d) {}

	void Set(const float a, const float b, const float c, const float d) {
		this->a = a; this->b = b; this->c = c; this->d = d;
	}
	void Zero() { a = b = c = d = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 4); return (&a)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 4); return (&a)[index]; }

	kaPlane operator-() const { return kaPlane(-a, -b, -c, -d); }
	kaPlane operator+(const kaPlane &p) const { return kaPlane(a + p.a, b + p.b, c + p.c, d + p.d); }
	kaPlane operator-(const kaPlane &p) const { return kaPlane(a - p.a, b - p.b, c - p.c, d - p.d); }
	kaPlane operator*(const float f) const { return kaPlane(a * f, b * f, c * f, d * f); }
	kaPlane operator/(const float f) const { return kaPlane(a / f, b / f, c / f, d / f); }
	kaPlane &operator+=(const kaPlane &p) { *this = *this + p; return *this; }
	kaPlane &operator-=(const kaPlane &p) { *this = *this - p; return *this; }
	kaPlane &operator*=(const float f) { *this = *this * f; return *this; }
	kaPlane &operator/=(const float f) { *this = *this / f; return *this; }
	friend kaPlane operator*(const float f, const kaPlane &p) { return p * f; }

	bool Compare(const kaPlane &p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaPlane &p, const float epsilon) const {
		for (int i = 0; i < 4; i++) {
			if (std::fabs((*this)[i] - p[i]) > epsilon) {
				return false;
			}
		}
		return true;
	}
	bool operator==(const kaPlane &p) const { return Compare(p); }
	bool operator!=(const kaPlane &p) const { return !Compare(p); }

	kaVec3 Normal() const { return kaVec3(a, b, c); }
	void SetNormal(const kaVec3 &normal) { a = normal.x; b = normal.y; c = normal.z; }
	// Signed distance of a point for a unit normal: positive on the side the normal points to.
	float Distance(const kaVec3 &v) const { return a * v.x + b * v.y + c * v.z + d; }

	int GetDimension() const { return 4; }
	const float *ToFloatPtr() const { return &a; }
	float *ToFloatPtr() { return &a; }
	const char *ToString(int precision = 2) const;
};

static_assert(sizeof(kaPlane) == 4 * sizeof(float));
static_assert(std::is_standard_layout_v<kaPlane> && std::is_trivially_copyable_v<kaPlane>);

extern kaPlane plane_origin;
