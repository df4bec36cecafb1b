// One face read by eight threads at once, as the font atlas builder's workers read it: every glyph's
// bitmap, metrics and lookups equal what one thread gets. The thread-sanitizer job runs it too.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/grid/fonts/TrueTypeFont.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Rasterizes and measures the glyphs of one loaded face twice, first on a single thread and then
// on eight that share the same font object, and compares the results glyph by glyph. Draw turns
// one glyph into one glyphResult_t, taking the font by const reference. The second pass writes
// into a vector sized beforehand, so no two threads touch the same element. Loading ends before
// the threads start, and the comparison waits until they are joined.
struct glyphResult_t {
	bool drawn = false;
	int width = 0, height = 0, offsetX = 0, offsetY = 0;
	std::vector<unsigned char> pixels;
	int advance = 0;
	int mapped = 0;
	int kerning = 0;

	bool operator==(const glyphResult_t &o) const {
		return drawn == o.drawn && width == o.width && height == o.height && offsetX == o.offsetX &&
		       offsetY == o.offsetY && pixels == o.pixels && advance == o.advance && mapped == o.mapped &&
		       kerning == o.kerning;
	}
};

void Draw(const kaTrueTypeFont &font, int glyph, float scale, glyphResult_t &out) {
	ttGlyphBitmap_s bitmap;
	out.drawn = font.RasterizeGlyph(glyph, scale, bitmap);
	out.width = bitmap.width;
	out.height = bitmap.height;
	out.offsetX = bitmap.offsetX;
	out.offsetY = bitmap.offsetY;
	// A glyph without a bitmap leaves the vector empty, which the drawn count of the test relies
	// on. The copy has to come before FreeGlyphBitmap.
	if (bitmap.data != nullptr) {
		out.pixels.assign(bitmap.data, bitmap.data + bitmap.width * bitmap.height);
	}
	kaTrueTypeFont::FreeGlyphBitmap(bitmap);
	ttGlyphMetrics_s metrics;
	font.GetGlyphMetrics(glyph, metrics);
	out.advance = metrics.advance;
	out.mapped = font.GlyphForCodepoint(0x20 + glyph);
	out.kerning = font.KernAdvance(glyph, glyph + 1);
}

TEST(TrueTypeThreads, EightThreadsDrawWhatOneDraws) {
	const char path[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
	std::ifstream in(path, std::ios::binary);
	const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (bytes.empty()) {
		GTEST_SKIP() << path << " is missing (Debian fonts-dejavu-core)";
	}
	kaTrueTypeFont font;
	ASSERT_TRUE(font.Load(bytes.data(), static_cast<int>(bytes.size())));
	const float scale = font.ScaleForPixelHeight(20.0f);
	const int numGlyphs = font.numGlyphs;

	std::vector<glyphResult_t> alone(static_cast<size_t>(numGlyphs));
	for (int g = 0; g < numGlyphs; g++) {
		Draw(font, g, scale, alone[g]);
	}

	// Blocks of 32 glyphs through one counter, as the atlas builder hands them out.
	std::vector<glyphResult_t> together(static_cast<size_t>(numGlyphs));
	std::atomic<int> next{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&] {
			// fetch_add returns the value before the addition, so the blocks start at 0, 32, 64
			// and each goes to one thread. With 100 glyphs the block at 96 stops after glyph 99.
			for (int first = next.fetch_add(32); first < numGlyphs; first = next.fetch_add(32)) {
				for (int g = first; g < first + 32 && g < numGlyphs; g++) {
					Draw(font, g, scale, together[g]);
				}
			}
		});
	}
	for (std::thread &t : threads) {
		t.join();
	}

	int drawn = 0;
	for (int g = 0; g < numGlyphs; g++) {
		EXPECT_TRUE(alone[g] == together[g]) << "glyph " << g;
		drawn += !alone[g].pixels.empty();
	}
	// Two passes that both drew nothing would compare equal, so more than half of the glyphs must
	// have pixels.
	EXPECT_GT(drawn, numGlyphs / 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
