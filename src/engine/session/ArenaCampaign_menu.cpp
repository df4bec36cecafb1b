// The arena campaign's menu: opening and closing it, its GUI commands and what it publishes.

#include "engine/session/ArenaCampaignLocal.h"

void kaArenaCampaign::OpenBrowser() {}
void kaArenaCampaign::OpenSelector() {}
void kaArenaCampaign::CloseMenu() {}
bool kaArenaCampaign::HandleGuiCommand(const char *) {
	return false;
}
bool kaArenaCampaign::IsGui(const kaUserInterface *) const {
	return false;
}
kaUserInterface *kaArenaCampaign::PresentedGui() const {
	return nullptr;
}
void kaArenaCampaign::UpdateMainMenuGui(kaUserInterface *) {}
kaStr kaArenaCampaign::SelectedLevelshot() {
	return "";
}
void kaArenaCampaign::PublishGui(kaUserInterface *) {}
void kaArenaCampaign::UpdateGui() {}
void kaArenaCampaign::DismissResult() {}
void kaArenaCampaign::RetryResult() {}

bool ArenaResultCanRetry(const arenaCampaignState_t *) {
	return false;
}
