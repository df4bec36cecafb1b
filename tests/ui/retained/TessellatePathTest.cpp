// The rasteriser's entry point: command interpretation, curve flattening, budgets, the fill and
// stroke order, the error prefix, and the caller's mesh kept on failure.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NpyRows.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/vector/VectorPath.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;

PathPoint P(double x, double y) { return {{0, x}, {0, y}}; }

PathCommand Op(PathOp op, std::vector<PathPoint> points = {}) {
	PathCommand c;
	c.op = op;
	for (size_t i = 0; i < points.size() && i < 3; i++) {
		c.points[i] = points[i];
	}
	return c;
}
PathCommand M(double x, double y) { return Op(PathOp::Move, {P(x, y)}); }
PathCommand L(double x, double y) { return Op(PathOp::Line, {P(x, y)}); }
PathCommand Z() { return Op(PathOp::Close); }

VectorPaint Solid() {
	VectorPaint p;
	p.type = PaintType::Solid;
	return p;
}

VectorPath Filled(std::vector<PathCommand> commands, std::string id = "p") {
	VectorPath path;
	path.id = std::move(id);
	path.commands = std::move(commands);
	path.fill = Solid();
	return path;
}

VectorPath Stroked(std::vector<PathCommand> commands, StrokeCap cap = StrokeCap::Butt, double width = 2) {
	VectorPath path;
	path.id = "s";
	path.commands = std::move(commands);
	path.stroke.paint = Solid();
	path.stroke.widthDp = width;
	path.stroke.cap = cap;
	return path;
}

VectorOptions Options(bool antialias = false, uint64_t budget = 65536) {
	VectorOptions o;
	o.width = o.height = 100;
	o.vertexBudget = budget;
	o.antialias = antialias;
	return o;
}

bool Same(const VectorMesh &a, const VectorMesh &b) {
	if (a.vertices.size() != b.vertices.size() || a.indices != b.indices) {
		return false;
	}
	for (size_t i = 0; i < a.vertices.size(); i++) {
		const VectorVertex &v = a.vertices[i], &w = b.vertices[i];
		if (v.position.x != w.position.x || v.position.y != w.position.y || v.colour.r != w.colour.r ||
		    v.colour.g != w.colour.g || v.colour.b != w.colour.b || v.colour.a != w.colour.a) {
			return false;
		}
	}
	return true;
}

VectorMesh Tessellated(const VectorPath &path, const VectorOptions &options) {
	VectorMesh mesh;
	std::string error;
	EXPECT_TRUE(TessellatePath(path, options, mesh, error)) << error;
	EXPECT_EQ(error, "");
	return mesh;
}

double TriangleArea(const VectorMesh &mesh) {
	double sum = 0;
	for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
		const VectorPoint a = mesh.vertices[size_t(mesh.indices[i])].position;
		const VectorPoint b = mesh.vertices[size_t(mesh.indices[i + 1])].position;
		const VectorPoint c = mesh.vertices[size_t(mesh.indices[i + 2])].position;
		sum += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
	}
	return sum;
}

} // namespace

TEST(TessellatePath, Failures) {
	VectorOptions zeroScale = Options();
	zeroScale.transform = {0, 0, 0, 0, 0, 0};
	VectorOptions badTolerance = Options();
	badTolerance.tolerance = 5;
	VectorOptions huge = Options();
	huge.transform = {1e300, 0, 0, 1e-300, 0, 0};
	VectorOptions nearSingular = Options();
	nearSingular.transform = {1, 0, 0, 1e-19, 0, 0};
	VectorPath unknown = Filled({M(0, 0), L(1, 0), L(1, 1)});
	unknown.commands[1].op = PathOp(5);
	VectorPath nanControl = Filled({M(0, 0), Op(PathOp::Cubic, {P(1, 1), P(NAN, 2), P(3, 0)})});
	VectorPath dot = Stroked({M(5, 5), L(5, 5)}, StrokeCap::Round, 0);
	dot.stroke.minimumPixels = 1;
	VectorPath badStroke = Stroked({M(0, 0), L(10, 0)});
	badStroke.stroke.miterLimit = 0.5;
	// The deviation of this round curve's control points quarters with each halving: 1e15 pixels
	// needs about 26 of them to come within the tolerance.
	const VectorPath deep = Filled({M(0, 0), Op(PathOp::Cubic, {P(0, 1e15), P(1e15, 1e15), P(1e15, 0)})});
	// A nanometre curve magnified to a million pixels: its pieces are too short to keep as points
	// but each still counts against the budget.
	const VectorPath magnified = Filled({M(0, 0), Op(PathOp::Cubic, {P(0, 1e-9), P(1e-9, 1e-9), P(1e-9, 0)})});
	VectorOptions magnifying = Options(false, 64);
	magnifying.transform = {1e15, 0, 0, 1e15, 0, 0};
	struct Case {
		const char *name;
		VectorPath path;
		VectorOptions options;
		const char *error;
	};
	const std::vector<Case> cases = {
	    {"line first", Filled({L(1, 1), L(2, 2)}, "arrow"), Options(), "arrow: path must begin with move"},
	    {"no commands", Filled({}), Options(), "p: path has no commands"},
	    {"options first", Filled({}), badTolerance, "p: curve tolerance must be 0.01..1 output pixels"},
	    {"unknown op", unknown, Options(), "p: unknown path command"},
	    {"unknown op first", Filled({Op(PathOp(9))}), Options(), "p: path must begin with move"},
	    {"NaN control", nanControl, Options(), "p: non-finite path coordinate or transform"},
	    {"image overflows", Filled({M(0, 0), L(1e10, 0), L(0, 1)}), huge, "p: non-finite path coordinate or transform"},
	    {"square past budget", Filled({M(0, 0), L(4, 0), L(4, 4), L(0, 4), Z()}), Options(false, 3),
	     "p: adaptive path exceeds vertex budget"},
	    {"anti-aliased triangle", Filled({M(0, 0), L(4, 0), L(0, 4), Z()}), Options(true, 3),
	     "p: coverage exceeds output rectangle budget"},
	    {"deep curve", deep, Options(), "p: curve exceeds adaptive subdivision depth"},
	    {"magnified curve", magnified, magnifying, "p: adaptive path exceeds vertex budget"},
	    {"invalid stroke", badStroke, Options(), "s: invalid stroke width, minimum pixel width or miter limit"},
	    {"near-singular minimum width", dot, nearSingular, "s: round stroke exceeds vertex budget"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The caller's mesh keeps every member as it was.
		VectorMesh mesh;
		mesh.vertices = {{{1, 2}, {0.1, 0.2, 0.3, 0.4}}, {{3, 4}, {0, 0, 0, 1}}, {{5, 6}, {0, 0, 0, 0}}};
		mesh.indices = {0, 1, 2};
		const VectorMesh before = mesh;
		std::string error = "stale";
		EXPECT_FALSE(TessellatePath(c.path, c.options, mesh, error));
		EXPECT_EQ(error, c.error);
		EXPECT_TRUE(Same(mesh, before));
	}
	// A collapsed transform draws nothing, even for a path with no commands.
	VectorMesh mesh = Tessellated(Filled({M(0, 0), L(4, 0), L(0, 4)}), Options());
	ASSERT_FALSE(mesh.vertices.empty());
	std::string error;
	EXPECT_TRUE(TessellatePath(Filled({}), zeroScale, mesh, error)) << error;
	EXPECT_TRUE(mesh.vertices.empty() && mesh.indices.empty());
}

TEST(TessellatePath, Interpretation) {
	// Budget 3 holds a triangle without anti-aliasing.
	EXPECT_NEAR(TriangleArea(Tessellated(Filled({M(0, 0), L(4, 0), L(0, 4), Z()}), Options(false, 3))), 8, 1e-12);
	// Two moves leave a lone, undrawn point: no dot. A line back to the point is one.
	EXPECT_TRUE(Tessellated(Stroked({M(5, 5), M(6, 6)}, StrokeCap::Round), Options(true)).vertices.empty());
	const VectorMesh dot = Tessellated(Stroked({M(5, 5), L(5, 5)}, StrokeCap::Round), Options(true));
	double alpha = 0;
	for (size_t i = 0; i < dot.vertices.size(); i += 4) {
		const VectorPoint a = dot.vertices[i].position, b = dot.vertices[i + 2].position;
		alpha += dot.vertices[i].colour.a * (b.x - a.x) * (b.y - a.y);
	}
	EXPECT_NEAR(alpha, 4 * std::sin(2 * M_PI / 8), 1e-9); // the octagon of radius 1

	// After a close, a line starts where the closed sub-path began: from (0, 0) down, not from (10, 0).
	const VectorMesh after = Tessellated(Stroked({M(0, 0), L(10, 0), Z(), L(0, 10)}), Options());
	for (const VectorVertex &v : after.vertices) {
		if (v.position.y > 2) {
			EXPECT_LE(v.position.x, 1 + 1e-12);
		}
	}
	// Controls on the chord: the curve is its end point alone.
	const VectorMesh straight = Tessellated(Filled({M(0, 0), L(10, 0), L(10, 10), Z()}), Options(true));
	const VectorMesh onChord =
	    Tessellated(Filled({M(0, 0), Op(PathOp::Cubic, {P(3, 0), P(6, 0), P(10, 0)}), L(10, 10), Z()}), Options(true));
	EXPECT_TRUE(Same(straight, onChord));
	// A quadratic is its raised cubic.
	const double third = 2.0 / 3.0;
	const VectorMesh quadratic = Tessellated(Filled({M(0, 0), Op(PathOp::Quadratic, {P(5, 10), P(10, 0)}), Z()}), Options(true));
	const VectorMesh cubic = Tessellated(
	    Filled({M(0, 0), Op(PathOp::Cubic, {P(0 + third * (5 - 0), 0 + third * (10 - 0)), P(10 + third * (5 - 10), 0 + third * (10 - 0)), P(10, 0)}), Z()}),
	    Options(true));
	EXPECT_GT(quadratic.vertices.size(), 8u);
	EXPECT_TRUE(Same(quadratic, cubic));
	// Half the width plus 10 dp.
	VectorPath resolved = Filled({M(0, 0), L(0, 10), L(0, 20), Z()});
	resolved.commands[1].points[0].x = {0.5, 10};
	double right = 0;
	for (const VectorVertex &v : Tessellated(resolved, Options()).vertices) {
		right = std::max(right, v.position.x);
	}
	EXPECT_EQ(right, 60);
}

TEST(TessellatePath, AntialiasingAndOrder) {
	// The path's own switch turns anti-aliasing off under options that ask for it.
	VectorPath plain = Filled({M(0.3, 0.2), L(9.7, 1.1), L(4.4, 8.9), Z()});
	plain.antialias = false;
	const VectorMesh triangles = Tessellated(plain, Options(true));
	EXPECT_TRUE(Same(triangles, Tessellated(plain, Options(false))));
	for (const VectorVertex &v : triangles.vertices) {
		EXPECT_EQ(v.colour.a, 1);
	}
	const double area = std::fabs((9.7 - 0.3) * (8.9 - 0.2) - (4.4 - 0.3) * (1.1 - 0.2)) / 2;
	EXPECT_NEAR(TriangleArea(triangles), area, 1e-9);

	// Fill first, then the stroke on top, in one mesh.
	VectorPath both = Filled({M(2, 2), L(12, 2), L(12, 12), L(2, 12), Z()});
	both.stroke.paint = Solid();
	both.stroke.paint.colour = {1, 0, 0, 1};
	VectorPath fillOnly = both, strokeOnly = both;
	fillOnly.stroke.paint.type = PaintType::None;
	strokeOnly.fill.type = PaintType::None;
	const VectorMesh whole = Tessellated(both, Options(true));
	const VectorMesh first = Tessellated(fillOnly, Options(true)), second = Tessellated(strokeOnly, Options(true));
	ASSERT_EQ(whole.vertices.size(), first.vertices.size() + second.vertices.size());
	VectorMesh joined = first;
	for (const VectorVertex &v : second.vertices) {
		joined.vertices.push_back(v);
	}
	for (int32_t i : second.indices) {
		joined.indices.push_back(i + int32_t(first.vertices.size()));
	}
	EXPECT_TRUE(Same(whole, joined));
}

// Thirty paths of curves, fills and strokes (icons, rings, stars, hearts, checkmarks, dots, every
// cap and join) drawn into 48 x 48 pixels. Against the reference, which flattens curves far finer
// and strokes with Shapely's buffers, a pixel may differ by the curve tolerance: a chord lies
// within it of its arc, and a pixel's share of the sliver between them is at most that. cairo
// flattens curves and arcs itself, to its own error (measured up to 33/255 on its filled circles).
// Each path's own total may fall short by more (the chords of a small dot cut off 3 % of it); over
// all of them the coverage agrees to 0.5 %.
TEST(TessellatePath, PathsAgreeWithShapelyAndCairo) {
	constexpr int SIZE = 48;
	constexpr double TOLERANCE = 0.15, CAIRO_ERROR = 33.0 / 255.0;
	ScopedTempDir dir("path-coverage");
	const std::string npy = dir.Path() + "/paths.npy";
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/coverage_reference.py", {"paths", npy});
	ASSERT_EQ(run.status, 0) << run.out;
	NpyRows ref;
	std::string error;
	ASSERT_TRUE(ReadNpy(npy, ref, error)) << error;
	const double *top = ref.Row();
	ASSERT_TRUE(top && top[1] == SIZE && top[2] == SIZE);
	const size_t caseCount = size_t(top[0]);
	EXPECT_EQ(caseCount, 30u);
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
	size_t pixels = 0, exactAgree = 0, cairoAgree = 0, cairoPixels = 0;
	double worstExact = 0, worstCairo = 0, worstTotal = 0, allOurs = 0, allTheirs = 0;
	for (size_t k = 0; k < caseCount; k++) {
		SCOPED_TRACE("path case " + std::to_string(k));
		const double *h = ref.Row(), *t = ref.Row();
		ASSERT_TRUE(h && t);
		VectorPath path;
		path.id = "case";
		path.fill.type = h[1] ? PaintType::Solid : PaintType::None;
		path.fillRule = h[2] == 1 ? FillRule::EvenOdd : FillRule::NonZero;
		path.stroke.paint.type = h[3] ? PaintType::Solid : PaintType::None;
		path.stroke.widthDp = h[4];
		path.stroke.cap = StrokeCap(uint32_t(h[5]));
		path.stroke.join = StrokeJoin(uint32_t(h[6]));
		path.stroke.miterLimit = h[7];
		path.stroke.minimumPixels = t[6];
		for (size_t i = 0; i < size_t(h[0]); i++) {
			const double *c = ref.Row();
			ASSERT_NE(c, nullptr);
			PathCommand &command = path.commands.emplace_back(Op(PathOp(uint32_t(c[0]))));
			for (int p = 0; p < 3; p++) {
				command.points[p] = P(c[1 + 2 * p], c[2 + 2 * p]);
			}
		}
		std::vector<double> exact, cairo;
		ASSERT_TRUE(readImage(exact) && readImage(cairo));
		VectorOptions options = Options(true);
		options.transform = {t[0], t[1], t[2], t[3], t[4], t[5]};
		options.tolerance = TOLERANCE;
		options.pixelBounds = VectorPixelBounds{0, 0, SIZE, SIZE};
		const VectorMesh mesh = Tessellated(path, options);
		// Pixel rectangles of opaque white at their coverage, painted in order, each over what is there.
		std::vector<double> image(SIZE * SIZE, 0.0);
		ASSERT_EQ(mesh.vertices.size() % 4, 0u);
		for (size_t i = 0; i < mesh.vertices.size(); i += 4) {
			const VectorPoint a = mesh.vertices[i].position, b = mesh.vertices[i + 2].position;
			const double coverage = mesh.vertices[i].colour.a;
			ASSERT_TRUE(a.x >= 0 && a.y >= 0 && b.x <= SIZE && b.y <= SIZE);
			for (int y = int(a.y); y < int(b.y); y++) {
				for (int x = int(a.x); x < int(b.x); x++) {
					double &v = image[size_t(y * SIZE + x)];
					v = coverage + v * (1 - coverage);
				}
			}
		}
		double ours = 0, theirs = 0;
		for (size_t i = 0; i < image.size(); i++) {
			const double de = std::fabs(image[i] - exact[i]), dc = std::fabs(image[i] - cairo[i]);
			worstExact = std::max(worstExact, de);
			exactAgree += de <= TOLERANCE;
			if (t[7] == 1) {
				worstCairo = std::max(worstCairo, dc);
				cairoAgree += dc <= CAIRO_ERROR;
				cairoPixels++;
			}
			ours += image[i];
			theirs += exact[i];
			pixels++;
		}
		ASSERT_GT(theirs, 0);
		worstTotal = std::max(worstTotal, std::fabs(ours - theirs) / theirs);
		allOurs += ours;
		allTheirs += theirs;
	}
	const double total = std::fabs(allOurs - allTheirs) / allTheirs;
	std::printf("path oracle: %zu of %zu pixels within %.2f of Shapely (worst %.4f), %zu of %zu within 33/255 of "
	            "cairo (worst %.4f), total coverage off by %.3f %% (worst path %.3f %%)\n",
	            exactAgree, pixels, TOLERANCE, worstExact, cairoAgree, cairoPixels, worstCairo, 100 * total, 100 * worstTotal);
	EXPECT_LE(total, 0.005);
	EXPECT_EQ(exactAgree, pixels);
	EXPECT_EQ(cairoAgree, cairoPixels);
	EXPECT_GE(cairoPixels, pixels - SIZE * SIZE);
	EXPECT_EQ(ref.Row(), nullptr);
}

} // namespace VELMOR_FILE_SCOPE
