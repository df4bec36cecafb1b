// The campaign switch inside a running process, with the demo install and our own game module.

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "support/MaterialBuilder.h"
#include "support/ConsoleSystems.h"
#include "support/ContentPackTables.h"
#include "support/ModuleFileSystem.h"
#include "support/FakeCommon.h"
#include "support/ModManifest.h"
#include "support/NullRenderSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

std::string redirected;
void CollectRedirect(const char *text) {
	redirected += text;
}

class CampaignRemountTest : public LibTest {
protected:
	void SetUp() override {
		WriteEmberfallCampaign(tmp, "save/tzxbase");
		Start(std::string(VELMOR_BINARY_DIR) + "/demo", "basevlq", false);
	}

	// withDecls: the declarations start before the module, as in the engine; otherwise the module
	// must not reach them.
	void Start(const std::string &basePath, const char *gameDir, bool withDecls) {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		// Start-up searches the working directory first, so it must hold nothing.
		fs::create_directories(tmp.Path() + "/cwd");
		savedCwd = fs::current_path();
		fs::current_path(tmp.Path() + "/cwd");
		savedGame = kaFileSystemLocal::fs_game.GetString();
		savedGameBase = kaFileSystemLocal::fs_game_base.GetString();
		kaFileSystemLocal::fs_game.SetString(gameDir);
		kaFileSystemLocal::fs_basepath.SetString(basePath.c_str());
		kaFileSystemLocal::fs_savepath.SetString((tmp.Path() + "/save").c_str());
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &moduleFileSystem;
		kaLib::fileSystem = &moduleFileSystem;
		moduleFileSystem.Init();
		savedDeclManager = declManager;
		savedEffectAllocator = vuzAllocDeclEffect;
		declManager = nullptr;
		if (withDecls) {
			vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
			declManager = &declManagerLocal;
			declManagerLocal.Init();
			declsStarted = true;
		}
		cvarSystem->SetCVarString("si_gameType", "singleplayer");
		local.LoadGameDLL();
		ASSERT_NE(game, nullptr);
		redirected.clear();
		local.BeginRedirect(buffer, sizeof(buffer), CollectRedirect);
	}

	void TearDown() override {
		local.EndRedirect();
		if (game != nullptr) {
			game->Shutdown();
		}
		// The engine's order: the declarations go while the module's code is still loaded.
		if (declsStarted) {
			declManagerLocal.Shutdown();
		}
		if (game != nullptr) {
			game->ShutdownAfterDecls();
		}
		local.UnloadGameDLL();
		moduleFileSystem.Shutdown(false);
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		declManager = savedDeclManager;
		vuzAllocDeclEffect = savedEffectAllocator;
		kaFileSystemLocal::fs_game.SetString(savedGame.c_str());
		kaFileSystemLocal::fs_game_base.SetString(savedGameBase.c_str());
		fs::current_path(savedCwd);
	}

	ScopedTempDir tmp{"remount"};
	// The install roots hold small packs of their own.
	ScopedContentPackTables contentPacks;
	ScopedConsoleSystems console;
	ModuleFileSystem moduleFileSystem;
	kaCommonLocal local;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaDeclManager *savedDeclManager = nullptr;
	kaDecl *(*savedEffectAllocator)() = nullptr;
	std::string savedGame;
	std::string savedGameBase;
	bool declsStarted = false;
	fs::path savedCwd;
	char buffer[256];
};

TEST_F(CampaignRemountTest, SwitchesFoldersAndReloadsTheSinglePlayerModule) {
	// Into the add-on campaign.
	ASSERT_TRUE(local.RemountCampaign("tzxbase", ""));
	local.EndRedirect();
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

int imageReloads = 0;
void CountImageReload(const kaCmdArgs &) {
	imageReloads++;
}

// Images live on the graphics device: a render system without one, as the server's, has none to
// reload, while one with a device is asked to.
TEST_F(CampaignRemountTest, ImagesReloadOnlyWithAGraphicsDevice) {
	class DeviceRenderSystem : public NullRenderSystem {
	public:
		bool IsOpenGLRunning() const override { return deviceUp; }
		bool deviceUp = false;
	};
	DeviceRenderSystem render;
	kaRenderSystem *savedRender = renderSystem;
	renderSystem = &render;
	cmdSystem->AddCommand("reloadImages", CountImageReload, 0, "counts");
	for (const bool deviceUp : {false, true}) {
		SCOPED_TRACE(deviceUp ? "device" : "no device");
		render.deviceUp = deviceUp;
		imageReloads = 0;
		ASSERT_TRUE(local.RemountCampaign(deviceUp ? "basevlq" : "tzxbase", ""));
		EXPECT_EQ(imageReloads, deviceUp ? 1 : 0);
	}
	cmdSystem->RemoveCommand("reloadImages");
	renderSystem = savedRender;
}

TEST_F(CampaignRemountTest, AModuleThatCannotStartTellsTheCallerToReload) {
	moduleFileSystem.modulePath = std::string(VELMOR_BINARY_DIR) + "/src/apps/fault_init_throw/game-mp_x64.so";
	EXPECT_FALSE(local.RemountCampaign("tzxbase", ""));
	local.EndRedirect();
	EXPECT_NE(redirected.find("WARNING: ^1The campaign switch to 'tzxbase' failed in phase 'game->Init()' (game: game_mp "
	                          "cannot start); reloading the engine to finish it\n"),
	          std::string::npos)
	    << redirected;
	EXPECT_EQ(redirected.find("CAMPAIGN_SWITCH end"), std::string::npos) << redirected;
}

// Two campaigns of a scratch install, played as mods over a base game folder that holds no
// declarations, so every count below is the fixtures' own.
class CampaignRemountDeclsTest : public CampaignRemountTest {
protected:
	void SetUp() override {
		const std::string install = tmp.Path() + "/install";
		// The base path must hold the base game's first archive; the demo's holds no declarations.
		fs::create_directories(install + "/tzbase");
		fs::copy_file(std::string(VELMOR_BINARY_DIR) + "/demo/tzbase/pak001.pk4", install + "/tzbase/pak001.pk4");
		tmp.Write("install/basevlq/default.cfg", "// nothing to set\n");
		WriteRuntimeManifest(tmp, "install/basevlq");
		tmp.Write("install/campa/mod.json", ModManifestJson("Campaign A"));
		tmp.Write("install/campb/mod.json", ModManifestJson("Campaign B"));
		tmp.Write("install/campa/materials/a.mtr", "shared { diffusemap a }\nonlyold { }\n");
		tmp.Write("install/campa/def/a.def", "modelDef model_a { mesh a }\nentityDef ent_a { }\n");
		tmp.Write("install/campb/materials/b.mtr", "shared { diffusemap b }\nonlynew { }\n");
		tmp.Write("install/campb/def/b.def", "modelDef model_a { mesh b }\n");
		Start(install, "campa", true);
	}

	// What the common object and the declarations (which print through the global common) said.
	std::string Switch(const char *campaign) {
		redirected.clear();
		Common().Clear();
		local.BeginRedirect(buffer, sizeof(buffer), CollectRedirect);
		EXPECT_TRUE(local.RemountCampaign(campaign, ""));
		local.EndRedirect();
		return redirected + Common().Output();
	}

	static const char *Kept(const kaDecl *decl) { return KeptText(decl); }
	// Constructed before SetUp starts the declarations: their materials keep their texts.
	ScopedTextKeepingMaterials keptMaterials;
};

TEST_F(CampaignRemountDeclsTest, DeclarationsFollowTheCampaignBackAndForth) {
	constexpr declType_t DECL_MODELDEF = 5;
	declManager->BeginLevelLoad();
	const kaDecl *shared = declManager->FindType(DECL_MATERIAL, "shared");
	const kaDecl *onlyOld = declManager->FindType(DECL_MATERIAL, "onlyold");
	ASSERT_NE(declManager->FindType(DECL_MODELDEF, "model_a"), nullptr);
	declManager->EndLevelLoad();
	ASSERT_STREQ(Kept(shared), "{ diffusemap a }");

	std::string out = Switch("campb");
	EXPECT_NE(out.find("Decls remounted: 3 defined by 2 files, 2 no longer defined; 2 in use parsed again\n"),
	          std::string::npos)
	    << out;
	EXPECT_NE(out.find("CAMPAIGN_SWITCH end to=campb "), std::string::npos) << out;
	EXPECT_EQ(declManager->FindType(DECL_MATERIAL, "shared"), shared);
	EXPECT_STREQ(Kept(shared), "{ diffusemap b }");
	// No file defines it any more: it is made from its built-in text.
	EXPECT_EQ(onlyOld->GetState(), DECL_STATE_PARSED);
	EXPECT_EQ(declManager->FindType(DECL_MATERIAL, "onlyold", false), nullptr);
	EXPECT_EQ(declManager->FindType(DECL_ENTITYDEF, "ent_a", false), nullptr);
	// The object of the module's type comes from the module loaded now.
	const kaDecl *model = declManager->FindType(DECL_MODELDEF, "model_a");
	ASSERT_NE(model, nullptr);
	EXPECT_STREQ(Kept(model), "{ mesh b }");

	out = Switch("campa");
	EXPECT_NE(out.find("Decls remounted: 4 defined by 2 files, 1 no longer defined; 2 in use parsed again\n"),
	          std::string::npos)
	    << out;
	EXPECT_EQ(declManager->FindType(DECL_MATERIAL, "onlyold", false), onlyOld);
	EXPECT_EQ(onlyOld->GetState(), DECL_STATE_PARSED);
	EXPECT_STREQ(Kept(shared), "{ diffusemap a }");
	EXPECT_NE(declManager->FindType(DECL_ENTITYDEF, "ent_a", false), nullptr);
	EXPECT_EQ(declManager->FindType(DECL_MATERIAL, "onlynew", false), nullptr);
	model = declManager->FindType(DECL_MODELDEF, "model_a");
	ASSERT_NE(model, nullptr);
	EXPECT_STREQ(Kept(model), "{ mesh a }");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
