// The render-demo session fixture itself: its session draws through the fake game and its stream
// writer leaves a readable file.

#include <gtest/gtest.h>

#include "support/RenderDemoSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks the fixture that the render-demo tests build on. One test starts a level, draws a frame
// and changes the level, following each step through the fakes' counters and call log; the other
// writes a stream by hand and opens it with the real demo reader.
class RenderDemoSessionFixtureTest : public RenderDemoSessionTest {
protected:
	RenderDemoSessionFixtureTest() : RenderDemoSessionTest("renderdemofixture") {}
};

TEST_F(RenderDemoSessionFixtureTest, LevelLoadsAndDrawsThroughTheStandInWorld) {
	StartLevel("demo");
	ASSERT_TRUE(sessLocal.mapRunning) << Warnings();
	EXPECT_EQ(Logged("sound.EndLevelLoad"), std::vector<std::string>{"sound.EndLevelLoad maps/demo"});
	EXPECT_EQ(Logged("decl."), (std::vector<std::string>{"decl.BeginLevelLoad", "decl.EndLevelLoad"}));
	const int scenes = world.numScenesRendered;
	const int viewTime = gameModule.viewTime;
	DrawFrame();
	EXPECT_EQ(world.numScenesRendered, scenes + 1);
	EXPECT_EQ(gameModule.viewTime, viewTime + 16);
	ChangeLevel("second");
	EXPECT_TRUE(sessLocal.mapRunning) << Warnings();
	// The log still holds the first level's entry, so only the last one tells about the change.
	EXPECT_EQ(Logged("sound.EndLevelLoad").back(), "sound.EndLevelLoad maps/second");
}

TEST_F(RenderDemoSessionFixtureTest, StreamWriterLeavesAReadableStream) {
	{
		RenderDemoStreamWriter w("demos/hand.demo");
		ASSERT_TRUE(w.Opened());
		kaDict segment;
		segment.Set("map", "maps/demo");
		w.Version(14).Header(kaDict()).Segment(segment).LoadMap("maps/demo").LevelLoaded().Frame(1000, 0);
		ASSERT_TRUE(w.Close());
	}
	ASSERT_TRUE(DemoExists("hand.demo"));
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForReading("demos/hand.demo", false, true));
	int token = 0;
	int version = 0;
	// The stream opens with the version token and then the version number. ReadInt returns the
	// number of bytes read, so 4 means a whole int.
	ASSERT_EQ(demo.ReadInt(token), 4);
	ASSERT_EQ(demo.ReadInt(version), 4);
	EXPECT_EQ(token, RDT_VERSION);
	EXPECT_EQ(version, 14);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
