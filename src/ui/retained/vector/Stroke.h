#pragma once

#include <cstdint>
#include <vector>

#include "ui/retained/vector/VectorInternal.h"

namespace velmor::ui::raster {

// Outlines the flattened contours (layout space) with the stroke: one quad per segment, one wedge
// per join, discs or squares for caps and dots, each convex and of positive area, and fills their
// union under the non-zero rule with the stroke's paint into `mesh`. Overlapping pieces merge in
// the fill's tessellator, so the anti-aliasing sees one outline. Throws a Failure for an invalid
// stroke, an outline past the vertex budget, or what the fill refuses.
void StrokeContours(const std::vector<Contour> &contours, const VectorStroke &stroke, const VectorOptions &options,
                    VectorMesh &mesh);

// The outline polygons StrokeContours fills, each closed, drawn and of positive area.
std::vector<Contour> StrokeOutline(const std::vector<Contour> &contours, const VectorStroke &stroke,
                                   const VectorOptions &options);

// Chords for an arc of `sweep` radians at `radius` output pixels, each within `tolerance` of the
// arc: at least 1, and a Failure past `budget`.
uint32_t ArcSteps(uint64_t budget, double radius, double sweep, double tolerance);

// Appends one outline polygon, reversed if needed to have positive area, as a closed, drawn
// contour; degenerate polygons are dropped. `total` counts the outline's points against the budget.
void AddPolygon(std::vector<Contour> &outline, std::vector<VectorPoint> points, uint64_t &total,
                const VectorOptions &options);

} // namespace velmor::ui::raster
