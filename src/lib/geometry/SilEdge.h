#pragma once

#include <cstddef>

// A silhouette edge: the triangles on its front and back side (the back one equals the
// triangle count when the edge has none) and its two silhouette-index vertices.
struct silEdge_t {
	int plane1;
	int plane2;
	int vert1;
	int vert2;
};

static_assert(sizeof(silEdge_t) == 16);
static_assert(offsetof(silEdge_t, vert1) == 8);
