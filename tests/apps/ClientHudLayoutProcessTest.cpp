// The real velmor-client shows a legacy HUD GUI named like the main HUD ("guis/hud.gui", from the
// save folder) through "+testGUI" with the remastered layout on: the GUI loads and draws the stock
// way, the HUD layout neither warns nor fails, and a remastered document that is not installed is
// not named. The demo's own HUD on a 1280 x 720 window spreads its anchored windows to
// the edges the HUD layout computes, keeps them in the 4:3 band in the Classic layout, and takes
// "ui_hudTest" states, events and reports; before it, on the main menu, the GUI validation commands
// step and report the focus and read the slider, and a player's arrow key moves the focus on. The
// retained route presents every frame without a warning, drawing the covered windows with their
// artwork and the rest as the stock HUD does.

#include <string>
#include <vector>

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

int Count(const std::string &text, const std::string &what) {
	int count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		count++;
	}
	return count;
}

// The value of the "HUD_STATE" line of the key, or "(none)".
std::string HudState(const std::string &out, const std::string &key) {
	const std::string start = "HUD_STATE source=guis/hud.gui key=" + key + " value=";
	const size_t at = out.find(start);
	return at == std::string::npos ? "(none)" : out.substr(at + start.size(), out.find('\n', at) - at - start.size());
}

// The focused window's names of the "GUI_FOCUS" lines, in order.
std::vector<std::string> Focus(const std::string &out) {
	std::vector<std::string> names;
	for (const std::string &line : SplitLines(out)) {
		const size_t at = line.find("GUI_FOCUS focus=");
		if (at != std::string::npos) {
			const std::string rest = line.substr(at + 16);
			names.push_back(rest.substr(0, rest.find(' ')));
		}
	}
	return names;
}

// Session lines that wait for two presented frames each.
std::string Settles(int count) {
	std::string lines;
	for (int i = 0; i < count; i++) {
		lines += "!settle\n";
	}
	return lines;
}

} // namespace

TEST(ClientHudLayoutProcessTest, AMainHudLoadsWithoutHudWarnings) {
	ScopedTempDir dir("client-hud-layout");
	dir.Write("save/basevlq/guis/hud.gui",
		"windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\tbackcolor 0, 0, 0, 1\n"
		"\twindowDef health { rect 20, 440, 100, 24 text \"100\" forecolor 1, 1, 1, 1 }\n}\n");
	const CommandResult run = RunCommand(ClientSessionCommand(
		dir, "!await GUI: redraw gui=guis/hud.gui\n", "Performance preset check: recorded version",
		appsPath + "/velmor-client", demoPath,
		dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) + " +set r_fullscreen 0 +set r_windowWidth 1280" +
		" +set r_windowHeight 720 +set r_renderApi gl +set ui_retained 1 +set ui_hudLayout 1 +set gui_debugScript 5" +
		" +testGUI guis/hud.gui"));
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	// The redraw trace shows the HUD drawn on the screen.
	EXPECT_NE(run.out.find("GUI: redraw gui=guis/hud.gui"), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "Couldn't load gui"), 0) << run.out;
	EXPECT_EQ(Count(run.out, "Remastered HUD "), 0) << run.out;
	EXPECT_EQ(Count(run.out, "readback count"), 0) << run.out;
}

TEST(ClientHudLayoutProcessTest, TheDemoHudSpreadsToTheEdgesAndTakesTheProbe) {
	ScopedTempDir dir("client-hud-probe");
	const std::string d = dir.Path() + "/";
	const std::string hud = "ui_hudTest guis/hud.gui ";
	const std::string commands =
		// The main menu first: the commands step and report its focus, a player's key moves it on.
		"!settle\nvelmor_guiFocus\nvelmor_guiFocus next\nvelmor_guiGet sensitivity::value\n!xkey Down\n!settle\n"
		"velmor_guiFocus\nvelmor_guiFocus sideways\n"
		"testGUI guis/hud.gui\n!settle\n" + hud + "state player_health 100\n" + hud + "state player_ammo 42\n"
		"!settle\n" + hud + "get virtual_screen_x_expand\n" + hud + "get vlq_hudEdgeLeft\n" + hud + "report\n"
		"!xwd " + d + "wide.xwd\nset ui_hudLayout 0\n!settle\n!xwd " + d + "classic.xwd\nset ui_hudLayout 1\n" +
		hud + "state player_health 25\n!settle\n!xwd " + d + "quarter.xwd\n" + hud + "state itemtext Shells\n" +
		hud + "event itemPickup\n" + hud + "get vlq_pick1_text\n!settle\n!xwd " + d + "picked.xwd\n" + Settles(50) +
		// Without retained views the stock draw is the same picture.
		"set ui_retained 0\n!settle\n!xwd " + d + "stock.xwd\n";
	const CommandResult run = RunCommand(ClientSessionCommand(
		dir, commands, "Performance preset check: recorded version", appsPath + "/velmor-client", demoPath,
		dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) + " +set r_fullscreen 0 +set r_windowWidth 1280" +
		" +set r_windowHeight 720 +set r_renderApi gl +set ui_aspectCorrection 1 +set ui_retained 1" +
		" +set ui_hudLayout 1 +set sensitivity 7"));
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("input 4: yes"), std::string::npos) << run.out;

	// The menu: the focus moves with the command and again with the player's arrow key.
	const std::vector<std::string> focus = Focus(run.out);
	ASSERT_EQ(focus.size(), 3u) << run.out;
	EXPECT_NE(focus[1], "-") << run.out;
	EXPECT_NE(focus[1], focus[0]) << run.out;
	EXPECT_NE(focus[2], focus[1]) << run.out;
	EXPECT_NE(focus[2], "-") << run.out;
	EXPECT_NE(run.out.find("GUI_VALUE sensitivity::value=7.000000"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("usage: velmor_guiFocus [next|previous] with an active classic GUI"), std::string::npos)
		<< run.out;

	// The HUD: the retained view presents it, the pickup lands in the slot after the first.
	EXPECT_NE(run.out.find("HUD_REPORT source=guis/hud.gui drawn=1"), std::string::npos) << run.out;
	EXPECT_EQ(HudState(run.out, "vlq_pick1_text"), "Shells") << run.out;
	const std::string expand = HudState(run.out, "virtual_screen_x_expand");
	const std::string edge = HudState(run.out, "vlq_hudEdgeLeft");
	ASSERT_NE(expand, "(none)") << run.out;
	ASSERT_NE(edge, "(none)") << run.out;
	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/hud_screen.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/hud.gui", "1280", "720", expand, edge,
			d + "wide.xwd", d + "classic.xwd", d + "quarter.xwd", d + "quarter.xwd", d + "picked.xwd", d + "stock.xwd"});
	EXPECT_EQ(check.status, 0) << check.out << run.out;
	EXPECT_EQ(Count(run.out, "Couldn't load"), 0) << run.out;
	// The retained route's view presents every frame: no warning, no fallback.
	EXPECT_EQ(Count(run.out, "HUD coverage: "), 0) << run.out;
	EXPECT_EQ(Count(run.out, "using stock presentation"), 0) << run.out;
	EXPECT_EQ(Count(run.out, "Remastered HUD "), 0) << run.out;
}

} // namespace VELMOR_FILE_SCOPE
