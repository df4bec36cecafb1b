#pragma once

#include <cstdint>
#include <string>

#include "ui/retained/vector/VectorPath.h"

// Shapes the host draws without the general tessellator: a convex fade mask it can draw with one
// linear ramp, and convex polygons in one colour already placed in output pixels.
namespace velmor::ui {

// Whether the path is an anti-aliased convex triangle or quadrilateral (move, lines, close) with
// nothing but a three-stop linear alpha ramp as its paint, in normal blending, and in a range the
// host's single-precision ramp reproduces. On true `mask` holds the corners in output pixels, with
// positive turns, and the ramp's plane in output pixels; on false it is left as it was.
bool ResolveLinearMask(const VectorPath &path, const VectorOptions &options, LinearMask &mask);

// The anti-aliased coverage mesh of a convex triangle or quadrilateral given in output pixels, in
// one straight-alpha colour, corners in either orientation. A shape it cannot draw (a wrong count,
// a corner that is not finite or beyond 1000000, not convex) returns false with `error` empty; a
// broken rule returns false with "convex polygon: " and the reason. A polygon without area gives an
// empty mesh. `mesh` is replaced only on success.
bool CoverConvexPolygon(const VectorPoint *points, uint64_t count, const VectorColour &colour,
                        const VectorOptions &options, VectorMesh &mesh, std::string &error);

} // namespace velmor::ui
