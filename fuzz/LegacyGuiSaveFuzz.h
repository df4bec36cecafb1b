#pragma once

// Shared by the legacy GUI record targets: two layouts of one small HUD-like GUI on a memory file
// system, GUIs freshly parsed from them, and everything of a GUI its record carries.

#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "LegacyGuiSaveFuzzTexts.h"
#include "GuiFuzzDoubles.h"
#include "support/LegacyGuiWhole.h"
#include "engine/files/File_Memory.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

inline void LegacySaveFuzzStart() {
	static GuiFileSystem *files = [] {
		FuzzStartConsoleWithCVars();
		GuiFileSystem *fs = new GuiFileSystem();
		fs->files["guis/a.gui"] = LEGACY_SAVE_FUZZ_A;
		fs->files["guis/b.gui"] = LEGACY_SAVE_FUZZ_B;
		return fs;
	}();
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	fileSystem = files;
	// Without declarations: a background named by the bytes resolves to no material, rather than
	// one default material per name for the rest of the run.
	declManager = nullptr;
}

// A GUI parsed from one of the layouts; the parse itself must not fail.
inline kaUserInterfaceLocal *LegacySaveFuzzGui(const char *path) {
	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	bool loaded = false;
	Guarded([&] { loaded = gui->InitFromFile(path, true, true); });
	Check(loaded && gui->GetDesktop() != nullptr && gui->LevelLoadCache() != nullptr &&
	      gui->LevelLoadCache()->Valid());
	return gui;
}

// Writes what a restored GUI holds and reads it into a fresh parse of path: that must succeed
// and give the same record, and the cursor stays finite.
inline void LegacySaveFuzzRoundTrip(kaUserInterfaceLocal &restored, const char *path) {
	Check(std::isfinite(restored.CursorX()) && std::isfinite(restored.CursorY()));
	kaFile_Memory out("again");
	bool written = false;
	Guarded([&] { written = restored.WriteToSaveGame(&out); });
	Check(written);
	kaUserInterfaceLocal *fresh = LegacySaveFuzzGui(path);
	kaFile_Memory in("again", out.GetDataPtr(), out.Length());
	bool read = false;
	Guarded([&] { read = fresh->ReadFromSaveGame(&in); });
	Check(read);
	Check(velmorTest::CaptureLegacyGui(*fresh) == velmorTest::CaptureLegacyGui(restored));
	Check(fresh->LevelLoadCache() == nullptr);
	delete fresh;
}
