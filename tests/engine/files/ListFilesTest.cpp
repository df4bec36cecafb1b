/*
 * Lists game files that lie partly in loose folders and partly in zip archives, and checks which
 * names come back, in which order and how often. The fixture writes two loose roots and two
 * archives into a temporary folder for each test; BuildChain mounts them, and the names are copied
 * out of each returned list before it is freed. Most tests mount on a kaFileSystemLocal of their
 * own. The tests of the console commands mount on the global fileSystemLocal instead, because
 * Dir_f and DirTree_f are static and get nothing but their arguments, and TearDown empties that
 * shared object again.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Writes an archive whose members are stored in the order given; names ending in '/' are
// directory entries.
void MakeZip(const fs::path &out, const Names &members) {
	// Each name goes in through ZipInfo as it stands, so climbing names such as "../" reach the
	// archive unchanged. A file member holds its own name as content, a directory entry holds
	// nothing.
	static const char *script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for n in sys.argv[2:]:
        z.writestr(zipfile.ZipInfo(n), b'' if n.endswith('/') else n.encode())
)";
	// The script reads the archive path from argv[1] and the members from argv[2:], so the path
	// has to come first.
	Names args{out.string()};
	args.insert(args.end(), members.begin(), members.end());
	PythonLines(script, args);
	// A fatal assertion ends just this helper, not the test that called it; BuildChain checks each
	// loaded archive again for that reason.
	ASSERT_TRUE(fs::exists(out)) << out;
}

// The file's content is its own name, so no file is empty.
void Touch(const fs::path &p) { WriteFile(p, p.filename().string()); }

// Copies each name into a std::string, so the result stays valid after the caller frees the list.
Names ToNames(const kaFileList *list) {
	Names names;
	for (int i = 0; i < list->GetNumFiles(); i++) {
		names.push_back(list->GetFile(i));
	}
	return names;
}

// Drops order and repeats. A test that cares about repeats has to compare the number of names as
// well.
std::set<std::string> ToSet(const Names &names) {
	return std::set<std::string>(names.begin(), names.end());
}

// Gives the index of the first match, or -1 for a name that is not listed.
int Position(const Names &names, const std::string &name) {
	const auto it = std::find(names.begin(), names.end(), name);
	return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

class ListFilesTest : public LibTest {
protected:
	void SetUp() override {
		// With an empty path, "save" and "install" would turn into relative paths and the files
		// would land in the working directory.
		ASSERT_FALSE(tmp.Path().empty());
		// The file system reads its own settings; an earlier suite in this process may have freed them.
		kaCVar::RegisterStaticVars();
		root = tmp.Path();
		save = root / "save";
		install = root / "install";

		// Two loose game directories of the same game.
		for (const char *name : {"a.map", "shared.map", "Case.map", "notes.txt", "skip.cfg", "sub1/deep.map",
		                         ".hidden/h.map"}) {
			// Case.map here and case.map in the install root differ in case alone and count as two
			// files. The files in sub1 and .hidden must stay out of a flat listing of maps.
			Touch(save / "base/maps" / name);
		}
		for (const char *name : {"b.map", "case.map", "sub2/deep2.map"}) {
			Touch(install / "base/maps" / name);
		}
		Touch(save / "base/other/o.map");

		// sub3 has an explicit directory entry, sub4 only members; the climbing names are kept
		// by the loader for the checksum only.
		pak0 = install / "base/pak000.pk4";
		// maps/shared.map repeats a loose name of the save root, so a merged listing has to show
		// it once.
		MakeZip(pak0, {"maps/shared.map", "maps/z.map", "maps/readme.txt", "maps/sub3/", "maps/sub3/deep3.map",
		               "maps/sub4/deep4.map", "maps/../", "../", "maps/../escape.map", "/abs.map"});
		pak1 = install / "base/pak001.pk4";
		MakeZip(pak1, {"maps/pure.map"});
	}

	void TearDown() override {
		// The global object outlives the test; nodes left on its chain would still be there when
		// the next test mounts its own.
		fileSystemLocal.ClearSearchChain();
		fileSystemLocal.purePacks.Clear();
	}

	// Folders first, each archive directly behind its folder, as start-up mounts them.
	void BuildChain(kaFileSystemLocal &fsl) {
		// The chain ends up as save, install, pak000.pk4, pak001.pk4. The tests on positions
		// depend on this order.
		AddDir(fsl, save);
		AddDir(fsl, install);
		for (const fs::path &p : {pak0, pak1}) {
			// c_str() yields a char string just where fs::path stores char, as on POSIX systems.
			pack_t *pak = fsl.LoadZipFile(p.c_str());
			ASSERT_NE(pak, nullptr) << p;
			// A node stands for one source: a pack here, a dir in AddDir. Code that walks the
			// chain tells them apart by a null pack.
			searchNode_t *node = new searchNode_t;
			node->pack = pak;
			fsl.AppendSearchNode(node);
		}
	}

	// The node names the root and the game folder below it separately, so save with "base" covers
	// the files written under save/base.
	static void AddDir(kaFileSystemLocal &fsl, const fs::path &path, const char *gameDir = "base") {
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = path.c_str();
		node->dir->gameDir = gameDir;
		fsl.AppendSearchNode(node);
	}

	Names List(kaFileSystemLocal &fsl, const char *path, const char *extension, bool full = false,
	           const char *gameDir = nullptr) {
		// A null gameDir applies no filter, so both loose roots answer.
		kaFileList *list = fsl.ListFiles(path, extension, false, full, gameDir);
		Names names = ToNames(list);
		fsl.FreeFileList(list);
		return names;
	}

	ScopedTempDir tmp{"listfiles"};
	ScopedConsoleSystems console;
	fs::path root, save, install, pak0, pak1;
};

TEST_F(ListFilesTest, MergesLooseDirectoriesAndArchives) {
	kaFileSystemLocal fsl;
	BuildChain(fsl);

	struct {
		const char *path;
		const char *extension;
		bool full;
		const char *gameDir;
		std::set<std::string> expected;
	} cases[] = {
		{"maps", ".map", false, nullptr, {"a.map", "shared.map", "Case.map", "b.map", "case.map", "z.map", "pure.map"}},
		{"maps", ".txt|.cfg", false, nullptr, {"notes.txt", "skip.cfg", "readme.txt"}},
		{"maps", ".TXT", false, nullptr, {"notes.txt", "readme.txt"}},
		// Subfolders: loose ones and explicit archive entries only, never "." or "..".
		{"maps", "/", false, nullptr, {"sub1", ".hidden", "sub2", "sub3"}},
		{"maps", ".map", true, nullptr,
		 {"maps/a.map", "maps/shared.map", "maps/Case.map", "maps/b.map", "maps/case.map", "maps/z.map",
		  "maps/pure.map"}},
		{"maps/sub3", ".map", true, nullptr, {"maps/sub3/deep3.map"}},
		{"", "/", true, nullptr, {"maps", "other"}},
		{"nowhere", ".map", false, nullptr, {}},
		// Another game folder skips the loose directories but not the archives.
		{"maps", ".map", false, "other", {"shared.map", "z.map", "pure.map"}},
	};
	// In the first case save gives a, shared and Case, install gives b and case, pak000 gives
	// shared and z, and pak001 gives pure: eight finds, but seven names.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.path) + " " + c.extension);
		const Names names = List(fsl, c.path, c.extension, c.full, c.gameDir);
		EXPECT_EQ(ToSet(names), c.expected);
		// The set comparison above cannot see a repeat, so the count is checked on its own.
		EXPECT_EQ(names.size(), c.expected.size()) << "a name listed twice";
	}
}

TEST_F(ListFilesTest, NameInTwoPlacesKeepsItsFirstPosition) {
	kaFileSystemLocal fsl;
	BuildChain(fsl);
	const Names names = List(fsl, "maps", ".map");
	// The save root comes first: its three maps fill the first places, in the platform's order.
	const int shared = Position(names, "shared.map");
	ASSERT_GE(shared, 0);
	// If the copy in pak000.pk4 displaced the loose one, the name would follow a, Case, b and case
	// and stand at 4 or later.
	EXPECT_LT(shared, 3);
	// Names follow the chain: loose files of the install root, then pak000.pk4, then pak001.pk4.
	EXPECT_LT(Position(names, "b.map"), Position(names, "z.map"));
	EXPECT_LT(Position(names, "z.map"), Position(names, "pure.map"));
}

TEST_F(ListFilesTest, PurePacksHideOtherArchivesButNotLooseFiles) {
	kaFileSystemLocal fsl;
	BuildChain(fsl);
	searchNode_t *node = fsl.GetSearchChain();
	// The null test comes first because folder nodes have no pack. The walk has no end check and
	// relies on BuildChain having mounted pak001.pk4.
	while (node->pack == nullptr || fs::path(node->pack->osPath.c_str()).filename() != "pak001.pk4") {
		node = node->next;
	}
	// With one pure pack set, pak000.pk4 drops out and z.map with it. shared.map stays, since the
	// save root has it as a loose file.
	fsl.purePacks.Append(node->pack);
	EXPECT_EQ(ToSet(List(fsl, "maps", ".map")),
	          (std::set<std::string>{"a.map", "shared.map", "Case.map", "b.map", "case.map", "pure.map"}));
}

TEST_F(ListFilesTest, TreeListsDeeperFoldersFirstThroughKnownFolders) {
	kaFileSystemLocal fsl;
	BuildChain(fsl);
	kaFileList *list = fsl.ListFilesTree("maps", ".map");
	const Names names = ToNames(list);
	fsl.FreeFileList(list);

	const std::set<std::string> expected{"maps/sub1/deep.map", "maps/.hidden/h.map", "maps/sub2/deep2.map",
	                                     "maps/sub3/deep3.map", "maps/a.map", "maps/shared.map",
	                                     "maps/Case.map", "maps/b.map", "maps/case.map", "maps/z.map",
	                                     "maps/pure.map"};
	EXPECT_EQ(ToSet(names), expected);
	EXPECT_EQ(names.size(), expected.size());
	// The member of a folder no listing knows (no loose folder, no directory entry) stays out.
	EXPECT_EQ(Position(names, "maps/sub4/deep4.map"), -1);
	// Depth outranks chain order: deep3.map comes from an archive, yet it precedes a.map from the
	// save root, which is mounted first.
	EXPECT_LT(Position(names, "maps/sub3/deep3.map"), Position(names, "maps/a.map"));

	// From the root, folders beginning with '.' are not walked, and no archive name leads out.
	list = fsl.ListFilesTree("", ".map", true);
	const Names all = ToNames(list);
	fsl.FreeFileList(list);
	EXPECT_NE(Position(all, "maps/sub3/deep3.map"), -1);
	EXPECT_NE(Position(all, "other/o.map"), -1);
	for (const std::string &name : all) {
		// The archive holds "../", "maps/../escape.map" and "/abs.map", so each of these checks
		// has a member that could break it.
		EXPECT_EQ(name.find(".."), std::string::npos) << name;
		EXPECT_NE(name[0], '/') << name;
		EXPECT_EQ(name.find("escape"), std::string::npos) << name;
		EXPECT_EQ(name.find("abs.map"), std::string::npos) << name;
	}
	// Comparing neighbours is enough to prove the whole list sorted. Names that compare equal may
	// stand side by side.
	for (size_t i = 1; i < all.size(); i++) {
		EXPECT_LE(kaStr::IcmpPath(all[i - 1].c_str(), all[i].c_str()), 0) << all[i - 1] << " " << all[i];
	}
}

TEST_F(ListFilesTest, TreeDoesNotFollowSymlinksIntoLoops) {
	// Link targets are relative to the folder holding the link: "." is maps itself, ".." is base,
	// and "../other" is the folder beside maps.
	fs::create_directory_symlink(".", save / "base/maps/loopself");
	fs::create_directory_symlink("..", save / "base/maps/loopup");
	fs::create_directory_symlink("../other", save / "base/maps/alias");
	kaFileSystemLocal fsl;
	AddDir(fsl, save);
	kaFileList *list = fsl.ListFilesTree("maps", ".map");
	const Names names = ToNames(list);
	fsl.FreeFileList(list);

	EXPECT_NE(Position(names, "maps/a.map"), -1);
	// A link to a folder outside the walk is an ordinary folder.
	EXPECT_NE(Position(names, "maps/alias/o.map"), -1);
	// loopup leads to base, whose folder other is new to the walk, while its folder maps is where
	// the walk began.
	EXPECT_NE(Position(names, "maps/loopup/other/o.map"), -1);
	for (const std::string &name : names) {
		// The slash at the end matches names reached through the link, not the link's own name.
		EXPECT_EQ(name.find("loopself/"), std::string::npos) << name;
		EXPECT_EQ(name.find("loopup/maps/"), std::string::npos) << name;
	}
}

TEST_F(ListFilesTest, DirMatchesTheUnionOfLooseAndArchiveNames) {
	BuildChain(fileSystemLocal);
	cmdSystem->AddCommand("dir", kaFileSystemLocal::Dir_f, CMD_FL_SYSTEM, "lists a folder",
	                      kaCmdSystem::ArgCompletion_FileName);
	// Cleared after mounting and registering, so that prints[0] is the heading of the listing.
	Common().Clear();
	// Quoted: '|' is punctuation to the tokeniser.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "dir maps \".map|.txt\"");

	const std::vector<std::string> &prints = Common().prints;
	// Two heading lines and the closing count are printed even for an empty folder; the indexing
	// below needs them.
	ASSERT_GE(prints.size(), 3u);
	EXPECT_EQ(prints[0], "Listing of maps/*.map|.txt\n");
	EXPECT_EQ(prints[1], "---------------\n");
	Names printed;
	// Stops one short of the end, where the count stands. Here nine names lie between: seven maps
	// and two texts.
	for (size_t i = 2; i + 1 < prints.size(); i++) {
		ASSERT_EQ(prints[i].back(), '\n');
		printed.push_back(prints[i].substr(0, prints[i].size() - 1));
	}
	EXPECT_EQ(prints.back(), std::to_string(printed.size()) + " files\n");
	EXPECT_TRUE(Common().warnings.empty());

	// Works out the same union without the engine, using os.listdir for the loose folders and
	// zipfile for the archives.
	static const char *oracle = R"(
import os, sys, zipfile
folder, exts, roots, paks = sys.argv[1], sys.argv[2].split('|'), sys.argv[3].split(':'), sys.argv[4].split(':')
names = set()
for r in roots:
    d = os.path.join(r, folder)
    for n in os.listdir(d):
        if os.path.isfile(os.path.join(d, n)) and os.path.splitext(n)[1].lower() in exts:
            names.add(n)
for p in paks:
    for n in zipfile.ZipFile(p).namelist():
        rest = n[len(folder) + 1:]
        if n.lower().startswith(folder + '/') and rest and '/' not in rest and any(n.lower().endswith(e) for e in exts):
            names.add(rest)
for n in sorted(names):
    print(n)
)";
	// Roots and archives are each joined with ':', so the temporary path must not contain one.
	const Names expected = PythonLines(oracle, {"maps", ".map|.txt", (save / "base").string() + ":" + (install / "base").string(),
	                                            pak0.string() + ":" + pak1.string()});
	ASSERT_FALSE(expected.empty());
	Names sorted = printed;
	// Both sides are in plain character order, which puts Case.map before a.map.
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(sorted, expected);
}

TEST_F(ListFilesTest, CommandsCheckTheirArguments) {
	BuildChain(fileSystemLocal);
	struct {
		const char *line;
		bool tree;
		const char *firstPrint;
		bool warns;
	} cases[] = {
		{"dir", false, "usage: dir <directory> [extension]\n", false},
		{"dir a b c", false, "usage: dir <directory> [extension]\n", false},
		{"dirtree", true, "usage: dirtree <directory> [extension]\n", false},
		{"dir maps map", false, "Listing of maps/*map\n", true},
		{"dir maps\\sub3/ .map", false, "Listing of maps/sub3/*.map\n", false},
		{"dirtree maps/ .map", true, "Listing of maps/*.map /s\n", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		Common().Clear();
		kaCmdArgs args;
		// The handlers are called directly with a tokenised line, so no command has to be
		// registered.
		args.TokenizeString(c.line, false);
		if (c.tree) {
			kaFileSystemLocal::DirTree_f(args);
		} else {
			kaFileSystemLocal::Dir_f(args);
		}
		ASSERT_FALSE(Common().prints.empty());
		EXPECT_EQ(Common().prints[0], c.firstPrint);
		// The usage texts are the ones starting with 'u'; after one of them nothing more may be
		// printed.
		if (c.firstPrint[0] == 'u') {
			EXPECT_EQ(Common().prints.size(), 1u);
		}
		EXPECT_EQ(Common().warnings.size(), c.warns ? 1u : 0u);
		if (c.warns) {
			EXPECT_EQ(Common().warnings[0], "extension should have a leading dot");
		}
	}
	// The extension without its dot is still used as given.
	Common().Clear();
	kaCmdArgs args;
	args.TokenizeString("dir maps map", false);
	kaFileSystemLocal::Dir_f(args);
	EXPECT_NE(std::find(Common().prints.begin(), Common().prints.end(), "z.map\n"), Common().prints.end());

	Common().Clear();
	args.TokenizeString("dirtree maps .map", false);
	kaFileSystemLocal::DirTree_f(args);
	EXPECT_NE(std::find(Common().prints.begin(), Common().prints.end(), "maps/sub3/deep3.map\n"),
	          Common().prints.end());
	// The same eleven files that the tree test expects below maps.
	EXPECT_EQ(Common().prints.back(), "11 files\n");
}

TEST_F(ListFilesTest, ListingWithoutASearchChainIsFatal) {
	kaFileSystemLocal fsl;
	try {
		// The fatal error arrives as an exception, so the two lines after this one run just when
		// it fails to come.
		kaFileList *list = fsl.ListFiles("maps", ".map");
		fsl.FreeFileList(list);
		FAIL() << "no fatal error";
	} catch (const kaFatalErrorForTest &e) {
		EXPECT_EQ(e.message, "Filesystem call made without initialization\n");
	}
}

TEST_F(ListFilesTest, ExtensionListAndUniqueNames) {
	kaFileSystemLocal fsl;
	struct {
		const char *text;
		Names pieces;
	} cases[] = {{"", {""}}, {".a", {".a"}}, {".a|.b", {".a", ".b"}}, {".a|", {".a", ""}}, {"|", {"", ""}}};
	// Splitting gives one piece more than there are bars, and empty pieces are kept: ".a|" yields
	// ".a" and "".
	for (const auto &c : cases) {
		kaList<kaStr> out;
		fsl.GetExtensionList(c.text, out);
		Names got;
		for (const kaStr &s : out) {
			got.push_back(s.c_str());
		}
		EXPECT_EQ(got, c.pieces) << c.text;
	}

	kaList<kaStr> list;
	kaHashIndex index(4096, 4096);
	// The result is the index of the name in the list, whether it was just added or already there,
	// so the third call gives 0 again and the list does not grow.
	EXPECT_EQ(fsl.AddUnique("maps/a.map", list, index), 0);
	EXPECT_EQ(fsl.AddUnique("maps/b.map", list, index), 1);
	EXPECT_EQ(fsl.AddUnique("maps/a.map", list, index), 0);
	// Differing in case only: another key, so both are kept.
	EXPECT_EQ(fsl.AddUnique("MAPS/A.MAP", list, index), 2);
	EXPECT_EQ(list.Num(), 3);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
