// The vector value types: transforms that invert and report their scale, the options' checks in
// their order, and the geometry helpers the rasteriser's steps share.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "ui/retained/vector/VectorInternal.h"
#include "ui/retained/vector/VectorPath.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;

// The tests run small tables of hand-picked values through the vector types and the raster helpers
// and compare each result with a worked-out answer. Most tables carry a name that is traced on
// failure, so a broken row can be found by its text. The option cases start from one valid set and
// change only what a row is about, then turn a thrown failure into its message for comparison.
// Same compares the six coefficients with ==, so -0 equals 0 while a NaN coefficient would never
// match.
bool Same(const VectorTransform &x, const VectorTransform &y) {
	return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.e == y.e && x.f == y.f;
}

TEST(VectorTransform, InverseUndoesTheTransformOrLeavesTheOutputAlone) {
	const double inf = std::numeric_limits<double>::infinity();
	// Sevens are written by no expected result here, so any store made by a refused Inverse shows
	// up as a difference.
	const VectorTransform marker = {7, 7, 7, 7, 7, 7};
	// The determinant is a*d - b*c: the shear row gives 2*3 - 0.5*(-1) = 6.5 and inverts. 1e-20
	// itself is refused and 2e-20 accepted, so the limit is exclusive. Finite coefficients are not
	// enough either: 1e200*1e200 overflows to infinity and must be refused like an infinite or NaN
	// input.
	const struct {
		const char *name;
		VectorTransform transform;
		bool invertible;
	} cases[] = {
	    {"identity", {}, true},
	    {"scale, shear and translation", {2, 0.5, -1, 3, 10, -4}, true},
	    {"determinant 1e-21", {1e-21, 0, 0, 1, 5, 5}, false},
	    {"determinant 1e-20 exactly", {1e-20, 0, 0, 1, 0, 0}, false},
	    {"determinant just above the limit", {2e-20, 0, 0, 1, 0, 0}, true},
	    {"infinite coefficient", {inf, 0, 0, 1, 0, 0}, false},
	    {"NaN coefficient", {1, NAN, 0, 1, 0, 0}, false},
	    {"determinant overflowing", {1e200, 0, 0, 1e200, 0, 0}, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		VectorTransform out = marker;
		ASSERT_EQ(c.transform.Inverse(out), c.invertible);
		if (!c.invertible) {
			EXPECT_TRUE(Same(out, marker));
			continue;
		}
		// The points go through the transform and then its inverse. The origin isolates the
		// translation, the other two mix signs and a fraction.
		for (const VectorPoint &p : {VectorPoint{0, 0}, VectorPoint{3, -7}, VectorPoint{-120.5, 64}}) {
			const VectorPoint back = out.Apply(c.transform.Apply(p));
			// The slack is relative with a floor: 1e-9 at 0, about 1.2e-7 at -120.5. Without the
			// added 1, a coordinate of 0 would demand an exact result.
			EXPECT_NEAR(back.x, p.x, 1e-9 * (1 + std::fabs(p.x)));
			EXPECT_NEAR(back.y, p.y, 1e-9 * (1 + std::fabs(p.y)));
		}
	}
	VectorTransform identity = marker;
	// Inverting the identity must overwrite all six sevens with exact values; a coefficient that
	// comes out as -0 still passes.
	ASSERT_TRUE(VectorTransform().Inverse(identity));
	EXPECT_TRUE(Same(identity, VectorTransform()));
}

TEST(VectorTransform, MaximumScaleIsTheLargestSingularValue) {
	// Translation must not count, so {2, 0, 0, 5} gives 5 with or without the 1e6 offsets.
	// Mirrored axes give a positive scale, a quarter turn by 1.5 gives 1.5, and the zero matrix
	// gives 0 instead of NaN.
	const struct {
		VectorTransform transform;
		double scale;
	} cases[] = {
	    {{0, 0, 0, 0, 0, 0}, 0},     {{3, 0, 0, 3, 0, 0}, 3},      {{-3, 0, 0, -3, 0, 0}, 3},
	    {{2, 0, 0, 5, 0, 0}, 5},     {{2, 0, 0, 5, 1e6, -1e6}, 5}, {{0, 1.5, -1.5, 0, 0, 0}, 1.5},
	};
	for (const auto &c : cases) {
		EXPECT_DOUBLE_EQ(c.transform.MaximumScale(), c.scale);
	}
	// A shear against NumPy's singular values of [[a, c], [b, d]].
	const VectorTransform shear = {1.25, 0.5, 2.0, -0.75, 9, 9};
	// The second member of NumPy's svd result holds the singular values, largest first, hence
	// [1][0], here about 2.391. Printing repr keeps all the digits that the 1e-12 comparison below
	// needs.
	const std::vector<std::string> lines = PythonLines(
	    "import numpy as np\nprint(repr(float(np.linalg.svd(np.array([[1.25, 2.0], [0.5, -0.75]]))[1][0])))\n");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NEAR(shear.MaximumScale(), std::stod(lines[0]), 1e-12);
}

// The baseline must pass every rule, because each row relies on its own change being the only
// thing that can fail.
VectorOptions Valid() {
	VectorOptions o;
	o.width = 100;
	o.height = 50;
	o.tolerance = 0.25;
	o.vertexBudget = 1024;
	return o;
}

// An empty result stands for acceptance. Only raster::Failure is caught, so another exception type
// escapes and fails the test.
std::string ValidateMessage(const VectorOptions &o) {
	try {
		raster::Validate(o);
	} catch (const raster::Failure &failure) {
		return failure.Message();
	}
	return "";
}

TEST(VectorOptions, ValidateReportsTheFirstBrokenRule) {
	// All the rules are broken at once, yet only the extent message is expected, which shows that
	// the extent is checked first and that checking stops there.
	VectorOptions allWrong;
	allWrong.width = -1;
	allWrong.height = NAN;
	allWrong.tolerance = 5;
	allWrong.vertexBudget = 0;
	allWrong.pixelBounds = VectorPixelBounds{10, 10, 0, 0};
	allWrong.transform.a = NAN;
	// Each call changes its own copy of the baseline, so no row can affect another.
	const auto with = [](auto change) {
		VectorOptions o = Valid();
		change(o);
		return o;
	};
	const auto bounds = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
		// The inner lambda captures the four edges by value, in the order left, top, right,
		// bottom.
		return with([=](VectorOptions &o) { o.pixelBounds = VectorPixelBounds{l, t, r, b}; });
	};
	const std::string extent = "invalid vector layout extent", tolerance = "curve tolerance must be 0.01..1 output pixels",
	                  budget = "invalid vector vertex budget", grid = "invalid coverage pixel bounds",
	                  transform = "non-finite vector transform";
	// The ranges are closed: tolerances 0.01 and 1, budgets 3 and 1048576, and edges at plus or
	// minus 1000000 pass, while the values tried beyond them fail. Zero extent and left = right
	// also pass, so empty areas are valid input. NaN has to be refused explicitly, since every
	// ordered comparison with it is false.
	const struct {
		const char *name;
		VectorOptions options;
		std::string message;
	} cases[] = {
	    {"every field wrong", allWrong, extent},
	    {"valid", Valid(), ""},
	    {"empty extent", with([](VectorOptions &o) { o.width = o.height = 0; }), ""},
	    {"negative height", with([](VectorOptions &o) { o.height = -0.5; }), extent},
	    {"infinite width", with([](VectorOptions &o) { o.width = INFINITY; }), extent},
	    {"tolerance 0.009", with([](VectorOptions &o) { o.tolerance = 0.009; }), tolerance},
	    {"tolerance 1.01", with([](VectorOptions &o) { o.tolerance = 1.01; }), tolerance},
	    {"tolerance NaN", with([](VectorOptions &o) { o.tolerance = NAN; }), tolerance},
	    {"tolerance 0.01", with([](VectorOptions &o) { o.tolerance = 0.01; }), ""},
	    {"tolerance 1", with([](VectorOptions &o) { o.tolerance = 1; }), ""},
	    {"budget 2", with([](VectorOptions &o) { o.vertexBudget = 2; }), budget},
	    {"budget 1048577", with([](VectorOptions &o) { o.vertexBudget = 1048577; }), budget},
	    {"budget 3", with([](VectorOptions &o) { o.vertexBudget = 3; }), ""},
	    {"budget 1048576", with([](VectorOptions &o) { o.vertexBudget = 1048576; }), ""},
	    {"bounds left = right", bounds(5, 0, 5, 10), ""},
	    {"bounds at the limits", bounds(-1000000, -1000000, 1000000, 1000000), ""},
	    {"left beyond", bounds(-1000001, 0, 10, 10), grid},
	    {"top beyond", bounds(0, -1000001, 10, 10), grid},
	    {"right beyond", bounds(0, 0, 1000001, 10), grid},
	    {"bottom beyond", bounds(0, 0, 10, 1000001), grid},
	    {"left after right", bounds(11, 0, 10, 10), grid},
	    {"top after bottom", bounds(0, 11, 10, 10), grid},
	    {"NaN transform", with([](VectorOptions &o) { o.transform.e = NAN; }), transform},
	    {"infinite transform", with([](VectorOptions &o) { o.transform.d = -INFINITY; }), transform},
	    {"budget before bounds", with([](VectorOptions &o) {
		     // Budget 1 is below 3 and left 1 lies after right 0; the budget message must win.
		     o.vertexBudget = 1;
		     o.pixelBounds = VectorPixelBounds{1, 1, 0, 0};
	     }),
	     budget},
	    {"bounds before transform", with([](VectorOptions &o) {
		     // The same inverted bounds now meet a NaN coefficient, and the bounds message must
		     // win.
		     o.pixelBounds = VectorPixelBounds{1, 1, 0, 0};
		     o.transform.a = NAN;
	     }),
	     grid},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(ValidateMessage(c.options), c.message);
	}
}

TEST(VectorGeometry, SignedAreaAndSegmentDistance) {
	// Fewer than three points enclose nothing, so the empty list and the two-point list give 0.
	// The triangle with legs 4 and 3 gives 4*3/2 = 6, and reversing its order only flips the sign.
	EXPECT_EQ(raster::SignedArea({}), 0.0);
	EXPECT_EQ(raster::SignedArea({{0, 0}, {4, 0}, {4, 3}}), 6.0);
	EXPECT_EQ(raster::SignedArea({{0, 0}, {4, 3}, {4, 0}}), -6.0);
	EXPECT_EQ(raster::SignedArea({{1, 1}, {5, 5}}), 0.0);
	// Beyond either end the nearest point is the end itself: from (7,-4) to (4,0) the offsets are
	// 3 and -4, so the distance is 5. Measuring to the endless line would give 4. The first row
	// has a = b, where projecting would divide by a zero length.
	const struct {
		VectorPoint p, a, b;
		double distance;
	} cases[] = {
	    {{3, 4}, {0, 0}, {0, 0}, 5},    // no segment: the distance to a
	    {{2, 5}, {0, 0}, {4, 0}, 5},    // above the middle
	    {{-3, 4}, {0, 0}, {4, 0}, 5},   // before a
	    {{7, -4}, {0, 0}, {4, 0}, 5},   // beyond b
	    {{1, 1}, {0, 0}, {2, 2}, 0},    // on it
	};
	for (const auto &c : cases) {
		EXPECT_DOUBLE_EQ(raster::SegmentDistance(c.p, c.a, c.b), c.distance);
	}
}

TEST(VectorPath, DefaultsAreThoseOfANewPath) {
	// Callers that set only some fields depend on these values, so changing a default changes
	// every path that leaves the field alone.
	const VectorPath path;
	EXPECT_EQ(path.fillRule, FillRule::NonZero);
	EXPECT_EQ(path.fill.type, PaintType::None);
	EXPECT_EQ(path.fill.colour.a, 1.0);
	EXPECT_EQ(path.stroke.paint.type, PaintType::None);
	EXPECT_EQ(path.stroke.widthDp, 1.0);
	EXPECT_EQ(path.stroke.minimumPixels, 0.0);
	EXPECT_EQ(path.stroke.miterLimit, 4.0);
	EXPECT_EQ(path.stroke.cap, StrokeCap::Butt);
	EXPECT_EQ(path.stroke.join, StrokeJoin::Miter);
	EXPECT_EQ(path.blend, PathBlend::Normal);
	EXPECT_TRUE(path.antialias);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
