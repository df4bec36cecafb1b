// The menu services the campaign pages use, in their least form until the menus are built.

#include "ui/SessionCampaignMenus.h"

#include "engine/framework/DedicatedServer.h"
#include "engine/session/SessionLocal.h"
#include "ui/retained/RetainedUI.h"

void Session_PublishSummaryShot(kaSessionLocal *, kaUserInterface *, const char *, const char *, const char *) {}

bool Session_MenuReadSaveDescription(const char *, kaStr &description) {
	description.Empty();
	return false;
}

kaStr Session_RetainedSaveShot(const char *, const char *, bool, const char *fallback) {
	return fallback != nullptr ? fallback : "";
}

void UI_PumpApplicationActions(kaUserInterface *, kaSessionLocal *) {}

bool UI_RetainedViewOpen() {
	return RetainedUI_IsOpen();
}

kaUserInterface *kaSessionLocal::RetainedArenaPage() {
	if (Com_IsDedicatedServer()) {
		return nullptr;
	}
	return FindRetainedGui("guis/menu/arena.rui");
}
