// Start-up of the file system over real install trees: the order archives and folders enter the
// search chain, the skips, the settled roots, the pure restart order, add-on packs kept across a
// restart and the dedicated-server context. Archives are written by Python's zipfile; their
// checksums come from the openssl command's MD4.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/DedicatedServer.h"
#include "support/ConsoleSystems.h"
#include "support/ContentPackTables.h"
#include "support/FakeCommon.h"
#include "support/InstallDiscovery.h"
#include "support/ModManifest.h"
#include "support/TempDir.h"
#include "support/TestPak.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

class StartupTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		root = tmp.Path() + "/root";
		save = tmp.Path() + "/save";
		cwd = tmp.Path() + "/cwd";
		discovery.emplace(tmp.Path());
		kaFileSystemLocal::fs_basepath.SetString(root.c_str());
		kaFileSystemLocal::fs_savepath.SetString(save.c_str());
		WriteRuntimeManifest(tmp, "save/basevlq");
	}

	void TearDown() override {
		fileSystemLocal.Shutdown(false);
		Com_SetDedicatedServer(false);
		discovery.reset();
	}

	// Writes an archive below the temporary folder; returns its checksum.
	uint32_t Pak(const std::string &relative, const std::vector<std::string> &members) {
		return WriteTestPak(tmp.Path() + "/" + relative, members);
	}

	// The smallest install: the base game's first archive and the runtime config.
	void MinimalInstall() {
		Pak("root/tzbase/pak001.pk4", {"a.txt=a"});
		tmp.Write("save/basevlq/default.cfg", "bind x y");
	}

	// The lines the "path" command prints, up to the game-module line.
	std::vector<std::string> PathLines() {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "path");
		std::vector<std::string> lines;
		std::istringstream in(Common().Output());
		std::string line;
		while (std::getline(in, line) && line.rfind("game DLL", 0) != 0) {
			lines.push_back(line);
		}
		return lines;
	}

	bool Printed(const std::string &text) const {
		return scoped.fake.Output().find(text) != std::string::npos;
	}

	bool Warned(const std::string &text) const { return scoped.fake.Warned(text); }

	ScopedTempDir tmp{"startup"};
	// The install roots hold small packs of their own.
	ScopedContentPackTables contentPacks;
	ScopedConsoleSystems console;
	std::string root;
	std::string save;
	std::string cwd;
	std::optional<ScopedInstallDiscovery> discovery;
};

TEST_F(StartupTest, NumberedArchivesLoadByDigitsThenNumberAndListInReverse) {
	std::map<std::string, uint32_t> sums;
	for (const char *name : {"pak001", "pak0", "pak2", "pak10", "zpak_english"}) {
		sums[root + "/tzbase/" + name + ".pk4"] = Pak(std::string("root/tzbase/") + name + ".pk4",
		                                              {std::string("maps/") + name + ".map=" + name, "x=1"});
	}
	sums[root + "/basevlq/pak0.pk4"] = Pak("root/basevlq/pak0.pk4", {"default.cfg=bind"});

	fileSystemLocal.Init();

	for (const auto &[path, sum] : sums) {
		char line[1024];
		snprintf(line, sizeof(line), "Loaded pk4 %s with checksum 0x%x\n", path.c_str(), sum);
		EXPECT_TRUE(Printed(line)) << line;
	}
	// Loaded in the order pak001, pak10, pak0, pak2, zpak_english.
	const std::string out = Common().Output();
	EXPECT_LT(out.find("tzbase/pak001.pk4 with"), out.find("tzbase/pak10.pk4 with"));
	EXPECT_LT(out.find("tzbase/pak10.pk4 with"), out.find("tzbase/pak0.pk4 with"));
	EXPECT_LT(out.find("tzbase/pak0.pk4 with"), out.find("tzbase/pak2.pk4 with"));
	EXPECT_LT(out.find("tzbase/pak2.pk4 with"), out.find("tzbase/zpak_english.pk4 with"));

	const std::vector<std::string> expected = {
		"Current search path:",
		cwd + "/basevlq",
		root + "/basevlq",
		root + "/basevlq/pak0.pk4 (1 files)",
		save + "/basevlq",
		cwd + "/tzbase",
		root + "/tzbase",
		root + "/tzbase/zpak_english.pk4 (2 files)",
		root + "/tzbase/pak2.pk4 (2 files)",
		root + "/tzbase/pak0.pk4 (2 files)",
		root + "/tzbase/pak10.pk4 (2 files)",
		root + "/tzbase/pak001.pk4 (2 files)",
		save + "/tzbase",
	};
	EXPECT_EQ(PathLines(), expected);
	EXPECT_STREQ(fileSystemLocal.GetActiveGameDir(), "basevlq");
	EXPECT_TRUE(fileSystemLocal.IsInitialized());
}

TEST_F(StartupTest, SkipsGameBinariesOldRuntimePacksAndStrayContentPacks) {
	MinimalInstall();
	Pak("root/tzbase/game000.pk4", {"g=1"});
	Pak("root/tzbase/GameX86.pk4", {"g=2"});
	Pak("root/basevlq/game000.pk4", {"g=3"});
	Pak("root/basevlq/pak3.pk4", {"g=4"});
	Pak("root/basevlq/PAK1.pk4", {"g=5"});
	Pak("root/tzbase/pak5.pk4", {"velmor_defaults.cfg=1", "strings/english_velmor.lang=2"});

	fileSystemLocal.Init();

	const struct {
		const char *path;
		bool loaded;
	} cases[] = {
		{"/tzbase/game000.pk4", false}, {"/tzbase/GameX86.pk4", false}, {"/basevlq/game000.pk4", true},
		{"/basevlq/pak3.pk4", false},   {"/basevlq/PAK1.pk4", true},    {"/tzbase/pak5.pk4", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Printed("Loaded pk4 " + root + c.path + " with"), c.loaded) << c.path;
	}
	EXPECT_TRUE(Printed("Ignoring unneeded game binary pk4 " + root + "/tzbase/game000.pk4\n"));
	EXPECT_TRUE(Printed("Ignoring unneeded game binary pk4 " + root + "/tzbase/GameX86.pk4\n"));
	EXPECT_TRUE(Warned("Ignoring " + root + "/basevlq/pak3.pk4: this version of velMor does not use it."));
	EXPECT_TRUE(Warned("Ignoring " + root +
	                   "/tzbase/pak5.pk4: it is a copy of velMor's own content pack, which belongs only in the "
	                   "basevlq folder. It can be deleted."));
}

TEST_F(StartupTest, SettlesRootsAndMountsEqualRootsOnce) {
	MinimalInstall();
	kaFileSystemLocal::fs_game_base.SetString("RKXP");
	kaFileSystemLocal::fs_game.SetString("rkxp");

	fileSystemLocal.Init();

	EXPECT_STREQ(kaFileSystemLocal::fs_game.GetString(), "basevlq");
	EXPECT_STREQ(kaFileSystemLocal::fs_game_base.GetString(), "");
	EXPECT_STREQ(kaFileSystemLocal::fs_homepath.GetString(), save.c_str());
	EXPECT_STREQ(kaFileSystemLocal::fs_cachepath.GetString(), save.c_str());
	EXPECT_STREQ(kaFileSystemLocal::fs_cdpath.GetString(), cwd.c_str());
	EXPECT_FALSE(fileSystemLocal.RunningRKXP());
	EXPECT_FALSE(fileSystemLocal.HasRKXP());
	int saveRoots = 0;
	for (const std::string &line : PathLines()) {
		saveRoots += line == save + "/tzbase";
	}
	EXPECT_EQ(saveRoots, 1);
}

// A GUI's "set fs_savepath /elsewhere" once moved every later write; the roots are the ones the
// file system started with, and a changed cvar reaches them only through its restart. A name that
// is no root ("set fs_devpath /elsewhere" makes such a cvar) writes below the save root.
TEST_F(StartupTest, RootsStayFixedUntilTheFileSystemRestarts) {
	MinimalInstall();
	fileSystemLocal.Init();
	const std::string elsewhere = tmp.Path() + "/elsewhere";
	kaFileSystemLocal::fs_savepath.SetString(elsewhere.c_str());
	cvarSystem->SetCVarString("fs_devpath", elsewhere.c_str());
	for (const char *basePath : {"fs_savepath", "fs_devpath", "fs_cachepath", "no_such_root"}) {
		SCOPED_TRACE(basePath);
		kaFile *f = fileSystemLocal.OpenFileWrite("written.txt", basePath);
		ASSERT_NE(f, nullptr);
		fileSystemLocal.CloseFile(f);
		EXPECT_EQ(std::string(fileSystemLocal.RelativePathToOSPath("written.txt", basePath)),
		          save + "/basevlq/written.txt");
	}
	EXPECT_TRUE(fs::exists(save + "/basevlq/written.txt"));
	EXPECT_TRUE(fileSystemLocal.RemoveFileChecked("written.txt", "fs_devpath"));
	EXPECT_FALSE(fs::exists(save + "/basevlq/written.txt"));
	EXPECT_FALSE(fs::exists(elsewhere));

	fs::create_directories(elsewhere + "/basevlq");
	fs::copy_file(save + "/basevlq/default.cfg", elsewhere + "/basevlq/default.cfg");
	WriteRuntimeManifest(tmp, "elsewhere/basevlq");
	fileSystemLocal.Restart();
	EXPECT_EQ(std::string(fileSystemLocal.RelativePathToOSPath("written.txt")), elsewhere + "/basevlq/written.txt");
}

TEST_F(StartupTest, BasePathNamingTheGameFolderMountsItsRoot) {
	MinimalInstall();
	kaFileSystemLocal::fs_basepath.SetString((root + "/tzbase/").c_str());

	fileSystemLocal.Init();

	EXPECT_STREQ(kaFileSystemLocal::fs_basepath.GetString(), root.c_str());
	const std::vector<std::string> lines = PathLines();
	EXPECT_NE(std::find(lines.begin(), lines.end(), root + "/tzbase/pak001.pk4 (1 files)"), lines.end());
	for (const std::string &line : lines) {
		EXPECT_EQ(line.find("tzbase/tzbase"), std::string::npos) << line;
	}
}

// The demo the run command starts on is a real install: discovery accepts it and start-up reads
// its configuration from the runtime archive.
TEST_F(StartupTest, BuiltDemoIsAnInstall) {
	const std::string demo = std::string(VELMOR_BINARY_DIR) + "/demo";
	kaStr found;
	ASSERT_TRUE(FS_TryResolveBasePathCandidate(demo.c_str(), found));
	EXPECT_STREQ(found.c_str(), demo.c_str());
	kaFileSystemLocal::fs_basepath.SetString(demo.c_str());

	fileSystemLocal.Init();

	pack_t *config = nullptr;
	kaFile *f = fileSystemLocal.OpenFileReadFlags("default.cfg", FSFLAG_SEARCH_DIRS | FSFLAG_SEARCH_PAKS, &config);
	ASSERT_NE(f, nullptr);
	fileSystemLocal.CloseFile(f);
	ASSERT_NE(config, nullptr);
	EXPECT_EQ(std::string(config->osPath.c_str()), demo + "/basevlq/pak0.pk4");
}

TEST_F(StartupTest, EmptyBasePathIsDiscoveredThroughSteamLibraries) {
	const std::string library = tmp.Path() + "/library two";
	const std::string install = library + "/steamapps/common/Tharn 4";
	Pak("library two/steamapps/common/Tharn 4/tzbase/pak001.pk4", {"a=1"});
	tmp.Write("save/basevlq/default.cfg", "bind x y");
	fs::create_directories(tmp.Path() + "/empty library");
	setenv("VELMOR_STEAM_LIBRARY", (tmp.Path() + "/empty library").c_str(), 1);
	tmp.Write("home/.steam/steam/steamapps/libraryfolders.vdf",
	          "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + tmp.Path() +
	              "/nowhere\"\n\t}\n\t\"1\"\t\t\"" + library + "\"\n}\n");
	kaFileSystemLocal::fs_basepath.SetString("");

	fileSystemLocal.Init();

	EXPECT_TRUE(Printed("Auto-detected fs_basepath: " + install + "\n"));
	EXPECT_STREQ(kaFileSystemLocal::fs_basepath.GetString(), install.c_str());
	EXPECT_TRUE(Printed("Loaded pk4 " + install + "/tzbase/pak001.pk4 with"));
}

TEST_F(StartupTest, BasePathWithoutTheGameWarnsBeforeDiscovery) {
	MinimalInstall();
	fs::create_directories(tmp.Path() + "/bogus");
	kaFileSystemLocal::fs_basepath.SetString((tmp.Path() + "/bogus").c_str());

	fileSystemLocal.Init();

	EXPECT_TRUE(Warned("fs_basepath '" + tmp.Path() + "/bogus' has no tzbase game files, auto-discovery will be "
	                                                  "attempted"));
	EXPECT_FALSE(Printed("Auto-detected fs_basepath"));
}

TEST_F(StartupTest, MissingDefaultConfigIsFatal) {
	Pak("root/tzbase/pak001.pk4", {"a=1"});
	try {
		fileSystemLocal.Init();
		FAIL() << "no fatal error";
	} catch (const kaFatalErrorForTest &e) {
		EXPECT_EQ(e.message, "velMor startup config 'default.cfg' could not be loaded.\n\nRebuild or reinstall velMor "
		                     "so 'basevlq/pak0.pk4' contains the runtime config files, and keep retail Tharn 4 media "
		                     "PK4s in 'tzbase'.");
	}
}

TEST_F(StartupTest, LooseFileHidesTheArchiveMemberAfterInit) {
	Pak("root/tzbase/pak001.pk4", {"a=1"});
	Pak("root/basevlq/pak0.pk4", {"default.cfg=packed", "maps/b.map=only in the archive"});
	tmp.Write("root/basevlq/default.cfg", "loose");

	fileSystemLocal.Init();

	for (const auto &[name, contents] : std::vector<std::pair<const char *, std::string>>{
	         {"default.cfg", "loose"}, {"/maps/b.map", "only in the archive"}}) {
		void *buffer = nullptr;
		const int length = fileSystemLocal.ReadFile(name, &buffer);
		ASSERT_EQ(length, static_cast<int>(contents.size())) << name;
		EXPECT_EQ(std::string(static_cast<char *>(buffer), static_cast<size_t>(length)), contents);
		fileSystemLocal.FreeFile(buffer);
	}
}

class StartupPureTest : public StartupTest {
protected:
	void SetUp() override {
		StartupTest::SetUp();
		MinimalInstall();
		for (const char *name : {"pak0", "pak2", "pak10"}) {
			sums[name] = Pak(std::string("root/tzbase/") + name + ".pk4", {std::string("f=") + name});
		}
		fileSystemLocal.Init();
	}

	std::map<std::string, uint32_t> sums;
};

TEST_F(StartupPureTest, RestartTakesTheServersOrder) {
	// The chain holds pak2 before pak0; the server wants pak0 first.
	fileSystemLocal.pendingPureChecksums.Append(sums["pak0"]);
	fileSystemLocal.pendingPureChecksums.Append(sums["pak2"]);
	fileSystemLocal.pendingGamePakChecksum = 0x1234;

	fileSystemLocal.Restart();

	ASSERT_EQ(fileSystemLocal.purePacks.Num(), 2);
	EXPECT_EQ(fileSystemLocal.purePacks[0]->osPath, (root + "/tzbase/pak0.pk4").c_str());
	EXPECT_EQ(fileSystemLocal.purePacks[1]->osPath, (root + "/tzbase/pak2.pk4").c_str());
	EXPECT_EQ(fileSystemLocal.gameModulePakChecksum, 0x1234u);
	const std::vector<std::string> lines = PathLines();
	const auto pak10 = std::find(lines.begin(), lines.end(), root + "/tzbase/pak10.pk4 (1 files)");
	ASSERT_NE(pak10, lines.end());
	EXPECT_EQ(*(pak10 + 1), "    not on the pure list");
	// pak2 was met too early and went to the end of the chain.
	EXPECT_EQ(lines[lines.size() - 2], root + "/tzbase/pak2.pk4 (1 files)");
	EXPECT_EQ(lines.back(), "    on the pure list");
}

TEST_F(StartupPureTest, RestartFailsWhenTheServerNamesAMissingPack) {
	struct pureCase_t {
		std::vector<uint32_t> list;
		const char *debugLine;
	};
	// The second list leaves two packs that only match later entries at the end of the chain; they
	// must not be moved round for ever.
	const pureCase_t cases[] = {
		{{0xdeadbeef, sums["pak0"]}, "found pure checksum"},
		{{0xdeadbeef, sums["pak0"], sums["pak2"]}, "0 pure paks - "},
	};
	for (const pureCase_t &c : cases) {
		fileSystemLocal.Shutdown(false);
		kaFileSystemLocal::fs_debug.SetInteger(1);
		for (uint32_t sum : c.list) {
			fileSystemLocal.pendingPureChecksums.Append(sum);
		}
		Common().Clear();
		EXPECT_THROW(fileSystemLocal.Startup(), kaFatalErrorForTest);
		ASSERT_EQ(Common().fatalErrors.size(), 1u);
		EXPECT_EQ(Common().fatalErrors[0], "Failed to restart with pure mode restrictions for server connect");
		EXPECT_TRUE(Printed(c.debugLine)) << c.debugLine;
		EXPECT_TRUE(Printed(std::to_string(c.list.size()) + " paks left - deadbeef ")) << Common().Output();
	}
}

TEST_F(StartupTest, AddonPacksStayOffTheChainUnlessAskedForAndSurviveARestart) {
	MinimalInstall();
	const uint32_t needed = Pak("root/tzbase/zz_needed.pk4", {"addon.conf=addonDef { }", "n=needed"});
	char conf[64];
	snprintf(conf, sizeof(conf), "addon.conf=addonDef { \"%x\" }", needed);
	const uint32_t wanted = Pak("root/tzbase/zz_wanted.pk4", {conf, "w=1"});
	const uint32_t other = Pak("root/tzbase/zz_other.pk4", {"addon.conf=addonDef { }", "o=other"});
	fileSystemLocal.pendingAddonChecksums.Append(wanted);

	fileSystemLocal.Init();

	char line[512];
	snprintf(line, sizeof(line), "Addon pk4 %s/tzbase/zz_other.pk4 with checksum 0x%x is on addon list\n",
	         root.c_str(), other);
	EXPECT_TRUE(Printed(line));
	for (const auto &[name, sum] : {std::pair{"zz_wanted", wanted}, std::pair{"zz_needed", needed}}) {
		snprintf(line, sizeof(line), "Addon pk4 %s/tzbase/%s.pk4 with checksum 0x%x is on the search list\n",
		         root.c_str(), name, sum);
		EXPECT_TRUE(Printed(line)) << line;
	}
	EXPECT_TRUE(Printed("depends on pak " + root + "/tzbase/zz_needed.pk4"));
	EXPECT_EQ(fileSystemLocal.pendingAddonChecksums.Num(), 0);
	EXPECT_EQ(fileSystemLocal.FindFile("w"), 1);
	EXPECT_EQ(fileSystemLocal.FindFile("o"), 2);

	Common().Clear();
	fileSystemLocal.Restart();

	for (const auto &[name, sum] : {std::pair{"zz_wanted", wanted}, std::pair{"zz_needed", needed}}) {
		snprintf(line, sizeof(line), "Preserving addon pk4 %s/tzbase/%s.pk4 with checksum 0x%x for reload\n",
		         root.c_str(), name, sum);
		EXPECT_TRUE(Printed(line)) << line;
	}
	EXPECT_TRUE(Printed("restarting filesystem with 2 addon pak file(s) to include\n"));
	EXPECT_EQ(fileSystemLocal.FindFile("w"), 1);
	EXPECT_EQ(fileSystemLocal.FindFile("n"), 1);
	EXPECT_EQ(fileSystemLocal.FindFile("o"), 2);
}

TEST_F(StartupTest, CampaignContextDecidesTheAddonCampaign) {
	MinimalInstall();
	WriteEmberfallCampaign(tmp, "save/tzxbase");
	struct contextCase_t {
		bool dedicated;
		const char *gameType;
		const char *game;
		const char *gameBase;
		const char *expectGame;
		const char *expectBase;
		bool emberfall;
	};
	const contextCase_t cases[] = {
		{true, "singleplayer", "basevlq", "tzxbase", "basevlq", "", false},
		{true, "singleplayer", "tzxbase", "", "basevlq", "", false},
		{false, "multiplayer", "tzxbase", "", "basevlq", "", false},
		{false, "singleplayer", "basevlq", "tzxbase", "tzxbase", "", true},
	};
	for (const contextCase_t &c : cases) {
		Com_SetDedicatedServer(c.dedicated);
		cvarSystem->SetCVarString("si_gameType", c.gameType);
		kaFileSystemLocal::fs_game.SetString(c.game);
		kaFileSystemLocal::fs_game_base.SetString(c.gameBase);
		Common().Clear();
		fileSystemLocal.Startup();
		EXPECT_STREQ(kaFileSystemLocal::fs_game.GetString(), c.expectGame) << c.dedicated << c.gameType;
		EXPECT_STREQ(kaFileSystemLocal::fs_game_base.GetString(), c.expectBase);
		EXPECT_EQ(kaFileSystemLocal::fs_emberfallActive.GetBool(), c.emberfall);
		EXPECT_EQ(Printed("The Emberfall mounted"), c.emberfall);
		// The dedicated server has no voice lines to miss.
		EXPECT_EQ(Warned("No recognized base Tharn 4 language media archive"), !c.dedicated);
		fileSystemLocal.Shutdown(false);
	}
}

TEST(StartupPakOrderTest, NumberedNamesAndLoadOrder) {
	const struct {
		const char *name;
		bool numbered;
		int number;
		int digits;
	} names[] = {
		{"pak0.pk4", true, 0, 1},
		{"some/dir\\PAK001.PK4", true, 1, 3},
		{"pak12345678.pk4", true, 1234567, 8},
		{"pak.pk4", false, 0, 0},
		{"pak1.pk4x", false, 0, 0},
		{"zpak1.pk4", false, 0, 0},
		{"", false, 0, 0},
		{nullptr, false, 0, 0},
	};
	for (const auto &c : names) {
		numberedPakName_t out;
		out.number = out.digits = 99;
		EXPECT_EQ(FS_ParseNumberedPakName(c.name, out), c.numbered) << (c.name ? c.name : "null");
		EXPECT_EQ(out.number, c.number);
		EXPECT_EQ(out.digits, c.digits);
	}

	kaList<kaStr> list;
	for (const char *name : {"zpak_english.pk4", "pak2.pk4", "pak10.pk4", "Pak0.pk4", "pak001.pk4", "abc.pk4",
	                         "pak022.pk4", "pak_x.pk4"}) {
		list.Append(name);
	}
	FS_SortPk4FilesForLoadOrder(list);
	std::vector<std::string> sorted;
	for (int i = 0; i < list.Num(); i++) {
		sorted.push_back(list[i].c_str());
	}
	EXPECT_EQ(sorted, (std::vector<std::string>{"abc.pk4", "pak001.pk4", "pak022.pk4", "pak10.pk4", "Pak0.pk4",
	                                            "pak2.pk4", "pak_x.pk4", "zpak_english.pk4"}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
