// Our single-player game module restoring a map from arbitrary payload bytes, as the loader hands
// it the rest of a ".save" after the engine's header. The engine checks only the envelope, so the
// module must refuse anything else without crashing; a refusal leaves the module able to restore
// again.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzGameModule.h"
#include "engine/files/File_Memory.h"

namespace {

FuzzModuleFileSystem moduleFileSystem;

// Loads the module once, over a scratch folder holding the map the corpus payloads name.
bool StartModule() {
	static bool started = false;
	static bool loaded = false;
	if (started) {
		return loaded;
	}
	started = true;
	FuzzStartConsoleWithCVars();
	char folder[] = "/tmp/velmor-fuzz-restore-XXXXXX";
	if (mkdtemp(folder) == nullptr) {
		return false;
	}
	std::filesystem::create_directories(std::string(folder) + "/base/maps");
	std::ofstream(std::string(folder) + "/base/maps/demo.map") << "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n";
	searchNode_t *node = new searchNode_t;
	node->dir = new directory_t;
	node->dir->path = folder;
	node->dir->gameDir = "base";
	moduleFileSystem.AppendSearchNode(node);
	moduleFileSystem.SetActiveGameDir("base");
	loaded = FuzzLoadGameModule(moduleFileSystem, "game_sp", false);
	return loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20) || !StartModule()) {
		return 0;
	}
	Guarded([&] {
		kaFile_Memory file("savegames/fuzz.save", reinterpret_cast<const char *>(data), static_cast<int>(size));
		const bool restored = game->StartMapFromSave("maps/demo", nullptr, &file);
		// What it read stays inside what it was given.
		Check(file.Tell() >= 0 && file.Tell() <= static_cast<int>(size));
		if (restored) {
			// A restored game runs on, with a command for every client slot as the engine gives it.
			static const usercmd_t cmds[64] = {};
			game->AdvanceTic(cmds, 0, true, 0);
		}
	});
	return 0;
}
