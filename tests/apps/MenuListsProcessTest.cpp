// A player at the real velmor-client, through XTest on an Xvfb of its own, uses the choice, bind
// and list windows of the main menu: a click cycles the weapon-switch choice, a click and a key
// bind the forward key, and the map list shows its script's rows. Then, in the same start, two
// recordings made in the demo map fill the demo library's list: a click and the down arrow select
// the second row, the library's report reads that selection, and Enter plays that recording. The
// console reads the results back.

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
	const std::string library = "wait GUI: redraw gui=guis/demo_menu.gui\n";
	const std::string librarySettle = library + library;
	auto console = [](const std::string &command, const std::string &until) {
		return "type " + command + "\nkey Return\nwait " + until + "\n";
	};
	// Starting a recording closes the console; the player opens it again to stop it.
	auto record = [&](const std::string &name) {
		return console("recordDemo " + name, "RENDER_DEMO_SEGMENT record") + "sleep 0.3\nkey grave\n" +
			console("stopRecording", "stopped recording demos/" + name + ".demo");
	};
	return redraw +
		// The first motion carries no delta: enter at the far corner, then clamp near (0, 0).
		"warp 639 479\n" + redraw + "move -639 -479\n" + settle + "dump " + dir + "/start.xwd\n" +
		// The choice, then the bind field and the k key.
		"move 530 260\n" + settle + "click 1\n" + settle + "move 0 30\n" + settle + "click 1\n" + settle +
		"key k\n" + settle + "dump " + dir + "/menu.xwd\n" +
		"key grave\n" + redraw + console("ui_autoSwitch", "\"ui_autoSwitch\" is:") +
		console("bind k", "\"k\" = ") +
		// The map load closes the console; its first view builds are reported.
		console("map demo", "viewBuild frame=") + "key grave\n" + record("a") + record("b") +
		console("demoMenu", "gui=guis/demo_menu.gui") + "key grave\n" + librarySettle +
		// The pointer to the first row (the list starts at 408, 120; rows start 5 below it), a click
		// that focuses the list and selects that row, then the arrow.
		"warp 639 479\n" + library + "move -639 -479\n" + librarySettle + "move 500 133\n" + librarySettle +
		"click 1\nwait GUI: state demoList_numsel = 1\n" + librarySettle + "dump " + dir + "/library.xwd\n" +
		"key Down\nwait GUI: state demoList_sel_0 = 1\n" + librarySettle + "dump " + dir + "/down.xwd\n" +
		"key grave\n" + library + console("velmor_demoLibrary report", "DEMO_LIBRARY count=") + "key grave\n" +
		library + "key Return\nwait RENDER_DEMO_SEGMENT play\n" +
		"key grave\ntype quit\nkey Return\nexit 30\n";
}

std::string Between(const std::string &out, const std::string &head, char end) {
	const size_t at = out.find(head);
	if (at == std::string::npos) {
		return "(not printed)";
	}
	const size_t start = at + head.size();
	return out.substr(start, out.find(end, start) - start);
}

TEST(MenuListsProcessTest, ChoiceBindMapListAndDemoLibrary) {
	ScopedTempDir dir("menu-lists");
	const CommandResult run = RunCommand(
		"env " + ClientProcessEnvironment(dir) + " XTEST_STEPS=" + ShellQuote(Steps(dir.Path())) + " timeout 900 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/xtest_driver.py") + " " +
		ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
		ShellQuote(dir.Path() + "/save") + " +set net_port " + std::to_string(FreeUdpPort()) +
		" +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
		" +set ui_aspectCorrection 1 +set gui_debugScript 5 +set ui_autoSwitch 0"
		// Enter would take the completion popup's suggestion ("map demo" becomes "map demo.map")
		// instead of running the typed line.
		" +set con_completionPopup 0 +set com_wipeSeconds 0 +set r_showViewBuildTimes 1 2>&1");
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

	// The arrow selected row 1; which recording that is depends on the files' times (newest first).
	EXPECT_NE(run.out.find("DEMO_LIBRARY count=2 visible=2 selected=1 canPlay=1"), std::string::npos) << run.out;
	const std::string entry = "type=2 playable=1 capabilities=159 path=demos/";
	const std::string first = Between(run.out, "DEMO_LIBRARY_ENTRY index=0 " + entry, '\n');
	const std::string second = Between(run.out, "DEMO_LIBRARY_ENTRY index=1 " + entry, '\n');
	EXPECT_TRUE((first == "a.demo" && second == "b.demo") || (first == "b.demo" && second == "a.demo")) << run.out;
	// The library's rows, in its order, are those recordings.
	EXPECT_EQ(Between(run.out, "state demoList_item_0 = \"", '\t') + ".demo", first) << run.out;
	EXPECT_EQ(Between(run.out, "state demoList_item_1 = \"", '\t') + ".demo", second) << run.out;
	// Enter on the row hands the list's command to the demo menu, which plays that recording.
	const size_t command = run.out.find("GUI: cmd \"demoPlay\" (caller=demoList gui=guis/demo_menu.gui)");
	ASSERT_NE(command, std::string::npos) << run.out;
	EXPECT_EQ(Between(run.out.substr(command), "state demo_title = \"", '"'), second) << run.out;
	EXPECT_NE(run.out.find("RENDER_DEMO_SEGMENT play index=0", command), std::string::npos) << run.out;

	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/list_screen.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis", dir.Path() + "/start.xwd",
			dir.Path() + "/menu.xwd", dir.Path() + "/library.xwd", dir.Path() + "/down.xwd"});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;
	EXPECT_NE(check.out.find("library rows="), std::string::npos) << check.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
