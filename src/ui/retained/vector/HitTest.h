#pragma once

#include <string>

#include "ui/retained/vector/VectorPath.h"

// Pointer hits against vector art: the exact fill and stroke geometry of a path, or the visibly
// painted part of a mesh already built. Neither keeps state between calls.
namespace velmor::ui {

// Whether `point` (output pixels) lies on the path's fill or stroke, points on an edge counting as
// inside. The path is tessellated without anti-aliasing on every call, so callers that test often
// keep a mesh and use HitTestPaintedMesh. Returns false with the path id and the reason in `error`
// (a non-finite point, or what the tessellation refuses), leaving `hit` as it was.
bool HitTestPath(const VectorPath &path, const VectorOptions &options, const VectorPoint &point, bool &hit,
                 std::string &error);

// Whether `point` lies on a triangle of `mesh` where the interpolated vertex alpha is above zero.
// Triangles without area, with non-finite corners or with indices outside the mesh never count.
bool HitTestPaintedMesh(const VectorMesh &mesh, const VectorPoint &point);

} // namespace velmor::ui
