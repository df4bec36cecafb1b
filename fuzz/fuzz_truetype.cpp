// A ".ttf" file through the TrueType reader: Load, then, for up to 64 glyphs the input's tail picks,
// metrics, a code-point lookup, kerning with the glyph before and a coverage bitmap at 1 to 64
// pixels per em, or at 64 to 4096 for the first two glyphs (the last byte). The face keeps an exact
// copy of the input on the heap, so any read past the file is caught; every answer is checked
// against the reader's own limits and budgets.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "renderer/grid/fonts/TrueTypeFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > INT_MAX) {
		return 0;
	}
	kaTrueTypeFont font;
	if (!font.Load(data, static_cast<int>(size))) {
		if (font.data != nullptr || font.dataLength != 0 || font.numGlyphs != 0 || font.cmapSubtable != -1) {
			__builtin_trap();
		}
		return 0;
	}
	if (font.numGlyphs < 1 || font.unitsPerEm < 1 || (font.cmapFormat != 4 && font.cmapFormat != 12)) {
		__builtin_trap();
	}

	// Large sizes cost a bitmap of up to 4096 x 4096 each: two glyphs an input keep the runs quick.
	const uint8_t last = data[size - 1];
	const bool large = last >= 224;
	const int pixels = large ? 64 << ((last - 224) % 7) : 1 + last % 64;
	const float scale = font.ScaleForPixelHeight(static_cast<float>(pixels));
	const size_t tail = size - 1 < 128 ? ((size - 1) & ~static_cast<size_t>(1)) : 128;
	const uint8_t *picks = data + size - 1 - tail;
	int previous = 0;
	for (size_t i = 0; i + 1 < tail; i += 2) {
		const int value = (picks[i] << 8) | picks[i + 1];
		const int glyph = value % font.numGlyphs;

		ttGlyphMetrics_s metrics;
		font.GetGlyphMetrics(glyph, metrics);
		// Beyond the BMP too, for format 12.
		for (const int codePoint : {value, value * 17 + (value >> 3)}) {
			const int mapped = font.GlyphForCodepoint(codePoint);
			if (mapped < 0 || mapped >= font.numGlyphs) {
				__builtin_trap();
			}
		}
		font.KernAdvance(previous, glyph);
		previous = glyph;

		if (large && i >= 4) {
			continue;
		}
		int x0, y0, width, height;
		const bool boxed = font.GlyphBitmapBox(glyph, scale, x0, y0, width, height);
		ttGlyphBitmap_s bitmap;
		ttRasterWork_s work;
		if (font.RasterizeGlyph(glyph, scale, bitmap, &work)) {
			if ((bitmap.data == nullptr) != (bitmap.width == 0) || bitmap.width < 0 || bitmap.height < 0 ||
			    bitmap.width > kaTrueTypeFont::MAX_BITMAP_SIZE || bitmap.height > kaTrueTypeFont::MAX_BITMAP_SIZE) {
				__builtin_trap();
			}
			// The box known beforehand is the bitmap's, and a bitmap was drawn within the budget.
			if (!boxed || work.edgeWork > kaTrueTypeFont::MAX_RASTER_WORK || work.rowsAccumulated > work.edgeWork ||
			    work.points > kaTrueTypeFont::MAX_OUTLINE_POINTS ||
			    (bitmap.data != nullptr && (bitmap.width != width || bitmap.height != height ||
			                                bitmap.offsetX != x0 || bitmap.offsetY != y0))) {
				__builtin_trap();
			}
			if (bitmap.data != nullptr) {
				// The last pixel lies inside the allocation.
				volatile unsigned char last = bitmap.data[bitmap.width * bitmap.height - 1];
				(void)last;
			}
		} else if (bitmap.data != nullptr) {
			__builtin_trap();
		}
		kaTrueTypeFont::FreeGlyphBitmap(bitmap);
	}
	return 0;
}
