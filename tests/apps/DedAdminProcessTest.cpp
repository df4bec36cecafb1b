// The real dedicated server's administrator commands: everything its help lists exists, a second
// spawn loads the map again, a player is kicked by name, and a drop or a UI sync prints what it
// should and nothing more.

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class DedAdminProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", save.Path(), "+set",
		                       "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort())}));
		ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
	}

	// What the line printed, up to the echo that follows it.
	std::string Output(const std::string &line) {
		const size_t from = ded.out.size();
		EXPECT_TRUE(ded.Run(line)) << ded.out;
		return ded.out.substr(from);
	}

	ScopedTempDir save{"ded-admin"};
	DedServer ded;
};

TEST_F(DedAdminProcessTest, EveryCommandTheHelpListsExists) {
	const std::string help = Output("help");
	const size_t start = help.find("Commonly used commands:\n");
	const size_t end = help.find("\nCommonly used variables:");
	ASSERT_NE(start, std::string::npos) << help;
	ASSERT_NE(end, std::string::npos) << help;
	std::vector<std::string> names;
	for (const std::string &line : SplitLines(help.substr(start, end - start))) {
		if (line.rfind("  ", 0) == 0 && line.find(" - ") != std::string::npos) {
			names.push_back(line.substr(2, line.find(' ', 2) - 2));
		}
	}
	ASSERT_EQ(names.size(), 9u) << help;
	// Command names are found regardless of case ("listCVars" is "listCvars").
	const auto lower = [](std::string text) {
		for (char &c : text) {
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		}
		return text;
	};
	const std::string commands = lower(Output("listCmds"));
	for (const std::string &name : names) {
		EXPECT_NE(commands.find("\n  " + lower(name) + " "), std::string::npos) << name << "\n" << commands;
	}
}

TEST_F(DedAdminProcessTest, ASecondSpawnLoadsTheMapAgainAndANewMapNameIsRead) {
	const std::string ready = "Dedicated map ready: demo";
	ded.Type("spawnServer demo");
	ASSERT_TRUE(ded.WaitFor(ready)) << ded.out;
	ded.Type("addBot Alfa");
	ASSERT_TRUE(ded.WaitFor("entered the game as Alfa")) << ded.out;
	for (const char *line : {"spawnServer demo", "serverMapRestart", "serverNextMap"}) {
		SCOPED_TRACE(line);
		const size_t loads = Count(ded.out, ready);
		const size_t entries = Count(ded.out, "entered the game as Alfa");
		ded.Type(line);
		EXPECT_TRUE(ded.WaitFor(ready, loads + 1)) << ded.out;
		// The bot comes along into the new game.
		EXPECT_TRUE(ded.WaitFor("entered the game as Alfa", entries + 1)) << ded.out;
	}
	// The map change reads the server information afresh, so a new map name is the one it looks for.
	ded.Type("spawnServer nowhere");
	EXPECT_TRUE(ded.WaitFor("Can't find map maps/nowhere.map")) << ded.out;
	ASSERT_TRUE(ded.Run("echo done"));
	EXPECT_EQ(Count(ded.out, "Unknown command"), 0u) << ded.out;
	EXPECT_EQ(Count(ded.out, "not available in this build"), 0u) << ded.out;
}

TEST_F(DedAdminProcessTest, KickingByNameDropsThatPlayerAndTheDropPrintsItsChatLine) {
	ded.Type("spawnServer demo");
	ASSERT_TRUE(ded.WaitFor("Dedicated map ready: demo")) << ded.out;
	ded.Type("addBot Alfa");
	ded.Type("addBot \"^2Bravo\"");
	// The console drops colour codes from what it prints.
	ASSERT_TRUE(ded.WaitFor("entered the game as Bravo")) << ded.out;

	const struct {
		const char *line;
		const char *printed;
	} cases[] = {
	    {"gameKick", "usage: gameKick <player name>\n"},
	    {"gameKick Charlie", "gameKick: no player named 'Charlie'\n"},
	    // Names are matched as players see them: without colours, regardless of case.
	    {"gameKick bravo", "client 1 "},
	    {"gameKick ALFA", "client 0 "},
	    {"serverForceReady", "serverForceReady: the game has no warm-up; every player is ready\n"},
	};
	for (const auto &c : cases) {
		const std::string out = Output(c.line);
		EXPECT_NE(out.find(c.printed), std::string::npos) << c.line << "\n" << out;
	}
	// The drop's chat line reaches the game, which leaves the server's console with the drop line.
	EXPECT_EQ(Count(ded.out, "Unknown command"), 0u) << ded.out;
	EXPECT_EQ(Count(ded.out, "was kicked"), 2u) << ded.out;
	EXPECT_EQ(Count(ded.out, "#str_07134"), 0u) << ded.out;
}

TEST_F(DedAdminProcessTest, AUISyncForAnEmptySlotWarnsOnOneLine) {
	ded.Type("spawnServer demo");
	ASSERT_TRUE(ded.WaitFor("Dedicated map ready: demo")) << ded.out;
	const std::string out = Output("updateUI 3");
	const std::string warning = "kaAsyncServer::UpdateUI: no info from game\n";
	const size_t at = out.find(warning);
	ASSERT_NE(at, std::string::npos) << out;
	EXPECT_NE(out.compare(at + warning.size(), 1, "\n"), 0) << "a blank line follows the warning\n" << out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
