// GUI text from ".gui" files and localised strings through the device context's glyph lookup, as
// text drawing walks it: the first byte picks the active code page and whether the font carries
// Unicode pages, the rest is the text, read without a terminator so that a read past its end is
// caught. Every step must use at least one byte and no more than are left, and land on a glyph of
// the font. The text as a font name goes through the language folder resolution too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "lib/dict/LangDict.h"
#include "ui/dc/DeviceContext.h"

namespace {

struct fuzzFont_t {
	fontInfo_t font;
	extendedGlyphPage_t page;
	extendedGlyphPage_t *pages[256];
};

bool Inside(const glyphInfo_t *glyph, const fuzzFont_t &f) {
	const auto in = [glyph](const glyphInfo_t *first) { return glyph >= first && glyph < first + 256; };
	return in(f.font.glyphs) || in(f.page.glyphs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	if (size < 1) {
		return 0;
	}
	Guarded([&] {
		static std::unique_ptr<fuzzFont_t> f(new fuzzFont_t());
		std::memset(&f->page, 0, sizeof(f->page));
		for (int i = 0; i < 256; i += 3) {
			f->page.present[i] = 1;
		}
		std::memset(f->pages, 0, sizeof(f->pages));
		f->pages[0x04] = &f->page; // Cyrillic
		f->pages[0x4E] = &f->page;
		f->font.extendedPages = (data[0] & 4) != 0 ? f->pages : nullptr;
		LangDict_SetActiveCodePage(static_cast<langCodePage_t>(data[0] & 3));

		const std::vector<char> text(data + 1, data + size);
		int left = static_cast<int>(text.size());
		const char *p = text.data();
		while (left > 0) {
			tzTextGlyph_t g;
			const bool found = velMor_NextTextGlyph(&f->font, p, left, g);
			if (*p == '\0') {
				if (found || g.bytes != 0) {
					__builtin_trap();
				}
				p++;
				left--;
				continue;
			}
			if (g.bytes < 1 || g.bytes > left || found != (g.glyph != nullptr) ||
			    (g.glyph != nullptr && !Inside(g.glyph, *f))) {
				__builtin_trap();
			}
			p += g.bytes;
			left -= g.bytes;
		}

		const std::string name(text.begin(), text.end());
		kaStr resolved;
		velMor_ResolveFontFileName(name.c_str(), "english", resolved);
		kaStr language(name.c_str());
		velMor_NormalizeFontLanguage(language);
	});
	LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_WESTERN);
	return 0;
}
