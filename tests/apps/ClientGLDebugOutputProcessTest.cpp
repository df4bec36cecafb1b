// The real velmor-client asking Mesa for a debug context: the GL module registers its debug callback
// at start-up and again after a video restart, and the graphics report shows it registered.

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string debugClientPath = appsPath + "/velmor-client";

// The client's own output lines, the driver's "out:" prefix removed.
std::string RunDebugClient(const ScopedTempDir &dir, const std::string &args, const std::string &commands) {
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands 'Performance preset check: recorded version' " + ShellQuote(debugClientPath) +
	    " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl " + args + " 2>&1");
	EXPECT_TRUE(ClientSessionExitedCleanly(run)) << run.out;
	std::string out;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			out += line.substr(4) + "\n";
		}
	}
	return out;
}

TEST(ClientGLDebugOutputProcessTest, ADebugContextRegistersTheCallbackAtStartUpAndAfterAVideoRestart) {
	const struct {
		const char *args;
		const char *enabled;
		const char *report;
	} cases[] = {
	    {"+set r_glDebugContext 1", "OpenGL debug output callback enabled\n",
	     "GL debug output: supported=1 requested=1 callback=1 synchronous=0\n"},
	    {"+set r_glDebugContext 1 +set r_glDebugSynchronous 1", "OpenGL debug output callback enabled (synchronous)\n",
	     "GL debug output: supported=1 requested=1 callback=1 synchronous=1\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args);
		ScopedTempDir dir("client-gl-debug");
		const std::string out = RunDebugClient(dir, c.args, "gfxInfo\nvid_restart\necho debug-restart-mark\ngfxInfo\n");
		ASSERT_NE(out.find("debug-restart-mark"), std::string::npos) << out;
		EXPECT_EQ(Count(out, c.report), 2u) << out;
		// Registered again by the restart: between the first report and the echo after it.
		const size_t firstReport = out.find(c.report);
		ASSERT_NE(firstReport, std::string::npos) << out;
		EXPECT_LT(out.find(c.enabled, firstReport), out.find("debug-restart-mark")) << out;
		// The engine's own start-up raises no GL error.
		EXPECT_EQ(out.find("type=error"), std::string::npos) << out;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
