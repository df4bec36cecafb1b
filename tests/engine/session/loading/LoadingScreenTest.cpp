// The loading screen: the interface chosen for a map and the state written to it, its minimum
// display on a scripted clock, and the unseen first view.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/loading/SessionLoadingScreen.h"
#include "game/Game.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "support/RecordingGui.h"
#include "support/RecordingSound.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Loads loading screens through the real session with a fake interface manager, renderer and game,
// and compares what the session wrote to the page it chose. The fixture supplies map declarations
// and language strings, Load sets the server information and runs the choice, and the returned
// page holds the state. Display time is measured on a clock that moves as frames begin, so waits
// turn into frame counts. The session and the pages outlive a test, hence the clearing in SetUp,
// between cases and in TearDown. The loading sounds are tested at the end on fakes of their own.
const char *const GENERIC = "guis/loading/generic.gui";
const char *const SPLEVEL = "guis/loading/splevel.gui";
const char *const MPLEVEL = "guis/loading/mplevel.gui";
const char *const RETAINED_PAGE = "guis/loading/loading.rui";

int loadingScreenClockMsec = 0;
int LoadingScreenScriptedClock() {
	return loadingScreenClockMsec;
}

// A shown window whose presentation clock moves a millisecond at every reading, so no frame waits.
double loadingScreenPresentationTicks = 0.0;
// The entries are positional and must follow the field order of presentationHost_t. A thousand
// ticks to the second make the step of 1.0 per reading one millisecond.
const presentationHost_t loadingScreenScriptedHost = {
    [] { return loadingScreenPresentationTicks += 1.0; },
    [] { return 1000.0; },
    LoadingScreenScriptedClock,
    [](uint64_t) {},
    [](int) {},
    [] { return true; },
    [] { return 60.0f; },
    [] { return false; },
    [](uint64_t) {},
};

// Each presented frame takes 50 ms of the scripted clock, and frames are counted.
class FrameRenderSystem : public FakeRenderSystem {
public:
	// Nothing else moves this clock after SetUp, so a wait measured on it can end only by drawing
	// frames.
	void BeginFrame(int, int) override {
		frames++;
		loadingScreenClockMsec += 50;
	}
	int frames = 0;
};

// Notes which client's view was asked for and whether the session was marked as drawing at that
// moment, which cannot be seen once the call has returned.
class ViewGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	bool DrawView(int client, bool) override {
		views.push_back(client);
		drawingWhileViewed = sessLocal.drawingFrame;
		return true;
	}
	std::vector<int> views;
	bool drawingWhileViewed = false;
};

// Swaps the global interface manager, renderer and game for fakes and restores them afterwards.
// Tests that change cvars or tic counters rely on TearDown to put those back.
class LoadingScreenTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// Declares the two pictures that are meant to resolve; textures/nothing/here in game/lost
		// is left without a material on purpose.
		Put("materials/loading.mtr", "gfx/guis/loadscreens/generic { }\ngfx/guis/loadscreens/lab { }\n");
		// Each map covers one route: game/lab has texts, a picture and an empty author, game/quiet
		// just a name, game/intro its own interface, and game/lost a picture that does not
		// resolve.
		Put("maps/loading.mapdef",
		    "mapDef game/lab { \"name\" \"#str_90010\" \"objectives\" \"#str_90011\" \"author\" \"\" "
		    "\"loading_message\" \"Built by night\" \"loadimage\" \"gfx/guis/loadscreens/lab\" }\n"
		    "mapDef game/quiet { \"name\" \"Quiet\" }\n"
		    "mapDef game/intro { \"loadgui\" \"guis/loading/Intro.gui\" \"author\" \"Someone\" }\n"
		    "mapDef game/lost { \"loadimage\" \"textures/nothing/here\" }\n");
		declManagerLocal.Init();
		declManagerLocal.RegisterDeclFolder("maps", ".mapdef", DECL_MAPDEF);
		// Names starting with #str_ are keys into this dictionary, so the tests compare the
		// translated words and not the keys.
		Common().languageDict.AddKeyVal("#str_90010", "The Lab");
		Common().languageDict.AddKeyVal("#str_90011", "Find the exit");
		Common().languageDict.AddKeyVal("#str_107660", "Frag Limit:");
		Common().languageDict.AddKeyVal("#str_107661", "Capture Limit:");
		Common().languageDict.AddKeyVal("#str_200015", "Medium");
		Common().languageDict.AddKeyVal("#str_107677", "Team Deathmatch");
		Common().languageDict.AddKeyVal("#str_107678", "Capture the Flag");
		Common().languageDict.AddKeyVal("#str_107679", "Deathmatch");
		Common().languageDict.AddKeyVal("#str_107680", "One Flag Capture");
		Common_SetPresentationHost(&loadingScreenScriptedHost);

		// The manager is static, so lookups, load failures and page state left by the previous
		// test are dropped here.
		ui.finds.clear();
		ui.missing.clear();
		for (auto &[path, page] : ui.guis) {
			page.Forget();
			page.state.clear();
		}
		savedUi = uiManager;
		savedRender = renderSystem;
		savedGame = game;
		uiManager = &ui;
		// Drawing the unseen first view is refused without this.
		render.openGLRunning = true;
		renderSystem = &render;
		game = &viewGame;
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		cvarSystem->SetCVarInteger("ui_retained", 0);
		cvarSystem->SetCVarInteger("g_skill", 1);
		loadingScreenClockMsec = 1000;
		Session_OverrideLoadingScreenClock(LoadingScreenScriptedClock);
		sessLocal.Clear();
		// Naming a page makes it one the session can find; tests that need other interfaces add
		// them the same way.
		for (const char *stock : {GENERIC, SPLEVEL, MPLEVEL}) {
			ui.Page(stock);
		}
	}

	void TearDown() override {
		// Clear the session while the fake manager that handed out its pages is still in place.
		sessLocal.Clear();
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		Session_OverrideLoadingScreenClock(nullptr);
		Common_SetPresentationHost(nullptr);
		kaAsyncNetwork::server.active = false;
		com_ticNumber.store(0);
		com_frameTime = 0;
		com_frameRealTime = 0;
		cvarSystem->SetCVarInteger("ui_retained", 0);
		// Other tests count on these values without setting them: the first-view test starts with
		// com_loadingWarmFirstFrame on, and the seven frames of the retained page test come from a
		// minimum of 250 ms.
		cvarSystem->SetCVarInteger("com_minLoadingGuiMsec", 250);
		cvarSystem->SetCVarBool("com_loadingWarmFirstFrame", true);
		cvarSystem->SetCVarString("net_port", "0");
		uiManager = savedUi;
		renderSystem = savedRender;
		game = savedGame;
		DeclFixture::TearDown();
	}

	// Loads the loading screen of a map with the given server information.
	RecordingPage *Load(const char *map, std::vector<std::pair<const char *, const char *>> info) {
		// The dictionary is emptied first, so a call with no pairs means no server information at
		// all rather than the last call's.
		kaDict &dict = sessLocal.mapSpawnData.serverInfoDict;
		dict.Clear();
		for (const auto &[key, value] : info) {
			dict.Set(key, value);
		}
		ui.finds.clear();
		sessLocal.LoadLoadingGui(map);
		// The cast holds because the pages come from the RecordingGuiManager. When nothing loaded,
		// null stays null for the caller to check.
		return static_cast<RecordingPage *>(sessLocal.loadingGui);
	}

	// The session keeps the retained pages it loads across levels, so the pages outlive each test.
	static inline RecordingGuiManager ui;
	FrameRenderSystem render;
	ViewGame viewGame;
	kaUserInterfaceManager *savedUi = nullptr;
	kaRenderSystem *savedRender = nullptr;
	kaGame *savedGame = nullptr;
};

// The order of choice is the map's own interface, then in multiplayer the multiplayer screen, then
// the single-player screen if there are objectives, and last the generic one. Without a
// declaration the level name is the map string exactly as passed, extension included.
TEST_F(LoadingScreenTest, TheMapAndServerChooseTheInterfaceAndItsTexts) {
	ui.Page("guis/map/quiet.gui");
	struct Case {
		const char *map;
		std::vector<std::pair<const char *, const char *>> info;
		const char *gui;
		const char *levelName;
		const char *objectives;
		const char *author;
		const char *authorVisible;
		const char *background;
	} cases[] = {
	    // No declaration, no map interface, single player.
	    {"game/nowhere.map", {}, GENERIC, "game/nowhere.map", "", "", "0", "gfx/guis/loadscreens/generic.tga"},
	    // Objectives pick the single-player screen; the author falls back to the loading message.
	    {"game/lab", {{"si_gameType", "singleplayer"}}, SPLEVEL, "The Lab", "Find the exit", "Built by night", "1",
	     "gfx/guis/loadscreens/lab"},
	    // In multiplayer the multiplayer screen comes first.
	    {"game/lab", {{"si_gameType", "DM"}}, MPLEVEL, "The Lab", "Find the exit", "Built by night", "1",
	     "gfx/guis/loadscreens/lab"},
	    // The "mp/" folder is multiplayer whatever the game type says.
	    {"mp/arena", {{"si_gameType", "singleplayer"}}, MPLEVEL, "mp/arena", "", "", "0",
	     "gfx/guis/loadscreens/generic.tga"},
	    // The map's own interface beats the stock ones.
	    {"maps/game/quiet.map", {{"si_map", "game/quiet"}}, "guis/map/quiet.gui", "Quiet", "", "", "0",
	     "gfx/guis/loadscreens/generic.tga"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.map) + " " + c.gui);
		RecordingPage *gui = Load(c.map, c.info);
		ASSERT_NE(gui, nullptr);
		EXPECT_EQ(gui->path, c.gui);
		// A single entry shows that the search stopped at the chosen interface and loaded no other
		// on the way.
		EXPECT_EQ(ui.finds, std::vector<std::string>{std::string(c.gui) + " 101"});
		EXPECT_EQ(gui->State("loading_levelname"), c.levelName);
		EXPECT_EQ(gui->State("loading_objectives"), c.objectives);
		EXPECT_EQ(gui->State("loading_author"), c.author);
		EXPECT_EQ(gui->State("loading_author_visible"), c.authorVisible);
		EXPECT_EQ(gui->State("loading_bkgnd"), c.background);
		EXPECT_EQ(gui->State("loading_bkgnd_canvasfill"), "0");
		EXPECT_FALSE(sessLocal.retainedLoadingActive);
		// Two of the cases share the multiplayer page, so it is wiped; a leftover value would hide
		// a key that was not written.
		gui->Forget();
		gui->state.clear();
	}
}

// Pins the exact sequence of writes: 15 named keys, then two for each of 20 icon slots, 55 in all.
// A key added, dropped or moved in the session has to be changed here too.
TEST_F(LoadingScreenTest, StateIsWrittenInOrderAndTheIconSlotsAreCleared) {
	RecordingPage *gui = Load("game/nowhere", {});
	ASSERT_NE(gui, nullptr);
	std::vector<std::string> expected = {"map_loading",     "loading_bkgnd",         "loading_bkgnd_canvasfill",
	                                     "loading_bkgnd_wide", "loading_levelname",  "loading_objectives",
	                                     "loading_author",  "loading_author_visible", "loading_message",
	                                     "server_loadinfo", "server_name",           "server_ip",
	                                     "server_gametype", "server_limit",          "load_icons"};
	for (int slot = 1; slot <= 20; slot++) {
		expected.push_back("load_icon_" + std::to_string(slot));
		expected.push_back("load_icon_img_" + std::to_string(slot));
	}
	EXPECT_EQ(gui->writes, expected);
	EXPECT_EQ(gui->State("map_loading"), "0");
	EXPECT_EQ(gui->State("load_icon_20"), "0");
	// The page is told of the change once for the whole batch, not per key.
	EXPECT_EQ(gui->changeTimes.size(), 1u);
}

// The limit shown depends on the game type: capture types read si_captureLimit, DM reads
// si_fragLimit and ignores the other. A limit of zero or less shows as empty text. A type with no
// long name, such as Rumble, is shown as it stands.
TEST_F(LoadingScreenTest, TheServerBlockShowsNameAddressTypeAndLimit) {
	// Not the usual port, so the number after the address must come from the cvar.
	cvarSystem->SetCVarString("net_port", "27666");
	struct Case {
		const char *gameType;
		const char *limitKey;
		const char *limit;
		const char *shown;
		const char *longName;
	} cases[] = {
	    {"One Flag CTF", "si_captureLimit", "0", "", "One Flag Capture"},
	    {"ctf", "si_captureLimit", "5", "Capture Limit: 5", "Capture the Flag"},
	    {"DM", "si_fragLimit", "20", "Frag Limit: 20", "Deathmatch"},
	    {"DM", "si_captureLimit", "20", "", "Deathmatch"},
	    {"Rumble", "si_fragLimit", "-3", "", "Rumble"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.gameType) + " " + c.limitKey + " " + c.limit);
		RecordingPage *gui =
		    Load("mp/arena", {{"si_gameType", c.gameType}, {"si_name", "Night Owls"}, {c.limitKey, c.limit}});
		ASSERT_NE(gui, nullptr);
		EXPECT_EQ(gui->State("server_limit"), c.shown);
		EXPECT_EQ(gui->State("server_name"), "Night Owls");
		EXPECT_EQ(gui->State("server_ip"), "127.0.0.1:27666");
		EXPECT_EQ(gui->State("server_gametype"), c.longName);
		// The same page serves all the cases, and an old limit must not pass for a new one.
		gui->state.clear();
	}
}

// The wanted picture is written first and replaced once it turns out not to resolve, so the
// background keys are written twice and the page hears of two changes. The warning comes once and
// names both pictures.
TEST_F(LoadingScreenTest, AnUnresolvableBackgroundFallsBackToTheGenericPicture) {
	Common().warnings.clear();
	RecordingPage *gui = Load("game/lost", {});
	ASSERT_NE(gui, nullptr);
	EXPECT_EQ(gui->State("loading_bkgnd"), "gfx/guis/loadscreens/generic");
	EXPECT_EQ(gui->Writes("loading_bkgnd"), 2);
	EXPECT_EQ(gui->Writes("loading_bkgnd_canvasfill"), 2);
	EXPECT_EQ(gui->State("loading_bkgnd_canvasfill"), "0");
	EXPECT_EQ(gui->State("loading_bkgnd_wide"), "0");
	EXPECT_EQ(gui->changeTimes.size(), 2u);
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"Loading GUI background 'textures/nothing/here' could not be "
	                                                      "resolved, falling back to 'gfx/guis/loadscreens/generic'"});
	// The fallback material must sort with the interface, as any picture drawn in a gui does.
	EXPECT_FLOAT_EQ(declManagerLocal.FindMaterial("gfx/guis/loadscreens/generic")->GetSort(), kaMaterial::SS_GUI);

	// The generic picture itself is never reported.
	Common().warnings.clear();
	// The declaration manager is taken away for this one load, so the generic picture cannot be
	// looked up either. It is put back before the ASSERT, which returns on failure and would leave
	// the pointer null for later tests.
	declManager = nullptr;
	gui = Load("game/nowhere", {});
	declManager = &declManagerLocal;
	ASSERT_NE(gui, nullptr);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(LoadingScreenTest, ALoadGuiThatWillNotLoadFallsThroughAndNothingLoadedLeavesNoGui) {
	// Accepted by the check, but it does not load: the next in the chain is taken.
	ui.Page("guis/loading/Intro.gui");
	// Marks a page that exists but fails to load, which differs from one the session never tries.
	ui.missing["guis/loading/Intro.gui"] = true;
	RecordingPage *gui = Load("game/intro", {});
	ASSERT_NE(gui, nullptr);
	EXPECT_EQ(gui->path, GENERIC);
	// The texts still come from the map's declaration although its interface was given up.
	EXPECT_EQ(gui->State("loading_author"), "Someone");

	// With the last interface of the chain gone as well, the session must end with a null gui and
	// not keep the one from the load before.
	ui.missing[GENERIC] = true;
	EXPECT_EQ(Load("game/nowhere", {}), nullptr);
	EXPECT_EQ(sessLocal.loadingGui, nullptr);
}

// The detail line depends on the mode: in single player the skill name, g_skill 1 being "Medium",
// and in multiplayer the long game type. The map's own picture is used only if the image query
// accepts it; with no query set the generic one is shown.
TEST_F(LoadingScreenTest, TheRetainedPageIsMarkedActiveAndGetsItsOwnKeys) {
	cvarSystem->SetCVarInteger("ui_retained", 1);
	ui.Page(RETAINED_PAGE);
	RecordingPage *page = Load("game/lab", {});
	ASSERT_EQ(page, &ui.Page(RETAINED_PAGE));
	EXPECT_TRUE(sessLocal.retainedLoadingActive);
	EXPECT_EQ(page->State("loading_levelname"), "The Lab");
	EXPECT_EQ(page->State("loading_levelshot"), "gfx/guis/loadscreens/generic");
	EXPECT_EQ(page->State("loading_detail"), "Medium");

	// In multiplayer the page shows the long game type and a cleaned server name.
	UI_RetainedImageSourceQuery() = [](const char *) { return true; };
	page = Load("game/lab", {{"si_gameType", "Team DM"}, {"si_name", "Owls\x01\x02"}});
	// The hook is global, so it is removed before the ASSERT that could leave the test early.
	UI_RetainedImageSourceQuery() = nullptr;
	ASSERT_EQ(page, &ui.Page(RETAINED_PAGE));
	EXPECT_EQ(page->State("loading_detail"), "Team Deathmatch");
	EXPECT_EQ(page->State("server_name"), "Owls");
	EXPECT_EQ(page->State("loading_levelshot"), "gfx/guis/loadscreens/lab");

	// A stock screen again clears the mark.
	cvarSystem->SetCVarInteger("ui_retained", 0);
	// Loading a stock screen must reset the flag; otherwise the session would go on treating the
	// old page as the active one.
	Load("game/lab", {});
	EXPECT_FALSE(sessLocal.retainedLoadingActive);
}

// No interface is loaded here, and the frames run all the same. A minimum of 5000 is cut to 2000,
// which at 50 ms a frame makes 40 frames, and two more follow. A minimum of 0 skips the wait and
// draws a single frame.
TEST_F(LoadingScreenTest, TheMinimumDisplayRunsFramesUntilTheDeadlineAndThenOneOrTwoMore) {
	// Any tic count but 0 will do to get frames; at 0 none are drawn, as the next test shows.
	com_ticNumber.store(3);
	struct Case {
		int minimum;
		int frames;
	} cases[] = {
	    {0, 1},
	    {250, 5 + 2},    // frames start at 0, 50, ... 200 ms, then two more
	    {5000, 40 + 2},  // the minimum counts as 2000
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.minimum);
		cvarSystem->SetCVarInteger("com_minLoadingGuiMsec", c.minimum);
		render.frames = 0;
		sessLocal.ShowLoadingGui();
		EXPECT_EQ(render.frames, c.frames);
		// Taken from the tic count and not from the scripted clock: three tics at 60 to the second
		// are 50 ms, and it still reads 50 after 42 frames.
		EXPECT_EQ(com_frameTime, 50);
	}
}

// The event must reach the page even when no frame can be drawn, or the page would never learn
// that it is on show.
TEST_F(LoadingScreenTest, TheRetainedPageHearsFrameInOnceEvenAtStartUp) {
	cvarSystem->SetCVarInteger("ui_retained", 1);
	RecordingPage *page = Load("game/lab", {});
	ASSERT_NE(page, nullptr);
	// Drops whatever Load recorded, so that just the events from ShowLoadingGui are counted.
	page->Forget();

	com_ticNumber.store(0);
	sessLocal.ShowLoadingGui();
	EXPECT_EQ(render.frames, 0);
	EXPECT_EQ(page->namedEvents, std::vector<std::string>{"frameIn"});

	page->Forget();
	com_ticNumber.store(3);
	sessLocal.ShowLoadingGui();
	// Five frames for the standing minimum of 250 ms and the two that follow it.
	EXPECT_EQ(render.frames, 7);
	// Seven frames ran, so this shows the event is sent per showing and not per frame. Counting
	// leaves room for other events in the list.
	EXPECT_EQ(std::count(page->namedEvents.begin(), page->namedEvents.end(), "frameIn"), 1);
}

// The view is drawn into a crop the size of the screen, captured to _scratch and uncropped, so the
// crop has to be closed again after the draw.
TEST_F(LoadingScreenTest, TheFirstViewIsDrawnUnseenOnlyInSinglePlayer) {
	render.screenWidth = 1920;
	render.screenHeight = 1080;
	// At least 1 even though the scripted clock did not move, which keeps 0 free to mean that
	// nothing was drawn.
	EXPECT_GE(sessLocal.WarmFirstGameFrame(), 1);
	EXPECT_EQ(viewGame.views, std::vector<int>{0});
	// The mark is up only during the view. While it is set PacifierUpdate refuses to refresh, so
	// loading set off by the view cannot start a frame inside this one.
	EXPECT_TRUE(viewGame.drawingWhileViewed);
	EXPECT_FALSE(sessLocal.drawingFrame);
	EXPECT_EQ(render.captureLog, (std::vector<std::string>{"crop 1920x1080", "capture _scratch", "uncrop"}));

	render.captureLog.clear();
	viewGame.views.clear();
	// Three reasons to skip follow, one at a time: an active server, the cvar switched off and no
	// renderer running. The first two are undone before the next is tried, so each 0 has a single
	// cause.
	kaAsyncNetwork::server.active = true;
	EXPECT_EQ(sessLocal.WarmFirstGameFrame(), 0);
	kaAsyncNetwork::server.active = false;
	cvarSystem->SetCVarBool("com_loadingWarmFirstFrame", false);
	EXPECT_EQ(sessLocal.WarmFirstGameFrame(), 0);
	cvarSystem->SetCVarBool("com_loadingWarmFirstFrame", true);
	render.openGLRunning = false;
	EXPECT_EQ(sessLocal.WarmFirstGameFrame(), 0);
	// Checked after all three, so one draw or crop in any of them would fail here.
	EXPECT_TRUE(viewGame.views.empty());
	EXPECT_TRUE(render.captureLog.empty());
}

} // namespace

// The shader goes to whichever world is playing at the time, and the trace line names that world.
// With no world playing nothing is played, but the line is still printed with "none". The second
// argument turns the trace on.
TEST(LoadingScreenSoundTest, TheShaderPlaysOnChannelOneOfTheWorldHeardAndTheTraceNamesIt) {
	ScopedFakeCommon scoped;
	RecordingSoundSystem sound;
	RecordingSoundWorld game("game");
	RecordingSoundWorld menu("menu");
	RecordingSoundWorld other("other");
	sound.gameWorld = &game;
	sound.menuWorld = &menu;
	kaSoundSystem *saved = soundSystem;
	soundSystem = &sound;
	const struct {
		kaSoundWorld *playing;
		const char *line;
	} cases[] = {
	    {&menu, "Loading screen sound load_screen_ready world=menu muted=0\n"},
	    {&game, "Loading screen sound load_screen_ready world=game muted=0\n"},
	    {&other, "Loading screen sound load_screen_ready world=other muted=0\n"},
	    {nullptr, "Loading screen sound load_screen_ready world=none muted=0\n"},
	};
	for (const auto &c : cases) {
		// Output piles up in the fake, so it is emptied to compare one line at a time.
		scoped.fake.Clear();
		sound.playing = c.playing;
		Session_PlayLoadingScreenSound("load_screen_ready", true);
		EXPECT_EQ(scoped.fake.Output(), c.line);
	}
	// One entry after four calls: the other three did not reach the menu world.
	EXPECT_EQ(menu.played, std::vector<std::string>{"load_screen_ready 1"});
	// Muting does not stop the shader from being handed to the world; the missing line below is
	// due to the trace being off.
	sound.muted = true;
	sound.playing = &game;
	scoped.fake.Clear();
	Session_PlayLoadingScreenSound("load_screen_click", false);
	EXPECT_EQ(scoped.fake.Output(), "");
	// The game world already holds the sound from the loop, so the last entry is the one to look
	// at.
	EXPECT_EQ(game.played.back(), "load_screen_click 1");
	soundSystem = saved;
}

}  // namespace VELMOR_FILE_SCOPE
