// The TrueType reader against FreeType on DejaVu Sans (unhinted outlines, unscaled metrics, kerning),
// and the small faces of tests/fixtures/fonts, each of which shows one rule exactly.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "renderer/grid/fonts/TrueTypeFont.h"
#include "support/ChildPeakMemory.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char dejaVuPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<unsigned char> ReadFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FontFixture(const char *name) {
	return std::string(VELMOR_FIXTURES_DIR) + "/fonts/" + name;
}

bool LoadBytes(kaTrueTypeFont &font, const std::vector<unsigned char> &bytes) {
	return font.Load(bytes.data(), static_cast<int>(bytes.size()));
}

// A rasterised glyph owned by the test.
struct Bitmap {
	ttGlyphBitmap_s b;
	ttRasterWork_s work;
	bool ok = false;
	Bitmap(const kaTrueTypeFont &font, int glyph, float scale) { ok = font.RasterizeGlyph(glyph, scale, b, &work); }
	~Bitmap() { kaTrueTypeFont::FreeGlyphBitmap(b); }
	Bitmap(const Bitmap &) = delete;
	Bitmap &operator=(const Bitmap &) = delete;
	// Coverage at a pixel relative to the pen and the baseline (rows down); 0 outside the bitmap.
	int At(int x, int y) const {
		const int col = x - b.offsetX;
		const int row = y - b.offsetY;
		if (b.data == nullptr || col < 0 || row < 0 || col >= b.width || row >= b.height) {
			return 0;
		}
		return b.data[row * b.width + col];
	}
};

// Largest difference of two placed bitmaps over the union of their boxes.
int MaxDifference(const Bitmap &a, const Bitmap &b, int dx = 0, int dy = 0) {
	const int x0 = std::min(a.b.offsetX, b.b.offsetX + dx);
	const int y0 = std::min(a.b.offsetY, b.b.offsetY + dy);
	const int x1 = std::max(a.b.offsetX + a.b.width, b.b.offsetX + dx + b.b.width);
	const int y1 = std::max(a.b.offsetY + a.b.height, b.b.offsetY + dy + b.b.height);
	int worst = 0;
	for (int y = y0; y < y1; y++) {
		for (int x = x0; x < x1; x++) {
			worst = std::max(worst, std::abs(a.At(x, y) - b.At(x - dx, y - dy)));
		}
	}
	return worst;
}

void ExpectMissing(const kaTrueTypeFont &font) {
	EXPECT_EQ(font.data, nullptr);
	EXPECT_EQ(font.dataLength, 0);
	EXPECT_EQ(font.head, -1);
	EXPECT_EQ(font.glyf, -1);
	EXPECT_EQ(font.loca, -1);
	EXPECT_EQ(font.hmtx, -1);
	EXPECT_EQ(font.kern, -1);
	EXPECT_EQ(font.locaLength, 0);
	EXPECT_EQ(font.hmtxLength, 0);
	EXPECT_EQ(font.kernLength, 0);
	EXPECT_EQ(font.cmapSubtable, -1);
	EXPECT_EQ(font.cmapFormat, 0);
	EXPECT_EQ(font.unitsPerEm, 0);
	EXPECT_EQ(font.indexToLocFormat, 0);
	EXPECT_EQ(font.numGlyphs, 0);
	EXPECT_EQ(font.numHMetrics, 0);
	EXPECT_EQ(font.ascent, 0);
	EXPECT_EQ(font.descent, 0);
	EXPECT_EQ(font.lineGap, 0);
}

// Glyph indices of tests/fixtures/fonts/shapes.ttf (make_test_fonts.py's order). Its em is 32 units,
// so 16 pixels per em is half a pixel a unit and the square's edges (4 and 20) fall on pixel edges.
enum shapeGlyph_t {
	G_SPACE = 1,
	G_SQUARE,
	G_HALFSQUARE,
	G_STRAIGHTQUAD,
	G_ALLOFF,
	G_ONEPOINT,
	G_OFFSETS,
	G_SCALED,
	G_XYSCALED,
	G_TURNED,
	G_SELFREF,
	G_CHAIN0
};
const float shapeScale = 0.5f;

class TrueTypeShapes : public ::testing::Test {
protected:
	void SetUp() override {
		bytes = ReadFile(FontFixture("shapes.ttf"));
		ASSERT_TRUE(LoadBytes(font, bytes));
	}
	std::vector<unsigned char> bytes;
	kaTrueTypeFont font;
};

TEST_F(TrueTypeShapes, SquaresCoverExactlyAndLeaveAnEmptyColumnAndRow) {
	Bitmap square(font, G_SQUARE, shapeScale);
	ASSERT_TRUE(square.ok);
	// Units 4..20 are pixels 2..10 right of the pen and 2..10 above the baseline.
	EXPECT_EQ(square.b.offsetX, 1);
	EXPECT_EQ(square.b.offsetY, -11);
	EXPECT_EQ(square.b.width, 10);
	EXPECT_EQ(square.b.height, 10);
	for (int y = -12; y < 2; y++) {
		for (int x = -1; x < 13; x++) {
			const bool inside = x >= 2 && x < 10 && y >= -10 && y < -2;
			EXPECT_EQ(square.At(x, y), inside ? 255 : 0) << x << "," << y;
		}
	}
	for (int i = 0; i < square.b.height; i++) {
		EXPECT_EQ(square.b.data[i * square.b.width], 0) << "left column, row " << i;
	}
	for (int i = 0; i < square.b.width; i++) {
		EXPECT_EQ(square.b.data[i], 0) << "top row, column " << i;
	}

	Bitmap half(font, G_HALFSQUARE, shapeScale);
	ASSERT_TRUE(half.ok);
	for (int y = -10; y < -2; y++) {
		EXPECT_EQ(half.At(2, y), 128) << y;
		EXPECT_EQ(half.At(10, y), 128) << y;
		for (int x = 3; x < 10; x++) {
			EXPECT_EQ(half.At(x, y), 255) << x << "," << y;
		}
		EXPECT_EQ(half.At(1, y), 0);
		EXPECT_EQ(half.At(11, y), 0);
	}
}

TEST_F(TrueTypeShapes, SpaceHasItsAdvanceAndNoBitmap) {
	ttGlyphMetrics_s metrics;
	ASSERT_TRUE(font.GetGlyphMetrics(G_SPACE, metrics));
	EXPECT_EQ(metrics.advance, 9);
	EXPECT_EQ(metrics.xMin | metrics.yMin | metrics.xMax | metrics.yMax, 0);
	int offset = 0, length = 1;
	EXPECT_TRUE(font.GlyphDataRange(G_SPACE, offset, length));
	EXPECT_EQ(offset, -1);
	EXPECT_EQ(length, 0);
	Bitmap space(font, G_SPACE, shapeScale);
	EXPECT_TRUE(space.ok);
	EXPECT_EQ(space.b.data, nullptr);
	EXPECT_EQ(space.b.width, 0);
	EXPECT_EQ(space.b.height, 0);
	EXPECT_EQ(font.GlyphForCodepoint(' '), G_SPACE);
	EXPECT_EQ(font.GlyphForCodepoint('A'), G_SQUARE);
}

TEST(TrueTypeFlatten, CurvesTakeOneToThirtyTwoSegmentsEndingAtTheEnd) {
	struct flattenCase_t {
		kaVec2 p0, p1, p2;
		int segments;
	};
	const flattenCase_t cases[] = {
		{{0, 0}, {5, 0}, {10, 0}, 1},      // a straight quadratic: one line end
		{{0, 0}, {0, 0}, {0, 0}, 1},       // a point
		{{0, 0}, {5, 1}, {10, 0}, 3},      // |p0 - 2 p1 + p2| = 2: ceil(sqrt(8))
		{{0, 0}, {5, 100}, {10, 0}, 29},   // 200: ceil(sqrt(800))
		{{0, 0}, {5, 10000}, {10, 0}, 32}, // at most 32
	};
	for (const flattenCase_t &c : cases) {
		kaList<kaVec2> points;
		R_FlattenQuadratic(c.p0, c.p1, c.p2, points);
		ASSERT_EQ(points.Num(), c.segments);
		// Points on the curve, the last one its end; p0 itself is not among them.
		const float t = 1.0f / static_cast<float>(c.segments);
		EXPECT_NEAR(points[0].x, 2 * (1 - t) * t * c.p1.x + t * t * c.p2.x, 1e-3f);
		EXPECT_NEAR(points[0].y, 2 * (1 - t) * t * c.p1.y + t * t * c.p2.y, 1e-2f);
		EXPECT_EQ(points[c.segments - 1].x, c.p2.x);
		EXPECT_EQ(points[c.segments - 1].y, c.p2.y);
	}
}

TEST_F(TrueTypeShapes, OutlineRules) {
	struct outlineCase_t {
		const char *what;
		int glyph;
		int contours;
		int points;
	};
	const outlineCase_t cases[] = {
		// Start, three line ends and the start again, twice: a contour that begins on the curve
		// ends with its start point twice.
		{"square", G_SQUARE, 1, 6},
		// The straight quadratic between the first two corners adds one line end.
		{"straight quadratic", G_STRAIGHTQUAD, 1, 6},
		{"one-point contour", G_ONEPOINT, 1, 6},
		{"self-reference", G_SELFREF, 1, 6},
		// Seven levels: the seventh (level 6, and level 5's own square) fails; the levels above
		// keep their squares.
		{"chain", G_CHAIN0, 5, 30},
		{"composite with offsets", G_OFFSETS, 2, 12},
	};
	for (const outlineCase_t &c : cases) {
		kaTrueTypeFont::ttOutline_t outline;
		EXPECT_TRUE(font.AppendGlyphOutline(c.glyph, shapeScale, 0, 0, 1, 0, 0, 1, 0, outline)) << c.what;
		EXPECT_EQ(outline.contourStarts.Num(), c.contours) << c.what;
		EXPECT_EQ(outline.points.Num(), c.points) << c.what;
		EXPECT_FALSE(outline.exhausted) << c.what;
	}
	// The chain's deepest glyph draws on its own; depth 6 is past the limit.
	kaTrueTypeFont::ttOutline_t deepest;
	EXPECT_TRUE(font.AppendGlyphOutline(G_CHAIN0 + 6, shapeScale, 0, 0, 1, 0, 0, 1, 0, deepest));
	EXPECT_EQ(deepest.contourStarts.Num(), 1);
	kaTrueTypeFont::ttOutline_t tooDeep;
	EXPECT_FALSE(font.AppendGlyphOutline(G_SQUARE, shapeScale, 0, 0, 1, 0, 0, 1, 6, tooDeep));
	EXPECT_EQ(tooDeep.points.Num(), 0);
	EXPECT_TRUE(font.AppendGlyphOutline(G_SQUARE, shapeScale, 0, 0, 1, 0, 0, 1, 5, tooDeep));

	// Every point off the curve: the contour starts and closes at the midpoint of the last and the
	// first point, (12, 4) and (4, 12) in units, flipped: (4, -4) in pixels.
	kaTrueTypeFont::ttOutline_t alloff;
	ASSERT_TRUE(font.AppendGlyphOutline(G_ALLOFF, shapeScale, 0, 0, 1, 0, 0, 1, 0, alloff));
	ASSERT_EQ(alloff.contourStarts.Num(), 1);
	ASSERT_GT(alloff.points.Num(), 4);
	const kaVec2 first = alloff.points[0];
	const kaVec2 last = alloff.points[alloff.points.Num() - 1];
	EXPECT_EQ(first.x, 4.0f);
	EXPECT_EQ(first.y, -4.0f);
	EXPECT_EQ(last.x, 4.0f);
	EXPECT_EQ(last.y, -4.0f);
	// Smooth: no point of the closed curve is one of the corner controls.
	for (const kaVec2 &p : alloff.points) {
		EXPECT_FALSE(std::fabs(p.x - 2.0f) < 0.01f && std::fabs(p.y + 6.0f) < 0.01f);
	}
	Bitmap round(font, G_ALLOFF, shapeScale);
	ASSERT_TRUE(round.ok);
	EXPECT_EQ(round.At(6, -6), 255);
	EXPECT_EQ(round.At(2, -10), 0);
}

TEST_F(TrueTypeShapes, CompositesPlaceAndTransformTheirComponents) {
	Bitmap square(font, G_SQUARE, shapeScale);
	Bitmap half(font, G_HALFSQUARE, shapeScale);
	ASSERT_TRUE(square.ok && half.ok);
	struct compositeCase_t {
		const char *what;
		int glyph;
	};
	// Drawn the same as the square itself.
	for (const compositeCase_t &c : {compositeCase_t{"self-reference", G_SELFREF}, compositeCase_t{"quarter turn", G_TURNED},
	                                 compositeCase_t{"one-point contour", G_ONEPOINT}}) {
		Bitmap b(font, c.glyph, shapeScale);
		ASSERT_TRUE(b.ok) << c.what;
		EXPECT_EQ(MaxDifference(square, b), 0) << c.what;
	}
	// Offsets (8, -2) units are (4, 1) pixels, rows down; the point-matched component stays put.
	Bitmap offsets(font, G_OFFSETS, shapeScale);
	ASSERT_TRUE(offsets.ok);
	for (int y = -12; y < 2; y++) {
		for (int x = 0; x < 16; x++) {
			const int expected = std::min(255, square.At(x - 4, y - 1) + half.At(x, y));
			EXPECT_EQ(offsets.At(x, y), expected) << x << "," << y;
		}
	}
	// Scaled by a half: units 2..10, pixels 1..5; by (0.5, 1): pixels 1..5 across, 2..10 up.
	Bitmap scaled(font, G_SCALED, shapeScale);
	Bitmap xyscaled(font, G_XYSCALED, shapeScale);
	ASSERT_TRUE(scaled.ok && xyscaled.ok);
	for (int y = -12; y < 2; y++) {
		for (int x = -1; x < 8; x++) {
			EXPECT_EQ(scaled.At(x, y), (x >= 1 && x < 5 && y >= -5 && y < -1) ? 255 : 0) << x << "," << y;
			EXPECT_EQ(xyscaled.At(x, y), (x >= 1 && x < 5 && y >= -10 && y < -2) ? 255 : 0) << x << "," << y;
		}
	}
	// The chain draws the squares of levels 0 to 4, each one unit further right: level 4's reaches
	// unit 24, pixel 12; level 5's would have covered half of pixel 12.
	Bitmap chain(font, G_CHAIN0, shapeScale);
	ASSERT_TRUE(chain.ok);
	EXPECT_EQ(chain.At(2, -6), 255);
	EXPECT_EQ(chain.At(11, -6), 255);
	EXPECT_EQ(chain.At(12, -6), 0);
}

TEST_F(TrueTypeShapes, RasterizingRefusesBadRequestsAndHugeBoxes) {
	ttGlyphBitmap_s b;
	EXPECT_FALSE(font.RasterizeGlyph(G_SQUARE, 0.0f, b));
	EXPECT_FALSE(font.RasterizeGlyph(G_SQUARE, -1.0f, b));
	EXPECT_FALSE(font.RasterizeGlyph(G_SQUARE, std::nanf(""), b));
	EXPECT_FALSE(font.RasterizeGlyph(G_SQUARE, INFINITY, b));
	EXPECT_FALSE(font.RasterizeGlyph(-1, shapeScale, b));
	EXPECT_FALSE(font.RasterizeGlyph(font.numGlyphs, shapeScale, b));
	EXPECT_EQ(b.data, nullptr);
	// Units 4..20 at 256 pixels a unit: 4098 pixels wide with the empty column; at 255.5, 4090.
	EXPECT_FALSE(font.RasterizeGlyph(G_SQUARE, 256.0f, b));
	EXPECT_EQ(b.data, nullptr);
	{
		Bitmap big(font, G_SQUARE, 255.5f);
		ASSERT_TRUE(big.ok);
		EXPECT_EQ(big.b.width, 4090);
		EXPECT_EQ(big.At(2000, -2000), 255);
	}
	EXPECT_EQ(font.ScaleForPixelHeight(16.0f), 0.5f);
	kaTrueTypeFont empty;
	EXPECT_EQ(empty.ScaleForPixelHeight(16.0f), 0.0f);
	EXPECT_FALSE(empty.RasterizeGlyph(0, 1.0f, b));
	EXPECT_EQ(empty.GlyphForCodepoint('A'), 0);
	EXPECT_EQ(empty.KernAdvance(1, 2), 0);
}

// Composites that would expand into billions of components, or into more points than any glyph
// needs, fail instead of running for hours or exhausting memory.
TEST(TrueTypeBudget, WideNestedCompositesFail) {
	kaTrueTypeFont font;
	ASSERT_TRUE(LoadBytes(font, ReadFile(FontFixture("budget.ttf"))));
	const int fan0 = 2;
	const int star = fan0 + 6;
	struct budgetCase_t {
		const char *what;
		int glyph;
		bool draws;
	};
	const budgetCase_t cases[] = {
		{"64 squares", fan0 + 5, true},
		{"64 x 64 squares: 4160 expansions", fan0 + 4, false},
		{"64-way fan-out six deep", fan0, false},
		{"a star of 70 controls", star, true},
		{"63 stars", star + 1, true},
		{"63 x 63 stars: more than 262144 points", star + 2, false},
	};
	for (const budgetCase_t &c : cases) {
		ttGlyphBitmap_s b;
		EXPECT_EQ(font.RasterizeGlyph(c.glyph, 1.0f, b), c.draws) << c.what;
		EXPECT_EQ(b.data != nullptr, c.draws) << c.what;
		kaTrueTypeFont::FreeGlyphBitmap(b);
	}
	kaTrueTypeFont::ttOutline_t sixtyFour;
	EXPECT_TRUE(font.AppendGlyphOutline(fan0 + 5, 1.0f, 0, 0, 1, 0, 0, 1, 0, sixtyFour));
	EXPECT_EQ(sixtyFour.contourStarts.Num(), 64);
	EXPECT_EQ(sixtyFour.componentsLeft, kaTrueTypeFont::MAX_COMPONENT_EXPANSIONS - 64);
	kaTrueTypeFont::ttOutline_t flood;
	EXPECT_FALSE(font.AppendGlyphOutline(star + 2, 1.0f, 0, 0, 1, 0, 0, 1, 0, flood));
	EXPECT_TRUE(flood.exhausted);
	EXPECT_LE(flood.points.Num(), kaTrueTypeFont::MAX_OUTLINE_POINTS + 64);
}

// The faces a hostile mod could ship (make_test_fonts.py's hostile()): a glyph whose stored box is
// as large as a bitmap may be, and one of 256,064 points whose every edge crosses its whole box.
class TrueTypeHostile : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(LoadBytes(font, ReadFile(FontFixture("hostile-glyphs.ttf")))); }
	int Glyph(char c) const { return font.GlyphForCodepoint(c); }
	kaTrueTypeFont font;
};

TEST_F(TrueTypeHostile, WorkPastTheBudgetIsRefusedBeforeAnyRowIsAccumulated) {
	struct workCase_t {
		const char *what;
		char codePoint;
		float scale; // 256 units an em
		bool draws;
		int64_t rows; // 4000 edges a zigzag (its closing edge is a point), each across the box
	};
	const workCase_t cases[] = {
	    {"the flood at 512 pixels an em: some 230 million steps", 'B', 2.0f, false, 0},
	    {"the flood at 8 pixels an em", 'B', 1.0f / 32.0f, true, 64 * 4000 * 8},
	    {"one zigzag at 512 pixels an em", 'C', 2.0f, true, 4000 * 510},
	};
	for (const workCase_t &c : cases) {
		ttGlyphBitmap_s b;
		ttRasterWork_s work;
		EXPECT_EQ(font.RasterizeGlyph(Glyph(c.codePoint), c.scale, b, &work), c.draws) << c.what;
		EXPECT_EQ(b.data != nullptr, c.draws) << c.what;
		// 4000 points, the first again where the walk ends and where the contour is closed.
		EXPECT_EQ(work.points, c.codePoint == 'B' ? 64 * 4002 : 4002) << c.what;
		EXPECT_EQ(work.edgeWork <= kaTrueTypeFont::MAX_RASTER_WORK, c.draws) << c.what << ": " << work.edgeWork;
		EXPECT_EQ(work.rowsAccumulated, c.rows) << c.what;
		EXPECT_EQ(work.bytes, c.draws ? int64_t(b.height) * (b.width + 2) * 4 + int64_t(b.height) * b.width : 0)
		    << c.what;
		kaTrueTypeFont::FreeGlyphBitmap(b);
	}
}

// Contours of one point add nothing to the outline, but reading them is work all the same.
TEST_F(TrueTypeHostile, PointsThatAddNothingStillCostTheirReading) {
	ttGlyphBitmap_s b;
	ttRasterWork_s work;
	EXPECT_FALSE(font.RasterizeGlyph(Glyph('D'), 1.0f, b, &work));
	EXPECT_EQ(b.data, nullptr);
	EXPECT_EQ(work.points, 0);
	kaTrueTypeFont::ttOutline_t outline;
	EXPECT_FALSE(font.AppendGlyphOutline(Glyph('D'), 1.0f, 0, 0, 1, 0, 0, 1, 0, outline));
	EXPECT_TRUE(outline.exhausted);
	EXPECT_LT(outline.pointsReadLeft, 0);
	EXPECT_GT(outline.componentsLeft, 0) << "63 x 63 components are within their own budget";
}

// The box a bitmap would have is known from the stored box alone, before anything is allocated.
TEST_F(TrueTypeHostile, TheBitmapBoxIsTheRasterisersOwn) {
	int x0, y0, w, h;
	ASSERT_TRUE(font.GlyphBitmapBox(Glyph('A'), 2.0f, x0, y0, w, h));
	EXPECT_EQ(x0, -1);
	EXPECT_EQ(y0, -4081);
	EXPECT_EQ(w, 4082);
	EXPECT_EQ(h, 4082);
	EXPECT_FALSE(font.GlyphBitmapBox(Glyph('A'), 2.01f, x0, y0, w, h)) << "past 4096 pixels";
	EXPECT_FALSE(font.GlyphBitmapBox(font.numGlyphs, 1.0f, x0, y0, w, h));
	EXPECT_FALSE(font.GlyphBitmapBox(Glyph('A'), 0.0f, x0, y0, w, h));
	ASSERT_TRUE(font.GlyphBitmapBox(0, 1.0f, x0, y0, w, h)) << ".notdef is empty";
	EXPECT_EQ(w | h, 0);
	for (const float scale : {1.0f / 32.0f, 0.37f, 1.0f}) {
		ttGlyphBitmap_s b;
		ASSERT_TRUE(font.RasterizeGlyph(Glyph('C'), scale, b));
		ASSERT_TRUE(font.GlyphBitmapBox(Glyph('C'), scale, x0, y0, w, h));
		EXPECT_EQ(x0, b.offsetX);
		EXPECT_EQ(y0, b.offsetY);
		EXPECT_EQ(w, b.width);
		EXPECT_EQ(h, b.height);
		kaTrueTypeFont::FreeGlyphBitmap(b);
	}
}

// A bitmap of 4082 x 4082 needs 83 MB of buffers: where they cannot be had the glyph is refused,
// and the program goes on. Checked in a fresh process, where no block an earlier test freed can
// serve them; the child runs the test from its start.
TEST_F(TrueTypeHostile, BuffersThatCannotBeHadRefuseTheGlyph) {
	if (!AddressSpaceCanBeCapped()) {
		GTEST_SKIP() << "the address sanitizer's shadow leaves no room for a cap";
	}
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    if (!CapChildAddressSpace(32 * 1024)) {
			    std::_Exit(4);
		    }
		    ttGlyphBitmap_s b;
		    ttRasterWork_s work;
		    const bool drawn = font.RasterizeGlyph(Glyph('A'), 2.0f, b, &work);
		    // Smaller ones still draw.
		    ttGlyphBitmap_s small;
		    const bool smallDrawn = font.RasterizeGlyph(Glyph('A'), 0.25f, small);
		    std::_Exit(!drawn && b.data == nullptr && work.bytes == 0 && smallDrawn && small.data != nullptr ? 0 : 3);
	    },
	    ::testing::ExitedWithCode(0), "");
}

TEST(TrueTypeLoad, RefusedFilesLeaveEveryFieldMissing) {
	const std::vector<unsigned char> shapes = ReadFile(FontFixture("shapes.ttf"));
	ASSERT_FALSE(shapes.empty());
	kaTrueTypeFont probe;
	ASSERT_TRUE(LoadBytes(probe, shapes));
	const int head = probe.head;
	const int maxp = probe.TableOffset("maxp", nullptr);
	ASSERT_GT(head, 0);
	ASSERT_GT(maxp, 0);

	auto patched = [&](int offset, std::vector<unsigned char> bytes) {
		std::vector<unsigned char> out = shapes;
		std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
		return out;
	};
	struct refusedCase_t {
		const char *what;
		std::vector<unsigned char> bytes;
	};
	const refusedCase_t cases[] = {
		{"11 bytes", std::vector<unsigned char>(shapes.begin(), shapes.begin() + 11)},
		{"empty", {}},
		{"another tag", patched(0, {'w', 'O', 'F', 'F'})},
		{"unitsPerEm 0", patched(head + 18, {0, 0})},
		{"indexToLocFormat 2", patched(head + 50, {0, 2})},
		{"numGlyphs 0", patched(maxp + 4, {0, 0})},
		{"no tables", patched(4, {0, 0})},
		{"symbol cmap only", ReadFile(FontFixture("cmap-symbol.ttf"))},
		{"glyf longer than the file", ReadFile(FontFixture("lying-glyf-length.ttf"))},
		{"cut in half", ReadFile(FontFixture("truncated.ttf"))},
	};
	for (const refusedCase_t &c : cases) {
		kaTrueTypeFont font;
		ASSERT_TRUE(LoadBytes(font, shapes));
		EXPECT_FALSE(font.Load(c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<int>(c.bytes.size()))) << c.what;
		ExpectMissing(font);
	}
	// The same bytes load again; and Free leaves the face as a new one.
	kaTrueTypeFont font;
	EXPECT_TRUE(LoadBytes(font, shapes));
	EXPECT_EQ(font.unitsPerEm, 32);
	EXPECT_EQ(font.numGlyphs, 19);
	EXPECT_EQ(font.ascent, 28);
	EXPECT_EQ(font.descent, -8);
	EXPECT_EQ(font.lineGap, 2);
	EXPECT_EQ(font.cmapFormat, 4);
	font.Free();
	ExpectMissing(font);
	EXPECT_EQ(font.TableOffset("head", nullptr), -1);
}

TEST(TrueTypeLoad, LyingGlyphDataFailsThatGlyphOnly) {
	kaTrueTypeFont loca;
	ASSERT_TRUE(LoadBytes(loca, ReadFile(FontFixture("lying-loca.ttf"))));
	ttGlyphMetrics_s metrics;
	int offset, length;
	EXPECT_FALSE(loca.GlyphDataRange(G_SQUARE, offset, length));
	EXPECT_FALSE(loca.GetGlyphMetrics(G_SQUARE, metrics));
	ttGlyphBitmap_s b;
	EXPECT_FALSE(loca.RasterizeGlyph(G_SQUARE, shapeScale, b));
	EXPECT_EQ(b.data, nullptr);
	{
		Bitmap straight(loca, G_STRAIGHTQUAD, shapeScale);
		EXPECT_TRUE(straight.ok);
		EXPECT_NE(straight.b.data, nullptr);
	}

	kaTrueTypeFont points;
	ASSERT_TRUE(LoadBytes(points, ReadFile(FontFixture("lying-points.ttf"))));
	kaTrueTypeFont::ttOutline_t outline;
	EXPECT_FALSE(points.AppendGlyphOutline(G_SQUARE, shapeScale, 0, 0, 1, 0, 0, 1, 0, outline));
	EXPECT_EQ(outline.points.Num(), 0);
	EXPECT_FALSE(points.RasterizeGlyph(G_SQUARE, shapeScale, b));
	// The self-referencing composite draws the broken square: the composite succeeds with nothing.
	Bitmap selfref(points, G_SELFREF, shapeScale);
	EXPECT_TRUE(selfref.ok);
	EXPECT_EQ(selfref.b.data, nullptr);
}

// Every prefix of a face: whatever loads answers every query without reading outside its copy.
TEST(TrueTypeLoad, EveryPrefixIsSafe) {
	const std::vector<unsigned char> shapes = ReadFile(FontFixture("shapes.ttf"));
	ASSERT_FALSE(shapes.empty());
	int loaded = 0;
	for (size_t n = 0; n <= shapes.size(); n++) {
		// A copy of exactly n bytes, so the address sanitizer sees any read past them.
		std::vector<unsigned char> prefix(shapes.begin(), shapes.begin() + n);
		kaTrueTypeFont font;
		if (!font.Load(prefix.data(), static_cast<int>(n))) {
			ExpectMissing(font);
			continue;
		}
		loaded++;
		for (int g = 0; g < font.numGlyphs; g++) {
			ttGlyphMetrics_s metrics;
			font.GetGlyphMetrics(g, metrics);
			Bitmap b(font, g, shapeScale);
			font.KernAdvance(g, g + 1);
		}
		font.GlyphForCodepoint('A');
	}
	EXPECT_GT(loaded, 0);
}

TEST(TrueTypeCmap, SubtableChoiceAndRange) {
	struct cmapCase_t {
		const char *file;
		int format;
		int codePoint;
		int glyph;
	};
	const cmapCase_t cases[] = {
		// Format 12 of (3, 10) after format 4 of (0, 3) and format 12 of (1, 0) and (3, 0).
		{"cmap-order-12.ttf", 12, 'A', 2},
		{"cmap-order-12.ttf", 12, 0x1F600, 2},
		{"cmap-order-12.ttf", 12, 'B', 0},
		// The first qualifying format 4 is (0, 3); (1, 0) comes after it but does not qualify anyway.
		{"cmap-order-4.ttf", 4, 'A', 4},
		{"cmap-emoji.ttf", 12, 0x1F600, 2},
		{"cmap-emoji.ttf", 12, 0x263A, 3},
		{"cmap-emoji.ttf", 12, 'A', 1},
		{"cmap-emoji.ttf", 12, 0x1F601, 0},
		{"cmap-emoji.ttf", 12, -1, 0},
		{"cmap-emoji.ttf", 12, 0x110000, 0},
		// Glyph 5 of a face of 5 glyphs.
		{"cmap-beyond.ttf", 4, 'E', 0},
		{"cmap-beyond.ttf", 4, 'A', 1},
		{"cmap-beyond.ttf", 4, 0x10000, 0},
		{"cmap-beyond.ttf", 4, 0xFFFF, 0},
		{"shapes.ttf", 4, 'B', G_HALFSQUARE},
		{"shapes.ttf", 4, 'C', 0},
	};
	for (const cmapCase_t &c : cases) {
		kaTrueTypeFont font;
		ASSERT_TRUE(LoadBytes(font, ReadFile(FontFixture(c.file)))) << c.file;
		EXPECT_EQ(font.cmapFormat, c.format) << c.file;
		EXPECT_EQ(font.GlyphForCodepoint(c.codePoint), c.glyph) << c.file << " U+" << std::hex << c.codePoint;
	}
}

TEST(TrueTypeKern, FormatZeroPairs) {
	struct kernCase_t {
		const char *file;
		int left, right, value;
	};
	// Glyphs A V T o are 1 to 4.
	const kernCase_t cases[] = {
		{"kern.ttf", 1, 2, -3},
		{"kern.ttf", 2, 1, -4},
		{"kern.ttf", 3, 4, -5},
		{"kern.ttf", 4, 3, 2},
		{"kern.ttf", 1, 1, 0},
		{"kern.ttf", 4, 4, 0},
		{"kern.ttf", 70000, 1, 0},
		{"kern.ttf", -1, 1, 0},
		{"kern-minimum.ttf", 1, 2, 0},
		// A pair count far past the table: the search stops at the file's end.
		{"kern-lying-count.ttf", 1, 2, 0},
		{"shapes.ttf", 1, 2, 0},
	};
	for (const kernCase_t &c : cases) {
		kaTrueTypeFont font;
		ASSERT_TRUE(LoadBytes(font, ReadFile(FontFixture(c.file)))) << c.file;
		EXPECT_EQ(font.KernAdvance(c.left, c.right), c.value) << c.file << " " << c.left << "," << c.right;
	}
}

/*
	Against FreeType on DejaVu Sans.
*/

class TrueTypeDejaVu : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		bytes = new std::vector<unsigned char>(ReadFile(dejaVuPath));
	}
	static void TearDownTestSuite() {
		delete bytes;
		bytes = nullptr;
	}
	void SetUp() override {
		if (bytes->empty()) {
			GTEST_SKIP() << dejaVuPath << " is missing (Debian fonts-dejavu-core)";
		}
		ASSERT_EQ(FT_Init_FreeType(&library), 0);
		ASSERT_EQ(FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face), 0);
		ASSERT_TRUE(LoadBytes(font, *bytes));
	}
	void TearDown() override {
		if (face != nullptr) {
			FT_Done_Face(face);
		}
		if (library != nullptr) {
			FT_Done_FreeType(library);
		}
	}
	static std::vector<unsigned char> *bytes;
	FT_Library library = nullptr;
	FT_Face face = nullptr;
	kaTrueTypeFont font;
};
std::vector<unsigned char> *TrueTypeDejaVu::bytes = nullptr;

TEST_F(TrueTypeDejaVu, FaceFieldsAndEveryCodePoint) {
	EXPECT_EQ(font.unitsPerEm, face->units_per_EM);
	EXPECT_EQ(font.numGlyphs, face->num_glyphs);
	const TT_HoriHeader *hhea = static_cast<const TT_HoriHeader *>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
	const TT_Header *headTable = static_cast<const TT_Header *>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
	ASSERT_NE(hhea, nullptr);
	ASSERT_NE(headTable, nullptr);
	EXPECT_EQ(font.ascent, hhea->Ascender);
	EXPECT_EQ(font.ascent, face->ascender);
	EXPECT_EQ(font.descent, hhea->Descender);
	EXPECT_EQ(font.descent, face->descender);
	EXPECT_EQ(font.lineGap, hhea->Line_Gap);
	EXPECT_EQ(font.numHMetrics, hhea->number_Of_HMetrics);
	EXPECT_EQ(font.indexToLocFormat, headTable->Index_To_Loc_Format);
	EXPECT_EQ(font.cmapFormat, 12);

	ASSERT_EQ(FT_Select_Charmap(face, FT_ENCODING_UNICODE), 0);
	int mismatches = 0;
	int mapped = 0;
	int cyrillic = 0;
	for (int cp = 0; cp <= 0x10FFFF; cp++) {
		const int expected = static_cast<int>(FT_Get_Char_Index(face, static_cast<FT_ULong>(cp)));
		const int glyph = font.GlyphForCodepoint(cp);
		if (glyph != expected && mismatches++ < 10) {
			ADD_FAILURE() << "U+" << std::hex << cp << ": " << std::dec << glyph << ", FreeType " << expected;
		}
		mapped += expected != 0;
		cyrillic += expected != 0 && cp >= 0x400 && cp <= 0x4FF;
	}
	EXPECT_EQ(mismatches, 0);
	EXPECT_GT(mapped, 5000);
	EXPECT_EQ(cyrillic, 256);
}

// Advances against FreeType's unscaled metrics. Bearings and boxes against the values fontTools
// reads from "hmtx" and the glyph headers: FreeType's box of a simple glyph is its points' box, which
// for 33 of DejaVu's glyphs is a unit off the stored one the atlases place glyphs by.
TEST_F(TrueTypeDejaVu, UnscaledMetricsOfEveryGlyph) {
	const std::vector<std::string> stored = PythonLines(R"(
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
glyf = font["glyf"]
hmtx = font["hmtx"]
for name in font.getGlyphOrder():
    glyph = glyf[name]
    advance, lsb = hmtx[name]
    box = (glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax) if glyph.numberOfContours != 0 else (0, 0, 0, 0)
    print(advance, lsb, *box)
)", {dejaVuPath});
	ASSERT_EQ(static_cast<int>(stored.size()), font.numGlyphs);
	int mismatches = 0;
	for (int g = 0; g < font.numGlyphs; g++) {
		ASSERT_EQ(FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE), 0) << g;
		ttGlyphMetrics_s ours;
		ASSERT_TRUE(font.GetGlyphMetrics(g, ours)) << g;
		int advance, lsb, xMin, yMin, xMax, yMax;
		ASSERT_EQ(std::sscanf(stored[g].c_str(), "%d %d %d %d %d %d", &advance, &lsb, &xMin, &yMin, &xMax, &yMax), 6)
			<< stored[g];
		const bool same = ours.advance == face->glyph->metrics.horiAdvance && ours.advance == advance &&
		                  ours.leftSideBearing == lsb && ours.xMin == xMin && ours.yMin == yMin &&
		                  ours.xMax == xMax && ours.yMax == yMax;
		if (!same && mismatches++ < 10) {
			ADD_FAILURE() << "glyph " << g << ": " << ours.advance << " " << ours.leftSideBearing << " " << ours.xMin
			              << " " << ours.yMin << " " << ours.xMax << " " << ours.yMax << "; FreeType's advance "
			              << face->glyph->metrics.horiAdvance << ", stored " << stored[g];
		}
	}
	EXPECT_EQ(mismatches, 0);
	ttGlyphMetrics_s none;
	EXPECT_FALSE(font.GetGlyphMetrics(font.numGlyphs, none));
	EXPECT_FALSE(font.GetGlyphMetrics(-1, none));
}

TEST_F(TrueTypeDejaVu, KerningOfPrintableAscii) {
	int pairs = 0;
	for (int a = 32; a < 127; a++) {
		for (int b = 32; b < 127; b++) {
			const int left = font.GlyphForCodepoint(a);
			const int right = font.GlyphForCodepoint(b);
			FT_Vector kerning;
			ASSERT_EQ(FT_Get_Kerning(face, static_cast<FT_UInt>(left), static_cast<FT_UInt>(right), FT_KERNING_UNSCALED,
			                         &kerning), 0);
			EXPECT_EQ(font.KernAdvance(left, right), kerning.x) << static_cast<char>(a) << static_cast<char>(b);
			pairs += kerning.x != 0;
		}
	}
	EXPECT_GT(pairs, 100);
	EXPECT_EQ(font.KernAdvance(font.GlyphForCodepoint('A'), font.GlyphForCodepoint('V')), -131);
}

// Coverage of the unhinted outlines: FreeType places its tight bitmap by bitmap_left and bitmap_top,
// ours is one pixel wider on the left and top; both go on one canvas.
TEST_F(TrueTypeDejaVu, CoverageMatchesFreeTypeUnhinted) {
	std::vector<int> codePoints;
	for (int cp = 33; cp <= 126; cp++) {
		codePoints.push_back(cp);
	}
	for (int cp = 161; cp <= 255; cp++) {
		codePoints.push_back(cp);
	}
	ASSERT_EQ(codePoints.size(), 189u);
	// At 1,000 px these glyphs' outlines outgrow the outline's own lists and the rasteriser's batch
	// of edges.
	const std::vector<int> largest = {0x40, 0xA9};
	struct coverageSize_t {
		int px;
		const std::vector<int> &codePoints;
	};
	for (const coverageSize_t &size : {coverageSize_t{12, codePoints}, coverageSize_t{24, codePoints},
	                                   coverageSize_t{48, codePoints}, coverageSize_t{1000, largest}}) {
		const int px = size.px;
		ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)), 0);
		const float scale = font.ScaleForPixelHeight(static_cast<float>(px));
		int64_t pixels = 0;
		int64_t within = 0;
		int worst = 0;
		int worstCodePoint = 0;
		for (const int cp : size.codePoints) {
			const int glyph = font.GlyphForCodepoint(cp);
			ASSERT_NE(glyph, 0) << cp;
			ASSERT_EQ(FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_HINTING), 0);
			ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
			const FT_Bitmap &ft = face->glyph->bitmap;
			const int ftLeft = face->glyph->bitmap_left;
			const int ftTop = -face->glyph->bitmap_top;
			Bitmap ours(font, glyph, scale);
			ASSERT_TRUE(ours.ok) << cp;
			if (px == 1000) {
				EXPECT_GT(ours.work.points, kaTrueTypeFont::ttOutline_t::INLINE_POINTS) << cp;
			}
			auto ftAt = [&](int x, int y) {
				const int col = x - ftLeft;
				const int row = y - ftTop;
				if (col < 0 || row < 0 || col >= static_cast<int>(ft.width) || row >= static_cast<int>(ft.rows)) {
					return 0;
				}
				return static_cast<int>(ft.buffer[row * ft.pitch + col]);
			};
			int x0 = ftLeft, y0 = ftTop, x1 = ftLeft + static_cast<int>(ft.width), y1 = ftTop + static_cast<int>(ft.rows);
			if (ours.b.data != nullptr) {
				x0 = std::min(x0, ours.b.offsetX);
				y0 = std::min(y0, ours.b.offsetY);
				x1 = std::max(x1, ours.b.offsetX + ours.b.width);
				y1 = std::max(y1, ours.b.offsetY + ours.b.height);
			}
			for (int y = y0; y < y1; y++) {
				for (int x = x0; x < x1; x++) {
					const int d = std::abs(ours.At(x, y) - ftAt(x, y));
					pixels++;
					within += d <= 4;
					if (d > worst) {
						worst = d;
						worstCodePoint = cp;
					}
				}
			}
		}
		const double share = static_cast<double>(within) / static_cast<double>(pixels);
		std::printf("%d px: %.1f%% of %lld pixels within 4, worst %d at U+%04X\n", px, 100.0 * share,
		            static_cast<long long>(pixels), worst, worstCodePoint);
		EXPECT_GE(share, 0.97) << px << " px";
		EXPECT_LE(worst, 24) << px << " px, U+" << std::hex << worstCodePoint;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
