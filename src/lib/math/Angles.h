#pragma once

#include <cmath>
#include <type_traits>

#include "lib/Lib.h"
#include "lib/math/Matrix.h"
#include "lib/math/Quat.h"
#include "lib/math/Rotation.h"
#include "lib/math/Vector.h"

// Pitch, yaw and roll; kaAngles holds degrees and moAngles radians, with the same arithmetic.
template <class T>
class kaEulerAngles {
public:
	float pitch;
	float yaw;
	float roll;

	kaEulerAngles() = default;
	constexpr kaEulerAngles(const float pitch, const float yaw, const float roll) : pitch(pitch), yaw(yaw), roll(roll) {}

	void Set(const float pitch, const float yaw, const float roll) {
		this->pitch = pitch; this->yaw = yaw; this->roll = roll;
	}
	void Zero() { pitch = yaw = roll = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 3); return (&pitch)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 3); return (&pitch)[index]; }

	T operator-() const { return T(-pitch, -yaw, -roll); }
	T operator*(const float a) const { return T(pitch * a, yaw * a, roll * a); }
	T operator/(const float a) const { return T(pitch / a, yaw / a, roll / a); }
	T operator+(const T &a) const { return T(pitch + a.pitch, yaw + a.yaw, roll + a.roll); }
	T operator-(const T &a) const { return T(pitch - a.pitch, yaw - a.yaw, roll - a.roll); }
	T &operator+=(const T &a) { return Self() = *this + a; }
	T &operator-=(const T &a) { return Self() = *this - a; }
	T &operator*=(const float a) { return Self() = *this * a; }
	T &operator/=(const float a) { return Self() = *this / a; }
	friend T operator*(const float a, const T &b) { return b * a; }

	bool Compare(const T &a) const { return pitch == a.pitch && yaw == a.yaw && roll == a.roll; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const T &a, const float epsilon) const {
		return !(std::fabs(pitch - a.pitch) > epsilon) && !(std::fabs(yaw - a.yaw) > epsilon) &&
		       !(std::fabs(roll - a.roll) > epsilon);
	}
	bool operator==(const T &a) const { return Compare(a); }
	bool operator!=(const T &a) const { return !Compare(a); }

	// Forward, right and up of the orientation; a null pointer is skipped. Right is the negated
	// left row of the matrix.
	void ToVectors(kaVec3 *forward, kaVec3 *right = nullptr, kaVec3 *up = nullptr) const;
	kaVec3 ToForward() const;
	// Rows forward, left, up; writes out and returns it.
	kaMat3 &ToMat3(kaMat3 &out) const;

	int GetDimension() const { return 3; }
	const float *ToFloatPtr() const { return &pitch; }
	float *ToFloatPtr() { return &pitch; }
	const char *ToString(int precision = 2) const;

private:
	T &Self() { return static_cast<T &>(*this); }
	static float ToRadians(float angle);
};

// Degrees.
class kaAngles : public kaEulerAngles<kaAngles> {
public:
	using kaEulerAngles::kaEulerAngles;
	using kaEulerAngles::ToMat3;

	// Each angle into [0, 360), never 360 itself.
	kaAngles &Normalize360();
	// Each angle into (-180, 180].
	kaAngles &Normalize180();

	kaQuat ToQuat() const;
	kaRotation ToRotation() const;
	kaMat3 ToMat3() const;
	kaMat4 ToMat4() const;
	// Radians along the rotation's axis.
	kaVec3 ToAngularVelocity() const;
};

// Radians.
class moAngles : public kaEulerAngles<moAngles> {
public:
	using kaEulerAngles::kaEulerAngles;

	// Each angle into [0, 2 pi] (a tiny negative remainder can round up to 2 pi).
	moAngles &NormalizeFull();
	// Each angle into [-pi, pi].
	moAngles &NormalizeHalf();
};

static_assert(sizeof(kaAngles) == 3 * sizeof(float));
static_assert(std::is_standard_layout_v<kaAngles> && std::is_trivially_copyable_v<kaAngles>);
static_assert(sizeof(moAngles) == 3 * sizeof(float));
static_assert(std::is_standard_layout_v<moAngles> && std::is_trivially_copyable_v<moAngles>);

extern kaAngles ang_zero;
