// The demo menu and the unified demo controls against recording GUIs: what the menu shows for each
// kind of demo and for the library, opening and closing over playback, the seek bar, the menu's
// commands and the console commands.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "platform/EventQueue.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MvdPlayTestAccess.h"
#include "support/RecordingGui.h"
#include "support/RecordingListGUI.h"
#include "support/RecordingSound.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Access = MultiViewDemoPlayTestAccess;
// The page that InitDemoSystem looks up. SetUp asks the fake manager for the same name and so gets
// the same page object.
const char *const MENU = "guis/demo_menu.gui";

// Hands out its one member list for each request and merely notes when it is given back. The list
// belongs to this object, so FreeListGUI must not delete it. The const_cast is needed because
// AllocListGUI is const but returns a list that can be changed.
class DemoMenuGuiManager : public RecordingGuiManager {
public:
	kaListGUI *AllocListGUI() const override { return const_cast<RecordingListGUI *>(&list); }
	void FreeListGUI(kaListGUI *freedList) override { freed.push_back(freedList); }
	RecordingListGUI list;
	std::vector<kaListGUI *> freed;
};

// Marks a render demo as playing: a file never opened, which answers as one that is not in the
// block format.
kaDemoFile *PlayingRenderDemo() {
	static kaDemoFile demo;
	return &demo;
}
kaFile *PlayingCmdDemo() {
	// Just an address that is not null, with no kaFile behind it. It marks a command demo as
	// playing and must not be read or closed, which is why Forget drops it before clearing the
	// session.
	static char demo;
	return reinterpret_cast<kaFile *>(&demo);
}

// Builds a library entry without a file. playable follows from the capabilities, as it does for
// scanned entries, and the fixed 61000 ms shows up as 01:01 in the rows.
demoLibraryEntry_t Entry(int kind, int caps, const char *name, const char *map = "") {
	demoLibraryEntry_t entry;
	entry.kind = kind;
	entry.capabilities = caps;
	entry.playable = (caps & DEMO_CAP_PLAY) != 0;
	entry.name = name;
	entry.path = kaStr("demos/") + name;
	entry.map = map;
	entry.kindLabel = "Render / legacy";
	entry.status = "Ready";
	entry.details = "Details";
	entry.durationMS = 61000;
	return entry;
}

class DemoMenuTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedUi = uiManager;
		savedFileSystem = fileSystem;
		uiManager = &ui;
		fileSystem = nullptr; // the library finds nothing; tests fill it themselves
		savedFrameRealTime = com_frameRealTime;
		// A fixed frame time, so that tests can expect exactly 500 where the menu is told when its
		// state changed.
		com_frameRealTime = 500;
		// Must come before the assignments below, since it sets the sound worlds and the main menu
		// to null.
		Forget();
		sessLocal.gameSoundWorld = &gameSound;
		sessLocal.menuSoundWorld = &menuSound;
		sessLocal.mainMenuGui = &mainMenu;
		// Needs uiManager to point at the fake already, because it fetches the menu page and its
		// list there.
		sessLocal.InitDemoSystem();
		menu = &ui.Page(MENU);
		// Created here if nothing else has declared it, since the seek bar's value travels through
		// this cvar.
		if (cvarSystem->Find("demo_uiSeek") == nullptr) {
			cvarSystem->SetCVarFloat("demo_uiSeek", 0.0f, CVAR_FLOAT | CVAR_SYSTEM | CVAR_GUI | CVAR_NOCHEAT);
		}
	}
	void TearDown() override {
		// Runs while uiManager is still the fake, so that the list goes back to the manager it
		// came from. Forget then drops the pointers to this fixture's members before they are
		// destroyed.
		sessLocal.ShutdownDemoSystem();
		StopMVD();
		Forget();
		com_frameRealTime = savedFrameRealTime;
		fileSystem = savedFileSystem;
		uiManager = savedUi;
	}
	static void Forget() {
		sessLocal.playbackDemo = nullptr;
		sessLocal.commandDemoFile = nullptr;
		sessLocal.Clear();
		sessLocal.gameSoundWorld = nullptr;
		sessLocal.menuSoundWorld = nullptr;
		sessLocal.foregroundGui = nullptr;
		sessLocal.foregroundGuiHandler = nullptr;
		sessLocal.mainMenuGui = nullptr;
		sessLocal.renderDemoName.Empty();
		sessLocal.renderDemoPaused = false;
		sessLocal.renderDemoSpeed = 1.0f;
		sessLocal.renderDemoSeeking = false;
		sessLocal.renderDemoStepPending = false;
		sessLocal.renderDemoTimeDemo = 0;
		sessLocal.renderDemoHasHeader = false;
		sessLocal.renderDemoTimeUS = 0;
		// Here -1 means an unknown length, which the menu shows as dashes.
		sessLocal.renderDemoKnownDurationMS = -1;
		sessLocal.renderDemoSegments.Clear();
		sessLocal.renderDemoSegmentIndex = -1;
		sessLocal.renderDemoPlayFrames = 0;
		sessLocal.renderDemoSeekMuted = false;
		sessLocal.renderDemoSeekRestart = false;
		sessLocal.renderDemoSeekWaitFrame = false;
		sessLocal.aviCaptureMode = false;
		sessLocal.demoLibrary.Clear();
		sessLocal.demoSelectedPath.Empty();
	}

	void PlayMVD(int timeMS, int durationMS, bool paused) {
		kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
		Access::Mode(demo) = kaMultiViewDemo::MODE_PLAYING;
		Access::Path(demo) = "demos/matches/final.mvd";
		// The recording starts at game time 1000, not 0, so clock and end are offset by that much.
		// PlayMVD(30000, 120000, false) sets the clock to 31000 and the end to 121000, which the
		// menu must show as 00:30 of 02:00, a position of 0.25.
		Access::Header(demo).startGameTime = 1000;
		Access::PlayClockMS(demo) = 1000.0 + timeMS;
		Access::EndTimeMS(demo) = 1000 + durationMS;
		cvarSystem->SetCVarBool("mvd_paused", paused);
		cvarSystem->SetCVarFloat("mvd_scale", 2.0f);
	}
	static void StopMVD() {
		kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
		Access::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
		demo.ClearState();
	}
	void PlayRender(int timeMS, int durationMS) {
		sessLocal.playbackDemo = PlayingRenderDemo();
		sessLocal.renderDemoName = "demos/sub/run.demo";
		sessLocal.renderDemoHasHeader = true;
		// Playback time is kept in microseconds. The cast comes before the multiplication because
		// an int would overflow from about 2147 seconds on.
		sessLocal.renderDemoTimeUS = static_cast<int64_t>(timeMS) * 1000;
		sessLocal.renderDemoKnownDurationMS = durationMS;
		sessLocal.renderDemoSpeed = 0.5f;
	}
	// An open browser over a library filled by hand.
	void Browse(std::vector<demoLibraryEntry_t> entries) {
		for (const demoLibraryEntry_t &entry : entries) {
			sessLocal.demoLibrary.Append(entry);
		}
		// The mode and the active GUI are set before the refresh, which then fills the rows from
		// the entries added by hand.
		sessLocal.demoBrowserMode = true;
		sessLocal.SetGUI(menu, nullptr);
		sessLocal.RefreshDemoLibraryList();
	}
	std::string Var(const char *key) const { return menu->State(key); }
	// The line runs before the call returns, so its effects can be checked in the next statement.
	void Run(const char *line) { cmdSystem->BufferCommandText(CMD_EXEC_NOW, line); }

	// Declared first, so the console systems are built before the other members and destroyed
	// after them.
	ScopedConsoleSystems console;
	DemoMenuGuiManager ui;
	RecordingPage *menu = nullptr;
	RecordingPage mainMenu{"guis/mainmenu.gui"};
	RecordingSoundWorld gameSound{"game"};
	RecordingSoundWorld menuSound{"menu"};
	kaUserInterfaceManager *savedUi = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
	int savedFrameRealTime = 0;
};

TEST_F(DemoMenuTest, StartAndEndCreateAndGiveBackTheMenuAndItsList) {
	EXPECT_EQ(ui.finds, (std::vector<std::string>{"guis/demo_menu.gui 101"}));
	EXPECT_EQ(sessLocal.demoMenuGUI, menu);
	EXPECT_EQ(sessLocal.demoListGUI, &ui.list);
	EXPECT_EQ(ui.list.gui, menu);
	EXPECT_EQ(ui.list.name, "demoList");
	EXPECT_EQ(kaStr(sessLocal.demoFilter), "all");
	EXPECT_FALSE(sessLocal.IsDemoPlaybackActive());

	// TearDown calls this a second time, so shutting down has to tolerate a menu and list that are
	// already gone.
	sessLocal.ShutdownDemoSystem();
	EXPECT_EQ(ui.freed, (std::vector<kaListGUI *>{&ui.list}));
	EXPECT_EQ(sessLocal.demoMenuGUI, nullptr);
	EXPECT_EQ(sessLocal.demoListGUI, nullptr);
	Common().Clear();
	Run("demoMenu");
	// The shutdown also has to take its console commands away.
	EXPECT_NE(Common().Output().find("Unknown command"), std::string::npos) << Common().Output();
}

TEST_F(DemoMenuTest, MultiViewDemoVariables) {
	PlayMVD(30000, 120000, false);
	EXPECT_TRUE(sessLocal.IsDemoPlaybackActive());
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_title"), "final.mvd");
	EXPECT_EQ(Var("demo_status"), "final.mvd");
	EXPECT_EQ(Var("demo_time"), "00:30");
	EXPECT_EQ(Var("demo_duration"), "02:00");
	EXPECT_EQ(Var("demo_speed"), "2.00x");
	EXPECT_EQ(Var("demo_view"), "#str_41539");
	EXPECT_FLOAT_EQ(menu->GetStateFloat("demo_position"), 0.25f);
	EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat("demo_uiSeek"), 0.25f);
	for (const char *key : {"demo_active", "demo_canPlay", "demo_canPause", "demo_canRate", "demo_canSeek",
	                        "demo_canStep", "demo_canFreeRoam", "demo_canFollow"}) {
		EXPECT_EQ(Var(key), "1") << key;
	}
	EXPECT_EQ(Var("demo_paused"), "0");
	EXPECT_EQ(Var("demo_canMarker"), "0"); // no markers
	EXPECT_EQ(Var("demo_autoTrackLabel"), "#str_41573");
	EXPECT_EQ(Var("demo_browserMode"), "0");
	EXPECT_EQ(Var("demo_interactive"), "0");
	EXPECT_EQ(menu->changeTimes.back(), 500);

	// A seek in progress takes stepping away.
	Access::Seeking(kaAsyncNetwork::multiViewDemo) = true;
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_seeking"), "1");
	EXPECT_EQ(Var("demo_canStep"), "0");
	EXPECT_EQ(Var("demo_canSeek"), "1");
}

TEST_F(DemoMenuTest, RenderAndCommandDemoVariables) {
	PlayRender(90000, 3600000);
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_title"), "run.demo");
	EXPECT_EQ(Var("demo_time"), "01:30");
	EXPECT_EQ(Var("demo_duration"), "1:00:00");
	EXPECT_EQ(Var("demo_speed"), "0.50x");
	EXPECT_EQ(Var("demo_view"), "#str_41551");
	EXPECT_EQ(Var("demo_canStep"), "1");
	EXPECT_EQ(Var("demo_canFreeRoam"), "0");
	EXPECT_EQ(Var("demo_canFollow"), "0");
	EXPECT_EQ(Var("demo_canMarker"), "0"); // fewer than two levels

	// The marker buttons jump between levels, so they need at least two segments.
	sessLocal.renderDemoSegments.SetNum(2);
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_canMarker"), "1");

	// Unknown duration.
	sessLocal.renderDemoKnownDurationMS = -1;
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_duration"), "--:--");
	EXPECT_FLOAT_EQ(menu->GetStateFloat("demo_position"), 0.0f);

	Forget();
	// Forget cleared the session, so the menu is set again before the next update writes to it.
	sessLocal.demoMenuGUI = menu;
	sessLocal.commandDemoFile = PlayingCmdDemo();
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_title"), "#str_41542");
	EXPECT_EQ(Var("demo_view"), "#str_41549");
	EXPECT_EQ(Var("demo_time"), "00:00");
	EXPECT_EQ(Var("demo_duration"), "00:00");
	EXPECT_EQ(Var("demo_speed"), "1.00x");
	EXPECT_EQ(Var("demo_canPlay"), "1");
	// A command demo can be played and nothing more. Its time and duration both read 00:00.
	for (const char *key : {"demo_canPause", "demo_canRate", "demo_canSeek", "demo_canStep", "demo_canMarker"}) {
		EXPECT_EQ(Var(key), "0") << key;
	}

	// Nothing plays: the overlay goes and the controls are off, the texts stay.
	sessLocal.commandDemoFile = nullptr;
	sessLocal.demoControlsOverlay = true;
	sessLocal.UpdateDemoMenuGui();
	EXPECT_FALSE(sessLocal.demoControlsOverlay);
	EXPECT_EQ(Var("demo_active"), "0");
	EXPECT_EQ(Var("demo_title"), "#str_41542");
}

// The speed of 0.5 comes from PlayRender. It must survive the call with 4.0, and the sound world
// must not hear of any change.
TEST_F(DemoMenuTest, RenderTimeDemoShowsOnlyPlayAndIgnoresTheControls) {
	PlayRender(1000, 10000);
	sessLocal.renderDemoTimeDemo = 1;
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_canPlay"), "1");
	for (const char *key : {"demo_canPause", "demo_canRate", "demo_canSeek", "demo_canStep", "demo_canFreeRoam",
	                        "demo_canFollow", "demo_canMarker"}) {
		EXPECT_EQ(Var(key), "0") << key;
	}
	sessLocal.SetDemoPaused(true);
	sessLocal.SetDemoSpeed(4.0f);
	EXPECT_FALSE(sessLocal.SeekDemoMS(5000));
	sessLocal.StepDemo();
	EXPECT_FALSE(sessLocal.renderDemoPaused);
	EXPECT_FLOAT_EQ(sessLocal.renderDemoSpeed, 0.5f);
	EXPECT_FALSE(sessLocal.renderDemoSeeking);
	EXPECT_FALSE(sessLocal.renderDemoStepPending);
	EXPECT_TRUE(gameSound.speeds.empty());
	EXPECT_FALSE(gameSound.IsPaused());
}

TEST_F(DemoMenuTest, RenderDemoControls) {
	PlayRender(1000, 10000);
	// Any value other than -1 serves, so the check below shows that pausing itself resets the last
	// tick.
	sessLocal.renderDemoLastTickUS = 123.0;
	sessLocal.SetDemoPaused(true);
	EXPECT_TRUE(sessLocal.renderDemoPaused);
	EXPECT_EQ(sessLocal.renderDemoLastTickUS, -1.0);
	EXPECT_TRUE(gameSound.IsPaused());
	sessLocal.ToggleDemoPaused();
	EXPECT_FALSE(sessLocal.renderDemoPaused);
	EXPECT_FALSE(gameSound.IsPaused());

	// The speed is held between 0.05 and 16, so asking for 0 slows playback down but does not stop
	// it. The sound world gets the limited value and not the requested one.
	sessLocal.SetDemoSpeed(100.0f);
	EXPECT_FLOAT_EQ(sessLocal.renderDemoSpeed, 16.0f);
	sessLocal.SetDemoSpeed(0.0f);
	EXPECT_FLOAT_EQ(sessLocal.renderDemoSpeed, 0.05f);
	EXPECT_EQ(gameSound.speeds, (std::vector<float>{16.0f, 0.05f}));

	// Playback was running here, so the step also has to pause it.
	sessLocal.StepDemo();
	EXPECT_TRUE(sessLocal.renderDemoPaused);
	EXPECT_TRUE(sessLocal.renderDemoStepPending);

	// A skip is a seek request from the current time, which clears a pending step.
	EXPECT_TRUE(sessLocal.SkipDemoMS(2000));
	EXPECT_TRUE(sessLocal.renderDemoSeeking);
	// The current 1000 ms plus the skipped 2000 ms.
	EXPECT_EQ(sessLocal.renderDemoSeekTargetMS, 3000);
	EXPECT_FALSE(sessLocal.renderDemoStepPending);
	// No stepping while it seeks.
	sessLocal.StepDemo();
	EXPECT_FALSE(sessLocal.renderDemoStepPending);
}

TEST_F(DemoMenuTest, OpeningOverPlaybackPausesAndClosingResumesOnlyWhatRan) {
	for (const bool pausedBefore : {false, true}) {
		SCOPED_TRACE(pausedBefore);
		PlayMVD(1000, 10000, pausedBefore);
		sessLocal.SetGUI(nullptr, nullptr);
		// The browser is asked for, but running playback takes precedence and the controls appear
		// instead.
		sessLocal.OpenDemoMenu(true);
		EXPECT_EQ(sessLocal.GetActiveGUI(), menu);
		EXPECT_FALSE(sessLocal.demoBrowserMode); // playback shows the controls
		EXPECT_TRUE(sessLocal.demoMenuOverPlayback);
		EXPECT_TRUE(sessLocal.demoControlsOverlay);
		EXPECT_TRUE(kaAsyncNetwork::multiViewDemo.IsPaused());
		EXPECT_EQ(Var("demo_interactive"), "1");

		sessLocal.HandleDemoMenuCommand("demoClose");
		EXPECT_EQ(sessLocal.GetActiveGUI(), nullptr);
		// The menu pauses the demo in both rounds. Closing it must resume the demo that ran and
		// leave alone the one that was paused before.
		EXPECT_EQ(kaAsyncNetwork::multiViewDemo.IsPaused(), pausedBefore);
		EXPECT_FALSE(sessLocal.demoMenuOverPlayback);
		EXPECT_FALSE(sessLocal.demoResumeOnClose);
		StopMVD();
	}

	// Without playback the menu returns to the GUI it covered.
	sessLocal.SetGUI(&mainMenu, nullptr);
	sessLocal.OpenDemoMenu(true);
	EXPECT_TRUE(sessLocal.demoBrowserMode);
	EXPECT_EQ(sessLocal.demoMenuReturnGUI, &mainMenu);
	sessLocal.CloseDemoMenu();
	EXPECT_EQ(sessLocal.GetActiveGUI(), &mainMenu);
	EXPECT_EQ(sessLocal.demoMenuReturnGUI, nullptr);
}

TEST_F(DemoMenuTest, SeekBarIsLeftAloneWhileDraggedAndSeeksToTheDraggedFraction) {
	PlayRender(1000, 10000);
	sessLocal.SetGUI(menu, nullptr);
	// While this is set the user holds the bar, so updates must not write to demo_uiSeek. The
	// displayed position still follows playback: 1000 of 10000 ms is 0.1.
	menu->SetStateInt("demo_scrubbing", 1);
	cvarSystem->SetCVarFloat("demo_uiSeek", 0.75f);
	sessLocal.UpdateDemoMenuGui();
	EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat("demo_uiSeek"), 0.75f);
	EXPECT_FLOAT_EQ(menu->GetStateFloat("demo_position"), 0.1f);

	EXPECT_TRUE(sessLocal.HandleDemoMenuCommand("demoSeek"));
	EXPECT_TRUE(sessLocal.renderDemoSeeking);
	// The dragged 0.75 of 10000 ms.
	EXPECT_EQ(sessLocal.renderDemoSeekTargetMS, 7500);
	EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat("demo_uiSeek"), 0.75f);

	menu->SetStateInt("demo_scrubbing", 0);
	sessLocal.UpdateDemoMenuGui();
	EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat("demo_uiSeek"), 0.1f);

	// A seek to where playback stands while one runs finishes that seek at once.
	sessLocal.renderDemoSeekRestart = false;
	EXPECT_TRUE(sessLocal.SeekDemoMS(1000));
	EXPECT_FALSE(sessLocal.renderDemoSeeking);
}

TEST_F(DemoMenuTest, BrowserVariablesAndRows) {
	demoLibraryEntry_t unreadable = Entry(0, 0, "broken.demo");
	unreadable.playable = false;
	unreadable.kindLabel = "";
	Browse({Entry(2, 31 | DEMO_CAP_DELETE, "one.demo", "Hangar"), unreadable});
	ASSERT_EQ(ui.list.Rows().size(), 2u);
	// The columns are name, kind, map, date, length and status, with tabs between them. The row's
	// status comes from whether the entry plays, while the panel's demo_status below shows the
	// entry's own "Ready".
	EXPECT_EQ(ui.list.Rows()[0].second, "one.demo\tRender\tHangar\t-\t01:01\t#str_41546");
	EXPECT_EQ(ui.list.Rows()[1].second, "broken.demo\t\t-\t-\t01:01\t#str_41569");
	EXPECT_EQ(ui.list.selectedRow, 0);
	EXPECT_EQ(Var("demo_count"), "2");
	EXPECT_EQ(kaStr(sessLocal.demoSelectedPath), "demos/one.demo");
	EXPECT_EQ(Var("demo_selectedName"), "one.demo");
	EXPECT_EQ(Var("demo_selectedMap"), "Hangar");
	EXPECT_EQ(Var("demo_status"), "Ready");
	EXPECT_EQ(Var("demo_details"), "Details / Hangar / Render");
	EXPECT_EQ(Var("demo_canPlay"), "1");
	EXPECT_EQ(Var("demo_canDelete"), "1");
	EXPECT_EQ(Var("demo_canStep"), "1");
	EXPECT_EQ(Var("demo_canFollow"), "0");
	EXPECT_EQ(Var("demo_browserMode"), "1");
	EXPECT_EQ(Var("demo_interactive"), "1");

	// The selection survives a rebuild through its path.
	ui.list.SetSelection(1);
	sessLocal.HandleDemoMenuCommand("demoSelect");
	EXPECT_EQ(kaStr(sessLocal.demoSelectedPath), "demos/broken.demo");
	EXPECT_EQ(Var("demo_canPlay"), "0");
	// Rebuilds the rows. The selected path leads back to row 1 instead of falling back to row 0.
	sessLocal.RefreshDemoLibraryList();
	EXPECT_EQ(ui.list.selectedRow, 1);

	// Not playable: its details in a box, nothing starts.
	EXPECT_TRUE(sessLocal.HandleDemoMenuCommand("demoPlay"));
	EXPECT_EQ(sessLocal.GetActiveGUI(), menu);

	// No selection.
	ui.list.selectedRow = -1;
	// Without a selected row the name and details show a notice, the map is empty and deletion is
	// off.
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_selectedName"), "#str_41552");
	EXPECT_EQ(Var("demo_details"), "#str_41552");
	EXPECT_EQ(Var("demo_selectedMap"), "");
	EXPECT_EQ(Var("demo_canDelete"), "0");
}

TEST_F(DemoMenuTest, FilterKeepsTheSpellingAndPicksItsIndex) {
	// Filters are matched without regard to case but stored as typed. An unknown or missing word
	// falls back to "all" with index 0.
	struct {
		const char *command;
		const char *filter;
		const char *index;
	} const cases[] = {
	    {"demoFilter Legacy", "Legacy", "3"}, {"demoFilter mvd", "mvd", "1"},
	    {"demoFilter RENDER", "RENDER", "2"}, {"demoFilter incomplete", "incomplete", "4"},
	    {"demoFilter bogus", "all", "0"},     {"demoFilter", "all", "0"},
	};
	sessLocal.demoBrowserMode = true;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.command);
		EXPECT_TRUE(sessLocal.HandleDemoMenuCommand(c.command));
		EXPECT_EQ(kaStr(sessLocal.demoFilter), c.filter);
		EXPECT_EQ(Var("demo_filter"), c.filter);
		EXPECT_EQ(Var("demo_filterIndex"), c.index);
	}
}

TEST_F(DemoMenuTest, MenuCommandTokens) {
	// False means that no token was recognised, so the caller can tell that the menu did not
	// handle the text.
	EXPECT_FALSE(sessLocal.HandleDemoMenuCommand("nothing we know ;"));
	EXPECT_TRUE(sessLocal.HandleDemoMenuCommand("play 2 guisounds_click ; bogus"));
	EXPECT_TRUE(sessLocal.HandleDemoMenuCommand("play guisounds_over"));
	EXPECT_TRUE(sessLocal.HandleDemoMenuCommand("play"));
	// The number before the sound is optional: it is 2 in the first command and falls back to 1 in
	// the second. A lone "play" is handled but starts no sound.
	EXPECT_EQ(menuSound.played, (std::vector<std::string>{"guisounds_click 2", "guisounds_over 1"}));

	// A command ends the reading: the pause after the speed is not run.
	PlayRender(1000, 10000);
	EXPECT_TRUE(sessLocal.HandleDemoMenuCommand("; demoSpeed 4 demoPause"));
	EXPECT_FLOAT_EQ(sessLocal.renderDemoSpeed, 4.0f);
	EXPECT_FALSE(sessLocal.renderDemoPaused);
	// A missing value leaves the speed at 4 and does not reset it.
	EXPECT_TRUE(sessLocal.HandleDemoMenuCommand("demoSpeed"));
	EXPECT_FLOAT_EQ(sessLocal.renderDemoSpeed, 4.0f);
	EXPECT_TRUE(sessLocal.HandleDemoMenuCommand("demoSkip 3"));
	// The argument is in seconds: 1000 ms plus 3 times 1000 ms.
	EXPECT_EQ(sessLocal.renderDemoSeekTargetMS, 4000);
}

TEST_F(DemoMenuTest, AutomaticTrackingCyclesOffKillerActionOff) {
	// The game module's cvars, as it declares them.
	cvarSystem->SetCVarInteger("demo_autoTrack", 0, CVAR_GAME | CVAR_INTEGER | CVAR_NOCHEAT);
	cvarSystem->SetCVarString("demo_autoTrackTeam", "marine", CVAR_GAME | CVAR_NOCHEAT);
	// Not without a multi-view demo.
	Run("demoAutoTrack");
	EXPECT_EQ(cvarSystem->GetCVarInteger("demo_autoTrack"), 0);

	PlayMVD(0, 1000, false);
	std::vector<int> seen;
	for (int i = 0; i < 3; i++) {
		// Each call moves on by one and wraps after 2, which gives 1, 2 and 0 from a start at 0.
		sessLocal.HandleDemoMenuCommand("demoAutoTrack");
		seen.push_back(cvarSystem->GetCVarInteger("demo_autoTrack"));
	}
	EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
	EXPECT_EQ(std::string(cvarSystem->GetCVarString("demo_autoTrackTeam")), "marine");
	EXPECT_NE(Common().Output().find("MVD_AUTOTRACK mode=killer team=marine"), std::string::npos);

	// Out of range: negative gives killer, larger gives off.
	cvarSystem->SetCVarInteger("demo_autoTrack", -4);
	Run("demoAutoTrack");
	EXPECT_EQ(cvarSystem->GetCVarInteger("demo_autoTrack"), 1);
	cvarSystem->SetCVarInteger("demo_autoTrack", 9);
	Run("demoAutoTrack");
	EXPECT_EQ(cvarSystem->GetCVarInteger("demo_autoTrack"), 0);
	sessLocal.UpdateDemoMenuGui();
	EXPECT_EQ(Var("demo_autoTrackLabel"), "#str_41573");
}

TEST_F(DemoMenuTest, LibraryReportNeedsTheActiveBrowserAndCapsItsEntries) {
	Run("velmor_demoLibrary report");
	EXPECT_EQ(Common().Output(), "velmor_demoLibrary requires the active demo library\n");

	std::vector<demoLibraryEntry_t> entries;
	// More than the report prints. It stops after 256 entries, with 255 as the last index, but the
	// first line still gives the full count of 300 and marks the output as truncated.
	for (int i = 0; i < 300; i++) {
		entries.push_back(Entry(2, 31, va("d%03d.demo", i)));
	}
	Browse(entries);
	Common().Clear();
	Run("velmor_demoLibrary REPORT");
	const std::string out = Common().Output();
	// Searching backwards from position 0 can match only at the very start, so this also proves
	// that nothing was printed before the summary line.
	EXPECT_EQ(out.rfind("DEMO_LIBRARY count=300 visible=300 selected=0 canPlay=1 truncated=1\n", 0), 0u) << out;
	EXPECT_NE(out.find("DEMO_LIBRARY_ENTRY index=255 type=2 playable=1 capabilities=31 path=demos/d255.demo\n"),
	          std::string::npos);
	EXPECT_NE(out.find("DEMO_LIBRARY_DETAIL index=255 durationMS=61000 cleanEnd=0 status=Ready\n"), std::string::npos);
	EXPECT_EQ(out.find("index=256"), std::string::npos);

	Common().Clear();
	Run("velmor_demoLibrary bogus");
	EXPECT_EQ(Common().Output(), "usage: velmor_demoLibrary report | play\n");
	ui.list.selectedRow = -1;
	Common().Clear();
	Run("velmor_demoLibrary play");
	EXPECT_EQ(Common().Output(), "velmor_demoLibrary play requires a playable selected recording\n");
}

TEST_F(DemoMenuTest, ConsoleCommandsOnARenderDemo) {
	// No demo is playing yet, so the usage texts show that the arguments are checked before the
	// playback state. Text instead of a number, no argument and one too many are all refused.
	Run("demoSpeed fast");
	Run("demoSeek");
	Run("demoSkip 1 2");
	EXPECT_EQ(Common().Output(), "usage: demoSpeed <0.05-16>\nusage: demoSeek <seconds>\nusage: demoSkip <seconds>\n");

	PlayRender(1000, 100000);
	Run("demoPause 1");
	EXPECT_TRUE(sessLocal.renderDemoPaused);
	// With a number the command sets the state, and without one it toggles it.
	Run("demoPause");
	EXPECT_FALSE(sessLocal.renderDemoPaused);
	Run("demoSeek 20");
	EXPECT_EQ(sessLocal.renderDemoSeekTargetMS, 20000);

	// Levels: one ahead, then none.
	sessLocal.renderDemoSeeking = false;
	sessLocal.renderDemoSegments.SetNum(2);
	sessLocal.renderDemoSegments[0].startMS = 0;
	sessLocal.renderDemoSegments[1].startMS = 50000;
	Common().Clear();
	Run("demoMarker NEXT");
	EXPECT_TRUE(sessLocal.renderDemoSeeking);
	EXPECT_EQ(sessLocal.renderDemoSeekTargetMS, 50000);
	EXPECT_EQ(Common().Output(), "");
	sessLocal.renderDemoSeeking = false;
	// 60000 ms in microseconds, which is past the start of the last level at 50000 ms.
	sessLocal.renderDemoTimeUS = 60000000;
	Run("demoMarker");
	EXPECT_EQ(Common().Output(), "demoMarker: no next level in this demo\n");
	Common().Clear();
	Run("demoMarker sideways");
	EXPECT_EQ(Common().Output(), "usage: demoMarker next|prev\n");
}

TEST_F(DemoMenuTest, MenuCommandsArriveThroughTheSessionsMenuDispatch) {
	struct CommandGui : RecordingPage {
		using RecordingPage::RecordingPage;
		// Answers any event with a menu command, as a click in the real menu would.
		const char *HandleEvent(const sysEvent_s *, int, bool *) override { return "demoFilter render"; }
	};
	CommandGui gui{MENU};
	// The page has to be both the session's demo menu and the active GUI for its answer to reach
	// the demo commands.
	sessLocal.demoMenuGUI = &gui;
	sessLocal.SetGUI(&gui, nullptr);
	sysEvent_s event{};
	EXPECT_TRUE(sessLocal.MenuEvent(&event));
	EXPECT_EQ(kaStr(sessLocal.demoFilter), "render");
	// The page is a local object, so the session must let go of it before the test returns.
	// Otherwise TearDown would work with a pointer to a destroyed page.
	sessLocal.SetGUI(nullptr, nullptr);
	sessLocal.demoMenuGUI = menu;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
