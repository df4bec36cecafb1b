// Vector paints turned into vertex colours: solid and gradient colours against a NumPy reference,
// the construction checks in their order, linear gradients split exactly at their stops, curved
// gradients subdivided until interpolation is within one 8-bit step, and the vertex budget.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NpyRows.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/vector/VectorPaint.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;
using raster::Paint;
using Points = std::vector<VectorPoint>;

// The transform is left at its default, under which these tests expect gradient coordinates to
// equal output pixels. The budget is far above what the meshes here need, the largest checked
// being 40,000 vertices, so the test about running out of it sets its own small value.
VectorOptions Options() {
	VectorOptions o;
	o.width = 100;
	o.height = 100;
	o.vertexBudget = 1048576;
	return o;
}

// Only the `dp` part of each end coordinate is set. For a linear paint `from` and `to` are the two
// ends of the axis. For radial and diamond paints `from` is the centre and the distance to `to`
// the radius, and for a conic paint the direction to `to` is the zero angle.
VectorPaint Gradient(PaintType type, VectorPoint from, VectorPoint to, std::vector<GradientStop> stops) {
	VectorPaint p;
	p.type = type;
	p.from.x.dp = from.x;
	p.from.y.dp = from.y;
	p.to.x.dp = to.x;
	p.to.y.dp = to.y;
	p.stops = std::move(stops);
	return p;
}

// Stops hold straight colours, and each has a different alpha, so a colour that was not
// premultiplied would show. The middle stop, for instance, must come out as {0, 0.5, 0, 0.5}, not
// {0, 1, 0, 0.5}.
const std::vector<GradientStop> THREE_STOPS = {{0, {1, 0, 0, 1}}, {0.5, {0, 1, 0, 0.5}}, {1, {0, 0, 1, 0.25}}};

// With the components used here (0, 0.25, 0.5 and 1) the products are exact in binary, which is
// what lets the results be compared bit for bit.
VectorColour Premultiplied(const VectorColour &c) { return {c.r * c.a, c.g * c.a, c.b * c.a, c.a}; }

// Stricter than comparing with ==: 0.0 and -0.0 count as different. It suits colours that must be
// a stop's own value, not one interpolated to nearly the same.
bool BitEqual(const VectorColour &x, const VectorColour &y) {
	return std::memcmp(&x, &y, sizeof x) == 0;
}

// Returns the message of the failure thrown by the constructor, or an empty string if the paint
// was accepted. Any other type of exception passes through and fails the test.
std::string ConstructionMessage(const VectorPaint &paint, const VectorOptions &options) {
	try {
		Paint built(paint, options);
	} catch (const raster::Failure &failure) {
		return failure.Message();
	}
	return "";
}

TEST(VectorPaint, SolidColoursArePremultipliedTimesCoverage) {
	VectorPaint solid;
	solid.type = PaintType::Solid;
	solid.colour = {1, 0, 0, 0.5};
	const VectorOptions o = Options();
	Paint paint(solid, o);
	VectorMesh mesh;
	// Red becomes 1 * 0.5 * 0.5 = 0.25 and alpha 0.5 * 0.5 = 0.25: coverage scales all four
	// premultiplied components, alpha included.
	paint.Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, mesh, o, 0.5);
	ASSERT_EQ(mesh.vertices.size(), 4u);
	EXPECT_EQ(mesh.indices, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
	for (const VectorVertex &v : mesh.vertices) {
		EXPECT_TRUE(BitEqual(v.colour, {0.25, 0, 0, 0.25}));
	}
	// A second polygon's fan starts at its own first vertex.
	paint.Polygon({{0, 0}, {5, 0}, {0, 5}}, mesh, o, 1.0);
	// The new triangle's indices start at 4, the vertex count before the call. Starting from 0
	// again would draw the first polygon's corners a second time.
	EXPECT_EQ(mesh.indices, (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
	EXPECT_TRUE(BitEqual(mesh.vertices[4].colour, {0.5, 0, 0, 0.5}));
}

// Many cases break one rule, and some break two at once to pin down the order: the transform, then
// the end points, then the stops, with a stop's position tested before its colour.
TEST(VectorPaint, ConstructionReportsTheFirstBrokenRule) {
	const VectorPaint linear = Gradient(PaintType::Linear, {0, 0}, {10, 0}, THREE_STOPS);
	// Works on a copy of the valid gradient, so a change made for one case cannot leak into the
	// next.
	const auto with = [&](auto change) {
		VectorPaint p = linear;
		change(p);
		return p;
	};
	VectorPaint solid;
	solid.type = PaintType::Solid;
	VectorPaint bright = solid;
	bright.colour.g = 1.5;
	VectorPaint none;
	// The type stays at its default, which paints nothing, yet the colour is still checked.
	none.colour.a = NAN;
	VectorOptions flat = Options();
	// The determinant is 2 * 2 - 1 * 4 = 0, so output points cannot be mapped back into the
	// gradient's space.
	flat.transform = {2, 1, 4, 2, 0, 0};
	const std::string singular = "paint transform is singular", colour = "paint colour must be finite normalized RGBA",
	                  endpoints = "gradient endpoints coincide or are invalid",
	                  ends = "gradient requires endpoint stops at zero and one",
	                  increasing = "gradient stops must increase strictly";
	// An empty message means that construction must succeed. In "length overflowing" both ends are
	// finite, but the square of 1e200 exceeds the range of a double, so the length is not usable.
	// A NaN stop position compares false with its neighbours and has to be reported as not
	// increasing.
	const struct {
		const char *name;
		VectorPaint paint;
		VectorOptions options;
		std::string message;
	} cases[] = {
	    {"valid linear", linear, Options(), ""},
	    {"valid solid", solid, Options(), ""},
	    {"singular before all else", with([](VectorPaint &p) { p.stops.clear(); p.to = p.from; }), flat, singular},
	    {"solid component 1.5", bright, Options(), colour},
	    {"no paint with a NaN colour", none, Options(), colour},
	    {"from = to", with([](VectorPaint &p) { p.to = p.from; }), Options(), endpoints},
	    {"from infinite", with([](VectorPaint &p) { p.from.x.dp = INFINITY; }), Options(), endpoints},
	    {"length overflowing", with([](VectorPaint &p) { p.to.x.dp = 1e200; }), Options(), endpoints},
	    {"coinciding before the stops", with([](VectorPaint &p) { p.to = p.from; p.stops.clear(); }), Options(), endpoints},
	    {"single stop", with([](VectorPaint &p) { p.stops = {{0, {1, 1, 1, 1}}}; }), Options(), ends},
	    {"first stop not 0", with([](VectorPaint &p) { p.stops[0].at = 0.1; }), Options(), ends},
	    {"last stop not 1", with([](VectorPaint &p) { p.stops[2].at = 0.9; }), Options(), ends},
	    {"stops 0, 0.5, 0.5, 1", with([](VectorPaint &p) { p.stops.insert(p.stops.begin() + 1, p.stops[1]); }), Options(),
	     increasing},
	    {"NaN stop position", with([](VectorPaint &p) { p.stops[1].at = NAN; }), Options(), increasing},
	    {"stops falling", with([](VectorPaint &p) { p.stops.insert(p.stops.begin() + 1, {0.7, {1, 1, 1, 1}}); }),
	     Options(), increasing},
	    {"stop component 1.5", with([](VectorPaint &p) { p.stops[1].colour.b = 1.5; }), Options(), colour},
	    {"stop component negative", with([](VectorPaint &p) { p.stops[2].colour.a = -0.1; }), Options(), colour},
	    {"position checked before colour", with([](VectorPaint &p) {
		     // This stop breaks two rules: red is 2, and position 0 repeats that of the stop
		     // before it. The position must be the one reported.
		     p.stops[1].colour.r = 2;
		     p.stops[1].at = 0;
	     }),
	     Options(), increasing},
	    {"unknown type", with([](VectorPaint &p) { p.type = static_cast<PaintType>(9); }), Options(), "unknown paint type"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(ConstructionMessage(c.paint, c.options), c.message);
	}
}

TEST(VectorPaint, LinearGradientBandsMeetExactlyAtTheStops) {
	// Across the square in x, through a scale of 2: the middle stop lies on output x = 64.
	const VectorPaint linear = Gradient(PaintType::Linear, {0, 0}, {64, 0}, THREE_STOPS);
	VectorOptions o = Options();
	o.transform = {2, 0, 0, 2, 0, 0};
	Paint paint(linear, o);
	VectorMesh mesh;
	// The polygon is given in output pixels, after the scale. The gradient's 0..64 therefore
	// covers output x 0..128, and the polygon reaches 16 pixels past it on either side.
	paint.Shape({{-16, 0}, {144, 0}, {144, 32}, {-16, 32}}, mesh, o, 1.0);
	// Four bands: before the first stop, the two between the stops, beyond the last.
	ASSERT_EQ(mesh.vertices.size(), 16u);
	const VectorColour first = Premultiplied(THREE_STOPS[0].colour), middle = Premultiplied(THREE_STOPS[1].colour),
	                   last = Premultiplied(THREE_STOPS[2].colour);
	size_t onMiddle = 0;
	double area = 0;
	// Each band of this rectangle is again a rectangle, and its four vertices lie next to each
	// other in the mesh, so piece p owns vertices 4p to 4p + 3.
	for (size_t piece = 0; piece < 4; piece++) {
		Points corners;
		double minX = 1e9, maxX = -1e9;
		for (size_t k = 0; k < 4; k++) {
			const VectorVertex &v = mesh.vertices[4 * piece + k];
			corners.push_back(v.position);
			minX = std::min(minX, v.position.x);
			maxX = std::max(maxX, v.position.x);
			// The comparison is exact on purpose: the cut has to land on the stop itself. A vertex
			// at 63.999 would carry a mixed colour, and the bend in the gradient would be smeared
			// over the neighbouring band.
			if (v.position.x == 64.0) {
				onMiddle++;
				EXPECT_TRUE(BitEqual(v.colour, middle));
			}
			if (v.position.x <= 0.0) {
				EXPECT_TRUE(BitEqual(v.colour, first));
			}
			if (v.position.x >= 128.0) {
				EXPECT_TRUE(BitEqual(v.colour, last));
			}
		}
		// The absolute value keeps the sum independent of the winding of the pieces.
		area += std::fabs(raster::SignedArea(corners));
		// No piece reaches across a stop.
		EXPECT_TRUE(maxX <= 0 || (minX >= 0 && maxX <= 64) || (minX >= 64 && maxX <= 128) || minX >= 128)
		    << minX << ".." << maxX;
	}
	// The two bands that meet at the stop bring two vertices each. Vertices are not shared between
	// pieces.
	EXPECT_EQ(onMiddle, 4u);
	// The areas add up to the whole rectangle, which gaps or overlaps between the bands would
	// change.
	EXPECT_DOUBLE_EQ(area, 160.0 * 32.0);
	// Before `from` and beyond `to` the end stops hold.
	EXPECT_TRUE(BitEqual(paint.Colour({-1000, 5}), first));
	// Colour takes output pixels too: x = 1000 is far beyond 128, and y plays no part in a
	// gradient along x.
	EXPECT_TRUE(BitEqual(paint.Colour({1000, 5}), last));
	EXPECT_TRUE(BitEqual(paint.Colour({64, -300}), middle));
}

// Each piece has four vertices, so the expected count is four times the number of bands entered.
// From -10 to 110 that is -10..0, 0..50, 50..100 and 100..110, or 16 vertices. Merely touching a
// stop must not split: 50..100 stays one piece.
TEST(VectorPaint, ShapeEmitsWholePolygonsThatLieInOneBand) {
	const VectorPaint linear = Gradient(PaintType::Linear, {0, 0}, {100, 0}, THREE_STOPS);
	const VectorOptions o = Options();
	Paint paint(linear, o);
	const struct {
		const char *name;
		double x0, x1;
		size_t vertices;
	} cases[] = {
	    {"before the gradient", -50, -10, 4},
	    {"inside the first stops' band", 10, 40, 4},
	    {"touching both ends of a band", 50, 100, 4},
	    {"beyond the gradient", 120, 300, 4},
	    {"across the middle stop", 40, 60, 8},
	    {"across everything", -10, 110, 16},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		VectorMesh mesh;
		paint.Shape({{c.x0, 0}, {c.x1, 0}, {c.x1, 10}, {c.x0, 10}}, mesh, o, 1.0);
		EXPECT_EQ(mesh.vertices.size(), c.vertices);
	}
	// Clipping keeps one side, and an empty polygon stays empty.
	Points square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
	// `true` keeps the side where the gradient parameter is larger, here x from 25 to 100, and the
	// polygon is changed in place. The other side would have an area of only 2500. The positive
	// result also shows that the winding is kept.
	paint.Clip(square, 0.25, true);
	EXPECT_DOUBLE_EQ(raster::SignedArea(square), 75.0 * 100.0);
	Points none;
	paint.Clip(none, 0.5, false);
	EXPECT_TRUE(none.empty());
}

TEST(VectorPaint, TheConicSeamLiesOnTheZeroAngle) {
	// Zero angle straight down (+y) from the centre (50, 50).
	const VectorPaint conic = Gradient(PaintType::Conic, {50, 50}, {50, 90}, THREE_STOPS);
	const VectorOptions o = Options();
	Paint paint(conic, o);
	// Just to the +x side of the zero direction the angle is a little smaller (t just below 1), just
	// to the -x side a little larger (t just above 0).
	const double lessAngle = paint.Parameter({50.001, 90}), moreAngle = paint.Parameter({49.999, 90});
	// The offset of 0.001 pixels at a distance of 40 is an angle of 0.000025 radians, about
	// 0.000004 of a turn. Both samples are thus very near the seam but on opposite sides of it.
	EXPECT_GT(lessAngle, 0.9999);
	EXPECT_LT(lessAngle, 1.0);
	EXPECT_GE(moreAngle, 0.0);
	EXPECT_LT(moreAngle, 0.0001);
	// Near t = 1 the last stop applies, blue 1 times alpha 0.25. On the other side the first stop
	// applies, an opaque red of 1. Blending across the seam would give neither.
	EXPECT_NEAR(paint.Colour({50.001, 90}).b, 0.25, 1e-4);
	EXPECT_NEAR(paint.Colour({49.999, 90}).r, 1.0, 1e-3);
	EXPECT_NEAR(paint.Parameter({90, 50}), 0.75, 1e-15);
}

TEST(VectorPaint, PolygonsWithoutAreaAddNothingAndTheBudgetKeepsTheMesh) {
	VectorPaint solid;
	solid.type = PaintType::Solid;
	VectorOptions o = Options();
	Paint paint(solid, o);
	VectorMesh mesh;
	// Too few points, three points on one line and no points at all are ignored without a failure.
	paint.Polygon({{0, 0}, {10, 10}}, mesh, o, 1.0);
	paint.Polygon({{0, 0}, {5, 5}, {10, 10}}, mesh, o, 1.0);
	paint.Polygon({}, mesh, o, 1.0);
	EXPECT_TRUE(mesh.vertices.empty());
	EXPECT_TRUE(mesh.indices.empty());
	// The limit is lowered after the paint was built. Polygon is handed the options on each call
	// and must follow the new value.
	o.vertexBudget = 7;
	paint.Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, mesh, o, 1.0);
	paint.Polygon({{0, 0}, {10, 0}, {10, 10}}, mesh, o, 1.0); // exactly 7
	ASSERT_EQ(mesh.vertices.size(), 7u);
	try {
		// This would make 7 + 3 = 10 vertices. The check has to come before anything is appended,
		// since the sizes below must still be those of the two accepted polygons: 7 vertices and 6
		// + 3 indices.
		paint.Polygon({{0, 0}, {10, 0}, {10, 10}}, mesh, o, 1.0);
		ADD_FAILURE() << "the budget was passed";
	} catch (const raster::Failure &failure) {
		EXPECT_EQ(failure.Message(), "paint subdivision exceeds output vertex budget");
	}
	EXPECT_EQ(mesh.vertices.size(), 7u);
	EXPECT_EQ(mesh.indices.size(), 9u);
}

// Covers what ends the subdivision when accuracy is never reached: size, depth and lack of area.
// Each limit is approached with a triangle that would otherwise be split further.
TEST(VectorPaint, CurvedTrianglesStopAtEightPixelsAtDepthThirtyTwoAndWithoutArea) {
	// A radial gradient that turns from red to blue within a few pixels: no small triangle is accurate.
	const VectorPaint radial =
	    Gradient(PaintType::Radial, {0, 0}, {4, 0}, {{0, {1, 0, 0, 1}}, {0.5, {0, 1, 0, 1}}, {1, {0, 0, 1, 1}}});
	const VectorOptions o = Options();
	Paint paint(radial, o);
	// The longest edge is a to b at exactly 8 pixels; the other two are about 7.98.
	const VectorPoint a = {0, 0}, b = {8, 0}, c = {4, 6.9};
	// Makes sure that the size limit, not accuracy, is what ends the split in the next call.
	ASSERT_FALSE(paint.CurvedTriangleIsAccurate(a, b, c));
	VectorMesh mesh;
	paint.CurvedTriangle(a, b, c, mesh, o, 1.0);
	EXPECT_EQ(mesh.vertices.size(), 3u);
	// Just over 8 pixels it is split once.
	mesh = {};
	// The edge of 8.02 is halved, which leaves two triangles whose edges are all below 8 pixels,
	// hence six vertices.
	paint.CurvedTriangle(a, {8.02, 0}, c, mesh, o, 1.0);
	EXPECT_EQ(mesh.vertices.size(), 6u);
	// At depth 32 a large inaccurate triangle is emitted as it is.
	const VectorPoint far = {400, 0}, down = {0, 400};
	ASSERT_FALSE(paint.CurvedTriangleIsAccurate(a, far, down));
	mesh = {};
	// The last argument is the depth already reached, so the limit can be tested without 32 real
	// levels of splitting.
	paint.CurvedTriangle(a, far, down, mesh, o, 1.0, 32);
	EXPECT_EQ(mesh.vertices.size(), 3u);
	// A sliver a million pixels long without area ends at once with nothing.
	mesh = {};
	paint.CurvedTriangle({-500000, 3}, {500000, 3}, {0, 3}, mesh, o, 1.0);
	EXPECT_TRUE(mesh.vertices.empty());
	// Opposite corners with the same y make a rectangle without height, which must end just as
	// quickly.
	paint.CurvedRectangle({-500000, 3}, {500000, 3}, mesh, o, 1.0);
	EXPECT_TRUE(mesh.vertices.empty());
	// The same from one end, under a gradient whose thousands of stops no long piece is accurate
	// over: the pieces next to the end point keep nearly the whole length, so without the stop on
	// area the split would run for minutes.
	std::vector<GradientStop> bands;
	// Red and blue alternate, with each band about 61 pixels wide over the million-pixel radius.
	// Dividing by 16383.0 puts the last stop at exactly 1, as the constructor demands.
	for (int i = 0; i < 16384; i++) {
		bands.push_back({i / 16383.0, {double(i % 2), 0, double(1 - i % 2), 1}});
	}
	Paint banded(Gradient(PaintType::Radial, {0, 0}, {1000000, 0}, bands), o);
	banded.CurvedTriangle({0, 3}, {1000000, 3}, {1, 3}, mesh, o, 1.0);
	EXPECT_TRUE(mesh.vertices.empty());
	// Rectangles stop at 5.5 pixels.
	paint.CurvedRectangle({0, 0}, {5.5, 5.5}, mesh, o, 1.0);
	EXPECT_EQ(mesh.vertices.size(), 4u);
	mesh = {};
	// The limit applies to the sides: the diagonal is only about 7.85 pixels, below the triangles'
	// limit of 8, yet the rectangle is split. One cut is enough, giving two rectangles of four
	// vertices.
	paint.CurvedRectangle({0, 0}, {5.6, 5.5}, mesh, o, 1.0);
	EXPECT_EQ(mesh.vertices.size(), 8u);
}

TEST(VectorPaint, AGradientSmallerThanThePieceIsNotLostBetweenTheSamples) {
	// Every sample of this triangle (corners, edge midpoints, centroid) lies beyond the gradient's
	// radius, so they alone would pass the whole triangle in the outer colour.
	const VectorPoint a = {0, 0}, b = {64, 0}, c = {0, 64};
	const std::vector<GradientStop> stops = {{0, {1, 1, 1, 1}}, {1, {0, 0, 0.5, 1}}};
	const struct {
		const char *name;
		PaintType type;
		VectorPoint centre;
		double radius;
	} cases[] = {
	    {"radial inside", PaintType::Radial, {12, 40}, 10},
	    {"diamond inside", PaintType::Diamond, {12, 40}, 10},
	    {"radial reaching in across an edge", PaintType::Radial, {16, -4}, 8},
	    {"diamond reaching in across an edge", PaintType::Diamond, {16, -4}, 8},
	};
	const VectorOptions o = Options();
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		const VectorPaint gradient = Gradient(k.type, k.centre, {k.centre.x + k.radius, k.centre.y}, stops);
		Paint paint(gradient, o);
		EXPECT_FALSE(paint.CurvedTriangleIsAccurate(a, b, c));
		VectorMesh mesh;
		paint.CurvedTriangle(a, b, c, mesh, o, 1.0);
		// Some vertex shows the gradient's bright inner colour.
		double brightest = 0;
		for (const VectorVertex &v : mesh.vertices) {
			brightest = std::max(brightest, v.colour.r);
		}
		// The outer colour has no red, so any red comes from inside the gradient. In the cases
		// that reach across the edge, the brightest point of the triangle is (16, 0), 4 pixels
		// from the centre: t = 0.5 and red 0.5. The limit of 0.4 leaves a little room below that.
		EXPECT_GT(brightest, 0.4);
	}
}

// The reference cases: one float64 array of 8 columns (see the script's description).
using Reference = NpyRows;

// Kept for the whole test, because the shapes read later name their paint by its index among these
// cases.
struct ReferenceCase {
	VectorPaint paint;
	VectorOptions options;
};

// Columns 0 and 1 of such a row hold the point, columns 2 to 5 the expected premultiplied colour.
VectorColour ColourAt(const double *r) { return {r[2], r[3], r[4], r[5]}; }

double MaxDifference(const VectorColour &x, const VectorColour &y) {
	return std::max({std::fabs(x.r - y.r), std::fabs(x.g - y.g), std::fabs(x.b - y.b), std::fabs(x.a - y.a)});
}

// The mesh's interpolated colour at p and the piece (of `perPiece` vertices) that holds it.
bool Interpolate(const VectorMesh &mesh, const VectorPoint &p, size_t perPiece, VectorColour &colour, size_t &piece) {
	// Writing `i + 2 < size` rather than subtracting from the size keeps the unsigned arithmetic
	// right for an empty mesh.
	for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
		const VectorVertex &a = mesh.vertices[size_t(mesh.indices[i])];
		const VectorVertex &b = mesh.vertices[size_t(mesh.indices[i + 1])];
		const VectorVertex &c = mesh.vertices[size_t(mesh.indices[i + 2])];
		// Twice the triangle's signed area. Dividing by it makes the weights independent of the
		// winding. It must not be zero, which holds as long as pieces without area are never
		// emitted.
		const double det = (b.position.x - a.position.x) * (c.position.y - a.position.y) -
		                   (c.position.x - a.position.x) * (b.position.y - a.position.y);
		const double u = ((p.x - a.position.x) * (c.position.y - a.position.y) -
		                  (c.position.x - a.position.x) * (p.y - a.position.y)) / det;
		const double v = ((b.position.x - a.position.x) * (p.y - a.position.y) -
		                  (p.x - a.position.x) * (b.position.y - a.position.y)) / det;
		const double w = 1 - u - v;
		// The weights belong to c for v, b for u and a for w, and a point is inside if none is
		// negative. The small allowance stops rounding from losing a point on an edge shared by
		// two triangles; the first triangle that holds it is used.
		if (u < -1e-12 || v < -1e-12 || w < -1e-12) {
			continue;
		}
		colour = {w * a.colour.r + u * b.colour.r + v * c.colour.r, w * a.colour.g + u * b.colour.g + v * c.colour.g,
		          w * a.colour.b + u * b.colour.b + v * c.colour.b, w * a.colour.a + u * b.colour.a + v * c.colour.a};
		// Works because each piece owns its vertices and they are stored in sequence: with four
		// per piece, a triangle starting at vertex 8 belongs to piece 2.
		piece = size_t(mesh.indices[i]) / perPiece;
		return true;
	}
	return false;
}

// The reference is one stream of rows, so the calls to Row must follow the script's writing order
// exactly: the counts, then each paint with its stops and points, then each shape with its points.
// One row too many or too few would shift everything after it.
TEST(VectorPaint, ColoursAndCurvedMeshesAgreeWithTheNumPyReference) {
	ScopedTempDir dir("vector-paint");
	const std::string npy = dir.Path() + "/cases.npy";
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/vector_paint_reference.py", {"write", npy});
	ASSERT_EQ(run.status, 0) << run.out;
	Reference ref;
	std::string error;
	ASSERT_TRUE(ReadNpy(npy, ref, error)) << error;
	const double *top = ref.Row();
	ASSERT_NE(top, nullptr);
	const size_t caseCount = size_t(top[0]), shapeCount = size_t(top[1]);
	ASSERT_EQ(caseCount, 5u);
	std::vector<ReferenceCase> cases(caseCount);
	size_t agreeing = 0, compared = 0;
	for (ReferenceCase &c : cases) {
		// These pointers are still used after further rows have been read, so a row has to stay
		// valid while reading goes on.
		const double *h = ref.Row(), *t = ref.Row(), *e = ref.Row();
		ASSERT_TRUE(h && t && e);
		c.paint.type = static_cast<PaintType>(int(h[0]));
		c.options.width = h[1];
		c.options.height = h[2];
		c.paint.colour = {h[4], h[5], h[6], h[7]};
		c.options.transform = {t[0], t[1], t[2], t[3], t[4], t[5]};
		// Each coordinate of the end points gets both of its parts here, whereas the Gradient
		// helper sets only `dp`.
		c.paint.from = {{e[0], e[1]}, {e[2], e[3]}};
		c.paint.to = {{e[4], e[5]}, {e[6], e[7]}};
		c.options.vertexBudget = 1048576;
		for (size_t s = 0; s < size_t(h[3]); s++) {
			const double *r = ref.Row();
			ASSERT_NE(r, nullptr);
			c.paint.stops.push_back({r[0], {r[1], r[2], r[3], r[4]}});
		}
		// Built only once all the stops are in, since the constructor checks them.
		Paint paint(c.paint, c.options);
		const double *n = ref.Row();
		ASSERT_NE(n, nullptr);
		double worst = 0;
		for (size_t i = 0; i < size_t(n[0]); i++) {
			const double *r = ref.Row();
			ASSERT_NE(r, nullptr);
			const double difference = MaxDifference(paint.Colour({r[0], r[1]}), ColourAt(r));
			worst = std::max(worst, difference);
			agreeing += difference <= 1e-12;
			compared++;
		}
		EXPECT_LE(worst, 1e-12) << "paint type " << int(c.paint.type);
	}
	std::printf("paint colours agreeing with the reference: %zu of %zu\n", agreeing, compared);
	EXPECT_EQ(agreeing, compared);
	// Fixes the total at 20,480, so a reference with missing points cannot pass by agreeing on the
	// few it has.
	EXPECT_EQ(compared, 5u * 4096u);
	// Curved gradients: the mesh, interpolated, against the reference inside each shape.
	ASSERT_EQ(shapeCount, 6u);
	for (size_t s = 0; s < shapeCount; s++) {
		const double *h = ref.Row(), *g = ref.Row();
		ASSERT_TRUE(h && g);
		const bool rectangle = h[0] == 1;
		const ReferenceCase &c = cases[size_t(h[1])];
		Paint paint(c.paint, c.options);
		VectorMesh mesh;
		if (rectangle) {
			paint.CurvedRectangle({g[0], g[1]}, {g[2], g[3]}, mesh, c.options, 1.0);
		} else {
			paint.CurvedTriangle({g[0], g[1]}, {g[2], g[3]}, {g[4], g[5]}, mesh, c.options, 1.0);
		}
		const size_t perPiece = rectangle ? 4 : 3;
		ASSERT_EQ(mesh.vertices.size() % perPiece, 0u);
		std::vector<char> accurate(mesh.vertices.size() / perPiece);
		for (size_t p = 0; p < accurate.size(); p++) {
			// For a triangle the fourth pointer stays unset and is not read.
			const VectorPoint *v[4];
			for (size_t k = 0; k < perPiece; k++) {
				v[k] = &mesh.vertices[p * perPiece + k].position;
			}
			// A rectangle is drawn as the fan 0-1-2 and 0-2-3, so it counts as accurate only if
			// both of those triangles are. Testing the other diagonal would judge triangles that
			// are not in the mesh.
			accurate[p] = rectangle ? paint.CurvedTriangleIsAccurate(*v[0], *v[1], *v[2]) &&
			                              paint.CurvedTriangleIsAccurate(*v[0], *v[2], *v[3])
			                        : paint.CurvedTriangleIsAccurate(*v[0], *v[1], *v[2]);
		}
		// The two kinds of piece are kept apart because the error bound holds only where
		// subdivision ended through accuracy. Pieces ended by size or depth may be further off;
		// their worst difference is printed, not tested.
		double worstAccurate = 0, worstLimited = 0;
		size_t inAccurate = 0, inLimited = 0;
		for (size_t i = 0; i < size_t(h[2]); i++) {
			const double *r = ref.Row();
			ASSERT_NE(r, nullptr);
			VectorColour colour;
			size_t piece = 0;
			// Also a check for gaps: each reference point must lie in some triangle of the mesh.
			ASSERT_TRUE(Interpolate(mesh, {r[0], r[1]}, perPiece, colour, piece)) << r[0] << ", " << r[1];
			const double difference = MaxDifference(colour, ColourAt(r));
			if (accurate[piece]) {
				worstAccurate = std::max(worstAccurate, difference);
				inAccurate++;
			} else {
				worstLimited = std::max(worstLimited, difference);
				inLimited++;
			}
		}
		std::printf("paint type %d %s: %zu pieces; %zu points in accurate pieces, worst %.6f; %zu in pieces stopped by "
		            "size or depth, worst %.6f\n",
		            int(c.paint.type), rectangle ? "rectangle" : "triangle", accurate.size(), inAccurate,
		            worstAccurate, inLimited, worstLimited);
		EXPECT_LE(worstAccurate, 1.0 / 255.0);
		// Without a point in an accurate piece, the worst difference would stay at its initial 0
		// and the check above would pass without testing anything.
		EXPECT_GT(inAccurate, 0u);
	}
}

// Coverage paints one small polygon per rectangle into the same mesh: its storage must grow
// geometrically, not by the few vertices of each call, or every call copies the whole mesh.
TEST(VectorPaint, ManySmallPolygonsGrowTheMeshGeometrically) {
	VectorPaint solid;
	solid.type = PaintType::Solid;
	const VectorOptions o = Options();
	Paint paint(solid, o);
	VectorMesh mesh;
	int moves = 0;
	const VectorVertex *at = nullptr;
	for (int i = 0; i < 10000; i++) {
		// The integer division gives the row: i = 250 is the unit square at x = 50, y = 2.
		const double x = i % 100, y = i / 100;
		paint.Polygon({{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}}, mesh, o, 0.5);
		// A changed address means that the storage was reallocated. The first allocation counts as
		// well, as `at` starts out null.
		if (mesh.vertices.data() != at) {
			at = mesh.vertices.data();
			moves++;
		}
	}
	ASSERT_EQ(mesh.vertices.size(), 40000u);
	// Going from 4 to 40,000 vertices takes about 14 reallocations when doubling and about 23 when
	// growing by half, so 40 allows for either. Growing by just what each call needs would take
	// about 10,000.
	EXPECT_LT(moves, 40);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
