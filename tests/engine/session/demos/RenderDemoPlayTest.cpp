// Render-demo playback over hand-written streams and the session's stand-in worlds.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/FileSystemLocal.h"
#include "support/FakeCommon.h"
#include "support/ForwardingCmdSystem.h"
#include "lib/text/CmdArgs.h"
#include "support/RenderDemoSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Lets a test spell out a record or trailer inline. The pairs are set one after another, so the
// order in the braces is the order of the Set calls.
kaDict Dict(std::initializer_list<std::pair<const char *, const char *>> pairs) {
	kaDict dict;
	for (const auto &[key, value] : pairs) {
		dict.Set(key, value);
	}
	return dict;
}

// The header the well-formed streams here share. Cases that need another tick rate or a campaign
// build their own with Dict, as "hz5" and the refused-content test do.
kaDict Header() {
	return Dict({{"userCmdHz", "60"}, {"build", RENDER_DEMO_BUILD}});
}

// frame is the number of frames written before the segment, not a free label: the second level of
// WriteTwoLevels follows three frames and so carries 3. The "segframe" case gives 7 with no frame
// before it and is rejected as malformed.
kaDict SegmentDict(const char *map, int frame, const char *reason) {
	return Dict({{"map", map}, {"frame", va("%d", frame)}, {"reason", reason}});
}

// Appended commands are kept, not run: "quit" must not reach the test process.
class AppendRecordingCmdSystem : public ForwardingCmdSystem {
public:
	// Base and member initialisers run before the body, so both still see the earlier global.
	// Assigning cmdSystem any sooner would make this object forward to itself.
	AppendRecordingCmdSystem() : ForwardingCmdSystem(cmdSystem), saved(cmdSystem) { cmdSystem = this; }
	// Puts back the system found at construction, so nested instances must end in reverse order of
	// their creation.
	~AppendRecordingCmdSystem() override { cmdSystem = saved; }
	// Just CMD_EXEC_APPEND is held back; other modes still reach the real system. Texts are joined
	// with no separator, so a test compares the commands with their own newlines, as in "quit\n".
	void BufferCommandText(cmdExecution_t exec, const char *text) override {
		if (exec == CMD_EXEC_APPEND) {
			appended += text;
			return;
		}
		ForwardingCmdSystem::BufferCommandText(exec, text);
	}
	std::string appended;
	// Borrowed, not owned: the destructor reinstalls it but does not delete it.
	kaCmdSystem *saved;
};

} // namespace

// The tests drive playback by hand. StartPlayingRenderDemo already brings up the first frame, and
// later frames come from AdvanceRenderDemo: true steps one frame, false lets the play clock
// decide.
class RenderDemoPlayTest : public RenderDemoSessionTest {
protected:
	RenderDemoPlayTest() : RenderDemoSessionTest("renderdemoplay") {}

	// One level, then a second: frames of the given durations (the first is always 0).
	void WriteTwoLevels(const char *path, bool withTrailer = true) {
		RenderDemoStreamWriter w(path);
		ASSERT_TRUE(w.Opened());
		w.Version().Header(Header());
		w.Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
		// Frame takes the view time in milliseconds and then the frame's duration in microseconds.
		// The two need not agree; playback timestamps are built from the durations.
		w.Frame(1000, 0).Frame(1016, 16000).Frame(1033, 17000);
		w.Segment(SegmentDict("second", 3, "level")).LoadMap("second").LevelLoaded();
		// The view time jumps to the new level's own 2000, while the durations simply carry on
		// from the first level.
		w.Frame(2000, 16000).Frame(2016, 16000);
		w.End(kaDict());
		kaDict trailer;
		if (withTrailer) {
			// These values are written by hand and must fit the frames above: 16 + 17 + 16 + 16 =
			// 65 ms over five frames. segment1 has two spaces after its frame number, and it is
			// still read as frame 3, map second, 33 ms.
			trailer = Dict({{"version", "14"},
			                {"frames", "5"},
			                {"userCmdHz", "60"},
			                {"durationMS", "65"},
			                {"segments", "2"},
			                {"segment0", "0 start demo - 0"},
			                {"segment1", "3  level second - 33"}});
		}
		ASSERT_TRUE(w.Close(trailer));
	}

	// Single-frame advances until playback ends; the timestamps of the frames shown on the way.
	std::vector<int64_t> PlayToEnd() {
		// The first frame is missing from the result because it is up before this is called. A
		// demo of five frames therefore gives four times.
		std::vector<int64_t> times;
		// The guard turns a playback that does not end into a short list instead of a hang. It
		// allows 100 advances, so a longer demo would come back incomplete with playbackDemo still
		// set.
		for (int guard = 0; guard < 100 && sessLocal.playbackDemo != nullptr; guard++) {
			const int before = sessLocal.renderDemoPlayFrames;
			sessLocal.AdvanceRenderDemo(true);
			// The advance that runs off the end clears playbackDemo, and an advance may leave the
			// frame count as it was. Neither has shown a new frame, so neither adds a time.
			if (sessLocal.playbackDemo != nullptr && sessLocal.renderDemoPlayFrames != before) {
				times.push_back(sessLocal.renderDemoTimeUS);
			}
		}
		return times;
	}
};

TEST_F(RenderDemoPlayTest, TwoLevelsReplayTheirFramesTimesSegmentsAndLevelLoads) {
	WriteTwoLevels("demos/two.demo");
	sessLocal.StartPlayingRenderDemo("demos/two");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 1);
	EXPECT_EQ(sessLocal.renderDemoTimeUS, 0);
	EXPECT_EQ(sessLocal.playbackStreamVersion, 14);
	EXPECT_EQ(sessLocal.GetSaveGameVersion(), 1834);
	// Known before the second frame is played, so it can only come from the trailer's durationMS.
	EXPECT_EQ(sessLocal.renderDemoKnownDurationMS, 65);
	ASSERT_EQ(sessLocal.renderDemoSegments.Num(), 2);
	EXPECT_EQ(sessLocal.renderDemoSegments[1].startFrame, 3);
	// Taken from the trailer as written. The level's first frame is shown at 49000 us, so a start
	// worked out from the stream would be 49 and not 33.
	EXPECT_EQ(sessLocal.renderDemoSegments[1].startMS, 33);
	EXPECT_EQ(std::string(sessLocal.renderDemoSegments[1].mapName.c_str()), "second");

	const std::vector<int64_t> times = PlayToEnd();
	// Running sums of the durations: 16000, + 17000 = 33000, + 16000 = 49000, + 16000 = 65000. The
	// level change does not restart the clock.
	EXPECT_EQ(times, (std::vector<int64_t>{16000, 33000, 49000, 65000}));
	EXPECT_EQ(sessLocal.playbackDemo, nullptr);
	EXPECT_EQ(Warnings(), "");

	const std::string out = Output();
	EXPECT_NE(out.find("reading a v14 render demo\n"), std::string::npos);
	EXPECT_NE(out.find("RENDER_DEMO_SEGMENT play index=0 frame=0 reason=start map=demo\n"), std::string::npos);
	EXPECT_NE(out.find("RENDER_DEMO_SEGMENT play index=1 frame=3 reason=level map=second\n"), std::string::npos);
	EXPECT_NE(out.find("stopped playing demos/two.demo.\n"), std::string::npos);
	// One begin and end pair for each level, in order: playback goes through the level load once
	// per LoadMap and LevelLoaded in the stream.
	EXPECT_EQ(Logged("decl."), (std::vector<std::string>{"decl.BeginLevelLoad", "decl.EndLevelLoad",
	                                                     "decl.BeginLevelLoad", "decl.EndLevelLoad"}));
	EXPECT_EQ(Logged("sound.EndLevelLoad"),
	          (std::vector<std::string>{"sound.EndLevelLoad maps/demo", "sound.EndLevelLoad maps/second"}));
	EXPECT_EQ(Logged("vuz.").size(), 4u);
	// The length read from the trailer outlives the stop.
	EXPECT_EQ(sessLocal.renderDemoKnownDurationMS, 65);
}

// The renderer reads the demo frame through the session interface: 0 before a demo plays, then
// the frame playback has reached.
TEST_F(RenderDemoPlayTest, TheSessionAnswersTheFrameOfTheDemoBeingPlayed) {
	WriteTwoLevels("demos/two.demo");
	// Going through a const reference to the base means the getter has to be const and part of
	// kaSession, not just of sessLocal.
	const kaSession &asInterface = sessLocal;
	EXPECT_EQ(asInterface.GetRenderDemoPlayFrames(), 0);
	sessLocal.StartPlayingRenderDemo("demos/two");
	ASSERT_NE(asInterface.playbackDemo, nullptr) << Warnings();
	EXPECT_EQ(asInterface.GetRenderDemoPlayFrames(), 1);
	sessLocal.AdvanceRenderDemo(true);
	EXPECT_EQ(asInterface.GetRenderDemoPlayFrames(), 2);
	// Stopping does not reset the count, which is why 5 can still be read once playbackDemo is
	// null.
	PlayToEnd();
	EXPECT_EQ(asInterface.playbackDemo, nullptr);
	EXPECT_EQ(asInterface.GetRenderDemoPlayFrames(), 5); // the demo's five frames
}

TEST_F(RenderDemoPlayTest, SegmentsOutOfOrderInTheTrailerComeFromTheStream) {
	RenderDemoStreamWriter w("demos/order.demo");
	w.Version().Header(Header());
	w.Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
	w.Frame(1000, 0).Frame(1016, 16000);
	w.Segment(SegmentDict("second", 2, "level")).LoadMap("second").LevelLoaded();
	w.Frame(2000, 16000).Frame(2016, 16000);
	w.End(kaDict());
	// The starts run 5, then 2, and 5 also lies beyond the four frames of the demo. Such a list is
	// dropped as a whole, and the segments are gathered from the stream as playback meets them.
	ASSERT_TRUE(w.Close(Dict({{"version", "14"},
	                          {"frames", "4"},
	                          {"userCmdHz", "60"},
	                          {"segments", "2"},
	                          {"segment0", "5 start demo - 0"},
	                          {"segment1", "2 level second - 33"}})));
	sessLocal.StartPlayingRenderDemo("demos/order.demo");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	// Only the first segment record has been read by now. A list taken from the trailer would
	// already hold two.
	EXPECT_EQ(sessLocal.renderDemoSegments.Num(), 1);
	// The first step shows frame 2 of the demo. The second has to pass the segment record and the
	// level load to reach frame 3, and that adds the second segment.
	sessLocal.AdvanceRenderDemo(true);
	sessLocal.AdvanceRenderDemo(true);
	ASSERT_EQ(sessLocal.renderDemoSegments.Num(), 2);
	EXPECT_EQ(sessLocal.renderDemoSegments[1].startFrame, 2);
	// The segment's start is the time of its first frame.
	EXPECT_EQ(sessLocal.renderDemoSegments[1].startMS, 32);
	EXPECT_EQ(sessLocal.renderDemoSegmentIndex, 1);
}

TEST_F(RenderDemoPlayTest, SpeedScalesThePlayClockWithinItsLimits) {
	RenderDemoStreamWriter w("demos/speed.demo");
	w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
	// Forty frames span 39 * 16 = 624 ms, so even the fastest case, which moves the clock by 16
	// ms, stays far from the end of the demo.
	w.Frame(1000, 0);
	for (int i = 1; i < 40; i++) {
		w.Frame(1000 + i * 16, 16000);
	}
	w.End(kaDict());
	ASSERT_TRUE(w.Close());

	// Each case lets 1000 us of real time pass. Speed 100 is held to 16, giving 16000, and 0.001
	// is raised to 0.05, giving 50; 1 and 2 lie within the limits and scale plainly.
	const struct {
		float speed;
		double expected;
	} cases[] = {{1.0f, 1000.0}, {2.0f, 2000.0}, {100.0f, 16000.0}, {0.001f, 50.0}};
	for (const auto &c : cases) {
		// Every case starts the demo anew, and the speed is set after the start, so nothing
		// carries over from the case before.
		sessLocal.StartPlayingRenderDemo("demos/speed.demo");
		ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
		sessLocal.renderDemoSpeed = c.speed;
		sessLocal.AdvanceRenderDemo(false); // starts the measurement
		const double before = sessLocal.renderDemoClockUS;
		Advance(1000);
		sessLocal.AdvanceRenderDemo(false);
		// The limits and speeds pass through floating point, so the comparison allows a small
		// rounding error.
		EXPECT_NEAR(sessLocal.renderDemoClockUS - before, c.expected, 0.01) << c.speed;
	}
}

TEST_F(RenderDemoPlayTest, PacedPlaybackShowsTheFrameThatIsDue) {
	RenderDemoStreamWriter w("demos/paced.demo");
	w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
	w.Frame(1000, 0);
	for (int i = 1; i < 10; i++) {
		w.Frame(1000 + i * 16, 16000);
	}
	w.End(kaDict());
	ASSERT_TRUE(w.Close());
	sessLocal.StartPlayingRenderDemo("demos/paced.demo");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	// The first paced call only sets the point from which real time is measured. Without it the 40
	// ms below would have no start to count from.
	sessLocal.AdvanceRenderDemo(false);
	// 40 ms later the frame due is the one stamped 48 ms.
	Advance(40000);
	sessLocal.AdvanceRenderDemo(false);
	// Stamps run 0, 16000, 32000, 48000. With the clock at 40000 playback goes on to the frame
	// stamped just beyond it rather than staying on the one already passed.
	EXPECT_EQ(sessLocal.renderDemoTimeUS, 48000);
	// A pause holds the frame.
	sessLocal.renderDemoPaused = true;
	Advance(100000);
	sessLocal.AdvanceRenderDemo(false);
	// Had the clock run on through the pause it would stand at 140000 us, and the frame shown
	// would be a later one.
	EXPECT_EQ(sessLocal.renderDemoTimeUS, 48000);
}

TEST_F(RenderDemoPlayTest, BadStreamsStopWithTheirWarning) {
	// Each writer is a lambda without captures, which converts to the plain function pointer in
	// the struct. "v10record" makes the same Header call that version 14 accepts, yet in a version
	// 10 stream its token 4 is invalid. "noframes" just stops after the header, while "endfirst"
	// has a proper closing record, and the two get different warnings.
	const struct {
		const char *name;
		void (*write)(RenderDemoStreamWriter &);
		const char *warning;
	} cases[] = {
	    {"v15", [](RenderDemoStreamWriter &w) { w.Version(15).LoadMap("demo").Frame(1000, 0); },
	     "Render demo 'demos/v15.demo' uses unsupported stream version 15 (supported: 1-14)"},
	    {"v10record", [](RenderDemoStreamWriter &w) { w.Version(10).Header(Header()); },
	     "Render demo 'demos/v10record.demo' contains invalid token 4; playback stopped safely"},
	    {"hz5", [](RenderDemoStreamWriter &w) { w.Version().Header(Dict({{"userCmdHz", "5"}})); },
	     "Render demo 'demos/hz5.demo' contains a malformed session record; playback stopped safely"},
	    {"notime",
	     [](RenderDemoStreamWriter &w) {
		     // The frame is put together from View and EndFrame instead of Frame, which leaves out
		     // the time that a stream with a header has to give.
		     w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo");
		     w.View(1000).EndFrame(0);
	     },
	     "Render demo 'demos/notime.demo' has a frame without its time; playback stopped safely"},
	    {"badtoken", [](RenderDemoStreamWriter &w) { w.Version().Int(9); },
	     "Render demo 'demos/badtoken.demo' contains invalid token 9; playback stopped safely"},
	    {"noframes", [](RenderDemoStreamWriter &w) { w.Version().Header(Header()); },
	     "Render demo 'demos/noframes.demo' contains no complete frames"},
	    {"endfirst", [](RenderDemoStreamWriter &w) { w.Version().Header(Header()).End(kaDict()); },
	     "Render demo 'demos/endfirst.demo' ended without a complete frame; playback stopped safely"},
	    {"segframe", [](RenderDemoStreamWriter &w) { w.Version().Header(Header()).Segment(SegmentDict("demo", 7, "start")); },
	     "Render demo 'demos/segframe.demo' contains a malformed session record; playback stopped safely"},
	    // Sound commands before the first frame: an unknown code, a cut one and a channel out of range.
	    {"sndcode",
	     [](RenderDemoStreamWriter &w) {
		     // The level is fully loaded first, in this and the next two cases, so that the sound
		     // command is the one thing wrong with the stream.
		     w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
		     w.Int(RDT_SOUND).Int(9);
		     // A good frame follows the bad command. Playback must stop at the command and not
		     // skip ahead to it.
		     w.Frame(1000, 0);
	     },
	     "Render demo 'demos/sndcode.demo' contains a malformed sound command; playback stopped safely"},
	    {"sndcut",
	     [](RenderDemoStreamWriter &w) {
		     w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
		     // The stream ends straight after the command code, so its arguments cannot be read.
		     w.Int(RDT_SOUND).Int(SCMD_PLAY_DIRECT);
	     },
	     "Render demo 'demos/sndcut.demo' contains a malformed sound command; playback stopped safely"},
	    {"sndchannel",
	     [](RenderDemoStreamWriter &w) {
		     w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
		     // The command is complete and its code is known; only the channel number, 7, is out
		     // of range.
		     w.Int(RDT_SOUND).Int(SCMD_PAUSE).Int(7);
		     w.Frame(1000, 0);
	     },
	     "Render demo 'demos/sndchannel.demo' contains a malformed sound command; playback stopped safely"},
	};
	for (const auto &c : cases) {
		const std::string path = std::string("demos/") + c.name + ".demo";
		{
			// The inner block closes and destroys the writer before the session opens the same
			// path.
			RenderDemoStreamWriter w(path.c_str());
			ASSERT_TRUE(w.Opened());
			c.write(w);
			ASSERT_TRUE(w.Close());
		}
		// Drops the messages of the previous case, so the warning found below belongs to this one.
		Common().Clear();
		sessLocal.StartPlayingRenderDemo(path.c_str());
		// Each of these streams fails before its first frame is complete, so
		// StartPlayingRenderDemo itself must already have ended playback.
		EXPECT_EQ(sessLocal.playbackDemo, nullptr) << c.name;
		EXPECT_NE(Warnings().find(c.warning), std::string::npos) << c.name << ": " << Warnings();
	}
}

TEST_F(RenderDemoPlayTest, ACutFilePlaysItsFramesThenReportsTheInterruption) {
	{
		RenderDemoStreamWriter w("demos/cut.demo");
		w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
		w.Frame(1000, 0).Frame(1016, 16000).Frame(1033, 16000);
		// Neither End nor a trailer is written, so the stream breaks off right after the third
		// frame.
		w.CloseWithoutTrailer();
	}
	sessLocal.StartPlayingRenderDemo("demos/cut.demo");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	const std::vector<int64_t> times = PlayToEnd();
	// 32000 is the sum of the two durations. The view times 1016 and 1033 would have given 33000.
	EXPECT_EQ(times, (std::vector<int64_t>{16000, 32000}));
	EXPECT_EQ(sessLocal.playbackDemo, nullptr);
	// An interrupted recording is reported as ordinary output, not as a warning, since all its
	// frames could be played.
	EXPECT_NE(Output().find("Render demo 'demos/cut.demo' ends at frame 3 without its closing record: the "
	                        "recording was interrupted.\n"),
	          std::string::npos)
	    << Output();
	EXPECT_EQ(Warnings(), "");
}

TEST_F(RenderDemoPlayTest, LegacyStreamsAdvanceTwoTicsAFrame) {
	{
		// No Version and no Header call: the stream opens directly with the map, and that marks it
		// as legacy.
		RenderDemoStreamWriter w("demos/legacy.demo");
		w.LoadMap("demo");
		for (int i = 0; i < 4; i++) {
			w.View(1000 + i * 33).GuiModel().EndFrame();
		}
		ASSERT_TRUE(w.Close());
	}
	sessLocal.StartPlayingRenderDemo("demos/legacy.demo");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	EXPECT_FALSE(sessLocal.renderDemoHasHeader);
	// Two tics at 60 Hz are 2000000 / 60 = 33333 us. The third time is 100000, not 3 * 33333 =
	// 99999, so times must be worked out from the tic count and not by adding rounded steps.
	EXPECT_EQ(PlayToEnd(), (std::vector<int64_t>{2000000 / 60, 2 * 2000000 / 60, 3 * 2000000 / 60}));
	EXPECT_EQ(Warnings(), "");
}

TEST_F(RenderDemoPlayTest, ADemoShotStaysOnScreen) {
	{
		RenderDemoStreamWriter w("demos/shot.demo");
		w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "shot")).LoadMap("demo").LevelLoaded();
		w.Frame(1000, 0).End(kaDict());
		ASSERT_TRUE(w.Close());
	}
	sessLocal.StartPlayingRenderDemo("demos/shot.demo");
	// 80 ms pass although the demo has one frame and an end record. A longer demo would stop here;
	// a shot must go on holding its frame.
	for (int i = 0; i < 5; i++) {
		Advance(16000);
		sessLocal.AdvanceRenderDemo(false);
	}
	EXPECT_NE(sessLocal.playbackDemo, nullptr);
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 1);
	EXPECT_EQ(Warnings(), "");
	EXPECT_EQ(Output().find("stopped playing"), std::string::npos);
}

TEST_F(RenderDemoPlayTest, OtherContentIsRefusedWithoutStoppingTheGame) {
	{
		RenderDemoStreamWriter w("demos/ember.demo");
		// The header names a campaign, and that content is switched off before playback is tried.
		w.Version()
		    .Header(Dict({{"userCmdHz", "60"}, {"game", "base"}, {"campaign", "emberfall"}}))
		    .Segment(SegmentDict("demo", 0, "start"))
		    .LoadMap("demo")
		    .LevelLoaded()
		    .Frame(1000, 0)
		    .End(kaDict());
		ASSERT_TRUE(w.Close());
	}
	kaFileSystemLocal::fs_emberfallActive.SetBool(false);
	// A level has to be running, since the point is that the refusal comes before the game is torn
	// down.
	StartLevel("demo");
	ASSERT_TRUE(sessLocal.IsMapRunning());
	Common().Clear();
	sessLocal.StartPlayingRenderDemo("demos/ember.demo");
	EXPECT_EQ(sessLocal.playbackDemo, nullptr);
	EXPECT_TRUE(sessLocal.IsMapRunning());
	// Position 0 means this warning is the first one. The reason after the colon is left open.
	EXPECT_EQ(Warnings().find("Render demo 'demos/ember.demo' cannot play here: "), 0u) << Warnings();
}

TEST_F(RenderDemoPlayTest, TimeDemosReportAFiniteRateAndTimeDemoQuitQuits) {
	{
		RenderDemoStreamWriter w("demos/t.demo");
		w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
		w.Frame(1000, 0).Frame(1016, 16000).Frame(1033, 16000).End(kaDict());
		ASSERT_TRUE(w.Close());
	}
	// Must outlive both runs: the quit run appends a real "quit", which would otherwise be carried
	// out by the process running the tests.
	AppendRecordingCmdSystem commands;

	for (const bool quit : {false, true}) {
		Common().Clear();
		commands.appended.clear();
		kaCmdArgs args;
		// The bare name "t" has to be resolved to demos/t.demo by the command.
		args.TokenizeString(quit ? "timeDemoQuit t" : "timeDemo t", false);
		if (quit) {
			Session_TimeDemoQuit_f(args);
		} else {
			Session_TimeDemo_f(args);
		}
		ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings() << Output();
		EXPECT_EQ(sessLocal.renderDemoTimeDemo, quit ? 2 : 1);
		for (int guard = 0; guard < 10 && sessLocal.playbackDemo != nullptr; guard++) {
			// In a timed run false still moves on although the clock stands still; paced playback
			// would wait for its time to come.
			sessLocal.AdvanceRenderDemo(false); // no clock moves: the run takes no time at all
		}
		EXPECT_EQ(sessLocal.playbackDemo, nullptr);
		// With no time elapsed the division needs a lower bound. 3 frames over 1 ms give the
		// 3000.0 that is expected.
		EXPECT_NE(Output().find("3 frames rendered in 0.0 seconds = 3000.0 fps\n"), std::string::npos) << Output();
		EXPECT_EQ(commands.appended, quit ? "quit\n" : "");
		EXPECT_EQ(sessLocal.renderDemoTimeDemo, 0);
	}
}

TEST_F(RenderDemoPlayTest, TimeDemoWithPreloadReadsTheDemoOnceFirst) {
	{
		RenderDemoStreamWriter w("demos/p.demo");
		w.Version().Header(Header()).Segment(SegmentDict("demo", 0, "start")).LoadMap("demo").LevelLoaded();
		w.Frame(1000, 0).Frame(1016, 16000).End(kaDict());
		ASSERT_TRUE(w.Close());
	}
	sessLocal.TimeRenderDemo("demos/p.demo", true);
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	EXPECT_EQ(sessLocal.renderDemoTimeDemo, 1);
	// The preload pass has run through both frames, so a count of 1 shows that the demo was
	// started again from the top.
	EXPECT_EQ(sessLocal.renderDemoPlayFrames, 1);
	const std::string out = Output();
	const size_t first = out.find("stopped playing demos/p.demo.\n");
	EXPECT_NE(first, std::string::npos);
	// The preload pass is not a timed run.
	EXPECT_EQ(out.find("frames rendered"), std::string::npos);
}

TEST_F(RenderDemoPlayTest, ARecordingOfTwoLevelsPlaysBackFrameForFrame) {
	cvarSystem->SetCVarString("demo_recordKeyframeSeconds", "1");
	// Started before a level exists, so the recording begins with the first level load and covers
	// both levels from their start.
	sessLocal.StartRecordingRenderDemo("demos/round.demo");
	StartLevel("demo");
	for (int i = 0; i < 40; i++) {
		DrawFrame(16000);
	}
	ChangeLevel("second");
	for (int i = 0; i < 30; i++) {
		DrawFrame(17000);
	}
	const int recordedFrames = sessLocal.renderDemoRecordFrames;
	sessLocal.StopRecordingRenderDemo();
	ASSERT_GT(recordedFrames, 60);
	// The level is unloaded and both logs are emptied, so the level loads and messages checked
	// below come from playback alone.
	sessLocal.UnloadMap();
	log.clear();
	Common().Clear();

	sessLocal.StartPlayingRenderDemo("demos/round.demo");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	ASSERT_EQ(sessLocal.renderDemoSegments.Num(), 2);
	const int secondStart = sessLocal.renderDemoSegments[1].startFrame;
	std::vector<int64_t> times = PlayToEnd();
	EXPECT_EQ(Warnings(), "");
	// The extra one is the first frame, which PlayToEnd does not list.
	EXPECT_EQ(static_cast<int>(times.size()) + 1, recordedFrames);
	// Each timestamp is the previous plus the recorded duration: the draw intervals of each level.
	int level1 = 0;
	int level2 = 0;
	for (size_t i = 1; i < times.size(); i++) {
		const int64_t step = times[i] - times[i - 1];
		EXPECT_GE(step, 0) << i;
		level1 += step == 16000 ? 1 : 0;
		level2 += step == 17000 ? 1 : 0;
	}
	// The bounds sit below the 40 and 30 draws because the first frame lasts 0, times[0] has no
	// predecessor in the loop, and the level change draws frames of its own.
	EXPECT_GE(level1, 35);
	EXPECT_GE(level2, 25);
	EXPECT_EQ(Logged("decl."), (std::vector<std::string>{"decl.BeginLevelLoad", "decl.EndLevelLoad",
	                                                     "decl.BeginLevelLoad", "decl.EndLevelLoad"}));
	EXPECT_NE(Output().find(va("RENDER_DEMO_SEGMENT play index=1 frame=%d reason=level", secondStart)),
	          std::string::npos)
	    << Output();
	EXPECT_EQ(Output().find("interrupted"), std::string::npos);
}

TEST_F(RenderDemoPlayTest, AFileCutInsideItsIndexPlaysEveryFrameAndSaysItEndsEarly) {
	WriteTwoLevels("demos/full.demo");
	const std::string full = DemoPath("full.demo");
	const auto size = std::filesystem::file_size(full);
	// 0 is the whole file; 1 loses the index's last byte; 60 reaches into its body.
	for (const int cut : {0, 1, 60}) {
		const std::string name = "cut" + std::to_string(cut) + ".demo";
		std::filesystem::copy_file(full, DemoPath(name), std::filesystem::copy_options::overwrite_existing);
		// Cutting from the tail damages only the index; the frames and the end record before it
		// stay whole.
		std::filesystem::resize_file(DemoPath(name), size - cut);
		Common().Clear();
		sessLocal.StartPlayingRenderDemo(("demos/" + name).c_str());
		ASSERT_NE(sessLocal.playbackDemo, nullptr) << cut << ": " << Warnings();
		EXPECT_EQ(PlayToEnd(), (std::vector<int64_t>{16000, 33000, 49000, 65000})) << cut;
		const bool said = Output().find("Render demo 'demos/" + name +
		                                "' ends early: its index after frame 5 is cut short, so its length and "
		                                "seeking are unknown.\n") != std::string::npos;
		// Checked both ways: the whole file must not give the message, and each cut one must.
		EXPECT_EQ(said, cut != 0) << cut << ": " << Output();
		// The closing record is still there, so this must not be taken for an interrupted
		// recording, unlike the file without a trailer above.
		EXPECT_EQ(Output().find("interrupted"), std::string::npos) << cut;
		EXPECT_EQ(Warnings(), "") << cut;
	}
}

}  // namespace VELMOR_FILE_SCOPE
