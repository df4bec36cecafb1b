// The real dedicated server against files that would stall or stop it at start: a wait that never
// ends in autoexec.cfg, and guide files the reader cannot open.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/TempDir.h"

using namespace dedProcess;

namespace {

// A typed quit ends the server at once, past any wait the start-up files left; a wait lasts a few
// seconds at most.
TEST(DedStallProcessTest, ATypedQuitIsNeverQueuedBehindAWait) {
	for (const char *wait : {"wait 2147483647", "waitMsec 2147483647"}) {
		SCOPED_TRACE(wait);
		ScopedTempDir save("ded-stall");
		save.Write("basevlq/autoexec.cfg", std::string(wait) + "\necho after the wait\n");
		const CommandResult run = RunServer(save.Path(), "", "quit\n");
		ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
		EXPECT_NE(run.out.find("a wait lasts at most"), std::string::npos) << run.out;
		EXPECT_EQ(run.out.find("after the wait"), std::string::npos) << run.out;
	}
}

// What a broken mod leaves in guides/: the server starts, names each file it passed over, and
// still loads the map.
TEST(DedStallProcessTest, UnreadableGuideFilesAreSkippedAtStart) {
	ScopedTempDir save("ded-guides");
	save.Write("basevlq/guides/ok.guide", "guide mine(a) { a }\n");
	std::filesystem::create_symlink(save.Path() + "/missing", save.Path() + "/basevlq/guides/dangling.guide");
	save.Write("basevlq/guides/back\\slash.guide", "guide other(a) { a }\n");
	const CommandResult run = RunServer(save.Path(), "+spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const char *name : {"guides/dangling.guide", "guides/back\\slash.guide"}) {
		EXPECT_NE(run.out.find(std::string("WARNING: Skipping guide file ") + name + ": it cannot be opened"),
		          std::string::npos)
		    << run.out;
	}
	EXPECT_NE(run.out.find("Dedicated map ready: demo\n"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("FATAL"), std::string::npos) << run.out;
}

} // namespace
