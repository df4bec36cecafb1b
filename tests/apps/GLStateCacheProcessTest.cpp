// The GL state cache in the real programs: the client's self-test passes on its context and the
// graphics report shows the started cache; the server has no context and skips the self-test.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// The echo comes last, and its text is the one handed to client_session.py below, so seeing it in
// the output means the two commands before it have had their turn.
const char cacheCommands[] = "rendererGLStateCacheSelfTest\ngfxInfo\necho cachetest end\n";

TEST(GLStateCacheProcessTest, TheClientsSelfTestPassesAndTheGraphicsReportShowsTheStartedCache) {
	ScopedTempDir dir("client-state-cache");
	// Written before the client starts, and under save/ because that directory is passed as
	// fs_savepath; the exec at the end of the command line names the file without a path.
	dir.Write("save/basevlq/cachetest.cfg", cacheCommands);
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " stdin " +
	    ShellQuote("cachetest end") + " " + ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " +
	    ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") + " +set net_port " +
	    std::to_string(FreeUdpPort()) +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl +exec cachetest.cfg 2>&1");
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	// The self-test must have exercised every counter: [1-9][0-9]* takes hits=12 but not hits=0,
	// while each multi-bind count must be exactly 1.
	EXPECT_TRUE(std::regex_search(run.out, std::regex("RendererGLStateCache self-test passed \\(hits=[1-9][0-9]* "
	                                                  "misses=[1-9][0-9]* textureMultiBind=1 samplerMultiBind=1 "
	                                                  "invalidations=[1-9][0-9]* legacyResets=[1-9][0-9]*\\)")))
	    << run.out;
	EXPECT_EQ(run.out.find("Renderer GL state-cache self-test failed"), std::string::npos) << run.out;
	// The report's counters may be zero, unlike the self-test's; init and the two binding counts
	// are fixed. The units alternatives accept 1 to 32: 9 matches the first, 16 the second and 32
	// the third, while 0 and 33 match none because a space must follow. The last field may be
	// empty between its quotes.
	EXPECT_TRUE(std::regex_search(run.out, std::regex("Modern GL state cache: init=1 debugGroups=[01] labels=[01] "
	                                                  "units=([1-9]|[12][0-9]|3[0-2]) uboBindings=32 ssboBindings=32 "
	                                                  "hits=[0-9]+ misses=[0-9]+ textureMultiBind=[0-9]+ "
	                                                  "samplerMultiBind=[0-9]+ invalidations=[0-9]+ legacyResets=[0-9]+ "
	                                                  "last='[^']*'")))
	    << run.out;
}

TEST(GLStateCacheProcessTest, TheServerSkipsTheSelfTestWithoutAContext) {
	ScopedTempDir tmp("ded-state-cache");
	tmp.Write("basevlq/cachetest.cfg", "rendererGLStateCacheSelfTest\n");
	const CommandResult run = RunServer(tmp.Path(), "+exec cachetest.cfg +quit");
	// A skipped self-test must leave the server's exit status at 0.
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("RendererGLStateCache self-test skipped: modern GL entry points are unavailable\n"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("WARNING: Renderer GL state-cache self-test failed"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
