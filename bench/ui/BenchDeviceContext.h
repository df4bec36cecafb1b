#pragma once

// A device context on the 640 x 480 virtual screen with a made-up font (the benchmarks need no font
// file), drawing into the render system given; the window state and render system come back after.

#include <cstring>

#include "engine/decls/DeclManager.h"
#include "platform/SDLWindow.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"

// Glyphs whose ink never passes their advance, so the width of a line is its pen.
inline void BenchFillFontSize(fontInfo_t &size, float pointSize) {
	std::memset(&size, 0, sizeof(size));
	const float u = pointSize / 12.0f;
	for (int g = 32; g < 256; g++) {
		glyphInfo_t &glyph = size.glyphs[g];
		glyph.advance = (4.0f + static_cast<float>(g % 4)) * u;
		glyph.width = glyph.advance - 1.0f * u;
		glyph.height = 8.0f * u;
		glyph.top = 6.0f * u;
		glyph.s0 = static_cast<float>(g % 16) / 16.0f + 1.0f / 128.0f;
		glyph.t0 = static_cast<float>(g / 16) / 16.0f;
		glyph.s1 = glyph.s0 + 1.0f / 32.0f;
		glyph.t1 = glyph.t0 + 1.0f / 32.0f;
	}
	size.pointSize = pointSize;
}

struct benchDeviceContext_t {
	kaDeviceContext dc;
	sdlWindowState_t savedWindow;
	kaRenderSystem *savedRender;
	explicit benchDeviceContext_t(kaRenderSystem &render) : savedWindow(engineWindowState), savedRender(renderSystem) {
		engineWindowState.uiViewportWidth = 640;
		engineWindowState.uiViewportHeight = 480;
		// Started without declarations or a renderer: the context's materials stay defaults.
		kaDeclManager *const decls = declManager;
		declManager = nullptr;
		renderSystem = nullptr;
		dc.Init();
		declManager = decls;
		if (kaDeviceContext::fonts.Num() == 0) {
			fontInfoEx_t font;
			std::memset(&font, 0, sizeof(font));
			BenchFillFontSize(font.size12, 12.0f);
			BenchFillFontSize(font.size24, 24.0f);
			BenchFillFontSize(font.size48, 48.0f);
			font.maxHeight12 = font.maxHeight = 8.0f;
			font.maxWidth12 = font.maxWidth = 7.0f;
			font.maxHeight24 = 16.0f;
			font.maxWidth24 = 14.0f;
			font.maxHeight48 = 32.0f;
			font.maxWidth48 = 28.0f;
			std::strcpy(font.name, "bench");
			kaDeviceContext::fonts.Append(font);
		}
		dc.SetFont(0);
		dc.SetSize(640, 480);
		renderSystem = &render;
	}
	~benchDeviceContext_t() {
		renderSystem = savedRender;
		engineWindowState = savedWindow;
	}
	benchDeviceContext_t(const benchDeviceContext_t &) = delete;
	benchDeviceContext_t &operator=(const benchDeviceContext_t &) = delete;
};
