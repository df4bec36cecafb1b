// The brick breaker's save record: the input's bytes (after its first, which asks for the marker
// and version after the window variables) follow a fixed window base record and are read onto a
// freshly parsed window, which then draws 60 frames with two mouse presses. A load that fails
// part-way must leave nothing the window reaches that the load discarded; one read whole is
// written again.

#include <cstddef>
#include <cstdint>

#include "MinigameFuzz.h"
#include "engine/input/KeyCodes.h"
#include "platform/EventQueue.h"
#include "ui/widgets/minigames/GameBustOutWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	kaUserInterfaceLocal gui(false);
	kaWindow *w = MinigameParse(gui, "gameBustOutDef game { rect 0, 0, 640, 480 numLevels 2 }");
	Check(dynamic_cast<kaGameBustOutWindow *>(w) != nullptr);
	static const std::string base = [] {
		kaUserInterfaceLocal first(false);
		return MinigameBaseRecord(MinigameParse(first, "gameBustOutDef game { rect 0, 0, 640, 480 numLevels 2 }"));
	}();
	// A press launches a ball whatever was read.
	sysEvent_s press{};
	press.evType = SE_KEY;
	press.evValue = K_MOUSE1;
	press.evValue2 = 1;
	const bool whole = MinigameRestore(w, base, "VLBO", 10, data, size);
	w->HandleEvent(&press, nullptr);
	MinigameFrames(gui, w, 30);
	w->HandleEvent(&press, nullptr);
	MinigameFrames(gui, w, 30);
	if (whole) {
		kaFile_Memory again("again");
		try {
			w->WriteToSaveGame(&again);
		} catch (const FuzzError &) {
			Check(false);
		}
	}
	return 0;
}
