// A second dedicated server plays what the first recorded, and files an independent writer crafted:
// seeking, notes, refusals and stops, inspection, and the recovery of a killed recording.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "apps/MVDMatch.h"
#include "engine/cvars/CVar.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LoopbackTestClient.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;
using Client = kaLoopbackTestClient;

// The value of key=<number> in the last line of out that starts with prefix; -1 when missing.
int LastField(const std::string &out, const std::string &prefix, const std::string &key) {
	// The output grows with each command, so the search runs from the back to find the newest
	// status.
	const size_t line = out.rfind(prefix);
	if (line == std::string::npos) {
		return -1;
	}
	// The newest line may not have its newline yet; the text then runs to the end of the output.
	const size_t end = out.find('\n', line);
	const std::string text = out.substr(line, end == std::string::npos ? std::string::npos : end - line);
	// The leading space keeps a key from matching the tail of a longer one. The + 2 skips that
	// space and the equals sign: for " time=1500" the number starts at + 6, and atoi stops at the
	// first character that is no digit.
	const size_t at = text.find(" " + key + "=");
	return at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size() + 2);
}

// How far apart, across the floor, two places "getviewpos" printed are; -1 when either is not one.
float Distance(const std::string &a, const std::string &b) {
	float ax = 0, ay = 0, az = 0, ayaw = 0;
	float bx = 0, by = 0, bz = 0, byaw = 0;
	// All four numbers must parse, so an empty or foreign line gives -1 and not a distance from
	// the origin. Height and yaw are read just for this check.
	if (sscanf(a.c_str(), "%f %f %f yaw %f", &ax, &ay, &az, &ayaw) != 4 ||
	    sscanf(b.c_str(), "%f %f %f yaw %f", &bx, &by, &bz, &byaw) != 4) {
		return -1.0f;
	}
	return std::hypot(ax - bx, ay - by);
}

// Hashes in a Python child process. The result keeps the newline that print adds, so a good one
// has 64 digits and 65 characters.
std::string Sha256(const std::string &path) {
	return RunPython("import hashlib, sys\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())", {path})
	    .out;
}

// Holds the helpers that start a playing server, fill its demos folder and poll its status.
// Recording and playback use separate save folders, so a player sees a recording only after a test
// copies it over or starts the player on the recording's own folder.
class NetMVDPlaybackProcessTest : public ::testing::Test {
public:
	// Once for the suite, before any loopback client exists: the client's channel copies through
	// the library's processor.
	static void SetUpTestSuite() { LibTest::SetUpTestSuite(); }

protected:
	// The console members below are built anew for each test, so the variables are registered
	// again each time.
	void SetUp() override { kaCVar::RegisterStaticVars(); }

	// velmor-ded with no map on savePath; extra arguments come last.
	void StartPlayer(DedServer &player, const std::string &savePath, const std::vector<std::string> &extra) {
		// A free port of its own lets the player run beside a recording server.
		std::vector<std::string> args = {"+set", "fs_basepath", demoPath, "+set", "fs_savepath", savePath,
		                                 "+set", "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort())};
		args.insert(args.end(), extra.begin(), extra.end());
		// A failed assertion leaves just this helper, so callers wrap it in
		// ASSERT_NO_FATAL_FAILURE to stop the test too.
		ASSERT_TRUE(player.Start(args));
	}

	// Asks for the status until its field key satisfies done; false when the guard ran out.
	template <typename Done>
	bool StatusUntil(DedServer &player, const std::string &key, Done done) {
		// Two minutes, so that a slow machine does not fail the test while a hung server still
		// ends it.
		const int deadline = Client::Now() + 120000;
		while (Client::Now() < deadline) {
			if (!player.Run("mvdStatus")) {
				return false;
			}
			// A missing field arrives here as -1, so done must not accept -1. On success the
			// accepted status is the newest one in player.out, and callers read its other fields
			// with LastField without asking again.
			if (done(LastField(player.out, "MVD_STATUS", key))) {
				return true;
			}
			player.ReadFor(50);
		}
		return false;
	}

	// Writes the named cases of the independent writer into the player's demos folder.
	void Craft(const std::string &savePath, const std::vector<std::string> &cases, const std::string &content) {
		// content is the checksum the files will carry. A player refuses to play a file whose
		// checksum differs from its own unless mvd_enforceContent is 0.
		std::vector<std::string> args = {"--content", content, savePath + "/basevlq/demos"};
		args.insert(args.end(), cases.begin(), cases.end());
		const CommandResult run = RunPythonFile(mvdFixtures + "/mvd_writer.py", args);
		ASSERT_EQ(run.status, 0) << run.out;
	}

	// The player's current content checksum, from its refusal of a file carrying another one.
	std::string LearnContent(DedServer &player, const std::string &savePath) {
		// A file stamped "0" provokes the refusal, which names the checksum the player expects.
		Craft(savePath, {"content"}, "0");
		EXPECT_TRUE(player.Run("playMVD content")) << player.out;
		const std::string mark = "differs from the current content ";
		const size_t at = player.out.rfind(mark);
		EXPECT_NE(at, std::string::npos) << player.out;
		// Takes the eight characters after the mark. Without the mark the check above has already
		// failed the test, and "0" merely lets the caller go on.
		return at == std::string::npos ? "0" : player.out.substr(at + mark.size(), 8);
	}

	// Members outlive the servers, which are locals of the test bodies, so the folders are removed
	// after the server objects are gone.
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ScopedTempDir recordDir{"mvd-record"};
	ScopedTempDir playDir{"mvd-play"};
};

// Records two walking clients with two notes, copies the finished file to a second server, then
// seeks, steps and jumps there. View positions printed while recording are the reference for what
// playback shows.
TEST_F(NetMVDPlaybackProcessTest, ARecordedMatchPlaysSeeksAndWalksItsNotes) {
	DedServer ded;
	int port = 0;
	uint32_t declChecksum = 0;
	int frame = 0;
	// The short keyframe interval gives the backward seek below a keyframe to restore.
	ASSERT_NO_FATAL_FAILURE(StartMapServer(ded, port, {"+set", "mvd_keyframeInterval", "1"}, recordDir.Path()));
	ASSERT_TRUE(ded.Run("recordMVD match")) << ded.out;
	ASSERT_NE(ded.out.find("Recording multi-view demo to 'demos/match.mvd'"), std::string::npos) << ded.out;
	std::vector<std::unique_ptr<Client>> clients;
	for (int k = 0; k < 2; k++) {
		Client::reply_t reply;
		Client::connectRequest_t request;
		clients.push_back(JoinAndEnter(ded, port, declChecksum, 0x6301 + k, k == 0 ? "127.0.0.2" : "127.0.0.3",
		                               request, reply));
		ASSERT_TRUE(clients.back());
		// Input starts ahead of the later of the two clients' frames: replies of 100 and 103 give
		// 107.
		frame = std::max(frame, reply.gameFrame + 4);
	}
	const std::string start = ViewPos(ded);
	ASSERT_FALSE(start.empty()) << ded.out;
	// The players walk (slowly: a small move barely beats the friction) and stand before each note,
	// so the place a note marks holds for every snapshot around it and the playback must show
	// exactly that place there.
	PlayMatch(ded, clients, frame, 2000);
	// The last argument false makes the players stand still.
	PlayMatch(ded, clients, frame, 500, false);
	ASSERT_TRUE(ded.Run("mvdMark first")) << ded.out;
	// Read while the players still stand, so it equals the place the note marks.
	const std::string atFirst = ViewPos(ded);
	PlayMatch(ded, clients, frame, 1500);
	PlayMatch(ded, clients, frame, 500, false);
	ASSERT_TRUE(ded.Run("mvdMark second")) << ded.out;
	const std::string atSecond = ViewPos(ded);
	PlayMatch(ded, clients, frame, 800);
	// Both notes lie further along the walk than the start and than each other.
	EXPECT_GT(Distance(start, atFirst), 5.0f) << start << " / " << atFirst;
	// The margin of 5 keeps the two notes apart: if the first lies 40 from the start, the second
	// must lie more than 45 away. Otherwise a jump to the wrong note could pass the position
	// checks.
	EXPECT_GT(Distance(start, atSecond), Distance(start, atFirst) + 5.0f) << atFirst << " / " << atSecond;
	ASSERT_TRUE(ded.Run("stopMVD")) << ded.out;
	ASSERT_NE(ded.out.find("Stopped MVD recording (console command): 'demos/match.mvd'"), std::string::npos)
	    << ded.out;

	const std::string demos = playDir.Path() + "/basevlq/demos";
	// The player has not run yet, so its demos folder does not exist.
	std::filesystem::create_directories(demos);
	std::filesystem::copy_file(recordDir.Path() + "/basevlq/demos/match.mvd", demos + "/match.mvd");
	DedServer player;
	// No lead before a note, so a jump lands on the note itself.
	ASSERT_NO_FATAL_FAILURE(StartPlayer(player, playDir.Path(), {"+set", "mvd_markerLeadMS", "0", "+playMVD", "match"}));
	ASSERT_TRUE(player.WaitFor("Playing multi-view demo 'demos/match.mvd' (format 1.3, protocol 2.42)"))
	    << player.out;
	// Both servers run on the same game data, so no complaint about content may appear.
	EXPECT_EQ(player.out.find("content checksum"), std::string::npos) << player.out;

	// Waits for a time above 0 first, so the later comparison shows that playback moves and not
	// merely that it started.
	ASSERT_TRUE(StatusUntil(player, "time", [](int t) { return t > 0; })) << player.out;
	const int first = LastField(player.out, "MVD_STATUS", "time");
	ASSERT_TRUE(StatusUntil(player, "time", [](int t) { return t >= 2000; })) << player.out;
	EXPECT_GT(LastField(player.out, "MVD_STATUS", "time"), first);
	EXPECT_EQ(LastField(player.out, "MVD_STATUS", "playing"), 1);
	// The five stretches played add up to 2000 + 500 + 1500 + 500 + 800 = 5300, so 4000 leaves
	// room for timing.
	EXPECT_GT(LastField(player.out, "MVD_STATUS", "duration"), 4000) << player.out;

	// At least 2000 here, so the seek to 1.5 s goes backwards.
	const int before = LastField(player.out, "MVD_STATUS", "time");
	ASSERT_TRUE(player.Run("mvdSeek 1.5")) << player.out;
	// Shows that the seek used a keyframe and did not replay from the start.
	ASSERT_TRUE(player.WaitFor("MVD_KEYFRAME restored time=")) << player.out;
	ASSERT_TRUE(StatusUntil(player, "seeking", [](int s) { return s == 0; })) << player.out;
	// Playback runs on after the seek, so the time may already be past 1500, but it must still lie
	// before the point the seek left.
	const int landed = LastField(player.out, "MVD_STATUS", "time");
	EXPECT_GE(landed, 1500) << player.out;
	EXPECT_LT(landed, before) << player.out;

	// A step pauses a running playback; from there each step is one game frame.
	ASSERT_TRUE(player.Run("mvdStep")) << player.out;
	// A step is finished when the seeking field returns to 0, the same as a seek; reading the time
	// earlier could give the old value.
	ASSERT_TRUE(StatusUntil(player, "seeking", [](int s) { return s == 0; })) << player.out;
	EXPECT_EQ(LastField(player.out, "MVD_STATUS", "paused"), 1) << player.out;
	const int stepped = LastField(player.out, "MVD_STATUS", "time");
	EXPECT_GT(stepped, landed) << player.out;
	ASSERT_TRUE(player.Run("mvdStep")) << player.out;
	ASSERT_TRUE(StatusUntil(player, "seeking", [](int s) { return s == 0; })) << player.out;
	EXPECT_EQ(LastField(player.out, "MVD_STATUS", "paused"), 1) << player.out;
	// One frame at 60 Hz is 1000 / 60 = 16 ms in whole numbers, so 1520 would become 1536. This
	// exact sum holds because playback is already paused; the first step started from a running
	// one.
	EXPECT_EQ(LastField(player.out, "MVD_STATUS", "time"), stepped + 16) << player.out;

	ASSERT_TRUE(player.Run("mvdMarkers")) << player.out;
	ExpectInOrder(player.out, {"MVD_MARKER index=0 time=", "kind=note", "text=\"first\"", "MVD_MARKER index=1 time=",
	                           "text=\"second\"", "MVD_MARKERS listed=2 total=2"});
	// Playback is paused near 1.5 s, before the first note, so "next" means index 0.
	ASSERT_TRUE(player.Run("mvdMarker next")) << player.out;
	EXPECT_NE(player.out.rfind("MVD_MARKER index=0 kind=note"), std::string::npos) << player.out;
	EXPECT_NE(player.out.find("text=\"first\"", player.out.rfind("MVD_MARKER index=0 kind=note")),
	          std::string::npos);
	ASSERT_TRUE(StatusUntil(player, "seeking", [](int s) { return s == 0; })) << player.out;
	// Compares the printed text exactly. This needs the lead of 0 set at the start, and players
	// who stood still around the note.
	EXPECT_EQ(ViewPos(player), atFirst) << player.out;
	ASSERT_TRUE(player.Run("mvdMarker next")) << player.out;
	EXPECT_NE(player.out.find("MVD_MARKER index=1 kind=note"), std::string::npos) << player.out;
	ASSERT_TRUE(StatusUntil(player, "seeking", [](int s) { return s == 0; })) << player.out;
	EXPECT_EQ(ViewPos(player), atSecond) << player.out;
	// Past the last note there is no wrap to the first: the command reports none.
	ASSERT_TRUE(player.Run("mvdMarker next")) << player.out;
	EXPECT_NE(player.out.find("MVD_MARKER none"), std::string::npos) << player.out;

	// The speed is clamped: 100 becomes 16.
	ASSERT_TRUE(player.Run("mvdSpeed 100")) << player.out;
	EXPECT_NE(player.out.find("MVD playback speed: 16.00x"), std::string::npos) << player.out;
	// The steps left playback paused, so without this the demo would never reach its end.
	ASSERT_TRUE(player.Run("mvdPause 0")) << player.out;
	EXPECT_NE(player.out.find("MVD playback resumed"), std::string::npos) << player.out;
	ASSERT_TRUE(player.WaitFor("Stopped MVD playback of 'demos/match.mvd' (complete)")) << player.out;
	// A stop for an error has this wording, while a demo that ends normally reports "(complete)".
	EXPECT_EQ(player.out.find("MVD playback stopped:"), std::string::npos) << player.out;
}

// One player goes through all the cases in turn, so each must leave it idle for the next, and each
// check must ignore the output of earlier ones.
TEST_F(NetMVDPlaybackProcessTest, CraftedFilesAreRefusedStoppedOrPlayed) {
	DedServer player;
	ASSERT_NO_FATAL_FAILURE(StartPlayer(player, playDir.Path(), {}));
	ASSERT_TRUE(player.WaitFor("--- Common Initialization Complete ---")) << player.out;
	// The files need the player's own checksum. With another one they would be refused for their
	// content before the fault under test is met.
	const std::string content = LearnContent(player, playDir.Path());

	// The last expected text is the one the loop waits for, so it must be the final message of its
	// case.
	struct Case {
		const char *name;
		std::vector<std::string> expected; // in order, after the play command
		// FAST plays at 16x; SEEKS_TO_END replays quickly to a second before the end.
		enum { REFUSED, PLAYS, FAST, SEEKS_TO_END } run;
	};
	const std::vector<Case> cases = {
	    {"no_init", {"Cannot play 'demos/no_init.mvd': MVD ended before initialization completed"}, Case::REFUSED},
	    {"snapshot_first", {"Cannot play 'demos/snapshot_first.mvd': MVD stream began before initialization completed"},
	     Case::REFUSED},
	    {"legacy42", {"Stopped MVD playback of 'demos/legacy42.mvd' (complete)"}, Case::SEEKS_TO_END},
	    {"legacy43", {"Legacy MVD game API 43 is incompatible with this game module API 61"}, Case::REFUSED},
	    {"rate", {"MVD simulation rate 30 Hz is incompatible with the current 60 Hz"}, Case::REFUSED},
	    {"content",
	     {"differs from the current content " + content + "; set mvd_enforceContent 0 to override"},
	     Case::REFUSED},
	    // Its end record counts fewer snapshots than the last sequence, which spoils the index; the
	    // validation scan then finds the gap before anything plays.
	    {"gap",
	     {"MVD 'demos/gap.mvd' has an invalid optional timeline index",
	      "Cannot play 'demos/gap.mvd': invalid MVD timeline at snapshot 11"},
	     Case::REFUSED},
	    // Without an index the whole stream is validated first, so the missing end refuses the start.
	    {"no_end", {"Cannot play 'demos/no_end.mvd': MVD stream ended without a clean end marker"}, Case::REFUSED},
	    {"end_off_by_one", {"MVD playback stopped: MVD end record does not match playback state"}, Case::SEEKS_TO_END},
	    {"unknown", {"Stopped MVD playback of 'demos/unknown.mvd' (complete)"}, Case::FAST},
	    // The index is trusted, so the required record is met only when playback reaches it.
	    {"unknown_required",
	     {"Playing multi-view demo 'demos/unknown_required.mvd'",
	      "MVD playback stopped: MVD contains unknown required record type 99"},
	     Case::PLAYS},
	    {"unknown_flags3",
	     {"Playing multi-view demo 'demos/unknown_flags3.mvd'",
	      "MVD playback stopped: MVD record type 99 requires unsupported flag bits 0x0002"},
	     Case::PLAYS},
	    {"far_end",
	     {"MVD 'demos/far_end.mvd' has an invalid optional timeline index; validating its live stream",
	      "Stopped MVD playback of 'demos/far_end.mvd' (complete)"},
	     Case::SEEKS_TO_END},
	    // An end record 24.8 days after the last snapshot: the 30 s demo ends after its last record.
	    {"lying_end",
	     {"MVD 'demos/lying_end.mvd' claims to end 2147451.6 s after its last record; playback ends at that record",
	      "Stopped MVD playback of 'demos/lying_end.mvd' (complete)"},
	     Case::FAST},
	};
	std::vector<std::string> names;
	for (const Case &c : cases) {
		names.push_back(c.name);
	}
	// Written along with the others but played on its own after the loop, since it needs a pause
	// and two seeks.
	names.push_back("keyframe_mismatch");
	ASSERT_NO_FATAL_FAILURE(Craft(playDir.Path(), names, content));

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Marks where this case's output begins.
		const size_t from = player.out.size();
		const std::string last = c.expected.back();
		// An earlier case may have printed the same text, so the loop waits for one more than were
		// seen before the command.
		const size_t seen = Count(player.out, last);
		ASSERT_TRUE(player.Run(std::string("playMVD ") + c.name)) << player.out.substr(from);
		if (c.run == Case::SEEKS_TO_END || c.run == Case::FAST) {
			// Speed and seek act on a running playback, so its start is awaited first.
			ASSERT_TRUE(player.WaitFor(std::string("Playing multi-view demo 'demos/") + c.name + ".mvd'"))
			    << player.out.substr(from);
			player.Type(c.run == Case::FAST ? "mvdSpeed 16" : "mvdSeek 29");
		}
		ASSERT_TRUE(player.WaitFor(last, seen + 1)) << player.out.substr(from);
		ExpectInOrder(player.out.substr(from), c.expected);
		// A refusal must come before playback starts, not shortly after.
		if (c.run == Case::REFUSED) {
			EXPECT_EQ(player.out.find("Playing multi-view demo", from), std::string::npos) << player.out.substr(from);
		}
		// Refused, stopped or complete, the player must end up idle.
		EXPECT_TRUE(player.Run("mvdStatus"));
		EXPECT_EQ(LastField(player.out, "MVD_STATUS", "playing"), 0) << player.out.substr(from);
	}

	// A keyframe unlike its directory entry is dropped with the others, and the seek replays instead.
	ASSERT_TRUE(player.Run("playMVD keyframe_mismatch")) << player.out;
	ASSERT_TRUE(player.WaitFor("Playing multi-view demo 'demos/keyframe_mismatch.mvd'")) << player.out;
	// Paused, so that the time after each seek stays where the seek put it and can be compared
	// exactly.
	ASSERT_TRUE(player.Run("mvdPause 1")) << player.out;
	// The forward seek may already try the keyframe when it comes within a millisecond of the start
	// (more than 20 s ahead); the backward one tries it otherwise.
	const size_t from = player.out.size();
	ASSERT_TRUE(player.Run("mvdSeek 29")) << player.out;
	ASSERT_TRUE(StatusUntil(player, "seeking", [](int s) { return s == 0; })) << player.out;
	ASSERT_TRUE(player.Run("mvdSeek 21")) << player.out;
	ASSERT_TRUE(StatusUntil(player, "seeking", [](int s) { return s == 0; })) << player.out;
	// Exactly one message for two seeks: the first failure drops the keyframes, so the other seek
	// has none to try.
	EXPECT_EQ(Count(player.out.substr(from), "MVD keyframe at 20.0 s could not be restored (the keyframe does not "
	                                         "match its directory entry); seeking by replay instead"),
	          1u)
	    << player.out.substr(from);
	// Replay reaches the exact target even without a keyframe: 21 s is 21000 ms.
	EXPECT_EQ(LastField(player.out, "MVD_STATUS", "time"), 21000) << player.out.substr(from);
	ASSERT_TRUE(player.Run("mvdMarkers")) << player.out;
	// Losing the keyframes must not cost the markers: all six are still listed.
	EXPECT_NE(player.out.find("MVD_MARKERS listed=6 total=6 keyframes=0", from), std::string::npos)
	    << player.out.substr(from);
	ASSERT_TRUE(player.Run("mvdSpeed 16")) << player.out;
	ASSERT_TRUE(player.Run("mvdPause 0")) << player.out;
	ASSERT_TRUE(player.WaitFor("Stopped MVD playback of 'demos/keyframe_mismatch.mvd' (complete)")) << player.out;
	// Searched from before the two seeks to the end of the demo, so no keyframe may have been
	// restored anywhere in between.
	EXPECT_EQ(player.out.find("MVD_KEYFRAME restored", from), std::string::npos) << player.out.substr(from);

	// The content check can be turned off.
	ASSERT_TRUE(player.Run("set mvd_enforceContent 0")) << player.out;
	// The same file that LearnContent had refused now plays.
	ASSERT_TRUE(player.Run("playMVD content")) << player.out;
	ASSERT_TRUE(player.WaitFor("Playing multi-view demo 'demos/content.mvd'")) << player.out;
	player.Type("mvdSeek 29");
	ASSERT_TRUE(player.WaitFor("Stopped MVD playback of 'demos/content.mvd' (complete)")) << player.out;
}

// The demo carries sv_cheats 1 while the player's own value is 0. The value from the demo must
// hold during playback and be undone when it stops.
TEST_F(NetMVDPlaybackProcessTest, ADemoLeavesThePlayersOwnSynchronisedCVars) {
	DedServer player;
	ASSERT_NO_FATAL_FAILURE(StartPlayer(player, playDir.Path(), {}));
	ASSERT_TRUE(player.WaitFor("--- Common Initialization Complete ---")) << player.out;
	const std::string content = LearnContent(player, playDir.Path());
	ASSERT_NO_FATAL_FAILURE(Craft(playDir.Path(), {"cheats"}, content));
	ASSERT_TRUE(player.Run("playMVD cheats")) << player.out;
	ASSERT_TRUE(player.WaitFor("Playing multi-view demo 'demos/cheats.mvd'")) << player.out;
	// The name without a value prints the current setting.
	ASSERT_TRUE(player.Run("sv_cheats")) << player.out;
	EXPECT_NE(player.out.find("\"sv_cheats\" is:\"1\""), std::string::npos) << player.out;
	player.Type("mvdSeek 29");
	ASSERT_TRUE(player.WaitFor("Stopped MVD playback of 'demos/cheats.mvd' (complete)")) << player.out;
	// Taken after the stop, so the value printed during playback cannot satisfy the last check.
	const size_t from = player.out.size();
	ASSERT_TRUE(player.Run("sv_cheats")) << player.out;
	EXPECT_NE(player.out.find("\"sv_cheats\" is:\"0\"", from), std::string::npos) << player.out.substr(from);
}

// mvdInfo reads a file without playing it, so the checksum "0" does not matter here.
TEST_F(NetMVDPlaybackProcessTest, InfoDescribesACraftedFile) {
	ASSERT_NO_FATAL_FAILURE(Craft(playDir.Path(), {"unknown"}, "0"));
	DedServer player;
	ASSERT_NO_FATAL_FAILURE(StartPlayer(player, playDir.Path(), {}));
	ASSERT_TRUE(player.WaitFor("--- Common Initialization Complete ---")) << player.out;
	ASSERT_TRUE(player.Run("mvdInfo unknown")) << player.out;
	const size_t at = player.out.find("MVD 'demos/unknown.mvd'");
	ASSERT_NE(at, std::string::npos) << player.out;
	const std::string expected = ReadFileBytes(mvdFixtures + "/mvdinfo_unknown.txt");
	// An empty fixture would make the comparison below pass whatever was printed.
	ASSERT_FALSE(expected.empty());
	// Byte for byte, but only over the fixture's length; later console output is not compared.
	EXPECT_EQ(player.out.substr(at, expected.size()), expected);

	// A recording cut inside a record is still described up to the cut.
	const std::string demos = playDir.Path() + "/basevlq/demos";
	// A copy is cut, and 20000 bytes ends it in the middle of a record.
	std::filesystem::copy_file(demos + "/unknown.mvd", demos + "/cut.mvd.part");
	std::filesystem::resize_file(demos + "/cut.mvd.part", 20000);
	const size_t from = player.out.size();
	ASSERT_TRUE(player.Run("mvdInfo cut.mvd.part")) << player.out;
	ExpectInOrder(player.out.substr(from), {"Invalid MVD 'demos/cut.mvd.part': truncated MVD record",
	                                        "MVD 'demos/cut.mvd.part'\n  format: 1.3, protocol: 2.42",
	                                        "clean end: no"});
}

// Recovery must write a new file that an independent reader and the player both accept, and leave
// its source as it was. The player runs on the recording's own save folder, where the partial file
// lies.
TEST_F(NetMVDPlaybackProcessTest, AKilledRecordingIsRecoveredAndPlays) {
	const std::string save = recordDir.Path();
	const std::string demos = save + "/basevlq/demos";
	const CommandResult run = RecordAndKill(save, "match", 1500, recordDir.Path() + "/server.log");
	// 137 is 128 + 9, the shell's status for a process ended by SIGKILL: the server had no chance
	// to finish the file.
	ASSERT_NE(run.out.find("killed=137"), std::string::npos) << run.out << ReadFileBytes(save + "/server.log");
	const std::string part = demos + "/match.mvd.part";
	ASSERT_TRUE(std::filesystem::exists(part));
	// Compared again after each of the two recoveries of this file to show that the source is
	// unchanged.
	const std::string partHash = Sha256(part);
	// 64 digits and a newline. Without this check, two identical error texts from Python would
	// pass as equal hashes.
	ASSERT_EQ(partHash.size(), 65u) << partHash;
	ASSERT_NO_FATAL_FAILURE(Craft(save, {"no_init", "unknown", "forged_user_info"}, "0"));
	// The crafted files get the name of an unfinished recording, which is what mvdRecover looks
	// for: "later" finds demos/later.mvd.part.
	std::filesystem::rename(demos + "/no_init.mvd", demos + "/empty.mvd.part");
	std::filesystem::rename(demos + "/unknown.mvd", demos + "/later.mvd.part");
	std::filesystem::rename(demos + "/forged_user_info.mvd", demos + "/forged.mvd.part");

	DedServer player;
	ASSERT_NO_FATAL_FAILURE(StartPlayer(player, save, {}));
	ASSERT_TRUE(player.WaitFor("--- Common Initialization Complete ---")) << player.out;
	ASSERT_TRUE(player.Run("mvdRecover match")) << player.out;
	EXPECT_NE(player.out.find("MVD_RECOVER recovered source=\"demos/match.mvd.part\" "
	                          "output=\"demos/match_recovered.mvd\""),
	          std::string::npos)
	    << player.out;
	// Checks the output with a reader outside the server, so a mistake shared by the server's
	// writer and player would still show.
	const CommandResult read = ReadMVD(demos + "/match_recovered.mvd", false);
	EXPECT_EQ(read.status, 0) << read.out;
	EXPECT_NE(read.out.find("MVD_OK"), std::string::npos) << read.out;
	EXPECT_EQ(Sha256(part), partHash);

	ASSERT_TRUE(player.Run("playMVD match_recovered")) << player.out;
	ASSERT_TRUE(player.WaitFor("Playing multi-view demo 'demos/match_recovered.mvd'")) << player.out;
	ASSERT_TRUE(player.Run("mvdSpeed 16")) << player.out;
	ASSERT_TRUE(player.WaitFor("Stopped MVD playback of 'demos/match_recovered.mvd' (complete)")) << player.out;

	// A second recovery of the same source must not overwrite the first output, so its name gets a
	// number.
	ASSERT_TRUE(player.Run("mvdRecover match")) << player.out;
	EXPECT_NE(player.out.find("output=\"demos/match_recovered_000.mvd\""), std::string::npos) << player.out;
	EXPECT_TRUE(std::filesystem::exists(demos + "/match_recovered.mvd"));
	EXPECT_EQ(Sha256(part), partHash);

	// A snapshot of a later version holds no time playback reads: the end stays where the match ended.
	ASSERT_TRUE(player.Run("mvdRecover later")) << player.out;
	EXPECT_NE(player.out.find("output=\"demos/later_recovered.mvd\" snapshots=600 reliables=12 records=632 "
	                          "duration=30.0 discarded=4"),
	          std::string::npos)
	    << player.out;

	// A user info stamped 24.8 days on is dropped: the end stays at the last snapshot, and the
	// output plays to its end.
	ASSERT_TRUE(player.Run("mvdRecover forged")) << player.out;
	ExpectInOrder(player.out, {"MVD 'demos/forged.mvd.part': dropped 1 records timed after its last snapshot",
	                           "output=\"demos/forged_recovered.mvd\" snapshots=600 reliables=12 records=628 "
	                           "duration=30.0 discarded=0"});
	// The crafted file carries checksum "0", so it would be refused without this. The recovered
	// match above needed no such step, as it was recorded on the same content.
	ASSERT_TRUE(player.Run("set mvd_enforceContent 0")) << player.out;
	ASSERT_TRUE(player.Run("playMVD forged_recovered")) << player.out;
	ASSERT_TRUE(player.WaitFor("Playing multi-view demo 'demos/forged_recovered.mvd'")) << player.out;
	ASSERT_TRUE(player.Run("mvdSpeed 16")) << player.out;
	ASSERT_TRUE(player.WaitFor("Stopped MVD playback of 'demos/forged_recovered.mvd' (complete)")) << player.out;

	// A source past 2 GiB (sparse: the stream, then a hole the reader stops at) reports its length.
	ASSERT_NO_FATAL_FAILURE(Craft(save, {"no_end"}, "0"));
	std::filesystem::rename(demos + "/no_end.mvd", demos + "/huge.mvd.part");
	// 2684354560 bytes is 2.5 GiB, above 2147483647. Held in a signed 32-bit integer, the length
	// would come out as -1610612736.
	std::filesystem::resize_file(demos + "/huge.mvd.part", 2684354560u);
	ASSERT_TRUE(player.Run("mvdRecover huge")) << player.out;
	EXPECT_NE(player.out.find("output=\"demos/huge_recovered.mvd\" snapshots=600 "), std::string::npos) << player.out;
	// Recovery keeps the 600 snapshots before the hole and reports where it stopped reading.
	EXPECT_NE(player.out.find("tail=\"bad MVD record sync at offset "), std::string::npos) << player.out;
	EXPECT_NE(player.out.find(" sourceBytes=2684354560\n"), std::string::npos) << player.out;
	std::filesystem::remove(demos + "/huge.mvd.part");

	// This file has no completed initialization, so there is nothing to play. The failure must
	// leave neither an output nor a partial output behind, and the source must stay.
	ASSERT_TRUE(player.Run("mvdRecover empty")) << player.out;
	EXPECT_NE(player.out.find("MVD_RECOVER failed source=\"demos/empty.mvd.part\""), std::string::npos)
	    << player.out;
	EXPECT_FALSE(std::filesystem::exists(demos + "/empty_recovered.mvd"));
	EXPECT_FALSE(std::filesystem::exists(demos + "/empty_recovered.mvd.part"));
	EXPECT_TRUE(std::filesystem::exists(demos + "/empty.mvd.part"));
}

// The count goes from no folder, to one file, to a folder holding a symbolic link, where the
// player reports no count at all.
TEST_F(NetMVDPlaybackProcessTest, TheLibraryIsCountedOnlyWhenItCanBeTrusted) {
	DedServer player;
	ASSERT_NO_FATAL_FAILURE(StartPlayer(player, playDir.Path(), {}));
	ASSERT_TRUE(player.WaitFor("--- Common Initialization Complete ---")) << player.out;
	ASSERT_TRUE(player.Run("mvdLibrary")) << player.out;
	EXPECT_NE(player.out.find("MVD_LIBRARY recordings=0 bytes=0"), std::string::npos) << player.out;
	// Asking for the count must not create the folder.
	EXPECT_FALSE(std::filesystem::exists(playDir.Path() + "/basevlq/demos"));

	const std::string demos = playDir.Path() + "/basevlq/demos";
	ASSERT_NO_FATAL_FAILURE(Craft(playDir.Path(), {"good"}, "0"));
	ASSERT_TRUE(player.Run("mvdLibrary")) << player.out;
	// The space after the 1 matters: without it "recordings=12" would match too.
	EXPECT_NE(player.out.find("MVD_LIBRARY recordings=1 "), std::string::npos) << player.out;
	std::filesystem::create_directories(recordDir.Path() + "/elsewhere");
	// The link leads out of the player's save folder. Its target is empty, so the link alone, not
	// any file behind it, makes the library unavailable.
	std::filesystem::create_directory_symlink(recordDir.Path() + "/elsewhere", demos + "/linked");
	ASSERT_TRUE(player.Run("mvdLibrary")) << player.out;
	EXPECT_NE(player.out.find("MVD_LIBRARY unavailable"), std::string::npos) << player.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
