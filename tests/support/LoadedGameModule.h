#pragma once

// Our multiplayer game module loaded in process, as the dedicated server loads it, for tests that
// call its slots directly. Every global the load touches is put back afterwards.

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ModuleFileSystem.h"

// The globals a game-module load touches, put back afterwards; the module is unloaded when loaded.
// Tests that choose the module themselves derive from this one.
class GameModuleHarnessTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedDedicated = Com_IsDedicatedServer();
		savedDeclManager = declManager;
		savedFileSystem = fileSystem;
		fileSystem = &moduleFileSystem;
		Com_SetDedicatedServer(true);
	}
	void TearDown() override {
		if (game != nullptr) {
			game->Shutdown();
			game->ShutdownAfterDecls();
			local.UnloadGameDLL();
		}
		fileSystem = savedFileSystem;
		declManager = savedDeclManager;
		Com_SetDedicatedServer(savedDedicated);
		Com_SetGameModuleLoadPhase(0);
	}

	ScopedConsoleSystems console;
	ModuleFileSystem moduleFileSystem;
	kaCommonLocal local;
	bool savedDedicated = false;
	kaDeclManager *savedDeclManager = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
};

// The multiplayer module loaded without a declaration manager.
class LoadedGameModuleTest : public GameModuleHarnessTest {
protected:
	void SetUp() override {
		GameModuleHarnessTest::SetUp();
		declManager = nullptr;
		cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
		local.LoadGameDLL();
	}
};
