// The folder listings kept for case resolution: changes made behind the engine's back by another
// process, the file system's own writes, folders changed too recently to trust, the bound on what
// is kept, and threads sharing it; each with the kernel's change notifications and with the folder
// stamps alone.

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

const char *const MISSING = "<missing>";

// The parameter: whether the listings may use change notifications.
class FolderListingCacheTest : public LocalFileSystemTest, public ::testing::WithParamInterface<bool> {
protected:
	FolderListingCacheTest() : LocalFileSystemTest("listingcache") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		fsl.folderListings.SetChangeNotifications(GetParam());
	}
	void TearDown() override { fsl.ClearSearchChain(); }

	// Whether this run answers from watched folders; every Linux kernel the engine runs on offers
	// the notifications.
	bool Watching() const { return GetParam(); }

	// A loose game folder "base" under root/name, appended to the search chain.
	void AddLooseRoot(const std::string &name) {
		fs::create_directories(root + "/" + name + "/base");
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = (root + "/" + name).c_str();
		node->dir->gameDir = "base";
		fsl.AppendSearchNode(node);
	}

	// Until then a folder changed just before may change again without its times moving, so its
	// listing is read afresh on every use; after it, the listing is kept until the folder changes.
	static void WaitUntilListingsAreKept() {
		std::this_thread::sleep_for(std::chrono::nanoseconds(kaFolderListingCache::RACY_MARGIN_NS) +
		                            std::chrono::milliseconds(200));
	}

	// Runs a shell command in folder (below root): another process changes the folders.
	void Behind(const std::string &folder, const std::string &command) {
		ASSERT_EQ(RunCommand("cd " + ShellQuote(root + "/" + folder) + " && " + command).status, 0) << command;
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
	std::vector<std::pair<const char *, const char *>> files; // below the case's folder, path and contents
	const char *link;                                         // a link a/base/maps/Foo.TGA to this, if any
	const char *path;                                         // opened through the chain
	const char *before;
	const char *change; // shell command run in the case's folder
	const char *after;
};

// Chain: a/base, then b/base.
const BehindTheBackCase BEHIND_CASES[] = {
	{"another spelling appears in the first folder",
	 {{"a/base/maps/other.txt", "o"}, {"b/base/maps/foo.tga", "b"}},
	 nullptr,
	 "maps/foo.tga",
	 "b",
	 "printf a > a/base/maps/Foo.TGA",
	 "a"},
	{"renamed away, so the second folder serves",
	 {{"a/base/maps/Foo.TGA", "a"}, {"b/base/maps/foo.tga", "b"}},
	 nullptr,
	 "maps/foo.tga",
	 "a",
	 "mv a/base/maps/Foo.TGA a/base/maps/Bar.TGA",
	 "b"},
	{"renamed to a spelling of the name",
	 {{"a/base/maps/Old.TGA", "a"}},
	 nullptr,
	 "maps/foo.tga",
	 MISSING,
	 "mv a/base/maps/Old.TGA a/base/maps/Foo.TGA",
	 "a"},
	{"one spelling renamed to another",
	 {{"a/base/maps/Foo.TGA", "a"}},
	 nullptr,
	 "maps/foo.tga",
	 "a",
	 "mv a/base/maps/Foo.TGA a/base/maps/FOO.tga",
	 "a"},
	{"removed", {{"a/base/maps/Foo.TGA", "a"}}, nullptr, "maps/foo.tga", "a", "rm a/base/maps/Foo.TGA", MISSING},
	{"exact name created",
	 {{"a/base/maps/x.txt", "x"}},
	 nullptr,
	 "maps/new.tga",
	 MISSING,
	 "printf n > a/base/maps/new.tga",
	 "n"},
	{"folders created with other spellings",
	 {{"a/base/x.txt", "x"}},
	 nullptr,
	 "textures/wall/a.tga",
	 MISSING,
	 "mkdir -p a/base/Textures/Wall && printf t > a/base/Textures/Wall/A.TGA",
	 "t"},
	{"folder renamed away",
	 {{"a/base/Maps/x.tga", "x"}},
	 nullptr,
	 "maps/x.tga",
	 "x",
	 "mv a/base/Maps a/base/Other",
	 MISSING},
	{"folder renamed to another spelling",
	 {{"a/base/Maps/x.tga", "x"}},
	 nullptr,
	 "maps/x.tga",
	 "x",
	 "mv a/base/Maps a/base/MAPS",
	 "x"},
	{"the game folder replaced by another holding the name",
	 {{"a/base/maps/other.txt", "o"}},
	 nullptr,
	 "maps/new.tga",
	 MISSING,
	 "mv a/base a/old && mkdir -p a/base/maps && printf n > a/base/maps/new.tga",
	 "n"},
	{"the root above the game folder replaced",
	 {{"a/base/maps/x.tga", "x"}},
	 nullptr,
	 "maps/x.tga",
	 "x",
	 "mv a a-old && mkdir -p a/base/maps && printf y > a/base/maps/x.tga",
	 "y"},
	{"a folder on the way turned into a link elsewhere",
	 {{"a/base/maps/other.txt", "o"}, {"data/maps/new.tga", "d"}},
	 nullptr,
	 "maps/new.tga",
	 MISSING,
	 "mv a/base/maps a/base/old && ln -s ../../data/maps a/base/maps",
	 "d"},
	{"the name as written made a folder",
	 {{"a/base/maps/foo.tga", "a"}, {"b/base/maps/foo.tga", "b"}},
	 nullptr,
	 "maps/foo.tga",
	 "a",
	 "rm a/base/maps/foo.tga && mkdir a/base/maps/foo.tga",
	 "b"},
	{"the name as written made a link",
	 {{"a/base/maps/foo.tga", "a"}, {"data/t", "t"}},
	 nullptr,
	 "maps/foo.tga",
	 "a",
	 "rm a/base/maps/foo.tga && ln -s ../../../data/t a/base/maps/foo.tga",
	 "t"},
	{"the name as written removed beside another spelling",
	 {{"a/base/maps/foo.tga", "a"}, {"a/base/maps/FOO.TGA", "A"}},
	 nullptr,
	 "maps/foo.tga",
	 "a",
	 "rm a/base/maps/foo.tga",
	 "A"},
	{"a link's target becomes a folder",
	 {{"a/base/maps/x.txt", "x"}, {"data/t", "t"}},
	 "../../../data/t",
	 "maps/foo.tga",
	 "t",
	 "rm data/t && mkdir data/t",
	 MISSING},
};

TEST_P(FolderListingCacheTest, ChangesBehindTheBackAreSeenOnTheNextOpen) {
	const int numCases = static_cast<int>(std::size(BEHIND_CASES));
	auto make = [&](const std::string &prefix) {
		for (int i = 0; i < numCases; i++) {
			const std::string folder = prefix + std::to_string(i);
			for (const auto &file : BEHIND_CASES[i].files) {
				tmp.Write(folder + "/" + file.first, file.second);
			}
			fs::create_directories(root + "/" + folder + "/b/base");
			if (BEHIND_CASES[i].link != nullptr) {
				fs::create_symlink(BEHIND_CASES[i].link, root + "/" + folder + "/a/base/maps/Foo.TGA");
			}
		}
	};
	// Kept listings answer the first set; the second is changed too recently to keep.
	make("kept");
	WaitUntilListingsAreKept();
	make("fresh");
	for (const char *prefix : {"kept", "fresh"}) {
		for (int i = 0; i < numCases; i++) {
			const BehindTheBackCase &c = BEHIND_CASES[i];
			const std::string folder = prefix + std::to_string(i);
			SCOPED_TRACE(std::string(c.what) + " (" + prefix + ")");
			fsl.ClearSearchChain();
			AddLooseRoot(folder + "/a");
			AddLooseRoot(folder + "/b");
			EXPECT_EQ(Open(c.path), c.before);
			// A second open is answered the same way from what was kept.
			EXPECT_EQ(Open(c.path), c.before);
			Behind(folder, c.change);
			EXPECT_EQ(Open(c.path), c.after);
		}
	}
}

TEST_P(FolderListingCacheTest, AFolderIsReadAgainOnlyWhenItChangedOrIsTooRecent) {
	AddLooseRoot("a");
	tmp.Write("a/base/maps/Foo.TGA", "a");
	tmp.Write("a/base/fresh/Bar.TGA", "b");
	WaitUntilListingsAreKept();
	tmp.Write("a/base/fresh/Other.TGA", "o");

	const int start = fsl.folderListings.NumListingsRead();
	EXPECT_EQ(Open("maps/foo.tga"), "a");
	const int afterFirst = fsl.folderListings.NumListingsRead();
	EXPECT_GT(afterFirst, start);
	EXPECT_EQ(Open("maps/foo.tga"), "a");
	EXPECT_EQ(Open("maps/missing.tga"), MISSING);
	EXPECT_EQ(fsl.folderListings.NumListingsRead(), afterFirst);

	// Changed within the last moments: a change in the same clock tick would not move its times, so
	// only a watched folder is kept.
	EXPECT_EQ(Open("fresh/bar.tga"), "b");
	const int afterFresh = fsl.folderListings.NumListingsRead();
	EXPECT_EQ(Open("fresh/bar.tga"), "b");
	if (Watching()) {
		EXPECT_EQ(fsl.folderListings.NumListingsRead(), afterFresh);
		EXPECT_GT(fsl.folderListings.NumWatchedFolders(), 0);
	} else {
		EXPECT_GT(fsl.folderListings.NumListingsRead(), afterFresh);
		EXPECT_EQ(fsl.folderListings.NumWatchedFolders(), 0);
	}

	// A restart of the file system forgets everything.
	fsl.ClearDirCache();
	EXPECT_EQ(fsl.folderListings.NumFolders(), 0);
	const int beforeAgain = fsl.folderListings.NumListingsRead();
	EXPECT_EQ(Open("maps/foo.tga"), "a");
	EXPECT_GT(fsl.folderListings.NumListingsRead(), beforeAgain);
}

TEST_P(FolderListingCacheTest, OwnWritesAreSeenAtOnce) {
	MountSaveRoot();
	kaFileSystemLocal::fs_cdpath.SetString("");
	tmp.Write("save/base/maps/keep.txt", "k");
	WaitUntilListingsAreKept();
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

TEST_P(FolderListingCacheTest, KeepsABoundedNumberOfFolders) {
	const int folders = kaFolderListingCache::MAX_FOLDERS + 8;
	for (int i = 0; i < folders; i++) {
		tmp.Write("many/d" + std::to_string(i) + "/A.txt", std::to_string(i));
	}
	WaitUntilListingsAreKept();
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

TEST_P(FolderListingCacheTest, ThreadsShareTheListings) {
	for (int t = 0; t < 4; t++) {
		tmp.Write("t" + std::to_string(t) + "/Foo.TGA", std::to_string(t));
	}
	WaitUntilListingsAreKept();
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

// Changes made in the very moment after an open are seen by the next one: the watched side keeps
// listings however recent, so only the change reports can tell.
TEST_P(FolderListingCacheTest, ChangesRightAfterAnOpenAreSeen) {
	AddLooseRoot("a");
	AddLooseRoot("b");
	tmp.Write("a/base/maps/keep.txt", "k");
	tmp.Write("b/base/maps/Foo.TGA", "b");
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE(round);
		EXPECT_EQ(Open("maps/foo.tga"), "b");
		EXPECT_EQ(Open("maps/bar.tga"), MISSING);
		tmp.Write("a/base/maps/foo.tga", "a");
		Behind("a", "printf r > base/maps/Bar.tga");
		EXPECT_EQ(Open("maps/foo.tga"), "a");
		EXPECT_EQ(Open("maps/bar.tga"), "r");
		fs::remove(root + "/a/base/maps/foo.tga");
		Behind("a", "rm base/maps/Bar.tga");
	}
}

// With case resolution off only the name as written opens; a watched folder answers that too, and
// sees what another process does to it.
TEST_P(FolderListingCacheTest, WithoutCaseResolutionOnlyTheNameAsWrittenOpens) {
	AddLooseRoot("a");
	tmp.Write("a/base/maps/Foo.TGA", "a");
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	EXPECT_EQ(Open("maps/foo.tga"), MISSING);
	EXPECT_EQ(Open("maps/Foo.TGA"), "a");
	EXPECT_EQ(Open("nowhere/Foo.TGA"), MISSING);
	Behind("a", "printf n > base/maps/foo.tga && mkdir -p base/nowhere && printf w > base/nowhere/Foo.TGA");
	EXPECT_EQ(Open("maps/foo.tga"), "n");
	EXPECT_EQ(Open("nowhere/Foo.TGA"), "w");
	Behind("a", "rm base/maps/Foo.TGA && mkdir base/maps/Foo.TGA");
	EXPECT_EQ(Open("maps/Foo.TGA"), MISSING);
	EXPECT_EQ(Open("maps/foo.tga"), "n");
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(true);
}

INSTANTIATE_TEST_SUITE_P(Notifications, FolderListingCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
	                         return info.param ? "Watched" : "StampsOnly";
                         });

} // namespace

}  // namespace VELMOR_FILE_SCOPE
