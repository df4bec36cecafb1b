// The bytes as a save record written under one layout of a GUI, restored onto a GUI built from
// another: a refused record leaves the GUI untouched; a restore that succeeds reports a count no
// larger than the variables it could carry, and the GUI it leaves saves and reads back the same.

#include <cstddef>
#include <cstdint>

#include "LegacyGuiSaveFuzz.h"
#include "engine/common/Exception.h"
#include "lib/Lib.h"

namespace {

// The variables a layout restore compares in a tree: 14 of a full window and its own, 12 of a
// simple one.
int VariablesBelow(kaWindow *window) {
	int n = 14 + window->definedVars.Num();
	for (int i = 0; i < window->drawWindows.Num(); i++) {
		const drawWin_t &entry = window->drawWindows[i];
		n += entry.win != nullptr ? VariablesBelow(entry.win) : 12;
	}
	return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	LegacySaveFuzzStart();
	kaUserInterfaceLocal *gui = LegacySaveFuzzGui("guis/b.gui");
	const velmorTest::LegacyGuiWhole before = velmorTest::CaptureLegacyGui(*gui);
	kaFile_Memory file("fuzz.save", reinterpret_cast<const char *>(data), static_cast<int>(size));
	bool read = false;
	int count = -1;
	try {
		kaRecoverableLibErrors recover;
		read = gui->ReadFromSaveGameWithLayout(&file, "guis/a.gui", count);
	} catch (const kaException &) {
		// The saved layout's temporary GUI raised: this one was not touched.
		read = false;
	}
	if (!read) {
		Check(count == 0 || count == -1);
		Check(velmorTest::CaptureLegacyGui(*gui) == before);
	} else {
		// Each variable of the saved layout's windows is carried at most once.
		static const int most = [] {
			kaUserInterfaceLocal *a = LegacySaveFuzzGui("guis/a.gui");
			const int n = VariablesBelow(a->GetDesktop());
			delete a;
			return n;
		}();
		Check(count >= 0 && count <= most);
		LegacySaveFuzzRoundTrip(*gui, "guis/b.gui");
	}
	delete gui;
	return 0;
}
