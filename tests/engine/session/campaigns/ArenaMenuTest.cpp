// The arena campaign's menu: its GUI commands and their gates, what it publishes to the arena GUI
// and the retained arena page, and opening, closing, dismissing and retrying.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArenaMatchFixture.h"
#include "engine/common/CommonLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "renderer/materials/Material.h"
#include "support/ArenaFixture.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"
#include "support/RecordingGui.h"
#include "support/RecordingSound.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Decides which GUI the menu presents. SetUp marks this page as missing, so the tests see the
// legacy arena GUI in front, and the retained page test takes the mark away again.
const char *const RETAINED_ARENA_PAGE = "guis/menu/arena.rui";

// The arena GUI, also noting when it is deactivated.
class ArenaGui : public RecordingPage {
public:
	using RecordingPage::RecordingPage;
	// Only notes the call and does not pass it to the base class. With the frame time SetUp fixes,
	// a deactivation reads "off 700".
	const char *Activate(bool activate, int time) override {
		activations.push_back(std::string(activate ? "on " : "off ") + std::to_string(time));
		return "";
	}
	std::vector<std::string> activations;
};

// Drives the menu without a server or a match. Start points the campaign at arenaGui, commands go
// in through HandleGuiCommand or a direct call, and the tests compare the published GUI values,
// the selection cvars and the session's foreground GUI.
class ArenaMenuTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		savedUi = uiManager;
		savedDecls = declManager;
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		uiManager = &ui;
		declManager = &decls;
		ui.missing[RETAINED_ARENA_PAGE] = true;
		// Comes before the session pointers are filled in below, since it clears mainMenuGui and
		// resets the session.
		ForgetSession();
		sessLocal.menuSoundWorld = &menuSound;
		sessLocal.mainMenuGui = &mainMenu;
		savedFrameRealTime = com_frameRealTime;
		// A fixed frame time makes the recorded times predictable: 700 turns up both in
		// changeTimes and in the deactivation note.
		com_frameRealTime = 700;
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
	}
	void TearDown() override {
		// The campaign is shut down and freed while the fakes are still installed, and before the
		// GUIs it points to are destroyed.
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		ForgetSession();
		com_frameRealTime = savedFrameRealTime;
		declManager = savedDecls;
		fileSystem = savedFileSystem;
		uiManager = savedUi;
	}

	static void ForgetSession() {
		sessLocal.Clear();
		sessLocal.foregroundGui = nullptr;
		sessLocal.foregroundGuiHandler = nullptr;
		sessLocal.mainMenuGui = nullptr;
		sessLocal.testGui = nullptr;
		sessLocal.retainedFailedPages.Clear();
		sessLocal.levelshotQueue.Clear();
	}

	// Starts the campaign over the fixture's files, with the arena GUI that notes deactivation.
	arenaCampaignState_t &Start(const char *progress = "0") {
		// Progress is a bit mask written in decimal, with bit tier * 4 + match set for a won
		// match. "7" is the three regular matches of tier 0, and "15" adds its boss. It is set
		// before Init, so the campaign starts with it.
		cvarSystem->SetCVarString("ui_arenaProgress", progress);
		arenaCampaign.Init();
		arenaCampaignState_t *state = arenaCampaign.State();
		EXPECT_NE(state, nullptr);
		// Replaces the GUI that Init obtained, so Var, which reads arenaGui, sees what the
		// campaign publishes.
		state->gui = &arenaGui;
		return *state;
	}

	// A recorded win of the match, as the browser shows it after the match ended.
	static void ShowWin(arenaCampaignState_t &state, int tier, int match, bool newlyCompleted) {
		state.resultKind = ARENA_RESULT_WIN;
		// Tokens count from 1, so 0 can stand for no match. Tier 1, match 2 gives 1 + 4 + 2 = 7.
		state.resultToken = 1 + tier * 4 + match;
		state.resultTier = tier;
		state.resultMatch = match;
		state.resultScore = 10;
		state.resultOpponentScore = 3;
		state.advanceSelection = true;
		state.newlyCompleted = newlyCompleted;
		// Only the state is filled in: the progress cvar and the GUI stay as they were until the
		// test refreshes or opens the menu. For a loss or an unrecorded match, tests overwrite
		// resultKind afterwards.
		state.resultRevealPending = true;
		state.phase = ARENA_PHASE_REPORT;
	}

	std::string Var(const char *key) const { return arenaGui.State(key); }
	int Tier() const { return cvarSystem->GetCVarInteger("ui_arenaSelectedTier"); }
	int Match() const { return cvarSystem->GetCVarInteger("ui_arenaSelectedMatch"); }
	int Difficulty() const { return cvarSystem->GetCVarInteger("ui_arenaDifficulty"); }

	ScopedConsoleSystems console;
	ArenaFileSystem fs;
	ScopedFileSystem useFs{fs};
	RecordingGuiManager ui;
	ArenaMaterialDecls decls;
	ArenaGui arenaGui{"guis/arena_menu.gui"};
	RecordingPage mainMenu{"guis/mainmenu.gui"};
	RecordingSoundWorld menuSound{"menu"};
	kaUserInterfaceManager *savedUi = nullptr;
	kaDeclManager *savedDecls = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
	int savedFrameRealTime = 0;
};

TEST_F(ArenaMenuTest, BrowserWithoutCampaignFileShowsTheEmptyLadder) {
	// Removed before Start, because Init is what loads the campaign.
	fs.RemoveFile(ARENA_CAMPAIGN_FILE);
	Common().languageDict.AddKeyVal("#str_42152", "No arena campaign");
	Common().languageDict.AddKeyVal("#str_42012", "Completed");
	Start();

	arenaCampaign.OpenBrowser();

	EXPECT_EQ(Var("arena_loaded"), "0");
	EXPECT_EQ(Var("arena_view"), "1");
	// Five tiers of four matches make up the 20 in the progress text. A key without a dictionary
	// entry is published as the key itself, which is why the status reads "#str_42022" while the
	// two keys added above come out translated.
	for (int t = 0; t < 5; t++) {
		const std::string tier = "arena_tier" + std::to_string(t);
		EXPECT_EQ(arenaGui.State(tier + "_locked"), "1") << t;
		EXPECT_EQ(arenaGui.State(tier + "_selected"), "0") << t;
		EXPECT_EQ(arenaGui.State(tier + "_status"), "#str_42022") << t;
	}
	EXPECT_EQ(Var("arena_selectedTitle"), "No arena campaign");
	EXPECT_EQ(Var("arena_progress"), "Completed  0 / 20");
	EXPECT_EQ(Var("arena_canStart"), "0");
	EXPECT_EQ(Var("arena_levelshot"), ARENA_GENERIC_LEVELSHOT);
	// Publishing the levelshot also gives its material the GUI sort order. The check reads the
	// very object that FindMaterial handed out.
	EXPECT_FLOAT_EQ(decls.materials[ARENA_GENERIC_LEVELSHOT].GetSort(), kaMaterial::SS_GUI);
	EXPECT_EQ(arenaGui.changeTimes, std::vector<int>{700});
	EXPECT_EQ(sessLocal.foregroundGui, &arenaGui);
	// SetUp leaves no GUI in front, and the main menu is still what closing will return to.
	EXPECT_EQ(arenaCampaign.State()->returnGui, &mainMenu);
}

TEST_F(ArenaMenuTest, LadderStatusFollowsProgress) {
	// Tier 0: regular matches 0 and 1 won. Tier statuses by mask, tier 0 and 1 open.
	struct Case {
		// Tier 0 has a status of its own for nothing won, some regular matches won, only the boss
		// left (0x7 = 1 + 2 + 4) and all won. Tier 1 stays locked until bit 3, the boss of tier 0,
		// is set as well, which makes 0xF.
		int progress;
		const char *tier0;
		const char *tier1;
	} cases[] = {
		{0x0, "#str_42065", "#str_42022"},
		{0x2, "#str_42039", "#str_42022"},
		{0x1, "#str_42039", "#str_42022"},
		{0x7, "#str_42045", "#str_42022"},
		{0xF, "#str_42023", "#str_42065"},
	};
	for (const Case &c : cases) {
		Start(std::to_string(c.progress).c_str());
		arenaCampaign.UpdateGui();
		EXPECT_EQ(Var("arena_tier0_status"), c.tier0) << c.progress;
		EXPECT_EQ(Var("arena_tier1_status"), c.tier1) << c.progress;
		EXPECT_EQ(Var("arena_tier1_locked"), c.progress == 0xF ? "0" : "1") << c.progress;
		EXPECT_EQ(Var("arena_tier0_completed"), c.progress == 0xF ? "1" : "0") << c.progress;
	}

	Start("3"); // matches 0 and 1 of tier 0 won: match 2 is preferred, the boss locked
	cvarSystem->SetCVarInteger("ui_arenaSelectedMatch", 3);
	arenaCampaign.UpdateGui();
	// Selecting the locked boss does not last: the refresh writes the preferred match back to the
	// cvar, here the first regular match not yet won.
	EXPECT_EQ(Match(), 2);
	EXPECT_EQ(Var("arena_match0_status"), "#str_42023");
	EXPECT_EQ(Var("arena_match0_completed"), "1");
	EXPECT_EQ(Var("arena_match2_status"), "#str_42065");
	EXPECT_EQ(Var("arena_match2_selected"), "1");
	EXPECT_EQ(Var("arena_match3_status"), "#str_42022");
	EXPECT_EQ(Var("arena_match3_locked"), "1");
	// The number of won matches and not the mask: 3 has two bits set.
	EXPECT_EQ(Var("arenaCampaignProgress"), "2");
	EXPECT_EQ(Var("arena_canReset"), "1");
	EXPECT_EQ(Var("arena_campaignComplete"), "0");
}

TEST_F(ArenaMenuTest, SelectedMatchDetails) {
	Common().languageDict.AddKeyVal("#str_42041", "Frags");
	Common().languageDict.AddKeyVal("#str_42042", "Minutes");
	// Match 0 is already won, so it has a best result to show while match 1 has none.
	Start("1");
	arenaCampaign.HandleGuiCommand("arenaSelectMatch 0");

	EXPECT_EQ(Var("arena_selectedTitle"), "#str_9000");
	EXPECT_EQ(Var("arena_selectedDescription"), "#str_9001");
	EXPECT_EQ(Var("arena_selectedMap"), "Arena mp/arena0_0");
	EXPECT_EQ(Var("arena_selectedGameType"), "#str_42200");
	EXPECT_EQ(Var("arena_selectedRoster"), "Bot00_0, Bot00_1, Bot00_2");
	EXPECT_EQ(Var("arena_selectedLimits"), "Frags: 10   Minutes: 8");
	// Base skill 1 at difficulty 3, offsets -1..1.
	EXPECT_EQ(Var("arena_selectedSkillMin"), std::to_string(ArenaBotSkill(1, 3, -1)));
	EXPECT_EQ(Var("arena_selectedSkillMax"), std::to_string(ArenaBotSkill(1, 3, 1)));
	EXPECT_EQ(Var("arena_canStart"), "1");
	// Won before best results were kept: a win without scores or difficulty.
	EXPECT_EQ(Var("arena_selectedHasBest"), "1");
	EXPECT_EQ(Var("arena_selectedBest"), "#str_42030");

	// The 12 and 4 of this entry are published as the score. A refresh is enough to pick it up,
	// without starting the campaign again.
	cvarSystem->SetCVarString("ui_arenaBest", "0:1:12:4:5");
	arenaCampaign.UpdateGui();
	EXPECT_EQ(Var("arena_selectedBest"), "#str_42030   12 - 4   #str_42064");

	arenaCampaign.HandleGuiCommand("arenaSelectMatch 1");
	EXPECT_EQ(Var("arena_selectedHasBest"), "0");
	// A match not yet won gets a placeholder text instead of an empty one, and the line stays
	// visible, as the last check of this test shows.
	EXPECT_EQ(Var("arena_selectedBest"), "#str_42166");
	EXPECT_EQ(Var("arena_selectedLimits"), "Frags: 10   Minutes: 8");

	// A map that does not offer the game type shows the unsupported text and cannot start.
	fs.maps[1].Set("DM", "0");
	arenaCampaign.UpdateGui();
	EXPECT_EQ(Var("arena_selectedDescription"), "#str_42048");
	EXPECT_EQ(Var("arena_canStart"), "0");
	EXPECT_EQ(Var("arena_selectedBestVisible"), "1");
}

TEST_F(ArenaMenuTest, KeysAreTranslatedAtEveryRefresh) {
	Common().languageDict.AddKeyVal("#str_42012", "Done");
	Start();
	arenaCampaign.UpdateGui();
	EXPECT_EQ(Var("arena_progress"), "Done  0 / 20");
	// Swapping the dictionary between two refreshes would expose a text kept from the first one:
	// "Done" has to become "Fertig" without a new Start.
	Common().languageDict.Clear();
	Common().languageDict.AddKeyVal("#str_42012", "Fertig");
	arenaCampaign.UpdateGui();
	EXPECT_EQ(Var("arena_progress"), "Fertig  0 / 20");
	EXPECT_EQ(arenaGui.changeTimes.size(), 2u);
}

TEST_F(ArenaMenuTest, TierAndMatchSelection) {
	// The long numbers check that arguments do not wrap. 4294967296 is 2 to the 32nd and would
	// become 0 if cut to 32 bits, selecting match 0, but the selection stays on match 1. The
	// oversized tier step still counts as a step up. Steps go by direction and not by distance, so
	// -5 from tier 1 lands on tier 0.
	struct Case {
		const char *progress;
		int tier;
		int match;
		const char *command;
		int expectTier;
		int expectMatch;
	} cases[] = {
		{"7", 0, 0, "arenaSelectTier 3", 0, 0},       // tier 2's boss not won: locked
		{"7", 0, 0, "arenaSelectTier -1", 0, 0},
		{"15", 0, 0, "arenaSelectTier 1", 1, 0},
		{"15", 0, 0, "arenaStepTier 1", 1, 0},        // the only other open tier, its preferred match
		{"15", 0, 0, "arenaStepTier 0", 1, 0},        // 0 steps up
		{"15", 0, 0, "arenaStepTier -1", 0, 0},       // nothing below tier 0
		{"15", 1, 0, "arenaStepTier -5", 0, 3},       // tier 0 done: its boss is preferred
		{"15", 0, 0, "arenaStepTier 99999999999999999999", 1, 0},
		{"1", 0, 1, "arenaSelectMatch 0", 0, 0},
		{"1", 0, 1, "arenaSelectMatch 3", 0, 1},      // boss still locked
		{"1", 0, 1, "arenaSelectMatch 4294967296", 0, 1},
		{"1", 0, 1, "arenaSelectTier", 0, 1},         // no argument: nothing
	};
	for (const Case &c : cases) {
		Start(c.progress);
		// Set after Start, so the case begins from exactly this selection whatever the previous
		// case or Init left behind.
		cvarSystem->SetCVarInteger("ui_arenaSelectedTier", c.tier);
		cvarSystem->SetCVarInteger("ui_arenaSelectedMatch", c.match);
		// A refused selection still counts as handled. Only the cvars below tell whether it took
		// effect.
		EXPECT_TRUE(arenaCampaign.HandleGuiCommand(c.command)) << c.command;
		EXPECT_EQ(Tier(), c.expectTier) << c.progress << " " << c.command;
		EXPECT_EQ(Match(), c.expectMatch) << c.progress << " " << c.command;
	}
}

TEST_F(ArenaMenuTest, DifficultyStepsAreClamped) {
	// The result is held between 1 and 5. 3 + 9 gives 5 and 1 - 1 gives 1, while "abc" counts as
	// no step. 5 + 2147483647 does not fit in an int, so the sum must be limited rather than wrap
	// to a negative value and end up at 1.
	struct Case {
		int start;
		const char *step;
		int expect;
	} cases[] = {
		{1, "-1", 1}, {3, "9", 5}, {3, "1", 4}, {3, "-1", 2}, {3, "abc", 3}, {2, "99999999999999999999", 5},
		{4, "-99999999999999999999", 1}, {5, "2147483647", 5},
	};
	Start();
	for (const Case &c : cases) {
		cvarSystem->SetCVarInteger("ui_arenaDifficulty", c.start);
		arenaCampaign.HandleGuiCommand((std::string("arenaDifficulty ") + c.step).c_str());
		EXPECT_EQ(Difficulty(), c.expect) << c.start << " " << c.step;
		// The command refreshes the GUI itself, as no UpdateGui is called here.
		EXPECT_EQ(Var("arena_difficulty"), std::to_string(c.expect));
		EXPECT_EQ(Var("arena_difficultyName"), ArenaDifficultyStringKey(c.expect));
	}
}

TEST_F(ArenaMenuTest, PlayReadsASingleDigitChannel) {
	Start();
	// A channel is read only when a single digit is followed by a further word, and otherwise the
	// channel is 1. In "play 12 menu_click" the 12 has two digits and becomes the sound, which
	// leaves menu_click to be read as the next command and reported as unknown. In "PLAY 3"
	// nothing follows the digit, so 3 is the sound. A bare "play" adds nothing to the list.
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("play 2 menu_click"));
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("play menu_click"));
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("play 12 menu_click"));
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("PLAY 3"));
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("play"));
	EXPECT_EQ(menuSound.played, (std::vector<std::string>{"menu_click 2", "menu_click 1", "12 1", "3 1"}));
	EXPECT_NE(Common().Output().find("unknown GUI command 'menu_click'"), std::string::npos);

	sessLocal.menuSoundWorld = nullptr;
	// Without a sound world the command is still answered as handled, and it must not touch the
	// missing world.
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("play 1 menu_click"));
}

TEST_F(ArenaMenuTest, UnknownCommandsAnswerFalse) {
	Start();
	// False needs a call in which nothing was handled. The play test has an unknown word after a
	// handled command, and that call still answers true.
	EXPECT_FALSE(arenaCampaign.HandleGuiCommand("frobnicate now"));
	EXPECT_NE(Common().Output().find("unknown GUI command 'frobnicate now'"), std::string::npos);
	EXPECT_FALSE(arenaCampaign.HandleGuiCommand(""));
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaBlockInput"));
	// Command names are matched without regard to case.
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("ARENABROWSE"));
	EXPECT_EQ(arenaCampaign.State()->view, 1);

	arenaCampaign.FreeState();
	// Without a state even a known command is refused, so the GUI can send commands after the
	// campaign is gone.
	EXPECT_FALSE(arenaCampaign.HandleGuiCommand("arenaBrowse"));
}

TEST_F(ArenaMenuTest, GatesDuringEntranceReportAndResetPrompt) {
	Common().developer = true;
	// With tier 0 complete, tier 1 is open. A selection that fails below is therefore stopped by
	// the gate and not by a locked tier.
	arenaCampaignState_t &state = Start("15");

	state.phase = ARENA_PHASE_ENTRANCE;
	state.entranceDeadline = 0;
	// One string carries four commands. The first three are dropped along with their arguments,
	// and play still runs. An ignored arenaClose does not end the call either, otherwise the tick
	// would not be heard.
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaSelectTier 1 arenaDifficulty 1 arenaClose play 4 tick"));
	EXPECT_EQ(Tier(), 0);
	EXPECT_EQ(Difficulty(), 3);
	EXPECT_EQ(menuSound.played, std::vector<std::string>{"tick 4"});
	EXPECT_NE(Common().Output().find("ignored GUI command 'arenaSelectTier' during entrance"), std::string::npos);
	EXPECT_NE(Common().Output().find("ignored GUI command 'arenaClose' during entrance"), std::string::npos);
	arenaCampaign.UpdateGui();
	EXPECT_EQ(Var("arena_transitioning"), "1");
	// A deadline already past is published as 0 and not as a negative time.
	EXPECT_EQ(Var("arena_transitionRemainingMsec"), "0");
	EXPECT_EQ(Var("arena_canStart"), "0");
	// The countdown runs on the entrance's own clock.
	Arena_OverrideClock([] { return 10000; });
	// 10400 - 10000 leaves 400. Had the frame time of 700 been used instead, the result would be
	// 9700.
	state.entranceDeadline = 10000 + 400;
	arenaCampaign.UpdateGui();
	Arena_OverrideClock(nullptr);
	EXPECT_EQ(Var("arena_transitionRemainingMsec"), "400");

	state.phase = ARENA_PHASE_REPORT;
	state.resultKind = ARENA_RESULT_LOSS;
	// Empties the output, so the messages found below can only come from the commands that follow.
	Common().Clear();
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaStart arenaSelectTier 1"));
	EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
	EXPECT_EQ(Tier(), 0);
	EXPECT_NE(Common().Output().find("ignored GUI command 'arenaStart' behind an open report"), std::string::npos);
	// Cancelling a reset is held back behind a report too, unless the reset prompt is open, as the
	// next step shows.
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaResetCancel"));
	EXPECT_NE(Common().Output().find("'arenaResetCancel' behind an open report"), std::string::npos);
	state.resetConfirm = true;
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaResetCancel"));
	EXPECT_FALSE(state.resetConfirm);

	state.resultKind = ARENA_RESULT_NONE;
	state.phase = ARENA_PHASE_IDLE;
	// With no report on display, the open prompt alone holds back arenaBrowse and still lets its
	// own cancel through.
	state.resetConfirm = true;
	Common().Clear();
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaBrowse"));
	EXPECT_NE(Common().Output().find("'arenaBrowse' behind an open reset prompt"), std::string::npos);
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaResetCancel"));
	EXPECT_FALSE(state.resetConfirm);
}

TEST_F(ArenaMenuTest, ResultPublication) {
	Common().languageDict.AddKeyVal("#str_107260", "Excellent");
	Common().languageDict.AddKeyVal("#str_107261", "Impressive");
	Common().languageDict.AddKeyVal("#str_107269", "Perfect");
	arenaCampaignState_t &state = Start("1");
	ShowWin(state, 0, 0, true);
	state.unlockText = "#str_42045";
	// 0x406 has bits 1, 2 and 10 set. They are published in ascending order without gaps, so the
	// award of bit 10 lands in slot 2. Bit 0 stands for no award, which is why the value 1 further
	// down gives a count of 0.
	state.resultAwards = 0x406;
	arenaCampaign.UpdateGui();

	EXPECT_EQ(Var("arena_result"), "1");
	EXPECT_EQ(Var("arena_resultTitle"), "#str_42030");
	EXPECT_EQ(Var("arena_resultMessage"), "#str_42066");
	EXPECT_EQ(Var("arena_resultScore"), "10  -  3");
	EXPECT_EQ(Var("arena_resultHasScore"), "1");
	EXPECT_EQ(Var("arena_resultUnlock"), "#str_42045");
	EXPECT_EQ(Var("arena_resultHasUnlock"), "1");
	EXPECT_EQ(Var("arena_resultAwardCount"), "3");
	EXPECT_EQ(Var("arena_resultAward0"), "Excellent");
	EXPECT_EQ(Var("arena_resultAward1"), "Impressive");
	EXPECT_EQ(Var("arena_resultAward2"), "Perfect");
	EXPECT_EQ(Var("arena_resultAward3"), "");
	// Ten slots are published whatever the count, and the unused ones are empty. This way a result
	// with fewer awards leaves no old names behind.
	EXPECT_TRUE(arenaGui.Has("arena_resultAward9"));
	EXPECT_FALSE(arenaGui.Has("arena_resultAward10"));
	EXPECT_EQ(Var("arena_resultAwardLine"), "Excellent   Impressive   Perfect");
	EXPECT_EQ(Var("arena_resultCanRetry"), "1");

	state.resultAwards = 1;
	// An unknown score is shown as an empty text and not as a number.
	state.resultScore = ARENA_UNKNOWN_SCORE;
	state.unlockText.Empty();
	arenaCampaign.UpdateGui();
	EXPECT_EQ(Var("arena_resultAwardCount"), "0");
	EXPECT_EQ(Var("arena_resultHasAwards"), "0");
	EXPECT_EQ(Var("arena_resultAward0"), "");
	EXPECT_EQ(Var("arena_resultScore"), "");
	EXPECT_EQ(Var("arena_resultHasUnlock"), "0");

	struct Case {
		int kind;
		int detail;
		const char *title;
		const char *message;
		// An unrecorded match can be retried when it was aborted or abandoned, but not when the
		// start or the bots failed or when the result could not be recorded.
		bool canRetry;
	} cases[] = {
		{ARENA_RESULT_LOSS, 0, "#str_42031", "#str_42067", true},
		{ARENA_RESULT_DRAW, 0, "#str_42077", "#str_42078", true},
		{ARENA_RESULT_NOT_RECORDED, ARENA_FAIL_START, "#str_42068", "#str_42150", false},
		{ARENA_RESULT_NOT_RECORDED, ARENA_FAIL_BOTS, "#str_42068", "#str_42069", false},
		{ARENA_RESULT_NOT_RECORDED, ARENA_FAIL_NOT_RECORDED, "#str_42068", "#str_42151", false},
		{ARENA_RESULT_NOT_RECORDED, ARENA_FAIL_ABORTED, "#str_42068", "#str_42161", true},
		{ARENA_RESULT_NOT_RECORDED, ARENA_FAIL_ABANDONED, "#str_42163", "#str_42162", true},
	};
	for (const Case &c : cases) {
		state.resultKind = c.kind;
		state.resultDetail = c.detail;
		arenaCampaign.UpdateGui();
		EXPECT_EQ(Var("arena_resultTitle"), c.title) << c.kind << "/" << c.detail;
		EXPECT_EQ(Var("arena_resultMessage"), c.message) << c.kind << "/" << c.detail;
		EXPECT_EQ(ArenaResultCanRetry(&state), c.canRetry) << c.kind << "/" << c.detail;
	}

	// A match the map no longer offers cannot be retried.
	state.resultKind = ARENA_RESULT_LOSS;
	fs.maps[0].Set("DM", "0");
	EXPECT_FALSE(ArenaResultCanRetry(&state));
}

TEST_F(ArenaMenuTest, DismissingANewWinRevealsProgressAndMovesOn) {
	arenaCampaignState_t &state = Start("1");
	arenaCampaign.OpenBrowser();
	// Opening without a result on display sends no event, so the one found after dismissing comes
	// from the dismissal.
	EXPECT_EQ(arenaGui.namedEvents, std::vector<std::string>{});
	ShowWin(state, 0, 0, true);
	state.unlockedBoss = false;

	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaDismissResult"));
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NONE);
	EXPECT_EQ(state.phase, ARENA_PHASE_IDLE);
	EXPECT_FALSE(state.resultRevealPending);
	EXPECT_EQ(Tier(), 0);
	// Match 0 is won, so the selection moves on to match 1, the next one open.
	EXPECT_EQ(Match(), 1);
	EXPECT_EQ(arenaGui.namedEvents, std::vector<std::string>{"arenaProgressReveal"});
	EXPECT_EQ(Var("arena_result"), "0");

	// A loss changes nothing: the selection stays on its match.
	ShowWin(state, 0, 2, false);
	state.resultKind = ARENA_RESULT_LOSS;
	state.advanceSelection = false;
	arenaCampaign.DismissResult();
	// The selection stood on match 1, so dismissing has put it on the match the result belongs to.
	EXPECT_EQ(Match(), 2);
	EXPECT_EQ(arenaGui.namedEvents.back(), "arenaBrowserReveal");
}

TEST_F(ArenaMenuTest, OpeningRevealsAPendingResult) {
	arenaCampaignState_t &state = Start("1");
	ShowWin(state, 0, 0, true);
	arenaCampaign.OpenSelector(); // a result on display opens the browser instead
	// View 0 is the selector and view 1 the browser, where the result is shown.
	EXPECT_EQ(state.view, 1);
	// The reveal is used up by opening, so the result is not announced again at the next opening.
	EXPECT_FALSE(state.resultRevealPending);
	EXPECT_EQ(arenaGui.namedEvents, std::vector<std::string>{"arenaResultReveal"});
	EXPECT_EQ(sessLocal.foregroundGui, &arenaGui);

	state.resultKind = ARENA_RESULT_NONE;
	state.resetConfirm = true;
	arenaCampaign.OpenSelector();
	EXPECT_EQ(state.view, 0);
	// Opening the menu discards a reset prompt left open earlier.
	EXPECT_FALSE(state.resetConfirm);
	EXPECT_EQ(state.returnGui, &mainMenu); // the arena GUI was in front: the first return GUI stays
	EXPECT_EQ(Var("arena_view"), "0");
}

TEST_F(ArenaMenuTest, RetryStartsTheResultsMatchOrDismissesIt) {
	arenaCampaignState_t &state = Start("15");
	ShowWin(state, 1, 2, false);
	state.resultKind = ARENA_RESULT_LOSS;
	// Selects a different tier than the result's, so finding tier 1 after the retry proves that
	// the retry changed it.
	cvarSystem->SetCVarInteger("ui_arenaSelectedTier", 0);

	// Not while another match is live.
	cvarSystem->SetCVarBool("ui_arenaCampaignActive", true);
	// Token 5 is tier 1, match 0. The refused retry leaves the result on display, and the GUI is
	// told that retrying is not possible at the moment.
	cvarSystem->SetCVarInteger("ui_arenaActiveMatch", 5);
	arenaCampaign.HandleGuiCommand("arenaRetry");
	EXPECT_EQ(state.resultKind, ARENA_RESULT_LOSS);
	arenaCampaign.UpdateGui();
	EXPECT_EQ(Var("arena_resultCanRetry"), "0");
	cvarSystem->SetCVarBool("ui_arenaCampaignActive", false);
	cvarSystem->SetCVarInteger("ui_arenaActiveMatch", 0);

	arenaCampaign.HandleGuiCommand("arenaRetry");
	EXPECT_EQ(Tier(), 1);
	EXPECT_EQ(Match(), 2);
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NONE);
	EXPECT_EQ(state.resultToken, 0);
	EXPECT_EQ(state.phase, ARENA_PHASE_ENTRANCE);
	// Tier 1, match 2 gives token 7. The result has been cleared by then, so the entrance carries
	// its own token.
	EXPECT_EQ(state.entranceToken, 1 + 4 + 2);

	// A failed start is not retried: retrying dismisses it.
	state.phase = ARENA_PHASE_REPORT;
	state.entranceToken = 0;
	ShowWin(state, 0, 1, false);
	state.resultKind = ARENA_RESULT_NOT_RECORDED;
	state.resultDetail = ARENA_FAIL_START;
	state.advanceSelection = false;
	arenaCampaign.RetryResult();
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NONE);
	EXPECT_EQ(state.phase, ARENA_PHASE_IDLE);
	EXPECT_EQ(state.entranceToken, 0);
	EXPECT_EQ(Match(), 1);
}

TEST_F(ArenaMenuTest, ClosingReturnsToTheMainMenu) {
	arenaCampaignState_t &state = Start();
	arenaCampaign.OpenBrowser();
	ASSERT_EQ(state.returnGui, &mainMenu);

	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaClose arenaLegacyModes"));
	// Closing ends the command string, so the arenaLegacyModes after it is not carried out and the
	// view keeps its value.
	EXPECT_EQ(state.view, 1); // the call ended with the close
	EXPECT_EQ(arenaGui.activations, std::vector<std::string>{"off 700"});
	EXPECT_EQ(sessLocal.foregroundGui, &mainMenu);
	// The main menu is put back on its desktop and told by an event where the player comes from. A
	// different return GUI, as below, gets no event.
	EXPECT_EQ(mainMenu.State("desktop::curr"), "1");
	EXPECT_EQ(mainMenu.State("desktop::active"), "1");
	EXPECT_EQ(mainMenu.namedEvents, std::vector<std::string>{"returnFromSinglePlayer"});
	EXPECT_EQ(state.returnGui, nullptr);

	// Another GUI it came from is shown again as it was.
	RecordingPage other("guis/other.gui");
	sessLocal.SetGUI(&other, nullptr);
	arenaCampaign.OpenBrowser();
	state.resetConfirm = true;
	arenaCampaign.CloseMenu();
	EXPECT_FALSE(state.resetConfirm);
	EXPECT_EQ(sessLocal.foregroundGui, &other);
	EXPECT_TRUE(other.namedEvents.empty());

	// Without a GUI to return to, the main menu opens.
	mainMenu.Forget();
	arenaCampaign.CloseMenu();
	EXPECT_EQ(sessLocal.foregroundGui, &mainMenu);
	EXPECT_EQ(mainMenu.namedEvents, std::vector<std::string>{"returnFromSinglePlayer"});
}

TEST_F(ArenaMenuTest, MissionOpenShowsTheMainMenuMission) {
	arenaCampaignState_t &state = Start();
	arenaCampaign.OpenBrowser();
	// Ends the command string just as closing does, but the main menu receives a different event
	// and the return GUI is dropped.
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaMissionOpen arenaLegacyModes"));
	EXPECT_EQ(state.returnGui, nullptr);
	EXPECT_EQ(state.view, 1);
	EXPECT_EQ(sessLocal.foregroundGui, &mainMenu);
	EXPECT_EQ(mainMenu.namedEvents, std::vector<std::string>{"openMission"});

	sessLocal.mainMenuGui = nullptr;
	EXPECT_TRUE(arenaCampaign.HandleGuiCommand("arenaMissionOpen"));
	// Without a main menu there is nothing to show. The command still counts as handled and leaves
	// no GUI in front.
	EXPECT_EQ(sessLocal.foregroundGui, nullptr);
}

TEST_F(ArenaMenuTest, RetainedPagePresentsAndTranslatesItsRequests) {
	// From here on the manager can hand out the retained page, and the menu prefers it to the
	// arena GUI.
	ui.missing.erase(RETAINED_ARENA_PAGE);
	RecordingPage &page = ui.Page(RETAINED_ARENA_PAGE);
	arenaCampaignState_t &state = Start("15");
	sessLocal.foregroundGui = &mainMenu;
	ShowWin(state, 0, 3, false);
	state.advanceSelection = false;

	arenaCampaign.OpenBrowser();
	EXPECT_EQ(sessLocal.foregroundGui, &page);
	// No return GUI is kept for the retained page, although the main menu was in front when it
	// opened.
	EXPECT_EQ(state.returnGui, nullptr);
	EXPECT_EQ(arenaCampaign.PresentedGui(), &page);
	EXPECT_EQ(page.namedEvents, std::vector<std::string>{"arenaResultReveal"});
	EXPECT_EQ(page.State("arena_result"), "1");
	EXPECT_EQ(Var("arena_result"), "1"); // the legacy GUI is kept up to date too

	// The page's requests have names of their own. "arenaDismiss" dismisses the result and
	// "arenaTier1" carries the tier in its name, while "arenaStepTier -1" has the form of the GUI
	// command.
	sessLocal.HandleRetainedArenaRequest(&page, "arenaDismiss");
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NONE);
	sessLocal.HandleRetainedArenaRequest(&page, "arenaTier1");
	EXPECT_EQ(Tier(), 1);
	sessLocal.HandleRetainedArenaRequest(&page, "arenaStepTier -1");
	EXPECT_EQ(Tier(), 0);

	state.phase = ARENA_PHASE_ENTRANCE;
	// Requests from the page meet the same entrance gate as GUI commands, so tier 0 stays
	// selected.
	sessLocal.HandleRetainedArenaRequest(&page, "arenaTier1");
	EXPECT_EQ(Tier(), 0);
}

TEST_F(ArenaMenuTest, MainMenuValuesAndSelectedLevelshot) {
	RecordingPage gui;
	// Asked before Start, when no campaign state exists, this gives an empty name.
	EXPECT_EQ(arenaCampaign.SelectedLevelshot(), "");
	Start("7");
	arenaCampaign.UpdateMainMenuGui(&gui);
	EXPECT_EQ(gui.State("arenaCampaignActive"), "0");
	// Mask 7 has three bits set, so the main menu shows 3 wins.
	EXPECT_EQ(gui.State("arenaCampaignProgress"), "3");
	arenaCampaign.UpdateMainMenuGui(nullptr);

	// The boss's picture, even though its map no longer offers its game type.
	cvarSystem->SetCVarInteger("ui_arenaSelectedMatch", 3);
	fs.maps[3].Set("loadimage", "gfx/shots/boss0");
	fs.maps[3].Set("DM", "0");
	EXPECT_EQ(arenaCampaign.SelectedLevelshot(), "gfx/shots/boss0");
	// Asking for the picture leaves the selection where it was, even though this match can no
	// longer be played.
	EXPECT_EQ(Match(), 3);

	EXPECT_TRUE(arenaCampaign.IsGui(&arenaGui));
	// A null GUI is never taken for the arena's, so a caller may pass the foreground GUI without
	// checking it first.
	EXPECT_FALSE(arenaCampaign.IsGui(nullptr));
	EXPECT_FALSE(arenaCampaign.IsGui(&gui));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
