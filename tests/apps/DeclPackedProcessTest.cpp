// Packed declaration files in the real dedicated server on the demo install.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

const std::string reader = std::string(VELMOR_FIXTURES_DIR) + "/decls/packed_decls.py";

std::string Entry(int index, const std::string &text) {
	return std::to_string(index) + "\n" + std::to_string(text.size() + 1) + "\n" + text + "\n";
}

class DeclPackedProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &args) { return RunServer(tmp.Path(), args); }

	std::string PackedPath() const { return tmp.Path() + "/basevlq/default.decls"; }

	ScopedTempDir tmp{"decls packed"};
};

TEST_F(DeclPackedProcessTest, LooseRunWritesAFileTheIndependentReaderWalks) {
	const CommandResult run = Run("+writeDeclFile +writeDeclFile retail +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Wrote packed decl file 'default.decls' using velmor game-type coverage\n",
	                        "Wrote packed decl file 'default.decls' using retail game-type coverage\n"});
	ASSERT_TRUE(std::filesystem::exists(PackedPath())) << run.out;
	const CommandResult walked = RunPythonFile(reader, {PackedPath()});
	EXPECT_EQ(walked.status, 0) << walked.out;
	// The packed-mode commands do not exist in loose mode.
	const CommandResult flush = Run("+flushDecls +checkDecls +quit");
	EXPECT_EQ(Count(flush.out, "Unknown command 'flushDecls'"), 1u) << flush.out;
	EXPECT_EQ(Count(flush.out, "Unknown command 'checkDecls'"), 1u) << flush.out;
}

TEST_F(DeclPackedProcessTest, PackedRunReadsTheFileAndScansNoFolder) {
	tmp.Write("basevlq/default.decls",
	          "2\nmaterials/probe.mtr\n1\n1\n" + Entry(3, "material textures/probe\n{ }") +
	              "def/probe.mapdef\n17\n1\n" + Entry(0, "mapDef maps/probe\n{ \"name\" \"probe\" }") +
	              "1\ndef/probe.mapdef\n17\n1\n" + Entry(0, "mapDef maps/probe\n{ \"name\" \"probe\" }"));
	const CommandResult run = Run("+set com_SingleDeclFile 1 +checkDecls +flushDecls +writeDeclFile +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(run.out.find("ms to load"), std::string::npos) << run.out;
	// checkDecls parsed what the file defined, the mapDef of both sections once.
	EXPECT_EQ(Count(run.out, "WARNING: Loading non pre-cached material decl textures/probe\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "WARNING: Loading non pre-cached mapDef decl maps/probe\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "WARNING"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "Unknown command 'writeDeclFile'"), 1u) << run.out;
	EXPECT_EQ(run.out.find("Unknown command 'checkDecls'"), std::string::npos) << run.out;
}

// A spawn resets the cheat cvars; the packed-mode settings must come through it, or the map is loaded
// with no declarations at all.
class DeclPackedMapTest : public DeclPackedProcessTest {
protected:
	void ExpectHostsTheDemoMap(const CommandResult &run) {
		ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
		// Referenced and read from its file; its index depends on what the renderer's start-up found
		// first.
		const size_t ready = run.out.find("Dedicated map ready: demo\n");
		ASSERT_NE(ready, std::string::npos) << run.out;
		const std::regex referenced("\n\\*\\s+[0-9]+: _tracemodel\n");
		EXPECT_TRUE(std::regex_search(run.out.substr(ready), referenced)) << run.out;
		EXPECT_EQ(run.out.find("FATAL"), std::string::npos) << run.out;
		EXPECT_EQ(run.out.find("ms to load"), std::string::npos) << run.out;
	}
};

TEST_F(DeclPackedMapTest, TheFileALooseServerWroteForTheMapIsReadAtItsSpawn) {
	const CommandResult loose = Run("+spawnServer demo +writeDeclFile +quit");
	ASSERT_TRUE(ExitedWith(loose, 0)) << loose.out;
	ExpectInOrder(loose.out, {"Dedicated map ready: demo\n",
	                          "Wrote packed decl file 'maps/demo.decls' using velmor game-type coverage\n"});
	ExpectHostsTheDemoMap(Run("+set com_SingleDeclFile 1 +spawnServer demo +listMaterials +quit"));
}

// Written before any map, the file still carries what every spawn looks up by name.
TEST_F(DeclPackedMapTest, TheFileWrittenBeforeAnyMapHostsTheMap) {
	const std::string name = "+set com_singleDeclFileName default.decls ";
	for (const char *mode : {"velmor", "retail"}) {
		SCOPED_TRACE(mode);
		const CommandResult loose = Run(name + "+writeDeclFile " + mode + " +quit");
		ASSERT_TRUE(ExitedWith(loose, 0)) << loose.out;
		EXPECT_EQ(loose.out.find("WARNING"), std::string::npos) << loose.out;
		ExpectHostsTheDemoMap(Run("+set com_SingleDeclFile 1 " + name + "+spawnServer demo +listMaterials +quit"));
	}
}

TEST_F(DeclPackedMapTest, TheFileWrittenAfterASpawnHostsTheMapUnderItsOwnName) {
	const CommandResult loose = Run("+set com_WriteSingleDeclFile 1 +set com_singleDeclFileWriteMode 1 "
	                                "+set com_singleDeclFileName default.decls +spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(loose, 0)) << loose.out;
	ExpectInOrder(loose.out, {"Dedicated map ready: demo\n",
	                          "Wrote packed decl file 'default.decls' using retail game-type coverage\n"});
	ASSERT_TRUE(std::filesystem::exists(PackedPath())) << loose.out;
	ExpectHostsTheDemoMap(Run("+set com_SingleDeclFile 1 +set com_singleDeclFileName default.decls "
	                          "+spawnServer demo +listMaterials +quit"));
}

TEST_F(DeclPackedProcessTest, PackedRunWithoutAFileWarnsOnce) {
	const CommandResult run = Run("+set com_SingleDeclFile 1 +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// Once as it happens, once in the start-up summary.
	EXPECT_EQ(Count(run.out, "WARNING: Could not open packed decl file 'default.decls'\n"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "WARNING"), 2u) << run.out;
	EXPECT_EQ(run.out.find("ms to load"), std::string::npos) << run.out;
}

} // namespace

namespace {

// What a packed run lists and fingerprints is what the loose run that wrote the file had.
TEST_F(DeclPackedProcessTest, APackedRunKeepsTheLooseRunsIndexesAndFingerprint) {
	const std::string touched = "+touch material textures/demo/wall +touch material lights/demo/round ";
	const CommandResult loose =
	    Run(touched + "+listMaterials all +writeDeclFile +velmor_declFingerprint loose.txt +quit");
	ASSERT_TRUE(ExitedWith(loose, 0)) << loose.out;
	const CommandResult packed =
	    Run("+set com_SingleDeclFile 1 +listMaterials all +velmor_declFingerprint packed.txt +quit");
	ASSERT_TRUE(ExitedWith(packed, 0)) << packed.out;

	// Files are scanned in name order, so the indexes move whenever the demo gains a materials file
	// or a material; what must hold is that the packed run gives each the loose run's index.
	const auto indexOf = [](const std::string &text, const std::string &name) {
		std::smatch match;
		const std::regex row("\\n *\\*? *([0-9]+): " + name + "\\n");
		return std::regex_search(text, match, row) ? std::stoi(match[1].str()) : -1;
	};
	const int wall = indexOf(loose.out, "textures/demo/wall");
	const int round = indexOf(loose.out, "lights/demo/round");
	ASSERT_GT(wall, 1) << loose.out;
	EXPECT_GT(round, wall) << loose.out;
	EXPECT_EQ(indexOf(packed.out, "textures/demo/wall"), wall) << packed.out;
	EXPECT_EQ(indexOf(packed.out, "lights/demo/round"), round) << packed.out;

	// Lines of declarations both runs know are equal but for the line field, which packed files
	// do not keep (1).
	const auto lines = [](const std::string &text) {
		std::vector<std::vector<std::string>> rows;
		size_t at = 0;
		while (at < text.size()) {
			const size_t end = text.find('\n', at);
			std::vector<std::string> fields;
			size_t f = at;
			for (size_t tab; (tab = text.find('\t', f)) < end; f = tab + 1) {
				fields.push_back(text.substr(f, tab - f));
			}
			fields.push_back(text.substr(f, end - f));
			rows.push_back(fields);
			at = end + 1;
		}
		return rows;
	};
	const auto looseRows = lines(ReadFileBytes(tmp.Path() + "/basevlq/loose.txt"));
	const auto packedRows = lines(ReadFileBytes(tmp.Path() + "/basevlq/packed.txt"));
	ASSERT_FALSE(packedRows.empty()) << packed.out;
	int compared = 0;
	for (const auto &p : packedRows) {
		ASSERT_EQ(p.size(), 6u);
		EXPECT_EQ(p[4], "1") << p[1];
		for (const auto &l : looseRows) {
			if (l[0] == p[0] && l[1] == p[1]) {
				EXPECT_EQ(l[2], p[2]) << p[1];
				EXPECT_EQ(l[3], p[3]) << p[1];
				EXPECT_EQ(l[5], p[5]) << p[1];
				compared++;
			}
		}
	}
	EXPECT_GE(compared, 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
