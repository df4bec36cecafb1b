/*
 * Finds where a popup fits by clipping a convex polygon: the region's half-planes are moved in by
 * the popup's size, and what remains of the bounds is the set of top-left corners at which the
 * whole popup fits. MeasurePopupRegion builds the planes. PlacePopup then settles the width, the
 * height and side, and last the corner nearest the wanted one, testing each trial size with a
 * fresh clip. Nothing is kept between calls, and results are written only on success.
 */
#include "ui/retained/controls/PopupGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::ui {

namespace {

// The bound keeps squares and cross products of coordinates finite, around 1e14, and so far from
// overflow.
constexpr double kRange = 1e7;
// Turns and cross products this small count as collinear.
constexpr double kFlat = 1e-8;
// Halving the gap 48 times leaves it well below a pixel for any size in range.
constexpr int kBisections = 48;
// Cutting a convex polygon adds at most one vertex, so four corners and nine cuts (eight planes
// and a side) need 13 in exact arithmetic. PopupAdmissibleOrigins copies the array whole, so its
// parameter must have this same size.
constexpr uint32_t kMaxPoints = 16;

bool InRange(double v) {
	return std::isfinite(v) && std::fabs(v) <= kRange;
}

// A convex polygon of admissible origins; a fixed array, so clipping never allocates.
struct Polygon {
	std::array<PopupPoint, kMaxPoints> points{};
	uint32_t count = 0;
};

bool ValidPlane(const PopupHalfPlane &p) {
	return InRange(p.normalX) && InRange(p.normalY) && InRange(p.distance) &&
	       std::fabs(p.normalX * p.normalX + p.normalY * p.normalY - 1.0) <= 1e-6;
}

// Sutherland-Hodgman against one half-plane. A NaN side value counts as outside, so a NaN never
// survives as a vertex; an intersection out of range or a seventeenth point fails the clip.
bool Clip(Polygon &polygon, double nx, double ny, double distance) {
	// Without this check count - 1 below would wrap around and index far outside the array.
	if (polygon.count == 0) {
		return false;
	}
	Polygon out;
	const auto side = [&](const PopupPoint &p) { return nx * p.x + ny * p.y - distance; };
	const auto emit = [&](const PopupPoint &p) {
		if (out.count >= kMaxPoints || !InRange(p.x) || !InRange(p.y)) {
			return false;
		}
		out.points[out.count++] = p;
		return true;
	};
	// Starting from the last vertex makes the closing edge, last to first, the first one tested.
	PopupPoint previous = polygon.points[polygon.count - 1];
	double vPrevious = side(previous);
	bool previousInside = vPrevious <= 0.0;
	for (uint32_t i = 0; i < polygon.count; i++) {
		const PopupPoint current = polygon.points[i];
		const double vCurrent = side(current);
		const bool currentInside = vCurrent <= 0.0;
		if (currentInside != previousInside) {
			// The two sides differ here, so the divisor is not zero. With vPrevious -3 and
			// vCurrent 1, t is -3 / -4 = 0.75: the edge crosses three quarters of the way along.
			const double t = vPrevious / (vPrevious - vCurrent);
			if (!emit({previous.x + (current.x - previous.x) * t, previous.y + (current.y - previous.y) * t})) {
				return false;
			}
		}
		// The crossing is emitted before the vertex it leads to, which keeps the output in
		// boundary order.
		if (currentInside && !emit(current)) {
			return false;
		}
		previous = current;
		vPrevious = vCurrent;
		previousInside = currentInside;
	}
	polygon = out;
	// A popup that fits exactly leaves a segment or a single, perhaps repeated, point. That still
	// counts as a fit.
	return polygon.count > 0;
}

bool Origins(const PopupRegion &region, const PopupRect &anchor, double w, double h, int side, Polygon &polygon) {
	const PopupRect &b = region.bounds;
	// The start is the unshrunk bounds; the last four planes then cut the margin off.
	polygon.count = 4;
	polygon.points[0] = {b.x, b.y};
	polygon.points[1] = {b.x + b.width, b.y};
	polygon.points[2] = {b.x + b.width, b.y + b.height};
	polygon.points[3] = {b.x, b.y + b.height};
	for (const PopupHalfPlane &p : region.planes) {
		// The origin is the popup's top-left corner: move each plane in by the popup's reach along it.
		const double extent = std::max(p.normalX * w, 0.0) + std::max(p.normalY * h, 0.0);
		// For a right edge with normal (1, 0), distance 800 and w 200, the corner must satisfy x
		// <= 600. For a left edge the extent is 0, because the corner itself is the popup's
		// farthest point that way.
		if (!Clip(polygon, p.normalX, p.normalY, p.distance - extent)) {
			return false;
		}
	}
	if (side > 0) {
		// This reads -y <= -(anchor bottom), so the popup's top lies at or below the anchor's
		// bottom edge.
		return Clip(polygon, 0.0, -1.0, -(anchor.y + anchor.height));
	}
	if (side < 0) {
		// The popup's bottom, y + h, may reach the anchor's top edge but not pass it.
		return Clip(polygon, 0.0, 1.0, anchor.y - h);
	}
	return true;
}

bool Fits(const PopupRegion &region, const PopupRect &anchor, double w, double h, int side) {
	Polygon polygon;
	return Origins(region, anchor, w, h, side, polygon);
}

// The tallest height in [minimum, preferred] that fits; 0 when not even the minimum does.
double LargestHeight(const PopupRegion &region, const PopupRect &anchor, double w, int side, double preferred,
                     double minimum) {
	if (!Fits(region, anchor, w, minimum, side)) {
		return 0.0;
	}
	if (Fits(region, anchor, w, preferred, side)) {
		return preferred;
	}
	// Bisection works because a shorter popup fits wherever a taller one does. low fits at every
	// step and high does not, so low is the one to return.
	double low = minimum, high = preferred;
	for (int i = 0; i < kBisections; i++) {
		const double middle = (low + high) / 2.0;
		(Fits(region, anchor, w, middle, side) ? low : high) = middle;
	}
	return low;
}

// Accepts either winding: the cross products must not show both signs. Values within kFlat count
// for neither, so a point on an edge still passes. A polygon flattened to a segment yields both
// signs or none, hence false, and Closest takes over.
bool StrictlyInside(const Polygon &polygon, const PopupPoint &o) {
	if (polygon.count < 3) {
		return false;
	}
	bool positive = false, negative = false;
	for (uint32_t i = 0; i < polygon.count; i++) {
		const PopupPoint &a = polygon.points[i];
		const PopupPoint &b = polygon.points[(i + 1) % polygon.count];
		const double cross = (b.x - a.x) * (o.y - a.y) - (b.y - a.y) * (o.x - a.x);
		positive = positive || cross > kFlat;
		negative = negative || cross < -kFlat;
	}
	return positive != negative;
}

// The boundary point nearest o; ties keep the earlier edge.
PopupPoint Closest(const Polygon &polygon, const PopupPoint &o) {
	PopupPoint best = polygon.points[0];
	double bestDistance = std::numeric_limits<double>::infinity();
	for (uint32_t i = 0; i < polygon.count; i++) {
		const PopupPoint &a = polygon.points[i];
		const PopupPoint &b = polygon.points[(i + 1) % polygon.count];
		const double dx = b.x - a.x, dy = b.y - a.y;
		const double length = dx * dx + dy * dy;
		PopupPoint candidate = a;
		// A repeated vertex makes an edge of zero length; the vertex itself is then the candidate,
		// which avoids dividing by zero.
		if (length > 0.0) {
			const double t = std::clamp(((o.x - a.x) * dx + (o.y - a.y) * dy) / length, 0.0, 1.0);
			candidate = {a.x + dx * t, a.y + dy * t};
		}
		const double ex = o.x - candidate.x, ey = o.y - candidate.y;
		const double distance = ex * ex + ey * ey;
		if (distance < bestDistance) {
			bestDistance = distance;
			best = candidate;
		}
	}
	return best;
}

} // namespace

bool ValidPopupRect(const PopupRect &r) {
	return InRange(r.x) && InRange(r.y) && InRange(r.width) && InRange(r.height) && r.width > 0.0 &&
	       r.height > 0.0 && std::fabs(r.x + r.width) <= kRange && std::fabs(r.y + r.height) <= kRange;
}

bool ValidPopupRegion(const PopupRegion &region) {
	return region.count == region.planes.size() && ValidPopupRect(region.bounds) &&
	       std::all_of(region.planes.begin(), region.planes.end(), ValidPlane);
}

bool MeasurePopupRegion(const std::array<PopupPoint, 4> &quad, const PopupRect &bounds, double margin,
                        PopupRegion &region) {
	if (!ValidPopupRect(bounds) || !std::isfinite(margin) || margin < 0.0 || margin > kRange) {
		return false;
	}
	double previousTurn = 0.0;
	for (size_t i = 0; i < 4; i++) {
		const PopupPoint &p0 = quad[i], &p1 = quad[(i + 1) % 4], &p2 = quad[(i + 2) % 4];
		if (!InRange(p0.x) || !InRange(p0.y)) {
			return false;
		}
		const double turn = (p1.x - p0.x) * (p2.y - p1.y) - (p1.y - p0.y) * (p2.x - p1.x);
		// Four turns of one sign mean a strictly convex outline; a self-crossing one mixes signs
		// and fails here.
		if (!std::isfinite(turn) || std::fabs(turn) <= kFlat || (i > 0 && previousTurn * turn < 0.0)) {
			return false;
		}
		previousTurn = turn;
	}
	// previousTurn is now the last corner's turn, whose sign gives the winding.
	const double s = previousTurn > 0.0 ? 1.0 : -1.0;
	PopupRegion r;
	for (size_t j = 0; j < 4; j++) {
		const PopupPoint &a = quad[j], &b = quad[(j + 1) % 4];
		const double dx = b.x - a.x, dy = b.y - a.y;
		const double length = std::hypot(dx, dy);
		// The normal points outwards for either winding. For corners (0,0), (10,0), (10,10),
		// (0,10) the turns are positive, so the first edge gets normal (0, -1) and distance
		// -margin, that is y >= margin.
		const double nx = s * dy / length, ny = -s * dx / length;
		r.planes[j] = {nx, ny, nx * a.x + ny * a.y - margin};
	}
	r.planes[4] = {-1.0, 0.0, -bounds.x - margin};
	r.planes[5] = {1.0, 0.0, bounds.x + bounds.width - margin};
	r.planes[6] = {0.0, -1.0, -bounds.y - margin};
	r.planes[7] = {0.0, 1.0, bounds.y + bounds.height - margin};
	r.count = r.planes.size();
	r.bounds = bounds;
	// A margin over half the bounds' width can still pass; the left and right planes then
	// contradict each other and no popup fits.
	if (!ValidPopupRegion(r)) {
		return false;
	}
	region = r;
	return true;
}

bool PopupRegionContains(const PopupRegion &region, const PopupRect &rect, double tolerance) {
	if (!ValidPopupRegion(region) || !ValidPopupRect(rect) || !std::isfinite(tolerance) || tolerance < 0.0) {
		return false;
	}
	for (const PopupHalfPlane &p : region.planes) {
		// Only the corner farthest along the normal needs testing, by the same reach that Origins
		// subtracts.
		const double extreme = p.normalX * rect.x + p.normalY * rect.y + std::max(p.normalX * rect.width, 0.0) +
		                       std::max(p.normalY * rect.height, 0.0);
		// Written so that a NaN fails.
		if (!(extreme <= p.distance + tolerance)) {
			return false;
		}
	}
	return true;
}

bool PopupAdmissibleOrigins(const PopupRegion &region, const PopupRect &anchor, double width, double height, int side,
                            std::array<PopupPoint, 16> &points, uint32_t &count) {
	Polygon polygon;
	if (!Origins(region, anchor, width, height, side, polygon)) {
		return false;
	}
	points = polygon.points;
	count = polygon.count;
	return true;
}

bool PlacePopup(const PopupRegion &region, const PopupRect &anchor, double preferredWidth, double minimumWidth,
                double preferredHeight, double minimumHeight, PopupPlacement &placement) {
	if (!ValidPopupRegion(region) || !ValidPopupRect(anchor) || !InRange(preferredWidth) || !InRange(minimumWidth) ||
	    !InRange(preferredHeight) || !InRange(minimumHeight) || !(minimumWidth > 0.0) || !(minimumHeight > 0.0) ||
	    !(minimumWidth <= preferredWidth) || !(minimumHeight <= preferredHeight)) {
		return false;
	}
	double width = preferredWidth;
	// Width is settled first, at the minimum height and without a side, so a wide popup is
	// preferred to a tall one.
	if (!Fits(region, anchor, preferredWidth, minimumHeight, 0)) {
		if (!Fits(region, anchor, minimumWidth, minimumHeight, 0)) {
			return false;
		}
		double low = minimumWidth, high = preferredWidth;
		for (int i = 0; i < kBisections; i++) {
			const double middle = (low + high) / 2.0;
			(Fits(region, anchor, middle, minimumHeight, 0) ? low : high) = middle;
		}
		width = low;
	}
	const double below = LargestHeight(region, anchor, width, 1, preferredHeight, minimumHeight);
	const double above = LargestHeight(region, anchor, width, -1, preferredHeight, minimumHeight);
	int side = 1;
	double height = below;
	// LargestHeight returns preferredHeight itself when it fits, so the comparison is exact. Below
	// wins at full height or on a tie. With 300 preferred, 120 below and 200 above, the popup
	// opens above at 200.
	if (!(preferredHeight <= below)) {
		if (above > below) {
			side = -1;
			height = above;
		}
		// Zero means that neither side holds the minimum height; the popup may then cover the
		// anchor.
		if (height == 0.0) {
			height = LargestHeight(region, anchor, width, 0, preferredHeight, minimumHeight);
			if (height == 0.0) {
				return false;
			}
			side = 0;
		}
	}
	Polygon polygon;
	if (!Origins(region, anchor, width, height, side, polygon)) {
		return false;
	}
	// Left edges aligned and touching the anchor; side 0 starts from the position below it.
	const PopupPoint desired{anchor.x, side < 0 ? anchor.y - height : anchor.y + anchor.height};
	const PopupPoint origin = StrictlyInside(polygon, desired) ? desired : Closest(polygon, desired);
	PopupPlacement result;
	result.rect = {origin.x, origin.y, width, height};
	result.above = side < 0;
	result.overlapsAnchor = side == 0;
	// Bisection and projection leave the result on a boundary, where rounding can overstep a plane
	// slightly; the tolerance absorbs that.
	if (!PopupRegionContains(region, result.rect, 1e-6)) {
		return false;
	}
	placement = result;
	return true;
}

} // namespace velmor::ui
