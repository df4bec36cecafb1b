#pragma once

// Loading our own game module into a fuzz target, as the engine does: from the build's module
// folder beside the programs (<build>/src/apps/basevlq), with a dedicated server's common.

#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystemLocal.h"
#include "game/Game.h"

class FuzzModuleFileSystem : public kaFileSystemLocal {
public:
	void FindDLL(const char *baseName, char outPath[256], bool) override {
		const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
		const std::string path = (self.parent_path().parent_path() / "src/apps/basevlq").string() + "/" + baseName + ".so";
		std::strncpy(outPath, path.c_str(), 255);
		outPath[255] = '\0';
	}
};

// Loads the module ("game_sp" or "game_mp") over the file system the target set up; true when it
// is the kind asked for. Call once, after FuzzStartConsoleWithCVars.
inline bool FuzzLoadGameModule(FuzzModuleFileSystem &files, const char *module, bool multiplayer) {
	fileSystem = &files;
	declManager = nullptr;
	Com_SetDedicatedServer(true);
	cvarSystem->SetCVarString("com_nextGameModule", module);
	static kaCommonLocal *common = new kaCommonLocal;
	Guarded([&] { common->LoadGameDLL(); });
	return game != nullptr && game->IsMultiplayer() == multiplayer;
}
