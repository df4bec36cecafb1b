// The real velmor-client on the GUIs a hostile mod or a damaged download leaves loose in a copy of
// the demo: a stray brace after the last window of the main menu and of the HUD, defines that
// stand for billions of tokens, more windows than a GUI may make, a window text past its budget
// and an expression of 400,000 terms. One start shows them all: each draws as the default GUI or
// with what it was refused, says so once, and the client goes on to quit cleanly.

#include <filesystem>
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

size_t Count(const std::string &text, const std::string &what) {
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

// Shows a GUI and waits until it has drawn (the redraw trace names it).
std::string Show(const std::string &gui) {
	return "testGUI guis/" + gui + "\n!until redraw.gui=guis/" + gui + " echo drawn\n";
}

TEST(ClientDamagedGuiProcessTest, DamagedAndHostileGuisDrawAsTheDefaultGuiWithOneWarningEach) {
	ScopedTempDir dir("client-damaged-gui");
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string guis = base + "/basevlq/guis/";
	const std::string shipped = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/";
	for (const char *gui : {"mainmenu.gui", "hud.gui"}) {
		const std::string text = ReadFileBytes(shipped + gui);
		ASSERT_GT(text.size(), 100u) << gui;
		WriteFile(guis + gui, text + "\n}\n");
	}
	std::string defines;
	for (int i = 1; i <= 39; i++) {
		defines += "#define D" + std::to_string(i) + " D" + std::to_string(i - 1) + " D" + std::to_string(i - 1) + "\n";
	}
	WriteFile(guis + "defines.gui", defines + "windowDef Desktop {\n\trect 0, 0, 640, 480\n\ttext D39\n}\n");
	std::string many = "windowDef Desktop {\n\trect 0, 0, 640, 480\n";
	for (int i = 0; i <= 16384; i++) {
		many += "\twindowDef t" + std::to_string(i) + " { text \"t\" }\n";
	}
	WriteFile(guis + "many.gui", many + "}\n");
	WriteFile(guis + "text.gui", "windowDef Desktop {\n\trect 0, 0, 640, 480\n\twindowDef big {\n\t\trect 0, 0, 640, 480\n"
	                             "\t\ttext \"" + std::string(70000, 'x') + "\"\n\t}\n}\n");
	std::string expr = "1";
	for (int i = 1; i < 400000; i++) {
		expr += " + 1";
	}
	WriteFile(guis + "expr.gui", "windowDef Desktop {\n\trect 0, 0, 640, 480\n\tdefinefloat v " + expr + "\n}\n");

	const std::string commands =
	    Show("hud.gui") + Show("defines.gui") + Show("many.gui") + Show("text.gui") + Show("expr.gui");
	const CommandResult client = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
	    ShellQuote("GUI: redraw gui=guis/mainmenu.gui") + " " + ShellQuote(appsPath + "/velmor-client") +
	    " +set fs_basepath " + ShellQuote(base) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set net_port " + std::to_string(FreeUdpPort()) +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set gui_debugScript 5 2>&1");
	std::string out = client.out;
	// The start-up's summary repeats the warnings printed during it.
	const size_t summary = out.find("------------- Warnings ---------------");
	if (summary != std::string::npos) {
		const size_t end = out.find(" warnings\n", summary);
		out.erase(summary, end == std::string::npos ? std::string::npos : end - summary);
	}
	EXPECT_NE(out.find("exit: 0"), std::string::npos) << out;
	EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
	// Every GUI drew its first frame.
	for (const char *gui : {"mainmenu", "hud", "defines", "many", "text", "expr"}) {
		EXPECT_NE(out.find(std::string("GUI: redraw gui=guis/") + gui + ".gui"), std::string::npos) << gui << "\n"
		                                                                                           << out;
	}
	const struct {
		const char *warning;
	} once[] = {
	    {"WARNING: Parsing gui guis/mainmenu.gui invalid token }"},
	    {"WARNING: Parsing gui guis/hud.gui invalid token }"},
	    {"WARNING: file guis/defines.gui, line 42: define 'D39' expands to more than 1048576 tokens"},
	    {"WARNING: GUI guis/many.gui: more than 16384 windows, refused"},
	    {"WARNING: Window 'big' in gui 'guis/text.gui': a text of 70000 bytes is refused (at most 65536)"},
	    {"WARNING: expressionOp: gui guis/expr.gui hit MAX_EXPRESSION_OPS"},
	    {"WARNING: expressionTemporary: gui guis/expr.gui hit MAX_EXPRESSION_REGISTERS"},
	};
	for (const auto &c : once) {
		EXPECT_EQ(Count(out, c.warning), 1u) << c.warning << "\n" << out.substr(0, 30000);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
