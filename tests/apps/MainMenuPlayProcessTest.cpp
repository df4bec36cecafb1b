// A player at the real velmor-client started without a map, through XTest on an Xvfb of its own,
// uses the demo's main menu as a menu: "Play" starts the demo map, Escape in the map opens the menu
// over it and Escape again goes back to the map, a click on the labelled sensitivity slider sets
// the cvar, which the configuration keeps at quit, and "Quit" ends the client with 0.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// The menu's waits are redraw lines of its own trace, the map's are frames built: after two of
// either, what came before has been handled and drawn. The menu's cursor is brought to (0, 0) by
// moving far up and left, then moved by what the item's place needs.
std::string Steps(const std::string &dir) {
	const std::string redraw = "wait GUI: redraw gui=guis/mainmenu.gui\n";
	const std::string settle = redraw + redraw;
	const std::string home = "move -639 -479\n" + settle;
	return redraw + "warp 639 479\n" + redraw + home + "dump " + dir + "/start.xwd\n" +
	       // "Play" without a map: the demo map.
	       "move 110 414\n" + settle + "click 1\nwait Map first-frame warm-up\n" + XTestFrames(3) + "dump " + dir +
	       "/map.xwd\n" +
	       // Escape opens the menu over the map, Escape again resumes.
	       "key Escape\n" + settle + "dump " + dir + "/menu.xwd\n" + "key Escape\n" + XTestFrames(3) + "dump " + dir +
	       "/resumed.xwd\n" +
	       // Escape, the slider's track right of its thumb, then "Quit".
	       "key Escape\n" + settle + home + "move 200 138\n" + settle + "click 1\n" + settle + "dump " + dir +
	       "/slider.xwd\n" + home + "move 250 414\n" + settle + "click 1\nexit 20\n";
}

// The mean of the largest channel difference over the region (x0 y0 x1 y1) of each other dump
// against the first.
std::vector<double> Means(const std::string &region, const std::string &first, const std::vector<std::string> &others) {
	std::vector<std::string> args;
	std::istringstream in(region);
	for (std::string v; in >> v;) {
		args.push_back(v);
	}
	args.push_back(first);
	args.insert(args.end(), others.begin(), others.end());
	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/region_compare.py", args);
	EXPECT_EQ(check.status, 0) << check.out;
	std::vector<double> means;
	for (const std::string &line : SplitLines(check.out)) {
		const size_t at = line.find(" mean=");
		if (at != std::string::npos) {
			means.push_back(std::stod(line.substr(at + 6)));
		}
	}
	EXPECT_EQ(means.size(), others.size()) << check.out;
	return means;
}

TEST(MainMenuPlayProcessTest, PlayEscapeResumeOptionsAndQuit) {
	ScopedTempDir dir("menu-play");
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	        " +set ui_aspectCorrection 1 +set gui_debugScript 5 +set com_wipeSeconds 0 +set sensitivity 5"
	        " +set r_showViewBuildTimes 1 +set r_showViewBuildTimesInterval 1"));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	// "Quit" ended the client, cleanly.
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;

	// The left edge of the window, clear of the menu's windows: the desktop's colour on the menu, the
	// room in the map.
	const std::string start = dir.Path() + "/start.xwd";
	const std::vector<double> edge = Means("0 0 30 480", start,
	                                       {dir.Path() + "/map.xwd", dir.Path() + "/menu.xwd", dir.Path() + "/resumed.xwd"});
	ASSERT_EQ(edge.size(), 3u);
	EXPECT_GT(edge[0], 12.0) << "Play did not show the map";
	EXPECT_LT(edge[1], 4.0) << "Escape did not open the menu over the map";
	EXPECT_GT(edge[2], 12.0) << "Escape in the menu did not resume the map";


	// The click landed at 200 on a track from 48 to 232 over 1 to 30: 25, kept at quit.
	const std::string config = ReadWholeFile(FindFileBelow(dir.Path() + "/save", "/velMorConfig.cfg"));
	EXPECT_NE(config.find("seta sensitivity \"25\""), std::string::npos) << config;
	EXPECT_NE(config.find("seta ui_name \""), std::string::npos) << config;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
