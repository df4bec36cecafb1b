// AVI capture: the frame count, the name files and the encoder's parameter file.

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "support/RenderDemoSession.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The tic counter com_ticNumber is global, so this fixture saves it before a test, lets
// CaptureFrame push it forward, and puts it back afterwards. Otherwise one test's extra tics would
// leak into the next.
class AviCaptureTest : public RenderDemoSessionTest {
protected:
	AviCaptureTest() : RenderDemoSessionTest("avicapture") {}

	void SetUp() override {
		RenderDemoSessionTest::SetUp();
		// The tests start and stop captures through console commands, which have to be registered
		// before a test body runs.
		sessLocal.RegisterCommands();
		savedTic = com_ticNumber.load();
	}
	void TearDown() override {
		RenderDemoSessionTest::TearDown();
		com_ticNumber = savedTic;
	}

	// A capture frame waits for its tics, which the tic thread would have counted meanwhile.
	void CaptureFrame() {
		com_ticNumber += cvarSystem->GetCVarInteger("com_aviDemoTics");
		RunFrame();
	}

	// The path is joined without a separator, so base has to end in one.
	std::string SaveFile(const std::string &relative) const { return ReadFileBytes(base + relative); }
	int savedTic = 0;

	// Builds the whole expected parameter file. The frame range is inclusive and starts at 0, so
	// lastFrame is the count less one. It is text because an empty capture gives "-0001".
	static std::string Params(const std::string &name, const char *lastFrame) {
		return "INPUT_DIR demos/" + name + "\nFILENAME demos/" + name + "/" + name + ".RoQ\n\nINPUT\n" + name +
		       "_*.tga [00000-" + lastFrame + "]\nEND_INPUT\n";
	}
};

TEST_F(AviCaptureTest, UnnamedGameCapturesTakeTheNextFreeNumber) {
	Command("aviGame");
	// No level is running here; the command says so and still enters capture mode.
	EXPECT_EQ(Output(), "No map spawned.\n");
	EXPECT_TRUE(sessLocal.aviCaptureMode);
	EXPECT_EQ(SaveFile("demos/game000.game"), "d");

	// The second "aviGame" ends the capture, whatever it is given.
	Common().Clear();
	Command("aviGame ignored");
	EXPECT_FALSE(sessLocal.aviCaptureMode);
	EXPECT_EQ(Output(), "captured 0 frames for game000.\n");
	// With no frames the last index is 0 - 1, and five places with the sign counted make it
	// "-0001".
	EXPECT_EQ(SaveFile("demos/game000/game000.roqParam"), Params("game000", "-0001"));
	EXPECT_FALSE(DemoExists("ignored.game"));

	// The name game000 is taken by now, so this capture moves on to game001 and leaves the first
	// file as it was.
	Command("aviGame");
	EXPECT_TRUE(sessLocal.aviCaptureMode);
	EXPECT_STREQ(sessLocal.aviDemoShortName.c_str(), "game001");
	EXPECT_EQ(SaveFile("demos/game001.game"), "d");
	EXPECT_EQ(SaveFile("demos/game000.game"), "d");
}

TEST_F(AviCaptureTest, EachSessionFrameCountsVideoFramesByTheTicsItRuns) {
	struct Case {
		const char *tics;
		int sessionFrames;
		const char *lastFrame; // in the parameter file
		const char *captured;
	};
	// Video frames come to sessionFrames * tics / 2: 12 * 2 / 2 is 12, ending at 00011, and 12 * 1
	// / 2 is 6, ending at 00005.
	const Case cases[] = {
	    {"2", 12, "00011", "captured 12 frames for clip.\n"}, // one video frame per session frame at 60 Hz
	    {"1", 12, "00005", "captured 6 frames for clip.\n"},
	};
	StartLevel("demo");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.tics);
		cvarSystem->SetCVarString("com_aviDemoTics", c.tics);
		// Folder and extension are dropped for the short name. Both cases share "clip", so the
		// second parameter file has to replace the first.
		Command("aviGame maps/clip.map");
		EXPECT_STREQ(sessLocal.aviDemoShortName.c_str(), "clip");
		for (int i = 0; i < c.sessionFrames; i++) {
			CaptureFrame();
		}
		Common().Clear();
		sessLocal.EndAVICapture();
		EXPECT_EQ(Output(), c.captured);
		EXPECT_EQ(SaveFile("demos/clip/clip.roqParam"), Params("clip", c.lastFrame));
	}
}

TEST_F(AviCaptureTest, AParameterFileThatCannotBeCreatedStillEndsTheCapture) {
	// The capture's folder is taken by a file, so nothing can be created inside it.
	WriteFile(base + "demos/blocked", "x");
	StartLevel("demo");
	Command("aviGame blocked");
	CaptureFrame();
	Common().Clear();
	Command("aviGame");
	EXPECT_FALSE(sessLocal.aviCaptureMode);
	EXPECT_EQ(Output(), "captured 1 frames for blocked.\n");
	EXPECT_EQ(Warnings(), "Could not create demos/blocked/blocked.roqParam; the captured frames have no encoder "
	                      "parameter file\n");
	// The file standing in the folder's place must not be overwritten.
	EXPECT_EQ(SaveFile("demos/blocked"), "x");
	// Ending again does nothing.
	Common().Clear();
	sessLocal.EndAVICapture();
	EXPECT_EQ(Output(), "");
}

TEST_F(AviCaptureTest, ACommandDemoThatDoesNotStartStillCaptures) {
	Command("aviCmdDemo demos/intro.cdemo");
	EXPECT_TRUE(sessLocal.aviCaptureMode);
	EXPECT_STREQ(sessLocal.aviDemoShortName.c_str(), "intro");
	Common().Clear();
	// The command also ends a capture that another command began.
	Command("aviGame");
	EXPECT_FALSE(sessLocal.aviCaptureMode);
	EXPECT_NE(Output().find("captured 0 frames for intro.\n"), std::string::npos) << Output();
}

} // namespace

namespace {

TEST_F(AviCaptureTest, ARenderDemoCaptureWritesItsParametersWhenPlaybackEnds) {
	StartLevel("demo");
	Command("recordDemo intro");
	for (int i = 0; i < 5; i++) {
		DrawFrame();
	}
	Command("stopRecording");
	sessLocal.UnloadMap();

	Command("aviDemo intro");
	ASSERT_TRUE(sessLocal.aviCaptureMode) << Output();
	EXPECT_STREQ(sessLocal.aviDemoShortName.c_str(), "intro");
	// The bound turns a playback that never finishes into a failed assertion instead of a hang.
	for (int i = 0; i < 50 && sessLocal.playbackDemo != nullptr; i++) {
		CaptureFrame();
	}
	ASSERT_EQ(sessLocal.playbackDemo, nullptr);
	EXPECT_FALSE(sessLocal.aviCaptureMode);
	// The count stays readable after the capture has ended. The test takes it from the session and
	// checks that the file and the message agree with it.
	const int captured = static_cast<int>(sessLocal.aviDemoFrameCount);
	char lastFrame[16];
	std::snprintf(lastFrame, sizeof(lastFrame), "%05i", captured - 1);
	EXPECT_EQ(SaveFile("demos/intro/intro.roqParam"), Params("intro", lastFrame));
	EXPECT_NE(Output().find("captured " + std::to_string(captured) + " frames for intro.\n"), std::string::npos)
	    << Output();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
