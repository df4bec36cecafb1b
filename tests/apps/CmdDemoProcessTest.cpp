// The client program records a command demo of a single-player map and replays it to the end
// with every tic's hash matching.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;
using namespace dedProcess;

// The game frame the program is at, as its console reports it; -1 without an answer.
int GameFrame(DedServer &program) {
	const size_t from = program.out.size();
	if (!program.Run("gameStateHash")) {
		return -1;
	}
	std::smatch match;
	const std::string said = program.out.substr(from);
	return std::regex_search(said, match, std::regex("game: frame ([0-9]+) hash")) ? std::stoi(match[1]) : -1;
}

TEST(CmdDemoProcessTest, ARecordedDemoReplaysToItsEnd) {
	ScopedTempDir tmp("cmddemoprocess");
	const std::string save = tmp.Path() + "/save";
	const std::string home = tmp.Path() + "/home";
	fs::create_directories(save);
	fs::create_directories(home);
	DedServer client;
	ASSERT_TRUE(client.StartProgram(VELMOR_TEST_CLIENT,
	                                {"+set", "fs_basepath", demoPath, "+set", "fs_savepath", save, "+set",
	                                 "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort()), "+map",
	                                 "demo"},
	                                {{"XDG_DATA_HOME", home}}));
	ASSERT_TRUE(client.WaitFor("Saved 'Autosave demo'")) << client.out;

	ASSERT_TRUE(client.Run("exitCmdDemo")) << client.out;
	EXPECT_NE(client.out.find("not reading from a cmdDemo\n"), std::string::npos) << client.out;

	// Some seconds of play, so the demo holds many tics: a loaded machine runs fewer of them in a
	// given time, so the game's own frame count says when there are enough.
	const int startFrame = GameFrame(client);
	ASSERT_GE(startFrame, 0) << client.out;
	client.ReadFor(2000);
	for (int tries = 0; tries < 1200 && GameFrame(client) < startFrame + 90; tries++) {
		client.ReadFor(100);
	}
	ASSERT_TRUE(client.Run("writeCmdDemo x")) << client.out;
	EXPECT_NE(client.out.find("writing save data to demos/x.cdemo"), std::string::npos) << client.out;

	client.Type("playCmdDemo x");
	ASSERT_TRUE(client.WaitFor("Command demo completed at logIndex ")) << client.out;
	const std::smatch completed = [&] {
		std::smatch match;
		std::regex_search(client.out, match, std::regex("Command demo completed at logIndex ([0-9]+)\n"));
		return match;
	}();
	ASSERT_FALSE(completed.empty()) << client.out;
	EXPECT_GT(std::stoi(completed[1]), 60) << client.out;
	EXPECT_EQ(client.out.find("Consistency failure"), std::string::npos) << client.out;
	EXPECT_EQ(client.out.find("Rejected command demo"), std::string::npos) << client.out;

	ASSERT_TRUE(client.Run("timeCmdDemo x")) << client.out;
	EXPECT_TRUE(std::regex_search(client.out, std::regex("\n[1-9][0-9]* seconds of game, replayed in +[0-9]+\\.[0-9] seconds\n")))
	    << client.out;
	EXPECT_EQ(client.out.find("Consistency failure"), std::string::npos) << client.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
