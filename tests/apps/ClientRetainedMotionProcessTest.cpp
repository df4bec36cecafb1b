// The menu page's motion on the real velmor-client's screen, in one client start on an Xvfb of its
// own. The "pulse" timeline (three 400 ms iterations widening the title's margins from 4 to 12 dp),
// played at the console, is dumped at about 0.2, 0.6, 1.4 and 1.9 s after its line: the driver
// reports when each dump began and ended after that line, and the title's edges must lie at the
// margin the reference gives near that time, then at 12 dp. Then the real pointer rests about 60 ms
// on "Resume" and moves off: the button's colour eases back from where its hover had reached to
// the default, never jumping to the hover's end colour or to the default on the way.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char *const MENU_PAGE = "guis/demo/menu_page.rui";
const char *const PLAYED = "Retained UI timeline played: pulse";

// The steps, one a line, with the names of the timed dumps by step index.
struct Script {
	std::vector<std::string> steps;
	std::map<size_t, std::string> snaps;

	void Add(const std::string &step) { steps.push_back(step); }
	void Snap(const std::string &dir, const std::string &name, const char *seconds) {
		snaps[steps.size()] = name;
		Add("snap " + dir + "/" + name + ".xwd " + seconds);
	}
	std::string Text() const {
		std::string text;
		for (const std::string &step : steps) {
			text += step + "\n";
		}
		return text;
	}
};

Script Steps(const std::string &dir) {
	Script s;
	s.Add("wait Retained UI application opened: " + std::string(MENU_PAGE));
	s.Add("frames 30");
	s.Add("dump " + dir + "/pulse_rest.xwd");
	// Typed at the console, which is closed again at once so the dumps show only the page.
	s.Add("key grave");
	s.Add("type ui_retainedPlay pulse");
	s.Add("key Return");
	s.Add("wait " + std::string(PLAYED));
	s.Add("key grave");
	const char *const pulseTimes[] = {"0.2", "0.6", "1.4", "1.9"};
	for (int i = 0; i < 4; i++) {
		s.Snap(dir, "pulse_" + std::to_string(i), pulseTimes[i]);
	}
	// The first motion SDL reports into a window carries no usable delta: the pointer enters at the
	// far corner, then moves to the near one, which clamps the cursor at (0, 0).
	for (const char *step : {"frames 2", "warp 1279 719", "frames 2", "move -1279 -719", "frames 30"}) {
		s.Add(step);
	}
	s.Add("dump " + dir + "/hover_rest.xwd");
	// Onto "Resume" (320 x 56 dp at (480, 224)) for about 60 ms, then off it above the buttons; the
	// timed dumps start once two frames were presented after the move off (the first may still
	// show the hover rising: the client reads the move a frame or two later).
	s.Add("move 640 252");
	s.Add("mark");
	s.Add("until 0.06");
	s.Add("move 0 -150");
	s.Add("mark");
	s.Add("frames 2");
	for (int i = 0; i < 8; i++) {
		s.Snap(dir, "hover_" + std::to_string(i), "0");
	}
	s.Add("frames 30");
	s.Add("dump " + dir + "/hover_end.xwd");
	for (const char *step : {"key grave", "type quit", "key Return", "exit 30"}) {
		s.Add(step);
	}
	return s;
}

// "NAME=A-B" for each timed dump, from the driver's "step N: ok +A-B" lines.
std::vector<std::string> SnapSpans(const std::string &driver, const Script &script) {
	std::vector<std::string> spans;
	std::istringstream in(driver);
	for (std::string line; std::getline(in, line);) {
		size_t step = 0;
		char span[64] = {};
		if (std::sscanf(line.c_str(), "step %zu: ok +%63s", &step, span) == 2 && script.snaps.count(step)) {
			spans.push_back(script.snaps.at(step) + "=" + span);
		}
	}
	return spans;
}

TEST(ClientRetainedMotionProcessTest, TimelinesPlayAndRetargetOnScreen) {
	ScopedTempDir dir("retained-motion");
	const Script script = Steps(dir.Path());
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, script.Text(), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 720 +set r_renderApi gl"
	        " +ui_retainedOpen " + MENU_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	EXPECT_EQ(run.out.find(std::string(MENU_PAGE) + ":"), std::string::npos) << run.out;

	const std::vector<std::string> spans = SnapSpans(driver, script);
	ASSERT_EQ(spans.size(), script.snaps.size()) << driver;
	std::vector<std::string> args = {dir.Path()};
	args.insert(args.end(), spans.begin(), spans.end());
	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/motion_boxes.py", args);
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
