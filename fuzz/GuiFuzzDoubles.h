#pragma once

// The doubles of the GUI targets: a memory file system with whole-file reads, as the GUI loader
// reads its script, and a render system that only counts the quads it is given.

#include <cstdlib>
#include <cstring>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/geometry/DrawVert.h"
#include "support/NullRenderSystem.h"
#include "ui/dc/DeviceContext.h"

#include "FuzzSupport.h"

// The memory file system with whole-file reads, as the GUI loader reads its script.
class GuiFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		if (timestamp != nullptr) {
			*timestamp = -1;
		}
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		auto it = files.find(name);
		if (it == files.end()) {
			return -1;
		}
		// A file that is there has a time, which the loader keeps.
		if (timestamp != nullptr) {
			*timestamp = 1;
		}
		if (buffer != nullptr) {
			char *copy = static_cast<char *>(malloc(it->second.size() + 1));
			memcpy(copy, it->second.data(), it->second.size());
			copy[it->second.size()] = '\0';
			*buffer = copy;
		}
		return static_cast<int>(it->second.size());
	}
	void FreeFile(void *buffer) override { free(buffer); }
};

class CountingRender : public NullRenderSystem {
public:
	void DrawStretchPic(const kaDrawVert *, const int *, int, int, const kaMaterial *, bool, float, float, float,
	                    float) override {
		quads++;
	}
	void DrawStretchPic(float, float, float, float, float, float, float, float, const kaMaterial *) override {
		quads++;
	}
	long quads = 0;
};

// Brings a device context up without declarations and gives it one font of made-up glyph metrics
// in its three sizes, so that text is measured and placed without a font file; the context then
// draws through render.
inline void FuzzFillFontSize(fontInfo_t &size, float pointSize, const char *name) {
	std::memset(&size, 0, sizeof(size));
	const float u = pointSize / 12.0f;
	for (int g = 32; g < 256; g++) {
		glyphInfo_t &glyph = size.glyphs[g];
		glyph.width = (3.0f + static_cast<float>(g % 5)) * u;
		glyph.height = (6.0f + static_cast<float>(g % 7)) * u;
		glyph.advance = (4.0f + static_cast<float>(g % 3)) * u;
		glyph.top = 5.0f * u;
		glyph.s1 = 1.0f / 32.0f;
		glyph.t1 = 1.0f / 32.0f;
	}
	size.pointSize = pointSize;
	size.lineHeight = pointSize * 1.25f;
	size.ascent = pointSize;
	size.descent = pointSize * 0.25f;
	std::strncpy(size.name, name, sizeof(size.name) - 1);
}

inline void FuzzInitDeviceContext(kaDeviceContext &dc, kaRenderSystem *render) {
	kaDeclManager *const decls = declManager;
	declManager = nullptr;
	renderSystem = nullptr;
	dc.Init();
	declManager = decls;
	fontInfoEx_t font;
	std::memset(&font, 0, sizeof(font));
	FuzzFillFontSize(font.size12, 12.0f, "fonts/english/fuzz_12.fontdat");
	FuzzFillFontSize(font.size24, 24.0f, "fonts/english/fuzz_24.fontdat");
	FuzzFillFontSize(font.size48, 48.0f, "fonts/english/fuzz_48.fontdat");
	font.maxHeight12 = 12.0f;
	font.maxWidth12 = 7.0f;
	font.maxHeight24 = 24.0f;
	font.maxWidth24 = 14.0f;
	font.maxHeight48 = 48.0f;
	font.maxWidth48 = 28.0f;
	std::strcpy(font.name, "fuzz");
	kaDeviceContext::fonts.Append(font);
	dc.SetFont(0);
	renderSystem = render;
	dc.SetSize(640, 480);
}
