// The turret game's save record: the input's bytes (after its first, which asks for the marker and
// version after the window variables) follow a fixed window base record and are read onto a freshly
// parsed window, which then draws 60 frames. A load that fails part-way must leave nothing the
// window reaches that the load discarded; one read whole is written again.

#include <cstddef>
#include <cstdint>

#include "MinigameFuzz.h"
#include "ui/widgets/minigames/GameBearShootWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	kaUserInterfaceLocal gui(false);
	kaWindow *w = MinigameParse(gui, "gameBearShootDef game { rect 0, 0, 640, 480 }");
	Check(dynamic_cast<kaGameBearShootWindow *>(w) != nullptr);
	static const std::string base = [] {
		kaUserInterfaceLocal first(false);
		return MinigameBaseRecord(MinigameParse(first, "gameBearShootDef game { rect 0, 0, 640, 480 }"));
	}();
	const bool whole = MinigameRestore(w, base, "VLBS", 8, data, size);
	MinigameFrames(gui, w, 60);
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
