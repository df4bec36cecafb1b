// The least vector tessellator: simple polygons, convex or concave, become triangles covering
// exactly their area with the paint's premultiplied colours and, with anti-aliasing, a fringe that
// fades out across the edge; hostile paths and options fail with a message and leave the mesh
// as it was.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/vector/VectorPath.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;

// Turns a point list into one outline: the first point becomes a Move, the others Lines, and a
// Close follows unless the caller declines it. An empty list therefore gives a path holding
// nothing but the Close, which the failure table uses for its "only a close" case.
VectorPath PathOf(const std::vector<VectorPoint> &points, bool close = true) {
	VectorPath path;
	for (size_t i = 0; i < points.size(); i++) {
		PathCommand c;
		c.op = i == 0 ? PathOp::Move : PathOp::Line;
		c.points[0].x.dp = points[i].x;
		c.points[0].y.dp = points[i].y;
		path.commands.push_back(c);
	}
	if (close) {
		PathCommand c;
		c.op = PathOp::Close;
		path.commands.push_back(c);
	}
	path.fill.type = PaintType::Solid;
	// Straight, not premultiplied: at alpha 0.5 the mesh must carry (0.5, 0.25, 0.125, 0.5). Tests
	// that sum alpha-weighted area divide by this 0.5 to get back to pixels of coverage.
	path.fill.colour = {1, 0.5, 0.25, 0.5};
	return path;
}

// Valid options from which each test changes only what it is about. The extent of 100 turns a
// coordinate fraction of 0.5 into 50, and the budget leaves room for the 32768 vertices of the
// fringed circle below while refusing a million points.
VectorOptions Options(bool antialias = false) {
	VectorOptions o;
	o.width = o.height = 100;
	o.tolerance = 0.15;
	o.vertexBudget = 262144;
	o.antialias = antialias;
	return o;
}

// Adds up the absolute area of each triangle, so winding does not matter and overlapping triangles
// make the sum too large instead of cancelling out. When weighted, each area is multiplied by the
// mean alpha of its corners, which is exactly the integral of an alpha that varies linearly across
// the triangle.
double MeshArea(const VectorMesh &m, bool weighted) {
	double sum = 0.0;
	// Comparing i + 2 with the size keeps an empty index list from wrapping round, as size() - 2
	// would.
	for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
		const VectorPoint &a = m.vertices[size_t(m.indices[i])].position;
		const VectorPoint &b = m.vertices[size_t(m.indices[i + 1])].position;
		const VectorPoint &c = m.vertices[size_t(m.indices[i + 2])].position;
		double area = 0.5 * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
		if (weighted) {
			area *= (m.vertices[size_t(m.indices[i])].colour.a + m.vertices[size_t(m.indices[i + 1])].colour.a +
			         m.vertices[size_t(m.indices[i + 2])].colour.a) /
			        3.0;
		}
		sum += area;
	}
	return sum;
}

// A comb: teeth concave corners, the case ear clipping must get right.
std::vector<VectorPoint> Comb(int teeth) {
	// A strip 2 high along the bottom, with teeth 1 wide rising from y 2 to y 10, walked from
	// right to left. The outline has 4 * teeth + 2 points, and each tooth with its share of the
	// strip covers 2 * 2 + 8 = 12.
	std::vector<VectorPoint> p = {{0, 0}, {double(2 * teeth), 0}};
	for (int i = teeth - 1; i >= 0; i--) {
		p.push_back({2.0 * i + 2, 10});
		p.push_back({2.0 * i + 1, 10});
		p.push_back({2.0 * i + 1, 2});
		p.push_back({2.0 * i, 2});
	}
	return p;
}

TEST(VectorTessellator, SimplePolygonsCoverTheirAreaExactly) {
	// An area of 0 marks a comb, whose area the loop works out from its number of points.
	const struct {
		const char *name;
		std::vector<VectorPoint> points;
		double area;
	} cases[] = {
	    {"triangle", {{0, 0}, {10, 0}, {0, 10}}, 50},
	    {"square, other winding", {{0, 0}, {0, 4}, {4, 4}, {4, 0}}, 16},
	    {"L", {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}}, 20},
	    {"with a straight-on point and a repeat", {{0, 0}, {5, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 100},
	    {"comb of 3", Comb(3), 0},
	    {"comb of 2000", Comb(2000), 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		VectorMesh mesh;
		// Starts non-empty so that the check below proves a successful call clears the message.
		std::string error = "stale";
		ASSERT_TRUE(TessellatePath(PathOf(c.points), Options(), mesh, error)) << error;
		EXPECT_TRUE(error.empty());
		double area = c.area;
		if (area == 0) {
			// Integer division drops the two base points: the comb of 3 has 14 points, 14 / 4
			// gives 3, and the area is 12 + 24 = 36.
			const int teeth = int(c.points.size() / 4);
			area = 2.0 * teeth * 2 + teeth * 8.0;
		}
		// The tolerance is relative because the areas run from 16 to 24000.
		EXPECT_NEAR(MeshArea(mesh, false), area, 1e-6 * area);
		ASSERT_EQ(mesh.indices.size() % 3, 0u);
		for (const VectorVertex &v : mesh.vertices) {
			// Premultiplied: (1, 0.5, 0.25) at alpha 0.5.
			EXPECT_DOUBLE_EQ(v.colour.r, 0.5);
			EXPECT_DOUBLE_EQ(v.colour.g, 0.25);
			EXPECT_DOUBLE_EQ(v.colour.b, 0.125);
			EXPECT_DOUBLE_EQ(v.colour.a, 0.5);
		}
	}
}

TEST(VectorTessellator, TheFringeStraddlesTheEdgeAndFadesOut) {
	// A 10 x 10 square, scaled by 2 into output pixels: the fringe is in output pixels.
	VectorOptions o = Options(true);
	o.transform = {2, 0, 0, 2, 5, 7};
	VectorMesh mesh;
	std::string error;
	ASSERT_TRUE(TessellatePath(PathOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), o, mesh, error)) << error;
	// Two vertices per corner: first the four inset ones at full paint alpha, then the four outset
	// ones at alpha 0, an order the loop relies on. The inner square is 19 wide and the outer 21,
	// so the coverage is (361 + 399 + 441) / 3 = 400.33 pixels.
	ASSERT_EQ(mesh.vertices.size(), 8u);
	double minX = 1e9, maxX = -1e9;
	for (size_t i = 0; i < 8; i++) {
		const VectorVertex &v = mesh.vertices[i];
		minX = std::min(minX, v.position.x);
		maxX = std::max(maxX, v.position.x);
		EXPECT_EQ(v.colour.a, i < 4 ? 0.5 : 0.0);
	}
	// The transform puts x 0 at 5 and x 10 at 25; the fringe reaches half an output pixel beyond
	// each. Had it been scaled with the path, these would be 4 and 26.
	EXPECT_DOUBLE_EQ(minX, 4.5);
	EXPECT_DOUBLE_EQ(maxX, 25.5);
	// The coverage adds up to the square's 400 pixels (square corners add h² / 3 each).
	EXPECT_NEAR(MeshArea(mesh, true) / 0.5, 400.0 + 4 * 0.25 / 3.0, 1e-9);
	// A path can turn its own anti-aliasing off.
	VectorPath plain = PathOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
	// The options still ask for anti-aliasing, so the path's own flag must win. The count of 4
	// also shows that a successful call replaces the old mesh instead of adding to it.
	plain.antialias = false;
	ASSERT_TRUE(TessellatePath(plain, o, mesh, error));
	EXPECT_EQ(mesh.vertices.size(), 4u);
	// A sliver too thin for the full fringe gets a narrower one rather than folding over.
	ASSERT_TRUE(TessellatePath(PathOf({{0, 0}, {10, 0}, {10, 0.3}, {0, 0.3}}), Options(true), mesh, error));
	// Insetting both long sides by half a pixel would need a thickness of 1, and this sliver has
	// 0.3. Its area is 10 * 0.3 = 3, with some slack for the narrowed fringe.
	EXPECT_NEAR(MeshArea(mesh, true) / 0.5, 3.0, 0.05);
}

TEST(VectorTessellator, AGradientColoursEachVertexWhereItIs) {
	VectorPath path = PathOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
	path.fill.type = PaintType::Linear;
	// The gradient runs down y from 0 to 20 while the square ends at 10, so t stays within 0 to
	// 0.5.
	path.fill.from.y.dp = 0;
	path.fill.to.y.dp = 20;
	path.fill.stops = {{0, {1, 1, 1, 1}}, {1, {0, 0, 0, 0.5}}};
	VectorMesh mesh;
	std::string error;
	ASSERT_TRUE(TessellatePath(path, Options(), mesh, error)) << error;
	for (const VectorVertex &v : mesh.vertices) {
		// Premultiplied stops interpolated: at y 10, halfway: grey 0.5, alpha 0.75.
		const double t = v.position.y / 20.0;
		// Shows that stops are premultiplied before they are blended: at y 10 red must be 0.5,
		// whereas blending straight colours first would give 0.5 * 0.75 = 0.375.
		EXPECT_NEAR(v.colour.r, 1.0 - t, 1e-12);
		EXPECT_NEAR(v.colour.a, 1.0 - 0.5 * t, 1e-12);
	}
	// The layout extent places fractional coordinates.
	VectorPath half = PathOf({{0, 0}, {0, 0}, {0, 0}});
	// With the extent of 100 the points become (0, 0), (50, 0) and (0, 50).
	half.commands[1].points[0].x.fraction = 0.5;
	half.commands[2].points[0].y.fraction = 0.5;
	ASSERT_TRUE(TessellatePath(half, Options(), mesh, error)) << error;
	EXPECT_NEAR(MeshArea(mesh, false), 0.5 * 50 * 50, 1e-9);
}

TEST(VectorTessellator, HostileInputFailsWithAMessageAndKeepsTheMesh) {
	// The variants here start from a valid path and break one thing, so that the expected message
	// can have only one cause. In this one the gradient's two endpoints are left at the same
	// place.
	VectorPath zeroGradient = PathOf({{0, 0}, {4, 0}, {0, 4}});
	zeroGradient.fill.type = PaintType::Linear;
	zeroGradient.fill.stops = {{0, {1, 1, 1, 1}}, {1, {1, 1, 1, 1}}};
	VectorPath gradientNoStops = zeroGradient;
	// Moves the endpoints apart, so that the missing stops are the only fault left.
	gradientNoStops.fill.to.y.dp = 4;
	gradientNoStops.fill.stops.clear();
	VectorPath backwardStops = gradientNoStops;
	// Has the required stops at 0 and 1, but repeats 0: equal offsets are refused, not just
	// falling ones.
	backwardStops.fill.stops = {{0, {1, 1, 1, 1}}, {0, {1, 1, 1, 1}}, {1, {1, 1, 1, 1}}};
	VectorPath brightColour = PathOf({{0, 0}, {4, 0}, {0, 4}});
	brightColour.fill.colour = {1.5, 0, 0, 1};
	VectorPath startsWithLine = PathOf({{0, 0}, {4, 0}, {0, 4}});
	startsWithLine.commands[0].op = PathOp::Line;
	VectorPath twoPolygons = PathOf({{0, 0}, {4, 0}, {0, 4}});
	const VectorPath second = PathOf({{10, 10}, {14, 10}, {10, 14}});
	twoPolygons.commands.insert(twoPolygons.commands.end(), second.commands.begin(), second.commands.end());
	VectorPath infinite = PathOf({{0, 0}, {4, 0}, {0, 4}});
	// Both values are finite, but their difference overflows a double, so the range message is
	// expected and not the non-finite one.
	infinite.commands[1].points[0].x.dp = 1e308;
	infinite.commands[2].points[0].x.dp = -1e308;
	VectorPath curve = PathOf({{0, 0}, {4, 0}, {0, 4}});
	curve.commands[1].op = PathOp::Quadratic;
	VectorPath stroked = PathOf({{0, 0}, {4, 0}, {0, 4}});
	stroked.stroke.paint.type = PaintType::Solid;
	VectorPath evenOdd = PathOf({{0, 0}, {4, 0}, {0, 4}});
	evenOdd.fillRule = FillRule::EvenOdd;
	VectorPath radial = gradientNoStops;
	radial.fill.type = PaintType::Radial;
	// Valid stops and distinct endpoints leave the paint type as the only reason to refuse.
	radial.fill.stops = zeroGradient.fill.stops;
	VectorPath named = PathOf({{0, 0}, {4, 4}, {4, 0}, {0, 4}});
	named.id = "cursor.tail";
	VectorOptions budget = Options(true);
	budget.vertexBudget = 10; // a pentagon with its fringe needs 10, a hexagon 12
	VectorOptions tolerance = Options();
	// The tolerance is checked even though these outlines have no curves.
	tolerance.tolerance = 0;
	VectorOptions transform = Options();
	transform.transform.a = NAN;
	VectorOptions flat = Options();
	// The determinant is 1 * 4 - 2 * 2 = 0, so the plane collapses onto a line.
	flat.transform = {1, 2, 2, 4, 0, 0};
	VectorOptions extent = Options();
	extent.width = -1;
	VectorOptions bounds = Options();
	bounds.pixelBounds = VectorPixelBounds{0, 0, 10, 10};
	VectorOptions tinyBudget = Options();
	tinyBudget.vertexBudget = 2;
	const std::vector<VectorPoint> hexagon = {{0, 0}, {2, -1}, {4, 0}, {4, 2}, {2, 3}, {0, 2}};
	// The bow-tie's edges cross at (2, 2), while the figure eight only visits that point twice.
	// Three distinct points on a line pass the count and fail as an outline that overlaps itself;
	// one point repeated collapses below three points and fails the count.
	const struct {
		const char *name;
		VectorPath path;
		VectorOptions options;
		const char *error;
	} cases[] = {
	    {"bow-tie", PathOf({{0, 0}, {4, 4}, {4, 0}, {0, 4}}), Options(), "self-intersecting outline"},
	    {"figure eight touching itself", PathOf({{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}, {2, 2}}), Options(),
	     "self-intersecting outline"},
	    {"turning back on itself", PathOf({{0, 0}, {4, 0}, {2, 0}, {2, 3}}), Options(), "self-intersecting outline"},
	    {"hexagon over the budget with its fringe", PathOf(hexagon), budget, "vertex budget exceeded"},
	    {"NaN point", PathOf({{0, 0}, {NAN, 4}, {4, 0}}), Options(), "non-finite path coordinate"},
	    {"overflowing point", infinite, Options(), "path coordinate out of range"},
	    {"empty", VectorPath(), Options(), "the path is empty"},
	    {"only a close", PathOf({}), Options(), "path must begin with move"},
	    {"two points", PathOf({{0, 0}, {4, 4}}), Options(), "a polygon needs at least 3 points"},
	    {"all on one line", PathOf({{0, 0}, {1, 1}, {3, 3}}), Options(), "self-intersecting outline"},
	    {"one point repeated", PathOf({{1, 1}, {1, 1}, {1, 1}, {1, 1}}), Options(), "a polygon needs at least 3 points"},
	    {"a line first", startsWithLine, Options(), "path must begin with move"},
	    {"two polygons", twoPolygons, Options(), "the fill must be one polygon"},
	    {"gradient without stops", gradientNoStops, Options(), "gradient requires endpoint stops at zero and one"},
	    {"gradient of no length", zeroGradient, Options(), "gradient endpoints coincide or are invalid"},
	    {"stops not increasing", backwardStops, Options(), "gradient stops must increase strictly"},
	    {"colour above 1", brightColour, Options(), "paint colour must be finite normalized RGBA"},
	    {"a curve", curve, Options(), "unsupported path operation"},
	    {"a stroke", stroked, Options(), "strokes are not supported"},
	    {"even-odd", evenOdd, Options(), "the even-odd fill rule is not supported"},
	    {"a radial gradient", radial, Options(), "unsupported paint type"},
	    {"a flat transform", PathOf(hexagon), flat, "paint transform is singular"},
	    {"tolerance 0", PathOf(hexagon), tolerance, "curve tolerance must be 0.01..1 output pixels"},
	    {"NaN transform", PathOf(hexagon), transform, "non-finite vector transform"},
	    {"negative extent", PathOf(hexagon), extent, "invalid vector layout extent"},
	    {"coverage bounds", PathOf(hexagon), bounds, "coverage pixel bounds are not supported"},
	    {"budget 2", PathOf(hexagon), tinyBudget, "invalid vector vertex budget"},
	    {"named path", named, Options(), "cursor.tail: self-intersecting outline"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		VectorMesh mesh;
		// Seeds the mesh so that a failing call which cleared it or added to it would change the
		// sizes checked below.
		mesh.vertices.resize(1);
		mesh.indices = {0, 0, 0};
		std::string error;
		EXPECT_FALSE(TessellatePath(c.path, c.options, mesh, error));
		EXPECT_EQ(error, c.error);
		EXPECT_EQ(mesh.vertices.size(), 1u);
		EXPECT_EQ(mesh.indices.size(), 3u);
	}
	// A million points pass every budget: refused before any work.
	{
		std::vector<VectorPoint> million(1000000);
		for (size_t i = 0; i < million.size(); i++) {
			// A plain convex circle inside the layout, so that only the number of points can be at
			// fault.
			const double a = 2 * M_PI * double(i) / double(million.size());
			million[i] = {50 + 40 * std::cos(a), 50 + 40 * std::sin(a)};
		}
		VectorMesh mesh;
		std::string error;
		EXPECT_FALSE(TessellatePath(PathOf(million), Options(true), mesh, error));
		EXPECT_EQ(error, "vertex budget exceeded");
		EXPECT_TRUE(mesh.vertices.empty());
	}
	// The same hexagon fits without the fringe, and a pentagon with it.
	VectorMesh mesh;
	std::string error;
	budget.antialias = false;
	EXPECT_TRUE(TessellatePath(PathOf(hexagon), budget, mesh, error)) << error;
	budget.antialias = true;
	// The hexagon without its last-but-one point: 2 * 5 = 10 vertices, which shows that the budget
	// itself is still allowed.
	EXPECT_TRUE(TessellatePath(PathOf({{0, 0}, {2, -1}, {4, 0}, {4, 2}, {0, 2}}), budget, mesh, error)) << error;
	EXPECT_EQ(mesh.vertices.size(), 10u);
}

// Many points stay cheap: a circle and a comb of many reflex corners. Outlines whose checks would
// grow with the square of their points stop at a bound with a message.
TEST(VectorTessellator, LargePolygonsAreFilledAndPathologicalOnesRefused) {
	std::vector<VectorPoint> circle(16384);
	for (size_t i = 0; i < circle.size(); i++) {
		const double a = 2 * M_PI * double(i) / double(circle.size());
		circle[i] = {500 + 400 * std::cos(a), 500 + 400 * std::sin(a)};
	}
	VectorMesh mesh;
	std::string error;
	ASSERT_TRUE(TessellatePath(PathOf(circle), Options(true), mesh, error)) << error;
	EXPECT_EQ(mesh.vertices.size(), 2 * circle.size());
	EXPECT_NEAR(MeshArea(mesh, true) / 0.5, M_PI * 400 * 400, 10.0);
	ASSERT_TRUE(TessellatePath(PathOf(Comb(1000)), Options(true), mesh, error)) << error;
	// Teeth and gaps are 1 pixel wide, so half-pixel fringes from both sides meet in the middle;
	// the tolerance allows 0.2 per tooth of 12.
	EXPECT_NEAR(MeshArea(mesh, true) / 0.5, 1000 * 12.0, 1000 * 0.2);
	// A star of 10000 spikes meeting near its centre: every edge passes through the centre's cell.
	std::vector<VectorPoint> star(20000);
	for (size_t i = 0; i < star.size(); i++) {
		// Even points lie at radius 400 and odd ones at 0.01. The angle only ever grows, so the
		// outline does not cross itself and the refusal comes from the cost of checking it.
		const double a = 2 * M_PI * double(i) / double(star.size()), r = i % 2 == 0 ? 400 : 0.01;
		star[i] = {500 + r * std::cos(a), 500 + r * std::sin(a)};
	}
	EXPECT_FALSE(TessellatePath(PathOf(star), Options(), mesh, error));
	EXPECT_EQ(error, "the outline is too complex to check");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
