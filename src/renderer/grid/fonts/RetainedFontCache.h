#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A font's metrics in pixels at one pixel size. descent is below the baseline and positive.
struct renderFontMetrics_t {
	float ascent = 0.0f;
	float descent = 0.0f;
	float lineHeight = 0.0f; // ascent + descent
	float xHeight = 0.0f;
};

// One glyph at one pixel size, as the retained UI draws it. The offsets place the bitmap's left
// column and top row relative to the pen and the baseline (rows grow downwards); s0..t1 is the
// bitmap's rectangle on its page, without the border. A glyph without a bitmap (a space) has only
// advance set and an empty page.
struct renderFontGlyph_t {
	float advance = 0.0f;
	float offsetX = 0.0f;
	float offsetY = 0.0f;
	float width = 0.0f;
	float height = 0.0f;
	float s0 = 0.0f;
	float t0 = 0.0f;
	float s1 = 0.0f;
	float t1 = 0.0f;
	char page[64] = {};
};

namespace velmor::fonts {

// A glyph as a source delivers it: coverage bytes, width x height, top row first.
struct Raster {
	float advance = 0.0f;
	int32_t offsetX = 0;
	int32_t offsetY = 0;
	int32_t width = 0;
	int32_t height = 0;
	std::vector<uint8_t> pixels;
};

// Where glyphs come from. A font is named by its path without extension.
class Source {
public:
	virtual ~Source() = default;
	virtual bool Metrics(const char *name, int pixelSize, renderFontMetrics_t &metrics) = 0;
	virtual bool Resolve(const char *name, uint32_t codePoint, int &glyph) = 0;
	virtual bool Rasterize(const char *name, int pixelSize, int glyph, Raster &raster) = 0;
	// The size Rasterize would give the bitmap, from what the font says of the glyph and without
	// rasterising it; false when the glyph cannot be rasterised at that size.
	virtual bool Measure(const char *name, int pixelSize, int glyph, int &width, int &height) = 0;
};

// Where pages live. texels are width x height RGBA8, top row first.
class Device {
public:
	virtual ~Device() = default;
	virtual bool CreatePage(int index, int size, const char *name) = 0;
	virtual bool Upload(int index, int x, int y, int width, int height, const uint8_t *texels) = 0;
	virtual void Reset() = 0;
};

/*
==============================================================

	Cache

	Metrics and glyphs of any font at any pixel size, each glyph rasterised once and shelf-packed
	with a one-texel transparent border onto square pages. Nothing is ever evicted: once a map or the
	page list is full, new requests fail until Reset. A glyph the source refuses, or measures larger
	than a page takes, is remembered as refused, so a page of text drawing it every frame does not
	rasterise it every frame. A lost page is rebuilt from the glyph keys alone (RestorePage), so no
	pixels are kept in memory. Not thread-safe: the render system's thread only.

==============================================================
*/

class Cache {
public:
	static const int PAGE_SIZE = 1024;
	static const int MAX_PAGES = 32;
	static const int MAX_METRICS = 4096;
	static const int MAX_GLYPHS = 16384;
	static const int MAX_NAME_LENGTH = 128;
	static const int MAX_PIXEL_SIZE = 512;
	// A bitmap and its border must fit one page.
	static const int MAX_RASTER_SIZE = PAGE_SIZE - 2;

	struct Page {
		struct shelf {
			int y = 0;
			int height = 0;
			int used = 0;
		};
		std::vector<shelf> shelves;
		int nextRow = 0;
	};

	// The glyph answered, and where its reserved rectangle (border included) is.
	struct Placed {
		renderFontGlyph_t glyph;
		int page = -1;
		int x = 0;
		int y = 0;
	};

	// Keys compare by name, then size, then glyph; lookups take a view of the name so a warm
	// request allocates nothing.
	struct metricsKey_t {
		std::string name;
		int size;
	};
	struct glyphKey_t {
		std::string name;
		int size;
		int glyph;
	};
	struct metricsKeyView_t {
		std::string_view name;
		int size;
	};
	struct glyphKeyView_t {
		std::string_view name;
		int size;
		int glyph;
	};
	struct keyLess_t {
		using is_transparent = void;
		template <typename A, typename B> bool operator()(const A &a, const B &b) const { return Compare(a, b) < 0; }
		template <typename A, typename B> static int Compare(const A &a, const B &b) {
			const int byName = std::string_view(a.name).compare(std::string_view(b.name));
			if (byName != 0) {
				return byName;
			}
			if (a.size != b.size) {
				return a.size < b.size ? -1 : 1;
			}
			if constexpr (requires { a.glyph; }) {
				if (a.glyph != b.glyph) {
					return a.glyph < b.glyph ? -1 : 1;
				}
			}
			return 0;
		}
	};

	Cache(Source &source, Device &device) : source(&source), device(&device) {}
	Cache(const Cache &) = delete;
	Cache &operator=(const Cache &) = delete;

	bool Metrics(const char *name, int pixelSize, renderFontMetrics_t &out);
	bool Glyph(const char *name, int pixelSize, uint32_t codePoint, renderFontGlyph_t &out);
	// Reserves w x h texels: first fit over the shelves of the pages in creation order, a new shelf
	// below a page's last one, then a new page.
	bool Place(int w, int h, int &page, int &x, int &y);
	// Uploads every glyph of page n again at its old rectangle; false when the page does not exist
	// or any glyph could not be restored (the others still are).
	bool RestorePage(int n);
	void Reset();

	// (255, 255, 255, 0) as one RGBA8 word.
	static constexpr uint32_t CLEAR_TEXEL = 0x00FFFFFFu;

	// "_ttfatlasr_" and the page's index.
	static std::string PageName(int n);

	Source *source;
	Device *device;
	std::map<metricsKey_t, renderFontMetrics_t, keyLess_t> metrics;
	std::map<glyphKey_t, Placed, keyLess_t> glyphs;
	// Refused glyphs count against the glyph limit with the placed ones.
	std::set<glyphKey_t, keyLess_t> refused;
	std::vector<Page> pages;

private:
	bool ValidRaster(const Raster &raster) const;
	bool UploadRaster(int page, int x, int y, const Raster &raster);
	std::vector<uint32_t> texels; // scratch of the last upload
};

} // namespace velmor::fonts
