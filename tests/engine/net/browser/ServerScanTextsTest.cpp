/*
 * Checks the functions that turn the text in a server's info into what the browser shows or acts
 * on. Most tests walk a table of inputs and expected results, including null, empty and over-long
 * input. The UTF-8 test instead writes random inputs to a file, lets a Python model of the same
 * rules compute the results, and compares both as hex. Translated names come from the shared
 * language dictionary, so a test adds its entries before it calls the functions.
 */
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/net/browser/ServerScan.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ServerScanTextsTest : public LibTest {};

TEST_F(ServerScanTextsTest, CleansDisplayTexts) {
	// maxLength counts bytes of the result, not of the input, so removed colour codes do not use
	// it up.
	struct Case {
		const char *in;
		int maxLength;
		const char *out;
	};
	const Case cases[] = {
	    {"^1Red^7Team", 96, "RedTeam"},
	    {"a^b^", 96, "ab"},              // a caret without a digit is dropped alone
	    {"^^12", 96, "2"},               // the second caret takes the digit
	    {"tab\there\x7f", 96, "tab here "},
	    {"\x01\x1f", 96, "  "},
	    {"bad\x80z", 96, "bad?z"},
	    {"\xc3(", 96, "?("},             // a lead byte without its continuation
	    {"\xc0\xaf", 96, "??"},          // overlong
	    {"\xe0\x80\xaf", 96, "???"},     // overlong three-byte form
	    {"\xed\xa0\x80", 96, "???"},     // a surrogate
	    {"\xf4\x90\x80\x80", 96, "????"}, // beyond U+10FFFF
	    {"\xf5\x80", 96, "??"},
	    {"caf\xc3\xa9", 96, "caf\xc3\xa9"},
	    {"\xf0\x9f\x98\x80!", 96, "\xf0\x9f\x98\x80!"},
	    {"ab\xe2\x82\xac", 4, "ab"},     // the euro sign would cross the limit: the text ends
	    {"ab\xe2\x82\xacz", 5, "ab\xe2\x82\xac"},
	    {"abcdef", 3, "abc"},
	    {"abc", 0, ""},
	    {nullptr, 10, ""},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(std::string(ServerBrowserText(c.in, c.maxLength).c_str()), c.out) << (c.in ? c.in : "(null)");
	}
}

// Python's strict UTF-8 decoder decides which sequences are well formed.
TEST_F(ServerScanTextsTest, Utf8AgreesWithPythonsStrictDecoder) {
	// Mostly bytes at the edges of the UTF-8 ranges, where a decoder's comparisons are most easily
	// off by one, mixed with carets, a digit and control characters.
	const unsigned char palette[] = {0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed,
	                                 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff, '^', '5', 'a', ' ', 0x07, 0x7f};
	// The fixed seed gives the same inputs in each run, so a failing case number can be looked up
	// again.
	std::mt19937 random(5150);
	std::vector<std::pair<int, std::string>> inputs;
	for (int n = 0; n < 3000; n++) {
		std::string text;
		const int length = static_cast<int>(random() % 24);
		for (int i = 0; i < length; i++) {
			const unsigned r = random();
			// The lowest two bits choose the source: one byte in four is any value from 1 to 255,
			// the others come from the palette. Zero is left out because the text is passed as a C
			// string and would end there.
			text += static_cast<char>((r & 3) == 0 ? 1 + (r >> 8) % 255 : palette[(r >> 8) % sizeof(palette)]);
		}
		inputs.emplace_back(1 + static_cast<int>(random() % 30), text);
	}
	ScopedTempDir dir("serverscan-utf8");
	std::string lines;
	for (const auto &input : inputs) {
		// One line per case: the limit, a space, then the text in hex. Hex keeps control
		// characters and broken sequences intact, and an empty text simply leaves nothing after
		// the space.
		lines += std::to_string(input.first) + " ";
		for (unsigned char c : input.second) {
			char hex[3];
			snprintf(hex, sizeof(hex), "%02x", c);
			lines += hex;
		}
		lines += "\n";
	}
	const std::string casesPath = dir.Write("cases.txt", lines);
	// The model tries lengths of 2, 3 and 4 bytes and takes the first that decodes to one
	// character. If none does, a single byte becomes a question mark and reading goes on with the
	// next byte. A well-formed character that would cross the limit ends the text, even if shorter
	// ones follow.
	const char *script = R"(
import sys
def clean(b, limit):
    out = bytearray()
    i = 0
    while i < len(b) and len(out) < limit:
        c = b[i]
        if c == 0x5e:
            i += 1
            if i < len(b) and 0x30 <= b[i] <= 0x39:
                i += 1
        elif c < 32 or c == 127:
            out.append(32); i += 1
        elif c >= 128:
            n = 0
            for k in (2, 3, 4):
                part = b[i:i + k]
                if len(part) < k:
                    break
                try:
                    if len(part.decode('utf-8', 'strict')) == 1:
                        n = k
                        break
                except UnicodeDecodeError:
                    pass
            if n == 0:
                out.append(0x3f); i += 1
            elif len(out) + n > limit:
                break
            else:
                out += b[i:i + n]; i += n
        else:
            out.append(c); i += 1
    return bytes(out)
for line in open(sys.argv[1]):
    limit, _, text = line.rstrip('\n').partition(' ')
    print(clean(bytes.fromhex(text), int(limit)).hex())
)";
	const std::vector<std::string> expected = PythonLines(script, {casesPath});
	// Checked first, so that indexing expected below stays within its bounds.
	ASSERT_EQ(expected.size(), inputs.size());
	for (size_t n = 0; n < inputs.size(); n++) {
		const kaStr got = ServerBrowserText(inputs[n].second.c_str(), inputs[n].first);
		std::string hex;
		for (int i = 0; i < got.Length(); i++) {
			char h[3];
			// Without the cast a byte above 0x7f could be negative as a char and print as more
			// than two digits.
			snprintf(h, sizeof(h), "%02x", static_cast<unsigned char>(got[i]));
			hex += h;
		}
		ASSERT_EQ(hex, expected[n]) << "case " << n;
	}
}

TEST_F(ServerScanTextsTest, TokensMapPathsAndMods) {
	// Tokens are compared without regard to case, and repeated spaces between them do not matter.
	EXPECT_TRUE(ServerBrowserHasToken("instagib  Arena:Railgun", "arena:railgun"));
	EXPECT_FALSE(ServerBrowserHasToken("instagibx", "instagib"));
	EXPECT_FALSE(ServerBrowserHasToken(nullptr, "instagib"));
	// An empty token is not found, not even in the gap between two spaces.
	EXPECT_FALSE(ServerBrowserHasToken("a  b", ""));

	struct PathCase {
		const char *path;
		bool valid;
	};
	// 128 characters is the longest path accepted. The strings are named variables because the
	// table keeps pointers into them.
	const std::string longest(128, 'a');
	const std::string tooLong(129, 'a');
	const PathCase paths[] = {
	    {"maps/mp/arena_1-b", true}, {longest.c_str(), true},  {"maps/mp/arena.map", false}, {"/maps/x", false},
	    {"maps/../x", false},        {"", false},              {nullptr, false},             {tooLong.c_str(), false},
	    {"maps\\x", false},          {"maps/x y", false},
	};
	for (const PathCase &c : paths) {
		EXPECT_EQ(ServerBrowserMapPath(c.path), c.valid) << (c.path ? c.path : "(null)");
	}

	struct ModCase {
		const char *name;
		const char *mod;
	};
	const std::string mod64(64, 'M');
	const std::string mod65(65, 'M');
	const std::string lower64(64, 'm');
	// A missing or empty name means the base game, while a name that is refused gives an empty
	// result. Accepted names come back in lower case, up to 64 characters.
	const ModCase mods[] = {
	    {nullptr, "basevlq"}, {"", "basevlq"},  {"My_Mod-2.1", "my_mod-2.1"}, {"my mod", ""},
	    {".", ""},            {"..", ""},       {"../x", ""},                 {mod64.c_str(), lower64.c_str()},
	    {mod65.c_str(), ""},
	};
	for (const ModCase &c : mods) {
		EXPECT_EQ(std::string(ServerBrowserMod(c.name).c_str()), c.mod) << (c.name ? c.name : "(null)");
	}
}

TEST_F(ServerScanTextsTest, GameAndMatchTypes) {
	kaLangDict &lang = Common().languageDict;
	lang.AddKeyVal("#str_107678", "Capture The Flag");
	lang.AddKeyVal("#str_41301", "Clan Arena");
	lang.AddKeyVal("#str_231961", "Insta %s");
	lang.AddKeyVal("#str_231967", "%s Frenzy");
	lang.AddKeyVal("#str_231969", "%s: %s only %d");
	lang.AddKeyVal("#str_200105", "Shotgun");

	EXPECT_STREQ(ServerBrowserGameType("ctf"), "Capture The Flag");
	// An unknown type is returned unchanged, including its percent sign.
	EXPECT_STREQ(ServerBrowserGameType("Custom %s"), "Custom %s");
	EXPECT_STREQ(ServerBrowserGameType(nullptr), "");

	struct MatchCase {
		const char *gameType;
		const char *modifiers;
		const char *text;
	};
	// Each modifier's text wraps the result so far: "Insta %s" gives "Insta Capture The Flag", and
	// "%s Frenzy" then adds the last word. Only %s is filled in, so %d stays as it is.
	const MatchCase cases[] = {
	    {"CTF", nullptr, "Capture The Flag"},
	    {"CTF", "frenzy INSTAGIB", "Insta Capture The Flag Frenzy"}, // table order, not the list's
	    {"Clan Arena", "arena:railgun arena:shotgun", "Clan Arena: Shotgun only %d"}, // the table's first row
	    {nullptr, "instagib", "Insta "},
	};
	for (const MatchCase &c : cases) {
		kaDict info;
		// Null leaves the key out of the dictionary altogether, which is not the same as setting
		// it to an empty string.
		if (c.gameType != nullptr) {
			info.Set("si_gameType", c.gameType);
		}
		if (c.modifiers != nullptr) {
			info.Set("si_modifiers", c.modifiers);
		}
		EXPECT_EQ(std::string(ServerBrowserMatchType(info).c_str()), c.text);
	}

	struct LimitCase {
		const char *gameType;
		const char *key;
		const char *label;
	};
	// The last two rows reach the fallback, the frag limit. The labels are language keys, not
	// translated texts.
	const LimitCase limits[] = {
	    {"deadzone", "si_controlTime", "#str_122008"},     {"Freeze Tag", "si_roundLimit", "#str_41404"},
	    {"Red Rover", "si_roundLimit", "#str_41404"},      {"arena one flag ctf", "si_captureLimit", "#str_107661"},
	    {"Tourney", "si_fragLimit", "#str_107660"},        {nullptr, "si_fragLimit", "#str_107660"},
	};
	for (const LimitCase &c : limits) {
		// Fresh for each case, so a result left from the case before cannot make this one pass.
		const char *key = nullptr;
		const char *label = nullptr;
		ServerBrowserMatchLimit(c.gameType, key, label);
		EXPECT_STREQ(key, c.key);
		EXPECT_STREQ(label, c.label);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
