// Where a choice popup may open: a table of worked cases, Shapely's shrunk region as the oracle
// for random transformed quads, and random inputs checking that a refusal writes nothing.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/controls/PopupGeometry.h"

namespace VELMOR_FILE_SCOPE {

using namespace velmor::ui;

namespace {

// NaN fails each ordered comparison, so a range check written as "refuse if below zero" lets it
// through. The tables below feed it beside ordinary numbers for that reason.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

using Quad = std::array<PopupPoint, 4>;

// Outputs start filled with this byte so that a refusal that wrote anything shows.
template <typename T> T Poisoned() {
	// The fill covers the whole object, padding included, because Untouched compares the whole
	// object. That only makes sense for plain data types that may be overwritten byte by byte.
	T value;
	std::memset(static_cast<void *>(&value), 0xA5, sizeof(T));
	return value;
}

// Bytes are compared rather than fields, so a write of any kind shows, even one that a numeric
// comparison would miss, such as -0.0 in place of 0.0.
template <typename T> bool Untouched(const T &value) {
	const T poisoned = Poisoned<T>();
	return std::memcmp(&value, &poisoned, sizeof(T)) == 0;
}

// A failed measurement is reported with EXPECT because a fatal gtest assertion needs a function
// returning void. The caller then carries on with the region as it stands, so later failures in
// the same row can follow from this one.
PopupRegion Region(const Quad &quad, const PopupRect &bounds, double margin = 0.0) {
	PopupRegion region;
	EXPECT_TRUE(MeasurePopupRegion(quad, bounds, margin, region));
	return region;
}

// A 1000 x 800 page, clipped by its own border box.
PopupRegion Page() {
	// The quad and the bounds coincide, so each side of the page is limited twice, once by an edge
	// of the quad and once by the bounds.
	return Region({{{0, 0}, {1000, 0}, {1000, 800}, {0, 800}}}, {0, 0, 1000, 800});
}

// Tells whether a popup of this size has at least one admissible origin. The origins themselves
// are dropped, as the callers only need the yes or no.
bool FitsAnywhere(const PopupRegion &region, double w, double h) {
	std::array<PopupPoint, 16> points;
	uint32_t count = 0;
	return PopupAdmissibleOrigins(region, {0, 0, 1, 1}, w, h, 0, points, count);
}

TEST(PopupGeometry, Table) {
	// Each row holds its own check returning void, so a failed ASSERT leaves that row alone and
	// the following rows still run. The name goes into the trace, which ties a failure to its row.
	const struct {
		const char *name;
		std::function<void()> check;
	} rows[] = {
	    {"three collinear corners or a reflex corner give no region",
	     [] {
		     const PopupRect bounds{0, 0, 100, 100};
		     // With edges taken as vectors, the first quad turns by zero at (10, 0). The second is
		     // strictly convex but turns by a cross product of only 1e-9 at (1, 0), so nearly
		     // straight counts as straight. The third turns by 20 at (10, 0) and by -50 at (5, 2),
		     // which makes that corner reflex.
		     for (const Quad &q : {Quad{{{0, 0}, {10, 0}, {20, 0}, {20, 10}}},
		                           Quad{{{0, 0}, {1, 0}, {2, 1e-9}, {2, 5}}},
		                           Quad{{{0, 0}, {10, 0}, {5, 2}, {10, 10}}},
		                           Quad{{{0, 0}, {10, 0}, {0, 10}, {10, 10}}}, // crossed edges
		                           Quad{{{0, 0}, {NaN, 0}, {10, 10}, {0, 10}}}}) {
			     // The region is filled afresh for each quad, so a write by one refusal cannot be
			     // blamed on the next.
			     PopupRegion region = Poisoned<PopupRegion>();
			     EXPECT_FALSE(MeasurePopupRegion(q, bounds, 0, region));
			     EXPECT_TRUE(Untouched(region));
		     }
		     // This one region serves all five refusals that follow and is checked once at the
		     // end, so none of them may write to it.
		     PopupRegion region = Poisoned<PopupRegion>();
		     const Quad square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
		     for (const double margin : {-1.0, NaN, 2e7}) {
			     EXPECT_FALSE(MeasurePopupRegion(square, bounds, margin, region));
		     }
		     // Bounds need a positive width. In the call after this one, x and width are each
		     // below 1e7, but the right edge lies at 9e6 + 2e6 = 1.1e7, so small enough parts do
		     // not make an acceptable rectangle.
		     EXPECT_FALSE(MeasurePopupRegion(square, {0, 0, 0, 10}, 0, region));
		     EXPECT_FALSE(MeasurePopupRegion(square, {9e6, 0, 2e6, 10}, 0, region));
		     EXPECT_TRUE(Untouched(region));
	     }},
	    {"the opposite winding gives the same edge planes in edge order",
	     [] {
		     const PopupRect bounds{-50, -50, 300, 300};
		     const PopupRegion a = Region({{{0, 0}, {100, 0}, {100, 50}, {0, 50}}}, bounds, 2);
		     // The same rectangle listed from its bottom-left corner, so its edges come in the
		     // order bottom, right, top, left. The normals must still point outwards although the
		     // winding is reversed.
		     const PopupRegion b = Region({{{0, 50}, {100, 50}, {100, 0}, {0, 0}}}, bounds, 2);
		     // Outward normals, each edge moved in by the margin: top, right, bottom, left.
		     const PopupHalfPlane top{0, -1, -2}, right{1, 0, 98}, bottom{0, 1, 48}, left{-1, 0, -2};
		     // Exact equality is meant, since these planes come from whole numbers. A normal
		     // component of -0.0 still equals 0 here, so its sign does not matter.
		     const auto same = [](const PopupHalfPlane &p, const PopupHalfPlane &q) {
			     return p.normalX == q.normalX && p.normalY == q.normalY && p.distance == q.distance;
		     };
		     // A point is inside a plane when normalX * x + normalY * y is at most distance. For
		     // the top edge that reads -y <= -2, or y >= 2, and for the right edge x <= 98.
		     EXPECT_TRUE(same(a.planes[0], top) && same(a.planes[1], right) && same(a.planes[2], bottom) &&
		                 same(a.planes[3], left));
		     EXPECT_TRUE(same(b.planes[0], bottom) && same(b.planes[1], right) && same(b.planes[2], top) &&
		                 same(b.planes[3], left));
		     // The planes of the bounds follow the four edges in the order left, right, top,
		     // bottom, which is not the order of the quad's edges. The bounds span -50 to 250, so
		     // with the margin of 2 they give x >= -48 and x <= 248, and the same for y.
		     EXPECT_TRUE(same(a.planes[4], {-1, 0, 48}) && same(a.planes[5], {1, 0, 248}) &&
		                 same(a.planes[6], {0, -1, 48}) && same(a.planes[7], {0, 1, 248}));
		     EXPECT_EQ(a.count, 8u);
	     }},
	    {"a margin over half the bounds' width leaves nowhere to place",
	     [] {
		     // The margin moves the left limit to 51 and the right one to 49. Measuring still
		     // succeeds, and the empty region only shows when even a popup of 0.001 pixels finds
		     // no place.
		     const PopupRegion region = Region({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}}, {0, 0, 100, 100}, 51);
		     PopupPlacement placement = Poisoned<PopupPlacement>();
		     EXPECT_FALSE(PlacePopup(region, {10, 10, 10, 10}, 1e-3, 1e-3, 1e-3, 1e-3, placement));
		     EXPECT_TRUE(Untouched(placement));
	     }},
	    {"a preferred width that does not fit shrinks to the widest that does",
	     [] {
		     const PopupRegion region = Page();
		     PopupPlacement placement;
		     // The sizes are passed as preferred width, minimum width, preferred height, minimum
		     // height. Here the width may lie anywhere from 100 to 2000 on a page 1000 wide.
		     ASSERT_TRUE(PlacePopup(region, {100, 100, 50, 20}, 2000, 100, 200, 50, placement));
		     const double w = placement.rect.width;
		     EXPECT_LT(w, 2000);
		     EXPECT_TRUE(FitsAnywhere(region, w, 50));
		     // The width comes from a bisection between minimum and preferred, and 48 halvings of
		     // 1900 leave a gap of about 7e-12. Two such gaps beyond the result must no longer
		     // fit, even at the minimum height of 50, which shows that the search stopped at the
		     // limit and not short of it.
		     EXPECT_FALSE(FitsAnywhere(region, w + 2 * (2000.0 - 100.0) / std::ldexp(1.0, 48), 50));
		     EXPECT_NEAR(w, 1000, 1e-9);
		     EXPECT_NEAR(placement.rect.x, 0, 1e-9); // pushed left to make room
	     }},
	    {"a popup fitting both sides opens below at the anchor's bottom-left",
	     [] {
		     PopupPlacement placement;
		     // The anchor ends at y = 420 and leaves 380 pixels below it, more than the 100
		     // preferred. Nothing has to shrink or move, so the results are compared exactly.
		     ASSERT_TRUE(PlacePopup(Page(), {300, 400, 120, 20}, 150, 50, 100, 40, placement));
		     EXPECT_EQ(placement.rect.x, 300);
		     EXPECT_EQ(placement.rect.y, 420);
		     EXPECT_EQ(placement.rect.width, 150);
		     EXPECT_EQ(placement.rect.height, 100);
		     EXPECT_FALSE(placement.above);
		     EXPECT_FALSE(placement.overlapsAnchor);
	     }},
	    {"near the bottom the popup opens upwards",
	     [] {
		     PopupPlacement placement;
		     // Below the anchor, which ends at 760, there are 40 pixels. That equals the minimum
		     // height, yet it does not keep the popup there: the 740 pixels above hold the
		     // preferred 300, which puts its top at 740 - 300 = 440.
		     ASSERT_TRUE(PlacePopup(Page(), {300, 740, 120, 20}, 150, 50, 300, 40, placement));
		     EXPECT_TRUE(placement.above);
		     EXPECT_EQ(placement.rect.y, 440);
		     EXPECT_EQ(placement.rect.height, 300);
	     }},
	    {"fitting neither side at the minimum height overlaps the anchor, nearest its bottom-left",
	     [] {
		     PopupPlacement placement;
		     // The anchor spans y = 100 to 700 and leaves 100 pixels on either side, less than the
		     // minimum height of 150. Once the popup may cover the anchor it gets its full
		     // preferred height of 300 back.
		     ASSERT_TRUE(PlacePopup(Page(), {300, 100, 120, 600}, 150, 50, 300, 150, placement));
		     EXPECT_TRUE(placement.overlapsAnchor);
		     EXPECT_FALSE(placement.above);
		     EXPECT_EQ(placement.rect.height, 300);
		     EXPECT_NEAR(placement.rect.x, 300, 1e-9);
		     EXPECT_EQ(placement.rect.y, 500); // as low as a 300-pixel popup may go
	     }},
	    {"equal room above and below, both short of the preferred height, opens below",
	     [] {
		     PopupPlacement placement;
		     // The anchor spans y = 350 to 450, so both sides offer exactly 350 pixels, which is
		     // enough for the minimum of 100 but not for the preferred 500.
		     ASSERT_TRUE(PlacePopup(Page(), {300, 350, 120, 100}, 150, 50, 500, 100, placement));
		     EXPECT_FALSE(placement.above);
		     EXPECT_FALSE(placement.overlapsAnchor);
		     EXPECT_EQ(placement.rect.y, 450);
		     EXPECT_NEAR(placement.rect.height, 350, 1e-9);
		     // The tolerance above works both ways. This line rules out a height that rounding has
		     // pushed just past the room there is.
		     EXPECT_LE(placement.rect.height, 350);
	     }},
	    {"a desired origin on the admissible boundary is used as it is",
	     [] {
		     // A diamond: the origin (200, 300) lies on its upper-left edge x + y = 500 and on the
		     // anchor's bottom line; the nearest-boundary projection would round it.
		     const PopupRegion region =
		         Region({{{500, 0}, {1000, 500}, {500, 1000}, {0, 500}}}, {0, 0, 1000, 1000});
		     PopupPlacement placement;
		     // Preferred and minimum sizes are equal, so the popup cannot shrink and only its
		     // origin is under test. The comparison is exact because a point already on the
		     // boundary must come back unrounded.
		     ASSERT_TRUE(PlacePopup(region, {200, 280, 30, 20}, 10, 10, 10, 10, placement));
		     EXPECT_EQ(placement.rect.x, 200);
		     EXPECT_EQ(placement.rect.y, 300);
		     EXPECT_FALSE(placement.above || placement.overlapsAnchor);
		     // Desired (0, 300) lies outside: the nearest admissible point is on the diamond's edge.
		     ASSERT_TRUE(PlacePopup(region, {0, 280, 30, 20}, 10, 10, 10, 10, placement));
		     // The point (0, 300) falls short of x + y = 500 by 200. The shortest way to the edge
		     // splits that evenly over both axes, giving (100, 400), and the projection may round.
		     EXPECT_NEAR(placement.rect.x, 100, 1e-9);
		     EXPECT_NEAR(placement.rect.y, 400, 1e-9);
	     }},
	    {"a rotated panel keeps the popup inside it",
	     [] {
		     const double c = std::cos(0.5), s = std::sin(0.5);
		     Quad q;
		     const double corners[4][2] = {{-200, -150}, {200, -150}, {200, 150}, {-200, 150}};
		     for (int i = 0; i < 4; i++) {
			     // The corners are turned by half a radian about (500, 400), which gives a quad
			     // whose sides are parallel to neither axis.
			     q[i] = {500 + corners[i][0] * c - corners[i][1] * s, 400 + corners[i][0] * s + corners[i][1] * c};
		     }
		     const PopupRegion region = Region(q, {0, 0, 1000, 800}, 4);
		     PopupPlacement placement;
		     // The margin leaves 392 pixels along the panel's longer axis. A popup of 300 x 400
		     // would need 300 * cos(0.5) + 400 * sin(0.5), about 455, so it has to shrink to be
		     // placed at all.
		     ASSERT_TRUE(PlacePopup(region, {480, 380, 40, 20}, 300, 40, 400, 30, placement));
		     EXPECT_TRUE(PopupRegionContains(region, placement.rect, 1e-6));
	     }},
	    {"containment refuses a negative or non-finite tolerance",
	     [] {
		     const PopupRegion region = Page();
		     const PopupRect inside{100, 100, 10, 10};
		     EXPECT_TRUE(PopupRegionContains(region, inside, 0));
		     // Any finite tolerance from zero up is accepted, however large.
		     EXPECT_TRUE(PopupRegionContains(region, inside, 1e300));
		     for (const double tolerance : {-1e-9, NaN, INF}) {
			     EXPECT_FALSE(PopupRegionContains(region, inside, tolerance)) << tolerance;
		     }
		     // The rectangle ends at x = 1005, five pixels past the page. It is refused without
		     // tolerance and accepted with a tolerance of exactly 5, so the limit itself counts as
		     // inside. A rectangle of zero width is refused whatever the tolerance.
		     EXPECT_FALSE(PopupRegionContains(region, {995, 100, 10, 10}, 0));
		     EXPECT_TRUE(PopupRegionContains(region, {995, 100, 10, 10}, 5));
		     EXPECT_FALSE(PopupRegionContains(region, {100, 100, 0, 10}, 1));
		     // A region is checked before it is used. The first copy claims seven planes instead
		     // of eight, and the second has the normal (0.5, 1), which is no longer of unit
		     // length.
		     PopupRegion broken = region;
		     broken.count = 7;
		     EXPECT_FALSE(PopupRegionContains(broken, inside, 0));
		     broken = region;
		     broken.planes[2].normalX = 0.5;
		     EXPECT_FALSE(PopupRegionContains(broken, inside, 0));
	     }},
	    {"bad sizes or anchors are refused without writing",
	     [] {
		     const PopupRegion region = Page();
		     PopupRegion broken = region;
		     broken.planes[0].distance = NaN;
		     const PopupRect anchor{300, 400, 120, 20};
		     // Each row spoils one thing in an otherwise good call: a zero or negative minimum, a
		     // preferred size below its minimum, a non-finite size, a negative anchor width, a
		     // broken region, or a width of 2e7. The last row is well formed but needs 900 pixels
		     // of height on a page 800 high.
		     const struct {
			     const PopupRegion *region;
			     PopupRect anchor;
			     double pw, mw, ph, mh;
		     } bad[] = {{&region, anchor, 100, 0, 100, 10},      {&region, anchor, 100, 10, 100, -1},
		                {&region, anchor, 50, 60, 100, 10},      {&region, anchor, 100, 10, 50, 60},
		                {&region, anchor, NaN, 10, 100, 10},     {&region, anchor, 100, 10, INF, 10},
		                {&region, {0, 0, -1, 1}, 100, 10, 100, 10}, {&broken, anchor, 100, 10, 100, 10},
		                {&region, anchor, 2e7, 10, 100, 10},     {&region, anchor, 100, 10, 5000, 900}};
		     for (const auto &b : bad) {
			     PopupPlacement placement = Poisoned<PopupPlacement>();
			     EXPECT_FALSE(PlacePopup(*b.region, b.anchor, b.pw, b.mw, b.ph, b.mh, placement));
			     EXPECT_TRUE(Untouched(placement));
		     }
	     }},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		row.check();
	}
}

// strtod skips leading white space and leaves end at p when no number follows, which ends the
// loop. Text that is not a number therefore ends the list early, and the caller notices by the
// count.
std::vector<double> Numbers(const std::string &line) {
	std::vector<double> numbers;
	const char *p = line.c_str();
	char *end = nullptr;
	for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
		numbers.push_back(v);
		p = end;
	}
	return numbers;
}

TEST(PopupGeometry, RandomPlacementsLieInsideShapelysShrunkRegion) {
	const std::string script = ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/ui/popup_reference.py");
	ASSERT_FALSE(script.empty());
	// The script runs twice with the same two arguments: here it prints the cases, and at the end
	// it judges the placements made for them.
	const std::vector<std::string> lines = PythonLines(script, {"cases", "355", "2000"});
	ASSERT_EQ(lines.size(), 2000u);
	std::string placements;
	size_t placed = 0, narrowed = 0, maximal = 0, reported = 0;
	for (const std::string &line : lines) {
		const std::vector<double> n = Numbers(line);
		// The fields are eight corner coordinates, four for the bounds, the margin, four for the
		// anchor, then preferred and minimum width and preferred and minimum height.
		ASSERT_EQ(n.size(), 21u) << line;
		const Quad quad{{{n[0], n[1]}, {n[2], n[3]}, {n[4], n[5]}, {n[6], n[7]}}};
		PopupRegion region;
		ASSERT_TRUE(MeasurePopupRegion(quad, {n[8], n[9], n[10], n[11]}, n[12], region)) << line;
		const PopupRect anchor{n[13], n[14], n[15], n[16]};
		PopupPlacement p;
		if (!PlacePopup(region, anchor, n[17], n[18], n[19], n[20], p)) {
			// A refusal writes a line as well, so the line number in the answers stays the number
			// of the case.
			placements += "-\n";
			continue;
		}
		placed++;
		char text[256];
		// Hexadecimal floats carry each double exactly, so the script judges the very rectangle
		// that was placed and not a rounded one.
		std::snprintf(text, sizeof(text), "%a %a %a %a %d %d\n", p.rect.x, p.rect.y, p.rect.width, p.rect.height,
		              p.above ? 1 : 0, p.overlapsAnchor ? 1 : 0);
		placements += text;
		if (p.rect.width < n[17]) {
			narrowed++;
			std::array<PopupPoint, 16> points;
			uint32_t count = 0;
			// Where the admissible origins shrink to a segment at the limit width (two parallel
			// edges of a sheared quad), the clip's rounding, about an ulp of the coordinates, can
			// still admit a point a few bisection gaps further: allow 1e-9 pixels for it.
			const double wider = p.rect.width + 2 * (n[17] - n[18]) / std::ldexp(1.0, 48) + 1e-9;
			// The wider popup is tried at the minimum height, the easiest one to fit. If it finds
			// no origin even then, the width could not have been larger.
			if (!PopupAdmissibleOrigins(region, anchor, wider, n[20], 0, points, count)) {
				maximal++;
			} else if (reported++ < 5) {
				// Only the first five are printed. The rest still fail the test, because maximal
				// then stays below narrowed.
				ADD_FAILURE() << "a wider popup still fits: " << line;
			}
		}
	}
	const ScopedTempDir dir("popup-reference");
	// The directory object stays in scope until the script has read the file.
	const std::string file = dir.Write("placements", placements);
	const std::vector<std::string> verdict = PythonLines(script, {"check", "355", "2000", file});
	ASSERT_FALSE(verdict.empty());
	EXPECT_EQ(verdict[0], "agree 2000 of 2000");
	// The first line is the summary, and each further line is reported as a failure of its own.
	for (size_t i = 1; i < verdict.size(); i++) {
		ADD_FAILURE() << verdict[i];
	}
	EXPECT_EQ(maximal, narrowed);
	std::printf("popup oracle: %s; %zu placed, %zu of %zu narrowed widths maximal\n", verdict[0].c_str(), placed,
	            maximal, narrowed);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace velmor::ui;

// Mostly ordinary layout numbers, with the edges of the range and the non-finite ones mixed in.
double Draw(std::mt19937_64 &rng, double low, double high) {
	static const double odd[] = {0.0, -0.0, 1e7, -1e7, std::nextafter(1e7, 2e7), 1e-300, -1.0, 2e7,
	                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
	                             -std::numeric_limits<double>::infinity()};
	// One draw in sixteen ignores the given range, so callers must expect values outside it. A
	// rectangle made of four draws stays ordinary about 77% of the time. The list holds 1e7 and
	// the next double above it, to try both sides of that value.
	if (rng() % 16 == 0) {
		return odd[rng() % std::size(odd)];
	}
	return std::uniform_real_distribution<double>(low, high)(rng);
}

TEST(PopupGeometry, RandomInputsWriteOnlyConsistentResults) {
	// The seed is constant and the braced initialisers below evaluate from left to right, so the
	// iteration number in a failure message leads back to the same input with the same standard
	// library.
	std::mt19937_64 rng(355);
	size_t regions = 0, placements = 0;
	// Starting from the page gives the other two cases a valid region before the first quad has
	// been measured. Later on they use the region measured last.
	PopupRegion region = Page();
	for (int i = 0; i < 1000000; i++) {
		switch (rng() % 3) {
		case 0: {
			// A quad around a random centre, its corners jittered enough to break convexity at times.
			const double cx = Draw(rng, -200, 1200), cy = Draw(rng, -200, 1000), r = Draw(rng, 1, 600);
			Quad q;
			for (int k = 0; k < 4; k++) {
				// The corners sit a quarter turn apart, each shifted by up to 0.9 radians. Two
				// neighbours can close in by 1.8, more than the 1.57 between them, and so change
				// places.
				const double angle = k * 1.5707963267948966 + Draw(rng, -0.9, 0.9);
				q[k] = {cx + r * std::cos(angle), cy + r * std::sin(angle)};
			}
			if (rng() % 2) {
				// Swapping the second and fourth corners reverses the winding and keeps the shape.
				std::swap(q[1], q[3]);
			}
			const PopupRect bounds{Draw(rng, -100, 100), Draw(rng, -100, 100), Draw(rng, 0, 1500), Draw(rng, 0, 1200)};
			PopupRegion out = Poisoned<PopupRegion>();
			if (MeasurePopupRegion(q, bounds, Draw(rng, 0, 40), out)) {
				ASSERT_TRUE(ValidPopupRegion(out)) << i;
				// The bounds must come through bit for bit, so even the sign of a zero is kept.
				ASSERT_EQ(std::memcmp(&out.bounds, &bounds, sizeof(bounds)), 0) << i;
				region = out;
				regions++;
			} else {
				ASSERT_TRUE(Untouched(out)) << i;
			}
			break;
		}
		case 1: {
			const PopupRect rect{Draw(rng, -100, 1100), Draw(rng, -100, 900), Draw(rng, 0, 500), Draw(rng, 0, 500)};
			const double tolerance = Draw(rng, 0, 2);
			// Only acceptance is checked: it must imply a valid rectangle and a finite tolerance
			// of zero or more.
			if (PopupRegionContains(region, rect, tolerance)) {
				ASSERT_TRUE(ValidPopupRect(rect) && std::isfinite(tolerance) && tolerance >= 0) << i;
			}
			break;
		}
		default: {
			const PopupRect anchor{Draw(rng, -100, 1100), Draw(rng, -100, 900), Draw(rng, 0, 300), Draw(rng, 0, 80)};
			// Adding to the minimum keeps the preferred size at or above it for ordinary draws.
			// The odd values can still turn that round.
			const double mw = Draw(rng, 0, 400), pw = mw + Draw(rng, 0, 600);
			const double mh = Draw(rng, 0, 400), ph = mh + Draw(rng, 0, 600);
			PopupPlacement out = Poisoned<PopupPlacement>();
			if (!PlacePopup(region, anchor, pw, mw, ph, mh, out)) {
				ASSERT_TRUE(Untouched(out)) << i;
				// This leaves the switch, and the loop goes on with the next iteration.
				break;
			}
			placements++;
			const PopupRect &r = out.rect;
			ASSERT_TRUE(PopupRegionContains(region, r, 1e-6)) << i;
			// The size limits hold exactly, while positions get 1e-6 pixels for rounding.
			ASSERT_TRUE(mw <= r.width && r.width <= pw && mh <= r.height && r.height <= ph) << i;
			// A popup opens below, opens above or overlaps the anchor. Both flags false means
			// below, which the last branch checks.
			ASSERT_FALSE(out.above && out.overlapsAnchor) << i;
			if (out.above) {
				ASSERT_LE(r.y + r.height, anchor.y + 1e-6) << i;
			} else if (!out.overlapsAnchor) {
				ASSERT_GE(r.y, anchor.y + anchor.height - 1e-6) << i;
			}
		}
		}
	}
	std::printf("popup property: %zu regions measured, %zu popups placed\n", regions, placements);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
