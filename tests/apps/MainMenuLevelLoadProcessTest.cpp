// The main menu kept across a level load: a player at the real velmor-client moves the
// sensitivity slider, starts the demo map from the console and disconnects; the menu was not
// parsed again and comes back as it was left. Over an unpacked copy of the demo data whose menu
// file changed after start-up, it is parsed again instead.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string REDRAW = "wait GUI: redraw gui=guis/mainmenu.gui\n";

// Slider moved, window dumped, "map demo", "disconnect", the menu dumped again. With a trigger the
// console writes a file that names it and waits for done before the map starts.
std::string Steps(const std::string &dir, const std::string &trigger, const std::string &done) {
	const std::string settle = REDRAW + REDRAW;
	std::string steps = REDRAW + "warp 639 479\n" + REDRAW + "move -639 -479\n" + settle +
		// The slider's track, then two steps right; the pointer then rests in an empty corner.
		"move 200 138\n" + settle + "click 1\n" + settle + "key Right\n" + REDRAW + "key Right\n" + settle +
		"move 400 300\n" + settle + "dump " + dir + "/before.xwd\n" + "key grave\n" + REDRAW;
	if (!trigger.empty()) {
		steps += "type writeConfig " + trigger + "\nkey Return\nfile " + done + "\n";
	}
	// The first Return may take the console's completion of the map name; the second runs the line
	// (or finds it empty).
	// The map's load closes the console; it opens again in the game for the disconnect.
	steps += "type map demo\nkey Return\nkey Return\nwait Map load phases:\nsleep 1\nkey grave\nsleep 1\n"
		"type disconnect\nkey Return\n" + REDRAW + "key grave\n" + settle +
		// The menu came back as parsed, without the slider's focus: a click on its thumb, where the
		// two steps left it, takes the focus again without moving it.
		"move -388 -301\n" + settle + "click 1\n" + settle + "move 388 301\n" + settle + "dump " + dir +
		"/after.xwd\n" + "key grave\n" + REDRAW + "type sensitivity\nkey Return\nwait \"sensitivity\" is:\n" +
		"type quit\nkey Return\nexit 30\n";
	return steps;
}

struct MenuRun {
	CommandResult result;
	std::string driver;
};

MenuRun RunMenu(const ScopedTempDir &dir, const std::string &base, const std::string &steps) {
	MenuRun run;
	run.result = RunCommand(XTestClientCommand(dir, steps, appsPath + "/velmor-client", base,
		dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) +
			" +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
			" +set ui_aspectCorrection 1 +set gui_debugScript 5 +set sensitivity 5"));
	for (const std::string &line : SplitLines(run.result.out)) {
		if (line.rfind("out:", 0) != 0) {
			run.driver += line + "\n";
		}
	}
	return run;
}

TEST(MainMenuLevelLoadProcessTest, TheMenuIsKeptUnlessItsFileChanged) {
	ScopedTempDir dir("menu-keep");
	const MenuRun kept = RunMenu(dir, demoPath, Steps(dir.Path(), "", ""));
	ASSERT_EQ(kept.driver.find("timeout"), std::string::npos) << kept.driver << kept.result.out;
	EXPECT_NE(kept.driver.find("exit: 0\n"), std::string::npos) << kept.driver;
	EXPECT_NE(kept.result.out.find("STOCK_GUI_KEPT guis/mainmenu.gui\n"), std::string::npos) << kept.result.out;
	EXPECT_EQ(kept.result.out.find("reloading guis/mainmenu.gui."), std::string::npos) << kept.result.out;
	EXPECT_NE(kept.result.out.find("\"sensitivity\" is:\"27\""), std::string::npos) << kept.result.out;
	const CommandResult same = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/menu_keep_screen.py",
		{dir.Path() + "/before.xwd", dir.Path() + "/after.xwd"});
	std::printf("%s", same.out.c_str());
	EXPECT_EQ(same.status, 0) << same.out;

	// The same over loose files, one byte of a comment in the menu changed once it is up.
	ScopedTempDir loose("menu-keep-loose");
	const CommandResult unpack = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/menu_keep_screen.py",
		{"unpack", demoPath, loose.Path() + "/demo"});
	ASSERT_EQ(unpack.status, 0) << unpack.out;
	ScopedTempDir second("menu-keep-2");
	const std::string trigger = "menu-keep-trigger.cfg";
	const std::string triggerPath = second.Path() + "/save/basevlq/" + trigger;
	const std::string done = loose.Path() + "/changed";
	const std::string menu = loose.Path() + "/demo/basevlq/guis/mainmenu.gui";
	std::atomic<bool> ended{false};
	std::thread change([&] {
		// The client writes the trigger from its console; the menu file changes only then.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
		while (!std::filesystem::exists(triggerPath) && !ended && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		std::fstream f(menu, std::ios::in | std::ios::out | std::ios::binary);
		std::stringstream text;
		text << f.rdbuf();
		const size_t at = text.str().find("// The demo's main menu");
		if (at != std::string::npos) {
			f.clear();
			f.seekp(static_cast<std::streamoff>(at + 7));
			f.put('D');
		}
		f.close();
		std::ofstream(done) << "1";
	});
	const MenuRun changed = RunMenu(second, loose.Path() + "/demo", Steps(second.Path(), trigger, done));
	ended = true;
	change.join();
	EXPECT_TRUE(std::filesystem::exists(triggerPath)) << changed.result.out;
	ASSERT_EQ(changed.driver.find("timeout"), std::string::npos) << changed.driver << changed.result.out;
	EXPECT_NE(changed.result.out.find("reloading guis/mainmenu.gui."), std::string::npos) << changed.result.out;
	EXPECT_EQ(changed.result.out.find("STOCK_GUI_KEPT guis/mainmenu.gui"), std::string::npos) << changed.result.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
