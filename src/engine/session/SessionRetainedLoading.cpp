// The retained loading page that replaces the stock loading screens, and the hold that keeps it
// over the first frames of a multiplayer match.

#include "engine/framework/Common.h"
#include "engine/session/SessionLocal.h"

// The retained loading page is never shown in this build, so it has no phase and no hold.
void kaSessionLocal::SetRetainedLoadingPhase(int, const char *) {}
void kaSessionLocal::ClearRetainedLoadingHold() {}

kaUserInterface *kaSessionLocal::SelectRetainedLoadingGui(kaUserInterface *legacyGui, bool) {
	return legacyGui;
}

bool kaSessionLocal::BeginRetainedLoadingHold() {
	return false;
}

void kaSessionLocal::FadeRetainedLoadingHold(const char *) {}
void kaSessionLocal::UpdateRetainedLoadingHold() {}

void kaSessionLocal::PublishRetainedLoadingCount() {}
void kaSessionLocal::PublishRetainedLoadingTip(bool) {}
void kaSessionLocal::PublishRetainedLoadingIcon(int, const char *) {}
void kaSessionLocal::ClearRetainedLoadingRoster() {}
void kaSessionLocal::NoteRetainedLoadingPlayer(const kaDict &) {}
void kaSessionLocal::NoteRetainedLoadingConnecting(int) {}
void kaSessionLocal::PublishRetainedLoadingServer(const kaDict &) {}

kaStr Session_RetainedPlayerText(const char *text, int, int) { return text != nullptr ? text : ""; }
