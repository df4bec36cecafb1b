// Packed declaration files in the real dedicated server on the demo install.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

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

TEST_F(DeclPackedProcessTest, PackedRunWithoutAFileWarnsOnce) {
	const CommandResult run = Run("+set com_SingleDeclFile 1 +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// Once as it happens, once in the start-up summary.
	EXPECT_EQ(Count(run.out, "WARNING: Could not open packed decl file 'default.decls'\n"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "WARNING"), 2u) << run.out;
	EXPECT_EQ(run.out.find("ms to load"), std::string::npos) << run.out;
}

} // namespace
