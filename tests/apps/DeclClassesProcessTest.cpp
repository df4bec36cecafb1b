// Declaration classes on the demo install, in the real dedicated server with our game module.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(DeclClassesProcessTest, PrintEntityDefShowsTheMergedDictionaryOfTwoParents) {
	ScopedTempDir tmp("declclasses");
	const CommandResult run = RunServer(tmp.Path() + "/save", "+set decl_show 1 +touch entityDef moveable_demo_crate "
	                                                          "+printEntityDef moveable_demo_crate +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// The game module is asked for the media of both parents, then of the crate.
	ExpectInOrder(run.out, {"precaching media of demo_physics_object (5 keys)\n",
	                        "precaching media of demo_breakable (6 keys)\n",
	                        "precaching media of moveable_demo_crate (8 keys)\n"});
	const std::string marker = "Currently referenced this level.\n";
	const size_t at = run.out.find(marker);
	ASSERT_NE(at, std::string::npos) << run.out;
	// Own keys first, then the first parent's, then what only the second parent has; no inherit
	// key.
	EXPECT_EQ(run.out.substr(at + marker.size(), run.out.find("\n", run.out.find("fx_break")) + 1 - at - marker.size()),
	          "model = models/demo/crate.lwo\n"
	          "mass = 150\n"
	          "classname = moveable_demo_crate\n"
	          "spawnclass = kaMoveable\n"
	          "friction = 0.4\n"
	          "snd_bounce = demo_footstep\n"
	          "health = 50\n"
	          "fx_break = demo_spark\n")
	    << run.out;
}

TEST(DeclClassesProcessTest, ResavingALipSyncWritesCarriageReturnLineFeedsUnderTheSaveRoot) {
	ScopedTempDir tmp("declclasses");
	const CommandResult run = RunServer(tmp.Path() + "/save", "+resaveDecl lipSync lipsync/demo/greeting +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Writing 'lipsync/demo/greeting' to 'lipsync/demo.lipsync'...\n"), std::string::npos)
	    << run.out;
	const std::string written = ReadFileBytes(tmp.Path() + "/save/basevlq/lipsync/demo.lipsync");
	EXPECT_NE(
	    written.find("lipSync lipsync/demo/greeting\r\n{\r\n\tdescription\t\"greeting at the start of the demo\"\r\n"
	                 "\ttext\t\t\"Welcome to the demo.\"\r\n\thmm\t\t\"female\"\r\n"
	                 "\tvisemes\t\"english\"\t\"wehlkahm too the dehmoh\"\r\n}\r\n"),
	    std::string::npos)
	    << written;
	for (size_t at = written.find('\n'); at != std::string::npos; at = written.find('\n', at + 1)) {
		ASSERT_TRUE(at > 0 && written[at - 1] == '\r') << "bare line feed at " << at;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
