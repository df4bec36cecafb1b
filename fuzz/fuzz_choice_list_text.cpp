// What a GUI script or the GUI state hands the choice and list windows: the bytes, cut in three at
// the first two zero bytes, are a choices text, a values text and the text of a list's tab stops,
// aligns and icon sizes, parsed by their three parsers; then the list reads 2,000 rows made from
// the bytes and draws them, as a "serverlist" whose cells are shortened. Whatever comes, every
// entry has a value, the columns are no more than the stops, the rows no more than the keys, and a
// frame leaves the clip stack as it found it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "platform/EventQueue.h"
#include "support/NullRenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/window/Window.h"

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"

namespace {

GuiFileSystem guiFiles;

const char *const MENU = "windowDef Desktop {\n"
						 " rect 0, 0, 640, 480 menugui 1\n"
						 " choiceDef pick { rect 10, 10, 100, 20 gui \"picked\" choicetype 1 }\n"
						 " listDef rows { rect 10, 40, 300, 200 listname \"serverlist\" itemheight 12 }\n"
						 "}\n";

struct state_t {
	CountingRender render;
	kaDeviceContext dc;
	state_t() {
		FuzzInitDeviceContext(dc, &render);
	}
};

template <class T> T *Find(kaWindow *desktop, const char *name) {
	drawWin_t *found = desktop->FindChildByName(name);
	return found != nullptr ? dynamic_cast<T *>(found->win) : nullptr;
}

// The counted tokens of a tab text: anything that is not "," could be a stop.
int MostStops(const std::string &text) {
	int count = 0;
	bool inWord = false;
	for (char c : text) {
		const bool word = c != ',' && c != ' ' && c != '\t' && c != '\n' && c != '\r';
		count += word && !inWord ? 1 : 0;
		inWord = word;
	}
	return count + static_cast<int>(text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 14)) {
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
	guiFiles.files["guis/lists.gui"] = MENU;
	static state_t *state = new state_t();

	const std::string bytes(reinterpret_cast<const char *>(data), size);
	const size_t first = bytes.find('\0');
	const size_t second = first == std::string::npos ? std::string::npos : bytes.find('\0', first + 1);
	const std::string choicesText = bytes.substr(0, first);
	const std::string valuesText = first == std::string::npos ? "" : bytes.substr(first + 1, second - first - 1);
	const std::string tabText = second == std::string::npos ? "" : bytes.substr(second + 1);

	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	try {
		gui->InitFromFile("guis/lists.gui");
	} catch (const FuzzError &) {
	}
	kaWindow *desktop = gui->GetDesktop();
	Check(desktop != nullptr);
	desktop->SetDC(&state->dc);
	gui->SetActive(true);
	gui->SetTime(1000);
	kaChoiceWindow *pick = Find<kaChoiceWindow>(desktop, "pick");
	kaListWindow *rows = Find<kaListWindow>(desktop, "rows");
	Check(pick != nullptr && rows != nullptr);

	Guarded([&] {
		pick->choicesStr = choicesText.c_str();
		pick->choiceVals = valuesText.c_str();
		pick->UpdateChoicesAndVals();
		Check(pick->values.Num() == 0 || pick->values.Num() == pick->choices.Num());
		for (int key : {136, 135, 187, 97}) {
			sysEvent_s ev{};
			ev.evType = key == 97 ? SE_CHAR : SE_KEY;
			ev.evValue = key;
			ev.evValue2 = 1;
			pick->HandleEvent(&ev, nullptr);
			Check(pick->currentChoice >= 0 && (pick->choices.Num() == 0 || pick->currentChoice < pick->choices.Num()));
		}
	});

	Guarded([&] {
		rows->tabStopStr = tabText.c_str();
		rows->tabAlignStr = tabText.c_str();
		rows->tabIconSizeStr = tabText.c_str();
		rows->PostParse();
		Check(rows->tabInfo.Num() <= MostStops(tabText));
	});
	// The rows: slices of the bytes, with tabs where the bytes hold them.
	for (int i = 0; i < 2000; i++) {
		const size_t at = size != 0 ? (static_cast<size_t>(i) * 7) % size : 0;
		const std::string row = size != 0 ? bytes.substr(at, 1 + (i % 97)) : "";
		gui->SetStateString(va("serverlist_item_%i", i), row.c_str());
	}
	Guarded([&] { rows->UpdateList(); });
	Check(rows->listItems.Num() <= 2000);
	Check(rows->listItems.Num() == rows->listItemInfo.Num());
	Check(rows->top >= 0 && rows->top <= (rows->listItems.Num() > 0 ? rows->listItems.Num() - 1 : 0));
	Check(state->dc.ClipRects().Num() == 0);
	Guarded([&] { desktop->Redraw(0.0f, 0.0f); });
	Check(state->dc.ClipRects().Num() == 0);
	delete gui;
	return 0;
}
