// "showInteractionMemory" in the real programs: the client's report after a few frames of the demo
// from the player start, the map's model entities included, matches the in-process build of the
// same view (tests/renderer/world/interaction/InteractionTest.cpp) with the fountain's glow added
// (its light particle's light), which runs with shadows off as
// the client's preset on a software renderer does; the server, which builds no views, has none.

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

TEST(InteractionMemoryProcessTest, TheClientReportsTheDemoViewsInteractions) {
	ScopedTempDir dir("client-interactions");
	const std::string commands = "wait 10\nshowInteractionMemory";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands 'viewBuild frame=' " + ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " +
	    ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_showViewBuildTimes 1 +set r_showViewBuildTimesInterval 1 +map demo 2>&1");
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	ExpectInOrder(run.out, {"14 entities with 36 total interactions totalling ", "k\n",
	                        "3 deferred interactions, 16 empty interactions\n",
	                        " 3042 indexes  1125 verts in    38 light tris\n",
	                        "    0 indexes     0 verts in     0 shadow tris\n"});
}

TEST(InteractionMemoryProcessTest, TheServerHasNoInteractions) {
	ScopedTempDir dir("ded-interactions");
	const CommandResult run = RunServer(dir.Path(), "+spawnServer demo", "showInteractionMemory\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Dedicated map ready: demo\n", "0 entities with 0 total interactions totalling 0k\n",
	                        "0 deferred interactions, 0 empty interactions\n"});
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
