// The level prefetch of retained pages and the level-shot queue, against a recording host,
// recording pages and a scripted clock.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/DedicatedServer.h"
#include "engine/session/SessionLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeFileSystem.h"
#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"
#include "support/RecordingGame.h"
#include "support/RecordingGui.h"
#include "ui/SessionPrefetchMenus.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Strings = std::vector<std::string>;

// Drives sessLocal through the steps of a level load and compares, as ordered lists, what it asked
// of the page manager, the prefetch host and the declaration manager. The fixture points the
// engine's globals and hooks at its own doubles, so a call into the session ends up in ui, host or
// decls, where the test reads it back. Time comes from a scripted clock, which lets the idle and
// time-slice rules be checked to the millisecond. sessLocal is one object shared by the tests, so
// its menu state is wiped both before and after each of them.
class RecordingHost : public kaRetainedPrefetchHost {
public:
	void PrefetchDocuments(const char *const *paths, int count) override {
		// One call makes one entry, even when count is 0, so a test can tell an empty request from
		// no request at all.
		Strings list;
		for (int i = 0; i < count; i++) {
			list.push_back(paths[i]);
		}
		documents.push_back(list);
	}
	void PrefetchGameplayDocuments(bool multiplayer) override { gameplay.push_back(multiplayer); }
	void SettleGameplayDocuments(bool multiplayer) override { settled.push_back(multiplayer); }
	void PrecacheImage(const char *path) override {
		images.push_back(path);
		// Sampled at the moment of the call, because the session clears the flag again before it
		// returns. The entry has the same index as its path in images.
		insideLoadAtPrecache.push_back(declManager != nullptr && declManager->GetInsideLoad());
	}

	std::vector<Strings> documents;
	std::vector<bool> gameplay;
	std::vector<bool> settled;
	Strings images;
	std::vector<bool> insideLoadAtPrecache;
};

// Really stores the inside-load flag, so the host can see its value during a precache and a test
// can check that it was dropped afterwards.
class FlagDeclManager : public NullDeclManager {
public:
	void SetInsideLoad(bool inside) override { insideLoad = inside; }
	bool GetInsideLoad() const override { return insideLoad; }
	const kaMaterial *FindMaterial(const char *name, bool) override {
		// Records the lookup and hands back no material, so the code under test has to manage with
		// a null result.
		materials.push_back(name);
		return nullptr;
	}
	bool insideLoad = false;
	Strings materials;
};

// A test sets this to place the next clock reading exactly.
int scriptedNow = 0;
int scriptedStep = 0;
// Each read of the clock lets scriptedStep milliseconds pass.
int RetainedPrefetchScriptedClock() {
	// The value before the step is returned, so the first reading after a test sets scriptedNow is
	// that very number; with 6000 and a step of 1 the readings are 6000, 6001, 6002.
	const int now = scriptedNow;
	scriptedNow += scriptedStep;
	return now;
}

// Puts a prefix on the path exactly as it was received, so an expected picture also shows which
// spelling of the map the session passed: "maps/game/hub" gives "shots/maps/game/hub", "game/hub"
// gives "shots/game/hub".
kaStr RetainedPrefetchShotOfMap(const char *mapPath, const char *) {
	return kaStr("shots/") + mapPath;
}

class RetainedPrefetchTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Kept so that TearDown can put the globals back; ui and decls are members and die with
		// the fixture.
		savedUi = uiManager;
		savedDecls = declManager;
		uiManager = &ui;
		declManager = &decls;
		UI_RetainedPrefetchHost() = &host;
		Session_PauseShotQuery() = RetainedPrefetchShotOfMap;
		kaSessionLocal::OverrideRetainedPrefetchClock(RetainedPrefetchScriptedClock);
		// The idle test counts from this start: one second later is 6000.
		scriptedNow = 5000;
		// With no step the clock stands still, so elapsed times come out as 0 unless a test
		// changes it.
		scriptedStep = 0;
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		cvarSystem->SetCVarInteger("ui_retained", 1);
		cvarSystem->SetCVarBool("fs_emberfallActive", false);
		sessLocal.Clear();
		Forget();
	}
	void TearDown() override {
		// Runs before Clear because the slots may still hold the address of a page that lived in
		// the test body and is already destroyed. Forget just writes null and never looks at the
		// page.
		Forget();
		sessLocal.Clear();
		cvarSystem->SetCVarBool("fs_emberfallActive", false);
		cvarSystem->SetCVarBool("ui_arenaCampaignActive", false);
		kaSessionLocal::OverrideRetainedPrefetchClock(nullptr);
		Session_PauseShotQuery() = nullptr;
		Session_NewestSaveTimeQuery() = nullptr;
		// The hooks are emptied before host goes away, so no later session call can reach a dead
		// recorder.
		UI_RetainedPrefetchHost() = nullptr;
		declManager = savedDecls;
		uiManager = savedUi;
	}

	// What Clear does not own of the menus' state.
	static void Forget() {
		// Walks the addresses of the slots so that one loop can null them. A new retained page
		// slot belongs in this list too, or a pointer to it would carry over into the next test.
		for (kaUserInterface **slot :
		     {&sessLocal.retainedPauseGui, &sessLocal.retainedPauseKravokGui, &sessLocal.retainedPauseEmberfallGui,
		      &sessLocal.retainedLoadGameGui, &sessLocal.retainedSaveGameGui, &sessLocal.retainedRestartLevelGui,
		      &sessLocal.retainedRestartMenuGui, &sessLocal.retainedEmberfallLoadGameGui,
		      &sessLocal.retainedEmberfallSaveGameGui, &sessLocal.retainedEmberfallRestartLevelGui,
		      &sessLocal.retainedMpEscapeGui, &sessLocal.retainedMpWelcomeGui, &sessLocal.retainedMpSummaryGui,
		      &sessLocal.retainedMpBuyGui, &sessLocal.retainedArenaPauseGui}) {
			*slot = nullptr;
		}
		sessLocal.levelshotQueue.Clear();
		// Zero means that no idle wait has begun; otherwise the field holds the time at which the
		// wait ends.
		sessLocal.levelshotIdleMsec = 0;
		// Pages listed here are not tried again, so a page marked missing in one test would stay
		// unloaded in the next.
		sessLocal.retainedFailedPages.Clear();
		sessLocal.foregroundGui = nullptr;
		sessLocal.mainMenuGui = nullptr;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
	}

	// Flattens the queue in order, with "map:" before the entries flagged as maps, so order and
	// kind are checked in one comparison.
	static Strings Queue() {
		Strings names;
		for (const auto &entry : sessLocal.levelshotQueue) {
			names.push_back(std::string(entry.isMap ? "map:" : "") + entry.name.c_str());
		}
		return names;
	}

	ScopedConsoleSystems console;
	RecordingGuiManager ui;
	FlagDeclManager decls;
	RecordingHost host;
	kaUserInterfaceManager *savedUi = nullptr;
	kaDeclManager *savedDecls = nullptr;
};

// The map path decides between the two sets of pages. In multiplayer, buying adds mp_buy and the
// arena campaign adds arena_pause at the end; in single player, Emberfall puts pause_emberfall
// after the other two pause pages. The third case has buying set to 7 on a single-player map,
// where it adds nothing.
TEST_F(RetainedPrefetchTest, PrefetchListsFollowTheComingGame) {
	struct Case {
		const char *map;
		const char *buying;
		bool arena;
		bool emberfall;
		Strings expected;
		bool multiplayer;
	};
	const Case cases[] = {
	    {"mp/arena1", "1", true, false,
	     {"guis/menu/mp_escape.rui", "guis/menu/mp_welcome.rui", "guis/menu/mp_summary.rui", "guis/menu/mp_buy.rui",
	      "guis/menu/arena_pause.rui"},
	     true},
	    {"mp/arena1", "0", false, false,
	     {"guis/menu/mp_escape.rui", "guis/menu/mp_welcome.rui", "guis/menu/mp_summary.rui"},
	     true},
	    {"game/hub", "7", false, false,
	     {"guis/menu/pause.rui", "guis/menu/pause_kravok.rui", "guis/menu/loadgame.rui", "guis/menu/savegame.rui",
	      "guis/menu/restartlevel.rui", "guis/menu/restartmenu.rui"},
	     false},
	    {"game/hub", "", false, true,
	     {"guis/menu/pause.rui", "guis/menu/pause_kravok.rui", "guis/menu/pause_emberfall.rui",
	      "guis/menu/loadgame.rui", "guis/menu/savegame.rui", "guis/menu/restartlevel.rui",
	      "guis/menu/restartmenu.rui"},
	     false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.map) + " buying=" + c.buying);
		// Assigned in place, so the hook's pointer to host stays good while the records of the
		// previous case are dropped.
		host = RecordingHost();
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", c.map);
		sessLocal.mapSpawnData.serverInfoDict.Set("si_isBuyingEnabled", c.buying);
		cvarSystem->SetCVarBool("ui_arenaCampaignActive", c.arena);
		cvarSystem->SetCVarBool("fs_emberfallActive", c.emberfall);

		sessLocal.PrefetchRetainedLevel();
		// An ASSERT, since the next line reads the first entry. It also fixes that the whole list
		// goes out in a single call.
		ASSERT_EQ(host.documents.size(), 1u);
		EXPECT_EQ(host.documents[0], c.expected);
		EXPECT_EQ(host.gameplay, std::vector<bool>{c.multiplayer});
	}
}

TEST_F(RetainedPrefetchTest, LoadedPagesAreNotPrefetchedAgainButGameplayStillIs) {
	RecordingPage page("loaded");
	// Fills exactly the six slots that a single-player level without Emberfall would otherwise
	// request.
	for (kaUserInterface **slot :
	     {&sessLocal.retainedPauseGui, &sessLocal.retainedPauseKravokGui, &sessLocal.retainedLoadGameGui,
	      &sessLocal.retainedSaveGameGui, &sessLocal.retainedRestartLevelGui, &sessLocal.retainedRestartMenuGui}) {
		*slot = &page;
	}
	sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "game/hub");
	sessLocal.PrefetchRetainedLevel();
	ASSERT_EQ(host.documents.size(), 1u);
	// The call is still made, with nothing in it.
	EXPECT_TRUE(host.documents[0].empty());
	EXPECT_EQ(host.gameplay, std::vector<bool>{false});

	// Off, nothing at all is asked of the host.
	host = RecordingHost();
	cvarSystem->SetCVarInteger("ui_retained", 0);
	sessLocal.PrefetchRetainedLevel();
	EXPECT_TRUE(host.documents.empty());
	EXPECT_TRUE(host.gameplay.empty());
}

// A game type in the dictionary outranks the cvar: hub with "singleplayer" there and DM in the
// cvar is not multiplayer. Without a dictionary entry the cvar counts, so CTF turns hub into
// multiplayer. With neither set the path decides, which makes mp/dm1 multiplayer and game/hub not.
TEST_F(RetainedPrefetchTest, MultiplayerDetection) {
	struct Case {
		const char *map;
		const char *dictType; // null: not in the dictionary
		const char *cvarType;
		bool multiplayer;
	};
	const Case cases[] = {
	    {"mp/dm1", nullptr, "", true},        {"game/hub", nullptr, "", false},
	    {"game/hub", "singleplayer", "DM", false}, {"game/hub", nullptr, "CTF", true},
	    {"game/hub", "Tourney", "", true},   {"game/hub", nullptr, "singleplayer", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.map) + " " + (c.dictType != nullptr ? c.dictType : "-") + " " + c.cvarType);
		kaDict info;
		info.Set("si_map", c.map);
		// Leaves the key out altogether for null, because an absent key is what lets the cvar have
		// its say.
		if (c.dictType != nullptr) {
			info.Set("si_gameType", c.dictType);
		}
		cvarSystem->SetCVarString("si_gameType", c.cvarType);
		EXPECT_EQ(Session_MultiplayerMapLoad(info), c.multiplayer);
	}
	// TearDown does not reset this cvar, so the test empties it itself.
	cvarSystem->SetCVarString("si_gameType", "");
}

TEST_F(RetainedPrefetchTest, MultiplayerPagesLoadOnceAndOpenOnTheirFirstTab) {
	sessLocal.mapSpawnData.serverInfoDict.Set("si_isBuyingEnabled", "0");
	// Makes the manager fail this one page. Its slot must stay null while the pages around it
	// load.
	ui.missing["guis/menu/mp_summary.rui"] = true;
	sessLocal.PrepareRetainedLevel("maps/mp/dm1", true);
	EXPECT_EQ(ui.finds, (Strings{"guis/menu/mp_escape.rui 100", "guis/menu/mp_welcome.rui 100",
	                              "guis/menu/mp_summary.rui 100"}));
	EXPECT_EQ(ui.Page("guis/menu/mp_escape.rui").State("card.tab"), "0");
	EXPECT_EQ(ui.Page("guis/menu/mp_welcome.rui").State("card.tab"), "0");
	EXPECT_EQ(sessLocal.retainedMpSummaryGui, nullptr);
	EXPECT_EQ(sessLocal.retainedMpBuyGui, nullptr);

	// The next level asks for nothing it has; the failed page is not tried again.
	ui.finds.clear();
	// Written straight into the page's state, as if the player had left the menu on its third tab;
	// preparing the next level has to bring it back to 0 although the page is not loaded again.
	ui.Page("guis/menu/mp_escape.rui").state["card.tab"] = "2";
	sessLocal.PrepareRetainedLevel("maps/mp/dm2", true);
	EXPECT_TRUE(ui.finds.empty());
	EXPECT_EQ(ui.Page("guis/menu/mp_escape.rui").State("card.tab"), "0");
}

TEST_F(RetainedPrefetchTest, SinglePlayerPagesPictureAndNewestSave) {
	Session_NewestSaveTimeQuery() = [] { return int64_t(1700000000); };
	cvarSystem->SetCVarBool("fs_emberfallActive", true);
	// A filled slot drops its document from the request, which is why savegame_emberfall is absent
	// from the list expected below.
	sessLocal.retainedEmberfallSaveGameGui = &ui.Page("already");
	sessLocal.PrepareRetainedLevel("maps/game/hub", false);

	EXPECT_EQ(ui.finds, (Strings{"guis/menu/pause.rui 100", "guis/menu/pause_kravok.rui 100",
	                              "guis/menu/pause_emberfall.rui 100", "guis/menu/loadgame.rui 110",
	                              "guis/menu/savegame.rui 110", "guis/menu/restartlevel.rui 110",
	                              "guis/menu/restartmenu.rui 110"}));
	ASSERT_EQ(host.documents.size(), 1u);
	// The Emberfall versions of these menus are asked for as documents and are not loaded through
	// the page manager, so they do not appear in ui.finds.
	EXPECT_EQ(host.documents[0], (Strings{"guis/menu/loadgame_emberfall.rui", "guis/menu/restartlevel_emberfall.rui",
	                                      "guis/menu/settings_emberfall.rui"}));
	// The map keeps its "maps/" prefix on the way to the shot query.
	EXPECT_EQ(host.images, (Strings{"gfx/guis/loadscreens/generic", "shots/maps/game/hub"}));
	EXPECT_EQ(sessLocal.retainedNewestSaveTime, 1700000000);
}

TEST_F(RetainedPrefetchTest, WithoutThePausePageItsCompanionsAreNotLoaded) {
	ui.missing["guis/menu/pause.rui"] = true;
	sessLocal.PrepareRetainedLevel("maps/game/hub", false);
	// The second pause page is still tried after the first one fails; the load, save and restart
	// pages are what depend on the first.
	EXPECT_EQ(ui.finds, (Strings{"guis/menu/pause.rui 100", "guis/menu/pause_kravok.rui 100"}));
	// The level's own shot is still precached, but the generic load screen is not.
	EXPECT_EQ(host.images, Strings{"shots/maps/game/hub"});
	EXPECT_EQ(sessLocal.retainedNewestSaveTime, 0);
}

TEST_F(RetainedPrefetchTest, SettleUsesTheServerInfo) {
	sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "mp/dm1");
	sessLocal.SettleRetainedLevelPrefetch();
	sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "game/hub");
	sessLocal.SettleRetainedLevelPrefetch();
	// No prefetch came before these calls: the kind is worked out from si_map on each call, not
	// remembered.
	EXPECT_EQ(host.settled, (std::vector<bool>{true, false}));
}

TEST_F(RetainedPrefetchTest, ForcedCallsTakeOnlyTheirKind) {
	sessLocal.QueueRetainedLevelshot("gfx/arena/tier1", true);
	sessLocal.QueueRetainedLevelshot("gfx/arena/tier2", false);
	// Queueing sets the growth step of the list, which is checked here as 16.
	EXPECT_EQ(sessLocal.levelshotQueue.GetGrowthStep(), 16);

	// The second argument picks the kind, true for maps. No map is queued yet, so both pictures
	// stay and the host hears nothing.
	sessLocal.PrecacheRetainedLevelshots(true, true);
	EXPECT_EQ(Queue(), (Strings{"gfx/arena/tier1", "gfx/arena/tier2"}));
	EXPECT_TRUE(host.images.empty());

	// Put between the two pictures, so the next call has to take entries from both sides of one
	// that it must leave in place.
	sessLocal.levelshotQueue.Insert({"game/hub", true, false}, 1);
	cvarSystem->SetCVarBool("ui_retainedTrace", true);
	sessLocal.PrecacheRetainedLevelshots(true, false);
	cvarSystem->SetCVarBool("ui_retainedTrace", false);
	EXPECT_EQ(Queue(), Strings{"map:game/hub"});
	EXPECT_EQ(host.images, (Strings{"gfx/arena/tier1", "gfx/arena/tier2"}));
	// Just tier1 was queued with true, and that flag is what asks for a material on top of the
	// image.
	EXPECT_EQ(decls.materials, Strings{"gfx/arena/tier1"});
	EXPECT_EQ(host.insideLoadAtPrecache, (std::vector<bool>{true, true}));
	EXPECT_FALSE(decls.insideLoad);
	// Two pictures were read and the map is left over; the time is 0 because the scripted clock is
	// not stepping.
	EXPECT_NE(Common().Output().find("RETAINED_LEVELSHOTS pictures read=2 left=1 ms=0\n"), std::string::npos);

	sessLocal.PrecacheRetainedLevelshots(true, true);
	EXPECT_TRUE(Queue().empty());
	// A map entry is turned into a picture by the shot query, so the host receives the shot's path
	// and not the map's name.
	EXPECT_EQ(host.images.back(), "shots/game/hub");
}

TEST_F(RetainedPrefetchTest, IdlePrecachingWaitsASecondThenTakesThreeMilliseconds) {
	RecordingPage menu("guis/mainmenu.gui");
	for (int i = 0; i < 8; i++) {
		sessLocal.QueueRetainedLevelshot(va("gfx/shot%d", i), false);
	}

	// Not idle: a running map, or no GUI holding the screen.
	sessLocal.PrecacheRetainedLevelshots(false, true);
	// No screen GUI is set yet, so the wait does not even start.
	EXPECT_EQ(sessLocal.levelshotIdleMsec, 0);
	sessLocal.foregroundGui = &menu;
	sessLocal.mapRunning = true;
	sessLocal.PrecacheRetainedLevelshots(false, true);
	EXPECT_EQ(sessLocal.levelshotIdleMsec, 0);
	sessLocal.mapRunning = false;

	sessLocal.PrecacheRetainedLevelshots(false, true);
	// The first idle call loads nothing and just sets the end of the wait, 5000 + 1000.
	EXPECT_EQ(sessLocal.levelshotIdleMsec, 6000);
	scriptedNow = 5999;
	sessLocal.PrecacheRetainedLevelshots(false, true);
	EXPECT_TRUE(host.images.empty());
	// One millisecond early, so all eight entries are still queued.
	EXPECT_EQ(sessLocal.levelshotQueue.Num(), 8);

	// The slice begins at 6000; the clock reads 6001, 6002, 6003 (still within), then 6004.
	scriptedNow = 6000;
	scriptedStep = 1;
	sessLocal.PrecacheRetainedLevelshots(false, true);
	EXPECT_EQ(host.images, (Strings{"gfx/shot0", "gfx/shot1", "gfx/shot2", "gfx/shot3"}));
	EXPECT_EQ(sessLocal.levelshotQueue.Num(), 4);

	// A slow picture still leaves after one entry.
	scriptedStep = 10;
	sessLocal.PrecacheRetainedLevelshots(false, true);
	// The wait is not started afresh for each slice. This one begins at 6005 and the next reading
	// is 6015, 10 ms on and past the limit of 3, so a single entry goes.
	EXPECT_EQ(host.images.back(), "gfx/shot4");
	EXPECT_EQ(sessLocal.levelshotQueue.Num(), 3);
}

// A page that hands out its state as the engine's interfaces do.
class StatePage : public RecordingPage {
public:
	using RecordingPage::RecordingPage;
	const kaDict &State() const override {
		// Rebuilt on each call, so keys removed from state do not linger. The caller gets a
		// reference to the member, whose contents change with the next call.
		dict.Clear();
		for (const auto &[key, value] : state) {
			dict.Set(key.c_str(), value.c_str());
		}
		return dict;
	}
	// Mutable because State is const but has to refill it.
	mutable kaDict dict;
};

bool ShowsGfx(const char *name) {
	// Looks at the first four characters alone: "gfx/a" passes and "textures/d" does not.
	return kaStr::Icmpn(name, "gfx/", 4) == 0;
}

// The game's own list names the pictures; only installed ones the host can show are precached.
TEST_F(RetainedPrefetchTest, LevelImagesNeedAPausePageGameAndMenu) {
	RecordingGame game;
	StatePage menu("guis/mainmenu.gui");
	FakeFileSystem files;
	files.AddFile("gfx/a.tga", "x");
	files.AddFile("gfx/c.png", "x");
	// Installed on purpose, so that the host's image filter is the one reason for leaving it out.
	// The two files above have different extensions although the game names its pictures without
	// any.
	files.AddFile("textures/d.tga", "x");
	kaFileSystem *savedFiles = fileSystem;
	kaFileSystem *savedLibFiles = kaLib::fileSystem;
	fileSystem = &files;
	// The engine and the library each have a file system pointer of their own, and both have to
	// lead to the fake one.
	kaLib::fileSystem = &files;
	UI_RetainedImageSourceQuery() = ShowsGfx;
	game.answerGuiData = [](const char *, kaUserInterface *gui) {
		gui->SetStateInt("level_image_count", 4);
		gui->SetStateString("level_image_0", "gfx/a");
		gui->SetStateString("level_image_1", "gfx/b"); // not installed
		gui->SetStateString("level_image_2", "gfx/c");
		gui->SetStateString("level_image_3", "textures/d"); // not a retained image
	};

	sessLocal.mainMenuGui = &menu;
	sessLocal.PrecacheRetainedLevelImages();
	// A main menu without any pause page is not enough for the game to be asked.
	EXPECT_TRUE(game.published.empty());

	// Either pause page will do: the Kravok slot alone is filled here, with the same object that
	// serves as the main menu.
	sessLocal.retainedPauseKravokGui = &menu;
	sessLocal.PrecacheRetainedLevelImages();
	EXPECT_EQ(game.published, Strings{"retainedLevelImages"});
	EXPECT_EQ(menu.writes.front(), "level_image_count");
	EXPECT_EQ(host.images, (Strings{"gfx/a", "gfx/c"}));

	// A game that answers nothing leaves the count the session reset.
	host = RecordingHost();
	game.answerGuiData = nullptr;
	sessLocal.PrecacheRetainedLevelImages();
	// The menu still holds the four names from the earlier answer, but with the count reset none
	// of them is read.
	EXPECT_TRUE(host.images.empty());

	// TearDown knows nothing of these three and files is a local, so they are put back here. Use
	// EXPECT and not ASSERT above, since a failed ASSERT would leave the test before this point.
	UI_RetainedImageSourceQuery() = nullptr;
	fileSystem = savedFiles;
	kaLib::fileSystem = savedLibFiles;
}

} // namespace

// The server shows no pages: none is loaded, prefetched, settled or precached, and nothing queues.
TEST_F(RetainedPrefetchTest, TheServerPreparesNothing) {
	// TearDown does not cover this flag, so it is saved here and put back before the checks.
	const bool savedDedicated = Com_IsDedicatedServer();
	Com_SetDedicatedServer(true);
	sessLocal.QueueRetainedLevelshot("gfx/a", true);
	sessLocal.PrefetchRetainedLevel();
	sessLocal.PrepareRetainedLevel("game/hub", false);
	sessLocal.PrepareRetainedLevel("mp/dm1", true);
	sessLocal.SettleRetainedLevelPrefetch();
	sessLocal.PrecacheRetainedLevelImages();
	sessLocal.PrecacheRetainedLevelshots(true, false);
	Com_SetDedicatedServer(savedDedicated);
	EXPECT_TRUE(Queue().empty());
	EXPECT_TRUE(ui.finds.empty());
	EXPECT_TRUE(host.documents.empty());
	EXPECT_TRUE(host.gameplay.empty());
	EXPECT_TRUE(host.settled.empty());
	EXPECT_TRUE(host.images.empty());
}

}  // namespace VELMOR_FILE_SCOPE
