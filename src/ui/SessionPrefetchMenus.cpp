// What the level prefetch asks of the retained host and the menus, in its least form.

#include "ui/SessionPrefetchMenus.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/Dict.h"

// The reference is to the static pointer itself, so one accessor both reads the host and installs
// one by assignment. Nothing here deletes the host; whoever sets it keeps ownership.
kaRetainedPrefetchHost *&UI_RetainedPrefetchHost() {
	static kaRetainedPrefetchHost *host = nullptr;
	return host;
}

void UI_RetainedPrefetchDocuments(const char *const *paths, int count) {
	if (UI_RetainedPrefetchHost() != nullptr) {
		// A null list or a negative count reaches the host as count 0, so (nullptr, 5) arrives as
		// (nullptr, 0).
		UI_RetainedPrefetchHost()->PrefetchDocuments(paths, paths != nullptr && count > 0 ? count : 0);
	}
}

void UI_RetainedPrefetchGameplayDocuments(bool multiplayer) {
	if (UI_RetainedPrefetchHost() != nullptr) {
		UI_RetainedPrefetchHost()->PrefetchGameplayDocuments(multiplayer);
	}
}

void UI_RetainedSettleGameplayDocuments(bool multiplayer) {
	if (UI_RetainedPrefetchHost() != nullptr) {
		UI_RetainedPrefetchHost()->SettleGameplayDocuments(multiplayer);
	}
}

void UI_RetainedPrecacheImage(const char *path) {
	if (path != nullptr && UI_RetainedPrefetchHost() != nullptr) {
		UI_RetainedPrefetchHost()->PrecacheImage(path);
	}
}

namespace {

// The text belongs to the dictionary's pair and must not outlive it; a missing key gives "", never
// null.
const char *DictText(const kaDict &dict, const char *key) {
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : "";
}

} // namespace

bool Session_MultiplayerMapLoad(const kaDict &serverInfo) {
	// The map is tested first and wins over any game type. The prefix ignores case: "MP/x"
	// matches, "game/mp/x" does not.
	if (kaStr::Icmpn(DictText(serverInfo, "si_map"), "mp/", 3) == 0) {
		return true;
	}
	kaStr gameType = DictText(serverInfo, "si_gameType");
	// The cvar only fills a gap: a type in the dictionary is used even when the cvar differs.
	if (gameType.IsEmpty() && cvarSystem != nullptr) {
		gameType = cvarSystem->GetCVarString("si_gameType");
	}
	return !gameType.IsEmpty() && gameType.Icmp("singleplayer") != 0;
}

NewestSaveTimeQuery &Session_NewestSaveTimeQuery() {
	static NewestSaveTimeQuery query = nullptr;
	return query;
}

int64_t Session_NewestSaveTime() {
	// The first parentheses fetch the installed pointer, the second call it.
	return Session_NewestSaveTimeQuery() != nullptr ? Session_NewestSaveTimeQuery()() : 0;
}

PauseShotQuery &Session_PauseShotQuery() {
	static PauseShotQuery query = nullptr;
	return query;
}

kaStr kaSessionLocal::RetainedPauseShot(const char *mapPath, const char *entityFilter) {
	if (Session_PauseShotQuery() != nullptr) {
		return Session_PauseShotQuery()(mapPath, entityFilter);
	}
	return "gfx/guis/loadscreens/generic";
}
