#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

enum class BoxEdge { Top, Right, Bottom, Left };

// An element's box: the content size and, per area outside the content, the width of each edge.
// Everything is in context pixels, unrounded.
class Box {
public:
	Box() = default;
	explicit Box(Vector2f content_size) : content(content_size) {}

	// The size of an area: the content plus every edge of the areas between it and the content.
	Vector2f GetSize(BoxArea area = BoxArea::Content) const {
		Vector2f size = content;
		for (int a = int(BoxArea::Padding); a >= int(area) && a >= int(BoxArea::Margin); a--) {
			size.x += edges[a][int(BoxEdge::Left)] + edges[a][int(BoxEdge::Right)];
			size.y += edges[a][int(BoxEdge::Top)] + edges[a][int(BoxEdge::Bottom)];
		}
		return size;
	}
	// 0 for the content area, which has no edges of its own.
	float GetEdge(BoxArea area, BoxEdge edge) const {
		return area >= BoxArea::Margin && area <= BoxArea::Padding ? edges[int(area)][int(edge)] : 0.0f;
	}
	// The sum of one edge from the outside of area to the content.
	float GetCumulativeEdge(BoxArea area, BoxEdge edge) const {
		float sum = 0.0f;
		for (int a = int(BoxArea::Padding); a >= int(area) && a >= int(BoxArea::Margin); a--) {
			sum += edges[a][int(edge)];
		}
		return sum;
	}
	// The top-left of area measured from the border box's top-left.
	Vector2f GetPosition(BoxArea area) const {
		const float left = GetCumulativeEdge(BoxArea::Border, BoxEdge::Left);
		const float top = GetCumulativeEdge(BoxArea::Border, BoxEdge::Top);
		if (area == BoxArea::Content || area == BoxArea::Auto) {
			return {left, top};
		}
		return Vector2f(left - GetCumulativeEdge(area, BoxEdge::Left), top - GetCumulativeEdge(area, BoxEdge::Top));
	}

	void SetContent(Vector2f content_size) { content = content_size; }
	void SetEdge(BoxArea area, BoxEdge edge, float size) {
		if (area >= BoxArea::Margin && area <= BoxArea::Padding) {
			edges[int(area)][int(edge)] = size;
		}
	}

	bool operator==(const Box &o) const {
		if (content != o.content) {
			return false;
		}
		for (int a = 0; a < 3; a++) {
			for (int e = 0; e < 4; e++) {
				if (edges[a][e] != o.edges[a][e]) {
					return false;
				}
			}
		}
		return true;
	}
	bool operator!=(const Box &o) const { return !(*this == o); }

private:
	Vector2f content;
	// Margin, border and padding, each top, right, bottom, left.
	float edges[3][4] = {};
};

} // namespace velmor::rml
