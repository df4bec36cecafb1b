// The session's refusals on the dedicated server, its keep-alive pacing while a map loads, the
// client's stand-ins, and the least menu operations.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NeutralGui.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/frame/LoadingMessage.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "platform/NativeInput.h"
#include "platform/Sys.h"
#include "sound/SoundSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/StubGui.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// This is a plain global because kaAsyncServer::milliseconds takes a bare function that can carry
// no state. SetUp sets it to zero, and PacifierRunsOnlyWhileAServerLoads does so again before each
// of its cases.
int serverPacifierUpdates = 0;
// Returns the running count as the time, so a server reading this clock sees it advance by one per
// read, whatever StepClock says.
int ServerCountPacifierUpdate() {
	return ++serverPacifierUpdates;
}

// Stands in for sys while a test runs. Time moves only when a test writes msec, so pacing can be
// checked to the exact millisecond without waiting.
class StepClock : public kaSys {
public:
	void DebugPrintf(const char *, ...) override {}
	// Derived from msec so that both clocks agree: at msec 1000 this gives 1e9 ticks, which at 1e9
	// ticks per second is one second.
	double GetClockTicks() override { return msec * 1e6; }
	double ClockTicksPerSecond() override { return 1e9; }
	int Milliseconds() override { return msec; }
	int GetProcessorId() override { return CPUID_GENERIC; }
	void FPU_SetFTZ(bool) override {}
	void FPU_SetDAZ(bool) override {}
	int msec = 1000;
};

// Records each activation as "+time" or "-time".
class ActivationGui : public StubGui {
public:
	const char *Activate(bool activate, int time) override {
		activations.push_back((activate ? "+" : "-") + std::to_string(time));
		return "";
	}
	std::vector<std::string> activations;
};

// Serves two GUIs that it holds as members and notes what the session asks for and gives back.
// Every other path is noted too but answered with null, which is how a test gets a GUI that cannot
// be found.
class ServerRecordingUiManager : public NeutralUiManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void RunAlwaysThinkGUIs(int) override {}
	kaUserInterface *FindGui(const char *path, bool autoLoad, bool needUnique, bool forceUnique) override {
		// The flags that are set follow the path in parameter order, so a lookup with autoLoad and
		// needUnique reads "guis/known.gui auto need". One string comparison then checks the path
		// and all three flags.
		lookups.push_back(std::string(path) + (autoLoad ? " auto" : "") + (needUnique ? " need" : "") +
		                  (forceUnique ? " force" : ""));
		if (std::string(path) == "guis/known.gui") {
			return &known;
		}
		return std::string(path) == "guis/other.gui" ? &other : nullptr;
	}
	// Only the pointer is noted and nothing is freed. The GUIs belong to this object, so a test
	// can still read the activations of one that has been released.
	void DeAlloc(kaUserInterface *gui) override { released.push_back(gui); }
	std::vector<std::string> lookups;
	std::vector<kaUserInterface *> released;
	ActivationGui known;
	ActivationGui other;
};

// Remembers the last world it was handed and counts the calls. It never dereferences the world, so
// tests may pass made-up pointers.
class ServerRecordingSoundSystem : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return playing; }
	void SetPlayingSoundWorld(kaSoundWorld *world) override {
		playing = world;
		// Counts every call, even one that sets the same world again, so a test can tell that the
		// session forwarded each request.
		calls++;
	}
	kaSoundWorld *playing = nullptr;
	int calls = 0;
};

// Global for the same reason as the pacifier count: the session is given RecordHandledCommand as a
// plain function pointer. SetUp empties it for each test.
std::vector<std::string> handledCommands;

const char *RecordHandledCommand(const char *command) {
	handledCommands.push_back(command);
	return "";
}

// Replaces the process-wide state that the tests touch and puts it back afterwards. The session is
// the global sessLocal, so it is cleared both before and after each test to keep one test's flags
// from reaching the next. As a member, consoleSystems exists before SetUp runs and outlives
// TearDown, and both of them use the console variables.
class SessionServerTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Read before any test calls Com_SetDedicatedServer, so TearDown restores the mode the
		// process really had.
		savedDedicated = Com_IsDedicatedServer();
		savedSys = sys;
		sys = &clock;
		sessLocal.Clear();
		serverPacifierUpdates = 0;
		// An active server reads its clock once per keep-alive, which counts them.
		kaAsyncServer::milliseconds = ServerCountPacifierUpdate;
		handledCommands.clear();
	}
	void TearDown() override {
		// Set back to a fixed value, so the pacing tests can leave their last cap in place.
		cvarSystem->SetCVarString("com_maxfps", "240");
		sessLocal.Clear();
		kaAsyncNetwork::server.active = false;
		kaAsyncServer::milliseconds = Sys_Milliseconds;
		// The clock is a member of the fixture and dies with it, so sys must stop pointing at it
		// here.
		sys = savedSys;
		Com_SetDedicatedServer(savedDedicated);
	}

	// Milliseconds, from the first, at which the network server was kept alive while PacifierUpdate
	// is called once a millisecond for the span.
	std::vector<int> PacifierTimes(int spanMsec) {
		std::vector<int> times;
		// Times are counted from wherever the clock stands. The clock is not wound back
		// afterwards, so a second call carries on from the last millisecond of the first.
		const int start = clock.msec;
		kaAsyncNetwork::server.active = true;
		// Both ends are included: a span of 68 makes 69 calls, at 0 to 68, and an update due
		// exactly at the end is still seen.
		for (int t = 0; t <= spanMsec; t++) {
			clock.msec = start + t;
			// PacifierUpdate's effect is read from the count of server clock reads. A change
			// across the call means that this millisecond had a keep-alive.
			const int before = serverPacifierUpdates;
			sessLocal.PacifierUpdate();
			if (serverPacifierUpdates != before) {
				times.push_back(t);
			}
		}
		kaAsyncNetwork::server.active = false;
		return times;
	}

	ScopedConsoleSystems consoleSystems;
	StepClock clock;
	kaSys *savedSys = nullptr;
	bool savedDedicated = false;
};

// One operation with the exact text it prints in each mode. A null client text means that the case
// is skipped on the client, while the server text is needed in every row.
struct RefusalCase {
	const char *name;
	std::function<bool()> run; // the operation's answer; true for those that answer nothing
	const char *server;
	const char *client;
};

// The lambdas capture nothing and work on the global sessLocal, so the table can be built before
// any fixture exists. Nothing in it runs until the test calls run.
const RefusalCase refusalCases[] = {
    {"save", [] { return sessLocal.SaveGame("quick", 0); }, "Dedicated servers cannot save games.\n",
     "Not playing a game.\n"},
    // The client's loads have their own tests.
    {"load", [] { return sessLocal.LoadGame("quick"); }, "Dedicated servers cannot load games.\n", nullptr},
    {"restart level", [] { return sessLocal.RestartLevelAtSkill(2); },
     "Dedicated servers cannot restart single-player levels.\n", "restartLevel: not available in this build\n"},
    {"record a named demo",
     [] {
	     // On the client this does not refuse: it arms a recording that waits for a level. The
	     // loop in the test has to cancel it before the next case.
	     sessLocal.StartRecordingRenderDemo("demo1");
	     return false;
     },
     "Dedicated servers cannot record render demos.\n", "will record to demo1 once the next level loads\n"},
    // The shot's stop finds nothing recording on the server; the client's shots have their own tests.
    {"demo shot",
     [] {
	     sessLocal.DemoShot("demos/shot_x.demo");
	     return false;
     },
     "Dedicated servers cannot record render demos.\nkaSessionLocal::StopRecordingRenderDemo: not recording\n",
     nullptr},
    {"record without a name",
     [] {
	     // The expected server text holds no word about dedicated servers, so the missing name has
	     // to be noticed before the mode is looked at.
	     sessLocal.StartRecordingRenderDemo("");
	     return false;
     },
     "kaSessionLocal::StartRecordingRenderDemo: no name specified\n",
     "kaSessionLocal::StartRecordingRenderDemo: no name specified\n"},
    {"record with a null name",
     [] {
	     // Null is treated just like an empty name and gives the same line in both modes.
	     sessLocal.StartRecordingRenderDemo(nullptr);
	     return false;
     },
     "kaSessionLocal::StartRecordingRenderDemo: no name specified\n",
     "kaSessionLocal::StartRecordingRenderDemo: no name specified\n"},
    {"play a render demo",
     [] {
	     sessLocal.StartPlayingRenderDemo("demo1");
	     return false;
     },
     // The client plays for real; the playback tests cover it.
     "Dedicated servers cannot play demos.\n", nullptr},
    {"play a command demo",
     [] {
	     sessLocal.StartPlayingCmdDemo("demo1");
	     return false;
     },
     // The client plays for real; the command-demo tests cover it.
     "Dedicated servers cannot play demos.\n", nullptr},
};

TEST_F(SessionServerTest, RefusalsPrintOneExactLineAndAnswerNo) {
	for (const bool dedicated : {true, false}) {
		Com_SetDedicatedServer(dedicated);
		for (const RefusalCase &c : refusalCases) {
			if (!dedicated && c.client == nullptr) {
				continue;
			}
			SCOPED_TRACE(std::string(c.name) + (dedicated ? " on the server" : " on the client"));
			// Must come before each run, since it also drops whatever the previous case's clean-up
			// printed.
			Common().Clear();
			// Wrappers around operations that answer nothing return false themselves, so this
			// check carries weight just for save, load and restart level.
			EXPECT_FALSE(c.run());
			// The whole output is compared, so an additional line fails the case as surely as a
			// wrong one.
			EXPECT_EQ(Common().Output(), dedicated ? c.server : c.client);
			// This holds even for the client's armed recording, because no demo file is opened
			// until a level loads.
			EXPECT_EQ(sessLocal.recordingDemo, nullptr);
			EXPECT_EQ(sessLocal.playbackDemo, nullptr);
			// The client arms a recording outside a level; the next case starts from idle.
			if (sessLocal.renderDemoRecordState != kaSessionLocal::RDR_IDLE) {
				// Without this, the next attempt to record would stop the armed recording instead
				// of running its own case. RecordingAgainStopsTheRecordingInsteadOfRefusing checks
				// that behaviour.
				sessLocal.StopRecordingRenderDemo();
			}
		}
	}
}

// Every "available", "open" and "handle" answer of the server is no, so shared session code never
// reaches a retained page there; nothing is printed on the way.
TEST_F(SessionServerTest, TheServerAnswersNoToEveryClientPageAndRestart) {
	Com_SetDedicatedServer(true);
	// The page, the event and the slot are captured by reference in the table below, so they have
	// to be declared before it and outlive the loop.
	StubGui page;
	sysEvent_s event{};
	kaUserInterface *slot = nullptr;
	const struct {
		const char *name;
		// Each lambda turns its operation's own form of "no" (false, zero or null) into true, so
		// one check serves the whole table.
		std::function<bool()> run; // true when the answer is "no"
	} cases[] = {
	    {"WarmFirstGameFrame", [] { return sessLocal.WarmFirstGameFrame() == 0; }},
	    {"StartCampaignChapter", [] { return !sessLocal.StartCampaignChapter(1); }},
	    {"CanSaveForRendererRestart", [] { return !sessLocal.CanSaveForRendererRestart(); }},
	    {"SaveForRendererRestart", [] { return !sessLocal.SaveForRendererRestart(); }},
	    {"PublishRetainedPlayerSetup", [&] { return !sessLocal.PublishRetainedPlayerSetup(&page); }},
	    {"OpenRetainedPlayerSetup", [&] { return !sessLocal.OpenRetainedPlayerSetup(&page); }},
	    {"RetainedDetailStick", [&] { return !sessLocal.RetainedDetailStick(&page, 1.0f, 0.1f); }},
	    {"TurnRetainedPlayerSetup", [&] { return !sessLocal.TurnRetainedPlayerSetup(&page, 1.0f, 0.1f); }},
	    {"OpenSystemSettings", [] { return !sessLocal.OpenSystemSettings(); }},
	    {"RetainedAudioAvailable", [] { return !sessLocal.RetainedAudioAvailable(); }},
	    {"OpenRetainedAudio", [] { return !sessLocal.OpenRetainedAudio(); }},
	    {"RetainedGameAvailable", [] { return !sessLocal.RetainedGameAvailable(); }},
	    {"OpenRetainedGame", [] { return !sessLocal.OpenRetainedGame(); }},
	    {"RetainedControlsAvailable", [] { return !sessLocal.RetainedControlsAvailable(); }},
	    {"OpenRetainedControls", [] { return !sessLocal.OpenRetainedControls(); }},
	    {"RetainedControlsKey", [&] { return !sessLocal.RetainedControlsKey(&event); }},
	    {"ReturnSystemSettings", [] { return !sessLocal.ReturnSystemSettings(); }},
	    {"HandleStockCampaignCommand", [&] { return !sessLocal.HandleStockCampaignCommand(&page, "selectCampaign"); }},
	    {"CanRemountCampaign", [] { return !sessLocal.CanRemountCampaign(); }},
	    {"OpenRetainedCampaignChapters", [] { return !sessLocal.OpenRetainedCampaignChapters(); }},
	    {"OpenRetainedCampaignSkill", [] { return !sessLocal.OpenRetainedCampaignSkill(0); }},
	    {"RetainedHomeDocument", [&] { return sessLocal.RetainedHomeDocument(slot, "guis/home.rml") == nullptr; }},
	    {"RetainedSubpageEvent", [&] { return !sessLocal.RetainedSubpageEvent(&event); }},
	    {"BeginRetainedPage", [] { return !sessLocal.BeginRetainedPage("load"); }},
	    {"RefreshRetainedSaveList", [] { return !sessLocal.RefreshRetainedSaveList(); }},
	    {"RetainedSaveGame", [] { return !sessLocal.RetainedSaveGame(); }},
	    {"RetainedArenaPage", [] { return sessLocal.RetainedArenaPage() == nullptr; }},
	    {"RetainedMultiplayerPage", [] { return sessLocal.RetainedMultiplayerPage() == nullptr; }},
	    {"OpenRetainedMultiplayerPage", [] { return !sessLocal.OpenRetainedMultiplayerPage("home"); }},
	    {"RetainedSettingsPage", [] { return sessLocal.RetainedSettingsPage() == nullptr; }},
	    {"OpenRetainedSettingsPage", [] { return !sessLocal.OpenRetainedSettingsPage("video"); }},
	    {"RetainedCreateServerPage", [] { return sessLocal.RetainedCreateServerPage() == nullptr; }},
	    {"RetainedJoinGamePage", [] { return sessLocal.RetainedJoinGamePage() == nullptr; }},
	    {"RetainedDemosPage", [] { return sessLocal.RetainedDemosPage() == nullptr; }},
	    {"BeginRetainedLoadingHold", [] { return !sessLocal.BeginRetainedLoadingHold(); }},
	    {"RetainedSummaryChatEvent", [&] { return !sessLocal.RetainedSummaryChatEvent(&event); }},
	};
	for (const auto &c : cases) {
		Common().Clear();
		EXPECT_TRUE(c.run()) << c.name;
		EXPECT_EQ(Common().Output(), "") << c.name;
	}
	// The slot is handed to RetainedHomeDocument, which must leave it null as well as answer null.
	EXPECT_EQ(slot, nullptr);
}

// Until the menus apply Player Setup proposals, the session decodes each one it is handed and says
// why one does not decode; the prefix is matched in any case, and other requests are not its.
TEST_F(SessionServerTest, APlayerSetupRequestThatDoesNotDecodeIsWarnedAbout) {
	// A payload that decodes, reused by several cases. Its first 20 characters are
	// {"catalog":3.0,"expe, which ends inside the second key and therefore cannot be parsed as
	// JSON.
	const std::string good = R"({"catalog":3.0,"expected":"old","field":"name","value":"Ann"})";
	const struct {
		const char *name;
		std::string request;
		// The complete warning text, or empty when none is expected. The 5000 braces are malformed
		// JSON as well, yet the size warning is the one expected, so the length has to be checked
		// before parsing.
		const char *warning;
	} cases[] = {
	    {"a good proposal", "playerSetupApply " + good, ""},
	    {"the prefix in capitals", "PLAYERSETUPAPPLY " + good, ""},
	    {"a payload cut short", "playerSetupApply " + good.substr(0, 20),
	     "retained UI: Malformed Player Setup JSON payload\n"},
	    {"a proposal out of bounds", "PlayerSetupApply {\"catalog\":0,\"expected\":\"\",\"field\":\"rail\",\"value\":1}",
	     "retained UI: Player Setup proposal exceeds its field or catalog bounds\n"},
	    {"a payload past 4096 bytes", "playerSetupApply " + std::string(5000, '{'),
	     "retained UI: Player Setup proposal payload is too large\n"},
	    {"no blank after the prefix", "playerSetupApply" + good, ""},
	    {"another request", "audioApply {}", ""},
	};
	for (const auto &c : cases) {
		Common().Clear();
		sessLocal.HandleRetainedSessionRequest(nullptr, c.request.c_str());
		// Warnings are collected apart from ordinary output. The next check makes sure that
		// nothing is printed the ordinary way.
		EXPECT_EQ(Common().WarningLines(), c.warning) << c.name;
		EXPECT_EQ(Common().Output(), "") << c.name;
	}
}

// Starting while a recording is armed acts as a stop, and that is decided before the dedicated
// server's refusal: the cancel line is all that is printed, and "demo1" is never armed.
TEST_F(SessionServerTest, RecordingAgainStopsTheRecordingInsteadOfRefusing) {
	Com_SetDedicatedServer(true);
	// A recording that waits for a level has no file yet, so its stop only cancels it.
	sessLocal.renderDemoRecordState = kaSessionLocal::RDR_ARMED;
	sessLocal.renderDemoRecordPath = "demos/earlier.demo";
	sessLocal.StartRecordingRenderDemo("demo1");
	EXPECT_EQ(Common().Output(), "cancelled recording demos/earlier.demo before any level loaded.\n");
	EXPECT_EQ(sessLocal.recordingDemo, nullptr);
	// The stop has to reset both the state and the path, so nothing of the earlier request is left
	// for the next level to pick up.
	EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_IDLE);
	EXPECT_STREQ(sessLocal.renderDemoRecordPath.c_str(), "");
}

TEST_F(SessionServerTest, PacifierKeepsClientsAliveAtTheCapButNeverFasterThanSixtyHertz) {
	Com_SetDedicatedServer(true);
	// The gap follows from the cap: 1000 / cap milliseconds, but at least 1000 / 60 = 16.67,
	// rounded up because the test clock moves in whole milliseconds.
	struct Case {
		const char *cap;
		int gap; // the first whole millisecond at or past the interval
	};
	const Case cases[] = {
	    {"120", 17}, // 8.33 ms asked, held to 16.67
	    {"30", 34},  // 33.33 ms
	    {"45", 23},  // 22.22 ms
	    {"0", 17},   // no cap: the user-command rate of 60
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.cap);
		sessLocal.Clear();
		cvarSystem->SetCVarString("com_maxfps", c.cap);
		sessLocal.mapChangeLoading = true;
		// Four gaps with both ends included hold five updates. For a cap of 30 they fall at 0, 34,
		// 68, 102 and 136. The third is at 68 and not 67 (2 x 33.33 rounded up), so each interval
		// is measured from the update before it and not from the start.
		const std::vector<int> times = PacifierTimes(4 * c.gap);
		// An assertion that ends the test, since a wrong count would make the comparisons below
		// misleading.
		ASSERT_EQ(times.size(), 5u);
		for (size_t i = 0; i < times.size(); i++) {
			EXPECT_EQ(times[i], static_cast<int>(i) * c.gap);
		}
		// The guard against re-entry must be released after an ordinary update, or every later one
		// would be turned away.
		EXPECT_FALSE(sessLocal.pacifierBusy);
	}
}

TEST_F(SessionServerTest, PacifierRunsOnlyWhileAServerLoads) {
	struct Case {
		const char *name;
		bool dedicated;
		bool mapChangeLoading;
		bool retainedLoading;
		bool running;   // already inside an update
		bool startup;   // engine start-up still presenting
		int updates;
	};
	const Case cases[] = {
	    {"map change", true, true, false, false, false, 1},
	    {"second loading flag", true, false, true, false, false, 1},
	    {"not loading", true, false, false, false, false, 0},
	    {"re-entered", true, true, false, true, false, 0},
	    {"during start-up", true, true, false, false, true, 0},
	    // The client keeps the connections alive from its own loading-screen refresh.
	    {"client", false, true, false, false, false, 1},
	};
	cvarSystem->SetCVarString("com_maxfps", "120");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sessLocal.Clear();
		// The test clock stands still throughout this test. A pacer that remembered the previous
		// case's update would hold back this one, and the case would count 0 for the wrong reason.
		sessLocal.loadingPacer = velmor::LoadingFramePacer();
		serverPacifierUpdates = 0;
		// Switched on for every row, so a count of 0 comes from the session holding back and not
		// from an idle server.
		kaAsyncNetwork::server.active = true;
		Com_SetDedicatedServer(c.dedicated);
		sessLocal.mapChangeLoading = c.mapChangeLoading;
		sessLocal.retainedLoadingActive = c.retainedLoading;
		sessLocal.pacifierBusy = c.running;
		if (c.startup) {
			// Begin and End must pair up within the case, or the start-up state would carry over
			// into the rows that follow.
			Common_BeginInitializationPresentation();
		}
		sessLocal.PacifierUpdate();
		kaAsyncNetwork::server.active = false;
		if (c.startup) {
			Common_EndInitializationPresentation();
		}
		EXPECT_EQ(serverPacifierUpdates, c.updates);
		// A call that finds the flag already set must leave it set, because it belongs to the
		// outer update that is still running. A call that set the flag itself must clear it.
		EXPECT_EQ(sessLocal.pacifierBusy, c.running);
	}
}

// Adds and removes the two GUIs step by step. The test GUI wins whenever it is set, and it alone
// is enough to make a GUI active.
TEST_F(SessionServerTest, ActiveGuiPrefersTheTestGui) {
	StubGui menu;
	StubGui test;
	EXPECT_EQ(sessLocal.GetActiveGUI(), nullptr);
	EXPECT_FALSE(sessLocal.IsGUIActive());
	sessLocal.foregroundGui = &menu;
	EXPECT_EQ(sessLocal.GetActiveGUI(), &menu);
	sessLocal.testGui = &test;
	EXPECT_EQ(sessLocal.GetActiveGUI(), &test);
	sessLocal.foregroundGui = nullptr;
	EXPECT_EQ(sessLocal.GetActiveGUI(), &test);
	EXPECT_TRUE(sessLocal.IsGUIActive());
}

TEST_F(SessionServerTest, SetGuiAnnouncesEachChangeOfTheForegroundGui) {
	StubGui menu;
	// The transition count belongs to the process and is not reset between tests, so only
	// differences from this value mean anything.
	const uint64_t start = velmor::NativeInputSessionTransition();
	sessLocal.SetGUI(&menu, RecordHandledCommand);
	EXPECT_EQ(velmor::NativeInputSessionTransition(), start + 1);
	EXPECT_EQ(sessLocal.foregroundGui, &menu);
	EXPECT_EQ(sessLocal.foregroundGuiHandler, RecordHandledCommand);

	// The same GUI again is no transition, but its handler is replaced.
	sessLocal.SetGUI(&menu, nullptr);
	EXPECT_EQ(velmor::NativeInputSessionTransition(), start + 1);
	EXPECT_EQ(sessLocal.foregroundGuiHandler, nullptr);

	// Leaving the menu clears the foreground GUI, which counts as one more change.
	sessLocal.ExitMenu();
	EXPECT_EQ(velmor::NativeInputSessionTransition(), start + 2);
	EXPECT_EQ(sessLocal.foregroundGui, nullptr);
}

TEST_F(SessionServerTest, MenuEventsReachTheForegroundGuiAndItsHandler) {
	sysEvent_s event = {};
	// With no GUI in front, the event is not consumed.
	EXPECT_FALSE(sessLocal.MenuEvent(&event));

	StubGui menu;
	// The stub returns this text when it handles an event, and the session passes it on to the
	// handler given to SetGUI.
	menu.answer = "startGame";
	sessLocal.SetGUI(&menu, RecordHandledCommand);
	EXPECT_TRUE(sessLocal.MenuEvent(&event));
	EXPECT_EQ(menu.eventTimes.size(), 1u);
	EXPECT_EQ(handledCommands, std::vector<std::string>{"startGame"});

	// An empty answer is not a command.
	menu.answer = "";
	// The event still counts as handled, because a GUI received it, even though no command came
	// back.
	EXPECT_TRUE(sessLocal.MenuEvent(&event));
	EXPECT_EQ(handledCommands.size(), 1u);
}

TEST_F(SessionServerTest, TestGuiLoadsThroughTheManagerAndNullClosesIt) {
	kaUserInterfaceManager *savedManager = uiManager;
	ServerRecordingUiManager manager;

	// Without a UI manager the request is dropped quietly and no test GUI is set.
	uiManager = nullptr;
	sessLocal.TestGUI("guis/known.gui");
	EXPECT_EQ(sessLocal.testGui, nullptr);

	uiManager = &manager;
	const int savedFrameTime = com_frameTime;
	// The session stamps activations with the frame time. Using 700 and later 900 shows in the
	// records which call caused each activation.
	com_frameTime = 700;
	const uint64_t start = velmor::NativeInputSessionTransition();
	sessLocal.TestGUI("guis/known.gui");
	EXPECT_EQ(sessLocal.testGui, &manager.known);
	EXPECT_EQ(velmor::NativeInputSessionTransition(), start + 1);
	// A copy of its own, which the session may release.
	EXPECT_EQ(manager.lookups, std::vector<std::string>{"guis/known.gui auto need"});
	// Opened GUIs run their activation (a timeline reads its statistics there).
	EXPECT_EQ(manager.known.activations, std::vector<std::string>{"+700"});

	// A GUI that cannot be found changes nothing.
	sessLocal.TestGUI("guis/missing.gui");
	// The lookup has to succeed before the current GUI is given up, so a mistyped path leaves the
	// old one open, active and loaded.
	EXPECT_EQ(sessLocal.testGui, &manager.known);
	EXPECT_TRUE(manager.released.empty());

	// Another one replaces it: the first is deactivated and released.
	com_frameTime = 900;
	sessLocal.TestGUI("guis/other.gui");
	EXPECT_EQ(sessLocal.testGui, &manager.other);
	EXPECT_EQ(manager.known.activations, (std::vector<std::string>{"+700", "-900"}));
	EXPECT_EQ(manager.other.activations, std::vector<std::string>{"+900"});
	EXPECT_EQ(manager.released, std::vector<kaUserInterface *>{&manager.known});

	sessLocal.TestGUI(nullptr);
	EXPECT_EQ(sessLocal.testGui, nullptr);
	EXPECT_EQ(manager.other.activations, (std::vector<std::string>{"+900", "-900"}));
	EXPECT_EQ(manager.released.size(), 2u);

	// The foreground GUI shown as the test GUI too stays active and loaded when the test closes.
	manager.released.clear();
	// Opening it again adds a third record to known, "+900", since the frame time is still 900. If
	// closing wrongly deactivated it, the last record would be "-900".
	sessLocal.TestGUI("guis/known.gui");
	sessLocal.foregroundGui = &manager.known;
	// An empty path closes the test GUI just as null does.
	sessLocal.TestGUI("");
	EXPECT_EQ(sessLocal.testGui, nullptr);
	EXPECT_EQ(manager.known.activations.back(), "+900");
	EXPECT_TRUE(manager.released.empty());
	sessLocal.foregroundGui = nullptr;
	com_frameTime = savedFrameTime;
	// The manager is a local of this test, so the global must let go of it before the function
	// returns. The checks above are all EXPECTs, which do not leave the test early, so this line
	// is reached even after a failure.
	uiManager = savedManager;
}

TEST_F(SessionServerTest, MessageBoxWithoutItsOwnGuiUsesTheActiveOne) {
	StubGui menu;
	sessLocal.foregroundGui = &menu;
	// No message GUI has been chosen yet, so the active GUI takes that role and stays in front.
	sessLocal.SelectMessageBox(false);
	EXPECT_EQ(sessLocal.messageGui, &menu);
	EXPECT_EQ(sessLocal.foregroundGui, &menu);

	StubGui box;
	sessLocal.messageGui = &box;
	// Now the session has a message GUI of its own, and that one is brought to the front in place
	// of the menu.
	sessLocal.SelectMessageBox(true);
	EXPECT_EQ(sessLocal.foregroundGui, &box);

	// Nobody could answer a box here, so even a waiting one returns at once.
	EXPECT_EQ(sessLocal.MessageBox(MSGBOX_YES_NO, "Quit?", "Quit", true, "yes", "no", false), nullptr);
}

// Takes the place of common so that the progress box's waiting loop can end: its GUIFrame marks
// the download as complete on a chosen frame.
class ServerFramingCommon : public FakeCommon {
public:
	void GUIFrame(bool execCmd, bool network) override {
		frames++;
		// Frames run while waiting must keep the network going but must not execute console
		// commands.
		EXPECT_FALSE(execCmd);
		EXPECT_TRUE(network);
		if (frames == completeAfter) {
			download->completed.store(true);
		}
	}
	// Must be set before the first frame, since it is dereferenced once the count reaches
	// completeAfter.
	backgroundDownload_s *download = nullptr;
	int frames = 0;
	int completeAfter = 3;
};

TEST_F(SessionServerTest, DownloadProgressRunsFramesUntilTheDownloadCompletes) {
	kaCommon *savedCommon = common;
	ServerFramingCommon framing;
	backgroundDownload_s download;
	framing.download = &download;
	common = &framing;
	sessLocal.DownloadProgressBox(&download, "Downloading", 0, 100);
	// The flag is set during frame 3, so the loop has to look at it again after each frame and
	// must not start a fourth.
	EXPECT_EQ(framing.frames, 3);

	// A finished download runs no frame at all.
	sessLocal.DownloadProgressBox(&download, "Downloading", 0, 100);
	EXPECT_EQ(framing.frames, 3);
	common = savedCommon;
}

TEST_F(SessionServerTest, RetiringTheMultiplayerPageEndsTheVoiceChatTest) {
	// Switched on first, so that finding it off afterwards proves that retiring the page did it.
	cvarSystem->SetCVarBool("s_voiceChatTest", true);
	sessLocal.RetireRetainedMultiplayer(true);
	EXPECT_FALSE(cvarSystem->GetCVarBool("s_voiceChatTest"));
}

TEST_F(SessionServerTest, PlayingSoundWorldFollowsTheMenuAndReachesTheSoundSystem) {
	kaSoundSystem *savedSound = soundSystem;
	ServerRecordingSoundSystem sound;
	soundSystem = &sound;
	// Made-up addresses that are only stored and compared. Nothing in this test may call through
	// them.
	kaSoundWorld *gameWorld = reinterpret_cast<kaSoundWorld *>(0x1000);
	kaSoundWorld *menuWorld = reinterpret_cast<kaSoundWorld *>(0x2000);
	sessLocal.gameSoundWorld = gameWorld;
	sessLocal.menuSoundWorld = menuWorld;
	StubGui mainMenu;
	StubGui other;
	sessLocal.mainMenuGui = &mainMenu;

	// With no GUI in front, the game's world plays.
	sessLocal.SetPlayingSoundWorld();
	EXPECT_EQ(sound.playing, gameWorld);
	sessLocal.foregroundGui = &mainMenu;
	sessLocal.SetPlayingSoundWorld();
	EXPECT_EQ(sound.playing, menuWorld);
	// A GUI that is not the main menu leaves the game's world playing, so the choice depends on
	// which GUI is in front and not merely on one being open.
	sessLocal.foregroundGui = &other;
	sessLocal.SetPlayingSoundWorld();
	EXPECT_EQ(sound.playing, gameWorld);
	EXPECT_EQ(sessLocal.playingSoundWorld, gameWorld);
	EXPECT_EQ(sound.calls, 3);

	// Dropped before TearDown clears the session, so that no later code can follow the made-up
	// addresses.
	sessLocal.gameSoundWorld = nullptr;
	sessLocal.menuSoundWorld = nullptr;
	soundSystem = savedSound;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
