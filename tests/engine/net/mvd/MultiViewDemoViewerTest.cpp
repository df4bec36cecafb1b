// The viewer of a playing multi-view demo: finding and following players, automatic tracking, the
// marker list, the status report and the playback commands' arguments.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MvdPlayTestAccess.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Access = MultiViewDemoPlayTestAccess;

// A game that shows a roster of player names and records the follow requests it is given.
class ViewerGame : public RecordingGame {
public:
	// The pointer leads into `users`, so it holds only until the next SetPlayers. A slot without
	// an entry gives null, which is how these tests express an empty slot.
	const kaDict *ReadUserInfo(int slot) override {
		const auto found = users.find(slot);
		return found != users.end() ? &found->second : nullptr;
	}
	int GetMVDFollowClient() override { return following; }
	// The request is recorded before `refuse` is looked at, so a refused slot still shows up in
	// `requests` while `following` keeps its old value.
	bool SetMVDFollowClient(int slot) override {
		requests.push_back(slot);
		if (refuse) {
			return false;
		}
		// Next (-2) and previous (-3) land on fixed slots, 4 and 2, so a test can tell the game's
		// answer from the request. Anything else, -1 for free roam included, is stored as given.
		following = slot == -2 ? 4 : slot == -3 ? 2 : slot;
		return true;
	}
	// Replaces the whole roster rather than adding to it.
	void SetPlayers(const std::map<int, std::string> &names) {
		users.clear();
		for (const auto &entry : names) {
			users[entry.first].Set("ui_name", entry.second.c_str());
		}
	}

	std::map<int, kaDict> users;
	// Grows over all calls; a test that compares it exactly must clear it first.
	std::vector<int> requests;
	int following = -1;
	bool refuse = false;
};

// The fixed client and values reappear in the text the marker list prints, so changing them here
// breaks the expected lines in the marker test.
velmor_mvd::Marker MakeMarker(int time, int kind, const char *text) {
	velmor_mvd::Marker marker;
	marker.time = time;
	marker.kind = kind;
	marker.client = 3;
	marker.value0 = 10;
	marker.value1 = -1;
	std::strncpy(marker.text, text, sizeof(marker.text) - 1);
	return marker;
}

// Puts the shared demo object straight into playing mode without opening a file, so the viewer's
// commands can run against a made-up roster, header and marker list. Since that object is static
// and outlives each test, whatever a test writes through Access has to be undone in TearDown.
class MultiViewDemoViewerTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Camera preferences, not cheats: the viewer must be able to change them in a multiplayer demo.
		cvarSystem->SetCVarInteger("demo_autoTrack", 0, CVAR_GAME | CVAR_NOCHEAT);
		cvarSystem->SetCVarString("demo_autoTrackTeam", "any", CVAR_GAME | CVAR_NOCHEAT);
		// The names are picked to collide: "007x" contains a slot number, "Agent 32" contains a
		// number just past the last slot, and slot 3 reads "Rook" once its colours are gone, which
		// is also the start of "Rookie".
		game.SetPlayers({{7, "  ^2Seven  "}, {31, "Last"}, {9, "007x"}, {12, "Agent 32"}, {2, "Rookie"},
		                 {3, "^1Ro^2ok"}});
		Access::Mode(demo) = kaMultiViewDemo::MODE_PLAYING;
		Access::Path(demo) = "demos/match.mvd";
	}
	void TearDown() override {
		Access::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
		demo.Clear();
	}

	// The output is cleared just before the call, so the result holds only what this command
	// printed. It also stays in Common() afterwards for further checks. The first word of `line`
	// is the command name that usage texts repeat.
	std::string Run(void (*command)(const kaCmdArgs &), const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		Common().Clear();
		command(args);
		return Common().Output();
	}

	// Members are built in this order and destroyed in reverse, so the console systems exist
	// before the game and outlast it.
	ScopedConsoleSystems console;
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	ViewerGame game;
};

// A number from 0 to 31 is taken as a slot before names are tried: "007" gives 7 although "007x"
// contains it. Otherwise an exact name wins, then a name containing the text if it is the only
// one. Text that is empty, or empty once its colours are removed, matches nobody.
TEST_F(MultiViewDemoViewerTest, TextsNameSlotsOrPlayers) {
	struct Case {
		const char *text;
		int slot;
	} cases[] = {
	    {"007", 7},      {"7", 7},          {"31", 31},      {"00031", 31},
	    {"5", -1},       // a slot number without a player
	    {"007x", 9},     {"32", 12},        // too large for a slot: a name
	    {"rook", 3},     {"^3ROOK", 3},     // exact, without colours or case, beats Rookie first
	    {"rooki", 2},    {"even", 7},       {"nobody", -1},  {"", -1}, {"^1", -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(demo.FindFollowClient(c.text), c.slot);
	}
	EXPECT_EQ(demo.FindFollowClient(nullptr), -1);
	game.SetPlayers({{4, "Rookie"}, {6, "Rooker"}});
	// Both names contain "rook" and neither equals it, so the answer is -2 for ambiguous. The same
	// number means "next player" when it is sent to the game as a follow request.
	EXPECT_EQ(demo.FindFollowClient("rook"), -2);

	kaStr name = "junk";
	game.SetPlayers({{7, "  ^2Seven  "}, {8, "^1  "}});
	EXPECT_TRUE(demo.CopyFollowName(7, name));
	EXPECT_STREQ(name.c_str(), "Seven");
	// Slot 8's name is only a colour code and spaces, so nothing is left to copy, and 32 is past
	// the last slot. After these failures `name` no longer holds "Seven".
	EXPECT_FALSE(demo.CopyFollowName(8, name));
	EXPECT_FALSE(demo.CopyFollowName(32, name));
	EXPECT_STREQ(name.c_str(), "");

	// Slot 7 still has a player at this point, so the -1 comes from the mode alone.
	Access::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
	EXPECT_EQ(demo.FindFollowClient("007"), -1);
}

// An ambiguous or unknown name never reaches the game, so its row expects no requests. A refused
// slot does reach it, but the demo's own follow field stays at -1. Next and previous print nothing
// and store the slot the game settled on, 4 or 2, not the request code.
TEST_F(MultiViewDemoViewerTest, FollowCommandReportsWhatItFollows) {
	struct Case {
		const char *line;
		bool refuse;
		const char *output;
		std::vector<int> requests;
		int followClient;
	} cases[] = {
	    {"mvdFollow 007", false, "MVD_FOLLOW client=7 name=\"Seven\"\n", {7}, 7},
	    {"mvdFollow Agent 32", false, "MVD_FOLLOW client=12 name=\"Agent 32\"\n", {12}, 12},
	    {"mvdFollow roo", false, "MVD_FOLLOW ambiguous target=\"roo\": more than one player name contains it\n", {}, -1},
	    {"mvdFollow nobody", false, "MVD_FOLLOW unavailable target=\"nobody\"\n", {}, -1},
	    {"mvdFollow 31", true, "MVD_FOLLOW unavailable target=\"31\"\n", {31}, -1},
	    {"mvdFollow", false, "", {-2}, 4},
	    {"mvdFollow NEXT", false, "", {-2}, 4},
	    {"mvdFollow prev", false, "", {-3}, 2},
	    {"mvdFollow free", false, "", {-1}, -1},
	    {"mvdFollowNext", false, "", {-2}, 4},
	    {"mvdFollowPrev", false, "", {-3}, 2},
	    {"mvdFreeRoam", false, "", {-1}, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		game.requests.clear();
		game.refuse = c.refuse;
		// Reset for each row, because a slot left by an earlier row would hide a command that
		// failed to store its own. The game's `following` is not reset: it is still 12 when the
		// refused row expects -1 here.
		Access::FollowClientField(demo) = -1;
		Access::ForceFrame(demo) = false;
		kaCmdArgs args;
		args.TokenizeString(c.line, false);
		// Tokenized here only to pick the handler; Run tokenizes the line again for the command
		// itself.
		const std::string name = args.Argv(0);
		auto command = name == "mvdFollowNext"   ? kaMultiViewDemo::FollowNext_f
		               : name == "mvdFollowPrev" ? kaMultiViewDemo::FollowPrev_f
		               : name == "mvdFreeRoam"   ? kaMultiViewDemo::FreeRoam_f
		                                         : kaMultiViewDemo::Follow_f;
		EXPECT_EQ(Run(command, c.line), c.output);
		EXPECT_EQ(game.requests, c.requests);
		EXPECT_EQ(Access::FollowClientField(demo), c.followClient);
		// A new frame is forced only when a request went out and the game accepted it: false for
		// "roo" (no request) and "31" (refused), true for "free".
		EXPECT_EQ(Access::ForceFrame(demo), !c.requests.empty() && !c.refuse);
	}
}

// The first manual choice sets the cvar to 0 and prints the line. The following choices find it
// already 0 and stay silent, so the exact comparison allows a single message.
TEST_F(MultiViewDemoViewerTest, AManualChoiceSwitchesAutoTrackingOffOnce) {
	cvarSystem->SetCVarInteger("demo_autoTrack", 2);
	Common().Clear();
	EXPECT_TRUE(demo.FollowClient(7));
	EXPECT_TRUE(demo.FollowClient(31));
	demo.FreeRoam();
	const std::string output = Common().Output();
	EXPECT_EQ(output, "MVD auto-tracking off\n");
	EXPECT_EQ(cvarSystem->GetCVarInteger("demo_autoTrack"), 0);
	EXPECT_FALSE(demo.FollowClient(32));
	EXPECT_FALSE(demo.FollowClient(5)); // no player there
}

// Words match without regard to case, and the team is stored as typed. With "killer blue" the mode
// stays 0, so both words must be checked before either cvar is written. Leaving out the team keeps
// the stored one.
TEST_F(MultiViewDemoViewerTest, AutoTrackCommandSetsModeAndTeam) {
	struct Case {
		const char *line;
		const char *output;
		int mode;
		const char *team;
	} cases[] = {
	    {"mvdAutoTrack killer", "MVD_AUTOTRACK mode=killer team=marine\n", 1, "marine"},
	    {"mvdAutoTrack ACTION KRAVOK", "MVD_AUTOTRACK mode=action team=KRAVOK\n", 2, "KRAVOK"},
	    {"mvdAutoTrack off any", "MVD_AUTOTRACK mode=off team=any\n", 0, "any"},
	    {"mvdAutoTrack killer blue", "usage: mvdAutoTrack [off|killer|action] [any|marine|kravok]\n", 0, "marine"},
	    {"mvdAutoTrack fast", "usage: mvdAutoTrack [off|killer|action] [any|marine|kravok]\n", 0, "marine"},
	    {"mvdAutoTrack", "MVD_AUTOTRACK mode=off team=marine\n", 0, "marine"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		// Every row starts from off and marine, so an expected "marine" means the command left the
		// team alone.
		cvarSystem->SetCVarInteger("demo_autoTrack", 0);
		cvarSystem->SetCVarString("demo_autoTrackTeam", "marine");
		EXPECT_EQ(Run(kaMultiViewDemo::AutoTrack_f, c.line), c.output);
		EXPECT_EQ(cvarSystem->GetCVarInteger("demo_autoTrack"), c.mode);
		EXPECT_STREQ(cvarSystem->GetCVarString("demo_autoTrackTeam"), c.team);
	}
	// An empty team word means any team; a stored mode out of range is shown clamped.
	kaCmdArgs args;
	args.AppendArg("mvdAutoTrack");
	args.AppendArg("killer");
	// A truly empty argument, which differs from a missing one: a missing team keeps the stored
	// value.
	args.AppendArg("");
	kaMultiViewDemo::AutoTrack_f(args);
	EXPECT_STREQ(cvarSystem->GetCVarString("demo_autoTrackTeam"), "any");
	cvarSystem->SetCVarInteger("demo_autoTrack", 9);
	EXPECT_EQ(Run(kaMultiViewDemo::AutoTrack_f, "mvdAutoTrack"), "MVD_AUTOTRACK mode=action team=any\n");
}

TEST_F(MultiViewDemoViewerTest, MarkersOfOneKindAreListedAndAllCounted) {
	// Marker times are absolute game times and the list prints them relative to this start: 84500
	// - 1000 = 83500 ms, shown as 1:23.
	Access::Header(demo).startGameTime = 1000;
	Access::Markers(demo).Append(MakeMarker(1000 + 83500, 8, "first note"));
	Access::Markers(demo).Append(MakeMarker(1000 + 90000, 5, "a kill"));
	Access::Markers(demo).Append(MakeMarker(1000 + 125000, 8, "second"));
	Access::Keyframes(demo).Append({2000, 64, 1});
	// Filtering keeps each marker's index in the full list, hence 0 and 2, and `total` still
	// counts the kill that was left out.
	EXPECT_EQ(Run(kaMultiViewDemo::Markers_f, "mvdMarkers NOTE"),
	          "MVD_MARKER index=0 time=83500 (1:23) kind=note client=3 value0=10 value1=-1 text=\"first note\"\n"
	          "MVD_MARKER index=2 time=125000 (2:05) kind=note client=3 value0=10 value1=-1 text=\"second\"\n"
	          "MVD_MARKERS listed=2 total=3 keyframes=1\n");
	const std::string all = Run(kaMultiViewDemo::Markers_f, "mvdMarkers any");
	EXPECT_NE(all.find("MVD_MARKERS listed=3 total=3 keyframes=1\n"), std::string::npos);
	EXPECT_EQ(Run(kaMultiViewDemo::Markers_f, "mvdMarkers"), all);
}

TEST_F(MultiViewDemoViewerTest, BadArgumentsPrintTheUsageWithTheCommandAsTyped) {
	const char *const markerKinds = "phase|round|pause|score|kill|flag|powerup|note";
	struct Case {
		void (*command)(const kaCmdArgs &);
		const char *line;
		std::string output;
	} cases[] = {
	    {kaMultiViewDemo::Pause_f, "mvdPause 1 0", "usage: mvdPause [0|1]\n"},
	    {kaMultiViewDemo::Speed_f, "mvdSpeed 1 2", "usage: mvdSpeed <0.05-16>\n"},
	    {kaMultiViewDemo::Speed_f, "mvdSpeed fast", "usage: mvdSpeed <0.05-16>\n"},
	    {kaMultiViewDemo::Seek_f, "MVDSEEK", "usage: MVDSEEK <seconds>\n"},
	    {kaMultiViewDemo::Seek_f, "mvdSeek 1 2", "usage: mvdSeek <seconds>\n"},
	    {kaMultiViewDemo::Skip_f, "mvdSkip ten", "usage: mvdSkip <seconds>\n"},
	    {kaMultiViewDemo::Skip_f, "mvdSkip nan", "usage: mvdSkip <seconds>\n"},
	    {kaMultiViewDemo::Step_f, "mvdStep 1 2", "usage: mvdStep [frames]\n"},
	    {kaMultiViewDemo::Step_f, "mvdStep 1.5", "usage: mvdStep [frames]\n"},
	    {kaMultiViewDemo::Markers_f, "mvdMarkers bogus", std::string("usage: mvdMarkers [") + markerKinds + "]\n"},
	    {kaMultiViewDemo::Marker_f, "mvdMarker sideways", std::string("usage: mvdMarker next|prev [") + markerKinds + "]\n"},
	    {kaMultiViewDemo::Marker_f, "mvdMarker next bogus", std::string("usage: mvdMarker next|prev [") + markerKinds + "]\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EQ(Run(c.command, c.line), c.output);
		// A rejected seek, skip, step or marker jump must not leave a seek running.
		EXPECT_FALSE(Access::Seeking(demo));
	}
}

// Speeds are held to 0.05-16, and without an argument the command reports the speed in force.
TEST_F(MultiViewDemoViewerTest, SpeedIsClampedAndSkipsStopADayAway) {
	EXPECT_EQ(Run(kaMultiViewDemo::Speed_f, "mvdSpeed 100"), "MVD playback speed: 16.00x\n");
	EXPECT_EQ(Run(kaMultiViewDemo::Speed_f, "mvdSpeed"), "MVD playback speed: 16.00x\n");
	EXPECT_EQ(Run(kaMultiViewDemo::Speed_f, "mvdSpeed 0"), "MVD playback speed: 0.05x\n");

	// A demo longer than a day, watched from its first second.
	Access::Header(demo).startGameTime = 0;
	// The end must lie beyond a day, or the clamp to the demo's end would hide the clamp on the
	// skip. 99999 s is 99999000 ms, cut to 86400000, so the target is 86401000.
	Access::EndTimeMS(demo) = 100000000;
	Access::PlayClockMS(demo) = 1000.0;
	Run(kaMultiViewDemo::Skip_f, "mvdSkip 99999");
	EXPECT_TRUE(Access::Seeking(demo));
	EXPECT_EQ(Access::SeekTargetMS(demo), 1000 + 86400000);

	// Backwards from the start: the day's clamp, then the demo's start.
	Access::Seeking(demo) = false;
	// The skip is cut to -86400000 ms, which is still before the start, so the target becomes 0. A
	// seek begins even though the clock is already there.
	Access::PlayClockMS(demo) = 0.0;
	Run(kaMultiViewDemo::Skip_f, "mvdSkip -99999");
	EXPECT_TRUE(Access::Seeking(demo));
	EXPECT_EQ(Access::SeekTargetMS(demo), 0);
}

// Status_f is absent from the table because it answers in any mode.
TEST_F(MultiViewDemoViewerTest, CommandsNeedAPlayingDemo) {
	Access::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
	void (*const commands[])(const kaCmdArgs &) = {
	    kaMultiViewDemo::Pause_f,        kaMultiViewDemo::Speed_f,    kaMultiViewDemo::Seek_f,
	    kaMultiViewDemo::Skip_f,         kaMultiViewDemo::Step_f,     kaMultiViewDemo::FollowNext_f,
	    kaMultiViewDemo::FollowPrev_f,   kaMultiViewDemo::Follow_f,   kaMultiViewDemo::FreeRoam_f,
	    kaMultiViewDemo::Markers_f,      kaMultiViewDemo::Marker_f,   kaMultiViewDemo::AutoTrack_f,
	};
	for (auto command : commands) {
		// The argument 1 is no marker kind or tracking mode, yet no usage appears: the playing
		// check comes before the arguments are parsed.
		EXPECT_EQ(Run(command, "cmd 1"), "No MVD is playing\n");
	}
	EXPECT_TRUE(game.requests.empty());
}

// Without the game module's tracking cvars there is nothing to track, even while playing.
TEST_F(LibTest, AutoTrackingNeedsTheGameModulesCVars) {
	// Built on LibTest rather than the viewer fixture, whose SetUp would create the two tracking
	// cvars.
	ScopedConsoleSystems console;
	kaCVar::RegisterStaticVars();
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	Access::Mode(demo) = kaMultiViewDemo::MODE_PLAYING;
	kaCmdArgs args;
	args.TokenizeString("mvdAutoTrack killer", false);
	Common().Clear();
	kaMultiViewDemo::AutoTrack_f(args);
	Access::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
	demo.Clear();
	// Read after Clear, so this also requires that Clear prints nothing.
	EXPECT_EQ(Common().Output(), "No MVD is playing\n");
	// The command must not create the cvar as a side effect.
	EXPECT_EQ(cvarSystem->Find("demo_autoTrack"), nullptr);
}

TEST_F(MultiViewDemoViewerTest, StatusReportsPlaybackRecordingAndTheLastResult) {
	asyncServerTest::ScopedServerClock clock(50000);
	serverMVDRecordingResult_t saved;
	// The demo object is shared between tests, so an earlier recording result is kept here and put
	// back at the end.
	const bool hadResult = demo.CopyRecordingResult(saved);
	Access::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
	// Searching backwards from position 0 can match only at the very start, so this is a prefix
	// test. A last-result line may follow, depending on what ran before.
	EXPECT_EQ(Run(kaMultiViewDemo::Status_f, "mvdStatus").rfind(
	              "MVD_STATUS playing=0 paused=0 seeking=0 time=0 duration=0 follow=-1\n", 0),
	          0u);

	Access::Mode(demo) = kaMultiViewDemo::MODE_RECORDING;
	Access::Path(demo) = "demos/live.mvd";
	Access::SnapshotCount(demo) = 4;
	Access::ReliableCount(demo) = 5;
	Access::RecordCount(demo) = 12;
	// The null final path is printed as an empty string.
	demo.SetRecordingResult(MVD_RESULT_PENDING, MVD_REASON_NONE, nullptr, "demos/live.mvd.part");
	EXPECT_EQ(Run(kaMultiViewDemo::Status_f, "mvdStatus"),
	          "MVD_STATUS playing=0 paused=0 seeking=0 time=0 duration=0 follow=-1\n"
	          "MVD_RECORDING path=\"demos/live.mvd\" staged=\"\" bytes=0 elapsed=50000 snapshots=4 reliable=5 "
	          "records=12\n"
	          "MVD_RECORDING_BUDGET libraryBytes=0\n"
	          "MVD_LAST_RESULT state=pending reason=0 final=\"\" partial=\"demos/live.mvd.part\"\n");

	Access::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
	// A state without a name prints as "unknown", while the reason is always shown as its number.
	demo.SetRecordingResult(7, 9, "a", "b");
	EXPECT_NE(Run(kaMultiViewDemo::Status_f, "mvdStatus").find("MVD_LAST_RESULT state=unknown reason=9 final=\"a\" "
	                                                           "partial=\"b\"\n"),
	          std::string::npos);

	// While playing, the camera's answer comes from the game.
	Access::Mode(demo) = kaMultiViewDemo::MODE_PLAYING;
	// Set directly in the game without going through FollowClient, so follow=7 can only come from
	// asking the game.
	game.following = 7;
	EXPECT_NE(Run(kaMultiViewDemo::Status_f, "mvdStatus").find("MVD_STATUS playing=1 "), std::string::npos);
	EXPECT_NE(Common().Output().find(" follow=7\n"), std::string::npos);
	if (hadResult) {
		demo.SetRecordingResult(saved.state, saved.reason, saved.finalPath, saved.stagedPath);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
