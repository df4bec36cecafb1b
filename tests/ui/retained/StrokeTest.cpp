// Stroke outlines: caps, joins, the miter limit, minimum on-screen widths, dots and chord counts,
// each compared with the shape Shapely builds apart; and the budget failures, before anything
// past the budget is made.

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/vector/Stroke.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;
using raster::Contour;
using Points = std::vector<VectorPoint>;

constexpr double PI = 3.14159265358979323846;

// The transform is a plain scale without shift, so at scale 1 layout units and output pixels
// coincide and the expected numbers can be worked out by hand.
VectorOptions Options(double scale = 1.0) {
	VectorOptions o;
	o.width = o.height = 100;
	o.transform = {scale, 0, 0, scale, 0, 0};
	o.tolerance = 0.25;
	o.vertexBudget = 1048576;
	return o;
}

// The miter limit is left at the type's default; the failure cases set it themselves. The minimum
// is in output pixels while the width is in layout units, so at scale 2 a minimum of 1 amounts to
// a width of 0.5.
VectorStroke Stroke(double width, StrokeCap cap, StrokeJoin join = StrokeJoin::Miter, double minimum = 0.0) {
	VectorStroke s;
	s.paint.type = PaintType::Solid;
	s.widthDp = width;
	s.minimumPixels = minimum;
	s.cap = cap;
	s.join = join;
	return s;
}

// The flags are closed, then drawn: an unclosed contour that has been drawn and so gets caps.
Contour Open(Points p) { return {std::move(p), false, true}; }

// Runs the outline and turns a raster::Failure into its text, with "" meaning success. The
// caller's outline is written only on success, so after a failure it still holds its earlier
// content.
std::string Message(const std::vector<Contour> &contours, const VectorStroke &stroke, const VectorOptions &options,
                    std::vector<Contour> *outline = nullptr) {
	try {
		std::vector<Contour> result = raster::StrokeOutline(contours, stroke, options);
		if (outline) {
			*outline = std::move(result);
		}
	} catch (const raster::Failure &failure) {
		return failure.Message();
	}
	return "";
}

} // namespace

TEST(Stroke, OutlinesMatchShapely) {
	// The angle between the two legs of the miter10 case. The second leg runs back almost over the
	// first, ending near (0.15, 1.74), which makes a very sharp corner.
	const double a10 = 10.0 * PI / 180.0;
	const Points line = {{0, 0}, {10, 0}};
	struct Case {
		const char *name;
		std::vector<Contour> contours;
		VectorStroke stroke;
		double scale;
		size_t polygons; // how many pieces the outline is made of
	};
	// Pieces are counted per segment, join and cap. A round-capped line is one quad and two caps,
	// so 3; the closed triangle is three quads and three joins, so 6. A straight reversal gets a
	// join piece only when round. A single point yields a dot only if its contour is marked as
	// drawn, which is what separates loneMove from dot.
	const std::vector<Case> cases = {
	    {"butt", {Open(line)}, Stroke(2, StrokeCap::Butt), 1, 1},
	    {"square", {Open(line)}, Stroke(2, StrokeCap::Square), 1, 1},
	    {"round", {Open(line)}, Stroke(2, StrokeCap::Round), 1, 3},
	    {"minimum", {Open(line)}, Stroke(0, StrokeCap::Butt, StrokeJoin::Miter, 1), 2, 1},
	    {"nothing", {Open(line)}, Stroke(0, StrokeCap::Round), 2, 0},
	    {"miter90", {Open({{0, 0}, {10, 0}, {10, 10}})}, Stroke(2, StrokeCap::Butt), 1, 3},
	    {"miter10", {Open({{0, 0}, {10, 0}, {10 - 10 * std::cos(a10), 10 * std::sin(a10)}})}, Stroke(2, StrokeCap::Butt), 1, 3},
	    {"backRound", {Open({{0, 0}, {10, 0}, {0, 0}})}, Stroke(2, StrokeCap::Butt, StrokeJoin::Round), 1, 3},
	    {"backMiter", {Open({{0, 0}, {10, 0}, {0, 0}})}, Stroke(2, StrokeCap::Butt, StrokeJoin::Miter), 1, 2},
	    {"backBevel", {Open({{0, 0}, {10, 0}, {0, 0}})}, Stroke(2, StrokeCap::Butt, StrokeJoin::Bevel), 1, 2},
	    {"triangle", {{{{0, 0}, {10, 0}, {0, 10}}, true, true}}, Stroke(2, StrokeCap::Round), 1, 6},
	    {"loneMove", {{{{5, 5}}, false, false}}, Stroke(2, StrokeCap::Round), 1, 0},
	    {"dot", {{{{5, 5}}, false, true}}, Stroke(2, StrokeCap::Round), 1, 1},
	    {"squareDot", {{{{5, 5}}, false, true}}, Stroke(2, StrokeCap::Square), 1, 1},
	    {"roundJoin", {Open({{0, 0}, {20, 0}, {20, 20}})}, Stroke(4, StrokeCap::Butt, StrokeJoin::Round), 4, 3},
	};
	ScopedTempDir dir("stroke-outlines");
	const std::string path = dir.Path() + "/outlines.txt";
	std::ofstream file(path);
	// Seventeen significant digits carry a double through text unchanged; the stream's default of
	// six would move the points before they are compared.
	file.precision(17);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<Contour> outline;
		ASSERT_EQ(Message(c.contours, c.stroke, Options(c.scale), &outline), "");
		EXPECT_EQ(outline.size(), c.polygons);
		// Each case is a header with its name and piece count, then for each piece a point count
		// followed by that many x y lines. A case without pieces still writes its header.
		file << "case " << c.name << " " << outline.size() << "\n";
		for (const Contour &polygon : outline) {
			EXPECT_TRUE(polygon.closed && polygon.drawn);
			// Pieces overlap at joins and caps, so they must all turn the same way; opposite turns
			// would cancel out under a non-zero fill.
			EXPECT_GT(raster::SignedArea(polygon.points), 0.0);
			file << polygon.points.size() << "\n";
			for (const VectorPoint &p : polygon.points) {
				file << p.x << " " << p.y << "\n";
			}
		}
	}
	// Flushes the buffered text to disk; the script opens the file by path and could otherwise
	// find it cut short.
	file.close();
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/stroke_reference.py", {"check", path});
	EXPECT_EQ(run.status, 0) << run.out;
	// The 15 is the number of rows in the table above and has to change with it. It also catches a
	// script that checks nothing and still exits with 0.
	EXPECT_NE(run.out.find("checked 15 cases, 0 problems"), std::string::npos) << run.out;
}

TEST(Stroke, ArcSteps) {
	const uint64_t budget = 1048576;
	// A chord over angle t strays from the arc by r * (1 - cos(t / 2)). At radius 100, 44 chords
	// stray about 0.255 and 45 about 0.244, so 45 is the smallest count within 0.25.
	EXPECT_EQ(raster::ArcSteps(budget, 100, 2 * PI, 0.25), 45u);
	// The radius is below the tolerance, so one chord will do; a zero angle also gives 1 rather
	// than 0.
	EXPECT_EQ(raster::ArcSteps(budget, 0.2, 2 * PI, 0.25), 1u);
	EXPECT_EQ(raster::ArcSteps(budget, 100, 0, 0.25), 1u);
	// A disc of that radius still gets eight chords.
	std::vector<Contour> outline;
	// Width 0.4 is radius 0.2, for which ArcSteps alone gives 1; the minimum of eight is therefore
	// applied when the dot is built. Width 200 below gives the same 45 as the direct call.
	ASSERT_EQ(Message({{{{1, 1}}, false, true}}, Stroke(0.4, StrokeCap::Round), Options(), &outline), "");
	ASSERT_EQ(outline.size(), 1u);
	EXPECT_EQ(outline[0].points.size(), 8u);
	ASSERT_EQ(Message({{{{1, 1}}, false, true}}, Stroke(200, StrokeCap::Round), Options(), &outline), "");
	EXPECT_EQ(outline[0].points.size(), 45u);
	// Counts far past any integer (a radius of 1e30 pixels) are compared before they are converted.
	for (double radius : {1e6, 1e30, 1e300, double(INFINITY)}) {
		try {
			raster::ArcSteps(1000, radius, 2 * PI, 0.01);
			// Reached only when ArcSteps returned instead of throwing.
			ADD_FAILURE() << radius;
		} catch (const raster::Failure &failure) {
			EXPECT_EQ(failure.Message(), "round stroke exceeds vertex budget");
		}
	}
}

TEST(Stroke, Failures) {
	const std::vector<Contour> line = {Open({{0, 0}, {10, 0}})};
	const std::vector<Contour> vertical = {Open({{0, 0}, {0, 10}})};
	VectorOptions small = Options();
	// Ten is below both needs tested here: a full circle of radius 100 takes 45 chords, and three
	// segments take 3 * 4 = 12 quad corners before any join.
	small.vertexBudget = 10;
	VectorOptions nearSingular = Options();
	// The x axis keeps its scale and y shrinks to almost nothing, so one pixel along y spans 1e19
	// layout units.
	nearSingular.transform = {1, 0, 0, 1e-19, 0, 0};
	struct Case {
		const char *name;
		std::vector<Contour> contours;
		VectorStroke stroke;
		VectorOptions options;
		const char *message;
	};
	// Takes the stroke by value, so base stays as it is and each row differs from a valid stroke
	// in just the argument it names.
	auto with = [](VectorStroke s, double width, double minimum, double limit) {
		s.widthDp = width;
		s.minimumPixels = minimum;
		s.miterLimit = limit;
		return s;
	};
	const VectorStroke base = Stroke(2, StrokeCap::Butt);
	const char *invalid = "invalid stroke width, minimum pixel width or miter limit";
	// The NaN rows matter because NaN makes every ordered comparison false, so a plain "less than"
	// test would let it through.
	const std::vector<Case> cases = {
	    {"negative width", line, with(base, -1, 0, 4), Options(), invalid},
	    {"NaN width", line, with(base, NAN, 0, 4), Options(), invalid},
	    {"infinite minimum", line, with(base, 1, INFINITY, 4), Options(), invalid},
	    {"negative minimum", line, with(base, 1, -1, 4), Options(), invalid},
	    {"miter limit below 1", line, with(base, 1, 0, 0.5), Options(), invalid},
	    {"NaN miter limit", line, with(base, 1, 0, NAN), Options(), invalid},
	    {"round caps past budget", line, Stroke(200, StrokeCap::Round), small, "round stroke exceeds vertex budget"},
	    {"quads past budget", {Open({{0, 0}, {10, 0}, {20, 5}, {30, 0}})}, base, small,
	     "stroke outline exceeds vertex budget"},
	    // A minimum width under a near-singular transform is ~1e19 layout units: refused, not drawn.
	    {"near-singular round", line, Stroke(0, StrokeCap::Round, StrokeJoin::Round, 1), nearSingular,
	     "round stroke exceeds vertex budget"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Message(c.contours, c.stroke, c.options), c.message) << c.name;
	}
	// Butt-capped, the same huge width leaves the supported output range when it runs across x.
	VectorMesh mesh;
	try {
		// The line runs along y, so its width spreads along x, where the scale is 1, and half of
		// 1e19 reaches the output. A horizontal line would spread along y and be scaled back to
		// about half a pixel.
		raster::StrokeContours(vertical, Stroke(0, StrokeCap::Butt, StrokeJoin::Miter, 1), nearSingular, mesh);
		ADD_FAILURE();
	} catch (const raster::Failure &failure) {
		EXPECT_EQ(failure.Message(), "output path coordinate exceeds supported range");
	}
	// The failure must not leave part of a stroke in the caller's mesh.
	EXPECT_TRUE(mesh.vertices.empty());
}

} // namespace VELMOR_FILE_SCOPE
