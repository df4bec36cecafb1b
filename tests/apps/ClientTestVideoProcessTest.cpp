// The real velmor-client on the demo map plays the demo's video through "testVideo": it reports the
// file's size and length, and a screenshot shows one of the file's frames (as roq_ref.py decodes
// them) scaled into the test-image rectangle, where the window before the command showed the room.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

TEST(ClientTestVideoProcessTest, TheVideoPlaysInTheTestImageRectangle) {
	ScopedTempDir dir("client-test-video");
	sceneClientRun_t run;
	RunSceneClient(run, dir, demoPath, "testVideo demo.roq\nscreenshot\n", "+set r_screenFraction 100");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_NE(run.out.find("256 x 192 images\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("100.0 seconds of video\n"), std::string::npos) << run.out;

	const CommandResult check = RunPythonFile(
	    std::string(VELMOR_FIXTURES_DIR) + "/cinematic/test_video_window.py",
	    {dir.Path() + "/save/basevlq/screenshots/shot00001.tga", run.dump,
	     std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/video/demo.roq"});
	ASSERT_EQ(check.status, 0) << check.out;
	int frame = -1, worst = -1;
	long changed = 0, pixels = 0;
	ASSERT_EQ(std::sscanf(check.out.c_str(), "frame %d worst %d\nchanged %ld of %ld", &frame, &worst, &changed,
	                      &pixels),
	          4)
	    << check.out;
	EXPECT_LE(worst, 2) << check.out;
	// The room behind the rectangle is not the video.
	EXPECT_GT(changed, pixels / 2) << check.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
