// Articulated figures of the demo install written back by the real dedicated server.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace {

using namespace dedProcess;

const std::string demoSource = std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/af/demo.af";
const std::string expectedFigure = std::string(VELMOR_FIXTURES_DIR) + "/decls/af/demo_ragdoll.expected";

TEST(DeclAFProcessTest, ResaveWritesTheRebuiltFigureUnderTheSaveRootAndAgainTheSameBytes) {
	ScopedTempDir tmp("declaf");
	const std::string save = tmp.Path() + "/save";
	const CommandResult run = RunServer(save, "+resaveDecl articulatedFigure demo_ragdoll +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"...resaving: demo_ragdoll\n", "Writing 'demo_ragdoll' to 'af/demo.af'...\n"});
	EXPECT_EQ(run.out.find("Couldn't"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("modified outside"), std::string::npos) << run.out;

	// The figure's span is replaced by the rebuilt text; the comments before it, the other figure
	// and the end of the file stay.
	const std::string source = ReadFileBytes(demoSource);
	const size_t at = source.find("articulatedFigure demo_ragdoll");
	ASSERT_NE(at, std::string::npos);
	ASSERT_EQ(source.substr(source.size() - 2), "}\n");
	const std::string written = ReadFileBytes(save + "/basevlq/af/demo.af");
	EXPECT_EQ(written, source.substr(0, at) + ReadFileBytes(expectedFigure) + "\n");

	// Read back from the save root and written again, the file does not change.
	const CommandResult again = RunServer(save, "+resaveDecl articulatedFigure demo_ragdoll +quit");
	ASSERT_TRUE(ExitedWith(again, 0)) << again.out;
	EXPECT_EQ(again.out.find("Couldn't"), std::string::npos) << again.out;
	EXPECT_EQ(ReadFileBytes(save + "/basevlq/af/demo.af"), written);
}

} // namespace
