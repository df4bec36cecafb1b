// The session's demo and retained-page operations as far as this build has them. The dedicated
// server refuses what it cannot do; the client answers with the least form until its demos exist.

#include <string>

#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "engine/session/SessionLocal.h"
#include "ui/retained/PlayerSetupRequest.h"

namespace {

// Prints the server's refusal, or the client's note that the feature is not built yet.
void Refuse(const char *serverLine, const char *clientFeature) {
	// The role is asked at each call, and exactly one of the two texts is printed. They differ in
	// shape: serverLine is a whole line that brings its own newline, while clientFeature is a bare
	// name that the client branch completes.
	if (Com_IsDedicatedServer()) {
		// Printed through "%s" so that a percent sign in the text is not taken for a conversion.
		common->Printf("%s", serverLine);
	} else {
		// With "restartLevel" this prints "restartLevel: not available in this build" and ends the
		// line.
		common->Printf("%s: not available in this build\n", clientFeature);
	}
}

} // namespace

// Always reports failure and writes nothing, so a caller must not count on a save existing after
// this call.
bool kaSessionLocal::SaveForSuspension() {
	return false;
}

/*
==============================================================
	Map commands and loading
==============================================================
*/

bool kaSessionLocal::RestartLevelAtSkill(int) {
	// The skill argument is unnamed because no value changes the outcome: nothing is range-checked
	// and no level is touched before the refusal.
	Refuse("Dedicated servers cannot restart single-player levels.\n", "restartLevel");
	// Server and client both end here, so the printed line is the only thing that tells the two
	// refusals apart.
	return false;
}

/*
==============================================================
	Retained pages: none is ever shown, so every "available",
	"open" and "handle" answer is no and shared code never
	reaches a page.
==============================================================
*/

void kaSessionLocal::PublishRetainedPauseState(kaUserInterface *) {}

bool kaSessionLocal::PublishRetainedPlayerSetup(kaUserInterface *) {
	return false;
}

bool kaSessionLocal::OpenRetainedPlayerSetup(kaUserInterface *) {
	return false;
}

// The two floats are not read, so any stick position gets the same answer and no page state
// changes.
bool kaSessionLocal::RetainedDetailStick(kaUserInterface *, float, float) {
	return false;
}

bool kaSessionLocal::TurnRetainedPlayerSetup(kaUserInterface *, float, float) {
	return false;
}

// Nothing applies a proposal yet; one that does not decode is still said.
void kaSessionLocal::HandleRetainedPlayerSetupRequest(kaUserInterface *, const char *payload) {
	// Filled by the decoder and dropped on return; only whether decoding succeeded matters here.
	velmor::ui::PlayerSetupRequest request;
	std::string error;
	// A null payload is swapped for an empty string, so the decoder is never handed a null pointer
	// and decides for itself what an empty proposal means.
	if (!velmor::ui::DecodePlayerSetupRequest(payload != nullptr ? payload : "", request, error)) {
		// The error goes through "%s" because it could contain a percent sign, which must not act
		// as a format.
		common->Warning("retained UI: %s", error.c_str());
	}
}

bool kaSessionLocal::OpenSystemSettings() {
	return false;
}

bool kaSessionLocal::ReturnSystemSettings() {
	return false;
}

// Has nothing to release, as OpenSystemSettings never opens anything; it may be called without an
// open before it.
void kaSessionLocal::CloseSystemSettings() {}

bool kaSessionLocal::RetainedAudioAvailable() {
	return false;
}

bool kaSessionLocal::OpenRetainedAudio() {
	return false;
}

void kaSessionLocal::PublishRetainedAudio(kaUserInterface *) {}
void kaSessionLocal::HandleRetainedAudioRequest(kaUserInterface *, const char *) {}

bool kaSessionLocal::RetainedGameAvailable() {
	return false;
}

bool kaSessionLocal::OpenRetainedGame() {
	return false;
}

void kaSessionLocal::HandleRetainedGameRequest(kaUserInterface *, const char *) {}

bool kaSessionLocal::RetainedControlsAvailable() {
	return false;
}

bool kaSessionLocal::OpenRetainedControls() {
	return false;
}

// The event is not dereferenced, so nothing here depends on its type or on the pointer being set.
bool kaSessionLocal::RetainedControlsKey(const sysEvent_s *) {
	return false;
}

void kaSessionLocal::PublishRetainedControls(kaUserInterface *) {}
void kaSessionLocal::HandleRetainedControlsRequest(kaUserInterface *, const char *) {}

// The pointer passed by reference is left as it was: a caller must use the returned null and not
// expect its own variable to be filled or cleared.
kaUserInterface *kaSessionLocal::RetainedHomeDocument(kaUserInterface *&, const char *) {
	return nullptr;
}

void kaSessionLocal::UpdateRetainedHome() {}
void kaSessionLocal::BeginRetainedSubpage(kaUserInterface *, bool, int) {}
void kaSessionLocal::UpdateRetainedSubpage() {}
void kaSessionLocal::PresentRetainedSubpage(bool, int) {}

bool kaSessionLocal::RetainedSubpageEvent(const sysEvent_s *) {
	return false;
}

// Unlike the other request handlers here, this one looks at its text. A player setup proposal goes
// on to HandleRetainedPlayerSetupRequest, which decodes it and warns on failure; any other request
// is ignored without a message.
void kaSessionLocal::HandleRetainedSessionRequest(kaUserInterface *page, const char *request) {
	// sizeof counts the terminating zero, hence the minus one: a prefix "abc" would give 4 - 1 =
	// 3. This holds only while the constant is a char array; for a pointer, sizeof would give the
	// pointer's size.
	const size_t prefix = sizeof(velmor::ui::PlayerSetupRequestPrefix) - 1;
	// Null is tested first because the comparison reads the text. Only the prefix's length is
	// compared, ignoring case, so whatever follows it still matches; 0 means equal.
	if (request != nullptr && kaStr::Icmpn(request, velmor::ui::PlayerSetupRequestPrefix, static_cast<int>(prefix)) == 0) {
		// Points into the same string just past the prefix, without a copy. A request that is the
		// prefix alone yields an empty payload, not null.
		HandleRetainedPlayerSetupRequest(page, request + prefix);
	}
}

bool kaSessionLocal::BeginRetainedPage(const char *) {
	return false;
}

void kaSessionLocal::UpdateRetainedPage() {}
void kaSessionLocal::ReturnRetainedPage() {}
void kaSessionLocal::ReturnRetainedSinglePlayerHome() {}
void kaSessionLocal::DrawRetainedPageHome(int) {}

// False comes without any look at the stored saves, and BuildRetainedSaveList likewise adds no
// rows.
bool kaSessionLocal::RefreshRetainedSaveList() {
	return false;
}

void kaSessionLocal::BuildRetainedSaveList(kaUserInterface *, int) {}

bool kaSessionLocal::RetainedSaveGame() {
	return false;
}

void kaSessionLocal::PublishRetainedLoadPage(kaUserInterface *) {}
void kaSessionLocal::PublishRetainedLoadRows(kaUserInterface *) {}
void kaSessionLocal::PublishRetainedLoadSave(kaUserInterface *, const char *) {}
void kaSessionLocal::HandleRetainedLoadRequest(kaUserInterface *, const char *) {}
void kaSessionLocal::PublishRetainedSavePage(kaUserInterface *) {}
void kaSessionLocal::PublishRetainedSaveSelection(kaUserInterface *, bool) {}
void kaSessionLocal::HandleRetainedSaveRequest(kaUserInterface *, const char *) {}
void kaSessionLocal::HandleRetainedRestartRequest(kaUserInterface *, const char *) {}
void kaSessionLocal::PublishRetainedCredits(kaUserInterface *) {}

kaUserInterface *kaSessionLocal::RetainedMultiplayerPage() {
	return nullptr;
}

bool kaSessionLocal::OpenRetainedMultiplayerPage(const char *) {
	return false;
}

void kaSessionLocal::HandleRetainedMultiplayerPageRequest(kaUserInterface *, const char *) {}
void kaSessionLocal::UpdateRetainedMultiplayerPage() {}

kaUserInterface *kaSessionLocal::RetainedSettingsPage() {
	return nullptr;
}

bool kaSessionLocal::OpenRetainedSettingsPage(const char *) {
	return false;
}

void kaSessionLocal::HandleRetainedSettingsPageRequest(kaUserInterface *, const char *) {}
void kaSessionLocal::UpdateRetainedSettingsPage() {}

kaUserInterface *kaSessionLocal::RetainedCreateServerPage() {
	return nullptr;
}

// Returns nothing, so a caller learns the outcome only from RetainedCreateServerPage, which stays
// null after this call. Join game and demos follow the same pattern.
void kaSessionLocal::OpenRetainedCreateServer() {}
void kaSessionLocal::PublishRetainedCreateServer(kaUserInterface *) {}
void kaSessionLocal::PublishRetainedCreateMaps(kaUserInterface *) {}
void kaSessionLocal::PublishRetainedCreateBans(kaUserInterface *) {}
void kaSessionLocal::HandleRetainedCreateServerRequest(kaUserInterface *, const char *) {}

kaUserInterface *kaSessionLocal::RetainedJoinGamePage() {
	return nullptr;
}

void kaSessionLocal::OpenRetainedJoinGame() {}
void kaSessionLocal::UpdateBrowserTooltip() {}
void kaSessionLocal::PublishRetainedJoinGame(kaUserInterface *) {}
void kaSessionLocal::UpdateRetainedJoinGame() {}
void kaSessionLocal::UpdateRetainedNotices() {}
void kaSessionLocal::HandleRetainedNoticeAction(kaUserInterface *, int) {}
void kaSessionLocal::PublishRetainedJoinDetail(kaUserInterface *) {}
void kaSessionLocal::HandleRetainedJoinGameRequest(kaUserInterface *, const char *) {}
void kaSessionLocal::PublishRetainedMods(kaUserInterface *) {}
void kaSessionLocal::SelectRetainedMod(kaUserInterface *, int) {}

kaUserInterface *kaSessionLocal::RetainedDemosPage() {
	return nullptr;
}

void kaSessionLocal::OpenRetainedDemos() {}
void kaSessionLocal::PublishRetainedDemosPage(kaUserInterface *) {}
void kaSessionLocal::PublishRetainedDemoRows(kaUserInterface *) {}
void kaSessionLocal::PublishRetainedDemoSelection(kaUserInterface *) {}
void kaSessionLocal::HandleRetainedDemosRequest(kaUserInterface *, const char *) {}
void kaSessionLocal::UpdateRetainedMultiplayer() {}
void kaSessionLocal::HandleRetainedMultiplayerRequest(kaUserInterface *, const char *) {}
// Begin and end keep no state, so their calls need not be paired, and the flag has no effect in
// either.
void kaSessionLocal::BeginRetainedSummaryChat(bool) {}
void kaSessionLocal::EndRetainedSummaryChat(bool) {}
void kaSessionLocal::PublishRetainedSummaryChat() {}

bool kaSessionLocal::RetainedSummaryChatEvent(const sysEvent_s *) {
	return false;
}
