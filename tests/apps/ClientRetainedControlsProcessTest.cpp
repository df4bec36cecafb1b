// The retained page's authored controls on the real velmor-client's screen, in one client start on
// an Xvfb of its own (1280 x 960), driven through XTest. The scroll list test page: three wheel
// notches over its list move the rows by three line steps and the thumb to where the list's scroll
// extent puts it; the thumb dragged past the track's end shows the last row whole and the thumb at
// the track's end; a click on the track above the thumb goes one page back. scroll_list_check.py
// reads the rows and the thumb in the dumps by their colours; "ui_retainedState" tells the list's
// offset in dp after each step. Then the demo widgets page: a click on its toggle shows the checked
// part, its slider's thumb dragged to 75 % of the track sits on the tick the state took, held and
// released; the long choice's popup opens below it inside the safe area, scrolls by two wheel
// notches and closes on its ninth option, chosen; the choice at the bottom edge opens above
// (widgets_paint_check.py).

#include <regex>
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

const char *const SCROLL_PAGE = "guis/test/retained/scroll_list.rui";
// On screen (0..255): the list's third row, its thumb and its track.
const char *const ROW_2 = "30 89 140";
const char *const THUMB = "217 219 230";
const char *const TRACK = "51 26 77";

// The list's offset in dp as "ui_retainedState" prints it, typed at the console, which is closed
// again before the next step.
std::string Offset() {
	return "key grave\ntype ui_retainedState list.scrollbar\nkey Return\nwait Retained UI control: list.scrollbar "
	       "state=\nkey grave\nframes 5\n";
}

// The pointer homed at the window's top left: the engine's cursor follows relative motion, so it
// is moved from a known corner before each aim.
std::string HomePointer() {
	return "frames 2\nwarp 1279 959\nframes 2\nmove -1279 -959\nframes 2\n";
}

std::string ScrollSteps(const std::string &dir) {
	std::string steps = HomePointer() + "aim " + dir + "/aim-row.xwd " + ROW_2 + " 0 0\nframes 5\ndump " + dir +
	                    "/s0.xwd\n" + Offset() + "click 5\nframes 2\nclick 5\nframes 2\nclick 5\nframes 5\ndump " + dir +
	                    "/s3.xwd\n" + Offset();
	// Held on the thumb and moved down in small steps inside the window, well past the track's end.
	steps += HomePointer() + "aim " + dir + "/aim-thumb.xwd " + THUMB + " 0 0\nframes 3\nbuttonpress 1\nframes 2\n";
	for (int step = 0; step < 14; step++) {
		steps += "move 0 40\nframes 2\n";
	}
	steps += "buttonrelease 1\nframes 5\ndump " + dir + "/drag.xwd\n" + Offset();
	// The track's top, above the thumb now at its end.
	steps += HomePointer() + "aim " + dir + "/aim-track.xwd " + TRACK + " 0 0\nframes 3\nclick 1\nframes 5\ndump " +
	         dir + "/page.xwd\n" + Offset();
	return steps;
}

// The demo widgets page at dp ratio 1 (its toggle at (24, 24), its slider at (24, 84): a 240 x 8 dp
// track with a 16 dp thumb), opened through the console once the scroll list is done.
const char *const WIDGETS_PAGE = "guis/demo/widgets.rui";
const char *const WIDGET_ACTION = "Retained UI action: activate document=velmor.demo.widgets node=";
// A choice popup's background (0.12, 0.13, 0.16).
const char *const POPUP = "31 33 41";
// Where the long choice's ninth row is once its popup (at y 252) has scrolled by two wheel notches.
const int NINTH_ROW = 440;

std::string Ask(const std::string &command, const std::string &until) {
	return "key grave\ntype " + command + "\nkey Return\nwait " + until + "\nkey grave\nframes 5\n";
}

// A click on the toggle shows its checked part; the slider's thumb held and dragged to 75 % of the
// track is dumped while held and once its value is proposed and written.
std::string WidgetSteps(const std::string &dir) {
	std::string steps = "key grave\ntype ui_retainedOpen " + std::string(WIDGETS_PAGE) +
	                    "\nkey Return\nwait Retained UI application opened: " + WIDGETS_PAGE + "\nframes 10\n";
	steps += HomePointer() + "move 204 48\nframes 5\ndump " + dir + "/toggle-off.xwd\nclick 1\nwait " +
	         WIDGET_ACTION + "toggle action=widgets.toggle value=true serial=\n" +
	         Ask("ui_retainedStateValue ui.flag", "Retained UI state ui.flag: true") + "frames 5\ndump " + dir +
	         "/toggle-on.xwd\n";
	// Pressed at the thumb's centre, then moved by 168 px (0.75 of the 224 px travel) in small steps.
	steps += HomePointer() + "move 32 88\nframes 5\nbuttonpress 1\nframes 3\n";
	for (int step = 0; step < 7; step++) {
		steps += "move 24 0\nframes 2\n";
	}
	steps += "frames 3\ndump " + dir + "/slider-held.xwd\nbuttonrelease 1\nwait " + WIDGET_ACTION +
	         "slider action=widgets.volume value=\n" + Ask("ui_retainedStateValue ui.level", "Retained UI state ui.level: ") +
	         "frames 5\ndump " + dir + "/slider.xwd\n";
	// The long choice (320 x 48 dp at (920, 204)) opened by a click: its popup below it, scrolled by
	// two wheel notches, and the ninth option clicked.
	// The bottom quarter of the window outside the safe area: the popups must stay above it.
	steps += Ask("ui_retainedSafeArea 0 0 0 240", "ui_retainedSafeArea 0 0 0 240");
	steps += HomePointer() + "move 1080 228\nframes 5\nclick 1\nshows " + dir + "/long-open.xwd " + POPUP +
	         " 930 275 1000 282\nmove 0 72\nframes 5\nclick 5\nframes 3\nclick 5\nframes 10\ndump " + dir +
	         "/long-scrolled.xwd\n" + Ask("ui_retainedState longlist", "Retained UI control: longlist state=") +
	         "move 0 " + std::to_string(NINTH_ROW - 300) + "\nframes 5\nclick 1\nwait " + WIDGET_ACTION +
	         "longlist action=widgets.longlist value=9 serial=\n" +
	         Ask("ui_retainedStateValue widgets.longlist", "Retained UI state widgets.longlist: 9") +
	         "frames 5\ndump " + dir + "/long-closed.xwd\n";
	// The choice at the page's bottom edge (at (920, 640)), whose popup has no room below it inside
	// the safe area.
	steps += HomePointer() + "move 1080 664\nframes 5\nclick 1\nshows " + dir + "/edge-open.xwd " + POPUP +
	         " 930 567 1000 574\n";
	return steps;
}

TEST(ClientRetainedControlsProcessTest, TheScrollListScrollsThroughItsAuthoredBar) {
	ScopedTempDir dir("retained-controls");
	// The start-up splash draws over every GUI until the main menu replaces it.
	const std::string steps = "wait Retained UI application opened: " + std::string(SCROLL_PAGE) +
	                          "\nwait GUI: redraw gui=guis/mainmenu.gui\nframes 30\n" + ScrollSteps(dir.Path()) + WidgetSteps(dir.Path()) +
	                          "key grave\ntype quit\nkey Return\nexit 30\n";
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, steps, appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 960 +set r_renderApi gl +set gui_debugScript 5 +set s_noSound 1"
	        " +ui_retainedOpen " + SCROLL_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	// The page loads without a diagnostic.
	EXPECT_EQ(run.out.find(std::string(SCROLL_PAGE) + ":"), std::string::npos) << run.out;
	EXPECT_EQ(driver.find("aim=-1,-1"), std::string::npos) << driver;
	// At dp ratio 1: 0, three line steps of 40 dp, the end of 1600 - 400 dp, and a page (400 - 40 dp)
	// back from there.
	std::vector<std::string> offsets;
	const std::regex line("Retained UI control: list\\.scrollbar state=\\S+ focus=\\S* bounds=\\S+ scrollDp=(\\S+)");
	for (std::sregex_iterator at(run.out.begin(), run.out.end(), line), end; at != end; ++at) {
		offsets.push_back((*at)[1]);
	}
	EXPECT_EQ(offsets, (std::vector<std::string>{"0.000", "120.000", "1200.000", "840.000"})) << run.out;
	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/scroll_list_check.py", {dir.Path()});
	EXPECT_EQ(check.status, 0) << check.out;
	// The widgets page: the toggle and the slider each proposed once; the slider the tick nearest 75 %.
	EXPECT_EQ(run.out.find(std::string(WIDGETS_PAGE) + ":"), std::string::npos) << run.out;
	std::smatch level;
	ASSERT_TRUE(std::regex_search(run.out, level, std::regex("Retained UI state ui\\.level: (\\S+)"))) << run.out;
	EXPECT_TRUE(level[1] == "0.7" || level[1] == "0.8") << level[1];
	std::smatch proposed;
	ASSERT_TRUE(std::regex_search(run.out, proposed,
	                              std::regex(std::string(WIDGET_ACTION) + "slider action=widgets\\.volume value=(\\S+) ")));
	EXPECT_EQ(proposed[1], level[1]) << run.out;
	// The long choice proposed its ninth option once; the edge choice, only opened, nothing.
	const std::string longlist = std::string(WIDGET_ACTION) + "longlist action=widgets.longlist value=";
	const size_t chosen = run.out.find(longlist);
	ASSERT_NE(chosen, std::string::npos) << run.out;
	EXPECT_EQ(run.out.find(longlist, chosen + 1), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find(std::string(WIDGET_ACTION) + "edge "), std::string::npos) << run.out;
	const CommandResult widgets = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/widgets_paint_check.py",
	                                            {dir.Path(), level[1]});
	EXPECT_EQ(widgets.status, 0) << widgets.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
