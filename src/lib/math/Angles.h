#pragma once

#include <cmath>
#include <type_traits>

#include "lib/Lib.h"

// Pitch, yaw and roll in degrees.
class kaAngles {
public:
	float pitch;
	float yaw;
	float roll;

	kaAngles() = default;
	constexpr kaAngles(const float pitch, const float yaw, const float roll) : pitch(pitch), yaw(yaw), roll(roll) {}

	void Set(const float pitch, const float yaw, const float roll) {
		this->pitch = pitch; this->yaw = yaw; this->roll = roll;
	}
	void Zero() { pitch = yaw = roll = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 3); return (&pitch)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 3); return (&pitch)[index]; }

	kaAngles operator-() const { return kaAngles(-pitch, -yaw, -roll); }
	kaAngles operator*(const float a) const { return kaAngles(pitch * a, yaw * a, roll * a); }
	kaAngles operator/(const float a) const { return kaAngles(pitch / a, yaw / a, roll / a); }
	kaAngles operator+(const kaAngles &a) const { return kaAngles(pitch + a.pitch, yaw + a.yaw, roll + a.roll); }
	kaAngles operator-(const kaAngles &a) const { return kaAngles(pitch - a.pitch, yaw - a.yaw, roll - a.roll); }
	kaAngles &operator+=(const kaAngles &a) { *this = *this + a; return *this; }
	kaAngles &operator-=(const kaAngles &a) { *this = *this - a; return *this; }
	kaAngles &operator*=(const float a) { *this = *this * a; return *this; }
	kaAngles &operator/=(const float a) { *this = *this / a; return *this; }
	friend kaAngles operator*(const float a, const kaAngles &b) { return b * a; }

	bool Compare(const kaAngles &a) const { return pitch == a.pitch && yaw == a.yaw && roll == a.roll; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaAngles &a, const float epsilon) const {
		if (std::fabs(pitch - a.pitch) > epsilon) {
			return false;
		}
		if (std::fabs(yaw - a.yaw) > epsilon) {
			return false;
		}
		if (std::fabs(roll - a.roll) > epsilon) {
			return false;
		}
		return true;
	}
	bool operator==(const kaAngles &a) const { return Compare(a); }
	bool operator!=(const kaAngles &a) const { return !Compare(a); }

	int GetDimension() const { return 3; }
	const float *ToFloatPtr() const { return &pitch; }
	float *ToFloatPtr() { return &pitch; }
	const char *ToString(int precision = 2) const;
};

static_assert(sizeof(kaAngles) == 3 * sizeof(float));
static_assert(std::is_standard_layout_v<kaAngles> && std::is_trivially_copyable_v<kaAngles>);

// Pitch, yaw and roll in radians.
class moAngles {
public:
	float pitch;
	float yaw;
	float roll;

	moAngles() = default;
	constexpr moAngles(const float pitch, const float yaw, const float roll) : pitch(pitch), yaw(yaw), roll(roll) {}

	void Set(const float pitch, const float yaw, const float roll) {
		this->pitch = pitch; this->yaw = yaw; this->roll = roll;
	}
	void Zero() { pitch = yaw = roll = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 3); return (&pitch)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 3); return (&pitch)[index]; }

	moAngles operator-() const { return moAngles(-pitch, -yaw, -roll); }
	moAngles operator*(const float a) const { return moAngles(pitch * a, yaw * a, roll * a); }
	moAngles operator/(const float a) const { return moAngles(pitch / a, yaw / a, roll / a); }
	moAngles operator+(const moAngles &a) const { return moAngles(pitch + a.pitch, yaw + a.yaw, roll + a.roll); }
	moAngles operator-(const moAngles &a) const { return moAngles(pitch - a.pitch, yaw - a.yaw, roll - a.roll); }
	moAngles &operator+=(const moAngles &a) { *this = *this + a; return *this; }
	moAngles &operator-=(const moAngles &a) { *this = *this - a; return *this; }
	moAngles &operator*=(const float a) { *this = *this * a; return *this; }
	moAngles &operator/=(const float a) { *this = *this / a; return *this; }
	friend moAngles operator*(const float a, const moAngles &b) { return b * a; }

	bool Compare(const moAngles &a) const { return pitch == a.pitch && yaw == a.yaw && roll == a.roll; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const moAngles &a, const float epsilon) const {
		if (std::fabs(pitch - a.pitch) > epsilon) {
			return false;
		}
		if (std::fabs(yaw - a.yaw) > epsilon) {
			return false;
		}
		if (std::fabs(roll - a.roll) > epsilon) {
			return false;
		}
		return true;
	}
	bool operator==(const moAngles &a) const { return Compare(a); }
	bool operator!=(const moAngles &a) const { return !Compare(a); }

	int GetDimension() const { return 3; }
	const float *ToFloatPtr() const { return &pitch; }
	float *ToFloatPtr() { return &pitch; }
	const char *ToString(int precision = 2) const;
};

static_assert(sizeof(moAngles) == 3 * sizeof(float));
static_assert(std::is_standard_layout_v<moAngles> && std::is_trivially_copyable_v<moAngles>);

extern kaAngles ang_zero;
