// Seeking a playing multi-view demo: the index, rewinds, keyframe restores, steps and the budget.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MvdPlaybackFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace mvdtest;

class MultiViewDemoSeekTest : public MvdPlaybackTest {
protected:
	// A minute of snapshots with a keyframe every 10 s (right after its snapshot).
	DemoBuilder WithKeyframes(int until = 60000) {
		DemoBuilder b;
		b.Init();
		for (int t = 50; t <= until; t += 50) {
			b.Snapshot(b.startFrame + t / 50 * 3, b.startTime + t);
			if (t % 10000 == 0) {
				b.Record(MVD_RECORD_KEYFRAME, 1, 0,
				         KeyframePayload(b.lastFrame, b.lastTime, b.snapshots, 0, b.records, MapStatePayload()));
			}
		}
		b.End();
		return b;
	}
	void RunSeek() {
		for (int i = 0; i < 1000 && demo.IsSeeking(); i++) {
			Frame(1);
		}
	}
};

TEST_F(MultiViewDemoSeekTest, TheValidationScanFindsTheEndAndTheKeyframes) {
	Put("demos/k.mvd", WithKeyframes());
	ASSERT_TRUE(Play("k")) << Common().WarningLines();
	EXPECT_EQ(demo.GetPlaybackDurationMS(), 60000);
	EXPECT_EQ(Access::Keyframes(demo).Num(), 6);
}

TEST_F(MultiViewDemoSeekTest, TheTwentySecondRuleChoosesReplayOrRestore) {
	const struct {
		int target;
		bool restores;
	} cases[] = {{19999, false}, {20000, true}};
	// Relative to the clock: a keyframe 19999 ms ahead replays, 20000 ms ahead restores.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.target);
		Common().Clear();
		Put("demos/k.mvd", WithKeyframes());
		ASSERT_TRUE(Play("k"));
		Access::PlayClockMS(demo) = Access::Header(demo).startGameTime + 40000 - c.target;
		ASSERT_TRUE(demo.SeekToMS(40000));
		EXPECT_EQ(Common().Output().find("MVD_KEYFRAME restored time=40000") != std::string::npos, c.restores)
			<< Common().Output();
		demo.StopPlayback(nullptr);
	}
}

TEST_F(MultiViewDemoSeekTest, ABackwardSeekRestoresAndReplaysToTheTarget) {
	Put("demos/k.mvd", WithKeyframes());
	ASSERT_TRUE(Play("k"));
	cvarSystem->SetCVarInteger("mvd_seekBudgetMS", 100);
	ASSERT_TRUE(demo.SeekToMS(35000));
	RunSeek();
	EXPECT_EQ(demo.GetPlaybackTimeMS(), 35000);
	Common().Clear();
	ASSERT_TRUE(demo.SeekToMS(12345));
	EXPECT_NE(Common().Output().find("MVD_KEYFRAME restored time=10000"), std::string::npos) << Common().Output();
	RunSeek();
	EXPECT_FALSE(demo.IsSeeking());
	EXPECT_EQ(demo.GetPlaybackTimeMS(), 12345);
	// Before the first keyframe: a rewind to the start of the stream.
	ASSERT_TRUE(demo.SeekToMS(3000));
	EXPECT_EQ(Access::SnapshotCount(demo), 0);
	RunSeek();
	EXPECT_EQ(demo.GetPlaybackTimeMS(), 3000);
	EXPECT_EQ(Access::LastSnapshotSequence(demo), 60);
	// Past the end clamps to a millisecond before it, restoring the last keyframe on the way; the
	// counts the restore takes from its keyframe still meet the end record.
	Common().Clear();
	ASSERT_TRUE(demo.SeekToMS(999999));
	EXPECT_EQ(Access::SeekTargetMS(demo) - Access::Header(demo).startGameTime, 59999);
	EXPECT_NE(Common().Output().find("MVD_KEYFRAME restored time=50000"), std::string::npos)
	    << Common().Output() << Common().WarningLines();
	for (int i = 0; i < 2000 && demo.IsPlaying(); i++) {
		Frame(100);
	}
	EXPECT_NE(Common().Output().find("(complete)"), std::string::npos) << Common().Output() << Common().WarningLines();
}

TEST_F(MultiViewDemoSeekTest, AKeyframeNotMatchingItsEntryIsDroppedAndReplayGoesOn) {
	Put("demos/k.mvd", WithKeyframes());
	ASSERT_TRUE(Play("k"));
	Access::Keyframes(demo)[1].time += 1;
	ASSERT_TRUE(demo.SeekToMS(25000));
	EXPECT_TRUE(Common().Warned("MVD keyframe at 20.0 s could not be restored (the keyframe does not match its "
	                            "directory entry); seeking by replay instead"))
		<< Common().WarningLines();
	EXPECT_EQ(Access::Keyframes(demo).Num(), 0);
	cvarSystem->SetCVarInteger("mvd_seekBudgetMS", 100);
	RunSeek();
	EXPECT_TRUE(demo.IsPlaying());
	EXPECT_EQ(demo.GetPlaybackTimeMS(), 25000);
}

TEST_F(MultiViewDemoSeekTest, AStepLeavesPlaybackPausedOneFrameLater) {
	Put("demos/k.mvd", WithKeyframes(2000));
	ASSERT_TRUE(Play("k"));
	Frame(70);
	demo.SetPaused(true);
	const int before = demo.GetPlaybackTimeMS();
	const size_t frames = gameModule.predictedFrames.size();
	demo.StepFrames(1);
	Frame(0);
	EXPECT_TRUE(demo.IsPaused());
	EXPECT_FALSE(demo.IsSeeking());
	EXPECT_EQ(demo.GetPlaybackTimeMS(), before + 16);
	EXPECT_GE(gameModule.predictedFrames.size(), frames + 1);
	Frame(100);
	EXPECT_EQ(demo.GetPlaybackTimeMS(), before + 16);
}

TEST_F(MultiViewDemoSeekTest, ASmallBudgetSpreadsASeekOverFrames) {
	Put("demos/k.mvd", WithKeyframes());
	ASSERT_TRUE(Play("k"));
	cvarSystem->SetCVarBool("mvd_useKeyframes", false);
	cvarSystem->SetCVarInteger("mvd_seekBudgetMS", 1);
	ASSERT_TRUE(demo.SeekToMS(59000));
	int frames = 0;
	// Each clock reading moves a millisecond, so the budget runs out after one record or two.
	kaAsyncServer::milliseconds = [] { return ++clockMS; };
	while (demo.IsSeeking() && frames < 5000) {
		EXPECT_TRUE(cvarSystem->GetCVarBool("mvd_seeking"));
		demo.RunPlaybackFrame();
		frames++;
	}
	kaAsyncServer::milliseconds = Clock;
	EXPECT_GT(frames, 100);
	EXPECT_FALSE(cvarSystem->GetCVarBool("mvd_seeking"));
	// The frame that completes the seek goes on with the clock, which moved a millisecond or two.
	EXPECT_NEAR(demo.GetPlaybackTimeMS(), 59000, 2);
}

TEST_F(MultiViewDemoSeekTest, MarkersWalkOneByOneDespiteTheLead) {
	DemoBuilder b;
	b.Init();
	for (int t = 50; t <= 30000; t += 50) {
		b.Snapshot(b.startFrame + t / 50 * 3, b.startTime + t);
		if (t % 5000 == 0) {
			b.Marker(b.lastFrame, b.lastTime, 8, "note " + std::to_string(t / 5000));
		}
	}
	b.End();
	Put("demos/m.mvd", b);
	ASSERT_TRUE(Play("m"));
	ASSERT_EQ(Access::Markers(demo).Num(), 6);
	cvarSystem->SetCVarInteger("mvd_seekBudgetMS", 100);
	for (int i = 0; i < 4; i++) {
		ASSERT_TRUE(demo.SeekToMarker(1, 0));
		EXPECT_EQ(Access::LastMarkerIndex(demo), i);
		RunSeek();
		Frame(16);
	}
}

// A finished recording's tail: the timeline index over every snapshot (the header pointing at it),
// a marker table, `filler` optional records of an unknown type, then the end record.
DemoBuilder Indexed(int filler) {
	DemoBuilder b;
	b.Init();
	Bytes entries;
	int count = 0;
	for (int t = 50; t <= 5000; t += 50) {
		const int offset = b.Offset();
		b.Snapshot(b.startFrame + t / 50 * 3, b.startTime + t);
		if (t % 1000 == 0) {
			AddU32(entries, static_cast<uint32_t>(b.lastTime));
			AddU32(entries, static_cast<uint32_t>(offset));
			AddU32(entries, static_cast<uint32_t>(b.snapshots));
			count++;
		}
	}
	Bytes index;
	AddU32(index, static_cast<uint32_t>(count));
	AddBytes(index, entries);
	AddU32(index, static_cast<uint32_t>(b.lastTime));
	b.indexOffset = static_cast<uint32_t>(b.Offset());
	b.Record(MVD_RECORD_TIMELINE_INDEX, 1, 0, index);
	Bytes table;
	AddU32(table, 1);
	AddBytes(table, MarkerBody(b.startTime + 2500, 8, "half way"));
	b.Record(MVD_RECORD_MARKER_TABLE, 1, 0, table);
	for (int i = 0; i < filler; i++) {
		b.Record(200, 1, 0, Bytes{1, 2, 3});
	}
	b.End();
	return b;
}

TEST_F(MultiViewDemoSeekTest, TheIndexIsReadWithoutAScanUnlessItsEndLiesTooFarAway) {
	const struct {
		int filler;
		bool falls_back;
	} cases[] = {{0, false}, {62, false}, {64, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.filler);
		Common().Clear();
		Put("demos/i.mvd", Indexed(c.filler));
		ASSERT_TRUE(Play("i")) << Common().WarningLines();
		const bool warned =
		    Common().WarningLines().find("MVD 'demos/i.mvd' has an invalid optional timeline index; validating its "
		                                 "live stream") != std::string::npos;
		EXPECT_EQ(warned, c.falls_back) << Common().WarningLines();
		EXPECT_EQ(demo.GetPlaybackDurationMS(), 5000);
		// The table is the index's; the scan finds no marker records in the stream.
		EXPECT_EQ(Access::Markers(demo).Num(), c.falls_back ? 0 : 1);
		demo.StopPlayback(nullptr);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
