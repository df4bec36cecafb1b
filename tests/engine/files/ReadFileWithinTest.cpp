// A whole-file read for a reader with its own size limit: the reported length is checked before
// anything is read, and no more than it is read.

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Reports a length of its own, serves that many 'x' bytes and more, and counts what it was asked.
class SizedFile : public kaFile {
public:
	SizedFile(int reported, int &asked) : reported(reported), asked(asked) {}
	int Length() override { return reported; }
	int Read(void *buffer, int len) override {
		asked += len;
		std::memset(buffer, 'x', static_cast<size_t>(len));
		return len;
	}

private:
	int reported;
	int &asked;
};

// "sized/..." files report the sizes the test sets; a bomb reports one size to a size query and
// another once opened, as a loose file that grew between the two would.
class SizedFileSystem : public FakeFileSystem {
public:
	kaFile *OpenFileRead(const char *path, bool copy = true, const char *game = nullptr) override {
		if (std::string(path).rfind("sized/", 0) == 0) {
			opens++;
			return new SizedFile(openedLength, asked);
		}
		return FakeFileSystem::OpenFileRead(path, copy, game);
	}
	int ReadFile(const char *path, void **buffer, long *stamp = nullptr) override {
		if (std::string(path).rfind("sized/", 0) == 0) {
			if (stamp != nullptr) {
				*stamp = 42;
			}
			if (buffer != nullptr) {
				wholeReads++;
				*buffer = nullptr;
				return -1;
			}
			return queriedLength;
		}
		return FakeFileSystem::ReadFile(path, buffer, stamp);
	}
	void CloseFile(kaFile *f) override { delete f; }
	int queriedLength = 0;
	int openedLength = 0;
	int asked = 0;
	int wholeReads = 0;
	int opens = 0;
};

class ReadFileWithinTest : public LibTest {};

TEST_F(ReadFileWithinTest, ALengthPastTheLimitIsRefusedUnread) {
	struct Case {
		int queried;
		int opened;
		size_t limit;
		fsReadWithin_t result;
		size_t contentLength;
	};
	const Case cases[] = {
	    {16, 16, 16, FS_READ_OK, 16},
	    {0, 0, 16, FS_READ_OK, 0},
	    {17, 17, 16, FS_READ_TOO_LARGE, 0},
	    // An inflating member's directory size, nowhere near what the reader takes.
	    {INT_MAX - 1, INT_MAX - 1, size_t(16) << 20, FS_READ_TOO_LARGE, 0},
	    // Measured small, grown once opened.
	    {8, INT_MAX - 1, 16, FS_READ_TOO_LARGE, 0},
	    // Measured small, larger than measured but within the limit: what the open reports is read.
	    {8, 12, 16, FS_READ_OK, 12},
	    {-1, 0, 16, FS_READ_MISSING, 0},
	};
	for (const Case &c : cases) {
		SizedFileSystem fs;
		fs.queriedLength = c.queried;
		fs.openedLength = c.opened;
		std::string content = "stale";
		long stamp = 0;
		EXPECT_EQ(FS_ReadFileWithin(&fs, "sized/page.rui", c.limit, content, &stamp), c.result) << c.queried;
		EXPECT_EQ(content.size(), c.contentLength) << c.queried;
		EXPECT_EQ(stamp, c.result == FS_READ_OK ? 42 : -1) << c.queried;
		// Never more than the limit is asked of the file, and the whole-file read is never used.
		EXPECT_LE(static_cast<size_t>(fs.asked), c.limit) << c.queried;
		EXPECT_EQ(fs.wholeReads, 0);
		// A length past the limit is refused before the open, which may inflate an archive member.
		EXPECT_EQ(fs.opens, c.queried >= 0 && static_cast<size_t>(c.queried) <= c.limit ? 1 : 0) << c.queried;
	}
}

TEST_F(ReadFileWithinTest, AFileWithinTheLimitReadsWhole) {
	FakeFileSystem fs;
	fs.AddFile("guis/page.rui", std::string("ab\0cd", 5), 7);
	std::string content;
	long stamp = 0;
	EXPECT_EQ(FS_ReadFileWithin(&fs, "guis/page.rui", 5, content, &stamp), FS_READ_OK);
	EXPECT_EQ(content, std::string("ab\0cd", 5));
	EXPECT_EQ(stamp, 7);
	EXPECT_EQ(FS_ReadFileWithin(&fs, "guis/page.rui", 4, content, &stamp), FS_READ_TOO_LARGE);
	EXPECT_TRUE(content.empty());
	EXPECT_EQ(FS_ReadFileWithin(&fs, "guis/none.rui", 4, content, nullptr), FS_READ_MISSING);
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
