#pragma once

// Where a popup (the row list of a choice control) may open: inside a convex, possibly transformed
// clipping quadrilateral and a bounds rectangle, both shrunk by a margin, below or above its anchor.
// Document pixels, x to the right, y downwards. Pure and allocation-free.

#include <array>
#include <cstdint>

namespace velmor::ui {

struct PopupPoint {
	double x = 0.0;
	double y = 0.0;
};

// Valid when every number is finite within 1e7, the size is positive and the far edges stay within 1e7.
struct PopupRect {
	double x = 0.0;
	double y = 0.0;
	double width = 0.0;
	double height = 0.0;
};

// A point p lies inside when normalX * p.x + normalY * p.y <= distance; the normal is a unit vector.
struct PopupHalfPlane {
	double normalX = 0.0;
	double normalY = 0.0;
	double distance = 0.0;
};

// The quadrilateral's four edges in corner order, then the bounds' left, right, top and bottom,
// each moved in by the margin.
struct PopupRegion {
	std::array<PopupHalfPlane, 8> planes{};
	uint64_t count = 0; // always 8 in a valid region
	PopupRect bounds;   // unshrunk
};

struct PopupPlacement {
	PopupRect rect;
	bool above = false;          // opens above the anchor
	bool overlapsAnchor = false; // neither side held the minimum height: placed without a side
};

bool ValidPopupRect(const PopupRect &rect);
bool ValidPopupRegion(const PopupRegion &region);

// False, leaving region untouched, for invalid bounds, a bad margin or a quadrilateral (corners in
// boundary order, either winding) that is not strictly convex.
bool MeasurePopupRegion(const std::array<PopupPoint, 4> &quad, const PopupRect &bounds, double margin,
                        PopupRegion &region);

// Whether rect lies within every plane of the region, each loosened by tolerance (finite, >= 0).
bool PopupRegionContains(const PopupRegion &region, const PopupRect &rect, double tolerance);

// Chooses the popup's size, side and origin; false, leaving placement untouched, when the inputs
// are invalid or not even the minimum size fits anywhere.
bool PlacePopup(const PopupRegion &region, const PopupRect &anchor, double preferredWidth, double minimumWidth,
                double preferredHeight, double minimumHeight, PopupPlacement &placement);

// The origins at which a popup of size (width, height) fits the region, with side +1 (below the
// anchor), -1 (above) or 0 (either). Written to points (at most 16) and count; false when none.
// Exposed for the tests' oracle comparisons.
bool PopupAdmissibleOrigins(const PopupRegion &region, const PopupRect &anchor, double width, double height, int side,
                            std::array<PopupPoint, 16> &points, uint32_t &count);

} // namespace velmor::ui
