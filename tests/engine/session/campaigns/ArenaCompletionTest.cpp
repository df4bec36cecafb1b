// How an arena match ends: the completion command and its refusals, decided results at quit and
// disconnect, aborted and abandoned matches, and restarts in place or by relaunching.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArenaMatchFixture.h"
#include "game/Game.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Splits a command line into arguments, so a test can hand it straight to a handler such as
// QueueCompletion without going through the command system.
kaCmdArgs Tokens(const char *text) {
	kaCmdArgs args;
	args.TokenizeString(text, false);
	return args;
}

// The arguments are token, result, score, opponent score and an optional award mask. The rows sit
// at the edges: tokens 1 and 20 pass while 0 and 21 fail, result 3 passes and 4 fails, and scores
// stop at 9999 either way. The command name is matched without regard to case.
TEST(ArenaParseCompletion, AcceptsOnlyWellFormedCommands) {
	struct Case {
		const char *text;
		bool valid;
		arenaCompletion_t parsed;
	};
	const Case cases[] = {
	    {"arenaComplete 5 1 10 3", true, {5, 1, 10, 3, 0}},
	    {"ARENACOMPLETE 20 0 -9999 9999", true, {20, 0, -9999, 9999, 0}},
	    {"arenaComplete 1 3 0 0 2047", true, {1, 3, 0, 0, 2047}},
	    {"arenaComplete 5 1 10 3 4096", false, {}},
	    {"arenaComplete 5 1 10 3 -1", false, {}},
	    {"arenaComplete 5 4 10 3", false, {}},
	    {"arenaComplete 5", false, {}},
	    {"arenaComplete 5 1 10", false, {}},
	    {"arenaComplete 5 1 10 3 0 0", false, {}},
	    {"arenaComplete 0 1 10 3", false, {}},
	    {"arenaComplete 21 1 10 3", false, {}},
	    {"arenaComplete 5 1 10000 3", false, {}},
	    {"arenaComplete 5 1 10 -10000", false, {}},
	    {"arenaComplete 5 1 1x 3", false, {}},
	    {"arenaComplete 5 1 99999999999999999999 3", false, {}},
	    {"arenaFinish 5 1 10 3", false, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// Every field starts at 7, so one that the parser forgets to write shows up. A command
		// without an award mask, for instance, must set awards to 0 and not leave the 7.
		arenaCompletion_t out{7, 7, 7, 7, 7};
		ASSERT_EQ(ArenaParseCompletion(Tokens(c.text), out), c.valid);
		if (c.valid) {
			EXPECT_EQ(out.token, c.parsed.token);
			EXPECT_EQ(out.result, c.parsed.result);
			EXPECT_EQ(out.score, c.parsed.score);
			EXPECT_EQ(out.opponentScore, c.parsed.opponentScore);
			EXPECT_EQ(out.awards, c.parsed.awards);
		}
	}
}

// Starts from a player who has won the first tier, and gathers the checks that hold after a match
// has ended by whatever route.
class ArenaCompletionTest : public ArenaMatchTest {
protected:
	void SetUp() override {
		ArenaMatchTest::SetUp();
		// Tier 0 is won, so tier 1 is open and token 5 is its first match.
		ui_arenaProgress.SetInteger(0xF);
		// A setting from before the match. ExpectEnded looks for this 33 again, so a match that
		// leaves its own limit behind fails there.
		cvarSystem->SetCVarString("si_fragLimit", "33");
	}

	// Compares whole buffered texts, so the expected string needs its trailing newline.
	bool Queued(const std::string &text) const {
		return std::find(buffer.texts.begin(), buffer.texts.end(), text) != buffer.texts.end();
	}
	int Progress() const { return ui_arenaProgress.GetInteger(); }
	// Searches everything printed since the last Clear(), so tests that loop over cases clear the
	// output between them.
	bool Printed(const std::string &text) { return Common().Output().find(text) != std::string::npos; }

	// The match is over and nothing of it is left running.
	void ExpectEnded() const {
		EXPECT_FALSE(arenaCampaign.IsActive());
		EXPECT_FALSE(arenaCampaign.NeedsCleanup());
		EXPECT_EQ(CVar("si_fragLimit"), "33");
		EXPECT_EQ(CVar("si_arenaCampaign"), "0");
		EXPECT_EQ(CVar("ui_arenaMatchTitle"), "");
	}
};

// Completion takes two steps. QueueCompletion stores the result, moves the phase to FINISHING and
// buffers the finish command; the recorded win, the report and the restored settings are checked
// after Run().
TEST_F(ArenaCompletionTest, LiveCompletionIsAcceptedAndRecorded) {
	arenaCampaignState_t &state = Live(5);
	// Muted by hand, so the check after Run() shows that finishing the match turns the sound back
	// on.
	sound.muted = true;
	EXPECT_TRUE(arenaCampaign.QueueCompletion(Tokens("arenaComplete 5 1 10 3 2047")));
	EXPECT_TRUE(Queued("insert arenaCampaignFinish\n"));
	EXPECT_EQ(state.phase, ARENA_PHASE_FINISHING);
	EXPECT_EQ(state.completionAwards, 2047);
	EXPECT_TRUE(Printed("arena campaign: accepted result token 5 (win, 10-3)\n"));

	Run();
	EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
	EXPECT_EQ(state.resultKind, ARENA_RESULT_WIN);
	EXPECT_EQ(state.resultScore, 10);
	EXPECT_EQ(state.resultAwards, 2047);
	EXPECT_FALSE(state.completionPending);
	EXPECT_EQ(Progress(), 0x1F);
	EXPECT_NE(CVar("ui_arenaBest"), "");
	EXPECT_FALSE(sound.muted);
	ExpectEnded();

	// The frame's own finish found nothing left to do.
	arenaCampaign.Frame();
	EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
}

// A completion refused during a live match still ends that match: QueueCompletion returns false
// and warns, yet it buffers the finish command, and the report then says that nothing was
// recorded. Otherwise the player would stay in a match whose result was already turned down.
TEST_F(ArenaCompletionTest, CompletionThatDoesNotFitEndsWithCodeThree) {
	struct Case {
		const char *name;
		const char *command;
		bool botsMissing;
		const char *warning;
	};
	const Case cases[] = {
	    {"another match's token", "arenaComplete 6 1 10 3",
	     false, "arena campaign: result token 6 did not match its active transaction"},
	    {"before the bots joined", "arenaComplete 5 1 10 3",
	     true, "arena campaign: result token 5 did not match its active transaction"},
	    {"an award mask too wide", "arenaComplete 5 1 10 3 4096",
	     false, "arena campaign: rejected malformed completion command"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// FreeState drops the state record, so the reference from Live() has to be taken anew in
		// each round.
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		Common().Clear();
		arenaCampaignState_t &state = Live(5);
		// Token 5 is the right one here, but while matchLive is false the result is refused with
		// the same warning as a wrong token.
		state.matchLive = !c.botsMissing;

		EXPECT_FALSE(arenaCampaign.QueueCompletion(Tokens(c.command)));
		EXPECT_TRUE(Common().Warned(c.warning));
		EXPECT_TRUE(Queued("insert arenaCampaignFinish\n"));
		Run();
		EXPECT_EQ(state.resultKind, ARENA_RESULT_NOT_RECORDED);
		EXPECT_EQ(state.resultDetail, ARENA_FAIL_NOT_RECORDED);
		EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
		EXPECT_EQ(Progress(), 0xF);
		ExpectEnded();
	}
}

TEST_F(ArenaCompletionTest, SecondCompletionWhilePendingIsIgnored) {
	Common().developer = true;
	arenaCampaignState_t &state = Live(5);
	ASSERT_TRUE(arenaCampaign.QueueCompletion(Tokens("arenaComplete 5 1 10 3")));
	// Removes the finish command of the accepted result, so an empty buffer at the end proves that
	// neither refused command queued another.
	buffer.texts.clear();

	EXPECT_FALSE(arenaCampaign.QueueCompletion(Tokens("arenaComplete 5 0 1 9")));
	EXPECT_TRUE(Printed("arena campaign: ignored completion token 5 outside its active match\n"));
	// A malformed one queues no failure behind the accepted result either.
	EXPECT_FALSE(arenaCampaign.QueueCompletion(Tokens("arenaComplete 5")));
	EXPECT_TRUE(buffer.texts.empty());
	// The first result stands: a win with 10, not the 0 and the score of 1 from the second
	// command.
	EXPECT_EQ(state.completionResult, 1);
	EXPECT_EQ(state.completionScore, 10);
	EXPECT_TRUE(arenaCampaign.IsActive());
}

// Start() leaves the campaign idle. The command is well formed, but with no match to end it must
// not queue a finish or put a failure on display, unlike a refusal during a live match.
TEST_F(ArenaCompletionTest, CompletionOutsideAMatchChangesNothing) {
	Common().developer = true;
	arenaCampaignState_t &state = Start();
	EXPECT_FALSE(arenaCampaign.QueueCompletion(Tokens("arenaComplete 5 1 10 3")));
	EXPECT_TRUE(Printed("arena campaign: ignored completion token 5 outside its active match\n"));
	EXPECT_TRUE(buffer.texts.empty());
	EXPECT_EQ(state.phase, ARENA_PHASE_IDLE);
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NONE);
}

// Result 3 means aborted. It is accepted and stored like any other result, and it is at the finish
// that it turns into a failure code with the progress mask unchanged.
TEST_F(ArenaCompletionTest, AbortedCompletionShowsCodeFourAndRecordsNothing) {
	arenaCampaignState_t &state = Live(5);
	ASSERT_TRUE(arenaCampaign.QueueCompletion(Tokens("arenaComplete 5 3 4 2")));
	EXPECT_TRUE(Printed("(aborted, 4-2)"));
	Run();
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NOT_RECORDED);
	EXPECT_EQ(state.resultDetail, ARENA_FAIL_ABORTED);
	EXPECT_EQ(Progress(), 0xF);
	EXPECT_EQ(CVar("ui_arenaBest"), "");
	ExpectEnded();
}

TEST_F(ArenaCompletionTest, QuitDuringTheCeremonyKeepsTheDecidedResult) {
	arenaCampaignState_t &state = Live(5);
	// Holds the same fields as the completion command without its name: token 5, result 1, score
	// 10 to 3.
	ui_arenaDecidedResult.SetString("5 1 10 3");
	// What the common object does at quit and on errors.
	ASSERT_TRUE(arenaCampaign.NeedsCleanup());
	// Recording comes first, while match 5 is still the active one that the token is compared
	// with; AbortMatch then takes the match down.
	arenaCampaign.RecordDecidedResult();
	arenaCampaign.AbortMatch();
	EXPECT_TRUE(Printed("arena campaign: match 5 left during its ceremony; keeping its decided result\n"));
	EXPECT_EQ(Progress(), 0x1F);
	EXPECT_NE(CVar("ui_arenaBest"), "");
	EXPECT_FALSE(state.completionPending);
	ExpectEnded();
}

TEST_F(ArenaCompletionTest, UnfitDecidedResultIsIgnored) {
	// In order: an aborted result, which the completion command would accept but a decided result
	// may not hold; the token of another match; too few fields; and a fifth field that refers to a
	// cvar.
	const char *const decided[] = {"5 3 10 3", "6 1 10 3", "5 1", "5 1 10 3 $ui_arenaProgress"};
	for (const char *value : decided) {
		SCOPED_TRACE(value);
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		Common().Clear();
		Live(5);
		ui_arenaDecidedResult.SetString(value);
		arenaCampaign.RecordDecidedResult();
		// The warning must quote the value as it was stored, so the last case also shows that
		// $ui_arenaProgress is not expanded on the way.
		EXPECT_TRUE(Common().Warned(std::string("arena campaign: ignored decided result '") + value + "'"));
		arenaCampaign.AbortMatch();
		EXPECT_EQ(Progress(), 0xF);
		EXPECT_EQ(CVar("ui_arenaBest"), "");
	}
}

// With a decided result present, a disconnect finishes the match as if it had completed. Result 2
// is a draw, and the negative scores must come through unchanged.
TEST_F(ArenaCompletionTest, DisconnectDuringTheCeremonyFinishesTheMatch) {
	arenaCampaignState_t &state = Live(5);
	ui_arenaDecidedResult.SetString("5 2 -7 -7");
	Session_Disconnect_f(Tokens("disconnect"));
	EXPECT_EQ(state.resultKind, ARENA_RESULT_DRAW);
	EXPECT_EQ(state.resultScore, -7);
	EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
	ExpectEnded();
}

// The same disconnect without a decided result: the match counts as abandoned, but the report
// still names its token.
TEST_F(ArenaCompletionTest, DisconnectFromALiveMatchShowsItAbandoned) {
	arenaCampaignState_t &state = Live(5);
	Session_Disconnect_f(Tokens("disconnect"));
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NOT_RECORDED);
	EXPECT_EQ(state.resultDetail, ARENA_FAIL_ABANDONED);
	EXPECT_EQ(state.resultToken, 5);
	EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
	// The browser is left pointing at the match just played: token 5 gives tier (5 - 1) / 4 = 1
	// and match (5 - 1) % 4 = 0.
	EXPECT_EQ(ui_arenaSelectedTier.GetInteger(), 1);
	EXPECT_EQ(ui_arenaSelectedMatch.GetInteger(), 0);
	EXPECT_TRUE(Printed("arena campaign: match 5 abandoned; nothing recorded\n"));
	EXPECT_EQ(Progress(), 0xF);
	ExpectEnded();
}

// Begins with a live match so that there is something to undo: reporting the failure must also
// restore the settings, which ExpectEnded checks.
TEST_F(ArenaCompletionTest, StartFailureReturnsToTheBrowserWithCodeOne) {
	arenaCampaignState_t &state = Live(5);
	arenaCampaign.ReportStartFailure();
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NOT_RECORDED);
	EXPECT_EQ(state.resultDetail, ARENA_FAIL_START);
	EXPECT_EQ(state.resultToken, 5);
	EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
	ExpectEnded();

	// Code 0 leaves the campaign idle with nothing on display.
	arenaCampaign.ReturnToBrowserAfterStartFailure(0);
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NONE);
	EXPECT_EQ(state.phase, ARENA_PHASE_IDLE);
}

TEST_F(ArenaCompletionTest, RestartOutsideALaunchedMatchOnlySaysSo) {
	Start();
	// The output is compared as a whole below, so what Start() printed has to go first.
	Common().Clear();
	// CMD_EXEC_NOW runs the command before returning, so its output can be checked on the next
	// line.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "arenaCampaignRestart\n");
	EXPECT_EQ(Common().Output(), "arena campaign: no live match to restart\n");
	EXPECT_EQ(arenaMatchFixture::restarts, 0);
}

// A restart in place needs the game to honour it and the full set of combatants to be connected.
// The match then stays launched and live without passing through the entrance again.
TEST_F(ArenaCompletionTest, RestartInPlaceKeepsTheMatch) {
	RecordingGame module;
	arenaCampaignState_t &state = Live(5);
	// Match 5 has four combatants; the next test uses three clients to force a relaunch.
	arenaMatchFixture::SetServerClients(4);
	arenaMatchFixture::honourRestart = true;
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "arenaCampaignRestart\n");
	EXPECT_TRUE(Printed("arena campaign: restarting match 5; nothing recorded\n"));
	EXPECT_TRUE(Printed("arena campaign: match 5 restarted in place\n"));
	EXPECT_EQ(arenaMatchFixture::restarts, 1);
	// ui_arenaRestartMatch must be back at 0 on both paths, here and after the relaunch in the
	// next test.
	EXPECT_EQ(ui_arenaRestartMatch.GetInteger(), 0);
	EXPECT_TRUE(arenaCampaign.IsActive());
	EXPECT_TRUE(state.matchLive);
	EXPECT_EQ(state.phase, ARENA_PHASE_LAUNCHED);
}

// Either condition failing is enough to relaunch: the game does not honour the restart, or one of
// the four combatants is gone.
TEST_F(ArenaCompletionTest, RestartFallsBackToRelaunchingFromTheEntrance) {
	struct Case {
		const char *name;
		int clients;
		bool honour;
		const char *message;
	};
	const Case cases[] = {
	    {"the game keeps the authorisation", 4, false, nullptr},
	    {"a bot left", 3, true, "arena campaign: match 5 has 3 of its 4 combatants; relaunching it\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		Common().Clear();
		RecordingGame module;
		arenaCampaignState_t &state = Live(5);
		arenaMatchFixture::SetServerClients(c.clients);
		arenaMatchFixture::honourRestart = c.honour;

		arenaCampaign.RestartMatch();
		if (c.message != nullptr) {
			EXPECT_TRUE(Printed(c.message));
		}
		EXPECT_TRUE(Printed("arena campaign: relaunching match 5\n"));
		EXPECT_EQ(ui_arenaRestartMatch.GetInteger(), 0);
		// The old match has been taken down before the new entrance begins: the frag limit is back
		// at 33 and no result is shown, yet the entrance already holds token 5.
		EXPECT_EQ(state.phase, ARENA_PHASE_ENTRANCE);
		EXPECT_EQ(state.entranceToken, 5);
		EXPECT_EQ(state.resultKind, ARENA_RESULT_NONE);
		EXPECT_EQ(CVar("si_fragLimit"), "33");
		EXPECT_EQ(Progress(), 0xF);
		arenaCampaign.AbortMatch();
	}
}

TEST_F(ArenaCompletionTest, RestartOfAMatchThatCannotRunAgainShowsItAbandoned) {
	arenaCampaignState_t &state = Live(5);
	// Token 5 is tier 1, match 0, which plays on this map. Without the file the match cannot be
	// relaunched, and no server was set up to restart in place, so abandoning it is what remains.
	fs.RemoveFile("maps/mp/arena1_0.map");
	arenaCampaign.RestartMatch();
	EXPECT_TRUE(Printed("arena campaign: match 5 has no running server to restart\n"));
	EXPECT_EQ(state.resultKind, ARENA_RESULT_NOT_RECORDED);
	EXPECT_EQ(state.resultDetail, ARENA_FAIL_ABANDONED);
	EXPECT_EQ(state.phase, ARENA_PHASE_REPORT);
	ExpectEnded();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
