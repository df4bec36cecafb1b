#pragma once

#include <cmath>
#include <type_traits>

#include "lib/math/Vector.h"

// Where something lies relative to a plane; front is the side of positive signed distance.
const int PLANESIDE_FRONT = 0;
const int PLANESIDE_BACK = 1;
const int PLANESIDE_ON = 2;
const int PLANESIDE_CROSS = 3;

// Direction classes of a plane normal, as Type returns them.
const int PLANETYPE_X = 0;
const int PLANETYPE_Y = 1;
const int PLANETYPE_Z = 2;
const int PLANETYPE_NEGX = 3;
const int PLANETYPE_NEGY = 4;
const int PLANETYPE_NEGZ = 5;
const int PLANETYPE_ZEROX = 6;
const int PLANETYPE_ZEROY = 7;
const int PLANETYPE_ZEROZ = 8;
const int PLANETYPE_NONAXIAL = 9;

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
	// Distance of the plane from the origin along its normal.
	float Dist() const { return -d; }
	void SetDist(const float dist) { d = -dist; }
	// Signed distance of a point for a unit normal: positive on the side the normal points to.
	float Distance(const kaVec3 &v) const { return a * v.x + b * v.y + c * v.z + d; }

	// Scales the normal to unit length (a zero normal stays zero) and returns its former length;
	// with fixDegenerate an axial normal is then made exactly axial.
	float Normalize(bool fixDegenerate = true);
	// Two zero components make the third exactly +-1 (a zero normal becomes (0, 0, -1)); a
	// component of magnitude exactly 1 zeroes the other two. Returns whether anything changed.
	bool FixDegenerateNormal();
	// Moves the plane along its normal so that it passes through the point.
	void FitThroughPoint(const kaVec3 &p) { d = -(Normal() * p); }
	// The plane through three points, normal (p1 - p2) x (p3 - p2). Collinear points give false
	// and leave d as it was.
	bool FromPoints(const kaVec3 &p1, const kaVec3 &p2, const kaVec3 &p3, bool fixDegenerate = true);

	// Direction class of the normal (PLANETYPE_*); the comparisons with 0 are exact.
	int Type() const;
	// Least-squares fit of the points taken as a height field over x-y; false leaves the plane
	// unchanged (no points, or points collinear in x-y).
	bool HeightFit(const kaVec3 *points, const int numPoints);
	// The line shared with another plane; dir is not normalised. False for parallel planes,
	// with start and dir untouched.
	bool PlaneIntersection(const kaPlane &plane, kaVec3 &start, kaVec3 &dir) const;

	int GetDimension() const { return 4; }
	const float *ToFloatPtr() const { return &a; }
	float *ToFloatPtr() { return &a; }
	const char *ToString(int precision = 2) const;
};

static_assert(sizeof(kaPlane) == 4 * sizeof(float));
static_assert(std::is_standard_layout_v<kaPlane> && std::is_trivially_copyable_v<kaPlane>);

extern kaPlane plane_origin;
