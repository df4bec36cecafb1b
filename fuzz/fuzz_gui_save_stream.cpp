// A saved GUI stream read back onto the demo menu parsed afresh, as a load restores a saved GUI:
// whatever the bytes, the restore reads them or ends in a clean common error. The first byte picks
// the save being restored: none (the current form), or a save of payload version 3 at build 1500
// (128-byte interpolation blocks), version 3 at build 2000 (132-byte images) or version 5.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "engine/session/saves/SessionLoadGame.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace {

const std::string &MenuText() {
	static const std::string text = [] {
		std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui", std::ios::binary);
		std::ostringstream out;
		out << in.rdbuf();
		return out.str();
	}();
	return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20)) {
		return 0;
	}
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	const std::string &text = MenuText();
	Check(!text.empty());

	kaUserInterfaceLocal gui(false);
	gui.SetSourceFile("guis/demo_menu.gui");
	gui.SetDesktop(new kaWindow(&gui));
	try {
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/demo_menu.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT);
		kaToken token;
		while (src.ReadToken(&token)) {
			gui.GetDesktop()->Parse(&src, true);
			gui.GetDesktop()->SetFlag(WINFLAG_DESKTOP);
			gui.GetDesktop()->FixupParms();
		}
	} catch (const FuzzError &) {
		Check(false);
	}

	static const velMorSaveGameRestore_t contexts[4] = {{nullptr, 0, 0}, {nullptr, 1500, 3}, {nullptr, 2000, 3},
		{nullptr, 2000, 5}};
	kaFile_Memory file("fuzz.save", reinterpret_cast<const char *>(data) + 1, static_cast<int>(size - 1));
	const velMorSaveGameRestore_t &context = contexts[data[0] % 4];
	if (data[0] % 4 != 0) {
		velMor_saveGameRestore = context;
		velMor_saveGameRestore.file = &file;
	}
	bool restored = false;
	try {
		gui.GetDesktop()->ReadFromSaveGame(&file);
		restored = true;
	} catch (const FuzzError &) {
	}
	if (restored) {
		// A tree read whole can be written again: the reader took nothing the writer refuses.
		velMor_saveGameRestore = velMorSaveGameRestore_t();
		kaFile_Memory again("again");
		try {
			gui.GetDesktop()->WriteToSaveGame(&again);
		} catch (const FuzzError &) {
			Check(false);
		}
	}
	velMor_saveGameRestore = velMorSaveGameRestore_t();
	return 0;
}
