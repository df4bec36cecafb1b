// The arena campaign's definition file, its records and cvars, and the helpers the other arena
// files share.

#include "engine/session/campaigns/ArenaCampaignLocal.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

// Compared with the definition file's version in LoadCampaign. A difference resets the saved
// progress, best results and selection, so raising the version in the file costs players their
// progress.
kaCVar ui_arenaProgressVersion("ui_arenaProgressVersion", "1", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                                "version of the persisted arena campaign progression data", 0, 999);
// The upper bound 1048575 is 2^20 - 1, a mask of twenty bits, matching the highest match token of
// 20.
kaCVar ui_arenaProgress("ui_arenaProgress", "0", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                        "arena campaign completion bit mask", 0, 1048575);
kaCVar ui_arenaBest("ui_arenaBest", "", CVAR_ARCHIVE | CVAR_SYSTEM, "arena campaign best result per match");
kaCVar ui_arenaDifficulty("ui_arenaDifficulty", "3", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                          "arena campaign bot difficulty", 1, 5);
kaCVar ui_arenaSelectedTier("ui_arenaSelectedTier", "0", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                            "last selected arena campaign tier", 0, 4);
kaCVar ui_arenaSelectedMatch("ui_arenaSelectedMatch", "0", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                             "last selected arena campaign match", 0, 3);
// From here on the cvars describe the live match and lack CVAR_ARCHIVE, so they are not saved with
// the configuration and a new run does not start with a match marked active.
kaCVar ui_arenaCampaignActive("ui_arenaCampaignActive", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                              "true while a local arena campaign match is active");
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

kaArenaCampaign arenaCampaign;

kaArenaCampaign::~kaArenaCampaign() {
	FreeState();
}

// Setting the pointer to null makes a second call harmless, and lets the methods that test state
// for null return early after it has been freed.
void kaArenaCampaign::FreeState() {
	delete state;
	state = nullptr;
}

namespace {

// The order is tied to the key table in ArenaGameTypeStringKey, which is read with the same index.
// A type added or moved here needs the same change there, and in that loop's count of five.
const char *const ARENA_GAME_TYPES[] = {"DM", "Duel", "Team DM", "Clan Arena", "Red Rover"};

bool IsKeyword(const kaToken &token, const char *keyword) {
	return kaStr::Icmp(token.c_str(), keyword) == 0;
}

// The result points into the dictionary's own value, or is the given default, so it is good only
// as long as the dictionary is unchanged. A null dictionary also yields the default.
const char *DictValue(const kaDict *dict, const char *key, const char *defaultValue) {
	const kaKeyValue *kv = dict != nullptr ? dict->FindKey(key) : nullptr;
	return kv != nullptr ? kv->Value().c_str() : defaultValue;
}

// An integer of the file, with an optional leading minus. The lexer's own integer value wraps at
// 32 bits, which would let "4294967297" pass as 1, so the digits are summed again with a guard.
bool ReadInteger(kaLexer &src, int &out) {
	kaToken token;
	if (!src.ReadToken(&token)) {
		src.Error("couldn't read expected integer");
		return false;
	}
	bool negative = false;
	if (token.type == TOKEN_PUNCTUATION && token == "-") {
		negative = true;
		if (!src.ReadToken(&token)) {
			src.Error("couldn't read expected integer");
			return false;
		}
	}
	// A number with a fraction, such as "2.5", is a number token but not an integer one, and is
	// refused instead of being cut to 2.
	if (token.type != TOKEN_NUMBER || (token.subtype & NUMBER_INTEGER) == 0) {
		src.Error("expected integer value, found '%s'", token.c_str());
		return false;
	}
	int base = 10;
	const char *p = token.c_str();
	// Hex and binary literals carry a two-character prefix to step over: "0x1F" is summed from
	// "1F" to 31. An octal literal needs no skip because its leading zero adds nothing, so "017"
	// gives 15.
	if ((token.subtype & NUMBER_HEX) != 0) {
		base = 16;
		p += token.Length() >= 2 ? 2 : token.Length();
	} else if ((token.subtype & NUMBER_BINARY) != 0) {
		base = 2;
		p += token.Length() >= 2 ? 2 : token.Length();
	} else if ((token.subtype & NUMBER_OCTAL) != 0) {
		base = 8;
	}
	// The negative side reaches one further: "-2147483648" is accepted, while 2147483648 without
	// the sign is out of range.
	const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
	int64_t magnitude = 0;
	for (; *p != '\0'; p++) {
		int digit;
		if (*p >= '0' && *p <= '9') {
			digit = *p - '0';
		} else if (*p >= 'a' && *p <= 'f') {
			digit = *p - 'a' + 10;
		} else if (*p >= 'A' && *p <= 'F') {
			digit = *p - 'A' + 10;
		} else {
			break;
		}
		if (digit >= base) {
			break;
		}
		magnitude = magnitude * base + digit;
		// Checked after each digit, so the sum is never more than 2^31 when it is next multiplied.
		// Even in base 16 that stays far inside 64 bits.
		if (magnitude > limit) {
			src.Error("integer value '%s%s' is out of range", negative ? "-" : "", token.c_str());
			return false;
		}
	}
	out = static_cast<int>(negative ? -magnitude : magnitude);
	return true;
}

// One bit for each field of a match block. ReadMatch collects them to catch duplicates and to
// demand the full set. MF_ALL is the ten bits together, 1023, and must grow with any new field.
enum matchField_t {
	MF_NAME = 1 << 0,
	MF_DESCRIPTION = 1 << 1,
	MF_MAP = 1 << 2,
	MF_GAMETYPE = 1 << 3,
	MF_BASESKILL = 1 << 4,
	MF_FRAGLIMIT = 1 << 5,
	MF_TIMELIMIT = 1 << 6,
	MF_ROUNDLIMIT = 1 << 7,
	MF_SCORELIMIT = 1 << 8,
	MF_BOTS = 1 << 9,
	MF_ALL = (1 << 10) - 1
};

// Reads entries made of the word bot, a quoted name and a skill offset, up to the closing brace.
// An empty block passes here; MatchIsValid is what requires at least one bot.
bool ReadBots(kaLexer &src, kaList<arenaBot_t> &bots) {
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	kaToken token;
	while (true) {
		if (!src.ReadToken(&token)) {
			src.Warning("unexpected end of file in bots block");
			return false;
		}
		if (token == "}") {
			return true;
		}
		if (!IsKeyword(token, "bot")) {
			src.Warning("unknown bots field '%s'", token.c_str());
			return false;
		}
		arenaBot_t bot;
		if (!ArenaReadText(src, bot.name, "bot")) {
			return false;
		}
		// The return value can be ignored because a bad number leaves an error in the lexer, and
		// ReadMatch tests HadError before it keeps the match.
		ReadInteger(src, bot.skillOffset);
		bots.Append(bot);
	}
}

// Reads the fields in any order, each exactly once, after the caller has consumed the opening
// brace. The match is appended to the tier only when the block is complete and the lexer has no
// error. Value ranges are left to MatchIsValid.
bool ReadMatch(kaLexer &src, arenaTier_t &tier) {
	static const struct {
		const char *name;
		int bit;
	} textFields[] = {{"name", MF_NAME}, {"description", MF_DESCRIPTION}, {"map", MF_MAP}, {"gameType", MF_GAMETYPE}};
	static const struct {
		const char *name;
		int bit;
	} intFields[] = {{"baseSkill", MF_BASESKILL},
	                 {"fragLimit", MF_FRAGLIMIT},
	                 {"timeLimit", MF_TIMELIMIT},
	                 {"roundLimit", MF_ROUNDLIMIT},
	                 {"scoreLimit", MF_SCORELIMIT}};

	arenaMatch_t match;
	// These pointers are parallel to textFields and intFields above: the index found by keyword
	// selects the member to fill. The tables and these arrays must keep the same order, or values
	// land in the wrong member.
	kaStr *const texts[] = {&match.name, &match.description, &match.map, &match.gameType};
	int32_t *const ints[] = {&match.baseSkill, &match.fragLimit, &match.timeLimit, &match.roundLimit,
	                         &match.scoreLimit};
	int given = 0;
	kaToken token;
	while (true) {
		if (!src.ReadToken(&token)) {
			src.Warning("unexpected end of file in match block");
			return false;
		}
		if (token == "}") {
			break;
		}
		int bit = 0;
		int textIndex = -1;
		int intIndex = -1;
		for (int i = 0; i < 4; i++) {
			if (IsKeyword(token, textFields[i].name)) {
				bit = textFields[i].bit;
				textIndex = i;
			}
		}
		for (int i = 0; i < 5; i++) {
			if (IsKeyword(token, intFields[i].name)) {
				bit = intFields[i].bit;
				intIndex = i;
			}
		}
		if (IsKeyword(token, "bots")) {
			bit = MF_BOTS;
		}
		if (bit == 0) {
			src.Warning("unknown match field '%s'", token.c_str());
			return false;
		}
		// Tested before the value is read. A second "map" finds its bit already set and fails the
		// block, so a later value cannot silently replace an earlier one.
		if ((given & bit) != 0) {
			src.Warning("duplicate '%s' field", token.c_str());
			return false;
		}
		given |= bit;
		if (textIndex >= 0) {
			if (!ArenaReadText(src, *texts[textIndex], textFields[textIndex].name)) {
				return false;
			}
		} else if (intIndex >= 0) {
			// A bad number is recorded by the lexer and fails the block at its end.
			ReadInteger(src, *ints[intIndex]);
		} else if (!ReadBots(src, match.bots)) {
			return false;
		}
	}
	if (given != MF_ALL) {
		src.Warning("match block is missing one or more required fields");
		return false;
	}
	if (src.HadError()) {
		return false;
	}
	tier.matches.Append(match);
	return true;
}

// Works like ReadMatch, but with two flags for its own text fields and any number of match blocks.
// The exact number of matches is checked afterwards in ValidateTiers.
bool ReadTier(kaLexer &src, kaList<arenaTier_t> &tiers) {
	arenaTier_t tier;
	bool haveName = false;
	bool haveDescription = false;
	kaToken token;
	while (true) {
		if (!src.ReadToken(&token)) {
			src.Warning("unexpected end of file in tier block");
			return false;
		}
		if (token == "}") {
			break;
		}
		if (IsKeyword(token, "name") || IsKeyword(token, "description")) {
			const bool isName = IsKeyword(token, "name");
			bool &have = isName ? haveName : haveDescription;
			if (have) {
				src.Warning("duplicate '%s' field", token.c_str());
				return false;
			}
			have = true;
			if (!ArenaReadText(src, isName ? tier.name : tier.description, isName ? "name" : "description")) {
				return false;
			}
		} else if (IsKeyword(token, "match")) {
			if (!src.ExpectTokenString("{") || !ReadMatch(src, tier)) {
				return false;
			}
		} else {
			src.Warning("unknown tier field '%s'", token.c_str());
			return false;
		}
	}
	if (!haveName || !haveDescription) {
		src.Warning("tier block is missing a name or description");
		return false;
	}
	// Catches errors the lexer recorded without an immediate return, so a damaged tier is not
	// added to the list.
	if (src.HadError()) {
		return false;
	}
	tiers.Append(tier);
	return true;
}

bool IsGameType(const char *gameType) {
	for (const char *type : ARENA_GAME_TYPES) {
		if (kaStr::Icmp(gameType, type) == 0) {
			return true;
		}
	}
	return false;
}

// Checks one match except for its bots' names and offsets, which ValidateTiers handles because it
// can name the tier and match in its warning. A time limit of 0 is allowed, while the other limits
// must be at least 1.
bool MatchIsValid(const arenaMatch_t &match) {
	if (!ArenaStringIsLocalizationKey(match.name.c_str()) || !ArenaStringIsLocalizationKey(match.description.c_str())) {
		return false;
	}
	if (!ArenaStringIsSafeToken(match.map.c_str(), true, false) || !IsGameType(match.gameType.c_str())) {
		return false;
	}
	if (match.baseSkill < 1 || match.baseSkill > 5 || match.fragLimit < 1 || match.fragLimit > 100 ||
	    match.timeLimit < 0 || match.timeLimit > 60 || match.roundLimit < 1 || match.roundLimit > 99 ||
	    match.scoreLimit < 1 || match.scoreLimit > 9999) {
		return false;
	}
	const int bots = match.bots.Num();
	if (bots < 1 || bots > 15) {
		return false;
	}
	// A duel is the player against a single opponent, so exactly one bot is accepted.
	if (kaStr::Icmp(match.gameType.c_str(), "Duel") == 0 && bots != 1) {
		return false;
	}
	// With the player the teams come out even.
	const bool teams = kaStr::Icmp(match.gameType.c_str(), "Team DM") == 0 ||
	                   kaStr::Icmp(match.gameType.c_str(), "Clan Arena") == 0 ||
	                   kaStr::Icmp(match.gameType.c_str(), "Red Rover") == 0;
	// Three bots and the player make four, two a side. Four bots would make five and are refused.
	// Free-for-all types may have either.
	return !teams || bots % 2 == 1;
}

// Stops at the first fault with a warning. Tiers and matches are numbered from 1 in the messages
// though they are indexed from 0, so "tier 1 match 1" is tiers[0].matches[0].
bool ValidateTiers(const kaList<arenaTier_t> &tiers) {
	for (int t = 0; t < tiers.Num(); t++) {
		const arenaTier_t &tier = tiers[t];
		if (!ArenaStringIsLocalizationKey(tier.name.c_str()) || !ArenaStringIsLocalizationKey(tier.description.c_str()) ||
		    tier.matches.Num() != ARENA_MATCHES_PER_TIER) {
			common->Warning("arena campaign: tier %d is incomplete (expected %d matches)", t + 1, ARENA_MATCHES_PER_TIER);
			return false;
		}
		for (int m = 0; m < tier.matches.Num(); m++) {
			const arenaMatch_t &match = tier.matches[m];
			if (!MatchIsValid(match)) {
				common->Warning("arena campaign: invalid tier %d match %d", t + 1, m + 1);
				return false;
			}
			for (int b = 0; b < match.bots.Num(); b++) {
				const arenaBot_t &bot = match.bots[b];
				if (!ArenaStringIsSafeToken(bot.name.c_str(), false, true) || bot.skillOffset < -1 || bot.skillOffset > 1) {
					common->Warning("arena campaign: invalid bot in tier %d match %d", t + 1, m + 1);
					return false;
				}
				// Each bot is compared only with those before it, which covers every pair once.
				// Case is ignored, so two names differing only in capitals count as duplicates.
				for (int e = 0; e < b; e++) {
					if (kaStr::Icmp(match.bots[e].name.c_str(), bot.name.c_str()) == 0) {
						common->Warning("arena campaign: duplicate bot '%s' in tier %d match %d", bot.name.c_str(), t + 1,
						                m + 1);
						return false;
					}
				}
			}
		}
	}
	return true;
}

// Everything up to and including the campaign's closing brace and the check for trailing tokens.
bool ReadCampaign(kaLexer &src, arenaCampaignState_t &state) {
	if (!src.ExpectTokenString("campaign")) {
		return false;
	}
	int version = 0;
	if (!ReadInteger(src, version)) {
		return false;
	}
	state.version = version;
	if (version < 1 || version > 999) {
		src.Warning("campaign version %d is outside the supported range 1..999", version);
		return false;
	}
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	kaToken token;
	while (true) {
		if (!src.ReadToken(&token)) {
			common->Warning("arena campaign: expected %d tiers, found %d", ARENA_TIER_COUNT, state.tiers.Num());
			return false;
		}
		if (token == "}") {
			break;
		}
		if (!IsKeyword(token, "tier")) {
			src.Warning("unknown campaign field '%s'", token.c_str());
			return false;
		}
		if (!src.ExpectTokenString("{") || !ReadTier(src, state.tiers)) {
			return false;
		}
	}
	// Reading a further token is the failure here: the campaign block has to be the last thing in
	// the file.
	if (src.ReadToken(&token)) {
		src.Warning("unexpected trailing token '%s'", token.c_str());
		return false;
	}
	if (src.HadError() || state.tiers.Num() != ARENA_TIER_COUNT) {
		common->Warning("arena campaign: expected %d tiers, found %d", ARENA_TIER_COUNT, state.tiers.Num());
		return false;
	}
	return true;
}

} // namespace

// Replaces the loaded definition and then brings the saved cvars in line with it. Clearing the
// tiers first invalidates any match pointer obtained earlier from ArenaMatchForToken. When reading
// or validation fails the tiers stay empty and loaded stays false, and the saved progress is not
// touched.
bool kaArenaCampaign::LoadCampaign() {
	if (state == nullptr) {
		return false;
	}
	state->tiers.Clear();
	state->version = 0;
	state->loaded = false;

	// With errors not fatal, a bad file makes this method return false and the game carries on
	// without a campaign.
	kaLexer src(LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES);
	if (!src.LoadFile(ARENA_CAMPAIGN_FILE)) {
		common->Warning("arena campaign: could not load '%s'", ARENA_CAMPAIGN_FILE);
		return false;
	}
	if (!ReadCampaign(src, *state) || !ValidateTiers(state->tiers)) {
		state->tiers.Clear();
		return false;
	}

	// Set before the saved progress and selection are handled, as ArenaMatchForToken answers
	// nothing while it is false.
	state->loaded = true;
	if (state->version == ui_arenaProgressVersion.GetInteger()) {
		ArenaRepairPersistedProgress();
	} else {
		// A new campaign version starts afresh.
		ui_arenaProgressVersion.SetInteger(state->version);
		ui_arenaProgress.SetInteger(0);
		ui_arenaBest.SetString("");
		ui_arenaSelectedTier.SetInteger(0);
		ui_arenaSelectedMatch.SetInteger(0);
	}
	ArenaResolveSelection(state);
	int matches = 0;
	for (int t = 0; t < state->tiers.Num(); t++) {
		matches += state->tiers[t].matches.Num();
	}
	common->Printf("arena campaign: loaded %d tiers and %d matches from %s\n", state->tiers.Num(), matches,
	               ARENA_CAMPAIGN_FILE);
	return true;
}

// Turns a one-based token into its match, and optionally its zero-based tier and position. Both
// outputs become -1 first, so they are defined on failure too. The result points into the state's
// own list and lasts until the next LoadCampaign.
const arenaMatch_t *ArenaMatchForToken(const arenaCampaignState_t *state, int token, int *tier, int *match) {
	if (tier != nullptr) {
		*tier = -1;
	}
	if (match != nullptr) {
		*match = -1;
	}
	if (state == nullptr || !state->loaded || token < 1 || token > ARENA_MATCH_COUNT) {
		return nullptr;
	}
	// With four matches in a tier, token 6 gives 5 / 4 = 1 and 5 % 4 = 1: the second match of the
	// second tier.
	const int t = (token - 1) / ARENA_MATCHES_PER_TIER;
	const int m = (token - 1) % ARENA_MATCHES_PER_TIER;
	if (t >= state->tiers.Num() || m >= state->tiers[t].matches.Num()) {
		return nullptr;
	}
	if (tier != nullptr) {
		*tier = t;
	}
	if (match != nullptr) {
		*match = m;
	}
	return &state->tiers[t].matches[m];
}

// Accepts decimal digits with an optional minus and nothing else: no plus sign, spaces or trailing
// text. A false return may still have written out, as with "0" for a minimum of 1, so the caller
// must not use the value after a failure.
bool ArenaParseBoundedInteger(const char *text, int min, int max, int &out) {
	if (text == nullptr || *text == '\0') {
		return false;
	}
	const char *p = text;
	bool negative = false;
	if (*p == '-') {
		// A range without negative numbers refuses the sign itself, so even "-0" fails there.
		if (min >= 0) {
			return false;
		}
		negative = true;
		p++;
		if (*p == '\0') {
			return false;
		}
	}
	// In 64 bits -min is representable for every int min.
	const int64_t limit = negative ? -static_cast<int64_t>(min) : static_cast<int64_t>(max);
	int64_t magnitude = 0;
	for (; *p != '\0'; p++) {
		if (*p < '0' || *p > '9') {
			return false;
		}
		magnitude = magnitude * 10 + (*p - '0');
		// Stopping at the first digit past the limit keeps long input from overflowing. With a
		// maximum of 20, "4294967297" ends at its second digit, as 42 is already too large.
		if (magnitude > limit) {
			return false;
		}
	}
	const int64_t value = negative ? -magnitude : magnitude;
	out = static_cast<int>(value);
	return value >= min && value <= max;
}

bool ArenaStringIsLocalizationKey(const char *text) {
	if (text == nullptr) {
		return false;
	}
	const size_t length = std::strlen(text);
	// The shortest key is the five-character prefix and one digit; the longest has 27 digits after
	// it.
	if (length < 6 || length > 32 || std::strncmp(text, "#str_", 5) != 0) {
		return false;
	}
	for (const char *p = text + 5; *p != '\0'; p++) {
		if (*p < '0' || *p > '9') {
			return false;
		}
	}
	return true;
}

// Limits the names taken from the definition file to letters, digits, hyphens and underscores,
// with slashes or spaces only where the caller allows them. A dot is not in the set, so a map is
// named without its extension.
bool ArenaStringIsSafeToken(const char *text, bool allowSlash, bool allowSpace) {
	if (text == nullptr || *text == '\0' || std::strlen(text) > 96 || std::strstr(text, "..") != nullptr) {
		return false;
	}
	for (const char *p = text; *p != '\0'; p++) {
		// The character is used as a table index, and a plain char above 127 could be negative.
		const unsigned char c = static_cast<unsigned char>(*p);
		const bool letter = kaStr::lowerCaseCharacter[c] != 0;
		const bool ok = letter || (c >= '0' && c <= '9') || c == '-' || c == '_' || (allowSlash && c == '/') ||
		                (allowSpace && c == ' ');
		if (!ok) {
			return false;
		}
	}
	return true;
}

const kaDict *ArenaFindMapDecl(const char *map) {
	if (fileSystem == nullptr || map == nullptr) {
		return nullptr;
	}
	const int count = fileSystem->GetNumMaps();
	for (int i = 0; i < count; i++) {
		const kaDict *decl = fileSystem->GetMapDecl(i);
		if (decl != nullptr && kaStr::Icmp(DictValue(decl, "path", ""), map) == 0) {
			return decl;
		}
	}
	return nullptr;
}

// True only if the map has a declaration, that declaration lists the game type, and the map file
// exists. The declaration found is handed out even when a later test fails.
bool ArenaMapSupportsMatch(const arenaMatch_t &match, const kaDict **decl) {
	const kaDict *found = ArenaFindMapDecl(match.map.c_str());
	if (decl != nullptr) {
		*decl = found;
	}
	if (found == nullptr) {
		return false;
	}
	// Map declarations are asked about two modes only: a duel needs a map marked for DM, and the
	// other team types need one marked for Team DM.
	const char *key = match.gameType.c_str();
	if (kaStr::Icmp(key, "Duel") == 0) {
		key = "DM";
	} else if (kaStr::Icmp(key, "Clan Arena") == 0 || kaStr::Icmp(key, "Red Rover") == 0) {
		key = "Team DM";
	}
	// A missing key reads as "0", and text without a leading number also converts to 0, so both
	// count as unsupported.
	if (std::strtoll(DictValue(found, key, "0"), nullptr, 10) == 0) {
		return false;
	}
	kaStr path = "maps/";
	path += match.map;
	path.SetFileExtension(".map");
	return fileSystem->FindFile(path.c_str()) != 0;
}

// Tries the declaration's loadimage, then its mp_thumb, then a screenshot found by the file
// system, taking the first that is not empty. Without a declaration the generic picture is
// returned at once.
kaStr ArenaLevelshot(const arenaMatch_t &match, const kaDict *decl) {
	kaStr shot = ARENA_GENERIC_LEVELSHOT;
	if (decl == nullptr) {
		return shot;
	}
	kaStr image = DictValue(decl, "loadimage", "");
	if (image.Length() == 0) {
		image = DictValue(decl, "mp_thumb", "");
	}
	if (image.Length() == 0 && fileSystem != nullptr) {
		char buffer[1024];
		// Ended before the call so that a search which writes nothing reads as no picture, and
		// ended again afterwards at the last byte so that the copy stays inside the buffer.
		buffer[0] = '\0';
		fileSystem->FindMapScreenshot(match.map.c_str(), buffer, sizeof(buffer));
		buffer[sizeof(buffer) - 1] = '\0';
		image = buffer;
	}
	// A map with no picture at all keeps the generic one rather than naming no material.
	if (image.Length() != 0) {
		shot = image;
	}
	return shot;
}

const char *ArenaGameTypeStringKey(const char *gameType) {
	// The last two keys are not in numeric order because they follow the order of
	// ARENA_GAME_TYPES: Clan Arena takes 42204 and Red Rover 42203.
	static const char *const keys[] = {"#str_42200", "#str_42201", "#str_42202", "#str_42204", "#str_42203"};
	for (int i = 0; i < 5; i++) {
		if (gameType != nullptr && kaStr::Icmp(gameType, ARENA_GAME_TYPES[i]) == 0) {
			return keys[i];
		}
	}
	return "";
}

const char *ArenaMatchRoleKey(int match) {
	static const char *const keys[] = {"#str_42088", "#str_42089", "#str_42090"};
	if (match == ARENA_BOSS_MATCH) {
		return "#str_42024";
	}
	// The boss match has already returned. Other values are held to the table, so -1 uses the
	// first key and 7 the third.
	return keys[match < 0 ? 0 : match > 2 ? 2 : match];
}

const char *ArenaDifficultyStringKey(int difficulty) {
	static const char *const keys[] = {"#str_42060", "#str_42061", "#str_42062", "#str_42063", "#str_42064"};
	// Difficulty counts from 1 and the table from 0, so 3 takes keys[2], "#str_42062". Anything
	// outside 1 to 5 gives an empty string.
	return difficulty >= 1 && difficulty <= 5 ? keys[difficulty - 1] : "";
}

bool ArenaReadText(kaLexer &lexer, kaStr &out, const char *field) {
	kaToken token;
	// Only a quoted string counts as text; a bare word or the end of the file fails. An empty pair
	// of quotes passes here and is refused later, when the tiers are validated.
	if (!lexer.ReadToken(&token) || token.type != TOKEN_STRING) {
		lexer.Warning("missing quoted string value for '%s'", field);
		return false;
	}
	out = token;
	return true;
}
