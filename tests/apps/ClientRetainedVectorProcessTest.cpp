// Retained vector artwork on the real velmor-client's screen, in one client start on an Xvfb of its
// own: the vector icon test page opened from the command line at 1280 x 960 and dp ratio 1 is warmed
// up first (its compilations gathered in a hidden draw and compiled on the job workers), its icons
// are drawn as Shapely's coverage of the same polygons paints them, and once idle its frames compile
// no path. Each row adds its steps to Steps() and its checks after the run, so every vector row
// shares this one start.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char *const ICONS_PAGE = "guis/test/retained/vector_icons.rui";
const char *const ICON_COUNT = "6";

std::string Steps(const std::string &dir) {
	return "wait Retained UI application opened: " + std::string(ICONS_PAGE) + "\nwait gathered " + ICON_COUNT +
	       " compilations\nframes 30\ndump " + dir + "/icons.xwd\nframes 30\n" +
	       "key grave\ntype ui_retainedClose\nkey Return\nwait Retained UI statistics\n" +
	       "type quit\nkey Return\nexit 30\n";
}

// The number after " key " in the line that starts with prefix, or -1.
long long Counter(const std::string &out, const std::string &prefix, const std::string &key) {
	for (const std::string &line : SplitLines(out)) {
		const size_t at = line.find(prefix);
		const size_t found = at == std::string::npos ? at : line.find(" " + key + " ", at);
		if (found != std::string::npos) {
			return std::stoll(line.substr(found + key.size() + 2));
		}
	}
	return -1;
}

TEST(ClientRetainedVectorProcessTest, IconsAreWarmedUpDrawnAndReplayedOnScreen) {
	ScopedTempDir dir("retained-vector");
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 960 +set r_renderApi gl +set developer 1"
	        " +set ui_retainedDensity 1 +ui_retainedOpen " + ICONS_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;

	// Warmed up once, every icon gathered, with nothing refused.
	EXPECT_NE(run.out.find("retained GUI " + std::string(ICONS_PAGE) + " preparing: gathered " + ICON_COUNT +
	                       " compilations (7 paths)"),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("retained GUI " + std::string(ICONS_PAGE) + " prepared: installed " + ICON_COUNT +
	                       " compilations"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find(std::string(ICONS_PAGE) + ":"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Vector "), std::string::npos) << run.out;

	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/vector_icons_check.py",
	                  {std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + ICONS_PAGE, dir.Path() + "/icons.xwd"});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;

	// Idle: the last frame compiled nothing, and whole frames were replayed.
	EXPECT_EQ(Counter(run.out, "Retained UI statistics:", "pathsCompiled"), 0) << run.out;
	EXPECT_GT(Counter(run.out, "Retained UI statistics:", "framesReplayed"), 0) << run.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
