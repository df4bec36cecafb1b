// The clip mask kept as geometry: a rectangle, and when the mask is convex its outline of at most
// 16 points. Draws are cut against both on the processor, so no stencil or mask layer is needed; a
// mask that is not convex clips to its bounding rectangle and an inverse mask clips nothing.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/retained/render/Renderer.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui::detail {

namespace {

// left, top, right, bottom.
using Rectangle = std::array<float, 4>;

constexpr Rectangle EVERYWHERE{-1e30f, -1e30f, 1e30f, 1e30f};
constexpr Rectangle NOWHERE{0.0f, 0.0f, 0.0f, 0.0f};

double Cross(const Rml::Vector2f &o, const Rml::Vector2f &a, const Rml::Vector2f &b) {
	return (static_cast<double>(a.x) - o.x) * (static_cast<double>(b.y) - o.y) -
	       (static_cast<double>(a.y) - o.y) * (static_cast<double>(b.x) - o.x);
}

double OutlineArea(const ClipPolygon &outline) {
	double sum = 0.0;
	for (int32_t i = 0; i < outline.count; i++) {
		const std::array<float, 2> &p = outline.points[i];
		const std::array<float, 2> &q = outline.points[(i + 1) % outline.count];
		sum += static_cast<double>(p[0]) * q[1] - static_cast<double>(q[0]) * p[1];
	}
	return std::fabs(sum) * 0.5;
}

bool Finite(double value) {
	return std::fabs(value) <= FLT_MAX;
}

} // namespace

bool Renderer::ConvexOutline(std::vector<Rml::Vector2f> points, ClipPolygon &outline) {
	std::sort(points.begin(), points.end(),
	          [](const Rml::Vector2f &a, const Rml::Vector2f &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
	size_t kept = 0;
	for (const Rml::Vector2f &p : points) {
		if (kept > 0 && std::fabs(p.x - points[kept - 1].x) <= 1e-4f && std::fabs(p.y - points[kept - 1].y) <= 1e-4f) {
			continue;
		}
		points[kept++] = p;
	}
	points.resize(kept);
	if (points.size() < 3) {
		return false;
	}
	// Monotone chain; a chain longer than the outline can hold is still walked to its end, since
	// later points may remove earlier ones.
	std::vector<Rml::Vector2f> hull;
	hull.reserve(points.size() + 1);
	for (const Rml::Vector2f &p : points) {
		while (hull.size() >= 2 && Cross(hull[hull.size() - 2], hull.back(), p) <= 0.0) {
			hull.pop_back();
		}
		hull.push_back(p);
	}
	const size_t lower = hull.size() + 1;
	for (size_t i = points.size() - 1; i-- > 0;) {
		while (hull.size() >= lower && Cross(hull[hull.size() - 2], hull.back(), points[i]) <= 0.0) {
			hull.pop_back();
		}
		hull.push_back(points[i]);
	}
	hull.pop_back();
	if (hull.size() < 3 || hull.size() > static_cast<size_t>(ClipPolygon::MAX_POINTS)) {
		return false;
	}
	outline.count = static_cast<int32_t>(hull.size());
	for (size_t i = 0; i < hull.size(); i++) {
		outline.points[i] = {hull[i].x, hull[i].y};
	}
	return true;
}

void Renderer::Intersect(ClipPolygon &a, const ClipPolygon &b) {
	std::vector<Vertex> polygon, scratch;
	polygon.reserve(2 * ClipPolygon::MAX_POINTS + 2);
	scratch.reserve(polygon.capacity());
	for (int32_t i = 0; i < a.count && i < ClipPolygon::MAX_POINTS; i++) {
		polygon.push_back({a.points[i][0], a.points[i][1], 0, 0, 0, 0, 0, 0});
	}
	const int32_t count = std::min(b.count, ClipPolygon::MAX_POINTS);
	for (int32_t i = 0; i < count && polygon.size() > 2; i++) {
		ClipEdge(polygon, scratch, b.points[i], b.points[(i + 1) % count]);
	}
	std::vector<Rml::Vector2f> positions;
	positions.reserve(polygon.size());
	for (const Vertex &v : polygon) {
		positions.emplace_back(v.x, v.y);
	}
	if (!ConvexOutline(std::move(positions), a)) {
		a.count = 0;
	}
}

void Renderer::EnableClipMask(bool enable) {
	clipMaskEnabled = enable;
	if (!enable) {
		clipOutline.count = 0;
	}
}

void Renderer::RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle handle,
                                Rml::Vector2f translation) {
	if (handle == 0) {
		return;
	}
	if (operation == Rml::ClipMaskOperation::SetInverse) {
		clipOutline.count = 0;
		clipBounds = EVERYWHERE;
		statistics->clipMaskFallbacks++;
		return;
	}
	const Geometry &geometry = *reinterpret_cast<const Geometry *>(handle);

	Rectangle bounds{1e30f, 1e30f, -1e30f, -1e30f};
	std::vector<Rml::Vector2f> points;
	points.reserve(geometry.vertices.size());
	const float *m = transform.data();
	bool usable = true;
	for (const Rml::Vertex &vertex : geometry.vertices) {
		// Translated in float and transformed in double, as draws are, so that a mask and the
		// content it was made for land on the same pixels.
		double x = vertex.position.x + translation.x;
		double y = vertex.position.y + translation.y;
		double w = 1.0;
		if (transformSet) {
			// Column-major: column c holds elements 4c .. 4c + 3.
			const double tx = m[0] * x + m[4] * y + m[12];
			const double ty = m[1] * x + m[5] * y + m[13];
			w = m[3] * x + m[7] * y + m[15];
			x = tx / w;
			y = ty / w;
		}
		if (!Finite(x) || !Finite(y) || !Finite(w) || !(w > 0.0)) {
			usable = false;
			break;
		}
		const Rml::Vector2f point(static_cast<float>(x), static_cast<float>(y));
		bounds = {std::min(bounds[0], point.x), std::min(bounds[1], point.y), std::max(bounds[2], point.x),
		          std::max(bounds[3], point.y)};
		points.push_back(point);
	}

	ClipPolygon outline;
	bool outlined = false;
	if (!usable) {
		// A point behind the viewer or at infinity: no honest rectangle exists, so clip everything.
		bounds = NOWHERE;
		statistics->clipMaskFallbacks++;
	} else if (points.empty()) {
		bounds = NOWHERE;
		statistics->geometryClipMasks++;
	} else {
		// Compiled geometry always holds whole triangles.
		double covered = 0.0;
		for (size_t i = 2; i < geometry.indices.size(); i += 3) {
			covered += std::fabs(Cross(points[geometry.indices[i - 2]], points[geometry.indices[i - 1]],
			                           points[geometry.indices[i]])) *
			           0.5;
		}
		const double area = (static_cast<double>(bounds[2]) - bounds[0]) * (static_cast<double>(bounds[3]) - bounds[1]);
		if (std::fabs(covered - area) <= std::max(1e-4 * area, 0.5)) {
			statistics->geometryClipMasks++;
		} else if (ConvexOutline(std::move(points), outline) &&
		           std::fabs(OutlineArea(outline) - covered) <= std::max(1e-4 * covered, 0.5)) {
			outlined = true;
			statistics->geometryClipMasks++;
		} else {
			statistics->clipMaskFallbacks++;
		}
	}

	if (operation == Rml::ClipMaskOperation::Set) {
		clipBounds = bounds;
		clipOutline = outline;
		if (!outlined) {
			clipOutline.count = 0;
		}
	} else {
		const Rectangle old = clipBounds;
		clipBounds = {std::max(old[0], bounds[0]), std::max(old[1], bounds[1]), std::min(old[2], bounds[2]),
		              std::min(old[3], bounds[3])};
		if (outlined) {
			if (clipOutline.count > 2) {
				Intersect(clipOutline, outline);
			} else {
				ClipPolygon box;
				const auto clamp = [](float v) { return std::clamp(v, -1e6f, 1e6f); };
				box.points[0] = {clamp(old[0]), clamp(old[1])};
				box.points[1] = {clamp(old[2]), clamp(old[1])};
				box.points[2] = {clamp(old[2]), clamp(old[3])};
				box.points[3] = {clamp(old[0]), clamp(old[3])};
				box.count = 4;
				Intersect(outline, box);
				clipOutline = outline;
			}
		}
	}
	if (outlined && clipOutline.count <= 2) {
		clipBounds = NOWHERE;
	}
}

} // namespace velmor::ui::detail
