// The campaign switch inside a running process, with the demo install and our own game module.

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/framework/CVarSystem.h"
#include "engine/framework/CommonCVars.h"
#include "engine/framework/CommonLocal.h"
#include "engine/framework/GameModule.h"
#include "support/ConsoleSystems.h"
#include "support/ModuleFileSystem.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Drives a campaign switch on a real kaCommonLocal with the game module loaded, then checks the
// printed lines, the changed globals and the returned result. SetUp prepares a scratch working
// folder and save folder, mounts the module file system, loads the single-player module and starts
// a redirect whose callback appends to this string. Both tests end the redirect before they read
// the string, so that text still held in the small buffer has been handed over. TearDown shuts the
// module down before unloading it, and only then puts the globals back.
std::string redirected;
// Appends, because one test can fill the 256-byte buffer and hand it over more than once.
void CollectRedirect(const char *text) {
	redirected += text;
}

class CampaignRemountTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		// Start-up searches the working directory first, so it must hold nothing.
		fs::create_directories(tmp.Path() + "/cwd");
		savedCwd = fs::current_path();
		fs::current_path(tmp.Path() + "/cwd");
		kaFileSystemLocal::fs_basepath.SetString((std::string(VELMOR_BINARY_DIR) + "/demo").c_str());
		kaFileSystemLocal::fs_savepath.SetString((tmp.Path() + "/save").c_str());
		savedFileSystem = fileSystem;
		fileSystem = &moduleFileSystem;
		moduleFileSystem.Init();
		// The declarations are not started here: the module must not reach them.
		savedDeclManager = declManager;
		declManager = nullptr;
		cvarSystem->SetCVarString("si_gameType", "singleplayer");
		local.LoadGameDLL();
		// A fatal failure here skips the test body but not TearDown, which is why TearDown checks
		// game for null.
		ASSERT_NE(game, nullptr);
		redirected.clear();
		local.BeginRedirect(buffer, sizeof(buffer), CollectRedirect);
	}

	void TearDown() override {
		local.EndRedirect();
		if (game != nullptr) {
			game->Shutdown();
			game->ShutdownAfterDecls();
		}
		local.UnloadGameDLL();
		moduleFileSystem.Shutdown(false);
		fileSystem = savedFileSystem;
		declManager = savedDeclManager;
		// The working directory must leave the scratch folder before the fixture's members are
		// destroyed and the folder goes with them.
		fs::current_path(savedCwd);
	}

	// Declared first and so destroyed last, after the file system that has its save path inside
	// it.
	ScopedTempDir tmp{"remount"};
	ScopedConsoleSystems console;
	ModuleFileSystem moduleFileSystem;
	kaCommonLocal local;
	kaFileSystem *savedFileSystem = nullptr;
	kaDeclManager *savedDeclManager = nullptr;
	fs::path savedCwd;
	char buffer[256];
};

TEST_F(CampaignRemountTest, SwitchesFoldersAndReloadsTheSinglePlayerModule) {
	// Into the add-on campaign.
	ASSERT_TRUE(local.RemountCampaign("tzxbase", ""));
	local.EndRedirect();
	// rfind with position 0 matches only at the start, so this is a prefix test: nothing may be
	// printed before the begin line.
	EXPECT_EQ(redirected.rfind("CAMPAIGN_SWITCH begin from=basevlq to=tzxbase base=\n", 0), 0u) << redirected;
	EXPECT_NE(redirected.find("CAMPAIGN_SWITCH end to=tzxbase emberfall=1 msec="), std::string::npos) << redirected;
	EXPECT_NE(redirected.find("logical='game_sp'"), std::string::npos) << redirected;
	EXPECT_STREQ(moduleFileSystem.GetActiveGameDir(), "tzxbase");
	EXPECT_STREQ(com_activeGameModule.GetString(), "game_sp");
	EXPECT_STREQ(com_nextGameModule.GetString(), "");
	ASSERT_NE(game, nullptr);
	EXPECT_FALSE(game->IsMultiplayer());
	EXPECT_TRUE(velMor_singleplayerGameModuleReady);
}

TEST_F(CampaignRemountTest, AModuleThatCannotStartTellsTheCallerToReload) {
	// Set after SetUp has loaded a working module, so the remount is the first load to meet this
	// one.
	moduleFileSystem.modulePath = std::string(VELMOR_BINARY_DIR) + "/src/apps/fault_init_throw/game-mp_x64.so";
	EXPECT_FALSE(local.RemountCampaign("tzxbase", ""));
	local.EndRedirect();
	EXPECT_NE(redirected.find("WARNING: ^1The campaign switch to 'tzxbase' failed in phase 'game->Init()' (game: game_mp "
	                          "cannot start); reloading the engine to finish it\n"),
	          std::string::npos)
	    << redirected;
	EXPECT_EQ(redirected.find("CAMPAIGN_SWITCH end"), std::string::npos) << redirected;
}

} // namespace
