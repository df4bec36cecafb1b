// Timelines on the real velmor-client's screen, in one client start on an Xvfb of its own, on a small
// test page (tests/fixtures/ui/retained/motion_boxes.py writes it) that plays the demo menu page's
// "pulse" timeline and the colours of its "Resume" button. Every timeline checked also widens a bar
// at the client's own pace, so each dump states the page's time when it was drawn: the driver waits
// until a bar has reached a time, and the check reads the time from the same dump. The pulse, played
// with the clock bar's timeline once the page has drawn for a while, is dumped at about 0.2, 0.6, 1.4
// and 1.9 s; then the real pointer rests on "Resume" until its hover has run 300 ms and moves off,
// and nine dumps follow the colour back from where the hover had reached to the default.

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

const char *const PAGE = "guis/test/motion.rui";
const std::string BOXES = std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/motion_boxes.py";

// The bars of motion_boxes.py: one dp (one px here) per 5 ms from the left edge, 4 px tall.
constexpr int MS_PER_PX = 5;
constexpr int CLOCK_ROW = 420;
constexpr int HOVER_ROW = 428;
constexpr int DEFAULT_ROW = 436;

// Until a dump shows the bar white at least as far as that time, kept at PATH.
std::string AtBar(const std::string &path, int row, int ms) {
	const int x = ms / MS_PER_PX - 1;
	return "shows " + path + " 255 255 255 " + std::to_string(x) + " " + std::to_string(row + 1) + " " +
	       std::to_string(x + 1) + " " + std::to_string(row + 3) + "\n";
}

std::string Steps(const std::string &dir) {
	std::string s = "wait Retained UI application opened: " + std::string(PAGE) + "\n";
	// Played from the command line after 150 frames, when the window has long been shown: the console
	// would cover the page while the pulse plays.
	s += "wait Retained UI timeline played: pulse\n";
	const int pulseMs[] = {200, 600, 1400, 1900};
	for (int i = 0; i < 4; i++) {
		s += AtBar(dir + "/pulse_" + std::to_string(i) + ".xwd", CLOCK_ROW, pulseMs[i]);
	}
	// The first motion SDL reports into a window carries no usable delta: the pointer enters at the
	// far corner, then moves to the near one, which clamps the cursor at (0, 0).
	s += "frames 2\nwarp 639 479\nframes 2\nmove -639 -479\nframes 10\n";
	// Onto "Resume" (160 x 56 at (360, 260)) until its hover has run 300 ms, then off it upwards.
	s += "move 440 288\n" + AtBar(dir + "/hover_begun.xwd", HOVER_ROW, 300) + "move 0 -150\n";
	for (int i = 0; i < 8; i++) {
		s += AtBar(dir + "/hover_" + std::to_string(i) + ".xwd", DEFAULT_ROW, 10 + 100 * i);
	}
	s += AtBar(dir + "/hover_8.xwd", DEFAULT_ROW, 800);
	return s + "key grave\ntype quit\nkey Return\nexit 30\n";
}

TEST(ClientRetainedMotionProcessTest, TimelinesPlayAndRetargetOnScreen) {
	ScopedTempDir dir("retained-motion");
	const CommandResult page = RunPythonFile(BOXES, {"page", dir.Path() + "/save/basevlq/" + PAGE});
	ASSERT_EQ(page.status, 0) << page.out;
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	        " +set ui_retainedDensity 1 +ui_retainedOpen " + PAGE + " +wait 150 +ui_retainedPlay clock +ui_retainedPlay pulse"));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	EXPECT_EQ(run.out.find(std::string(PAGE) + ":"), std::string::npos) << run.out;

	const CommandResult check = RunPythonFile(BOXES, {"check", dir.Path()});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
