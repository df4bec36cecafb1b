#pragma once

#include "lib/math/Vector.h"

// A rectangle of the 2D screen: corner and size in virtual pixels.
class kaRectangle {
public:
	kaRectangle() = default;
	constexpr kaRectangle(float x, float y, float w, float h) : x(x), y(y), w(w), h(h) {}

	float x = 0.0f;
	float y = 0.0f;
	float w = 0.0f;
	float h = 0.0f;

	float Bottom() const { return y + h; }
	float Right() const { return x + w; }
	kaVec4 ToVec4() const { return kaVec4(x, y, w, h); }
	float *ToFloatPtr() { return &x; }
	const float *ToFloatPtr() const { return &x; }

	// "%.2f %.2f %.2f %.2f" in one of eight buffers used in turn: valid for eight further calls.
	const char *String() const;

	bool operator==(const kaRectangle &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
	bool operator!=(const kaRectangle &o) const { return !(*this == o); }
};
