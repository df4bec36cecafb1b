// The real velmor-client's back end as a player sees it: the frame's clear colour in every pixel of
// its window without a map, and the demo map's view drawn over that colour.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "StartupScreen.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string backEndClientPath = appsPath + "/velmor-client";

struct backEndClientRun_t {
	std::string out;    // the client's output
	std::string driver; // the driver's and the display's own lines
	int exitCode = -1000;
};

// One client on an Xvfb of its own, with its own save path and port, typed "quit" once the texts
// of `wait` (tab separated) were printed in turn; its window is dumped to `dump` first.
backEndClientRun_t BackEndRunClient(const ScopedTempDir &dir, const std::string &wait, const std::string &args,
                                    const std::string &dump) {
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_XWD=" + ShellQuote(dump) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " stdin " +
	    ShellQuote(wait) + " " + ShellQuote(backEndClientPath) + " +set fs_basepath " + ShellQuote(demoPath) +
	    " +set fs_savepath " + ShellQuote(dir.Path() + "/save") + " +set net_port " + std::to_string(FreeUdpPort()) +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl " + args + " 2>&1");
	backEndClientRun_t result;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			result.out += line.substr(4) + "\n";
		} else if (line.rfind("exit: ", 0) == 0) {
			result.exitCode = std::stoi(line.substr(6));
		} else {
			result.driver += line + "\n";
		}
	}
	return result;
}

// The dump's size, then each colour with its pixel count, most frequent first.
std::vector<std::string> BackEndDumpColours(const std::string &dump) {
	return PythonLines("import runpy, sys\nreader = sys.argv[2]\nsys.argv = ['xwd_pixels.py', '--colours', sys.argv[1]]\n"
	                   "runpy.run_path(reader)\n",
	                   {dump, std::string(VELMOR_SOURCE_DIR) + "/tests/display/xwd_pixels.py"});
}

// Frames after the first launch's preset check are the ones that count: a preset that changes the
// device's values restarts it.
const char backEndPresetRecorded[] = "Performance preset check: recorded version";

// The command counts of each list, in the order the line prints them.
std::vector<std::string> BackEndCommandCountLines(const std::string &out) {
	std::vector<std::string> lines;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("3d: ", 0) == 0) {
			lines.push_back(line);
		}
	}
	return lines;
}

// Without a map each frame's list sets the buffer, runs its 2D views and swaps; nothing copies and
// no 3D view comes. The 2D view is the start-up screen, which covers the custom clear colour.
TEST(ClientBackEndProcessTest, WithoutAMapTheStartUpScreenCoversTheClearColourAndEachListPrintsItsCounts) {
	ScopedTempDir dir("client-backend-clear");
	const std::string dump = dir.Path() + "/clear.xwd";
	const backEndClientRun_t run = BackEndRunClient(
	    dir, std::string(backEndPresetRecorded) + "\trendererMetrics summary",
	    "+set r_clear '0.25 0.5 0.75' +set r_rendererMetrics 1 +set r_debugRenderToTexture 1", dump);
	// The clear colour would be 0.25, 0.5 and 0.75 of 255, rounded: (64, 128, 191).
	const std::vector<std::string> colours = BackEndDumpColours(dump);
	EXPECT_TRUE(ShowsTheStartUpScreen(colours, "4080bf")) << JoinedLines(colours) << run.driver << run.out;
	const std::vector<std::string> counts = BackEndCommandCountLines(run.out);
	EXPECT_GE(counts.size(), 3u) << run.out;
	const std::regex plain("3d: 0, 2d: [0-9]+, SetBuf: 1, SwpBuf: 1, CpyRenders: 0, CpyFrameBuf: 0");
	for (const std::string &line : counts) {
		EXPECT_TRUE(std::regex_match(line, plain)) << line;
	}
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
}

// On the demo map the front end builds the player's view every frame (the report the in-process
// build gives, tests/apps/ClientProcessTest.cpp) and the back end draws it: the closed room covers
// the window, so r_clear 1's purple, which shows only where no surface is, is all but gone.
TEST(ClientBackEndProcessTest, TheDemoMapsViewIsBuiltAndDrawnOverTheClearColour) {
	ScopedTempDir dir("client-backend-map");
	const std::string dump = dir.Path() + "/map.xwd";
	const std::string view = "viewBuild frame=";
	const backEndClientRun_t run = BackEndRunClient(
	    dir, std::string(backEndPresetRecorded) + "\t" + view + "\t" + view + "\t" + view,
	    "+set r_clear 1 +set r_showViewBuildTimes 1 +set r_showViewBuildTimesInterval 1 +set r_debugRenderToTexture 1"
	    " +map demo",
	    dump);
	EXPECT_NE(run.out.find(" viewID=1 subview=0 surfs=29 entities=14 lights=4 matrix="), std::string::npos)
	    << run.driver << run.out;
	// The player's view reaches the back end as a 3D view, beside the 2D one.
	const size_t built = run.out.find(view);
	ASSERT_NE(built, std::string::npos);
	// A frame that also draws an autosave's preview counts its view and copies too, and a slow
	// build may take the save into the first drawn frame.
	const std::regex drawn("\n3d: [1-9][0-9]*, 2d: [1-9][0-9]*, SetBuf: 1, SwpBuf: 1, CpyRenders: [0-9]+, CpyFrameBuf: 0\n");
	EXPECT_TRUE(std::regex_search(run.out.begin() + static_cast<std::ptrdiff_t>(built), run.out.end(), drawn))
	    << run.out;
	// Purple: 0.4 and 0.25 of 255, rounded. A crack between two walls may let a pixel of it through.
	const std::vector<std::string> colours = BackEndDumpColours(dump);
	ASSERT_GE(colours.size(), 2u) << run.driver << run.out;
	EXPECT_EQ(colours[0], "size 640x480");
	for (const std::string &line : colours) {
		if (line.rfind("660040 ", 0) == 0) {
			EXPECT_LT(std::stoi(line.substr(7)), 307200 / 100) << line;
		}
	}
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
