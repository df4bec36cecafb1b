// The demo's main menu at the real velmor-client on a 1280 x 720 window, through XTest on an Xvfb
// of its own: the menu's drawn cursor follows the X pointer one window pixel per pointer pixel, and
// with the console opened over the menu only one pointer is drawn. A size forced on the window
// from outside is refused, each time the same way.

#include <cstdio>
#include <memory>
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

// The cursor is brought to the menu's top-left corner by moving far up and left, dumped there,
// moved by a known number of pointer pixels into the margin beside the menu's 4:3 area and dumped
// again; then the console opens over it. A 1.5 times faster cursor would land at 135, 675.
std::string Steps(const std::string &dir) {
	const std::string redraw = "wait GUI: redraw gui=guis/mainmenu.gui\n";
	const std::string settle = redraw + redraw;
	return redraw + "warp 1279 719\n" + redraw + "move -1279 -719\n" + settle + "dump " + dir + "/home.xwd\n" +
	       "move 90 450\n" + settle + "dump " + dir + "/moved.xwd\n" +
	       // Sizes forced on the window from outside, twice.
	       "resize 900 500\n" + settle + settle + "dump " + dir + "/resized1.xwd\n" + "resize 1600 900\n" + settle +
	       settle + "dump " + dir + "/resized2.xwd\n" + "key grave\n" + settle + settle + "dump " + dir +
	       "/console.xwd\n" + "type quit\nkey Return\nexit 20\n";
}

class MenuPointer720ProcessTest : public testing::Test {
protected:
	static void SetUpTestSuite() {
		dir = std::make_unique<ScopedTempDir>("menu-pointer-720");
		run = RunCommand(XTestClientCommand(
		    *dir, Steps(dir->Path()), appsPath + "/velmor-client", demoPath, dir->Path() + "/save",
		    "+set net_port " + std::to_string(FreeUdpPort()) +
		        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 720 +set r_renderApi gl"
		        " +set ui_aspectCorrection 1 +set gui_debugScript 5 +set con_speed 0"));
		driver = XTestDriverLines(run.out);
	}
	static void TearDownTestSuite() { dir.reset(); }

	static CommandResult Check(const std::string &what, const std::vector<std::string> &args) {
		std::vector<std::string> all{what};
		all.insert(all.end(), args.begin(), args.end());
		return RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/menu_pointer.py", all);
	}

	static std::unique_ptr<ScopedTempDir> dir;
	static CommandResult run;
	static std::string driver;
};

std::unique_ptr<ScopedTempDir> MenuPointer720ProcessTest::dir;
CommandResult MenuPointer720ProcessTest::run;
std::string MenuPointer720ProcessTest::driver;

} // namespace

TEST_F(MenuPointer720ProcessTest, TheCursorFollowsThePointerOnePixelPerPixel) {
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	const CommandResult check =
	    Check("moved", {dir->Path() + "/home.xwd", dir->Path() + "/moved.xwd", "90", "450"});
	EXPECT_EQ(check.status, 0) << check.out;
}

// The window goes back to its size each time and shows the whole picture, and says so once.
TEST_F(MenuPointer720ProcessTest, AForcedResizeIsRefusedTheSameWayEveryTime) {
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	const CommandResult check = RunPythonFile(
	    std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/region_compare.py",
	    {"--size", "1280", "720", "0", "0", "1280", "720", dir->Path() + "/moved.xwd", dir->Path() + "/resized1.xwd",
	     dir->Path() + "/resized2.xwd"});
	// Each dump is of the window's own size, and shows what it showed before (an edit field's
	// caret may blink).
	ASSERT_EQ(check.status, 0) << check.out;
	int compared = 0;
	for (const std::string &line : SplitLines(check.out)) {
		int changed = -1;
		int total = 0;
		char name[256];
		if (std::sscanf(line.c_str(), "%255s changed=%d of %d", name, &changed, &total) == 3) {
			compared++;
			EXPECT_LT(changed, 200) << line;
		}
	}
	EXPECT_EQ(compared, 2) << check.out;
	EXPECT_EQ(Count(run.out, "out:The window keeps its size of 1280x720 (resized to 900x500 from outside): "
	                         "r_windowWidth and r_windowHeight with vid_restart change it\n"),
	          1u)
	    << run.out;
	EXPECT_EQ(Count(run.out, "The window keeps its size"), 1u) << run.out;
}

TEST_F(MenuPointer720ProcessTest, TheConsoleOverTheMenuDrawsOnePointer) {
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	const CommandResult check =
	    Check("console", {dir->Path() + "/home.xwd", dir->Path() + "/moved.xwd", dir->Path() + "/console.xwd"});
	EXPECT_EQ(check.status, 0) << check.out;
}

} // namespace VELMOR_FILE_SCOPE
