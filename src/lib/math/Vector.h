#pragma once

#include <cmath>
#include <type_traits>

#include "lib/Lib.h"

class kaMat3;
class kaAngles;
class moAngles;

/*
==============================================================
	Fixed-size vectors. Each is a plain run of floats with nothing else in it, so an array of
	them can be handed to the SIMD code as a dense float array.
==============================================================
*/

class kaVec2 {
public:
	float x;
	float y;

	kaVec2() = default;
	constexpr kaVec2(const float x, const float y) : x(x), y(y) {}

	void Set(const float x, const float y) { this->x = x; this->y = y; }
	void Zero() { x = y = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 2); return (&x)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 2); return (&x)[index]; }

	kaVec2 operator-() const { return kaVec2(-x, -y); }
	float operator*(const kaVec2 &a) const { return x * a.x + y * a.y; }
	kaVec2 operator*(const float a) const { return kaVec2(x * a, y * a); }
	kaVec2 operator/(const float a) const { return kaVec2(x / a, y / a); }
	kaVec2 operator+(const kaVec2 &a) const { return kaVec2(x + a.x, y + a.y); }
	kaVec2 operator-(const kaVec2 &a) const { return kaVec2(x - a.x, y - a.y); }
	kaVec2 &operator+=(const kaVec2 &a) { x += a.x; y += a.y; return *this; }
	kaVec2 &operator-=(const kaVec2 &a) { x -= a.x; y -= a.y; return *this; }
	kaVec2 &operator*=(const float a) { x *= a; y *= a; return *this; }
	kaVec2 &operator/=(const float a) { x /= a; y /= a; return *this; }
	friend kaVec2 operator*(const float a, const kaVec2 &b) { return kaVec2(b.x * a, b.y * a); }

	bool Compare(const kaVec2 &a) const { return x == a.x && y == a.y; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaVec2 &a, const float epsilon) const {
		if (std::fabs(x - a.x) > epsilon) {
			return false;
		}
		if (std::fabs(y - a.y) > epsilon) {
			return false;
		}
		return true;
	}
	bool operator==(const kaVec2 &a) const { return Compare(a); }
	bool operator!=(const kaVec2 &a) const { return !Compare(a); }

	float Length() const { return std::sqrt(x * x + y * y); }
	float LengthSqr() const { return x * x + y * y; }
	// Scales to unit length and returns the old length; a zero vector is left as it is.
	float Normalize() {
		const float sqrLength = x * x + y * y;
		if (sqrLength == 0.0f) {
			return 0.0f;
		}
		const float invLength = 1.0f / std::sqrt(sqrLength);
		x *= invLength;
		y *= invLength;
		return invLength * sqrLength;
	}

	// a at l <= 0, b at l >= 1, (b - a) * l + a in between; a or b may be this vector.
	void Lerp(const kaVec2 &a, const kaVec2 &b, const float l);

	int GetDimension() const { return 2; }
	const float *ToFloatPtr() const { return &x; }
	float *ToFloatPtr() { return &x; }
	const char *ToString(int precision = 2) const;
};

class kaVec3 {
public:
	float x;
	float y;
	float z;

	kaVec3() = default;
	constexpr kaVec3(const float x, const float y, const float z) : x(x), y(y), z(z) {}

	void Set(const float x, const float y, const float z) { this->x = x; this->y = y; this->z = z; }
	void Zero() { x = y = z = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 3); return (&x)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 3); return (&x)[index]; }

	kaVec3 operator-() const { return kaVec3(-x, -y, -z); }
	float operator*(const kaVec3 &a) const { return x * a.x + y * a.y + z * a.z; }
	kaVec3 operator*(const float a) const { return kaVec3(x * a, y * a, z * a); }
	kaVec3 operator/(const float a) const { return kaVec3(x / a, y / a, z / a); }
	kaVec3 operator+(const kaVec3 &a) const { return kaVec3(x + a.x, y + a.y, z + a.z); }
	kaVec3 operator-(const kaVec3 &a) const { return kaVec3(x - a.x, y - a.y, z - a.z); }
	kaVec3 &operator+=(const kaVec3 &a) { x += a.x; y += a.y; z += a.z; return *this; }
	kaVec3 &operator-=(const kaVec3 &a) { x -= a.x; y -= a.y; z -= a.z; return *this; }
	kaVec3 &operator*=(const float a) { x *= a; y *= a; z *= a; return *this; }
	kaVec3 &operator/=(const float a) { x /= a; y /= a; z /= a; return *this; }
	friend kaVec3 operator*(const float a, const kaVec3 &b) { return kaVec3(b.x * a, b.y * a, b.z * a); }

	bool Compare(const kaVec3 &a) const { return x == a.x && y == a.y && z == a.z; }
	// Stops at the first component that is off by more than epsilon; a NaN difference does
	// not count as larger.
	bool Compare(const kaVec3 &a, const float epsilon) const {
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
	bool operator==(const kaVec3 &a) const { return Compare(a); }
	bool operator!=(const kaVec3 &a) const { return !Compare(a); }

	kaVec3 Cross(const kaVec3 &a) const {
		return kaVec3(y * a.z - z * a.y, z * a.x - x * a.z, x * a.y - y * a.x);
	}
	kaVec3 &Cross(const kaVec3 &a, const kaVec3 &b) {
		const kaVec3 c = a.Cross(b);
		*this = c;
		return *this;
	}

	float Length() const { return std::sqrt(x * x + y * y + z * z); }
	float LengthSqr() const { return x * x + y * y + z * z; }
	// Scales to unit length and returns the old length; a zero vector is left as it is.
	float Normalize() {
		const float sqrLength = x * x + y * y + z * z;
		if (sqrLength == 0.0f) {
			return 0.0f;
		}
		const float invLength = 1.0f / std::sqrt(sqrLength);
		x *= invLength;
		y *= invLength;
		z *= invLength;
		return invLength * sqrLength;
	}

	// Snaps a nearly axial direction exactly onto its axis: with two components 0 the third becomes
	// +1 or -1 by its sign; otherwise a component of magnitude exactly 1 zeroes the other two.
	// Reports whether anything changed.
	bool FixDegenerateNormal() {
		if (x == 0.0f) {
			if (y == 0.0f) {
				return SnapComponent(z);
			}
			if (z == 0.0f) {
				return SnapComponent(y);
			}
		} else if (y == 0.0f && z == 0.0f) {
			return SnapComponent(x);
		}
		if (x == 1.0f || x == -1.0f) {
			return ZeroComponents(y, z);
		}
		if (y == 1.0f || y == -1.0f) {
			return ZeroComponents(x, z);
		}
		if (z == 1.0f || z == -1.0f) {
			return ZeroComponents(x, y);
		}
		return false;
	}

	// a at l <= 0, b at l >= 1, (b - a) * l + a in between; a or b may be this vector.
	void Lerp(const kaVec3 &a, const kaVec3 &b, const float l);
	// Spherical blend of two unit vectors that are not opposite; nearly equal ones are blended
	// straight. The result is not renormalised.
	void SLerp(const kaVec3 &a, const kaVec3 &b, const float t);

	// Degrees in [0, 360).
	float ToYaw() const;
	float ToPitch() const;
	// (-pitch, yaw, 0).
	kaAngles ToAngles() const;
	moAngles ToRadians() const;
	// (length, yaw, -pitch), angles in degrees.
	kaVec3 ToPolar() const;
	// A basis whose first row is this vector; orthonormal when this vector has unit length.
	kaMat3 ToMat3() const;
	// The same with this vector as row axis (0, 1 or 2).
	kaMat3 ToMat3(int axis) const;
	kaMat3 &ToMat3(kaMat3 &mat) const;
	// Virtual trackball: replaces z with the height over the sphere of the given radius.
	void ProjectSelfOntoSphere(const float radius);

	int GetDimension() const { return 3; }
	const float *ToFloatPtr() const { return &x; }
	float *ToFloatPtr() { return &x; }
	const char *ToString(int precision = 2) const;

private:
	static bool SnapComponent(float &c) {
		const float s = c > 0.0f ? 1.0f : -1.0f;
		if (c == s) {
			return false;
		}
		c = s;
		return true;
	}
	static bool ZeroComponents(float &a, float &b) {
		if (a == 0.0f && b == 0.0f) {
			return false;
		}
		a = b = 0.0f;
		return true;
	}
};

class kaVec4 {
public:
	float x;
	float y;
	float z;
	float w;

	kaVec4() = default;
	constexpr kaVec4(const float x, const float y, const float z, const float w) : x(x), y(y), z(z), w(w) {}

	void Set(const float x, const float y, const float z, const float w) {
		this->x = x; this->y = y; this->z = z; this->w = w;
	}
	void Zero() { x = y = z = w = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 4); return (&x)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 4); return (&x)[index]; }

	kaVec4 operator-() const { return kaVec4(-x, -y, -z, -w); }
	float operator*(const kaVec4 &a) const { return x * a.x + y * a.y + z * a.z + w * a.w; }
	kaVec4 operator*(const float a) const { return kaVec4(x * a, y * a, z * a, w * a); }
	kaVec4 operator/(const float a) const { return kaVec4(x / a, y / a, z / a, w / a); }
	kaVec4 operator+(const kaVec4 &a) const { return kaVec4(x + a.x, y + a.y, z + a.z, w + a.w); }
	kaVec4 operator-(const kaVec4 &a) const { return kaVec4(x - a.x, y - a.y, z - a.z, w - a.w); }
	kaVec4 &operator+=(const kaVec4 &a) { x += a.x; y += a.y; z += a.z; w += a.w; return *this; }
	kaVec4 &operator-=(const kaVec4 &a) { x -= a.x; y -= a.y; z -= a.z; w -= a.w; return *this; }
	kaVec4 &operator*=(const float a) { x *= a; y *= a; z *= a; w *= a; return *this; }
	kaVec4 &operator/=(const float a) { x /= a; y /= a; z /= a; w /= a; return *this; }
	friend kaVec4 operator*(const float a, const kaVec4 &b) { return kaVec4(b.x * a, b.y * a, b.z * a, b.w * a); }

	bool Compare(const kaVec4 &a) const { return x == a.x && y == a.y && z == a.z && w == a.w; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaVec4 &a, const float epsilon) const {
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
	bool operator==(const kaVec4 &a) const { return Compare(a); }
	bool operator!=(const kaVec4 &a) const { return !Compare(a); }

	float Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }
	float LengthSqr() const { return x * x + y * y + z * z + w * w; }
	// Scales to unit length and returns the old length; a zero vector is left as it is.
	float Normalize() {
		const float sqrLength = x * x + y * y + z * z + w * w;
		if (sqrLength == 0.0f) {
			return 0.0f;
		}
		const float invLength = 1.0f / std::sqrt(sqrLength);
		x *= invLength;
		y *= invLength;
		z *= invLength;
		w *= invLength;
		return invLength * sqrLength;
	}

	int GetDimension() const { return 4; }
	const float *ToFloatPtr() const { return &x; }
	float *ToFloatPtr() { return &x; }
	const char *ToString(int precision = 2) const;
};

class kaVec5 {
public:
	float x;
	float y;
	float z;
	float s;
	float t;

	kaVec5() = default;
	constexpr kaVec5(const float x, const float y, const float z, const float s, const float t)
		: x(x), y(y), z(z), s(s), t(t) {}

	void Set(const float x, const float y, const float z, const float s, const float t) {
		this->x = x; this->y = y; this->z = z; this->s = s; this->t = t;
	}
	void Zero() { x = y = z = s = t = 0.0f; }

	float operator[](int index) const { kaAssert(index >= 0 && index < 5); return (&x)[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 5); return (&x)[index]; }

	kaVec5 operator-() const { return kaVec5(-x, -y, -z, -s, -t); }
	float operator*(const kaVec5 &a) const { return x * a.x + y * a.y + z * a.z + s * a.s + t * a.t; }
	kaVec5 operator*(const float a) const { return kaVec5(x * a, y * a, z * a, s * a, t * a); }
	kaVec5 operator/(const float a) const { return kaVec5(x / a, y / a, z / a, s / a, t / a); }
	kaVec5 operator+(const kaVec5 &a) const { return kaVec5(x + a.x, y + a.y, z + a.z, s + a.s, t + a.t); }
	kaVec5 operator-(const kaVec5 &a) const { return kaVec5(x - a.x, y - a.y, z - a.z, s - a.s, t - a.t); }
	kaVec5 &operator+=(const kaVec5 &a) { *this = *this + a; return *this; }
	kaVec5 &operator-=(const kaVec5 &a) { *this = *this - a; return *this; }
	kaVec5 &operator*=(const float a) { *this = *this * a; return *this; }
	kaVec5 &operator/=(const float a) { *this = *this / a; return *this; }
	friend kaVec5 operator*(const float a, const kaVec5 &b) { return b * a; }

	bool Compare(const kaVec5 &a) const { return x == a.x && y == a.y && z == a.z && s == a.s && t == a.t; }
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaVec5 &a, const float epsilon) const {
		for (int i = 0; i < 5; i++) {
			if (std::fabs((*this)[i] - a[i]) > epsilon) {
				return false;
			}
		}
		return true;
	}
	bool operator==(const kaVec5 &a) const { return Compare(a); }
	bool operator!=(const kaVec5 &a) const { return !Compare(a); }

	float LengthSqr() const { return *this * *this; }
	float Length() const { return std::sqrt(LengthSqr()); }
	// Scales to unit length and returns the old length; a zero vector is left as it is.
	float Normalize() {
		const float sqrLength = LengthSqr();
		if (sqrLength == 0.0f) {
			return 0.0f;
		}
		const float invLength = 1.0f / std::sqrt(sqrLength);
		*this *= invLength;
		return invLength * sqrLength;
	}

	// a at l <= 0, b at l >= 1, (b - a) * l + a in between; a or b may be this vector.
	void Lerp(const kaVec5 &a, const kaVec5 &b, const float l);

	int GetDimension() const { return 5; }
	const float *ToFloatPtr() const { return &x; }
	float *ToFloatPtr() { return &x; }
	const char *ToString(int precision = 2) const;
};

class kaVec6 {
public:
	float p[6];

	kaVec6() = default;
	constexpr kaVec6(const float a1, const float a2, const float a3, const float a4, const float a5, const float a6)
		: p{ a1, a2, a3, a4, a5, a6 } {}
	explicit kaVec6(const float *a) {
		for (int i = 0; i < 6; i++) {
			p[i] = a[i];
		}
	}

	void Set(const float a1, const float a2, const float a3, const float a4, const float a5, const float a6) {
		*this = kaVec6(a1, a2, a3, a4, a5, a6);
	}
	void Zero() {
		for (float &v : p) {
			v = 0.0f;
		}
	}

	float operator[](int index) const { kaAssert(index >= 0 && index < 6); return p[index]; }
	float &operator[](int index) { kaAssert(index >= 0 && index < 6); return p[index]; }

	kaVec6 operator-() const { return kaVec6(-p[0], -p[1], -p[2], -p[3], -p[4], -p[5]); }
	float operator*(const kaVec6 &a) const {
		return p[0] * a.p[0] + p[1] * a.p[1] + p[2] * a.p[2] + p[3] * a.p[3] + p[4] * a.p[4] + p[5] * a.p[5];
	}
	kaVec6 operator*(const float a) const {
		return kaVec6(p[0] * a, p[1] * a, p[2] * a, p[3] * a, p[4] * a, p[5] * a);
	}
	kaVec6 operator/(const float a) const {
		return kaVec6(p[0] / a, p[1] / a, p[2] / a, p[3] / a, p[4] / a, p[5] / a);
	}
	kaVec6 operator+(const kaVec6 &a) const {
		return kaVec6(p[0] + a.p[0], p[1] + a.p[1], p[2] + a.p[2], p[3] + a.p[3], p[4] + a.p[4], p[5] + a.p[5]);
	}
	kaVec6 operator-(const kaVec6 &a) const {
		return kaVec6(p[0] - a.p[0], p[1] - a.p[1], p[2] - a.p[2], p[3] - a.p[3], p[4] - a.p[4], p[5] - a.p[5]);
	}
	kaVec6 &operator+=(const kaVec6 &a) { *this = *this + a; return *this; }
	kaVec6 &operator-=(const kaVec6 &a) { *this = *this - a; return *this; }
	kaVec6 &operator*=(const float a) { *this = *this * a; return *this; }
	kaVec6 &operator/=(const float a) { *this = *this / a; return *this; }
	friend kaVec6 operator*(const float a, const kaVec6 &b) { return b * a; }

	bool Compare(const kaVec6 &a) const {
		for (int i = 0; i < 6; i++) {
			if (p[i] != a.p[i]) {
				return false;
			}
		}
		return true;
	}
	// A NaN difference does not count as larger than epsilon.
	bool Compare(const kaVec6 &a, const float epsilon) const {
		for (int i = 0; i < 6; i++) {
			if (std::fabs(p[i] - a.p[i]) > epsilon) {
				return false;
			}
		}
		return true;
	}
	bool operator==(const kaVec6 &a) const { return Compare(a); }
	bool operator!=(const kaVec6 &a) const { return !Compare(a); }

	float LengthSqr() const { return *this * *this; }
	float Length() const { return std::sqrt(LengthSqr()); }
	// Scales to unit length and returns the old length; a zero vector is left as it is.
	float Normalize() {
		const float sqrLength = LengthSqr();
		if (sqrLength == 0.0f) {
			return 0.0f;
		}
		const float invLength = 1.0f / std::sqrt(sqrLength);
		*this *= invLength;
		return invLength * sqrLength;
	}

	int GetDimension() const { return 6; }
	const float *ToFloatPtr() const { return p; }
	float *ToFloatPtr() { return p; }
	const char *ToString(int precision = 2) const;
};

static_assert(sizeof(kaVec2) == 2 * sizeof(float));
static_assert(sizeof(kaVec3) == 3 * sizeof(float));
static_assert(sizeof(kaVec4) == 4 * sizeof(float));
static_assert(sizeof(kaVec5) == 5 * sizeof(float));
static_assert(sizeof(kaVec6) == 6 * sizeof(float));
static_assert(std::is_standard_layout_v<kaVec3> && std::is_trivially_copyable_v<kaVec3>);
static_assert(std::is_standard_layout_v<kaVec6> && std::is_trivially_copyable_v<kaVec6>);

extern kaVec2 vec2_origin;
extern kaVec3 vec3_origin;
extern kaVec4 vec4_origin;
extern kaVec4 vec4_one;
extern kaVec5 vec5_origin;
extern kaVec6 vec6_origin;
extern kaVec6 vec6_infinity;
