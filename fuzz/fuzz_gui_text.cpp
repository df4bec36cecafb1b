// Text from ".gui" files and language strings through the device context's text code: measured,
// fitted and laid out in a rectangle both measuring only and drawing, onto a render system that
// keeps only a count of what it is sent. The first bytes pick the scale, the rectangle's width,
// the alignment, wrapping, styles and the cursor; the rest is the text. The keycap names of the
// text are made plain too.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "lib/geometry/DrawVert.h"
#include "engine/decls/DeclManager.h"
#include "support/NullRenderSystem.h"
#include "ui/dc/DeviceContext.h"

namespace {

class CountingRender : public NullRenderSystem {
public:
	void DrawStretchPic(const kaDrawVert *verts, const int *, int vertCount, int, const kaMaterial *, bool, float,
	                    float, float, float) override {
		for (int i = 0; i < vertCount; i++) {
			if (std::isnan(verts[i].st.x)) {
				nanVerts++;
			}
		}
		quads++;
	}
	using NullRenderSystem::DrawStretchPic;
	long quads = 0;
	long nanVerts = 0;
};

void FillSize(fontInfo_t &size, float pointSize, const char *name) {
	std::memset(&size, 0, sizeof(size));
	const float u = pointSize / 12.0f;
	for (int g = 32; g < 256; g++) {
		glyphInfo_t &glyph = size.glyphs[g];
		glyph.width = (3.0f + static_cast<float>(g % 5)) * u;
		glyph.height = (6.0f + static_cast<float>(g % 7)) * u;
		glyph.advance = (4.0f + static_cast<float>(g % 3)) * u;
		glyph.left = static_cast<float>(g % 3 - 1) * u;
		glyph.top = 5.0f * u;
		glyph.s0 = static_cast<float>(g % 16) / 16.0f;
		glyph.t0 = static_cast<float>(g / 16) / 16.0f;
		glyph.s1 = glyph.s0 + 1.0f / 32.0f;
		glyph.t1 = glyph.t0 + 1.0f / 32.0f;
	}
	size.pointSize = pointSize;
	size.lineHeight = pointSize * 1.25f;
	size.ascent = pointSize;
	size.descent = pointSize * 0.25f;
	std::strncpy(size.name, name, sizeof(size.name) - 1);
}

struct fuzzState_t {
	CountingRender render;
	kaDeviceContext dc;
	fuzzState_t() {
		FuzzStartConsole();
		// No declarations: the context's art and the built-in icons stay unregistered, so every
		// icon the text names is unknown.
		kaDeclManager *const decls = declManager;
		declManager = nullptr;
		renderSystem = nullptr;
		dc.Init();
		declManager = decls;
		fontInfoEx_t font;
		std::memset(&font, 0, sizeof(font));
		// The small marine face takes the clip widening path.
		FillSize(font.size12, 12.0f, "fonts/english/marine_12.fontdat");
		FillSize(font.size24, 24.0f, "fonts/english/marine_24.fontdat");
		FillSize(font.size48, 48.0f, "fonts/english/marine_48.fontdat");
		font.maxHeight12 = 12.0f;
		font.maxWidth12 = 7.0f;
		font.maxHeight24 = 24.0f;
		font.maxWidth24 = 14.0f;
		font.maxHeight48 = 48.0f;
		font.maxWidth48 = 28.0f;
		std::strcpy(font.name, "marine");
		kaDeviceContext::fonts.Append(font);
		dc.SetFont(0);
		renderSystem = &render;
		dc.SetSize(640, 480);
	}
};

const float SCALES[] = {0.1f, 0.25f, 0.3f, 0.45f, 0.6f, 1.0f, 2.0f, 0.0f, -0.5f,
                        std::numeric_limits<float>::quiet_NaN()};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static fuzzState_t *state = new fuzzState_t();
	if (size < 4) {
		return 0;
	}
	Guarded([&] {
		kaDeviceContext &dc = state->dc;
		const uint8_t flags = data[0];
		const float scale = SCALES[data[1] % (sizeof(SCALES) / sizeof(SCALES[0]))];
		const float width = data[2] == 255 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(data[2]) * 2.0f;
		const int cursor = data[3] == 255 ? -1 : data[3];
		const std::string text(reinterpret_cast<const char *>(data + 4), size - 4);
		const char *t = text.c_str();

		dc.SetBindFieldMode((flags & 0x80) != 0);
		dc.TextWidth(t, scale, flags & 0x0F, static_cast<float>(flags >> 6));
		dc.TextHeight(t, scale, 0);
		wrapInfo_t wrap = {-1, -1};
		dc.GetMaxTextIndex(t, width, scale, wrap);
		if (wrap.maxIndex > static_cast<int>(text.size()) + 5) {
			__builtin_trap();
		}
		const kaRectangle rect(4.0f, 4.0f, width, 200.0f);
		kaList<int> breaks;
		dc.DrawText(t, scale, flags & 3, kaDeviceContext::colorWhite, rect, (flags & 4) != 0, cursor, true, &breaks, 0,
		            static_cast<float>((flags >> 4) & 1), 0, (flags & 8) != 0);
		for (int i = 1; i < breaks.Num(); i++) {
			if (breaks[i] <= breaks[i - 1] || breaks[i] > static_cast<int>(text.size())) {
				__builtin_trap();
			}
		}
		dc.PushClipRect(0, 0, 640, 480);
		dc.PushClipRect(10, 10, 300, 150);
		dc.DrawText(t, scale, (flags >> 2) & 3, kaVec4(0.1f, 0.1f, 0.1f, 1.0f), rect, (flags & 0x20) != 0, cursor,
		            false, nullptr, flags & 0x40 ? 16 : 0, 0.0f, (flags >> 5) % 3, (flags & 8) != 0);
		dc.DrawText(4.0f, 40.0f, scale, kaDeviceContext::colorWhite, t, 0.0f, 0, flags % 3, cursor, true, false);
		dc.PopClipRect();
		dc.PopClipRect();
		kaStr plain;
		kaDeviceContext::PlainKeyNames(t, plain);
		dc.SetBindFieldMode(false);
	});
	return 0;
}
