/*
 * Checks files backed by a stdio handle against the bytes that end up on disk. Some tests open
 * files through a fake file system, as callers would; others build a file directly around a chosen
 * fopen mode, to reach append, update and sync behaviour. Contents are often read back through a
 * separate stream, which sees written bytes only once they have left the writer's buffer.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/File_Permanent.h"
#include "lib/strings/Str.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class File_PermanentTest : public LibTest {
protected:
	FakeFileSystem fs;
};

// Opens a native file the way the file system does, with any stdio mode.
class OpenedFile : public kaFile_Permanent {
public:
	OpenedFile(const std::string &path, const char *fopenMode, int mode_, bool sync = false) {
		o = std::fopen(path.c_str(), fopenMode);
		// A fatal assertion returns from its function and cannot be used in a constructor, so a
		// failed open is noted here and the size below falls back to 0.
		EXPECT_NE(o, nullptr) << path;
		name = "test/file.bin";
		fullPath = path.c_str();
		mode = mode_;
		struct stat st;
		fileSize = o != nullptr && fstat(fileno(o), &st) == 0 ? static_cast<int>(st.st_size) : 0;
		handleSync = sync;
	}
};

int PermanentCallVPrintf(kaFile &f, const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	const int r = f.VPrintf(fmt, args);
	va_end(args);
	return r;
}

std::string Slurp(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

TEST_F(File_PermanentTest, WriteThenReadThroughTheFileSystem) {
	kaFile *out = fs.OpenFileWrite("maps/test.dat");
	ASSERT_NE(out, nullptr);
	EXPECT_STREQ(out->GetName(), "maps/test.dat");
	EXPECT_EQ(std::string(out->GetFullPath()), fs.OSPath("maps/test.dat"));
	EXPECT_EQ(out->Printf("a\nb"), 4);
	EXPECT_EQ(PermanentCallVPrintf(*out, "c\n%s", "d"), 3);
	EXPECT_EQ(out->WriteInt(0x01020304), 4);
	EXPECT_EQ(out->WriteString("xyz"), 3);
	// Printf turns its newline into \r\n and counts 4, while VPrintf leaves it alone and counts 3;
	// with 4 for the integer and 4 + 3 for the string that makes 18.
	EXPECT_EQ(out->Length(), 18);
	EXPECT_EQ(out->Tell(), 18);
	EXPECT_TRUE(out->Sync());
	fs.CloseFile(out);
	EXPECT_EQ(Slurp(fs.OSPath("maps/test.dat")), std::string("a\r\nbc\nd\x04\x03\x02\x01\x03\0\0\0xyz", 18));

	kaFile *in = fs.OpenFileRead("maps/test.dat");
	ASSERT_NE(in, nullptr);
	EXPECT_EQ(in->Length(), 18);
	char buf[32] = {};
	EXPECT_EQ(in->Read(buf, 4), 4);
	EXPECT_EQ(std::string(buf, 4), "a\r\nb");
	// Skips the three bytes of "c\nd", from offset 4 to 7, where the integer starts.
	EXPECT_EQ(in->Seek(3, FS_SEEK_CUR), 0);
	int value = 0;
	EXPECT_EQ(in->ReadInt(value), 4);
	EXPECT_EQ(value, 0x01020304);
	kaStr text;
	EXPECT_EQ(in->ReadString(text), 3);
	EXPECT_EQ(text, "xyz");
	EXPECT_EQ(in->Read(buf, 4), 0);
	// Origin 1 counts back from the end, as for memory and archive files.
	EXPECT_EQ(in->Seek(3, FS_SEEK_END), 0);
	EXPECT_EQ(in->Tell(), 15);
	EXPECT_EQ(in->Read(buf, 10), 3);
	EXPECT_EQ(std::string(buf, 3), "xyz");
	EXPECT_EQ(in->Seek(-1, FS_SEEK_SET), -1);
	in->Rewind();
	EXPECT_EQ(in->Tell(), 0);
	EXPECT_EQ(in->Read(nullptr, 4), 0);
	EXPECT_EQ(in->Read(buf, 0), 0);
	EXPECT_TRUE(in->Sync());
	fs.CloseFile(in);
}

TEST_F(File_PermanentTest, LargeReadsAndWritesAreComplete) {
	std::string data(200000, '\0');
	for (size_t i = 0; i < data.size(); i++) {
		// The division term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte
		// 256 is 1792 + 1, cut to 1.
		data[i] = static_cast<char>(i * 7 + i / 251);
	}
	const std::string path = fs.OSPath("big.bin");
	{
		// The writer has to be gone before the reader opens the path, as stdio may hold its last
		// bytes until closing.
		OpenedFile out(path, "wb", FS_WRITE);
		EXPECT_EQ(out.Write(data.data(), static_cast<int>(data.size())), 200000);
		EXPECT_EQ(out.Length(), 200000);
	}
	OpenedFile in(path, "rb", FS_READ);
	std::string back(250000, '\0');
	EXPECT_EQ(in.Read(back.data(), 250000), 200000);
	back.resize(200000);
	EXPECT_EQ(back, data);
}

TEST_F(File_PermanentTest, AppendAndOverwriteKeepTheLengthTrue) {
	const std::string path = fs.OSPath("log.txt");
	fs.WriteDiskFile("log.txt", "0123456789");
	{
		OpenedFile app(path, "ab", FS_WRITE | FS_APPEND);
		EXPECT_EQ(app.Length(), 10);
		// Appending writes at the end wherever the cursor was put.
		app.Seek(0, FS_SEEK_SET);
		EXPECT_EQ(app.Write("ab", 2), 2);
		// A length taken from the cursor would stay at 10, as the seek to 0 plus two bytes is only
		// 2.
		EXPECT_EQ(app.Length(), 12);
	}
	EXPECT_EQ(Slurp(path), "0123456789ab");

	OpenedFile rw(path, "r+b", FS_READ | FS_WRITE);
	EXPECT_EQ(rw.Write("XYZ", 3), 3);
	EXPECT_EQ(rw.Length(), 12);
	rw.Seek(1, FS_SEEK_END);
	EXPECT_EQ(rw.Write("!!!", 3), 3);
	// The write starts at 12 - 1 = 11, replaces the b and adds two bytes: 11 + 3 = 14.
	EXPECT_EQ(rw.Length(), 14);
	// The file is still open, so its buffer must go out before the path is read separately.
	rw.Flush();
	EXPECT_EQ(Slurp(path), "XYZ3456789a!!!");
}

TEST_F(File_PermanentTest, TimestampIsTheModificationTime) {
	fs.WriteDiskFile("stamp.txt", "x");
	const std::string path = fs.OSPath("stamp.txt");
	// Past 2038, so a 32-bit time would show.
	for (const int64_t when : {int64_t(1234567890), int64_t(4102444800)}) {
		struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
		ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
		kaFile *f = fs.OpenFileRead("stamp.txt");
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->Timestamp(), when);
		// A loose file uses the modification time itself as its stamp, and belongs to no archive,
		// hence the checksum of 0.
		EXPECT_EQ(f->ContentStamp(), when);
		EXPECT_EQ(f->GetContainerChecksum(), 0u);
		fs.CloseFile(f);
	}
}

TEST_F(File_PermanentTest, WithoutAHandle) {
	kaFile_Permanent f;
	EXPECT_STREQ(f.GetName(), "invalid");
	EXPECT_EQ(f.Length(), 0);
	EXPECT_EQ(f.Timestamp(), -1);
	EXPECT_FALSE(f.Sync());
	EXPECT_EQ(f.Seek(0, FS_SEEK_SET), -1);
	f.Flush();
	f.ForceFlush();
}

TEST_F(File_PermanentTest, ProgrammingErrorsAreFatal) {
	fs.WriteDiskFile("r.txt", "abc");
	OpenedFile r(fs.OSPath("r.txt"), "rb", FS_READ);
	EXPECT_THROW(r.Write("x", 1), kaFatalErrorForTest);
	EXPECT_THROW(r.Seek(0, static_cast<fsOrigin_t>(7)), kaFatalErrorForTest);
	OpenedFile w(fs.OSPath("w.txt"), "wb", FS_WRITE);
	char c;
	EXPECT_THROW(w.Read(&c, 1), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 3u);
	EXPECT_EQ(Common().fatalErrors[0], "kaFile_Permanent::Write: test/file.bin not opened in write mode");
	EXPECT_EQ(Common().fatalErrors[1], "kaFile_Permanent::Seek: bad origin for test/file.bin\n");
	EXPECT_EQ(Common().fatalErrors[2], "kaFile_Permanent::Read: test/file.bin not opened in read mode");
	// A null source or a negative length counts as nothing to write and is not fatal, unlike a
	// wrong mode.
	EXPECT_EQ(w.Write(nullptr, 3), 0);
	EXPECT_EQ(w.Write("x", -1), 0);
}

TEST_F(File_PermanentTest, AWriteThatMakesNoProgressReportsZero) {
	// /dev/full refuses every write once nothing is buffered.
	OpenedFile full("/dev/full", "wb", FS_WRITE);
	// Without this, stdio could take the four bytes into its buffer and report them written.
	full.ForceFlush();
	EXPECT_EQ(full.Write("data", 4), 0);
	EXPECT_EQ(Common().Output(), "kaFile_Permanent::Write: 0 bytes written to test/file.bin\n");
}

TEST_F(File_PermanentTest, SyncAfterWriteFlushesEveryWrite) {
	OpenedFile synced(fs.OSPath("s.txt"), "wb", FS_WRITE, true);
	EXPECT_EQ(synced.Write("abc", 3), 3);
	// The file is still open here, so the bytes can be on disk only because the write flushed
	// them.
	EXPECT_EQ(Slurp(fs.OSPath("s.txt")), "abc");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
