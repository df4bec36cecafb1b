// Articulated figures of the demo install written back by the real dedicated server.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

const std::string demoSource = std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/af/demo.af";
const std::string expectedFigure = std::string(VELMOR_FIXTURES_DIR) + "/decls/af/demo_ragdoll.expected";

// A save the engine refused, or could not make.
void ExpectNoRefusal(const CommandResult &run) {
	for (const char *refusal : {"modified outside", "Couldn't"}) {
		EXPECT_EQ(run.out.find(refusal), std::string::npos) << run.out;
	}
}

TEST(DeclAFProcessTest, ResaveWritesTheRebuiltFigureUnderTheSaveRootAndAgainTheSameBytes) {
	ScopedTempDir tmp("declaf");
	const std::string save = tmp.Path() + "/save";
	const CommandResult run = RunServer(save, "+resaveDecl articulatedFigure demo_ragdoll +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"...resaving: demo_ragdoll\n", "Writing 'demo_ragdoll' to 'af/demo.af'...\n"});
	ExpectNoRefusal(run);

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

// The install's copy lies in a pack of the base folder, which the search chain reads before the save
// folder: what was written must still be what the next save and the next start read.
TEST(DeclAFProcessTest, EverySaveOfOneFileLandsWithinASessionAndAcrossRestarts) {
	ScopedTempDir tmp("declaf");
	const std::string once = tmp.Path() + "/once";
	const CommandResult both = RunServer(once, "+resaveDecl articulatedFigure +quit");
	ASSERT_TRUE(ExitedWith(both, 0)) << both.out;
	ExpectInOrder(both.out, {"Writing 'demo_crate' to 'af/demo.af'...\n", "Writing 'demo_ragdoll' to 'af/demo.af'...\n"});
	ExpectNoRefusal(both);
	const std::string written = ReadFileBytes(once + "/basevlq/af/demo.af");
	EXPECT_NE(written.find(ReadFileBytes(expectedFigure)), std::string::npos) << written;
	EXPECT_NE(written.find("\narticulatedFigure demo_crate {\n"), std::string::npos) << written;

	// One figure a start: the second start reads the first one's save and keeps it.
	const std::string apart = tmp.Path() + "/apart";
	for (const char *figure : {"demo_ragdoll", "demo_crate"}) {
		const CommandResult run = RunServer(apart, std::string("+resaveDecl articulatedFigure ") + figure + " +quit");
		ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
		ExpectNoRefusal(run);
	}
	EXPECT_EQ(ReadFileBytes(apart + "/basevlq/af/demo.af"), written);

	// Saved again, read again from disk and saved once more in one session, nothing changes.
	const CommandResult again = RunServer(
	    apart, "+resaveDecl articulatedFigure +reloadDecls all +resaveDecl articulatedFigure demo_crate +quit");
	ASSERT_TRUE(ExitedWith(again, 0)) << again.out;
	EXPECT_EQ(Count(again.out, "Writing '"), 3u) << again.out;
	ExpectNoRefusal(again);
	EXPECT_EQ(ReadFileBytes(apart + "/basevlq/af/demo.af"), written);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
