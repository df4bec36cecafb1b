// A player at the real velmor-client, through XTest on an Xvfb of its own, uses the widgets of the
// demo's main menu: the sensitivity slider shows the cvar and moves with a click and the arrow keys,
// the name field takes typing, and the read-me box scrolls with the mouse wheel; the console reads
// both cvars back.

#include <cstdio>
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

// Each wait is a redraw line of the menu's own trace (every 250 ms): after two of them what came
// before has been handled and drawn.
std::string Steps(const std::string &dir) {
	const std::string redraw = "wait GUI: redraw gui=guis/mainmenu.gui\n";
	const std::string settle = redraw + redraw;
	return redraw +
		// The first motion carries no delta: enter at the far corner, then clamp near (0, 0).
		"warp 639 479\n" + redraw + "move -639 -479\n" + settle + "dump " + dir + "/start.xwd\n" +
		// The slider's track, right of its thumb; then two steps right.
		"move 200 138\n" + settle + "click 1\n" + settle + "key Right\n" + redraw + "key Right\n" + settle + "dump " +
		dir + "/slider.xwd\n" +
		// The name field: click, type, Enter.
		"move -100 32\n" + settle + "click 1\n" + settle + "type Ana\n" + "key Return\n" + settle + "dump " + dir +
		"/name.xwd\n" +
		// Over the read-me box, three turns of the wheel down.
		"move 430 10\n" + settle + "click 5\n" + redraw + "click 5\n" + redraw + "click 5\n" + settle + "dump " + dir +
		"/wheel.xwd\n" +
		"key grave\n" + redraw + "type sensitivity\nkey Return\nwait \"sensitivity\" is:\n" +
		"type ui_name\nkey Return\nwait \"ui_name\" is:\n" + "type quit\nkey Return\nexit 20\n";
}

std::string CvarLine(const std::string &out, const std::string &name) {
	const std::string head = "\"" + name + "\" is:\"";
	const size_t at = out.find(head);
	if (at == std::string::npos) {
		return "(not printed)";
	}
	const size_t start = at + head.size();
	return out.substr(start, out.find('"', start) - start);
}

TEST(MainMenuWidgetsProcessTest, SliderNameFieldAndReadMe) {
	ScopedTempDir dir("menu-widgets");
	const CommandResult run = RunCommand(
		XTestClientCommand(dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) +
		" +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
		" +set ui_aspectCorrection 1 +set gui_debugScript 5 +set sensitivity 5 +set ui_name Player"));
	std::string driver;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) != 0) {
			driver += line + "\n";
		}
	}
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	EXPECT_EQ(run.out.find("references undefined cvar"), std::string::npos) << run.out;
	// The click lands at 200 on a track from 48 to 232 over 1 to 30: 25, then two steps.
	EXPECT_EQ(CvarLine(run.out, "sensitivity"), "27") << run.out;
	EXPECT_EQ(CvarLine(run.out, "ui_name"), "PlayerAna") << run.out;

	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/widget_screen.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/mainmenu.gui", dir.Path() + "/start.xwd",
			dir.Path() + "/slider.xwd", dir.Path() + "/name.xwd", dir.Path() + "/wheel.xwd", "5", "27"});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
