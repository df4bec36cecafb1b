// A player at the real velmor-client, through XTest on an Xvfb of its own, uses the choice, bind
// and list windows of the main menu: a click cycles the weapon-switch choice, a click and a key
// bind the forward key, and the map list shows its script's rows. The console reads the results
// back.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

std::string Steps(const std::string &dir) {
	const std::string redraw = "wait GUI: redraw gui=guis/mainmenu.gui\n";
	const std::string settle = redraw + redraw;
	auto console = [](const std::string &command, const std::string &until) {
		return "type " + command + "\nkey Return\nwait " + until + "\n";
	};
	return redraw +
		// The first motion carries no delta: enter at the far corner, then clamp near (0, 0).
		"warp 639 479\n" + redraw + "move -639 -479\n" + settle + "dump " + dir + "/start.xwd\n" +
		// The choice, then the bind field and the k key.
		"move 530 260\n" + settle + "click 1\n" + settle + "move 0 30\n" + settle + "click 1\n" + settle +
		"key k\n" + settle + "dump " + dir + "/menu.xwd\n" +
		"key grave\n" + redraw + console("ui_autoSwitch", "\"ui_autoSwitch\" is:") +
		console("bind k", "\"k\" = ") +
		"type quit\nkey Return\nexit 30\n";
}

std::string Between(const std::string &out, const std::string &head, char end) {
	const size_t at = out.find(head);
	if (at == std::string::npos) {
		return "(not printed)";
	}
	const size_t start = at + head.size();
	return out.substr(start, out.find(end, start) - start);
}

TEST(MenuListsProcessTest, ChoiceBindAndMapList) {
	ScopedTempDir dir("menu-lists");
	const CommandResult run = RunCommand(
		"env " + ClientProcessEnvironment(dir) + " XTEST_STEPS=" + ShellQuote(Steps(dir.Path())) + " timeout 240 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/xtest_driver.py") + " " +
		ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
		ShellQuote(dir.Path() + "/save") + " +set net_port " + std::to_string(FreeUdpPort()) +
		" +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
		" +set ui_aspectCorrection 1 +set gui_debugScript 5 +set ui_autoSwitch 0 2>&1");
	std::string driver;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) != 0) {
			driver += line + "\n";
		}
	}
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	EXPECT_EQ(run.out.find("references undefined cvar"), std::string::npos) << run.out;
	EXPECT_EQ(Between(run.out, "\"ui_autoSwitch\" is:\"", '"'), "1") << run.out;
	EXPECT_EQ(Between(run.out, "\"k\" = \"", '"'), "_forward") << run.out;

	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/list_screen.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis", dir.Path() + "/start.xwd",
			dir.Path() + "/menu.xwd"});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
