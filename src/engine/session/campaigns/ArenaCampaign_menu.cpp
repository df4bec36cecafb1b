// The arena campaign's menu: opening and closing it, its GUI commands and what it publishes.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/decls/DeclManager.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "renderer/materials/Material.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"

namespace {

// PublishResult fills these slots from mask bits 1 to 10 and blanks the ones left over.
const int ARENA_AWARD_SLOTS = 10;
// The bit number is added to this base, so bit 1 uses #str_107260 and bit 10 uses #str_107269.
const int ARENA_FIRST_AWARD_KEY = 107259;

// Saturated GUI arguments, so offsets and steps done in 64 bits cannot overflow.
int64_t Argument(const char *text) {
	return Session_ParseSaturatedInt(text);
}

bool Bit(int mask, int bit) {
	// Shifted as unsigned, so a mask with its top bit set does not drag the sign along. The bit
	// must be 0 to 31.
	return ((static_cast<uint32_t>(mask) >> bit) & 1u) != 0;
}

bool TierOpen(int progress, int tier) {
	// A tier is open when its first match is unlocked.
	return ArenaMatchUnlocked(progress, tier, 0);
}

bool ScoresKnown(int score, int opponentScore) {
	// Both sides are needed, since a lone score is not shown.
	return score != ARENA_UNKNOWN_SCORE && opponentScore != ARENA_UNKNOWN_SCORE;
}

// Level shots are drawn by the GUIs, so their materials sort as GUI materials do.
void PrepareLevelshotMaterial(const char *name) {
	if (declManager == nullptr) {
		return;
	}
	const kaMaterial *material = declManager->FindMaterial(name, true);
	if (material != nullptr) {
		material->SetSort(kaMaterial::SS_GUI);
	}
}

void SetLevelshot(kaUserInterface *gui, const char *name) {
	// The material is prepared before its name is published, so its sort is already set when the
	// GUI comes to draw it.
	PrepareLevelshotMaterial(name);
	gui->SetStateString("arena_levelshot", name);
}

// Tests run from the strongest state down: locked, boss match won, the three matches from base on
// won, some of them won, none won. With base and base + 1 set the key is #str_42039; adding base +
// 2 makes it #str_42045, the key MatchStatusKey gives an open boss match.
const char *TierStatusKey(int progress, int tier) {
	if (!TierOpen(progress, tier)) {
		return "#str_42022";
	}
	const int base = tier * ARENA_MATCHES_PER_TIER;
	if (Bit(progress, base + ARENA_BOSS_MATCH)) {
		return "#str_42023";
	}
	if (Bit(progress, base)) {
		return Bit(progress, base + 1) && Bit(progress, base + 2) ? "#str_42045" : "#str_42039";
	}
	return Bit(progress, base + 1) || Bit(progress, base + 2) ? "#str_42039" : "#str_42065";
}

// Locked wins over completed. A beaten boss match reads like any other completed one; only an
// open, unbeaten boss match has a key of its own.
const char *MatchStatusKey(int progress, int tier, int match) {
	if (!ArenaMatchUnlocked(progress, tier, match)) {
		return "#str_42022";
	}
	if (Bit(progress, tier * ARENA_MATCHES_PER_TIER + match)) {
		return "#str_42023";
	}
	return match == ARENA_BOSS_MATCH ? "#str_42045" : "#str_42065";
}

const char *ResultTitleKey(const arenaCampaignState_t *state) {
	switch (state->resultKind) {
	case ARENA_RESULT_WIN:
		return "#str_42030";
	case ARENA_RESULT_LOSS:
		return "#str_42031";
	case ARENA_RESULT_NOT_RECORDED:
		// An abandoned match has its own title; the other unrecorded results share one and differ
		// in the message.
		return state->resultDetail == ARENA_FAIL_ABANDONED ? "#str_42163" : "#str_42068";
	case ARENA_RESULT_DRAW:
		return "#str_42077";
	default:
		return "";
	}
}

const char *ResultMessageKey(const arenaCampaignState_t *state) {
	switch (state->resultKind) {
	case ARENA_RESULT_WIN:
		// Winning a match that was already completed gets a different text from the first win.
		return state->newlyCompleted ? "#str_42066" : "#str_42164";
	case ARENA_RESULT_LOSS:
		return "#str_42067";
	case ARENA_RESULT_NOT_RECORDED:
		switch (state->resultDetail) {
		case ARENA_FAIL_START:
			return "#str_42150";
		case ARENA_FAIL_BOTS:
			return "#str_42069";
		case ARENA_FAIL_NOT_RECORDED:
			return "#str_42151";
		case ARENA_FAIL_ABORTED:
			return "#str_42161";
		case ARENA_FAIL_ABANDONED:
			return "#str_42162";
		default:
			return "";
		}
	case ARENA_RESULT_DRAW:
		return "#str_42078";
	default:
		return "";
	}
}

// Declared ahead because SetEmptyRow calls it before its definition.
void SetRow(kaUserInterface *gui, const char *prefix, int index, const char *nameKey, const char *statusKey,
            bool locked, bool selected, bool completed);

// An empty row is published as locked and carries the same status text as a locked tier or match.
void SetEmptyRow(kaUserInterface *gui, const char *prefix, int index) {
	SetRow(gui, prefix, index, "", "#str_42022", true, false, false);
}

// Builds the GUI variable names from prefix and index: arena_tier with index 2 fills
// arena_tier2_name, arena_tier2_status and so on. The prefix must leave room in the 64-byte key,
// as a cut name would put the value under another variable.
void SetRow(kaUserInterface *gui, const char *prefix, int index, const char *nameKey, const char *statusKey,
            bool locked, bool selected, bool completed) {
	char key[64];
	snprintf(key, sizeof(key), "%s%d_name", prefix, index);
	gui->SetStateString(key, Session_Translate(nameKey));
	snprintf(key, sizeof(key), "%s%d_status", prefix, index);
	gui->SetStateString(key, Session_Translate(statusKey));
	snprintf(key, sizeof(key), "%s%d_locked", prefix, index);
	gui->SetStateBool(key, locked);
	snprintf(key, sizeof(key), "%s%d_selected", prefix, index);
	gui->SetStateBool(key, selected);
	snprintf(key, sizeof(key), "%s%d_completed", prefix, index);
	gui->SetStateBool(key, completed);
}

// Used when there is no complete campaign to show. It writes neutral values over the rows, flags
// and texts, because those set by an earlier publish would otherwise stay in the GUI.
void PublishEmptyState(kaUserInterface *gui) {
	for (int t = 0; t < ARENA_TIER_COUNT; t++) {
		SetEmptyRow(gui, "arena_tier", t);
	}
	for (int m = 0; m < ARENA_MATCHES_PER_TIER; m++) {
		SetEmptyRow(gui, "arena_match", m);
	}
	for (const char *key : {"arenaCampaignProgress", "arena_previousCampaignProgress", "arena_result"}) {
		gui->SetStateInt(key, 0);
	}
	for (const char *key : {"arena_progressChanged", "arena_campaignComplete", "arena_resetConfirm", "arena_canReset",
	                        "arena_selectedBestVisible", "arena_selectedHasBest", "arena_resultNewBest",
	                        "arena_resultCanRetry", "arena_resultHasScore", "arena_resultHasUnlock",
	                        "arena_canStart"}) {
		gui->SetStateBool(key, false);
	}
	for (const char *key : {"arena_selectedBest", "arena_selectedTierName", "arena_selectedTierDescription",
	                        "arena_selectedMap", "arena_selectedGameType", "arena_selectedRoster",
	                        "arena_selectedLimits", "arena_selectedSkill", "arena_difficultyName"}) {
		gui->SetStateString(key, "");
	}
	gui->SetStateString("arena_selectedTitle", Session_Translate("#str_42152"));
	gui->SetStateString("arena_selectedDescription", Session_Translate("#str_42153"));
	SetLevelshot(gui, ARENA_GENERIC_LEVELSHOT);
	char progress[256];
	snprintf(progress, sizeof(progress), "%s  0 / %d", Session_Translate("#str_42012"), ARENA_MATCH_COUNT);
	gui->SetStateString("arena_progress", progress);
}

// Result 1 is a win, 2 a draw and any other value reads as a loss. Scores and difficulty are added
// only when they are known, so a 10 to 4 win gives the outcome, then "10 - 4", then the difficulty
// name.
kaStr SelectedBestText(const arenaBestResult_t &best) {
	if (!best.present) {
		return Session_Translate("#str_42166");
	}
	const char *outcome = best.result == 1 ? "#str_42030" : best.result == 2 ? "#str_42077" : "#str_42031";
	kaStr text = Session_Translate(outcome);
	char part[64];
	if (ScoresKnown(best.score, best.opponentScore)) {
		snprintf(part, sizeof(part), "   %d - %d", best.score, best.opponentScore);
		text += part;
	}
	if (best.difficulty >= 1 && best.difficulty <= 5) {
		text += "   ";
		text += Session_Translate(ArenaDifficultyStringKey(best.difficulty));
	}
	return text;
}

// Tier and match must be in range and the tiers fully loaded, since the lookup here is unchecked.
// PublishGui makes sure of both before it calls.
void PublishSelectedMatch(kaUserInterface *gui, const arenaCampaignState_t *state, int progress, int tier,
                          int match) {
	const arenaMatch_t &selected = state->tiers[tier].matches[match];
	// Filled in by the support check and used again for the map name and the level shot. While it
	// is null the raw map path is shown as the name.
	const kaDict *decl = nullptr;
	const bool supported = ArenaMapSupportsMatch(selected, &decl);
	const bool open = ArenaMatchUnlocked(progress, tier, match);

	gui->SetStateString("arena_selectedTitle", Session_Translate(selected.name.c_str()));
	gui->SetStateString("arena_selectedDescription",
	                    Session_Translate(supported ? selected.description.c_str() : "#str_42048"));
	if (decl != nullptr) {
		const kaKeyValue *name = decl->FindKey("name");
		gui->SetStateString("arena_selectedMap", Session_Translate(name != nullptr ? name->Value().c_str() : selected.map.c_str()));
	} else {
		gui->SetStateString("arena_selectedMap", selected.map.c_str());
	}
	gui->SetStateString("arena_selectedGameType", Session_Translate(ArenaGameTypeStringKey(selected.gameType.c_str())));

	kaStr roster;
	for (int i = 0; i < selected.bots.Num(); i++) {
		if (i > 0) {
			roster += ", ";
		}
		roster += selected.bots[i].name;
	}
	gui->SetStateString("arena_selectedRoster", roster.c_str());

	char text[512];
	// Clan Arena and Red Rover show their round limit, other types their frag limit. A time limit
	// of zero is left out of the text.
	const bool rounds = kaStr::Icmp(selected.gameType.c_str(), "Clan Arena") == 0 ||
	                    kaStr::Icmp(selected.gameType.c_str(), "Red Rover") == 0;
	snprintf(text, sizeof(text), "%s: %d", Session_Translate(rounds ? "#str_42043" : "#str_42041"),
	         rounds ? selected.roundLimit : selected.fragLimit);
	kaStr limits = text;
	if (selected.timeLimit > 0) {
		snprintf(text, sizeof(text), "   %s: %d", Session_Translate("#str_42042"), selected.timeLimit);
		limits += text;
	}
	gui->SetStateString("arena_selectedLimits", limits.c_str());

	const int difficulty = ui_arenaDifficulty.GetInteger();
	// Starting from opposite extremes lets the first bot set both ends. Base 3 at difficulty 3
	// with offsets 0 and 1 gives skills 3 and 4, shown as "3 - 4".
	int skillMin = INT_MAX;
	int skillMax = INT_MIN;
	for (int i = 0; i < selected.bots.Num(); i++) {
		const int skill = ArenaBotSkill(selected.baseSkill, difficulty, selected.bots[i].skillOffset);
		skillMin = std::min(skillMin, skill);
		skillMax = std::max(skillMax, skill);
	}
	// Without bots the two extremes would still be in place, so the base skill is used for both.
	if (selected.bots.Num() == 0) {
		skillMin = skillMax = ArenaBotSkill(selected.baseSkill, difficulty, 0);
	}
	gui->SetStateInt("arena_selectedSkillMin", skillMin);
	gui->SetStateInt("arena_selectedSkillMax", skillMax);
	if (skillMin == skillMax) {
		snprintf(text, sizeof(text), "%d", skillMin);
	} else {
		snprintf(text, sizeof(text), "%d - %d", skillMin, skillMax);
	}
	gui->SetStateString("arena_selectedSkill", text);

	const kaStr levelshot = ArenaLevelshot(selected, decl);
	SetLevelshot(gui, levelshot.c_str());

	arenaBestResult_t table[ARENA_MATCH_COUNT];
	ArenaReadBestResults(ui_arenaBest.GetString(), progress, table);
	// The table and the progress bits share this index, which is one less than the match token.
	const int index = tier * ARENA_MATCHES_PER_TIER + match;
	arenaBestResult_t best = table[index];
	if (!best.present && Bit(progress, index)) {
		// A match won before best results were kept counts as a win without scores.
		best = arenaBestResult_t();
		best.present = true;
		best.result = 1;
	}
	gui->SetStateBool("arena_selectedBestVisible", open);
	gui->SetStateBool("arena_selectedHasBest", best.present);
	gui->SetStateString("arena_selectedBest", SelectedBestText(best).c_str());
	// Follows the unlock, map and idle tests of StartSelectedMatch, which makes them again itself
	// because a start command can arrive whatever this flag says.
	gui->SetStateBool("arena_canStart",
	                  open && supported && !ArenaMatchIsActive() && state->phase == ARENA_PHASE_IDLE);
}

// Runs on each full publish, with or without a report. When there is none, the title and message
// keys are empty and the retry flag is off.
void PublishResult(kaUserInterface *gui, const arenaCampaignState_t *state) {
	gui->SetStateInt("arena_result", state->resultKind);
	// Goes out as a number of completed matches, while previousProgress itself is a bit mask.
	gui->SetStateInt("arena_previousCampaignProgress", ArenaCompletedCount(state->previousProgress));
	gui->SetStateBool("arena_progressChanged", state->newlyCompleted);
	gui->SetStateBool("arena_resultNewlyCompleted", state->newlyCompleted);
	gui->SetStateInt("arena_resultTier", state->resultTier);
	gui->SetStateInt("arena_resultMatch", state->resultMatch);
	gui->SetStateBool("arena_resultUnlockedBoss", state->unlockedBoss);
	gui->SetStateBool("arena_resultUnlockedTier", state->unlockedTier);
	gui->SetStateBool("arena_resultUnlockedCampaign", state->unlockedCampaign);
	gui->SetStateBool("arena_resultNewBest", state->resultKind != ARENA_RESULT_NONE && state->newBest);
	gui->SetStateString("arena_resultTierName", Session_Translate(state->resultTierName.c_str()));
	gui->SetStateString("arena_resultMatchName", Session_Translate(state->resultMatchName.c_str()));
	gui->SetStateString("arena_resultTitle", Session_Translate(ResultTitleKey(state)));
	gui->SetStateString("arena_resultMessage", Session_Translate(ResultMessageKey(state)));

	char score[64] = "";
	if (state->resultToken >= 1 && state->resultToken <= ARENA_MATCH_COUNT &&
	    ScoresKnown(state->resultScore, state->resultOpponentScore)) {
		snprintf(score, sizeof(score), "%d  -  %d", state->resultScore, state->resultOpponentScore);
	}
	gui->SetStateString("arena_resultScore", score);
	// Derived from the text just built, so the flag and the score line cannot disagree.
	gui->SetStateBool("arena_resultHasScore", score[0] != '\0');

	const kaStr unlock = Session_Translate(state->unlockText.c_str());
	gui->SetStateString("arena_resultUnlock", unlock.c_str());
	gui->SetStateBool("arena_resultHasUnlock", unlock.Length() > 0);

	// Bit 0 of the mask is not an award the GUIs show.
	char key[64];
	kaStr line;
	int count = 0;
	// Awards are packed to the front: with bits 2 and 5 set, their names go to slots 0 and 1 and
	// count ends at 2.
	for (int bit = 1; bit <= ARENA_AWARD_SLOTS; bit++) {
		if (!Bit(state->resultAwards, bit)) {
			continue;
		}
		snprintf(key, sizeof(key), "#str_%d", ARENA_FIRST_AWARD_KEY + bit);
		const kaStr award = Session_Translate(key);
		if (count > 0) {
			line += "   ";
		}
		line += award;
		snprintf(key, sizeof(key), "arena_resultAward%d", count);
		gui->SetStateString(key, award.c_str());
		count++;
	}
	// Blanks the remaining slots, or names from an earlier report with more awards would stay
	// visible.
	for (int slot = count; slot < ARENA_AWARD_SLOTS; slot++) {
		snprintf(key, sizeof(key), "arena_resultAward%d", slot);
		gui->SetStateString(key, "");
	}
	gui->SetStateString("arena_resultAwardLine", line.c_str());
	gui->SetStateInt("arena_resultAwardCount", count);
	gui->SetStateBool("arena_resultHasAwards", count > 0);
	gui->SetStateBool("arena_resultCanRetry", ArenaResultCanRetry(state) && !ArenaMatchIsActive());
}

// The GUI commands; the ones with an argument take the next word.
enum menuCommand_t {
	MENU_UNKNOWN,
	MENU_PLAY,
	MENU_BLOCK_INPUT,
	MENU_CAMPAIGNS,
	MENU_MISSION,
	MENU_MISSION_OPEN,
	MENU_CLOSE,
	MENU_BACK_TO_MODES,
	MENU_BROWSE,
	MENU_LEGACY_MODES,
	MENU_SELECT_TIER,
	MENU_STEP_TIER,
	MENU_SELECT_MATCH,
	MENU_DIFFICULTY,
	MENU_START,
	MENU_RESET,
	MENU_RESET_CONFIRM,
	MENU_RESET_CANCEL,
	MENU_RETRY,
	MENU_DISMISS_RESULT
};

struct menuCommandName_t {
	const char *name;
	menuCommand_t command;
	// Tells the parser to step over two words instead of one, also when the command itself is
	// being ignored.
	bool takesArgument;
};

// The flag on play is not consulted: HandleGuiCommand deals with play, which takes one or two
// further words, before it looks at takesArgument.
const menuCommandName_t MENU_COMMANDS[] = {
	{"play", MENU_PLAY, true},
	{"arenaBlockInput", MENU_BLOCK_INPUT, false},
	{"arenaCampaigns", MENU_CAMPAIGNS, false},
	{"arenaMission", MENU_MISSION, false},
	{"arenaMissionOpen", MENU_MISSION_OPEN, false},
	{"arenaClose", MENU_CLOSE, false},
	{"arenaBackToModes", MENU_BACK_TO_MODES, false},
	{"arenaBrowse", MENU_BROWSE, false},
	{"arenaLegacyModes", MENU_LEGACY_MODES, false},
	{"arenaSelectTier", MENU_SELECT_TIER, true},
	{"arenaStepTier", MENU_STEP_TIER, true},
	{"arenaSelectMatch", MENU_SELECT_MATCH, true},
	{"arenaDifficulty", MENU_DIFFICULTY, true},
	{"arenaStart", MENU_START, false},
	{"arenaReset", MENU_RESET, false},
	{"arenaResetConfirm", MENU_RESET_CONFIRM, false},
	{"arenaResetCancel", MENU_RESET_CANCEL, false},
	{"arenaRetry", MENU_RETRY, false},
	{"arenaDismissResult", MENU_DISMISS_RESULT, false},
};

// Matches without regard to case. Null means the word is no command, and the caller then moves on
// by a single word.
const menuCommandName_t *FindMenuCommand(const char *word) {
	for (const menuCommandName_t &entry : MENU_COMMANDS) {
		if (kaStr::Icmp(word, entry.name) == 0) {
			return &entry;
		}
	}
	return nullptr;
}

void PlaySound(const char *shader, int channel) {
	if (sessLocal.menuSoundWorld != nullptr) {
		sessLocal.menuSoundWorld->PlayShaderDirectly(shader, channel);
	}
}

// Frame reads these same two values to see whether the main menu has closed itself, so both are
// set again before the menu comes back to the front.
void ShowMainMenuDesktop(kaUserInterface *gui) {
	gui->SetStateInt("desktop::curr", 1);
	gui->SetStateInt("desktop::active", 1);
}

} // namespace

// Prefers the retained page to the campaign's own GUI. The values are published before SetGUI, so
// the page does not open on old ones, and the reveal event follows it, when the page has been put
// in front.
void kaArenaCampaign::OpenBrowser() {
	if (state == nullptr || state->gui == nullptr) {
		return;
	}
	if (!state->loaded) {
		LoadCampaign();
	}
	kaUserInterface *presented = sessLocal.RetainedArenaPage();
	if (presented != nullptr) {
		sessLocal.PrecacheRetainedLevelshots(true, false);
	} else {
		presented = state->gui;
		// The way back is recorded only when coming from another GUI; reopening from the arena
		// itself would make the arena its own return target. With nothing in front, the main menu
		// is used.
		if (sessLocal.foregroundGui != state->gui) {
			state->returnGui = sessLocal.foregroundGui != nullptr ? sessLocal.foregroundGui : sessLocal.mainMenuGui;
		}
	}
	state->resetConfirm = false;
	state->view = 1;
	UpdateGui();
	sessLocal.SetGUI(presented, nullptr);
	if (state->resultKind != ARENA_RESULT_NONE) {
		state->resultRevealPending = false;
		presented->HandleNamedEvent("arenaResultReveal");
	}
}

// Shows view 0 on the campaign's own GUI and leaves the retained page aside. An open report has to
// be answered first, so it sends the player to the browser instead.
void kaArenaCampaign::OpenSelector() {
	if (state == nullptr || state->gui == nullptr) {
		return;
	}
	if (!state->loaded) {
		LoadCampaign();
	}
	if (state->resultKind != ARENA_RESULT_NONE) {
		OpenBrowser();
		return;
	}
	if (sessLocal.foregroundGui != state->gui) {
		state->returnGui = sessLocal.foregroundGui != nullptr ? sessLocal.foregroundGui : sessLocal.mainMenuGui;
	}
	state->resetConfirm = false;
	state->view = 0;
	UpdateGui();
	sessLocal.SetGUI(state->gui, nullptr);
}

// Leaves the arena for the GUI noted on opening, or for the main menu when none was noted. The
// noted GUI is used once and then forgotten, so a later opening records its own.
void kaArenaCampaign::CloseMenu() {
	if (state == nullptr || state->gui == nullptr) {
		return;
	}
	if (sessLocal.foregroundGui == state->gui) {
		state->gui->Activate(false, Session_GuiTime());
		sessLocal.SetGUI(nullptr, nullptr);
	}
	kaUserInterface *back = state->returnGui;
	kaUserInterface *mainMenu = sessLocal.mainMenuGui;
	// The second test keeps the arena from reopening the GUI it has just closed.
	if (back != nullptr && back != state->gui) {
		if (back == mainMenu) {
			ShowMainMenuDesktop(back);
		}
		sessLocal.SetGUI(back, nullptr);
		if (back == mainMenu) {
			back->HandleNamedEvent("returnFromSinglePlayer");
		}
	} else if (mainMenu != nullptr) {
		sessLocal.StartMenu(false);
		mainMenu->HandleNamedEvent("returnFromSinglePlayer");
	}
	state->resetConfirm = false;
	state->returnGui = nullptr;
}

// Walks the words of one line, which may hold several commands: "play 2 click arenaSelectTier 1"
// plays click on channel 2 and then asks for tier 1. Returns true once a word that belongs to a
// command was met, even if that command was ignored. Unknown words are logged and skipped.
bool kaArenaCampaign::HandleGuiCommand(const char *text) {
	if (state == nullptr || text == nullptr || text[0] == '\0') {
		return false;
	}
	kaCmdArgs args;
	args.TokenizeString(text, false);

	bool handled = false;
	int i = 0;
	while (i < args.Argc()) {
		const char *word = args.Argv(i);
		const menuCommandName_t *entry = FindMenuCommand(word);
		if (entry == nullptr) {
			common->Printf("arena campaign: unknown GUI command '%s'\n", word);
			i++;
			continue;
		}
		const menuCommand_t command = entry->command;

		if (command == MENU_PLAY) {
			if (i + 1 >= args.Argc()) {
				return true;
			}
			const char *first = args.Argv(i + 1);
			// A single digit is a channel only when another word follows it. "play 3" at the end
			// of a line plays a sound named 3 on the default channel 1.
			const bool channelGiven =
				first[0] >= '0' && first[0] <= '9' && first[1] == '\0' && i + 2 < args.Argc();
			if (channelGiven) {
				PlaySound(args.Argv(i + 2), first[0] - '0');
				i += 3;
			} else {
				PlaySound(first, 1);
				i += 2;
			}
			handled = true;
			continue;
		}
		// Accepted without any effect, and placed ahead of the entrance and report checks so it is
		// not logged as ignored.
		if (command == MENU_BLOCK_INPUT) {
			handled = true;
			i++;
			continue;
		}

		// An ignored command must still step over its argument, or the argument would be read as
		// the next command.
		const int span = entry->takesArgument ? 2 : 1;
		// The match is already chosen at this point, so nothing may change the selection, the
		// difficulty or the menu until the entrance ends. Sounds are dealt with above and still
		// play.
		if (state->phase == ARENA_PHASE_ENTRANCE) {
			common->DPrintf("arena campaign: ignored GUI command '%s' during entrance\n", word);
			handled = true;
			i += span;
			continue;
		}
		const bool resetAnswer = command == MENU_RESET_CONFIRM || command == MENU_RESET_CANCEL;
		bool blocked = false;
		if (state->resultKind != ARENA_RESULT_NONE) {
			// The report takes precedence over the reset prompt. With both open, the prompt's
			// answers still pass, so it can be closed.
			blocked = !(command == MENU_DISMISS_RESULT || command == MENU_RETRY || (state->resetConfirm && resetAnswer));
		} else if (state->resetConfirm) {
			blocked = !resetAnswer;
		}
		if (blocked) {
			common->Printf("arena campaign: ignored GUI command '%s' behind an open %s\n", word,
			               state->resultKind != ARENA_RESULT_NONE ? "report" : "reset prompt");
			handled = true;
			i += span;
			continue;
		}

		int64_t argument = 0;
		if (entry->takesArgument) {
			// A missing argument ends the line; taking it as zero would select the first tier or
			// match.
			if (i + 1 >= args.Argc()) {
				return true;
			}
			argument = Argument(args.Argv(i + 1));
		}
		// Moved on before the switch, so the cases can break without minding the position.
		i += span;
		handled = true;

		// Read again for each command, because an earlier one on the same line may have reset the
		// progress.
		const int progress = ui_arenaProgress.GetInteger();
		switch (command) {
		case MENU_CAMPAIGNS:
			// Commands that hand over to another menu return at once, and the rest of the line is
			// dropped.
			sessLocal.OpenCampaignSelector(true, false, false);
			return true;
		case MENU_MISSION:
			sessLocal.SelectCampaign("tharn4", false, false);
			return true;
		case MENU_MISSION_OPEN:
			// This path leaves for the main menu directly instead of through CloseMenu, so the
			// noted return GUI is dropped here.
			state->returnGui = nullptr;
			if (sessLocal.mainMenuGui != nullptr) {
				kaUserInterface *mainMenu = sessLocal.mainMenuGui;
				ShowMainMenuDesktop(mainMenu);
				sessLocal.SetGUI(mainMenu, nullptr);
				mainMenu->HandleNamedEvent("openMission");
			} else {
				sessLocal.SetGUI(nullptr, nullptr);
			}
			return true;
		case MENU_CLOSE:
			CloseMenu();
			return true;
		case MENU_BACK_TO_MODES:
			sessLocal.OpenCampaignSelector(false, false, false);
			return true;
		case MENU_BROWSE:
		case MENU_LEGACY_MODES:
			state->resetConfirm = false;
			state->view = command == MENU_BROWSE ? 1 : 0;
			UpdateGui();
			break;
		case MENU_SELECT_TIER:
			// The range is tested in 64 bits before the cast, so a huge argument cannot wrap into
			// a valid tier. A locked tier is ignored without a message.
			if (argument >= 0 && argument < ARENA_TIER_COUNT && TierOpen(progress, static_cast<int>(argument))) {
				const int tier = static_cast<int>(argument);
				ArenaSelectMatch(tier, ArenaPreferredMatch(progress, tier));
				UpdateGui();
			}
			break;
		case MENU_STEP_TIER: {
			// Only the sign matters: -3 goes back to the nearest open tier, and 0 counts as
			// forward. Locked tiers are passed over, and with no open one in that direction the
			// selection stays.
			const int direction = argument < 0 ? -1 : 1;
			const int current = std::clamp(ui_arenaSelectedTier.GetInteger(), 0, ARENA_TIER_COUNT - 1);
			for (int tier = current + direction; tier >= 0 && tier < ARENA_TIER_COUNT; tier += direction) {
				if (TierOpen(progress, tier)) {
					ArenaSelectMatch(tier, ArenaPreferredMatch(progress, tier));
					UpdateGui();
					break;
				}
			}
			break;
		}
		case MENU_SELECT_MATCH: {
			const int tier = std::clamp(ui_arenaSelectedTier.GetInteger(), 0, ARENA_TIER_COUNT - 1);
			if (argument >= 0 && argument < ARENA_MATCHES_PER_TIER &&
			    ArenaMatchUnlocked(progress, tier, static_cast<int>(argument))) {
				ui_arenaSelectedMatch.SetInteger(static_cast<int>(argument));
				UpdateGui();
			}
			break;
		}
		case MENU_DIFFICULTY: {
			// The argument is a step and not a level: from 4, a step of 3 stops at 5. The sum is
			// made in 64 bits, so a saturated step cannot overflow.
			const int64_t difficulty = std::clamp<int64_t>(ui_arenaDifficulty.GetInteger() + argument, 1, 5);
			ui_arenaDifficulty.SetInteger(static_cast<int>(difficulty));
			UpdateGui();
			break;
		}
		case MENU_START:
			StartSelectedMatch();
			break;
		case MENU_RESET:
			RequestResetProgress();
			break;
		case MENU_RESET_CONFIRM:
			ResetProgress();
			break;
		case MENU_RESET_CANCEL:
			CancelResetProgress();
			break;
		case MENU_RETRY:
			RetryResult();
			break;
		case MENU_DISMISS_RESULT:
			DismissResult();
			break;
		default:
			break;
		}
	}
	if (!handled) {
		common->Printf("arena campaign: unknown GUI command '%s'\n", text);
	}
	return handled;
}

// Covers the campaign's own GUI only; PresentedGui accepts the retained page as well.
bool kaArenaCampaign::IsGui(const kaUserInterface *gui) const {
	return gui != nullptr && state != nullptr && gui == state->gui;
}

// Gives the arena GUI in front, of either kind, or null when something else is there.
// DismissResult relies on this to keep its event from reaching an unrelated menu.
kaUserInterface *kaArenaCampaign::PresentedGui() const {
	kaUserInterface *front = sessLocal.foregroundGui;
	if (front == nullptr) {
		return nullptr;
	}
	if (state != nullptr && front == state->gui) {
		return front;
	}
	return front == sessLocal.RetainedArenaPage() ? front : nullptr;
}

// Reads cvars and not the campaign state, so it also works before Init has made one.
void kaArenaCampaign::UpdateMainMenuGui(kaUserInterface *gui) {
	if (gui == nullptr) {
		return;
	}
	gui->SetStateBool("arenaCampaignActive", ArenaMatchIsActive());
	gui->SetStateInt("arenaCampaignProgress", ArenaCompletedCount(ui_arenaProgress.GetInteger()));
}

// An empty string means that no campaign is loaded or no match answers to the selection. The
// selection is resolved first, because the token is built from its cvars.
kaStr kaArenaCampaign::SelectedLevelshot() {
	if (state == nullptr || !state->loaded) {
		return "";
	}
	ArenaResolveSelection(state);
	const int token = 1 + ui_arenaSelectedTier.GetInteger() * ARENA_MATCHES_PER_TIER + ui_arenaSelectedMatch.GetInteger();
	const arenaMatch_t *match = ArenaMatchForToken(state, token);
	if (match == nullptr) {
		return "";
	}
	return ArenaLevelshot(*match, ArenaFindMapDecl(match->map.c_str()));
}

// Writes the visible state into one GUI and finishes with StateChanged. The two early exits for a
// campaign that cannot be shown make that call as well, so their neutral values are announced too.
void kaArenaCampaign::PublishGui(kaUserInterface *gui) {
	if (gui == nullptr || state == nullptr) {
		return;
	}
	gui->SetStateInt("arena_view", state->view);
	gui->SetStateBool("arena_loaded", state->loaded);
	gui->SetStateInt("arena_transitionPhase", state->phase);
	gui->SetStateBool("arena_transitioning",
	                  state->phase == ARENA_PHASE_ENTRANCE || state->phase == ARENA_PHASE_FINISHING);
	gui->SetStateInt("arena_transitionDurationMsec", ARENA_ENTRANCE_MSEC);
	int64_t remaining = 0;
	if (state->phase == ARENA_PHASE_ENTRANCE) {
		// Held at zero because a publish can come after the deadline but before Frame has
		// committed the match.
		remaining = std::clamp<int64_t>(static_cast<int64_t>(state->entranceDeadline) - ArenaNow(), 0,
		                                INT32_MAX);
	}
	gui->SetStateInt("arena_transitionRemainingMsec", static_cast<int>(remaining));

	if (!state->loaded) {
		PublishEmptyState(gui);
		gui->StateChanged(Session_GuiTime(), false);
		return;
	}

	ArenaResolveSelection(state);
	const int progress = ui_arenaProgress.GetInteger();
	const int tier = std::clamp(ui_arenaSelectedTier.GetInteger(), 0, ARENA_TIER_COUNT - 1);
	const int match = std::clamp(ui_arenaSelectedMatch.GetInteger(), 0, ARENA_MATCHES_PER_TIER - 1);
	bool complete = state->tiers.Num() == ARENA_TIER_COUNT;
	// The loop runs only when the tier count is right, so it does not index past the list, and it
	// stops at the first tier of the wrong size.
	for (int t = 0; complete && t < ARENA_TIER_COUNT; t++) {
		complete = state->tiers[t].matches.Num() == ARENA_MATCHES_PER_TIER;
	}
	if (!complete) {
		// A definition that passed its checks always has this shape; nothing else can be shown.
		PublishEmptyState(gui);
		gui->StateChanged(Session_GuiTime(), false);
		return;
	}

	for (int t = 0; t < ARENA_TIER_COUNT; t++) {
		const arenaTier_t &entry = state->tiers[t];
		// A tier counts as completed by its boss match alone, whatever the state of its other
		// matches.
		SetRow(gui, "arena_tier", t, entry.name.c_str(), TierStatusKey(progress, t), !TierOpen(progress, t), t == tier,
		       Bit(progress, t * ARENA_MATCHES_PER_TIER + ARENA_BOSS_MATCH));
	}
	const int completed = ArenaCompletedCount(progress);
	gui->SetStateInt("arenaCampaignProgress", completed);
	gui->SetStateString("arena_selectedTierName", Session_Translate(state->tiers[tier].name.c_str()));
	gui->SetStateString("arena_selectedTierDescription", Session_Translate(state->tiers[tier].description.c_str()));
	for (int m = 0; m < ARENA_MATCHES_PER_TIER; m++) {
		SetRow(gui, "arena_match", m, state->tiers[tier].matches[m].name.c_str(), MatchStatusKey(progress, tier, m),
		       !ArenaMatchUnlocked(progress, tier, m), m == match,
		       Bit(progress, tier * ARENA_MATCHES_PER_TIER + m));
	}
	PublishSelectedMatch(gui, state, progress, tier, match);

	const int difficulty = ui_arenaDifficulty.GetInteger();
	// Stored best results can be reset too, so the button is offered even when no match has been
	// completed.
	gui->SetStateBool("arena_canReset", progress != 0 || ui_arenaBest.GetString()[0] != '\0');
	gui->SetStateString("arena_difficultyName", Session_Translate(ArenaDifficultyStringKey(std::clamp(difficulty, 1, 5))));
	gui->SetStateInt("arena_difficulty", difficulty);
	char text[256];
	snprintf(text, sizeof(text), "%s  %d / %d", Session_Translate("#str_42012"), completed, ARENA_MATCH_COUNT);
	gui->SetStateString("arena_progress", text);
	gui->SetStateBool("arena_resetConfirm", state->resetConfirm);
	// The bit of the very last match decides this; the mask need not be full.
	gui->SetStateBool("arena_campaignComplete", Bit(progress, ARENA_MATCH_COUNT - 1));

	PublishResult(gui, state);
	gui->StateChanged(Session_GuiTime(), false);
}

// Two GUIs can show the campaign, and both are kept up to date whichever is in front. The
// comparison avoids publishing twice when they are the same one.
void kaArenaCampaign::UpdateGui() {
	if (state == nullptr) {
		return;
	}
	if (state->gui != nullptr) {
		PublishGui(state->gui);
	}
	kaUserInterface *page = sessLocal.RetainedArenaPage();
	if (page != nullptr && page != state->gui) {
		PublishGui(page);
	}
}

// Closes the report and decides where the browser lands: on the reported match, then on the next
// open one if advanceSelection is set. The phase returns to idle here, without which
// StartSelectedMatch would refuse to run.
void kaArenaCampaign::DismissResult() {
	if (state == nullptr || state->resultKind == ARENA_RESULT_NONE) {
		return;
	}
	// Chooses the event sent at the end, so the page can present new progress differently from a
	// plain return to the browser.
	const bool changed = state->newlyCompleted || state->unlockedBoss || state->unlockedTier || state->unlockedCampaign;
	int tier = 0;
	int match = 0;
	const bool named = ArenaMatchForToken(state, state->resultToken, &tier, &match) != nullptr;
	if (named) {
		ArenaSelectMatch(tier, match);
	}
	if (state->advanceSelection) {
		// If the reported token has no entry, the search starts from the tier now selected.
		ArenaSelectNextOpenMatch(ui_arenaProgress.GetInteger(), named ? tier : ui_arenaSelectedTier.GetInteger());
	}
	state->resultKind = ARENA_RESULT_NONE;
	state->resultRevealPending = false;
	state->resetConfirm = false;
	state->phase = ARENA_PHASE_IDLE;
	UpdateGui();
	kaUserInterface *presented = PresentedGui();
	if (presented != nullptr) {
		presented->HandleNamedEvent(changed ? "arenaProgressReveal" : "arenaBrowserReveal");
	}
}

// Plays the reported match again by way of the ordinary entrance. A report that does not allow a
// retry is dismissed instead, so the command still closes it.
void kaArenaCampaign::RetryResult() {
	if (state == nullptr || ArenaMatchIsActive() || state->resultKind == ARENA_RESULT_NONE) {
		return;
	}
	if (!ArenaResultCanRetry(state)) {
		DismissResult();
		return;
	}
	int tier = 0;
	int match = 0;
	// The result is not tested because ArenaResultCanRetry has just found an entry for this token.
	ArenaMatchForToken(state, state->resultToken, &tier, &match);
	ArenaSelectMatch(tier, match);
	// StartSelectedMatch turns back while a report is open or the phase is not idle, so both are
	// cleared before it is called.
	ArenaClearResultMetadata(state);
	state->phase = ARENA_PHASE_IDLE;
	state->resetConfirm = false;
	StartSelectedMatch();
}

// Wins, losses and draws can be played again, as can aborted and abandoned matches, but not a
// failed start or a failed bot roster. The match must also still be unlocked and its map
// supported.
bool ArenaResultCanRetry(const arenaCampaignState_t *state) {
	if (state == nullptr) {
		return false;
	}
	const int kind = state->resultKind;
	const bool retryable = kind == ARENA_RESULT_WIN || kind == ARENA_RESULT_LOSS || kind == ARENA_RESULT_DRAW ||
	                       (kind == ARENA_RESULT_NOT_RECORDED &&
	                        (state->resultDetail == ARENA_FAIL_ABORTED || state->resultDetail == ARENA_FAIL_ABANDONED));
	if (!retryable) {
		return false;
	}
	int tier = 0;
	int match = 0;
	const arenaMatch_t *entry = ArenaMatchForToken(state, state->resultToken, &tier, &match);
	const kaDict *decl = nullptr;
	return entry != nullptr && ArenaMatchUnlocked(ui_arenaProgress.GetInteger(), tier, match) &&
	       ArenaMapSupportsMatch(*entry, &decl);
}

// The retained arena page asks in the menu's own command lines, except for the tier buttons and the
// report's close button; nothing it asks may interrupt an entrance.
void kaSessionLocal::HandleRetainedArenaRequest(kaUserInterface *, const char *request) {
	if (request == nullptr || request[0] == '\0' || arenaCampaign.IsEntering()) {
		return;
	}
	static const char TIER_REQUEST[] = "arenaTier";
	// The size includes the terminator, so one is taken off: 10 bytes give a prefix of 9
	// characters.
	const int prefix = static_cast<int>(sizeof(TIER_REQUEST)) - 1;
	kaStr command;
	// A digit must follow the prefix, so "arenaTier2" becomes "arenaSelectTier 2" and other
	// requests that begin alike pass through unchanged. The digit is read only after the prefix
	// has matched, which keeps the index inside the string.
	if (kaStr::Icmpn(request, TIER_REQUEST, prefix) == 0 && request[prefix] >= '0' && request[prefix] <= '9') {
		command = "arenaSelectTier ";
		command += request + prefix;
	} else if (kaStr::Icmp(request, "arenaDismiss") == 0) {
		command = "arenaDismissResult";
	} else {
		command = request;
	}
	arenaCampaign.HandleGuiCommand(command.c_str());
}
