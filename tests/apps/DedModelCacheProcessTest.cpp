// The real dedicated server over one cache folder: the first run parses the demo's ASE crate and
// stores it in the generated model cache, later runs take it from there (an entry altered from
// outside is what they print), and a newer source file is parsed again and replaces the entry.

#include <chrono>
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

const char *const CRATE = "models/demo/crate.ase";
const std::string modelScripts = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/";

// What the server showed of the crate: its printModel block and the "list ..." line the oracle
// prints for its listModels row (the memory column left out).
struct CrateShown {
	std::string block;
	std::string list;
	bool defaulted = false;
};

CrateShown ShowCrate(const std::string &out) {
	CrateShown shown;
	static const std::regex row("^(.) *[0-9]+k +([0-9]+) +([0-9]+) +([0-9]+) models/demo/crate\\.ase(.*)$");
	static const std::regex surfaceLine("^ ?[0-9]+: .*$");
	const std::vector<std::string> lines = SplitLines(out);
	for (size_t i = 0; i < lines.size(); i++) {
		std::smatch m;
		if (shown.list.empty() && std::regex_match(lines[i], m, row)) {
			shown.list = "list " + m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str() + "\n";
			shown.defaulted = m[5].str().find(" (DEFAULTED)") != std::string::npos;
		}
		if (shown.block.empty() && lines[i] == CRATE && i + 3 < lines.size() && lines[i + 1] == "Static model.") {
			shown.block = lines[i] + "\n" + lines[i + 1] + "\n" + lines[i + 2] + "\n" + lines[i + 3] + "\n";
			for (size_t j = i + 4; j < lines.size() && std::regex_match(lines[j], surfaceLine); j++) {
				shown.block += lines[j] + "\n";
			}
		}
	}
	return shown;
}

// The oracle's view of a stored entry, split like ShowCrate's.
CrateShown StoredCrate(const std::string &entry) {
	const CommandResult run = RunPythonFile(modelScripts + "static_payload.py", {"print", entry});
	EXPECT_EQ(run.status, 0) << run.out;
	CrateShown stored;
	const size_t list = run.out.rfind("list ");
	if (list != std::string::npos) {
		stored.block = run.out.substr(0, list);
		stored.list = run.out.substr(list);
	}
	return stored;
}

// The surface count and the vertex and triangle totals the independent ASE reader finds, as
// listModels prints them.
std::string ReaderCounts(const std::string &ase) {
	const CommandResult run = RunPythonFile(modelScripts + "ase_reader.py", {"convert", ase, "1", "0"});
	EXPECT_EQ(run.status, 0) << run.out;
	static const std::regex surface("^surface [0-9]+ [^ ]+ [01] ([0-9]+) ([0-9]+)$");
	int surfaces = 0, verts = 0, tris = 0;
	for (const std::string &line : SplitLines(run.out)) {
		std::smatch m;
		if (std::regex_match(line, m, surface)) {
			surfaces++;
			verts += std::stoi(m[1].str());
			tris += std::stoi(m[2].str()) / 3;
		}
	}
	return std::to_string(surfaces) + " " + std::to_string(verts) + " " + std::to_string(tris) + "\n";
}

TEST(DedModelCacheProcessTest, TheCrateComesFromTheGeneratedCacheUntilItsSourceChanges) {
	ScopedTempDir tmp("ded-model-cache");
	const std::string cache = tmp.Path() + "/cache";
	const std::string args = "+set fs_cachepath " + ShellQuote(cache) + " +spawnServer demo +listModels +printModel " +
	                         CRATE + " +quit";
	const std::string source = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + CRATE;

	// 1: parsed and stored.
	const CommandResult first = RunServer(tmp.Path() + "/save", args);
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	const CrateShown parsed = ShowCrate(first.out);
	ASSERT_FALSE(parsed.block.empty()) << first.out;
	EXPECT_FALSE(parsed.defaulted) << first.out;
	EXPECT_EQ(parsed.list.substr(7), ReaderCounts(source)) << first.out;
	const std::vector<std::string> entries = GeneratedModelEntries(cache, CRATE);
	ASSERT_EQ(entries.size(), 1u) << first.out;
	const std::string entry = entries[0];
	const CrateShown stored = StoredCrate(entry);
	EXPECT_EQ(stored.block, parsed.block);
	EXPECT_EQ(stored.list, parsed.list);

	// 2: decoded from the entry, which stays as it was.
	const std::string bytes = ReadFileBytes(entry);
	const auto written = std::filesystem::last_write_time(entry);
	const CommandResult second = RunServer(tmp.Path() + "/save", args);
	ASSERT_TRUE(ExitedWith(second, 0)) << second.out;
	const CrateShown decoded = ShowCrate(second.out);
	EXPECT_EQ(decoded.block, parsed.block) << second.out;
	EXPECT_EQ(decoded.list, parsed.list) << second.out;
	EXPECT_FALSE(decoded.defaulted);
	EXPECT_EQ(GeneratedModelEntries(cache, CRATE), entries);
	EXPECT_EQ(ReadFileBytes(entry), bytes);
	EXPECT_EQ(std::filesystem::last_write_time(entry), written);

	// 3: an entry moved 100 units up from outside, with its envelope redone, is what the server
	// shows: the source was not parsed.
	const CommandResult moved = RunPythonFile(modelScripts + "static_payload.py", {"translate", entry, "0", "0", "100"});
	ASSERT_EQ(moved.status, 0) << moved.out;
	const CrateShown altered = StoredCrate(entry);
	ASSERT_NE(altered.block, parsed.block);
	EXPECT_EQ(altered.list, parsed.list);
	const std::string alteredBytes = ReadFileBytes(entry);
	const CommandResult third = RunServer(tmp.Path() + "/save", args);
	ASSERT_TRUE(ExitedWith(third, 0)) << third.out;
	EXPECT_EQ(ShowCrate(third.out).block, altered.block) << third.out;
	EXPECT_EQ(ReadFileBytes(entry), alteredBytes);

	// 4: a copy of the install whose game folder holds a loose, newer crate ahead of its packs. The
	// search chain names the same packs and folders, so the same entry is asked for; its time stamp
	// no longer matches, so the source is parsed and the entry replaced.
	const std::string base = tmp.Path() + "/base";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string loose = base + "/basevlq/" + CRATE;
	std::filesystem::create_directories(std::filesystem::path(loose).parent_path());
	std::filesystem::copy_file(source, loose);
	const long stamp = 1893456000; // 2030-01-01
	std::filesystem::last_write_time(
	    loose, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(stamp))));
	const CommandResult fourth = RunServer(tmp.Path() + "/save", "+set fs_basepath " + ShellQuote(base) + " " + args);
	ASSERT_TRUE(ExitedWith(fourth, 0)) << fourth.out;
	const CrateShown reparsed = ShowCrate(fourth.out);
	EXPECT_EQ(reparsed.block, parsed.block) << fourth.out;
	EXPECT_EQ(GeneratedModelEntries(cache, CRATE), entries);
	const CrateShown rewritten = StoredCrate(entry);
	EXPECT_EQ(rewritten.block, parsed.block);
	const CommandResult dumped = RunPythonFile(modelScripts + "static_payload.py", {"dump", entry});
	EXPECT_EQ(dumped.status, 0) << dumped.out;
	EXPECT_EQ(dumped.out.rfind("model \"models/demo/crate.ase\" stamp " + std::to_string(stamp) + " ", 0), 0u)
	    << dumped.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
