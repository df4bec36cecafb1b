// The real velmor-client shows a legacy HUD GUI named like the main HUD ("guis/hud.gui", from the
// save folder) through "+testGUI" with the remastered layout on: the GUI loads and draws the stock
// way, the HUD layout neither warns nor fails, and a remastered document that is not installed is
// named at most once.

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

int Count(const std::string &text, const std::string &what) {
	int count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		count++;
	}
	return count;
}

} // namespace

TEST(ClientHudLayoutProcessTest, AMainHudLoadsWithoutHudWarnings) {
	ScopedTempDir dir("client-hud-layout");
	dir.Write("save/basevlq/guis/hud.gui",
		"windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\tbackcolor 0, 0, 0, 1\n"
		"\twindowDef health { rect 20, 440, 100, 24 text \"100\" forecolor 1, 1, 1, 1 }\n}\n");
	const CommandResult run = RunCommand("env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" +
		ShellQuote("!sleep 1\n") + " timeout 240 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
		ShellQuote("Performance preset check: recorded version") + " " + ShellQuote(appsPath + "/velmor-client") +
		" +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
		" +set net_port " + std::to_string(FreeUdpPort()) + " +set r_fullscreen 0 +set r_windowWidth 1280" +
		" +set r_windowHeight 720 +set r_renderApi gl +set ui_retained 1 +set ui_hudLayout 1 +set gui_debugScript 5" +
		" +testGUI guis/hud.gui 2>&1");
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	// The redraw trace shows the HUD drawn on the screen.
	EXPECT_NE(run.out.find("GUI: redraw gui=guis/hud.gui"), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "Couldn't load gui"), 0) << run.out;
	EXPECT_LE(Count(run.out, "Remastered HUD "), 1) << run.out;
	EXPECT_EQ(Count(run.out, "readback count"), 0) << run.out;
}

} // namespace VELMOR_FILE_SCOPE
