// Platform file helpers, checked against Python's directory scan and the kernel's own answers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Sys.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Lists a directory the way the engine asks for it, through os.scandir (which follows links).
const char *const scandirOracle = R"PY(
import os, sys
d, ext = sys.argv[1], sys.argv[2]
want = ext[1:] if ext.startswith('.') else ext
for e in os.scandir(d):
    if ext == '/':
        if e.is_dir():
            print(e.name)
    elif not e.is_dir():
        fileExt = e.name.rsplit('.', 1)[1] if '.' in e.name else ''
        if ext == '' or fileExt.lower() == want.lower():
            print(e.name)
)PY";

class SysFilesTest : public LibTest {
protected:
	void SetUp() override {
		ASSERT_FALSE(root.empty());
	}

	void Touch(const std::string &relative) { tmp.Write(relative, "x"); }

	std::vector<std::string> Oracle(const std::string &extension) {
		std::vector<std::string> names = PythonLines(scandirOracle, {root, extension});
		std::sort(names.begin(), names.end());
		return names;
	}

	static std::vector<std::string> Sorted(const kaList<kaStr> &list) {
		std::vector<std::string> names;
		for (const kaStr &s : list) {
			names.push_back(s.c_str());
		}
		std::sort(names.begin(), names.end());
		return names;
	}

	ScopedTempDir tmp{"sysfiles"};
	const std::string &root = tmp.Path();
};

TEST_F(SysFilesTest, ListFilesMatchesScandir) {
	for (const char *name : {"a.TGA", "b.tga", "c.png", "d.tga.png", "noext", ".hidden.tga", "trailing."}) {
		Touch(name);
	}
	fs::create_directories(root + "/Sub");
	fs::create_directories(root + "/folder.tga");
	fs::create_symlink(root + "/Sub", root + "/linkdir");
	fs::create_symlink(root + "/b.tga", root + "/linkfile.tga");
	fs::create_symlink(root + "/nowhere", root + "/broken.tga");

	for (const char *extension : {"", "/", ".tga", ".TGA", "tga", ".png", ".", ".none"}) {
		kaList<kaStr> list;
		list.Append("stale");
		const int count = Sys_ListFiles(root.c_str(), extension, list);
		const std::vector<std::string> expected = Oracle(extension);
		EXPECT_EQ(count, static_cast<int>(expected.size())) << "'" << extension << "'";
		EXPECT_EQ(Sorted(list), expected) << "'" << extension << "'";
	}
	// The oracle itself must see what the fixture holds.
	EXPECT_EQ(Oracle("/"), (std::vector<std::string>{"Sub", "folder.tga", "linkdir"}));
}

TEST_F(SysFilesTest, ListFilesFailsOnMissingOrEmptyPaths) {
	kaList<kaStr> list;
	list.Append("stale");
	EXPECT_EQ(Sys_ListFiles((root + "/missing").c_str(), "", list), -1);
	EXPECT_EQ(list.Num(), 0);
	EXPECT_EQ(Sys_ListFiles("", "", list), -1);
	EXPECT_EQ(Sys_ListFiles(nullptr, "/", list), -1);
	Touch("plain");
	EXPECT_EQ(Sys_ListFiles((root + "/plain").c_str(), "", list), -1);
	EXPECT_EQ(Sys_ListFiles(root.c_str(), nullptr, list), 1);
}

TEST_F(SysFilesTest, ExePathIsTheProcessLink) {
	EXPECT_EQ(std::string(Sys_EXEPath()), fs::read_symlink("/proc/self/exe").string());
	EXPECT_EQ(Sys_EXEPath()[0], '/');
}

TEST_F(SysFilesTest, FileTimeStampIsTheModificationTime) {
	Touch("stamped");
	const std::string path = root + "/stamped";
	const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
	FILE *f = std::fopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(Sys_FileTimeStamp(f), static_cast<int64_t>(st.st_mtime));
	EXPECT_EQ(Sys_FileTimeStamp(f), 1234567890);
	std::fclose(f);
	EXPECT_EQ(Sys_FileTimeStamp(nullptr), -1);
}

TEST_F(SysFilesTest, MkdirCreatesOneFolderAndAcceptsAnExistingOne) {
	Common().developer = true;
	const std::string dir = root + "/made";
	Sys_Mkdir(dir.c_str());
	EXPECT_TRUE(fs::is_directory(dir));
	Sys_Mkdir(dir.c_str());
	EXPECT_TRUE(Common().prints.empty());

	// Only one level, and a file in the way is reported.
	Sys_Mkdir((root + "/a/b").c_str());
	EXPECT_FALSE(fs::exists(root + "/a"));
	Touch("file");
	Sys_Mkdir((root + "/file").c_str());
	ASSERT_EQ(Common().prints.size(), 2u);
	EXPECT_EQ(Common().prints[1], "Sys_Mkdir: could not create directory " + root + "/file: File exists\n");
}

TEST_F(SysFilesTest, DefaultPaths) {
	ASSERT_EQ(setenv("XDG_DATA_HOME", "/xdg/data", 1), 0);
	EXPECT_STREQ(Sys_DefaultSavePath(), "/xdg/data/velmor");
	// A relative data home is ignored.
	ASSERT_EQ(setenv("XDG_DATA_HOME", "rel", 1), 0);
	ASSERT_EQ(setenv("HOME", "/home/someone", 1), 0);
	EXPECT_STREQ(Sys_DefaultSavePath(), "/home/someone/.local/share/velmor");

	EXPECT_EQ(std::string(Sys_DefaultCDPath()), fs::current_path().string());
	// Nothing beside the test program and no installed copy: the program's own folder.
	if (!fs::exists("/app/share/velmor") && !fs::exists("/usr/share/games/velmor")) {
		EXPECT_EQ(std::string(Sys_DefaultBasePath()), fs::read_symlink("/proc/self/exe").parent_path().string());
	}

	char buffer[16] = "junk";
	EXPECT_FALSE(Sys_GetPackageRootDirectory(buffer, sizeof(buffer)));
	EXPECT_STREQ(buffer, "");
	std::snprintf(buffer, sizeof(buffer), "junk");
	EXPECT_FALSE(Sys_GetGameModuleRootDirectory(buffer, sizeof(buffer)));
	EXPECT_STREQ(buffer, "");
	EXPECT_FALSE(Sys_GetGameModuleRootDirectory(nullptr, 0));
}

} // namespace

// The kernel's answer for a folder, in MiB, as Python reads it.
const char *const freeSpaceOracle = R"PY(
import os, sys
st = os.statvfs(sys.argv[1])
print(min(st.f_bavail * (st.f_frsize or st.f_bsize) // 1048576, 2**31 - 1))
)PY";

TEST_F(SysFilesTest, DriveFreeSpaceWalksUpToAnExistingFolder) {
	Common().developer = true;
	fs::create_directories(root + "/save");
	const std::string nested = root + "/save/missing/deeper/";
	for (const std::string &path : {root + "/save", nested}) {
		// Other processes write to the same drive meanwhile, so the answer is bracketed.
		const long before = std::stol(PythonLines(freeSpaceOracle, {root})[0]);
		const int answer = Sys_GetDriveFreeSpace(path.c_str());
		const long after = std::stol(PythonLines(freeSpaceOracle, {root})[0]);
		EXPECT_GE(answer, std::min(before, after) - 64) << path;
		EXPECT_LE(answer, std::max(before, after) + 64) << path;
	}
	// A file in the way of the rest of the path stands for its folder as well.
	Touch("plain");
	EXPECT_GT(Sys_GetDriveFreeSpace((root + "/plain/below").c_str()), 0);
	// Relative and empty paths are the working folder's drive.
	EXPECT_GT(Sys_GetDriveFreeSpace(""), 0);
	EXPECT_GT(Sys_GetDriveFreeSpace("no-such-folder/x"), 0);
	EXPECT_TRUE(Common().prints.empty());
}

TEST_F(SysFilesTest, DriveFreeSpaceFallsBackWhenNothingCanBeAsked) {
	Common().developer = true;
	// A name longer than any file system allows is not a missing folder to climb out of.
	const std::string path = root + "/" + std::string(300, 'n');
	EXPECT_EQ(Sys_GetDriveFreeSpace(path.c_str()), 26);
	ASSERT_EQ(Common().prints.size(), 1u);
	EXPECT_EQ(Common().prints[0], "Sys_GetDriveFreeSpace: statvfs failed for '" + path + "': File name too long\n");
}

TEST_F(SysFilesTest, DriveFreeSpaceHookAnswersInsteadOfTheKernel) {
	static std::string asked;
	Sys_SetDriveFreeSpaceHook([](const char *path) {
		asked = path;
		return 24;
	});
	EXPECT_EQ(Sys_GetDriveFreeSpace("/somewhere"), 24);
	Sys_SetDriveFreeSpaceHook(nullptr);
	EXPECT_EQ(asked, "/somewhere");
	asked.clear();
	Sys_GetDriveFreeSpace(root.c_str());
	EXPECT_EQ(asked, "");
}

}  // namespace VELMOR_FILE_SCOPE
