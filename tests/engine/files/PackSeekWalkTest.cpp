// Random seek and read walks over pack members written by several zip writers, each step checked
// against what Python's zipfile gives for the same walk (tests/fixtures/pk4/make_seek_walks.py).

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/cvars/CVar.h"
#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Replays a script of seeks and reads, one line at a time, against pack members opened through
// kaFileSystemLocal. An A line loads an archive, M names a member in it, W opens that member
// afresh, and the lines after W seek or read on it. The pack, the member name and the open file
// carry over from line to line, so the script must keep that order. The outcome of a step is put
// into a string and compared with the one the script expects.
class PackSeekWalkTest : public LibTest {
protected:
	void SetUp() override { kaCVar::RegisterStaticVars(); }

	// Follows the name's hash bucket and returns the first entry that compares equal
	// (FilenameCompare gives zero then), or null when the bucket runs out.
	fileInPack_s *Find(pack_t *pak, const std::string &name) {
		for (fileInPack_s *m = pak->hashTable[fs.HashFileName(name.c_str())]; m != nullptr; m = m->next) {
			if (!fs.FilenameCompare(m->name.c_str(), name.c_str())) {
				return m;
			}
		}
		return nullptr;
	}

	ScopedTempDir scratch{"pk4-walks"};
	ScopedConsoleSystems console;
	kaFileSystemLocal fs;
};

TEST_F(PackSeekWalkTest, EveryStepGivesWhatZipfileGives) {
	ASSERT_FALSE(scratch.Path().empty());
	const std::string dir = scratch.Path();
	const CommandResult made = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/pk4/make_seek_walks.py", {dir});
	ASSERT_EQ(made.status, 0) << made.out;
	std::ifstream script(dir + "/walks.txt");
	ASSERT_TRUE(script.is_open());

	std::set<std::string> writers;
	pack_t *pak = nullptr;
	std::unique_ptr<kaFile> file;
	std::string archive, member, steps;
	bool lost = false; // the walk went wrong once; its later steps would only repeat that
	int walks = 0, failedWalks = 0;
	std::vector<char> buffer;
	std::string line;
	while (std::getline(script, line)) {
		std::istringstream words(line);
		std::string kind;
		words >> kind;
		if (kind == "A") {
			std::string writer;
			words >> archive >> writer;
			// The open file was read out of pak, so it goes before the pack is freed; the same
			// order holds after the loop.
			file.reset();
			fs.FreePack(pak);
			pak = fs.LoadZipFile((dir + "/" + archive).c_str());
			ASSERT_NE(pak, nullptr) << archive;
			writers.insert(writer);
		} else if (kind == "M") {
			int size = 0;
			words >> member >> size;
			ASSERT_NE(Find(pak, member), nullptr) << archive << " " << member;
			EXPECT_EQ(static_cast<int>(Find(pak, member)->size), size) << archive << " " << member;
		} else if (kind == "W") {
			file.reset(fs.ReadFileFromZip(pak, Find(pak, member), member.c_str()));
			ASSERT_NE(file, nullptr) << archive << " " << member;
			steps.clear();
			lost = false;
			walks++;
		} else if (!lost) {
			std::string got;
			std::string want;
			if (kind == "S") {
				int origin = 0;
				long offset = 0;
				int tell = 0;
				words >> origin >> offset >> tell;
				const int result = file->Seek(offset, static_cast<fsOrigin_t>(origin));
				got = std::to_string(result) + " at " + std::to_string(file->Tell());
				want = "0 at " + std::to_string(tell);
			} else {
				int len = 0;
				int count = 0;
				unsigned long crc = 0;
				words >> len >> count >> crc;
				// The zero fill wipes bytes left by an earlier read. Only the bytes returned enter
				// the CRC, and a result of zero or less gives 0, which is also crc32's value for
				// no data.
				buffer.assign(static_cast<size_t>(len), 0);
				const int result = file->Read(buffer.data(), len);
				const unsigned long gotCrc =
				    result > 0 ? crc32(0, reinterpret_cast<const Bytef *>(buffer.data()), static_cast<uInt>(result)) : 0;
				got = std::to_string(result) + " crc " + std::to_string(gotCrc);
				want = std::to_string(count) + " crc " + std::to_string(crc);
			}
			steps += "  " + line + "\n";
			if (got != want) {
				// Skips the remaining seeks and reads up to the next W line, so a walk adds at
				// most one to failedWalks.
				lost = true;
				// The first few walks that go wrong are shown whole; the rest are only counted.
				if (failedWalks++ < 10) {
					ADD_FAILURE() << archive << " " << member << ": the last step gave " << got << ", zipfile " << want
					              << "\n" << steps;
				}
			}
		}
	}
	file.reset();
	fs.FreePack(pak);
	EXPECT_EQ(failedWalks, 0) << "of " << walks << " walks";
	// An empty or cut-short script would show no failures, so the number of walks and two of the
	// writers are checked too.
	EXPECT_GT(walks, 1000);
	EXPECT_TRUE(writers.count("zipfile-deflate6") == 1 && writers.count("zip-9") == 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
