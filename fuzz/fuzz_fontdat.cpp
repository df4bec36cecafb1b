// A GUI font's bitmap glyph table: the input is the 24-point ".fontdat" of "fonts/f" and of
// "fonts/g", the latter beside a valid 12-point table. Whatever the bytes, a registration that
// succeeds hands the GUI only finite sizes and texture rectangles.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/decls/DeclManager.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/NullDeclManager.h"

namespace {

// The stored files as ReadFile gives them.
class FontFiles : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *) override { return ReadStored(name, buffer); }
	void FreeFile(void *buffer) override { Mem_Free(buffer); }
};

void CheckFinite(const fontInfoEx_t &font) {
	const fontInfo_t *sizes[3] = {&font.size12, &font.size24, &font.size48};
	for (const fontInfo_t *s : sizes) {
		const float *glyphFloats = &s->glyphs[0].width;
		for (int i = 0; i < 256 * 9; i++) {
			Check(std::isfinite(glyphFloats[i]));
		}
		Check(std::isfinite(s->pointSize) && std::isfinite(s->lineHeight) && std::isfinite(s->ascent) &&
		      std::isfinite(s->descent));
		Check(s->isTrueType == 0);
		Check(std::memchr(s->name, 0, sizeof(s->name)) != nullptr);
	}
	const float maxima[6] = {font.maxHeight12, font.maxWidth12, font.maxHeight24,
	                         font.maxWidth24,  font.maxHeight48, font.maxWidth48};
	for (float m : maxima) {
		Check(std::isfinite(m));
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsoleWithCVars();
	static NullDeclManager decls;
	static FontFiles files;
	declManager = &decls;
	fileSystem = &files;
	kaLib::fileSystem = &files;
	const std::string input(reinterpret_cast<const char *>(data), size);
	files.files.clear();
	files.files["fonts/f_24.fontdat"] = input;
	files.files["fonts/g_24.fontdat"] = input;
	files.files["fonts/g_12.fontdat"] = std::string(TZ_FONTDAT_BYTES, '\0');

	fontInfoEx_t font;
	if (tr.RegisterFont("fonts/f", font)) {
		Check(size == static_cast<size_t>(TZ_FONTDAT_BYTES));
		CheckFinite(font);
		Check(std::memcmp(&font.size12, &font.size24, sizeof(fontInfo_t)) == 0);
	}
	Check(tr.RegisterFont("fonts/g", font));
	CheckFinite(font);
	R_DoneFreeType(false);
	return 0;
}
