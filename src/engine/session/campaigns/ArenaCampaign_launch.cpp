// The arena campaign's start-up, frame and shutdown, and the launch of a match on the local server.

#include <cstdint>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "ui/SessionCampaignMenus.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

// Carries an arena match from the menu's start command to a populated local server.
// StartSelectedMatch checks the selection and opens a timed entrance; Frame notices the deadline
// and calls CommitPendingMatch, which marks the match active, has PrepareServer write the match
// rules and then queues the server spawn. PopulateBots needs that server running with the local
// player alone on it, and marks the match live once the roster is in. The steps share the campaign
// state's phase and two cvars, the active flag and the match token. The cvars named here are saved
// before the rules are written and put back by ArenaRestoreSavedCVars.
const char *const ARENA_SAVED_CVARS[] = {
	"net_serverDedicated",
	"net_LANServer",
	"net_serverReloadEngine",
	"si_map",
	"si_mapCycle",
	"si_gameType",
	"si_pure",
	"si_maxPlayers",
	"si_minPlayers",
	"si_privatePlayers",
	"si_fragLimit",
	"si_timeLimit",
	"si_captureLimit",
	"si_scoreLimit",
	"si_roundLimit",
	"si_roundTimeLimit",
	"si_roundWarmupDelay",
	"si_roundEndDelay",
	"g_gameReviewPause",
	"g_matchProfile",
	"si_tourneyLimit",
	"si_useReady",
	"si_warmupReadyPercentage",
	"si_allowVoting",
	"si_isBuyingEnabled",
	"si_dropWeaponsInBuyingModes",
	"si_usePass",
	"si_teamDamage",
	"si_weaponStay",
	"si_mercyLimit",
	"si_overtime",
	"si_suddenDeathRestart",
	"si_suddenDeathRespawnDelay",
	"si_suddenDeathRespawnIncrease",
	"si_suddenDeathRespawnMax",
	"si_forfeit",
	"si_warmup",
	"si_warmupWeapons",
	"si_warmupScoring",
	"si_countDown",
	"si_teamSizeMin",
	"si_teamForcePresent",
	"si_autoShuffle",
	"si_shuffle",
	"si_autobalance",
	"si_spectators",
	"si_fps",
	"ui_autoJoin",
	"ui_joined",
	"ui_ready",
	"ui_spectate",
	"ui_team",
	"bot_enable",
	"bot_minPlayers",
	"bot_characters",
	"bot_skillVariance",
};
// Counted from the array, so a name added above is saved without a second edit. A cvar newly
// written by PrepareServer needs an entry there if its old value is to come back.
const int ARENA_SAVED_CVAR_COUNT = static_cast<int>(sizeof(ARENA_SAVED_CVARS) / sizeof(ARENA_SAVED_CVARS[0]));

namespace {

// Null means the platform's millisecond clock.
int (*arenaClock)() = nullptr;

bool ActiveModuleIsMultiplayer() {
	return kaStr::Icmp(cvarSystem->GetCVarString("com_activeGameModule"), "game_mp") == 0;
}

// Server-info cvars go with the spawn's server dictionary even when no game module declared them.
void SetLaunchCVar(const char *name, const char *value) {
	// Only the first three characters count, without regard to case: si_map gets the server-info
	// flag, net_LANServer and bot_enable get none.
	const int flags = kaStr::Icmpn(name, "si_", 3) == 0 ? static_cast<int>(CVAR_SERVERINFO) : 0;
	cvarSystem->SetCVarString(name, value, flags);
}

void SetLaunchCVar(const char *name, int value) {
	SetLaunchCVar(name, va("%d", value));
}

bool IsArenaForeground(const arenaCampaignState_t *state) {
	kaUserInterface *foreground = sessLocal.foregroundGui;
	// Tested first because the retained page may be null as well, and two nulls would compare
	// equal below.
	if (foreground == nullptr) {
		return false;
	}
	if (state != nullptr && foreground == state->gui) {
		return true;
	}
	return foreground == sessLocal.RetainedArenaPage();
}

bool ReadPresentationZero(const kaUserInterface *gui, const char *name) {
	kaStr value;
	// A value the menu does not provide is not a zero, so Frame does not take such a menu for a
	// closed one.
	if (!gui->GetPresentationValue(name, value)) {
		return false;
	}
	return atoi(value.c_str()) == 0;
}

} // namespace

// The entrance deadline is both set and tested through this function, so a replaced clock governs
// the whole entrance.
int ArenaNow() {
	return arenaClock != nullptr ? arenaClock() : Sys_Milliseconds();
}

// Null goes back to the platform clock. A change during an entrance leaves the deadline in the old
// clock's time, so switch clocks outside one.
void Arena_OverrideClock(int (*milliseconds)()) {
	arenaClock = milliseconds;
}

// Can run again after Shutdown: the state object is reused, while the GUI pointer, the campaign
// data and the commands are set up afresh. On a dedicated server it returns before allocating, so
// the other methods have to accept a null state.
void kaArenaCampaign::Init() {
	if (Com_IsDedicatedServer()) {
		return;
	}
	if (state == nullptr) {
		state = new arenaCampaignState_t;
	}
	state->gui = UI_FindShippedGui(ARENA_MENU_GUI);
	state->returnGui = nullptr;

	LoadCampaign();

	if (state->loaded && sessLocal.RetainedArenaPage() != nullptr) {
		for (int t = 0; t < state->tiers.Num(); t++) {
			const arenaTier_t &tier = state->tiers[t];
			for (int m = 0; m < tier.matches.Num(); m++) {
				const arenaMatch_t &match = tier.matches[m];
				const kaStr shot = ArenaLevelshot(match, ArenaFindMapDecl(match.map.c_str()));
				sessLocal.QueueRetainedLevelshot(shot.c_str(), true);
			}
		}
	}

	// The module switch that carried the match has happened.
	if (state->moduleSwitchPending && ActiveModuleIsMultiplayer()) {
		// Stays set until the new module is running, because Shutdown reads it to tell a switch
		// that carries the match from a real exit.
		state->moduleSwitchPending = false;
	}

	// The flag keeps a repeated Init from adding the commands twice. It stays false while
	// cmdSystem is null, so a later Init can still add them.
	if (!state->commandsRegistered && cmdSystem != nullptr) {
		cmdSystem->AddCommand("arenaCampaignFinish", ArenaCampaign_Finish_f, CMD_FL_SYSTEM,
		                      "internal - completes a reported arena campaign match");
		cmdSystem->AddCommand("arenaCampaignRestart", ArenaCampaign_Restart_f, CMD_FL_SYSTEM,
		                      "restarts the live arena campaign match from its introduction; nothing is recorded");
		state->commandsRegistered = true;
	}
}

// Drops the GUI pointers, the tiers and the commands but keeps the state object, so the phase and
// the saved cvars survive into the next Init when a match is carried across a module switch.
void kaArenaCampaign::Shutdown() {
	if (state == nullptr) {
		return;
	}
	// The engine reloading into the multiplayer module to host this very match must not end it.
	const bool carriedBySwitch = ArenaMatchIsActive() && state->moduleSwitchPending &&
	                             kaStr::Icmp(cvarSystem->GetCVarString("com_nextGameModule"), "game_mp") == 0;
	// Skipping the abort takes a live match, a switch that PrepareServer foresaw and game_mp as
	// the next module. A switch to another module ends the match.
	if (!carriedBySwitch) {
		AbortMatch();
	}
	if (state->commandsRegistered) {
		if (cmdSystem != nullptr) {
			cmdSystem->RemoveCommand("arenaCampaignFinish");
			cmdSystem->RemoveCommand("arenaCampaignRestart");
		}
		// Cleared even when cmdSystem is already gone, so the next Init registers the commands
		// again.
		state->commandsRegistered = false;
	}
	state->gui = nullptr;
	state->returnGui = nullptr;
	state->tiers.Clear();
	state->loaded = false;
}

// The entrance has no timer of its own: it ends on the first call made at or after
// entranceDeadline.
void kaArenaCampaign::Frame() {
	if (Com_IsDedicatedServer() || state == nullptr) {
		return;
	}

	// Starts out false on each call, so ui_arenaMenuOpen drops back by itself once the match ends
	// or the map stops running.
	bool covered = false;
	if (ArenaMatchIsActive() && state->phase == ARENA_PHASE_LAUNCHED && sessLocal.mapRunning) {
		covered = ArenaMenuCoversMatch();
	}
	ui_arenaMenuOpen.SetBool(covered);

	// The main menu scripted itself closed over the live match: hand over to the game's own menu.
	if (covered && sessLocal.mainMenuGui != nullptr && sessLocal.mainMenuGui == sessLocal.foregroundGui) {
		const kaUserInterface *menu = sessLocal.mainMenuGui;
		if (ReadPresentationZero(menu, "desktop::curr") && ReadPresentationZero(menu, "desktop::active") &&
		    game != nullptr) {
			// The game pointer is tested before this point, so the main menu is not left when no
			// module could supply a replacement. A module without an in-game menu returns null,
			// and then nothing takes its place.
			sessLocal.ExitMenu();
			kaUserInterface *inGame = game->InGameMenuGui();
			if (inGame != nullptr) {
				sessLocal.SetGUI(inGame, nullptr);
			}
		}
	}

	// A finishing match waits here until completionPending is set. The else keeps one call from
	// both completing a match and committing another.
	if (state->phase == ARENA_PHASE_FINISHING && state->completionPending) {
		FinishPendingCompletion();
	} else if (state->phase == ARENA_PHASE_ENTRANCE && ArenaNow() >= state->entranceDeadline) {
		CommitPendingMatch();
	}
}

// Reports leftovers as well as a live match. The two cvars are tested separately, so an active
// flag without a token, or a token without the flag, counts too.
bool kaArenaCampaign::NeedsCleanup() const {
	if (ui_arenaCampaignActive.GetBool() || ui_arenaActiveMatch.GetInteger() != 0) {
		return true;
	}
	return state != nullptr &&
	       (state->savedCVarsPresent || state->entranceToken != 0 || state->phase == ARENA_PHASE_ENTRANCE);
}

// Returns true and changes nothing when no campaign match is involved. False means the launch
// state did not hold together and has been aborted, so the caller must not spawn a server.
bool kaArenaCampaign::PrepareServer() {
	if (!NeedsCleanup()) {
		return true;
	}
	// Something is left over but no valid match backs it, for example an active flag with token 0.
	// Going on would replace the server settings for a match that cannot be identified.
	if (state == nullptr || !ArenaMatchIsActive()) {
		common->Warning("arena campaign: refusing an incomplete match launch state");
		AbortMatch();
		return false;
	}
	const int token = ui_arenaActiveMatch.GetInteger();
	int tierIndex = 0;
	int matchIndex = 0;
	const arenaMatch_t *match = ArenaMatchForToken(state, token, &tierIndex, &matchIndex);
	if (match == nullptr) {
		common->Warning("arena campaign: active match token %d has no campaign entry", token);
		AbortMatch();
		return false;
	}

	ui_arenaMatchTitle.SetString(match->name.c_str());
	ui_arenaMatchTier.SetString(state->tiers[tierIndex].name.c_str());
	ui_arenaMatchRole.SetString(ArenaMatchRoleKey(matchIndex));
	ui_arenaMatchGameType.SetString(ArenaGameTypeStringKey(match->gameType.c_str()));

	// CommitPendingMatch arrives with the phase already launched; this covers a call that finds
	// the cvars active and the phase still idle.
	if (state->phase == ARENA_PHASE_IDLE) {
		state->phase = ARENA_PHASE_LAUNCHED;
	}
	// Recorded before the spawn, because hosting from the single-player module means an engine
	// reload that Shutdown must not mistake for an exit.
	state->moduleSwitchPending = !ActiveModuleIsMultiplayer();
	// Has to come before the first SetLaunchCVar, or the match's values would be saved as the
	// player's. After CommitPendingMatch it finds each name already recorded and changes nothing.
	ArenaSaveCurrentCVars(state);

	SetLaunchCVar("g_matchProfile", "casual");
	// The game rereads its match profile only when it sees the mark, and the value may be unchanged.
	if (kaCVar *profile = cvarSystem->Find("g_matchProfile")) {
		profile->SetModified();
	}
	SetLaunchCVar("net_serverDedicated", 0);
	SetLaunchCVar("net_LANServer", 1);
	SetLaunchCVar("net_serverReloadEngine", 0);
	SetLaunchCVar("si_map", match->map.c_str());
	SetLaunchCVar("si_mapCycle", "");
	// A duel is hosted as DM, other types pass unchanged. The player cap below comes from the
	// roster: one bot gives si_maxPlayers 2.
	SetLaunchCVar("si_gameType", match->gameType.Icmp("Duel") == 0 ? "DM" : match->gameType.c_str());
	SetLaunchCVar("si_pure", 0);
	SetLaunchCVar("si_maxPlayers", match->bots.Num() + 1);
	SetLaunchCVar("si_minPlayers", 2);
	SetLaunchCVar("si_privatePlayers", 0);
	SetLaunchCVar("si_fragLimit", match->fragLimit);
	SetLaunchCVar("si_timeLimit", match->timeLimit);
	// The definition's one score limit feeds both the capture and the score cvar.
	SetLaunchCVar("si_captureLimit", match->scoreLimit);
	SetLaunchCVar("si_scoreLimit", match->scoreLimit);
	SetLaunchCVar("si_roundLimit", match->roundLimit);
	SetLaunchCVar("si_roundTimeLimit", 120);
	SetLaunchCVar("si_roundWarmupDelay", 4);
	SetLaunchCVar("si_roundEndDelay", 3);
	SetLaunchCVar("g_gameReviewPause", 60);
	SetLaunchCVar("si_tourneyLimit", 1);
	SetLaunchCVar("si_useReady", 0);
	SetLaunchCVar("si_warmupReadyPercentage", 0);
	SetLaunchCVar("si_allowVoting", 0);
	SetLaunchCVar("si_isBuyingEnabled", 0);
	SetLaunchCVar("si_dropWeaponsInBuyingModes", 0);
	SetLaunchCVar("si_usePass", 0);
	SetLaunchCVar("si_teamDamage", 0);
	SetLaunchCVar("si_weaponStay", 0);
	SetLaunchCVar("si_mercyLimit", 0);
	SetLaunchCVar("si_overtime", 120);
	SetLaunchCVar("si_suddenDeathRestart", 1);
	SetLaunchCVar("si_suddenDeathRespawnDelay", 3);
	SetLaunchCVar("si_suddenDeathRespawnIncrease", 1);
	SetLaunchCVar("si_suddenDeathRespawnMax", 10);
	SetLaunchCVar("si_forfeit", 1);
	SetLaunchCVar("si_warmup", 1);
	SetLaunchCVar("si_warmupWeapons", 1);
	SetLaunchCVar("si_warmupScoring", 0);
	SetLaunchCVar("si_countDown", 4);
	SetLaunchCVar("si_teamSizeMin", 1);
	SetLaunchCVar("si_teamForcePresent", 1);
	SetLaunchCVar("si_autoShuffle", 0);
	SetLaunchCVar("si_shuffle", 0);
	SetLaunchCVar("si_autobalance", 1);
	SetLaunchCVar("si_spectators", 0);
	SetLaunchCVar("si_fps", 60);
	SetLaunchCVar("ui_autoJoin", 1);
	SetLaunchCVar("ui_joined", 1);
	SetLaunchCVar("ui_ready", "Ready");
	SetLaunchCVar("ui_spectate", "Play");
	SetLaunchCVar("ui_team", "Marine");
	SetLaunchCVar("bot_enable", 1);
	SetLaunchCVar("bot_minPlayers", 0);
	SetLaunchCVar("bot_characters", 1);
	SetLaunchCVar("bot_skillVariance", "0.0");
	// The si_ prefix puts the match token into the server info along with the rules.
	SetLaunchCVar("si_arenaCampaign", token);
	return true;
}

// Does nothing once matchLive is set, so a repeated call cannot add the roster twice. A failed
// check ends the launch through ReturnToBrowserAfterStartFailure rather than leaving a match with
// too few bots.
void kaArenaCampaign::PopulateBots() {
	if (state == nullptr || !ArenaMatchIsActive() || state->matchLive) {
		return;
	}
	const int token = ui_arenaActiveMatch.GetInteger();
	if (!ActiveModuleIsMultiplayer() || !kaAsyncNetwork::server.IsActive()) {
		common->Warning("arena campaign: could not populate match %d (module='%s', server=%d)", token,
		                cvarSystem->GetCVarString("com_activeGameModule"),
		                kaAsyncNetwork::server.IsActive() ? 1 : 0);
		ReturnToBrowserAfterStartFailure(ARENA_FAIL_START);
		return;
	}
	const arenaMatch_t *match = ArenaMatchForToken(state, token);
	if (match == nullptr) {
		common->Warning("arena campaign: active match token %d disappeared before bot population", token);
		ReturnToBrowserAfterStartFailure(ARENA_FAIL_START);
		return;
	}
	const int players = kaAsyncNetwork::server.GetNumClients();
	// The final check compares the client count with the roster plus one, so a bot or second
	// player already present would throw it off.
	if (players != 1) {
		common->Warning("arena campaign: expected one local player before bot population, found %d", players);
		ReturnToBrowserAfterStartFailure(ARENA_FAIL_START);
		return;
	}

	const int difficulty = ui_arenaDifficulty.GetInteger();
	// Copied: "addbot" runs game code that could reach back into the campaign.
	const kaList<arenaBot_t> bots = match->bots;
	const int authored = bots.Num();
	int added = 0;
	for (int i = 0; i < authored; i++) {
		const int before = kaAsyncNetwork::server.GetNumClients();
		const int skill = ArenaBotSkill(match->baseSkill, difficulty, bots[i].skillOffset);
		// Must run at once: success is judged by the client count read right after it, and a
		// command still waiting in the buffer would look like a failure.
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, va("addbot \"%s\" %d exact\n", bots[i].name.c_str(), skill));
		if (kaAsyncNetwork::server.GetNumClients() != before + 1) {
			// With three authored bots and the second refused, added stays at 1 and the warning
			// reports 1 of 3.
			break;
		}
		added++;
	}

	// The total is checked besides the tally, which catches a client that joined or left along the
	// way. Three bots need four clients.
	if (added == authored && kaAsyncNetwork::server.GetNumClients() == authored + 1) {
		state->matchLive = true;
		// Kept with the match, since ui_arenaDifficulty can be stepped from the menu afterwards.
		state->launchDifficulty = difficulty;
		common->Printf("arena campaign: populated match %d with %d bots at difficulty %d\n", token, authored,
		               difficulty);
		return;
	}
	common->Warning("arena campaign: match %d added only %d of %d authored bots", token, added, authored);
	ReturnToBrowserAfterStartFailure(ARENA_FAIL_BOTS);
}

bool kaArenaCampaign::IsActive() const {
	return ArenaMatchIsActive();
}

bool kaArenaCampaign::IsEntering() const {
	return state != nullptr && state->phase == ARENA_PHASE_ENTRANCE;
}

// Starts only from the idle phase with no report open, so a second start command during an
// entrance does nothing. The match is not active yet when this returns; CommitPendingMatch does
// that later.
void kaArenaCampaign::StartSelectedMatch() {
	if (state == nullptr || !state->loaded || state->resultKind != ARENA_RESULT_NONE ||
	    state->phase != ARENA_PHASE_IDLE) {
		return;
	}
	ArenaResolveSelection(state);
	const int tier = ui_arenaSelectedTier.GetInteger();
	const int matchIndex = ui_arenaSelectedMatch.GetInteger();
	if (tier < 0 || tier >= ARENA_TIER_COUNT || matchIndex < 0 || matchIndex >= ARENA_MATCHES_PER_TIER ||
	    !ArenaMatchUnlocked(ui_arenaProgress.GetInteger(), tier, matchIndex)) {
		return;
	}
	// Tokens count from 1, which leaves 0 for no match: tier 0, match 0 gives 1, and tier 1, match
	// 0 gives ARENA_MATCHES_PER_TIER + 1.
	const int token = ARENA_MATCHES_PER_TIER * tier + matchIndex + 1;
	const arenaMatch_t *match = ArenaMatchForToken(state, token);
	if (match == nullptr) {
		return;
	}
	if (!ArenaMapSupportsMatch(*match, nullptr)) {
		UpdateGui();
		return;
	}

	// Done before the new state is written, so the abort applies to the old match and not to the
	// entrance set up below.
	if (NeedsCleanup() || kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive()) {
		AbortMatch();
		sessLocal.Stop();
	}

	ArenaClearResultMetadata(state);
	state->resetConfirm = false;
	state->completionPending = false;
	state->matchLive = false;
	state->entranceToken = token;
	state->phase = ARENA_PHASE_ENTRANCE;
	state->entranceDeadline = ArenaNow() + ARENA_ENTRANCE_MSEC;
	common->Printf("arena campaign: presenting entrance for match %d (%d ms)\n", token, ARENA_ENTRANCE_MSEC);
	UpdateGui();
	// Sent after UpdateGui, so the page already holds the entrance phase and duration. With
	// another GUI in front the event is skipped, yet the entrance still runs out on time.
	if (IsArenaForeground(state)) {
		sessLocal.foregroundGui->HandleNamedEvent("arenaMatchLaunch");
	}
}

// Repeats the unlock and map checks of StartSelectedMatch, because cvars can change while the
// entrance plays.
void kaArenaCampaign::CommitPendingMatch() {
	if (state == nullptr || state->phase != ARENA_PHASE_ENTRANCE) {
		return;
	}
	const int token = state->entranceToken;
	int tier = 0;
	int matchIndex = 0;
	const arenaMatch_t *match = ArenaMatchForToken(state, token, &tier, &matchIndex);
	if (match == nullptr || !ArenaMatchUnlocked(ui_arenaProgress.GetInteger(), tier, matchIndex) ||
	    !ArenaMapSupportsMatch(*match, nullptr)) {
		common->Warning("arena campaign: entrance could not commit match token %d", token);
		AbortMatch();
		OpenBrowser();
		return;
	}

	state->phase = ARENA_PHASE_LAUNCHED;
	state->entranceDeadline = 0;
	state->entranceToken = 0;
	ArenaSaveCurrentCVars(state);
	ui_arenaCampaignActive.SetBool(true);
	ui_arenaActiveMatch.SetInteger(token);

	// Kept before the preparation: a refusal aborts, which may change the definition's records.
	const kaStr map = match->map;
	// PrepareServer has already aborted when it refuses, so only the GUI is left to refresh.
	if (!PrepareServer()) {
		UpdateGui();
		return;
	}
	common->Printf("arena campaign: entrance complete, launching match %d\n", token);
	sessLocal.ExitMenu();
	// Appended rather than run at once, so this call unwinds before the spawn begins. The quotes
	// keep a map path with spaces in one argument.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, va("spawnServer \"%s\"\n", map.c_str()));
}

// The flag and the token must agree: a set flag with token 0, or with one above ARENA_MATCH_COUNT,
// is not an active match.
bool ArenaMatchIsActive() {
	const int token = ui_arenaActiveMatch.GetInteger();
	return ui_arenaCampaignActive.GetBool() && token >= 1 && token <= ARENA_MATCH_COUNT;
}

// Difficulty 3 leaves the authored skill as it is, each step moves it by one, and the result stays
// within 1 to 5. Base 4, difficulty 5 and offset 1 make 7, cut to 5; base 1, difficulty 1 and
// offset 0 make -1, raised to 1.
int ArenaBotSkill(int baseSkill, int difficulty, int skillOffset) {
	// Wide arithmetic: the inputs come from files and cvars.
	const int64_t skill = static_cast<int64_t>(baseSkill) + difficulty + skillOffset - 3;
	if (skill <= 0) {
		return 1;
	}
	return skill > 5 ? 5 : static_cast<int>(skill);
}

// Sorts each listed cvar into a value to restore or a name to reset, and skips names already in
// either list. The first call therefore keeps the player's values, and a later one, made with
// match values in place, cannot overwrite them.
void ArenaSaveCurrentCVars(arenaCampaignState_t *state) {
	if (state == nullptr) {
		return;
	}
	const bool multiplayer = ActiveModuleIsMultiplayer();
	for (int i = 0; i < ARENA_SAVED_CVAR_COUNT; i++) {
		const char *name = ARENA_SAVED_CVARS[i];
		if (state->savedCVars.FindKey(name) != nullptr) {
			continue;
		}
		bool listed = false;
		for (int r = 0; r < state->resetCVars.Num() && !listed; r++) {
			listed = state->resetCVars[r].Icmp(name) == 0;
		}
		if (listed) {
			continue;
		}
		// The single-player module's purity is not the server's; the match ends on the default.
		const kaCVar *cvar = cvarSystem->Find(name);
		// A cvar that does not exist yet has no value to keep, so it is listed for a reset in case
		// it has been created by the time the match ends.
		if ((!multiplayer && kaStr::Icmp(name, "si_pure") == 0) || cvar == nullptr) {
			state->resetCVars.Append(kaStr(name));
		} else {
			state->savedCVars.Set(name, cvar->GetString());
		}
		// Set for either list, because ArenaRestoreSavedCVars leaves at once without it, even if
		// only resets are due.
		state->savedCVarsPresent = true;
	}
}

void ArenaRestoreSavedCVars(arenaCampaignState_t *state) {
	if (state == nullptr || !state->savedCVarsPresent) {
		return;
	}
	// Taken out first: a cvar's change or a "reset" may run code that saves again.
	const kaDict saved = state->savedCVars;
	const kaList<kaStr> reset = state->resetCVars;
	state->savedCVars.Clear();
	state->resetCVars.Clear();
	state->savedCVarsPresent = false;

	for (int i = 0; i < saved.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = saved.GetKeyVal(i);
		// Cvars that no longer exist are passed over, so restoring does not create them again.
		if (cvarSystem->Find(kv->Key().c_str()) != nullptr) {
			cvarSystem->SetCVarString(kv->Key().c_str(), kv->Value().c_str());
		}
	}
	for (int i = 0; i < reset.Num(); i++) {
		if (cvarSystem->Find(reset[i].c_str()) != nullptr) {
			cmdSystem->BufferCommandText(CMD_EXEC_NOW, va("reset %s\n", reset[i].c_str()));
		}
	}
}

// An open retained view counts whatever GUI is in front. Otherwise a test GUI is looked at before
// the foreground one, and guis/mpmsgmode.gui alone leaves the match uncovered.
bool ArenaMenuCoversMatch() {
	if (UI_RetainedViewOpen()) {
		return true;
	}
	const kaUserInterface *gui = sessLocal.testGui != nullptr ? sessLocal.testGui : sessLocal.foregroundGui;
	return gui != nullptr && kaStr::Icmp(gui->Name(), "guis/mpmsgmode.gui") != 0;
}
