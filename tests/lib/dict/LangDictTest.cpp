/*
 * Tests translated string tables and the text conversion beneath them: Windows code pages, UTF-8,
 * and kaLangDict, which maps "#str_" ids to text. The conversions depend on one active code page
 * for the whole process, so the fixture resets it around each test and a test that needs another
 * page selects it. Independent sources judge the conversions: a table made with Python's codecs,
 * and iconv. String tables are loaded and saved through a fake file system, which also shows
 * whether buffers or files were left open.
 */
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "lib/dict/LangDict.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Binary mode keeps the bytes as they are. A missing file gives an empty string and no error, so
// the callers check how many entries they got.
std::string ReadFixture(const char *name) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/lang/" + name, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Reads with the standard library and not through the fake file system, so a saved table is judged
// by the bytes that reached the disk.
std::string ReadDisk(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Looks for text anywhere within a line, so other messages and their order do not matter.
bool HasText(const std::vector<std::string> &lines, const std::string &text) {
	for (const std::string &l : lines) {
		if (l.find(text) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// The active page is process-wide: every test starts and ends on the western page.
class LangDictTest : public LibTest {
protected:
	void SetUp() override { LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_WESTERN); }
	void TearDown() override { LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_WESTERN); }

	FakeFileSystem fs;
	// Members are built in order and destroyed in reverse, so it has to stand after fs: the file
	// system then exists before it is put to use and outlives that use.
	ScopedFileSystem useFs{ fs };
};

// 1252, the western page, has no case of its own, and any other number is taken as western too.
langCodePage_t PageForWindowsNumber(int number) {
	switch (number) {
		case 1250: return LANGDICT_CODEPAGE_CENTRAL_EUROPEAN;
		case 1251: return LANGDICT_CODEPAGE_CYRILLIC;
		case 1254: return LANGDICT_CODEPAGE_TURKISH;
		default: return LANGDICT_CODEPAGE_WESTERN;
	}
}

/*
==============================================================
	Code pages
==============================================================
*/

// codepages.txt comes from Python's codecs through make_codepages.py beside it.
TEST_F(LangDictTest, CodePagesEqualPythonCodecs) {
	std::istringstream lines(ReadFixture("codepages.txt"));
	int number;
	std::string byteHex, pointHex;
	int checked = 0;
	// Each line holds a page number, a byte in hex and its code point in hex.
	while (lines >> number >> byteHex >> pointHex) {
		const int byte = std::stoi(byteHex, nullptr, 16);
		const uint32_t expected = static_cast<uint32_t>(std::stoul(pointHex, nullptr, 16));
		const langCodePage_t page = PageForWindowsNumber(number);
		EXPECT_EQ(LangDict_UnicodeForByteInCodePage(byte, page), expected) << "cp" << number << " byte " << byteHex;

		// The reverse mapping finds the same byte for every defined one.
		LangDict_SetActiveCodePage(page);
		// The form without a page argument reads the active page, which is why the page is set
		// first.
		EXPECT_EQ(LangDict_UnicodeForByte(byte), expected);
		// Zero marks a byte that the page leaves undefined, so there is no code point to map back.
		if (expected != 0) {
			uint8_t back = 0;
			EXPECT_TRUE(LangDict_ByteForCodePoint(expected, &back)) << "cp" << number << " byte " << byteHex;
			EXPECT_EQ(back, byte) << "cp" << number;
		}
		checked++;
	}
	// Four pages with 128 bytes each. The count also catches a missing or shortened fixture, for
	// which the loop would pass without checking anything.
	EXPECT_EQ(checked, 4 * 128);
}

TEST_F(LangDictTest, ByteLookupsOutsideThePages) {
	// ASCII maps to itself, and a number outside 0 to 255 gives 0, the same answer as for an
	// undefined byte.
	EXPECT_EQ(LangDict_UnicodeForByte(0x41), 0x41u);
	EXPECT_EQ(LangDict_UnicodeForByte(256), 0u);
	EXPECT_EQ(LangDict_UnicodeForByte(-1), 0u);
	uint8_t b = 0;
	EXPECT_TRUE(LangDict_ByteForCodePoint(0x7F, &b));
	EXPECT_EQ(b, 0x7F);
	EXPECT_FALSE(LangDict_ByteForCodePoint(0x0410, &b));   // Cyrillic A is not western
	LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_CYRILLIC);
	EXPECT_TRUE(LangDict_ByteForCodePoint(0x0410, &b));
	EXPECT_EQ(b, 0xC0);
	EXPECT_FALSE(LangDict_ByteForCodePoint(0x00E9, &b));   // e acute is not cyrillic
}

TEST_F(LangDictTest, ActivePageAndGeneration) {
	// The counter runs on for the whole process, so the test compares with its value at the start.
	const unsigned int start = LangDict_GetCodePageGeneration();
	// Selecting the page that is already active is no change and must not advance the counter.
	LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_WESTERN);
	EXPECT_EQ(LangDict_GetCodePageGeneration(), start);
	LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_TURKISH);
	EXPECT_EQ(LangDict_GetActiveCodePage(), LANGDICT_CODEPAGE_TURKISH);
	EXPECT_EQ(LangDict_GetCodePageGeneration(), start + 1);
	LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_TURKISH);
	EXPECT_EQ(LangDict_GetCodePageGeneration(), start + 1);

	// An unknown page never becomes active.
	LangDict_SetActiveCodePage(static_cast<langCodePage_t>(7));
	EXPECT_EQ(LangDict_GetActiveCodePage(), LANGDICT_CODEPAGE_TURKISH);
	EXPECT_EQ(LangDict_GetCodePageGeneration(), start + 1);
	// The refusal is reported once; the valid calls before it gave no warning.
	EXPECT_EQ(Common().warnings.size(), 1u);
}

TEST_F(LangDictTest, Languages) {
	// Names match in any case, and a null, empty or unlisted name falls back to the western page.
	// Polish shares its page with Czech but needs no scalable fonts, so that answer cannot be
	// derived from the page.
	struct {
		const char *language;
		langCodePage_t page;
		bool scalable;
		bool ranges;
	} cases[] = {
		{ "english", LANGDICT_CODEPAGE_WESTERN, false, false },
		{ "", LANGDICT_CODEPAGE_WESTERN, false, false },
		{ nullptr, LANGDICT_CODEPAGE_WESTERN, false, false },
		{ "French", LANGDICT_CODEPAGE_WESTERN, false, false },
		{ "polish", LANGDICT_CODEPAGE_CENTRAL_EUROPEAN, false, false },
		{ "CZECH", LANGDICT_CODEPAGE_CENTRAL_EUROPEAN, true, false },
		{ "hungarian", LANGDICT_CODEPAGE_CENTRAL_EUROPEAN, true, false },
		{ "Russian", LANGDICT_CODEPAGE_CYRILLIC, true, true },
		{ "ukrainian", LANGDICT_CODEPAGE_CYRILLIC, true, true },
		{ "TurKish", LANGDICT_CODEPAGE_TURKISH, true, false },
	};
	for (const auto &c : cases) {
		const char *name = c.language != nullptr ? c.language : "(null)";
		EXPECT_EQ(LangDict_CodePageForLanguage(c.language), c.page) << name;
		EXPECT_EQ(LangDict_LanguageNeedsScalableFonts(c.language), c.scalable) << name;
		const uint32_t *ranges = LangDict_ExtendedRangesForLanguage(c.language);
		EXPECT_EQ(ranges != nullptr, c.ranges) << name;
		// The list holds first and last code point in pairs and ends with a zero. Here it is one
		// pair, the Cyrillic block.
		if (ranges != nullptr) {
			EXPECT_EQ(ranges[0], 0x0400u);
			EXPECT_EQ(ranges[1], 0x04FFu);
			EXPECT_EQ(ranges[2], 0u);
		}
	}
}

/*
==============================================================
	UTF-8
==============================================================
*/

// glibc's iconv is the oracle for the encoder, over every code point.
TEST_F(LangDictTest, EncodeUtf8MatchesIconvForEveryCodePoint) {
	iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
	ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
	// The loop goes one past U+10FFFF, the last code point, so that the upper limit is tested too.
	for (uint32_t cp = 0; cp <= 0x110000; cp++) {
		char ours[4];
		const int n = LangDict_EncodeUtf8(cp, ours);

		// iconv advances the pointers and lowers the counts it is given, so all of them are set up
		// anew for each code point.
		uint32_t in = cp;
		char theirs[8];
		char *inPtr = reinterpret_cast<char *>(&in);
		char *outPtr = theirs;
		size_t inLeft = 4;
		size_t outLeft = sizeof(theirs);
		// Resets the converter, so that a code point refused in one round cannot affect the next.
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
		const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
		if (r == static_cast<size_t>(-1)) {
			// iconv refuses surrogates and values above U+10FFFF, and the encoder must answer
			// these with length 0.
			ASSERT_EQ(n, 0) << std::hex << cp;
			continue;
		}
		const int theirLength = static_cast<int>(outPtr - theirs);
		ASSERT_EQ(n, theirLength) << std::hex << cp;
		ASSERT_EQ(memcmp(ours, theirs, static_cast<size_t>(n)), 0) << std::hex << cp;

		// Starts as a value that is no code point, so a decoder that wrote nothing would be
		// noticed.
		uint32_t decoded = 0xFFFFFFFFu;
		ASSERT_EQ(LangDict_DecodeUtf8(ours, n, &decoded), n) << std::hex << cp;
		ASSERT_EQ(decoded, cp);
	}
	iconv_close(cd);
	EXPECT_EQ(LangDict_EncodeUtf8(0x41, nullptr), 0);
}

TEST_F(LangDictTest, DecodeUtf8RejectsMalformedSequences) {
	struct {
		const char *bytes;
		int length;
	} cases[] = {
		{ "\xC0\x80", 2 },              // over-long zero
		{ "\xE0\x80\xAF", 3 },          // over-long slash
		{ "\xED\xA0\x80", 3 },          // surrogate
		{ "\xF4\x90\x80\x80", 4 },      // above U+10FFFF
		{ "\x80", 1 },                  // lone continuation byte
		{ "\xF8\x88\x80\x80\x80", 5 },  // five-byte lead
		{ "\xFF", 1 },
		{ "\xE2\x82", 2 },              // cut short
		{ "\xE2\x82\xAC", 2 },          // cut short by the length, not by the bytes
		{ "\xC3\x28", 2 },              // second byte is not a continuation
		{ "A", 0 },
	};
	for (const auto &c : cases) {
		// A refused sequence returns 0 and must leave the output alone, which this value makes
		// visible.
		uint32_t out = 12345;
		EXPECT_EQ(LangDict_DecodeUtf8(c.bytes, c.length, &out), 0) << c.bytes;
		EXPECT_EQ(out, 12345u);
	}
	EXPECT_EQ(LangDict_DecodeUtf8(nullptr, 4, nullptr), 0);

	EXPECT_TRUE(LangDict_IsUtf8("", 0));
	// The length decides where the text ends, so a zero byte inside it is valid.
	EXPECT_TRUE(LangDict_IsUtf8("a\0b", 3));
	EXPECT_TRUE(LangDict_IsUtf8("\xE2\x82\xAC x", 5));
	// The same bytes as before, but the length now cuts the three-byte euro sign after two.
	EXPECT_FALSE(LangDict_IsUtf8("\xE2\x82\xAC x", 2));
	EXPECT_FALSE(LangDict_IsUtf8("caf\xE9", 4));
	// A null pointer is refused even with length 0, while an empty string is valid.
	EXPECT_FALSE(LangDict_IsUtf8(nullptr, 0));
}

TEST_F(LangDictTest, NextCodePointFallsBackToTheActivePage) {
	uint32_t out = 1;
	// E9 would start a three-byte sequence, but nothing follows, so the byte is looked up in the
	// active page, where it is e acute.
	EXPECT_EQ(LangDict_NextCodePoint("\xE9", 1, &out), 1);
	EXPECT_EQ(out, 0xE9u);
	EXPECT_EQ(LangDict_NextCodePoint("\x80", 1, &out), 1);
	EXPECT_EQ(out, 0x20ACu);
	EXPECT_EQ(LangDict_NextCodePoint("\x81", 1, &out), 1);   // undefined: the byte itself
	EXPECT_EQ(out, 0x81u);
	// Valid UTF-8 goes before the code page: the two bytes become one Cyrillic letter, although
	// each of them alone would also be a western character.
	EXPECT_EQ(LangDict_NextCodePoint("\xD0\x90", 2, &out), 2);
	EXPECT_EQ(out, 0x410u);
	LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_CYRILLIC);
	EXPECT_EQ(LangDict_NextCodePoint("\xC0", 1, &out), 1);
	EXPECT_EQ(out, 0x410u);
	// A result of 0 means that nothing was consumed, so a loop that advances by the result must
	// stop on it.
	EXPECT_EQ(LangDict_NextCodePoint(nullptr, 3, &out), 0);
	EXPECT_EQ(out, 0u);
	EXPECT_EQ(LangDict_NextCodePoint("x", 0, &out), 0);
}

TEST_F(LangDictTest, ConvertCodePageToUtf8) {
	// Typographic characters become ASCII: the ellipsis three dots, curly quotes straight ones,
	// dashes a hyphen and the no-break space a space. An undefined byte becomes U+FFFD, the bytes
	// EF BF BD. Text that is already valid UTF-8, which includes plain ASCII, is not converted.
	// Some literals are split because a following b, c or d would extend the hex escape before it.
	struct {
		const char *source;
		langCodePage_t page;
		const char *expected;      // null: no conversion
	} cases[] = {
		{ "\xC0\xE1", LANGDICT_CODEPAGE_CYRILLIC, "\xD0\x90\xD0\xB1" },
		{ "Wait\x85", LANGDICT_CODEPAGE_CYRILLIC, "Wait..." },
		{ "\x93q\x94 \x91s\x92 a\x96" "b\x97" "c\xA0" "d\x82\x84", LANGDICT_CODEPAGE_WESTERN, "\"q\" 's' a-b-c d,\"" },
		{ "caf\xE9", LANGDICT_CODEPAGE_WESTERN, "caf\xC3\xA9" },
		{ "\xB9", LANGDICT_CODEPAGE_CENTRAL_EUROPEAN, "\xC4\x85" },          // a ogonek
		{ "\xFD", LANGDICT_CODEPAGE_TURKISH, "\xC4\xB1" },                   // dotless i
		{ "x\x98y", LANGDICT_CODEPAGE_CYRILLIC, "x\xEF\xBF\xBDy" },         // undefined byte
		{ "x\x81y", LANGDICT_CODEPAGE_WESTERN, "x\xEF\xBF\xBDy" },
		{ "plain ASCII", LANGDICT_CODEPAGE_CYRILLIC, nullptr },
		{ "\xD0\x90 already UTF-8", LANGDICT_CODEPAGE_CYRILLIC, nullptr },
	};
	for (const auto &c : cases) {
		// The marker text shows that out is not touched when there is nothing to convert.
		kaStr out = "untouched";
		const bool converted = LangDict_ConvertCodePageToUtf8(c.source, static_cast<int>(strlen(c.source)), c.page, out);
		EXPECT_EQ(converted, c.expected != nullptr) << c.source;
		EXPECT_STREQ(out.c_str(), c.expected != nullptr ? c.expected : "untouched") << c.source;
	}

	EXPECT_STREQ(LangDict_AsciiFoldForCodePoint(0x2026), "...");
	EXPECT_STREQ(LangDict_AsciiFoldForCodePoint(0xA0), " ");
	EXPECT_EQ(LangDict_AsciiFoldForCodePoint(0xE9), nullptr);
	// A character that is already ASCII has no fold, so null means that the character is to be
	// kept.
	EXPECT_EQ(LangDict_AsciiFoldForCodePoint(','), nullptr);
}

/*
==============================================================
	kaLangDict
==============================================================
*/

TEST_F(LangDictTest, GetStringAndTheFiveDigitFallback) {
	kaLangDict d;
	d.AddKeyVal("#str_112345", "six digit");
	d.AddKeyVal("#str_7000", "seven thousand");

	// An unknown five-digit id is tried again with a 1 in front, so 12345 finds 112345. If that
	// fails too, as with 00007, the id itself comes back without a warning.
	EXPECT_STREQ(d.GetString("#str_12345"), "six digit");
	EXPECT_STREQ(d.GetString("#str_00007"), "#str_00007");
	EXPECT_TRUE(Common().warnings.empty());

	// An id with another number of digits has no second try, so this one is reported and returned
	// as it is.
	EXPECT_STREQ(d.GetString("#str_7"), "#str_7");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_TRUE(HasText(Common().warnings, "Unknown string id #str_7"));

	EXPECT_STREQ(d.GetString("#str_7000"), "seven thousand");
	// Only text that begins with the prefix is looked up; other text passes through, and null
	// becomes an empty string.
	EXPECT_STREQ(d.GetString("say #str_7000"), "say #str_7000");
	EXPECT_STREQ(d.GetString(""), "");
	EXPECT_STREQ(d.GetString(nullptr), "");
	EXPECT_STREQ(d.GetString("#STR_7000"), "#STR_7000");   // the prefix is case-sensitive

	// FindString returns null for an unknown id where GetString returns the id, so a caller can
	// tell the two cases apart.
	EXPECT_STREQ(d.FindString("#str_7000"), "seven thousand");
	EXPECT_EQ(d.FindString("#str_7001"), nullptr);
	EXPECT_EQ(d.FindString(""), nullptr);
	EXPECT_EQ(d.FindString(nullptr), nullptr);
}

TEST_F(LangDictTest, LaterPairsWinButAllAreListed) {
	fs.AddFile("a.lang", "{ \"#str_1\" \"first\" \"#str_2\" \"two\" }");
	fs.AddFile("b.lang", "{ \"#str_1\" \"second\" }");
	kaLangDict d;
	ASSERT_TRUE(d.Load("a.lang"));
	// With false as second argument the pairs already loaded are kept and the new ones are added
	// behind them.
	ASSERT_TRUE(d.Load("b.lang", false));
	EXPECT_STREQ(d.GetString("#str_1"), "second");
	EXPECT_STREQ(d.GetString("#str_2"), "two");
	// The older "#str_1" stays in the list although lookups now find the later one. The printed
	// count is this total too, not the single pair of b.lang.
	EXPECT_EQ(d.GetNumKeyVals(), 3);
	EXPECT_TRUE(HasText(Common().prints, "3 strings read from b.lang\n"));

	// By default Load clears the table first, so "#str_2" is unknown afterwards and comes back as
	// its id.
	ASSERT_TRUE(d.Load("b.lang"));
	EXPECT_EQ(d.GetNumKeyVals(), 1);
	EXPECT_STREQ(d.GetString("#str_2"), "#str_2");
	EXPECT_EQ(fs.BufferCount(), 0);
}

TEST_F(LangDictTest, LoadSkipsBadKeysAndSurvivesBadFiles) {
	// The table has no closing brace, and its third line holds a key without the "#str_" prefix.
	// The bad pair is skipped with a warning and the pairs around it are kept.
	fs.AddFile("bad.lang", "{\n\"#str_1\" \"one\"\n\"nokey\" \"dropped\"\n\"#str_2\" \"two\"\n");
	kaLangDict d;
	ASSERT_TRUE(d.Load("bad.lang"));
	EXPECT_EQ(d.GetNumKeyVals(), 2);
	EXPECT_TRUE(HasText(Common().warnings, "Invalid token id 'nokey' in 'bad.lang' line 3"));

	// Missing, empty and unterminated files.
	EXPECT_FALSE(d.Load("missing.lang", false));
	fs.AddFile("empty.lang", "");
	EXPECT_FALSE(d.Load("empty.lang", false));
	// The failed loads must leave the existing pairs alone.
	EXPECT_EQ(d.GetNumKeyVals(), 2);
	// A string cut off in the middle adds no pair, yet the load succeeds, because the file itself
	// could be read.
	fs.AddFile("cut.lang", "{ \"#str_3\" \"unterminated");
	EXPECT_TRUE(d.Load("cut.lang", false));
	EXPECT_EQ(d.GetNumKeyVals(), 2);
	EXPECT_EQ(fs.BufferCount(), 0);
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

TEST_F(LangDictTest, LoadFromABasePathAndText) {
	// The text starts with a UTF-8 byte order mark, which must be skipped. The explicit length
	// carries it past the zero byte, where reading has to stop, so the second table stays hidden.
	fs.AddFile("strings/x.lang", std::string("\xEF\xBB\xBF{ \"#str_1\" \"one\" }\0{ \"#str_2\" \"hidden\" }", 42));
	kaLangDict d;
	ASSERT_TRUE(d.Load("strings/x.lang", true, "base"));
	EXPECT_EQ(d.GetNumKeyVals(), 1);
	EXPECT_STREQ(d.GetString("#str_1"), "one");
	EXPECT_TRUE(HasText(Common().prints, "1 strings read from strings/x.lang (base)\n"));
	EXPECT_FALSE(d.Load("strings/none.lang", true, "base"));
	// The file must be closed after the successful load, and the failed one must not leave
	// anything open.
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

TEST_F(LangDictTest, LoadConvertsALegacyTable) {
	Common().developer = true;
	// The table does not say which page it was written in; its bytes are read with the active one,
	// so the page must be set before Load.
	LangDict_SetActiveCodePage(LANGDICT_CODEPAGE_CYRILLIC);
	fs.AddFile("ru.lang", "{ \"#str_1\" \"\xCF\xF0\xE8\xE2\xE5\xF2\x85\" }");
	kaLangDict d;
	ASSERT_TRUE(d.Load("ru.lang"));
	// The six letters come from the Cyrillic page, and byte 85, the ellipsis, is folded into three
	// dots.
	EXPECT_STREQ(d.GetString("#str_1"), "Привет...");
	EXPECT_TRUE(HasText(Common().prints, "ru.lang: converted legacy 8-bit string table to UTF-8\n"));
}

TEST_F(LangDictTest, AddStringAndIds) {
	kaLangDict d;
	EXPECT_EQ(d.GetNextId(), 0);
	// A new id is the next free number padded to six digits, and adding a known text returns the
	// id it already has.
	EXPECT_STREQ(d.AddString("Hello"), "#str_000000");
	EXPECT_STREQ(d.AddString("World"), "#str_000001");
	EXPECT_STREQ(d.AddString("Hello"), "#str_000000");
	EXPECT_EQ(d.GetNumKeyVals(), 2);
	EXPECT_STREQ(d.GetString("#str_000001"), "World");

	// These come back unchanged and add no pair: text without letters, a name with a leading $, an
	// id, a GUI:: name, a single letter and the empty string.
	const char *kept[] = { "12345", "$var", "#str_5", "GUI::name", "x", "", "-- 1 --" };
	for (const char *text : kept) {
		EXPECT_STREQ(d.AddString(text), text);
	}
	// Null stays null here, whereas GetString turns it into an empty string.
	EXPECT_EQ(d.AddString(nullptr), nullptr);
	EXPECT_EQ(d.GetNumKeyVals(), 2);

	// The number behind a doubled prefix still counts, so the next free id is 500 + 1.
	d.AddKeyVal("#str_#str_500", "doubled prefix");
	EXPECT_EQ(d.GetNextId(), 501);
}

TEST_F(LangDictTest, HugeIdsWrapInsteadOfOverflowing) {
	kaLangDict d;
	d.AddKeyVal("#str_2147483647", "largest");
	d.AddKeyVal("#str_99999999999999999999", "wraps its hash");
	// The next id is the largest one plus one, and 2147483647 + 1 wraps around to the smallest
	// int.
	EXPECT_EQ(d.GetNextId(), INT32_MIN);
	// The digits of this id do not fit an int, so its hash wraps; the lookup must still find the
	// right text.
	EXPECT_STREQ(d.GetString("#str_99999999999999999999"), "wraps its hash");
	EXPECT_STREQ(d.GetString("#str_2147483647"), "largest");
	// A key shorter than the prefix has no number and hashes to 0; otherwise the hash is the
	// number itself.
	EXPECT_EQ(d.GetHashKey("#str"), 0);
	EXPECT_EQ(d.GetHashKey("#str_42"), 42);
}

TEST_F(LangDictTest, GetKeyValChecksItsIndex) {
	kaLangDict d;
	d.AddKeyVal("#str_1", "one");
	ASSERT_NE(d.GetKeyVal(0), nullptr);
	EXPECT_STREQ(d.GetKeyVal(0)->value.c_str(), "one");
	// An index outside the list gives null, on either side.
	EXPECT_EQ(d.GetKeyVal(1), nullptr);
	EXPECT_EQ(d.GetKeyVal(-1), nullptr);
}

TEST_F(LangDictTest, SaveWritesTheExactLayout) {
	kaLangDict d;
	d.AddKeyVal("#str_1", "a\tb\nc\rd \"q\" e\\f");
	d.AddKeyVal("#str_2", "");
	d.Save("out/saved.lang");
	// Tabs, line feeds, quotes and backslashes are written as escapes, and a carriage return is
	// written like a line feed. An empty value is still written as a pair.
	EXPECT_EQ(ReadDisk(fs.OSPath("out/saved.lang")),
	          "// string table\n// english\n//\n\n{\n"
	          "\t\"#str_1\"\t\"a\\tb\\nc\\nd \\\"q\\\" e\\\\f\"\n"
	          "\t\"#str_2\"\t\"\"\n"
	          "\n}\n");

	// A carriage return comes back as a line feed; a backslash as the lexer's slash.
	kaLangDict back;
	ASSERT_TRUE(back.Load("out/saved.lang"));
	EXPECT_STREQ(back.GetString("#str_1"), "a\tb\nc\nd \"q\" e/f");
	EXPECT_EQ(back.GetNumKeyVals(), 2);

	// Save has no result to check; a path that cannot be opened shows only as a printed message.
	d.Save("../escape.lang");
	EXPECT_TRUE(HasText(Common().prints, "Could not open file '../escape.lang'for writing\n"));
}

TEST_F(LangDictTest, TableSurvivesLoadSaveLoad) {
	fs.AddFile("roundtrip.lang", ReadFixture("roundtrip.lang"));
	kaLangDict first;
	ASSERT_TRUE(first.Load("roundtrip.lang"));
	ASSERT_EQ(first.GetNumKeyVals(), 10);
	EXPECT_STREQ(first.GetString("#str_000002"), "Say \"hi\" twice");
	// Neighbouring quoted strings in the table are joined into one value.
	EXPECT_STREQ(first.GetString("#str_000006"), "First part continued");
	EXPECT_STREQ(first.GetString("#str_000008"), "Ends in a quote\"");
	EXPECT_STREQ(first.GetString("#str_000001"), "Overrides the first");

	first.Save("rt/saved.lang");
	kaLangDict second;
	ASSERT_TRUE(second.Load("rt/saved.lang"));
	ASSERT_EQ(second.GetNumKeyVals(), first.GetNumKeyVals());
	// Compared by index, because a lookup by id would reach only the latest of several pairs with
	// the same id.
	for (int i = 0; i < first.GetNumKeyVals(); i++) {
		EXPECT_STREQ(second.GetKeyVal(i)->key.c_str(), first.GetKeyVal(i)->key.c_str());
		EXPECT_STREQ(second.GetKeyVal(i)->value.c_str(), first.GetKeyVal(i)->value.c_str());
	}
	EXPECT_TRUE(Common().warnings.empty());

	// Saving the reloaded table gives the same bytes.
	second.Save("rt/again.lang");
	// Whatever the first save changes in notation, a second round must not change anything more.
	EXPECT_EQ(ReadDisk(fs.OSPath("rt/again.lang")), ReadDisk(fs.OSPath("rt/saved.lang")));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
