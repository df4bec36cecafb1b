// Finding the install root: path lists, the Steam library file, the candidate test, the discovery
// order over the working directory, the environment, Steam and the store-style folders, and the
// content search diagnostics.

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Every variable the discovery reads; each test starts with all of them unset.
const char *const discoveryVariables[] = {
	"VELMOR_THARN4_PATH", "VELMOR_THARN4_ROOT",   "VELMOR_STEAM_ROOT",     "VELMOR_STEAM_ROOTS",
	"STEAM_COMPAT_CLIENT_INSTALL_PATH", "VELMOR_STEAM_LIBRARY", "VELMOR_STEAM_LIBRARIES", "XDG_DATA_HOME",
	"HOME",
};

// Copies the list into standard strings, so one comparison checks order, content and count
// together and a failure prints both sides.
std::vector<std::string> Entries(const kaList<kaStr> &list) {
	std::vector<std::string> out;
	for (int i = 0; i < list.Num(); i++) {
		out.emplace_back(list[i].c_str());
	}
	return out;
}

// The environment and the working directory belong to the whole process, so each test takes them
// over in SetUp and hands them back in TearDown. A test may set the listed variables freely, but
// one missing from that list would leak into later tests.
class BasePathTest : public LibTest {
protected:
	void SetUp() override {
		for (const char *name : discoveryVariables) {
			const char *value = getenv(name);
			// The value is copied before unsetenv, which may invalidate the pointer getenv gave.
			// An unset variable is kept as nullopt, apart from one set to an empty string, so
			// TearDown can restore either state exactly.
			savedEnv.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
			unsetenv(name);
		}
		char cwd[PATH_MAX];
		ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
		savedCwd = cwd;

		ASSERT_FALSE(scratch.Path().empty());
		// The working directory reads back resolved, so compare against the resolved form.
		tmp = fs::canonical(scratch.Path()).string();
		// An empty working directory, so the first discovery step finds nothing by accident.
		fs::create_directories(tmp + "/work");
		ASSERT_EQ(chdir((tmp + "/work").c_str()), 0);
	}

	void TearDown() override {
		// Leaves the scratch folder while it still exists: the scratch member is destroyed only
		// after TearDown has run.
		EXPECT_EQ(chdir(savedCwd.c_str()), 0);
		for (const auto &[name, value] : savedEnv) {
			if (value) {
				setenv(name.c_str(), value->c_str(), 1);
			} else {
				unsetenv(name.c_str());
			}
		}
	}

	// An install root: the base game folder holding its first archive.
	void MakeInstall(const std::string &root) const { WriteFile(tmp + "/" + root + "/tzbase/pak001.pk4", "PK"); }

	// Folds "nothing found" into an empty string, so one comparison covers both the result and the
	// root.
	std::string Discover() {
		kaStr root;
		if (!FS_DiscoverInstallRoot(root)) {
			return "";
		}
		return root.c_str();
	}

	ScopedTempDir scratch{"basepath"};
	std::string tmp;
	std::string savedCwd;
	std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv;
};

TEST_F(BasePathTest, AddUniquePathNormalisesAndDropsDuplicates) {
	kaList<kaStr> list;
	// The element type is spelled out because a braced list mixing string literals with nullptr
	// has no type the loop could deduce.
	for (const char *path : std::initializer_list<const char *>{"C:\\\\Games\\\\Steam", "/games/lib/", "/games/lib", "/GAMES/Lib//", "",
	                         "///", "c:/games/steam", "D:\\Library\\", "/games/lib2", nullptr}) {
		FS_AddUniquePath(list, path);
	}
	// Ten inputs leave four entries. Backslashes and doubled separators become single slashes,
	// trailing ones go, and "///" shrinks to nothing and is dropped like the empty and null paths.
	// Duplicates are found without regard to case and the first spelling stays, so
	// "c:/games/steam" adds nothing to "C:/Games/Steam". A shared prefix is no duplicate:
	// "/games/lib2" is kept.
	EXPECT_EQ(Entries(list), (std::vector<std::string>{"C:/Games/Steam", "/games/lib", "D:/Library", "/games/lib2"}));
}

TEST_F(BasePathTest, EnvPathListSplitsAndStripsQuotesAndPadding) {
	// Both ';' and ':' separate entries. Padding and quotes are stripped before the emptiness
	// test, so a quoted nothing or a lone tab yields no entry, and the last "/lib/one/" of the
	// second value falls to the duplicate rule.
	const std::pair<const char *, std::vector<std::string>> cases[] = {
		{" \"/lib/one\" ;/lib/two", {"/lib/one", "/lib/two"}},
		{"/lib/one:/lib/two;;/lib/one/", {"/lib/one", "/lib/two"}},
		{"\t\"/lib/tab\"\t", {"/lib/tab"}},
		{"\"\";\t;", {}},
		{"", {}},
	};
	for (const auto &[value, expected] : cases) {
		setenv("VELMOR_STEAM_LIBRARIES", value, 1);
		kaList<kaStr> list;
		FS_AppendEnvPathList(list, "VELMOR_STEAM_LIBRARIES");
		EXPECT_EQ(Entries(list), expected) << "value [" << value << "]";
	}
	// Unset is a case of its own beside the empty value in the table: getenv then returns null.
	unsetenv("VELMOR_STEAM_LIBRARIES");
	kaList<kaStr> list;
	FS_AppendEnvPathList(list, "VELMOR_STEAM_LIBRARIES");
	EXPECT_EQ(list.Num(), 0);
}

TEST_F(BasePathTest, LibraryFileNamesPathAndNumberedLibraries) {
	// On a line within the limit this would be a valid library entry, so its absence from the
	// result shows that the pieces are not joined again.
	const std::string longLine = "\"path\"\t\t\"/" + std::string(5000, 'x') + "\"\n";
	// Only "path" in any case, or a number, counts as a key, and it must be the first string of
	// its line: the "1" "2" after "apps" is not a library. The value must look like a path, so
	// "nodelimiter" is dropped while "E:" passes. A third string on the line is ignored, and a
	// value without its closing quote gives nothing.
	WriteFile(tmp + "/steam/steamapps/libraryfolders.vdf",
	          "\"libraryfolders\"\n"
	          "{\n"
	          "\t\"contentstatsid\"\t\t\"-1234\"\n"
	          "\t\"0\"\n"
	          "\t{\n"
	          "\t\t\"path\"\t\t\"/mnt/games/SteamLibrary/\"\n"
	          "\t\t\"label\"\t\t\"\"\n"
	          "\t\t\"apps\"\t\t{ \"1\" \"2\" }\n"
	          "\t}\n"
	          "\t\"1\"\t\t\"D:\\\\SteamLibrary\"\n"
	          "\t\"2\"\t\t\"nodelimiter\"\n"
	          "\t\"label\"\t\t\"/not/a/library\"\n"
	          "\t\"PATH\"\t\t\"/mnt/second\" \"ignored\"\n"
	          "\t\"path\"\t\t\"/unclosed\n"
	          "\t\"3\"\t\t\"E:\"\n" +
	              longLine + "}\n");
	kaList<kaStr> list;
	// The list starts with an entry of its own, which shows that the library file's paths are
	// appended and earlier ones stay in front.
	FS_AddUniquePath(list, tmp.c_str());
	FS_AppendSteamLibrariesFromVdf((tmp + "/steam/").c_str(), list);
	// A line past the line limit is read in pieces; no piece holds two whole strings.
	EXPECT_EQ(Entries(list),
	          (std::vector<std::string>{tmp, "/mnt/games/SteamLibrary", "D:/SteamLibrary", "/mnt/second", "E:"}));

	// A Steam folder without a library file, an empty path and a null path each add nothing.
	kaList<kaStr> none;
	FS_AppendSteamLibrariesFromVdf((tmp + "/nosteam").c_str(), none);
	FS_AppendSteamLibrariesFromVdf("", none);
	FS_AppendSteamLibrariesFromVdf(nullptr, none);
	EXPECT_EQ(none.Num(), 0);
}

TEST_F(BasePathTest, CandidateTestFindsTheRootAboveTheBaseGame) {
	MakeInstall("game");
	// The working directory is tmp/work, so this makes the relative candidate "tzbase" really hold
	// the archive. Its rejection below is then due to the missing parent and not to missing files.
	WriteFile(tmp + "/work/tzbase/pak001.pk4", "PK");
	// A base game folder without the archive: the folder name alone must not pass as an install.
	fs::create_directories(tmp + "/empty/tzbase");
	const std::string game = tmp + "/game";
	const struct {
		std::string candidate;
		bool found;
		std::string root;
	} cases[] = {
		{game, true, game},
		{game + "///", true, game},
		{game + "/tzbase", true, game}, // the base game folder itself: its parent is the root
		{game + "/tzbase/", true, game},
		{tmp + "/empty", false, ""},
		{tmp + "/empty/tzbase", false, ""},
		{tmp + "/missing", false, ""},
		{"tzbase", false, ""}, // relative, holds the archive, but has no parent to name
		{"", false, ""},
		{"/", false, ""},
	};
	for (const auto &c : cases) {
		// The preset text shows that a failed test leaves the caller's string untouched.
		kaStr root("unchanged");
		EXPECT_EQ(FS_TryResolveBasePathCandidate(c.candidate.c_str(), root), c.found) << c.candidate;
		EXPECT_STREQ(root.c_str(), c.found ? c.root.c_str() : "unchanged") << c.candidate;
	}
	kaStr root;
	EXPECT_FALSE(FS_TryResolveBasePathCandidate(nullptr, root));
	// This check takes the game folder itself, not the install root above it, so the root that
	// passed as a candidate fails here.
	EXPECT_TRUE(FS_HasGameFilesAtGameDirPath((game + "/tzbase").c_str()));
	EXPECT_FALSE(FS_HasGameFilesAtGameDirPath(game.c_str()));
	EXPECT_FALSE(FS_HasGameFilesAtGameDirPath(""));
	EXPECT_FALSE(FS_HasGameFilesAtGameDirPath(nullptr));

	kaList<kaStr> candidates;
	// The last entry is a valid install as well, so getting "game" shows that the first match in
	// list order wins, after the two useless folders are passed over.
	for (const std::string &c : {tmp + "/missing", tmp + "/empty", game + "/tzbase", tmp + "/work"}) {
		FS_AddUniquePath(candidates, c.c_str());
	}
	ASSERT_TRUE(FS_FindFirstValidInstallPath(candidates, root));
	EXPECT_EQ(root.c_str(), game);
}

TEST_F(BasePathTest, FindsTheInstallThroughSteamLibrariesUnderAFakeHome) {
	const std::string home = tmp + "/home";
	std::string libB = tmp + "/libB";
	std::string doubled; // the library file's Windows-style spelling of libB
	// Each '/' turns into two backslash characters, the escaped form a library file uses, so
	// "/a/libB" is written as \\a\\libB. The discovery has to turn that back into plain slashes to
	// find the folder.
	for (char c : libB) {
		doubled += c == '/' ? std::string("\\\\") : std::string(1, c);
	}
	WriteFile(home + "/.local/share/Steam/steamapps/libraryfolders.vdf",
	          "\"libraryfolders\"\n{\n"
	          "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + tmp + "/libA\"\n\t}\n"
	          "\t\"1\"\t\t\"D:\\\\Steam Library\"\n"
	          "\t\"2\"\t\t\"" + doubled + "\"\n}\n");
	// Only the last library of the file holds the game, so the search must get past libA, the
	// drive path and the still missing libC and libD.
	MakeInstall("libB/steamapps/common/Tharn 4");
	setenv("HOME", home.c_str(), 1);
	setenv("VELMOR_STEAM_LIBRARIES", (" \"" + tmp + "/libC\" ;" + tmp + "/libD").c_str(), 1);

	const std::string root = Discover();
	EXPECT_EQ(root, libB + "/steamapps/common/Tharn 4");
	// Init announces the root with this line.
	Common().Clear();
	Common().Printf("Auto-detected fs_basepath: %s\n", root.c_str());
	EXPECT_EQ(Common().Output(), "Auto-detected fs_basepath: " + tmp + "/libB/steamapps/common/Tharn 4\n");

	// The explicit libraries come before those Steam lists, whatever holds the game.
	MakeInstall("libC/steamapps/common/Tharn 4");
	// Drops the first run's lists, so the comparison below sees the output of the second run
	// alone.
	Common().Clear();
	EXPECT_EQ(Discover(), tmp + "/libC/steamapps/common/Tharn 4");
	const std::string steamRoot = home + "/.local/share/Steam";
	// The nine libraries are the 2 explicit ones, the 4 Steam roots and the 3 from the library
	// file. The file's libraries follow directly after the root that holds it, ahead of the next
	// root. Folders that do not exist are listed too, and all the lists are printed in full
	// although the first candidate already holds the game.
	const std::string expected =
		"Steam install discovery roots (4):\n"
		"  " + home + "/.steam/steam\n"
		"  " + home + "/.steam/root\n"
		"  " + steamRoot + "\n"
		"  " + home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam\n"
		"Steam explicit library roots (2):\n"
		"  " + tmp + "/libC\n"
		"  " + tmp + "/libD\n"
		"Steam library roots to probe (9):\n"
		"  " + tmp + "/libC\n"
		"  " + tmp + "/libD\n"
		"  " + home + "/.steam/steam\n"
		"  " + home + "/.steam/root\n"
		"  " + steamRoot + "\n"
		"  " + tmp + "/libA\n"
		"  D:/Steam Library\n"
		"  " + libB + "\n"
		"  " + home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam\n"
		"Steam Tharn 4 install candidates (9):\n"
		"  " + tmp + "/libC/steamapps/common/Tharn 4\n"
		"  " + tmp + "/libD/steamapps/common/Tharn 4\n"
		"  " + home + "/.steam/steam/steamapps/common/Tharn 4\n"
		"  " + home + "/.steam/root/steamapps/common/Tharn 4\n"
		"  " + steamRoot + "/steamapps/common/Tharn 4\n"
		"  " + tmp + "/libA/steamapps/common/Tharn 4\n"
		"  D:/Steam Library/steamapps/common/Tharn 4\n"
		"  " + libB + "/steamapps/common/Tharn 4\n"
		"  " + home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/common/Tharn 4\n";
	EXPECT_EQ(Common().Output(), expected);
}

TEST_F(BasePathTest, DiscoveryOrderOverEnvironmentSteamAndStoreFolders) {
	const std::string home = tmp + "/home";
	// Each case installs the game in one or two places, and where there are two the expected root
	// names the one that takes precedence. The values in env are relative to tmp as well;
	// "named/tzbase" points at the base game folder, so the result is its parent.
	const struct {
		const char *name;
		std::vector<std::string> installs; // under tmp
		std::vector<std::pair<const char *, std::string>> env;
		std::string root; // under tmp; empty when nothing is found
	} cases[] = {
		{"store folder when nothing else holds the game", {"home/GOG Games/Tharn 4"}, {}, "home/GOG Games/Tharn 4"},
		{"second store folder", {"home/Games/GOG Games/Tharn 4"}, {}, "home/Games/GOG Games/Tharn 4"},
		{"store folders come last",
		 {"home/GOG Games/Tharn 4", "home/.steam/steam/steamapps/common/Tharn 4"},
		 {},
		 "home/.steam/steam/steamapps/common/Tharn 4"},
		{"install candidate variables first",
		 {"named", "home/.steam/steam/steamapps/common/Tharn 4"},
		 {{"VELMOR_THARN4_ROOT", "named/tzbase"}},
		 "named"},
		{"Steam root variable and XDG data home",
		 {"xdg/Steam/steamapps/common/Tharn 4", "steamroot/steamapps/common/Tharn 4"},
		 {{"XDG_DATA_HOME", "xdg"}, {"STEAM_COMPAT_CLIENT_INSTALL_PATH", "steamroot"}},
		 "steamroot/steamapps/common/Tharn 4"},
		{"nothing anywhere", {"elsewhere"}, {{"VELMOR_STEAM_ROOT", "missing"}}, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A Steam or store install left under home by the previous case could win over the one
		// being tested.
		fs::remove_all(home);
		fs::create_directories(home);
		setenv("HOME", home.c_str(), 1);
		for (const std::string &install : c.installs) {
			MakeInstall(install);
		}
		for (const auto &[name, value] : c.env) {
			setenv(name, (tmp + "/" + value).c_str(), 1);
		}
		EXPECT_EQ(Discover(), c.root.empty() ? "" : tmp + "/" + c.root);
		for (const auto &[name, value] : c.env) {
			unsetenv(name);
		}
		// Some installs, such as "named" or "xdg", lie outside home, so clearing home at the start
		// of the next case would not remove them.
		for (const std::string &install : c.installs) {
			fs::remove_all(tmp + "/" + install);
		}
	}

	// Without HOME there are no store folders to try.
	MakeInstall("home/GOG Games/Tharn 4");
	unsetenv("HOME");
	// This is the very install the first case found, so only the missing variable can explain the
	// empty result.
	EXPECT_EQ(Discover(), "");
}

TEST_F(BasePathTest, WorkingDirectoryIsTriedFirst) {
	MakeInstall("cwdgame");
	MakeInstall("envgame");
	setenv("VELMOR_THARN4_PATH", (tmp + "/envgame").c_str(), 1);
	// Started from the root or from the base game folder inside it, the result is the same root,
	// and it beats the valid install named by the variable.
	for (const std::string &dir : {tmp + "/cwdgame", tmp + "/cwdgame/tzbase"}) {
		ASSERT_EQ(chdir(dir.c_str()), 0);
		Common().Clear();
		EXPECT_EQ(Discover(), tmp + "/cwdgame") << dir;
		EXPECT_EQ(Common().Output(), "") << "the lists are printed only when the search goes on";
	}
	ASSERT_EQ(chdir((tmp + "/work").c_str()), 0);
	EXPECT_EQ(Discover(), tmp + "/envgame");

	// A working directory too long for the buffer counts as unreadable.
	std::string deep = tmp + "/cwdgame";
	// The path grows by short folder names because Linux file systems commonly limit a single name
	// to 255 bytes.
	while (deep.size() < 300) {
		deep += "/dddddddddddddddddddd";
	}
	// The deep folder holds a real archive. If its path could be read, it would be the answer, so
	// falling through to envgame shows that the length ruled it out.
	WriteFile(deep + "/tzbase/pak001.pk4", "PK");
	ASSERT_EQ(chdir(deep.c_str()), 0);
	EXPECT_EQ(Discover(), tmp + "/envgame");
}

class ContentDiagnosticsTest : public BasePathTest {
protected:
	void SetUp() override {
		// The base class runs first, so the environment is already cleared when the variables
		// register. The console member was constructed with the fixture, before SetUp.
		BasePathTest::SetUp();
		kaCVar::RegisterStaticVars();
	}

	ScopedConsoleSystems console;
};

TEST_F(ContentDiagnosticsTest, ListsTheArchivesOfEachRoot) {
	// The three roots cover the outcomes: a folder with one archive and a text file that must not
	// be counted, an existing folder without archives, and a root lacking both game folders.
	WriteFile(tmp + "/install/tzbase/pak001.pk4", "PK");
	WriteFile(tmp + "/install/tzbase/readme.txt", "");
	fs::create_directories(tmp + "/install/basevlq");
	fs::create_directories(tmp + "/bare");

	kaFileSystemLocal::fs_game.SetString("basevlq");
	kaFileSystemLocal::fs_game_base.SetString("");
	kaFileSystemLocal::fs_basepath.SetString((tmp + "/install/").c_str());
	kaFileSystemLocal::fs_savepath.SetString((tmp + "/INSTALL/").c_str()); // the same root, listed once
	kaFileSystemLocal::fs_cdpath.SetString((tmp + "/bare").c_str());
	kaFileSystemLocal fileSystem;
	Common().Clear();
	fileSystem.PrintContentSearchDiagnostics();
	// The roots are echoed as they were set, trailing slash included, while the folder lines are
	// joined with a single slash. The savepath differs from the basepath only in case, so its
	// heading appears with no folders under it. The empty fs_game_base adds no third folder.
	EXPECT_EQ(Common().Output(),
	          "----- content search diagnostics -----\n"
	          "fs_game      = 'basevlq'\n"
	          "fs_game_base = ''\n"
	          "fs_basepath = '" + tmp + "/install/'\n"
	          "   " + tmp + "/install/tzbase: 1 pk4 file(s)\n"
	          "      pak001.pk4\n"
	          "   " + tmp + "/install/basevlq: 0 pk4 file(s)\n"
	          "fs_savepath = '" + tmp + "/INSTALL/'\n"
	          "fs_cdpath = '" + tmp + "/bare'\n"
	          "   " + tmp + "/bare/tzbase: directory not found (note: paths are case sensitive on Linux)\n"
	          "   " + tmp + "/bare/basevlq: directory not found (note: paths are case sensitive on Linux)\n"
	          "-------------------------------------\n");

	kaFileSystemLocal::fs_savepath.SetString("");
	kaFileSystemLocal::fs_cdpath.SetString("");
	Common().Clear();
	fileSystem.PrintContentSearchDiagnostics();
	// The two lines must be adjacent: an unset root prints its heading and no folders.
	EXPECT_NE(Common().Output().find("fs_savepath = <unset>\nfs_cdpath = <unset>\n"), std::string::npos)
		<< Common().Output();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
