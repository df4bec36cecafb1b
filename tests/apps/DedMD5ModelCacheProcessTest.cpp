// The real dedicated server over one cache folder with the demo's MD5 figure: the first run parses
// it and stores it in the generated model cache, the second decodes it from there and prints the
// same model, and an entry altered from outside is what a later run prints.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

const char *const FIGURE = "models/demo/figure.md5mesh";
const std::string md5Scripts = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/";

// The figure's printModel block, from its name to its joint count.
std::string ShowFigure(const std::string &out) {
	const std::vector<std::string> lines = SplitLines(out);
	for (size_t i = 0; i + 1 < lines.size(); i++) {
		if (lines[i] != FIGURE || lines[i + 1] != "Dynamic model.") {
			continue;
		}
		std::string block;
		for (size_t j = i; j < lines.size(); j++) {
			block += lines[j] + "\n";
			if (std::regex_match(lines[j], std::regex("^ *[0-9]+ joints\\.$"))) {
				return block;
			}
		}
	}
	return "";
}

std::string StoredFigure(const std::string &entry) {
	const CommandResult run = RunPythonFile(md5Scripts + "md5_payload.py", {"print", entry});
	EXPECT_EQ(run.status, 0) << run.out;
	return run.out;
}

TEST(DedMD5ModelCacheProcessTest, TheFigureIsDecodedFromTheGeneratedCacheOnTheSecondRun) {
	ScopedTempDir tmp("ded-md5-cache");
	const std::string cache = tmp.Path() + "/cache";
	const std::string args = "+set fs_cachepath " + ShellQuote(cache) + " +spawnServer demo +printModel " + FIGURE +
	                         " +quit";

	// 1: parsed and stored.
	const CommandResult first = RunServer(tmp.Path() + "/save", args);
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	const std::string parsed = ShowFigure(first.out);
	ASSERT_FALSE(parsed.empty()) << first.out;
	const std::vector<std::string> entries = GeneratedModelEntries(cache, FIGURE);
	ASSERT_EQ(entries.size(), 1u) << first.out;
	const std::string entry = entries[0];
	EXPECT_EQ(StoredFigure(entry), parsed);

	// 2: decoded from the entry, which stays as it was.
	const std::string bytes = ReadFileBytes(entry);
	const auto written = std::filesystem::last_write_time(entry);
	const CommandResult second = RunServer(tmp.Path() + "/save", args);
	ASSERT_TRUE(ExitedWith(second, 0)) << second.out;
	EXPECT_EQ(ShowFigure(second.out), parsed) << second.out;
	EXPECT_EQ(GeneratedModelEntries(cache, FIGURE), entries);
	EXPECT_EQ(ReadFileBytes(entry), bytes);
	EXPECT_EQ(std::filesystem::last_write_time(entry), written);

	// 3: the entry's first mesh given the second mesh's material from outside, with its envelope
	// redone, is what the server shows: the source was not parsed.
	const CommandResult altered =
	    RunPythonFile(md5Scripts + "md5_payload.py", {"material", entry, "0", "models/demo/figure_cloth"});
	ASSERT_EQ(altered.status, 0) << altered.out;
	const std::string alteredShown = StoredFigure(entry);
	ASSERT_NE(alteredShown, parsed);
	const CommandResult third = RunServer(tmp.Path() + "/save", args);
	ASSERT_TRUE(ExitedWith(third, 0)) << third.out;
	EXPECT_EQ(ShowFigure(third.out), alteredShown) << third.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
