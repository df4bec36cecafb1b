
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/File_Memory.h"
#include "lib/memory/Heap.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class File_MemoryTest : public LibTest {};

std::string MemoryContents(kaFile_Memory &f) {
	return f.GetDataPtr() != nullptr ? std::string(f.GetDataPtr(), static_cast<size_t>(f.Length())) : std::string();
}

int64_t LiveBytes() {
	memoryStats_t s;
	Mem_GetStats(s);
	return s.totalBytes;
}

// The heap counts the allocator's usable size of a block, which may pass what was asked by a little
// (a free chunk somewhat larger, taken whole): how much depends on what the process freed before.
::testing::AssertionResult BlockOf(int64_t counted, int64_t asked) {
	if (counted >= asked && counted < asked + 4096) {
		return ::testing::AssertionSuccess();
	}
	return ::testing::AssertionFailure() << counted << " bytes counted for a block of " << asked;
}

TEST_F(File_MemoryTest, WriteThenReadBack) {
	kaFile_Memory f;
	EXPECT_STREQ(f.GetName(), "*unknown*");
	EXPECT_EQ(f.GetDataPtr(), nullptr);
	EXPECT_EQ(f.Tell(), 0);
	EXPECT_EQ(f.Write("hello", 5), 5);
	EXPECT_EQ(f.Length(), 5);
	EXPECT_EQ(f.Tell(), 5);
	EXPECT_EQ(f.GetDataPtr()[5], '\0');
	EXPECT_EQ(f.Timestamp(), 0);

	f.MakeReadOnly();
	char buf[10];
	EXPECT_EQ(f.Read(buf, 10), 5);
	EXPECT_EQ(std::string(buf, 5), "hello");
	EXPECT_EQ(f.Read(buf, 10), 0);
	f.Rewind();
	EXPECT_EQ(f.Read(nullptr, 3), 0);
	EXPECT_EQ(f.Read(buf, 0), 0);
	EXPECT_EQ(f.Read(buf, -4), 0);
	EXPECT_EQ(f.Tell(), 0);

	// Overwriting inside the content does not lengthen it; writing past it does.
	kaFile_Memory g("named");
	EXPECT_STREQ(g.GetName(), "named");
	EXPECT_STREQ(g.GetFullPath(), "named");
	g.Write("abcdef", 6);
	g.Seek(2, FS_SEEK_SET);
	EXPECT_EQ(g.Write("XY", 2), 2);
	EXPECT_EQ(MemoryContents(g), "abXYef");
	g.Seek(1, FS_SEEK_END);
	g.Write("123", 3);
	EXPECT_EQ(MemoryContents(g), "abXYe123");
	EXPECT_EQ(g.GetDataPtr()[8], '\0');
	EXPECT_EQ(g.Write(nullptr, 3), 0);
	EXPECT_EQ(g.Write("x", 0), 0);
	EXPECT_EQ(g.Length(), 8);
}

TEST_F(File_MemoryTest, WrongModeIsFatal) {
	kaFile_Memory w("w");
	char c;
	EXPECT_THROW(w.Read(&c, 1), kaFatalErrorForTest);
	w.MakeReadOnly();
	EXPECT_THROW(w.Write("x", 1), kaFatalErrorForTest);
	EXPECT_THROW(w.Seek(0, static_cast<fsOrigin_t>(3)), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 3u);
	EXPECT_EQ(Common().fatalErrors[0], "kaFile_Memory::Read: w not opened in read mode");
	EXPECT_EQ(Common().fatalErrors[1], "kaFile_Memory::Write: w not opened in write mode");
	EXPECT_EQ(Common().fatalErrors[2], "kaFile_Memory::Seek: bad origin for w\n");
}

TEST_F(File_MemoryTest, FixedBufferKeepsRoomForTheTerminator) {
	char buffer[8];
	std::memset(buffer, '#', sizeof(buffer));
	kaFile_Memory f("fixed", buffer, 8);
	EXPECT_EQ(f.GetDataPtr(), buffer);
	EXPECT_EQ(f.Write("1234567", 7), 7);
	EXPECT_EQ(std::string(buffer, 8), std::string("1234567\0", 8));
	EXPECT_THROW(f.Write("8", 1), kaException);
	ASSERT_EQ(Common().errors.size(), 1u);
	EXPECT_EQ(Common().errors[0], "kaFile_Memory::Write: exceeded maximum size 8");
	// The failed write changed nothing.
	EXPECT_EQ(f.Length(), 7);
	EXPECT_EQ(f.Tell(), 7);
	EXPECT_EQ(f.GetDataPtr(), buffer);

	// Clear without freeing keeps the caller's buffer; with freeing the file grows on its own.
	f.Clear(false);
	EXPECT_EQ(f.Length(), 0);
	EXPECT_EQ(buffer[0], '\0');
	EXPECT_EQ(f.GetDataPtr(), buffer);
	f.Clear(true);
	EXPECT_EQ(f.GetDataPtr(), nullptr);
	EXPECT_EQ(f.Write("0123456789", 10), 10);
	EXPECT_NE(f.GetDataPtr(), buffer);

	// No usable buffer: an empty growing file.
	kaFile_Memory none(nullptr, static_cast<char *>(nullptr), 8);
	EXPECT_STREQ(none.GetName(), "");
	EXPECT_EQ(none.Write("abcdefghijk", 11), 11);
	char tiny[1];
	kaFile_Memory zero("z", tiny, 0);
	EXPECT_EQ(zero.Write("abc", 3), 3);
	EXPECT_NE(zero.GetDataPtr(), tiny);
}

TEST_F(File_MemoryTest, SeekClampsAndReportsOutOfRange) {
	struct {
		long startPos;
		long offset;
		fsOrigin_t origin;
		int result;
		int cursor;
	} const rows[] = {
		{0, 20, FS_SEEK_SET, -1, 10},
		{0, 10, FS_SEEK_SET, 0, 10},
		{5, -1, FS_SEEK_SET, -1, 0},
		{0, 3, FS_SEEK_END, 0, 7},
		{0, 0, FS_SEEK_END, 0, 10},
		{0, 10, FS_SEEK_END, 0, 0},
		{0, 11, FS_SEEK_END, -1, 0},
		{0, -1, FS_SEEK_END, -1, 10},
		{7, -20, FS_SEEK_CUR, -1, 0},
		{7, -7, FS_SEEK_CUR, 0, 0},
		{7, 3, FS_SEEK_CUR, 0, 10},
		{7, 4, FS_SEEK_CUR, -1, 10},
		// Extreme offsets must not wrap around into range.
		{7, LONG_MAX, FS_SEEK_CUR, -1, 10},
		{7, LONG_MIN, FS_SEEK_CUR, -1, 0},
		{3, LONG_MIN, FS_SEEK_END, -1, 10},
		{3, LONG_MAX, FS_SEEK_END, -1, 0},
		{3, LONG_MAX, FS_SEEK_SET, -1, 10},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(testing::Message() << row.startPos << " " << row.offset << " " << row.origin);
		kaFile_Memory f;
		f.Write("0123456789", 10);
		ASSERT_EQ(f.Seek(row.startPos, FS_SEEK_SET), 0);
		EXPECT_EQ(f.Seek(row.offset, row.origin), row.result);
		EXPECT_EQ(f.Tell(), row.cursor);
	}

	// An empty file with no buffer stays at 0.
	kaFile_Memory empty;
	EXPECT_EQ(empty.Seek(0, FS_SEEK_SET), 0);
	EXPECT_EQ(empty.Seek(1, FS_SEEK_CUR), -1);
	EXPECT_EQ(empty.Tell(), 0);
}

TEST_F(File_MemoryTest, GrowthByHalfRoundedToTheGranularity) {
	std::string data(16383, 'a');
	const int64_t before = LiveBytes();
	kaFile_Memory f;
	f.Write("x", 1);
	EXPECT_TRUE(BlockOf(LiveBytes() - before, 16384));
	f.Write(data.data(), 16382);    // 16383 content bytes and the terminator fill 16384
	EXPECT_TRUE(BlockOf(LiveBytes() - before, 16384));
	f.Write("y", 1);                // 16384 + 8192, rounded up
	EXPECT_TRUE(BlockOf(LiveBytes() - before, 32768));
	EXPECT_EQ(f.Length(), 16384);
	EXPECT_EQ(f.GetDataPtr()[16383], 'y');

	// A large single write grows to what it needs, rounded.
	kaFile_Memory big;
	std::string chunk(100000, 'b');
	const int64_t mark = LiveBytes();
	big.Write(chunk.data(), 100000);
	EXPECT_TRUE(BlockOf(LiveBytes() - mark, 114688));

	f.Clear(true);
	big.Clear();
	EXPECT_EQ(LiveBytes(), before);
}

TEST_F(File_MemoryTest, SizeOverflowIsRefusedBeforeTouchingMemory) {
	kaFile_Memory f("big");
	const char byte = 'x';
	// The sizes are checked before the source is read, so a one-byte source is enough.
	EXPECT_THROW(f.Write(&byte, INT_MAX), kaException);
	f.Write(&byte, 1);
	EXPECT_THROW(f.Write(&byte, INT_MAX - 1), kaException);
	ASSERT_EQ(Common().errors.size(), 2u);
	EXPECT_EQ(Common().errors[0], "kaFile_Memory::Write: file size overflow for big");
	EXPECT_EQ(f.Length(), 1);
	// INT_MAX - 2 more bytes would fit the 32-bit size; the source check below refuses it
	// since those bytes would have to come from our own buffer.
	EXPECT_THROW(f.Write(f.GetDataPtr(), INT_MAX - 2), kaException);
	EXPECT_EQ(Common().errors[2], "kaFile_Memory::Write: source exceeds buffer for big");
}

TEST_F(File_MemoryTest, WritingFromItsOwnBuffer) {
	// The source moves when the buffer grows: the copy must come from the new buffer.
	kaFile_Memory f("self");
	std::string pattern(16383, '\0');
	for (size_t i = 0; i < pattern.size(); i++) {
		pattern[i] = static_cast<char>('a' + i % 26);
	}
	f.Write(pattern.data(), static_cast<int>(pattern.size()));
	EXPECT_EQ(f.Write(f.GetDataPtr() + 100, 200), 200);
	EXPECT_EQ(MemoryContents(f), pattern + pattern.substr(100, 200));

	// Overlapping copy within the buffer without growth.
	kaFile_Memory g;
	g.Write("0123456789", 10);
	g.Seek(8, FS_SEEK_SET);
	EXPECT_EQ(g.Write(g.GetDataPtr() + 2, 6), 6);
	EXPECT_EQ(MemoryContents(g), "01234567234567"); // 8 original bytes, then "234567"
	// Reading past the allocation through our own pointer is refused.
	kaFile_Memory h;
	h.Write("x", 1);
	EXPECT_THROW(h.Write(h.GetDataPtr() + 16380, 5), kaException);
	EXPECT_EQ(h.Write(h.GetDataPtr() + 16380, 4), 4);
}

TEST_F(File_MemoryTest, ReadOnlyViewOfCallerBytes) {
	const char text[] = "view";
	kaFile_Memory f("v", text, 4);
	EXPECT_EQ(f.GetDataPtr(), text);
	EXPECT_EQ(f.Length(), 4);
	char buf[8] = {};
	EXPECT_EQ(f.Read(buf, 8), 4);
	EXPECT_STREQ(buf, "view");
	EXPECT_THROW(f.Write("x", 1), kaFatalErrorForTest);

	for (int length : {-1, 0}) {
		kaFile_Memory empty("e", static_cast<const char *>(nullptr), length);
		ASSERT_NE(empty.GetDataPtr(), nullptr);
		EXPECT_STREQ(empty.GetDataPtr(), "");
		EXPECT_EQ(empty.Length(), 0);
		EXPECT_EQ(empty.Read(buf, 8), 0);
	}
	kaFile_Memory negative("n", text, -3);
	EXPECT_EQ(negative.Length(), 0);
}

TEST_F(File_MemoryTest, SetData) {
	// A view of outside bytes: an owned buffer is released first.
	const int64_t before = LiveBytes();
	kaFile_Memory f("d");
	f.Write("owned", 5);
	const char outside[] = "outside";
	f.SetData(outside, 7);
	EXPECT_EQ(LiveBytes(), before);
	EXPECT_EQ(f.GetDataPtr(), outside);
	EXPECT_EQ(f.Length(), 7);
	EXPECT_EQ(f.Tell(), 0);
	EXPECT_THROW(f.Write("x", 1), kaFatalErrorForTest);
	f.SetData(nullptr, 5);
	EXPECT_EQ(f.Length(), 0);
	EXPECT_STREQ(f.GetDataPtr(), "");

	// Data inside our own buffer moves to its start and the buffer stays ours.
	kaFile_Memory g("own");
	g.Write("headerPAYLOAD", 13);
	const char *buffer = g.GetDataPtr();
	g.SetData(buffer + 6, 7);
	EXPECT_EQ(g.GetDataPtr(), buffer);
	EXPECT_EQ(MemoryContents(g), "PAYLOAD");
	char buf[8] = {};
	EXPECT_EQ(g.Read(buf, 8), 7);

	// More than the buffer holds after the source: refused, nothing changes.
	EXPECT_THROW(g.SetData(buffer + 16000, 1000), kaException);
	EXPECT_EQ(Common().errors.back(), "kaFile_Memory::SetData: source exceeds buffer for own");
	EXPECT_EQ(MemoryContents(g), "PAYLOAD");
	g.SetData(buffer + 16000, 384);
	EXPECT_EQ(g.Length(), 384);
}

TEST_F(File_MemoryTest, ClearWithoutFreeingRewinds) {
	kaFile_Memory f;
	f.Write("abc", 3);
	const char *buffer = f.GetDataPtr();
	f.Clear(false);
	EXPECT_EQ(f.Length(), 0);
	EXPECT_EQ(f.Tell(), 0);
	EXPECT_EQ(f.GetDataPtr(), buffer);
	EXPECT_EQ(buffer[0], '\0');
	f.Write("z", 1);
	EXPECT_EQ(MemoryContents(f), "z");

	// A read-only file keeps its bytes.
	f.MakeReadOnly();
	f.Clear(false);
	EXPECT_EQ(buffer[0], 'z');
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
