#pragma once

#include <cstdint>
#include <vector>

#include "ui/retained/vector/VectorInternal.h"

namespace velmor::ui::raster {

// Fills flattened contours (layout space) under a fill rule with a paint and appends the result to
// `mesh`: the polygon tessellator resolves crossings, overlaps, holes and the winding rule; with
// anti-aliasing its boundary loops go to exact pixel coverage, without it its triangles are painted
// directly. Contours of fewer than three points are skipped; when none is left nothing is appended
// and the paint is not examined. Throws a Failure for coordinates out of range, more vertices
// (points and crossings) than the budget allows, a tessellator failure or an invalid paint.
void Fill(const std::vector<Contour> &contours, FillRule rule, const VectorPaint &paint, const VectorOptions &options,
          VectorMesh &mesh);

// Whether the closed polygons (output space) cross each other or themselves at more than `limit`
// points. Proper crossings count, and so does each pair of segments overlapping along one line;
// touching ends and crossings too close to call may go uncounted. Work stays near linear in the segment count: the count stops once past the limit,
// and a cluster too dense to examine cheaply answers true.
bool CrossingsExceed(const std::vector<std::vector<VectorPoint>> &polygons, uint64_t limit);

// Whether the tessellator's sweep would pass `limit` steps on the polygons (output space). The sweep
// finds each vertex whose two edges leave on one side of it by walking the edges active there from
// one end, so a shape with many such vertices among many active edges (a comb) costs the product;
// this sums, over those vertices, the edges whose span in the sweep's order contains them.
bool SweepExceeds(const std::vector<std::vector<VectorPoint>> &polygons, uint64_t limit);

} // namespace velmor::ui::raster
