#pragma once

// Clipping of the retained views' geometry on the processor: polygons of host vertices cut by
// axis-aligned lines and by half planes, every vertex attribute interpolated along the cut edges.

#include <array>
#include <cstdint>
#include <vector>

#include "ui/retained/runtime/Host.h"

namespace velmor::ui::detail {

// A convex outline of up to 16 points; with fewer than 3 there is no outline. The inside of the edge
// from point i to point i + 1 is where the edge's cross product is not negative.
struct ClipPolygon {
	static constexpr int32_t MAX_POINTS = 16;

	std::array<std::array<float, 2>, MAX_POINTS> points{};
	int32_t count = 0;
};

// p + (q - p) * t, all eight components.
Vertex Interpolate(const Vertex &p, const Vertex &q, float t);

// Keeps the part of the polygon on one side of the line where the axis (0 = x, 1 = y) equals
// value: the greater side when keepGreater, else the smaller. A vertex on the line is inside. The
// result replaces the polygon and its old storage becomes the scratch vector, so a caller that
// keeps both allocates nothing once they have grown.
void Clip(std::vector<Vertex> &polygon, std::vector<Vertex> &scratch, int axis, float value, bool keepGreater);

// The same for the half plane A·x + B·y + C >= 0.
void ClipHalfPlane(std::vector<Vertex> &polygon, std::vector<Vertex> &scratch, float a, float b, float c);

// Keeps the part of the polygon on the inner side (where the cross product is not negative) of the
// outline edge from p to q. The half plane is scaled so that outline points far out, up to the
// largest float, neither overflow nor cancel away its offset.
void ClipEdge(std::vector<Vertex> &polygon, std::vector<Vertex> &scratch, const std::array<float, 2> &p,
              const std::array<float, 2> &q);

// Whether the point lies on the inner side of the edge from p to q (or on it), in double so that
// far outline points do not overflow.
bool InsideEdge(float x, float y, const std::array<float, 2> &p, const std::array<float, 2> &q);

} // namespace velmor::ui::detail
