#pragma once

#include <cstddef>

// Per vertex: the other two corners of its dominant triangle, in winding order, and the scales
// of the first tangent, the second tangent and the normal derived from it.
struct dominantTri_s {
	int vert2;
	int vert3;
	float normalScale[3];
};

static_assert(sizeof(dominantTri_s) == 20);
static_assert(offsetof(dominantTri_s, normalScale) == 8);
