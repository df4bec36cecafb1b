/*
 * Gives points addition, scaling, dot and cross products in double precision, so that expectations
 * derived from single-precision kaVec3 input carry far less rounding than the results they judge.
 */
#pragma once

#include <cmath>

#include "lib/math/Vector.h"

// A double-precision point for the oracles the geometry tests compare against.
struct D3 {
	double x = 0.0, y = 0.0, z = 0.0;

	D3() = default;
	D3(double x, double y, double z) : x(x), y(y), z(z) {}
	D3(const kaVec3 &v) : x(v.x), y(v.y), z(v.z) {}

	D3 operator+(const D3 &o) const { return { x + o.x, y + o.y, z + o.z }; }
	D3 operator-(const D3 &o) const { return { x - o.x, y - o.y, z - o.z }; }
	D3 operator*(double f) const { return { x * f, y * f, z * f }; }
	// An index other than 0 or 1 yields z, so callers keep to 0 to 2.
	double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
	double Dot(const D3 &o) const { return x * o.x + y * o.y + z * o.z; }
	D3 Cross(const D3 &o) const { return { y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x }; }
	double Length() const { return std::sqrt(Dot(*this)); }
};
