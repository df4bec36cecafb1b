// The arena campaign's definition file, its records and cvars, and the helpers the other arena
// files share.

#include "engine/session/ArenaCampaignLocal.h"

// The variables marked CVAR_ARCHIVE carry progress and menu choices over to the next run. Those
// without it describe the live match and begin at their defaults.
kaCVar ui_arenaProgressVersion("ui_arenaProgressVersion", "1", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                                "version of the persisted arena campaign progression data", 0, 999);
// The upper bound is 2^20 - 1, which leaves twenty bits for matches, as many as the tokens 1 to 20
// that ui_arenaActiveMatch accepts.
kaCVar ui_arenaProgress("ui_arenaProgress", "0", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                        "arena campaign completion bit mask", 0, 1048575);
kaCVar ui_arenaBest("ui_arenaBest", "", CVAR_ARCHIVE | CVAR_SYSTEM, "arena campaign best result per match");
kaCVar ui_arenaDifficulty("ui_arenaDifficulty", "3", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                          "arena campaign bot difficulty", 1, 5);
// Tier and match both count from zero: five tiers of four matches make the twenty that the mask
// and the tokens have room for.
kaCVar ui_arenaSelectedTier("ui_arenaSelectedTier", "0", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                            "last selected arena campaign tier", 0, 4);
kaCVar ui_arenaSelectedMatch("ui_arenaSelectedMatch", "0", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                             "last selected arena campaign match", 0, 3);
kaCVar ui_arenaCampaignActive("ui_arenaCampaignActive", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                              "true while a local arena campaign match is active");
// Zero is kept for no match, which is why the range ends at 20 and not 19.
kaCVar ui_arenaActiveMatch("ui_arenaActiveMatch", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                           "one-based token for the active arena campaign match", 0, 20);
kaCVar ui_arenaMatchTitle("ui_arenaMatchTitle", "", CVAR_SYSTEM | CVAR_NOCHEAT,
                          "localization key of the active arena campaign match's title");
kaCVar ui_arenaMatchTier("ui_arenaMatchTier", "", CVAR_SYSTEM | CVAR_NOCHEAT,
                         "localization key of the active arena campaign match's tier");
kaCVar ui_arenaMatchRole("ui_arenaMatchRole", "", CVAR_SYSTEM | CVAR_NOCHEAT,
                         "localization key of the active arena campaign match's place in its tier");
kaCVar ui_arenaMatchGameType("ui_arenaMatchGameType", "", CVAR_SYSTEM | CVAR_NOCHEAT,
                             "localization key of the game type the active arena campaign match presents");
kaCVar ui_arenaMenuOpen("ui_arenaMenuOpen", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT | CVAR_ROM,
                        "true while a menu covers the live arena campaign match, which pauses it");
kaCVar ui_arenaRestartMatch("ui_arenaRestartMatch", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT | CVAR_ROM,
                            "arena campaign match token authorized to restart in place");
kaCVar ui_arenaDecidedResult("ui_arenaDecidedResult", "", CVAR_SYSTEM | CVAR_NOCHEAT | CVAR_ROM,
                             "the live arena campaign match's decided result while its ceremony plays");

// A global object, so its destructor runs at program exit and frees any state still held then.
kaArenaCampaign arenaCampaign;

kaArenaCampaign::~kaArenaCampaign() {
	FreeState();
}

// The campaign owns its state. Deleting null does nothing and the pointer is cleared afterwards,
// so a second call, such as the destructor's, is harmless.
void kaArenaCampaign::FreeState() {
	delete state;
	state = nullptr;
}

bool kaArenaCampaign::LoadCampaign() {
	return false;
}

// The two index outputs are not written, so a caller has to test the returned pointer before
// reading them.
const arenaMatch_t *ArenaMatchForToken(const arenaCampaignState_t *, int, int *, int *) {
	return nullptr;
}
bool ArenaParseBoundedInteger(const char *, int, int, int &) {
	return false;
}
bool ArenaStringIsLocalizationKey(const char *) {
	return false;
}
bool ArenaStringIsSafeToken(const char *, bool, bool) {
	return false;
}
const kaDict *ArenaFindMapDecl(const char *) {
	return nullptr;
}
// The declaration pointer is cleared although the answer is no, so that a caller's old value is
// not taken for a found map. Null is accepted from a caller that does not want it.
bool ArenaMapSupportsMatch(const arenaMatch_t &, const kaDict **decl) {
	if (decl != nullptr) {
		*decl = nullptr;
	}
	return false;
}
// Gives the generic picture without reading the match or the declaration, so the latter may be
// null.
kaStr ArenaLevelshot(const arenaMatch_t &, const kaDict *) {
	return ARENA_GENERIC_LEVELSHOT;
}
const char *ArenaGameTypeStringKey(const char *) {
	return "";
}
const char *ArenaMatchRoleKey(int) {
	return "";
}
const char *ArenaDifficultyStringKey(int) {
	return "";
}
bool ArenaReadText(kaLexer &, kaStr &, const char *) {
	return false;
}
