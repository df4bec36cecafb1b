// Archive members as files: reading, seeking by restarting the member, the content stamp, damaged
// data reported as read errors, and the operations an archive member refuses.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/files/File_InZip.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Must equal the range in the fixture script, and must stay above 65536 so that a whole read needs
// more than one chunk.
const int BIG = 100000;

// The same bytes the fixture script writes.
std::string BigData() {
	std::string data(BIG, '\0');
	for (int i = 0; i < BIG; i++) {
		// The shift term moves the pattern on every 128 bytes, so it does not repeat with period
		// 256: byte 0 is 0, but byte 256 is (7936 + 2) & 255 = 2, and a read from the wrong place
		// shows.
		data[static_cast<size_t>(i)] = static_cast<char>((i * 31 + (i >> 7)) & 255);
	}
	return data;
}

// The archive is first written whole and then patched as raw bytes, because zipfile itself would
// store matching checksums and sizes. For short.txt the size is doubled from 900 to 1800 in the
// local header and the central directory alike, so the two agree with each other and just the
// stream falls short.
const char *FIXTURE_SCRIPT = R"(
import sys, zipfile, struct
path = sys.argv[1]
data = bytes((i * 31 + (i >> 7)) & 255 for i in range(100000))
text = b'The quick brown fox jumps over the lazy dog. ' * 20
with zipfile.ZipFile(path, 'w') as z:
    z.writestr('big.dat', data, zipfile.ZIP_DEFLATED)
    z.writestr('big.raw', data, zipfile.ZIP_STORED)
    z.writestr('one.txt', b'x')
    z.writestr('badstored.txt', text, zipfile.ZIP_STORED)
    z.writestr('baddeflate.txt', text, zipfile.ZIP_DEFLATED)
    z.writestr('short.txt', text, zipfile.ZIP_DEFLATED)
z = zipfile.ZipFile(path)
infos = {i.filename: i for i in z.infolist()}
start = z.start_dir
z.close()
raw = bytearray(open(path, 'rb').read())
def data_start(i):
    n, e = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])
    return i.header_offset + 30 + n + e
# One letter of stored text changes case: the CRC no longer matches.
raw[data_start(infos['badstored.txt']) + 700] ^= 0x20
# A byte in the middle of the deflate stream.
i = infos['baddeflate.txt']
raw[data_start(i) + i.compress_size // 2] ^= 0xff
# Both headers claim twice the size the stream holds.
i = infos['short.txt']
struct.pack_into('<I', raw, i.header_offset + 22, 2 * i.file_size)
p = start
while raw[p:p + 4] == b'PK\x01\x02':
    n, e, c = struct.unpack('<HHH', raw[p + 28:p + 34])
    if raw[p + 46:p + 46 + n] == b'short.txt':
        struct.pack_into('<I', raw, p + 24, 2 * i.file_size)
    p += 46 + n + e + c
open(path, 'wb').write(raw)
)";

class File_InZipTest : public LocalFileSystemTest {
protected:
	File_InZipTest() : LocalFileSystemTest("inzip") {}

	void SetUp() override {
		ASSERT_NO_FATAL_FAILURE(LocalFileSystemTest::SetUp());
		path = root + "/members.pk4";
		ASSERT_EQ(RunPython(FIXTURE_SCRIPT, {path}).status, 0);
		pak = fsl.LoadZipFile(path.c_str());
		ASSERT_NE(pak, nullptr);
	}
	// The files a test opens are locals of its body, so they are destroyed before the pack they
	// came from is freed.
	void TearDown() override { fsl.FreePack(pak); }

	std::unique_ptr<kaFile> Open(const char *name) {
		// Names that share a hash sit in one chain, so entries are compared by name;
		// FilenameCompare gives 0 for a match. A missing name ends the chain and yields null,
		// which callers check before use.
		for (fileInPack_s *m = pak->hashTable[fsl.HashFileName(name)]; m != nullptr; m = m->next) {
			if (!fsl.FilenameCompare(m->name.c_str(), name)) {
				return std::unique_ptr<kaFile>(fsl.ReadFileFromZip(pak, m, name));
			}
		}
		return nullptr;
	}

	std::string path;
	pack_t *pak = nullptr;
};

std::string ReadString(kaFile &f, int len) {
	std::string s(static_cast<size_t>(len), '\0');
	const int got = f.Read(s.data(), len);
	// An error (-1) and the end of the data (0) both become an empty string, so tests that must
	// tell them apart call Read themselves.
	s.resize(got > 0 ? static_cast<size_t>(got) : 0);
	return s;
}

TEST_F(File_InZipTest, SeekRestartsAndSkipsForward) {
	const std::string data = BigData();
	for (const char *name : {"big.dat", "big.raw"}) {
		SCOPED_TRACE(name);
		std::unique_ptr<kaFile> f = Open(name);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->Length(), BIG);
		EXPECT_EQ(f->Timestamp(), 0);
		EXPECT_EQ(f->GetContainerChecksum(), pak->checksum);
		EXPECT_STREQ(f->GetName(), name);
		EXPECT_EQ(std::string(f->GetFullPath()), path + "/" + name);

		EXPECT_EQ(f->Seek(70000, FS_SEEK_SET), 0);
		EXPECT_EQ(f->Tell(), 70000);
		EXPECT_EQ(ReadString(*f, 1000), data.substr(70000, 1000));
		// A step back from the cursor is refused and leaves it at 71000, as the next step of 10
		// landing on 71010 proves.
		EXPECT_EQ(f->Seek(-1, FS_SEEK_CUR), -1);
		EXPECT_EQ(f->Seek(10, FS_SEEK_CUR), 0);
		EXPECT_EQ(f->Tell(), 71010);
		EXPECT_EQ(ReadString(*f, 5), data.substr(71010, 5));

		// Going back restarts the member.
		EXPECT_EQ(f->Seek(5, FS_SEEK_SET), 0);
		EXPECT_EQ(f->Tell(), 5);
		EXPECT_EQ(ReadString(*f, 10), data.substr(5, 10));

		// The end origin counts back from the end.
		EXPECT_EQ(f->Seek(1000, FS_SEEK_END), 0);
		EXPECT_EQ(f->Tell(), BIG - 1000);
		EXPECT_EQ(ReadString(*f, 2000), data.substr(BIG - 1000));
		char byte;
		EXPECT_EQ(f->Read(&byte, 1), 0);
		EXPECT_EQ(f->Seek(0, FS_SEEK_END), 0);
		EXPECT_EQ(f->Read(&byte, 1), 0);

		// Targets outside 0 to 100000 fail: from the end, BIG + 1 would land on -1 and -5 on
		// 100005.
		EXPECT_EQ(f->Seek(BIG + 1, FS_SEEK_SET), -1);
		EXPECT_EQ(f->Seek(BIG + 1, FS_SEEK_END), -1);
		EXPECT_EQ(f->Seek(-5, FS_SEEK_END), -1);
		EXPECT_EQ(f->Seek(-5, FS_SEEK_SET), -1);

		// Whole reads cross the 64 KiB chunks.
		EXPECT_EQ(f->Seek(0, FS_SEEK_SET), 0);
		EXPECT_EQ(f->Tell(), 0);
		EXPECT_EQ(ReadString(*f, BIG + 50), data);
	}
}

TEST_F(File_InZipTest, ContentStampComesFromSizeAndCrc) {
	// The stamp is -2 minus the size in the upper half joined with the CRC in the lower: size 1
	// and CRC 0 give -4294967298. Being at most -2, it cannot equal a modification time from 1970
	// on, or the -1 of a missing time.
	EXPECT_EQ(kaFile_InZip::ContentStampFor(1, 0), -2 - (int64_t{1} << 32));
	// Size and CRC at their largest would fill 63 bits, and -2 minus that would not fit int64_t,
	// so the expected value leaves out bit 62.
	EXPECT_EQ(kaFile_InZip::ContentStampFor(0x7FFFFFFF, 0xFFFFFFFFu), -2 - int64_t{0x3FFFFFFFFFFFFFFF});
	std::unique_ptr<kaFile> f = Open("one.txt");
	ASSERT_NE(f, nullptr);
	const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>("x"), 1));
	EXPECT_EQ(f->ContentStamp(), -2 - ((int64_t{1} << 32) | crc));
}

TEST_F(File_InZipTest, DamagedMembersAreReadErrors) {
	for (const char *name : {"badstored.txt", "baddeflate.txt", "short.txt"}) {
		SCOPED_TRACE(name);
		{
			std::unique_ptr<kaFile> f = Open(name);
			ASSERT_NE(f, nullptr);
			std::string buffer(static_cast<size_t>(f->Length()), '\0');
			EXPECT_EQ(f->Read(buffer.data(), f->Length()), -1);
		}
		{
			// In small pieces the damage shows at the latest with the last byte.
			std::unique_ptr<kaFile> f = Open(name);
			ASSERT_NE(f, nullptr);
			char piece[100];
			int total = 0;
			int got;
			while ((got = f->Read(piece, sizeof(piece))) > 0) {
				total += got;
			}
			EXPECT_EQ(got, -1);
			// The failing piece adds nothing to the total, so the sum stays short of the length
			// even when the damage is found with the last byte.
			EXPECT_LT(total, f->Length());
		}
		{
			std::unique_ptr<kaFile> f = Open(name);
			ASSERT_NE(f, nullptr);
			// Skipping to the end passes over all the data, so a seek meets the damage as well.
			EXPECT_EQ(f->Seek(0, FS_SEEK_END), -1);
		}
	}
	// The intact member beside them reads fine.
	std::unique_ptr<kaFile> f = Open("one.txt");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ReadString(*f, 10), "x");
}

TEST_F(File_InZipTest, MembersCannotBeWrittenOrFlushed) {
	std::unique_ptr<kaFile> f = Open("one.txt");
	ASSERT_NE(f, nullptr);
	EXPECT_THROW(f->Write("a", 1), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaFile_InZip::Write: cannot write to the zipped file one.txt");
	EXPECT_THROW(f->Flush(), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaFile_InZip::Flush: cannot flush the zipped file one.txt");
	EXPECT_THROW(f->ForceFlush(), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaFile_InZip::ForceFlush: cannot flush the zipped file one.txt");
	EXPECT_THROW(f->Seek(0, static_cast<fsOrigin_t>(3)), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaFile_InZip::Seek: bad origin for one.txt\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
