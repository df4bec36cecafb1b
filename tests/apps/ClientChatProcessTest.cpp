// The real velmor-client shows the multiplayer chat as a player sees it, through "+testGUI" on
// the message-mode GUI: the box where the chat's layout puts it (a NumPy transcription of it, at
// 640x480 and on a 1280x720 window whose wide screen moves it left), its colours over the menu's,
// a row band for each line received, the input line set by "chatInput", Page Up through XTest
// paging the rows back, Enter handing the GUI's command back; then, on the multiplayer HUD, the
// passive box after a line and gone once its time and fade are over. The lines arrive as the game
// module sends them: state keys set, then the named event.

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

std::string Line(const std::string &text) {
	return "velmor_guiSet gui::chatline \"" + text + "\"\nGuiEvent chatLine\n";
}

} // namespace

TEST(ClientChatProcessTest, TheChatBoxShowsReceivedLinesTheInputAndPagesOnScreen) {
	const struct {
		int width;
		int height;
		bool full; // the whole session, else the box and its lines only
	} runs[] = {{640, 480, true}, {1280, 720, false}};
	for (const auto &run : runs) {
		SCOPED_TRACE(std::to_string(run.width) + "x" + std::to_string(run.height));
		ScopedTempDir dir("client-chat");
		const std::string dumps = dir.Path() + "/dumps";
		std::filesystem::create_directories(dumps);
		auto dump = [&](const char *name) { return "!settle\n!xwd " + dumps + "/" + name + ".xwd\n"; };
		std::string commands = "chatHistory status\n!settle\n!xwd " + dumps + "/empty.xwd\n";
		for (int i = 1; i <= 3; i++) {
			commands += Line("hello " + std::to_string(i));
		}
		commands += dump("lines");
		if (run.full) {
			commands += "chatInput Ana\n" + dump("input") + "chatHistory status\n";
			// Lines of growing length, so each row band has its own width.
			for (int i = 4; i <= 9; i++) {
				commands += Line("line " + std::to_string(i) + " " + std::string(static_cast<size_t>(i) * 3, 'w'));
			}
			// The paged dump waits until the client reports it took Page Up: the frames presented
			// before that may all have been drawn before the key came.
			commands += dump("many") + "!xkey Prior\n!until following=0 chatHistory status\n" + dump("paged") + "chatHistory status\n!xkey Return\n!await testGui event returned: 'chatmessage'\n";
			commands += "testGUI guis/mphud.gui\n" + Line("on the hud") + "!settle\n!xwd " + dumps +
				"/hud_on.xwd\n!sleep 4\n!xwd " + dumps + "/hud_off.xwd\n";
		}
		// The classic HUD layout: the multiplayer HUD then draws its own chat box rather than the
		// lines a remastered document would present.
		const CommandResult client = RunCommand("env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" +
			ShellQuote(commands) + " timeout 900 " +
			ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
			ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
			ShellQuote("Performance preset check: recorded version") + " " + ShellQuote(appsPath + "/velmor-client") +
			" +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
			" +set net_port " + std::to_string(FreeUdpPort()) + " +set r_fullscreen 0 +set r_windowWidth " +
			std::to_string(run.width) + " +set r_windowHeight " + std::to_string(run.height) +
			" +set r_renderApi gl +set ui_aspectCorrection 1 +set ui_hudLayout 0 +testGUI guis/mpmsgmode.gui 2>&1");
		EXPECT_NE(client.out.find("exit: 0"), std::string::npos) << client.out;
		const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/chat_screen.py",
			{"check", std::to_string(run.width), std::to_string(run.height), dumps});
		EXPECT_EQ(check.status, 0) << check.out << client.out;
		if (!run.full) {
			continue;
		}
		EXPECT_NE(client.out.find("chatHistory: messages=3 rows=3 first=0"), std::string::npos) << client.out;
		EXPECT_NE(client.out.find("chatHistory: messages=9 rows=10 first=0"), std::string::npos) << client.out;
		EXPECT_NE(client.out.find("following=0 channel=0"), std::string::npos) << client.out;
		EXPECT_NE(client.out.find("testGui event returned: 'chatmessage'"), std::string::npos) << client.out;
	}
}

} // namespace VELMOR_FILE_SCOPE
