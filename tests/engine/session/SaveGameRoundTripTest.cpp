// A single-player game saved and loaded through the session with our real game module: the load
// brings back the very frame and state that were saved, not the later ones.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/framework/CVarSystem.h"
#include "engine/framework/CommonLocal.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/framework/GameModule.h"
#include "engine/framework/PresentationFrame.h"
#include "engine/net/UsercmdGen.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "renderer/RenderWorld.h"
#include "support/FakeRenderSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullDeclManager.h"
#include "support/ScriptedPresentation.h"

namespace {

namespace fs = std::filesystem;

// The save root's file system, answering the module lookup with this build's modules.
class RoundTripFileSystem : public kaTestFileSystemLocal {
public:
	// Every module name maps to one path under the build directory, and the unnamed flag is
	// ignored. The path is not checked for existence, so a module that was not built shows up
	// later, as a null game in SetUp.
	void FindDLL(const char *baseName, char outPath[256], bool) override {
		const std::string path = std::string(VELMOR_BINARY_DIR) + "/src/apps/basevlq/" + baseName + ".so";
		std::strncpy(outPath, path.c_str(), 255);
		// strncpy writes no terminator when the path has 255 or more characters, so the last byte
		// is set by hand.
		outPath[255] = '\0';
	}
};

class RoundTripWorld : public kaRenderWorld {
public:
	bool InitFromMap(const char *) override { return true; }
	void FreeDefs() override {}
};

int FreeSpace(const char *) {
	return 1000;
}

using namespace scriptedPresentation;

// The text after `head` up to the end of its line, from the last line that starts with it.
std::string LastLine(const std::string &output, const std::string &head) {
	// rfind takes the last occurrence, so with several matching lines in the output the newest one
	// wins.
	const size_t at = output.rfind(head);
	if (at == std::string::npos) {
		return "";
	}
	const size_t end = output.find('\n', at);
	// For "game: saved frame 7\n" the head is 18 characters and the newline sits at 19, so the
	// result is substr(18, 1), "7". A last line without a newline is taken to the end of the
	// output.
	return output.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

class SaveGameRoundTripTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The values are copied into strings before anything below changes them, so TearDown can
		// put the old ones back.
		for (const char *name : TOUCHED_CVARS) {
			savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		const std::string save = tmp.Path() + "/save";
		dir = save + "/base/savegames";
		fs::create_directories(dir);
		fs::create_directories(save + "/base/maps");
		std::ofstream(save + "/base/maps/demo.map") << "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n";
		kaFileSystemLocal::fs_savepath.SetString(save.c_str());
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = save.c_str();
		node->dir->gameDir = "base";
		files.AppendSearchNode(node);
		files.SetActiveGameDir("base");
		files.memoryCache = &memoryCache;

		// The order here must match the fields of the struct. It has to run before the globals are
		// replaced below, or TearDown would restore the test's own objects.
		saved = {fileSystem, game, usercmdGen, declManager, renderSystem, Com_IsDedicatedServer()};
		savedGameDir = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_game.SetString("base");
		fileSystem = &files;
		usercmdGen = nullptr;
		// The module is loaded the way the other module tests load it, then the session plays it.
		declManager = nullptr;
		Com_SetDedicatedServer(true);
		cvarSystem->SetCVarString("com_nextGameModule", "game_sp");
		local.LoadGameDLL();
		Com_SetDedicatedServer(false);
		// A fatal failure here ends SetUp and skips the test body, but gtest still calls TearDown,
		// which is why TearDown checks game for null.
		ASSERT_NE(game, nullptr);
		ASSERT_FALSE(game->IsMultiplayer());
		declManager = &decls;

		render.openGLRunning = true;
		render.screenWidth = 1280;
		render.screenHeight = 720;
		renderSystem = &render;
		Sys_SetDriveFreeSpaceHook(FreeSpace);
		// Started last, once the file system, game, declarations and renderer that it plays with
		// are all in place.
		StartScriptedSinglePlayerSession(&world);
	}

	void TearDown() override {
		// The session stops first, while the game module and the fake renderer are still
		// installed. The saved globals come back only after the module is unloaded.
		StopScriptedSinglePlayerSession();
		Sys_SetDriveFreeSpaceHook(nullptr);
		if (game != nullptr) {
			game->Shutdown();
			game->ShutdownAfterDecls();
			local.UnloadGameDLL();
		}
		Com_SetGameModuleLoadPhase(0);
		Com_SetDedicatedServer(saved.dedicated);
		renderSystem = saved.render;
		declManager = saved.decls;
		usercmdGen = saved.usercmds;
		game = saved.gameModule;
		fileSystem = saved.files;
		kaFileSystemLocal::fs_game.SetString(savedGameDir.c_str());
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name, value.c_str());
		}
	}

	// Runs the tics directly, one call each, so the number played does not depend on the clock.
	void Play(int tics) {
		for (int i = 0; i < tics; i++) {
			sessLocal.RunGameTic();
		}
	}

	struct {
		kaFileSystem *files;
		kaGame *gameModule;
		kaUsercmdGen *usercmds;
		kaDeclManager *decls;
		kaRenderSystem *render;
		bool dedicated;
	} saved = {};
	// Members are destroyed in reverse order, so the directory declared here outlives the file
	// system and the other objects below it.
	ScopedTempDir tmp{"saveroundtrip"};
	ScopedConsoleSystems console;
	RoundTripFileSystem files;
	MemoryGeneratedCache memoryCache;
	kaCommonLocal local;
	NullDeclManager decls;
	FakeRenderSystem render;
	RoundTripWorld world;
	std::string dir;
	std::string savedGameDir;
	static constexpr const char *TOUCHED_CVARS[] = {"fs_savepath", "com_nextGameModule", "com_activeGameModule",
	                                                "com_skipLoadingContinue", "ui_retained", "com_maxfps"};
	std::vector<std::pair<const char *, std::string>> savedCVars;
};

TEST_F(SaveGameRoundTripTest, LoadRestoresTheSavedFrameAndHash) {
	sessLocal.StartNewGame("demo", false, "");
	ASSERT_TRUE(sessLocal.mapRunning) << Common().WarningLines();
	Play(40);

	// Cleared so that the line found below can only come from this save.
	Common().Clear();
	ASSERT_TRUE(sessLocal.SaveGame("roundtrip", SAVE_TYPE_NAMED)) << Common().WarningLines();
	const std::string savedLine = LastLine(Common().Output(), "game: saved frame ");
	ASSERT_NE(savedLine, "") << Common().Output();

	std::ifstream in(dir + "/roundtrip.save", std::ios::binary);
	const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GE(bytes.size(), 14u);
	// The length is given because the expected bytes contain zeros; without it the string would
	// end after the first byte.
	EXPECT_EQ(bytes.substr(0, 14), std::string("\x06\0\0\0Tharn4\x2A\x07\0\0", 14));

	// The game moves on, so a load that kept the running state would name another frame.
	Play(25);
	Common().Clear();
	ASSERT_TRUE(sessLocal.SaveGame("later", SAVE_TYPE_NAMED)) << Common().WarningLines();
	// Shows that 25 more tics do change the reported line. Without this, the final comparison
	// could pass on a load that restored nothing.
	ASSERT_NE(LastLine(Common().Output(), "game: saved frame "), savedLine);

	Common().Clear();
	ASSERT_TRUE(sessLocal.LoadGame("roundtrip")) << Common().WarningLines();
	// Only the text after the two different heads is compared, so the save and load messages must
	// print the frame and state in the same form.
	EXPECT_EQ(LastLine(Common().Output(), "game: restored frame "), savedLine) << Common().Output();
	EXPECT_TRUE(sessLocal.mapRunning);
	EXPECT_EQ(sessLocal.saveLoadStatus, 0);
}

} // namespace
