// The retained font cache over a source and a device that count their calls and fail on demand:
// the request limits, glyph sharing, shelf packing, page limits, refused answers, uploads and page
// restores, without GL or fonts.

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/grid/fonts/RetainedFontCache.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::fonts::Cache;
using velmor::fonts::Raster;

// No ordered comparison with a NaN is true, so a check such as "less than zero" alone would let it
// through; the refusal tests feed it for that reason.
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// A raster whose coverage tells its glyph apart; a page-sized one is plain, which the sanitizer
// build's unoptimised test code fills much faster.
Raster Box(int width, int height, float advance = 10.0f, int glyph = 1) {
	// The glyph argument changes nothing but the pixel values. The offsets follow from the size: a
	// box 2 high gets an offsetY of -2.
	Raster r;
	r.advance = advance;
	r.offsetX = 1;
	r.offsetY = -height;
	r.width = width;
	r.height = height;
	const size_t count = static_cast<size_t>(width) * height;
	if (count > 65536) {
		// The remainder plus one stays within 1 to 255 for the glyph numbers used here, so no
		// covered pixel is 0 and the border's zero alpha can be told from coverage.
		r.pixels.assign(count, static_cast<uint8_t>(1 + glyph % 255));
		return r;
	}
	r.pixels.resize(count);
	for (size_t i = 0; i < count; i++) {
		// Neighbouring pixels differ by 7 before wrapping, so a shifted or transposed copy shows
		// up. For glyph 98 the first two values are 99 and 106.
		r.pixels[i] = static_cast<uint8_t>(1 + (i * 7 + glyph) % 255);
	}
	return r;
}

// Code point c resolves to glyph c unless mapped otherwise; glyph g rasterises as rasters[g] or a
// 4 x 5 box.
class CountingSource : public velmor::fonts::Source {
public:
	bool Metrics(const char *, int, renderFontMetrics_t &m) override {
		metricsCalls++;
		// The output is written even when the answer is false, so the cache has to go by the
		// return value and not by what it finds in m.
		m = metrics;
		return !failMetrics;
	}
	bool Resolve(const char *, uint32_t codePoint, int &glyph) override {
		resolveCalls++;
		const auto mapped = glyphOf.find(codePoint);
		glyph = mapped != glyphOf.end() ? mapped->second : static_cast<int>(codePoint);
		return !failResolve;
	}
	bool Rasterize(const char *, int, int glyph, Raster &raster) override {
		rasterizeCalls++;
		if (failGlyphs.count(glyph) != 0) {
			return false;
		}
		const auto found = rasters.find(glyph);
		// The default box takes the glyph number as its pattern, so two unmapped glyphs seldom
		// have the same pixels.
		raster = found != rasters.end() ? found->second : Box(4, 5, 10.0f, glyph);
		return true;
	}
	// The raster's own size unless a font would say otherwise.
	bool Measure(const char *, int, int glyph, int &width, int &height) override {
		measureCalls++;
		const auto told = measures.find(glyph);
		// A measurement set here need not agree with the raster, which lets a test announce 1022 x
		// 1022 and then hand over 4 x 5.
		if (told != measures.end()) {
			width = told->second.first;
			height = told->second.second;
			return width >= 0;
		}
		const auto found = rasters.find(glyph);
		width = found != rasters.end() ? found->second.width : 4;
		height = found != rasters.end() ? found->second.height : 5;
		return true;
	}
	int Calls() const { return metricsCalls + resolveCalls + rasterizeCalls + measureCalls; }

	renderFontMetrics_t metrics{20.0f, 5.0f, 25.0f, 10.0f};
	bool failMetrics = false;
	bool failResolve = false;
	std::map<uint32_t, int> glyphOf;
	std::map<int, Raster> rasters;
	// Only the presence of a key counts; the bool stored with it is not read.
	std::map<int, bool> failGlyphs;
	std::map<int, std::pair<int, int>> measures; // a width of -1: not measurable
	int metricsCalls = 0;
	int resolveCalls = 0;
	int rasterizeCalls = 0;
	int measureCalls = 0;
};

struct upload_t {
	int page, x, y, w, h;
	std::vector<uint8_t> texels;
};

class CountingDevice : public velmor::fonts::Device {
public:
	bool CreatePage(int index, int size, const char *name) override {
		// The attempt is recorded before the answer is chosen, so pages that failed to be made are
		// in the list too. Upload does the same.
		created.push_back(std::to_string(index) + " " + std::to_string(size) + " " + name);
		return !failCreate;
	}
	bool Upload(int index, int x, int y, int width, int height, const uint8_t *texels) override {
		// The texels, four bytes each, are copied so that a test can compare them after the call
		// has returned.
		uploads.push_back({index, x, y, width, height,
		                   keepTexels ? std::vector<uint8_t>(texels, texels + size_t(width) * height * 4)
		                              : std::vector<uint8_t>()});
		return !failUpload;
	}
	void Reset() override { resets++; }
	int Calls() const { return static_cast<int>(created.size() + uploads.size()) + resets; }

	std::vector<std::string> created;
	std::vector<upload_t> uploads;
	int resets = 0;
	bool failCreate = false;
	bool failUpload = false;
	// A full page is 1024 x 1024 x 4 bytes, or 4 MiB, so tests that fill pages turn the copies off
	// and look at the rectangles alone.
	bool keepTexels = true;
};

class RetainedFontCacheTest : public ::testing::Test {
protected:
	bool Get(uint32_t cp, renderFontGlyph_t &g, int size = 16, const char *name = "fonts/sans") {
		return cache.Glyph(name, size, cp, g);
	}
	// For tests that need the answer and not the glyph. An int cannot bind to the glyph reference
	// of the other overload, so Get(cp, 17) always lands here.
	bool Get(uint32_t cp, int size = 16) {
		renderFontGlyph_t g;
		return Get(cp, g, size);
	}
	// The refusals are not looked at, so this also passes after glyphs were refused and
	// remembered.
	void ExpectEmpty() {
		EXPECT_TRUE(cache.glyphs.empty());
		EXPECT_TRUE(cache.metrics.empty());
		EXPECT_TRUE(cache.pages.empty());
	}

	// The source and device must stay declared before the cache: members are constructed in this
	// order, and the cache is handed both. Each test gets a fresh fixture, so all counts start at
	// zero.
	CountingSource source;
	CountingDevice device;
	Cache cache{source, device};
};

TEST_F(RetainedFontCacheTest, RequestsOutsideTheLimitsAskNothingAndCacheNothing) {
	const std::string longest(128, 'a');
	const std::string tooLong(129, 'a');
	const struct {
		const char *name;
		int size;
		uint32_t codePoint;
	} cases[] = {
	    {nullptr, 16, 'a'},        {"", 16, 'a'},     {tooLong.c_str(), 16, 'a'}, {"fonts/sans", 0, 'a'},
	    {"fonts/sans", 513, 'a'},  {"fonts/sans", -4, 'a'}, {"fonts/sans", 16, 0x110000}, {"fonts/sans", 16, 0xD800},
	    {"fonts/sans", 16, 0xDFFF}, {"fonts/sans", 16, 0xFFFFFFFFu},
	};
	for (const auto &c : cases) {
		renderFontGlyph_t g;
		EXPECT_FALSE(cache.Glyph(c.name, c.size, c.codePoint, g)) << c.size << " " << c.codePoint;
		// Metrics takes no code point. The rows with another code point have a valid name and
		// size, so asking for their metrics would succeed.
		if (c.codePoint == 'a') {
			renderFontMetrics_t m;
			EXPECT_FALSE(cache.Metrics(c.name, c.size, m)) << c.size;
		}
	}
	EXPECT_EQ(source.Calls(), 0);
	EXPECT_EQ(device.Calls(), 0);
	ExpectEmpty();

	// The limits themselves are inside.
	renderFontGlyph_t g;
	renderFontMetrics_t m;
	// The accepted ends are a name of 128 characters, sizes 1 and 512, the last code point, and
	// the two neighbours of the surrogate range.
	EXPECT_TRUE(cache.Glyph(longest.c_str(), 512, 0x10FFFF, g));
	EXPECT_TRUE(cache.Glyph("f", 1, 0xD7FF, g));
	EXPECT_TRUE(cache.Glyph("f", 1, 0xE000, g));
	EXPECT_TRUE(cache.Metrics(longest.c_str(), 512, m));
	EXPECT_TRUE(cache.Metrics("f", 1, m));
}

TEST_F(RetainedFontCacheTest, CodePointsOfOneGlyphShareOneEntryAndOneRectangle) {
	source.glyphOf = {{'a', 7}, {'b', 7}};
	renderFontGlyph_t a, b;
	ASSERT_TRUE(Get('a', a));
	ASSERT_TRUE(Get('b', b));
	// The whole structs are compared byte for byte, so a field that this test does not name cannot
	// differ unnoticed.
	EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
	EXPECT_EQ(cache.glyphs.size(), 1u);
	EXPECT_EQ(source.rasterizeCalls, 1);
	EXPECT_EQ(device.uploads.size(), 1u);
	// Another size or another name is another glyph.
	ASSERT_TRUE(Get('a', a, 17));
	ASSERT_TRUE(Get('a', a, 16, "fonts/serif"));
	EXPECT_EQ(cache.glyphs.size(), 3u);
}

TEST_F(RetainedFontCacheTest, ASpaceHasOnlyItsAdvanceAndUsesNoRectangle) {
	Raster space;
	space.advance = 6.5f;
	source.rasters[' '] = space;
	renderFontGlyph_t g;
	// The garbage fill makes sure that the zeros checked below were written by the cache and were
	// not there by chance.
	std::memset(static_cast<void *>(&g), 0x55, sizeof(g));
	ASSERT_TRUE(Get(' ', g));
	EXPECT_EQ(g.advance, 6.5f);
	for (float f : {g.offsetX, g.offsetY, g.width, g.height, g.s0, g.t0, g.s1, g.t1}) {
		EXPECT_EQ(f, 0.0f);
	}
	EXPECT_EQ(g.page[0], '\0');
	EXPECT_TRUE(cache.pages.empty());
	EXPECT_EQ(device.Calls(), 0);
	ASSERT_TRUE(Get(' ', g));
	// The second request is answered from the cache, so a glyph without a rectangle is still kept
	// as an entry.
	EXPECT_EQ(source.rasterizeCalls, 1);
}

TEST_F(RetainedFontCacheTest, TheGlyphIsUploadedWithATransparentBorderAndItsTextureRectangleExcludesIt) {
	// With its border this one takes 32 x 42, which is why the next rectangle starts at column 32.
	source.rasters['a'] = Box(30, 40);
	source.rasters['b'] = Box(3, 2, 4.0f, 'b');
	renderFontGlyph_t a, b;
	ASSERT_TRUE(Get('a', a));
	ASSERT_TRUE(Get('b', b));
	ASSERT_EQ(device.created, std::vector<std::string>{"0 1024 _ttfatlasr_0"});
	ASSERT_EQ(device.uploads.size(), 2u);
	// b shares a's shelf: its rectangle starts at x = 32, y = 0.
	const upload_t &up = device.uploads[1];
	EXPECT_EQ(up.page, 0);
	EXPECT_EQ(up.x, 32);
	EXPECT_EQ(up.y, 0);
	EXPECT_EQ(up.w, 5);
	EXPECT_EQ(up.h, 4);
	// The texture rectangle starts one texel inside the uploaded one: 32 + 1 = 33 on the left, and
	// 33 + 3 = 36 on the right.
	EXPECT_FLOAT_EQ(b.s0, 33.0f / 1024);
	EXPECT_FLOAT_EQ(b.t0, 1.0f / 1024);
	EXPECT_FLOAT_EQ(b.s1, 36.0f / 1024);
	EXPECT_FLOAT_EQ(b.t1, 3.0f / 1024);
	EXPECT_EQ(b.width, 3.0f);
	EXPECT_EQ(b.height, 2.0f);
	EXPECT_EQ(b.offsetX, 1.0f);
	EXPECT_EQ(b.offsetY, -2.0f);
	EXPECT_EQ(b.advance, 4.0f);
	EXPECT_STREQ(b.page, "_ttfatlasr_0");
	const Raster raster = Box(3, 2, 4.0f, 'b');
	for (int y = 0; y < 4; y++) {
		for (int x = 0; x < 5; x++) {
			const uint8_t *t = &up.texels[(size_t(y) * 5 + x) * 4];
			const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
			// The colour is white in the border as well and only alpha varies, so blending between
			// a border texel and a covered one stays white.
			EXPECT_EQ(t[0], 255);
			EXPECT_EQ(t[1], 255);
			EXPECT_EQ(t[2], 255);
			// Taking one off x and y steps over the border: texel (1, 1) is pixel 0 and texel (3,
			// 2) is pixel 1 * 3 + 2 = 5, the last of the six.
			EXPECT_EQ(t[3], inside ? raster.pixels[size_t(y - 1) * 3 + x - 1] : 0) << x << "," << y;
		}
	}
}

TEST_F(RetainedFontCacheTest, ThePageTakesA1022SquareAndA1023WideRasterIsInvalid) {
	device.keepTexels = false;
	// 1022 plus a border pixel on each side is exactly the 1024 of a page; 1023 would need 1025.
	source.rasters['a'] = Box(1022, 1022);
	source.rasters['b'] = Box(1023, 1);
	source.rasters['c'] = Box(1, 1023);
	renderFontGlyph_t g;
	ASSERT_TRUE(Get('a', g));
	ASSERT_EQ(device.uploads.size(), 1u);
	EXPECT_EQ(device.uploads[0].w, 1024);
	EXPECT_EQ(device.uploads[0].h, 1024);
	EXPECT_FLOAT_EQ(g.s1, 1023.0f / 1024);
	EXPECT_FLOAT_EQ(g.t1, 1023.0f / 1024);
	EXPECT_FALSE(Get('b'));
	EXPECT_FALSE(Get('c'));
	EXPECT_EQ(cache.glyphs.size(), 1u);
	EXPECT_EQ(cache.pages.size(), 1u);
	EXPECT_EQ(device.uploads.size(), 1u);
}

TEST_F(RetainedFontCacheTest, RefusedRastersCacheNothing) {
	// The pixel count must be exactly width times height: 15 and 17 are both refused for a 4 x 4
	// raster, and so is one pixel for a raster without a size.
	Raster shortPixels = Box(4, 4);
	shortPixels.pixels.pop_back();
	Raster longPixels = Box(4, 4);
	longPixels.pixels.push_back(1);
	Raster negative = Box(4, 4);
	negative.width = -4;
	Raster empty;
	empty.pixels.push_back(9);
	const Raster cases[] = {Box(4, 4, -1.0f), Box(4, 4, nan), Box(4, 4, inf), shortPixels, longPixels, negative,
	                        empty};
	// Each case needs a code point of its own, because a refused glyph is remembered and a second
	// case on it would not reach the source. The range starts at 100 to keep clear of 'a', which
	// is 97 and is used further down.
	uint32_t cp = 100;
	for (const Raster &r : cases) {
		source.rasters[static_cast<int>(cp)] = r;
		EXPECT_FALSE(Get(cp)) << cp;
		cp++;
	}
	source.failGlyphs[cp] = true;
	EXPECT_FALSE(Get(cp));
	source.failResolve = true;
	EXPECT_FALSE(Get('a'));
	source.failResolve = false;
	// A negative glyph is refused although Resolve itself answers true.
	source.glyphOf['a'] = -1;
	EXPECT_FALSE(Get('a'));
	ExpectEmpty();
	EXPECT_EQ(device.Calls(), 0);
}

// A glyph refused once is refused from memory: a page drawing it every frame must not rasterise it
// every frame. One the font measures past a page is never rasterised at all.
TEST_F(RetainedFontCacheTest, RefusedGlyphsAreRememberedAndAskedForOnceUntilReset) {
	source.failGlyphs['a'] = true;
	source.rasters['b'] = Box(4, 4, nan);
	source.measures['c'] = {4096, 4096};
	source.measures['d'] = {1023, 1};
	source.measures['e'] = {1, 1023};
	source.measures['f'] = {-1, 0};
	source.measures['g'] = {1022, 1022}; // measured inside, rasterised as the default 4 x 5
	for (int round = 0; round < 3; round++) {
		for (uint32_t cp : {'a', 'b', 'c', 'd', 'e', 'f'}) {
			EXPECT_FALSE(Get(cp)) << char(cp) << " round " << round;
			EXPECT_FALSE(Get(cp, 17)) << char(cp) << " round " << round;
		}
		EXPECT_TRUE(Get('g'));
	}
	// The first round does all the asking and the later two add nothing. The four glyphs from c to
	// f are stopped by their measurement, so they add to the measure count and not to this one.
	EXPECT_EQ(source.rasterizeCalls, 2 * 2 + 1) << "a and b at two sizes, g once";
	EXPECT_EQ(source.measureCalls, 6 * 2 + 1);
	// Six glyphs at two sizes make twelve, so a refusal at one size says nothing about another
	// size.
	EXPECT_EQ(cache.refused.size(), 12u);
	EXPECT_EQ(cache.glyphs.size(), 1u);

	// Refusals hold places of the glyph limit.
	for (int g = 0; cache.glyphs.size() + cache.refused.size() < size_t(Cache::MAX_GLYPHS); g++) {
		source.failGlyphs[1000 + g] = true;
		ASSERT_FALSE(Get(1000 + g));
	}
	const int asked = source.rasterizeCalls;
	// This glyph would rasterise well; it fails for want of a place, and that is found out before
	// the source is asked to rasterise.
	EXPECT_FALSE(Get('h'));
	EXPECT_EQ(source.rasterizeCalls, asked);

	cache.Reset();
	EXPECT_TRUE(cache.refused.empty());
	EXPECT_FALSE(Get('a'));
	EXPECT_TRUE(Get('h'));
	// One call for a, which is asked again and fails again, and one for h, which now has room.
	EXPECT_EQ(source.rasterizeCalls, asked + 2);
}

TEST_F(RetainedFontCacheTest, AShortGlyphTakesTheFirstShelfTallEnough) {
	source.rasters['a'] = Box(10, 20);  // shelf 0: rows 0-21
	source.rasters['b'] = Box(10, 30);  // shelf 1: rows 22-53
	source.rasters['c'] = Box(10, 10);  // fits shelf 0
	source.rasters['d'] = Box(10, 25);  // too tall for shelf 0: shelf 1
	source.rasters['e'] = Box(1020, 8); // too wide for both: shelf 2
	for (uint32_t c : {'a', 'b', 'c', 'd', 'e'}) {
		ASSERT_TRUE(Get(c)) << char(c);
	}
	ASSERT_EQ(device.uploads.size(), 5u);
	// The x and y of each upload, borders included. For d, the 27 rows it needs exceed the 22 of
	// shelf 0, so it goes to shelf 1 after the 12 columns of b.
	const int expected[5][2] = {{0, 0}, {0, 22}, {12, 0}, {12, 22}, {0, 54}};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(device.uploads[i].x, expected[i][0]) << i;
		EXPECT_EQ(device.uploads[i].y, expected[i][1]) << i;
	}
	ASSERT_EQ(cache.pages.size(), 1u);
	EXPECT_EQ(cache.pages[0].shelves.size(), 3u);
	// The last shelf starts at row 54 and is 8 + 2 rows high.
	EXPECT_EQ(cache.pages[0].nextRow, 64);
}

// A rectangle is the raster and a one-pixel border on each side. After a 1000 px one, a glyph of
// the same height whose rectangle takes the 24 px left of the shelf goes on it; one pixel wider
// opens a shelf below.
TEST_F(RetainedFontCacheTest, AGlyphThatFillsTheRestOfAShelfToThePixelGoesOnIt) {
	struct Case {
		int secondWidth; // of the raster
		int x, y;        // where its rectangle goes
		size_t shelves;
	};
	// 1000 + 22 + 2 = 1024 just fits, while 1000 + 23 + 2 = 1025 does not and moves to row 22,
	// below the first shelf's 20 + 2 rows.
	const Case cases[] = {{22, 1000, 0, 1}, {23, 0, 22, 2}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.secondWidth);
		// Both cases use the same two code points, so without the reset the second would get the
		// first one's cached glyphs and upload nothing. The device's Reset only counts, hence the
		// separate clearing of its uploads.
		cache.Reset();
		device.uploads.clear();
		source.rasters['a'] = Box(998, 20);
		source.rasters['b'] = Box(c.secondWidth, 20);
		ASSERT_TRUE(Get('a'));
		ASSERT_TRUE(Get('b'));
		ASSERT_EQ(device.uploads.size(), 2u);
		EXPECT_EQ(device.uploads[0].x, 0);
		EXPECT_EQ(device.uploads[0].w, 1000);
		EXPECT_EQ(device.uploads[1].x, c.x);
		EXPECT_EQ(device.uploads[1].y, c.y);
		EXPECT_EQ(device.uploads[1].w, c.secondWidth + 2);
		ASSERT_EQ(cache.pages.size(), 1u);
		EXPECT_EQ(cache.pages[0].shelves.size(), c.shelves);
		EXPECT_EQ(cache.pages[0].shelves[0].used, c.shelves == 1 ? 1024 : 1000);
	}
}

TEST_F(RetainedFontCacheTest, ThirtyTwoPagesAtMostAndTheGlyphsThatNeedMoreFail) {
	device.keepTexels = false;
	for (int g = 0; g < 34; g++) {
		source.rasters[1000 + g] = Box(1022, 1022, 10.0f, g);
	}
	// Even this one, 3 x 3 with its border, finds no room, since each of the 32 pages is filled by
	// a single glyph.
	source.rasters[2000] = Box(1, 1);
	for (int g = 0; g < 32; g++) {
		ASSERT_TRUE(Get(1000 + g)) << g;
	}
	EXPECT_EQ(device.created.size(), 32u);
	EXPECT_EQ(device.created.back(), "31 1024 _ttfatlasr_31");
	renderFontGlyph_t last;
	// A glyph that is already cached is still answered when no page is left.
	ASSERT_TRUE(Get(1031, last));
	EXPECT_STREQ(last.page, "_ttfatlasr_31");
	EXPECT_FALSE(Get(1032));
	EXPECT_FALSE(Get(1033));
	EXPECT_FALSE(Get(2000));
	// The refused glyphs did not even try to make another page, as a failed attempt would have
	// been recorded.
	EXPECT_EQ(device.created.size(), 32u);
	EXPECT_EQ(cache.pages.size(), 32u);
	EXPECT_EQ(cache.glyphs.size(), 32u);
}

TEST_F(RetainedFontCacheTest, APageTheDeviceCannotMakeIsNotKept) {
	device.failCreate = true;
	EXPECT_FALSE(Get('a'));
	EXPECT_TRUE(cache.pages.empty());
	EXPECT_TRUE(cache.glyphs.empty());
	device.failCreate = false;
	// The same glyph succeeds now, so a failure of the device is not remembered the way a refused
	// raster is. The page index 0 is used again.
	ASSERT_TRUE(Get('a'));
	EXPECT_EQ(device.created, (std::vector<std::string>{"0 1024 _ttfatlasr_0", "0 1024 _ttfatlasr_0"}));
}

TEST_F(RetainedFontCacheTest, RefusedMetricsAreNotCached) {
	// The order is ascent, descent, line height, x height. All must be finite, the line height
	// above zero and the others not negative.
	const renderFontMetrics_t cases[] = {
	    {nan, 5, 25, 10}, {20, inf, 25, 10}, {20, 5, nan, 10}, {20, 5, 25, -inf}, {20, 5, 0, 10},
	    {20, 5, -1, 10},  {20, 5, 25, -1},   {-1, 5, 25, 10},  {20, -1, 25, 10},
	};
	renderFontMetrics_t m;
	for (const renderFontMetrics_t &c : cases) {
		source.metrics = c;
		EXPECT_FALSE(cache.Metrics("fonts/sans", 16, m)) << c.ascent << " " << c.descent << " " << c.lineHeight << " "
		                                                 << c.xHeight;
	}
	source.metrics = {20, 5, 25, 10};
	source.failMetrics = true;
	EXPECT_FALSE(cache.Metrics("fonts/sans", 16, m));
	EXPECT_TRUE(cache.metrics.empty());
	// Nine bad answers and one failure. Unlike refused glyphs, refused metrics are asked for again
	// each time.
	EXPECT_EQ(source.metricsCalls, 10);

	// Zero ascent, descent and x height are fine; the answer is asked for once.
	source.failMetrics = false;
	source.metrics = {0, 0, 1, 0};
	ASSERT_TRUE(cache.Metrics("fonts/sans", 16, m));
	// The source now answers differently, so the line height of 1 below can only come from the
	// cache.
	source.metrics = {20, 5, 25, 10};
	ASSERT_TRUE(cache.Metrics("fonts/sans", 16, m));
	EXPECT_EQ(m.lineHeight, 1.0f);
	EXPECT_EQ(source.metricsCalls, 11);
}

TEST_F(RetainedFontCacheTest, FullMapsRefuseNewEntriesAndKeepTheOldOnes) {
	renderFontMetrics_t m;
	for (int i = 0; i < Cache::MAX_METRICS; i++) {
		ASSERT_TRUE(cache.Metrics(("f" + std::to_string(i)).c_str(), 12, m));
	}
	EXPECT_FALSE(cache.Metrics("f-new", 12, m));
	ASSERT_TRUE(cache.Metrics("f0", 12, m));
	ASSERT_TRUE(cache.Metrics("f4095", 12, m));
	EXPECT_EQ(cache.metrics.size(), 4096u);
	// The refused name never reached the source, and the two repeated ones came from the cache.
	EXPECT_EQ(source.metricsCalls, 4096);

	// Spaces count as glyphs and cost no rectangle.
	Raster space;
	space.advance = 3.0f;
	source.rasters.clear();
	// One raster more than the limit, so the glyph past it has a valid raster and can fail only
	// for want of a place.
	for (int g = 0; g <= Cache::MAX_GLYPHS; g++) {
		source.rasters[g] = space;
	}
	for (uint32_t g = 0; g < static_cast<uint32_t>(Cache::MAX_GLYPHS); g++) {
		ASSERT_TRUE(Get(g)) << g;
	}
	EXPECT_FALSE(Get(static_cast<uint32_t>(Cache::MAX_GLYPHS)));
	// Glyph 0 is cached at size 16 only; at 17 it would be a new entry.
	EXPECT_FALSE(Get(0, 17));
	ASSERT_TRUE(Get(0));
	ASSERT_TRUE(Get(16383));
	EXPECT_EQ(cache.glyphs.size(), 16384u);
}

TEST_F(RetainedFontCacheTest, AFailedUploadAnswersFalseAndLeavesItsRectangleUsed) {
	source.rasters['a'] = Box(10, 10);
	source.rasters['b'] = Box(10, 10);
	device.failUpload = true;
	EXPECT_FALSE(Get('a'));
	EXPECT_TRUE(cache.glyphs.empty());
	device.failUpload = false;
	ASSERT_TRUE(Get('b'));
	ASSERT_EQ(device.uploads.size(), 2u);
	// The failed glyph's 10 + 2 columns stay taken, so the next one starts after them on the same
	// shelf.
	EXPECT_EQ(device.uploads[1].x, 12);
	EXPECT_EQ(device.uploads[1].y, 0);
}

TEST_F(RetainedFontCacheTest, RestoringAPageUploadsEveryGlyphAtItsRectangleAndReportsTheOnesThatFail) {
	EXPECT_FALSE(cache.RestorePage(0));
	source.rasters['a'] = Box(10, 20);
	source.rasters['b'] = Box(8, 8, 10.0f, 'b');
	// This takes 1012 rows and shelf 0 already holds 22 of the 1024, so it opens page 1. The later
	// d is small enough to go back to page 0.
	source.rasters['c'] = Box(1010, 1010);
	source.rasters['d'] = Box(6, 6, 10.0f, 'd');
	Raster space;
	source.rasters[' '] = space;
	for (uint32_t c : {'a', 'b', 'c', 'd', ' '}) {
		ASSERT_TRUE(Get(c)) << char(c);
	}
	ASSERT_EQ(cache.pages.size(), 2u); // c is on page 1
	const std::vector<upload_t> first = device.uploads;
	device.uploads.clear();
	source.rasterizeCalls = 0;
	ASSERT_TRUE(cache.RestorePage(0));
	// a, b and d. The space has no rectangle to fill, and c belongs to the other page.
	EXPECT_EQ(source.rasterizeCalls, 3);
	ASSERT_EQ(device.uploads.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		// The first uploads were a, b, c, d, so the third restored glyph is compared with index 3
		// to skip c. This relies on the restore going in the order of the first uploads.
		const upload_t &was = first[i == 2 ? 3 : i];
		EXPECT_EQ(device.uploads[i].page, 0);
		EXPECT_EQ(device.uploads[i].x, was.x);
		EXPECT_EQ(device.uploads[i].y, was.y);
		EXPECT_EQ(device.uploads[i].texels, was.texels);
	}
	EXPECT_FALSE(cache.RestorePage(2));
	EXPECT_FALSE(cache.RestorePage(-1));

	// b no longer rasterises and d changed size: both fail, a is still restored.
	device.uploads.clear();
	source.failGlyphs['b'] = true;
	// One column wider than before, it would no longer match the rectangle reserved for it.
	source.rasters['d'] = Box(7, 6);
	EXPECT_FALSE(cache.RestorePage(0));
	ASSERT_EQ(device.uploads.size(), 1u);
	EXPECT_EQ(device.uploads[0].texels, first[0].texels);
	// An upload that fails counts too.
	source.failGlyphs.clear();
	// The old raster is put back so that the failing upload is the one reason left for a false
	// answer.
	source.rasters['d'] = Box(6, 6, 10.0f, 'd');
	device.failUpload = true;
	EXPECT_FALSE(cache.RestorePage(0));
}

TEST_F(RetainedFontCacheTest, ResetForgetsEverythingAndResetsTheDeviceOnce) {
	renderFontMetrics_t m;
	ASSERT_TRUE(cache.Metrics("fonts/sans", 16, m));
	ASSERT_TRUE(Get('a'));
	cache.Reset();
	ExpectEmpty();
	EXPECT_EQ(device.resets, 1);
	// The pages start again from 0.
	ASSERT_TRUE(Get('a'));
	EXPECT_EQ(device.created.back(), "0 1024 _ttfatlasr_0");
	// Once before the reset and once after it, since the glyph was forgotten together with its
	// page.
	EXPECT_EQ(source.rasterizeCalls, 2);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
