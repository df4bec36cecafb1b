#pragma once

#include <cstdint>

class kaBounds;

// An integer pixel rectangle of a view, counted from the viewport's lower-left corner, with the
// window depth range it covers. right and top are inclusive.
class kaScreenRect {
public:
	int16_t left;
	int16_t bottom;
	int16_t right;
	int16_t top;
	float depthMin;
	float depthMax;

	void Clear();
	// Rounds in the current rounding mode (0.5 goes to 0); depth is untouched.
	void AddPoint(float x, float y);
	void Expand();
	void Intersect(const kaScreenRect &rect);
	void Union(const kaScreenRect &rect);
	bool Equals(const kaScreenRect &rect) const;
	bool IsEmpty() const;
};

// What a view gives the frustum-bounds mapping: the viewport's size (right - left, top - bottom),
// the explicit frustum tangents when it has them (left, right, up, down), its view volume's
// extents and far distance, and its projection when the depth-bounds test is on.
struct screenRectView_t {
	int width;
	int height;
	const float *fovTangents; // null: the default mapping
	float volumeLeft;
	float volumeUp;
	float volumeFar;
	const float *projection; // null: the depth range is 0..1
};

// The screen rectangle of bounds in the normalised space of the current view's volume.
kaScreenRect R_ScreenRectFromViewFrustumBounds(const kaBounds &bounds);
// Hands a non-empty rectangle to the current view's world in colour colorIndex & 7 (red, green,
// blue, yellow, magenta, cyan, white, purple).
void R_ShowColoredScreenRect(const kaScreenRect &rect, int colorIndex);
kaScreenRect R_ScreenRectFromFrustumBounds(const kaBounds &bounds, const screenRectView_t &view);
// How many out-of-range reports this run has printed (at most 8).
int R_ScreenRectClampReports();
