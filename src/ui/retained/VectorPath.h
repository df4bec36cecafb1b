#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The vector value types the rasteriser, its callers and the legacy pointer share. This is the
// least form: paths of moves, lines and closes, filled with no paint, a solid colour or a linear
// gradient; curves, strokes and fill rules come with the full vector rasteriser.
namespace velmor::ui {

struct VectorPoint {
	double x = 0.0;
	double y = 0.0;
};

// Straight alpha in paints and stops; premultiplied, (r·a, g·a, b·a, a), in mesh vertices.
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

// Every three indices form one triangle; winding is not normalised.
struct VectorMesh {
	std::vector<VectorVertex> vertices;
	std::vector<int32_t> indices;
};

// (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct VectorTransform {
	double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;

	VectorPoint Apply(const VectorPoint &p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
};

struct VectorPixelBounds {
	int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct VectorOptions {
	double width = 0.0;  // layout extent (dp)
	double height = 0.0;
	VectorTransform transform; // layout space to output pixels
	double tolerance = 0.25;   // curve tolerance, output pixels
	uint64_t vertexBudget = 65536;
	bool antialias = true;
	std::optional<VectorPixelBounds> pixelBounds;
};

// A coordinate resolves to extent × fraction + dp.
struct PathCoordinate {
	double fraction = 0.0;
	double dp = 0.0;
};

struct PathPoint {
	PathCoordinate x;
	PathCoordinate y;
};

// Numbered as the full rasteriser numbers them; this form has no curves.
enum class PathOp : uint32_t { Move = 0, Line = 1, Close = 4 };

struct PathCommand {
	std::string id;
	PathOp op = PathOp::Move;
	PathPoint points[3];
};

struct GradientStop {
	double at = 0.0;
	VectorColour colour; // straight alpha
};

enum class PaintType : uint32_t { None = 0, Solid = 1, Linear = 2 };

struct VectorPaint {
	PaintType type = PaintType::None;
	VectorColour colour{1.0, 1.0, 1.0, 1.0};
	PathPoint from; // a linear gradient runs from `from` to `to`
	PathPoint to;
	std::vector<GradientStop> stops;
};

struct VectorPath {
	std::string id; // prefixes every error message of the path
	std::vector<PathCommand> commands;
	VectorPaint fill;
	bool antialias = true;
};

// Fills the path into `mesh` (replacing what it held) in output pixels. The fill must be one simple
// polygon, convex or concave; with anti-aliasing on (the path's and the options') its edges get a
// fringe about one pixel wide, centred on the edge, fading to transparent outside. Returns false
// with the reason in `error`, leaving `mesh` unchanged, for invalid options, paint or outline
// (fewer than three points, a non-finite coordinate, a self-intersecting outline, more vertices
// than the budget allows).
bool TessellatePath(const VectorPath &path, const VectorOptions &options, VectorMesh &mesh, std::string &error);

} // namespace velmor::ui
