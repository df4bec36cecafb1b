// Coverage bitmaps of DejaVu Sans' glyphs for code points 32-255 at 7 to 96 pixels per em: our reader's
// RasterizeGlyph beside FreeType's unhinted FT_Load_Glyph + FT_Render_Glyph (benchmark-only
// linking) of the same glyphs at the same size. Before timing, both must draw every glyph and agree
// as the tests require (97% of pixels within 4 of 255, none further than 24).

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "BenchCheck.h"

#include "renderer/grid/fonts/TrueTypeFont.h"

namespace {

// A fixture for one pixel size reads the font file into memory, opens it with both rasterizers,
// gathers the glyph indexes and compares the two drawings pixel by pixel. Its ready flag turns
// true only when that comparison passes, and both benchmarks refuse to time a fixture that is not
// ready. They share the fixture of a size through Bench, so loading and checking happen once and
// outside the timed loops.
const char dejaVuPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct trueTypeBench_t {
	// FT_New_Memory_Face does not copy its input, so this buffer must stay unchanged until the
	// face is closed. The destructor's body runs before members are destroyed, which keeps that
	// order.
	std::vector<unsigned char> bytes;
	kaTrueTypeFont font;
	std::vector<int> glyphs;
	FT_Library library = nullptr;
	FT_Face face = nullptr;
	int pixelsPerEm = 0;
	bool ready = false;

	explicit trueTypeBench_t(int size) : pixelsPerEm(size) {
		std::ifstream in(dejaVuPath, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		// The chain stops at the first failure, leaving ready false and later handles null, so the
		// destructor closes only what was opened. The 0 passed as width makes FreeType use the
		// height for both.
		if (bytes.empty() || !font.Load(bytes.data(), static_cast<int>(bytes.size())) || FT_Init_FreeType(&library) != 0 ||
		    FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0 ||
		    FT_Set_Pixel_Sizes(face, 0, pixelsPerEm) != 0) {
			return;
		}
		for (int cp = 32; cp <= 255; cp++) {
			const int glyph = font.GlyphForCodepoint(cp);
			// Glyph 0 is the missing glyph, so unmapped code points are skipped. Any other index
			// must match FreeType's, or the two would be timed on different shapes.
			if (glyph != 0) {
				if (static_cast<int>(FT_Get_Char_Index(face, static_cast<FT_ULong>(cp))) != glyph) {
					return;
				}
				glyphs.push_back(glyph);
			}
		}
		ready = Agree();
	}
	~trueTypeBench_t() {
		// The face goes first: FT_Done_FreeType also destroys the library's faces, so closing one
		// after it would touch freed memory.
		if (face != nullptr) {
			FT_Done_Face(face);
		}
		if (library != nullptr) {
			FT_Done_FreeType(library);
		}
	}

	// Every glyph drawn by both, placed by their offsets on one canvas.
	bool Agree() {
		const float scale = font.ScaleForPixelHeight(static_cast<float>(pixelsPerEm));
		int64_t pixels = 0;
		int64_t within = 0;
		int worst = 0;
		for (const int glyph : glyphs) {
			ttGlyphBitmap_s ours;
			if (!font.RasterizeGlyph(glyph, scale, ours) || FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_HINTING) != 0 ||
			    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
				// Our bitmap may already be filled when one of the FreeType calls fails, so it is
				// released on this path too.
				kaTrueTypeFont::FreeGlyphBitmap(ours);
				return false;
			}
			const FT_Bitmap &ft = face->glyph->bitmap;
			const int ftLeft = face->glyph->bitmap_left;
			// bitmap_top counts upwards from the baseline, while rows here grow downwards. A glyph
			// with top 9 and 9 rows covers y from -9 to -1.
			const int ftTop = -face->glyph->bitmap_top;
			// Reads 0 outside a bitmap or without data, so ink that only one side draws counts as
			// a full difference.
			auto at = [](const unsigned char *data, int width, int height, int pitch, int left, int top, int x, int y) {
				const int col = x - left;
				const int row = y - top;
				return data == nullptr || col < 0 || row < 0 || col >= width || row >= height ? 0 : data[row * pitch + col];
			};
			// The canvas is the union of both boxes: columns 1 to 5 beside 0 to 4 are compared
			// over 0 to 5.
			const int x0 = std::min(ftLeft, ours.offsetX);
			const int y0 = std::min(ftTop, ours.offsetY);
			const int x1 = std::max(ftLeft + static_cast<int>(ft.width), ours.offsetX + ours.width);
			const int y1 = std::max(ftTop + static_cast<int>(ft.rows), ours.offsetY + ours.height);
			for (int y = y0; y < y1; y++) {
				for (int x = x0; x < x1; x++) {
					const int d = std::abs(at(ours.data, ours.width, ours.height, ours.width, ours.offsetX, ours.offsetY, x, y) -
					                       at(ft.buffer, static_cast<int>(ft.width), static_cast<int>(ft.rows), ft.pitch, ftLeft,
					                          ftTop, x, y));
					pixels++;
					within += d <= 4;
					worst = std::max(worst, d);
				}
			}
			kaTrueTypeFont::FreeGlyphBitmap(ours);
		}
		// Whole-number arithmetic: of 1,000 pixels at least 970 must be within 4, and a single
		// difference of 25 fails the size. No pixels at all fails as well.
		return pixels > 0 && within * 100 >= pixels * 97 && worst <= 24;
	}
};

// One font and face per size, loaded and checked on first use.
trueTypeBench_t &Bench(int pixelsPerEm) {
	static std::map<int, std::unique_ptr<trueTypeBench_t>> benches;
	std::unique_ptr<trueTypeBench_t> &bench = benches[pixelsPerEm];
	// A fixture that failed its check stays in the map, so it is not tried again.
	if (bench == nullptr) {
		bench = std::make_unique<trueTypeBench_t>(pixelsPerEm);
	}
	return *bench;
}

void BM_TrueTypeRasterize_Ours(benchmark::State &state) {
	trueTypeBench_t &b = Bench(static_cast<int>(state.range(0)));
	if (!BenchRequire(state, b.ready, "DejaVu Sans missing, or our glyphs and FreeType's disagree")) {
		return;
	}
	const float scale = b.font.ScaleForPixelHeight(static_cast<float>(b.pixelsPerEm));
	for (auto _ : state) {
		for (const int glyph : b.glyphs) {
			ttGlyphBitmap_s bitmap;
			b.font.RasterizeGlyph(glyph, scale, bitmap);
			benchmark::DoNotOptimize(bitmap.data);
			kaTrueTypeFont::FreeGlyphBitmap(bitmap);
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.glyphs.size()));
}
BENCHMARK(BM_TrueTypeRasterize_Ours)->Arg(7)->Arg(12)->Arg(16)->Arg(24)->Arg(48)->Arg(96)->Unit(benchmark::kMillisecond);

void BM_TrueTypeRasterize_FreeType(benchmark::State &state) {
	trueTypeBench_t &b = Bench(static_cast<int>(state.range(0)));
	if (!BenchRequire(state, b.ready, "DejaVu Sans missing, or our glyphs and FreeType's disagree")) {
		return;
	}
	for (auto _ : state) {
		for (const int glyph : b.glyphs) {
			FT_Load_Glyph(b.face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_HINTING);
			FT_Render_Glyph(b.face->glyph, FT_RENDER_MODE_NORMAL);
			// The bitmap belongs to the face's glyph slot and the next load replaces it, so there
			// is nothing to free here.
			benchmark::DoNotOptimize(b.face->glyph->bitmap.buffer);
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.glyphs.size()));
}
BENCHMARK(BM_TrueTypeRasterize_FreeType)->Arg(7)->Arg(12)->Arg(16)->Arg(24)->Arg(48)->Arg(96)->Unit(benchmark::kMillisecond);

} // namespace
