// A render demo recorded through the session with the render system's own demo records, read back
// by the independent stream reader and by the stand-in world's playback.

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/RenderDemoSession.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The session's fake, except that the demo records are the render system's.
class RenderSystemDemoRecords : public FakeRenderSystem {
public:
	void WriteDemoPics() override { tr.WriteDemoPics(); }
	void WriteDemoEndFrame() override { tr.WriteDemoEndFrame(); }
};

class RenderDemoFrameTest : public RenderDemoSessionTest {
protected:
	RenderDemoFrameTest() : RenderDemoSessionTest("rdframe") {}
	void SetUp() override {
		RenderDemoSessionTest::SetUp();
		renderSystem = &records;
		sessLocal.RegisterCommands();
		sessLocal.InitDemoSystem();
	}
	void TearDown() override {
		renderSystem = &render;
		RenderDemoSessionTest::TearDown();
	}
	RenderSystemDemoRecords records;
};

TEST_F(RenderDemoFrameTest, EveryFrameCarriesOneGuiModelBeforeItsEndAndPlaysBack) {
	r_showDemo.SetBool(true);
	Command("recordDemo frames");
	StartLevel("demo");
	for (int i = 0; i < 12; i++) {
		DrawFrame(16000);
	}
	const int frames = sessLocal.renderDemoRecordFrames;
	EXPECT_NE(Output().find("write DC_END_FRAME\n"), std::string::npos);
	r_showDemo.SetBool(false);
	Command("stopRecording");
	ASSERT_GE(frames, 12);

	const CommandResult run = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py",
	                                        {DemoPath("frames.demo")});
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream in(run.out);
	int read = 0;
	for (std::string line; std::getline(in, line);) {
		if (line.rfind("frame ", 0) == 0) {
			read++;
			EXPECT_EQ(line.substr(line.find(" gui=")), " gui=1") << line;
		}
	}
	EXPECT_EQ(read, frames);

	sessLocal.StartPlayingRenderDemo("demos/frames");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	int played = sessLocal.renderDemoPlayFrames;
	for (int guard = 0; guard < 1000 && sessLocal.playbackDemo != nullptr; guard++) {
		sessLocal.AdvanceRenderDemo(true);
		if (sessLocal.playbackDemo != nullptr) {
			played = sessLocal.renderDemoPlayFrames;
		}
	}
	EXPECT_EQ(played, frames);
	EXPECT_EQ(Warnings().find("Malformed render demo"), std::string::npos) << Warnings();
}

// What a frame leaves of the game's sound world: its speed, pause and every local channel's shader.
std::string SoundState(kaSoundWorldLocal &sound) {
	std::string out = std::to_string(sound.SlowmoSpeed()) + (sound.IsPaused() ? " paused" : "");
	for (int channel = 1; channel <= kaSoundWorldLocal::MAX_LOCAL_CHANNELS; channel++) {
		out += std::string(" ") + sound.LocalChannel(channel).shader.c_str();
	}
	return out;
}

// The loading screen plays on channel 1 and the menus on any channel while a demo records; played
// back frame by frame, the game's sound world is after every frame as it was when it was recorded.
TEST_F(RenderDemoFrameTest, SoundsPlayedWhileRecordingAreAppliedFrameByFrame) {
	Command("recordDemo sounds");
	StartLevel("demo");
	const struct {
		const char *shader;
		int channel;
	} plays[] = {{"loading/start", 1}, {"menu/click", -1}, {"menu/hover", 0}, {"", 1},
	             {"menu/back", -1},    {"", 0},           {"loading/done", 1}};
	std::vector<std::string> recorded;
	for (const auto &play : plays) {
		gameSound.PlayShaderDirectly(play.shader, play.channel);
		if (play.channel == 0) {
			gameSound.SetSlowmoSpeed(0.5f);
		}
		DrawFrame(16000);
		recorded.push_back(SoundState(gameSound));
	}
	Command("stopRecording");

	gameSound.PlayShaderDirectly("stale", 9);
	gameSound.SetSlowmoSpeed(2.0f);
	sessLocal.StartPlayingRenderDemo("demos/sounds");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	std::vector<std::string> played;
	int frames = sessLocal.renderDemoPlayFrames;
	played.push_back(SoundState(gameSound));
	for (int guard = 0; guard < 1000 && sessLocal.playbackDemo != nullptr; guard++) {
		sessLocal.AdvanceRenderDemo(true);
		if (sessLocal.playbackDemo != nullptr && sessLocal.renderDemoPlayFrames != frames) {
			frames = sessLocal.renderDemoPlayFrames;
			played.push_back(SoundState(gameSound));
		}
	}
	ASSERT_GE(played.size(), recorded.size());
	EXPECT_EQ(std::vector<std::string>(played.end() - static_cast<std::ptrdiff_t>(recorded.size()), played.end()),
	          recorded);
	EXPECT_EQ(Warnings().find("malformed sound command"), std::string::npos) << Warnings();
}

// Crops, uncrops and captures recorded by the render system between frames read back in order by
// the stream reader, and the world's playback replays them into the render system and keeps going.
TEST_F(RenderDemoFrameTest, CropUncropAndCaptureRecordsReadBackInOrderAndPlaybackKeepsPlaying) {
	glConfig.isInitialized = true;
	glConfig.windowWidth = 1280;
	glConfig.windowHeight = 960;
	tr.renderCrops[0] = {0, 0, 1280, 960};
	tr.currentRenderCrop = 0;
	Command("recordDemo crops");
	StartLevel("demo");
	DrawFrame(16000);
	tr.CropRenderSize(320, 240, true, false);
	tr.CaptureRenderToImage("_scratch");
	tr.UnCrop();
	DrawFrame(16000);
	DrawFrame(16000);
	const int frames = sessLocal.renderDemoRecordFrames;
	Command("stopRecording");
	glConfig = glDeviceConfig_s{};

	const CommandResult run = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py",
	                                        {DemoPath("crops.demo")});
	ASSERT_EQ(run.status, 0) << run.out;
	const size_t crop = run.out.find("crop 320 240 1\n");
	const size_t capture = run.out.find("capture _scratch\n");
	const size_t uncrop = run.out.find("uncrop\n");
	ASSERT_NE(crop, std::string::npos) << run.out;
	ASSERT_NE(capture, std::string::npos) << run.out;
	ASSERT_NE(uncrop, std::string::npos) << run.out;
	EXPECT_LT(crop, capture);
	EXPECT_LT(capture, uncrop);

	render.openGLRunning = true;
	renderSystem = &render;
	sessLocal.StartPlayingRenderDemo("demos/crops");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	int played = sessLocal.renderDemoPlayFrames;
	for (int guard = 0; guard < 1000 && sessLocal.playbackDemo != nullptr; guard++) {
		sessLocal.AdvanceRenderDemo(true);
		if (sessLocal.playbackDemo != nullptr) {
			played = sessLocal.renderDemoPlayFrames;
		}
	}
	EXPECT_EQ(played, frames);
	EXPECT_EQ(Warnings().find("Malformed render demo"), std::string::npos) << Warnings();
	const std::vector<std::string> replayed = {"crop 320x240", "capture _scratch", "uncrop"};
	EXPECT_EQ(render.captureLog, replayed);
	render.openGLRunning = false;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
