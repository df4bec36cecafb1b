// Exact pixel coverage from boundary edges: the events each edge adds, the runs and rectangles Emit
// makes of them, the consistency checks and every budget, in one table of constructed inputs.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/vector/Coverage.h"

// The tables name only the fields a case sets; g++ 12 warns about the others even when designated.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;
using raster::Coverage;

struct Rect {
	double x0, y0, x1, y1, coverage;
	bool operator==(const Rect &o) const {
		return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1 && coverage == o.coverage;
	}
};

void PrintTo(const Rect &r, std::ostream *os) {
	*os << "[" << r.x0 << "," << r.x1 << ")x[" << r.y0 << "," << r.y1 << ") " << r.coverage;
}

using Edges = std::vector<std::array<double, 4>>;

Edges Box(double x0, double y0, double x1, double y1) {
	// Positive signed area: the orientation the coverage counts as inside.
	return {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
}

Edges Repeat(const Edges &edges, int times) {
	Edges out;
	for (int i = 0; i < times; i++) {
		out.insert(out.end(), edges.begin(), edges.end());
	}
	return out;
}

Edges Join(Edges a, const Edges &b) {
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

struct Case {
	const char *name;
	Edges edges;
	std::optional<VectorPixelBounds> bounds;
	uint64_t budget = 1048576;
	PaintType paint = PaintType::Solid;
	bool emit = true;
	std::string error;                     // expected failure, empty for success
	std::optional<std::vector<Rect>> rects; // the rectangles painted, in creation order
	std::optional<std::vector<Coverage::Event>> events;
};

std::vector<Case> Cases() {
	using E = std::vector<Coverage::Event>;
	const VectorPixelBounds grid{10, 0, 20, 10};
	return {
	    {.name = "integer square is one full rectangle", .edges = Box(2, 3, 7, 9),
	     .rects = std::vector<Rect>{{2, 3, 7, 9, 1}}},
	    {.name = "half-pixel square: quarter corners, half edges, merged interior", .edges = Box(0.5, 0.5, 4.5, 4.5),
	     .rects = std::vector<Rect>{{0, 0, 1, 1, 0.25}, {1, 0, 4, 1, 0.5}, {4, 0, 5, 1, 0.25}, {0, 1, 1, 4, 0.5},
	                                {1, 1, 4, 4, 1}, {4, 1, 5, 4, 0.5}, {0, 4, 1, 5, 0.25}, {1, 4, 4, 5, 0.5},
	                                {4, 4, 5, 5, 0.25}}},
	    {.name = "horizontal edge adds nothing", .edges = {{1, 2.5, 9, 2.5}}, .emit = false, .events = E{}},
	    {.name = "edge left of the grid adds nothing", .edges = {{2, 1, 3.5, 5}}, .bounds = grid, .emit = false,
	     .events = E{}},
	    {.name = "edge right of the grid fills whole rows", .edges = {{25, 1, 26, 2.5}}, .bounds = grid,
	     .emit = false, .events = E{{1, 10, 1}, {1, 20, -1}, {2, 10, 0.5}, {2, 20, -0.5}}},
	    {.name = "upward vertical edge: full cells and the crossed cell's share", .edges = {{3.25, 3, 3.25, 1}},
	     .bounds = VectorPixelBounds{0, 0, 10, 10}, .emit = false,
	     .events = E{{1, 0, -1}, {1, 3, 1}, {1, 3, -0.25}, {1, 4, 0.25}, {2, 0, -1}, {2, 3, 1}, {2, 3, -0.25},
	                 {2, 4, 0.25}}},
	    {.name = "open boundary", .edges = {{1, 1, 1, 3}}, .error = "coverage row has an unclosed boundary"},
	    {.name = "two copies of one square", .edges = Repeat(Box(2, 3, 3, 4), 2),
	     .error = "normalized coverage escaped zero-to-one range at 2,3: 2"},
	    {.name = "radial full run split at multiples of 32", .edges = Box(10, 0, 110, 1), .paint = PaintType::Radial,
	     .rects = std::vector<Rect>{{10, 0, 32, 1, 1}, {32, 0, 64, 1, 1}, {64, 0, 96, 1, 1}, {96, 0, 110, 1, 1}}},
	    {.name = "budget 7 allows one rectangle", .edges = Box(1, 1, 3, 3), .budget = 7,
	     .rects = std::vector<Rect>{{1, 1, 3, 3, 1}}},
	    {.name = "budget 7 refuses a second", .edges = Join(Box(1, 1, 3, 3), Box(5, 1, 6, 3)), .budget = 7,
	     .error = "coverage exceeds output rectangle budget"},
	    {.name = "65537 rows without bounds", .edges = {{0.5, 0, 0.5, 65537}}, .emit = false,
	     .error = "coverage edge exceeds row budget; provide viewport bounds"},
	    {.name = "65536 rows without bounds", .edges = {{0.5, 0, 0.5, 65536}}, .emit = false},
	    {.name = "65537 rows within 100 rows of bounds", .edges = Box(0.5, -10, 3, 65527),
	     .bounds = VectorPixelBounds{0, 0, 8, 100},
	     .rects = std::vector<Rect>{{0, 0, 1, 100, 0.5}, {1, 0, 3, 100, 1}}},
	    // Four events a row for 65536 rows: four edges fill the event memory exactly, a fifth passes it.
	    {.name = "event budget", .edges = Repeat({{0.5, 0, 0.5, 65536}}, 4), .emit = false},
	    {.name = "event budget passed", .edges = Repeat({{0.5, 0, 0.5, 65536}}, 5), .emit = false,
	     .error = "coverage exceeds event-memory budget"},
	    // Left of the grid an edge adds no events but still steps through its rows.
	    {.name = "work budget", .edges = Repeat({{0, 0, 0, 65536}}, 32), .bounds = VectorPixelBounds{100, 0, 200, 65536},
	     .emit = false},
	    {.name = "work budget passed", .edges = Repeat({{0, 0, 0, 65536}}, 33),
	     .bounds = VectorPixelBounds{100, 0, 200, 65536}, .emit = false, .error = "coverage exceeds edge-work budget"},
	};
}

TEST(Coverage, Table) {
	for (const Case &c : Cases()) {
		SCOPED_TRACE(c.name);
		VectorOptions options;
		options.width = options.height = 100;
		options.vertexBudget = c.budget;
		options.pixelBounds = c.bounds;
		VectorPaint source;
		source.type = c.paint;
		if (c.paint == PaintType::Radial) {
			// So wide that every piece is accurate undivided: only the run split shows.
			source.to.x.dp = 1e7;
			source.stops = {{0, {1, 1, 1, 1}}, {1, {0, 0, 0, 1}}};
		}
		std::string error;
		VectorMesh mesh;
		Coverage coverage(options);
		try {
			raster::Paint paint(source, options);
			for (const auto &e : c.edges) {
				coverage.Edge({e[0], e[1]}, {e[2], e[3]});
			}
			if (c.emit) {
				coverage.Emit(paint, mesh);
			}
		} catch (const raster::Failure &failure) {
			error = failure.Message();
		}
		EXPECT_EQ(error, c.error);
		if (c.events) {
			std::vector<Coverage::Event> events = coverage.Events();
			ASSERT_EQ(events.size(), c.events->size());
			for (size_t i = 0; i < events.size(); i++) {
				EXPECT_EQ(events[i].row, (*c.events)[i].row) << i;
				EXPECT_EQ(events[i].column, (*c.events)[i].column) << i;
				EXPECT_DOUBLE_EQ(events[i].value, (*c.events)[i].value) << i;
			}
		}
		if (c.rects) {
			// Every rectangle is a fan of four vertices, corners (x0, y0), (x1, y0), (x1, y1), (x0, y1).
			std::vector<Rect> rects;
			ASSERT_EQ(mesh.vertices.size() % 4, 0u);
			for (size_t i = 0; i < mesh.vertices.size(); i += 4) {
				const VectorVertex &a = mesh.vertices[i], &b = mesh.vertices[i + 2];
				rects.push_back({a.position.x, a.position.y, b.position.x, b.position.y, a.colour.a});
				EXPECT_EQ(mesh.vertices[i + 1].position.x, b.position.x);
				EXPECT_EQ(mesh.vertices[i + 3].position.y, b.position.y);
			}
			EXPECT_EQ(rects, *c.rects);
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
