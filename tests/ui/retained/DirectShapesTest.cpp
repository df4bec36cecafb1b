// Shapes drawn without the general tessellator: which paths are linear fade masks the host draws
// directly, with their corners and ramp checked against the paint's own gradient, and convex
// polygons covered in one colour, checked against Shapely's exact pixel areas.

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "ui/retained/vector/DirectShapes.h"
#include "ui/retained/vector/VectorPaint.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;

// The first member of each coordinate pair stays 0, so a point made here is given wholly by the
// second member, dp, which the cases below overwrite directly.
PathCommand Op(PathOp op, double x = 0, double y = 0) {
	PathCommand c;
	c.op = op;
	c.points[0] = {{0, x}, {0, y}};
	return c;
}

// n points give n + 1 commands: a Move, n - 1 Lines and a Close. Command k therefore holds corner
// k, which lets the cases change commands[1] or commands[2] by index and lets LinearMask take the
// corner count as the command count less one.
std::vector<PathCommand> Polygon(const std::vector<VectorPoint> &points) {
	std::vector<PathCommand> out;
	for (size_t i = 0; i < points.size(); i++) {
		out.push_back(Op(i == 0 ? PathOp::Move : PathOp::Line, points[i].x, points[i].y));
	}
	out.push_back(Op(PathOp::Close));
	return out;
}

GradientStop Stop(double at, double alpha) { return {at, {0.25, 0.5, 0.75, alpha}}; }

// A 40 x 20 dp rectangle fading in and out along x, with the layout under a rotation, scale and
// offset.
VectorPath Fade() {
	VectorPath path;
	path.id = "fade";
	path.commands = Polygon({{10, 10}, {50, 10}, {50, 30}, {10, 30}});
	path.fill.type = PaintType::Linear;
	// Both ends set the first member of the pair as well as dp, so the comparison with the paint's
	// gradient also exercises that part of a coordinate.
	path.fill.from = {{0.1, 2}, {0, 10}};
	path.fill.to = {{0.5, 0}, {0.25, 3}};
	path.fill.stops = {Stop(0, 0), Stop(0.25, 1), Stop(1, 0)};
	return path;
}

VectorOptions Options() {
	VectorOptions o;
	o.width = 100;
	o.height = 40;
	const double angle = 0.3, scale = 1.75;
	// A rotation with a uniform scale: its determinant is 1.75 * 1.75 = 3.0625. Being positive, it
	// keeps the direction in which the path's corners turn.
	o.transform = {scale * std::cos(angle), scale * std::sin(angle), -scale * std::sin(angle), scale * std::cos(angle),
	               120.5, -33.25};
	return o;
}

// Exact equality is intended. It is used where values must have been left untouched, or copied
// through the default transform, so no rounding is allowed for.
bool Same(const VectorPoint &a, const VectorPoint &b) { return a.x == b.x && a.y == b.y; }

bool Same(const LinearMask &a, const LinearMask &b) {
	for (int i = 0; i < 4; i++) {
		if (!Same(a.corners[size_t(i)], b.corners[size_t(i)])) {
			return false;
		}
	}
	return a.gradient == b.gradient && a.alphas == b.alphas && a.middle == b.middle;
}

// The values are distinctive and differ from field to field, so a refusal that has already written
// part of its result shows up when compared with a new Sentinel.
LinearMask Sentinel() {
	LinearMask m;
	m.corners = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
	m.gradient = {9, 10, 11};
	m.alphas = {0.5, 0.5, 0.5};
	m.middle = 0.125;
	return m;
}

} // namespace

TEST(DirectShapes, LinearMask) {
	struct Case {
		const char *name;
		// Takes both the path and the options, since some cases are only meaningful when the
		// geometry and the transform change together.
		std::function<void(VectorPath &, VectorOptions &)> change;
		bool resolves;
	};
	// Each case departs from Fade in one respect. Alphas must be whole 8-bit steps: 0.2 * 255 = 51
	// passes, while 0.3 * 255 = 76.5 does not. 256/255 is a whole step but above 1, so it tests
	// the range apart from the step. As floats, 1e-50 rounds to 0 and 1 - 1e-10 rounds to 1, which
	// would leave one half of the ramp with no length.
	const std::vector<Case> cases = {
	    {"the fade", [](VectorPath &, VectorOptions &) {}, true},
	    {"alphas on 8-bit steps", [](VectorPath &p, VectorOptions &) { p.fill.stops[1].colour.a = 0.2; }, true},
	    {"stop colours are not read", [](VectorPath &p, VectorOptions &) { p.fill.stops[0].colour.r = 7; }, true},
	    {"a triangle", [](VectorPath &p, VectorOptions &) { p.commands = Polygon({{10, 10}, {50, 10}, {30, 30}}); }, true},
	    {"with a stroke", [](VectorPath &p, VectorOptions &) { p.stroke.paint.type = PaintType::Solid; }, false},
	    {"a fourth stop", [](VectorPath &p, VectorOptions &) { p.fill.stops.insert(p.fill.stops.begin() + 2, Stop(0.5, 0.6)); },
	     false},
	    {"two stops", [](VectorPath &p, VectorOptions &) { p.fill.stops.erase(p.fill.stops.begin() + 1); }, false},
	    {"an alpha of 0.3", [](VectorPath &p, VectorOptions &) { p.fill.stops[1].colour.a = 0.3; }, false},
	    {"an alpha above 1", [](VectorPath &p, VectorOptions &) { p.fill.stops[2].colour.a = 256.0 / 255.0; }, false},
	    {"a NaN alpha", [](VectorPath &p, VectorOptions &) { p.fill.stops[0].colour.a = NAN; }, false},
	    {"blend additive", [](VectorPath &p, VectorOptions &) { p.blend = PathBlend::Additive; }, false},
	    {"blend multiply", [](VectorPath &p, VectorOptions &) { p.blend = PathBlend::Multiply; }, false},
	    {"path not anti-aliased", [](VectorPath &p, VectorOptions &) { p.antialias = false; }, false},
	    {"options not anti-aliased", [](VectorPath &, VectorOptions &o) { o.antialias = false; }, false},
	    {"a solid fill", [](VectorPath &p, VectorOptions &) { p.fill.type = PaintType::Solid; }, false},
	    {"a radial fill", [](VectorPath &p, VectorOptions &) { p.fill.type = PaintType::Radial; }, false},
	    {"first stop after 0", [](VectorPath &p, VectorOptions &) { p.fill.stops[0].at = 1e-9; }, false},
	    {"last stop before 1", [](VectorPath &p, VectorOptions &) { p.fill.stops[2].at = 0.999; }, false},
	    {"middle stop at 0", [](VectorPath &p, VectorOptions &) { p.fill.stops[1].at = 0; }, false},
	    {"middle stop 0 in single precision", [](VectorPath &p, VectorOptions &) { p.fill.stops[1].at = 1e-50; }, false},
	    {"middle stop 1 in single precision", [](VectorPath &p, VectorOptions &) { p.fill.stops[1].at = 1 - 1e-10; }, false},
	    {"a corner at x = 16385", [](VectorPath &p, VectorOptions &o) {
		     // The default transform leaves dp equal to output pixels, so the coordinate limit is
		     // met at the number written here.
		     o.transform = {};
		     // Moving this one corner keeps the quadrilateral convex, so the coordinate limit
		     // alone is what refuses it.
		     p.commands[1].points[0].x.dp = 16385;
	     }, false},
	    {"a corner at x = 16384", [](VectorPath &p, VectorOptions &o) {
		     o.transform = {};
		     // Both right-hand corners move, so the shape stays a rectangle. The limit itself is
		     // accepted: 16384 passes where 16385 does not.
		     p.commands[1].points[0].x.dp = 16384;
		     p.commands[2].points[0].x.dp = 16384;
	     }, true},
	    {"a NaN corner", [](VectorPath &p, VectorOptions &) { p.commands[2].points[0].y.dp = NAN; }, false},
	    {"a singular transform", [](VectorPath &, VectorOptions &o) { o.transform = {1, 2, 2, 4, 0, 0}; }, false},
	    // Corners well apart on screen, but a determinant of 1e-21 has no usable inverse.
	    {"a non-invertible transform", [](VectorPath &p, VectorOptions &o) {
		     o.transform = {1e-10, 0, 0, 1e-11, 0, 0};
		     // On screen this is 1e11 * 1e-10 = 10 to 50 across and 1e12 * 1e-11 = 10 to 30 down,
		     // a rectangle of ordinary size, so the refusal can't come from its corners.
		     p.commands = Polygon({{1e11, 1e12}, {5e11, 1e12}, {5e11, 3e12}, {1e11, 3e12}});
	     }, false},
	    {"the same transform, just invertible", [](VectorPath &p, VectorOptions &o) {
		     // The determinant is now 1e-20, ten times that of the case before, and is accepted.
		     // The threshold lies between the two.
		     o.transform = {1e-10, 0, 0, 1e-10, 0, 0};
		     p.commands = Polygon({{1e11, 1e11}, {5e11, 1e11}, {5e11, 3e11}, {1e11, 3e11}});
		     // The ends grow with the corners and land at (10, 0) and (40, 10) in pixels. Ends a
		     // few tens of dp apart would be only about 1e-9 pixels apart under this transform.
		     p.fill.from = {{0, 1e11}, {0, 0}};
		     p.fill.to = {{0, 4e11}, {0, 1e11}};
	     }, true},
	    {"a concave quad", [](VectorPath &p, VectorOptions &) { p.commands = Polygon({{10, 10}, {50, 10}, {20, 15}, {10, 30}}); },
	     false},
	    {"a bow-tie", [](VectorPath &p, VectorOptions &) { p.commands = Polygon({{10, 10}, {50, 30}, {50, 10}, {10, 30}}); },
	     false},
	    {"collinear corners", [](VectorPath &p, VectorOptions &) { p.commands = Polygon({{10, 10}, {30, 10}, {50, 10}, {30, 30}}); },
	     false},
	    {"a pentagon", [](VectorPath &p, VectorOptions &) {
		     // The five corners are convex and turn one way, so their number is the reason for the
		     // refusal.
		     p.commands = Polygon({{10, 10}, {50, 10}, {60, 20}, {50, 30}, {10, 30}});
	     }, false},
	    {"a curve", [](VectorPath &p, VectorOptions &) { p.commands[2].op = PathOp::Quadratic; }, false},
	    {"no close", [](VectorPath &p, VectorOptions &) { p.commands.back() = Op(PathOp::Line, 10, 30); }, false},
	    {"two moves", [](VectorPath &p, VectorOptions &) { p.commands[2].op = PathOp::Move; }, false},
	    {"gradient ends coincide", [](VectorPath &p, VectorOptions &) { p.fill.to = p.fill.from; }, false},
	    {"gradient end not finite", [](VectorPath &p, VectorOptions &) { p.fill.to.x.dp = INFINITY; }, false},
	    // The paint refuses a direction whose squared length overflows; the mask would be one flat value.
	    {"gradient length overflows", [](VectorPath &p, VectorOptions &) { p.fill.to.x.dp = 1e200; }, false},
	    // A ramp of 1e39 per pixel: finite in double, not in the host's single precision.
	    {"gradient too steep for single precision", [](VectorPath &p, VectorOptions &o) {
		     // The determinant is 1e-10 and the corners below reach 1e34 * 1e-30 = 1e4 and 1e-16 *
		     // 1e20 = 1e4 pixels, so the transform and corner limits both pass and the slope is
		     // what gets tested.
		     o.transform = {1e-30, 0, 0, 1e20, 0, 0};
		     p.commands = Polygon({{0, 0}, {1e34, 0}, {1e34, 1e-16}, {0, 1e-16}});
		     p.fill.from = {};
		     // 1e-9 dp becomes 1e-39 pixels, so the parameter climbs 1e39 per pixel. The largest
		     // float is about 3.4e38.
		     p.fill.to = {{0, 1e-9}, {0, 0}};
	     }, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Path and options are rebuilt for each case, since the change edits them in place.
		VectorPath path = Fade();
		VectorOptions options = Options();
		c.change(path, options);
		LinearMask mask = Sentinel();
		EXPECT_EQ(ResolveLinearMask(path, options, mask), c.resolves);
		if (!c.resolves) {
			// A refusal must leave the caller's mask exactly as it was, not half written.
			EXPECT_TRUE(Same(mask, Sentinel()));
			continue;
		}
		// Corners are the path's, in output pixels, turning positively; a triangle's fourth repeats its third.
		const size_t corners = path.commands.size() - 1;
		for (size_t i = 0; i < 4; i++) {
			// For a triangle, corners is 3 and the index is capped at 2, so the fourth expected
			// point is the third again.
			const VectorPoint expected = options.transform.Apply(
			    {path.commands[std::min(i, corners - 1)].points[0].x.dp, path.commands[std::min(i, corners - 1)].points[0].y.dp});
			EXPECT_NEAR(mask.corners[i].x, expected.x, 1e-9) << i;
			EXPECT_NEAR(mask.corners[i].y, expected.y, 1e-9) << i;
			// Neighbours wrap by the number of distinct corners, not by 4. A triangle's repeated
			// corner would otherwise add an edge of zero length and a cross product of 0.
			const VectorPoint &a = mask.corners[i], &b = mask.corners[(i + 1) % corners], &d = mask.corners[(i + 2) % corners];
			if (i < corners) {
				// The cross product of two successive edges. For the unchanged fade it is 40 * 20
				// * 3.0625 = 2450 at each corner. A negative value would mean the corners came out
				// in the opposite direction.
				EXPECT_GT((b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x), 0) << i;
			}
		}
		for (size_t i = 0; i < 3; i++) {
			// Exact, because the accepted alphas are passed on as given, with no rounding to bytes
			// or to single precision.
			EXPECT_EQ(mask.alphas[i], path.fill.stops[i].colour.a);
		}
		EXPECT_EQ(mask.middle, path.fill.stops[1].at);
		// The ramp is the paint's own: its parameter, and the alpha the mask makes of it.
		// (The colour channels the mask ignores are made valid for the paint.)
		VectorPaint fill = path.fill;
		for (GradientStop &stop : fill.stops) {
			stop.colour.r = stop.colour.g = stop.colour.b = 0.5;
		}
		// The paint resolves the same fill and options by its own route and serves as the
		// reference for both the parameter and the alpha.
		velmor::ui::raster::Paint paint(fill, options);
		std::mt19937 random(343);
		// The range reaches far beyond the shape, so many points fall outside the ramp and the
		// clamp at both ends is tested too.
		std::uniform_real_distribution<double> across(-200, 400);
		for (int k = 0; k < 100; k++) {
			const VectorPoint p = {across(random), across(random)};
			// The gradient is an affine function of output pixels: two slopes and an offset. It
			// isn't clamped, so it can be compared with the paint's raw parameter.
			const double t = mask.gradient[0] * p.x + mask.gradient[1] * p.y + mask.gradient[2];
			// The tolerance grows with the parameter, because far from a short ramp t is large and
			// an absolute 1e-9 would be finer than the rounding.
			ASSERT_NEAR(t, paint.Parameter(p), 1e-9 * std::max(1.0, std::fabs(t)));
			const double u = std::clamp(t, 0.0, 1.0);
			// Two straight segments that meet at the middle stop. For the fade (alphas 0, 1, 0,
			// middle 0.25), u = 0.125 gives 0.5 on the way up, and u = 0.625 gives 1 - 0.375 /
			// 0.75 = 0.5 on the way down. Neither divisor can be 0, since a middle stop at 0 or 1
			// is refused.
			const double alpha = u <= mask.middle
			                         ? mask.alphas[0] + (mask.alphas[1] - mask.alphas[0]) * u / mask.middle
			                         : mask.alphas[1] + (mask.alphas[2] - mask.alphas[1]) * (u - mask.middle) / (1 - mask.middle);
			ASSERT_NEAR(alpha, paint.Colour(p).a, 1e-9);
		}
	}
}

TEST(DirectShapes, LinearMaskOrientation) {
	VectorOptions options;
	options.width = options.height = 100;
	// These corners turn negatively: the first two edges are (0, 10) and (10, 0), with cross
	// product -100. The mask must come out turning the other way.
	const std::vector<VectorPoint> clockwise = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
	VectorPath path = Fade();
	path.commands = Polygon(clockwise);
	LinearMask mask;
	ASSERT_TRUE(ResolveLinearMask(path, options, mask));
	for (size_t i = 0; i < 4; i++) {
		// The order is reversed from the last corner, giving (10, 0), (10, 10), (0, 10), (0, 0).
		// The default transform passes the corners through, so exact equality holds.
		EXPECT_TRUE(Same(mask.corners[i], clockwise[3 - i])) << i;
	}
	const std::vector<VectorPoint> triangle = {{0, 0}, {0, 10}, {10, 10}};
	path.commands = Polygon(triangle);
	ASSERT_TRUE(ResolveLinearMask(path, options, mask));
	for (size_t i = 0; i < 3; i++) {
		EXPECT_TRUE(Same(mask.corners[i], triangle[2 - i])) << i;
	}
	// The repeat follows the reversal: the fourth corner equals the new third one, which is the
	// input's first, (0, 0).
	EXPECT_TRUE(Same(mask.corners[3], mask.corners[2]));
}

namespace {

struct Rect {
	double x0, y0, x1, y1;
	VectorColour colour;
};

// The mesh as the pixel rectangles the coverage paints (fans of four corners).
std::vector<Rect> Rects(const VectorMesh &mesh) {
	// Expectations rather than assertions, because a fatal gtest assertion can't be used in a
	// function that returns a value.
	std::vector<Rect> out;
	EXPECT_EQ(mesh.vertices.size() % 4, 0u);
	// Two triangles for each group of four vertices, so 8 vertices need 12 indices.
	EXPECT_EQ(mesh.indices.size(), mesh.vertices.size() / 4 * 6);
	// The i + 3 bound keeps the loop within the array even when the vertex count isn't a multiple
	// of four and the expectation above has failed.
	for (size_t i = 0; i + 3 < mesh.vertices.size(); i += 4) {
		// Vertices 0 and 2 of a fan are opposite corners, which is enough to rebuild the
		// rectangle. The colour is read from vertex 0 alone.
		const VectorPoint a = mesh.vertices[i].position, b = mesh.vertices[i + 2].position;
		out.push_back({a.x, a.y, b.x, b.y, mesh.vertices[i].colour});
	}
	return out;
}

// A mesh with something in it, so a test can tell output that was left alone from output that was
// cleared.
VectorMesh Stale() {
	VectorMesh mesh;
	mesh.vertices = {{{1, 2}, {0.5, 0.5, 0.5, 1}}};
	mesh.indices = {0, 0, 0};
	return mesh;
}

bool IsStale(const VectorMesh &mesh) {
	return mesh.vertices.size() == 1 && mesh.vertices[0].position.x == 1 && mesh.indices == std::vector<int32_t>{0, 0, 0};
}

} // namespace

TEST(DirectShapes, CoverConvexPolygonRefusals) {
	const std::vector<VectorPoint> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
	const VectorColour white = {1, 1, 1, 1};
	VectorOptions plain;
	VectorOptions badTolerance;
	// The options are validated even though a polygon has no curves to which a tolerance could
	// apply.
	badTolerance.tolerance = 0;
	VectorOptions tiny;
	// Seven vertices hold one rectangle of four but not two. The slanted triangle used with this
	// budget has pixels of differing coverage, so it needs more than one.
	tiny.vertexBudget = 7;
	VectorOptions badTransform;
	// A transform that isn't finite is refused although CoverConvexPolygon doesn't apply it to the
	// corners.
	badTransform.transform.e = NAN;
	struct Case {
		const char *name;
		std::vector<VectorPoint> points;
		// Kept apart from points so that a case can pass fewer corners than the array holds, as
		// the first one does with 2 of 4.
		uint64_t count;
		VectorColour colour;
		VectorOptions options;
		std::string error;
	};
	// The limits are approached closely: 1000000.5 is just past the corner range, while 999999
	// lies inside it, so the tall triangle gets as far as the row budget.
	const std::vector<Case> cases = {
	    {"two corners", square, 2, white, plain, ""},
	    {"five corners", {{0, 0}, {4, 0}, {5, 2}, {4, 4}, {0, 4}}, 5, white, plain, ""},
	    {"a bow-tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}}, 4, white, plain, ""},
	    {"concave", {{0, 0}, {4, 0}, {1, 1}, {0, 4}}, 4, white, plain, ""},
	    {"NaN corner", {{0, 0}, {4, NAN}, {4, 4}}, 3, white, plain, ""},
	    {"corner beyond 1000000", {{0, 0}, {1000000.5, 0}, {4, 4}}, 3, white, plain, ""},
	    {"a colour component of 2", square, 4, {2, 1, 1, 1}, plain, "convex polygon: paint colour must be finite normalized RGBA"},
	    {"a NaN alpha", square, 4, {1, 1, 1, NAN}, plain, "convex polygon: paint colour must be finite normalized RGBA"},
	    {"invalid options", square, 4, white, badTolerance, "convex polygon: curve tolerance must be 0.01..1 output pixels"},
	    {"a transform that is not finite", square, 4, white, badTransform, "convex polygon: non-finite vector transform"},
	    {"past the rectangle budget", {{0.5, 0.5}, {4, 0}, {4, 4}}, 3, white, tiny,
	     "convex polygon: coverage exceeds output rectangle budget"},
	    {"taller than the row budget", {{0, 0}, {1, 0}, {1, 999999}}, 3, white, plain,
	     "convex polygon: coverage edge exceeds row budget; provide viewport bounds"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		VectorMesh mesh = Stale();
		// Starts with a marker, so a call that returned without setting the error would be
		// noticed.
		std::string error = "stale";
		EXPECT_FALSE(CoverConvexPolygon(c.points.data(), c.count, c.colour, c.options, mesh, error));
		EXPECT_EQ(error, c.error);
		EXPECT_TRUE(IsStale(mesh));
	}
	VectorMesh mesh = Stale();
	std::string error = "stale";
	// A null array is refused even with a valid count, and the mesh is left alone here as well.
	EXPECT_FALSE(CoverConvexPolygon(nullptr, 4, white, plain, mesh, error));
	EXPECT_EQ(error, "");
	EXPECT_TRUE(IsStale(mesh));
}

TEST(DirectShapes, CoverConvexPolygonShapes) {
	const VectorColour white = {1, 1, 1, 1};
	VectorOptions plain;
	VectorOptions ignored; // neither is read: the corners are output pixels, and coverage is always exact
	ignored.transform = {3, 0, 0, 3, 7, 7};
	ignored.antialias = false;
	struct Case {
		const char *name;
		std::vector<VectorPoint> points;
		VectorColour colour;
		VectorOptions options;
		std::vector<Rect> rects;
	};
	// Shapes without area succeed and must replace the stale mesh with an empty one. A fully
	// covered square of 16 pixels comes back as one rectangle. Colours are premultiplied and
	// scaled by coverage: (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5), and white over a triangle
	// of area 0.5 becomes 0.5 in all four channels.
	const std::vector<Case> cases = {
	    {"three collinear corners", {{0, 0}, {2, 2}, {5, 5}}, white, plain, {}},
	    {"a square with a repeated corner", {{0, 0}, {4, 0}, {4, 0}, {0, 0}}, white, plain, {}},
	    {"the square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, white, plain, {{0, 0, 4, 4, white}}},
	    {"the square reversed", {{0, 4}, {4, 4}, {4, 0}, {0, 0}}, white, plain, {{0, 0, 4, 4, white}}},
	    {"transform and anti-aliasing flag ignored", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, white, ignored, {{0, 0, 4, 4, white}}},
	    {"premultiplied colour", {{1, 1}, {2, 1}, {2, 3}, {1, 3}}, {1, 0.5, 0, 0.5}, plain, {{1, 1, 2, 3, {0.5, 0.25, 0, 0.5}}}},
	    {"half-pixel triangle", {{0, 0}, {1, 0}, {0, 1}}, white, plain, {{0, 0, 1, 1, {0.5, 0.5, 0.5, 0.5}}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		VectorMesh mesh = Stale();
		std::string error = "stale";
		ASSERT_TRUE(CoverConvexPolygon(c.points.data(), c.points.size(), c.colour, c.options, mesh, error));
		EXPECT_EQ(error, "");
		const std::vector<Rect> rects = Rects(mesh);
		// Fatal, because the loop below indexes both lists by the same i.
		ASSERT_EQ(rects.size(), c.rects.size());
		for (size_t i = 0; i < rects.size(); i++) {
			const Rect &r = rects[i], &e = c.rects[i];
			// Rectangle bounds are whole pixels and compare exactly. Only the colours, which go
			// through multiplication, are given a rounding margin.
			EXPECT_EQ(r.x0, e.x0);
			EXPECT_EQ(r.y0, e.y0);
			EXPECT_EQ(r.x1, e.x1);
			EXPECT_EQ(r.y1, e.y1);
			for (double k : {r.colour.r - e.colour.r, r.colour.g - e.colour.g, r.colour.b - e.colour.b, r.colour.a - e.colour.a}) {
				EXPECT_NEAR(k, 0, 1e-15);
			}
		}
	}
}

// A rotated quadrilateral at fractional positions, and the same clipped to pixel bounds, against
// Shapely's exact area of each pixel.
TEST(DirectShapes, CoverConvexPolygonAgreesWithShapely) {
	constexpr int SIZE = 16;
	const std::vector<VectorPoint> quad = {{2.3, 5.1}, {9.7, 1.45}, {14.2, 10.8}, {4.05, 13.6}};
	std::ostringstream script;
	// Seventeen significant digits carry a double through text unchanged, so Shapely works on the
	// same corners as the C++ code.
	script.precision(17);
	// The script prints a line for each pixel row, with the area of the polygon inside each unit
	// box from left to right. The comma left after the last corner is valid in a Python list.
	script << "from shapely.geometry import Polygon, box\nq = Polygon([";
	for (const VectorPoint &p : quad) {
		script << "(" << p.x << ", " << p.y << "), ";
	}
	script << "])\nfor y in range(" << SIZE << "):\n    print(' '.join(repr(q.intersection(box(x, y, x + 1, y + 1)).area)"
	       << " for x in range(" << SIZE << ")))\n";
	const std::vector<std::string> lines = PythonLines(script.str());
	ASSERT_EQ(lines.size(), size_t(SIZE));
	std::vector<double> exact;
	for (const std::string &line : lines) {
		std::istringstream in(line);
		for (double v; in >> v;) {
			exact.push_back(v);
		}
	}
	ASSERT_EQ(exact.size(), size_t(SIZE * SIZE));
	for (const bool clipped : {false, true}) {
		SCOPED_TRACE(clipped ? "clipped to 4..12 x 3..11" : "whole");
		VectorOptions options;
		if (clipped) {
			// Left, top, right, bottom, with the right and bottom edges excluded, as the test for
			// inside below spells out.
			options.pixelBounds = VectorPixelBounds{4, 3, 12, 11};
		}
		VectorMesh mesh;
		std::string error;
		ASSERT_TRUE(CoverConvexPolygon(quad.data(), quad.size(), {1, 1, 1, 1}, options, mesh, error)) << error;
		std::vector<double> image(SIZE * SIZE, 0.0);
		for (const Rect &r : Rects(mesh)) {
			// Fatal, since a rectangle outside the image would make the loops below write past the
			// array.
			ASSERT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= SIZE && r.y1 <= SIZE);
			for (int y = int(r.y0); y < int(r.y1); y++) {
				for (int x = int(r.x0); x < int(r.x1); x++) {
					// Drawn in opaque white, alpha is the coverage itself. Adding instead of
					// assigning makes overlapping rectangles show as too much coverage.
					image[size_t(y * SIZE + x)] += r.colour.a;
				}
			}
		}
		for (int y = 0; y < SIZE; y++) {
			for (int x = 0; x < SIZE; x++) {
				const bool inside = !clipped || (x >= 4 && x < 12 && y >= 3 && y < 11);
				// Clipping drops whole pixels and doesn't alter the coverage of those it keeps, so
				// inside the bounds the same exact area is expected.
				EXPECT_NEAR(image[size_t(y * SIZE + x)], inside ? exact[size_t(y * SIZE + x)] : 0.0, 1e-9) << x << "," << y;
			}
		}
	}
}

} // namespace VELMOR_FILE_SCOPE
