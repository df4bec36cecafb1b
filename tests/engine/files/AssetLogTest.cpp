// The asset log: its name from the map, recording while loading is allowed, the written file, and
// the two touch commands that open files only to have them recorded.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Exercises the asset log of a local file system over files in a temporary save root. Opening a
// file while loading is allowed adds its name to fsl.assetLog, SetAssetLogName chooses the target,
// and WriteAssetLog writes the entries to disk, where Saved reads them back. SetUp makes fsl the
// global file system after mounting the save root, and TearDown restores the old pointer before
// clearing the search chain.
class AssetLogTest : public LocalFileSystemTest {
protected:
	AssetLogTest() : LocalFileSystemTest("assetlog") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot();
		// The commands reach the file system through the global pointer.
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		fsl.ClearSearchChain();
	}

	// Only the opening matters, so the file is closed unread. A name that cannot be found gives
	// null and is passed over, which lets tests try missing files.
	void Open(const char *path) {
		kaFile *f = fsl.OpenFileRead(path);
		if (f != nullptr) {
			fsl.CloseFile(f);
		}
	}

	std::vector<std::string> Log() const {
		std::vector<std::string> names;
		for (int i = 0; i < fsl.assetLog.Num(); i++) {
			names.push_back(fsl.assetLog[i].c_str());
		}
		return names;
	}

	static kaCmdArgs Args(const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		return args;
	}

	// Reads straight from disk, not through fsl, and in binary mode so that \r\n is seen as
	// written. "<missing>" tells an absent file from an empty one.
	std::string Saved(const std::string &relative) const {
		std::ifstream in(save + "/base/" + relative, std::ios::binary);
		if (!in) {
			return "<missing>";
		}
		std::ostringstream text;
		text << in.rdbuf();
		return text.str();
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
};

// The name is the map path with slashes turned forward and the extension dropped, behind
// "assetlogs/". A filter is added after a hyphen in the full name alone: "hard" gives alpha-hard,
// while assetLogBaseName stays at alpha.
TEST_F(AssetLogTest, NameComesFromTheMapAndTheEntityFilter) {
	fsl.SetAssetLogName("maps\\game/mars_city1.map");
	EXPECT_STREQ(fsl.GetAssetLogName(), "assetlogs/maps/game/mars_city1");
	EXPECT_STREQ(fsl.assetLogBaseName.c_str(), "assetlogs/maps/game/mars_city1");
	EXPECT_NE(Common().Output().find("Asset log: assetlogs/maps/game/mars_city1\n"), std::string::npos);

	cvarSystem->SetCVarString("si_entityFilter", "hard");
	fsl.SetAssetLogName("maps/game/alpha.map");
	EXPECT_STREQ(fsl.GetAssetLogName(), "assetlogs/maps/game/alpha-hard");
	EXPECT_STREQ(fsl.assetLogBaseName.c_str(), "assetlogs/maps/game/alpha");

	// The filter is a console variable and not part of fsl, so it is emptied for the null case
	// here and for later tests.
	cvarSystem->SetCVarString("si_entityFilter", "");
	fsl.SetAssetLogName(nullptr);
	EXPECT_STREQ(fsl.GetAssetLogName(), "assetlogs/");
}

TEST_F(AssetLogTest, RecordsEachFileOnceWhileLoadingIsAllowedAndWritesTheList) {
	tmp.Write("save/base/a.txt", "a");
	tmp.Write("save/base/b.txt", "b");
	Open("a.txt"); // loading not allowed yet
	fsl.SetIsFileLoadingAllowed(true);
	Open("b.txt");
	Open("a.txt");
	Open("b.txt");
	Open("missing.txt");
	Open("A.txt"); // found through case resolution, and a different text
	fsl.SetIsFileLoadingAllowed(false);
	Open("a.txt");
	// b.txt leads because a.txt was first opened before loading was allowed. Repeats add nothing,
	// missing.txt never opened, and A.txt is an entry of its own because names are compared by
	// exact text.
	const std::vector<std::string> expected = {"b.txt", "a.txt", "A.txt"};
	EXPECT_EQ(Log(), expected);

	fsl.SetAssetLogName("maps/m1.map");
	fsl.WriteAssetLog();
	// The file's formatted writes end lines the way every text file of the engine does.
	EXPECT_EQ(Saved("assetlogs/maps/m1.assets"), "b.txt\r\na.txt\r\nA.txt\r\n");
	EXPECT_FALSE(Log().empty()); // writing does not clear

	fsl.ClearAssetLog();
	EXPECT_TRUE(Log().empty());
	fsl.WriteAssetLog();
	// An empty log is still written, which replaces the earlier list with an empty file instead of
	// leaving the old names.
	EXPECT_EQ(Saved("assetlogs/maps/m1.assets"), "");
}

// The name becomes assetlogs/../../escape, which climbs out of the game folder. The open is
// refused with a warning, and the walk through root confirms that no .assets file was made.
TEST_F(AssetLogTest, LogNamedOutsideTheRootIsNotWritten) {
	fsl.SetIsFileLoadingAllowed(true);
	fsl.AddAssetLogEntry("x");
	fsl.SetAssetLogName("../../escape");
	fsl.WriteAssetLog();
	for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
		EXPECT_NE(e.path().extension(), ".assets") << e.path();
	}
	EXPECT_EQ(Common().warnings.back().rfind("Could not open asset log 'assetlogs/../", 0), 0u);
}

TEST_F(AssetLogTest, TouchCommandsOpenFilesSoTheyAreRecorded) {
	tmp.Write("save/base/sound/a.wav", "a");
	tmp.Write("save/base/b.tga", "b");
	tmp.Write("save/base/list.txt", "\"sound/a.wav\" b \"none.tga\"");
	fsl.SetIsFileLoadingAllowed(true);

	// Two file names are one too many: the usage line is printed and neither file is opened, so
	// the log stays empty.
	kaFileSystemLocal::TouchFile_f(Args("touchFile sound/a.wav b.tga"));
	EXPECT_TRUE(Log().empty());
	EXPECT_NE(Common().Output().find("Usage: touchFile <file>\n"), std::string::npos);
	kaFileSystemLocal::TouchFile_f(Args("touchFile b.tga"));
	EXPECT_EQ(Log(), std::vector<std::string>({"b.tga"}));

	fsl.ClearAssetLog();
	Common().Clear();
	kaFileSystemLocal::TouchFileList_f(Args("touchFileList"));
	EXPECT_EQ(Common().Output(), "Usage: touchFileList <filename>\n");
	kaFileSystemLocal::TouchFileList_f(Args("touchFileList list.txt"));
	// The list itself is recorded first, because the command opens it to read it. The entry b is
	// not completed to b.tga and none.tga does not exist, so both are printed but not recorded.
	EXPECT_EQ(Log(), std::vector<std::string>({"list.txt", "sound/a.wav"}));
	EXPECT_NE(Common().Output().find("sound/a.wav\nb\nnone.tga\n"), std::string::npos);
	// A missing list does nothing.
	kaFileSystemLocal::TouchFileList_f(Args("touchFileList nolist.txt"));
	EXPECT_TRUE(Common().warnings.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
