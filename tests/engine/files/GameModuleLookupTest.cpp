// The game-module lookup: the trusted folders and their order, the fall-back to the base folder, the
// refusal of unsafe fs_game values and of places outside the trusted folders, and what it records.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "lib/hash/MD4.h"
#include "platform/Sys.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The tests plant small module files under a temporary root, run the lookup over two trusted
// folders, and compare the returned path and the three record fields with what was planted. Most
// go through Find, which sets fs_game, loads the record and the output buffer with stale values,
// and returns the buffer as text. Place creates a candidate and returns its full path, so it can
// serve directly as the expected result. Where a search fails, falls back or is refused, the text
// captured by Common() is checked too, so it is cleared before the call.
const char *const MODULE = "game-sp_x64.so";

class GameModuleLookupTest : public LocalFileSystemTest {
protected:
	GameModuleLookupTest() : LocalFileSystemTest("gamemodule") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		MountSaveRoot("basevlq");
		first = root + "/install";
		second = root + "/modules";
		std::filesystem::create_directories(first);
		std::filesystem::create_directories(second);
		// The order of these two calls is the search order the expectations rely on: install is
		// tried before modules.
		roots.Append(kaStr(first.c_str()));
		roots.Append(kaStr(second.c_str()));
		Common().developer = true;
	}

	// The path found, or "" when none; fills the record.
	std::string Find(const char *game) {
		kaFileSystemLocal::fs_game.SetString(game);
		// Stale values go in first, so a zero afterwards proves that the lookup reset the field
		// and did not merely leave it alone.
		fsl.gameModuleChecksum = 1;
		fsl.gameModulePakChecksum = 1;
		fsl.gameModuleOrigin = 9;
		char out[256];
		// The fill leaves no terminator anywhere, so an empty result can only come from the lookup
		// writing one itself.
		std::memset(out, 'x', sizeof(out));
		fsl.FindDLLInTrustedRoots(MODULE, roots, out, true);
		return out;
	}

	std::string Place(const std::string &folder, const std::string &contents = "module") {
		const std::string path = folder + "/" + MODULE;
		std::filesystem::create_directories(folder);
		// Write takes a path relative to the root, so the root and its slash are cut off by
		// length: root/install gives install/game-sp_x64.so. Nothing checks the prefix, so folder
		// must be the root or lie below it.
		tmp.Write(path.substr(root.size() + 1), contents);
		return path;
	}

	// Meaningful only after Find, which makes all three fields nonzero before the search.
	void ExpectNoRecord() {
		EXPECT_EQ(fsl.gameModuleChecksum, 0u);
		EXPECT_EQ(fsl.gameModulePakChecksum, 0u);
		EXPECT_EQ(fsl.gameModuleOrigin, 0);
	}

	std::string first, second;
	kaList<kaStr> roots;
};

TEST_F(GameModuleLookupTest, SearchOrderAndOrigins) {
	struct Case {
		const char *game;
		const char *placed[3]; // folders below root, null-terminated
		const char *expected;  // below root, or null: none
		// 1 is a match in the fs_game folder, 2 in basevlq, 3 directly in a trusted folder, and 0
		// no match.
		int origin;
	};
	// The kind of folder ranks above the trusted folder: in the second row modules/mymod wins
	// although install, the earlier root, holds a basevlq module. The tzxbase row passes over a
	// module in the requested folder and takes basevlq, and the last row places modules only
	// outside both trusted folders, so none is found.
	const Case cases[] = {
		{"mymod", {"install/mymod", "install/basevlq", "install"}, "install/mymod", 1},
		{"mymod", {"modules/mymod", "install/basevlq", nullptr}, "modules/mymod", 1},
		{"mymod", {"modules/basevlq", "install", nullptr}, "modules/basevlq", 2},
		{"mymod", {"modules", nullptr, nullptr}, "modules", 3},
		{"basevlq", {"modules/basevlq", "install", nullptr}, "modules/basevlq", 2},
		{"BaseVLQ", {"install/basevlq", nullptr, nullptr}, "install/basevlq", 2},
		{"", {"install/basevlq", nullptr, nullptr}, "install/basevlq", 2},
		{"tzxbase", {"install/tzxbase", "modules/basevlq", nullptr}, "modules/basevlq", 2},
		{"mymod", {"mymod", "basevlq", "save/basevlq"}, nullptr, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.game) + " -> " + (c.expected ? c.expected : "none"));
		// A module left by the previous row could win this one: install/mymod from the first row
		// would hide modules/mymod in the second.
		std::filesystem::remove_all(first);
		std::filesystem::remove_all(second);
		std::filesystem::create_directories(first);
		std::filesystem::create_directories(second);
		for (const char *folder : c.placed) {
			if (folder != nullptr) {
				Place(root + "/" + folder);
			}
		}
		const std::string found = Find(c.game);
		EXPECT_EQ(found, c.expected ? root + "/" + c.expected + "/" + MODULE : "");
		EXPECT_EQ(fsl.gameModuleOrigin, c.origin);
		// For a loose module this field holds a fixed token, not a checksum of anything.
		EXPECT_EQ(fsl.gameModulePakChecksum, c.expected ? kaFileSystemLocal::TRUSTED_GAME_CODE_TOKEN : 0u);
	}
}

TEST_F(GameModuleLookupTest, RecordsContentChecksumOnlyWhenAsked) {
	// The literal is split because a hex escape takes every hex digit that follows; unsplit, the E
	// would become part of the escape.
	const std::string contents = "\x7f" "ELF pretend module";
	const std::string path = Place(first + "/basevlq", contents);
	EXPECT_EQ(Find("basevlq"), path);
	EXPECT_EQ(fsl.gameModuleChecksum, MD4_BlockChecksum(contents.data(), static_cast<int>(contents.size())));

	// With the last argument false the path is still returned but the record stays untouched,
	// which the 7 shows because the searches here give origins 0 to 3.
	fsl.gameModuleOrigin = 7;
	char out[256];
	fsl.FindDLLInTrustedRoots(MODULE, roots, out, false);
	EXPECT_EQ(std::string(out), path);
	EXPECT_EQ(fsl.gameModuleOrigin, 7);
}

TEST_F(GameModuleLookupTest, FallbackIsAnnounced) {
	Place(first + "/basevlq");
	// The mod folder exists but is empty, so the missing module alone causes the fallback.
	std::filesystem::create_directories(first + "/mymod");
	Common().Clear();
	Find("mymod");
	EXPECT_NE(Common().Output().find(
	              "Game DLL 'game-sp_x64.so' not found in mod directory 'mymod'; falling back to 'basevlq'.\n"),
	          std::string::npos)
		<< Common().Output();
}

TEST_F(GameModuleLookupTest, FailureNamesEveryAttempt) {
	Common().Clear();
	EXPECT_EQ(Find("mymod"), "");
	ExpectNoRecord();
	// Three kinds of folder times two roots give six attempts, listed in the order they are tried;
	// the comparison is on exact text, so that order is fixed here as well.
	const std::string expected = "Game module search failed: binary='game-sp_x64.so' requestedGameDir='mymod' "
	                             "trustedRoots='" + first + " | " + second + "' attemptedPaths='" +
	                             first + "/mymod/" + MODULE + " | " + second + "/mymod/" + MODULE + " | " +
	                             first + "/basevlq/" + MODULE + " | " + second + "/basevlq/" + MODULE + " | " +
	                             first + "/" + MODULE + " | " + second + "/" + MODULE + "'\n";
	EXPECT_NE(Common().Output().find(expected), std::string::npos) << Common().Output();
}

TEST_F(GameModuleLookupTest, UnsafeGameDirIsRefused) {
	// Both fallback places hold a module, so an empty result can only mean refusal; a lookup that
	// went on would find one of them.
	Place(first + "/basevlq");
	Place(first);
	const std::vector<std::string> unsafe = {"../install", "a/b", "a\\b", "c:", "aux", "COM1", "lpt9.txt", "Nul",
	                                         ".", "..", " mod", "mod ", "mod.", "a*b", "a\x01", std::string(256, 'a')};
	for (const std::string &game : unsafe) {
		SCOPED_TRACE(game);
		Common().Clear();
		EXPECT_EQ(Find(game.c_str()), "");
		ExpectNoRecord();
		// A refusal gives exactly one warning and ends before the search, so the search-failed
		// line must not appear.
		ASSERT_EQ(Common().warnings.size(), 1u);
		EXPECT_NE(Common().warnings[0].find("Refusing game module lookup for unsafe fs_game '" + game + "'"),
		          std::string::npos)
			<< Common().warnings[0];
		EXPECT_EQ(Common().Output().find("Game module search failed"), std::string::npos);
	}
	// Names that only look like devices are ordinary folders.
	for (const std::string &game : {std::string("COM0"), std::string("con1"), std::string("console"),
	                                std::string("mod=1"), std::string(255, 'a')}) {
		SCOPED_TRACE(game);
		// No folder has any of these names, so acceptance shows as the basevlq fallback. The limit
		// lies between the 255 letters accepted here and the 256 refused above.
		EXPECT_EQ(Find(game.c_str()), first + "/basevlq/" + MODULE);
	}
}

TEST_F(GameModuleLookupTest, OnlyAbsoluteTrustedFoldersAreSearched) {
	// A relative or empty folder would be the working directory.
	const std::string cwd = std::filesystem::current_path().string();
	// The working directory belongs to the whole process. The checks before it is restored are
	// EXPECTs, which carry on after a failure, so the last line is still reached.
	ASSERT_EQ(chdir(root.c_str()), 0);
	Place(root + "/basevlq");
	Place(root);
	kaList<kaStr> relative;
	relative.Append(kaStr(""));
	relative.Append(kaStr("."));
	char out[256];
	Common().Clear();
	kaFileSystemLocal::fs_game.SetString("basevlq");
	fsl.FindDLLInTrustedRoots(MODULE, relative, out, true);
	EXPECT_STREQ(out, "");
	// Rejected folders are left out of the report too, so both lists are empty.
	EXPECT_NE(Common().Output().find("trustedRoots='' attemptedPaths=''"), std::string::npos) << Common().Output();
	ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(GameModuleLookupTest, ArchivesAndTheSearchChainAreNotSearched) {
	// The save folder is on the search chain and a pk4 holds a file of the module's name; neither counts.
	Place(root + "/save/basevlq");
	tmp.Write("install/basevlq/pak0.pk4", "PK\x05\x06" + std::string(18, '\0'));
	EXPECT_EQ(Find("basevlq"), "");
	ExpectNoRecord();
}

TEST_F(GameModuleLookupTest, CaseFoldedMatchGivesTheRealSpelling) {
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(true);
	const std::string path = Place(first + "/MyMod");
	// The request says mymod but the folder is MyMod; on a case-sensitive file system only the
	// disk's spelling opens, so that is what must come back.
	EXPECT_EQ(Find("mymod"), path);
	EXPECT_EQ(fsl.gameModuleOrigin, 1);
}

TEST_F(GameModuleLookupTest, PathsTooLongForTheCallerAreSkipped) {
	// A shortened path would name another file; the longer candidate is passed over.
	const std::string deep = first + "/" + std::string(240 - first.size(), 'd');
	roots.Clear();
	roots.Append(kaStr(deep.c_str()));
	roots.Append(kaStr(second.c_str()));
	Place(deep + "/basevlq");
	const std::string fallback = Place(second + "/basevlq");
	EXPECT_EQ(Find("basevlq"), fallback);
}

TEST_F(GameModuleLookupTest, PlatformRootsStartAtTheExecutableFolder) {
	kaList<kaStr> platformRoots;
	kaFileSystemLocal::GetGameModuleTrustedRoots(platformRoots);
	ASSERT_EQ(platformRoots.Num(), 1);
	EXPECT_EQ(std::string(platformRoots[0].c_str()), std::filesystem::path(Sys_EXEPath()).parent_path().string());

	// FindDLL forms the platform's file name and searches the executable's folder.
	kaFileSystemLocal::fs_game.SetString("velmor-no-such-mod");
	Common().Clear();
	char out[256];
	fsl.FindDLL("game-sp_x64", out, true);
	EXPECT_STREQ(out, "");
	const std::string exeFolder = platformRoots[0].c_str();
	EXPECT_NE(Common().Output().find("binary='game-sp_x64.so' requestedGameDir='velmor-no-such-mod' trustedRoots='" +
	                                 exeFolder + "' attemptedPaths='" + exeFolder +
	                                 "/velmor-no-such-mod/game-sp_x64.so | "),
	          std::string::npos)
		<< Common().Output();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
