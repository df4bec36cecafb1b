// Add-on packs staged for the maps named on the start-up command line, and the add-on campaign's
// content root and completeness, over real install trees with archives written by Python's zipfile.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/common/CommonStartup.h"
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

// Builds small install trees in a temporary folder and checks how add-on packs are staged for
// start-up maps, how dependencies between packs are followed, and whether the campaign's files are
// complete. The staging tests start the global fileSystemLocal through StartWith and search its
// printed output for exact lines. The dependency tests instead link hand-made packs into a file
// system of their own and call FollowAddonDependencies directly. The campaign tests ask the global
// file system for its content info over files laid out for each case. The console variables and
// the command line are shared by the whole process, so SetUp fills them in again for each test.
class AddonFilesTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// With an empty temporary path, the names below would become /root and /save at the top of
		// the real disk.
		ASSERT_FALSE(tmp.Path().empty());
		root = tmp.Path() + "/root";
		save = tmp.Path() + "/save";
		discovery.emplace(tmp.Path());
		kaFileSystemLocal::fs_basepath.SetString(root.c_str());
		kaFileSystemLocal::fs_savepath.SetString(save.c_str());
		// Variables that a test does not use are emptied as well, since they are static and would
		// keep a value set by an earlier test.
		kaFileSystemLocal::fs_cachepath.SetString("");
		kaFileSystemLocal::fs_cdpath.SetString((tmp.Path() + "/cwd").c_str());
		kaFileSystemLocal::fs_game.SetString("basevlq");
		kaFileSystemLocal::fs_game_base.SetString("");
		kaFileSystemLocal::fs_emberfallpath.SetString("");
		kaFileSystemLocal::fs_searchAddons.SetBool(false);
		Pak("root/tzbase/pak001.pk4", {"a.txt=a"});
		tmp.Write("save/basevlq/default.cfg", "bind x y");
		WriteRuntimeManifest(tmp, "save/basevlq");
	}

	void TearDown() override {
		// This also runs for tests that never started the file system and for those that already
		// shut it down, so Shutdown has to accept both.
		fileSystemLocal.Shutdown(false);
		Com_ClearCommandLine();
		kaFileSystemLocal::fs_searchAddons.SetBool(false);
		kaFileSystemLocal::fs_emberfallpath.SetString("");
		discovery.reset();
	}

	void Pak(const std::string &relative, const std::vector<std::string> &members) {
		WriteTestPak(tmp.Path() + "/" + relative, members);
	}

	// Starts the file system as the program would with these arguments after its name.
	void StartWith(const std::vector<const char *> &args) {
		// The command line must be parsed before Init, which picks add-on packs for the maps named
		// there. Clearing the messages in between leaves just what Init prints.
		Com_ParseCommandLine(static_cast<int>(args.size()), args.data());
		Common().Clear();
		fileSystemLocal.Init();
	}

	// Searches the search chain first and then the add-on list, so callers can find a pack without
	// knowing where staging put it. The file name must match exactly, without its folders, and
	// nodes that hold no pack are skipped. The pack stays owned by the file system.
	const pack_t *PackNamed(const std::string &file) const {
		for (const searchNode_t *chain : {fileSystemLocal.GetSearchChain(), fileSystemLocal.GetAddonPackChain()}) {
			for (const searchNode_t *node = chain; node != nullptr; node = node->next) {
				if (node->pack != nullptr && fs::path(node->pack->osPath.c_str()).filename() == file) {
					return node->pack;
				}
			}
		}
		return nullptr;
	}

	bool Printed(const std::string &text) { return Common().Output().find(text) != std::string::npos; }

	// Builds the line expected for a pack, taking the checksum from the loaded pack so that none
	// has to be written into the tests. The format takes the path, then the checksum, then
	// optionally the map. Without a third placeholder the map argument is ignored; with one, map
	// must not be null. The path is put together as root/basevlq/file, so this works just for
	// packs in that folder.
	std::string Line(const char *format, const std::string &file, const char *map = nullptr) {
		const pack_t *pak = PackNamed(file);
		EXPECT_NE(pak, nullptr) << file;
		char line[1024];
		snprintf(line, sizeof(line), format, (root + "/basevlq/" + file).c_str(), pak != nullptr ? pak->checksum : 0,
		         map);
		return line;
	}

	ScopedTempDir tmp{"addons"};
	// The install roots hold small packs of their own.
	ScopedContentPackTables contentPacks;
	ScopedConsoleSystems console;
	std::string root;
	std::string save;
	// Optional, so that SetUp can build it once the temporary path is known to be usable and
	// TearDown can end it before the other members are destroyed.
	std::optional<ScopedInstallDiscovery> discovery;
};

// zz_file holds its map as an archive member, while zz_decl merely declares one in addon.conf;
// both count as providing it. All four archives are checked for each row, so a pack queued without
// reason fails just like one left out.
TEST_F(AddonFilesTest, StartUpMapsQueueTheAddonPacksThatProvideThem) {
	Pak("root/basevlq/zz_file.pk4", {"addon.conf=addonDef { }", "maps/Game/Alpha.map=alpha"});
	Pak("root/basevlq/zz_decl.pk4",
	    {"addon.conf=addonDef { }\nmapDef \"maps/game/beta.map\" { \"name\" \"Beta\" }", "b.txt=b"});
	Pak("root/basevlq/zz_spawn.pk4", {"addon.conf=addonDef { }", "maps/served.map=s"});
	Pak("root/basevlq/zz_unused.pk4", {"addon.conf=addonDef { }", "maps/other.map=o"});
	// Commands are taken in order. In the fourth row the bare spawnServer uses the si_map value
	// set before it, giving maps/served.map, and the second one uses its own argument. In the
	// fifth row si_map is set after spawnServer, so nothing is queued.
	const struct {
		std::vector<const char *> args;
		std::vector<std::pair<const char *, const char *>> queued; // archive, the map it was queued for
	} cases[] = {
		// A quoted, upper-case reference without folder or extension; other commands name no map.
		{{"+MAP", "\"GAME\\ALPHA\"", "+exec", "maps/other.map"}, {{"zz_file.pk4", "maps/game/alpha.map"}}},
		// A reference followed by a further word.
		{{"+map", "game/alpha.map 2"}, {{"zz_file.pk4", "maps/game/alpha.map"}}},
		{{"+devmap", "game/beta.map", "+testmap", "maps/game/beta"}, {{"zz_decl.pk4", "maps/game/beta.map"}}},
		// The server map remembered from an earlier "set" line; spawnServer with its own argument.
		{{"+set", "si_map", "served", "+spawnServer", "+spawnServer", "game/alpha"},
		 {{"zz_file.pk4", "maps/game/alpha.map"}, {"zz_spawn.pk4", "maps/served.map"}}},
		{{"+spawnServer", "+set", "si_map", "served", "+velmor_startSingleplayer"}, {}},
		{{"+map", "nowhere"}, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + std::string(" ") + c.args[1]);
		StartWith(c.args);
		for (const char *file : {"zz_file.pk4", "zz_decl.pk4", "zz_spawn.pk4", "zz_unused.pk4"}) {
			// Ends as the map this archive should be queued for in this row, or stays null if it
			// should remain on the add-on list.
			const char *map = nullptr;
			for (const auto &[queuedFile, queuedMap] : c.queued) {
				map = std::string(queuedFile) == file ? queuedMap : map;
			}
			// This format stops before the map name, so for an archive that should not be queued
			// it catches a queue line for any map. The full line below then pins down which map it
			// was.
			EXPECT_EQ(Printed(Line("Queued addon pk4 %s with checksum 0x%x for startup map ", file)), map != nullptr)
			    << file;
			if (map != nullptr) {
				EXPECT_TRUE(Printed(Line("Queued addon pk4 %s with checksum 0x%x for startup map %s\n", file, map)));
			}
			// Queueing has to take effect within the same Init: a queued pack is reported on the
			// search list and the others on the add-on list.
			const char *where = map != nullptr ? "is on the search list" : "is on addon list";
			EXPECT_TRUE(Printed(Line((std::string("Addon pk4 %s with checksum 0x%x ") + where + "\n").c_str(), file)))
			    << file << "\n" << Common().Output();
		}
		// Comes after the checks, because Line needs the loaded packs. The next row then starts
		// without packs staged for this one.
		fileSystemLocal.Shutdown(false);
	}
}

// Packs that name each other: following one marks both searched, and the walk ends.
TEST_F(AddonFilesTest, DependencyCyclesEndAndUnknownPacksAreOnlyNamed) {
	kaFileSystemLocal local;
	// Makes a pack with its own definition and links it through a new node into the search chain
	// or the add-on list. The returned pointer is used only before ClearSearchChain.
	const auto addPack = [&](const char *name, uint32_t checksum, std::vector<uint32_t> depends, bool onChain) {
		pack_t *pak = new pack_t;
		pak->osPath = name;
		pak->checksum = checksum;
		pak->isAddon = true;
		pak->addonInfo = new addonDefinition_t;
		for (uint32_t wanted : depends) {
			pak->addonInfo->depends.Append(static_cast<int>(wanted));
		}
		searchNode_t *node = new searchNode_t;
		node->pack = pak;
		onChain ? local.AppendSearchNode(node) : local.AppendAddonPackNode(node);
		return pak;
	};
	// one needs two and the absent 0x99, two needs one and three, and three needs two. That makes
	// two loops, one-two and two-three, while nothing depends on spare.
	pack_t *one = addPack("one.pk4", 0x11, {0x22, 0x99}, true);
	pack_t *two = addPack("two.pk4", 0x22, {0x11, 0x33}, false);
	pack_t *three = addPack("three.pk4", 0x33, {0x22}, false);
	pack_t *spare = addPack("spare.pk4", 0x44, {}, false);
	local.pendingAddonChecksums.Append(0x33);
	local.pendingAddonChecksums.Append(0x44);
	// The starting pack counts as already searched, so two's dependency on it must print nothing;
	// the check for "depends on pak one.pk4" below relies on this.
	one->addonSearched = true;

	local.FollowAddonDependencies(one);

	EXPECT_TRUE(two->addonSearched);
	EXPECT_TRUE(three->addonSearched);
	EXPECT_FALSE(spare->addonSearched);
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Addon pk4 one.pk4 0x11 depends on pak two.pk4 0x22, will be searched\n"), std::string::npos);
	EXPECT_NE(out.find("Addon pk4 two.pk4 0x22 depends on pak three.pk4 0x33, will be searched\n"), std::string::npos);
	EXPECT_NE(out.find("Addon pk4 one.pk4 0x11 depends on unknown pak 0x99\n"), std::string::npos);
	EXPECT_EQ(out.find("depends on pak one.pk4"), std::string::npos) << out;
	// A pack the walk marks leaves the restart list.
	ASSERT_EQ(local.pendingAddonChecksums.Num(), 1);
	// 0x33 left the list when the walk reached three, and 0x44 stays because nothing led to spare.
	EXPECT_EQ(local.pendingAddonChecksums[0], 0x44u);
	local.ClearSearchChain();
}

// An add-on naming a flood of packs that are not there names a few and counts the rest, and the
// walk still reaches the known pack listed after them.
TEST_F(AddonFilesTest, UnknownDependenciesAreNamedUpToABoundAndCounted) {
	// Up to eight unknown packs are named and the rest are summed up in one line: 9 gives 8 names
	// and a count of 1, and 300000 gives a count of 300000 - 8 = 299992. With eight or fewer there
	// is no count line.
	const struct {
		int unknown;
		int named;
		const char *rest; // the count line, or none
	} cases[] = {
	    {1, 1, nullptr},
	    {8, 8, nullptr},
	    {9, 8, "Addon pk4 big.pk4 0x11 depends on 1 more unknown paks\n"},
	    {300000, 8, "Addon pk4 big.pk4 0x11 depends on 299992 more unknown paks\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.unknown);
		Common().Clear();
		kaFileSystemLocal local;
		pack_t *big = new pack_t;
		big->osPath = "big.pk4";
		big->checksum = 0x11;
		big->isAddon = true;
		std::string conf = "addonDef {";
		for (int i = 0; i < c.unknown; i++) {
			char word[16];
			// Numbering from 0x1000 keeps the made-up checksums clear of 0x11 and 0x22. The
			// largest is 0x1000 + 299999 = 0x4a3df, which with space, quotes and terminating zero
			// takes 9 of the 16 bytes.
			snprintf(word, sizeof(word), " \"%x\"", 0x1000 + i);
			conf += word;
		}
		// The one known dependency goes last, so it is reached only if the walk carries on after
		// it has stopped naming unknown packs.
		conf += " \"0x22\" }";
		big->addonInfo = ParseAddonDef(conf.c_str(), static_cast<int>(conf.size()));
		ASSERT_NE(big->addonInfo, nullptr);
		// Shows that the parser kept the whole list, so a shortened output below must come from
		// the walk.
		ASSERT_EQ(big->addonInfo->depends.Num(), c.unknown + 1);
		pack_t *known = new pack_t;
		known->osPath = "known.pk4";
		known->checksum = 0x22;
		known->isAddon = true;
		for (pack_t *pak : {big, known}) {
			searchNode_t *node = new searchNode_t;
			node->pack = pak;
			local.AppendAddonPackNode(node);
		}

		local.FollowAddonDependencies(big);

		const std::string out = Common().Output();
		int named = 0;
		// Counts the lines that name a pack. The summary line is not counted, because its number
		// and "more" stand between "on" and "unknown".
		for (size_t at = out.find("depends on unknown pak"); at != std::string::npos;
		     at = out.find("depends on unknown pak", at + 1)) {
			named++;
		}
		EXPECT_EQ(named, c.named);
		EXPECT_NE(out.find("Addon pk4 big.pk4 0x11 depends on unknown pak 0x1000\n"), std::string::npos);
		if (c.rest != nullptr) {
			EXPECT_NE(out.find(c.rest), std::string::npos);
		} else {
			EXPECT_EQ(out.find("more unknown"), std::string::npos);
		}
		EXPECT_TRUE(known->addonSearched);
		EXPECT_NE(out.find("Addon pk4 big.pk4 0x11 depends on pak known.pk4 0x22, will be searched\n"), std::string::npos);
		local.ClearSearchChain();
	}
}

// With fs_searchAddons on, add-on packs go straight to the search list, including the one that
// holds the requested map. Nothing is queued and the add-on list stays empty.
TEST_F(AddonFilesTest, SearchingEveryAddonStagesNothing) {
	Pak("root/basevlq/zz_file.pk4", {"addon.conf=addonDef { }", "maps/alpha.map=alpha"});
	Pak("root/basevlq/zz_other.pk4", {"addon.conf=addonDef { }", "maps/other.map=o"});
	kaFileSystemLocal::fs_searchAddons.SetBool(true);

	StartWith({"+map", "alpha"});

	EXPECT_FALSE(Printed("Queued addon pk4"));
	for (const char *file : {"zz_file.pk4", "zz_other.pk4"}) {
		EXPECT_TRUE(Printed(Line("Addon pk4 %s with checksum 0x%x is on the search list\n", file))) << file;
	}
	EXPECT_EQ(fileSystemLocal.GetAddonPackChain(), nullptr);
}

TEST_F(AddonFilesTest, EmberfallRootIsTheParentOfATzxbaseFolder) {
	const struct {
		const char *value;
		const char *root;
	} cases[] = {
		{"", ""},
		{"/games/emberfall/tzxbase", "/games/emberfall"},
		{"/games/emberfall/TZXBase//", "/games/emberfall"},
		{"C:\\Games\\Emberfall\\tzxbase\\", "C:/Games/Emberfall"},
		{"/games/emberfall/", "/games/emberfall"},
		{"/games/tzxbase2", "/games/tzxbase2"},
		{"tzxbase", ""},
	};
	for (const auto &c : cases) {
		kaFileSystemLocal::fs_emberfallpath.SetString(c.value);
		EXPECT_STREQ(FS_EmberfallRoot().c_str(), c.root) << c.value;
	}
}

// These tests never call StartWith: the content check finds its roots from the path variables, so
// placing files and calling Info is enough.
class EmberfallContentTest : public AddonFilesTest {
protected:
	// The 43 files a complete campaign has, in the order the check names them.
	static std::vector<std::string> RequiredFiles() {
		// Four single files and three for each of thirteen maps: 4 + 13 * 3 = 43. The order must
		// be kept, as one test joins this list and compares it with the complete missing text.
		std::vector<std::string> files{"def/tzxdamage.def", "def/weapons/spikegun.def", "scripts/main.script",
		                               "scripts/events.script"};
		for (const char *map : {"m01_zizididad_trench1", "m01_zizididad_trench2", "m02_trianfac", "m03_airassault",
		                        "m04_prison", "m05_bio", "m06_mcc", "m06_mcc_invasion", "m07_race", "m07_race1",
		                        "m07_race2", "m08_cryofac", "m09_valkaryne"}) {
			for (const char *extension : {".map", ".proc", ".cm"}) {
				files.push_back(std::string("maps/game/") + map + extension);
			}
		}
		return files;
	}

	// Every required file as a loose file under <relativeRoot>/tzxbase, some with other contents.
	void InstallLoose(const std::string &relativeRoot, const std::vector<std::pair<std::string, std::string>> &except) {
		for (const std::string &file : RequiredFiles()) {
			std::string contents = "x";
			for (const auto &[name, replacement] : except) {
				// Names in except must be spelled exactly as in RequiredFiles, since one that
				// matches nothing is silently ignored. An empty replacement creates a file of zero
				// length.
				contents = name == file ? replacement : contents;
			}
			tmp.Write(relativeRoot + "/tzxbase/" + file, contents);
		}
	}

	emberfallContentInfo_t Info() {
		// Tests add and remove files between calls, and a directory listing kept from before would
		// hide the change.
		fileSystemLocal.ClearDirCache();
		return fileSystemLocal.GetEmberfallContentInfo();
	}
};

TEST_F(EmberfallContentTest, NothingInstalledIsAbsentAndNamesEveryFile) {
	const emberfallContentInfo_t info = Info();
	EXPECT_FALSE(info.present);
	EXPECT_FALSE(info.complete);
	std::string all;
	for (const std::string &file : RequiredFiles()) {
		all += (all.empty() ? "" : ", ") + file;
	}
	EXPECT_EQ(info.missing.c_str(), all);
}

// A file of zero length counts as missing although it exists. The other 42 files keep present
// true, so present and complete can differ.
TEST_F(EmberfallContentTest, AnEmptyCollisionFileLeavesTheCampaignIncomplete) {
	InstallLoose("root", {{"maps/game/m04_prison.cm", ""}});
	emberfallContentInfo_t info = Info();
	EXPECT_TRUE(info.present);
	EXPECT_FALSE(info.complete);
	EXPECT_STREQ(info.missing.c_str(), "maps/game/m04_prison.cm");

	// Case-correct resolution finds a file whose name differs in case.
	fs::remove(root + "/tzxbase/maps/game/m04_prison.cm");
	tmp.Write("root/tzxbase/maps/game/M04_Prison.CM", "cm");
	info = Info();
	EXPECT_TRUE(info.complete) << info.missing.c_str();
	EXPECT_STREQ(info.missing.c_str(), "");
}

// The campaign root gets everything except m09_valkaryne.cm, so each row turns on that one file.
// The first copy found decides, even if it is empty and a full one lies further on.
TEST_F(EmberfallContentTest, LaterRootsAndLaterArchivesAreAskedFirst) {
	const std::string emberfall = tmp.Path() + "/emberfall";
	kaFileSystemLocal::fs_emberfallpath.SetString((emberfall + "/tzxbase/").c_str());
	const std::string cm = "maps/game/m09_valkaryne.cm";
	// With an empty pak0 and a full pak1 the campaign is complete, because pak1 is asked first.
	// With the contents swapped, the empty pak1 decides and it is incomplete.
	const struct {
		const char *label;
		std::vector<std::pair<std::string, std::string>> files; // relative path below tmp, contents
		std::vector<std::pair<std::string, std::vector<std::string>>> paks;
		bool complete;
	} cases[] = {
		// The campaign root comes after the base root: its copy decides.
		{"empty in base, full in the campaign root", {{"root/tzxbase/" + cm, ""}, {"emberfall/tzxbase/" + cm, "c"}}, {},
		 true},
		{"full in base, empty in the campaign root", {{"root/tzxbase/" + cm, "c"}, {"emberfall/tzxbase/" + cm, ""}}, {},
		 false},
		// The save root is always asked last.
		{"empty in save, full in base", {{"save/tzxbase/" + cm, ""}, {"root/tzxbase/" + cm, "c"}}, {}, true},
		// Within a root the loose file, then the archives from the last loaded back.
		{"empty loose file before a full archive", {{"root/tzxbase/" + cm, ""}},
		 {{"root/tzxbase/pak1.pk4", {cm + "=c"}}}, false},
		{"full pak1 after an empty pak0", {}, {{"root/tzxbase/pak0.pk4", {cm + "="}}, {"root/tzxbase/pak1.pk4", {cm + "=c"}}},
		 true},
		{"empty pak1 after a full pak0", {}, {{"root/tzxbase/pak0.pk4", {cm + "=c"}}, {"root/tzxbase/pak1.pk4", {cm + "="}}},
		 false},
		{"member name in another case", {}, {{"root/tzxbase/zz.pk4", {"MAPS/Game/M09_Valkaryne.cm=c"}}}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		// All three folders are wiped, because a copy left by an earlier row could decide this
		// one.
		for (const char *dir : {"root/tzxbase", "save/tzxbase", "emberfall/tzxbase"}) {
			fs::remove_all(tmp.Path() + "/" + dir);
		}
		InstallLoose("emberfall", {});
		// The removal has to come before the row's own files are written, since some rows put this
		// same file back in the same folder.
		fs::remove(emberfall + "/tzxbase/" + cm);
		for (const auto &[file, contents] : c.files) {
			tmp.Write(file, contents);
		}
		for (const auto &[pak, members] : c.paks) {
			Pak(pak, members);
		}
		const emberfallContentInfo_t info = Info();
		EXPECT_TRUE(info.present);
		EXPECT_EQ(info.complete, c.complete);
		EXPECT_STREQ(info.missing.c_str(), c.complete ? "" : cm.c_str());
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
