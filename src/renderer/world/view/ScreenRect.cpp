/*
 * Turns view-space bounds into integer pixel rectangles and provides the arithmetic on such
 * rectangles. R_ScreenRectFromViewFrustumBounds copies what it needs from tr.viewDef into a
 * screenRectView_t, and R_ScreenRectFromFrustumBounds does the mapping from that record alone, so
 * it also works for a view built by hand. Edges pass through ClampEdge and RoundToInt16 before
 * they are stored in 16 bits. The one piece of state kept here is the atomic report counter.
 */
#include "renderer/world/view/ScreenRect.h"

#include <atomic>
#include <cmath>

#include "engine/common/Common.h"
#include "lib/geometry/Bounds.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

std::atomic<int> s_clampReports{0};

// Rounded in the current mode; values past 16 bits (or not numbers) stop at the nearer limit
// instead of wrapping.
int16_t RoundToInt16(float value) {
	const float rounded = std::nearbyint(value);
	// The negated test also catches NaN, for which every ordered comparison is false; the cast to
	// int16_t is then reached only with values it can hold.
	if (!(rounded >= -32768.0f)) {
		return std::isnan(rounded) ? 32767 : -32768;
	}
	return rounded > 32767.0f ? 32767 : static_cast<int16_t>(rounded);
}

// Limits an edge to -1..extent + 1, one pixel beyond the viewport on either side. With extent 640,
// -3.2 gives -1 and 700 gives 641. clamped is set but never cleared, so one flag can collect the
// result of several calls.
int16_t ClampEdge(float value, int extent, bool &clamped) {
	if (value < -1.0f) {
		clamped = true;
		return -1;
	}
	// Not a number lands high, with the values above the far edge.
	if (!(value <= static_cast<float>(extent + 1))) {
		clamped = true;
		return RoundToInt16(static_cast<float>(extent + 1));
	}
	return RoundToInt16(value);
}

float WindowDepth(float d, const float *p) {
	// Projects the point d units ahead on the view axis (z = -d) with a column-major matrix. With
	// p[10] = p[11] = -1, p[14] = -2 and p[15] = 0, d = 4 gives w = 4, z = 2 and a depth of 0.75.
	// A w that is zero, negative or NaN yields 0, which avoids the division.
	const float w = -d * p[11] + p[15];
	if (!(w > 0.0f)) {
		return 0.0f;
	}
	return ((-d * p[10] + p[14]) / w) * 0.5f + 0.5f;
}

} // namespace

void kaScreenRect::Clear() {
	// Inside out, so that IsEmpty holds and the first point added replaces all four edges.
	left = bottom = 32000;
	right = top = -32000;
	depthMin = 0.0f;
	depthMax = 1.0f;
}

void kaScreenRect::AddPoint(float x, float y) {
	const int16_t ix = RoundToInt16(x);
	const int16_t iy = RoundToInt16(y);
	if (ix < left) {
		left = ix;
	}
	// Not an else branch: the first point after Clear has to set both left and right.
	if (ix > right) {
		right = ix;
	}
	if (iy < bottom) {
		bottom = iy;
	}
	if (iy > top) {
		top = iy;
	}
}

void kaScreenRect::Expand() {
	left--;
	bottom--;
	right++;
	top++;
}

// Rectangles that don't overlap come out inverted, which IsEmpty detects: 0..10 with 20..30 gives
// left 20, right 10. The depth range stays that of this rectangle.
void kaScreenRect::Intersect(const kaScreenRect &rect) {
	left = rect.left > left ? rect.left : left;
	bottom = rect.bottom > bottom ? rect.bottom : bottom;
	right = rect.right < right ? rect.right : right;
	top = rect.top < top ? rect.top : top;
}

void kaScreenRect::Union(const kaScreenRect &rect) {
	left = rect.left < left ? rect.left : left;
	bottom = rect.bottom < bottom ? rect.bottom : bottom;
	right = rect.right > right ? rect.right : right;
	top = rect.top > top ? rect.top : top;
}

// Compares the edges only; rectangles with different depth ranges can be equal.
bool kaScreenRect::Equals(const kaScreenRect &rect) const {
	return left == rect.left && bottom == rect.bottom && right == rect.right && top == rect.top;
}

bool kaScreenRect::IsEmpty() const {
	// Edges are inclusive, so left == right is still one pixel wide.
	return left > right || bottom > top;
}

kaScreenRect R_ScreenRectFromFrustumBounds(const kaBounds &bounds, const screenRectView_t &view) {
	const int W = view.width;
	const int H = view.height;
	float xCenter = 0.5f;
	float xScale = 0.5f;
	float yCenter = 0.5f;
	float yScale = 0.5f;
	if (view.fovTangents != nullptr && view.volumeFar > 0.0f) {
		const float tl = view.fovTangents[0];
		const float tr_ = view.fovTangents[1];
		const float tu = view.fovTangents[2];
		const float td = view.fovTangents[3];
		// Tangents that span no width or height would divide by zero below, so the default mapping
		// stays in force.
		if (tr_ - tl > 0.0f && tu - td > 0.0f) {
			xCenter = -tl / (tr_ - tl);
			xScale = (view.volumeLeft / view.volumeFar) / (tr_ - tl);
			yCenter = -td / (tu - td);
			yScale = (view.volumeUp / view.volumeFar) / (tu - td);
		}
	}
	const kaVec3 &mins = bounds[0];
	const kaVec3 &maxs = bounds[1];
	bool clamped = false;
	kaScreenRect rect;
	// y grows to the left, so the largest y gives the left edge. By default, y from -0.5 to 0.5 at
	// W = 640 gives 160..480.
	rect.left = ClampEdge((xCenter - maxs.y * xScale) * static_cast<float>(W), W, clamped);
	rect.right = ClampEdge((xCenter - mins.y * xScale) * static_cast<float>(W), W, clamped);
	rect.bottom = ClampEdge((mins.z * yScale + yCenter) * static_cast<float>(H), H, clamped);
	rect.top = ClampEdge((maxs.z * yScale + yCenter) * static_cast<float>(H), H, clamped);
	if (clamped) {
		// Reserve a report slot first, so threads never print more than eight between them.
		int reports = s_clampReports.load();
		// A failed exchange reloads reports, so the limit is tested again with the current count.
		// After a success it keeps the old value, which is below 8.
		while (reports < 8 && !s_clampReports.compare_exchange_weak(reports, reports + 1)) {
		}
		if (reports < 8 && common != nullptr) {
			common->Printf("R_ScreenRectFromViewFrustumBounds: bounds out of range, clamped -- y %f..%f z %f..%f, "
			               "viewport %ix%i, rect %i,%i..%i,%i\n",
			               mins.y, maxs.y, mins.z, maxs.z, W, H, rect.left, rect.bottom, rect.right, rect.top);
		}
	}
	if (view.projection != nullptr) {
		rect.depthMin = WindowDepth(mins.x, view.projection);
		rect.depthMax = WindowDepth(maxs.x, view.projection);
	} else {
		rect.depthMin = 0.0f;
		rect.depthMax = 1.0f;
	}
	return rect;
}

kaScreenRect R_ScreenRectFromViewFrustumBounds(const kaBounds &bounds) {
	const viewDef_s *viewDef = tr.viewDef;
	// Without a current view everything stays zero or null: finite bounds then collapse to
	// 0,0..0,0 with depth 0..1.
	screenRectView_t view = {};
	if (viewDef != nullptr) {
		view.width = viewDef->viewportRect.right - viewDef->viewportRect.left;
		view.height = viewDef->viewportRect.top - viewDef->viewportRect.bottom;
		view.fovTangents = viewDef->request.useFovTangents ? viewDef->request.fovTangents : nullptr;
		view.volumeLeft = viewDef->viewVolume.GetLeft();
		view.volumeUp = viewDef->viewVolume.GetUp();
		view.volumeFar = viewDef->viewVolume.GetFarDistance();
		view.projection = r_useDepthBoundsTest.GetBool() ? viewDef->projectionMat : nullptr;
	}
	return R_ScreenRectFromFrustumBounds(bounds, view);
}

int R_ScreenRectClampReports() {
	return s_clampReports.load();
}

void R_ShowColoredScreenRect(const kaScreenRect &rect, int colorIndex) {
	if (rect.IsEmpty() || tr.viewDef == nullptr || tr.viewDef->world == nullptr) {
		return;
	}
	static const kaVec4 *const colors[8] = {&colorRed,     &colorGreen, &colorBlue,  &colorYellow,
	                                        &colorMagenta, &colorCyan,  &colorWhite, &colorPurple};
	// The mask keeps any index inside the table: 8 wraps to red and -1 to purple.
	tr.viewDef->world->DebugScreenRect(*colors[colorIndex & 7], rect, tr.viewDef);
}
