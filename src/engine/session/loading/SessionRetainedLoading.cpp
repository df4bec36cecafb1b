// The retained loading page that replaces the stock loading screens, and the hold that keeps it
// over the first frames of a multiplayer match.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/decls/DeclManager.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "lib/text/Lexer.h"
#include "platform/Sys.h"
#include "renderer/materials/Material.h"
#include "ui/RetainedCVars.h"
#include "ui/SessionMenuHelpers.h"
#include "ui/UserInterface.h"
#include "ui/retained/RetainedUI.h"

namespace {

// Replaces a stock loading GUI with the retained page and keeps that page's state up to date.
// SelectRetainedLoadingGui presents the page, after which the publishing methods write phase,
// count, tip, icons and server details into it, acting only while retainedLoadingActive is set.
// Players are noted in a roster first, and PublishRetainedLoadingServer shows the roster and then
// empties it. When a match starts, the hold methods keep a pointer to the page through a wait and
// a short fade, driven by calls to UpdateRetainedLoadingHold.
const char *const RETAINED_LOADING_PAGE = "guis/loading/loading.rui";
// Only a GUI with one of these names may be replaced; a map's own loading GUI is left alone.
const char *const stockLoadingScreens[] = {"guis/loading/generic.gui", "guis/loading/splevel.gui",
                                           "guis/loading/mplevel.gui", "guis/loading/intro.gui"};
// Indexed by phase, 0 to 5. SetRetainedLoadingPhase checks that range with a literal 5, so a new
// entry needs that check changed as well.
const char *const phaseKeys[] = {"", "#str_200040", "#str_230032", "#str_230033", "#str_230034", "#str_230035"};
const int ASSET_PHASE = 3;
// Phases 1 to 4 show a count such as "2/4"; phase 5 has text but no count of its own.
const int COUNTED_PHASES = 4;
// The tips take 18 consecutive keys, 230052 to 230069. The next one, 230070, is the roster's
// overflow line, so raising NUM_TIPS would show that as a tip.
const int FIRST_TIP_KEY = 230052;
const int NUM_TIPS = 18;
const int TIP_MSEC = 6000;
const int RETAINED_MAX_LOADING_ICONS = 20;
const char *const serverRuleKeys[] = {"si_gameType",   "si_fragLimit",     "si_captureLimit", "si_controlTime",
                                      "si_roundLimit", "si_scoreLimit",    "si_timeLimit",    "si_instagib",
                                      "si_quadHog",    "si_vampiric",      "si_weaponsFrenzy", "si_weaponArena",
                                      "si_powerups"};
const int ROSTER_LIST_NAMES = 6;
const int HOLD_MSEC = 5000;
const int HOLD_FADE_MSEC = 250;

int RetainedFrameTime() {
	return com_frameRealTime >= 1 ? com_frameRealTime : com_frameTime;
}

// Frame times are milliseconds since start; a deadline past the range stays at its end.
int32_t After(int now, int msec) {
	// The sum is made in 64 bits. With now at 2147483000 and 5000 to add it stops at 2147483647; a
	// wrapped negative deadline would count as already past.
	return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(now) + msec, INT32_MAX));
}

bool Tracing() {
	return ui_retainedTrace.GetBool();
}

const char *RetainedDictValue(const kaDict &dict, const char *key) {
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : "";
}

// A state that reads as a decimal integer other than zero.
bool StateIsNonZero(const kaUserInterface &gui, const char *key) {
	// The comparison is with 1 rather than 0, so a state of 0.5 reads as zero, while -1 reads as
	// set.
	return std::fabs(gui.GetStateFloat(key, "0")) >= 1.0f;
}

// Language strings come from the game's files, so their text is never a format: the first "%d"
// takes the number and "%%" stands for a percent sign.
kaStr FormatCount(const char *pattern, int count) {
	// With a count of 3, "%d of 100%% and %d" becomes "3 of 100% and %d": a second number mark is
	// copied as plain text.
	kaStr out;
	bool used = false;
	for (const char *p = pattern; *p != '\0'; p++) {
		if (p[0] == '%' && p[1] == '%') {
			out += '%';
			p++;
		} else if (p[0] == '%' && (p[1] == 'd' || p[1] == 'i') && !used) {
			out += va("%d", count);
			used = true;
			p++;
		} else {
			out += *p;
		}
	}
	return out;
}

// One column of the roster: six names, one a line, and a last line counting the others.
struct RosterColumn {
	kaStr text;
	// Counts names that were not written too, which is what Finish derives the overflow from.
	int count = 0;

	void Add(const kaStr &name) {
		if (count < ROSTER_LIST_NAMES) {
			if (count > 0) {
				text += '\n';
			}
			text += name;
		}
		count++;
	}
	// The rows it takes.
	int Finish() {
		// Six names take six rows. Nine names give six rows and a line for the remaining 3, so 7
		// is returned. The line is appended to text, so call this once per column and before text
		// is read.
		if (count <= ROSTER_LIST_NAMES) {
			return count;
		}
		text += '\n';
		text += FormatCount(Session_Translate("#str_230070"), count - ROSTER_LIST_NAMES);
		return ROSTER_LIST_NAMES + 1;
	}
};

// The length of the whole UTF-8 sequence that starts at p, judged by its lead byte alone; 0 when
// the byte starts none or the sequence is cut.
int Utf8SequenceLength(const unsigned char *p) {
	int length;
	if (p[0] >= 0xC0 && p[0] <= 0xDF) {
		length = 2;
	} else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
		length = 3;
	} else if (p[0] >= 0xF0 && p[0] <= 0xF7) {
		length = 4;
	} else {
		return 0;
	}
	// A string that ends inside a sequence is caught here, since its zero terminator is below
	// 0x80; nothing after the terminator is read.
	for (int i = 1; i < length; i++) {
		if (p[i] < 0x80 || p[i] > 0xBF) {
			return 0;
		}
	}
	return length;
}

// The default colour is white, so a stage that sets no colour leaves the icon untinted.
struct IconStyle {
	kaStr image;
	float red = 1.0f;
	float green = 1.0f;
	float blue = 1.0f;
};

// The number on the rest of the line, clamped to 0..1; false when the line holds none.
bool ReadChannel(kaLexer &lexer, float &value) {
	kaToken token;
	if (!lexer.ReadTokenOnLine(&token)) {
		return false;
	}
	bool negative = false;
	// The minus sign arrives as a token of its own. The number after it is still read, but the
	// result is 0 whatever its size.
	if (token.type == TOKEN_PUNCTUATION && token.subtype == P_SUB) {
		negative = true;
		if (!lexer.ReadTokenOnLine(&token)) {
			return false;
		}
	}
	if (token.type != TOKEN_NUMBER) {
		// The token goes back because it may be a brace, which the caller must see to keep its
		// depth right. The channel keeps its earlier value.
		lexer.UnreadToken(&token);
		return false;
	}
	const float number = negative ? 0.0f : token.GetFloatValue();
	value = number > 0.0f ? (number < 1.0f ? number : 1.0f) : 0.0f;
	return true;
}

// A material of exactly one stage that names a picture the retained host shows gives the icon its
// picture and colour.
bool ReadSingleStageIcon(const kaMaterial &material, IconStyle &style) {
	// Walks the material's source text and collects picture and colours in a local style. The
	// caller's style is written only on success, so after a false return it still holds what it
	// held before.
	const int length = material.GetTextLength();
	if (length <= 0) {
		return false;
	}
	std::vector<char> text(static_cast<size_t>(length) + 1);
	material.GetText(text.data());
	text[static_cast<size_t>(length)] = '\0';

	kaLexer lexer(text.data(), length, material.GetName(), DECL_LEXER_FLAGS | LEXER_NO_ERRORS | LEXER_NO_WARNINGS);
	IconStyle stage;
	int depth = 0;
	int stages = 0;
	kaToken token;
	while (lexer.ReadToken(&token)) {
		if (token.type == TOKEN_PUNCTUATION && token.subtype == P_BRACEOPEN) {
			depth++;
			// Depth 1 is the material's body and depth 2 a stage. Braces nested deeper inside a
			// stage do not count as further stages.
			stages += depth == 2 ? 1 : 0;
			continue;
		}
		if (token.type == TOKEN_PUNCTUATION && token.subtype == P_BRACECLOSE) {
			// Held at 0 so that a stray closing brace does not shift the depth of the stages after
			// it.
			depth = std::max(depth - 1, 0);
			continue;
		}
		// Words in the material's body, outside a stage, are ignored, so a "map" there is not
		// taken for the picture.
		if (depth < 2 || token.type != TOKEN_NAME) {
			continue;
		}
		if (token.Icmp("map") == 0) {
			kaToken image;
			if (lexer.ReadTokenOnLine(&image)) {
				// A brace is the stage's end, not a picture.
				if (image.type == TOKEN_PUNCTUATION) {
					lexer.UnreadToken(&image);
				} else {
					stage.image = image;
				}
			}
		} else if (token.Icmp("red") == 0) {
			ReadChannel(lexer, stage.red);
		} else if (token.Icmp("green") == 0) {
			ReadChannel(lexer, stage.green);
		} else if (token.Icmp("blue") == 0) {
			ReadChannel(lexer, stage.blue);
		}
	}
	// With two or more stages the values collected would be a mix of them, since later words
	// overwrite earlier ones.
	if (stages != 1 || stage.image.IsEmpty() || !UI_RetainedImageSource(stage.image.c_str())) {
		return false;
	}
	style = stage;
	style.image.StripFileExtension();
	return true;
}

} // namespace

// Hands back legacyGui unless every condition for the retained page holds, so a caller can tell
// the outcome by comparing pointers. The page's own states are written before its "present" event,
// and loading_mp is read again later to decide whether tips are shown.
kaUserInterface *kaSessionLocal::SelectRetainedLoadingGui(kaUserInterface *legacyGui, bool multiplayer) {
	if (Com_IsDedicatedServer() || legacyGui == nullptr || ui_retained.GetInteger() == 0) {
		return legacyGui;
	}
	const kaStr legacyName = legacyGui->Name() != nullptr ? legacyGui->Name() : "";
	bool stock = false;
	for (const char *screen : stockLoadingScreens) {
		stock = stock || legacyName.Icmp(screen) == 0;
	}
	if (!stock) {
		return legacyGui;
	}
	// A stock name is not enough: if the mod brings its own file under that name, its screen is
	// the one to show.
	if (Session_ModSuppliesFile(legacyName.c_str())) {
		common->DPrintf("retained UI: the mod supplies its own '%s', so it presents instead of the retained loading "
		                "screen\n",
		                legacyName.c_str());
		return legacyGui;
	}
	kaUserInterface *page = FindRetainedGui(RETAINED_LOADING_PAGE, true, false);
	if (page == nullptr) {
		return legacyGui;
	}
	page->SetStateBool("loading_mp", multiplayer);
	page->SetStateBool("loading_intro", legacyName.Icmp("guis/loading/intro.gui") == 0);
	page->SetStateBool("loading_ready", false);
	page->HandleNamedEvent("present");
	return page;
}

void kaSessionLocal::SetRetainedLoadingPhase(int phase, const char *countText) {
	if (!retainedLoadingActive || loadingGui == nullptr || phase < 0 || phase > 5) {
		return;
	}
	retainedLoadingPhase = phase;
	// The queue's numbers are not negative, so -1 matches neither and the next
	// PublishRetainedLoadingCount writes them again over the count set here.
	publishedAssetDone = -1;
	publishedAssetTotal = -1;
	kaStr count;
	// Text from the caller wins even when it is empty, which lets a caller suppress the "n/4"
	// count.
	if (countText != nullptr) {
		count = countText;
	} else if (phase >= 1 && phase <= COUNTED_PHASES) {
		count = va("%d/%d", phase, COUNTED_PHASES);
	}
	loadingGui->SetStateString("loading_phase", phase > 0 ? Session_Translate(phaseKeys[phase]) : "");
	loadingGui->SetStateString("loading_count", count.c_str());
	loadingGui->StateChanged(RetainedFrameTime(), false);
	if (Tracing()) {
		common->Printf("RETAINED_LOADING_PHASE phase=%d count=%s\n", phase, count.c_str());
	}
}

// Runs on each progress refresh while the queue is active and writes only when a number changed.
// It does not call StateChanged after writing the count, because UpdateLoadingProgress does so
// right after.
void kaSessionLocal::PublishRetainedLoadingCount() {
	if (!retainedLoadingActive || loadingGui == nullptr || !assetQueueActive) {
		return;
	}
	if (retainedLoadingPhase != ASSET_PHASE) {
		SetRetainedLoadingPhase(ASSET_PHASE, nullptr);
	}
	if (assetQueueDone != publishedAssetDone || assetQueueTotal != publishedAssetTotal) {
		publishedAssetDone = assetQueueDone;
		publishedAssetTotal = assetQueueTotal;
		loadingGui->SetStateString("loading_count", va("%d/%d", assetQueueDone, assetQueueTotal));
	}
}

// With first set, picks a starting tip from the clock and shows it on side A. Otherwise it moves
// to the next tip once 6000 ms have passed since the last one. Multiplayer loads show no tips.
void kaSessionLocal::PublishRetainedLoadingTip(bool first) {
	if (!retainedLoadingActive || loadingGui == nullptr || StateIsNonZero(*loadingGui, "loading_mp")) {
		return;
	}
	const int now = RetainedFrameTime();
	if (first) {
		// The second modulo keeps the index in 0 to 17 even for a negative clock value: -5 leaves
		// -5, plus 18 is 13.
		retainedTipIndex = (Sys_Milliseconds() % NUM_TIPS + NUM_TIPS) % NUM_TIPS;
		retainedTipSide = 0;
		loadingGui->SetStateString("loading_tip_b", "");
	} else {
		// A negative index means no first tip was chosen, so there is nothing to advance from.
		if (retainedTipIndex < 0 || static_cast<int64_t>(now) - retainedTipMsec < TIP_MSEC) {
			return;
		}
		retainedTipIndex = (retainedTipIndex + 1) % NUM_TIPS;
		// The sides alternate, so the previous tip's text stays in its own key while the event for
		// the new side runs.
		retainedTipSide ^= 1;
	}
	retainedTipMsec = now;
	// The page is given the language key itself, not the translated text.
	const kaStr key = va("#str_%d", FIRST_TIP_KEY + retainedTipIndex);
	loadingGui->SetStateString(retainedTipSide == 0 ? "loading_tip_a" : "loading_tip_b", key.c_str());
	loadingGui->StateChanged(now, false);
	loadingGui->HandleNamedEvent(retainedTipSide == 0 ? "tipA" : "tipB");
	if (Tracing()) {
		common->Printf("RETAINED_LOADING_TIP index=%d key=%s\n", retainedTipIndex, key.c_str());
	}
}

void kaSessionLocal::PublishRetainedLoadingIcon(int slot, const char *materialName) {
	if (!retainedLoadingActive || loadingGui == nullptr || materialName == nullptr || materialName[0] == '\0' ||
	    slot < 1 || slot > RETAINED_MAX_LOADING_ICONS) {
		return;
	}
	IconStyle style;
	style.image = materialName;
	style.image.StripFileExtension();
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(materialName, false) : nullptr;
	bool shown = false;
	if (material != nullptr && material->GetState() != DECL_STATE_DEFAULTED) {
		// If this fails, style still holds the material's own name and white, and the next line
		// tries that name directly as a picture.
		shown = ReadSingleStageIcon(*material, style);
	}
	shown = shown || UI_RetainedImageSource(style.image.c_str());
	// An icon that cannot be shown gets an empty source, but its colours and its event are still
	// sent, so the slot does not keep the previous picture.
	loadingGui->SetStateString(va("load_icon_src_%d", slot), shown ? style.image.c_str() : "");
	loadingGui->SetStateFloat(va("load_icon_r_%d", slot), style.red);
	loadingGui->SetStateFloat(va("load_icon_g_%d", slot), style.green);
	loadingGui->SetStateFloat(va("load_icon_b_%d", slot), style.blue);
	loadingGui->StateChanged(RetainedFrameTime(), false);
	loadingGui->HandleNamedEvent(va("arsenal%d", slot));
	if (Tracing()) {
		common->Printf("RETAINED_LOADING_ARSENAL %d %s %.2f %.2f %.2f\n", slot, style.image.c_str(),
		               static_cast<double>(style.red), static_cast<double>(style.green),
		               static_cast<double>(style.blue));
	}
}

// Turns text from players or servers into something a page field can hold: escapes removed, at
// most maxLines lines, whole UTF-8 sequences only. The limit is in bytes, not characters. Null
// gives empty text.
kaStr Session_RetainedPlayerText(const char *text, int maxBytes, int maxLines) {
	kaStr plain = text != nullptr ? text : "";
	plain.RemoveEscapes(S_ESCAPE_COLOR | S_ESCAPE_COLOR_INDEX | S_ESCAPE_ICON | S_ESCAPE_COMMAND);

	kaStr out;
	int lines = 1;
	const auto last = [&out]() { return out.Length() > 0 ? out[out.Length() - 1] : '\0'; };
	const unsigned char *p = reinterpret_cast<const unsigned char *>(plain.c_str());
	while (*p != '\0') {
		const unsigned char c = *p;
		if (c == '\t' || c == '\n') {
			p++;
			if (out.IsEmpty()) {
				continue;
			}
			// Tabs, and line breaks beyond the allowed lines, become a single space, and runs of
			// them collapse. With maxLines 1, "A", two breaks and "B" give "A B".
			if (lines >= maxLines || c == '\t') {
				if (last() != '\n' && last() != ' ' && out.Length() < maxBytes) {
					out += ' ';
				}
			} else if (last() != '\n' && out.Length() < maxBytes) {
				out += '\n';
				lines++;
			}
			continue;
		}
		// Spaces are dropped only at the start of a line; several in a row inside a line are kept.
		if (c == ' ' && (out.IsEmpty() || last() == '\n')) {
			p++;
			continue;
		}
		int length = c >= ' ' && c <= '~' ? 1 : Utf8SequenceLength(p);
		if (length == 0) {
			// Control bytes, DEL, stray continuations and cut or invalid sequences.
			p++;
			continue;
		}
		// Stops before a character that would not fit whole. With a limit of 48 and 47 bytes used,
		// a two-byte character ends the text at 47.
		if (out.Length() + length > maxBytes) {
			break;
		}
		out.Append(reinterpret_cast<const char *>(p), length);
		p += length;
	}
	int end = out.Length();
	while (end > 0 && (out[end - 1] == ' ' || out[end - 1] == '\n')) {
		end--;
	}
	if (end < out.Length()) {
		out = out.Mid(0, end);
	}
	if (kaStr::Icmpn(out.c_str(), "#str_", 5) == 0) {
		// A name must not be looked up as a language key.
		kaStr shown = " ";
		// The space is added after the limit was applied, so this result can be one byte longer
		// than maxBytes.
		shown += out;
		return shown;
	}
	return out;
}

void kaSessionLocal::ClearRetainedLoadingRoster() {
	rosterCount = 0;
	rosterConnecting = 0;
	// Separates "no roster was reported" from "the roster is empty", which
	// PublishRetainedLoadingServer passes on as server_roster_known.
	rosterKnown = false;
}

void kaSessionLocal::NoteRetainedLoadingConnecting(int count) {
	rosterKnown = true;
	rosterConnecting = std::max(0, count);
}

void kaSessionLocal::NoteRetainedLoadingPlayer(const kaDict &userInfo) {
	// Set before the early returns, so a full list or a player without a usable name still marks
	// the roster as known.
	rosterKnown = true;
	if (rosterCount >= RETAINED_ROSTER_ROWS) {
		return;
	}
	const kaStr name = Session_RetainedPlayerText(RetainedDictValue(userInfo, "ui_name"), 48, 1);
	if (name.IsEmpty()) {
		return;
	}
	int team = 0;
	// Spectating is tested first, so a spectator who also names a team is counted only as a
	// spectator. Team values are -1 for spectators, 1 for Kravok and 0 for everyone else.
	if (kaStr::Icmp(RetainedDictValue(userInfo, "ui_spectate"), "Spectate") == 0) {
		team = -1;
	} else if (kaStr::Icmp(RetainedDictValue(userInfo, "ui_team"), "Kravok") == 0) {
		team = 1;
	}
	rosterNames[rosterCount] = name;
	rosterTeams[rosterCount] = team;
	rosterCount++;
}

// Writes the rules, message and roster to the page, then empties the roster. Players must
// therefore be noted before this call, and a second call shows none unless they are noted again.
void kaSessionLocal::PublishRetainedLoadingServer(const kaDict &serverInfo) {
	if (!retainedLoadingActive || loadingGui == nullptr) {
		return;
	}
	kaUserInterface *page = loadingGui;
	for (const char *key : serverRuleKeys) {
		page->SetStateString(va("query_%s", key), RetainedDictValue(serverInfo, key));
	}
	// Both flags are cleared before the game module is asked, so what is read back is its answer
	// for this load. Without a module both stay false and all players go in one list.
	page->SetStateBool("server_answered", false);
	page->SetStateBool("server_team_mode", false);
	if (game != nullptr) {
		game->PublishGuiData("retainedLoadingServer", page);
	}
	const bool answered = StateIsNonZero(*page, "server_answered");
	const bool teamMode = answered && StateIsNonZero(*page, "server_team_mode");

	const kaStr message = Session_RetainedPlayerText(RetainedDictValue(serverInfo, "si_motd"), 256, 3);
	page->SetStateString("server_message", message.c_str());

	RosterColumn teamA;
	RosterColumn teamB;
	RosterColumn players;
	int spectators = 0;
	for (int i = 0; i < rosterCount; i++) {
		if (rosterTeams[i] == -1) {
			spectators++;
		} else if (!teamMode) {
			players.Add(rosterNames[i]);
		} else if (rosterTeams[i] == 1) {
			teamB.Add(rosterNames[i]);
		} else {
			teamA.Add(rosterNames[i]);
		}
	}
	// The tallest column sets the row count. Finish also appends the overflow lines, so it has to
	// run before the three texts are published below.
	const int rows = std::max({teamA.Finish(), teamB.Finish(), players.Finish()});
	const kaStr watching = spectators > 0 ? FormatCount(Session_Translate("#str_230072"), spectators) : kaStr();
	const kaStr joining = rosterConnecting > 0 ? FormatCount(Session_Translate("#str_230071"), rosterConnecting) : kaStr();
	const kaStr extra = Session_RetainedList(watching.c_str(), joining.c_str());

	page->SetStateBool("server_roster_known", rosterKnown);
	page->SetStateBool("server_team_mode", teamMode);
	page->SetStateInt("server_roster_rows", rows);
	page->SetStateString("server_team_a", teamA.text.c_str());
	page->SetStateString("server_team_b", teamB.text.c_str());
	page->SetStateString("server_players", players.text.c_str());
	page->SetStateString("server_roster_extra", extra.c_str());
	page->StateChanged(RetainedFrameTime(), false);
	if (Tracing()) {
		common->Printf("RETAINED_LOADING_SERVER answered=%d teams=%d players=%d spectators=%d connecting=%d rows=%d "
		               "message=%d\n",
		               answered ? 1 : 0, teamMode ? 1 : 0, rosterCount - spectators, spectators, rosterConnecting,
		               rows, message.Length());
	}
	ClearRetainedLoadingRoster();
}

// Starts a hold if the page is up for a multiplayer match and the player is to get a screen to
// choose from. Any earlier hold is dropped first, so false also means that no hold is active.
bool kaSessionLocal::BeginRetainedLoadingHold() {
	ClearRetainedLoadingHold();
	if (Com_IsDedicatedServer() || !retainedLoadingActive || loadingGui == nullptr || !IsMultiplayer() ||
	    playbackDemo != nullptr || kaAsyncNetwork::multiViewDemo.IsPlaying() || ui_autoJoin.GetBool() ||
	    (!ui_retainedMultiplayer.GetBool() && ui_retained.GetInteger() == 0)) {
		return false;
	}
	// If the welcome page has already failed to load, no hold is started.
	for (const kaStr &failed : retainedFailedPages) {
		if (kaStr::Cmp(failed.c_str(), "guis/menu/mp_welcome.rui") == 0) {
			return false;
		}
	}
	if (Session_ModSuppliesFile("guis/mpmain.gui")) {
		return false;
	}
	holdGui = loadingGui;
	holdBeginMsec = RetainedFrameTime();
	if (Tracing()) {
		common->Printf("RETAINED_LOADING_HOLD begin\n");
	}
	return true;
}

// Takes the hold through its steps, one call at a time: it waits for the first new frame time,
// then up to 5000 ms for a screen to take over, then for the fade to end. Losing the map or
// starting another map change drops the hold at once, without a fade.
void kaSessionLocal::UpdateRetainedLoadingHold() {
	if (holdGui == nullptr || Com_IsDedicatedServer()) {
		return;
	}
	if (!mapRunning || mapChangeLoading) {
		ClearRetainedLoadingHold();
		return;
	}
	const int now = RetainedFrameTime();
	if (holdFaded) {
		if (now >= holdEndMsec) {
			if (Tracing()) {
				// holdEndMsec is the fade's start plus 250, so adding 250 back gives the time
				// since that start: 10 ms past the end prints 260.
				common->Printf("RETAINED_LOADING_HOLD end faded=%d\n",
				               static_cast<int>(static_cast<int64_t>(now) - holdEndMsec + HOLD_FADE_MSEC));
			}
			ClearRetainedLoadingHold();
		}
		return;
	}
	if (holdWaitMsec == 0) {
		// The wait does not start in the frame that began the hold, so the 5000 ms run from the
		// first frame with a new time.
		if (now == holdBeginMsec) {
			return;
		}
		holdWaitMsec = now;
		holdEndMsec = After(now, HOLD_MSEC);
	}
	const char *reason = "screen";
	if (retainedGameOverlay != nullptr) {
		reason = "card";
	} else {
		kaUserInterface *screen = GetActiveGUI();
		// The hold goes on only while no retained page is open and the active GUI is either none
		// or a game menu that did not come from the card. Anything else counts as a screen that
		// can take over.
		if (!RetainedUI_IsOpen() &&
		    (screen == nullptr || (Session_IsGameMenu(screen) && !retainedStockPageFromCard))) {
			if (now < holdEndMsec) {
				return;
			}
			reason = "expired";
		}
	}
	FadeRetainedLoadingHold(reason);
}

void kaSessionLocal::FadeRetainedLoadingHold(const char *reason) {
	// Refused before the wait has started and after a fade has begun, so the "handoff" event is
	// sent at most once per hold.
	if (holdGui == nullptr || holdFaded || holdWaitMsec == 0 || Com_IsDedicatedServer()) {
		return;
	}
	const int now = RetainedFrameTime();
	holdGui->HandleNamedEvent("handoff");
	holdFaded = true;
	// The deadline is reused: from here it marks the end of the 250 ms fade, and
	// UpdateRetainedLoadingHold clears the hold once it is reached.
	holdEndMsec = After(now, HOLD_FADE_MSEC);
	if (Tracing()) {
		common->Printf("RETAINED_LOADING_HOLD fade=%s waited=%d\n", reason != nullptr ? reason : "",
		               static_cast<int>(static_cast<int64_t>(now) - holdWaitMsec));
	}
}

// Only the hold's own fields are reset. The page gets no event and loadingGui is untouched, so a
// caller that wants a fade must use FadeRetainedLoadingHold first.
void kaSessionLocal::ClearRetainedLoadingHold() {
	holdGui = nullptr;
	holdBeginMsec = 0;
	holdWaitMsec = 0;
	holdEndMsec = 0;
	holdFaded = false;
}
