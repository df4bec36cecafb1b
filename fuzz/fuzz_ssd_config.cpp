// The space shooter's configuration keywords: the input becomes the body of a "gameSSDDef" window,
// "levelcount" and "weaponCount" with counts from its first bytes, then data keywords whose names
// and texts come from the rest; the window then plays 60 frames.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MinigameFuzz.h"
#include "ui/widgets/minigames/GameSSDWindow.h"

namespace {

std::string Quoted(const std::string &text) {
	std::string out = "\"";
	for (char c : text) {
		if (c >= ' ' && c != '"' && c != '\\' && c != 0x7F) {
			out += c;
		}
	}
	return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 2 || size > 4096) {
		return 0;
	}
	static const char *const words[] = {"levelData", "asteroidData", "weaponData", "astronautData", "powerupData"};
	std::string body = "gameSSDDef game { rect 0, 0, 640, 480 levelcount " + std::to_string(static_cast<int8_t>(data[0])) +
	                   " weaponCount " + std::to_string(static_cast<int8_t>(data[1])) + " ";
	// The rest: records of a selector byte, a two-character index, and a text up to the next 0xFF.
	size_t i = 2;
	while (i + 3 <= size) {
		const uint8_t selector = data[i];
		std::string name = words[selector % 5];
		name += static_cast<char>(data[i + 1] % 2 == 0 ? '0' + data[i + 1] % 10 : 'A' + data[i + 1] % 26);
		name += static_cast<char>('0' + data[i + 2] % 10);
		i += 3;
		std::string text;
		while (i < size && data[i] != 0xFF) {
			text += static_cast<char>(data[i++]);
		}
		i++;
		body += name + " " + Quoted(text) + " ";
	}
	body += "beginLevel 1 }";
	kaDeviceContext &dc = MinigameDC();
	kaUserInterfaceLocal gui(false);
	gui.SetSourceFile("guis/arcade.gui");
	gui.SetTime(1000);
	kaWindow *desktop = new kaWindow(&dc, &gui);
	gui.SetDesktop(desktop);
	const std::string text = "Desktop { rect 0, 0, 640, 480 " + body + " }";
	kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/arcade.gui",
		LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT);
	bool parsed = false;
	try {
		parsed = desktop->Parse(&src, true);
	} catch (const FuzzError &) {
		// A data text the keyword's own parser refuses ends the GUI's parse with its error.
		return 0;
	}
	if (!parsed) {
		return 0;
	}
	drawWin_t *found = desktop->FindChildByName("game");
	Check(found != nullptr);
	kaWindow *w = found->win;
	kaGameSSDWindow *game = dynamic_cast<kaGameSSDWindow *>(w);
	Check(game != nullptr);
	Check(game->levelData.Num() <= kaGameSSDWindow::MAX_LEVELS && game->weaponData.Num() <= kaGameSSDWindow::MAX_WEAPONS);
	MinigameFrames(gui, w, 60);
	return 0;
}
