// The real dedicated server against files that would stall or stop it at start: a wait that never
// ends in autoexec.cfg, and guide files the reader cannot open.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// A quit typed at the terminal ends the server at once, past any wait the start-up files left;
// piped lines keep their order, and a wait lasts a few seconds at most, so the piped quit still
// comes.
TEST(DedStallProcessTest, ATypedQuitIsNeverQueuedBehindAWait) {
	const std::string typer = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/console/typed_quit.py";
	for (const char *wait : {"wait 2147483647", "waitMsec 2147483647"}) {
		SCOPED_TRACE(wait);
		ScopedTempDir save("ded-stall");
		save.Write("basevlq/autoexec.cfg", std::string(wait) + "\necho after the wait\n");
		const std::string args = " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
		                         ShellQuote(save.Path()) + " +set net_port " + std::to_string(FreeUdpPort());
		const CommandResult typed =
		    RunCommand("/usr/bin/python3 " + ShellQuote(typer) + " 'a wait lasts at most' " + ShellQuote(dedPath) + args);
		EXPECT_NE(typed.out.find("a wait lasts at most"), std::string::npos) << typed.out;
		EXPECT_NE(typed.out.find("\nexit 0\n"), std::string::npos) << typed.out;
		EXPECT_EQ(typed.out.find("after the wait"), std::string::npos) << typed.out;

		const CommandResult piped = RunServer(save.Path(), "", "quit\n");
		ASSERT_TRUE(ExitedWith(piped, 0)) << piped.out;
		ExpectInOrder(piped.out, {"a wait lasts at most", "after the wait"});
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

}  // namespace VELMOR_FILE_SCOPE
