// Campaign selection: the game folders of each built-in campaign, remounting them in place or
// reloading the engine, and the selector and skill pages.

#include "engine/framework/CmdSystem.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"

// Answers the campaign operations without changing any session state: those that return a value
// give false, and the others return at once. A caller is therefore told that no remount is
// possible, that no engine reload is needed and that no skill page was opened.
void kaSessionLocal::SelectCampaign(const char *, bool, bool) {}
void kaSessionLocal::RemountCampaign(const char *, bool, bool, kaUserInterface *) {}
bool kaSessionLocal::CanRemountCampaign() {
	return false;
}
void kaSessionLocal::ReloadEngineForCampaign(const char *, const char *, const char *, bool, bool) {}
void kaSessionLocal::CampaignRemounted() {}
void kaSessionLocal::UpdatePendingCampaignRemount() {}
void kaSessionLocal::OpenCampaignSelector(bool, bool, bool) {}
bool kaSessionLocal::OpenRetainedCampaignSkill(int) {
	return false;
}
void kaSessionLocal::BeginRetainedCampaignSkill(kaUserInterface *, const char *, bool, bool) {}
bool kaSessionLocal::HandleStockCampaignCommand(kaUserInterface *, const char *) {
	return false;
}
// Both string references are left exactly as they came in, so whatever the caller's strings held
// before the call is what it reads from them afterwards.
void Session_CampaignGameDirs(bool, bool, kaStr &, kaStr &) {}
bool Session_CampaignNeedsReload(const char *, const char *) {
	return false;
}
void Session_SelectModForCampaign(const char *) {}
void Session_SetCampaignPageSkill(kaUserInterface *, int, bool) {}
void Session_HandleCampaignPageRequest(kaSessionLocal *, kaUserInterface *, const char *, bool) {}
void Session_CampaignSelect_f(const kaCmdArgs &) {}
void Session_CampaignRemount_f(const kaCmdArgs &) {}
void Session_CampaignList_f(const kaCmdArgs &) {}
void Session_CampaignMenu_f(const kaCmdArgs &) {}
