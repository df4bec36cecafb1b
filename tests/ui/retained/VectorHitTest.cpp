// Pointer hits on vector art: a path's fill and stroke tested exactly, edges counting, under both
// fill rules; a painted mesh's visible part; the failures that leave the answer alone; and 10,000
// random points checked against Shapely's geometry of the same paths.

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NpyRows.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/vector/HitTest.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;

PathCommand Op(PathOp op, double x = 0, double y = 0) {
	PathCommand c;
	c.op = op;
	c.points[0] = {{0, x}, {0, y}};
	return c;
}

std::vector<PathCommand> Polygon(const std::vector<VectorPoint> &points) {
	std::vector<PathCommand> out;
	for (size_t i = 0; i < points.size(); i++) {
		out.push_back(Op(i == 0 ? PathOp::Move : PathOp::Line, points[i].x, points[i].y));
	}
	out.push_back(Op(PathOp::Close));
	return out;
}

std::vector<PathCommand> Join(std::vector<PathCommand> a, const std::vector<PathCommand> &b) {
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

VectorPath Path(std::vector<PathCommand> commands, bool fill, bool stroke, FillRule rule = FillRule::NonZero) {
	VectorPath path;
	path.id = "icon";
	path.commands = std::move(commands);
	path.fillRule = rule;
	if (fill) {
		path.fill.type = PaintType::Solid;
	}
	if (stroke) {
		path.stroke.paint.type = PaintType::Solid;
		path.stroke.widthDp = 2;
	}
	return path;
}

VectorOptions Options() {
	VectorOptions o;
	o.width = o.height = 100;
	return o;
}

VectorVertex V(double x, double y, double alpha) { return {{x, y}, {alpha, alpha, alpha, alpha}}; }

} // namespace

TEST(VectorHitTest, Paths) {
	const std::vector<VectorPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
	const std::vector<VectorPoint> inner = {{3, 3}, {7, 3}, {7, 7}, {3, 7}};
	const std::vector<VectorPoint> diamond = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
	const std::vector<VectorPoint> sliver = {{0, 0}, {10, 0}, {20, 1e-10}};
	VectorPath failing = Path(Polygon(square), true, false);
	failing.commands[0].op = PathOp::Line; // no leading move
	// A round-capped stroke that turns back on itself before leaving sideways.
	VectorPath doubledBack = Path({Op(PathOp::Move, 0, 5), Op(PathOp::Line, 0, 10), Op(PathOp::Line, 0, 5),
	                               Op(PathOp::Line, 10, 10)},
	                              false, true);
	doubledBack.stroke.cap = StrokeCap::Round;
	VectorOptions badTolerance = Options();
	badTolerance.tolerance = 2;
	struct Case {
		const char *name;
		VectorPath path;
		VectorPoint point;
		std::optional<bool> hit; // empty: the call fails and `hit` keeps its value
		std::string error;
		VectorOptions options = Options();
	};
	const std::vector<Case> cases = {
	    // The square's fill is two triangles meeting on a diagonal.
	    {"on the shared diagonal", Path(Polygon(square), true, false), {5, 5}, true},
	    {"on the shared diagonal near a corner", Path(Polygon(square), true, false), {0.001, 0.001}, true},
	    {"on an outer edge", Path(Polygon(square), true, false), {10, 4}, true},
	    {"at a corner", Path(Polygon(square), true, false), {10, 10}, true},
	    {"just outside", Path(Polygon(square), true, false), {10.000001, 4}, false},
	    {"inside a reversed diamond", Path(Polygon({diamond.rbegin(), diamond.rend()}), true, false), {5, 2}, true},
	    {"beyond a diamond's edge", Path(Polygon(diamond), true, false), {1, 1}, false},
	    {"even-odd hole", Path(Join(Polygon(square), Polygon(inner)), true, false, FillRule::EvenOdd), {5, 5}, false},
	    {"even-odd ring", Path(Join(Polygon(square), Polygon(inner)), true, false, FillRule::EvenOdd), {1.5, 5}, true},
	    {"non-zero without a hole", Path(Join(Polygon(square), Polygon(inner)), true, false), {5, 5}, true},
	    // A 2 dp stroke covers 1 dp either side of the outline.
	    {"stroke only, on the stroke", Path(Polygon(square), false, true), {0.5, 5}, true},
	    {"stroke only, outside edge", Path(Polygon(square), false, true), {-1, 5}, true},
	    {"stroke only, beyond it", Path(Polygon(square), false, true), {-1.01, 5}, false},
	    {"stroke only, inside", Path(Polygon(square), false, true), {5, 5}, false},
	    {"fill and stroke, inside", Path(Polygon(square), true, true), {5, 5}, true},
	    {"neither fill nor stroke", Path(Polygon(square), false, false), {5, 5}, false},
	    // The round cap where the stroke turns back leaves sliver triangles in the mesh; points far
	    // out in line with them lie outside.
	    {"in line with a cap's sliver", doubledBack, {2, 1}, false},
	    {"further in line with a cap's sliver", doubledBack, {3, -1}, false},
	    {"on the doubled-back stroke", doubledBack, {0.5, 7}, true},
	    // A triangle a tenth of a nanopixel high: points near its lines' extensions, far past its
	    // ends, lie outside; its edges still count.
	    {"on a sliver's edge", Path(Polygon(sliver), true, false), {5, 0}, true},
	    {"in line past a sliver's end", Path(Polygon(sliver), true, false), {100, 0}, false},
	    {"in line before a sliver's start", Path(Polygon(sliver), true, false), {-100, 0}, false},
	    {"NaN point", Path(Polygon(square), true, false), {NAN, 5}, std::nullopt, "icon: invalid hit-test coordinate"},
	    {"infinite point", Path(Polygon(square), true, false), {5, -INFINITY}, std::nullopt,
	     "icon: invalid hit-test coordinate"},
	    {"failing tessellation", failing, {5, 5}, std::nullopt, "icon: path must begin with move"},
	    {"invalid options", Path(Polygon(square), true, false), {5, 5}, std::nullopt,
	     "icon: curve tolerance must be 0.01..1 output pixels", badTolerance},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Both starting values, so that a result that merely kept `hit` shows.
		for (const bool before : {false, true}) {
			bool hit = before;
			std::string error = "stale";
			const bool ok = HitTestPath(c.path, c.options, c.point, hit, error);
			EXPECT_EQ(ok, c.hit.has_value());
			EXPECT_EQ(hit, c.hit.value_or(before));
			EXPECT_EQ(error, c.error);
		}
	}
	// Anti-aliasing would widen the shape to the pixels it touches: the test ignores it.
	VectorOptions smooth = Options();
	smooth.antialias = true;
	bool hit = true;
	std::string error;
	EXPECT_TRUE(HitTestPath(Path(Polygon({{0.5, 0.5}, {4.5, 0.5}, {4.5, 4.5}}), true, false), smooth, {0.6, 4}, hit, error));
	EXPECT_FALSE(hit);
}

TEST(VectorHitTest, PaintedMesh) {
	VectorMesh mesh;
	mesh.vertices = {V(0, 0, 0), V(10, 0, 0), V(0, 10, 0), V(20, 0, 0.5), V(30, 0, 0), V(20, 10, 0), V(40, 0, 1),
	                 V(50, 0, 1), V(60, 0, 1)};
	struct Case {
		const char *name;
		std::vector<int32_t> indices;
		VectorPoint point;
		bool hit;
	};
	const std::vector<Case> cases = {
	    {"alpha 0 everywhere", {0, 1, 2}, {2, 2}, false},
	    {"on the corner of alpha 0.5", {3, 4, 5}, {20, 0}, true},
	    {"towards the alpha 0 edge", {3, 4, 5}, {21, 1}, true},
	    {"on the edge opposite the alpha 0.5 corner", {3, 4, 5}, {25, 5}, false},
	    {"outside", {3, 4, 5}, {19, 1}, false},
	    {"either winding", {5, 4, 3}, {21, 1}, true},
	    {"second triangle", {0, 1, 2, 3, 4, 5}, {21, 1}, true},
	    {"fewer than three indices", {3, 4}, {20, 0}, false},
	    {"degenerate triangle", {6, 7, 8}, {50, 0}, false},
	    {"indices outside the mesh are skipped", {3, 4, 9, -1, 4, 5, 3, 4, 5}, {21, 1}, true},
	    {"only indices outside the mesh", {3, 4, 9, 3, 4, -1}, {21, 1}, false},
	    {"trailing indices ignored", {0, 1, 2, 3, 4}, {21, 1}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		mesh.indices = c.indices;
		EXPECT_EQ(HitTestPaintedMesh(mesh, c.point), c.hit);
	}
	mesh.indices = {3, 4, 5};
	EXPECT_FALSE(HitTestPaintedMesh(mesh, {NAN, 0}));
	mesh.vertices[4].position.x = INFINITY;
	EXPECT_FALSE(HitTestPaintedMesh(mesh, {21, 1}));
}

// Twelve paths against 10,000 random points, dealt to them in turn. Shapely's buffers of round caps lie on the arc;
// ours are chords within the curve tolerance inside it, so for those paths points within the
// tolerance of the boundary are left out, as points within 1e-6 pixels are everywhere.
TEST(VectorHitTest, PointsAgreeWithShapely) {
	constexpr double BOUNDARY = 1e-6, TOLERANCE = 0.01;
	ScopedTempDir dir("hit-test");
	const std::string npy = dir.Path() + "/hits.npy";
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/hit_reference.py", {"write", npy});
	ASSERT_EQ(run.status, 0) << run.out;
	NpyRows ref;
	std::string error;
	ASSERT_TRUE(ReadNpy(npy, ref, error)) << error;
	const double *top = ref.Row();
	ASSERT_NE(top, nullptr);
	const size_t caseCount = size_t(top[0]), pointCount = size_t(top[1]);
	EXPECT_EQ(caseCount, 12u);
	EXPECT_EQ(pointCount, 10000u);
	size_t compared = 0, agreed = 0, hits = 0;
	for (size_t k = 0; k < caseCount; k++) {
		SCOPED_TRACE("hit case " + std::to_string(k));
		const double *h = ref.Row(), *t = ref.Row();
		ASSERT_TRUE(h && t);
		VectorPath path = Path({}, h[1] != 0, h[3] != 0, h[2] == 1 ? FillRule::EvenOdd : FillRule::NonZero);
		path.stroke.widthDp = h[4];
		path.stroke.cap = StrokeCap(uint32_t(h[5]));
		path.stroke.join = StrokeJoin(uint32_t(h[6]));
		path.stroke.miterLimit = h[7];
		for (size_t i = 0; i < size_t(h[0]); i++) {
			const double *c = ref.Row();
			ASSERT_NE(c, nullptr);
			path.commands.push_back(Op(PathOp(uint32_t(c[0])), c[1], c[2]));
		}
		VectorOptions options = Options();
		options.transform = {t[0], t[1], t[2], t[3], t[4], t[5]};
		options.tolerance = TOLERANCE;
		const bool round = path.stroke.paint.type != PaintType::None &&
		                   (path.stroke.cap == StrokeCap::Round || path.stroke.join == StrokeJoin::Round);
		size_t caseAgreed = 0, caseCompared = 0, caseHits = 0;
		const size_t casePoints = size_t(t[6]);
		EXPECT_GT(casePoints, pointCount / caseCount - 1);
		for (size_t i = 0; i < casePoints; i++) {
			const double *p = ref.Row();
			ASSERT_NE(p, nullptr);
			if (p[3] <= (round ? TOLERANCE : BOUNDARY)) {
				continue;
			}
			bool hit = false;
			ASSERT_TRUE(HitTestPath(path, options, {p[0], p[1]}, hit, error)) << error;
			caseCompared++;
			caseAgreed += hit == (p[2] == 1);
			caseHits += hit;
		}
		EXPECT_EQ(caseAgreed, caseCompared);
		// Every path both hit and missed a good share of its points.
		EXPECT_GT(caseHits, caseCompared / 10);
		EXPECT_LT(caseHits, caseCompared * 9 / 10);
		compared += caseCompared;
		agreed += caseAgreed;
		hits += caseHits;
	}
	std::printf("hit oracle: %zu of %zu points agree with Shapely (%zu hits)\n", agreed, compared, hits);
	EXPECT_EQ(ref.Row(), nullptr);
	EXPECT_GT(compared, pointCount * 99 / 100);
}

} // namespace VELMOR_FILE_SCOPE
