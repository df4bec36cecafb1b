// The mod manifest reader: strings decoded as Python's json module decodes them, the reasons of broken
// manifests, the version rules, and reading the file itself.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/ModManifest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Nothing is opened under this name. It is only handed to the parser, whose syntax and field
// reasons start with it and ": ", while the version reasons start with the mod's name instead.
const char *const PATH = "/mods/x/mod.json";

// Writes two lowercase digits per byte, high half first, which is the form of Python's
// bytes.hex(), so decoded names can be compared with the oracle's output as text.
std::string ManifestHex(const std::string &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	// The loop variable is unsigned so that bytes above 0x7F give valid indexes: 0xC3 yields 12
	// and 3, "c3". A signed char could shift to a negative index.
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// Reverses ManifestHex: "7b22" becomes the two bytes {". Testing i + 1 against the size handles an
// empty string and leaves an odd last digit unread. A pair that does not start with a hex digit
// makes std::stoi throw.
std::string Unhex(const std::string &hex) {
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	}
	return out;
}

// The manifest with every required field; extra goes before the closing brace.
std::string Manifest(const std::string &name, const std::string &required = "0.15.0", const std::string &extra = "") {
	// The arguments go in without escaping, so a caller can pass JSON escapes or raw control
	// characters and have the parser meet them as written. A non-empty extra must bring its own
	// leading comma, as in ", \"campaign\": 1".
	return "{\"name\": \"" + name + "\", \"version\": \"2.1\", \"releaseDate\": \"2026-01-02\", \"website\": "
	       "\"https://example.invalid/\", \"author\": \"someone\", \"requiredvelMorVersion\": \"" + required + "\"" +
	       extra + "}";
}

// What one parse gave back. In these tests result is 1 for an accepted manifest and 2 for a
// refused one, with the reason in error. The file reader further down adds 0 for a file that is
// not there.
struct parsed_t {
	int result;
	kaStr error;
	kaModInfo info;
};

parsed_t Parse(const std::string &text) {
	parsed_t p;
	// The length is passed beside the pointer, so a NUL byte inside the text counts as data. The
	// case with a NUL after the closing brace depends on this: measured as a C string it would
	// look like a good manifest.
	p.result = FS_ParseModManifest(text.c_str(), static_cast<int>(text.size()), PATH, p.info, &p.error);
	return p;
}

// Random strings of every plane, written with \u escapes (surrogate pairs above the first plane),
// short escapes and raw UTF-8; each line: the manifest in hex, then the name json.loads decodes, as
// UTF-8 in hex.
const char *const UNICODE_ORACLE = R"(import json, random
rng = random.Random(36)
def piece():
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice(['\\"', '\\\\', '\\/', '\\b', '\\f', '\\n', '\\r', '\\t'])
    if kind == 1:
        return chr(rng.randrange(0x20, 0x7f)).replace('\\', '\\\\').replace('"', '\\"')
    cp = rng.choice([rng.randrange(1, 0x800), rng.randrange(0x800, 0xd800), rng.randrange(0xe000, 0x10000),
                     rng.randrange(0x10000, 0x110000)])
    if kind == 2 and cp >= 0x20 and cp not in (0x22, 0x5c):
        return chr(cp)
    form = '\\u%04X' if rng.randrange(2) else '\\u%04x'
    if cp >= 0x10000:
        v = cp - 0x10000
        return form % (0xd800 + (v >> 10)) + form % (0xdc00 + (v & 0x3ff))
    return form % cp
for n in range(300):
    name = 'x' + ''.join(piece() for _ in range(rng.randrange(0, 40)))
    text = ('{"name": "%s", "version": "1", "releaseDate": "d", "website": "w", "author": "a", '
            '"requiredvelMorVersion": "0.1.0"}') % name
    print(text.encode('utf-8').hex(), json.loads(text)['name'].encode('utf-8').hex())
)";

} // namespace

// Both the manifest and the expected name travel as hex, so line breaks, quotes and control
// characters in the random names cannot upset the splitting into lines. The generator's seed is
// fixed, which makes a failure repeatable.
TEST(ModManifestTest, StringsDecodeAsPythonsJsonModuleDecodesThem) {
	const std::vector<std::string> lines = PythonLines(UNICODE_ORACLE);
	// Without the count, a script that printed nothing would leave the loop empty and the test
	// green.
	ASSERT_EQ(lines.size(), 300u);
	for (const std::string &line : lines) {
		// Hex contains no blanks, so the first space is the border between the manifest and the
		// expected name.
		const size_t space = line.find(' ');
		ASSERT_NE(space, std::string::npos);
		const std::string text = Unhex(line.substr(0, space));
		const parsed_t p = Parse(text);
		ASSERT_EQ(p.result, 1) << text << "\n" << p.error.c_str();
		// Comparing through c_str() loses nothing here: the script draws code points from 1
		// upwards, so no name holds a NUL that would cut it short.
		EXPECT_EQ(ManifestHex(p.info.name.c_str()), line.substr(space + 1)) << text;
	}
}

// Every row must give result 2 and exactly the listed reason, so a change of wording in the parser
// needs the same change here.
TEST(ModManifestTest, BrokenManifestsSayWhatIsWrong) {
	const std::string path = std::string(PATH) + ": ";
	// The rows at a limit come in pairs. 2147483647 still fits and is reported as too new, while
	// 2147483648 is an invalid version. 4294967311 is 4294967296 + 15, so cut to 32 bits
	// "0.4294967311.0" would read as 0.15.0 and pass as this very build. Likewise 65 nested arrays
	// are one more than the 64 levels allowed.
	const struct {
		// A std::string and not a C string, because one row holds a NUL byte and others are built
		// from repeated brackets.
		std::string text;
		std::string reason;
	} cases[] = {
		{"\xEF\xBB\xBF" + Manifest("Bom"), path + "manifest must begin with '{'"},
		{"", path + "manifest must begin with '{'"},
		{"[]", path + "manifest must begin with '{'"},
		{"{}", path + "missing required field 'name'"},
		{Manifest(""), path + "missing required field 'name'"},
		{"{\"name\": \"a\", \"version\": \"1\", \"releaseDate\": \"d\", \"author\": \"a\", \"requiredvelMorVersion\": "
		 "\"0.1.0\"}",
		 path + "missing required field 'website'"},
		{"{\"name\": \"a\",}", path + "trailing comma before closing '}'"},
		{"{\"name\": \"a\",", path + "manifest ended after trailing comma"},
		{"{\"name\": \"a\"", path + "manifest ended before closing '}'"},
		{"{", path + "manifest ended before closing '}'"},
		{"{\"name\" \"a\"}", path + "missing ':' after 'name'"},
		{"{\"name\": \"a\" \"version\"}", path + "expected ',' or '}' after manifest value"},
		{"{name: \"a\"}", path + "expected JSON string"},
		{"{\"name\": 5}", path + "field 'name' must be a JSON string"},
		{"{\"NAME\": null}", path + "field 'NAME' must be a JSON string"},
		{Manifest("a") + " x", path + "unexpected data after manifest object"},
		{Manifest("a") + std::string(1, '\0'), path + "unexpected data after manifest object"},
		{Manifest("\\uDC00"),
		 path + "invalid value for 'name': low surrogate JSON unicode escape appears without a high surrogate"},
		{Manifest("\\ud800x"),
		 path + "invalid value for 'name': high surrogate JSON unicode escape is missing a low surrogate"},
		{Manifest("\\ud800\\u0041"),
		 path + "invalid value for 'name': high surrogate JSON unicode escape is not followed by a low surrogate"},
		{Manifest("\\u0000"), path + "invalid value for 'name': NUL characters are not supported in JSON strings"},
		{Manifest("\\u12g4"), path + "invalid value for 'name': invalid JSON unicode escape"},
		{Manifest("\\x"), path + "invalid value for 'name': unsupported JSON escape '\\x'"},
		{Manifest("a\tb"), path + "invalid value for 'name': unescaped control character in JSON string"},
		{"{\"name\": \"a\\", path + "invalid value for 'name': unterminated escape sequence in JSON string"},
		{"{\"name\": \"a", path + "invalid value for 'name': unterminated JSON string"},
		{Manifest("a", "0.15.0", ", \"campaign\": \"emberfallx\""),
		 path + "field 'campaign' must be \"emberfall\" or \"tharn4\", not \"emberfallx\""},
		{Manifest("a", "0.15.0", ", \"campaign\": 1"), path + "field 'campaign' must be a JSON string"},
		// Values of other keys are skipped by the JSON grammar.
		{Manifest("a", "0.15.0", ", \"x\": -"), path + "invalid value for 'x': invalid JSON number"},
		{Manifest("a", "0.15.0", ", \"x\": 1."), path + "invalid value for 'x': invalid JSON number fraction"},
		{Manifest("a", "0.15.0", ", \"x\": 1e+"), path + "invalid value for 'x': invalid JSON number exponent"},
		{Manifest("a", "0.15.0", ", \"x\": tru"), path + "invalid value for 'x': expected JSON literal 'true'"},
		{Manifest("a", "0.15.0", ", \"x\": nul"), path + "invalid value for 'x': expected JSON literal 'null'"},
		{Manifest("a", "0.15.0", ", \"x\": [1 2]"),
		 path + "invalid value for 'x': expected ',' or ']' after JSON array value"},
		{Manifest("a", "0.15.0", ", \"x\": [1,]"), path + "invalid value for 'x': expected JSON value"},
		{Manifest("a", "0.15.0", ", \"x\": {\"k\" 1}"),
		 path + "invalid value for 'x': missing ':' after JSON object key"},
		{Manifest("a", "0.15.0", ", \"x\": {\"k\": 1 \"j\": 2}"),
		 path + "invalid value for 'x': expected ',' or '}' after JSON object value"},
		{Manifest("a", "0.15.0", ", \"x\": 'a'"), path + "invalid value for 'x': expected JSON value"},
		{"{\"x\": [1, ", path + "invalid value for 'x': unterminated JSON array"},
		{"{\"x\": {\"k\": 1", path + "invalid value for 'x': unterminated JSON object"},
		// Nesting is bounded, so a hostile manifest cannot exhaust the stack.
		{"{\"x\": " + std::string(100000, '['), path + "invalid value for 'x': JSON values nested deeper than 64 levels"},
		{"{\"x\": " + std::string(65, '[') + std::string(65, ']') + "}",
		 path + "invalid value for 'x': JSON values nested deeper than 64 levels"},
		// The version reasons name the mod, not the file.
		{Manifest("Old", "0.15"), "Old has invalid required velMor version '0.15' (expected major.minor.patch)"},
		{Manifest("Old", "0.15.0b"), "Old has invalid required velMor version '0.15.0b' (expected major.minor.patch)"},
		{Manifest("Old", "0..15"), "Old has invalid required velMor version '0..15' (expected major.minor.patch)"},
		{Manifest("Old", "a0.15.0"), "Old has invalid required velMor version 'a0.15.0' (expected major.minor.patch)"},
		{Manifest("New", "0.16.0"), "New requires velMor 0.16.0 or newer but this build is 0.15.0"},
		{Manifest("New", "0.15.1"), "New requires velMor 0.15.1 or newer but this build is 0.15.0"},
		{Manifest("New", "1.0.0"), "New requires velMor 1.0.0 or newer but this build is 0.15.0"},
		{Manifest("New", "2147483647.0.0"), "New requires velMor 2147483647.0.0 or newer but this build is 0.15.0"},
		// Numbers that do not fit 32 bits would wrap below this version.
		{Manifest("Huge", "4294967296.0.0"),
		 "Huge has invalid required velMor version '4294967296.0.0' (expected major.minor.patch)"},
		{Manifest("Huge", "2147483648.0.0"),
		 "Huge has invalid required velMor version '2147483648.0.0' (expected major.minor.patch)"},
		{Manifest("Huge", "0.4294967311.0"),
		 "Huge has invalid required velMor version '0.4294967311.0' (expected major.minor.patch)"},
	};
	for (const auto &c : cases) {
		const parsed_t p = Parse(c.text);
		// The text is cut to 200 characters in the message because one case is a run of 100000
		// brackets.
		EXPECT_EQ(p.result, 2) << c.text.substr(0, 200);
		EXPECT_EQ(std::string(p.error.c_str()), c.reason) << c.text.substr(0, 200);
	}
}

// One manifest exercises the tolerant side of the reader: white space around the object, a key in
// another letter case, a nested value under an unknown key, escapes, a repeated key, and blanks
// around the required version.
TEST(ModManifestTest, AcceptedManifestsFillEveryField) {
	const parsed_t p = Parse(" \r\n\t" +
	                         Manifest("My\\tMod\\n2", " 0.14.9 ",
	                                  ", \"Campaign\": \"Emberfall\", \"extra\": {\"a\": [1, -2.5e+3, true, false, "
	                                  "null, \"s\", {}]}, \"version\": \"3.0\\r\"") +
	                         "\n ");
	ASSERT_EQ(p.result, 1) << p.error.c_str();
	EXPECT_TRUE(p.error.IsEmpty());
	EXPECT_STREQ(p.info.name.c_str(), "My\tMod\n2");
	// A key given twice keeps the last value.
	EXPECT_STREQ(p.info.version.c_str(), "3.0\r");
	EXPECT_STREQ(p.info.releaseDate.c_str(), "2026-01-02");
	EXPECT_STREQ(p.info.website.c_str(), "https://example.invalid/");
	EXPECT_STREQ(p.info.author.c_str(), "someone");
	// The blanks that the version check tolerates stay in the stored text; the field is not
	// trimmed.
	EXPECT_STREQ(p.info.requiredVersion.c_str(), " 0.14.9 ");
	// The value was written "Emberfall" under the key "Campaign": the key matches in any case and
	// the value is stored in lower case.
	EXPECT_STREQ(p.info.campaign.c_str(), "emberfall");
	// Name and version are joined by a tab, and control characters inside either become blanks:
	// the name's tab and line feed and the version's carriage return. The tab left in the entry is
	// therefore the separator.
	EXPECT_STREQ(p.info.listEntry.c_str(), "My Mod 2\t3.0 ");

	for (const char *campaign : {"tharn4", "THARN4", "emberfall"}) {
		const parsed_t q = Parse(Manifest("a", "0.15.0", std::string(", \"campaign\": \"") + campaign + "\""));
		ASSERT_EQ(q.result, 1) << campaign << q.error.c_str();
		// Equal when case is ignored and free of capitals: together the two checks pin the
		// lower-case form for each spelling in the list.
		EXPECT_EQ(q.info.campaign.Icmp(campaign), 0);
		EXPECT_FALSE(q.info.campaign.HasUpper());
	}
	// 0.14.99 passes because the numbers are compared in order: 14 is below 15, so the 99 no
	// longer matters. The \\t is a JSON escape, so the version check sees real tabs.
	for (const char *version : {"0.15.0", "0.0.0", "0.14.99", "\\t0.15.0\\t", "000.015.000"}) {
		EXPECT_EQ(Parse(Manifest("a", version)).result, 1) << version;
	}
	// The lookup sets the directory, the reader leaves it alone.
	parsed_t r;
	r.info.directory = "kept";
	// The error pointer may be null, as here for a manifest that is accepted.
	EXPECT_EQ(FS_ParseModManifest(Manifest("a").c_str(), static_cast<int>(Manifest("a").size()), PATH, r.info, nullptr),
	          1);
	EXPECT_STREQ(r.info.directory.c_str(), "kept");
}

// Calls the version reader directly. Blanks and tabs may surround the text, but a line feed, a
// sign, a blank inside, or a missing or fourth number refuses it, and each number must fit a
// signed 32-bit int.
TEST(ModManifestTest, VersionTextIsThreeNumbers) {
	const struct {
		const char *text;
		bool ok;
		// Compared only in rows where ok is true; the zeros in the refused rows are never looked
		// at.
		int major, minor, patch;
	} cases[] = {
		{"0.15.0", true, 0, 15, 0},
		{" \t1.2.3 \t", true, 1, 2, 3},
		{"2147483647.2147483647.2147483647", true, 2147483647, 2147483647, 2147483647},
		{"", false, 0, 0, 0},
		{"1.2", false, 0, 0, 0},
		{"1.2.3.4", false, 0, 0, 0},
		{"1.2.3b", false, 0, 0, 0},
		{"1.2.3 x", false, 0, 0, 0},
		{"1. 2.3", false, 0, 0, 0},
		{"-1.2.3", false, 0, 0, 0},
		{"+1.2.3", false, 0, 0, 0},
		{"1.2.3\n", false, 0, 0, 0},
		{"1.2.2147483648", false, 0, 0, 0},
		{"99999999999999999999.0.0", false, 0, 0, 0},
	};
	for (const auto &c : cases) {
		velMorBaseVersion_s v;
		EXPECT_EQ(FS_ParsevelMorBaseVersion(c.text, v), c.ok) << c.text;
		// The test makes no promise about what a refused text leaves in v, so callers should not
		// rely on it either.
		if (c.ok) {
			EXPECT_EQ(v.major, c.major) << c.text;
			EXPECT_EQ(v.minor, c.minor) << c.text;
			EXPECT_EQ(v.patch, c.patch) << c.text;
		}
	}
	velMorBaseVersion_s v;
	EXPECT_FALSE(FS_ParsevelMorBaseVersion(nullptr, v));
}

TEST(ModManifestTest, JsonHelpersAdvanceTheCursorPastWhatTheyRead) {
	kaStr value;
	kaStr error;
	const char *text = "  \"a\\u00e9\\ud83d\\ude00\" rest";
	const char *cursor = text;
	ASSERT_TRUE(FS_ParseJsonString(cursor, value, error));
	EXPECT_STREQ(value.c_str(), "a\xC3\xA9\xF0\x9F\x98\x80");
	// Blanks before the value are consumed, those after it are not; the cursor stops right behind
	// the closing quote.
	EXPECT_STREQ(cursor, " rest");

	cursor = "[1, {\"k\": [true]}, \"s\"] tail";
	ASSERT_TRUE(FS_SkipJsonValue(cursor, error));
	EXPECT_STREQ(cursor, " tail");

	// A null cursor is reported like a missing value.
	const char *absent = nullptr;
	EXPECT_FALSE(FS_SkipJsonValue(absent, error));
	EXPECT_STREQ(error.c_str(), "expected JSON value");

	unsigned hex = 0;
	// Exactly four digits are taken, in either letter case, and the x stays for the caller.
	cursor = "aF09x";
	ASSERT_TRUE(FS_ParseJsonHex4(cursor, hex, error));
	EXPECT_EQ(hex, 0xAF09u);
	EXPECT_STREQ(cursor, "x");
	// The text ends after two digits, so the reader has to stop at the terminator and refuse.
	cursor = "12";
	EXPECT_FALSE(FS_ParseJsonHex4(cursor, hex, error));
	EXPECT_STREQ(error.c_str(), "invalid JSON unicode escape");
}

class ModManifestFileTest : public LocalFileSystemTest {
protected:
	ModManifestFileTest() : LocalFileSystemTest("modfile") {}

	// Hands back the reader's code and reason; the parsed info is dropped because these tests look
	// only at the outcome.
	int Read(const std::string &path, kaStr &error) {
		kaModInfo info;
		return fsl.ReadModManifestFile(path.c_str(), info, &error);
	}
};

TEST_F(ModManifestFileTest, ReadsTheFileWholeAndRefusesEmptyOrHugeOnes) {
	// Starting with text in error shows that the reader clears it, even when the file does not
	// exist and there is no reason to give.
	kaStr error = "stale";
	EXPECT_EQ(Read(root + "/none/mod.json", error), 0);
	EXPECT_TRUE(error.IsEmpty());

	const std::string empty = tmp.Write("empty/mod.json", "");
	EXPECT_EQ(Read(empty, error), 2);
	EXPECT_EQ(std::string(error.c_str()), "manifest '" + empty + "' is empty");

	// Nothing of this size is read into memory.
	const std::string huge = tmp.Write("huge/mod.json", Manifest("a") + std::string(MAX_MOD_MANIFEST_SIZE, ' '));
	// The padding is blanks after a complete manifest, which the parser would accept, so it takes
	// the size check to refuse this file.
	EXPECT_EQ(Read(huge, error), 2);
	EXPECT_EQ(std::string(error.c_str()), "manifest '" + huge + "' is larger than 1048576 bytes");

	const std::string broken = tmp.Write("broken/mod.json", "{");
	EXPECT_EQ(Read(broken, error), 2);
	// A syntax fault carries the real path as prefix, whereas the empty and oversized reasons
	// quote the path inside a sentence.
	EXPECT_EQ(std::string(error.c_str()), broken + ": manifest ended before closing '}'");

	const std::string good = tmp.Write("good/mod.json", ModManifestJson("Good"));
	EXPECT_EQ(Read(good, error), 1);
	EXPECT_TRUE(error.IsEmpty());

	// A folder where the file should be cannot be read.
	std::filesystem::create_directories(root + "/dir/mod.json");
	const int dir = Read(root + "/dir/mod.json", error);
	// Whether a folder counts as absent or as unreadable is left open; it just must not pass as a
	// manifest.
	EXPECT_NE(dir, 1);
}

}  // namespace VELMOR_FILE_SCOPE
