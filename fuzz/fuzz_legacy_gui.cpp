// A ".gui" script loaded by the legacy user interface as a program loads it: whatever the bytes,
// the load ends (a stray token with the engine's error, caught as the frame catches it), the GUI
// then takes a fixed list of mouse, key, character and named events, activation and a state
// change, and draws once through the manager's device context onto a render system that only
// counts; the cursor stays on the screen and the context's clip stack is left empty.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "lib/geometry/DrawVert.h"
#include "platform/EventQueue.h"
#include "support/NullRenderSystem.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/window/Window.h"

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"

namespace {

struct state_t {
	GuiFileSystem files;
	CountingRender render;
	state_t() {
		FuzzStartConsoleWithCVars();
		// The context's fonts and materials stay empty: the draw reaches the render system all the same.
		kaDeclManager *const decls = declManager;
		declManager = nullptr;
		renderSystem = nullptr;
		uiManagerLocal.GetDC()->Init();
		declManager = decls;
		renderSystem = &render;
	}
};

sysEvent_s Event(sysEventType_t type, int value, int value2) {
	sysEvent_s ev{};
	ev.evType = type;
	ev.evValue = value;
	ev.evValue2 = value2;
	return ev;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	const std::string script(reinterpret_cast<const char *>(data), size);
	// Console text would run on this process's console (a "quit" ends the run): not what is fuzzed.
	kaStr lower = script.c_str();
	lower.ToLower();
	if (lower.Find("consolecmd") >= 0 || lower.Find("endgame") >= 0) {
		return 0;
	}
	static state_t *state = new state_t();
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	fileSystem = &state->files;
	state->files.files["guis/fuzz.gui"] = script;

	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	bool loaded = false;
	Guarded([&] { loaded = gui->InitFromFile("guis/fuzz.gui"); });
	Check(!gui->Loading());
	if (loaded) {
		Check(gui->GetDesktop() != nullptr);
		Guarded([&] { gui->Activate(true, 100); });
		const sysEvent_s events[] = {
			Event(SE_MOUSE, -5000, -5000), Event(SE_MOUSE, 250, 210), Event(SE_KEY, K_MOUSE1, 1),
			Event(SE_MOUSE, 30, -20), Event(SE_KEY, K_MOUSE1, 0), Event(SE_CHAR, 'a', 0),
			Event(SE_KEY, K_ENTER, 1), Event(SE_KEY, K_ENTER, 0), Event(SE_KEY, 197, 1),
			Event(SE_KEY, K_ESCAPE, 1), Event(SE_MOUSE, 2000000000, 2000000000),
		};
		int time = 120;
		for (const sysEvent_s &ev : events) {
			Guarded([&] {
				bool visuals = false;
				const char *answer = gui->HandleEvent(&ev, time, &visuals);
				Check(answer != nullptr);
			});
			Check(std::isfinite(gui->CursorX()) && gui->CursorX() >= -1000.0f && gui->CursorX() <= 2000.0f);
			Check(std::isfinite(gui->CursorY()) && gui->CursorY() >= -1000.0f && gui->CursorY() <= 2000.0f);
			time += 17;
		}
		Guarded([&] { gui->HandleNamedEvent("fz"); });
		Guarded([&] { gui->StateChanged(time, false); });
		Guarded([&] { gui->SetKeyBindingNames(); });
		Guarded([&] { gui->RunTimeEvents(time); });
		Guarded([&] { gui->Redraw(time, true); });
		Check(uiManagerLocal.GetDC()->ClipRects().Num() == 0);
		Guarded([&] { gui->DrawCursor(); });
		gui->Size();
		// Loading again into the same desktop, as the manager's reloads do.
		Guarded([&] { gui->InitFromFile("guis/fuzz.gui", false); });
		Check(!gui->Loading());
	}
	delete gui;
	return 0;
}
