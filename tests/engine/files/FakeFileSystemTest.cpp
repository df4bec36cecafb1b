/*
 * Checks a file system for tests that answers from memory first and then from a directory of its
 * own. Open files and read buffers are counted until CloseFile, FreeFile or the end of a
 * kaFileLocal gives them back, so a leak shows up as a count above 0. ScopedFileSystem puts the
 * fake behind kaLib::fileSystem for code that goes through the global pointer.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "lib/memory/Heap.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

// The fake stands in for the file system in the text and declaration tests; these check the
// behaviour those tests rely on.
namespace {

class FakeFileSystemTest : public LibTest {};

TEST_F(FakeFileSystemTest, ServesMemoryFilesFirstThenDisk) {
	FakeFileSystem fs;
	ScopedFileSystem use(fs);
	// The explicit length keeps the zero byte inside the text. Lookups below ignore case and the
	// direction of slashes.
	fs.AddFile("Scripts/A.def", std::string("mem\0ory", 7), 77);
	fs.WriteDiskFile("scripts/a.def", "disk");
	fs.WriteDiskFile("scripts/b.def", "only on disk");

	kaFile *f = kaLib::fileSystem->OpenFileRead("scripts\\a.DEF");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->Length(), 7);
	EXPECT_STREQ(f->GetName(), "scripts\\a.DEF");
	EXPECT_EQ(fs.OpenFileCount(), 1);
	fs.CloseFile(f);
	EXPECT_EQ(fs.OpenFileCount(), 0);

	void *buffer = nullptr;
	long stamp = 0;
	EXPECT_EQ(fs.ReadFile("scripts/a.def", &buffer, &stamp), 7);
	// Eight bytes for a length of 7: ReadFile puts a zero after the data and doesn't count it.
	EXPECT_EQ(std::string(static_cast<char *>(buffer), 8), std::string("mem\0ory\0", 8));
	EXPECT_EQ(stamp, 77);
	EXPECT_EQ(fs.BufferCount(), 1);
	fs.FreeFile(buffer);
	EXPECT_EQ(fs.BufferCount(), 0);

	EXPECT_EQ(fs.ReadFile("scripts/b.def", &buffer, &stamp), 12);
	EXPECT_STREQ(static_cast<char *>(buffer), "only on disk");
	EXPECT_GT(stamp, 0);
	fs.FreeFile(buffer);
	EXPECT_EQ(fs.ReadFile("scripts/b.def", nullptr), 12);

	// With the memory file gone, the disk file of the same name shows through, 4 bytes long.
	fs.RemoveFile("scripts/a.def");
	EXPECT_EQ(fs.ReadFile("scripts/a.def", &buffer), 4);
	fs.FreeFile(buffer);

	EXPECT_EQ(fs.ReadFile("missing.def", &buffer, &stamp), -1);
	EXPECT_EQ(buffer, nullptr);
	EXPECT_EQ(fs.OpenFileRead("scripts/b.def", true, "othergame"), nullptr);
	EXPECT_NE(fs.readLog.find("missing.def\n"), std::string::npos);
}

TEST_F(FakeFileSystemTest, WritesStayInsideItsDirectory) {
	std::string root;
	{
		FakeFileSystem fs;
		// Kept outside the block so that the directory can be looked for after the fake has been
		// destroyed.
		root = fs.RootDir();
		kaFile *out = fs.OpenFileWrite("deep/folder/out.txt");
		ASSERT_NE(out, nullptr);
		out->Write("hi", 2);
		fs.CloseFile(out);
		kaFile *in = fs.OpenExplicitFileRead(fs.OSPath("deep/folder/out.txt").c_str());
		ASSERT_NE(in, nullptr);
		EXPECT_EQ(in->Length(), 2);
		fs.CloseFile(in);
		EXPECT_EQ(fs.OpenFileWrite("../escape.txt"), nullptr);
		EXPECT_EQ(fs.OpenFileWrite("/etc/passwd"), nullptr);
		EXPECT_EQ(fs.OpenFileRead("a/../../b"), nullptr);
		// Three names were refused above, but two warnings are expected.
		EXPECT_EQ(Common().warnings.size(), 2u);

		kaFile *expl = fs.OpenExplicitFileWrite((fs.RootDir() + "/other/x.bin").c_str());
		ASSERT_NE(expl, nullptr);
		fs.CloseFile(expl);
		EXPECT_TRUE(std::filesystem::exists(fs.RootDir() + "/other/x.bin"));
	}
	EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(FakeFileSystemTest, OSPathToRelativePath) {
	FakeFileSystem fs;
	EXPECT_STREQ(fs.OSPathToRelativePath(fs.OSPath("maps/e1.map").c_str()), "maps/e1.map");
	// The last base folder counts, and it has to be a whole folder name: "database" doesn't match.
	EXPECT_STREQ(fs.OSPathToRelativePath("/x/base/y/base/z.txt"), "z.txt");
	EXPECT_STREQ(fs.OSPathToRelativePath("/x/database/z.txt"), "");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "kaFileSystem::OSPathToRelativePath failed on /x/database/z.txt");
}

} // namespace

namespace {

TEST_F(FakeFileSystemTest, FileLocalClosesThroughTheFileSystem) {
	FakeFileSystem fs;
	ScopedFileSystem use(fs);
	fs.AddFile("a.txt", "abc");
	{
		kaFileLocal f(fs.OpenFileRead("a.txt"));
		ASSERT_NE(static_cast<kaFile *>(f), nullptr);
		EXPECT_EQ(f->Length(), 3);
		EXPECT_EQ(fs.OpenFileCount(), 1);
		// A null file is accepted, and its destructor leaves the open count alone.
		kaFileLocal none(nullptr);
	}
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
