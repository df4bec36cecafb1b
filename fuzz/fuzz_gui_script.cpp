// A script block as a button's onAction and as a named event of a fixed GUI, then a byte stream
// turned into key, character and mouse events: whatever the script, dispatch neither faults nor
// runs away.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/input/KeyCodes.h"
#include "lib/strings/Str.h"
#include "lib/text/Lexer.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 14)) {
		return 0;
	}
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	std::string input(reinterpret_cast<const char *>(data), size);
	const size_t cut = input.find('\0');
	const std::string script = input.substr(0, cut);
	const std::string events = cut == std::string::npos ? std::string() : input.substr(cut + 1);
	// Console text would run on this process's console (a "quit" ends the run): not what is fuzzed.
	kaStr lower = script.c_str();
	lower.ToLower();
	if (lower.Find("consolecmd") >= 0 || lower.Find("endgame") >= 0) {
		return 0;
	}
	const std::string text = "D {\nrect 0, 0, 640, 480\nmenugui 1\nonNamedEvent fz {\n" + script +
		"\n}\nwindowDef btn { rect 100, 100, 200, 50\nonAction {\n" + script +
		"\n}\n}\nwindowDef other { rect 100, 200, 200, 50 }\n}\n";
	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	gui->SetSourceFile("fuzz.gui");
	kaWindow *desktop = new kaWindow(gui);
	gui->SetDesktop(desktop);
	try {
		kaParser src(text.c_str(), static_cast<int>(text.size()), "fuzz.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		desktop->Parse(&src, true);
	} catch (const FuzzError &) {
	}
	desktop->SetFlag(WINFLAG_DESKTOP);
	desktop->FixupParms();
	static const int keys[] = {K_MOUSE1, K_MOUSE2, K_TAB, K_ESCAPE, K_ENTER, K_UPARROW, K_DOWNARROW, 199, 200, 205};
	int time = 0;
	for (size_t i = 0; i + 2 < events.size() && i < 3 * 256; i += 3) {
		const uint8_t kind = static_cast<uint8_t>(events[i]);
		const int8_t a = static_cast<int8_t>(events[i + 1]);
		const int8_t b = static_cast<int8_t>(events[i + 2]);
		sysEvent_s ev{};
		switch (kind % 4) {
		case 0:
			ev.evType = SE_MOUSE;
			ev.evValue = a * 4;
			ev.evValue2 = b * 4;
			break;
		case 1:
			ev.evType = SE_KEY;
			ev.evValue = keys[static_cast<uint8_t>(a) % (sizeof(keys) / sizeof(keys[0]))];
			ev.evValue2 = b & 1;
			break;
		case 2:
			ev.evType = SE_CHAR;
			ev.evValue = static_cast<uint8_t>(a);
			break;
		default:
			gui->HandleNamedEvent("fz");
			continue;
		}
		time += 16;
		gui->HandleEvent(&ev, time);
		if (gui->GetDesktop() == nullptr) {
			break;
		}
	}
	delete gui;
	return 0;
}
