// Start-up with mods: the campaign a mod's manifest names decides what is mounted beneath it, and
// unusable game directories fall back with the reason.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/DedicatedServer.h"
#include "support/ConsoleSystems.h"
#include "support/ContentPackTables.h"
#include "support/FakeCommon.h"
#include "support/InstallDiscovery.h"
#include "support/ModManifest.h"
#include "support/TempDir.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Builds a small install and a save folder in a temporary directory and points the file system at
// them. The cvars and fileSystemLocal are shared by the whole process, so TearDown has to put them
// back for later tests.
class ModStartupTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		// Built here and not as a plain member, so that it starts only after the temporary path
		// has been checked.
		discovery.emplace(tmp.Path());
		kaFileSystemLocal::fs_basepath.SetString((tmp.Path() + "/root").c_str());
		kaFileSystemLocal::fs_savepath.SetString((tmp.Path() + "/save").c_str());
		// The base game's first archive makes the root an install.
		WriteTestPak(tmp.Path() + "/root/tzbase/pak001.pk4", {"a.txt=a"});
		tmp.Write("save/basevlq/default.cfg", "bind x y");
		WriteRuntimeManifest(tmp, "save/basevlq");
		WriteEmberfallCampaign(tmp, "root/tzxbase");
	}

	void TearDown() override {
		// Also covers a test that stopped between Startup and its own Shutdown.
		fileSystemLocal.Shutdown(false);
		Com_SetDedicatedServer(false);
		cvarSystem->SetCVarString("si_gameType", "");
		kaFileSystemLocal::fs_game.SetString("basevlq");
		kaFileSystemLocal::fs_game_base.SetString("");
		discovery.reset();
	}

	// Writes a mod folder with its mod.json. An empty campaign leaves the key out altogether,
	// which is a different case from an empty value.
	void Mod(const std::string &dir, const std::string &campaign) {
		std::string manifest = ModManifestJson(dir);
		if (!campaign.empty()) {
			// The last brace closes the object, so the text lands behind the final field and needs
			// its leading comma.
			manifest.insert(manifest.rfind('}'), ", \"campaign\": \"" + campaign + "\"\n");
		}
		tmp.Write("root/" + dir + "/mod.json", manifest);
	}

	// A notice may have been printed or raised as a warning; the cases do not distinguish, so both
	// places are searched.
	bool Said(const std::string &text) const {
		if (scoped.fake.Output().find(text) != std::string::npos) {
			return true;
		}
		for (const std::string &w : scoped.fake.warnings) {
			if (w.find(text) != std::string::npos) {
				return true;
			}
		}
		return false;
	}

	ScopedTempDir tmp{"modstart"};
	// The install roots hold small packs of their own.
	ScopedContentPackTables contentPacks;
	ScopedConsoleSystems console;
	std::optional<ScopedInstallDiscovery> discovery;
};

} // namespace

TEST_F(ModStartupTest, TheManifestsCampaignDecidesWhatIsMountedBeneathTheMod) {
	Mod("embermod", "Emberfall");
	Mod("tharnmod", "tharn4");
	Mod("plainmod", "");
	Mod("othermod", "");
	const struct {
		const char *gameType;
		const char *game;
		const char *gameBase;
		const char *expectBase;
		const char *notice; // printed, or empty for none
	} cases[] = {
		{"singleplayer", "embermod", "", "tzxbase",
		 "Mod 'embermod' plays over The Emberfall (mod.json campaign); mounting tzxbase beneath it\n"},
		{"multiplayer", "embermod", "", "", ""},
		{"singleplayer", "embermod", "othermod", "othermod",
		 "Mod 'embermod' asks for The Emberfall, but fs_game_base 'othermod' was set; keeping it"},
		{"singleplayer", "tharnmod", "tzxbase", "",
		 "Mod 'tharnmod' plays over Tharn 4 only (mod.json campaign); not mounting tzxbase\n"},
		{"singleplayer", "plainmod", "", "", ""},
		// A base the manifest check refuses is dropped with the reason.
		{"singleplayer", "plainmod", "nomod", "", "Ignoring fs_game_base 'nomod': missing mod.json"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.gameType) + " " + c.game + " " + c.gameBase);
		cvarSystem->SetCVarString("si_gameType", c.gameType);
		kaFileSystemLocal::fs_game.SetString(c.game);
		kaFileSystemLocal::fs_game_base.SetString(c.gameBase);
		// Messages of the previous case must go first, or Said would find them and the check for
		// silence would fail.
		Common().Clear();
		scoped.fake.warnings.clear();
		fileSystemLocal.Startup();
		EXPECT_STREQ(kaFileSystemLocal::fs_game.GetString(), c.game);
		EXPECT_STREQ(kaFileSystemLocal::fs_game_base.GetString(), c.expectBase);
		// The active flag has to follow the base that was really mounted, not the one the manifest
		// asked for.
		EXPECT_EQ(kaFileSystemLocal::fs_emberfallActive.GetBool(), std::string(c.expectBase) == "tzxbase");
		if (c.notice[0] != '\0') {
			EXPECT_TRUE(Said(c.notice)) << Common().Output();
		}
		// Campaign notices must appear exactly when expected. For "nomod" the notice is set but is
		// the "Ignoring" one, so the right side is false and neither campaign phrase may show up.
		EXPECT_EQ(Said("plays over") || Said("asks for"), c.notice[0] != '\0' && !Said("Ignoring"));
		// Each row must start from an unmounted file system, since Startup runs again with other
		// cvars.
		fileSystemLocal.Shutdown(false);
	}
}

}  // namespace VELMOR_FILE_SCOPE
