// Bots of our game module on the real dedicated server: one added through the engine's network
// system enters the game, and the command the module gives it comes back in the next tics. The
// commands are piped all at once, so they also show that console lines waiting while the map
// loads still run.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(NetBotProcessTest, ABotEntersTheGameAndItsCommandsReachTheTics) {
	ScopedTempDir tmp{"net-bots"};
	const CommandResult run = RunServer(tmp.Path(), "+set net_master0 \"\" +spawnServer demo",
	                                    "addBot Alpha\naddBot Beta\nwaitMsec 500\nquit\n");
	ExpectInOrder(run.out, {"game: bot 0 entered the game as Alpha", "game: bot 1 entered the game as Beta"});
	EXPECT_NE(run.out.find("game: bot 0 moves at frame "), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("game: bot 1 moves at frame "), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "moves at frame"), 2u) << run.out;
}

TEST(NetBotProcessTest, WithoutAServedGameThereAreNoBots) {
	ScopedTempDir tmp{"net-bots-idle"};
	const CommandResult run = RunServer(tmp.Path(), "+set net_master0 \"\"", "addBot Alpha\nquit\n");
	EXPECT_EQ(run.out.find("entered the game"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
