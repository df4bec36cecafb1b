// How an arena match ends: completions, decided results, aborts, failures, abandon and restart.

#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "game/Game.h"
#include "lib/text/CmdArgs.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"

namespace {

// Both ways of queueing a completion put this command into the buffer. It reaches
// ArenaCampaign_Finish_f, so the session is torn down when the buffer runs and not inside the call
// that took the result.
const char *const FINISH_COMMAND = "arenaCampaignFinish\n";

bool RendererRunning() {
	return renderSystem != nullptr && renderSystem->IsOpenGLRunning();
}

// The completion names the match that is live right now.
bool CompletionFitsLiveMatch(const arenaCampaignState_t *state, int token) {
	// A token fits only if it equals the active match's cvar and also resolves to a loaded match.
	// With match 7 live, a late result for match 6 fails here even though 6 is a valid token.
	return state->matchLive && token == ui_arenaActiveMatch.GetInteger() &&
	       ArenaMatchForToken(state, token) != nullptr;
}

// What every end of a match clears: the completion, the live flags, the entrance and the two
// cvars that mark the match active.
void EndMatchState(arenaCampaignState_t *state) {
	state->completionPending = false;
	state->completionToken = 0;
	state->completionResult = 0;
	state->completionScore = 0;
	state->completionOpponentScore = 0;
	state->matchLive = false;
	state->launchDifficulty = 0;
	state->entranceDeadline = 0;
	state->entranceToken = 0;
	ui_arenaCampaignActive.SetBool(false);
	ui_arenaActiveMatch.SetInteger(0);
}

} // namespace

// Takes a completion command through three outcomes. A malformed one, or one whose token does not
// fit, ends the active match as not recorded. One that arrives with no active match, or while
// another is pending, is ignored. A fitting one is stored and its finish queued. True is returned
// only for that last case.
bool kaArenaCampaign::QueueCompletion(const kaCmdArgs &args) {
	arenaCompletion_t completion;
	if (!ArenaParseCompletion(args, completion)) {
		common->Warning("arena campaign: rejected malformed completion command");
		QueueFailedCompletionCleanup();
		return false;
	}
	// This test comes before the token check, so a repeated completion cannot replace the first
	// one or trigger the failure cleanup while that one waits to be finished.
	if (state == nullptr || !ArenaMatchIsActive() || state->completionPending) {
		common->DPrintf("arena campaign: ignored completion token %d outside its active match\n", completion.token);
		return false;
	}
	if (CompletionFitsLiveMatch(state, completion.token)) {
		AcceptCompletion(completion.token, completion.result, completion.score, completion.opponentScore,
		                 completion.awards);
		cmdSystem->BufferCommandText(CMD_EXEC_INSERT, FINISH_COMMAND);
		return true;
	}
	common->Warning("arena campaign: result token %d did not match its active transaction", completion.token);
	QueueFailedCompletionCleanup();
	return false;
}

// Records the result but leaves the session running and the browser closed, unlike
// FinishDecidedResult. The pending flag is dropped only after a successful recording; if recording
// fails it stays set, and a later FinishPendingCompletion will try again.
void kaArenaCampaign::RecordDecidedResult() {
	if (!TakeDecidedResult()) {
		return;
	}
	if (RecordPendingCompletion()) {
		state->completionPending = false;
	}
}

// Returns false when there is no result to keep, leaving the match untouched so that the caller
// can end it another way. True means the finish path ran, even if recording was refused and the
// browser shows the match as not recorded.
bool kaArenaCampaign::FinishDecidedResult() {
	if (!TakeDecidedResult()) {
		return false;
	}
	FinishPendingCompletion();
	return true;
}

int kaArenaCampaign::ActiveMatchToken() const {
	return ArenaMatchIsActive() ? ui_arenaActiveMatch.GetInteger() : 0;
}

// Drops the match without recording anything. It neither stops the session nor opens a menu: the
// callers here call sessLocal.Stop() before it and StartMenu() after it. Once it returns the
// active token is 0, so a caller that still needs the token must read it first.
void kaArenaCampaign::AbortMatch() {
	if (state == nullptr) {
		// Left set, the flags would hold back every configuration write for good.
		ui_arenaCampaignActive.SetBool(false);
		ui_arenaActiveMatch.SetInteger(0);
		return;
	}
	if (state->resultKind != ARENA_RESULT_NONE) {
		ArenaClearResultMetadata(state);
	}
	// A wipe may still be held from a finish that did not reach its own clearing step. The flag
	// must fall together with the wipe, since FinishPendingCompletion chooses its way of stopping
	// by it.
	if (state->wipeHeld) {
		sessLocal.ClearWipe();
		state->wipeHeld = false;
	}
	EndMatchState(state);
	state->moduleSwitchPending = false;
	state->phase = ARENA_PHASE_IDLE;
	state->resultRevealPending = false;
	if (cvarSystem->Find("si_arenaCampaign") != nullptr) {
		cvarSystem->SetCVarInteger("si_arenaCampaign", 0);
	}
	ArenaClearMatchPresentation();
	ArenaRestoreSavedCVars(state);
}

// Shows an abandoned match in the browser as a result that was not recorded. It does nothing while
// a match is active, so the match has to be aborted first. A token that resolves to no match
// returns before any earlier result is cleared.
void kaArenaCampaign::ReportAbandoned(int token) {
	if (Com_IsDedicatedServer() || state == nullptr || ArenaMatchIsActive()) {
		return;
	}
	// ArenaMatchForToken refuses every token until the definition is loaded, so the load has to
	// come before the lookup.
	if (!state->loaded) {
		LoadCampaign();
	}
	int tier = 0;
	int match = 0;
	if (ArenaMatchForToken(state, token, &tier, &match) == nullptr) {
		return;
	}
	ArenaClearResultMetadata(state);
	ArenaSetResultMatch(state, token);
	state->resultKind = ARENA_RESULT_NOT_RECORDED;
	state->resultDetail = ARENA_FAIL_ABANDONED;
	state->previousProgress = ui_arenaProgress.GetInteger();
	state->resultRevealPending = true;
	state->phase = ARENA_PHASE_REPORT;
	state->resetConfirm = false;
	ui_arenaSelectedTier.SetInteger(tier);
	ui_arenaSelectedMatch.SetInteger(match);
	common->Printf("arena campaign: match %d abandoned; nothing recorded\n", token);
	OpenBrowser();
}

void kaArenaCampaign::ReportStartFailure() {
	ReturnToBrowserAfterStartFailure(ARENA_FAIL_START);
}

// Stores the result for RecordPendingCompletion to use later; nothing is recorded yet. Moving the
// phase to FINISHING also makes RestartMatch refuse from here on, as it accepts only a LAUNCHED
// match.
void kaArenaCampaign::AcceptCompletion(int token, int result, int score, int opponentScore, int awards) {
	if (state == nullptr) {
		return;
	}
	state->completionPending = true;
	state->completionToken = token;
	state->completionResult = result;
	state->completionScore = score;
	state->completionOpponentScore = opponentScore;
	// Bits outside the award mask are dropped here, whichever path supplied the value.
	state->completionAwards = awards & ARENA_AWARD_MASK;
	state->phase = ARENA_PHASE_FINISHING;
	state->entranceDeadline = 0;
	common->Printf("arena campaign: accepted result token %d (%s, %d-%d)\n", token, ArenaCompletionResultName(result),
	               score, opponentScore);
}

void kaArenaCampaign::QueueFailedCompletionCleanup() {
	if (state == nullptr || !ArenaMatchIsActive() || state->completionPending) {
		return;
	}
	// Token 0 names no match, so recording refuses it and the match ends as not recorded.
	state->completionPending = true;
	state->completionToken = 0;
	state->completionResult = 0;
	state->completionScore = 0;
	state->completionOpponentScore = 0;
	state->phase = ARENA_PHASE_FINISHING;
	state->entranceDeadline = 0;
	cmdSystem->BufferCommandText(CMD_EXEC_INSERT, FINISH_COMMAND);
}

// Makes sure a completion is pending, if one can be had. A completion already queued wins;
// otherwise the text in ui_arenaDecidedResult is turned into one. False means there is nothing to
// record.
bool kaArenaCampaign::TakeDecidedResult() {
	if (state == nullptr || !ArenaMatchIsActive()) {
		return false;
	}
	if (state->completionPending) {
		return true;
	}
	const kaStr decided = ui_arenaDecidedResult.GetString();
	if (decided.IsEmpty()) {
		return false;
	}
	// The cvar holds only the arguments. A value of "7 1 20 15" becomes "arenaComplete 7 1 20 15",
	// five words, and so goes through the same parser and the same bounds as the command.
	kaStr text = "arenaComplete ";
	text += decided;
	kaCmdArgs args;
	// As plain words: a "$" in the value is text, not a cvar to expand.
	args.TokenizeString(text.c_str(), true);
	arenaCompletion_t completion;
	// An aborted result parses correctly but is no decision worth keeping, so it is refused along
	// with malformed text and tokens of another match.
	if (ArenaParseCompletion(args, completion) && completion.result != ARENA_COMPLETION_ABORTED &&
	    CompletionFitsLiveMatch(state, completion.token)) {
		common->Printf("arena campaign: match %d left during its ceremony; keeping its decided result\n",
		               completion.token);
		AcceptCompletion(completion.token, completion.result, completion.score, completion.opponentScore,
		                 completion.awards);
		return true;
	}
	common->Warning("arena campaign: ignored decided result '%s'", decided.c_str());
	return false;
}

// Records the pending result, then takes the player from the match to the browser. EndMatchState
// clears the pending flag, so a second call, such as the buffered command arriving after the frame
// has already finished the match, returns at once.
void kaArenaCampaign::FinishPendingCompletion() {
	if (state == nullptr || !state->completionPending) {
		return;
	}
	if (!RecordPendingCompletion()) {
		ReturnToBrowserAfterStartFailure(ARENA_FAIL_NOT_RECORDED);
		return;
	}

	// This must follow the recording, because it wipes the token, result and scores that were to
	// be recorded.
	EndMatchState(state);
	state->completionAwards = 0;
	state->phase = ARENA_PHASE_REPORT;
	state->resetConfirm = false;

	// The last frame of the match stays on screen, faded, until the browser is up.
	if (sessLocal.mapRunning && RendererRunning()) {
		sessLocal.StartWipe("gfx/wipes/fade", true);
		sessLocal.CompleteWipe();
		state->wipeHeld = true;
	}
	// With no map running or no renderer there is no faded frame to keep, and the session is
	// stopped in the plain way.
	if (state->wipeHeld) {
		sessLocal.StopPreservingWipe();
	} else {
		sessLocal.Stop();
	}

	cvarSystem->SetCVarInteger("si_arenaCampaign", 0);
	ArenaClearMatchPresentation();
	ArenaRestoreSavedCVars(state);

	sessLocal.StartMenu(false);
	if (soundSystem != nullptr) {
		soundSystem->SetMute(false);
	}
	OpenBrowser();

	if (state->wipeHeld) {
		sessLocal.ClearWipe();
		state->wipeHeld = false;
	}
}

// Stops the session, aborts the match and reopens the browser. A nonzero code is shown as a result
// that was not recorded; code 0 leaves no result and an idle phase.
void kaArenaCampaign::ReturnToBrowserAfterStartFailure(int code) {
	if (state == nullptr) {
		return;
	}
	// Read before AbortMatch, which sets the cvar to 0; otherwise the report could not name its
	// match.
	const int token = ui_arenaActiveMatch.GetInteger();
	sessLocal.Stop();
	AbortMatch();
	ArenaClearResultMetadata(state);
	if (code != 0) {
		ArenaSetResultMatch(state, token);
		state->resultKind = ARENA_RESULT_NOT_RECORDED;
	} else {
		state->resultKind = ARENA_RESULT_NONE;
	}
	state->resultDetail = code;
	state->previousProgress = ui_arenaProgress.GetInteger();
	state->resultRevealPending = code != 0;
	state->phase = code != 0 ? ARENA_PHASE_REPORT : ARENA_PHASE_IDLE;
	state->resetConfirm = false;
	sessLocal.StartMenu(false);
	OpenBrowser();
}

// Tries the cheap restart on the running server first and falls back to a full stop and relaunch.
// Only a LAUNCHED match qualifies, so one whose result is already being finished cannot be
// restarted.
void kaArenaCampaign::RestartMatch() {
	if (Com_IsDedicatedServer()) {
		return;
	}
	if (state == nullptr || !ArenaMatchIsActive() || state->phase != ARENA_PHASE_LAUNCHED) {
		common->Printf("arena campaign: no live match to restart\n");
		return;
	}
	const int token = ui_arenaActiveMatch.GetInteger();
	common->Printf("arena campaign: restarting match %d; nothing recorded\n", token);
	if (RestartMatchInPlace(token)) {
		common->Printf("arena campaign: match %d restarted in place\n", token);
		return;
	}

	common->Printf("arena campaign: relaunching match %d\n", token);
	sessLocal.Stop();
	AbortMatch();
	sessLocal.StartMenu(false);
	if (!state->loaded) {
		LoadCampaign();
	}
	OpenBrowser();
	// RetryResult takes no token, so the match is first described as an abandoned result for it to
	// start from. If that result cannot be retried, it is cleared again and reported as a plain
	// abandon.
	ArenaClearResultMetadata(state);
	ArenaSetResultMatch(state, token);
	state->resultKind = ARENA_RESULT_NOT_RECORDED;
	state->resultDetail = ARENA_FAIL_ABANDONED;
	state->previousProgress = ui_arenaProgress.GetInteger();
	state->phase = ARENA_PHASE_REPORT;
	if (ArenaResultCanRetry(state)) {
		RetryResult();
	} else {
		ArenaClearResultMetadata(state);
		ReportAbandoned(token);
	}
}

// Returns false whenever the restart cannot be done on the running server, and RestartMatch then
// relaunches the match. The preconditions are checked before anything is changed.
bool kaArenaCampaign::RestartMatchInPlace(int token) {
	if (Com_IsDedicatedServer()) {
		return false;
	}
	const arenaMatch_t *match = state != nullptr ? ArenaMatchForToken(state, token) : nullptr;
	if (match == nullptr || !state->matchLive || game == nullptr || !sessLocal.mapRunning ||
	    kaStr::Icmp(cvarSystem->GetCVarString("com_activeGameModule"), "game_mp") != 0 ||
	    !kaAsyncNetwork::server.IsActive()) {
		common->Printf("arena campaign: match %d has no running server to restart\n", token);
		return false;
	}
	// The player counts as one client beside the bots: a match with three bots needs exactly four.
	// Any other number means the line-up no longer matches the definition, which a map restart is
	// not relied on to mend.
	const int combatants = match->bots.Num() + 1;
	const int clients = kaAsyncNetwork::server.GetNumClients();
	if (clients != combatants) {
		common->Printf("arena campaign: match %d has %d of its %d combatants; relaunching it\n", token, clients,
		               combatants);
		return false;
	}

	// The game module clears the authorisation when it honours the restart.
	ui_arenaRestartMatch.SetInteger(token);
	// Run immediately and not buffered, because the next line reads the cvar to learn whether the
	// restart was honoured. A value still nonzero means it was refused. The cvar is reset either
	// way so that the permission does not outlast this attempt.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "serverMapRestart\n");
	const int left = ui_arenaRestartMatch.GetInteger();
	ui_arenaRestartMatch.SetInteger(0);
	if (left != 0) {
		return false;
	}

	// A restart chosen from the pause menu leaves that menu on screen, so it is closed through the
	// game's own resume command. The flag that pauses the match is then worked out again from what
	// still covers it.
	const kaUserInterface *gui = sessLocal.testGui != nullptr ? sessLocal.testGui : sessLocal.foregroundGui;
	if (gui != nullptr && kaStr::Icmp(gui->Name(), "guis/arena_pause.gui") == 0 && game != nullptr) {
		const char *answer = game->HandleMenuCommand("arenaPause resume");
		sessLocal.HandleGameMenuReturn(answer != nullptr ? answer : "");
	}
	ui_arenaMenuOpen.SetBool(ArenaMenuCoversMatch());
	return true;
}

// Accepts the command name, token, result and two scores, with an optional sixth word for awards.
// Everything is parsed into a local first, so a failure at any word leaves the caller's value
// untouched.
bool ArenaParseCompletion(const kaCmdArgs &args, arenaCompletion_t &out) {
	const int argc = args.Argc();
	if ((argc != 5 && argc != 6) || kaStr::Icmp(args.Argv(0), "arenaComplete") != 0) {
		return false;
	}
	arenaCompletion_t parsed;
	if (!ArenaParseBoundedInteger(args.Argv(1), 1, ARENA_MATCH_COUNT, parsed.token) ||
	    !ArenaParseBoundedInteger(args.Argv(2), ARENA_COMPLETION_LOSS, ARENA_COMPLETION_ABORTED, parsed.result) ||
	    !ArenaParseBoundedInteger(args.Argv(3), -9999, 9999, parsed.score) ||
	    !ArenaParseBoundedInteger(args.Argv(4), -9999, 9999, parsed.opponentScore)) {
		return false;
	}
	if (argc == 6 && !ArenaParseBoundedInteger(args.Argv(5), 0, ARENA_AWARD_MASK, parsed.awards)) {
		return false;
	}
	out = parsed;
	return true;
}

const char *ArenaCompletionResultName(int result) {
	switch (result) {
	case ARENA_COMPLETION_LOSS:
		return "loss";
	case ARENA_COMPLETION_WIN:
		return "win";
	case ARENA_COMPLETION_DRAW:
		return "draw";
	case ARENA_COMPLETION_ABORTED:
		return "aborted";
	default:
		return "unknown";
	}
}

// Besides the titles this empties the decided result, so a result left by one match is not there
// to be taken for the next.
void ArenaClearMatchPresentation() {
	ui_arenaMatchTitle.SetString("");
	ui_arenaMatchTier.SetString("");
	ui_arenaMatchRole.SetString("");
	ui_arenaMatchGameType.SetString("");
	ui_arenaMenuOpen.SetBool(false);
	ui_arenaDecidedResult.SetString("");
}

void ArenaCampaign_Finish_f(const kaCmdArgs &) {
	// The frame may have finished it first; then nothing is pending.
	arenaCampaign.FinishPendingCompletion();
}

void ArenaCampaign_Restart_f(const kaCmdArgs &) {
	arenaCampaign.RestartMatch();
}
