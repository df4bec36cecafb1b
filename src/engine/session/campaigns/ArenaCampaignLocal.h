#pragma once

// The arena campaign's records, cvars and the small functions its parts share.

#include <cstdint>

#include "engine/cvars/CVar.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/containers/List.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"

class kaCmdArgs;
class kaLexer;
class kaUserInterface;

static constexpr int ARENA_TIER_COUNT = 5;
static constexpr int ARENA_MATCHES_PER_TIER = 4;
static constexpr int ARENA_MATCH_COUNT = ARENA_TIER_COUNT * ARENA_MATCHES_PER_TIER;
static constexpr int ARENA_BOSS_MATCH = 3;
static constexpr int ARENA_PROGRESS_MASK = (1 << ARENA_MATCH_COUNT) - 1;
static constexpr int ARENA_ENTRANCE_MSEC = 1250;
static constexpr int ARENA_UNKNOWN_SCORE = -9999;
static constexpr int ARENA_AWARD_MASK = 0x7FF;
static constexpr const char *ARENA_CAMPAIGN_FILE = "arena/velmor_campaign.cfg";
static constexpr const char *ARENA_MENU_GUI = "guis/arena_menu.gui";
static constexpr const char *ARENA_GENERIC_LEVELSHOT = "gfx/guis/loadscreens/generic";

struct arenaBot_t {
	kaStr name;
	int32_t skillOffset = 0;
};

struct arenaMatch_t {
	kaStr name;
	kaStr description;
	kaStr map;
	kaStr gameType;
	int32_t baseSkill = 1;
	int32_t fragLimit = 10;
	int32_t timeLimit = 8;
	int32_t roundLimit = 5;
	int32_t scoreLimit = 5;
	kaList<arenaBot_t> bots{16};
};

struct arenaTier_t {
	kaStr name;
	kaStr description;
	kaList<arenaMatch_t> matches{16}; // index 3 is the boss match
};

// Result kinds (`resultKind`) and failure details (`resultDetail` with kind 3).
enum arenaResultKind_t {
	ARENA_RESULT_NONE = 0,
	ARENA_RESULT_WIN = 1,
	ARENA_RESULT_LOSS = 2,
	ARENA_RESULT_NOT_RECORDED = 3,
	ARENA_RESULT_DRAW = 4
};
enum arenaFailure_t {
	ARENA_FAIL_START = 1,
	ARENA_FAIL_BOTS = 2,
	ARENA_FAIL_NOT_RECORDED = 3,
	ARENA_FAIL_ABORTED = 4,
	ARENA_FAIL_ABANDONED = 5
};
// Phases of a match (`phase`).
enum arenaPhase_t {
	ARENA_PHASE_IDLE = 0,
	ARENA_PHASE_ENTRANCE = 1,
	ARENA_PHASE_LAUNCHED = 2,
	ARENA_PHASE_FINISHING = 3,
	ARENA_PHASE_REPORT = 4
};
// Completion results as the game module reports them.
enum arenaCompletionResult_t {
	ARENA_COMPLETION_LOSS = 0,
	ARENA_COMPLETION_WIN = 1,
	ARENA_COMPLETION_DRAW = 2,
	ARENA_COMPLETION_ABORTED = 3
};

struct arenaCampaignState_t {
	kaUserInterface *gui = nullptr;
	kaUserInterface *returnGui = nullptr;
	kaList<arenaTier_t> tiers{16};
	kaDict savedCVars;
	kaList<kaStr> resetCVars{16};
	int32_t version = 0;
	int32_t view = 0;
	bool loaded = false;
	bool savedCVarsPresent = false;
	bool commandsRegistered = false;
	bool matchLive = false;
	bool moduleSwitchPending = false;
	int32_t phase = ARENA_PHASE_IDLE;
	int32_t entranceDeadline = 0;
	int32_t entranceToken = 0;
	bool completionPending = false;
	int32_t completionToken = 0;
	int32_t completionResult = 0;
	int32_t completionScore = 0;
	int32_t completionOpponentScore = 0;
	int32_t completionAwards = 0;
	int32_t launchDifficulty = 0;
	int32_t resultKind = ARENA_RESULT_NONE;
	int32_t resultDetail = 0;
	int32_t resultScore = 0;
	int32_t resultOpponentScore = 0;
	int32_t resultAwards = 0;
	int32_t resultToken = 0;
	bool advanceSelection = false;
	int32_t previousProgress = 0;
	int32_t resultTier = -1;
	int32_t resultMatch = -1;
	bool newlyCompleted = false;
	bool unlockedBoss = false;
	bool unlockedTier = false;
	bool unlockedCampaign = false;
	bool resultRevealPending = false;
	bool newBest = false;
	bool wipeHeld = false;
	bool resetConfirm = false;
	kaStr unlockText;
	kaStr resultTierName;
	kaStr resultMatchName;
};

struct arenaBestResult_t {
	bool present = false;
	int32_t result = 0; // 0 loss, 1 win, 2 draw
	int32_t score = ARENA_UNKNOWN_SCORE;
	int32_t opponentScore = ARENA_UNKNOWN_SCORE;
	int32_t difficulty = 0;
};

// ---- cvars: the player's settings and progress, then the live match as the game module sees it ----
extern kaCVar ui_arenaProgressVersion;
extern kaCVar ui_arenaProgress;
extern kaCVar ui_arenaBest;
extern kaCVar ui_arenaDifficulty;
extern kaCVar ui_arenaSelectedTier;
extern kaCVar ui_arenaSelectedMatch;
extern kaCVar ui_arenaCampaignActive;
extern kaCVar ui_arenaActiveMatch;
extern kaCVar ui_arenaMatchTitle;
extern kaCVar ui_arenaMatchTier;
extern kaCVar ui_arenaMatchRole;
extern kaCVar ui_arenaMatchGameType;
extern kaCVar ui_arenaMenuOpen;
extern kaCVar ui_arenaRestartMatch;
extern kaCVar ui_arenaDecidedResult;

// ---- definition and shared helpers ----
// Token = 1 + 4 * tier + match; null unless the loaded definition has that match.
const arenaMatch_t *ArenaMatchForToken(const arenaCampaignState_t *state, int token, int *tier = nullptr,
                                       int *match = nullptr);
// Decimal digits, one leading "-" only when min is negative; stops before the magnitude passes the
// bound, so no text can overflow. The value is stored even when it lies outside min..max.
bool ArenaParseBoundedInteger(const char *text, int min, int max, int &out);
bool ArenaStringIsLocalizationKey(const char *text);
bool ArenaStringIsSafeToken(const char *text, bool allowSlash, bool allowSpace);
const kaDict *ArenaFindMapDecl(const char *map);
bool ArenaMapSupportsMatch(const arenaMatch_t &match, const kaDict **decl);
kaStr ArenaLevelshot(const arenaMatch_t &match, const kaDict *decl);
const char *ArenaGameTypeStringKey(const char *gameType);
const char *ArenaMatchRoleKey(int match);
const char *ArenaDifficultyStringKey(int difficulty);
bool ArenaReadText(kaLexer &lexer, kaStr &out, const char *field);

// ---- progress and best results ----
bool ArenaMatchUnlocked(int progress, int tier, int match);
int ArenaPreferredMatch(int progress, int tier);
// The mask restricted to bits 0..19 and walked tier by tier.
int ArenaCanonicalProgress(int progress);
int ArenaCompletedCount(int progress);
void ArenaResolveSelection(arenaCampaignState_t *state);
void ArenaRepairPersistedProgress();
void ArenaRepairPersistedBest();
int ArenaReadBestResults(const char *text, int progress, arenaBestResult_t table[ARENA_MATCH_COUNT]);
kaStr ArenaWriteBestResults(const arenaBestResult_t table[ARENA_MATCH_COUNT]);
bool ArenaBestResultValid(const arenaBestResult_t &entry);
bool ArenaBestResultBeats(const arenaBestResult_t &candidate, const arenaBestResult_t &best);
void ArenaClearResultMetadata(arenaCampaignState_t *state);
// Stores the selection in both selection cvars.
void ArenaSelectMatch(int tier, int match);
void ArenaSetResultMatch(arenaCampaignState_t *state, int token);
// The selection after a dismissed win: the first open match left, from the tier on and wrapping;
// false (selection unchanged) when the campaign is complete.
bool ArenaSelectNextOpenMatch(int progress, int fromTier);

// ---- lifecycle and launch ----
extern const char *const ARENA_SAVED_CVARS[];
extern const int ARENA_SAVED_CVAR_COUNT;
// `ui_arenaCampaignActive` is set and `ui_arenaActiveMatch` holds a token 1..20.
bool ArenaMatchIsActive();
int ArenaBotSkill(int baseSkill, int difficulty, int skillOffset);
void ArenaSaveCurrentCVars(arenaCampaignState_t *state);
void ArenaRestoreSavedCVars(arenaCampaignState_t *state);

// ---- completion ----
struct arenaCompletion_t {
	int token = 0;
	int result = 0;
	int score = 0;
	int opponentScore = 0;
	int awards = 0;
};
// "arenaComplete" token result score opponentScore [awards]; false when malformed.
bool ArenaParseCompletion(const kaCmdArgs &args, arenaCompletion_t &out);
const char *ArenaCompletionResultName(int result);
// Clears the four presentation cvars, `ui_arenaMenuOpen` and `ui_arenaDecidedResult`.
void ArenaClearMatchPresentation();
void ArenaCampaign_Finish_f(const kaCmdArgs &args);
void ArenaCampaign_Restart_f(const kaCmdArgs &args);

// ---- menu ----
bool ArenaResultCanRetry(const arenaCampaignState_t *state);
// A menu covers the live match: the retained view, or the test GUI (else the foreground GUI) when
// it is not the chat input.
bool ArenaMenuCoversMatch();

// The clock the entrance runs on: the platform's milliseconds unless a test scripted it.
int ArenaNow();

// ---- test hooks ----
// Tests put in a scripted clock for the entrance deadline; null puts the platform's back.
void Arena_OverrideClock(int (*milliseconds)());
