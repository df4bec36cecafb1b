// Retained documents on the real velmor-client's screen, in one client start on an Xvfb of its own:
// the test page of every node kind, ten levels deep, opened from the command line and drawn as the
// reference paints it (the box with the overriding left margin 8 dp from its parent, the others
// 4 dp); then a page one level too deep, typed at the console, prints its one diagnostic with its
// line and column and leaves the first page on screen. Then the demo menu page's "pulse" timeline,
// played at the console, moves its title's edges by its margins while it runs and leaves them at
// 12 dp; the demo widgets page, value controls and all, opens in its place, and the menu page is
// opened again. Real keys then open the menu page's Quit confirmation and close it
// again, and a page whose button's hover feedback moves the button is refused with the menu page
// kept. Each row adds its steps to Steps() and its checks after the run, so every document row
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

const char *const NODES_PAGE = "guis/test/retained/nodes_page.rui";
const char *const BAD_DEPTH = "guis/test/retained/bad_depth.rui";
const char *const HIERARCHY = "Document hierarchy exceeds the node/depth limit";

// Typed at the console, which is then closed again so the dump shows only the page; a page that
// opens closes the console itself.
std::string Console(const std::string &command, const std::string &until, bool opens = false) {
	return "key grave\ntype " + command + "\nkey Return\nwait " + until + "\n" + (opens ? "" : "key grave\n");
}

// The nodes page as opened at start, then the too-deep page refused with the first one kept.
std::string NodeSteps(const std::string &dir) {
	return "wait Retained UI application opened: " + std::string(NODES_PAGE) +
	       "\nwait GUI: redraw gui=guis/mainmenu.gui\nframes 30\ndump " + dir + "/nodes.xwd\n" +
	       Console("ui_retainedOpen " + std::string(BAD_DEPTH), HIERARCHY) + "frames 30\ndump " + dir +
	       "/nodes_kept.xwd\n";
}

const char *const MENU_PAGE = "guis/demo/menu_page.rui";
const char *const WIDGETS_PAGE = "guis/demo/widgets.rui";

// The menu page at rest, soon after its pulse was played and after the pulse has ended (the view's
// clock is the real one: 1.5 s outlasts three 400 ms iterations); then the widgets page shown, and
// the menu page opened again for the rows that follow.
std::string PulseSteps(const std::string &dir) {
	return Console("ui_retainedOpen " + std::string(MENU_PAGE), "Retained UI application opened: " + std::string(MENU_PAGE),
	               true) +
	       "frames 30\ndump " + dir + "/pulse_rest.xwd\n" +
	       Console("ui_retainedPlay pulse", "Retained UI timeline played: pulse") + "frames 30\ndump " + dir +
	       "/pulse_mid.xwd\nsleep 1.5\nframes 30\ndump " + dir + "/pulse_end.xwd\n" +
	       Console("ui_retainedOpen " + std::string(WIDGETS_PAGE),
	               "Retained UI application opened: " + std::string(WIDGETS_PAGE), true) +
	       "frames 30\ndump " + dir + "/widgets_shown.xwd\n" +
	       Console("ui_retainedOpen " + std::string(MENU_PAGE), "Retained UI application opened: " + std::string(MENU_PAGE),
	               true) +
	       "frames 30\n";
}

// The menu page's controls by real keys, its focus nowhere yet: Down four times reaches "Quit"
// (320 x 56 dp at (480, 428)), each tap waiting for the focus colour through the panel's 0.85 on
// the corner of the button it reached (the panel's buttons 68 dp apart from (480, 224));
// Enter opens the confirmation with "No" (136 x 48 dp at (648, 356)) focused, and Escape closes it,
// the focus back on "Quit". Then a page whose button's hover feedback moves the button is refused
// at the console, and the menu page stays as it was drawn before.
const char *const BAD_FEEDBACK = "guis/test/retained/bad_feedback.rui";
const char *const HIT_BOX = "Feedback must keep the button hit box stable; animate geometry on child parts";

// The bottom right corner (16 x 7 px) of the panel's button at this top.
std::string PanelCorner(int top) {
	return " 76 81 90 780 " + std::to_string(top + 46) + " 796 " + std::to_string(top + 53) + "\n";
}

std::string ControlSteps(const std::string &dir) {
	const std::string quit = PanelCorner(428);
	// Each tap waits for its own focus: two taps of one key that a loaded X server stamps alike
	// are one key held to SDL, however many frames lie between them.
	return "key Down\nshows " + dir + "/resume.xwd" + PanelCorner(224) + "key Down\nshows " + dir + "/settings.xwd" +
	       PanelCorner(292) + "key Down\nshows " + dir + "/credits.xwd" + PanelCorner(360) + "key Down\nshows " + dir +
	       "/quit.xwd" + quit + "key Return\nshows " + dir +
	       "/confirm.xwd 87 92 102 764 394 780 401\nkey Escape\nshows " + dir + "/closed.xwd" + quit + "frames 30\ndump " +
	       dir + "/before_refusal.xwd\n" + Console("ui_retainedOpen " + std::string(BAD_FEEDBACK), HIT_BOX) +
	       "frames 30\ndump " + dir + "/after_refusal.xwd\n";
}

std::string Steps(const std::string &dir) {
	// Later document rows add their steps before the quit.
	return NodeSteps(dir) + PulseSteps(dir) + ControlSteps(dir) + "key grave\ntype quit\nkey Return\nexit 30\n";
}


// "line:column" of the byte at, or "" when there is none.
std::string LineColumn(const std::string &text, size_t at) {
	if (at == std::string::npos) {
		return "";
	}
	size_t line = 1, column = 1;
	for (size_t i = 0; i < at; i++) {
		text[i] == '\n' ? (line++, column = 1) : column++;
	}
	return std::to_string(line) + ":" + std::to_string(column);
}

// The line and column of the 50th-level node's object in the too-deep page: the first "{" after
// 49 "children" keys.
std::string DepthLocation(const std::string &text) {
	size_t at = 0;
	for (int i = 0; i < 49 && at != std::string::npos; i++) {
		at = text.find("\"children\"", at + 1);
	}
	return LineColumn(text, at == std::string::npos ? at : text.find('{', at));
}

// The line and column of the value of the first member named name.
std::string MemberLocation(const std::string &text, const std::string &name) {
	const size_t at = text.find("\"" + name + "\"");
	return LineColumn(text, at == std::string::npos ? at : text.find('"', text.find(':', at)));
}

TEST(ClientRetainedDocumentProcessTest, DocumentsAreDrawnAndRefusedOnScreen) {
	ScopedTempDir dir("retained-document");
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 720 +set r_renderApi gl +set gui_debugScript 5"
	        " +ui_retainedOpen " + NODES_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;

	// The too-deep page: one diagnostic, at the 50th-level node's pointer, line and column.
	const std::string location =
	    DepthLocation(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + BAD_DEPTH));
	ASSERT_FALSE(location.empty());
	std::string pointer = "/root";
	for (int i = 0; i < 49; i++) {
		pointer += "/children/0";
	}
	size_t refusals = 0;
	for (const std::string &line : SplitLines(run.out)) {
		refusals += line.find(HIERARCHY) != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(refusals, 1u) << run.out;
	EXPECT_NE(run.out.find(std::string(BAD_DEPTH) + ":" + location + ": " + pointer + ": " + HIERARCHY),
	          std::string::npos)
	    << location << "\n"
	    << run.out;

	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/paint_boxes.py", {"nodes", dir.Path()});
	EXPECT_EQ(check.status, 0) << check.out << driver;

	// The pulse: played once, its title's edges at its margins; the widgets page, value controls and
	// all, opens without a diagnostic.
	EXPECT_NE(run.out.find("Retained UI timeline played: pulse"), std::string::npos) << run.out;
	size_t widgetLines = 0;
	for (const std::string &line : SplitLines(run.out)) {
		widgetLines += line.find(std::string(WIDGETS_PAGE) + ":") != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(widgetLines, 0u) << run.out;
	const CommandResult pulse =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/paint_boxes.py", {"pulse", dir.Path()});
	std::printf("%s", pulse.out.c_str());
	EXPECT_EQ(pulse.status, 0) << pulse.out << driver;

	// The menu page opened without a diagnostic; the confirmation's panel is drawn in its colour; the
	// page with the moving feedback is refused once, at its hover state, and the menu page kept.
	EXPECT_EQ(run.out.find(std::string(MENU_PAGE) + ":"), std::string::npos) << run.out;
	const std::string hover =
	    MemberLocation(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + BAD_FEEDBACK), "hover");
	ASSERT_FALSE(hover.empty());
	size_t feedbackLines = 0;
	for (const std::string &line : SplitLines(run.out)) {
		feedbackLines += line.find(std::string(BAD_FEEDBACK) + ":") != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(feedbackLines, 1u) << run.out;
	EXPECT_NE(run.out.find(std::string(BAD_FEEDBACK) + ":" + hover + ": /root/children/0/control/states/hover: " + HIT_BOX),
	          std::string::npos)
	    << hover << "\n"
	    << run.out;
	const CommandResult controls =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/paint_boxes.py", {"controls", dir.Path()});
	std::printf("%s", controls.out.c_str());
	EXPECT_EQ(controls.status, 0) << controls.out << driver;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
