// How an arena match ends: completions, decided results, aborts, failures, abandon and restart.

#include "engine/session/ArenaCampaignLocal.h"

// Turns the request down without looking at the arguments.
bool kaArenaCampaign::QueueCompletion(const kaCmdArgs &) {
	return false;
}
void kaArenaCampaign::RecordDecidedResult() {}
// Agrees with TakeDecidedResult, which likewise answers that there is none to take.
bool kaArenaCampaign::FinishDecidedResult() {
	return false;
}
// Zero stands for no match, since the tokens in ui_arenaActiveMatch count from one.
int kaArenaCampaign::ActiveMatchToken() const {
	return 0;
}
void kaArenaCampaign::AbortMatch() {}
void kaArenaCampaign::ReportAbandoned(int) {}
void kaArenaCampaign::ReportStartFailure() {}
void kaArenaCampaign::AcceptCompletion(int, int, int, int, int) {}
void kaArenaCampaign::QueueFailedCompletionCleanup() {}
bool kaArenaCampaign::TakeDecidedResult() {
	return false;
}
void kaArenaCampaign::FinishPendingCompletion() {}
void kaArenaCampaign::ReturnToBrowserAfterStartFailure(int) {}
void kaArenaCampaign::RestartMatch() {}
bool kaArenaCampaign::RestartMatchInPlace(int) {
	return false;
}

// The output record is left untouched, so its contents mean nothing after the false return.
bool ArenaParseCompletion(const kaCmdArgs &, arenaCompletion_t &) {
	return false;
}
// An empty string rather than null, so the result can be printed or compared without a test.
const char *ArenaCompletionResultName(int) {
	return "";
}
void ArenaClearMatchPresentation() {}
void ArenaCampaign_Finish_f(const kaCmdArgs &) {}
void ArenaCampaign_Restart_f(const kaCmdArgs &) {}
