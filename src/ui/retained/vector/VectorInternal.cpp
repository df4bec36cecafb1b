/*
 * Checks the rasteriser's options and supplies two polygon measures; Validate stops at the first
 * bad value, because Fail throws and does not return.
 */
#include "ui/retained/vector/VectorInternal.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui::raster {

namespace {

constexpr uint64_t MAX_VERTEX_BUDGET = 1048576;
constexpr int32_t MAX_PIXEL_BOUND = 1000000;

} // namespace

void Fail(const char *message) { throw Failure(message); }

void Validate(const VectorOptions &o) {
	// Zero extents pass. NaN needs the finite test, as it is not below zero.
	if (!std::isfinite(o.width) || !std::isfinite(o.height) || o.width < 0.0 || o.height < 0.0) {
		Fail("invalid vector layout extent");
	}
	if (!std::isfinite(o.tolerance) || o.tolerance < 0.01 || o.tolerance > 1.0) {
		Fail("curve tolerance must be 0.01..1 output pixels");
	}
	if (o.vertexBudget < 3 || o.vertexBudget > MAX_VERTEX_BUDGET) {
		Fail("invalid vector vertex budget");
	}
	// Empty bounds pass, with left equal to right; reversed ones fail.
	if (o.pixelBounds) {
		const VectorPixelBounds &b = *o.pixelBounds;
		if (b.left < -MAX_PIXEL_BOUND || b.top < -MAX_PIXEL_BOUND || b.right > MAX_PIXEL_BOUND ||
		    b.bottom > MAX_PIXEL_BOUND || b.left > b.right || b.top > b.bottom) {
			Fail("invalid coverage pixel bounds");
		}
	}
	const VectorTransform &t = o.transform;
	if (!std::isfinite(t.a) || !std::isfinite(t.b) || !std::isfinite(t.c) || !std::isfinite(t.d) ||
	    !std::isfinite(t.e) || !std::isfinite(t.f)) {
		Fail("non-finite vector transform");
	}
}

// Shoelace sum, closed from the last point to the first. (0,0), (2,0), (2,3), (0,3) gives 6, the
// reverse order -6, and no points 0.
double SignedArea(const std::vector<VectorPoint> &points) {
	double sum = 0.0;
	for (size_t i = 0, n = points.size(); i < n; i++) {
		const VectorPoint &a = points[i];
		const VectorPoint &b = points[(i + 1) % n];
		sum += a.x * b.y - a.y * b.x;
	}
	return 0.5 * sum;
}

double SegmentDistance(const VectorPoint &p, const VectorPoint &a, const VectorPoint &b) {
	const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
	// Clamping keeps the nearest point on the segment: from (5,4) to (0,0)-(2,0), t = 2.5 becomes
	// 1 and the distance 5. A segment of almost no length counts as point a.
	const double t = length2 > 1e-24 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
	return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

} // namespace velmor::ui::raster
