// The folder listings kept for case resolution: changes made behind the engine's back by another
// process, the file system's own writes, folders changed too recently to trust, the bound on what
// is kept, and threads sharing it.

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char *const MISSING = "<missing>";

class FolderListingCacheTest : public LocalFileSystemTest {
protected:
	FolderListingCacheTest() : LocalFileSystemTest("listingcache") {}
	void TearDown() override { fsl.ClearSearchChain(); }

	// A loose game folder "base" under root/name, appended to the search chain.
	void AddLooseRoot(const std::string &name) {
		fs::create_directories(root + "/" + name + "/base");
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = (root + "/" + name).c_str();
		node->dir->gameDir = "base";
		fsl.AppendSearchNode(node);
	}

	// Every folder below root looks an hour old, so its listing is trusted until it changes.
	void AgeFolders() {
		const time_t past = std::time(nullptr) - 3600;
		const struct timespec times[2] = {{past, 0}, {past, 0}};
		for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
			if (e.is_directory() && !e.is_symlink()) {
				ASSERT_EQ(utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0) << e.path();
			}
		}
	}

	// Runs a shell command in root: another process changes the folders.
	void Behind(const std::string &command) {
		ASSERT_EQ(RunCommand("cd " + ShellQuote(root) + " && " + command).status, 0) << command;
	}

	std::string Open(const char *path) {
		kaFile *f = fsl.OpenFileRead(path, false);
		if (f == nullptr) {
			return MISSING;
		}
		const int length = f->Length();
		std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
		const int got = f->Read(text.data(), length);
		fsl.CloseFile(f);
		return got == length ? text : "<read error>";
	}

	FILE *OpenOS(const std::string &relative, kaStr *name = nullptr) {
		return fsl.OpenOSFile((root + "/" + relative).c_str(), "rb", name);
	}
};

struct BehindTheBackCase {
	const char *what;
	std::vector<std::pair<const char *, const char *>> files; // below root, path and contents
	const char *path;                                         // opened through the chain
	const char *before;
	const char *change; // shell command run in root
	const char *after;
};

// Chain: a/base, then b/base.
const BehindTheBackCase BEHIND_CASES[] = {
	{"another spelling appears in the first folder",
	 {{"a/base/maps/other.txt", "o"}, {"b/base/maps/foo.tga", "b"}},
	 "maps/foo.tga",
	 "b",
	 "printf a > a/base/maps/Foo.TGA",
	 "a"},
	{"renamed away, so the second folder serves",
	 {{"a/base/maps/Foo.TGA", "a"}, {"b/base/maps/foo.tga", "b"}},
	 "maps/foo.tga",
	 "a",
	 "mv a/base/maps/Foo.TGA a/base/maps/Bar.TGA",
	 "b"},
	{"renamed to a spelling of the name",
	 {{"a/base/maps/Old.TGA", "a"}},
	 "maps/foo.tga",
	 MISSING,
	 "mv a/base/maps/Old.TGA a/base/maps/Foo.TGA",
	 "a"},
	{"one spelling renamed to another",
	 {{"a/base/maps/Foo.TGA", "a"}},
	 "maps/foo.tga",
	 "a",
	 "mv a/base/maps/Foo.TGA a/base/maps/FOO.tga",
	 "a"},
	{"removed", {{"a/base/maps/Foo.TGA", "a"}}, "maps/foo.tga", "a", "rm a/base/maps/Foo.TGA", MISSING},
	{"exact name created", {{"a/base/maps/x.txt", "x"}}, "maps/new.tga", MISSING, "printf n > a/base/maps/new.tga", "n"},
	{"folders created with other spellings",
	 {{"a/base/x.txt", "x"}},
	 "textures/wall/a.tga",
	 MISSING,
	 "mkdir -p a/base/Textures/Wall && printf t > a/base/Textures/Wall/A.TGA",
	 "t"},
	{"folder renamed away",
	 {{"a/base/Maps/x.tga", "x"}},
	 "maps/x.tga",
	 "x",
	 "mv a/base/Maps a/base/Other",
	 MISSING},
	{"folder renamed to another spelling",
	 {{"a/base/Maps/x.tga", "x"}},
	 "maps/x.tga",
	 "x",
	 "mv a/base/Maps a/base/MAPS",
	 "x"},
	{"a link's target becomes a folder",
	 {{"a/base/maps/x.txt", "x"}, {"data/t", "t"}},
	 "maps/foo.tga",
	 "t",
	 "rm data/t && mkdir data/t",
	 MISSING},
};

TEST_F(FolderListingCacheTest, ChangesBehindTheBackAreSeenOnTheNextOpen) {
	// Aged folders are answered from their listings; fresh ones are read again every time.
	for (const bool aged : {true, false}) {
		for (const BehindTheBackCase &c : BEHIND_CASES) {
			SCOPED_TRACE(std::string(c.what) + (aged ? " (aged)" : " (fresh)"));
			fsl.ClearSearchChain();
			fs::remove_all(root);
			fs::create_directories(root);
			AddLooseRoot("a");
			AddLooseRoot("b");
			for (const auto &file : c.files) {
				tmp.Write(file.first, file.second);
			}
			if (std::string(c.what) == "a link's target becomes a folder") {
				fs::create_symlink("../../../data/t", root + "/a/base/maps/Foo.TGA");
			}
			if (aged) {
				AgeFolders();
			}
			EXPECT_EQ(Open(c.path), c.before);
			// A second open is answered the same way from what was kept.
			EXPECT_EQ(Open(c.path), c.before);
			Behind(c.change);
			EXPECT_EQ(Open(c.path), c.after);
		}
	}
}

TEST_F(FolderListingCacheTest, AFolderIsReadAgainOnlyWhenItChangedOrIsTooRecent) {
	AddLooseRoot("a");
	tmp.Write("a/base/maps/Foo.TGA", "a");
	tmp.Write("a/base/fresh/Bar.TGA", "b");
	AgeFolders();
	utimensat(AT_FDCWD, (root + "/a/base/fresh").c_str(), nullptr, 0);

	const int start = fsl.folderListings.NumListingsRead();
	EXPECT_EQ(Open("maps/foo.tga"), "a");
	const int afterFirst = fsl.folderListings.NumListingsRead();
	EXPECT_GT(afterFirst, start);
	EXPECT_EQ(Open("maps/foo.tga"), "a");
	EXPECT_EQ(Open("maps/missing.tga"), MISSING);
	EXPECT_EQ(fsl.folderListings.NumListingsRead(), afterFirst);

	// Modified within the last moments: a change in the same clock tick would not move its time.
	EXPECT_EQ(Open("fresh/bar.tga"), "b");
	const int afterFresh = fsl.folderListings.NumListingsRead();
	EXPECT_EQ(Open("fresh/bar.tga"), "b");
	EXPECT_GT(fsl.folderListings.NumListingsRead(), afterFresh);

	// A restart of the file system forgets everything.
	fsl.ClearDirCache();
	EXPECT_EQ(fsl.folderListings.NumFolders(), 0);
	const int beforeAgain = fsl.folderListings.NumListingsRead();
	EXPECT_EQ(Open("maps/foo.tga"), "a");
	EXPECT_GT(fsl.folderListings.NumListingsRead(), beforeAgain);
}

TEST_F(FolderListingCacheTest, OwnWritesAreSeenAtOnce) {
	MountSaveRoot();
	kaFileSystemLocal::fs_cdpath.SetString("");
	tmp.Write("save/base/maps/keep.txt", "k");
	AgeFolders();
	EXPECT_EQ(Open("maps/new.tga"), MISSING);

	ASSERT_EQ(fsl.WriteFile("maps/New.TGA", "w", 1), 1);
	EXPECT_EQ(Open("maps/new.tga"), "w");
	ASSERT_EQ(fsl.WriteFile("maps/Staged.tmp", "p", 1), 1);
	ASSERT_TRUE(fsl.PromoteFile("maps/Staged.tmp", "maps/Promoted.TGA"));
	EXPECT_EQ(Open("maps/promoted.tga"), "p");
	EXPECT_EQ(Open("maps/staged.tmp"), MISSING);
	fsl.RemoveFile("maps/New.TGA");
	EXPECT_EQ(Open("maps/new.tga"), MISSING);
	kaFile *log = fsl.OpenFileAppend("logs/Run.LOG");
	ASSERT_NE(log, nullptr);
	fsl.CloseFile(log);
	EXPECT_EQ(Open("logs/run.log"), "");
	EXPECT_EQ(Open("Logs/RUN.log"), "");
}

TEST_F(FolderListingCacheTest, KeepsABoundedNumberOfFolders) {
	const int folders = kaFolderListingCache::MAX_FOLDERS + 8;
	for (int i = 0; i < folders; i++) {
		tmp.Write("many/d" + std::to_string(i) + "/A.txt", std::to_string(i));
	}
	AgeFolders();
	for (int pass = 0; pass < 2; pass++) {
		for (int i = 0; i < folders; i++) {
			kaStr name;
			FILE *f = OpenOS("many/d" + std::to_string(i) + "/a.txt", &name);
			ASSERT_NE(f, nullptr) << i;
			std::fclose(f);
			EXPECT_STREQ(name.c_str(), "A.txt");
		}
		EXPECT_LE(fsl.folderListings.NumFolders(), kaFolderListingCache::MAX_FOLDERS);
	}
}

TEST_F(FolderListingCacheTest, ThreadsShareTheListings) {
	for (int t = 0; t < 4; t++) {
		tmp.Write("t" + std::to_string(t) + "/Foo.TGA", std::to_string(t));
	}
	AgeFolders();
	std::vector<std::thread> threads;
	std::vector<int> failures(4, 0);
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([this, t, &failures] {
			for (int i = 0; i < 300; i++) {
				FILE *f = OpenOS("t" + std::to_string(t) + "/foo.tga");
				if (f == nullptr) {
					failures[t]++;
				} else {
					std::fclose(f);
				}
			}
		});
	}
	for (int i = 0; i < 300; i++) {
		fsl.ClearDirCache();
	}
	for (std::thread &thread : threads) {
		thread.join();
	}
	EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
