#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The vector value types that the rasteriser, the retained document reader, the vector and HUD
// elements and the legacy pointer share. Plain values: a path is filled from a document and read
// by the rasteriser, which turns it into a mesh of premultiplied vertex colours in output pixels.
namespace velmor::ui {

struct VectorPoint {
	double x = 0.0;
	double y = 0.0;
};

// Straight alpha in paints and stops (each component 0..1); premultiplied, (r·a, g·a, b·a, a)
// times the piece's coverage, in mesh vertices.
struct VectorColour {
	double r = 0.0;
	double g = 0.0;
	double b = 0.0;
	double a = 0.0;
};

struct VectorVertex {
	VectorPoint position; // output pixels
	VectorColour colour;  // premultiplied
};

// Every three indices form one triangle; winding is not normalised. Producers build into a local
// mesh and swap it into the caller's on success.
struct VectorMesh {
	std::vector<VectorVertex> vertices;
	std::vector<int32_t> indices; // never negative
};

// (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct VectorTransform {
	double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;

	VectorPoint Apply(const VectorPoint &p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
	// False, leaving `out` as it was, when the determinant is not finite or too small to divide by.
	bool Inverse(VectorTransform &out) const;
	// The largest singular value of the linear part: how far the transform stretches a unit length.
	double MaximumScale() const;
};

// Columns left <= X < right and rows top <= Y < bottom of output pixels.
struct VectorPixelBounds {
	int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct VectorOptions {
	double width = 0.0;  // layout extent in x (dp)
	double height = 0.0; // layout extent in y (dp)
	VectorTransform transform; // layout space to output pixels
	double tolerance = 0.25;   // curve tolerance, output pixels, 0.01..1
	// Bounds flattened points, round-arc chords, stroke outline points, tessellator and mesh
	// vertices and, divided by 4, coverage rectangles; 3..1048576.
	uint64_t vertexBudget = 65536;
	bool antialias = true;
	// Limits coverage to a pixel rectangle; without it the grid spans -1000000..1000000 both ways.
	std::optional<VectorPixelBounds> pixelBounds;
};

// Resolves to extent × fraction + dp, the extent being the layout width for x and height for y.
struct PathCoordinate {
	double fraction = 0.0;
	double dp = 0.0;
};

struct PathPoint {
	PathCoordinate x;
	PathCoordinate y;
};

enum class PathOp : uint32_t { Move = 0, Line = 1, Quadratic = 2, Cubic = 3, Close = 4 };

// Move and Line use the first point (the target); Quadratic the first (control) and second (end);
// Cubic the first two (controls) and the third (end); Close none.
struct PathCommand {
	std::string id; // unique within its path
	PathOp op = PathOp::Move;
	PathPoint points[3];
};

struct GradientStop {
	double at = 0.0;     // 0..1 along the gradient
	VectorColour colour; // straight alpha
};

enum class PaintType : uint32_t { None = 0, Solid = 1, Linear = 2, Radial = 3, Diamond = 4, Conic = 5 };

struct VectorPaint {
	PaintType type = PaintType::None;
	VectorColour colour{1.0, 1.0, 1.0, 1.0}; // of a solid paint
	// A linear gradient runs from `from` to `to`; radial, diamond and conic ones are centred on
	// `from`, with the length of `to` − `from` as radius and its direction as the conic's zero angle.
	PathPoint from;
	PathPoint to;
	std::vector<GradientStop> stops; // first at 0, last at 1, strictly increasing
};

enum class StrokeCap : uint32_t { Butt = 0, Square = 1, Round = 2 };
enum class StrokeJoin : uint32_t { Miter = 0, Bevel = 1, Round = 2 };

struct VectorStroke {
	VectorPaint paint;          // type None: no stroke
	double widthDp = 1.0;       // stroke width in dp
	double minimumPixels = 0.0; // smallest on-screen width, output pixels
	double miterLimit = 4.0;    // longest miter, in half widths
	StrokeCap cap = StrokeCap::Butt;
	StrokeJoin join = StrokeJoin::Miter;
};

enum class FillRule : uint32_t { NonZero = 0, EvenOdd = 1 };

// Read by the rasteriser only to recognise linear masks; drawing with it is the element's concern.
enum class PathBlend : uint32_t { Normal = 0, Additive = 1, Multiply = 2 };

struct VectorPath {
	std::string id; // prefixes every error message of the path
	std::vector<PathCommand> commands;
	FillRule fillRule = FillRule::NonZero;
	VectorPaint fill;
	VectorStroke stroke;
	PathBlend blend = PathBlend::Normal;
	bool antialias = true;
};

// A convex shape under a linear alpha ramp, drawn by the host directly instead of as a mesh.
struct LinearMask {
	// Output pixels, consecutive edges turning with a positive cross product; a triangle repeats
	// its third corner as the fourth.
	std::array<VectorPoint, 4> corners{};
	// The ramp's parameter at output pixel (X, Y) is gx·X + gy·Y + g0.
	std::array<double, 3> gradient{};
	// Alpha of the first, middle and last stop, each a multiple of 1/255.
	std::array<double, 3> alphas{};
	double middle = 0.0; // the middle stop's position, strictly inside 0..1
};

// Fills the path into `mesh` (replacing what it held) in output pixels. The fill must be one simple
// polygon of moves, lines and closes, convex or concave, under no paint, a solid colour or a linear
// gradient; with anti-aliasing on (the path's and the options') its edges get a fringe about one
// pixel wide, centred on the edge, fading to transparent outside. Returns false with the reason in
// `error`, leaving `mesh` unchanged, for invalid options, paint or outline (fewer than three
// points, a non-finite coordinate, a self-intersecting outline, more vertices than the budget
// allows) and for what it cannot draw (curves, strokes, the even-odd rule, curved gradients).
bool TessellatePath(const VectorPath &path, const VectorOptions &options, VectorMesh &mesh, std::string &error);

} // namespace velmor::ui
