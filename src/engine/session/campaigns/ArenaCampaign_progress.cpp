// The arena campaign's progress mask and best results: unlocking, repair, ranking and recording.

#include "engine/session/campaigns/ArenaCampaignLocal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/common/Common.h"
#include "ui/UserInterface.h"

namespace {

// The range check comes before the shift, so a negative or too large index reads as "not won"
// instead of shifting by an invalid amount.
bool ProgressBit(int progress, int index) {
	return index >= 0 && index < ARENA_MATCH_COUNT && (progress & (1 << index)) != 0;
}

// Mask of a tier's three regular matches: 7 is three set bits, moved up past the bits of the
// earlier tiers. With four matches per tier, tier 1 would give 7 << 4 = 0x70. The tier is not
// checked here, so callers must pass one in range.
int RegularBits(int tier) {
	return 7 << (ARENA_MATCHES_PER_TIER * tier);
}

// The bit just below a tier's first bit belongs to the last match of the tier before it, and
// winning that match opens the tier. Tier 0 has no predecessor and is open from the start.
bool ProgressTierOpen(int progress, int tier) {
	return tier == 0 || ProgressBit(progress, ARENA_MATCHES_PER_TIER * tier - 1);
}

// The result codes are not in order of merit: 1 is a win, 2 a draw and the rest count as a loss.
// Mapping them to 2, 1 and 0 lets two results be compared with a plain greater-than.
int OutcomeRank(int result) {
	return result == 1 ? 2 : result == 2 ? 1 : 0;
}

bool HasScores(const arenaBestResult_t &entry) {
	return entry.score != ARENA_UNKNOWN_SCORE;
}

} // namespace

void ArenaSelectMatch(int tier, int match) {
	ui_arenaSelectedTier.SetInteger(tier);
	ui_arenaSelectedMatch.SetInteger(match);
}

// Says whether a match may be played, not whether it has been won. Regular matches of an open tier
// are free in any order; the boss also needs all three regular bits of its own tier.
bool ArenaMatchUnlocked(int progress, int tier, int match) {
	if (tier < 0 || tier >= ARENA_TIER_COUNT || match < 0 || match >= ARENA_MATCHES_PER_TIER) {
		return false;
	}
	if (!ProgressTierOpen(progress, tier)) {
		return false;
	}
	if (match != ARENA_BOSS_MATCH) {
		return true;
	}
	return (progress & RegularBits(tier)) == RegularBits(tier);
}

// Picks the first regular match not yet won. The tier's lock matters only once all regular matches
// are won: an open tier then offers its boss and a locked one falls back to match 0.
int ArenaPreferredMatch(int progress, int tier) {
	if (tier < 0 || tier >= ARENA_TIER_COUNT) {
		return 0;
	}
	const int base = ARENA_MATCHES_PER_TIER * tier;
	for (int m = 0; m < ARENA_BOSS_MATCH; m++) {
		if (!ProgressBit(progress, base + m)) {
			return m;
		}
	}
	return ProgressTierOpen(progress, tier) ? ARENA_BOSS_MATCH : 0;
}

// Rebuilds the mask from the first tier upwards, keeping just what could have been earned in
// order. A boss bit survives only with all regular bits of its tier, and the first tier without a
// valid boss win ends the walk. With four matches per tier and the boss last, 0x1B has bits 0, 1,
// 3 and 4; bit 2 is missing, so boss bit 3 and bit 4 of the next tier are dropped and 0x3 remains.
int ArenaCanonicalProgress(int progress) {
	const int stored = progress & ARENA_PROGRESS_MASK;
	int canonical = 0;
	for (int t = 0; t < ARENA_TIER_COUNT; t++) {
		const int regular = stored & RegularBits(t);
		canonical |= regular;
		const int boss = ARENA_MATCHES_PER_TIER * t + ARENA_BOSS_MATCH;
		if (!ProgressBit(stored, boss) || regular != RegularBits(t)) {
			break;
		}
		canonical |= 1 << boss;
	}
	return canonical;
}

int ArenaCompletedCount(int progress) {
	return __builtin_popcount(static_cast<unsigned int>(progress & ARENA_PROGRESS_MASK));
}

// Turns the saved selection into one that can be played. The repair runs first because the unlock
// tests below read the mask it may rewrite.
void ArenaResolveSelection(arenaCampaignState_t *state) {
	if (state == nullptr || !state->loaded) {
		return;
	}
	ArenaRepairPersistedProgress();
	const int progress = ui_arenaProgress.GetInteger();

	int tier = ui_arenaSelectedTier.GetInteger();
	if (tier <= 0) {
		tier = 0;
	} else {
		if (tier > ARENA_TIER_COUNT - 1) {
			tier = ARENA_TIER_COUNT - 1;
		}
		if (!ProgressTierOpen(progress, tier)) {
			// The saved tier is locked, so walk up from the first tier for as long as bosses are
			// beaten. This stops at the furthest open tier and cannot pass the last one.
			tier = 0;
			while (tier < ARENA_TIER_COUNT - 1 && ProgressBit(progress, ARENA_MATCHES_PER_TIER * tier + ARENA_BOSS_MATCH)) {
				tier++;
			}
		}
	}
	int match = ui_arenaSelectedMatch.GetInteger();
	match = match < 0 ? 0 : match > ARENA_BOSS_MATCH ? ARENA_BOSS_MATCH : match;
	if (!ArenaMatchUnlocked(progress, tier, match)) {
		match = ArenaPreferredMatch(progress, tier);
	}
	ArenaSelectMatch(tier, match);
}

// The mask is settled before the best results, since those are checked against it: a result for a
// match that the repaired mask locks must go too.
void ArenaRepairPersistedProgress() {
	const int stored = ui_arenaProgress.GetInteger();
	const int canonical = ArenaCanonicalProgress(stored);
	if (canonical != stored) {
		common->Warning("arena campaign: repaired non-canonical progress mask 0x%x to 0x%x", static_cast<unsigned>(stored),
		                static_cast<unsigned>(canonical));
		ui_arenaProgress.SetInteger(canonical);
	}
	ArenaRepairPersistedBest();
}

// Reads the string into a table and writes it back, then compares the two texts. Extra spaces or
// entries out of order therefore cause a rewrite as well, even when no entry was dropped.
void ArenaRepairPersistedBest() {
	arenaBestResult_t table[ARENA_MATCH_COUNT];
	const kaStr stored = ui_arenaBest.GetString();
	const int dropped = ArenaReadBestResults(stored.c_str(), ui_arenaProgress.GetInteger(), table);
	const kaStr written = ArenaWriteBestResults(table);
	if (written != stored) {
		common->Warning("arena campaign: repaired best results '%s' to '%s' (%d entries dropped)", stored.c_str(),
		                written.c_str(), dropped);
		ui_arenaBest.SetString(written.c_str());
	}
}

// Parses space-separated tokens of the form index:result:score:opponentScore:difficulty. The table
// is reset first, so on null or empty text the caller still gets a table without entries. A bad
// token is counted and skipped without affecting the others.
int ArenaReadBestResults(const char *text, int progress, arenaBestResult_t table[ARENA_MATCH_COUNT]) {
	for (int i = 0; i < ARENA_MATCH_COUNT; i++) {
		table[i] = arenaBestResult_t();
	}
	if (text == nullptr) {
		return 0;
	}
	int dropped = 0;
	const char *p = text;
	while (*p != '\0') {
		if (*p == ' ') {
			p++;
			continue;
		}
		const char *end = p;
		while (*end != '\0' && *end != ' ') {
			end++;
		}
		const std::string token(p, end);
		p = end;

		// Exactly five fields; a sixth (or a missing one) drops the token.
		std::string fields[5];
		int count = 0;
		size_t start = 0;
		// The loop runs one step past the last character so that the end of the token closes the
		// final field, just as a colon closes the others. Fields beyond the fifth are counted but
		// not stored, which makes the count test below fail.
		for (size_t i = 0; i <= token.size(); i++) {
			if (i == token.size() || token[i] == ':') {
				if (count < 5) {
					fields[count] = token.substr(start, i - start);
				}
				count++;
				start = i + 1;
			}
		}
		arenaBestResult_t entry;
		int index = 0;
		const bool parsed = count == 5 && ArenaParseBoundedInteger(fields[0].c_str(), 0, ARENA_MATCH_COUNT - 1, index) &&
		                    ArenaParseBoundedInteger(fields[1].c_str(), 0, 2, entry.result) &&
		                    ArenaParseBoundedInteger(fields[2].c_str(), -9999, 9999, entry.score) &&
		                    ArenaParseBoundedInteger(fields[3].c_str(), -9999, 9999, entry.opponentScore) &&
		                    ArenaParseBoundedInteger(fields[4].c_str(), 1, 5, entry.difficulty);
		// A well-formed entry must also agree with the progress mask. Of two entries for one match
		// the first is kept, a locked match can have none, and a win must go with a set progress
		// bit while a draw or loss must go with a clear one.
		if (!parsed || !ArenaBestResultValid(entry) || table[index].present ||
		    !ArenaMatchUnlocked(progress, index / ARENA_MATCHES_PER_TIER, index % ARENA_MATCHES_PER_TIER) ||
		    (entry.result == 1) != ProgressBit(progress, index)) {
			dropped++;
			continue;
		}
		entry.present = true;
		table[index] = entry;
	}
	return dropped;
}

// Writes the present entries in index order with single spaces between them, so equal tables give
// equal text. ArenaRepairPersistedBest relies on this when it compares strings.
kaStr ArenaWriteBestResults(const arenaBestResult_t table[ARENA_MATCH_COUNT]) {
	kaStr out;
	for (int i = 0; i < ARENA_MATCH_COUNT; i++) {
		const arenaBestResult_t &e = table[i];
		if (!e.present) {
			continue;
		}
		// Five int values take at most 11 characters each; with four colons and the terminator
		// that is 60 bytes, so an entry fits without being cut.
		char entry[80];
		std::snprintf(entry, sizeof(entry), "%d:%d:%d:%d:%d", i, e.result, e.score, e.opponentScore, e.difficulty);
		if (out.Length() != 0) {
			out += " ";
		}
		out += entry;
	}
	return out;
}

// Accepts a result whose scores are both unknown, or both known, in range and in agreement with
// the outcome. One known score alone is refused. For example 3-1 is valid for a win but not for a
// draw or a loss.
bool ArenaBestResultValid(const arenaBestResult_t &entry) {
	if (entry.result < 0 || entry.result > 2 || entry.difficulty < 1 || entry.difficulty > 5) {
		return false;
	}
	const bool scoreKnown = entry.score != ARENA_UNKNOWN_SCORE;
	const bool opponentKnown = entry.opponentScore != ARENA_UNKNOWN_SCORE;
	if (!scoreKnown && !opponentKnown) {
		return true;
	}
	// Out-of-range scores could not be read back from the stored string.
	if (!scoreKnown || !opponentKnown || entry.score < -9999 || entry.score > 9999 || entry.opponentScore < -9999 ||
	    entry.opponentScore > 9999) {
		return false;
	}
	switch (entry.result) {
	case 1:
		return entry.score > entry.opponentScore;
	case 2:
		return entry.score == entry.opponentScore;
	default:
		return entry.score < entry.opponentScore;
	}
}

// Compares outcome first, then known scores, margin, difficulty and finally the own score. A full
// tie returns false, so the older result stays. At equal difficulty, 5-2 beats 4-1: both margins
// are 3, and 5 is more than 4.
bool ArenaBestResultBeats(const arenaBestResult_t &candidate, const arenaBestResult_t &best) {
	const int candidateRank = OutcomeRank(candidate.result);
	const int bestRank = OutcomeRank(best.result);
	if (candidateRank != bestRank) {
		return candidateRank > bestRank;
	}
	// Any result with scores replaces a scoreless one of the same outcome. Between two scoreless
	// results the harder difficulty decides.
	if (!HasScores(best)) {
		return HasScores(candidate) || candidate.difficulty > best.difficulty;
	}
	if (!HasScores(candidate)) {
		return false;
	}
	// The subtraction is done in 64 bits so that extreme scores cannot overflow. For losses the
	// margins are negative, so a narrower defeat counts as better.
	const int64_t candidateMargin = static_cast<int64_t>(candidate.score) - candidate.opponentScore;
	const int64_t bestMargin = static_cast<int64_t>(best.score) - best.opponentScore;
	if (candidateMargin != bestMargin) {
		return candidateMargin > bestMargin;
	}
	if (candidate.difficulty != best.difficulty) {
		return candidate.difficulty > best.difficulty;
	}
	return candidate.score > best.score;
}

void ArenaClearResultMetadata(arenaCampaignState_t *state) {
	if (state == nullptr) {
		return;
	}
	state->resultKind = ARENA_RESULT_NONE;
	state->resultDetail = 0;
	state->resultScore = 0;
	state->resultOpponentScore = 0;
	state->resultAwards = 0;
	state->resultToken = 0;
	state->previousProgress = 0;
	state->advanceSelection = false;
	state->newlyCompleted = false;
	state->unlockedBoss = false;
	state->unlockedTier = false;
	state->unlockedCampaign = false;
	state->resultRevealPending = false;
	state->newBest = false;
	// Zero is a valid tier and match index, so -1 marks that no match is set.
	state->resultTier = -1;
	state->resultMatch = -1;
	state->unlockText.Empty();
	state->resultTierName.Empty();
	state->resultMatchName.Empty();
}

// Fills in which match a result belongs to, with both scores unknown. A token that finds no match
// leaves the earlier result data as it was.
void ArenaSetResultMatch(arenaCampaignState_t *state, int token) {
	int tier = -1;
	int match = -1;
	const arenaMatch_t *record = ArenaMatchForToken(state, token, &tier, &match);
	if (record == nullptr) {
		return;
	}
	state->resultToken = token;
	state->resultTier = tier;
	state->resultMatch = match;
	state->resultTierName = state->tiers[tier].name;
	state->resultMatchName = record->name;
	state->resultScore = ARENA_UNKNOWN_SCORE;
	state->resultOpponentScore = ARENA_UNKNOWN_SCORE;
}

// Starts at fromTier and wraps round, so tiers before it are still tried. With five tiers and a
// start of 3 the order would be 3, 4, 0, 1, 2. When all open matches are won it returns false and
// leaves the selection alone.
bool ArenaSelectNextOpenMatch(int progress, int fromTier) {
	// A tier outside the ladder scans every tier once from the first.
	const int start = fromTier < 0 || fromTier >= ARENA_TIER_COUNT ? 0 : fromTier;
	for (int i = 0; i < ARENA_TIER_COUNT; i++) {
		const int tier = (start + i) % ARENA_TIER_COUNT;
		if (!ProgressTierOpen(progress, tier)) {
			continue;
		}
		const int base = ARENA_MATCHES_PER_TIER * tier;
		for (int m = 0; m < ARENA_BOSS_MATCH; m++) {
			if (!ProgressBit(progress, base + m)) {
				ArenaSelectMatch(tier, m);
				return true;
			}
		}
		// Reached only when the regular matches of this tier are all won, so the boss is already
		// unlocked here.
		if (!ProgressBit(progress, base + ARENA_BOSS_MATCH)) {
			ArenaSelectMatch(tier, ARENA_BOSS_MATCH);
			return true;
		}
	}
	return false;
}

// Turns the finished match held in the state into saved progress, a saved best result and the data
// for the result screen. It returns false, with nothing saved, when the match state is
// inconsistent or the token is unknown. An aborted match returns true but changes neither the
// progress nor the best results.
bool kaArenaCampaign::RecordPendingCompletion() {
	if (state == nullptr) {
		return false;
	}
	if (!ArenaMatchIsActive() || state->completionToken != ui_arenaActiveMatch.GetInteger()) {
		common->Warning("arena campaign: discarded a completion with inconsistent match state");
		return false;
	}
	const int token = state->completionToken;
	int tier = -1;
	int index = -1;
	const arenaMatch_t *match = ArenaMatchForToken(state, token, &tier, &index);
	if (match == nullptr) {
		common->Warning("arena campaign: completed match token no longer exists");
		return false;
	}

	ArenaRepairPersistedProgress();
	// Taken after the repair and before any change. What is newly won is judged against this
	// snapshot, and it is also handed on as previousProgress.
	const int previous = ui_arenaProgress.GetInteger();
	const int bit = ARENA_MATCHES_PER_TIER * tier + index;
	const int result = state->completionResult;
	const bool aborted = result == ARENA_COMPLETION_ABORTED;

	bool newlyCompleted = false;
	bool unlockedBoss = false;
	bool unlockedTier = false;
	bool unlockedCampaign = false;
	bool newBest = false;
	if (!aborted) {
		newlyCompleted = result == ARENA_COMPLETION_WIN && !ProgressBit(previous, bit);

		arenaBestResult_t table[ARENA_MATCH_COUNT];
		ArenaReadBestResults(ui_arenaBest.GetString(), previous, table);
		const bool stored = table[bit].present;
		arenaBestResult_t best = table[bit];
		bool haveBest = stored;
		if (!stored && ProgressBit(previous, bit)) {
			// A win from before best results were kept: scoreless, beaten by any difficulty.
			best = arenaBestResult_t();
			best.present = true;
			best.result = 1;
			best.difficulty = 0;
			haveBest = true;
		}
		arenaBestResult_t candidate;
		candidate.present = true;
		candidate.result = result;
		candidate.score = state->completionScore;
		candidate.opponentScore = state->completionOpponentScore;
		candidate.difficulty = state->launchDifficulty >= 1 && state->launchDifficulty <= 5
		                           ? state->launchDifficulty
		                           : ui_arenaDifficulty.GetInteger();
		if (!ArenaBestResultValid(candidate)) {
			common->Warning("arena campaign: match %d result (%d, %d-%d) cannot be a best result", token, result,
			                candidate.score, candidate.opponentScore);
		} else if (haveBest && !ArenaBestResultBeats(candidate, best)) {
			common->Printf("arena campaign: match %d result did not beat its best result\n", token);
		} else {
			table[bit] = candidate;
			const kaStr written = ArenaWriteBestResults(table);
			// For a first win the best result is saved before its progress bit. No repair may run
			// between the two writes, since ArenaReadBestResults drops a win whose bit is still
			// clear.
			ui_arenaBest.SetString(written.c_str());
			common->Printf("arena campaign: %s for match %d: %s\n", stored ? "new best result" : "first best result", token,
			               written.c_str());
			// Only replacing a stored entry counts as a new best; a first entry for the match does
			// not.
			newBest = stored;
		}

		if (newlyCompleted) {
			const int next = previous | (1 << bit);
			ui_arenaProgress.SetInteger(next);
			// Beating a boss opens the next tier, or completes the campaign on the last tier.
			// Winning a regular match can only open the boss of its own tier, and does so when it
			// was the last regular one outstanding.
			if (index == ARENA_BOSS_MATCH) {
				unlockedCampaign = tier == ARENA_TIER_COUNT - 1;
				unlockedTier = !unlockedCampaign;
			} else {
				unlockedBoss = ProgressTierOpen(next, tier) && (next & RegularBits(tier)) == RegularBits(tier);
			}
		}
	}

	state->resultKind = aborted                           ? ARENA_RESULT_NOT_RECORDED
	                    : result == ARENA_COMPLETION_WIN  ? ARENA_RESULT_WIN
	                    : result == ARENA_COMPLETION_LOSS ? ARENA_RESULT_LOSS
	                                                      : ARENA_RESULT_DRAW;
	state->resultDetail = aborted ? ARENA_FAIL_ABORTED : 0;
	state->resultToken = token;
	// Set for repeated wins too, not just for first ones.
	state->advanceSelection = result == ARENA_COMPLETION_WIN;
	state->resultScore = aborted ? ARENA_UNKNOWN_SCORE : state->completionScore;
	state->resultOpponentScore = aborted ? ARENA_UNKNOWN_SCORE : state->completionOpponentScore;
	state->resultAwards = aborted ? 0 : state->completionAwards;
	state->previousProgress = previous;
	state->resultTier = tier;
	state->resultMatch = index;
	state->newlyCompleted = newlyCompleted;
	state->unlockedBoss = unlockedBoss;
	state->unlockedTier = unlockedTier;
	state->unlockedCampaign = unlockedCampaign;
	state->newBest = newBest;
	state->resultRevealPending = true;
	state->resultTierName = state->tiers[tier].name;
	state->resultMatchName = match->name;
	state->unlockText.Empty();
	if (newlyCompleted) {
		state->unlockText = unlockedCampaign ? "#str_42047" : unlockedTier ? "#str_42046" : unlockedBoss ? "#str_42045" : "";
	}
	// The selection stays on the match just played; moving on is left to advanceSelection.
	ArenaSelectMatch(tier, index);
	return true;
}

// First of two steps: this only raises resetConfirm, and ResetProgress does nothing without that
// flag. Repairing first means that saved data which repairs to nothing does not bring up the
// question.
void kaArenaCampaign::RequestResetProgress() {
	if (state == nullptr || ArenaMatchIsActive()) {
		return;
	}
	ArenaRepairPersistedProgress();
	if (ui_arenaProgress.GetInteger() == 0 && ui_arenaBest.GetString()[0] == '\0') {
		return;
	}
	state->resetConfirm = true;
	UpdateGui();
	if (kaUserInterface *gui = PresentedGui()) {
		gui->HandleNamedEvent("arenaResetReveal");
	}
}

void kaArenaCampaign::CancelResetProgress() {
	if (state == nullptr || !state->resetConfirm) {
		return;
	}
	state->resetConfirm = false;
	UpdateGui();
}

// Checks again for an active match, as one may have begun since the question was asked. The result
// data, phase and entrance fields are cleared with the progress so that none of them refers to a
// match from before the reset. The confirm flag is lowered even when there was nothing to clear.
void kaArenaCampaign::ResetProgress() {
	if (state == nullptr || ArenaMatchIsActive() || !state->resetConfirm) {
		return;
	}
	ArenaRepairPersistedProgress();
	if (ui_arenaProgress.GetInteger() != 0 || ui_arenaBest.GetString()[0] != '\0') {
		ui_arenaProgress.SetInteger(0);
		ui_arenaBest.SetString("");
		ArenaSelectMatch(0, 0);
		ArenaClearResultMetadata(state);
		state->phase = ARENA_PHASE_IDLE;
		state->entranceDeadline = 0;
		state->entranceToken = 0;
		common->Printf("arena campaign: progress and best results reset\n");
	}
	state->resetConfirm = false;
	UpdateGui();
}
