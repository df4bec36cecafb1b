/*
 * Answers metrics and glyph requests from maps, and on a miss turns the source's raster into a
 * rectangle on a device page. A glyph request is resolved to a glyph index first, then looked up,
 * measured, rasterised, placed and uploaded, and is stored only once the upload succeeded. The
 * stored positions are also what RestorePage draws from, so the glyph map and the page list must
 * stay in step; Reset empties both together with the device.
 */
#include "renderer/grid/fonts/RetainedFontCache.h"

#include <cmath>
#include <cstring>

namespace velmor::fonts {

namespace {

// The length of a name the cache takes (1-128 characters), or -1; never reads past 129 bytes.
int RetainedNameLength(const char *name) {
	if (name == nullptr) {
		return -1;
	}
	const size_t length = strnlen(name, Cache::MAX_NAME_LENGTH + 1);
	return length >= 1 && length <= static_cast<size_t>(Cache::MAX_NAME_LENGTH) ? static_cast<int>(length) : -1;
}

bool RetainedPixelSizeValid(int pixelSize) {
	return pixelSize >= 1 && pixelSize <= Cache::MAX_PIXEL_SIZE;
}

} // namespace

std::string Cache::PageName(int n) {
	return "_ttfatlasr_" + std::to_string(n);
}

bool Cache::Metrics(const char *name, int pixelSize, renderFontMetrics_t &out) {
	const int length = RetainedNameLength(name);
	if (length < 0 || !RetainedPixelSizeValid(pixelSize)) {
		return false;
	}
	const metricsKeyView_t key{std::string_view(name, static_cast<size_t>(length)), pixelSize};
	const auto found = metrics.find(key);
	if (found != metrics.end()) {
		out = found->second;
		return true;
	}
	// Checked after the lookup, so stored metrics still answer when the map is full. Failures from
	// here on are not remembered: the next request asks the source again.
	if (metrics.size() >= static_cast<size_t>(MAX_METRICS)) {
		return false;
	}
	renderFontMetrics_t answer;
	if (!source->Metrics(name, pixelSize, answer)) {
		return false;
	}
	const bool finite = std::isfinite(answer.ascent) && std::isfinite(answer.descent) &&
	                    std::isfinite(answer.lineHeight) && std::isfinite(answer.xHeight);
	if (!finite || !(answer.lineHeight > 0.0f) || answer.ascent < 0.0f || answer.descent < 0.0f ||
	    answer.xHeight < 0.0f) {
		return false;
	}
	metrics.emplace(metricsKey_t{std::string(key.name), pixelSize}, answer);
	out = answer;
	return true;
}

bool Cache::ValidRaster(const Raster &raster) const {
	if (!std::isfinite(raster.advance) || raster.advance < 0.0f) {
		return false;
	}
	// Bounding both sides first limits the product below to 1022 x 1022 = 1044484 bytes. A zero
	// side passes with no pixels, as for a space.
	if (raster.width < 0 || raster.width > MAX_RASTER_SIZE || raster.height < 0 || raster.height > MAX_RASTER_SIZE) {
		return false;
	}
	return raster.pixels.size() == static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height);
}

// The raster with its one-texel transparent border, white so that blending by alpha draws the
// coverage in the vertex colour. Texels are built as whole words (RGBA in memory order on this
// little-endian target: alpha in the top byte).
bool Cache::UploadRaster(int page, int x, int y, const Raster &raster) {
	const int w = raster.width + 2;
	const int h = raster.height + 2;
	// The scratch still holds the previous glyph, so all of it is refilled; the border keeps this
	// value.
	texels.assign(static_cast<size_t>(w) * h, CLEAR_TEXEL);
	for (int row = 0; row < raster.height; row++) {
		const uint8_t *from = raster.pixels.data() + static_cast<size_t>(row) * raster.width;
		// Skips the border's top row and left column: for a raster 3 wide, w is 5 and row 0 starts
		// at texel 6.
		uint32_t *to = texels.data() + static_cast<size_t>(row + 1) * w + 1;
		for (int col = 0; col < raster.width; col++) {
			to[col] = CLEAR_TEXEL | (static_cast<uint32_t>(from[col]) << 24);
		}
	}
	return device->Upload(page, x, y, w, h, reinterpret_cast<const uint8_t *>(texels.data()));
}

bool Cache::Glyph(const char *name, int pixelSize, uint32_t codePoint, renderFontGlyph_t &out) {
	const int length = RetainedNameLength(name);
	if (length < 0 || !RetainedPixelSizeValid(pixelSize) || codePoint > 0x10FFFF ||
	    (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
		return false;
	}
	// The key holds the glyph index, not the code point, so code points that resolve to one glyph
	// share one bitmap.
	int glyph = -1;
	if (!source->Resolve(name, codePoint, glyph) || glyph < 0) {
		return false;
	}
	const glyphKeyView_t key{std::string_view(name, static_cast<size_t>(length)), pixelSize, glyph};
	const auto found = glyphs.find(key);
	if (found != glyphs.end()) {
		out = found->second.glyph;
		return true;
	}
	if (refused.find(key) != refused.end() || glyphs.size() + refused.size() >= static_cast<size_t>(MAX_GLYPHS)) {
		return false;
	}
	// The font's own word on the glyph's size comes first: a hostile face can give one glyph a box
	// of 4096 x 4096 pixels, whose rasterising alone costs more than a frame.
	int width = 0;
	int height = 0;
	Raster raster;
	if (!source->Measure(name, pixelSize, glyph, width, height) || width > MAX_RASTER_SIZE ||
	    height > MAX_RASTER_SIZE || !source->Rasterize(name, pixelSize, glyph, raster) || !ValidRaster(raster)) {
		refused.insert(glyphKey_t{std::string(key.name), pixelSize, glyph});
		return false;
	}
	Placed placed;
	placed.glyph.advance = raster.advance;
	if (raster.width > 0 && raster.height > 0) {
		// A failure here is not added to refused, so a later request tries the glyph again.
		if (!Place(raster.width + 2, raster.height + 2, placed.page, placed.x, placed.y)) {
			return false;
		}
		// A failed upload leaves its rectangle reserved: shelves never give space back.
		if (!UploadRaster(placed.page, placed.x, placed.y, raster)) {
			return false;
		}
		renderFontGlyph_t &g = placed.glyph;
		g.offsetX = static_cast<float>(raster.offsetX);
		g.offsetY = static_cast<float>(raster.offsetY);
		g.width = static_cast<float>(raster.width);
		g.height = static_cast<float>(raster.height);
		const float texel = 1.0f / PAGE_SIZE;
		// The + 1 steps over the border: a bitmap 10 wide placed at x = 0 gets s0 = 1/1024 and s1
		// = 11/1024.
		g.s0 = static_cast<float>(placed.x + 1) * texel;
		g.t0 = static_cast<float>(placed.y + 1) * texel;
		g.s1 = static_cast<float>(placed.x + 1 + raster.width) * texel;
		g.t1 = static_cast<float>(placed.y + 1 + raster.height) * texel;
		const std::string pageName = PageName(placed.page);
		std::memcpy(g.page, pageName.c_str(), pageName.size() + 1);
	}
	// A glyph without a bitmap is stored too, with page -1 and an empty page name, by which
	// RestorePage skips it.
	glyphs.emplace(glyphKey_t{std::string(key.name), pixelSize, glyph}, placed);
	out = placed.glyph;
	return true;
}

bool Cache::Place(int w, int h, int &page, int &x, int &y) {
	if (w < 1 || w > PAGE_SIZE || h < 1 || h > PAGE_SIZE) {
		return false;
	}
	for (size_t p = 0; p < pages.size(); p++) {
		Page &at = pages[p];
		for (Page::shelf &s : at.shelves) {
			// A shelf keeps the height of its first rectangle, so later ones may be shorter but
			// not taller. With used at 1000, a width of 24 still fits and 25 does not.
			if (s.height >= h && s.used + w <= PAGE_SIZE) {
				page = static_cast<int>(p);
				x = s.used;
				y = s.y;
				s.used += w;
				return true;
			}
		}
		if (at.nextRow + h <= PAGE_SIZE) {
			at.shelves.push_back(Page::shelf{at.nextRow, h, w});
			page = static_cast<int>(p);
			x = 0;
			y = at.nextRow;
			at.nextRow += h;
			return true;
		}
	}
	if (pages.size() >= static_cast<size_t>(MAX_PAGES)) {
		return false;
	}
	const int index = static_cast<int>(pages.size());
	// The page is listed only once the device has made it, so a failure leaves the list and the
	// next index unchanged.
	if (!device->CreatePage(index, PAGE_SIZE, PageName(index).c_str())) {
		return false;
	}
	Page fresh;
	fresh.shelves.push_back(Page::shelf{0, h, w});
	fresh.nextRow = h;
	pages.push_back(fresh);
	page = index;
	x = 0;
	y = 0;
	return true;
}

bool Cache::RestorePage(int n) {
	if (n < 0 || static_cast<size_t>(n) >= pages.size()) {
		return false;
	}
	bool all = true;
	for (const auto &[key, placed] : glyphs) {
		if (placed.glyph.page[0] == '\0' || placed.page != n) {
			continue;
		}
		Raster raster;
		// The size must equal the stored one: the rectangle and the texture coordinates already
		// given out are fixed, and a larger raster would overwrite its neighbours.
		if (!source->Rasterize(key.name.c_str(), key.size, key.glyph, raster) || !ValidRaster(raster) ||
		    static_cast<float>(raster.width) != placed.glyph.width ||
		    static_cast<float>(raster.height) != placed.glyph.height ||
		    !UploadRaster(n, placed.x, placed.y, raster)) {
			all = false;
		}
	}
	return all;
}

// Glyphs given out earlier are stale after this: page numbers start at 0 again, so new pages reuse
// the old names.
void Cache::Reset() {
	glyphs.clear();
	refused.clear();
	metrics.clear();
	pages.clear();
	texels = std::vector<uint32_t>();
	device->Reset();
}

} // namespace velmor::fonts
