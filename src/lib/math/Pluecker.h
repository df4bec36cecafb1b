#pragma once

#include <cmath>
#include <type_traits>

#include "lib/Lib.h"

class kaPlane;
class kaVec3;

/*
	A line in six Pluecker coordinates. The line from s to e has p[0] = s.x*e.y - e.x*s.y,
	p[1] = s.x*e.z - e.x*s.z, p[2] = s.x - e.x, p[3] = s.y*e.z - e.y*s.z, p[4] = s.z - e.z,
	p[5] = e.y - s.y: its direction e - s is (-p[2], p[5], -p[4]) and s x e is (p[3], -p[1], p[0]).
*/
class kaPluecker {
public:
	float p[6];

	kaPluecker() = default;
	constexpr kaPluecker(const float a1, const float a2, const float a3, const float a4, const float a5, const float a6)
		: p{ a1, a2, a3, a4, a5, a6 } {}
	explicit kaPluecker(const float *a) {
		for (int i = 0; i < 6; i++) {
			p[i] = a[i];
		}
	}

	void Set(const float a1, const float a2, const float a3, const float a4, const float a5, const float a6) {
		*this = kaPluecker(a1, a2, a3, a4, a5, a6);
	}
	void Zero() {
		for (float &v : p) {
			v = 0.0f;
		}
	}

	float operator[](int index) const { kaAssert(index >= 0 && index < 6); return p[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 6); return p[index]; }

	kaPluecker operator-() const { return kaPluecker(-p[0], -p[1], -p[2], -p[3], -p[4], -p[5]); }
	kaPluecker operator+(const kaPluecker &a) const {
		return kaPluecker(p[0] + a.p[0], p[1] + a.p[1], p[2] + a.p[2], p[3] + a.p[3], p[4] + a.p[4], p[5] + a.p[5]);
	}
	kaPluecker operator-(const kaPluecker &a) const {
		return kaPluecker(p[0] - a.p[0], p[1] - a.p[1], p[2] - a.p[2], p[3] - a.p[3], p[4] - a.p[4], p[5] - a.p[5]);
	}
	kaPluecker operator*(const float a) const {
		return kaPluecker(p[0] * a, p[1] * a, p[2] * a, p[3] * a, p[4] * a, p[5] * a);
	}
	kaPluecker operator/(const float a) const {
		return kaPluecker(p[0] / a, p[1] / a, p[2] / a, p[3] / a, p[4] / a, p[5] / a);
	}
	kaPluecker &operator+=(const kaPluecker &a) { *this = *this + a; return *this; }
	kaPluecker &operator-=(const kaPluecker &a) { *this = *this - a; return *this; }
	kaPluecker &operator*=(const float a) { *this = *this * a; return *this; }
	kaPluecker &operator/=(const float a) { *this = *this / a; return *this; }
	friend kaPluecker operator*(const float a, const kaPluecker &b) { return b * a; }

	bool Compare(const kaPluecker &a) const {
		for (int i = 0; i < 6; i++) {
			if (p[i] != a.p[i]) {
				return false;
			}
		}
		return true;
	}
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaPluecker &a, const float epsilon) const {
		for (int i = 0; i < 6; i++) {
			if (std::fabs(p[i] - a.p[i]) > epsilon) {
				return false;
			}
		}
		return true;
	}
	bool operator==(const kaPluecker &a) const { return Compare(a); }
	bool operator!=(const kaPluecker &a) const { return !Compare(a); }

	void FromLine(const kaVec3 &start, const kaVec3 &end);
	// The line through start along dir: the same as FromLine(start, start + dir) up to rounding.
	void FromRay(const kaVec3 &start, const kaVec3 &dir);
	// The line where two planes meet; false when they are parallel (the coordinates are
	// written anyway).
	bool FromPlanes(const kaPlane &p1, const kaPlane &p2);
	// Permuted inner product: its sign tells on which side of each other two lines pass.
	float PermutedInnerProduct(const kaPluecker &a) const {
		return p[0] * a.p[4] + p[1] * a.p[5] + p[2] * a.p[3] + p[4] * a.p[0] + p[5] * a.p[1] + p[3] * a.p[2];
	}
	// Squared distance between the two lines; -1 when a line has no direction, or the lines
	// are parallel and their direction vanishes in float.
	float Distance3DSqr(const kaPluecker &a) const;

	int GetDimension() const { return 6; }
	const float *ToFloatPtr() const { return p; }
	float *ToFloatPtr() { return p; }
	const char *ToString(int precision = 2) const;
};

static_assert(sizeof(kaPluecker) == 6 * sizeof(float));
static_assert(std::is_standard_layout_v<kaPluecker> && std::is_trivially_copyable_v<kaPluecker>);

extern kaPluecker pluecker_origin;
