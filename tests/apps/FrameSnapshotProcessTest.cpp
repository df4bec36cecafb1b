// The frame snapshot commands in the real dedicated server, which has frame memory but no device.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(FrameSnapshotProcessTest, TheOwnershipSelfTestAndTheStatisticsRunWithoutADevice) {
	ScopedTempDir tmp{"framesnapshot"};
	const CommandResult run =
	    RunServer(tmp.Path(), "+rendererFrameSnapshotStats reset +rendererFrameOwnershipSelfTest "
	                          "+rendererFrameOwnershipSelfTest +rendererFrameSnapshotStats selfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	const std::string passed = "Renderer frame ownership self-test passed: geometry, cache bytes, stream aliases, "
	                           "later-view isolation, palettes, previous positions and defs\n";
	ExpectInOrder(run.out, {passed, passed, "Frame snapshot stats selfTest: frames=0 views=6 copies="});
	EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Unknown command"), std::string::npos) << run.out;
}

TEST(FrameSnapshotProcessTest, TheSelfTestRunsOnFrameMemoryAcrossTwoSpawns) {
	ScopedTempDir tmp{"framesnapshotspawn"};
	// The start-up line runs one spawn; the second comes as a console line once the first is up.
	const CommandResult run = RunServer(tmp.Path(), "+rendererFrameOwnershipSelfTest +spawnServer demo",
	                                    "spawnServer demo\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Renderer frame ownership self-test passed: ", "Dedicated map ready: demo\n",
	                        "Dedicated map ready: demo\n"});
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
