#pragma once

// What the arcade-window targets share: the declarations over a memory file system (so the games'
// materials exist and their entities draw), a device context drawing into a counting render
// system, and a desktop holding one game window parsed afresh for each input.

#include <algorithm>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"
#include "MaterialFuzzStart.h"
#include "engine/files/File_Memory.h"
#include "lib/text/Parser.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

inline GuiFileSystem &MinigameFiles() {
	static GuiFileSystem files;
	return files;
}

inline kaDeviceContext &MinigameDC() {
	static CountingRender render;
	static kaDeviceContext dc;
	static bool started = [] {
		FuzzStartMaterials(MinigameFiles());
		FuzzInitDeviceContext(dc, &render);
		return true;
	}();
	(void)started;
	FuzzMaterialFiles(MinigameFiles());
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	return dc;
}

// A desktop holding body, parsed into gui.
inline kaWindow *MinigameParse(kaUserInterfaceLocal &gui, const std::string &body) {
	kaDeviceContext &dc = MinigameDC();
	gui.SetSourceFile("guis/arcade.gui");
	gui.SetTime(1000);
	kaWindow *desktop = new kaWindow(&dc, &gui);
	gui.SetDesktop(desktop);
	const std::string text = "Desktop { rect 0, 0, 640, 480 " + body + " }";
	kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/arcade.gui",
		LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT);
	Check(desktop->Parse(&src, true));
	desktop->SetFlag(WINFLAG_DESKTOP);
	desktop->FixupParms();
	drawWin_t *found = desktop->FindChildByName("game");
	Check(found != nullptr && found->win != nullptr);
	return found->win;
}

// Draws the window's frames at GUI times from 2000, 16 ms apart, with the cursor swept across.
inline void MinigameFrames(kaUserInterfaceLocal &gui, kaWindow *w, int frames) {
	for (int i = 0; i < frames; i++) {
		gui.SetTime(2000 + 16 * i);
		gui.SetCursor(static_cast<float>((i * 37) % 640), 240.0f);
		w->Draw(gui.GetTime(), 0.0f, 0.0f);
	}
}

// The game window's own base record, as a freshly parsed window writes it.
inline std::string MinigameBaseRecord(kaWindow *w) {
	kaFile_Memory file("base");
	w->kaWindow::WriteToSaveGame(&file);
	return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
}

// Reads onto w the base record, then the input's bytes after its first with, when the first byte
// asks for it, the marker and version 1 put in after the window variables' varBytes; true when the
// record was read whole.
inline bool MinigameRestore(kaWindow *w, const std::string &base, const char *marker, size_t varBytes,
                            const uint8_t *data, size_t size) {
	std::string rest = size > 1 ? std::string(reinterpret_cast<const char *>(data) + 1, size - 1) : std::string();
	if (size > 0 && (data[0] & 1) != 0) {
		rest.insert(std::min(varBytes, rest.size()), std::string(marker) + std::string("\x01\x00\x00\x00", 4));
	}
	const std::string bytes = base + rest;
	// The read-only view: a writable buffer would open the file for writing.
	const char *view = bytes.data();
	kaFile_Memory file("fuzz.save", view, static_cast<int>(bytes.size()));
	try {
		w->ReadFromSaveGame(&file);
		return true;
	} catch (const FuzzError &) {
		return false;
	}
}
