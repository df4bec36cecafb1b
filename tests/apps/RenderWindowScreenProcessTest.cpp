// The real velmor-client on an Xvfb of its own, in one run: the demo's turning crate preview, a
// still crate that equals its NumPy ray cast between the 2D drawn before and after it, the same GUI
// without a model, and the demo timeline with its graph and markers, whose markers a player picks
// through XTest: the one inside the part already played answers nothing, the one beyond it asks
// the demo player to seek there, and stops asking once the part played reaches past it. A second run shows the still crate in a 16:9 window.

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

const std::string SCRIPT = std::string(VELMOR_FIXTURES_DIR) + "/ui/render_window_screen.py";

std::string Redraw(const char *gui) {
	return std::string("wait GUI: redraw gui=guis/") + gui + ".gui\n";
}

// Each GUI is opened from the console and shown for two of its redraw traces before its dump.
std::string Open(const char *gui) {
	return std::string("key grave\ntype testGUI guis/") + gui + ".gui\nkey Return\nkey grave\n" + Redraw(gui) +
	       Redraw(gui);
}

std::string SetLoadPct(const char *value) {
	const std::string timeline = Redraw("demo_timeline");
	return std::string("key grave\ntype velmor_guiSet gui::loadPct ") + value + "\nkey Return\nkey grave\n" + timeline +
	       timeline;
}

std::string Steps(const std::string &dir) {
	const std::string timeline = Redraw("demo_timeline");
	return Redraw("demo_preview") + Redraw("demo_preview") + "dump " + dir + "/preview.xwd\n" + Open("preview_check") +
	       "dump " + dir + "/lit.xwd\n" + Open("preview_empty") + "dump " + dir + "/empty.xwd\n" +
	       Open("demo_timeline") + "dump " + dir + "/timeline.xwd\n" +
	       // The first motion carries no delta: enter at the far corner, then clamp at (0, 0).
	       "warp 639 479\n" + timeline + "move -639 -479\n" + timeline + timeline +
	       // The 600 ms marker (16 x 16 at x 112, y 276), inside the quarter of 3600 ms played.
	       "move 120 283\n" + timeline + timeline + "click 1\n" + timeline + timeline + "dump " + dir +
	       "/early.xwd\n" +
	       // The 1800 ms marker, beyond it.
	       "move 200 0\n" + timeline + timeline + "click 1\nwait testGui event returned\n" + timeline + timeline +
	       "dump " + dir + "/late.xwd\n" +
	       // The same marker once three quarters are played is behind the player, and again beyond
	       // once a quarter is.
	       SetLoadPct("0.75") + "click 1\n" + timeline + timeline + SetLoadPct("0.25") +
	       "click 1\nwait testGui event returned\n" + "key grave\ntype quit\nkey Return\nexit 20\n";
}

size_t Count(const std::string &text, const std::string &what) {
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

} // namespace

TEST(RenderWindowScreenProcessTest, PreviewsAndTheTimelineOnScreen) {
	ScopedTempDir dir("render-window-screen");
	for (const char *name : {"preview_check", "preview_empty"}) {
		const CommandResult gui =
		    RunPythonFile(SCRIPT, {"gui", std::string(name) == "preview_check" ? "models/demo/crate.ase" : ""});
		ASSERT_EQ(gui.status, 0) << gui.out;
		dir.Write(std::string("save/basevlq/guis/") + name + ".gui", gui.out);
	}
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	        " +set ui_aspectCorrection 1 +set gui_debugScript 5 +testGUI guis/demo_preview.gui"));
	std::string driver;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) != 0) {
			driver += line + "\n";
		}
	}
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	// Only the clicks beyond the part played hand the seek back: the first on the later marker, none
	// while three quarters are played, one more once a quarter is again.
	EXPECT_EQ(Count(run.out, "testGui event returned: 'cmdDemoGotoMarker'"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "testGui event returned"), 2u) << run.out;
	const size_t later = run.out.find("loadPct = \"0.75\"");
	const size_t again = run.out.find("loadPct = \"0.25\"");
	ASSERT_NE(later, std::string::npos) << run.out;
	ASSERT_NE(again, std::string::npos) << run.out;
	EXPECT_LT(run.out.find("testGui event returned"), later) << run.out;
	EXPECT_EQ(run.out.find("testGui event returned", later), run.out.find("testGui event returned", again))
	    << run.out;
	EXPECT_NE(run.out.find("Window 'crate' in gui 'guis/preview_empty.gui': no model set"), std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("Window 'crate' in gui 'guis/preview_check.gui': no model set"), std::string::npos);

	const std::string demo = demoPath + "/basevlq/";
	const CommandResult check = RunPythonFile(
	    SCRIPT, {"check", demo + "pak0.pk4", demo + "pak2.pk4", dir.Path() + "/preview.xwd", dir.Path() + "/lit.xwd",
	             dir.Path() + "/empty.xwd", dir.Path() + "/timeline.xwd", dir.Path() + "/early.xwd",
	             dir.Path() + "/late.xwd"});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;
}

// A 16:9 window shows the GUI's screen in its middle: the preview's view follows the window's
// rectangle there.
TEST(RenderWindowScreenProcessTest, TheStillCrateInAWideWindow) {
	ScopedTempDir dir("render-window-wide");
	const CommandResult gui = RunPythonFile(SCRIPT, {"gui", "models/demo/crate.ase"});
	ASSERT_EQ(gui.status, 0) << gui.out;
	dir.Write("save/basevlq/guis/preview_check.gui", gui.out);
	const std::string steps = Redraw("preview_check") + Redraw("preview_check") + "dump " + dir.Path() +
	                          "/wide.xwd\nkey grave\ntype quit\nkey Return\nexit 20\n";
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, steps, appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 720 +set r_renderApi gl"
	        " +set ui_aspectCorrection 1 +set gui_debugScript 5 +testGUI guis/preview_check.gui"));
	ASSERT_EQ(run.out.find("timeout"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("exit: 0\n"), std::string::npos) << run.out;
	const CommandResult check =
	    RunPythonFile(SCRIPT, {"lit", demoPath + "/basevlq/pak0.pk4", dir.Path() + "/wide.xwd"});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << run.out;
}

} // namespace VELMOR_FILE_SCOPE
