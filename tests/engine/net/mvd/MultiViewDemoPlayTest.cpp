// Multi-view demo playback in process: start refusals, record release against the clock, game
// frames, follow upkeep, stops and the player's own synchronised cvars.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ForwardingCmdSystem.h"
#include "support/MvdPlaybackFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace mvdtest;

// Empty on purpose: it gives these tests their own suite name, while the demo, game module, file
// store and the Put, Play and Frame helpers come from the base fixture.
class MultiViewDemoPlayTest : public MvdPlaybackTest {};

// Returns the builder by value so a test can still change header fields or the body before Put
// stores it. Snapshots run up to `until` milliseconds after the start, and End comes last, which
// is what lets a test cut the end marker off the tail.
DemoBuilder Basic(int until = 1000) {
	DemoBuilder b;
	b.Init();
	b.Snapshots(until);
	b.End();
	return b;
}

TEST_F(MultiViewDemoPlayTest, ADemoPlaysToItsEndAndStops) {
	Put("demos/match.mvd", Basic(500));
	ASSERT_TRUE(Play("match")) << Common().Output() << Common().WarningLines();
	EXPECT_NE(Common().Output().find("Playing multi-view demo 'demos/match.mvd' (format 1.3, protocol 2.42)"),
	          std::string::npos);
	// The duration is known as soon as the start succeeds, before any frame has run.
	EXPECT_EQ(demo.GetPlaybackDurationMS(), 500);
	// The bound of 100 frames covers 1600 ms, over three times the 500 ms demo, so a playback that
	// never ends fails the next check instead of hanging the test.
	for (int i = 0; i < 100 && demo.IsPlaying(); i++) {
		Frame(16);
	}
	EXPECT_FALSE(demo.IsPlaying());
	// One snapshot per 50 ms: 500 / 50 = 10.
	EXPECT_EQ(gameModule.snapshots.size(), 10u);
	EXPECT_NE(Common().Output().find("Stopped MVD playback of 'demos/match.mvd' (complete)"), std::string::npos)
		<< Common().Output() << Common().WarningLines();
}

// One way to spoil a good demo. `build` receives a finished Basic demo and damages it, and `text`
// is a fragment expected among the warnings or the printed output, whichever the refusal uses.
struct Refusal {
	const char *name;
	void (*build)(DemoBuilder &b);
	const char *text;
};

// A refused start must leave nothing behind: no playing state and no open file. Every case reuses
// the same object and path, so leftovers of one refusal would also disturb the next.
TEST_F(MultiViewDemoPlayTest, StartRefusalsLeaveTheObjectIdle) {
	// A schema holds its major number in the upper 16 bits and its minor in the lower, so
	// 0x00020000 is reported as 2.0. The "no end" case drops the last 44 bytes, where Basic put
	// the end record.
	const Refusal cases[] = {
	    {"missing init", [](DemoBuilder &b) { b.body.clear(); }, "MVD ended before initialization completed"},
	    {"snapshot first",
	     [](DemoBuilder &b) {
		     // Throws away the complete initialization that Basic wrote; the map state alone then
		     // does not complete it, so the snapshot arrives too early.
		     b.body.clear();
		     b.Record(MVD_RECORD_MAP_STATE, 1, 1, MapStatePayload());
		     b.Snapshot(103, 1650);
	     },
	     "MVD stream began before initialization completed"},
	    {"duplicate map", [](DemoBuilder &b) {
		     b.body.clear();
		     b.Record(MVD_RECORD_MAP_STATE, 1, 1, MapStatePayload());
		     // The repeat is itself well formed; it is refused because initialization accepts one
		     // map state.
		     b.Record(MVD_RECORD_MAP_STATE, 1, 1, MapStatePayload());
	     }, "duplicate MVD map-state record"},
	    {"legacy api 43", [](DemoBuilder &b) { b.formatMinor = 1; b.schema = 43; },
	     "Legacy MVD game API 43 is incompatible with this game module API 61"},
	    {"schema", [](DemoBuilder &b) { b.schema = 0x00020000; }, "MVD game schema 2.0 is incompatible"},
	    {"rate", [](DemoBuilder &b) { b.rate = 30; }, "MVD simulation rate 30 Hz is incompatible with the current 60 Hz"},
	    {"protocol", [](DemoBuilder &b) { b.protocolMinor = 41; }, "MVD network protocol 2.41 is not accepted"},
	    {"bad header", [](DemoBuilder &b) { b.features = 0x1FF; }, "Cannot play 'demos/x.mvd'"},
	    {"no end", [](DemoBuilder &b) { b.body.resize(b.body.size() - 44); }, "MVD stream ended without a clean end marker"},
	};
	for (const Refusal &c : cases) {
		SCOPED_TRACE(c.name);
		// Without this, text left by an earlier case could satisfy the search below.
		Common().Clear();
		DemoBuilder b = Basic(200);
		c.build(b);
		Put("demos/x.mvd", b);
		EXPECT_FALSE(Play("x"));
		EXPECT_FALSE(demo.IsPlaying());
		// The refusal happens after the file was opened, so the handle has to be given up as well.
		EXPECT_EQ(Access::File(demo), nullptr);
		EXPECT_NE((Common().WarningLines() + Common().Output()).find(c.text), std::string::npos)
			<< Common().WarningLines() << Common().Output();
	}
	// Paths, usage and a missing file only print.
	for (const char *name : {"../etc/passwd", "c:evil", "/abs", ""}) {
		// Parent steps, a drive-like colon, an absolute path and an empty name are turned down
		// with one and the same warning.
		Common().Clear();
		EXPECT_FALSE(Play(name));
		EXPECT_TRUE(Common().Warned("Unsafe or empty MVD path")) << name;
	}
	EXPECT_FALSE(Play("absent"));
	EXPECT_NE(Common().Output().find("MVD file not found: demos/absent.mvd"), std::string::npos);
	// The command name alone, without a demo argument, prints the usage line and returns false.
	kaCmdArgs none;
	none.AppendArg("playMVD");
	EXPECT_FALSE(demo.StartPlayback(none));
	EXPECT_NE(Common().Output().find("usage: playMVD <demo>"), std::string::npos);
}

// Format minor 1 is the legacy case, where schema is a plain API number: 42 is accepted here,
// while 43 is refused in the test above.
TEST_F(MultiViewDemoPlayTest, LegacyApi42PlaysAndAnUnconsumedNetworkStateStops) {
	DemoBuilder legacy = Basic(100);
	legacy.formatMinor = 1;
	legacy.schema = 42;
	Put("demos/old.mvd", legacy);
	EXPECT_TRUE(Play("old"));
	// A null reason is allowed and is reported as "(stopped)", in contrast to "(complete)" for a
	// demo that reached its end.
	demo.StopPlayback(nullptr);
	EXPECT_NE(Common().Output().find("(stopped)"), std::string::npos);

	Put("demos/n.mvd", Basic(100));
	// The game module leaves three bytes of the initial network state unread. A leftover means
	// writer and reader disagree about the layout, so the start itself fails rather than a later
	// frame.
	gameModule.leaveNetworkBytes = 3;
	EXPECT_FALSE(Play("n"));
	EXPECT_FALSE(demo.IsPlaying());
	EXPECT_TRUE(Common().Warned("MVD playback stopped: MVD initial network state left 3 unread bytes"))
		<< Common().WarningLines();
}

// The same stored file is started twice and nothing but the cvar changes, so the different
// outcomes come from the setting. The failed first start must also leave the object ready for the
// second.
TEST_F(MultiViewDemoPlayTest, ContentChecksumIsEnforcedOnlyWhenAsked) {
	DemoBuilder b = Basic(100);
	b.checksum = 0xDEADBEEF;
	Put("demos/c.mvd", b);
	cvarSystem->SetCVarBool("mvd_enforceContent", true);
	EXPECT_FALSE(Play("c"));
	EXPECT_TRUE(Common().Warned("MVD content checksum deadbeef differs from the current content"))
		<< Common().WarningLines();
	cvarSystem->SetCVarBool("mvd_enforceContent", false);
	EXPECT_TRUE(Play("c"));
}

TEST_F(MultiViewDemoPlayTest, TheDemosSynchronisedCvarsDoNotOutliveIt) {
	DemoBuilder b;
	// Picks whichever synchronised cvar is listed first, so the test does not depend on a
	// particular name.
	const kaDict *sync = cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC);
	ASSERT_NE(sync, nullptr);
	ASSERT_GT(sync->GetNumKeyVals(), 0);
	// Copied into a string of its own because the dictionary belongs to the cvar system, and the
	// key is needed after further cvar calls.
	const std::string key = sync->GetKeyVal(0)->Key().c_str();
	cvarSystem->SetCVarString(key.c_str(), "0");
	// Read back instead of assumed to be "0", so the final comparison holds for whatever form the
	// cvar keeps the value in.
	const std::string before = cvarSystem->GetCVarString(key.c_str());
	// The demo carries the opposite value, "1", so both taking it over and putting the old one
	// back are visible.
	b.Init({{key, "1"}});
	b.Snapshots(100);
	b.End();
	Put("demos/s.mvd", b);
	ASSERT_TRUE(Play("s")) << Common().WarningLines();
	EXPECT_STREQ(cvarSystem->GetCVarString(key.c_str()), "1") << key;
	for (int i = 0; i < 50 && demo.IsPlaying(); i++) {
		Frame(16);
	}
	EXPECT_FALSE(demo.IsPlaying());
	EXPECT_EQ(cvarSystem->GetCVarString(key.c_str()), before);
}

TEST_F(MultiViewDemoPlayTest, StreamFaultsStopWithTheirText) {
	const struct {
		const char *name;
		void (*build)(DemoBuilder &b);
		const char *text;
	} cases[] = {
	    {"sequence gap",
	     [](DemoBuilder &b) {
		     b.Init();
		     b.Snapshot(103, 1650);
		     // Raises the builder's count without writing a snapshot, so the next one skips a
		     // sequence number.
		     b.snapshots++;
		     b.Snapshot(106, 1700);
		     b.End();
	     },
	     "invalid MVD"},
	    {"end off by one",
	     [](DemoBuilder &b) {
		     b.Init();
		     b.Snapshots(100);
		     // The argument shifts what the end record states by one against what was really
		     // written.
		     b.End(1);
	     },
	     "MVD end record does not match"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Common().Clear();
		DemoBuilder b;
		c.build(b);
		Put("demos/f.mvd", b);
		// A fault may show up while starting or some frames later. Both are accepted, as long as
		// playback has stopped and the expected text appeared.
		if (Play("f")) {
			for (int i = 0; i < 50 && demo.IsPlaying(); i++) {
				Frame(16);
			}
		}
		EXPECT_FALSE(demo.IsPlaying());
		EXPECT_NE((Common().WarningLines() + Common().Output()).find(c.text), std::string::npos)
			<< Common().WarningLines();
	}
}

// The clock is followed step by step: 5000 ms of real time add 100 ms; at speed 4 they add 4 * 100
// = 400, giving 500; paused frames add nothing; then 10 ms add 4 * 10 = 40, giving 540. The speed
// therefore survives the pause.
TEST_F(MultiViewDemoPlayTest, TheClockStepsAtMost100msTimesTheSpeedAndPauseHoldsIt) {
	// Twenty seconds of demo, so the clock cannot reach the end during the test.
	Put("demos/c.mvd", Basic(20000));
	ASSERT_TRUE(Play("c"));
	Frame(5000);
	EXPECT_DOUBLE_EQ(ClockAfterStart(), 100.0);
	demo.SetPlaybackScale(4.0f);
	Frame(5000);
	EXPECT_DOUBLE_EQ(ClockAfterStart(), 500.0);
	demo.SetPaused(true);
	// Counts taken once the pause is set; the two paused frames must neither release a snapshot
	// nor predict a game frame.
	const size_t applied = gameModule.snapshots.size();
	const int frames = static_cast<int>(gameModule.predictedFrames.size());
	Frame(60000);
	Frame(16);
	EXPECT_DOUBLE_EQ(ClockAfterStart(), 500.0);
	EXPECT_EQ(static_cast<int>(gameModule.predictedFrames.size()), frames);
	EXPECT_EQ(gameModule.snapshots.size(), applied);
	demo.SetPaused(false);
	Frame(10);
	EXPECT_DOUBLE_EQ(ClockAfterStart(), 540.0);
}

// Records are released strictly in file order. The second snapshot is read, found not yet due at
// 2600 and kept as the pending record, so the metadata behind it waits too although it has no game
// time of its own.
TEST_F(MultiViewDemoPlayTest, APendingTimedRecordHoldsBackEverythingBehindIt) {
	DemoBuilder b;
	b.Init();
	b.Snapshot(103, 1650);
	b.Snapshot(160, 2600);
	b.Record(MVD_RECORD_METADATA, 1, 0, {0, 0, 0, 0});
	b.End();
	Put("demos/p.mvd", b);
	ASSERT_TRUE(Play("p"));
	Frame(60);
	// The list holds sequence numbers: snapshot 1 was applied and snapshot 2 was not.
	EXPECT_EQ(gameModule.snapshots, std::vector<int>({1}));
	EXPECT_TRUE(Access::PendingValid(demo));
	EXPECT_EQ(Access::Pending(demo).type, MVD_RECORD_SNAPSHOT);
	// Paused: records already due still go, but the clock stands.
	Access::PlayClockMS(demo) = 2600;
	// The clock has been put exactly on the pending snapshot's time, so it is due although the
	// pause lets no time pass.
	demo.SetPaused(true);
	const int frames = static_cast<int>(gameModule.predictedFrames.size());
	Frame(16);
	EXPECT_EQ(gameModule.snapshots, std::vector<int>({1, 2}));
	EXPECT_EQ(static_cast<int>(gameModule.predictedFrames.size()), frames);
}

// The game module's follow value reaches the demo's own field on a frame. Letting go takes a value
// of -1 together with player input, tried once as a jump and once as an attack.
TEST_F(MultiViewDemoPlayTest, AttackOrJumpLeavesFollowForFreeRoam) {
	DemoBuilder b;
	b.Init();
	b.Snapshot(103, 1650);
	// The far second snapshot keeps the demo running; four frames move the clock by at most 400
	// ms.
	b.Snapshot(400, 6600);
	b.End();
	Put("demos/f.mvd", b);
	ASSERT_TRUE(Play("f"));
	gameModule.follow = 3;
	Frame(130);
	EXPECT_EQ(Access::FollowClientField(demo), 3);
	gameModule.follow = -1;
	usercmds.next.upmove = 127;
	Frame(130);
	EXPECT_EQ(Access::FollowClientField(demo), -1);
	// The jump is released first, so the next follow target is taken up without input working
	// against it.
	usercmds.next = usercmd_t{};
	gameModule.follow = 5;
	Frame(130);
	EXPECT_EQ(Access::FollowClientField(demo), 5);
	gameModule.follow = -1;
	usercmds.next.buttons = 1;
	Frame(130);
	EXPECT_EQ(Access::FollowClientField(demo), -1);
}

// Two separate caps keep a single playback frame from running without bound: one on the records it
// releases, one on the game frames it predicts.
TEST_F(MultiViewDemoPlayTest, AFrameRunsAtMost64GameFramesAnd4096Records) {
	DemoBuilder b;
	b.Init();
	b.Snapshot(103, 1650);
	for (int i = 0; i < 5000; i++) {
		b.Record(MVD_RECORD_METADATA, 1, 0, {0, 0, 0, 0});
	}
	// A last snapshot 5 s on keeps the demo going while the clock runs ahead.
	b.Snapshot(103 + 64 * 5, 1650 + 5000);
	b.End();
	Put("demos/l.mvd", b);
	ASSERT_TRUE(Play("l")) << Common().WarningLines();
	Frame(50);
	// Initialization records do not count towards the cap. The frame releases the first snapshot
	// and 4095 of the 5000 metadata records; the other 905 wait for the next frame.
	EXPECT_EQ(Access::RecordCount(demo), Access::InitRecordCount(demo) + 4096);
	// A clock far ahead of the last snapshot asks for many frames; one playback frame runs 64.
	Access::PlayClockMS(demo) = 1650 + 3000;
	gameModule.predictedFrames.clear();
	demo.SetPaused(true);
	demo.SetPaused(false);
	// Adds no time of its own, so the game frames come from the clock set above. Three seconds at
	// 60 Hz would ask for about 180, and 64 are run.
	Frame(0);
	EXPECT_EQ(gameModule.predictedFrames.size(), 64u);
}

// The arguments run version, frame, time, route, client, instance, payload. The game module should
// see route, client and payload, with an instance byte in between for route 2 alone.
TEST_F(MultiViewDemoPlayTest, Version2ReliablesOfClientRoutesLoseTheirInstanceByte) {
	DemoBuilder b;
	b.Init();
	b.Reliable(2, 101, 1610, 0, 3, -1, {0xAA, 0xBB});
	b.Reliable(2, 101, 1610, 1, -1, -1, {0xCC});
	b.Reliable(2, 101, 1610, 2, -1, 4, {0xDD});
	// Version 1 of the same route must come out in the same form as version 2, so the game module
	// need not know which version was recorded.
	b.Reliable(1, 101, 1610, 0, 2, 0, {0xEE});
	b.Snapshot(103, 1650);
	b.End();
	Put("demos/r.mvd", b);
	ASSERT_TRUE(Play("r"));
	Frame(100);
	ASSERT_EQ(gameModule.reliableMessages.size(), 4u);
	EXPECT_EQ(gameModule.reliableMessages[0], Bytes({0, 3, 0xAA, 0xBB}));
	// A client of -1 travels as the single byte 0xFF.
	EXPECT_EQ(gameModule.reliableMessages[1], Bytes({1, 0xFF, 0xCC}));
	// Route 2 keeps its instance, so the 4 stands between client and payload.
	EXPECT_EQ(gameModule.reliableMessages[2], Bytes({2, 0xFF, 4, 0xDD}));
	EXPECT_EQ(gameModule.reliableMessages[3], Bytes({0, 2, 0xEE}));
}

// A recording from the independent Python writer (the fuzzer's seed) plays to its clean end.
TEST_F(MultiViewDemoPlayTest, AFileFromThePythonWriterPlaysToItsEnd) {
	ScopedTempDir dir("mvd-seed");
	const CommandResult made =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/mvd/mvd_writer.py", {dir.Path(), "good"});
	// Checked first, with the script's output in the message, so a Python failure is not mistaken
	// for a playback failure.
	ASSERT_EQ(made.status, 0) << made.out;
	fs.AddFile("demos/good.mvd", ReadFileBytes(dir.Path() + "/good.mvd"));
	ASSERT_TRUE(Play("good")) << Common().WarningLines();
	// A complaint about the index would be a mere warning and playback would go on, so its absence
	// is checked explicitly.
	EXPECT_EQ(Common().WarningLines().find("timeline index"), std::string::npos) << Common().WarningLines();
	EXPECT_EQ(Access::Keyframes(demo).Num(), 3);
	EXPECT_GT(Access::Markers(demo).Num(), 0);
	// The speed is set here through the cvar instead of SetPlaybackScale. At 16 times, a 16 ms
	// frame moves the clock 256 ms, so the loop covers up to 512 s of demo.
	cvarSystem->SetCVarFloat("mvd_scale", 16.0f);
	for (int i = 0; i < 2000 && demo.IsPlaying(); i++) {
		Frame(16);
	}
	EXPECT_NE(Common().Output().find("MVD note at "), std::string::npos);
	EXPECT_NE(Common().Output().find("(complete)"), std::string::npos) << Common().WarningLines();
}

// Keeps the command lines that ask for a game-module reload; nothing is reloaded.
class ReloadRecorder : public ForwardingCmdSystem {
public:
	void SetupReloadGameModule(const kaCmdArgs &args) override {
		std::string line;
		for (int i = 0; i < args.Argc(); i++) {
			// A space goes before each argument but the first, giving "playMVD match" without a
			// trailing blank.
			line += (i > 0 ? " " : "") + std::string(args.Argv(i));
		}
		reloads.push_back(line);
	}
	std::vector<std::string> reloads;
};

// With another module active, the command must not play but set the next module and ask for a
// reload that carries the play command along. With the multiplayer module active it plays
// directly.
TEST_F(MultiViewDemoPlayTest, AnotherModuleReloadsIntoTheMultiplayerOneAndPlaysThere) {
	ReloadRecorder recorder;
	kaCmdSystem *const savedCmd = cmdSystem;
	// The global now points at a local object, so it must be put back before this function ends.
	cmdSystem = &recorder;
	cvarSystem->SetCVarString("com_activeGameModule", "game_sp");
	kaCmdArgs bare;
	bare.AppendArg("playMVD");
	// Without a demo name the usage is printed and no reload requested, which is why a single
	// reload is counted below.
	kaMultiViewDemo::Play_f(bare);
	kaCmdArgs args;
	args.AppendArg("playNetDemo");
	args.AppendArg("match");
	kaMultiViewDemo::Play_f(args);
	// Restored before the first ASSERT, because a failing ASSERT returns at once and would leave
	// the global pointing at a destroyed object.
	cmdSystem = savedCmd;
	EXPECT_NE(Common().Output().find("usage: playMVD <demo>"), std::string::npos) << Common().Output();
	ASSERT_EQ(recorder.reloads.size(), 1u);
	// The command came in as playNetDemo, yet the reload line says playMVD: the line is built anew
	// from the demo name, not copied.
	EXPECT_EQ(recorder.reloads[0], "playMVD match");
	EXPECT_STREQ(cvarSystem->GetCVarString("com_nextGameModule"), "game_mp");
	EXPECT_FALSE(demo.IsPlaying());

	// The multiplayer module, named in any case, plays at once.
	cvarSystem->SetCVarString("com_activeGameModule", "GAME_MP");
	Put("demos/match.mvd", Basic(200));
	kaMultiViewDemo::Play_f(args);
	EXPECT_TRUE(demo.IsPlaying()) << Common().WarningLines();
	// The reload path above set this cvar; it is emptied so that it does not linger after the
	// test.
	cvarSystem->SetCVarString("com_nextGameModule", "");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
