/*
 * Feeds a glyph cache from TrueType faces and keeps its pages in renderer images. The source looks
 * the face up by name on each call and answers in pixels, while the device ties a page index to an
 * image through its slots. Those slots also lead back: when an image is regenerated, the generator
 * finds its index there, clears the texture and has the cache restore the glyphs. The render
 * system's methods pass requests to the one shared cache.
 */
#include "renderer/grid/fonts/RetainedFontServices.h"

#include <vector>

#include "engine/common/Common.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/grid/fonts/TrueTypeFont.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

namespace velmor::fonts {

// Built in this order by the static initialiser; the cache only keeps their addresses.
RetainedFontSource retainedFontSource;
RetainedFontDevice retainedFontDevice;
Cache retainedFontCache(retainedFontSource, retainedFontDevice);

bool RetainedFontSource::Metrics(const char *name, int pixelSize, renderFontMetrics_t &metrics) {
	const kaTrueTypeFont *face = tzTTFFontManager::FindFace(name);
	if (face == nullptr) {
		return false;
	}
	const float k = face->ScaleForPixelHeight(static_cast<float>(pixelSize));
	// An unmapped "x" measures glyph 0; a glyph without metrics measures nothing.
	ttGlyphMetrics_s x;
	if (!face->GetGlyphMetrics(face->GlyphForCodepoint('x'), x)) {
		x = ttGlyphMetrics_s();
	}
	// Font units become pixels here, and descent, normally negative in the face, turns positive.
	// With 2048 units per em at 32 pixels k is 1/64, so ascent 1900 and descent -500 give 29.6875
	// and 7.8125, a line of 37.5. The face's line gap is not counted.
	metrics.ascent = static_cast<float>(face->ascent) * k;
	metrics.descent = -static_cast<float>(face->descent) * k;
	// Both are already in pixels: the line is their sum, scaled once.
	metrics.lineHeight = metrics.ascent + metrics.descent;
	metrics.xHeight = static_cast<float>(x.yMax - x.yMin) * k;
	if (r_ttfFontDebug.GetBool()) {
		common->Printf("Retained font: %s at %i output pixels\n", name, pixelSize);
	}
	return true;
}

bool RetainedFontSource::Resolve(const char *name, uint32_t codePoint, int &glyph) {
	const kaTrueTypeFont *face = tzTTFFontManager::FindFace(name);
	if (face == nullptr) {
		return false;
	}
	// The range test comes before the cast, since a value such as 0xFFFFFFFF would turn negative
	// as an int. If the face lacks "?" too, the answer is glyph 0 and still true.
	glyph = codePoint <= 0x10FFFF ? face->GlyphForCodepoint(static_cast<int>(codePoint)) : 0;
	if (glyph == 0) {
		glyph = face->GlyphForCodepoint('?');
	}
	return true;
}

bool RetainedFontSource::Rasterize(const char *name, int pixelSize, int glyph, Raster &raster) {
	const kaTrueTypeFont *face = tzTTFFontManager::FindFace(name);
	ttGlyphMetrics_s metrics;
	if (face == nullptr || !face->GetGlyphMetrics(glyph, metrics)) {
		return false;
	}
	const float k = face->ScaleForPixelHeight(static_cast<float>(pixelSize));
	ttGlyphBitmap_s bitmap;
	if (!face->RasterizeGlyph(glyph, k, bitmap)) {
		kaTrueTypeFont::FreeGlyphBitmap(bitmap);
		return false;
	}
	// The advance stays fractional: 1139 units of 2048 at 16 pixels is 8.8984375.
	raster.advance = static_cast<float>(metrics.advance) * k;
	raster.offsetX = bitmap.offsetX;
	raster.offsetY = bitmap.offsetY;
	// A glyph without an outline, such as a space, succeeds with no bitmap; the raster is emptied
	// so that it keeps no earlier pixels, only the advance.
	if (bitmap.data != nullptr) {
		raster.width = bitmap.width;
		raster.height = bitmap.height;
		raster.pixels.assign(bitmap.data, bitmap.data + static_cast<size_t>(bitmap.width) * bitmap.height);
	} else {
		raster.width = raster.height = 0;
		raster.pixels.clear();
	}
	kaTrueTypeFont::FreeGlyphBitmap(bitmap);
	return true;
}

bool RetainedFontSource::Measure(const char *name, int pixelSize, int glyph, int &width, int &height) {
	const kaTrueTypeFont *face = tzTTFFontManager::FindFace(name);
	int x0, y0;
	// This is the box RasterizeGlyph allocates by, found without drawing. With no face, width and
	// height are left untouched; when the box itself fails they are zero.
	return face != nullptr &&
	       face->GlyphBitmapBox(glyph, face->ScaleForPixelHeight(static_cast<float>(pixelSize)), x0, y0, width, height);
}

int RetainedFontDevice::SlotOf(const kaImage *image) const {
	// Unused slots are null, so a null image would otherwise match the first of them.
	for (int i = 0; image != nullptr && i < Cache::MAX_PAGES; i++) {
		if (slots[i] == image) {
			return i;
		}
	}
	return -1;
}

bool RetainedFontDevice::CreatePage(int index, int size, const char *name) {
	// Other sizes are refused because the generator takes no size and allocates PAGE_SIZE
	// regardless.
	if (index < 0 || index >= Cache::MAX_PAGES || size != Cache::PAGE_SIZE || name == nullptr || globalImages == nullptr) {
		return false;
	}
	// A new image runs the generator at once, before it is in its slot, and stays empty; the
	// reload below is the generation that counts.
	kaImage *image = globalImages->ImageFromFunction(name, RetainedFontPageImage);
	if (image == nullptr) {
		return false;
	}
	slots[index] = image;
	image->Reload(true);
	// The generator returns nothing, so success is read from the image's state.
	return image->IsLoaded() && image->opts.width == Cache::PAGE_SIZE && image->opts.height == Cache::PAGE_SIZE;
}

bool RetainedFontDevice::Upload(int index, int x, int y, int width, int height, const uint8_t *texels) {
	kaImage *image = Slot(index);
	if (image == nullptr || !image->IsLoaded()) {
		return false;
	}
	return image->SubImageUpload(0, x, y, 0, width, height, texels);
}

void RetainedFontDevice::Reset() {
	for (kaImage *&slot : slots) {
		if (slot != nullptr) {
			slot->PurgeImage();
			// Once out of its slot, an image that is regenerated gets index -1 and no texture,
			// until CreatePage stores it again.
			slot = nullptr;
		}
	}
}

} // namespace velmor::fonts

void RetainedFontPageImage(kaImage *image) {
	using velmor::fonts::Cache;
	const int index = velmor::fonts::retainedFontDevice.SlotOf(image);
	if (index < 0) {
		return;
	}
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = FMT_RGBA8;
	opts.width = Cache::PAGE_SIZE;
	opts.height = Cache::PAGE_SIZE;
	opts.numLevels = 1;
	image->AllocImage(opts, TF_LINEAR, TR_CLAMP);
	if (!image->IsLoaded()) {
		return;
	}
	// The clear has to precede RestorePage, or it would wipe the restored glyphs.
	const std::vector<uint32_t> clear(static_cast<size_t>(Cache::PAGE_SIZE) * Cache::PAGE_SIZE, Cache::CLEAR_TEXEL);
	image->SubImageUpload(0, 0, 0, 0, Cache::PAGE_SIZE, Cache::PAGE_SIZE, clear.data());
	Cache &cache = velmor::fonts::retainedFontCache;
	// An index the cache does not list yet has nothing to restore and the page stays cleared.
	if (static_cast<size_t>(index) < cache.pages.size() && !cache.RestorePage(index)) {
		common->Warning("Retained font page %s could not restore every glyph", image->GetName());
	}
}

bool kaRenderSystemLocal::GetRetainedFontMetrics(const char *fontFile, int size, renderFontMetrics_t &metrics) {
	if (fontFile == nullptr) {
		return false;
	}
	return velmor::fonts::retainedFontCache.Metrics(fontFile, size, metrics);
}

bool kaRenderSystemLocal::GetRetainedFontGlyph(const char *fontFile, int size, unsigned int codePoint,
                                               renderFontGlyph_t &glyph) {
	if (fontFile == nullptr) {
		return false;
	}
	return velmor::fonts::retainedFontCache.Glyph(fontFile, size, codePoint, glyph);
}

void kaRenderSystemLocal::ResetRetainedFontCache() {
	velmor::fonts::Cache &cache = velmor::fonts::retainedFontCache;
	// The counts are printed before the reset discards them.
	if (r_ttfFontDebug.GetBool() && !cache.glyphs.empty()) {
		common->Printf("Retained font cache reset: %u glyphs, %u pages\n", static_cast<unsigned>(cache.glyphs.size()),
		               static_cast<unsigned>(cache.pages.size()));
	}
	cache.Reset();
}
