#pragma once

#include <cmath>
#include <type_traits>

#include "lib/Lib.h"
#include "lib/math/Matrix.h"
#include "lib/math/Rotation.h"
#include "lib/math/Vector.h"

class kaAngles;
class kaCQuat;

class kaQuat {
public:
	float x;
	float y;
	float z;
	float w;

	kaQuat() = default;
	constexpr kaQuat(const float x, const float y, const float z, const float w) : x(x), y(y), z(z), w(w) {}

	void Set(const float x, const float y, const float z, const float w) {
		this->x = x; this->y = y; this->z = z; this->w = w;
	}

	float operator[](int index) const { kaAssert(index >= 0 && index < 4); return (&x)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 4); return (&x)[index]; }

	kaQuat operator-() const { return kaQuat(-x, -y, -z, -w); }
	kaQuat operator*(const float a) const { return kaQuat(x * a, y * a, z * a, w * a); }
	kaQuat operator/(const float a) const { return kaQuat(x / a, y / a, z / a, w / a); }
	kaQuat operator+(const kaQuat &a) const { return kaQuat(x + a.x, y + a.y, z + a.z, w + a.w); }
	kaQuat operator-(const kaQuat &a) const { return kaQuat(x - a.x, y - a.y, z - a.z, w - a.w); }
	kaQuat &operator+=(const kaQuat &a) { *this = *this + a; return *this; }
	kaQuat &operator-=(const kaQuat &a) { *this = *this - a; return *this; }
	kaQuat &operator*=(const float a) { *this = *this * a; return *this; }
	kaQuat &operator/=(const float a) { *this = *this / a; return *this; }
	friend kaQuat operator*(const float a, const kaQuat &b) { return b * a; }

	bool Compare(const kaQuat &a) const { return x == a.x && y == a.y && z == a.z && w == a.w; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaQuat &a, const float epsilon) const {
		if (std::fabs(x - a.x) > epsilon) {
			return false;
		}
		if (std::fabs(y - a.y) > epsilon) {
			return false;
		}
		if (std::fabs(z - a.z) > epsilon) {
			return false;
		}
		if (std::fabs(w - a.w) > epsilon) {
			return false;
		}
		return true;
	}
	bool operator==(const kaQuat &a) const { return Compare(a); }
	bool operator!=(const kaQuat &a) const { return !Compare(a); }

	float Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }
	// Scales to unit length and returns the old length; a zero quaternion is left as it is.
	float Normalize() {
		const float sqrLength = x * x + y * y + z * z + w * w;
		if (sqrLength == 0.0f) {
			return 0.0f;
		}
		const float invLength = 1.0f / std::sqrt(sqrLength);
		*this *= invLength;
		return invLength * sqrLength;
	}

	// Spherical interpolation along the shorter arc; stores the result here and returns it.
	// from and to may be this object.
	kaQuat &Slerp(const kaQuat &from, const kaQuat &to, float t);

	kaAngles ToAngles() const;
	kaRotation ToRotation() const;
	kaMat3 ToMat3() const;
	kaMat4 ToMat4() const;
	// Drops w after flipping the quaternion to the form with w >= 0 (the same rotation).
	kaCQuat ToCQuat() const;
	// The unit axis times the half angle in radians (not the full angle of the other forms).
	kaVec3 ToAngularVelocity() const;

	int GetDimension() const { return 4; }
	const float *ToFloatPtr() const { return &x; }
	float *ToFloatPtr() { return &x; }
	const char *ToString(int precision = 2) const;
};

// A unit quaternion without its w, which is rebuilt as the non-negative root.
class kaCQuat {
public:
	float x;
	float y;
	float z;

	kaCQuat() = default;
	constexpr kaCQuat(const float x, const float y, const float z) : x(x), y(y), z(z) {}

	void Set(const float x, const float y, const float z) { this->x = x; this->y = y; this->z = z; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 3); return (&x)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 3); return (&x)[index]; }

	bool Compare(const kaCQuat &a) const { return x == a.x && y == a.y && z == a.z; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaCQuat &a, const float epsilon) const {
		if (std::fabs(x - a.x) > epsilon) {
			return false;
		}
		if (std::fabs(y - a.y) > epsilon) {
			return false;
		}
		if (std::fabs(z - a.z) > epsilon) {
			return false;
		}
		return true;
	}
	bool operator==(const kaCQuat &a) const { return Compare(a); }
	bool operator!=(const kaCQuat &a) const { return !Compare(a); }

	// The full quaternion with w rebuilt as the non-negative root; every conversion goes
	// through it.
	kaQuat ToQuat() const;
	kaAngles ToAngles() const;
	kaRotation ToRotation() const;
	kaMat3 ToMat3() const;
	kaMat4 ToMat4() const;

	int GetDimension() const { return 3; }
	const float *ToFloatPtr() const { return &x; }
	float *ToFloatPtr() { return &x; }
	const char *ToString(int precision = 2) const;
};

static_assert(sizeof(kaQuat) == 4 * sizeof(float));
static_assert(sizeof(kaCQuat) == 3 * sizeof(float));
static_assert(std::is_standard_layout_v<kaQuat> && std::is_trivially_copyable_v<kaQuat>);
static_assert(std::is_standard_layout_v<kaCQuat> && std::is_trivially_copyable_v<kaCQuat>);
