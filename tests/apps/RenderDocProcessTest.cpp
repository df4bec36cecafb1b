// The RenderDoc capture hook in the real dedicated server: without RenderDoc, with our stand-in
// library preloaded (it logs the calls it receives), and with Debian's RenderDoc preloaded.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

const char *const unavailable = "RenderDoc API unavailable. Launch velMor through RenderDoc first (for example "
                                "tools/debug/renderdoc_capture.ps1 or renderdoccmd capture).\n";

class RenderDocProcessTest : public ::testing::Test {
protected:
	// The server with preload as LD_PRELOAD. It is set for the server alone, not for the timeout
	// wrapper, so only the server gets the library.
	CommandResult Run(const std::string &args, const std::string &preload = "") {
		std::string environment = "VELMOR_FAKE_RENDERDOC_LOG=" + ShellQuote(logPath);
		if (!preload.empty()) {
			environment += " LD_PRELOAD=" + ShellQuote(preload);
		}
		return RunCommand("timeout 600 env " + environment + " " + ShellQuote(dedPath) + " +set fs_basepath " +
		                  ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(savePath) + " " + args +
		                  " </dev/null 2>&1");
	}

	// LD_PRELOAD splits its list at spaces and colons, and the build folder may hold either: the
	// stand-in is preloaded from a copy in the temporary folder.
	std::string FakeRenderDoc() {
		const std::string copy = tmp.Path() + "/lib/libfake_renderdoc.so";
		std::filesystem::create_directories(tmp.Path() + "/lib");
		std::filesystem::copy_file(VELMOR_FAKE_RENDERDOC, copy, std::filesystem::copy_options::overwrite_existing);
		return copy;
	}

	ScopedTempDir tmp{"renderdoc"};
	const std::string savePath = tmp.Path() + "/save";
	const std::string logPath = tmp.Path() + "/calls.log";
};

TEST_F(RenderDocProcessTest, WithoutRenderDocBothCommandsSayItIsUnavailable) {
	const CommandResult run = Run("+renderDocStatus +renderDocCapture +renderDocCapture 8 +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, unavailable), 3u) << run.out;
	EXPECT_FALSE(std::filesystem::exists(savePath + "/basevlq/renderdoc"));
}

TEST_F(RenderDocProcessTest, TheInjectedLibraryIsArmedWithTheSavePathTemplate) {
	const CommandResult run =
	    Run("+renderDocCapture 5000 +renderDocCapture 1 +renderDocStatus +quit", FakeRenderDoc());
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	const std::string captureTemplate = savePath + "/basevlq/renderdoc/velmor";
	ExpectInOrder(run.out, {
	                           "RenderDoc armed a 1024-frame capture -> " + captureTemplate + "\n",
	                           "RenderDoc armed the next-frame capture -> " + captureTemplate + "\n",
	                           "RenderDoc API 1.6.7 active. target control: connected. session captures: 3\n",
	                           "RenderDoc capture template: " + captureTemplate + "\n",
	                       });
	const std::string setTemplate = "SetCaptureFilePathTemplate " + captureTemplate + "\n";
	EXPECT_EQ(ReadFileBytes(logPath), "RENDERDOC_GetAPI 10600\nGetAPIVersion\n" + setTemplate +
	                                      "TriggerMultiFrameCapture 1024\n" + setTemplate + "TriggerCapture\n" +
	                                      setTemplate +
	                                      "IsTargetControlConnected\nGetNumCaptures\nGetCaptureFilePathTemplate\n");
	EXPECT_TRUE(std::filesystem::is_directory(savePath + "/basevlq/renderdoc"));
}

TEST_F(RenderDocProcessTest, DebiansRenderDocReportsItselfActive) {
#ifdef VELMOR_TSAN
	// The library's own locking at exit is outside what the thread sanitizer can follow.
	GTEST_SKIP() << "RenderDoc's library is not built for the thread sanitizer";
#endif
	const std::string renderDoc = "/usr/lib/librenderdoc.so";
	ASSERT_TRUE(std::filesystem::exists(renderDoc)) << "scripts/setup installs librenderdoc";
	const CommandResult run = Run("+renderDocStatus +quit", renderDoc);
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	const std::regex active(
	    "RenderDoc API 1\\.[0-9]+\\.[0-9]+ active\\. target control: not connected\\. session captures: 0\n"
	    "RenderDoc capture template: " +
	    std::regex_replace(savePath, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") + "/basevlq/renderdoc/velmor\n");
	EXPECT_TRUE(std::regex_search(run.out, active)) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
