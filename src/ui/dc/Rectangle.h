/*
 * Keeps a position and size as four plain floats, from which the far edges, a vector or a raw
 * float pointer are derived on demand.
 */
#pragma once

#include "lib/math/Vector.h"

// A rectangle of the GUI's virtual screen: position and size.
class kaRectangle {
public:
	// ToFloatPtr exposes these as x, y, w, h through the address of x, so keep them adjacent and
	// in this order.
	float x = 0.0f;
	float y = 0.0f;
	float w = 0.0f;
	float h = 0.0f;

	kaRectangle() = default;
	kaRectangle(float ix, float iy, float iw, float ih) : x(ix), y(iy), w(iw), h(ih) {}

	float Bottom() const { return y + h; }
	float Right() const { return x + w; }
	kaVec4 ToVec4() const { return kaVec4(x, y, w, h); }
	float *ToFloatPtr() { return &x; }
	const float *ToFloatPtr() const { return &x; }

	// Exact, without tolerance; a NaN field makes a rectangle unequal even to itself.
	bool operator==(const kaRectangle &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
	bool operator!=(const kaRectangle &o) const { return !(*this == o); }
};
