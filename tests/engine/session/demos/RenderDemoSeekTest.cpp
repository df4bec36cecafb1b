// Render-demo seeking: reading forward under the budget, jumps to keyframes and level starts,
// restarts, recovery from a damaged block, segment steps and labels.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/save/DemoBlockWriter.h"
#include "support/FakeCommon.h"
#include "support/RenderDemoSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives render-demo playback through seeks and level steps and checks the exact frame and time it
// lands on. The fixture writes a demo of known frames, levels and keyframes and starts it;
// SeekDemoMS then sets a target, and calls to AdvanceRenderDemo do the work in slices. Seek
// budgets don't depend on real time: the render world swapped into the session moves
// renderDemoSession::clockMS by a chosen cost per completed frame, so the frames read in a slice
// can be counted.
constexpr int FRAME_US = 100000; // every frame after the first lasts 100 ms

// The clock of the frames being read: each completed frame costs frameCostMS of seek budget.
int frameCostMS = 0;

// The base class handles the command. The clock moves only when a command ends a frame, so a frame
// made of several commands still costs frameCostMS once. With the cost at 0 the budget never runs
// out, and a slice ends at the frame cap or the target.
class TimedRenderWorld : public kaRenderWorldLocal {
public:
	bool ProcessDemoCommand(kaDemoFile *demo, renderView_s *view, int *timeOffset) override {
		const bool frameEnded = kaRenderWorldLocal::ProcessDemoCommand(demo, view, timeOffset);
		if (frameEnded) {
			renderDemoSession::clockMS += frameCostMS;
		}
		return frameEnded;
	}
};

// One level to write: the map name without its maps/ prefix, which WriteDemo adds, and its number
// of frames.
struct level_t {
	const char *map;
	int frames;
};

class RenderDemoSeekTest : public RenderDemoSessionTest {
protected:
	RenderDemoSeekTest() : RenderDemoSessionTest("renderdemoseek") {}

	void SetUp() override {
		// The base goes first: it puts its own world into the session, and that is the pointer
		// saved below.
		RenderDemoSessionTest::SetUp();
		// The block layout must not depend on how fast the machine writes.
		savedBlockClock = demoBlockWriter_t::milliseconds;
		demoBlockWriter_t::milliseconds = [] { return 0; };
		savedWorld = sessLocal.gameRenderWorld;
		sessLocal.gameRenderWorld = &timedWorld;
		frameCostMS = 0;
		// Both settings are made anew before each test, so a test may change them without putting
		// them back.
		cvarSystem->SetCVarString("demo_useKeyframes", "1");
		cvarSystem->SetCVarString("demo_renderSeekBudgetMS", "10");
	}

	void TearDown() override {
		// Given back before the session fixture ends, which clears it: the world saved is that
		// fixture's own, and set after it would outlive the test.
		sessLocal.gameRenderWorld = savedWorld;
		RenderDemoSessionTest::TearDown();
		demoBlockWriter_t::milliseconds = savedBlockClock;
		Common().developer = false;
	}

	// A version-14 demo whose levels follow each other, with a keyframe every keyframeEvery frames
	// of a level (0: none). Frame n of the demo is shown at (n - 1) * 100 ms.
	void WriteDemo(const char *path, const std::vector<level_t> &levels, int keyframeEvery) {
		RenderDemoStreamWriter w(path);
		ASSERT_TRUE(w.Opened());
		kaDict header;
		header.Set("userCmdHz", "60");
		w.Version(14).Header(header);
		// Counts on across levels, so the frame values are positions in the whole demo. With
		// levels of 20 and 40 frames and a keyframe every 10, level 1 begins at 20 and its
		// keyframes fall at 30, 40 and 50.
		int frames = 0;
		for (size_t l = 0; l < levels.size(); l++) {
			const kaStr map = va("maps/%s", levels[l].map);
			const int levelStart = frames;
			kaDict segment;
			segment.Set("index", va("%d", static_cast<int>(l)));
			segment.Set("frame", va("%d", frames));
			segment.Set("map", map.c_str());
			segment.Set("reason", l == 0 ? "start" : "level");
			w.Segment(segment).LoadMap(map.c_str()).LevelLoaded();
			for (int f = 0; f < levels[l].frames; f++) {
				// A level's first frame gets no keyframe, because the segment record there is
				// already a seek point.
				if (keyframeEvery > 0 && f > 0 && f % keyframeEvery == 0) {
					kaDict keyframe;
					keyframe.Set("index", va("%d", static_cast<int>(l)));
					keyframe.Set("frame", va("%d", frames));
					keyframe.Set("levelFrame", va("%d", levelStart));
					keyframe.Set("map", map.c_str());
					keyframe.Set("reason", "keyframe");
					// The map load is repeated inside the keyframe, because a jump that opens here
					// has not read the level's own load.
					w.KeyframeBegin(keyframe).LoadMap(map.c_str()).LevelLoaded().KeyframeEnd();
				}
				// The condition is on frames, not f: only the demo's very first frame lasts 0, so
				// time runs on through a level change.
				w.Frame(1000 + frames * 100, frames == 0 ? 0 : FRAME_US);
				frames++;
			}
		}
		w.End(kaDict());
		ASSERT_TRUE(w.Close());
	}

	// Reports with EXPECT because gtest's ASSERT macros need a function that returns void.
	demoTimeline_t Timeline(const char *path) {
		demoTimeline_t timeline;
		EXPECT_TRUE(kaDemoFile::ReadTimeline(path, timeline));
		return timeline;
	}

	// Starting playback already shows one frame, so the counts in the tests begin at 1. A failed
	// ASSERT in here leaves only this helper, not the calling test.
	void Play(const char *path) {
		sessLocal.StartPlayingRenderDemo(path);
		ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
		ASSERT_EQ(sessLocal.renderDemoPlayFrames, 1);
	}

	// Session frames of seek work until the seek ends; the number of frames it took.
	int RunSeek() {
		int calls = 0;
		// A demo that stops by itself clears playbackDemo and ends the loop. The cap of 1000 calls
		// turns a seek that makes no progress into a failed check instead of a hang.
		while (sessLocal.renderDemoSeeking && sessLocal.playbackDemo != nullptr && calls < 1000) {
			sessLocal.AdvanceRenderDemo(false);
			calls++;
		}
		return calls;
	}

	void SeekTo(int ms) {
		ASSERT_TRUE(sessLocal.SeekDemoMS(ms));
		RunSeek();
		ASSERT_FALSE(sessLocal.renderDemoSeeking);
	}

	// Takes the bare file name, which DemoPath resolves, while WriteDemo and Play take the path
	// with demos/ in it. XOR with a nonzero value changes the byte whatever it was.
	void DamageByte(const char *name, int64_t offset) {
		const std::string path = DemoPath(name);
		std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
		ASSERT_TRUE(file.is_open());
		file.seekg(offset);
		char byte = 0;
		file.read(&byte, 1);
		byte = static_cast<char>(byte ^ 0x5a);
		// The read moved the position on by one, and a file stream must be repositioned before it
		// turns from reading to writing.
		file.seekp(offset);
		file.write(&byte, 1);
	}

	TimedRenderWorld timedWorld;
	kaRenderWorld *savedWorld = nullptr;
	int (*savedBlockClock)() = nullptr;
};

// The clock stands still, so only the cap can end the first slice: from frame 1 it reaches 513,
// and the second slice reads the other 88. The only seek point, the level start, lies behind, so
// the seek needs no jump.
TEST_F(RenderDemoSeekTest, ForwardSeekReadsAtMost512FramesPerSessionFrame) {
	WriteDemo("demos/long.demo", {{"demo", 700}}, 0);
	Play("demos/long.demo");
	ASSERT_TRUE(sessLocal.SeekDemoMS(60000)); // frame 601
	EXPECT_FALSE(sessLocal.renderDemoSeekRestart);
	sessLocal.AdvanceRenderDemo(false);
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 1 + 512);
	EXPECT_TRUE(sessLocal.renderDemoSeeking);
	// The deadline belongs to one slice and is cleared with it, even while the seek goes on.
	EXPECT_EQ(sessLocal.renderDemoSeekDeadlineMs, 0);
	sessLocal.AdvanceRenderDemo(false);
	EXPECT_FALSE(sessLocal.renderDemoSeeking);
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 601);
	EXPECT_EQ(sessLocal.RenderDemoCurrentTimeMS(), 60000);
}

// The clock counts after a frame, so each call reads at least one. With 10 ms it reads 4, since
// three cost 9 ms and four cost 12. With 1000 it reads 17, which is 51 ms against 48 for 16, so
// the setting is cut to about 50 ms.
TEST_F(RenderDemoSeekTest, ForwardSeekStopsAtTheBudget) {
	struct {
		const char *budget;
		int framesPerCall; // 3 ms a frame: the frame that passes the deadline is the last
	} cases[] = {{"10", 4}, {"1", 1}, {"1000", 17}};
	WriteDemo("demos/budget.demo", {{"demo", 200}}, 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.budget);
		Play("demos/budget.demo");
		cvarSystem->SetCVarString("demo_renderSeekBudgetMS", c.budget);
		frameCostMS = 3;
		ASSERT_TRUE(sessLocal.SeekDemoMS(15000));
		sessLocal.AdvanceRenderDemo(false);
		EXPECT_EQ(sessLocal.renderDemoPlayFrames, 1 + c.framesPerCall);
		sessLocal.AdvanceRenderDemo(false);
		EXPECT_EQ(sessLocal.renderDemoPlayFrames, 1 + 2 * c.framesPerCall);
		EXPECT_TRUE(sessLocal.renderDemoSeeking);
		frameCostMS = 0;
		RunSeek();
		EXPECT_EQ(sessLocal.renderDemoPlayFrames, 151);
		sessLocal.StopPlayingRenderDemo();
	}
}

TEST_F(RenderDemoSeekTest, SoundStaysMutedDuringASeekAndReturnsToItsEarlierState) {
	WriteDemo("demos/mute.demo", {{"demo", 100}}, 0);
	// Both starting states are needed: with false alone, a seek that simply unmuted at its end
	// would pass too.
	for (bool mutedBefore : {false, true}) {
		SCOPED_TRACE(mutedBefore);
		Play("demos/mute.demo");
		sound.SetMute(mutedBefore);
		ASSERT_TRUE(sessLocal.SeekDemoMS(2000));
		EXPECT_TRUE(sound.IsMuted());
		// A second request replaces the target but keeps the state from before the first.
		ASSERT_TRUE(sessLocal.SeekDemoMS(5000));
		EXPECT_TRUE(sound.IsMuted());
		// At 20 ms a frame against a budget of 10, the slice ends after one frame and leaves a
		// running seek to look at.
		frameCostMS = 20;
		sessLocal.AdvanceRenderDemo(false);
		EXPECT_TRUE(sessLocal.renderDemoSeeking);
		EXPECT_TRUE(sound.IsMuted());
		frameCostMS = 0;
		RunSeek();
		EXPECT_EQ(sessLocal.RenderDemoCurrentTimeMS(), 5000);
		EXPECT_EQ(sound.IsMuted(), mutedBefore);
		sessLocal.StopPlayingRenderDemo();
	}
	// The last round began muted, and its seek gave that state back.
	sound.SetMute(false);
}

// The request for 4000 ms has read nothing yet when the next one asks for 1000 ms, where playback
// stands. SeekDemoMS itself then ends the seek and restores the sound, with no call to
// AdvanceRenderDemo.
TEST_F(RenderDemoSeekTest, SeekToTheCurrentTimeFinishesAtOnce) {
	WriteDemo("demos/now.demo", {{"demo", 100}}, 0);
	Play("demos/now.demo");
	SeekTo(1000);
	ASSERT_EQ(sessLocal.RenderDemoCurrentTimeMS(), 1000);
	const int frames = sessLocal.renderDemoPlayFrames;
	// A running seek is ended where playback stands.
	ASSERT_TRUE(sessLocal.SeekDemoMS(4000));
	ASSERT_TRUE(sessLocal.SeekDemoMS(1000));
	EXPECT_FALSE(sessLocal.renderDemoSeeking);
	EXPECT_FALSE(sound.IsMuted());
	sessLocal.AdvanceRenderDemo(true);
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, frames + 1);
}

// A seek point at frame n has the time of n shown frames, (n - 1) * 100 ms. For a target of 3000
// ms the keyframe at 2900 ms leaves one frame to read, which is the target itself; the level start
// at 1900 ms leaves eleven, and RunSeek reads the ten after the first.
TEST_F(RenderDemoSeekTest, BackwardSeekJumpsToTheKeyframeBeforeTheTargetOrTheLevelStart) {
	// Level 0: frames 0-19 (keyframe at 10); level 1: frames 20-59 (keyframes at 30, 40, 50).
	WriteDemo("demos/back.demo", {{"demo", 20}, {"second", 40}}, 10);
	const demoTimeline_t timeline = Timeline("demos/back.demo");
	ASSERT_EQ(timeline.entries.Num(), 6);
	struct {
		const char *useKeyframes;
		int framesAfterJump; // the seek point's frame, then one more
		const char *opened;
	} cases[] = {
	    {"1", 31, "render demo: opened at a keyframe of level 1, frame 30, 2900 ms"},
	    {"0", 21, "render demo: opened at the start of level 1, frame 20, 1900 ms"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.useKeyframes);
		cvarSystem->SetCVarString("demo_useKeyframes", c.useKeyframes);
		Play("demos/back.demo");
		SeekTo(5500);
		ASSERT_EQ(sessLocal.renderDemoPlayFrames, 56);
		Common().developer = true;
		// Drops what the seek to 5500 ms printed, so that only the backward jump is searched
		// below.
		Common().Clear();
		ASSERT_TRUE(sessLocal.SeekDemoMS(3000));
		EXPECT_TRUE(sessLocal.renderDemoSeekRestart);
		sessLocal.AdvanceRenderDemo(false); // the menu shows the seek first
		EXPECT_EQ(sessLocal.renderDemoPlayFrames, 56);
		sessLocal.AdvanceRenderDemo(false);
		EXPECT_EQ(sessLocal.renderDemoPlayFrames, c.framesAfterJump);
		EXPECT_NE(Output().find(c.opened), std::string::npos) << Output();
		RunSeek();
		EXPECT_EQ(sessLocal.renderDemoPlayFrames, 31);
		EXPECT_EQ(sessLocal.RenderDemoCurrentTimeMS(), 3000);
		EXPECT_EQ(sessLocal.renderDemoSegmentIndex, 1);
		EXPECT_EQ(Output().find("stopped playing"), std::string::npos) << "a jump is no restart";
		EXPECT_NE(Output().find("render demo: seek to 3000 ms reached frame 31"), std::string::npos);
		Common().developer = false;
		sessLocal.StopPlayingRenderDemo();
	}
}

// The seek points are the level start and the keyframes at frames 10 to 50. Entry 4 is the last
// one not after 4500 ms, as entry 5 stands at 4900 ms. The jump leaves 6 frames to read instead of
// 45.
TEST_F(RenderDemoSeekTest, ForwardSeekPastASeekPointJumpsToIt) {
	WriteDemo("demos/far.demo", {{"demo", 60}}, 10);
	Play("demos/far.demo");
	ASSERT_TRUE(sessLocal.SeekDemoMS(4500));
	EXPECT_TRUE(sessLocal.renderDemoSeekRestart);
	EXPECT_EQ(sessLocal.renderDemoPendingSeekEntry, 4); // the keyframe at frame 40, 3900 ms
	RunSeek();
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 46);
}

// This takes three calls. The first only lets the menu show the seek; the second tries entry 2
// (frame 20, 1900 ms), fails and leaves playback at frame 46 with no pending entry; the third
// reopens the demo from its beginning. Pause, speed and the running seek must survive that.
TEST_F(RenderDemoSeekTest, FailedJumpRestartsTheDemoOnTheNextFrame) {
	WriteDemo("demos/restart.demo", {{"demo", 60}}, 10);
	Play("demos/restart.demo");
	SeekTo(4500);
	sessLocal.renderDemoPaused = true;
	sessLocal.renderDemoSpeed = 2.0f;
	// An offset inside the stream header cannot be sought to.
	sessLocal.renderDemoTimeline.entries[2].offset = 10;
	ASSERT_TRUE(sessLocal.SeekDemoMS(2000));
	sessLocal.AdvanceRenderDemo(false);
	sessLocal.AdvanceRenderDemo(false);
	EXPECT_TRUE(sessLocal.renderDemoSeeking);
	EXPECT_TRUE(sessLocal.renderDemoSeekRestart);
	EXPECT_EQ(sessLocal.renderDemoPendingSeekEntry, -1);
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 46);
	Common().Clear();
	sessLocal.AdvanceRenderDemo(false);
	EXPECT_NE(Output().find("stopped playing demos/restart.demo."), std::string::npos) << Output();
	ASSERT_NE(sessLocal.playbackDemo, nullptr);
	EXPECT_TRUE(sessLocal.renderDemoSeeking);
	EXPECT_FALSE(sessLocal.renderDemoSeekRestart);
	EXPECT_TRUE(sound.IsMuted());
	EXPECT_TRUE(sessLocal.renderDemoPaused);
	EXPECT_FLOAT_EQ(sessLocal.renderDemoSpeed, 2.0f);
	EXPECT_FLOAT_EQ(gameSound.SlowmoSpeed(), 2.0f);
	EXPECT_TRUE(gameSound.IsPaused());
	RunSeek();
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 21);
	EXPECT_EQ(sessLocal.RenderDemoCurrentTimeMS(), 2000);
	// The state given back is the one from before the seek, not the muted one that held during the
	// restart.
	EXPECT_FALSE(sound.IsMuted());
}

// Time counts from the first view, at 1000, so the view at 3000 is shown at 2000 ms. With no seek
// points the only way back is to reopen the demo, and the pending entry is -1 from the request on,
// not only after a failed jump.
TEST_F(RenderDemoSeekTest, LegacyDemoRestartsForABackwardSeekAndReadsOnForAForwardOne) {
	{
		// Before session records: no header, no timeline seek points, time from the views.
		RenderDemoStreamWriter w("demos/legacy.demo");
		ASSERT_TRUE(w.Opened());
		w.Version(10).LoadMap("maps/demo");
		for (int f = 0; f < 50; f++) {
			w.View(1000 + f * 100).GuiModel().EndFrame();
		}
		ASSERT_TRUE(w.Close());
	}
	Play("demos/legacy.demo");
	ASSERT_TRUE(sessLocal.SeekDemoMS(2000));
	EXPECT_FALSE(sessLocal.renderDemoSeekRestart);
	RunSeek();
	EXPECT_EQ(sessLocal.RenderDemoCurrentTimeMS(), 2000);
	Common().Clear();
	ASSERT_TRUE(sessLocal.SeekDemoMS(1000));
	EXPECT_TRUE(sessLocal.renderDemoSeekRestart);
	EXPECT_EQ(sessLocal.renderDemoPendingSeekEntry, -1);
	RunSeek();
	EXPECT_NE(Output().find("stopped playing demos/legacy.demo."), std::string::npos) << Output();
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	EXPECT_EQ(sessLocal.RenderDemoCurrentTimeMS(), 1000);
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 11);
}

// Damage costs the stretch between two seek points. Just before entry 2, at frame 20, it takes
// frames 11 to 20 and playback goes on to 40. Before the end it takes the last ten, and playback
// stops at 30.
TEST_F(RenderDemoSeekTest, DamagedBlockCostsTheFramesUpToTheNextSeekPoint) {
	struct {
		int damagedBefore; // the damage sits in the frames just before this timeline entry
		int lastFrame;     // the last frame shown
		const char *warning;
	} cases[] = {
	    {2, 40, "Render demo 'demos/damaged.demo' resumes at 00:01 after the damage: frames 11 to 20 are lost"},
	    {-1, 30, nullptr}, // the last level stretch: no later seek point
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.damagedBefore);
		// Written anew in each round, because the round before damaged it.
		WriteDemo("demos/damaged.demo", {{"demo", 40}}, 10);
		const demoTimeline_t timeline = Timeline("demos/damaged.demo");
		ASSERT_EQ(timeline.entries.Num(), 4);
		const int64_t end = c.damagedBefore >= 0 ? timeline.entries[c.damagedBefore].offset : timeline.endOffset;
		DamageByte("damaged.demo", end - 8);
		Common().Clear();
		Play("demos/damaged.demo");
		int lastFrame = 0;
		// 100 calls are more than 40 frames need. The highest count is kept, because playback is
		// over by the time the loop ends.
		for (int i = 0; i < 100 && sessLocal.playbackDemo != nullptr; i++) {
			sessLocal.AdvanceRenderDemo(true);
			lastFrame = std::max(lastFrame, sessLocal.renderDemoPlayFrames);
		}
		EXPECT_EQ(sessLocal.playbackDemo, nullptr);
		EXPECT_EQ(lastFrame, c.lastFrame);
		if (c.warning != nullptr) {
			EXPECT_NE(Warnings().find(c.warning), std::string::npos) << Warnings();
		} else {
			EXPECT_EQ(Warnings().find("resumes at"), std::string::npos) << Warnings();
			EXPECT_NE(Output().find("ends at frame 30 without its closing record"), std::string::npos) << Output();
		}
		EXPECT_NE(Warnings().find("is damaged at byte"), std::string::npos) << Warnings();
	}
}

// 6500 ms is 600 ms into the third level, so a step back goes to the level before; 8500 ms is 2600
// ms in, so it goes to that level's own start. In the first level the target is 0 in either case.
// A step forward from the last level is refused and starts no seek.
TEST_F(RenderDemoSeekTest, SegmentStepsAndTheTwoSecondGrace) {
	// Levels start at frames 0, 30 and 60: 0, 2900 and 5900 ms on the timeline.
	WriteDemo("demos/steps.demo", {{"demo", 30}, {"second", 30}, {"demo", 30}}, 0);
	Play("demos/steps.demo");
	ASSERT_EQ(sessLocal.renderDemoSegments.Num(), 3);
	ASSERT_EQ(sessLocal.renderDemoSegments[1].startMS, 2900);
	ASSERT_EQ(sessLocal.renderDemoSegments[2].startMS, 5900);
	struct {
		int at;
		int direction;
		int target; // -1: no step
	} cases[] = {
	    {6500, -1, 2900}, // within 2 s of the third level's start: the level before it
	    {8500, -1, 5900}, {1500, -1, 0}, {1500, 1, 2900}, {3000, 1, 5900}, {6500, 1, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.at << " " << c.direction);
		SeekTo(c.at);
		ASSERT_EQ(sessLocal.RenderDemoCurrentTimeMS(), c.at);
		EXPECT_EQ(sessLocal.SeekRenderDemoSegment(c.direction), c.target >= 0);
		if (c.target >= 0) {
			EXPECT_EQ(sessLocal.renderDemoSeekTargetMS, c.target);
			RunSeek();
			// A level's first frame ends one frame after its seek point.
			EXPECT_GE(sessLocal.RenderDemoCurrentTimeMS(), c.target);
			EXPECT_LE(sessLocal.RenderDemoCurrentTimeMS(), c.target + 100);
		} else {
			EXPECT_FALSE(sessLocal.renderDemoSeeking);
		}
	}
	// While seeking, a step counts from the seek's target.
	ASSERT_TRUE(sessLocal.SeekDemoMS(8500));
	// Playback still stands at 6500 ms from the last case. Counted from there the step would go to
	// 2900 ms; only counting from the target of 8500 ms gives 5900.
	EXPECT_TRUE(sessLocal.SeekRenderDemoSegment(-1));
	EXPECT_EQ(sessLocal.renderDemoSeekTargetMS, 5900);
	// While this is nonzero, steps are refused.
	sessLocal.renderDemoTimeDemo = 1;
	EXPECT_FALSE(sessLocal.SeekRenderDemoSegment(-1));
	sessLocal.renderDemoTimeDemo = 0;
}

// The number shown is the index plus one. The total is the timeline's segmentCount if the timeline
// is usable, else the length of the segment list if the summary has a nonzero frame count, else it
// is left out. The timeline says 5 while the list holds 2, so the label shows which source was
// used.
TEST_F(RenderDemoSeekTest, SegmentLabelCountsTheLevelsWhenTheyAreKnown) {
	const kaStr title = Session_Translate("#str_41583");
	const kaStr none = Session_Translate("#str_41551");
	kaSessionLocal::renderDemoSegment_t first;
	first.mapName = "maps/demo";
	kaSessionLocal::renderDemoSegment_t second;
	second.mapName = "maps/second";
	struct {
		bool timelineUsable;
		const char *summaryFrames;
		int index;
		kaStr label;
	} cases[] = {
	    {true, "0", 1, va("%s 2/5: %s", title.c_str(), Session_LevelDisplayName("maps/second", "").c_str())},
	    {false, "12", 0, va("%s 1/2: %s", title.c_str(), Session_LevelDisplayName("maps/demo", "").c_str())},
	    {false, "0", 1, va("%s 2: %s", title.c_str(), Session_LevelDisplayName("maps/second", "").c_str())},
	    {true, "12", -1, none},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label.c_str());
		sessLocal.renderDemoSegments.Clear();
		sessLocal.renderDemoSegments.Append(first);
		sessLocal.renderDemoSegments.Append(second);
		sessLocal.renderDemoSegmentIndex = c.index;
		sessLocal.renderDemoTimelineUsable = c.timelineUsable;
		sessLocal.renderDemoTimeline.segmentCount = 5;
		sessLocal.renderDemoSummary.Set("frames", c.summaryFrames);
		EXPECT_STREQ(sessLocal.RenderDemoSegmentLabel().c_str(), c.label.c_str());
	}
	// sessLocal outlives the test, so the state set by hand is cleared again.
	sessLocal.renderDemoSegments.Clear();
	sessLocal.renderDemoSegmentIndex = -1;
	sessLocal.renderDemoTimelineUsable = false;
	sessLocal.renderDemoTimeline = demoTimeline_t();
	sessLocal.renderDemoSummary.Clear();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
