// The brick breaker's level images: the input is the first level's file (a TGA), read when the
// window parses "numLevels 2", then built into boards of both levels (the second image is a good
// one) and played for 60 frames with a ball launched. Whatever the file, the board stays inside
// the loaded level data.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MinigameFuzz.h"
#include "engine/input/KeyCodes.h"
#include "platform/EventQueue.h"
#include "ui/widgets/minigames/GameBustOutWindow.h"

namespace {

// A 9 x 12 uncompressed 32-bit TGA, rows from the top, every brick plain.
std::string GoodLevel() {
	std::string out(18, '\0');
	out[2] = 2;
	out[12] = 9;
	out[14] = 12;
	out[16] = 32;
	out[17] = 0x28;
	for (int i = 0; i < 9 * 12; i++) {
		out += std::string{static_cast<char>(i), 40, static_cast<char>(200), static_cast<char>(i % 3 == 0 ? 255 : 100)};
	}
	return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	MinigameDC();
	GuiFileSystem &files = MinigameFiles();
	files.files.clear();
	files.files["guis/assets/bustout/level1.tga"] = std::string(reinterpret_cast<const char *>(data), size);
	files.files["guis/assets/bustout/level2.tga"] = GoodLevel();
	kaUserInterfaceLocal gui(false);
	kaGameBustOutWindow *w = dynamic_cast<kaGameBustOutWindow *>(
		MinigameParse(gui, "gameBustOutDef game { rect 0, 0, 640, 480 numLevels 2 }"));
	Check(w != nullptr && w->LoadedLevelCount() == 2);
	w->onNewGame = true;
	sysEvent_s press{};
	press.evType = SE_KEY;
	press.evValue = K_MOUSE1;
	press.evValue2 = 1;
	w->HandleEvent(&press, nullptr);
	MinigameFrames(gui, w, 30);
	w->onNewLevel = true;
	w->HandleEvent(&press, nullptr);
	MinigameFrames(gui, w, 30);
	Check(w->numBricks >= 0 && w->numBricks <= 2 * 9 * 12);
	return 0;
}
