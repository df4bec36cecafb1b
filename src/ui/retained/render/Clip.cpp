#include "ui/retained/render/Clip.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/retained/render/Renderer.h"

namespace velmor::ui::detail {

namespace {

// One Sutherland-Hodgman pass: distance(v) >= 0 is inside.
// A cut point goes through onCut, which may place it exactly on the line.
template <typename Distance, typename OnCut>
void ClipBy(std::vector<Vertex> &polygon, std::vector<Vertex> &scratch, Distance distance, OnCut onCut) {
	scratch.clear();
	if (polygon.empty()) {
		return;
	}
	const Vertex *previous = &polygon.back();
	double dPrevious = distance(*previous);
	for (const Vertex &current : polygon) {
		const double dCurrent = distance(current);
		if ((dPrevious >= 0.0) != (dCurrent >= 0.0)) {
			// From the end nearer the line: from a far one the step back is lost to rounding, and
			// the cut point would land outside what it clips.
			scratch.push_back(std::fabs(dPrevious) <= std::fabs(dCurrent)
			                      ? Interpolate(*previous, current, static_cast<float>(dPrevious / (dPrevious - dCurrent)))
			                      : Interpolate(current, *previous, static_cast<float>(dCurrent / (dCurrent - dPrevious))));
			onCut(scratch.back());
		}
		if (dCurrent >= 0.0) {
			scratch.push_back(current);
		}
		previous = &current;
		dPrevious = dCurrent;
	}
	polygon.swap(scratch);
}

} // namespace

Vertex Interpolate(const Vertex &p, const Vertex &q, float t) {
	return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.u + (q.u - p.u) * t, p.v + (q.v - p.v) * t,
	        p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

void Clip(std::vector<Vertex> &polygon, std::vector<Vertex> &scratch, int axis, float value, bool keepGreater) {
	ClipBy(
	    polygon, scratch,
	    [axis, value, keepGreater](const Vertex &v) {
		    const float d = (axis == 0 ? v.x : v.y) - value;
		    return static_cast<double>(keepGreater ? d : -d);
	    },
	    // Between two far vertices even the nearer one's step is rounded off the line; on it, the
	    // later cuts interpolate only between points inside the rectangle.
	    [axis, value](Vertex &v) { (axis == 0 ? v.x : v.y) = value; });
}

void ClipHalfPlane(std::vector<Vertex> &polygon, std::vector<Vertex> &scratch, float a, float b, float c) {
	// In double: outline edges far from the origin make C large beside A·x and B·y.
	ClipBy(
	    polygon, scratch,
	    [a, b, c](const Vertex &v) {
		    return static_cast<double>(a) * v.x + static_cast<double>(b) * v.y + static_cast<double>(c);
	    },
	    [](Vertex &) {});
}

void ClipEdge(std::vector<Vertex> &polygon, std::vector<Vertex> &scratch, const std::array<float, 2> &p,
              const std::array<float, 2> &q) {
	double a = static_cast<double>(p[1]) - q[1];
	double b = static_cast<double>(q[0]) - p[0];
	const double scale = std::max(std::fabs(a), std::fabs(b));
	if (scale > 0.0) {
		a /= scale;
		b /= scale;
	}
	const double c = -(p[0] * a + p[1] * b);
	ClipHalfPlane(polygon, scratch, static_cast<float>(a), static_cast<float>(b), static_cast<float>(c));
}

bool InsideEdge(float x, float y, const std::array<float, 2> &p, const std::array<float, 2> &q) {
	return (static_cast<double>(x) - p[0]) * (static_cast<double>(p[1]) - q[1]) +
	           (static_cast<double>(y) - p[1]) * (static_cast<double>(q[0]) - p[0]) >=
	       0.0;
}

void Renderer::EnableScissorRegion(bool enable) {
	scissorEnabled = enable;
}

void Renderer::SetScissorRegion(Rml::Rectanglei region) {
	scissor = {region.Left(), region.Top(), region.Right(), region.Bottom()};
}

Bounds Renderer::ClipBounds() const {
	const float width = static_cast<float>(viewportWidth);
	const float height = static_cast<float>(viewportHeight);
	if (!scissorEnabled && !clipMaskEnabled) {
		return {0.0f, 0.0f, width, height};
	}
	std::array<float, 4> clip{-1e30f, -1e30f, 1e30f, 1e30f};
	if (scissorEnabled) {
		clip = {static_cast<float>(scissor[0]), static_cast<float>(scissor[1]), static_cast<float>(scissor[2]),
		        static_cast<float>(scissor[3])};
	}
	if (clipMaskEnabled) {
		clip = {std::max(clip[0], clipBounds[0]), std::max(clip[1], clipBounds[1]), std::min(clip[2], clipBounds[2]),
		        std::min(clip[3], clipBounds[3])};
	}
	const float left = std::min(width, std::max(0.0f, clip[0]));
	const float top = std::min(height, std::max(0.0f, clip[1]));
	const float right = std::min(width, std::max(left, clip[2]));
	const float bottom = std::min(height, std::max(top, clip[3]));
	return {left, top, right - left, bottom - top};
}

} // namespace velmor::ui::detail
