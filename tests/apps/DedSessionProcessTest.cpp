// The dedicated server's session, seen from the real program.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace {

using namespace dedProcess;

class DedSessionProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &args) { return RunServer(tmp.Path(), args); }
	ScopedTempDir tmp{"dedsession"};
};

TEST_F(DedSessionProcessTest, StartsHeadlessWithOnlyTheServerCommands) {
	const CommandResult run = Run("+listCmds +map x +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"game: game_mp ready\n", "-------- Initializing Session --------\n",
	                        "Dedicated server: skipping client GUI preload.\n", "session initialized\n",
	                        "--------------------------------------\n", "--- Common Initialization Complete ---\n"});
	for (const char *command : {"writePrecache", "disconnect", "demoShot", "testGUI", "takeViewNotes",
	                            "takeViewNotes2", "rescanSI", "publishSI", "hitch"}) {
		EXPECT_NE(run.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
	}
	for (const char *command : {"map", "devmap", "framePacingSnapshot", "campaignSelect", "saveGame"}) {
		EXPECT_EQ(run.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
	}
	EXPECT_NE(run.out.find("Unknown command 'map'\n"), std::string::npos) << run.out;
}

TEST_F(DedSessionProcessTest, SpawnsTheDemoMapInTimedPhasesAndUnloadsIt) {
	const CommandResult run = Run("+spawnServer demo +disconnect +spawnServer demo +disconnect +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"--------- Map Initialization ---------\n", "Map: demo\n", "collision data:\n",
	                        "[Load AAS]\n", "msec to load demo\n", "Map load phases: renderWorld=",
	                        " gameInit=", " playerSpawn=", " cacheJoin=", " mediaFinish=", " settle=", " total=",
	                        "Map media phases: render=", "Map heap release: ", "Map first-frame warm-up: 0 msec\n",
	                        "Dedicated map ready: demo\n",
	                        // The second spawn reloads the same map and keeps its media.
	                        "Map: demo\n", "Map media phases: render=0 sound=0 decl=0 vuz=0 loadSize=0 ui=",
	                        "Dedicated map ready: demo\n"});
	EXPECT_EQ(run.out.find("Map settle frames"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
}

TEST_F(DedSessionProcessTest, AMissingMapLeavesTheServerUp) {
	const CommandResult run = Run("+spawnServer nowhere +wait +echo still-up +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Can't find map maps/nowhere.map\n", "still-up"});
	EXPECT_EQ(run.out.find("Map Initialization"), std::string::npos) << run.out;
}

TEST_F(DedSessionProcessTest, TheMapChangeEndsTheStartupTrace) {
	const CommandResult run = Run("+set com_loadingFrameTrace 1 +spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	const size_t trace = run.out.find("LOADING_FRAMES kind=init ");
	ASSERT_NE(trace, std::string::npos) << run.out;
	const std::string line = run.out.substr(trace, run.out.find('\n', trace) - trace);
	EXPECT_NE(line.find(" frames=0 "), std::string::npos) << line;
	EXPECT_NE(line.find(" first=-1.0 "), std::string::npos) << line;
	EXPECT_LT(trace, run.out.find("--------- Map Initialization ---------"));
}

TEST_F(DedSessionProcessTest, WritesPrecacheCommandsUnderTheSavePath) {
	const CommandResult run = Run("+writePrecache pre +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	const std::string written = ReadFileBytes(tmp.Path() + "/basevlq/pre.cfg");
	EXPECT_NE(written.find("touch material \"fonts/english/bigchars\""), std::string::npos) << written;
}

} // namespace
