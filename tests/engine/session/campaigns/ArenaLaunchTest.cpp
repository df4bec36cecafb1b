// The arena campaign's launch of a match: the entrance and its commit, the server's settings and
// their restoration, the bots, the menu cover, shutdown across the module switch, and the
// configuration write held back while a match's settings are in place.

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArenaMatchFixture.h"
#include "engine/common/CommonLocal.h"
#include "engine/input/KeyInput.h"
#include "game/Game.h"
#include "support/LocalFileSystemTest.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Searches everything printed since the last clear, so a test that must tie a message to one step
// calls `Clear()` on the common object first.
bool Printed(const FakeCommon &common, const std::string &text) {
	return common.Output().find(text) != std::string::npos;
}

using ArenaLaunchTest = ArenaMatchTest;

// Compares the complete list of sets, so an added, missing or reordered setting fails the test.
// Token 2 shows up in several derived values: the map is `mp/arena0_1`, both player limits are 2
// (one bot plus the player), and `si_arenaCampaign` carries the token itself.
TEST_F(ArenaLaunchTest, PrepareServerSetsTheMatchSettingsInOrder) {
	arenaCampaignState_t &state = Start();
	// The profile already holds the value the launch will write, and its modified flag is cleared.
	// A modified flag seen afterwards can therefore only come from `PrepareServer`.
	cvarSystem->SetCVarString("g_matchProfile", "casual");
	cvarSystem->Find("g_matchProfile")->ClearModified();
	ui_arenaCampaignActive.SetBool(true);
	ui_arenaActiveMatch.SetInteger(2); // tier 0's Duel with one bot

	// Recording starts after the setup above, so the test's own sets stay out of the compared
	// list.
	RecordSets();
	ASSERT_TRUE(arenaCampaign.PrepareServer());
	StopRecordingSets();

	const std::vector<std::string> expected = {
	    "g_matchProfile=casual",
	    "net_serverDedicated=0",
	    "net_LANServer=1",
	    "net_serverReloadEngine=0",
	    "si_map=mp/arena0_1",
	    "si_mapCycle=",
	    "si_gameType=DM",
	    "si_pure=0",
	    "si_maxPlayers=2",
	    "si_minPlayers=2",
	    "si_privatePlayers=0",
	    "si_fragLimit=10",
	    "si_timeLimit=8",
	    "si_captureLimit=5",
	    "si_scoreLimit=5",
	    "si_roundLimit=5",
	    "si_roundTimeLimit=120",
	    "si_roundWarmupDelay=4",
	    "si_roundEndDelay=3",
	    "g_gameReviewPause=60",
	    "si_tourneyLimit=1",
	    "si_useReady=0",
	    "si_warmupReadyPercentage=0",
	    "si_allowVoting=0",
	    "si_isBuyingEnabled=0",
	    "si_dropWeaponsInBuyingModes=0",
	    "si_usePass=0",
	    "si_teamDamage=0",
	    "si_weaponStay=0",
	    "si_mercyLimit=0",
	    "si_overtime=120",
	    "si_suddenDeathRestart=1",
	    "si_suddenDeathRespawnDelay=3",
	    "si_suddenDeathRespawnIncrease=1",
	    "si_suddenDeathRespawnMax=10",
	    "si_forfeit=1",
	    "si_warmup=1",
	    "si_warmupWeapons=1",
	    "si_warmupScoring=0",
	    "si_countDown=4",
	    "si_teamSizeMin=1",
	    "si_teamForcePresent=1",
	    "si_autoShuffle=0",
	    "si_shuffle=0",
	    "si_autobalance=1",
	    "si_spectators=0",
	    "si_fps=60",
	    "ui_autoJoin=1",
	    "ui_joined=1",
	    "ui_ready=Ready",
	    "ui_spectate=Play",
	    "ui_team=Marine",
	    "bot_enable=1",
	    "bot_minPlayers=0",
	    "bot_characters=1",
	    "bot_skillVariance=0.0",
	    "si_arenaCampaign=2",
	};
	// When a setting is added to the launch, it has to be added here at the same position.
	EXPECT_EQ(setRecorder.sets, expected);
	// The value did not change, yet the game must see the profile as new.
	EXPECT_TRUE(cvarSystem->Find("g_matchProfile")->IsModified());
	EXPECT_EQ(CVar("ui_arenaMatchTitle"), "#str_9010");
	EXPECT_EQ(CVar("ui_arenaMatchTier"), "#str_800");
	EXPECT_FALSE(state.moduleSwitchPending);
	EXPECT_EQ(state.phase, ARENA_PHASE_LAUNCHED);
	// Server-info settings travel with the spawn even when no game module declared them.
	EXPECT_NE(cvarSystem->Find("si_fps")->GetFlags() & CVAR_SERVERINFO, 0);
}

// Follows three kinds of setting through one match: one with a player's value to put back
// (`si_fragLimit`), one that did not exist before the match (`bot_enable`), and `si_pure`, which
// is reset instead of restored when the launch began in single player.
TEST_F(ArenaLaunchTest, MatchEndRestoresTheSettingsAndResetsPurityFromSinglePlayer) {
	cvarSystem->SetCVarString("si_pure", "1");
	cvarSystem->SetCVarString("si_pure", "0"); // the player's own value; "1" is the default
	cvarSystem->SetCVarString("si_fragLimit", "33");
	// With no earlier value to save, `bot_enable` can only be reset at the end, which the buffered
	// command below confirms.
	ASSERT_EQ(cvarSystem->Find("bot_enable"), nullptr);
	cvarSystem->SetCVarString("com_activeGameModule", "game_sp");
	arenaCampaignState_t &state = Start();
	ui_arenaCampaignActive.SetBool(true);
	ui_arenaActiveMatch.SetInteger(1);

	// The commit saves first; the preparation's second save must keep those values.
	ArenaSaveCurrentCVars(&state);
	// Tells the two saves apart. Had the preparation saved again over the first record, the abort
	// would bring back 40 instead of 33.
	cvarSystem->SetCVarString("si_fragLimit", "40");
	ASSERT_TRUE(arenaCampaign.PrepareServer());
	EXPECT_TRUE(state.moduleSwitchPending);
	EXPECT_EQ(CVar("si_fragLimit"), "10");
	EXPECT_EQ(CVar("bot_enable"), "1");
	// Puts `si_pure` at "0" right before the abort, so the "1" expected afterwards must be the
	// work of the cleanup.
	cvarSystem->SetCVarString("si_pure", "0");
	EXPECT_TRUE(arenaCampaign.NeedsCleanup());

	arenaCampaign.AbortMatch();
	EXPECT_EQ(CVar("si_fragLimit"), "33");
	// The player's own value was "0", yet the result is the default "1": the reset wins over the
	// saved value here.
	EXPECT_EQ(CVar("si_pure"), "1");
	EXPECT_EQ(CVar("si_arenaCampaign"), "0");
	const std::vector<std::string> &texts = buffer.texts;
	EXPECT_NE(std::find(texts.begin(), texts.end(), "now reset si_pure\n"), texts.end());
	EXPECT_NE(std::find(texts.begin(), texts.end(), "now reset bot_enable\n"), texts.end());
	// The saved record is emptied along with the restoration. A leftover record would count as
	// already saved, and the next match would then restore outdated values.
	EXPECT_FALSE(state.savedCVarsPresent);
	EXPECT_EQ(state.savedCVars.GetNumKeyVals(), 0);
	EXPECT_EQ(state.resetCVars.Num(), 0);
	EXPECT_FALSE(arenaCampaign.NeedsCleanup());
}

// An ordinary server start must pass through untouched. The call returns true, which lets the
// spawn go on, and neither writes a setting nor warns, whether or not a state record exists.
TEST_F(ArenaLaunchTest, SpawnServerWithoutAnArenaMatchIsLeftAlone) {
	RecordSets();
	EXPECT_TRUE(arenaCampaign.PrepareServer()); // no state record at all
	Start();
	EXPECT_TRUE(arenaCampaign.PrepareServer());
	StopRecordingSets();
	EXPECT_TRUE(setRecorder.sets.empty());
	EXPECT_TRUE(Common().warnings.empty());
}

// A refusal returns false and also clears the active flag and the token, so the broken request
// cannot be picked up by a later server start.
TEST_F(ArenaLaunchTest, PrepareServerRefusesAnIncompleteLaunch) {
	struct Case {
		const char *name;
		bool start;
		bool removeCampaign;
		bool active;
		int token;
		const char *warning;
	};
	// The first row has a flag and token but no record, the second a record and token but no flag.
	// The third has all of them, but the campaign file is gone before `Init`, so token 3 resolves
	// to nothing.
	const Case cases[] = {
	    {"no state record", false, false, true, 3, "refusing an incomplete match launch state"},
	    {"token without the active flag", true, false, false, 3, "refusing an incomplete match launch state"},
	    {"token naming no match", true, true, true, 3, "active match token 3 has no campaign entry"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Each row starts without a state record and with empty output. Otherwise the row that
		// expects no record would inherit one, and a warning could come from an earlier row.
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		Common().Clear();
		if (c.removeCampaign) {
			fs.RemoveFile(ARENA_CAMPAIGN_FILE);
		}
		if (c.start) {
			arenaCampaign.Init();
		}
		ui_arenaCampaignActive.SetBool(c.active);
		ui_arenaActiveMatch.SetInteger(c.token);
		EXPECT_FALSE(arenaCampaign.PrepareServer());
		EXPECT_TRUE(Common().Warned(c.warning));
		EXPECT_FALSE(ui_arenaCampaignActive.GetBool());
		EXPECT_EQ(ui_arenaActiveMatch.GetInteger(), 0);
		// Puts the campaign definition back for the next row, since one row removes it.
		fs.AddFile(ARENA_CAMPAIGN_FILE, ArenaDefinitionText());
	}
}

// With the retained page on, start-up queues one levelshot per match, and each entry must also ask
// for its material to be registered.
TEST_F(ArenaLaunchTest, StartUpQueuesEveryLevelshotForTheRetainedPage) {
	ui.missing.clear();
	cvarSystem->SetCVarInteger("ui_retained", 1);
	Start();
	ASSERT_EQ(sessLocal.levelshotQueue.Num(), ARENA_MATCH_COUNT);
	for (int i = 0; i < sessLocal.levelshotQueue.Num(); i++) {
		EXPECT_TRUE(sessLocal.levelshotQueue[i].registerMaterial);
	}
}

// Walks the launch through its phases with a hand-driven clock. The entrance lasts 1250 ms and
// ends at 2250, so it began at 1000; one millisecond earlier nothing may be committed.
TEST_F(ArenaLaunchTest, EntranceCommitsAtItsDeadline) {
	// The menu ships, so the launch finds it.
	ui.Page(ARENA_MENU_GUI);
	arenaCampaignState_t &state = Start();
	sessLocal.foregroundGui = state.gui;
	arenaCampaign.StartSelectedMatch();
	ASSERT_EQ(state.phase, ARENA_PHASE_ENTRANCE);
	EXPECT_EQ(state.entranceToken, 1);
	EXPECT_TRUE(arenaCampaign.IsEntering());
	// Cleanup is already due during the entrance, although the active flag is not set until the
	// commit.
	EXPECT_TRUE(arenaCampaign.NeedsCleanup());
	EXPECT_TRUE(Printed(Common(), "arena campaign: presenting entrance for match 1 (1250 ms)\n"));
	const std::vector<std::string> &events = ui.Page(ARENA_MENU_GUI).namedEvents;
	EXPECT_NE(std::find(events.begin(), events.end(), "arenaMatchLaunch"), events.end());

	// The last millisecond before the deadline: the frame must leave both the phase and the active
	// flag alone.
	arenaMatchFixture::clockMsec = 2249;
	arenaCampaign.Frame();
	EXPECT_EQ(state.phase, ARENA_PHASE_ENTRANCE);
	EXPECT_FALSE(ui_arenaCampaignActive.GetBool());

	arenaMatchFixture::clockMsec = 2250;
	arenaCampaign.Frame();
	EXPECT_EQ(state.phase, ARENA_PHASE_LAUNCHED);
	// The commit moves the token from the entrance to `ui_arenaActiveMatch`, so the match is owned
	// by one of the two at a time.
	EXPECT_EQ(state.entranceToken, 0);
	EXPECT_TRUE(ui_arenaCampaignActive.GetBool());
	EXPECT_EQ(ui_arenaActiveMatch.GetInteger(), 1);
	EXPECT_TRUE(state.savedCVarsPresent);
	EXPECT_EQ(sessLocal.foregroundGui, nullptr);
	const std::vector<std::string> &texts = buffer.texts;
	// The spawn is appended to the command buffer and not run inside the frame. Token 1 gives the
	// first map of tier 0, `mp/arena0_0`.
	EXPECT_NE(std::find(texts.begin(), texts.end(), "append spawnServer \"mp/arena0_0\"\n"), texts.end());
	EXPECT_TRUE(Printed(Common(), "arena campaign: entrance complete, launching match 1\n"));
}

// The map is present when the entrance starts and gone when it ends, so the commit has to check
// again. On failure it falls back to idle with nothing left to clean up.
TEST_F(ArenaLaunchTest, EntranceWhoseMapVanishedDoesNotLaunch) {
	arenaCampaignState_t &state = Start();
	arenaCampaign.StartSelectedMatch();
	ASSERT_EQ(state.phase, ARENA_PHASE_ENTRANCE);
	fs.RemoveFile("maps/mp/arena0_0.map");

	arenaMatchFixture::clockMsec = 5000;
	arenaCampaign.Frame();
	EXPECT_TRUE(Common().Warned("arena campaign: entrance could not commit match token 1"));
	EXPECT_EQ(state.phase, ARENA_PHASE_IDLE);
	EXPECT_FALSE(arenaCampaign.NeedsCleanup());
	// No spawn command of any form may be buffered, so the search is for the bare command name and
	// not for one exact line.
	for (const std::string &text : buffer.texts) {
		EXPECT_EQ(text.find("spawnServer"), std::string::npos) << text;
	}
}

TEST(ArenaBotSkill, StaysWithinOneToFive) {
	struct Case {
		int base, difficulty, offset, skill;
	};
	// The rows fit base + difficulty - 3 + offset, held within 1 to 5. For example 3, 3, -1 gives
	// 2, while 1, 2, 0 gives 0 and is raised to 1. The `INT_MAX` and `INT_MIN` rows require that
	// the sum does not overflow before it is limited.
	const Case cases[] = {
	    {5, 5, 1, 5}, {1, 1, -1, 1}, {3, 3, 0, 3},         {3, 3, -1, 2},
	    {1, 2, 0, 1}, {2, 2, 0, 1},  {INT_MAX, 5, 1, 5}, {INT_MIN, 1, -1, 1},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(ArenaBotSkill(c.base, c.difficulty, c.offset), c.skill)
		    << c.base << " " << c.difficulty << " " << c.offset;
	}
}

TEST_F(ArenaLaunchTest, PopulateBotsAddsEachBotAtItsSkill) {
	struct Case {
		int token;
		int difficulty;
		std::vector<std::string> addbots;
	};
	// Tier t plays at base skill t + 1; its bots' offsets run -1, 0, 1.
	const Case cases[] = {
	    {17, 5, {"Bot40_0 5 exact", "Bot40_1 5 exact", "Bot40_2 5 exact"}},
	    {1, 1, {"Bot00_0 1 exact", "Bot00_1 1 exact", "Bot00_2 1 exact"}},
	    {9, 3, {"Bot20_0 2 exact", "Bot20_1 3 exact", "Bot20_2 4 exact"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.token);
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		Common().Clear();
		arenaMatchFixture::addbotArgs.clear();
		// Must be set before the match goes live, because the launch keeps its own copy in
		// `launchDifficulty`.
		ui_arenaDifficulty.SetInteger(c.difficulty);
		arenaCampaignState_t &state = Live(c.token);
		EXPECT_EQ(arenaMatchFixture::addbotArgs, c.addbots);
		EXPECT_TRUE(state.matchLive);
		EXPECT_EQ(state.launchDifficulty, c.difficulty);
		EXPECT_TRUE(Printed(Common(), "arena campaign: populated match " + std::to_string(c.token) +
		                                  " with 3 bots at difficulty " + std::to_string(c.difficulty) + "\n"));
		// A second call after the server spawned again adds nobody.
		arenaCampaign.PopulateBots();
		// Bots are added once per match; without that guard, a respawned server would end up with
		// six bots instead of three.
		EXPECT_EQ(arenaMatchFixture::addbotArgs.size(), c.addbots.size());
		// Ends this match so that its settings are restored before the next row launches.
		arenaCampaign.AbortMatch();
	}
}

// The server and the player are fine, but no requested bot joins. The launch must then end as a
// reported failure with the player's settings back in place, and not go on as a match without
// opponents.
TEST_F(ArenaLaunchTest, MissingBotEndsTheLaunchWithCodeTwo) {
	arenaCampaignState_t &state = Start();
	cvarSystem->SetCVarString("si_fragLimit", "33");
	ui_arenaCampaignActive.SetBool(true);
	ui_arenaActiveMatch.SetInteger(2); // the Duel
	ASSERT_TRUE(arenaCampaign.PrepareServer());
	kaAsyncNetwork::server.active = true;
	arenaMatchFixture::SetServerClients(1);
	arenaMatchFixture::botsThatJoin = 0;

	arenaCampaign.PopulateBots();
	EXPECT_TRUE(Common().Warned("arena campaign: match 2 added only 0 of 1 authored bots"));
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NOT_RECORDED);
	EXPECT_EQ(state.resultDetail, ARENA_FAIL_BOTS);
	// The report keeps the token of the failed match even though the match itself is no longer
	// active.
	EXPECT_EQ(state.resultToken, 2);
	EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
	EXPECT_FALSE(state.matchLive);
	EXPECT_FALSE(arenaCampaign.IsActive());
	EXPECT_EQ(CVar("si_fragLimit"), "33");
}

TEST_F(ArenaLaunchTest, PopulateBotsNeedsTheMultiplayerServerWithOnlyThePlayer) {
	struct Case {
		const char *module;
		bool server;
		int clients;
		const char *warning;
	};
	// Each row breaks one condition and satisfies the others: the wrong module, no running server,
	// or a second client besides the player.
	const Case cases[] = {
	    {"game_sp", true, 1, "arena campaign: could not populate match 1 (module='game_sp', server=1)"},
	    {"game_mp", false, 1, "arena campaign: could not populate match 1 (module='game_mp', server=0)"},
	    {"game_mp", true, 2, "arena campaign: expected one local player before bot population, found 2"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.warning);
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		Common().Clear();
		arenaCampaignState_t &state = Start();
		ui_arenaCampaignActive.SetBool(true);
		ui_arenaActiveMatch.SetInteger(1);
		ASSERT_TRUE(arenaCampaign.PrepareServer());
		// Changed only after the preparation has succeeded, so the failure belongs to
		// `PopulateBots`.
		cvarSystem->SetCVarString("com_activeGameModule", c.module);
		kaAsyncNetwork::server.active = c.server;
		arenaMatchFixture::SetServerClients(c.clients);
		// Bots would join if asked. The empty argument list below therefore shows that the checks
		// run before the first request.
		arenaMatchFixture::botsThatJoin = 3;

		arenaCampaign.PopulateBots();
		EXPECT_TRUE(Common().Warned(c.warning));
		EXPECT_TRUE(arenaMatchFixture::addbotArgs.empty());
		EXPECT_EQ(state.resultKind, ARENA_RESULT_NOT_RECORDED);
		EXPECT_EQ(state.resultDetail, ARENA_FAIL_START);
		EXPECT_FALSE(arenaCampaign.IsActive());
	}
}

// A match counts as covered only while the map runs and the page on top is not the chat input. The
// test GUI, when set, takes precedence over the foreground GUI, which the two mixed rows check
// from both sides.
TEST_F(ArenaLaunchTest, CoveringMenuPausesTheLiveMatch) {
	Live(1);
	RecordingPage menu("guis/mpmain.gui");
	RecordingPage chat("guis/mpmsgmode.gui");
	struct Case {
		const char *name;
		kaUserInterface *foreground;
		kaUserInterface *test;
		bool mapRunning;
		bool covered;
	};
	const Case cases[] = {
	    {"a menu", &menu, nullptr, true, true},
	    {"the chat input", &chat, nullptr, true, false},
	    {"nothing", nullptr, nullptr, true, false},
	    {"the test GUI over the chat", &chat, &menu, true, true},
	    {"the chat as the test GUI", &menu, &chat, true, false},
	    {"a menu after the map unloaded", &menu, nullptr, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sessLocal.foregroundGui = c.foreground;
		sessLocal.testGui = c.test;
		sessLocal.mapRunning = c.mapRunning;
		arenaCampaign.Frame();
		EXPECT_EQ(ui_arenaMenuOpen.GetBool(), c.covered);
	}
	// Both pointers may refer to pages local to this test, so they are cleared before those pages
	// are destroyed.
	sessLocal.foregroundGui = nullptr;
	sessLocal.testGui = nullptr;
}

// The main menu with the two presentation values its script sets when it closes itself.
class ScriptedMenu : public RecordingPage {
public:
	using RecordingPage::RecordingPage;
	// A name missing from the map returns false and leaves `value` untouched. That lets a test
	// tell "not set" apart from "0".
	bool GetPresentationValue(const char *name, kaStr &value) const override {
		const auto found = presentation.find(name);
		if (found == presentation.end()) {
			return false;
		}
		value = found->second.c_str();
		return true;
	}
	std::map<std::string, std::string> presentation;
};

class MenuGame : public RecordingGame {
public:
	kaUserInterface *InGameMenuGui() override { return menu; }
	kaUserInterface *menu = nullptr;
};

// The handover needs both values present and "0". An active desktop keeps the main menu, and so
// does a missing `desktop::active`, which must not be read as zero.
TEST_F(ArenaLaunchTest, ClosedMainMenuHandsOverToTheGameMenu) {
	Live(1);
	ScriptedMenu main("guis/mainmenu.gui");
	RecordingPage inGame("guis/mpmain.gui");
	MenuGame module;
	module.menu = &inGame;
	sessLocal.mainMenuGui = &main;
	sessLocal.foregroundGui = &main;

	main.presentation = {{"desktop::curr", "0"}, {"desktop::active", "1"}};
	arenaCampaign.Frame();
	EXPECT_EQ(sessLocal.foregroundGui, &main);

	main.presentation = {{"desktop::curr", "0"}};
	arenaCampaign.Frame();
	EXPECT_EQ(sessLocal.foregroundGui, &main);

	main.presentation = {{"desktop::curr", "0"}, {"desktop::active", "0"}};
	arenaCampaign.Frame();
	EXPECT_EQ(sessLocal.foregroundGui, &inGame);
	// The menus are locals of this test, so the session must let go of them before it ends.
	sessLocal.foregroundGui = nullptr;
	sessLocal.mainMenuGui = nullptr;
}

// A shutdown in the middle of a module switch keeps the match only if the next module is
// `game_mp`. In the other rows it ends the match and restores the settings.
TEST_F(ArenaLaunchTest, ShutdownKeepsOnlyAMatchItsModuleSwitchCarries) {
	struct Case {
		const char *next;
		bool survives;
	};
	const Case cases[] = {{"game_mp", true}, {"game_sp", false}, {"", false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.next);
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		cvarSystem->SetCVarString("si_fragLimit", "33");
		cvarSystem->SetCVarString("com_activeGameModule", "game_sp");
		arenaCampaignState_t &state = Start();
		ui_arenaCampaignActive.SetBool(true);
		ui_arenaActiveMatch.SetInteger(1);
		ASSERT_TRUE(arenaCampaign.PrepareServer());
		ASSERT_TRUE(state.moduleSwitchPending);
		cvarSystem->SetCVarString("com_nextGameModule", c.next);

		arenaCampaign.Shutdown();
		// The record outlives the shutdown at the same address and is merely marked as not loaded.
		// That is how a match crosses the reload, and why `state` may still be used below.
		ASSERT_EQ(arenaCampaign.State(), &state);
		EXPECT_FALSE(state.loaded);
		EXPECT_EQ(arenaCampaign.IsActive(), c.survives);
		// A match that is carried over keeps its limit of 10; one that ended has given the
		// player's 33 back.
		EXPECT_EQ(CVar("si_fragLimit"), c.survives ? "10" : "33");

		// The reload's start-up finds the multiplayer module running: the switch is over.
		cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
		arenaCampaign.Init();
		EXPECT_FALSE(state.moduleSwitchPending);
		EXPECT_TRUE(state.loaded);
		EXPECT_EQ(arenaCampaign.IsActive(), c.survives);
		// Ends the match that survived, so that the next row does not start with a live match's
		// settings.
		arenaCampaign.AbortMatch();
	}
}

// The message that there is no match to restart proves the command ran. After the shutdown the
// same text must no longer reach the handler.
TEST_F(ArenaLaunchTest, CommandsLiveBetweenInitAndShutdown) {
	Start();
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "arenaCampaignRestart\n");
	EXPECT_TRUE(Printed(Common(), "arena campaign: no live match to restart\n"));
	arenaCampaign.Shutdown();
	// Without this the earlier message would still be in the output and the last check would fail.
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "arenaCampaignRestart\n");
	EXPECT_FALSE(Printed(Common(), "no live match"));
}

// On a dedicated server `Init` creates no state record, so every entry point called here has to
// cope with a null state, create none itself and print nothing.
TEST_F(ArenaLaunchTest, DedicatedServerHasNoCampaign) {
	Com_SetDedicatedServer(true);
	arenaCampaign.Init();
	EXPECT_EQ(arenaCampaign.State(), nullptr);
	arenaCampaign.Frame();
	arenaCampaign.OpenSelector();
	arenaCampaign.OpenBrowser();
	arenaCampaign.RestartMatch();
	arenaCampaign.ReportAbandoned(1);
	EXPECT_FALSE(arenaCampaign.RestartMatchInPlace(1));
	EXPECT_EQ(arenaCampaign.State(), nullptr);
	EXPECT_EQ(Common().Output(), "");
}

// The real configuration writer over a scratch save folder.
class ArenaConfigWriteTest : public LocalFileSystemTest {
protected:
	ArenaConfigWriteTest() : LocalFileSystemTest("arenaconfig") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot();
		// The engine and `kaLib` each hold their own file system pointer. Both are redirected, and
		// both are put back in `TearDown`.
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl;
		savedDedicated = Com_IsDedicatedServer();
		Com_SetDedicatedServer(false);
		// Drops any campaign state left by an earlier test in the same process, which could
		// otherwise hold back the write.
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		kaKeyInput::Init();
		// Comes after the other setup, so that an archive change seen later stems from the test's
		// own setting.
		cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
	}
	void TearDown() override {
		// Cleared here as well as in the test body, because a failed assertion leaves the body
		// early and would pass an active match on to later tests.
		ui_arenaCampaignActive.SetBool(false);
		ui_arenaActiveMatch.SetInteger(0);
		kaKeyInput::Shutdown();
		Com_SetDedicatedServer(savedDedicated);
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		fsl.ClearSearchChain();
	}

	std::string ConfigPath() const { return save + "/basevlq/velMorConfig.cfg"; }

	std::string save;
	kaCommonLocal local;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	bool savedDedicated = false;
};

TEST_F(ArenaConfigWriteTest, WaitsWhileAMatchNeedsCleanup) {
	kaCVar setting("t_arenaSetting", "1", CVAR_ARCHIVE, "");
	setting.SetString("2");
	ui_arenaCampaignActive.SetBool(true);
	ui_arenaActiveMatch.SetInteger(4);
	// The flag and token alone are enough to require cleanup; the state record was freed in
	// `SetUp`.
	ASSERT_TRUE(arenaCampaign.NeedsCleanup());

	local.WriteConfigurationAt(0);
	EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
	// The write is postponed, not dropped: the archive flag stays raised so that a later call
	// still knows there is something to save.
	EXPECT_NE(cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE, 0);

	// The server writes regardless: it has no arena campaign.
	Com_SetDedicatedServer(true);
	local.WriteConfigurationAt(10000);
	EXPECT_TRUE(std::filesystem::exists(ConfigPath()));
	// Removes the server's file so that the final check can only read what the last call wrote.
	std::filesystem::remove(ConfigPath());
	Com_SetDedicatedServer(false);

	// A fresh value raises the archive flag again and differs from the "2" of the earlier write,
	// so finding "3" proves that writing resumed once the match was cleared.
	setting.SetString("3");
	ui_arenaCampaignActive.SetBool(false);
	ui_arenaActiveMatch.SetInteger(0);
	local.WriteConfigurationAt(20000);
	EXPECT_NE(ReadFileBytes(ConfigPath()).find("seta t_arenaSetting \"3\""), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
