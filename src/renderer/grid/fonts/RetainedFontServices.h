#pragma once

#include "renderer/grid/fonts/RetainedFontCache.h"

class kaImage;

namespace velmor::fonts {

// Glyphs from the TrueType faces the GUI fonts load (tzTTFFontManager), unhinted, the pixel size
// taken as the em size.
class RetainedFontSource : public Source {
public:
	bool Metrics(const char *name, int pixelSize, renderFontMetrics_t &metrics) override;
	// A code point the face lacks answers the glyph of "?".
	bool Resolve(const char *name, uint32_t codePoint, int &glyph) override;
	bool Rasterize(const char *name, int pixelSize, int glyph, Raster &raster) override;
	// The rasteriser's bitmap box for the glyph's stored box at that size.
	bool Measure(const char *name, int pixelSize, int glyph, int &width, int &height) override;
};

// Pages as renderer images made by RetainedFontPageImage, so that a purged page is generated
// again from the cache.
class RetainedFontDevice : public Device {
public:
	bool CreatePage(int index, int size, const char *name) override;
	bool Upload(int index, int x, int y, int width, int height, const uint8_t *texels) override;
	void Reset() override;

	// The slot holding the image, or -1.
	int SlotOf(const kaImage *image) const;
	kaImage *Slot(int index) const { return index >= 0 && index < Cache::MAX_PAGES ? slots[index] : nullptr; }

private:
	kaImage *slots[Cache::MAX_PAGES] = {};
};

extern RetainedFontSource retainedFontSource;
extern RetainedFontDevice retainedFontDevice;
extern Cache retainedFontCache;

} // namespace velmor::fonts

// The generator of every page image: a cleared 1024 x 1024 RGBA8 texture, then the page's glyphs
// from the cache.
void RetainedFontPageImage(kaImage *image);
