// The session's frame against a scripted game module and a tic counter the test moves.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"
#include "platform/EventQueue.h"
#include "platform/NativeInput.h"
#include "platform/Sys.h"
#include "renderer/world/RenderWorld.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderWorld.h"
#include "support/StubGui.h"
#include "support/TestPaths.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Tic n answers consistency hash 1000 + n and the statistics n, 2n, 0x12345 and -1; a scripted
// session command or a sync request can be attached to any tic.
class ScriptedGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}

	// The tic number is the count of earlier calls, so the keys of commands and syncAt count from
	// this object's first tic and have nothing to do with the async counter.
	gameTicResult_t AdvanceTic(const usercmd_t *cmds, int, bool, int) override {
		const int tic = tics++;
		gameTicResult_t result = {};
		const auto command = commands.find(tic);
		// A tic without an entry keeps the zeroed result, whose sessionCommand is the empty
		// string. A scripted command longer than the field is cut, not overrun.
		if (command != commands.end()) {
			std::snprintf(result.sessionCommand, sizeof(result.sessionCommand), "%s", command->second.c_str());
		}
		result.consistencyHash = 1000 + tic;
		result.stats[0] = tic;
		result.stats[1] = 2 * tic;
		// These two values probe the statistics log: the first needs more than 16 bits and the
		// second is negative, so a cut to 16 bits shows in one and must leave the other unchanged.
		result.stats[2] = 0x12345;
		result.stats[3] = -1;
		// The key alone counts, not the bool stored with it: an entry set to false would still ask
		// for a sync.
		result.syncNextGameFrame = syncAt.count(tic) != 0;
		seenCmds.push_back(cmds[0]);
		// This samples the session's mark at the moment of the call, which tells which tic the
		// session believes it is running and not just how many ran.
		seenLastGameTic.push_back(sessLocal.lastGameTic);
		return result;
	}
	const kaDict &PersistentInfoOf(int client) override { return persistent[client]; }
	void EndMap() override { endMaps++; }
	// The GUI is handed back whatever the answer is, so a test can tell whether the session looks
	// at the answer before it uses the pointer.
	int HandleEscape(kaUserInterface *&gui) override {
		escapes++;
		gui = escapeGui;
		return escapeAnswer;
	}
	bool InCinematic() override { return cinematic; }

	// Counts the tics of the whole test. ResetSession leaves it alone, so a test that loops over
	// cases must key its script by the current value.
	int tics = 0;
	std::map<int, std::string> commands;
	std::map<int, bool> syncAt;
	std::vector<usercmd_t> seenCmds;
	std::vector<int> seenLastGameTic;
	kaDict persistent[MAX_ASYNC_CLIENTS];
	int endMaps = 0;
	int escapes = 0;
	int escapeAnswer = 0;
	kaUserInterface *escapeGui = nullptr;
	bool cinematic = false;
};

// Kept outside the fixture because the command system is given a plain function, which has no
// fixture to write to. SetUp empties it, as the tests share it.
std::vector<std::string> bufferedCommands;

void RecordCommand(const kaCmdArgs &args) {
	bufferedCommands.push_back(args.Args(0));
}

class SessionFrameTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedGame = game;
		game = &scripted;
		// No declarations are loaded here: map changes find no map declaration.
		savedDecls = declManager;
		declManager = nullptr;
		// Nor GUIs, nor files: a map change shows no loading screen.
		savedUi = uiManager;
		uiManager = nullptr;
		ResetSession();
		com_ticNumber.store(0);
		bufferedCommands.clear();
		// These are the commands the session is expected to buffer. Registering a recorder under
		// each name lets the buffer be executed for real while the only effect is an entry in the
		// list.
		for (const char *name : {"nextMap", "stoprecording", "disconnect", "endOfDemo"}) {
			cmdSystem->AddCommand(name, RecordCommand, CMD_FL_SYSTEM, "test");
		}
	}
	// The scripted game is a member of the fixture and dies with it, so the global pointer has to
	// go back to its former value here.
	void TearDown() override {
		game = savedGame;
		declManager = savedDecls;
		uiManager = savedUi;
		ResetSession();
		com_ticNumber.store(0);
	}

	// Sets the tic marks, the log counts and the dictionaries by hand after Clear(), so each case
	// of a table starts from the same numbers. The async counter and the scripted game are not
	// touched; RunningAt and the tests look after those.
	static void ResetSession() {
		sessLocal.Clear();
		sessLocal.latchedTic = 0;
		sessLocal.lastGameTic = 0;
		sessLocal.logIndex = 0;
		sessLocal.playerStatCount = 0;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		for (kaDict &dict : sessLocal.mapSpawnData.clientPersistentInfo) {
			dict.Clear();
		}
	}

	// A running map whose tics have caught up with the counter at tic.
	void RunningAt(int tic) {
		// Only the flag is raised; no map is loaded. With both marks equal to the counter no tic
		// is due, so after RunningAt(100) a frame at counter 105 has exactly 5 new tics to deal
		// with.
		sessLocal.mapRunning = true;
		sessLocal.latchedTic = tic;
		sessLocal.lastGameTic = tic;
		com_ticNumber.store(tic);
	}

	// The counter is an absolute value, not a step. The result is the difference in the scripted
	// game's count around one Frame(), so it holds however many tics ran before.
	int FrameAt(int counter) {
		const int before = scripted.tics;
		com_ticNumber.store(counter);
		sessLocal.Frame();
		return scripted.tics - before;
	}

	ScopedConsoleSystems consoleSystems;
	ScriptedGame scripted;
	kaGame *savedGame = nullptr;
	kaDeclManager *savedDecls = nullptr;
	kaUserInterfaceManager *savedUi = nullptr;
};

TEST_F(SessionFrameTest, TicsRunFromTheCounter) {
	StubGui gui;
	struct Case {
		const char *name;
		int counter;      // async tic count at the frame, from 100 with both tic marks at 100
		int hitch;        // TimeHitch before the frame
		// With "2" the frame runs two tics whether the counter moved by one or not at all, and
		// lastGameTic still ends on the counter: 101 and 100, not 102.
		const char *fixedTic;
		// With "50" the limit of 10 tics a frame is not applied yet, so all 30 due tics run.
		const char *minTics;
		// At counter 150, 50 tics have passed and none runs, yet lastGameTic moves to 150. Closing
		// the GUI therefore leaves no backlog to catch up.
		bool guiOpen;
		// At counter 105 five tics are due; one runs and lastGameTic jumps to 105, so the other
		// four are dropped instead of being run later.
		bool syncRequested;
		int tics;         // game tics run
		int lastGameTic;  // after the frame
	};
	// The times follow from 60 tics a second. A stall of 500 ms is 30 tics, of which 10 run. At
	// counter 161 there are 61 new tics; a hitch of 1000 ms takes off 60 and leaves one.
	const Case cases[] = {
	    {"no new tic", 100, 0, "0", "1", false, false, 0, 100},
	    {"one new tic", 101, 0, "0", "1", false, false, 1, 101},
	    {"500 ms stall runs the last 10 of 30", 130, 0, "0", "1", false, false, 10, 130},
	    {"a hitch of 1000 ms skips 60 tics", 161, 1000, "0", "1", false, false, 1, 161},
	    {"a negative hitch is dropped", 101, -500, "0", "1", false, false, 1, 101},
	    {"fixed tic 2 runs two tics on one new tic", 101, 0, "2", "1", false, false, 2, 101},
	    {"fixed tic 2 runs two tics on no new tic", 100, 0, "2", "1", false, false, 2, 100},
	    {"no clamp before minTic is reached", 130, 0, "0", "50", false, false, 30, 130},
	    {"an open GUI keeps lastGameTic on the counter", 150, 0, "0", "1", true, false, 0, 150},
	    {"a sync request runs exactly one tic", 105, 0, "0", "1", false, true, 1, 105},
	    {"a sync request waits without a new tic", 100, 0, "0", "1", false, true, 0, 100},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ResetSession();
		cvarSystem->SetCVarString("com_fixedTic", c.fixedTic);
		cvarSystem->SetCVarString("com_minTics", c.minTics);
		RunningAt(100);
		// The hitch, the GUI and the request come after ResetSession and RunningAt, so that the
		// frame sees the state of this case alone.
		sessLocal.TimeHitch(c.hitch);
		sessLocal.foregroundGui = c.guiOpen ? &gui : nullptr;
		sessLocal.syncNextGameFrame = c.syncRequested;
		EXPECT_EQ(FrameAt(c.counter), c.tics);
		EXPECT_EQ(sessLocal.lastGameTic, c.lastGameTic);
		EXPECT_EQ(sessLocal.latchedTic, c.counter);
		// One frame uses up the hitch, negative ones included; otherwise it would be taken off
		// again in the next frame.
		EXPECT_EQ(sessLocal.pendingHitchMsec, 0);
		EXPECT_EQ(sessLocal.framePacingStats.lastGameTics, c.tics);
	}
	cvarSystem->SetCVarString("com_fixedTic", "0");
	cvarSystem->SetCVarString("com_minTics", "1");
}

// The table above only counts tics; this test checks which ones ran. Of the 30 due, the oldest 20
// are skipped, which moves lastGameTic from 100 to 120 before the first tic.
TEST_F(SessionFrameTest, AStallRunsTheNewestTics) {
	RunningAt(100);
	ASSERT_EQ(FrameAt(130), 10);
	// Each tic sees lastGameTic after its own increment: the tics 121 to 130 ran.
	std::vector<int> expected;
	for (int tic = 121; tic <= 130; tic++) {
		expected.push_back(tic);
	}
	EXPECT_EQ(scripted.seenLastGameTic, expected);
}

TEST_F(SessionFrameTest, HitchesAreSummedWithoutOverflow) {
	RunningAt(100);
	// The sum would be 4000000000, beyond the largest 32-bit int, so it has to stop at 2147483647
	// and not wrap to a negative hitch.
	sessLocal.TimeHitch(2000000000);
	sessLocal.TimeHitch(2000000000);
	EXPECT_EQ(sessLocal.pendingHitchMsec, 2147483647);
	// 2^31 ms of hitch is far more tics than have passed: nothing runs and the marks stay sane.
	EXPECT_EQ(FrameAt(200), 0);
	// That hitch is about 128.8 million tics at 60 a second. The mark is pushed past the counter
	// by the skip; a wrapped value would most likely be seen below it.
	EXPECT_GT(sessLocal.lastGameTic, 200);
	EXPECT_EQ(sessLocal.pendingHitchMsec, 0);
}

TEST_F(SessionFrameTest, ASyncRequestEndsTheFrameAndTheNextRunsOneTic) {
	RunningAt(100);
	// Keys are call numbers: call 0 asks for nothing, calls 1 and 2 each ask for a sync. The
	// frames below use calls 0 and 1, then 2, then none, then 3, which has no entry and so ends
	// the requests.
	scripted.syncAt[1] = true;
	scripted.syncAt[2] = true;
	// The second tic asks for a fresh async tic: the frame stops after it and does not count it.
	EXPECT_EQ(FrameAt(105), 2);
	EXPECT_TRUE(sessLocal.syncNextGameFrame);
	// The game was called twice, but the statistics hold 1, because the tic that raised the
	// request is left out. Elsewhere this number equals the count of calls.
	EXPECT_EQ(sessLocal.framePacingStats.lastGameTics, 1);
	EXPECT_EQ(sessLocal.lastGameTic, 102);
	// Tics are still due: the request takes the newest one alone, and that tic asks again.
	EXPECT_EQ(FrameAt(105), 1);
	// From 102 the counter is three tics ahead. Only 105 runs; 103 and 104 are passed over.
	EXPECT_EQ(sessLocal.lastGameTic, 105);
	// Nothing new: the request waits.
	EXPECT_EQ(FrameAt(105), 0);
	// Four new tics, of which exactly the newest runs.
	EXPECT_EQ(FrameAt(109), 1);
	EXPECT_FALSE(sessLocal.syncNextGameFrame);
	EXPECT_EQ(sessLocal.lastGameTic, 109);
	EXPECT_EQ(scripted.seenLastGameTic.back(), 109);
}

TEST_F(SessionFrameTest, SyncAndCinematicTraceLines) {
	cvarSystem->SetCVarString("com_showFramePacing", "2");
	RunningAt(100);
	// Three frames follow: the first finds no new tic and starts to wait, the second is still
	// waiting, the third sees counter 101 and takes the tic.
	sessLocal.syncNextGameFrame = true;
	FrameAt(100);
	FrameAt(100);
	FrameAt(101);
	cvarSystem->SetCVarString("com_showFramePacing", "0");
	const std::string out = Common().Output();
	EXPECT_NE(out.find("syncNextGameFrame waiting for next async tic (latched=100, lastGameTic=100)\n"),
	          std::string::npos);
	// The waiting line is printed once per wait.
	EXPECT_EQ(out.find("waiting"), out.rfind("waiting"));
	// Here lastGameTic is still 100, as the line is printed before the tic runs.
	EXPECT_NE(out.find("syncNextGameFrame consuming next async tic (latched=101, lastGameTic=100)\n"),
	          std::string::npos);
	// Printed after the tic: lastGameTic has reached 101 and the request is already off. The
	// scripted game answers that it is in no cinematic.
	EXPECT_NE(out.find("cinematic exited (latched=101, lastGameTic=101, syncNextGameFrame=0)\n"), std::string::npos);
}

// RunningAt is left out, so no map runs. The frame still latches the counter, but lastGameTic
// belongs to the game and stays at 0.
TEST_F(SessionFrameTest, NoMapRunsNoTic) {
	com_ticNumber.store(50);
	sessLocal.Frame();
	EXPECT_EQ(scripted.tics, 0);
	EXPECT_EQ(sessLocal.latchedTic, 50);
	EXPECT_EQ(sessLocal.lastGameTic, 0);
}

TEST_F(SessionFrameTest, LogsStopWhenFull) {
	RunningAt(0);
	// Steps of 10 stay within the limit for one frame, so no tic is skipped and log index, call
	// number and counter agree: 7 frames give tics 0 to 69.
	for (int i = 0; i < 7; i++) {
		FrameAt(10 * (i + 1));
	}
	ASSERT_EQ(sessLocal.logIndex, 70);
	// Every 30th tic, from the first, with each statistic cut to 16 bits.
	ASSERT_EQ(sessLocal.playerStatCount, 3);
	// Samples are taken at tics 0, 30 and 60, so entry 1 belongs to tic 30 and holds 30 and twice
	// 30.
	EXPECT_EQ(sessLocal.playerStatLog[1].stats[0], 30);
	EXPECT_EQ(sessLocal.playerStatLog[1].stats[1], 60);
	// 0x12345 loses its upper bits and becomes 0x2345, while -1 keeps its value when the low 16
	// bits are read as a signed number.
	EXPECT_EQ(sessLocal.playerStatLog[1].stats[2], 0x2345);
	EXPECT_EQ(sessLocal.playerStatLog[1].stats[3], -1);
	EXPECT_EQ(sessLocal.usercmdLog[69].consistencyHash, 1069);

	// Leaves one free slot in the command log and none in the statistics log, to reach both limits
	// without running thousands of tics.
	sessLocal.logIndex = USERCMD_LOG_SIZE - 1;
	sessLocal.playerStatCount = PLAYER_STAT_LOG_SIZE;
	// Two tics run. Call 70 takes the last slot with hash 1070; call 71 still reaches the game but
	// is not logged, so a full log stops the logging and not the play.
	FrameAt(72);
	EXPECT_EQ(scripted.tics, 72);
	EXPECT_EQ(sessLocal.logIndex, USERCMD_LOG_SIZE);
	EXPECT_EQ(sessLocal.usercmdLog[USERCMD_LOG_SIZE - 1].consistencyHash, 1070);
	EXPECT_EQ(sessLocal.playerStatCount, PLAYER_STAT_LOG_SIZE);
}

// Loads every map it is given.
using AcceptingWorld = FakeRenderWorld;

TEST_F(SessionFrameTest, SessionCommandsHaveTheirEffect) {
	AcceptingWorld world;
	StubGui restart;
	StubGui gameOver;
	struct Case {
		const char *command;
		// Decides between the two endOfGame cases: with a game-over GUI it is shown, without one
		// the session buffers stoprecording and disconnect, as for "disconnect".
		bool gameOverGui;
		std::vector<std::string> buffered; // after running the command buffer
		bool mapRunning;
		const kaUserInterface *foreground;
		const char *devmap;                // "devmap" of the server info, null when absent
		const char *persistent;            // "health" copied into the persistent info, "" when not
		bool objectiveFailed;
		bool mapChange;
	};
	// A map change replaces the server info: "map" leaves no devmap key, "devmap" sets it to 1.
	// Refused names, an empty one or one that climbs out of the folders, leave the old 0 in place
	// and change nothing. Only "map" carries the player's health over.
	const Case cases[] = {
	    {"map maps/next.map", false, {}, true, nullptr, nullptr, "42", false, true},
	    {"devmap next", false, {}, true, nullptr, "1", "", false, true},
	    {"map \"\"", false, {}, true, nullptr, "0", "", false, false},
	    {"map ../../etc/passwd", false, {}, true, nullptr, "0", "", false, false},
	    {"nextMap", false, {"nextMap"}, true, nullptr, "0", "", false, false},
	    {"died", false, {}, false, &restart, "0", "", false, false},
	    {"disconnect", false, {"stoprecording", "disconnect"}, true, nullptr, "0", "", false, false},
	    {"endOfDemo", false, {"endOfDemo"}, true, nullptr, "0", "", false, false},
	    {"objectiveFailed", false, {}, true, nullptr, "0", "", true, false},
	    {"endOfGame", true, {}, true, &gameOver, "0", "", false, false},
	    {"endOfGame", false, {"stoprecording", "disconnect"}, true, nullptr, "0", "", false, false},
	    {"somethingElse now", false, {}, true, nullptr, "0", "", false, false},
	};
	// The level-start autosave of a map change is refused here: this test has no save folder.
	Sys_SetDriveFreeSpaceHook([](const char *) { return 0; });
	for (const Case &c : cases) {
		SCOPED_TRACE(c.command);
		ResetSession();
		sessLocal.gameRenderWorld = &world;
		// Without this the "Map: next" line of an earlier case would still be in the output and
		// count as a map change here.
		Common().Clear();
		bufferedCommands.clear();
		scripted.persistent[0].Clear();
		scripted.persistent[0].Set("health", "42");
		sessLocal.mapSpawnData.serverInfoDict.Set("devmap", "0");
		sessLocal.restartMenuGui = &restart;
		sessLocal.gameOverGui = c.gameOverGui ? &gameOver : nullptr;
		RunningAt(100);
		// The count keeps growing across cases, so the command is attached to the call about to be
		// made; the frame from 100 to 101 makes exactly that one call.
		scripted.commands[scripted.tics] = c.command;
		FrameAt(101);
		// The session only buffers its console commands. They reach the recorder when the buffer
		// is executed, so this has to come before the lists are compared.
		cmdSystem->ExecuteCommandBuffer();

		EXPECT_EQ(bufferedCommands, c.buffered);
		EXPECT_EQ(sessLocal.mapRunning, c.mapRunning);
		EXPECT_EQ(sessLocal.foregroundGui, c.foreground);
		const kaKeyValue *devmap = sessLocal.mapSpawnData.serverInfoDict.FindKey("devmap");
		if (c.devmap == nullptr) {
			EXPECT_EQ(devmap, nullptr);
		} else {
			ASSERT_NE(devmap, nullptr);
			EXPECT_STREQ(devmap->Value().c_str(), c.devmap);
		}
		const kaKeyValue *health = sessLocal.mapSpawnData.clientPersistentInfo[0].FindKey("health");
		EXPECT_STREQ(health != nullptr ? health->Value().c_str() : "", c.persistent);
		EXPECT_EQ(sessLocal.objectiveFailed, c.objectiveFailed);
		// The name is printed without folder and extension, so both "map maps/next.map" and
		// "devmap next" give the same line.
		EXPECT_EQ(Common().Output().find("Map: next\n") != std::string::npos, c.mapChange);
	}
	// The hook is global and the world is a local of this test, so both are let go before the test
	// returns.
	Sys_SetDriveFreeSpaceHook(nullptr);
	sessLocal.gameRenderWorld = nullptr;
}

class CommandDemoTest : public SessionFrameTest {
protected:
	void SetUp() override {
		SessionFrameTest::SetUp();
		savedFileSystem = fileSystem;
		fileSystem = &files;
	}
	void TearDown() override {
		// A demo that did not run to its end leaves its file open. It is closed through the fake
		// that opened it, while that fake is still installed.
		if (sessLocal.commandDemoFile != nullptr) {
			files.CloseFile(sessLocal.commandDemoFile);
			sessLocal.commandDemoFile = nullptr;
		}
		fileSystem = savedFileSystem;
		SessionFrameTest::TearDown();
	}

	// A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
	// without a demo.
	void Play(const char *fixture) {
		sessLocal.commandDemoFile =
		    files.OpenExplicitFileRead((std::string(VELMOR_FIXTURES_DIR) + "/session/" + fixture).c_str());
		ASSERT_NE(sessLocal.commandDemoFile, nullptr);
	}

	FakeFileSystem files;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(CommandDemoTest, RecordsReplayUntilTheFileEnds) {
	RunningAt(100);
	Play("three_tics.cmddemo");
	// A command demo does not follow the counter: every frame runs its ten tics.
	EXPECT_EQ(FrameAt(110), 10);
	// The fourth read finds no record, so the demo ends within the frame after log entries 0 to 2.
	// The other seven tics still run, which is why the count above is 10 and not 3.
	EXPECT_EQ(sessLocal.commandDemoFile, nullptr);
	EXPECT_NE(Common().Output().find("Command demo completed at logIndex 3\n"), std::string::npos);
	ASSERT_GE(scripted.seenCmds.size(), 3u);
	for (int tic = 0; tic < 3; tic++) {
		SCOPED_TRACE(tic);
		const usercmd_t &cmd = scripted.seenCmds[tic];
		EXPECT_EQ(cmd.gameFrame, tic);
		// Recorded tics are 16 ms apart: 0, 16 and 32.
		EXPECT_EQ(cmd.gameTime, tic * 16);
		// The buttons come out as 0x11, 0x22 and 0x44, so a record read twice or out of order
		// would show.
		EXPECT_EQ(cmd.buttons, 0x11 << (tic % 3));
		EXPECT_EQ(cmd.forwardmove, 127);
		EXPECT_EQ(cmd.rightmove, -5);
		EXPECT_EQ(cmd.angles[0], -1234 - tic);
		EXPECT_EQ(cmd.angles[1], 4660);
		EXPECT_EQ(cmd.mx, 17);
		EXPECT_EQ(cmd.my, -3);
		EXPECT_EQ(cmd.impulse, tic + 1);
		EXPECT_EQ(cmd.sequence, 9000 + tic);
		EXPECT_EQ(sessLocal.usercmdLog[tic].cmd.sequence, 9000 + tic);
	}
	EXPECT_TRUE(sessLocal.mapRunning);
}

TEST_F(CommandDemoTest, AWrongHashStopsTheSession) {
	RunningAt(100);
	Play("bad_hash.cmddemo");
	// The hash of a tic is known only once the game has run it, so the second tic, log index 1, is
	// run and then found to differ. Nothing runs after it.
	EXPECT_EQ(FrameAt(110), 2);
	EXPECT_NE(Common().Output().find("Consistency failure on logIndex 1\n"), std::string::npos);
	EXPECT_FALSE(sessLocal.mapRunning);
	EXPECT_EQ(sessLocal.commandDemoFile, nullptr);
	// The session ends the map through the game, and does so once.
	EXPECT_EQ(scripted.endMaps, 1);
}

TEST_F(CommandDemoTest, AShortRecordEndsTheDemo) {
	RunningAt(100);
	Play("truncated.cmddemo");
	// One whole record is replayed and the second is cut short. That counts as the end of the
	// demo, not as a consistency failure, so the frame still completes its ten tics.
	EXPECT_EQ(FrameAt(110), 10);
	EXPECT_NE(Common().Output().find("Command demo completed at logIndex 1\n"), std::string::npos);
	EXPECT_EQ(sessLocal.commandDemoFile, nullptr);
}

class SessionEventTest : public SessionFrameTest {
protected:
	static sysEvent_s Key(int key, bool down) {
		sysEvent_s event = {};
		event.evType = SE_KEY;
		event.evValue = key;
		event.evValue2 = down ? 1 : 0;
		return event;
	}
};

TEST_F(SessionEventTest, EscapeFollowsTheGamesAnswer) {
	StubGui mainMenu;
	StubGui handedBack;
	struct Case {
		int answer;
		const kaUserInterface *foreground;
	};
	// Answer 0 means the game dealt with the key and play goes on, 1 opens the main menu, 2 shows
	// the GUI the game handed back. In all three cases the event is taken and the map keeps
	// running.
	const Case cases[] = {{0, nullptr}, {1, &mainMenu}, {2, &handedBack}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.answer);
		ResetSession();
		RunningAt(100);
		sessLocal.mainMenuGui = &mainMenu;
		scripted.escapeAnswer = c.answer;
		// Set for every answer, so the case of answer 1 shows that the main menu wins over a GUI
		// that was handed back as well.
		scripted.escapeGui = &handedBack;
		const sysEvent_s escape = Key(K_ESCAPE, true);
		EXPECT_TRUE(sessLocal.ProcessEvent(&escape));
		EXPECT_EQ(sessLocal.foregroundGui, c.foreground);
		EXPECT_TRUE(sessLocal.mapRunning);
	}
}

TEST_F(SessionEventTest, InputGoesToTheTestGuiBeforeTheForegroundGui) {
	StubGui test;
	StubGui foreground;
	RunningAt(100);
	sessLocal.testGui = &test;
	sessLocal.foregroundGui = &foreground;
	const sysEvent_s key = Key('a', true);
	EXPECT_TRUE(sessLocal.ProcessEvent(&key));
	EXPECT_EQ(test.events, std::vector<int>{'a'});
	EXPECT_TRUE(foreground.events.empty());

	// The string a test GUI answers with is reported on the console, which gives someone trying
	// out a GUI a view of its commands.
	test.answer = "closeEverything";
	EXPECT_TRUE(sessLocal.ProcessEvent(&key));
	EXPECT_NE(Common().Output().find("testGui event returned: 'closeEverything'\n"), std::string::npos);

	// Escape closes the test GUI; the foreground GUI then gets what follows.
	const sysEvent_s escape = Key(K_ESCAPE, true);
	EXPECT_TRUE(sessLocal.ProcessEvent(&escape));
	EXPECT_EQ(sessLocal.testGui, nullptr);
	sessLocal.ProcessEvent(&key);
	// Exactly one key arrived: neither the two earlier presses nor the Escape that closed the test
	// GUI was passed on.
	EXPECT_EQ(foreground.events, std::vector<int>{'a'});
}

TEST_F(SessionEventTest, ARunningMapTakesKeyDownsOnly) {
	RunningAt(100);
	const sysEvent_s down = Key('w', true);
	const sysEvent_s up = Key('w', false);
	EXPECT_TRUE(sessLocal.ProcessEvent(&down));
	// The release is not taken, so the caller is told that the event is still unhandled.
	EXPECT_FALSE(sessLocal.ProcessEvent(&up));
	EXPECT_EQ(scripted.escapes, 0);
}

TEST_F(SessionEventTest, NothingIsTakenOnceTheNativeSessionIsRevoked) {
	// SessionCurrent answering false is the state under test; the other methods do nothing.
	class Revoked : public velmor::NativeInputSessionDriver {
	public:
		int TakeSession(sysEvent_s &) override { return 0; }
		int TakeDeferredSession(sysEvent_s &) override { return 0; }
		bool CompleteSession() override { return false; }
		void AbortDelivery() override {}
		void BeginLegacySession() override {}
		void EndLegacySession() override {}
		bool SessionCurrent() override { return false; }
	} revoked;
	velmor::NativeInputSessionDriver *saved = velmor::NativeInput_InstallSessionDriver(&revoked);
	RunningAt(100);
	// Escape on a running map normally asks the game, so a count of 0 proves that the event was
	// refused before that point.
	const sysEvent_s escape = Key(K_ESCAPE, true);
	EXPECT_FALSE(sessLocal.ProcessEvent(&escape));
	EXPECT_EQ(scripted.escapes, 0);
	// The driver is a local of this test and must be replaced before it goes out of scope. The
	// checks above are EXPECT, so a failure does not skip this line.
	velmor::NativeInput_InstallSessionDriver(saved);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
