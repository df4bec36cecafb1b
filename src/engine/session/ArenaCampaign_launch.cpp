// The arena campaign's start-up, frame and shutdown, and the launch of a match on the local server.

#include "engine/session/ArenaCampaignLocal.h"

const char *const ARENA_SAVED_CVARS[] = {""};
const int ARENA_SAVED_CVAR_COUNT = 0;

void kaArenaCampaign::Init() {}
void kaArenaCampaign::Shutdown() {}
void kaArenaCampaign::Frame() {}
bool kaArenaCampaign::NeedsCleanup() const {
	return false;
}
bool kaArenaCampaign::PrepareServer() {
	return true;
}
void kaArenaCampaign::PopulateBots() {}
bool kaArenaCampaign::IsActive() const {
	return false;
}
bool kaArenaCampaign::IsEntering() const {
	return false;
}
void kaArenaCampaign::StartSelectedMatch() {}
void kaArenaCampaign::CommitPendingMatch() {}

bool ArenaMatchIsActive() {
	return false;
}
int ArenaBotSkill(int, int, int) {
	return 1;
}
void ArenaSaveCurrentCVars(arenaCampaignState_t *) {}
void ArenaRestoreSavedCVars(arenaCampaignState_t *) {}
bool ArenaMenuCoversMatch() {
	return false;
}
