// A player at the real velmor-client started without a map, through XTest on an Xvfb of its own:
// the demo's main menu is on screen with its title and the cursor, and the pointer moved into its
// panel lights the panel up, and moved out of it puts the panel's colour back; the console's
// GuiEvent reaches the menu as one named event.

#include <memory>
#include <string>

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

// Each wait is a redraw line of the menu's own trace (every 250 ms), so the motion before it has
// been handled and drawn by the time of the dump after two of them.
std::string Steps(const std::string &dir) {
	const std::string redraw = "wait GUI: redraw gui=guis/mainmenu.gui\n";
	return redraw +
		// The first motion SDL reports into a window carries no usable delta: the pointer enters
		// at the far corner, then moves to the near one, which clamps the cursor near (0, 0).
		"warp 639 479\n" + redraw + "move -639 -479\n" + redraw + redraw + "dump " + dir + "/start.xwd\n" +
		"move 320 260\n" + redraw + redraw + "dump " + dir + "/inside.xwd\n" +
		"move 0 140\n" + redraw + redraw + "dump " + dir + "/outside.xwd\n" +
		// The console's GuiEvent joins its words into the panel's named event.
		"key grave\ntype GuiEvent panel glow\nkey Return\nwait GUI: set backColor = 0.1 0.6 0.3 1 (caller=panel\n"
		"type quit\nkey Return\nexit 20\n";
}

TEST(MainMenuProcessTest, TheMenuIsShownAndThePanelFollowsThePointer) {
	ScopedTempDir dir("main-menu");
	const CommandResult run = RunCommand(
		XTestClientCommand(dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) +
		" +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
		" +set ui_aspectCorrection 1 +set gui_debugScript 5"));
	std::string driver;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) != 0) {
			driver += line + "\n";
		}
	}
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	// The demo ships no other menu screens, and none of them is loaded as a placeholder.
	EXPECT_EQ(run.out.find("Couldn't load gui"), std::string::npos) << run.out;

	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/main_menu_screen.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/mainmenu.gui", dir.Path() + "/start.xwd",
			dir.Path() + "/inside.xwd", dir.Path() + "/outside.xwd"});
	EXPECT_EQ(check.status, 0) << check.out << driver;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
