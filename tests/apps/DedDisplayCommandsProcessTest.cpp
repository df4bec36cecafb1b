// The display commands in the real dedicated server, which has no device: vid_restart does
// nothing, the list and view-size commands only read and write cvars.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(DedDisplayCommandsProcessTest, VidRestartIsSilentAndTheModeAndSizeCommandsOnlyTouchCVars) {
	ScopedTempDir tmp{"deddisplay"};
	const CommandResult run =
	    RunServer(tmp.Path(), "+echo before +vid_restart +vid_restart partial windowed +echo after "
	                          "+set r_screenFraction 195 +sizeUp +r_screenFraction +sizeDown +sizeDown +r_screenFraction "
	                          "+set r_mode 75 +listModes +r_mode +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("before \nafter \n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("\"r_screenFraction\" is:\"200\""), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("\"r_screenFraction\" is:\"180\""), std::string::npos) << run.out;
	ExpectInOrder(run.out, {"\nMode 11: 640x480 (4:3)\n", "Mode  1: 1366x768 (16:9)\n", "Mode 40: 2048x1080\n",
	                        "Mode 74: 7680x4320 (16:9)\n", "Mode -2: native desktop resolution\n",
	                        "On SDL3 backends, use listDisplayModes to inspect native monitor modes.\n"});
	// Listing corrects nothing.
	EXPECT_NE(run.out.find("\"r_mode\" is:\"75\""), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("R_InitOpenGL"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
