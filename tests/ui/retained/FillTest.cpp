// Filling contours through the polygon tessellator: fill rules, skipped contours, the coordinate
// range, triangles against coverage, the crossing guard, seamless touching shapes, and every pixel
// of random and self-intersecting shapes against Shapely's exact areas and cairo's fills.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NpyRows.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/vector/Fill.h"

// The tables name only the fields a case sets; g++ 12 warns about the others even when designated.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;
using raster::Contour;
using Points = std::vector<VectorPoint>;

constexpr int SIZE = 48;

VectorOptions Options(bool antialias) {
	VectorOptions o;
	o.width = o.height = 100;
	o.vertexBudget = 1048576;
	o.antialias = antialias;
	return o;
}

VectorPaint Solid(VectorColour colour = {1, 1, 1, 1}) {
	VectorPaint p;
	p.type = PaintType::Solid;
	p.colour = colour;
	return p;
}

Contour Closed(Points points) { return {std::move(points), true, true}; }

std::string FillMessage(const std::vector<Contour> &contours, FillRule rule, const VectorPaint &paint,
                const VectorOptions &options, VectorMesh &mesh) {
	try {
		raster::Fill(contours, rule, paint, options, mesh);
	} catch (const raster::Failure &failure) {
		return failure.Message();
	}
	return "";
}

// The coverage image of an anti-aliased mesh under a paint of alpha 1: each rectangle is a fan of
// four vertices whose alpha is its coverage. False when the mesh holds anything else.
bool Rasterise(const VectorMesh &mesh, std::vector<double> &image) {
	image.assign(SIZE * SIZE, 0.0);
	if (mesh.vertices.size() % 4 != 0) {
		return false;
	}
	for (size_t i = 0; i < mesh.vertices.size(); i += 4) {
		const VectorPoint a = mesh.vertices[i].position, b = mesh.vertices[i + 2].position;
		const double coverage = mesh.vertices[i].colour.a;
		if (a.x != std::floor(a.x) || a.y != std::floor(a.y) || b.x != std::floor(b.x) || b.y != std::floor(b.y) ||
		    mesh.vertices[i + 1].position.x != b.x || mesh.vertices[i + 3].position.y != b.y || a.x < 0 || a.y < 0 ||
		    b.x > SIZE || b.y > SIZE) {
			return false;
		}
		for (int y = int(a.y); y < int(b.y); y++) {
			for (int x = int(a.x); x < int(b.x); x++) {
				image[size_t(y * SIZE + x)] += coverage;
			}
		}
	}
	return true;
}

double SumOfTriangleAreas(const VectorMesh &mesh) {
	double area = 0;
	for (size_t i = 0; i < mesh.indices.size(); i += 3) {
		const VectorPoint a = mesh.vertices[size_t(mesh.indices[i])].position;
		const VectorPoint b = mesh.vertices[size_t(mesh.indices[i + 1])].position;
		const VectorPoint c = mesh.vertices[size_t(mesh.indices[i + 2])].position;
		area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
	}
	return area;
}

const Points SQUARE_A = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
const Points SQUARE_B = {{20, 20}, {40, 20}, {40, 40}, {20, 40}};

Points Pentagram() {
	Points p;
	for (int k = 0; k < 5; k++) {
		const double a = 2 * M_PI * k * 2 / 5 - M_PI / 2;
		p.push_back({24 + 18 * std::cos(a), 24 + 18 * std::sin(a)});
	}
	return p;
}

struct Case {
	const char *name;
	std::vector<Contour> contours;
	FillRule rule = FillRule::NonZero;
	bool antialias = true;
	uint64_t budget = 1048576;
	VectorPaint paint = Solid();
	double scale = 1.0; // the transform's x scale
	std::string error;
	double area = -1;     // total coverage (or triangle area) expected, when not negative
	int rectangles = -1;  // with anti-aliasing, the rectangles expected, when not negative
};

TEST(Fill, Table) {
	VectorPaint invalid = Solid({1.5, 0, 0, 1});
	const std::vector<Case> cases = {
	    {.name = "overlapping squares, nonzero: one region", .contours = {Closed(SQUARE_A), Closed(SQUARE_B)},
	     .area = 700},
	    {.name = "overlapping squares, even-odd: the overlap is a hole",
	     .contours = {Closed(SQUARE_A), Closed(SQUARE_B)}, .rule = FillRule::EvenOdd, .area = 600},
	    {.name = "overlapping squares, even-odd, as triangles", .contours = {Closed(SQUARE_A), Closed(SQUARE_B)},
	     .rule = FillRule::EvenOdd, .antialias = false, .area = 600},
	    {.name = "two-point contours contribute nothing", .contours = {Closed(SQUARE_A), Closed({{0, 0}, {40, 40}})},
	     .area = 400, .rectangles = 1},
	    {.name = "only short contours: nothing, the paint unexamined",
	     .contours = {Closed({{0, 0}, {40, 40}}), Closed({{5, 5}})}, .paint = invalid, .area = 0, .rectangles = 0},
	    {.name = "the same paint examined once there is a shape", .contours = {Closed(SQUARE_A)}, .paint = invalid,
	     .error = "paint colour must be finite normalized RGBA"},
	    {.name = "x of 1000000 accepted", .contours = {Closed({{0, 0}, {1, 0}, {1, 1}})}, .antialias = false,
	     .scale = 1000000, .area = 500000},
	    {.name = "x of 1000000.5 refused", .contours = {Closed({{0, 0}, {1, 0}, {1, 1}})}, .antialias = false,
	     .scale = 1000000.5, .error = "output path coordinate exceeds supported range"},
	    {.name = "solid square anti-aliased on integer corners", .contours = {Closed(SQUARE_A)}, .area = 400,
	     .rectangles = 1},
	    {.name = "square given clockwise covers the same", .contours = {Closed({{10, 10}, {10, 30}, {30, 30}, {30, 10}})},
	     .area = 400, .rectangles = 1},
	    {.name = "ring: the hole wound the other way is empty under nonzero",
	     .contours = {Closed(SQUARE_A), Closed({{15, 15}, {15, 25}, {25, 25}, {25, 15}})}, .area = 300},
	    {.name = "pentagram, budget 8: five corners and five crossings", .contours = {Closed(Pentagram())},
	     .budget = 8, .error = "polygon intersections exceed vertex budget"},
	    // Ten vertices pass the tessellator's check; its triangles then pass the mesh's.
	    {.name = "pentagram, budget 10", .contours = {Closed(Pentagram())}, .antialias = false, .budget = 10,
	     .error = "paint subdivision exceeds output vertex budget"},
	    {.name = "more points than the budget", .contours = {Closed(SQUARE_A)}, .budget = 3,
	     .error = "polygon intersections exceed vertex budget"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		VectorOptions options = Options(c.antialias);
		options.vertexBudget = c.budget;
		options.transform.a = c.scale;
		VectorMesh mesh;
		EXPECT_EQ(FillMessage(c.contours, c.rule, c.paint, options, mesh), c.error);
		if (!c.error.empty()) {
			// Only painting appends; every earlier failure leaves the mesh as it was.
			if (c.error != "paint subdivision exceeds output vertex budget") {
				EXPECT_TRUE(mesh.vertices.empty());
			}
			continue;
		}
		if (c.antialias && c.area >= 0) {
			double total = 0;
			for (size_t i = 0; i < mesh.vertices.size(); i += 4) {
				const VectorPoint a = mesh.vertices[i].position, b = mesh.vertices[i + 2].position;
				total += (b.x - a.x) * (b.y - a.y) * mesh.vertices[i].colour.a;
			}
			EXPECT_NEAR(total, c.area, 1e-9);
		} else if (c.area >= 0) {
			EXPECT_NEAR(SumOfTriangleAreas(mesh), c.area, 1e-6 * c.area);
		}
		if (c.rectangles >= 0) {
			EXPECT_EQ(mesh.vertices.size(), 4 * size_t(c.rectangles));
		}
	}
}

TEST(Fill, SolidSquareWithoutAntialiasingIsTheTessellatorsTriangles) {
	VectorMesh mesh;
	ASSERT_EQ(FillMessage({Closed(SQUARE_A)}, FillRule::NonZero, Solid({1, 0, 0, 0.5}), Options(false), mesh), "");
	ASSERT_EQ(mesh.indices.size(), 6u);
	ASSERT_EQ(mesh.vertices.size(), 6u); // two independent triangles
	for (const VectorVertex &v : mesh.vertices) {
		EXPECT_EQ(v.colour.r, 0.5);
		EXPECT_EQ(v.colour.g, 0.0);
		EXPECT_EQ(v.colour.a, 0.5);
		const bool corner = (v.position.x == 10 || v.position.x == 30) && (v.position.y == 10 || v.position.y == 30);
		EXPECT_TRUE(corner) << v.position.x << "," << v.position.y;
	}
	EXPECT_DOUBLE_EQ(SumOfTriangleAreas(mesh), 400);
}

// Two shapes that share an edge at fractional positions leave no seam: their coverages sum to the
// coverage of their union in every pixel.
TEST(Fill, TouchingShapesSumToTheirUnion) {
	const Points left = {{3.3, 4.7}, {21.9, 2.2}, {27.4, 40.6}, {5.1, 38.2}};
	const Points right = {{21.9, 2.2}, {44.6, 9.9}, {41.2, 43.3}, {27.4, 40.6}};
	const Points whole = {{3.3, 4.7}, {21.9, 2.2}, {44.6, 9.9}, {41.2, 43.3}, {27.4, 40.6}, {5.1, 38.2}};
	std::vector<double> a, b, u;
	VectorMesh ma, mb, mu;
	ASSERT_EQ(FillMessage({Closed(left)}, FillRule::NonZero, Solid(), Options(true), ma), "");
	ASSERT_EQ(FillMessage({Closed(right)}, FillRule::NonZero, Solid(), Options(true), mb), "");
	ASSERT_EQ(FillMessage({Closed(whole)}, FillRule::NonZero, Solid(), Options(true), mu), "");
	ASSERT_TRUE(Rasterise(ma, a) && Rasterise(mb, b) && Rasterise(mu, u));
	int shared = 0;
	for (size_t i = 0; i < u.size(); i++) {
		EXPECT_NEAR(a[i] + b[i], u[i], 1e-12) << i % SIZE << "," << i / SIZE;
		shared += a[i] > 0 && b[i] > 0;
	}
	EXPECT_GT(shared, 30); // the pixels along the shared edge
}

// Every segment of the zigzag crosses most others: the guard refuses it before the tessellator,
// which would spend minutes on it, sees it.
TEST(Fill, CrossingZigzagIsRefusedBeforeTessellation) {
	const int n = 262144;
	Points zigzag;
	for (int k = 0; k < n; k++) {
		const double y = 1000.0 * k / n;
		zigzag.push_back(k % 2 == 0 ? VectorPoint{0, y} : VectorPoint{1000, 1000 - y});
	}
	VectorMesh mesh;
	EXPECT_EQ(FillMessage({Closed(zigzag)}, FillRule::NonZero, Solid(), Options(true), mesh),
	          "polygon intersections exceed vertex budget");
	std::vector<std::vector<VectorPoint>> polygons = {zigzag};
	EXPECT_TRUE(raster::CrossingsExceed(polygons, 1048576));
}

// Segments doubling back along one line cross nowhere, but each overlaps all the others, and the
// tessellator's work on them grows with the cube of their number (seconds for a few thousand):
// the guard counts the overlaps and refuses it first.
TEST(Fill, LineWalkedBackAndForthIsRefusedBeforeTessellation) {
	Points line = {{0, 50}};
	for (int i = 0; i < 1000; i++) {
		line.push_back({1000 - 0.01 * i, 50});
		line.push_back({0.005 + 0.01 * i, 50});
	}
	line.push_back({0, 51});
	VectorMesh mesh;
	EXPECT_EQ(FillMessage({Closed(line)}, FillRule::NonZero, Solid(), Options(true), mesh),
	          "polygon intersections exceed vertex budget");
	EXPECT_TRUE(mesh.vertices.empty());
}

// A comb whose teeth all start at one x crosses nowhere, but the tessellator's sweep looks up each
// tooth's tip among the edges of all the teeth before it (seconds for tens of thousands): the guard
// refuses it first, and a comb a quarter as long still fills.
TEST(Fill, CombIsRefusedBeforeTessellation) {
	auto comb = [](int teeth) {
		Points points = {{-1, 0}};
		for (int k = 0; k < teeth; k++) {
			points.push_back({double(k % 2), 0.01 * k});
		}
		points.push_back({-1, 0.01 * teeth});
		return points;
	};
	VectorMesh mesh;
	EXPECT_EQ(FillMessage({Closed(comb(16384))}, FillRule::NonZero, Solid(), Options(true), mesh),
	          "polygon sweep exceeds work budget");
	EXPECT_TRUE(mesh.vertices.empty());
	EXPECT_EQ(FillMessage({Closed(comb(4096))}, FillRule::NonZero, Solid(), Options(true), mesh), "");
	EXPECT_FALSE(mesh.vertices.empty());
}

TEST(Fill, CrossingCount) {
	struct Count {
		const char *name;
		std::vector<Points> polygons;
		uint64_t crossings; // exceeds every limit below it and no other
	};
	Points ring;
	for (int k = 0; k < 4096; k++) {
		ring.push_back({500 + 400 * std::cos(2 * M_PI * k / 4096), 500 + 400 * std::sin(2 * M_PI * k / 4096)});
	}
	Points grid; // one contour that sweeps 16 long rows, then 16 long columns: 256 crossings
	for (int i = 0; i < 16; i++) {
		grid.push_back({i % 2 ? 100.0 : 0.0, 3.0 + 6 * i});
		grid.push_back({i % 2 ? 0.0 : 100.0, 3.0 + 6 * i});
	}
	for (int i = 0; i < 16; i++) {
		grid.push_back({3.0 + 6 * i, i % 2 ? -10.0 : 110.0});
		grid.push_back({3.0 + 6 * i, i % 2 ? 110.0 : -10.0});
	}
	const std::vector<Count> counts = {
	    {"pentagram", {Pentagram()}, 5},
	    {"square", {SQUARE_A}, 0},
	    {"overlapping squares", {SQUARE_A, SQUARE_B}, 2},
	    {"touching squares share an edge: that overlap counts once", {SQUARE_A, {{30, 10}, {50, 10}, {50, 30}, {30, 30}}}, 1},
	    {"a contour doubling back along one line: each pair of its segments overlaps",
	     {{{0, 5}, {10, 5}, {1, 5}, {9, 5}}}, 6},
	    {"the same along a slanted line", {{{0, 0}, {10, 10}, {1, 1}, {9, 9}}}, 6},
	    {"a contour that only touches itself end to end", {{{0, 0}, {10, 0}, {20, 0}, {20, 5}}}, 0},
	    {"a fine circle", {ring}, 0},
	    {"a circle and a square through it", {ring, {{0, 0}, {500.5, 0}, {500.5, 500.5}, {0, 500.5}}}, 2},
	};
	for (const Count &c : counts) {
		SCOPED_TRACE(c.name);
		if (c.crossings > 0) {
			EXPECT_TRUE(raster::CrossingsExceed(c.polygons, c.crossings - 1));
		}
		EXPECT_FALSE(raster::CrossingsExceed(c.polygons, c.crossings));
	}
	// The sweep's own segments cross too (each row meets the column walk's joins and the
	// column joins meet the rows); count them apart from the guard by brute force.
	uint64_t brute = 0;
	for (size_t i = 0; i < grid.size(); i++) {
		for (size_t j = i + 1; j < grid.size(); j++) {
			const VectorPoint a = grid[i], b = grid[(i + 1) % grid.size()], p = grid[j], q = grid[(j + 1) % grid.size()];
			auto o = [](VectorPoint u, VectorPoint v, VectorPoint w) {
				return (v.x - u.x) * (w.y - u.y) - (v.y - u.y) * (w.x - u.x);
			};
			brute += o(a, b, p) * o(a, b, q) < 0 && o(p, q, a) * o(p, q, b) < 0;
		}
	}
	EXPECT_GE(brute, 256u);
	EXPECT_TRUE(raster::CrossingsExceed({grid}, brute - 1));
	EXPECT_FALSE(raster::CrossingsExceed({grid}, brute));
}

// cairo's own worst error against the exact areas on these cases (16.6/255, at sharp spikes).
constexpr double CAIRO_ERROR = 17.0 / 255.0;

// Random convex and concave polygons, rings and stars under both rules, some offset by half a
// pixel and some rotated: every pixel within 1e-9 of the exact area (the coverage is exact by
// design) and within cairo's own error of its A8 fill.
TEST(Fill, PixelsAgreeWithShapelyAndCairo) {
	ScopedTempDir dir("fill-coverage");
	const std::string npy = dir.Path() + "/cases.npy";
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/coverage_reference.py", {"write", npy});
	ASSERT_EQ(run.status, 0) << run.out;
	NpyRows ref;
	std::string error;
	ASSERT_TRUE(ReadNpy(npy, ref, error)) << error;
	const double *top = ref.Row();
	ASSERT_TRUE(top && top[1] == SIZE && top[2] == SIZE);
	const size_t caseCount = size_t(top[0]);
	EXPECT_EQ(caseCount, 56u);
	size_t pixels = 0, exactAgree = 0, cairoAgree = 0;
	double worstExact = 0, worstCairo = 0;
	auto readImage = [&](std::vector<double> &image) {
		image.clear();
		while (image.size() < SIZE * SIZE) {
			const double *r = ref.Row();
			if (!r) {
				return false;
			}
			image.insert(image.end(), r, r + 8);
		}
		image.resize(SIZE * SIZE);
		return true;
	};
	for (size_t k = 0; k < caseCount; k++) {
		SCOPED_TRACE("case " + std::to_string(k));
		const double *h = ref.Row();
		ASSERT_NE(h, nullptr);
		const FillRule rule = h[0] == 1 ? FillRule::EvenOdd : FillRule::NonZero;
		VectorOptions options = Options(true);
		options.transform = {h[2], h[3], h[4], h[5], h[6], h[7]};
		if (k % 2) {
			options.pixelBounds = VectorPixelBounds{0, 0, SIZE, SIZE};
		}
		std::vector<Contour> contours(static_cast<size_t>(h[1]));
		for (Contour &c : contours) {
			const double *n = ref.Row();
			ASSERT_NE(n, nullptr);
			for (size_t i = 0; i < size_t(n[0]); i++) {
				const double *p = ref.Row();
				ASSERT_NE(p, nullptr);
				c.points.push_back({p[0], p[1]});
			}
			c.closed = c.drawn = true;
		}
		std::vector<double> exact, cairo, image;
		ASSERT_TRUE(readImage(exact) && readImage(cairo));
		VectorMesh mesh;
		ASSERT_EQ(FillMessage(contours, rule, Solid(), options, mesh), "");
		ASSERT_TRUE(Rasterise(mesh, image));
		for (size_t i = 0; i < image.size(); i++) {
			const double de = std::fabs(image[i] - exact[i]), dc = std::fabs(image[i] - cairo[i]);
			worstExact = std::max(worstExact, de);
			worstCairo = std::max(worstCairo, dc);
			exactAgree += de <= 1e-9;
			cairoAgree += dc <= CAIRO_ERROR;
			pixels++;
		}
	}
	std::printf("coverage oracle: %zu of %zu pixels within 1e-9 of Shapely (worst %.3g), %zu of %zu within 17/255 of "
	            "cairo (worst %.4f)\n",
	            exactAgree, pixels, worstExact, cairoAgree, pixels, worstCairo);
	EXPECT_EQ(exactAgree, pixels);
	EXPECT_EQ(cairoAgree, pixels);
	EXPECT_EQ(ref.Row(), nullptr);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
