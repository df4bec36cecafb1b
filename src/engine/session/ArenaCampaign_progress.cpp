// The arena campaign's progress mask and best results: unlocking, repair, ranking and recording.

#include "engine/session/ArenaCampaignLocal.h"

bool ArenaMatchUnlocked(int, int, int) {
	return false;
}
int ArenaPreferredMatch(int, int) {
	return 0;
}
// Reduces any mask to zero, which agrees with the count of zero from ArenaCompletedCount.
int ArenaCanonicalProgress(int) {
	return 0;
}
int ArenaCompletedCount(int) {
	return 0;
}
void ArenaResolveSelection(arenaCampaignState_t *) {}
void ArenaRepairPersistedProgress() {}
void ArenaRepairPersistedBest() {}
// Reports no entries and leaves the array as it was passed in, so a caller cannot rely on it being
// cleared.
int ArenaReadBestResults(const char *, int, arenaBestResult_t[ARENA_MATCH_COUNT]) {
	return 0;
}
// The same empty text that ui_arenaBest has as its default.
kaStr ArenaWriteBestResults(const arenaBestResult_t[ARENA_MATCH_COUNT]) {
	return "";
}
bool ArenaBestResultValid(const arenaBestResult_t &) {
	return false;
}
// False whichever way round two results are passed, so neither outranks the other.
bool ArenaBestResultBeats(const arenaBestResult_t &, const arenaBestResult_t &) {
	return false;
}
void ArenaClearResultMetadata(arenaCampaignState_t *) {}
void ArenaSetResultMatch(arenaCampaignState_t *, int) {}
bool ArenaSelectNextOpenMatch(int, int) {
	return false;
}

bool kaArenaCampaign::RecordPendingCompletion() {
	return false;
}
void kaArenaCampaign::RequestResetProgress() {}
void kaArenaCampaign::CancelResetProgress() {}
void kaArenaCampaign::ResetProgress() {}
