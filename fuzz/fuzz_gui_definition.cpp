// ".gui" window definitions read into a window tree by the legacy interface's loader: whatever the
// bytes, the parse ends with a tree that fixes up, sizes and deletes cleanly, and whose time line
// runs and which draws through a device context onto a render system that only counts, leaving
// the context's clip stack and transform as it found them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/geometry/DrawVert.h"
#include "engine/decls/DeclManager.h"
#include "support/NullRenderSystem.h"
#include "ui/dc/DeviceContext.h"

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"
#include "engine/files/FileSystem.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace {

GuiFileSystem guiFiles;

void FillSize(fontInfo_t &size, float pointSize, const char *name) {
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

struct drawState_t {
	CountingRender render;
	kaDeviceContext dc;
	drawState_t() {
		FuzzStartConsole();
		kaDeclManager *const decls = declManager;
		declManager = nullptr;
		renderSystem = nullptr;
		dc.Init();
		declManager = decls;
		fontInfoEx_t font;
		std::memset(&font, 0, sizeof(font));
		FillSize(font.size12, 12.0f, "fonts/english/fuzz_12.fontdat");
		FillSize(font.size24, 24.0f, "fonts/english/fuzz_24.fontdat");
		FillSize(font.size48, 48.0f, "fonts/english/fuzz_48.fontdat");
		font.maxHeight12 = 12.0f;
		font.maxWidth12 = 7.0f;
		font.maxHeight24 = 24.0f;
		font.maxWidth24 = 14.0f;
		font.maxHeight48 = 48.0f;
		font.maxWidth48 = 28.0f;
		std::strcpy(font.name, "fuzz");
		kaDeviceContext::fonts.Append(font);
		dc.SetFont(0);
		renderSystem = &render;
		dc.SetSize(640, 480);
	}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	fileSystem = &guiFiles;
	guiFiles.files["guis/fuzz.gui"] = std::string(reinterpret_cast<const char *>(data), size);
	static drawState_t *state = new drawState_t();
	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	try {
		gui->InitFromFile("guis/fuzz.gui");
	} catch (const FuzzError &) {
	}
	if (kaWindow *desktop = gui->GetDesktop()) {
		desktop->FixupParms();
		Check(desktop->Size() > 0);
		gui->SetTime(1000);
		desktop->EvalRegs(-1, true);
		desktop->SetDC(&state->dc);
		gui->SetActive(true);
		// Forwards, a repeat within a frame, the clock going back, and a long jump.
		for (const int ms : {1000, 1017, 1020, 1600, 900, 60000}) {
			Guarded([&] {
				gui->SetTime(ms);
				desktop->RunTimeEvents(ms);
				desktop->Redraw(0.0f, 0.0f);
			});
			Check(state->dc.ClipRects().Num() == 0);
			kaVec3 origin;
			kaMat3 transform;
			state->dc.GetTransformInfo(origin, transform);
			Check(transform == mat3_identity);
		}
		desktop->CalcRects(0.0f, 0.0f);
		desktop->NumTransitions();
	}
	delete gui;
	return 0;
}
