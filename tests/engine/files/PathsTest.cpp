// OS paths: building and splitting them, folder creation, and the case resolution a case-sensitive
// host needs for data authored on a case-insensitive one.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/EngineAllocations.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/common/CommonCVars.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

class PathsTest : public LocalFileSystemTest {
protected:
	PathsTest() : LocalFileSystemTest("paths") {}

	void WriteFile(const std::string &relative, const std::string &text) { tmp.Write(relative, text); }

	static std::string ReadAll(FILE *f) {
		std::string text;
		char buffer[256];
		size_t n;
		while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
			text.append(buffer, n);
		}
		return text;
	}
};

TEST_F(PathsTest, BuildOSPathJoinsWithSingleForwardSlashes) {
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	struct {
		const char *base, *game, *relative, *expected;
	} cases[] = {
		{"/root/", "tzbase", "maps\\game\\a.map", "/root/tzbase/maps/game/a.map"},
		{"/root\\\\//", "tzbase", "a.cfg", "/root/tzbase/a.cfg"},
		{"/root", "", "x/y", "/root/x/y"},
		{"/root", "tzbase", "", "/root/tzbase"},
		{"/root", "tzbase", "/lead/x", "/root/tzbase/lead/x"},
		{nullptr, "tzbase", "a.cfg", "tzbase/a.cfg"},
		{"", "", "a.cfg", "a.cfg"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(fsl.BuildOSPath(c.base, c.game, c.relative), c.expected) << c.relative;
	}

	// Cut, never overrun, at the buffer's end.
	const std::string longName(3000, 'x');
	EXPECT_EQ(std::string(fsl.BuildOSPath("/r", "g", longName.c_str())), ("/r/g/" + longName).substr(0, 1023));
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(PathsTest, BuildOSPathWarnsAboutUpperCaseFolders) {
	struct {
		bool caseSensitive, developer;
		const char *game, *relative;
		const char *warning; // nullptr: none
	} cases[] = {
		{false, false, "tzbase", "Maps/a.map", nullptr},
		{false, true, "tzbase", "Maps/a.map", "Non-portable: path contains uppercase characters: tzbase/Maps"},
		{true, false, "tzbase", "Maps/a.map", "Non-portable: path contains uppercase characters: tzbase/Maps"},
		// Only the folders count, not the file name.
		{true, true, "tzbase", "maps/A.map", nullptr},
		// A root's own folder outside the game directories is quiet unless it may be resolved.
		{false, true, "Other/Dir", "", nullptr},
		{false, true, "Mod/Dir", "", "Non-portable: path contains uppercase characters: Mod"},
		{true, false, "Other/Dir", "", "Non-portable: path contains uppercase characters: Other"},
	};
	fsl.SetActiveGameDir("mod/dir");
	for (const auto &c : cases) {
		Common().warnings.clear();
		kaFileSystemLocal::fs_caseSensitiveOS.SetBool(c.caseSensitive);
		com_developer.SetBool(c.developer);
		fsl.BuildOSPath(root.c_str(), c.game, c.relative);
		if (c.warning == nullptr) {
			EXPECT_TRUE(Common().warnings.empty()) << c.game << " " << c.relative;
		} else {
			ASSERT_EQ(Common().warnings.size(), 1u) << c.game << " " << c.relative;
			EXPECT_EQ(Common().warnings[0], c.warning);
		}
	}
}

TEST_F(PathsTest, BuildOSPathResolvesFolderSpellingButNotTheFileName) {
	WriteFile("tzbase/Maps/Game/Level.map", "x");
	EXPECT_EQ(std::string(fsl.BuildOSPath(root.c_str(), "tzbase", "MAPS/game/level.map")),
	          root + "/tzbase/Maps/Game/level.map");
	EXPECT_EQ(std::string(fsl.BuildOSPath(root.c_str(), "tzbase", "MAPS/game/")), root + "/tzbase/Maps/Game");
	// Nothing on disk to resolve against: the path stays as built.
	EXPECT_EQ(std::string(fsl.BuildOSPath(root.c_str(), "tzbase", "Nowhere/x.map")), root + "/tzbase/Nowhere/x.map");
}

TEST_F(PathsTest, FilenameCompareFoldsAsciiLettersAndSeparators) {
	struct {
		const char *a, *b;
		bool differ;
	} cases[] = {
		{"maps/a.map", "MAPS\\A.MAP", false},
		{"a:b", "a/b", false},
		{"a:b", "a\\b", false},
		{"", "", false},
		{"abc", "abcd", true},
		{"abcd", "abc", true},
		{"a", "b", true},
		{"[", "{", true},          // neighbours of the letters are not folded
		{"@", "`", true},
		{"\xe9", "\xc9", true},    // nor are letters outside ASCII
	};
	for (const auto &c : cases) {
		EXPECT_EQ(fsl.FilenameCompare(c.a, c.b), c.differ) << c.a << " vs " << c.b;
	}
}

TEST_F(PathsTest, ReplaceSeparatorsAndDirectFileLength) {
	kaStr path("a/b\\c");
	kaFileSystemLocal::ReplaceSeparators(path, '|');
	EXPECT_STREQ(path.c_str(), "a|b|c");

	WriteFile("len.bin", std::string(1234, 'z'));
	FILE *f = std::fopen((root + "/len.bin").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	std::fseek(f, 100, SEEK_SET);
	EXPECT_EQ(kaFileSystemLocal::DirectFileLength(f), 1234);
	EXPECT_EQ(std::ftell(f), 100);
	std::fclose(f);

	// Bytes still buffered for writing count too.
	f = std::fopen((root + "/len.bin").c_str(), "ab");
	ASSERT_NE(f, nullptr);
	std::fputs("tail", f);
	EXPECT_EQ(kaFileSystemLocal::DirectFileLength(f), 1238);
	std::fclose(f);
}

TEST_F(PathsTest, ResolveCaseInsensitiveOSPath) {
	WriteFile("Maps/Sub/File.TXT", "x");
	WriteFile("exact/plain.txt", "x");
	struct {
		std::string path;
		bool lastIsFile;
		bool changed;
		std::string resolved;
	} cases[] = {
		{root + "/maps/sub/file.txt", true, true, root + "/Maps/Sub/File.TXT"},
		{root + "/MAPS/SUB", false, true, root + "/Maps/Sub"},
		{root + "/exact/plain.txt", true, false, root + "/exact/plain.txt"},
		{root + "\\exact\\//", false, false, root + "/exact"},
		// Missing, or of the wrong kind: the normalised input comes back.
		{root + "/maps/nothere.txt", true, false, root + "/maps/nothere.txt"},
		{root + "/maps/sub", true, false, root + "/maps/sub"},
		{root + "/maps/sub/file.txt/", false, false, root + "/maps/sub/file.txt"},
		{"", false, false, ""},
	};
	for (const auto &c : cases) {
		kaStr resolved("junk");
		EXPECT_EQ(fsl.ResolveCaseInsensitiveOSPath(c.path.c_str(), resolved, c.lastIsFile), c.changed) << c.path;
		EXPECT_EQ(std::string(resolved.c_str()), c.resolved) << c.path;
	}
}

// A name from a map or a peer may hold a hundred thousand segments: resolving it copied the rest of
// the path and the path so far for every segment, some 50 GB of copies for this one. None of the
// segments is there, so the input comes back; the bytes asked of the heap stay a small multiple of
// the name's length.
TEST_F(PathsTest, ResolvingANameOfManySegmentsIsLinear) {
	WriteFile("Maps/x.txt", "x");
	std::string path = root + "/Maps";
	while (path.size() < (256u << 10)) {
		path += "/A";
	}
	for (const bool lastIsFile : {false, true}) {
		kaStr resolved;
		EngineAllocations::bytes = 0;
		EngineAllocations::counting = true;
		const bool changed = fsl.ResolveCaseInsensitiveOSPath(path.c_str(), resolved, lastIsFile);
		EngineAllocations::counting = false;
		EXPECT_FALSE(changed);
		EXPECT_EQ(std::string(resolved.c_str()), path);
		if (EngineAllocations::replaced) {
			EXPECT_LT(EngineAllocations::bytes.load(), 64 * path.size()) << lastIsFile;
		}
	}
}

TEST_F(PathsTest, FindEntryPrefersExactSpellingAndTheWantedKind) {
	WriteFile("dup/ABC.txt", "1");
	WriteFile("dup/abc.txt", "2");
	WriteFile("dup/thing", "file");
	fs::create_directories(root + "/dup/Thing");
	const std::string dir = root + "/dup";
	kaStr found;
	EXPECT_TRUE(fsl.FindCaseInsensitiveOSPathEntry(dir.c_str(), "abc.txt", false, found));
	EXPECT_STREQ(found.c_str(), "abc.txt");
	EXPECT_TRUE(fsl.FindCaseInsensitiveOSPathEntry(dir.c_str(), "ABC.txt", false, found));
	EXPECT_STREQ(found.c_str(), "ABC.txt");
	EXPECT_TRUE(fsl.FindCaseInsensitiveOSPathEntry(dir.c_str(), "THING", true, found));
	EXPECT_STREQ(found.c_str(), "Thing");
	EXPECT_TRUE(fsl.FindCaseInsensitiveOSPathEntry(dir.c_str(), "THING", false, found));
	EXPECT_STREQ(found.c_str(), "thing");
	EXPECT_FALSE(fsl.FindCaseInsensitiveOSPathEntry(dir.c_str(), "missing", false, found));
	EXPECT_FALSE(fsl.FindCaseInsensitiveOSPathEntry(dir.c_str(), "", false, found));
	EXPECT_FALSE(fsl.FindCaseInsensitiveOSPathEntry((root + "/nope").c_str(), "abc.txt", false, found));
}

TEST_F(PathsTest, OpenOSFileFindsTheSpellingOnDisk) {
	WriteFile("Maps/Sub/File.TXT", "payload");
	const std::string asWritten = root + "/maps/sub/file.txt";

	kaStr name;
	FILE *f = fsl.OpenOSFile(asWritten.c_str(), "rb", &name);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ReadAll(f), "payload");
	std::fclose(f);
	EXPECT_STREQ(name.c_str(), "File.TXT");

	// Only the file-name part of the caller's path is corrected.
	kaStr path(asWritten.c_str());
	f = fsl.OpenOSFileCorrectName(path, "rb");
	ASSERT_NE(f, nullptr);
	std::fclose(f);
	EXPECT_EQ(std::string(path.c_str()), root + "/maps/sub/File.TXT");

	// An exact path reports its own name.
	f = fsl.OpenOSFile((root + "/Maps/Sub/File.TXT").c_str(), "rb", &name);
	ASSERT_NE(f, nullptr);
	std::fclose(f);
	EXPECT_STREQ(name.c_str(), "File.TXT");

	// A case-insensitive host resolves nothing.
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	EXPECT_EQ(fsl.OpenOSFile(asWritten.c_str(), "rb", &name), nullptr);
	kaStr unchanged(asWritten.c_str());
	EXPECT_EQ(fsl.OpenOSFileCorrectName(unchanged, "rb"), nullptr);
	EXPECT_EQ(std::string(unchanged.c_str()), asWritten);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(PathsTest, OpenOSFileRefusesWhatIsNoRegularFile) {
	fs::create_directories(root + "/Folder");
	ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
	EXPECT_EQ(fsl.OpenOSFile((root + "/Folder").c_str(), "rb"), nullptr);
	EXPECT_EQ(fsl.OpenOSFile((root + "/folder").c_str(), "rb"), nullptr);
	// Would block for ever if it were opened.
	EXPECT_EQ(fsl.OpenOSFile((root + "/pipe").c_str(), "rb"), nullptr);
	EXPECT_EQ(fsl.OpenOSFile((root + "/PIPE").c_str(), "rb"), nullptr);
	// A name ending in a separator names a folder, whatever its spelling.
	WriteFile("Maps/Golden.map", "data");
	for (const char *name : {"/Maps/Golden.map/", "/MAPS/GOLDEN.MAP/", "/maps/golden.map//"}) {
		EXPECT_EQ(fsl.OpenOSFile((root + name).c_str(), "rb"), nullptr) << name;
	}
}

TEST_F(PathsTest, OpenOSFileScanWarnsAboutAListedNameThatDoesNotOpen) {
	WriteFile("scan/Gone.txt", "x");
	const std::string dir = root + "/scan";
	kaList<kaStr> listing;
	ASSERT_EQ(fsl.ListOSFiles(dir.c_str(), "", listing), 1);
	fs::remove(dir + "/Gone.txt");

	// A listing kept from before the removal does not bring the name back.
	EXPECT_EQ(fsl.OpenOSFile((dir + "/gone.txt").c_str(), "rb"), nullptr);
	EXPECT_TRUE(Common().warnings.empty());

	// A listed name that does not open (a link to nothing) is tried, reported and passed over.
	fs::create_symlink(dir + "/nowhere", dir + "/Gone.txt");
	EXPECT_EQ(fsl.OpenOSFile((dir + "/gone.txt").c_str(), "rb"), nullptr);
	ASSERT_EQ(Common().warnings.size(), 2u);
	EXPECT_EQ(Common().warnings[0], "kaFileSystemLocal::OpenFileRead: fs_caseSensitiveOS 1 resolved " + dir +
	                                    "/gone.txt to " + dir + "/Gone.txt but could not open it");
	EXPECT_EQ(Common().warnings[1], "kaFileSystemLocal::OpenFileRead: fs_caseSensitiveOS 1 could not open " + dir +
	                                    "/Gone.txt");
}

TEST_F(PathsTest, OSPathToRelativePathPrefersGameDirsInOrder) {
	kaFileSystemLocal::fs_game.SetString("mymod");
	kaFileSystemLocal::fs_game_base.SetString("basemod");
	struct {
		const char *osPath, *relative;
	} cases[] = {
		{"/x/mymod/tzbase/maps/a.map", "maps/a.map"},   // tzbase wins wherever it stands
		{"/x/tzbase/mymod/a.map", "mymod/a.map"},
		{"/x/basemod/mymod/a.map", "a.map"},           // fs_game before fs_game_base
		{"/x/basemod/a.map", "a.map"},
		{"/x/tzbase2/tzbase/a", "a"},                  // whole segments only
		{"C:\\games\\tzbase\\maps\\a.map", "maps\\a.map"},
		{"/x/tzbase", ""},
		{"/x/basevlq/a", "a"},                         // the runtime folder lies under the mod
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(fsl.OSPathToRelativePath(c.osPath), c.relative) << c.osPath;
	}
	EXPECT_TRUE(Common().warnings.empty());

	for (const char *outside : {"/x/TZBase/a", "/x/other/a"}) {
		Common().warnings.clear();
		EXPECT_STREQ(fsl.OSPathToRelativePath(outside), "") << outside;
		ASSERT_EQ(Common().warnings.size(), 1u);
		EXPECT_EQ(Common().warnings[0], std::string("kaFileSystem::OSPathToRelativePath failed on ") + outside);
	}
}

TEST_F(PathsTest, CreateOSPathMakesLeadingFoldersAndRefusesClimbing) {
	struct {
		const char *path;
		const char *created;   // nullptr: none
		const char *notCreated; // nullptr: none
	} cases[] = {
		{"/a/b/c.txt", "a/b", "a/b/c.txt"},
		{"/d/.../e/f.txt", "d/.../e", nullptr},
		{"/g/h/", "g/h", nullptr},
		{"/i/../j/k.txt", nullptr, "i"},
		{"/l\\..\\m/n.txt", nullptr, "l\\..\\m"},
		{"/o/p/..", nullptr, "o"},
		{"/q::r/s/t.txt", nullptr, "q::r"},
		{"/u\\v/w.txt", "u\\v", nullptr}, // a backslash does not delimit folders here
	};
	for (const auto &c : cases) {
		fsl.CreateOSPath((root + c.path).c_str());
		if (c.created != nullptr) {
			EXPECT_TRUE(fs::is_directory(root + "/" + c.created)) << c.path;
		}
		if (c.notCreated != nullptr) {
			EXPECT_FALSE(fs::exists(root + "/" + c.notCreated)) << c.path;
		}
	}
}

TEST_F(PathsTest, ResultBuffersBelongToEachThread) {
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	const char *mainPath = fsl.BuildOSPath("/main", "tzbase", "a.cfg");
	const char *mainRelative = fsl.OSPathToRelativePath("/main/tzbase/maps/a.map");
	std::thread worker([this] {
		for (int i = 0; i < 100; i++) {
			const std::string n = std::to_string(i);
			fsl.BuildOSPath("/worker", "tzbase", n.c_str());
			fsl.OSPathToRelativePath(("/w/tzbase/" + n).c_str());
		}
	});
	worker.join();
	EXPECT_STREQ(mainPath, "/main/tzbase/a.cfg");
	EXPECT_STREQ(mainRelative, "maps/a.map");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
