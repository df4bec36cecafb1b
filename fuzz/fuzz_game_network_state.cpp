// Our multiplayer game module reading what arrives from outside while a network game or a
// multi-view demo runs: a snapshot body from the server, and a demo's network state, snapshot and
// baseline records. The first byte picks the reader, the rest is its input. Nothing may crash, a
// refused record leaves the module able to read the next, and a taken one lets the world run on.

#include <cstddef>
#include <cstdint>

#include "FuzzGameModule.h"
#include "engine/files/File_Memory.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

FuzzModuleFileSystem moduleFileSystem;
// The engine hands the module one command a client slot.
usercmd_t commands[64] = {};

// Loads the module on the first input; the answer stands for the run.
bool StartModule() {
	static const bool loaded = (FuzzStartConsoleWithCVars(), FuzzLoadGameModule(moduleFileSystem, "game_mp", true));
	return loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20) || !StartModule()) {
		return 0;
	}
	const uint8_t reader = data[0] % 4;
	const uint8_t *body = data + 1;
	const int length = static_cast<int>(size - 1);
	static int sequence = 0;
	sequence++;
	Guarded([&] {
		if (reader == 0) {
			game->SetMultiViewDemoMode(0, 0, 0);
			kaBitMsg msg;
			msg.InitRead(body, length);
			if (game->ClientReadSnapshot(0, sequence, 0, 0, 0, 0, msg, false)) {
				Check(msg.GetReadCount() <= length);
				game->ClientApplySnapshot(0, sequence);
				// The predicted world moves on from what was read.
				game->ClientPrediction(0, commands, true, false);
			}
			return;
		}
		game->SetMultiViewDemoMode(2, 0, 0);
		if (reader == 2) {
			// The demo's framing gives the sequence the record must carry: here, the record's own.
			int framed = sequence;
			if (length >= 4) {
				framed = static_cast<int>(static_cast<uint32_t>(body[0]) | static_cast<uint32_t>(body[1]) << 8 |
				                          static_cast<uint32_t>(body[2]) << 16 | static_cast<uint32_t>(body[3]) << 24);
			}
			kaBitMsg msg;
			msg.InitRead(body, length);
			if (game->ReadMVDSnapshot(framed, 0, 0, msg, false)) {
				Check(msg.GetReadCount() <= length);
			}
		} else {
			kaFile_Memory file("demos/fuzz.mvd", reinterpret_cast<const char *>(body), length);
			if (reader == 1) {
				game->ReadMVDNetworkState(0, &file, 32);
			} else {
				game->ReadMVDBaseline(sequence, &file);
			}
			// What it read stays inside what it was given.
			Check(file.Tell() >= 0 && file.Tell() <= length);
		}
		game->ClientPrediction(32, commands, true, false);
		game->SetMultiViewDemoMode(0, 0, 0);
	});
	return 0;
}
