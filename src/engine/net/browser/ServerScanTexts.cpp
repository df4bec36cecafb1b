// The display texts of what servers say about themselves: their values are outside input.

#include <string>

#include "engine/common/Common.h"
#include "engine/net/browser/ServerScan.h"
#include "lib/dict/LangDict.h"

namespace {

// Turns the values a server reports about itself into text the browser can show, and checks the
// map path and mod name it sends. ServerBrowserMatchType joins several of the steps: it reads the
// info dictionary, translates the game type and passes the result through the texts of the
// modifiers and the arena found in the token list. Translations come from ServerBrowserLocalized,
// which falls back to the key, and placeholders are filled by ServerBrowserFill. Nothing here
// keeps state; the tables are constant.
struct gameTypeRow_t {
	const char *value;
	const char *label;
};

// Row n of the game-type filter is entry n - 1.
const gameTypeRow_t gameTypes[] = {
	{"DM", "#str_107679"},        {"Tourney", "#str_107676"},      {"Team DM", "#str_107677"},
	{"CTF", "#str_107678"},       {"Arena CTF", "#str_107681"},    {"DeadZone", "#str_42860"},
	{"Duel", "#str_41300"},       {"Clan Arena", "#str_41301"},    {"Freeze Tag", "#str_41302"},
	{"Red Rover", "#str_41303"},  {"One Flag CTF", "#str_107680"}, {"Arena One Flag CTF", "#str_107682"},
};

// Null stands for an absent key; the game-type and token functions below accept it.
const char *ScanInfoValue(const kaDict &info, const char *key) {
	const kaKeyValue *kv = info.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : nullptr;
}

// The length of the well-formed UTF-8 sequence at s, or 0 when none begins there.
int Utf8SequenceLength(const unsigned char *s) {
	// A string's closing zero fails the continuation tests, so a sequence cut off at the end gives
	// 0 and nothing past the terminator is read.
	const unsigned char lead = s[0];
	int length;
	unsigned char low = 0x80;
	unsigned char high = 0xBF;
	// 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation bytes, so
	// none of them can lead.
	if (lead >= 0xC2 && lead <= 0xDF) {
		length = 2;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		length = 3;
		// The second byte has a narrower range after some leads: below 0xA0 after 0xE0 would be
		// overlong, and above 0x9F after 0xED would encode a surrogate.
		if (lead == 0xE0) {
			low = 0xA0;
		} else if (lead == 0xED) {
			high = 0x9F;
		}
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		length = 4;
		// Likewise 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at most 0x8F to
		// stay within U+10FFFF.
		if (lead == 0xF0) {
			low = 0x90;
		} else if (lead == 0xF4) {
			high = 0x8F;
		}
	} else {
		return 0;
	}
	if (s[1] < low || s[1] > high) {
		return 0;
	}
	for (int i = 2; i < length; i++) {
		if (s[i] < 0x80 || s[i] > 0xBF) {
			return 0;
		}
	}
	return length;
}

} // namespace

const serverBrowserToken_t serverBrowserModifiers[4] = {
	{"instagib", "#str_231960", "#str_231961"},
	{"quadhog", "#str_231962", "#str_231963"},
	{"vampiric", "#str_231964", "#str_231965"},
	{"frenzy", "#str_231966", "#str_231967"},
};

const serverBrowserToken_t serverBrowserArenas[10] = {
	{"arena:machinegun", "#str_200106", nullptr},      {"arena:shotgun", "#str_200105", nullptr},
	{"arena:hyperblaster", "#str_200107", nullptr},    {"arena:grenadelauncher", "#str_200108", nullptr},
	{"arena:nailgun", "#str_200109", nullptr},         {"arena:rocketlauncher", "#str_200110", nullptr},
	{"arena:railgun", "#str_200111", nullptr},         {"arena:lightninggun", "#str_200112", nullptr},
	{"arena:dmg", "#str_200113", nullptr},             {"arena:napalmgun", "#str_222001", nullptr},
};

// Not null for a non-null key: without a dictionary or a text, the caller's own pointer comes
// back.
const char *ServerBrowserLocalized(const char *key) {
	const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
	// The browser refreshes its texts every frame of a scan, also where no language file has them.
	const char *text = dict != nullptr ? dict->GetString(key, false) : nullptr;
	return text != nullptr ? text : key;
}

// Treats %s, %d and %i alike, since the arguments are all text. An argument is appended whole and
// not scanned again, so a percent sign inside a server's value stays literal.
kaStr ServerBrowserFill(const char *format, std::initializer_list<const char *> args) {
	kaStr out;
	auto next = args.begin();
	for (const char *c = format; *c != '\0'; c++) {
		if (c[0] == '%' && c[1] == '%') {
			out += '%';
			c++;
		} else if (c[0] == '%' && (c[1] == 's' || c[1] == 'd' || c[1] == 'i') && next != args.end()) {
			// A conversion beyond the arguments stays as it is written.
			out += *next++;
			c++;
		} else {
			out += *c;
		}
	}
	return out;
}

// maxLength counts bytes of output, so caret codes that are dropped take up no room.
kaStr ServerBrowserText(const char *text, int maxLength) {
	kaStr out;
	if (text == nullptr) {
		return out;
	}
	const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
	int i = 0;
	while (s[i] != '\0' && out.Length() < maxLength) {
		const unsigned char c = s[i];
		// "^1Red" becomes "Red". A caret without a digit is dropped alone, and one at the very end
		// leaves i on the terminator, which ends the loop.
		if (c == '^') {
			i++;
			if (s[i] >= '0' && s[i] <= '9') {
				i++;
			}
		} else if (c < 32 || c == 127) {
			out += ' ';
			i++;
		} else if (c >= 128) {
			// With maxLength 5, "abcd" and a two-byte character give just "abcd", because 4 + 2
			// exceeds 5.
			const int length = Utf8SequenceLength(s + i);
			if (length == 0) {
				out += '?';
				i++;
			} else if (out.Length() + length > maxLength) {
				break; // never half a character
			} else {
				out.Append(text + i, length);
				i += length;
			}
		} else {
			out += static_cast<char>(c);
			i++;
		}
	}
	return out;
}

// Matches whole space-separated words without regard to case.
bool ServerBrowserHasToken(const char *list, const char *token) {
	if (list == nullptr || token == nullptr || token[0] == '\0') {
		return false;
	}
	const size_t tokenLength = std::char_traits<char>::length(token);
	const char *c = list;
	while (*c != '\0') {
		while (*c == ' ') {
			c++;
		}
		const char *start = c;
		while (*c != '\0' && *c != ' ') {
			c++;
		}
		// Comparing lengths first keeps a token from matching the start of a longer word. Trailing
		// spaces yield an empty word, which cannot match a non-empty token.
		if (static_cast<size_t>(c - start) == tokenLength &&
		    kaStr::Icmpn(start, token, static_cast<int>(tokenLength)) == 0) {
			return true;
		}
	}
	return false;
}

bool ServerBrowserMapPath(const char *path) {
	if (path == nullptr || path[0] == '\0' || path[0] == '/') {
		return false;
	}
	int length = 0;
	for (const char *c = path; *c != '\0'; c++, length++) {
		// length counts the characters already accepted, so 128 pass and the 129th is refused.
		if (length >= 128) {
			return false;
		}
		const char ch = *c;
		const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
		                     ch == '_' || ch == '-' || ch == '/';
		if (!allowed) {
			return false; // this also keeps out ".."
		}
	}
	return true;
}

// An empty result means the name was refused; an absent or empty name gives the default instead.
kaStr ServerBrowserMod(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return kaStr("basevlq");
	}
	kaStr mod;
	int length = 0;
	for (const char *c = name; *c != '\0'; c++, length++) {
		const char ch = *c;
		const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
		                     ch == '-' || ch == '.' || ch == '_';
		if (length >= 64 || !allowed) {
			return kaStr();
		}
	}
	mod = name;
	// Dots are allowed inside a name, so the two directory names need a test of their own.
	if (mod == "." || mod == "..") {
		return kaStr();
	}
	mod.ToLower();
	return mod;
}

// An unknown type is returned as the caller's own pointer, so it lives only as long as value does.
const char *ServerBrowserGameType(const char *value) {
	if (value == nullptr) {
		return "";
	}
	for (const gameTypeRow_t &row : gameTypes) {
		if (kaStr::Icmp(row.value, value) == 0) {
			return ServerBrowserLocalized(row.label);
		}
	}
	return value;
}

kaStr ServerBrowserMatchType(const kaDict &info) {
	kaStr text = ServerBrowserGameType(ScanInfoValue(info, "si_gameType"));
	const char *list = ScanInfoValue(info, "si_modifiers");
	// Modifiers apply in table order, whatever their order in the list: for "quadhog instagib" the
	// instagib format is filled first and its result goes into quadhog's.
	for (const serverBrowserToken_t &row : serverBrowserModifiers) {
		if (ServerBrowserHasToken(list, row.token)) {
			text = ServerBrowserFill(ServerBrowserLocalized(row.format), {text.c_str()});
		}
	}
	for (const serverBrowserToken_t &row : serverBrowserArenas) {
		if (ServerBrowserHasToken(list, row.token)) {
			const kaStr label = ServerBrowserLocalized(row.label);
			text = ServerBrowserFill(ServerBrowserLocalized("#str_231969"), {text.c_str(), label.c_str()});
			break;
		}
	}
	return text;
}

// gameType is the server's raw value, not its translation. Both outputs are set on every path, and
// label is a language key still to be translated.
void ServerBrowserMatchLimit(const char *gameType, const char *&key, const char *&label) {
	const char *type = gameType != nullptr ? gameType : "";
	const auto is = [type](const char *name) { return kaStr::Icmp(type, name) == 0; };
	if (is("DeadZone")) {
		key = "si_controlTime";
		label = "#str_122008";
	} else if (is("Clan Arena") || is("Freeze Tag") || is("Red Rover")) {
		key = "si_roundLimit";
		label = "#str_41404";
	} else if (is("CTF") || is("One Flag CTF") || is("Arena CTF") || is("Arena One Flag CTF")) {
		key = "si_captureLimit";
		label = "#str_107661";
	} else {
		key = "si_fragLimit";
		label = "#str_107660";
	}
}

// Rows count from 1: with twelve entries, rows 0 and 13 give null and leave *label unwritten.
const char *kaServerScan::GameTypeRow(int row, const char **label) {
	if (row < 1 || row > static_cast<int>(sizeof(gameTypes) / sizeof(gameTypes[0]))) {
		return nullptr;
	}
	if (label != nullptr) {
		*label = gameTypes[row - 1].label;
	}
	return gameTypes[row - 1].value;
}
