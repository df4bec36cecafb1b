// Archive members read through the pack's one open archive file: a CRC that lies is still caught
// when only the directory's CRC is wrong, many members of one pack read interleaved and from
// several threads keep their own streams, and no member costs a descriptor of its own nor outlives
// its archive file.

#include <dirent.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/files/File_InZip.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const int MEMBERS = 60;

// Member i: deflated when even, stored when odd; sizes from a few bytes to well past one read
// chunk; content that compresses a little.
std::string MemberName(int i) {
	return "data/m" + std::to_string(i) + ".bin";
}

std::string MemberData(int i) {
	const size_t size = static_cast<size_t>((i * 7919) % 150000 + i);
	std::string data(size, '\0');
	uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
	for (size_t k = 0; k < size; k++) {
		x = x * 1103515245u + 12345u;
		data[k] = static_cast<char>((k % 64) < 48 ? 'a' + (k % 26) : (x >> 16) & 255);
	}
	return data;
}

// Packs the members written beside it, and three members whose data is intact but whose recorded
// CRC is wrong in both headers, so only a check of the delivered bytes can catch them.
const char *MEMBER_FIXTURE_SCRIPT = R"(
import sys, zipfile, struct
path, source, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = b'The quick brown fox jumps over the lazy dog. ' * 2000
with zipfile.ZipFile(path, 'w') as z:
    for i in range(count):
        data = open('%s/m%d.bin' % (source, i), 'rb').read()
        z.writestr('data/m%d.bin' % i, data, zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED)
    z.writestr('crc/deflated.txt', text, zipfile.ZIP_DEFLATED)
    z.writestr('crc/stored.txt', text, zipfile.ZIP_STORED)
    z.writestr('crc/small.txt', text[:900], zipfile.ZIP_DEFLATED)
z = zipfile.ZipFile(path)
infos = {i.filename: i for i in z.infolist()}
start = z.start_dir
z.close()
raw = bytearray(open(path, 'rb').read())
for name in ('crc/deflated.txt', 'crc/stored.txt', 'crc/small.txt'):
    i = infos[name]
    struct.pack_into('<I', raw, i.header_offset + 14, i.CRC ^ 1)
p = start
while raw[p:p + 4] == b'PK\x01\x02':
    n, e, c = struct.unpack('<HHH', raw[p + 28:p + 34])
    if raw[p + 46:p + 46 + n].startswith(b'crc/'):
        struct.pack_into('<I', raw, p + 16, struct.unpack('<I', raw[p + 16:p + 20])[0] ^ 1)
    p += 46 + n + e + c
open(path, 'wb').write(raw)
)";

int OpenDescriptors() {
	int count = 0;
	DIR *d = opendir("/proc/self/fd");
	if (d == nullptr) {
		return -1;
	}
	while (readdir(d) != nullptr) {
		count++;
	}
	closedir(d);
	return count;
}

class PackMemberReadTest : public LocalFileSystemTest {
protected:
	PackMemberReadTest() : LocalFileSystemTest("packread") {}

	void SetUp() override {
		ASSERT_NO_FATAL_FAILURE(LocalFileSystemTest::SetUp());
		path = root + "/members.pk4";
		const std::string source = root + "/source";
		std::filesystem::create_directories(source);
		for (int i = 0; i < MEMBERS; i++) {
			expected.push_back(MemberData(i));
			std::ofstream(source + "/m" + std::to_string(i) + ".bin", std::ios::binary) << expected.back();
		}
		ASSERT_EQ(RunPython(MEMBER_FIXTURE_SCRIPT, {path, source, std::to_string(MEMBERS)}).status, 0);
		// The file system's folder-change queue is a descriptor of its own, held from its first open.
		if (FILE *warm = fsl.OpenOSFile((source + "/m0.bin").c_str(), "rb")) {
			std::fclose(warm);
		}
		descriptorsBefore = OpenDescriptors();
		pak = fsl.LoadZipFile(path.c_str());
		ASSERT_NE(pak, nullptr);
	}
	void TearDown() override { fsl.FreePack(pak); }

	kaFile *Open(const std::string &name) {
		for (fileInPack_s *m = pak->hashTable[fsl.HashFileName(name.c_str())]; m != nullptr; m = m->next) {
			if (!fsl.FilenameCompare(m->name.c_str(), name.c_str())) {
				return fsl.ReadFileFromZip(pak, m, name.c_str());
			}
		}
		return nullptr;
	}

	std::string path;
	pack_t *pak = nullptr;
	std::vector<std::string> expected;
	int descriptorsBefore = 0;
};

std::string ReadAll(kaFile &f) {
	std::string s(static_cast<size_t>(f.Length()), '\0');
	const int got = f.Read(s.data(), f.Length());
	s.resize(got > 0 ? static_cast<size_t>(got) : 0);
	return got == f.Length() ? s : "<read failed>";
}

TEST_F(PackMemberReadTest, CrcRecordedWrongIsAReadError) {
	for (const char *name : {"crc/deflated.txt", "crc/stored.txt", "crc/small.txt"}) {
		SCOPED_TRACE(name);
		std::unique_ptr<kaFile> f(Open(name));
		ASSERT_NE(f, nullptr);
		std::string buffer(static_cast<size_t>(f->Length()), '\0');
		EXPECT_EQ(f->Read(buffer.data(), f->Length()), -1);
		// Still refused afterwards, and again after going back to the start.
		EXPECT_EQ(f->Read(buffer.data(), 1), -1);
		EXPECT_EQ(f->Seek(0, FS_SEEK_SET), 0);
		EXPECT_EQ(f->Read(buffer.data(), f->Length()), -1);
		EXPECT_EQ(f->Seek(0, FS_SEEK_END), -1);
		// Everything but the last byte reads: only the whole content can be checked.
		EXPECT_EQ(f->Seek(0, FS_SEEK_SET), 0);
		EXPECT_EQ(f->Read(buffer.data(), f->Length() - 1), f->Length() - 1);
	}
	char *text = nullptr;
	std::unique_ptr<kaFile> f(Open("crc/deflated.txt"));
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(kaFileSystemLocal::ReadWholeFile(f.get(), &text), -1);
	EXPECT_EQ(text, nullptr);
}

TEST_F(PackMemberReadTest, ManyMembersReadInterleaved) {
	std::vector<std::unique_ptr<kaFile>> files;
	std::vector<std::string> got(MEMBERS);
	for (int i = 0; i < MEMBERS; i++) {
		files.emplace_back(Open(MemberName(i)));
		ASSERT_NE(files.back(), nullptr) << i;
	}
	// Piece sizes that differ per member and per round, so the streams stop at unrelated places.
	bool more = true;
	for (int round = 0; more; round++) {
		more = false;
		for (int i = 0; i < MEMBERS; i++) {
			kaFile &f = *files[static_cast<size_t>(i)];
			const int piece = 1 + (round * 131 + i * 977) % 70000;
			std::string buffer(static_cast<size_t>(piece), '\0');
			const int n = f.Read(buffer.data(), piece);
			ASSERT_GE(n, 0) << i;
			got[static_cast<size_t>(i)].append(buffer, 0, static_cast<size_t>(n));
			EXPECT_EQ(f.Tell(), static_cast<int>(got[static_cast<size_t>(i)].size()));
			more = more || f.Tell() < f.Length();
			// Every seventh round some members go back and start over.
			if (round % 7 == 3 && i % 3 == 0 && f.Tell() > 0) {
				const int back = f.Tell() / 2;
				ASSERT_EQ(f.Seek(back, FS_SEEK_SET), 0);
				got[static_cast<size_t>(i)].resize(static_cast<size_t>(back));
			}
		}
	}
	for (int i = 0; i < MEMBERS; i++) {
		EXPECT_TRUE(got[static_cast<size_t>(i)] == expected[static_cast<size_t>(i)]) << MemberName(i);
	}
}

TEST_F(PackMemberReadTest, MembersOpenAndReadFromSeveralThreads) {
	const int threads = 8;
	std::atomic<int> failures{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; t++) {
		workers.emplace_back([&, t] {
			for (int round = 0; round < 4; round++) {
				for (int k = 0; k < MEMBERS; k++) {
					const int i = (k * 7 + t * 13 + round) % MEMBERS;
					std::unique_ptr<kaFile> f(Open(MemberName(i)));
					if (f == nullptr || ReadAll(*f) != expected[static_cast<size_t>(i)]) {
						failures++;
					}
				}
			}
		});
	}
	for (std::thread &w : workers) {
		w.join();
	}
	EXPECT_EQ(failures.load(), 0);
}

TEST_F(PackMemberReadTest, MembersShareTheArchiveFileAndMayOutliveThePack) {
	const int loaded = OpenDescriptors();
	// The pack holds one descriptor, however many members are open.
	EXPECT_EQ(loaded, descriptorsBefore + 1);
	{
		std::vector<std::unique_ptr<kaFile>> files;
		for (int round = 0; round < 5; round++) {
			for (int i = 0; i < MEMBERS; i++) {
				files.emplace_back(Open(MemberName(i)));
				ASSERT_NE(files.back(), nullptr);
			}
		}
		EXPECT_EQ(OpenDescriptors(), loaded);
	}
	EXPECT_EQ(OpenDescriptors(), loaded);

	// Unloaded while a member is open: the member reads on and the file closes with it.
	std::unique_ptr<kaFile> open(Open(MemberName(4)));
	ASSERT_NE(open, nullptr);
	fsl.FreePack(pak);
	pak = nullptr;
	EXPECT_EQ(OpenDescriptors(), loaded);
	EXPECT_TRUE(ReadAll(*open) == expected[4]);
	ASSERT_EQ(open->Seek(10, FS_SEEK_SET), 0);
	char byte = 0;
	EXPECT_EQ(open->Read(&byte, 1), 1);
	EXPECT_EQ(byte, expected[4][10]);
	open.reset();
	EXPECT_EQ(OpenDescriptors(), descriptorsBefore);

	// Unloaded with nothing open: nothing stays behind, and loading again works.
	pak = fsl.LoadZipFile(path.c_str());
	ASSERT_NE(pak, nullptr);
	fsl.FreePack(pak);
	pak = nullptr;
	EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
