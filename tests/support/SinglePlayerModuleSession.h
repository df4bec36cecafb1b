/*
 * Brings up a playable single-player session for each test by swapping the engine's global systems
 * for the fixture's own members, loading the game module and then starting the session on scripted
 * clocks. The globals point into the fixture while a test runs, so teardown stops the session and
 * unloads the module before it puts the earlier pointers and settings back. Tests advance the game
 * themselves, one tic at a time.
 */
#pragma once

// A single-player session on our real game module, over a real local file system whose save root
// holds the "demo" map, with the render fakes and scripted map-change clocks.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeRenderSystem.h"
#include "support/FakeRenderWorld.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullDeclManager.h"
#include "support/ScriptedPresentation.h"
#include "support/TestPaths.h"

// The save root's file system, answering the module lookup with this build's modules.
class SinglePlayerModuleFileSystem : public kaTestFileSystemLocal {
public:
	void FindDLL(const char *baseName, char outPath[256], bool) override {
		const std::string path = std::string(VELMOR_BINARY_DIR) + "/src/apps/basevlq/" + baseName + ".so";
		// A path longer than 255 characters is cut, and strncpy then writes no terminator, so the
		// next line sets the last byte itself.
		std::strncpy(outPath, path.c_str(), 255);
		outPath[255] = '\0';
	}
};

using SinglePlayerModuleWorld = FakeRenderWorld;

class SinglePlayerModuleTest : public LibTest {
protected:
	explicit SinglePlayerModuleTest(const char *tempName) : tmp(tempName) {}

	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The values are copied as strings before anything below changes them; TearDown writes
		// them back.
		for (const char *name : TOUCHED_CVARS) {
			savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		saveRoot = tmp.Path() + "/save";
		std::filesystem::create_directories(saveRoot + "/base/maps");
		std::ofstream(saveRoot + "/base/maps/demo.map") << "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n";
		kaFileSystemLocal::fs_savepath.SetString(saveRoot.c_str());
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		// The search path is the save root plus the game folder, so the map written above is found
		// as maps/demo.map.
		node->dir->path = saveRoot.c_str();
		node->dir->gameDir = "base";
		files.AppendSearchNode(node);
		files.SetActiveGameDir("base");
		files.memoryCache = &memoryCache;

		// The initializers follow the member order of the saved struct, and must be taken before
		// any of these globals is replaced.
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
		// A failed assertion here leaves SetUp early, but googletest still runs TearDown, which
		// therefore has to cope with a null game and a session that never started.
		ASSERT_NE(game, nullptr);
		ASSERT_FALSE(game->IsMultiplayer());
		declManager = &decls;

		render.openGLRunning = true;
		render.screenWidth = 1280;
		render.screenHeight = 720;
		renderSystem = &render;
		scriptedPresentation::StartScriptedSinglePlayerSession(&world);
	}

	void TearDown() override {
		scriptedPresentation::StopScriptedSinglePlayerSession();
		// The module shuts down while the fixture's file system, declarations and renderer are
		// still installed; the earlier pointers return only afterwards.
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

	// Calls the session's tic directly, with no frame in between; a count of zero or less runs
	// nothing.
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
	// Declared ahead of the file system and the fakes, so it is destroyed after them and the
	// folder outlasts them.
	ScopedTempDir tmp;
	ScopedConsoleSystems console;
	SinglePlayerModuleFileSystem files;
	MemoryGeneratedCache memoryCache;
	kaCommonLocal local;
	NullDeclManager decls;
	FakeRenderSystem render;
	SinglePlayerModuleWorld world;
	std::string saveRoot;
	std::string savedGameDir;
	// A setting that SetUp newly changes belongs here too, or its value carries over into later
	// tests; fs_game is saved separately.
	static constexpr const char *TOUCHED_CVARS[] = {"fs_savepath",         "com_nextGameModule", "com_activeGameModule",
	                                                "com_skipLoadingContinue", "ui_retained",    "com_maxfps",
	                                                "net_serverDedicated"};
	std::vector<std::pair<const char *, std::string>> savedCVars;
};
