/*
 * Checks how arena campaign progress is kept: a 20-bit mask with four matches to a tier, and a
 * text of best results that must agree with that mask. The plain tests feed tables of inputs to
 * the rule functions and compare the outcome, and a seeded random test checks that repairing twice
 * changes nothing more. The fixture tests go through the shared arenaCampaign object, its state
 * and the ui_arena cvars. There a completion is first staged in the state and the cvars, then
 * RecordPendingCompletion turns it into progress, a best result and the result fields. Fakes
 * replace global pointers for each fixture test and must be taken out again afterwards.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "support/ArenaFixture.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/RecordingGui.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs a best-results text through the reader and back through the writer, so a test can compare
// what survives. The table has one slot per match, which makes the output come back in index order
// whatever the input order: "4:0:1:2:3 0:1:5:3:3" returns with entry 0 first.
std::string Written(const char *text, int progress, int *dropped = nullptr) {
	arenaBestResult_t table[ARENA_MATCH_COUNT];
	const int d = ArenaReadBestResults(text, progress, table);
	// The count is handed out only on request, since many callers care about the text alone.
	if (dropped != nullptr) {
		*dropped = d;
	}
	return ArenaWriteBestResults(table).c_str();
}

// Builds an entry that is already marked present, so that the validity and ranking tests turn on
// its values alone. Result 0 is a loss, 1 a win and 2 a draw.
arenaBestResult_t Entry(int result, int score, int opponentScore, int difficulty) {
	arenaBestResult_t e;
	e.present = true;
	e.result = result;
	e.score = score;
	e.opponentScore = opponentScore;
	e.difficulty = difficulty;
	return e;
}

// Each tier owns four bits: the low three are its regular matches and the fourth is its boss. For
// 0xFF | 0x100 | 0x800 tiers 0 and 1 are full, while tier 2 holds 0x9. Its regular bit stays, its
// boss bit goes because 0x7 is not complete, and the result is 0x1FF.
TEST(ArenaProgressRules, CanonicalWalkStopsAtTheFirstTierWithoutItsBoss) {
	const struct {
		int stored;
		int canonical;
	} cases[] = {
	    {0x8, 0x0},                    // boss of tier 0 without its regular matches
	    {0xF0, 0x0},                   // tier 1 done, tier 0 not
	    {(1 << 20) | 0xF, 0xF},        // bit 20 is outside the ladder
	    {(1 << 20) | 0x8, 0x0},
	    {0x7, 0x7},
	    {0xF | 0x70, 0x7F},
	    {0xF | 0x80, 0xF},             // tier 1's boss without its regular matches
	    {0xF | 0xF00, 0xF},            // tier 2 done without tier 1
	    {0xFF | 0x100 | 0x800, 0x1FF}, // regular bits kept, the early boss dropped, the walk ends
	    {0xFFFFF, 0xFFFFF},
	    {-1, 0xFFFFF},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.stored);
		EXPECT_EQ(ArenaCanonicalProgress(c.stored), c.canonical);
	}
	// The count covers the 20 ladder bits only, so 0x7 with bit 20 added still gives 3.
	EXPECT_EQ(ArenaCompletedCount(0xFFFFF), 20);
	EXPECT_EQ(ArenaCompletedCount(0x7 | (1 << 20)), 3);
	EXPECT_EQ(ArenaCompletedCount(0), 0);
}

// A tier opens once the tier before it is finished, and its boss opens once its three regular
// matches are done. The preferred match is the first open one not yet completed: 0x5 has matches 0
// and 2 done, which leaves 1. A finished tier prefers its boss, 3, and a shut tier falls back to
// 0.
TEST(ArenaProgressRules, OpenMatchesAndPreferredMatch) {
	const struct {
		int progress;
		int tier;
		bool open[4];
		int preferred;
	} cases[] = {
	    {0x0, 0, {true, true, true, false}, 0},
	    {0x5, 0, {true, true, true, false}, 1},
	    {0x3, 0, {true, true, true, false}, 2},
	    {0x7, 0, {true, true, true, true}, 3},
	    {0xF, 0, {true, true, true, true}, 3},
	    {0x7, 1, {false, false, false, false}, 0},
	    {0xF, 1, {true, true, true, false}, 0},
	    {0x8F, 1, {true, true, true, false}, 0},
	    {0x7F, 1, {true, true, true, true}, 3},
	    {0x70, 1, {false, false, false, false}, 0}, // all regular set but the tier is shut
	    {0x7FFFF, 4, {true, true, true, true}, 3},
	    {0xFFFFF, 5, {false, false, false, false}, 0},
	    {0xFFFFF, -1, {false, false, false, false}, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.progress << " tier " << c.tier);
		for (int m = 0; m < 4; m++) {
			EXPECT_EQ(ArenaMatchUnlocked(c.progress, c.tier, m), c.open[m]) << "match " << m;
		}
		// A match index outside 0 to 3 has to be refused, not shifted into the mask: index 4 of
		// tier 0 would otherwise land on the first bit of tier 1.
		EXPECT_FALSE(ArenaMatchUnlocked(c.progress, c.tier, 4));
		EXPECT_FALSE(ArenaMatchUnlocked(c.progress, c.tier, -1));
		EXPECT_EQ(ArenaPreferredMatch(c.progress, c.tier), c.preferred);
	}
}

// An entry reads index:result:score:opponentScore:difficulty, with single fields split by colons
// and entries by spaces. An entry is kept only if it is well formed, in range and agrees with the
// mask: a win needs its match completed, a loss needs it uncompleted. A dropped entry does not
// claim its index, so in the row with "::::" three bad entries go and the last one for index 0 is
// still accepted.
TEST(ArenaProgressRules, BestResultsKeepOnlyEntriesThatFitTheProgress) {
	const struct {
		const char *text;
		int progress;
		const char *written;
		int dropped;
	} cases[] = {
	    {"3:1:12:4:3", 0x0, "", 1},  // a win for an uncompleted match, and a shut boss
	    {"3:1:12:4:3", 0xF, "3:1:12:4:3", 0},
	    {"0:0:5:9:3 0:2:5:5:3", 0x0, "0:0:5:9:3", 1}, // the first entry for an index wins
	    {"0:0:5:9:3:1", 0x0, "", 1},
	    {"0:0:5:9", 0x0, "", 1},
	    {"0:0:5:5:3", 0x0, "", 1}, // a loss cannot have equal scores
	    {"0:0:-9999:-9999:2", 0x0, "0:0:-9999:-9999:2", 0},
	    {"0:0:-9999:4:2", 0x0, "", 1},
	    {"0:1:5:3:3", 0x0, "", 1},
	    {"0:1:5:3:3", 0x1, "0:1:5:3:3", 0},
	    {"0:0:5:9:3", 0x1, "", 1}, // a loss on a completed match
	    {"0:2:4:4:1", 0x0, "0:2:4:4:1", 0},
	    {"  0:0:5:9:3   1:2:4:4:1  ", 0x0, "0:0:5:9:3 1:2:4:4:1", 0},
	    {"0:0:5:9:3\t1:2:4:4:1", 0x0, "", 1}, // a tab is not a separator
	    {"4:0:1:2:3 0:1:5:3:3", 0xF, "0:1:5:3:3 4:0:1:2:3", 0},
	    {"20:0:1:2:3 0:3:1:2:3 0:0:1:2:0 0:0:1:2:6 +0:0:1:2:3 -0:0:1:2:3", 0xF, "", 6},
	    {"0:0:1:10000:3 0:0::2:3 :::: 0:0:1:2:3", 0x0, "0:0:1:2:3", 3},
	    {"0:0:1:999999999999999999999999999999:3 0:0:-0:5:3", 0x0, "0:0:0:5:3", 1},
	    {"", 0x0, "", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// Starting from -1 makes sure that the reader's count was really stored, because a result
		// of 0 could otherwise pass by accident.
		int dropped = -1;
		EXPECT_EQ(Written(c.text, c.progress, &dropped), c.written);
		EXPECT_EQ(dropped, c.dropped);
	}
	arenaBestResult_t table[ARENA_MATCH_COUNT];
	// Null text counts as no entries, and the table is still filled with defaults, so a caller may
	// read it without checking the text first.
	EXPECT_EQ(ArenaReadBestResults(nullptr, 0, table), 0);
	EXPECT_FALSE(table[0].present);
	EXPECT_EQ(table[0].score, ARENA_UNKNOWN_SCORE);
	EXPECT_EQ(table[0].difficulty, 0);
}

// Validity ties the scores to the result: a win needs the higher score, a loss the lower, a draw
// equal ones. The value -9999 stands for an unknown score and must be on both sides or on neither.
// With both unknown the comparison is skipped, which is why a loss at -9999 to -9999 is valid.
// Difficulty runs from 1 to 5.
TEST(ArenaProgressRules, ValidityAndRanking) {
	const struct {
		arenaBestResult_t entry;
		bool valid;
	} valid[] = {
	    {Entry(0, -9999, -9999, 2), true}, {Entry(0, -9999, 4, 2), false}, {Entry(0, 4, -9999, 2), false},
	    {Entry(1, 5, 3, 1), true},         {Entry(1, 3, 3, 1), false},      {Entry(2, 3, 3, 5), true},
	    {Entry(2, 3, 4, 5), false},        {Entry(0, 3, 4, 5), true},       {Entry(1, 5, 3, 0), false},
	    {Entry(1, 5, 3, 6), false},        {Entry(3, 5, 3, 3), false},      {Entry(1, 10000, 3, 3), false},
	};
	for (const auto &c : valid) {
		SCOPED_TRACE(testing::Message() << c.entry.result << " " << c.entry.score << "-" << c.entry.opponentScore << " d"
		                                << c.entry.difficulty);
		EXPECT_EQ(ArenaBestResultValid(c.entry), c.valid);
	}

	// Ranking goes by result first, then known scores over unknown ones, then margin, then
	// difficulty, then the player's own score. A win is stored as 1 and a draw as 2, so the stored
	// numbers cannot be compared directly. A 5-1 win at difficulty 1 has margin 4 and beats a
	// 20-19 win at difficulty 5 with margin 1. A tie in everything does not beat the old best.
	const struct {
		const char *what;
		arenaBestResult_t candidate;
		arenaBestResult_t best;
		bool beats;
	} ranks[] = {
	    {"draw beats loss", Entry(2, 7, 7, 3), Entry(0, 1, 5, 5), true},
	    {"loss loses to draw", Entry(0, 1, 5, 5), Entry(2, 7, 7, 3), false},
	    {"win beats draw", Entry(1, 2, 1, 1), Entry(2, 9, 9, 5), true},
	    {"equal margin, higher difficulty", Entry(1, 10, 9, 4), Entry(1, 20, 19, 3), true},
	    {"equal margin and difficulty, lower score", Entry(1, 10, 9, 3), Entry(1, 20, 19, 3), false},
	    {"equal margin and difficulty, higher score", Entry(1, 20, 19, 3), Entry(1, 10, 9, 3), true},
	    {"larger margin", Entry(1, 5, 1, 1), Entry(1, 20, 19, 5), true},
	    {"smaller margin", Entry(1, 20, 19, 5), Entry(1, 5, 1, 1), false},
	    {"identical", Entry(1, 5, 1, 1), Entry(1, 5, 1, 1), false},
	    {"scores beat a scoreless best", Entry(1, 2, 1, 1), Entry(1, -9999, -9999, 5), true},
	    {"scoreless, higher difficulty", Entry(1, -9999, -9999, 1), Entry(1, -9999, -9999, 0), true},
	    {"scoreless, same difficulty", Entry(1, -9999, -9999, 2), Entry(1, -9999, -9999, 2), false},
	    {"scoreless against scores", Entry(1, -9999, -9999, 5), Entry(1, 2, 1, 1), false},
	};
	for (const auto &c : ranks) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(ArenaBestResultBeats(c.candidate, c.best), c.beats);
	}
}

// A random best-results text: fields mostly in range, sometimes not, with stray separators.
std::string RandomBestText(std::mt19937 &rng) {
	// One distribution over 0 to 99 serves both as a percentage roll and, through a remainder, as
	// a source of small values.
	std::uniform_int_distribution<int> pick(0, 99);
	std::string text;
	const int tokens = pick(rng) % 12;
	for (int t = 0; t < tokens; t++) {
		// About 85 in 100 entries get the right five fields. The rest get 0 to 7, which covers
		// entries that are empty, short or too long.
		const int fields = pick(rng) < 85 ? 5 : pick(rng) % 8;
		for (int f = 0; f < fields; f++) {
			if (f != 0) {
				text += ':';
			}
			const int p = pick(rng);
			// The colon has already been added here, so skipping the value leaves an empty field,
			// as in "0::2", and does not shorten the entry.
			if (p < 5) {
				continue;
			}
			if (f == 0) {
				// The remainder gives 0 to 21, so 20 and 21 fall just past the last match index,
				// 19. The result below likewise reaches 3 and the difficulty 0 and 6, each just
				// outside its range.
				text += std::to_string(pick(rng) % 22);
			} else if (f == 1) {
				text += std::to_string(pick(rng) % 4);
			} else if (f == 4) {
				text += std::to_string(pick(rng) % 7);
			} else {
				// Rolls 0 to 4 were used up above, so 5 to 19 give an unknown score and the others
				// draw a score from -1 to 10. The two score fields roll separately, so one side
				// can be unknown while the other is not.
				text += p < 20 ? "-9999" : std::to_string(pick(rng) % 12 - 1);
			}
		}
		// A tab does not separate entries, so this sometimes glues two neighbours into one
		// malformed entry.
		text += pick(rng) < 10 ? "  " : pick(rng) < 5 ? "\t" : " ";
	}
	return text;
}

TEST(ArenaProgressRules, RepairIsIdempotentAndReadWriteReadIsAFixedPoint) {
	// The fixed seed makes a failure repeatable with the same standard library.
	std::mt19937 rng(47);
	// The range takes in bit 20, one past the ladder, so that the repair has a stray bit to
	// remove.
	std::uniform_int_distribution<int> mask(0, (1 << 21) - 1);
	for (int i = 0; i < 4000; i++) {
		int progress = mask(rng);
		if (i % 3 == 0) {
			// Long canonical prefixes, so later tiers and their entries are reached too.
			progress |= (1 << (4 * (i % 5))) - 1;
		}
		// The best results below are read against the canonical mask, the only form in which mask
		// and entries are expected to agree.
		const int canonical = ArenaCanonicalProgress(progress);
		ASSERT_EQ(ArenaCanonicalProgress(canonical), canonical) << progress;
		ASSERT_EQ(canonical & ~ARENA_PROGRESS_MASK, 0);

		const std::string text = RandomBestText(rng);
		const std::string once = Written(text.c_str(), canonical);
		int dropped = -1;
		// The first pass may drop and reorder entries. Its output must then go through unchanged
		// and with nothing dropped, or stored results would be rewritten at each load. ASSERT
		// stops at the first bad input instead of reporting thousands.
		ASSERT_EQ(Written(once.c_str(), canonical, &dropped), once) << text;
		ASSERT_EQ(dropped, 0) << text;
	}
}

// Gives each test a freshly loaded campaign on fake files. The campaign object, the session and
// the cvars are global, so whatever SetUp replaces TearDown has to put back.
class ArenaProgressTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		savedForeground = sessLocal.foregroundGui;
		savedDecls = declManager;
		declManager = nullptr; // the menu refresh looks levelshot materials up when there is one
		fileSystem = &fs;
		// The library keeps its own file system pointer beside the engine's, and both have to
		// point at the fake before Init loads the campaign.
		kaLib::fileSystem = &fs;
		// Shutdown and FreeState come before Init so that no state left by an earlier test is
		// carried into this one.
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		arenaCampaign.Init();
		state = arenaCampaign.State();
		// A fatal failure in SetUp makes the test framework skip the test body, so the bodies can
		// use state without checking it.
		ASSERT_NE(state, nullptr);
		ASSERT_TRUE(state->loaded);
		// Drops what loading printed, because the tests count warnings and compare output exactly.
		Common().Clear();
	}

	void TearDown() override {
		sessLocal.foregroundGui = savedForeground;
		declManager = savedDecls;
		// The match cvars outlive the test, and a campaign left active would change how the next
		// one behaves.
		ui_arenaCampaignActive.SetBool(false);
		ui_arenaActiveMatch.SetInteger(0);
		// The campaign goes down while the fake file system is still installed. The real pointers
		// come back only after that.
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		kaLib::fileSystem = savedLibFileSystem;
		fileSystem = savedFileSystem;
	}

	// A completion of the live match, as the completion code accepts it.
	void Complete(int token, int result, int score, int opponentScore, int launchDifficulty = 3, int awards = 0) {
		// Tokens count from 1 across the ladder, as tier * 4 + match + 1. The cvar and the state
		// must carry the same token and the campaign must be active, otherwise the completion is
		// discarded. This only stages the completion; RecordPendingCompletion applies it.
		ui_arenaCampaignActive.SetBool(true);
		ui_arenaActiveMatch.SetInteger(token);
		state->completionPending = true;
		state->completionToken = token;
		state->completionResult = result;
		state->completionScore = score;
		state->completionOpponentScore = opponentScore;
		state->completionAwards = awards;
		state->launchDifficulty = launchDifficulty;
	}

	std::string Warnings() const { return scoped.fake.WarningLines(); }

	ScopedConsoleSystems console;
	ArenaFileSystem fs;
	// Borrowed from arenaCampaign, and valid until FreeState in TearDown.
	arenaCampaignState_t *state = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaUserInterface *savedForeground = nullptr;
	kaDeclManager *savedDecls = nullptr;
};

// The mask is repaired before the results are judged. 0xF0 becomes 0 as tier 0 is not done, and
// the win for match 4 then has no completed match behind it and is dropped. The loss for match 0
// still fits.
TEST_F(ArenaProgressTest, PersistedRepairsWarnOnceAndStore) {
	ui_arenaProgress.SetInteger(0xF0);
	ui_arenaBest.SetString("4:1:5:1:2 0:0:1:2:3");
	ArenaRepairPersistedProgress();
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0);
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:0:1:2:3");
	ASSERT_EQ(Common().warnings.size(), 2u) << Warnings();
	EXPECT_TRUE(Common().Warned("arena campaign: repaired non-canonical progress mask 0xf0 to 0x0"));
	EXPECT_TRUE(Common().Warned("arena campaign: repaired best results '4:1:5:1:2 0:0:1:2:3' to '0:0:1:2:3' (1 entries dropped)"));

	Common().Clear();
	// The repaired values were stored by the first call, so a second call finds nothing to change
	// and stays silent.
	ArenaRepairPersistedProgress();
	EXPECT_TRUE(Common().warnings.empty()) << Warnings();
}

// A shut tier falls back to the highest open one, and the wanted match is kept if it is open
// there. With 0x0, tier 3 match 2 becomes tier 0 match 2. Otherwise the preferred match is taken:
// 0x3FFFF has two matches of tier 4 done, so its locked boss turns into match 2.
TEST_F(ArenaProgressTest, SelectionIsResolvedToAnOpenMatch) {
	const struct {
		int progress;
		int tier;
		int match;
		int wantTier;
		int wantMatch;
	} cases[] = {
	    {0x0, 3, 2, 0, 2},     {0x0, 0, 3, 0, 0},     {0xF, 4, 0, 1, 0},     {0xFF, 4, 3, 2, 0},
	    {0x7, 0, 3, 0, 3},     {0x3, 0, 3, 0, 2},     {0xFFFFF, 4, 3, 4, 3}, {0x7FFFF, 4, 3, 4, 3},
	    {0x3FFFF, 4, 3, 4, 2}, {0x8, 2, 1, 0, 1}, // the stored mask is repaired first
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.progress << " " << c.tier << "/" << c.match);
		ui_arenaProgress.SetInteger(c.progress);
		ui_arenaSelectedTier.SetInteger(c.tier);
		ui_arenaSelectedMatch.SetInteger(c.match);
		ArenaResolveSelection(state);
		EXPECT_EQ(ui_arenaSelectedTier.GetInteger(), c.wantTier);
		EXPECT_EQ(ui_arenaSelectedMatch.GetInteger(), c.wantMatch);
	}
	// Nothing is resolved without a loaded campaign.
	state->loaded = false;
	ui_arenaSelectedTier.SetInteger(4);
	ArenaResolveSelection(state);
	EXPECT_EQ(ui_arenaSelectedTier.GetInteger(), 4);
	state->loaded = true;
}

// The second argument is the tier to start from. The scan moves through the later tiers and wraps
// to tier 0, taking the first tier with an open, uncompleted match. From tier 2 with 0xF the tiers
// 2 to 4 are shut and tier 0 is done, so it ends at tier 1 match 0. A start of 7, outside the
// ladder, still finds the same match.
TEST_F(ArenaProgressTest, NextOpenMatchScansOnAndWraps) {
	const struct {
		int progress;
		int from;
		bool found;
		int tier;
		int match;
	} cases[] = {
	    {0x0, 0, true, 0, 0},         {0x3, 0, true, 0, 2},     {0x7, 0, true, 0, 3},
	    {0xF, 0, true, 1, 0},         {0xFFFFD, 4, true, 0, 1}, // a win in tier 4 wraps to tier 0
	    {0xF, 2, true, 1, 0},         {0xF, 7, true, 1, 0},     {0x7FFFF, 4, true, 4, 3},
	    {0xFFFFF, 2, false, 2, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.progress << " from " << c.from);
		// A known selection is set beforehand, so the row without an open match can show that a
		// failed search leaves it alone.
		ui_arenaSelectedTier.SetInteger(2);
		ui_arenaSelectedMatch.SetInteger(1);
		EXPECT_EQ(ArenaSelectNextOpenMatch(c.progress, c.from), c.found);
		EXPECT_EQ(ui_arenaSelectedTier.GetInteger(), c.tier);
		EXPECT_EQ(ui_arenaSelectedMatch.GetInteger(), c.match);
	}
}

// Token 11 gives index 10, which is tier 2, match 2 and bit 0x400. Added to 0x3FF this makes
// 0x7FF, the third regular match, so the boss opens. A repeated win sets no unlock and is not
// newly completed.
TEST_F(ArenaProgressTest, CompletionsRecordProgressUnlocksAndKeys) {
	const struct {
		const char *what;
		int before;
		int token;
		int result;
		int after;
		int kind;
		bool newly;
		bool boss;
		bool tier;
		bool campaign;
		const char *unlock;
	} cases[] = {
	    {"first regular win", 0x0, 1, 1, 0x1, ARENA_RESULT_WIN, true, false, false, false, ""},
	    {"last regular of tier 2", 0xFF | 0x300, 11, 1, 0x7FF, ARENA_RESULT_WIN, true, true, false, false, "#str_42045"},
	    {"boss of tier 0", 0x7, 4, 1, 0xF, ARENA_RESULT_WIN, true, false, true, false, "#str_42046"},
	    {"boss of tier 4", 0x7FFFF, 20, 1, 0xFFFFF, ARENA_RESULT_WIN, true, false, false, true, "#str_42047"},
	    {"boss of tier 4 again", 0xFFFFF, 20, 1, 0xFFFFF, ARENA_RESULT_WIN, false, false, false, false, ""},
	    {"a loss", 0x0, 2, 0, 0x0, ARENA_RESULT_LOSS, false, false, false, false, ""},
	    {"a draw", 0x0, 3, 2, 0x0, ARENA_RESULT_DRAW, false, false, false, false, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ui_arenaProgress.SetInteger(c.before);
		ui_arenaBest.SetString("");
		// The scores are picked to fit each result, 10-5, 4-4 or 2-6, because contradicting ones
		// could not be stored as a best result.
		const int score = c.result == 1 ? 10 : c.result == 2 ? 4 : 2;
		const int opponent = c.result == 1 ? 5 : c.result == 2 ? 4 : 6;
		Complete(c.token, c.result, score, opponent, 3, 0x406);
		ASSERT_TRUE(arenaCampaign.RecordPendingCompletion()) << Warnings();
		const int tier = (c.token - 1) / 4;
		const int match = (c.token - 1) % 4;
		EXPECT_EQ(ui_arenaProgress.GetInteger(), c.after);
		EXPECT_EQ(state->resultKind, c.kind);
		EXPECT_EQ(state->resultDetail, 0);
		EXPECT_EQ(state->newlyCompleted, c.newly);
		EXPECT_EQ(state->unlockedBoss, c.boss);
		EXPECT_EQ(state->unlockedTier, c.tier);
		EXPECT_EQ(state->unlockedCampaign, c.campaign);
		EXPECT_STREQ(state->unlockText.c_str(), c.unlock);
		// The flag follows the win itself and not new progress, so replaying a beaten match sets
		// it too.
		EXPECT_EQ(state->advanceSelection, c.result == 1);
		EXPECT_EQ(state->previousProgress, c.before);
		EXPECT_EQ(state->resultToken, c.token);
		EXPECT_EQ(state->resultTier, tier);
		EXPECT_EQ(state->resultMatch, match);
		EXPECT_EQ(state->resultScore, score);
		EXPECT_EQ(state->resultOpponentScore, opponent);
		EXPECT_EQ(state->resultAwards, 0x406);
		EXPECT_TRUE(state->resultRevealPending);
		EXPECT_EQ(state->resultTierName, state->tiers[tier].name);
		EXPECT_EQ(state->resultMatchName, state->tiers[tier].matches[match].name);
		// Recording leaves the selection on the match just played, even after a win.
		EXPECT_EQ(ui_arenaSelectedTier.GetInteger(), tier);
		EXPECT_EQ(ui_arenaSelectedMatch.GetInteger(), match);
		// The stored results stay consistent with the new progress.
		int dropped = -1;
		EXPECT_EQ(Written(ui_arenaBest.GetString(), ui_arenaProgress.GetInteger(), &dropped), ui_arenaBest.GetString());
		EXPECT_EQ(dropped, 0);
	}
}

TEST_F(ArenaProgressTest, BestResultsAreStoredOnlyWhenBeaten) {
	// First result for the match.
	Complete(1, 1, 10, 5, 4);
	ASSERT_TRUE(arenaCampaign.RecordPendingCompletion());
	// The stored index counts from 0 while messages and tokens count from 1, so match 1 appears as
	// entry 0.
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:1:10:5:4");
	EXPECT_NE(Common().Output().find("arena campaign: first best result for match 1: 0:1:10:5:4\n"), std::string::npos);
	// The flag means an older best was replaced, so a first result leaves it false.
	EXPECT_FALSE(state->newBest);

	// A smaller margin does not replace it.
	Common().Clear();
	Complete(1, 1, 20, 19, 5);
	ASSERT_TRUE(arenaCampaign.RecordPendingCompletion());
	// The margin of 1 loses to the stored margin of 5, although score and difficulty are both
	// higher.
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:1:10:5:4");
	EXPECT_NE(Common().Output().find("arena campaign: match 1 result did not beat its best result\n"), std::string::npos);
	EXPECT_FALSE(state->newBest);

	// A larger one does; without a launch difficulty the setting counts.
	Common().Clear();
	ui_arenaDifficulty.SetInteger(2);
	Complete(1, 1, 9, 1, 0);
	ASSERT_TRUE(arenaCampaign.RecordPendingCompletion());
	// The margin of 8 beats 5, and the 2 at the end comes from the difficulty cvar because the
	// launch difficulty was 0.
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:1:9:1:2");
	EXPECT_NE(Common().Output().find("arena campaign: new best result for match 1: 0:1:9:1:2\n"), std::string::npos);
	EXPECT_TRUE(state->newBest);

	// A win whose scores contradict it completes the match but is no best result.
	Common().Clear();
	Complete(2, 1, 3, 5);
	ASSERT_TRUE(arenaCampaign.RecordPendingCompletion());
	EXPECT_TRUE(Common().Warned("arena campaign: match 2 result (1, 3-5) cannot be a best result")) << Warnings();
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0x3);
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:1:9:1:2");
}

// A match can be completed with no stored result. The first result then fills the gap even without
// scores, and neither counts as a new best nor as a new completion.
TEST_F(ArenaProgressTest, ScorelessWinOnACompletedMatchIsAFirstBest) {
	ui_arenaProgress.SetInteger(0x1);
	Complete(1, 1, ARENA_UNKNOWN_SCORE, ARENA_UNKNOWN_SCORE, 1);
	ASSERT_TRUE(arenaCampaign.RecordPendingCompletion());
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:1:-9999:-9999:1");
	EXPECT_NE(Common().Output().find("first best result for match 1"), std::string::npos);
	EXPECT_FALSE(state->newBest);
	EXPECT_FALSE(state->newlyCompleted);
}

TEST_F(ArenaProgressTest, AbortedCompletionRecordsNothing) {
	ui_arenaProgress.SetInteger(0x3);
	ui_arenaBest.SetString("0:1:3:1:3");
	// Real scores and awards are passed in to show that an abort throws them away instead of
	// copying them to the result.
	Complete(3, ARENA_COMPLETION_ABORTED, 7, 1, 3, 0x7FF);
	// An abort counts as handled, so the call returns true even though progress and best results
	// stay as they were.
	ASSERT_TRUE(arenaCampaign.RecordPendingCompletion());
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0x3);
	EXPECT_STREQ(ui_arenaBest.GetString(), "0:1:3:1:3");
	EXPECT_EQ(state->resultKind, ARENA_RESULT_NOT_RECORDED);
	EXPECT_EQ(state->resultDetail, ARENA_FAIL_ABORTED);
	EXPECT_EQ(state->resultScore, ARENA_UNKNOWN_SCORE);
	EXPECT_EQ(state->resultOpponentScore, ARENA_UNKNOWN_SCORE);
	EXPECT_EQ(state->resultAwards, 0);
	EXPECT_FALSE(state->advanceSelection || state->newlyCompleted || state->newBest || state->unlockedBoss);
	EXPECT_STREQ(state->unlockText.c_str(), "");
	EXPECT_EQ(state->resultMatch, 2);
	EXPECT_EQ(ui_arenaSelectedMatch.GetInteger(), 2);
}

// Covers three ways to be refused: the cvar and the state name different matches, the campaign is
// not active, or the token's match is no longer in its tier. None of them may touch the progress
// or leave a result to show.
TEST_F(ArenaProgressTest, InconsistentCompletionsAreDiscarded) {
	Complete(2, 1, 5, 1);
	ui_arenaActiveMatch.SetInteger(3);
	EXPECT_FALSE(arenaCampaign.RecordPendingCompletion());
	EXPECT_TRUE(Common().Warned("arena campaign: discarded a completion with inconsistent match state"));

	Complete(2, 1, 5, 1);
	ui_arenaCampaignActive.SetBool(false);
	EXPECT_FALSE(arenaCampaign.RecordPendingCompletion());

	Common().Clear();
	Complete(4, 1, 5, 1);
	// Token 4 stands for tier 0, match 3, so removing that entry leaves the token without a
	// target.
	state->tiers[0].matches.RemoveIndex(3);
	EXPECT_FALSE(arenaCampaign.RecordPendingCompletion());
	EXPECT_TRUE(Common().Warned("arena campaign: completed match token no longer exists"));
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0);
	EXPECT_EQ(state->resultKind, ARENA_RESULT_NONE);
}

TEST_F(ArenaProgressTest, ResultMetadataIsClearedAndSet) {
	state->resultKind = 1;
	state->resultScore = 5;
	state->resultTier = 2;
	state->newBest = true;
	state->unlockText = "#str_42045";
	// The held wipe and the reset prompt belong to the menu and not to a result, so clearing the
	// result must leave both set.
	state->wipeHeld = true;
	state->resetConfirm = true;
	ArenaClearResultMetadata(state);
	EXPECT_EQ(state->resultKind, 0);
	EXPECT_EQ(state->resultScore, 0);
	// Tier and match are cleared to -1 because 0 is a real tier and a real match.
	EXPECT_EQ(state->resultTier, -1);
	EXPECT_EQ(state->resultMatch, -1);
	EXPECT_FALSE(state->newBest);
	EXPECT_STREQ(state->unlockText.c_str(), "");
	EXPECT_TRUE(state->wipeHeld);
	EXPECT_TRUE(state->resetConfirm);

	// Token 7 gives index 6, so tier 1 and match 2. The names come from the loaded tiers, and the
	// scores become unknown until a result supplies them.
	ArenaSetResultMatch(state, 7);
	EXPECT_EQ(state->resultToken, 7);
	EXPECT_EQ(state->resultTier, 1);
	EXPECT_EQ(state->resultMatch, 2);
	EXPECT_STREQ(state->resultTierName.c_str(), "#str_810");
	EXPECT_STREQ(state->resultMatchName.c_str(), "#str_9120");
	EXPECT_EQ(state->resultScore, ARENA_UNKNOWN_SCORE);
	EXPECT_EQ(state->resultOpponentScore, ARENA_UNKNOWN_SCORE);
	// The ladder ends at token 20, so 21 is ignored and the earlier match stays in place.
	ArenaSetResultMatch(state, 21);
	EXPECT_EQ(state->resultToken, 7);
}

TEST_F(ArenaProgressTest, ResetAsksFirstAndKeepsDifficultyAndVersion) {
	RecordingGui gui;
	// The reveal event goes out only when the campaign's own GUI is also the session's foreground
	// GUI, so both pointers are set.
	state->gui = &gui;
	sessLocal.foregroundGui = &gui;

	// Nothing to reset: no prompt.
	arenaCampaign.RequestResetProgress();
	EXPECT_FALSE(state->resetConfirm);
	EXPECT_TRUE(gui.namedEvents.empty());

	ui_arenaProgress.SetInteger(0x7);
	ui_arenaBest.SetString("0:1:2:1:3");
	ui_arenaDifficulty.SetInteger(5);
	ui_arenaSelectedMatch.SetInteger(2);
	// Not without the prompt, and never during a match.
	arenaCampaign.ResetProgress();
	// Without a prior request the reset call does nothing, which keeps a stray menu command from
	// wiping progress.
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0x7);
	ui_arenaCampaignActive.SetBool(true);
	ui_arenaActiveMatch.SetInteger(1);
	arenaCampaign.RequestResetProgress();
	EXPECT_FALSE(state->resetConfirm);
	ui_arenaCampaignActive.SetBool(false);

	arenaCampaign.RequestResetProgress();
	EXPECT_TRUE(state->resetConfirm);
	ASSERT_EQ(gui.namedEvents.size(), 1u);
	EXPECT_EQ(gui.namedEvents[0], "arenaResetReveal");
	arenaCampaign.CancelResetProgress();
	EXPECT_FALSE(state->resetConfirm);
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0x7);

	arenaCampaign.RequestResetProgress();
	// Leftover result, phase and entrance values are planted so the checks below can show that the
	// reset clears more than the cvars.
	state->resultKind = ARENA_RESULT_WIN;
	state->resultTier = 0;
	state->phase = ARENA_PHASE_REPORT;
	state->entranceToken = 3;
	Common().Clear();
	arenaCampaign.ResetProgress();
	EXPECT_EQ(ui_arenaProgress.GetInteger(), 0);
	EXPECT_STREQ(ui_arenaBest.GetString(), "");
	EXPECT_EQ(ui_arenaSelectedTier.GetInteger(), 0);
	EXPECT_EQ(ui_arenaSelectedMatch.GetInteger(), 0);
	EXPECT_EQ(ui_arenaDifficulty.GetInteger(), 5);
	EXPECT_EQ(ui_arenaProgressVersion.GetInteger(), 1);
	EXPECT_EQ(state->resultKind, ARENA_RESULT_NONE);
	EXPECT_EQ(state->resultTier, -1);
	EXPECT_EQ(state->phase, ARENA_PHASE_IDLE);
	EXPECT_EQ(state->entranceToken, 0);
	EXPECT_FALSE(state->resetConfirm);
	// Comparing the whole output also shows that the reset gave no warning.
	EXPECT_EQ(Common().Output(), "arena campaign: progress and best results reset\n");

	// Another GUI in front hears nothing.
	RecordingGui other;
	sessLocal.foregroundGui = &other;
	ui_arenaProgress.SetInteger(0x1);
	ui_arenaBest.SetString("0:1:2:1:3");
	arenaCampaign.RequestResetProgress();
	EXPECT_TRUE(state->resetConfirm);
	EXPECT_TRUE(other.namedEvents.empty());
	// The two events come from the earlier prompts. The third request set the flag but sent its
	// event to neither GUI.
	EXPECT_EQ(gui.namedEvents.size(), 2u);
	// The GUI is a local and dies before TearDown runs, so the campaign must not keep a pointer to
	// it. TearDown restores the foreground pointer.
	state->gui = nullptr;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
