// The common object's frame, tic clock, shutdown order and tool state.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "engine/input/EventLoop.h"
#include "engine/common/Exception.h"
#include "lib/Lib.h"
#include "lib/dict/Dict.h"
#include "engine/common/GameModule.h"
#include "sound/SoundSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class CommonLocalFrameTest : public LibTest {
protected:
	// The tic clock and its switches are process-wide: each test starts from their first state, and
	// leaves them there for the tests after it (a tic clock left near its end makes every later
	// frame catch up for ever).
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		FirstState();
		com_preciseTic.SetBool(true);
		com_timescale.SetFloat(1.0f);
	}
	// The cvars are left alone here: a test may have shut the systems they live in down.
	void TearDown() override {
		FirstState();
		RestoreLibrary();
	}
	static void FirstState() {
		com_ticNumber = 0;
		com_frameNumber = 0;
		kaLib::frameNumber = 0;
		lastTicMsecValid = false;
		lastTicMsec = 0.0;
		velMor_singleplayerGameModuleReady = false;
		velMor_gameTimeScale = 1.0f;
	}

	// A shutdown ends the process-wide library with it, and the tests after this one share the
	// process: with the string pools left shut down every string pooled later would stay pooled for
	// good, and a key would keep the spelling of the first dictionary that ever used it.
	static void RestoreLibrary() { kaLib::Init(); }

	ScopedConsoleSystems console;
	kaCommonLocal local;
};

TEST_F(CommonLocalFrameTest, UserCmdTimeFollowsTheTicCount) {
	struct Case {
		int tic;
		int time;
	};
	const Case cases[] = {{-5, 0}, {0, 0}, {1, 16}, {2, 33}, {3, 50}, {60, 1000},
	                      // Ten hours of tics would overflow a 32-bit product.
	                      {3000000, 50000000}};
	for (const Case &c : cases) {
		EXPECT_EQ(local.GetUserCmdTime(c.tic), c.time) << c.tic;
	}
	EXPECT_EQ(local.GetUserCmdDeltaMsec(1), 16);
	EXPECT_EQ(local.GetUserCmdDeltaMsec(3), 17);
	EXPECT_EQ(local.GetUserCmdDeltaMsec(0), 0);
}

class RecordingSoundWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float speed) override { speeds.push_back(speed); }
	void PlayShaderDirectly(const char *, int) override {}
	std::vector<float> speeds;
};

class RecordingSoundSystem : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override { common->Printf("sound Shutdown\n"); }
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return world; }
	kaSoundWorld *world = nullptr;
};

TEST_F(CommonLocalFrameTest, GameTimeScaleIsClampedAndReachesThePlayingWorld) {
	struct Case {
		float scale;
		float stored;
	};
	const Case cases[] = {{0.0f, 0.01f},
	                      {-3.0f, 0.01f},
	                      {0.5f, 0.5f},
	                      {2.0f, 1.0f},
	                      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
	                      {std::numeric_limits<float>::infinity(), 1.0f}};
	for (const Case &c : cases) {
		local.SetGameTimeScale(c.scale);
		EXPECT_FLOAT_EQ(local.GetGameTimeScale(), c.stored) << c.scale;
	}

	RecordingSoundWorld world;
	RecordingSoundSystem sound;
	sound.world = &world;
	soundSystem = &sound;
	local.SetGameTimeScale(0.25f);
	soundSystem = nullptr;
	EXPECT_EQ(world.speeds, std::vector<float>{0.25f});
}

TEST_F(CommonLocalFrameTest, ImpreciseTicRunsOneTicPerCall) {
	com_preciseTic.SetBool(false);
	const int now[] = {0, 0, 5000, 5000, 100000};
	for (int i = 0; i < 5; i++) {
		local.AsyncAt(now[i]);
		EXPECT_EQ(com_ticNumber.load(), i + 1);
	}
}

TEST_F(CommonLocalFrameTest, PreciseTicCatchesUpAtMostTenTicsAfterAStall) {
	local.AsyncAt(1000);
	EXPECT_EQ(com_ticNumber.load(), 1);
	local.AsyncAt(1000 + 100); // six tics due
	EXPECT_EQ(com_ticNumber.load(), 7);
	local.AsyncAt(1000 + 100 + 2000); // the tic thread stalled for two seconds
	EXPECT_EQ(com_ticNumber.load(), 17);
	// Back on schedule afterwards: one tic per 16.7 ms.
	local.AsyncAt(1000 + 100 + 2000 + 17);
	EXPECT_EQ(com_ticNumber.load(), 18);
}

TEST_F(CommonLocalFrameTest, ScaledTimeCatchesUpEveryTic) {
	// Not in slow motion: a scale other than 1 shortens the tic and has no catch-up limit.
	com_timescale.SetFloat(2.0f);
	local.AsyncAt(1000); // the first call counts one 60 Hz tic as passed: two half tics
	EXPECT_EQ(com_ticNumber.load(), 2);
	local.AsyncAt(1000 + 1000);
	EXPECT_EQ(com_ticNumber.load(), 2 + 120);
}

TEST_F(CommonLocalFrameTest, SinglePlayerSlowMotionKeepsSixtyHertz) {
	velMor_singleplayerGameModuleReady = true;
	local.SetGameTimeScale(0.5f);
	local.AsyncAt(1000);
	local.AsyncAt(1000 + 1000);
	// Ten-tic limit applies: slow motion counts as the normal clock.
	EXPECT_EQ(com_ticNumber.load(), 1 + 10);
	local.AsyncAt(1000 + 1000 + 100);
	EXPECT_EQ(com_ticNumber.load(), 1 + 10 + 6);
}

TEST_F(CommonLocalFrameTest, SleepingToTheNextDueTicTicsOnTheSameMillisecondsAsPolling) {
	struct Case {
		const char *name;
		float timescale;
		float gameScale;
		bool singlePlayer;
	};
	const Case cases[] = {
	    {"normal clock", 1.0f, 1.0f, false},
	    {"double speed", 2.0f, 1.0f, false},
	    {"slow scaled clock", 0.3f, 1.0f, false},
	    {"single-player slow motion", 1.0f, 0.5f, true},
	};
	// The tic thread's bounds on one sleep: to the next millisecond at least, one tic at most.
	const int longestSleep = 1000 / 60 + 1;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::pair<int, int>> polled;
		std::vector<std::pair<int, int>> slept;
		int sleptCalls = 0;
		for (const bool sleeping : {false, true}) {
			SetUp();
			com_timescale.SetFloat(c.timescale);
			velMor_singleplayerGameModuleReady = c.singlePlayer;
			velMor_gameTimeScale = c.gameScale;
			std::vector<std::pair<int, int>> &tics = sleeping ? slept : polled;
			for (int now = 1000; now <= 3000;) {
				const int before = com_ticNumber.load();
				local.AsyncAt(now);
				if (com_ticNumber.load() != before) {
					tics.emplace_back(now, com_ticNumber.load());
				}
				if (!sleeping) {
					now++;
					continue;
				}
				sleptCalls++;
				now += std::clamp(local.NextAsyncTicMsec(now) - now, 1, longestSleep);
			}
		}
		EXPECT_EQ(slept, polled);
		ASSERT_FALSE(polled.empty());
		// Calls only where a tic is due, or after the longest sleep when none is near.
		EXPECT_LE(sleptCalls, static_cast<int>(polled.size()) + 2000 / longestSleep + 1);
	}
}

TEST_F(CommonLocalFrameTest, TheNextTicAcrossTheMillisecondClockWrapIsSoon) {
	// 24 days in, the int clock wraps while the last tic time does not: the tic thread is told to
	// come back soon, and the tic function starts over from the wrapped reading.
	lastTicMsecValid = true;
	lastTicMsec = 2147483640.0;
	const int wrapped = -2147483640;
	const int next = local.NextAsyncTicMsec(wrapped);
	EXPECT_GE(next, wrapped);
	EXPECT_LE(next, wrapped + 1000);
	local.AsyncAt(next);
	const int after = local.NextAsyncTicMsec(next);
	EXPECT_GT(after, next);
	EXPECT_LE(after, next + 2 * 17);
}

TEST_F(CommonLocalFrameTest, NoTicsWhileShuttingDown) {
	local.Shutdown();
	const int before = com_ticNumber.load();
	local.AsyncAt(100000);
	EXPECT_EQ(com_ticNumber.load(), before);

	RestoreLibrary();

	const int pooled = kaDict::globalKeys.Num();
	{
		kaDict dict;
		dict.Set("common_frame_probe", "1");
		EXPECT_EQ(kaDict::globalKeys.Num(), pooled + 1);
	}
	EXPECT_EQ(kaDict::globalKeys.Num(), pooled);
}

TEST_F(CommonLocalFrameTest, AsyncTimingStats) {
	velmorAsyncTimingStats_t stats;
	velMor_GetAsyncTimingStats(stats, 0);
	EXPECT_FALSE(stats.valid);
	EXPECT_EQ(stats.samples, 0);
	EXPECT_EQ(stats.ticsPerSecond, 0.0f);

	// Before any tic there is nothing to summarise.
	velMor_GetAsyncTimingStats(stats, 10);
	EXPECT_FALSE(stats.valid);

	// A ring with known records: tics starting at 100, 116, 136, 150.
	const int starts[] = {100, 116, 136, 150};
	for (int i = 0; i < 4; i++) {
		com_asyncStats[i] = {};
		com_asyncStats[i].milliseconds = starts[i];
		com_asyncStats[i].deltaMsec = i == 0 ? 0 : starts[i] - starts[i - 1];
		com_asyncStats[i].timeConsumed = i;
	}
	com_ticNumber.store(4);
	velMor_GetAsyncTimingStats(stats, 3);
	EXPECT_TRUE(stats.valid);
	EXPECT_EQ(stats.samples, 3);
	EXPECT_EQ(stats.latestDeltaMsec, 14);
	EXPECT_EQ(stats.minDeltaMsec, 14);
	EXPECT_EQ(stats.maxDeltaMsec, 20);
	EXPECT_FLOAT_EQ(stats.meanDeltaMsec, 50.0f / 3.0f);
	EXPECT_FLOAT_EQ(stats.ticsPerSecond, 1000.0f / (50.0f / 3.0f));
	EXPECT_FLOAT_EQ(stats.meanDurationMsec, 2.0f);
	EXPECT_NEAR(stats.meanAbsDeviationMsec, (0.666666 + 3.333334 + 2.666666) / 3.0, 1e-4);

	// A record that never started ends the walk.
	com_asyncStats[1].milliseconds = 0;
	velMor_GetAsyncTimingStats(stats, 100);
	EXPECT_EQ(stats.samples, 2);
}

void Throw_f(const kaCmdArgs &) {
	throw kaException("dropped");
}

TEST_F(CommonLocalFrameTest, FrameSurvivesAnErrorAndRunsTheNextFrame) {
	eventLoop->Init();
	cmdSystem->AddCommand("throwNow", Throw_f, 0, "");
	com_ticNumber.store(3);
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "throwNow\n");
	local.Frame();
	EXPECT_EQ(com_frameNumber, 0); // the frame ended early
	local.Frame();
	EXPECT_EQ(com_frameNumber, 1);
	EXPECT_EQ(kaLib::frameNumber, 1);
	EXPECT_EQ(local.GetFrameTime(), 50);
	eventLoop->Shutdown();
}

class RecordingGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override { common->Printf("game Shutdown\n"); }
	void ShutdownAfterDecls() override { common->Printf("game ShutdownAfterDecls\n"); }
};

std::vector<std::string> PrintsMatching(const std::vector<std::string> &prints) {
	std::vector<std::string> out;
	for (const std::string &p : prints) {
		if (p.rfind("game ", 0) == 0 || p.rfind("sound ", 0) == 0 || p.rfind("jobsShutdown", 0) == 0) {
			out.push_back(p);
		}
	}
	return out;
}

TEST_F(CommonLocalFrameTest, ShutdownStopsJobsBeforeTheGameAndRunsEachGameStepOnce) {
	RecordingGame fakeGame;
	RecordingSoundSystem sound;
	game = &fakeGame;
	soundSystem = &sound;

	// A reload shuts the game down; the full shutdown after it must not do so again.
	local.ShutdownGame(true);
	EXPECT_EQ(Com_GetGameModuleLoadPhase(), 0);
	local.Shutdown();
	game = nullptr;
	soundSystem = nullptr;

	// The phases are walked on every shutdown, with or without a game to call.
	const std::vector<std::string> expected = {
		"game module phase: game->Shutdown()\n",
		"game Shutdown\n",
		"sound Shutdown\n",
		"game module phase: game->ShutdownAfterDecls()\n",
		"game ShutdownAfterDecls\n",
		"game module phase: unloading game module binary\n",
		"jobsShutdown PASS v1 initialized=0 queued=0 running=0\n",
		"game module phase: game->Shutdown()\n",
		"sound Shutdown\n",
		"game module phase: game->ShutdownAfterDecls()\n",
		"game module phase: unloading game module binary\n",
	};
	EXPECT_EQ(PrintsMatching(Common().prints), expected);
}

TEST_F(CommonLocalFrameTest, FullShutdownOrder) {
	RecordingGame fakeGame;
	RecordingSoundSystem sound;
	game = &fakeGame;
	soundSystem = &sound;
	local.SetGameTimeScale(0.5f);
	velMor_singleplayerGameModuleReady = true;
	local.Shutdown();
	game = nullptr;
	soundSystem = nullptr;

	const std::vector<std::string> expected = {
		"jobsShutdown PASS v1 initialized=0 queued=0 running=0\n",
		"game module phase: game->Shutdown()\n",
		"game Shutdown\n",
		"sound Shutdown\n",
		"game module phase: game->ShutdownAfterDecls()\n",
		"game ShutdownAfterDecls\n",
		"game module phase: unloading game module binary\n",
	};
	EXPECT_EQ(PrintsMatching(Common().prints), expected);
	EXPECT_FALSE(velMor_singleplayerGameModuleReady);
	EXPECT_FLOAT_EQ(local.GetGameTimeScale(), 1.0f);
}

class CommonLocalLogTest : public LocalFileSystemTest {
protected:
	CommonLocalLogTest() : LocalFileSystemTest("commonframelog") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		savedFileSystem = fileSystem;
		const std::string save = MountSaveRoot();
		fileSystem = &fsl;
		com_logFileName.SetString("run.log");
		com_logFile.SetInteger(2);
		local.Printf("opens the log\n");
		ASSERT_TRUE(std::filesystem::exists(save + "/base/run.log"));
	}

	void TearDown() override {
		local.CloseLogFile();
		fileSystem = savedFileSystem;
		fsl.ClearSearchChain();
	}

	kaCommonLocal local;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(CommonLocalLogTest, ReloadKeepsTheLogFileSetting) {
	local.ShutdownGame(true);
	EXPECT_EQ(com_logFile.GetInteger(), 2);
}

TEST_F(CommonLocalLogTest, ClosingTheLogTurnsLoggingOff) {
	local.ShutdownGame(false);
	EXPECT_EQ(com_logFile.GetInteger(), 0);
}

TEST_F(CommonLocalFrameTest, ToolState) {
	com_editors = 0;
	com_editorActive = false;
	EXPECT_FALSE(velMor_IsAnyToolActive());
	local.ActivateTool(true);
	EXPECT_TRUE(local.IsToolActive());
	EXPECT_TRUE(velMor_IsAnyToolActive());
	local.ActivateTool(false);

	struct Case {
		uint32_t editors;
		bool cacheMedia;
		bool declValidation;
	};
	const Case cases[] = {
		{0, true, false},          {EDITOR_LEVEL, false, false},      {EDITOR_GUI, true, false},
		{0x80, true, false},       {0x80 | 0x100000, false, true},    {0x100000, false, false},
		{EDITOR_MATERIAL, true, false}, {0x20000, false, false},
	};
	for (const Case &c : cases) {
		com_editors = c.editors;
		EXPECT_EQ(velMor_ShouldCacheEntityDefMedia(false), c.cacheMedia) << std::hex << c.editors;
		EXPECT_FALSE(velMor_ShouldCacheEntityDefMedia(true));
		EXPECT_EQ(local.DoingDeclValidation(), c.declValidation) << std::hex << c.editors;
		EXPECT_EQ(velMor_IsAnyToolActive(), c.editors != 0);
	}
	com_editors = EDITOR_GUI | EDITOR_DEBUGGER;
	EXPECT_EQ(velMor_GetActiveToolFlags(EDITOR_DEBUGGER | EDITOR_LEVEL), static_cast<uint32_t>(EDITOR_DEBUGGER));
	com_editors = 0;
}

TEST_F(CommonLocalFrameTest, InitToolLeavesFullscreen) {
	cvarSystem->SetCVarString("r_fullscreen", "1");
	local.InitTool(EDITOR_GUI, nullptr);
	EXPECT_FALSE(cvarSystem->GetCVarBool("r_fullscreen"));
}

TEST_F(CommonLocalFrameTest, ToolPrintPrintsTextAsItStands) {
	velMor_ToolPrint(nullptr);
	velMor_ToolPrint("");
	velMor_ToolPrint("100%s done\n");
	ASSERT_EQ(Common().prints.size(), 1u);
	EXPECT_EQ(Common().prints[0], "100%s done\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
