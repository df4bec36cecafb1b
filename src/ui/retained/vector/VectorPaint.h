#pragma once

#include <array>
#include <vector>

#include "ui/retained/vector/VectorInternal.h"

namespace velmor::ui::raster {

// Colours the pieces of one fill or stroke under one paint and appends them to a mesh as triangle
// fans. Gradients reach the mesh only as vertex colours, so pieces are split until linear
// interpolation between their corners reproduces the gradient: exactly for linear gradients (at
// the stops) and within one 8-bit step for radial, diamond and conic ones (adaptive subdivision).
// Lives for one call of the rasteriser; the paint it was built from must outlive it.
class Paint {
public:
	// Throws a Failure for a singular transform or a paint that breaks its rules.
	Paint(const VectorPaint &paint, const VectorOptions &options);

	PaintType Type() const { return paint.type; }
	// Radial, diamond and conic paints, whose pieces are subdivided until accurate.
	bool Curved() const {
		return paint.type == PaintType::Radial || paint.type == PaintType::Diamond || paint.type == PaintType::Conic;
	}

	// The premultiplied colour at output point p.
	VectorColour Colour(const VectorPoint &p) const;
	// The gradient parameter at output point p, not clamped.
	double Parameter(const VectorPoint &p) const;

	// A convex polygon as one fan, each colour times `coverage`; nothing for fewer than three
	// points or no area. Throws before appending anything when the mesh would pass the budget.
	void Polygon(const std::vector<VectorPoint> &points, VectorMesh &mesh, const VectorOptions &options,
	             double coverage);
	// A convex polygon under a linear gradient, split into one piece per stop band.
	void Shape(const std::vector<VectorPoint> &points, VectorMesh &mesh, const VectorOptions &options,
	           double coverage);
	// Keeps the part of the polygon where the parameter is at least (or at most) `level`.
	void Clip(std::vector<VectorPoint> &points, double level, bool keepAbove);
	// A triangle or rectangle under a radial, diamond or conic gradient, subdivided until accurate.
	void CurvedTriangle(const VectorPoint &p0, const VectorPoint &p1, const VectorPoint &p2, VectorMesh &mesh,
	                    const VectorOptions &options, double coverage, int depth = 0);
	void CurvedRectangle(VectorPoint min, VectorPoint max, VectorMesh &mesh, const VectorOptions &options,
	                     double coverage);
	// Whether interpolating the corner colours stays within one 8-bit step of the gradient.
	bool CurvedTriangleIsAccurate(const VectorPoint &p0, const VectorPoint &p1, const VectorPoint &p2) const;

private:
	std::array<double, 3> LeastParameterWeights(const VectorPoint &p0, const VectorPoint &p1,
	                                            const VectorPoint &p2) const;

	const VectorPaint &paint;
	VectorTransform inverse;
	VectorPoint start;
	VectorPoint direction;
	double lengthSquared = 0.0;
	double length = 0.0;
	double zeroAngle = 0.0;
	VectorColour solid;
	std::vector<VectorColour> premultipliedStops;
	// Reused across the pieces of one call so that band splitting does not allocate per piece.
	std::vector<double> parameters;
	std::vector<VectorPoint> clipped;
	std::vector<VectorPoint> clipOutput;
	std::vector<VectorPoint> piece; // one triangle or rectangle
};

} // namespace velmor::ui::raster
