// The real velmor-client drawing the demo's rooms with the camera motion blur at 60 frames a
// second: the status command counts main views, usable history decisions and drawn passes with the
// shutter scale of its interval estimate, the first pass says once that it drew, and, with
// nothing moving, the window differs from the run without blur nowhere but at the scene's edges.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string motionReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/motion_ref.py";

// The status again every 30 frames until more than ten history samples were usable: a sample is
// usable only within 100 ms of the last one, and a loaded machine draws frames further apart.
const std::string untilUsable = "!until usable=(1[1-9]|[2-9][0-9]|[0-9]{3,}) wait 30;rendererMotionBlurStatus\n";

// A number of the last status line's field, or -1.
double MotionField(const std::string &text, const std::string &line, const std::string &name) {
	const size_t at = text.rfind(line);
	if (at == std::string::npos) {
		return -1;
	}
	const std::string rest = text.substr(at, text.find('\n', at) - at);
	const size_t field = rest.find(" " + name + "=");
	return field == std::string::npos ? -1 : std::stod(rest.substr(field + name.size() + 2));
}

} // namespace

TEST(ClientMotionBlurProcessTest, TheBlurDrawsEveryUsableMainViewAndChangesNothingAwayFromEdges) {
	// One start: the plain window as the command line sets it, then the blurred one once the console
	// turns the blur on; the pass's first draw is reported in the second run's output alone.
	ScopedTempDir dir("client-motion-blur");
	// The rooms without their models: nothing moves, so both runs draw the same scene.
	const std::vector<sceneClientRun_t> runs = RunSceneClientPhases(
	    dir, FlatRoomDemo(dir, false), "+set r_screenFraction 100 +set com_maxfps 60 +set r_motionBlur 0",
	    {"", "set r_motionBlur 1"}, {"wait 30\nrendererMotionBlurStatus\n", untilUsable});
	ASSERT_EQ(runs.size(), 2u);
	EXPECT_EQ(runs[0].exitCode, 0) << runs[0].driver << runs[0].out;
	const sceneClientRun_t &plain = runs[0], &blur = runs[1];

	EXPECT_EQ(SceneCount(blur.out, "OpenGL: first motion blur pass drew"), 1u) << blur.out;
	EXPECT_EQ(SceneCount(plain.out, "OpenGL: first motion blur pass drew"), 0u);
	const double mainViews = MotionField(blur.out, "Motion blur: ", "mainViews");
	const double drawn = MotionField(blur.out, "Motion blur: ", "drawn");
	const double usable = MotionField(blur.out, "Motion blur history:", "usable");
	EXPECT_GT(drawn, 10) << blur.out;
	EXPECT_EQ(drawn, usable) << blur.out;
	EXPECT_LE(drawn, mainViews) << blur.out;
	EXPECT_EQ(MotionField(blur.out, "Motion blur history:", "first-sample"), 1) << blur.out;
	EXPECT_EQ(MotionField(blur.out, "Motion blur: ", "disabled"), 0) << blur.out;
	// The interval estimate is the running mean of usable intervals (at most 100 ms each; how near it
	// comes to the 60 frames a second asked for depends on the machine), and the shutter scale is the
	// shutter over it.
	const double frameMsec = MotionField(blur.out, "Motion blur effective:", "frameMsec");
	EXPECT_GT(frameMsec, 0.0) << blur.out;
	EXPECT_LE(frameMsec, 100.0) << blur.out;
	const double k = MotionField(blur.out, "Motion blur effective:", "shutterScale");
	EXPECT_NEAR(k, std::min(8.0, std::max(0.125, 16.667 / frameMsec)), 0.002) << blur.out;
	EXPECT_EQ(MotionField(plain.out, "Motion blur: ", "drawn"), 0) << plain.out;

	const CommandResult compared = RunCommand("/usr/bin/python3 -B " + ShellQuote(motionReference) +
	                                          " compare-window " + ShellQuote(blur.dump) + " " + ShellQuote(plain.dump));
	ASSERT_EQ(compared.status, 0) << compared.out;
	EXPECT_NE(compared.out.find(" offedge=0\n"), std::string::npos) << compared.out;
}

// A render demo of the demo map whose view turns 2 degrees a frame: every drawn pass after the first
// sample is a usable turn of the camera, and the centre of the previous view has moved on screen.
TEST(ClientMotionBlurProcessTest, APlayedDemoThatTurnsTheViewIsBlurredFrameAfterFrame) {
	ScopedTempDir dir("client-motion-blur-demo");
	std::filesystem::create_directories(dir.Path() + "/save/basevlq/demos");
	const CommandResult written =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/yaw_render_demo.py") +
	               " " + ShellQuote(dir.Path() + "/save/basevlq/demos/yaw.demo") + " 600 2");
	ASSERT_EQ(written.status, 0) << written.out;
	sceneClientRun_t run;
	RunSceneClient(run, dir, demoPath, "playDemo yaw\nwait 30\n" + untilUsable,
	               "+set r_screenFraction 100 +set r_motionBlur 1 +set com_maxfps 60 +set com_showDemo 1");
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_EQ(run.out.find("Malformed render demo"), std::string::npos) << run.out;
	const double drawn = MotionField(run.out, "Motion blur: ", "drawn");
	EXPECT_GT(drawn, 10) << run.out;
	EXPECT_GT(MotionField(run.out, "Motion blur history:", "usable"), 10) << run.out;
	// A 2-degree step moves the previous centre by tan(2 degrees) x 320 = 11.2 pixels; a drawn frame
	// sees one step or, when the client falls behind the demo's clock, several.
	EXPECT_GT(MotionField(run.out, "Motion blur camera:", "centerPixelsPerFrame"), 5.0) << run.out;
	EXPECT_EQ(MotionField(run.out, "Motion blur: ", "disabled"), 0) << run.out;
	EXPECT_EQ(SceneCount(run.out, "OpenGL: first motion blur pass drew"), 1u) << run.out;
}

}  // namespace VELMOR_FILE_SCOPE
