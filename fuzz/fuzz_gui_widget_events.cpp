// What a player sends the legacy GUI's widgets: the bytes are a stream of key presses, releases and
// typed characters (and, now and then, a new text in the bound cvar or a click at a position) given
// to a menu holding a line field, a wrapped box, a numeric field, a password field, a slider and a
// field window. Whatever comes, the texts stay within their limits, the carets inside their texts once drawn,
// the slider's value inside its range, and every frame draws with the clip stack as it found it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "lib/geometry/DrawVert.h"
#include "platform/EventQueue.h"
#include "support/NullRenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/FieldWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/window/Window.h"

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"

namespace {

GuiFileSystem guiFiles;

const char *const MENU = "windowDef Desktop {\n"
						 " rect 0, 0, 640, 480 menugui 1\n"
						 " editDef line { rect 10, 10, 100, 20 cvar \"fz_text\" maxchars 20 }\n"
						 " editDef box { rect 10, 40, 120, 60 wrap 1 text \"gui::boxText\" maxchars 5000 }\n"
						 " editDef number { rect 10, 110, 60, 20 numeric 1 numericNegative 1 cvar \"fz_number\" cvarMax 9 }\n"
						 " editDef secret { rect 10, 140, 60, 20 password 1 liveUpdate 0 cvarGroup \"g\" cvar \"fz_text\" }\n"
						 " sliderDef slide { rect 10, 170, 100, 10 low -5 high 20 step 0.5 cvar \"fz_slide\" }\n"
						 " fieldDef caption { rect 10, 190, 60, 20 cursorvar \"caret\" text \"gui::boxText\" }\n"
						 "}\n";

struct state_t {
	CountingRender render;
	kaDeviceContext dc;
	kaCVar text{"fz_text", "", 0, ""};
	kaCVar number{"fz_number", "0", CVAR_INTEGER, ""};
	kaCVar slide{"fz_slide", "0", CVAR_FLOAT, ""};
	state_t() {
		FuzzInitDeviceContext(dc, &render);
	}
};

template <class T> T *Find(kaWindow *desktop, const char *name) {
	drawWin_t *found = desktop->FindChildByName(name);
	return found != nullptr ? dynamic_cast<T *>(found->win) : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	static bool started = [] {
		FuzzStartConsole();
		return true;
	}();
	(void)started;
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	fileSystem = &guiFiles;
	guiFiles.files["guis/widgets.gui"] = MENU;
	static state_t *state = new state_t();
	state->text.SetString("");
	state->number.SetString("0");
	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	try {
		gui->InitFromFile("guis/widgets.gui");
	} catch (const FuzzError &) {
	}
	kaWindow *desktop = gui->GetDesktop();
	Check(desktop != nullptr);
	desktop->SetDC(&state->dc);
	gui->SetActive(true);
	gui->SetTime(1000);
	kaEditWindow *line = Find<kaEditWindow>(desktop, "line");
	kaEditWindow *box = Find<kaEditWindow>(desktop, "box");
	kaSliderWindow *slide = Find<kaSliderWindow>(desktop, "slide");
	Check(line != nullptr && box != nullptr && slide != nullptr);
	kaEditWindow *windows[] = {line, box, Find<kaEditWindow>(desktop, "number"), Find<kaEditWindow>(desktop, "secret")};
	for (size_t i = 0; i + 2 < size; i += 3) {
		const uint8_t op = data[i];
		const int value = data[i + 1] | ((op & 0x40) != 0 ? 0x100 : 0);
		sysEvent_s ev{};
		switch (op & 0x7) {
		case 0:
		case 1:
			ev.evType = SE_KEY;
			ev.evValue = value;
			ev.evValue2 = (op & 0x8) != 0 ? 0 : 1;
			break;
		case 2:
		case 3:
			ev.evType = SE_CHAR;
			ev.evValue = value;
			ev.evValue2 = (op & 0x8) != 0 ? 1 : 0;
			break;
		case 4:
			// A click where the bytes say.
			gui->SetCursor(static_cast<float>(data[i + 1]) * 2.5f, static_cast<float>(data[i + 2]) * 1.9f);
			ev.evType = SE_KEY;
			ev.evValue = K_MOUSE1;
			ev.evValue2 = (op & 0x8) != 0 ? 0 : 1;
			break;
		case 5: {
			// A new text in the cvar or the state: repeated bytes, up to about 16 KB.
			const std::string text(static_cast<size_t>(data[i + 2]) * 64, static_cast<char>(data[i + 1]));
			if ((op & 0x8) != 0) {
				gui->SetStateString("boxText", text.c_str());
			} else {
				state->text.SetString(text.c_str());
			}
			break;
		}
		case 6:
			gui->SetStateString("caret", std::to_string(static_cast<int8_t>(data[i + 1]) * 40).c_str());
			desktop->RunNamedEvent((op & 0x8) != 0 ? "cvar write g" : "cvar read g");
			break;
		default:
			Guarded([&] { desktop->Redraw(0.0f, 0.0f); });
			Check(state->dc.ClipRects().Num() == 0);
			// A draw brings every caret back inside its text, however the text changed.
			for (kaEditWindow *e : windows) {
				Check(e->cursorPos >= -1 && e->cursorPos <= e->text.Length());
			}
			break;
		}
		if (ev.evType != SE_NONE) {
			Guarded([&] { gui->HandleEvent(&ev, 1000); });
		}
		Check(slide->GetValue() >= -5.0f && slide->GetValue() <= 20.0f);
		Check(state->slide.GetFloat() >= -5.0f && state->slide.GetFloat() <= 20.0f);
		Check(state->number.GetInteger() <= 9);
	}
	Guarded([&] { desktop->Redraw(0.0f, 0.0f); });
	kaRectangle r;
	float caretX = 0.0f;
	if (gui->GetTextInputState(r, caretX)) {
		Check(caretX >= 0.0f && caretX <= r.w);
	}
	delete gui;
	return 0;
}
