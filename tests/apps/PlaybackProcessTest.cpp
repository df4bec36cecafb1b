// Playbacks on the demo install, in the real dedicated server.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(PlaybackProcessTest, ResaveWritesTheDemoFlybyAsRebuiltText) {
	ScopedTempDir tmp("playback");
	const CommandResult run = RunServer(tmp.Path() + "/save", "+resaveDecl playback playbacks/demo_flyby +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Writing 'playbacks/demo_flyby' to 'playbacks/demo_flyby.playback'...\n"), std::string::npos)
	    << run.out;
	// The comment before the declaration stays; the declaration is written in its rebuilt form, the
	// unchanged first sample as empty braces and a sample without roll as "ang".
	EXPECT_EQ(ReadFileBytes(tmp.Path() + "/save/basevlq/playbacks/demo_flyby.playback"),
	          "// A short camera flight along the demo hall: positions are relative to the origin, fifteen\n"
	          "// samples a second; the camera holds attack for a moment and fires impulse 1 on the way.\n"
	          "\n"
	          "playback playbacks/demo_flyby\n{\n"
	          "\tsequence\n\t{\n\t\torigin\t\t32.0,32.0,64.0\n\t\tframeRate\t15.0\n\t}\n"
	          "\tdata\n\t{\n"
	          "\t\t{ }\n"
	          "\t\t{ pos 16.0,0.0,0.0 ang 0.0,5.0 }\n"
	          "\t\t{ pos 32.0,4.0,0.0 ang 0.0,10.0 }\n"
	          "\t\t{ pos 48.0,12.0,2.0 ang -2.0,15.0 }\n"
	          "\t\t{ pos 64.0,24.0,4.0 ang -4.0,20.0 }\n"
	          "\t\t{ pos 80.0,40.0,4.0 rotate -4.0,25.0,2.0 }\n"
	          "\t\t{ pos 96.0,56.0,4.0 ang -2.0,30.0 }\n"
	          "\t\t{ pos 112.0,72.0,4.0 ang 0.0,35.0 }\n"
	          "\t}\n"
	          "\tbuttons\n\t{\n\t\t{ 0 down 1 }\n\t\t{ 0.2 up 1 }\n\t\t{ 0.3 impulse 1 }\n\t}\n"
	          // The blank lines around the rebuilt text are the ones the file holds already.
	          "}\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
