// The real velmor-client's renderer start-up phases: the GL module prints each one as its bring-up
// reaches it, and a crash after the first frame names the last one although the engine, not the
// module, writes the report.

#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string phaseClientPath = appsPath + "/velmor-client";

TEST(ClientStartupPhaseProcessTest, TheBringUpsPhasesArePrintedInOrderAndACrashAfterTheFirstFrameNamesTheLast) {
	ScopedTempDir dir("client-startup-phase");
	// The frame after the first launch's preset check comes from the device that stays. The
	// sanitizer build's SEGV report would stand before the default action.
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:handle_segv=0\" timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " segv 'Performance preset check: recorded version\trendererMetrics summary' " + ShellQuote(phaseClientPath) +
	    " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_rendererMetrics 1 2>&1");
	EXPECT_NE(run.out.find("\nexit: -" + std::to_string(SIGSEGV) + "\n"), std::string::npos) << run.out;
	ExpectInOrder(run.out, {"out:renderer startup phase: R_InitOpenGL\n",
	                        "out:renderer startup phase: R_CheckPortableExtensions\n",
	                        "out:renderer startup phase: vertexCache.Init\n",
	                        "out:renderer startup phase: tr.SetBackEndRenderer\n",
	                        "out:renderer startup phase: renderer startup complete\n", "out:rendererMetrics summary",
	                        "out:velMor: fatal signal " + std::to_string(SIGSEGV) + "\n"});
	const size_t crash = run.out.find("out:velMor: fatal signal ");
	ASSERT_NE(crash, std::string::npos) << run.out;
	// The last phase printed before the crash is the one its report names.
	const size_t lastPrinted = run.out.rfind("out:renderer startup phase: ", crash);
	ASSERT_NE(lastPrinted, std::string::npos);
	const std::string complete = "out:renderer startup phase: renderer startup complete\n";
	EXPECT_EQ(run.out.compare(lastPrinted, complete.size(), complete), 0) << run.out.substr(lastPrinted, 80);
	EXPECT_NE(run.out.find("out:velMor: last renderer startup phase: renderer startup complete\n", crash),
	          std::string::npos)
	    << run.out.substr(crash);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
