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

} // namespace
