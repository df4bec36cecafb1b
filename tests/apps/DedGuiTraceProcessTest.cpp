// The in-world GUI commands of the renderer in the real dedicated server, which draws no views and
// so has no primary world to probe.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(DedGuiTraceProcessTest, TheGuiCommandsAnswerWithoutAViewOrAGui) {
	ScopedTempDir tmp{"dedguitrace"};
	const CommandResult run =
	    RunServer(tmp.Path(), "+spawnServer demo", "guiTraceProbe\nguiTraceProbe click\nreloadGuis\nreloadGuis All\nlistGuis\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Dedicated map ready: demo\n", "guiTraceProbe: no primary render world\n",
	                        "guiTraceProbe: no primary render world\n", "Checking for changed gui files...\n",
	                        "Reloading all gui files...\n", "kaRenderSystem::Shutdown()\n"});
	EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
