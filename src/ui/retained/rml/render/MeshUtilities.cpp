/*
 * Appends triangles to a caller's mesh for plain quads and for the background and borders of a
 * box. Each shape adds four corners and six indices after what the mesh already holds, so several
 * shapes can share one mesh and are drawn in the order they were appended.
 */
#include "ui/retained/rml/render/MeshUtilities.h"

namespace velmor::rml {

namespace MeshUtilities {

namespace {

void AppendPolygon(Mesh &mesh, const Vector2f (&corners)[4], ColourbPremultiplied colour) {
	// Indices count from the vertices already present: with 4 in the mesh, the new triangles are
	// 4, 5, 6 and 4, 6, 7.
	const int base = int(mesh.vertices.size());
	for (const Vector2f &corner : corners) {
		mesh.vertices.push_back({corner, colour, Vector2f()});
	}
	for (int i : {0, 1, 2, 0, 2, 3}) {
		mesh.indices.push_back(base + i);
	}
}

} // namespace

void GenerateQuad(Mesh &mesh, Vector2f origin, Vector2f size, ColourbPremultiplied colour, Vector2f uv0,
                  Vector2f uv1) {
	const int base = int(mesh.vertices.size());
	mesh.vertices.push_back({origin, colour, uv0});
	mesh.vertices.push_back({Vector2f(origin.x + size.x, origin.y), colour, Vector2f(uv1.x, uv0.y)});
	mesh.vertices.push_back({origin + size, colour, uv1});
	mesh.vertices.push_back({Vector2f(origin.x, origin.y + size.y), colour, Vector2f(uv0.x, uv1.y)});
	for (int i : {0, 1, 2, 0, 2, 3}) {
		mesh.indices.push_back(base + i);
	}
}

void GenerateBackgroundBorder(Mesh &mesh, const Box &box, ColourbPremultiplied background,
                              const ColourbPremultiplied border_colours[4]) {
	const Vector2f size = box.GetSize(BoxArea::Border);
	// Written as a negated test so that a NaN size is turned away along with zero and negative
	// ones.
	if (!(size.x > 0.0f) || !(size.y > 0.0f)) {
		return;
	}
	// The background goes in first because it spans the whole border box, and the borders must be
	// drawn over it.
	if (background.alpha != 0) {
		GenerateQuad(mesh, Vector2f(), size, background);
	}
	const float top = box.GetEdge(BoxArea::Border, BoxEdge::Top);
	const float right = box.GetEdge(BoxArea::Border, BoxEdge::Right);
	const float bottom = box.GetEdge(BoxArea::Border, BoxEdge::Bottom);
	const float left = box.GetEdge(BoxArea::Border, BoxEdge::Left);
	const float w = size.x, h = size.y;
	// The outer edge, then the inner one, going clockwise; the corners are shared along the mitres.
	const Vector2f outer[4] = {{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}};
	const Vector2f inner[4] = {{left, top}, {w - right, top}, {w - right, h - bottom}, {left, h - bottom}};
	const float widths[4] = {top, right, bottom, left};
	for (int edge = 0; edge < 4; edge++) {
		if (!(widths[edge] > 0.0f) || border_colours[edge].alpha == 0) {
			continue;
		}
		const int next = (edge + 1) % 4;
		// For a 100 by 50 box with borders of 2, the top edge is (0, 0), (100, 0), (98, 2), (2,
		// 2).
		const Vector2f corners[4] = {outer[edge], outer[next], inner[next], inner[edge]};
		AppendPolygon(mesh, corners, border_colours[edge]);
	}
}

} // namespace MeshUtilities

} // namespace velmor::rml
