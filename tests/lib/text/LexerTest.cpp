/*
 * Tests how kaLexer turns raw text into tokens, how it reports trouble, and how its reading
 * helpers move through a source. Lex and FirstToken wrap a lexer over a string, and the table
 * tests compare flattened tokens or exact messages. Errors throw by default, become warnings with
 * LEXER_NO_FATAL_ERRORS and disappear with LEXER_NO_ERRORS; Common() collects the reports, so it
 * is cleared between cases that inspect it. In the helper tests one lexer advances through one
 * source, which makes the order of calls part of the test. The last groups cover buffer limits,
 * punctuation lists and file loading.
 */
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/files/File.h"
#include "lib/text/Lexer.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Makes a token fit on one printable line, as the expected list needs. Backslashes are doubled so
// that a real byte 0xE9, written as \xe9, differs from those four characters typed in the source.
// Walking by Length also keeps zero bytes visible.
std::string Escape(const kaStr &text) {
	std::string out;
	for (int i = 0; i < text.Length(); i++) {
		// Without the cast a signed char of 0xE9 would be -23, count as a control character by
		// accident, and print as ffffffe9.
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c == '\n') {
			out += "\\n";
		} else if (c == '\t') {
			out += "\\t";
		} else if (c == '\r') {
			out += "\\r";
		} else if (c == '\\') {
			out += "\\\\";
		} else if (c < 0x20 || c >= 0x7F) {
			// A backslash, an x, two digits and the terminator take five bytes.
			char hex[8];
			std::snprintf(hex, sizeof(hex), "\\x%02x", c);
			out += hex;
		} else {
			out += static_cast<char>(c);
		}
	}
	return out;
}

// "type subtype text" for every token of a source.
std::vector<std::string> Lex(const std::string &source, int flags) {
	// The lexer works on the caller's buffer, so source has to outlive it, as it does here.
	kaLexer lexer(source.c_str(), static_cast<int>(source.size()), "test", flags);
	std::vector<std::string> out;
	kaToken token;
	while (lexer.ReadToken(&token)) {
		// The type appears as a number: 1 string, 2 literal, 3 number, 4 name, 5 punctuation.
		out.push_back(std::to_string(token.type) + " " + std::to_string(token.subtype) + " " + Escape(token));
	}
	return out;
}

// The token outlives both the lexer and, for a literal argument, the temporary string it was read
// from. Its text, type and number values can be used; its white space pointers refer to the source
// and must not be.
kaToken FirstToken(const std::string &source, int flags = 0) {
	kaLexer lexer(source.c_str(), static_cast<int>(source.size()), "test", flags);
	kaToken token;
	// On failure the test is marked but a token is still returned, so callers go on and may report
	// further mismatches.
	EXPECT_TRUE(lexer.ReadToken(&token)) << source;
	return token;
}

std::string LexerReadFixture(const char *name) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/text/" + name, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

class LexerTest : public LibTest {};

/*
==============================================================
	The fixture of every token kind
==============================================================
*/

TEST_F(LexerTest, FixtureTokenisesToTheCheckedInList) {
	std::vector<std::string> expected;
	std::istringstream lines(LexerReadFixture("lexer_tokens.expected"));
	for (std::string l; std::getline(lines, l);) {
		// Blank lines and lines starting with # are remarks in the list, so no expected entry can
		// begin with #; entries begin with the type number.
		if (!l.empty() && l[0] != '#') {
			expected.push_back(l);
		}
	}
	ASSERT_FALSE(expected.empty());

	// Read through the OS-path branch of LoadFile, so the fixture is the file itself.
	FakeFileSystem fs;
	ScopedFileSystem use(fs);
	const std::string path = std::string(VELMOR_FIXTURES_DIR) + "/text/lexer_tokens.txt";
	kaLexer lexer(path.c_str(), 0, true);
	ASSERT_TRUE(lexer.IsLoaded());
	std::vector<std::string> actual;
	kaToken token;
	while (lexer.ReadToken(&token)) {
		// Five fields in the order of the list: type, subtype, line, lines crossed, text. Any
		// change of order here must be made in the list too.
		actual.push_back(std::to_string(token.type) + " " + std::to_string(token.subtype) + " " +
		                 std::to_string(token.line) + " " + std::to_string(token.linesCrossed) + " " + Escape(token));
	}
	EXPECT_TRUE(lexer.EndOfFile());
	// The source is meant to read without a single report, so a new warning is a failure even if
	// the tokens still match.
	EXPECT_FALSE(lexer.HadError());
	EXPECT_TRUE(Common().warnings.empty());
	// Must end the test on a mismatch, since the loop below indexes both lists by the same
	// counter.
	ASSERT_EQ(actual.size(), expected.size());
	for (size_t i = 0; i < expected.size(); i++) {
		EXPECT_EQ(actual[i], expected[i]) << "token " << i;
	}
}

/*
==============================================================
	Token classification
==============================================================
*/

struct LexCase {
	const char *source;
	// Flags apply to the row alone; every row gets a lexer of its own.
	int flags;
	// In the form that Lex returns. The subtype in the middle is a length for strings and names,
	// the first byte for literals, a bit mask for numbers and the list id for punctuation.
	std::vector<std::string> tokens;
};

TEST_F(LexerTest, ClassifiesTokens) {
	// Some rows are less obvious than they look. "08" splits because a leading 0 starts an octal
	// number, which 8 cannot continue. "1E3" splits because only a small e starts an exponent. In
	// "10lu" the suffix leaves the text but sets bits in the subtype. The byte 0xE9 as a literal
	// has subtype -23, its value as a signed char. Both \x5c and the decimal \92 decode to a
	// backslash and still end as "/", so the replacement comes after the decoding.
	const LexCase cases[] = {
		// Longest punctuation wins.
		{">>=", 0, {"5 1 >>="}},
		{">>a", 0, {"5 21 >>", "4 1 a"}},
		{">a", 0, {"5 37 >", "4 1 a"}},
		// Numbers.
		{"08", 0, {"3 9 0", "3 3 8"}},
		{"0", 0, {"3 9 0"}},
		{"0X1f", 0, {"3 5 0X1f"}},
		{"0B11", 0, {"3 17 0B11"}},
		{"1e3", 0, {"3 642 1e3"}},
		{"1E3", 0, {"3 3 1", "4 2 E3"}},
		{"12abc", 0, {"3 3 12", "4 3 abc"}},
		{"12abc", LEXER_NUMBER_NAMES, {"4 5 12abc"}},
		{"0.5", 0, {"3 642 0.5"}},
		{".5", 0, {"3 642 .5"}},
		{".x", 0, {"5 39 .", "4 1 x"}},
		{"10lu", 0, {"3 99 10"}},
		{"10ulx", 0, {"3 99 10", "4 1 x"}},
		{"1.5e+2F", 0, {"3 386 1.5e+2"}},
		{"1.5\xC0", 0, {"3 642 1.5", "4 1 \\xc0"}},
		{"1.#INF", LEXER_FLOAT_EXCEPTIONS, {"3 2690 1.#INF"}},
		{"1.#QNAN0", LEXER_FLOAT_EXCEPTIONS, {"3 8834 1.#QNAN0"}},
		{"1.#IND", LEXER_FLOAT_EXCEPTIONS, {"3 4738 1.#IND"}},
		{"1.2.3.4", LEXER_IP_ADDRESSES, {"3 16384 1.2.3.4"}},
		{"10.0.0.1:28004", LEXER_IP_ADDRESSES, {"3 49152 10.0.0.1:28004"}},
		// Strings and literals.
		{"\"a\"\n\"b\"", 0, {"1 2 ab"}},
		{"\"a\" /* c */ \"b\"", 0, {"1 2 ab"}},
		{"'a' 'b'", LEXER_MULTI_CHAR_LITERALS, {"2 97 ab"}},
		{"\"a\" 'b'", 0, {"1 1 a", "2 98 b"}},
		{"\"a\"\n\"b\"", LEXER_NO_STRING_CONCAT, {"1 1 a", "1 1 b"}},
		{"\"a\" \\\n \"b\"", LEXER_NO_STRING_CONCAT | LEXER_BACKSLASH_STRING_CONCAT, {"1 2 ab"}},
		{"\"a\" \"b\"", LEXER_NO_STRING_CONCAT | LEXER_BACKSLASH_STRING_CONCAT, {"1 1 a", "1 1 b"}},
		{"'\xE9'", 0, {"2 -23 \\xe9"}},
		{"''", LEXER_MULTI_CHAR_LITERALS, {"2 0 "}},
		{"\"\"", 0, {"1 0 "}},
		// Every backslash in a string or a name becomes "/".
		{"\"a\\\\b\"", 0, {"1 3 a/b"}},
		{"\"a\\b\"", LEXER_NO_STRING_ESCAPES, {"1 3 a/b"}},
		{"\"\\x5c\"", 0, {"1 1 /"}},
		{"\"\\92\"", 0, {"1 1 /"}},
		{"a\\b", LEXER_PATH_NAMES, {"4 3 a/b"}},
		{"\\\\server\\x.tga", LEXER_PATH_NAMES, {"4 14 //server/x.tga"}},
		{"a\\b", 0, {"4 1 a", "5 50 \\\\", "4 1 b"}},
		{"./a:b", LEXER_PATH_NAMES, {"4 5 ./a:b"}},
		// Escapes.
		{"\"\\x41\\x7a\\65\"", 0, {"1 3 AzA"}},
		{"\"\\x4g\"", 0, {"1 1 P"}},  // digits and letters: 4 * 16 + 16
		// Comments: "/*/" is complete; a name may follow a comment directly.
		{"/*/x", 0, {"4 1 x"}},
		{"/**/x", 0, {"4 1 x"}},
		{"/* a */b", 0, {"4 1 b"}},
		{"a//b\nc", 0, {"4 1 a", "4 1 c"}},
		{"a/b", 0, {"4 1 a", "5 27 /", "4 1 b"}},
		// Only strings and names.
		{"-5 a-b (x \"q r\"", LEXER_ONLY_STRINGS, {"4 2 -5", "4 3 a-b", "4 2 (x", "1 3 q r"}},
		// Letters of the code page; 0xA1 is punctuation, 0xBF a letter.
		{"\xE9t\xE9 \xA1 \xBF", 0, {"4 3 \\xe9t\\xe9", "5 53 \\xa1", "4 1 \\xbf"}},
		{"_1", 0, {"4 2 _1"}},
	};
	for (const LexCase &c : cases) {
		// Comparing the whole vector catches surplus and missing tokens as well as wrong ones.
		EXPECT_EQ(Lex(c.source, c.flags), c.tokens) << c.source;
	}
}

TEST_F(LexerTest, LettersAreTheCodePageLetters) {
	// Starts at 1, leaving out the zero byte.
	for (int b = 1; b < 256; b++) {
		const char text[2] = {static_cast<char>(b), '\0'};
		// Many single bytes, such as a lone quote or an unknown sign, are errors by themselves,
		// and without this flag the loop would end in an exception.
		kaLexer lexer(text, 1, "letters", LEXER_NO_ERRORS);
		kaToken token;
		const bool read = lexer.ReadToken(&token);
		// Spelled out as ranges to be independent of the lexer's own table and of the locale. 0xD7
		// and 0xF7 are the gaps in the upper ranges.
		const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == 0x8A || (b >= 0x8C && b <= 0x8F) ||
		                    b == 0x9A || (b >= 0x9C && b <= 0x9F) || b == 0xA3 || b == 0xA5 || b == 0xAF || b == 0xB3 ||
		                    b == 0xB9 || (b >= 0xBF && b <= 0xD6) || (b >= 0xD8 && b <= 0xF6) || b >= 0xF8;
		// The type counts only if a token was read. The underscore starts a name without being a
		// letter.
		EXPECT_EQ(read && token.type == TOKEN_NAME, letter || b == '_') << b;
		if (b <= 0x20) {
			EXPECT_FALSE(read) << "white space " << b;
		}
	}
}

TEST_F(LexerTest, LinesAndWhiteSpace) {
	const char *source = "a\r\n  // c\n\n/* x\ny */ b";
	kaLexer lexer(source, static_cast<int>(std::strlen(source)), "ws", 0);
	kaToken token;
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_EQ(token.line, 1);
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_EQ(token, "b");
	EXPECT_EQ(token.line, 5);
	EXPECT_EQ(token.linesCrossed, 4);
	EXPECT_EQ(lexer.NumLinesCrossed(), 4);
	kaStr white;
	// The white space covers offsets 1 up to, but not including, 21 and counts comments and line
	// ends, hence 20 bytes.
	EXPECT_EQ(lexer.GetLastWhiteSpace(white), 20);
	EXPECT_EQ(white, "\r\n  // c\n\n/* x\ny */ ");
	EXPECT_EQ(lexer.GetLastWhiteSpaceStart(), 1);
	EXPECT_EQ(lexer.GetLastWhiteSpaceEnd(), 21);
	// The token points into the source buffer itself, not into a copy of the white space.
	EXPECT_EQ(token.whiteSpaceEnd, source + 21);
	EXPECT_TRUE(token.WhiteSpaceBeforeToken());
	token.ClearTokenWhiteSpace();
	EXPECT_FALSE(token.WhiteSpaceBeforeToken());
	EXPECT_EQ(token.linesCrossed, 0);

	kaLexer started("x", 1, "start", 0);
	started.FreeSource();
	// Counting starts at 40, and the newline in front of x makes it 41.
	ASSERT_TRUE(started.LoadMemory("\nx", 2, "start", 40));
	ASSERT_TRUE(started.ReadToken(&token));
	EXPECT_EQ(token.line, 41);
	started.Reset();
	ASSERT_TRUE(started.ReadToken(&token));
	EXPECT_EQ(token.line, 2);
}

TEST_F(LexerTest, TokenOfAnyLengthIsReadWhole) {
	const std::string name(20000, 'n');
	// Three lengths, for string, name and number, since each kind is collected by its own code
	// path. A limit in one of them would cut the token or split it in two.
	const std::string source = "\"" + std::string(30000, 's') + "\" " + name + " " + std::string(5000, '7');
	kaLexer lexer(source.c_str(), static_cast<int>(source.size()), "long", 0);
	kaToken token;
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_EQ(token.Length(), 30000);
	// For a string the subtype repeats the length, so it has to hold large values too.
	EXPECT_EQ(token.subtype, 30000);
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_EQ(std::string(token.c_str()), name);
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_EQ(token.Length(), 5000);
	EXPECT_EQ(token.type, TOKEN_NUMBER);
}

/*
==============================================================
	Errors and warnings
==============================================================
*/

TEST_F(LexerTest, ReportsReadingErrors) {
	const struct {
		const char *source;
		int flags;
		const char *message;
	} cases[] = {
		{"\"abc", 0, "missing trailing quote"},
		{"\"ab\ncd\"", 0, "newline inside string"},
		{"1.2.3", 0, "more than one dot in number"},
		{"1.2.3", LEXER_IP_ADDRESSES, "ip address should have three dots"},
		{"1.2.3.4.5", LEXER_IP_ADDRESSES, "ip address should have three dots"},
		{"@", 0, "unknown punctuation @"},
		{"\"a\\q\"", 0, "unknown escape char"},
		{"1.#INF", 0, "parsed 1.#INF"},
		{"1.5#x", 0, "parsed 1.5#x"},
		{"\"a\" \\ x", LEXER_NO_STRING_CONCAT | LEXER_BACKSLASH_STRING_CONCAT,
		 "expecting string after '' terminated line"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaLexer lexer(c.source, static_cast<int>(std::strlen(c.source)), "src.txt", c.flags);
		kaToken token;
		EXPECT_THROW(lexer.ReadToken(&token), kaException) << c.source;
		// One fault must give one report; a second one on the way out would fail here.
		ASSERT_EQ(Common().errors.size(), 1u) << c.source;
		EXPECT_EQ(Common().errors[0], std::string("file src.txt, line 1: ") + c.message);
		// The mark is set before the exception leaves, so code that catches it can still ask the
		// lexer.
		EXPECT_TRUE(lexer.HadError());
	}
}

TEST_F(LexerTest, ErrorFlagsChooseTheChannel) {
	kaToken token;
	{
		kaLexer lexer("\"abc", 4, "quiet", LEXER_NO_ERRORS);
		// With errors switched off, the false result and HadError are the remaining signs of the
		// unterminated string.
		EXPECT_FALSE(lexer.ReadToken(&token));
		EXPECT_TRUE(lexer.HadError());
	}
	EXPECT_TRUE(Common().errors.empty());
	EXPECT_TRUE(Common().warnings.empty());
	{
		kaLexer lexer("\n\"abc", 5, "soft", LEXER_NO_FATAL_ERRORS);
		EXPECT_FALSE(lexer.ReadToken(&token));
		EXPECT_TRUE(lexer.HadError());
		lexer.FreeSource();
		EXPECT_TRUE(lexer.HadError());  // stays for the lexer's life
	}
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "file soft, line 2: missing trailing quote");
	Common().Clear();

	// Tokens that draw an error but are still returned.
	{
		kaLexer lexer("1.#INF \"a\\qb\"", 13, "soft", LEXER_NO_FATAL_ERRORS);
		ASSERT_TRUE(lexer.ReadToken(&token));
		EXPECT_EQ(token, "1.#INF");
		// The error about 1.#INF does not spoil the token; its value is still infinity.
		EXPECT_EQ(token.GetDoubleValue(), std::numeric_limits<double>::infinity());
		ASSERT_TRUE(lexer.ReadToken(&token));
		ASSERT_EQ(token.Length(), 4);  // the bad escape yields a 0 byte, then the letter
		EXPECT_EQ(token[1], '\0');
		EXPECT_EQ(token[2], 'q');
	}
	// One for the number and one for the bad escape.
	EXPECT_EQ(Common().warnings.size(), 2u);
	Common().Clear();

	// Warnings.
	{
		// Three harmless oddities in one source. The literal has two characters and keeps both.
		// \x100 is 256 and \999 is 999, both too large for a byte and both cut to 255. The comment
		// contains two further openings, each worth a warning, and ends at the first closing mark.
		kaLexer lexer("'ab' \"\\x100\\999\" /* a /* b /* c */ x", 36, "warn", 0);
		ASSERT_TRUE(lexer.ReadToken(&token));
		EXPECT_EQ(token, "ab");
		ASSERT_TRUE(lexer.ReadToken(&token));
		EXPECT_EQ(token, "\xFF\xFF");
		ASSERT_TRUE(lexer.ReadToken(&token));
		EXPECT_EQ(token, "x");
		EXPECT_FALSE(lexer.HadError());
	}
	const std::vector<std::string> warnings = {
		"file warn, line 1: literal is not one character long",
		"file warn, line 1: too large value in escape character",
		"file warn, line 1: too large value in escape character",
		"file warn, line 1: nested comment",
		"file warn, line 1: nested comment",
	};
	// Compares number and order of the warnings, so a repeated report would be noticed.
	EXPECT_EQ(Common().warnings, warnings);
	Common().Clear();
	// Once also when the comment stands between two joined strings.
	{
		kaLexer lexer("\"a\" /* /* */ \"b\"", 18, "warn", 0);
		ASSERT_TRUE(lexer.ReadToken(&token));
		EXPECT_EQ(token, "ab");
		EXPECT_FALSE(lexer.ReadToken(&token));
	}
	EXPECT_EQ(Common().warnings.size(), 1u);
	Common().Clear();
	{
		kaLexer lexer("'ab'", 4, "warn", LEXER_NO_WARNINGS);
		// The token is still accepted; the flag silences the message without changing what is
		// read.
		ASSERT_TRUE(lexer.ReadToken(&token));
	}
	EXPECT_TRUE(Common().warnings.empty());

	// Messages longer than the 1024-byte buffer are cut, not overrun.
	{
		kaLexer lexer("x", 1, "long", LEXER_NO_FATAL_ERRORS);
		const std::string big(5000, 'z');
		lexer.Error("%s", big.c_str());
		ASSERT_EQ(Common().warnings.size(), 1u);
		// Checks the start of the text separately, so that a message cut to nothing would not
		// satisfy the length limit below.
		EXPECT_EQ(Common().warnings[0].rfind("file long, line 1: zzz", 0), 0u);
		// The buffer of 1024 holds 1023 characters and the terminator; the file and line prefix
		// comes on top.
		EXPECT_LE(Common().warnings[0].size(), std::strlen("file long, line 1: ") + 1023);
	}
}

TEST_F(LexerTest, SourceStateErrors) {
	kaLexer lexer;
	kaToken token;
	// A lexer without a source reports an error instead of behaving as if it had met the end.
	EXPECT_THROW(lexer.ReadToken(&token), kaException);
	EXPECT_EQ(Common().errors.back(), "kaLexer::ReadToken: no file loaded");
	ASSERT_TRUE(lexer.LoadMemory("a b", 3, "mem"));
	// A refused load leaves the present source untouched, which the ReadToken further down
	// confirms.
	EXPECT_THROW(lexer.LoadMemory("c", 1, "mem"), kaException);
	EXPECT_EQ(Common().errors.back(), "kaLexer::LoadMemory: another script already loaded");
	EXPECT_THROW(lexer.LoadFile("x.txt"), kaException);
	EXPECT_EQ(Common().errors.back(), "kaLexer::LoadFile: another script already loaded");

	ASSERT_TRUE(lexer.ReadToken(&token));
	lexer.UnreadToken(&token);
	// Returning two tokens in a row is a misuse by the caller, so it goes through the fatal
	// channel and throws another type than reading errors do.
	EXPECT_THROW(lexer.UnreadToken(&token), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaLexer::unreadToken, unread token twice\n");
}

/*
==============================================================
	Reading helpers
==============================================================
*/

TEST_F(LexerTest, UnreadCheckPeekAndSkip) {
	const char *source = "a b\nc { d { e } } f ; g";
	kaLexer lexer(source, static_cast<int>(std::strlen(source)), "ops", 0);
	kaToken token;
	// Peeking does not move, and a failed check puts its token back, so a is still there for the
	// third call.
	EXPECT_TRUE(lexer.PeekTokenString("a"));
	EXPECT_FALSE(lexer.CheckTokenString("b"));
	EXPECT_TRUE(lexer.CheckTokenString("a"));
	// A token on the next line is not read by ReadTokenOnLine.
	EXPECT_TRUE(lexer.ReadTokenOnLine(&token));
	EXPECT_EQ(token, "b");
	EXPECT_FALSE(lexer.ReadTokenOnLine(&token));
	// The refused token is also cleared, so a caller that ignores the result does not work with a
	// word from the next line.
	EXPECT_TRUE(token.IsEmpty());
	// c is still unread after the refusal and after this mismatch, so the next check finds it.
	EXPECT_FALSE(lexer.CheckTokenType(TOKEN_NUMBER, 0, &token));
	EXPECT_TRUE(lexer.CheckTokenType(TOKEN_NAME, 0, &token));
	EXPECT_EQ(token, "c");
	// Takes the opening brace itself and leaves after its partner, past the inner pair.
	EXPECT_TRUE(lexer.SkipBracedSection());
	EXPECT_TRUE(lexer.ExpectTokenString("f"));
	EXPECT_TRUE(lexer.SkipUntilString(";"));
	EXPECT_TRUE(lexer.ExpectAnyToken(&token));
	// The semicolon was consumed by the search, so g comes next.
	EXPECT_EQ(token, "g");
	// Nothing is left, so the search runs into the end and reports it by its result.
	EXPECT_FALSE(lexer.SkipUntilString(";"));

	kaLexer rest("x { a } y\nz", 11, "rest", 0);
	ASSERT_TRUE(rest.ExpectTokenString("x"));
	ASSERT_TRUE(rest.ExpectTokenString("{"));
	// With false the opening brace counts as already read, as it was by the line above; with true
	// the helper would look for another one and meet a.
	EXPECT_TRUE(rest.SkipBracedSection(false));
	EXPECT_TRUE(rest.SkipRestOfLine());
	ASSERT_TRUE(rest.ReadToken(&token));
	EXPECT_EQ(token, "z");
	EXPECT_EQ(token.linesCrossed, 1);
	// z was the last token, so there is no further line to move to.
	EXPECT_FALSE(rest.SkipRestOfLine());
}

TEST_F(LexerTest, RestOfLine) {
	const char *source = "key  \"a b\"\t7 \xE9 \r\nnext line";
	kaLexer lexer(source, static_cast<int>(std::strlen(source)), "line", 0);
	kaToken token;
	ASSERT_TRUE(lexer.ReadToken(&token));
	kaStr out("pre:");
	// Works on characters and appends to what out already holds. Quotes and the double space stay
	// and the tab becomes a space, while the trailing blanks and the 0xE9 byte among them are
	// gone.
	EXPECT_STREQ(lexer.ReadRestOfLine(out), "pre:  \"a b\" 7");
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_EQ(token, "next");
	// The line break is left for the next token, which therefore counts one line crossed.
	EXPECT_EQ(token.linesCrossed, 1);

	kaLexer parse(source, static_cast<int>(std::strlen(source)), "line", 0);
	kaStr parsed("junk");
	// Works on tokens instead: the old content of out is replaced, the tokens are joined by single
	// spaces, quotes are lost, and 0xE9 survives as a name.
	EXPECT_STREQ(parse.ParseRestOfLine(parsed), "key a b 7 \xE9");
	ASSERT_TRUE(parse.ReadToken(&token));
	EXPECT_EQ(token, "next");
}

TEST_F(LexerTest, BracedSections) {
	kaStr out;
	{
		const char *source = "{ a \"b\" }";
		kaLexer lexer(source, static_cast<int>(std::strlen(source)), "braced", 0);
		// Rebuilt from tokens, so the original spacing is gone: each token but the first brace is
		// followed by a space, and strings get their quotes back.
		EXPECT_STREQ(lexer.ParseBracedSection(out), "{a \"b\" } ");
	}
	{
		const char *source = "{ a {\n b }\n} tail";
		kaLexer lexer(source, static_cast<int>(std::strlen(source)), "braced", 0);
		// Every line crossed is written as a carriage return and newline, although the source has
		// bare newlines. Its indentation is not kept.
		EXPECT_STREQ(lexer.ParseBracedSection(out), "{a { \r\nb } \r\n} ");
		EXPECT_TRUE(lexer.ExpectTokenString("tail"));
	}
	{
		kaLexer lexer("{ a", 3, "braced", LEXER_NO_FATAL_ERRORS);
		// At a premature end the part collected so far is returned along with the report.
		EXPECT_STREQ(lexer.ParseBracedSection(out), "{a ");
		EXPECT_EQ(Common().warnings.back(), "file braced, line 1: missing closing brace");
	}
	{
		kaLexer lexer("x", 1, "braced", LEXER_NO_FATAL_ERRORS);
		// Old content that must not survive the failure: a missing opening brace gives an empty
		// result.
		out = "old";
		EXPECT_STREQ(lexer.ParseBracedSection(out), "");
		EXPECT_EQ(Common().warnings.back(), "file braced, line 1: expected '{' but found 'x'");
	}
	const char *exact = "{\n    a {\n  b \"}\"\n        }\n  c\n} d";
	{
		kaLexer lexer(exact, static_cast<int>(std::strlen(exact)), "exact", 0);
		// Bytes, not tokens: a brace inside quotes counts too.
		EXPECT_STREQ(lexer.ParseBracedSectionExact(out), "{\n    a {\n  b \"}\"\n        }");
		EXPECT_EQ(lexer.GetLineNum(), 4);
	}
	{
		const char *nested = "{\n  a {\n b\n}\n  {\n  }\n}\nd";
		kaLexer lexer(nested, static_cast<int>(std::strlen(nested)), "exact", 0);
		// A depth argument of 0 or more switches on new indentation: leading blanks are dropped
		// and replaced by one tab per open brace, with a closing brace set one level further out.
		EXPECT_STREQ(lexer.ParseBracedSectionExact(out, 0), "{\n\ta {\n\t\tb\n\t}\n\t{\n\t}\n}");
		// Copying characters has to keep the line count up as well, or d would be reported on the
		// wrong line afterwards.
		EXPECT_EQ(lexer.GetLineNum(), 7);
		kaToken token;
		ASSERT_TRUE(lexer.ReadToken(&token));
		EXPECT_EQ(token, "d");
		EXPECT_EQ(token.line, 8);
	}
	{
		kaLexer lexer("{ a", 3, "exact", 0);
		// No error is raised for the missing brace, although this lexer would throw on one; the
		// text up to the end is returned.
		EXPECT_STREQ(lexer.ParseBracedSectionExact(out), "{ a");
	}
}

TEST_F(LexerTest, ExpectTokenTypeMessages) {
	// When several bases are asked for, the message names one: hex hides decimal, and binary hides
	// octal. Strings accept a wrong subtype such as 12345, so the subtype matters here for numbers
	// and punctuation only.
	const struct {
		const char *source;
		int type;
		int subtype;
		const char *message;  // null: the token is accepted
	} cases[] = {
		{"abc", TOKEN_NUMBER, 0, "expected a number but found 'abc'"},
		{"1", TOKEN_STRING, 0, "expected a string but found '1'"},
		{"1", TOKEN_LITERAL, 0, "expected a literal but found '1'"},
		{"1", TOKEN_NAME, 0, "expected a name but found '1'"},
		{"1", TOKEN_PUNCTUATION, 0, "expected a punctuation but found '1'"},
		{"x", 9, 0, "expected a unknown type but found 'x'"},
		{"1.5", TOKEN_NUMBER, NUMBER_INTEGER, "expected integer but found '1.5'"},
		{"0x10", TOKEN_NUMBER, NUMBER_DECIMAL | NUMBER_UNSIGNED | NUMBER_INTEGER,
		 "expected decimal unsigned integer but found '0x10'"},
		{"7", TOKEN_NUMBER, NUMBER_DECIMAL | NUMBER_HEX | NUMBER_LONG | NUMBER_FLOAT, "expected hex long float but found '7'"},
		{"7", TOKEN_NUMBER, NUMBER_OCTAL | NUMBER_BINARY, "expected binary but found '7'"},
		{"0x10", TOKEN_NUMBER, NUMBER_HEX | NUMBER_INTEGER, nullptr},
		{"+", TOKEN_PUNCTUATION, P_SUB, "expected '-' but found '+'"},
		{"+", TOKEN_PUNCTUATION, 999, "expected 'unkown punctuation' but found '+'"},
		{"+", TOKEN_PUNCTUATION, -1, "BUG: wrong punctuation subtype"},
		{"+", TOKEN_PUNCTUATION, P_ADD, nullptr},
		{"\"s\"", TOKEN_STRING, 12345, nullptr},
		{"", TOKEN_NAME, 0, "couldn't read expected token"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaLexer lexer(c.source, static_cast<int>(std::strlen(c.source)), "t", LEXER_NO_FATAL_ERRORS);
		kaToken token;
		// The result is tied to the message: a row without one must be accepted, and a row with
		// one refused.
		EXPECT_EQ(lexer.ExpectTokenType(c.type, c.subtype, &token), c.message == nullptr) << c.source;
		if (c.message != nullptr) {
			ASSERT_EQ(Common().warnings.size(), 1u) << c.source;
			EXPECT_EQ(Common().warnings[0], std::string("file t, line 1: ") + c.message);
		} else {
			EXPECT_TRUE(Common().warnings.empty()) << c.source;
		}
	}
	// An empty source, to show the reports at the end of input, where there is no token to quote.
	kaLexer lexer("", 0, "t", LEXER_NO_FATAL_ERRORS);
	kaToken token;
	EXPECT_FALSE(lexer.ExpectAnyToken(&token));
	EXPECT_FALSE(lexer.ExpectTokenString("x"));
	EXPECT_EQ(Common().warnings.back(), "file t, line 1: couldn't find expected 'x'");
}

/*
==============================================================
	Typed reading
==============================================================
*/

TEST_F(LexerTest, ParsesNumbers) {
	const char *source = "2.7 -5 0x10 -2.7 1 0 -1.5 2 ( 1 2 3 ) ( ( 1 2 ) ( 3 4 ) ) ( ( ( 1 ) ) ( ( 2 ) ) )";
	kaLexer lexer(source, static_cast<int>(std::strlen(source)), "parse", LEXER_NO_FATAL_ERRORS);
	// A plain 2.7 is cut to 2 without a report, and 0x10 is taken in its own base.
	EXPECT_EQ(lexer.ParseInt(), 2);
	EXPECT_EQ(lexer.ParseInt(), -5);
	EXPECT_EQ(lexer.ParseInt(), 16);
	EXPECT_TRUE(Common().warnings.empty());
	// A float after "-" fails the integer check; when the report returns the value is still used.
	EXPECT_EQ(lexer.ParseInt(), -2);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "file parse, line 1: expected integer but found '2.7'");
	// The failed check before this used up the 2.7, so 1 is next in line.
	EXPECT_TRUE(lexer.ParseBool());
	EXPECT_FALSE(lexer.ParseBool());
	EXPECT_EQ(lexer.ParseFloat(), -1.5f);
	EXPECT_EQ(lexer.ParseFloat(), 2.0f);
	// Large enough for the biggest matrix here, and reused, so after the smaller ones the later
	// elements hold old values.
	float m[4] = {};
	EXPECT_TRUE(lexer.Parse1DMatrix(3, m));
	EXPECT_EQ(m[0], 1.0f);
	EXPECT_EQ(m[2], 3.0f);
	// Rows follow each other in memory: ( 1 2 ) fills m[0] and m[1], ( 3 4 ) fills m[2] and m[3].
	EXPECT_TRUE(lexer.Parse2DMatrix(2, 2, m));
	EXPECT_EQ(m[1], 2.0f);
	EXPECT_EQ(m[3], 4.0f);
	// Two planes of one row and one column, so just the first two elements are written.
	EXPECT_TRUE(lexer.Parse3DMatrix(2, 1, 1, m));
	EXPECT_EQ(m[0], 1.0f);
	EXPECT_EQ(m[1], 2.0f);
	EXPECT_TRUE(lexer.EndOfFile());
	Common().Clear();

	const char *lists = "( 1 2 ) ( 1 2 3 ) ( ) ( 1 2 3 )";
	kaLexer open(lists, static_cast<int>(std::strlen(lists)), "open", LEXER_NO_FATAL_ERRORS);
	// The first argument is the room available, the result the number of values read. Fewer values
	// are fine, and a list that fills the room exactly needs its closing parenthesis next.
	EXPECT_EQ(open.Parse1DMatrixOpenEnded(4, m), 2);
	EXPECT_EQ(open.Parse1DMatrixOpenEnded(3, m), 3);
	EXPECT_EQ(open.Parse1DMatrixOpenEnded(0, m), 0);
	EXPECT_EQ(open.Parse1DMatrixOpenEnded(2, m), 0);  // a third value where ")" must stand
	EXPECT_EQ(Common().warnings.back(), "file open, line 1: expected ')' but found '3'");

	const char *structs = "1 2.5 -3 4.25";
	kaLexer st(structs, static_cast<int>(std::strlen(structs)), "struct", 0);
	// Kinds of the members in the order they stand in the struct. The parser gets a bare pointer
	// to the records, so a member added or moved below has to be matched here.
	const int subtypes[2] = {NUMBER_INTEGER, NUMBER_FLOAT};
	struct {
		int i;
		float f;
	} records[2];
	// Two members per record and two records, four numbers in all; the minus before 3 is handled
	// for integer members too.
	st.ParseNumericStructArray(2, subtypes, 2, records);
	EXPECT_EQ(records[0].i, 1);
	EXPECT_EQ(records[0].f, 2.5f);
	EXPECT_EQ(records[1].i, -3);
	EXPECT_EQ(records[1].f, 4.25f);
}

TEST_F(LexerTest, ParseFloatReportsThroughTheFlag) {
	// Its three tokens serve the three failures below: no number at all, a minus without a number,
	// and the end of the source.
	kaLexer lexer("x - y", 5, "pf", LEXER_NO_FATAL_ERRORS);
	bool error = false;
	EXPECT_EQ(lexer.ParseFloat(&error), 0.0f);
	EXPECT_TRUE(error);
	EXPECT_EQ(Common().warnings.back(), "file pf, line 1: expected float value, found 'x'");
	// "-" followed by no number: -0, with the type check's own report.
	const float negativeZero = lexer.ParseFloat(&error);
	EXPECT_EQ(negativeZero, 0.0f);
	// Needed besides the comparison above, since -0 and 0 compare equal.
	EXPECT_TRUE(std::signbit(negativeZero));
	EXPECT_EQ(Common().warnings.back(), "file pf, line 1: expected a number but found 'y'");
	EXPECT_EQ(lexer.ParseFloat(&error), 0.0f);
	// The end of the source sets the flag as well, so a caller cannot mistake this 0 for a value.
	EXPECT_TRUE(error);
	EXPECT_EQ(Common().warnings.back(), "file pf, line 1: couldn't read expected floating point number");

	kaLexer fatal("x", 1, "pf", 0);
	// Without a flag and with default switches the same fault becomes an exception.
	EXPECT_THROW(fatal.ParseFloat(), kaException);
	kaLexer boolean("", 0, "pb", LEXER_NO_FATAL_ERRORS);
	EXPECT_FALSE(boolean.ParseBool());
	EXPECT_EQ(Common().warnings.back(), "file pb, line 1: couldn't read expected boolean");
	kaLexer integer("y", 1, "pi", LEXER_NO_FATAL_ERRORS);
	// Returns 0 and consumes y, so the second call meets the end and draws the other message.
	EXPECT_EQ(integer.ParseInt(), 0);
	EXPECT_EQ(Common().warnings.back(), "file pi, line 1: expected integer value, found 'y'");
	EXPECT_EQ(integer.ParseInt(), 0);
	EXPECT_EQ(Common().warnings.back(), "file pi, line 1: couldn't read expected integer");
}

/*
==============================================================
	Number values
==============================================================
*/

TEST_F(LexerTest, NumberValues) {
	const struct {
		const char *source;
		int flags;
		// Expected after reduction to 32 bits: 4294967297 is 2^32 + 1 and gives 1, and for
		// integers floatValue follows the reduced value. A float beyond the int range gives
		// 0x80000000, as 3e9 does.
		uint32_t intValue;
		double floatValue;
	} cases[] = {
		{"0x1F", 0, 31, 31.0},
		{"0xffffffff", 0, 0xFFFFFFFFu, 4294967295.0},
		{"0x100000001", 0, 1, 1.0},  // wraps
		{"017", 0, 15, 15.0},
		{"0b101", 0, 5, 5.0},
		{"4294967297", 0, 1, 1.0},
		{"1.5", 0, 1, 1.5},
		{"2.5e2", 0, 250, 250.0},
		{"1e-2", 0, 0, 0.01},
		{"3e9", 0, 0x80000000u, 3e9},
		{"1.#INF", LEXER_FLOAT_EXCEPTIONS, 0x7FFFFFFFu, std::numeric_limits<double>::infinity()},
		{"1.2.3.4", LEXER_IP_ADDRESSES, static_cast<uint32_t>(100200300400ull), static_cast<double>(static_cast<uint32_t>(100200300400ull))},
		{"192.168.0.10:80", LEXER_IP_ADDRESSES, static_cast<uint32_t>(192168000100ull), static_cast<double>(static_cast<uint32_t>(192168000100ull))},
		// The repeated multiplication stops once the power is infinite, and zero stays zero.
		{"1e2000000000", 0, 0x80000000u, std::numeric_limits<double>::infinity()},
		{"1e99999999999999999999", 0, 0x80000000u, std::numeric_limits<double>::infinity()},
		{"1.5e-2000000000", 0, 0, 0.0},
		{"0e400", 0, 0, 0.0},
	};
	for (const auto &c : cases) {
		kaToken token = FirstToken(c.source, c.flags);
		// The first getter computes both values; the next line reads what was stored.
		EXPECT_EQ(token.GetUnsignedIntValue(), c.intValue) << c.source;
		EXPECT_EQ(token.GetDoubleValue(), c.floatValue) << c.source;
		EXPECT_TRUE(token.subtype & NUMBER_VALUES_VALID);
	}

	kaToken indefinite = FirstToken("1.#IND", LEXER_FLOAT_EXCEPTIONS);
	kaToken nan = FirstToken("1.#SNAN", LEXER_FLOAT_EXCEPTIONS);
	indefinite.NumberValue();
	nan.NumberValue();
	// Compared as bits, because NaN equals nothing, itself included. The two patterns differ in
	// the sign bit, which is set for 1.#IND.
	uint64_t bits;
	std::memcpy(&bits, &indefinite.floatValue, sizeof(bits));
	EXPECT_EQ(bits, 0xFFF8000000000000ull);
	std::memcpy(&bits, &nan.floatValue, sizeof(bits));
	EXPECT_EQ(bits, 0x7FF8000000000000ull);
	EXPECT_EQ(nan.intValue, 0u);

	// Values are computed only when asked for.
	kaToken lazy = FirstToken("12");
	EXPECT_FALSE(lazy.subtype & NUMBER_VALUES_VALID);
	// The field is 0 until a getter or NumberValue runs, so code that reads it directly has to
	// make sure of that first.
	EXPECT_EQ(lazy.intValue, 0u);
	EXPECT_EQ(lazy.GetIntValue(), 12);
}

// Distance in units in the last place between two finite or infinite floats of the same sign.
int64_t UlpDistance(float a, float b) {
	int32_t ia, ib;
	// Copied as bytes, which is the permitted way to look at a float's bits as an integer.
	std::memcpy(&ia, &a, 4);
	std::memcpy(&ib, &b, 4);
	// Positive floats already sort like their bit patterns, but negative ones run backwards.
	// Subtracting from INT32_MIN turns them round: -0 becomes 0, and the smallest negative value
	// -1. Neighbours then differ by 1. The 64-bit type keeps the differences from overflowing.
	const int64_t oa = ia < 0 ? static_cast<int64_t>(INT32_MIN) - ia : ia;
	const int64_t ob = ib < 0 ? static_cast<int64_t>(INT32_MIN) - ib : ib;
	return oa > ob ? oa - ob : ob - oa;
}

TEST_F(LexerTest, FloatValuesAgreeWithStrtof) {
	std::mt19937 rng(1234);
	std::uniform_int_distribution<int> digitCount(0, 9);
	std::uniform_int_distribution<int> digit(0, 9);
	std::uniform_int_distribution<int> exponent(-40, 38);
	// Used twice with different meaning: three of four texts get a dot, and half of those also get
	// an exponent.
	std::uniform_int_distribution<int> form(0, 3);
	for (int n = 0; n < 20000; n++) {
		std::string text;
		const bool dot = form(rng) != 0;
		int intDigits = digitCount(rng);
		// Without a dot the text must start with a digit, or "e5" would be read as a name.
		if (!dot && intDigits == 0) {
			intDigits = 1;
		}
		for (int i = 0; i < intDigits; i++) {
			// No leading 0: "0" before anything but "." starts an octal number.
			text += static_cast<char>(i == 0 ? '1' + digit(rng) % 9 : '0' + digit(rng));
		}
		if (dot) {
			text += '.';
			const int fracDigits = digitCount(rng);
			for (int i = 0; i < fracDigits; i++) {
				text += static_cast<char>('0' + digit(rng));
			}
			// Happens when both digit counts are 0; a lone dot is punctuation, not a number.
			if (text == ".") {
				text = "1.";
			}
		}
		// A text without a dot must have an exponent, since otherwise it would be an integer and
		// fail the check for a float below.
		if (!dot || form(rng) >= 2) {
			text += "e" + std::to_string(exponent(rng));
		}
		kaToken token = FirstToken(text);
		ASSERT_TRUE(token.subtype & NUMBER_FLOAT) << text;
		ASSERT_EQ(std::string(token.c_str()), text);
		const float expected = std::strtof(text.c_str(), nullptr);
		// One unit of slack, because scaling by repeated multiplication can round differently from
		// strtof. Texts such as 999999999e38 exceed the float range; both sides then give
		// infinity, at distance 0.
		EXPECT_LE(UlpDistance(token.GetFloatValue(), expected), 1) << text;
	}
}

TEST_F(LexerTest, IntegerValuesAgreeWithStrtoul) {
	std::mt19937_64 rng(99);
	for (int n = 0; n < 20000; n++) {
		// Up to 19 decimal digits: strtoul is exact there and the lexer's 32-bit value wraps.
		const uint64_t value = rng() >> (rng() % 64);
		char text[80];
		const int kind = n % 4;
		const char *digits = text;
		int base = 10;
		if (kind == 0) {
			// The remainder keeps the value below 10^19 and so within 19 digits.
			std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value % 10000000000000000000ull));
			if (text[0] == '0' && text[1] == '\0') {
				continue;  // a lone 0 is octal; covered below
			}
		} else if (kind == 1) {
			std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
			digits = text + 2;
			base = 16;
		} else if (kind == 2) {
			// The leading 0 marks octal for the lexer and does no harm to strtoul in base 8, so
			// digits can keep pointing at the start of the text.
			std::snprintf(text, sizeof(text), "0%llo", static_cast<unsigned long long>(value % 0x7FFFFFFFFFFFFFull));
			base = 8;
		} else {
			std::string binary = "0b";
			const uint32_t v = static_cast<uint32_t>(value);
			// Writes 32 digits with leading zeros, so the text has a constant length of 34 and
			// fits the buffer easily.
			for (int bit = 31; bit >= 0; bit--) {
				binary += ((v >> bit) & 1) != 0 ? '1' : '0';
			}
			std::snprintf(text, sizeof(text), "%s", binary.c_str());
			// Skips the prefix, as it does for hex, so strtoul sees plain digits in the stated
			// base.
			digits = text + 2;
			base = 2;
		}
		kaToken token = FirstToken(text);
		ASSERT_TRUE(token.subtype & NUMBER_INTEGER) << text;
		// strtoul must deliver 64 bits for this to hold: the cast then keeps the low 32, just as
		// the lexer's arithmetic wraps. With a 32-bit unsigned long it would stop at its maximum
		// instead.
		const uint32_t expected = static_cast<uint32_t>(std::strtoul(digits, nullptr, base));
		EXPECT_EQ(token.GetUnsignedIntValue(), expected) << text;
		EXPECT_EQ(token.GetDoubleValue(), static_cast<double>(expected)) << text;
	}
}

/*
==============================================================
	Bounds of a borrowed buffer
==============================================================
*/

// Each source is placed so that its last byte is the last byte before a protected page, with no
// terminator after it: a read past the end faults.
TEST_F(LexerTest, ReadsStopAtTheEndOfAnUnterminatedBuffer) {
	const long page = sysconf(_SC_PAGESIZE);
	// Two pages in one mapping, so that the second is certain to follow the first directly.
	char *pages = static_cast<char *>(
		mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(pages, MAP_FAILED);
	// From here on a single byte read behind the first page kills the test process.
	ASSERT_EQ(mprotect(pages + page, static_cast<size_t>(page), PROT_NONE), 0);

	// Chosen to end in the middle of a construct: a string, a comment, an escape, a number prefix,
	// an exponent or a possible longer punctuation. There the lexer is tempted to look at one more
	// byte.
	const char *sources[] = {
		"abc", "\"abc", "\"abc\"", "'a'", "/* abc", "/* abc *", "// abc", "/", "1.#IN", "1.#", "0x", "0b", "07", "1e",
		"1e-", "1.5", "1.5f", "10u", "1.2.3.4:", "1.2.3", ">>", ">", "\\", "\"a\\", "\"a\\x4", "\"a\\12", "{ a",
		"\"a\" ", "\"a\" \\", "\"a\" \\ ", "a\\b", "\xA1", ".", "..", "x\n",
	};
	// Errors are silenced in all four sets, because most of these sources are malformed and would
	// throw before the helpers get their turn.
	const int flagSets[] = {
		LEXER_NO_ERRORS,
		LEXER_NO_ERRORS | LEXER_FLOAT_EXCEPTIONS | LEXER_IP_ADDRESSES | LEXER_NUMBER_NAMES | LEXER_PATH_NAMES,
		LEXER_NO_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_BACKSLASH_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS,
		LEXER_NO_ERRORS | LEXER_ONLY_STRINGS | LEXER_NO_STRING_ESCAPES,
	};
	for (const char *source : sources) {
		const int len = static_cast<int>(std::strlen(source));
		// For "abc" this is page - 3, so c is the last readable byte.
		char *data = pages + page - len;
		// Copies len bytes and leaves out the terminator on purpose.
		std::memcpy(data, source, static_cast<size_t>(len));
		for (const int flags : flagSets) {
			kaLexer lexer(data, len, "edge", flags | LEXER_NO_WARNINGS);
			kaToken token;
			int count = 0;
			// The counter stops a lexer that keeps returning tokens without moving forward; no
			// source here has nearly that many.
			while (lexer.ReadToken(&token) && count < 100) {
				count++;
			}
			EXPECT_LT(count, 100) << source;
			// Each helper starts from the beginning again, so each one has to find the end by
			// itself.
			lexer.Reset();
			kaStr out;
			lexer.ReadRestOfLine(out);
			lexer.Reset();
			lexer.ParseBracedSectionExact(out, 0);
			lexer.Reset();
			lexer.ParseBracedSection(out);
			lexer.Reset();
			lexer.SkipRestOfLine();
		}
	}
	// Comes after the loops, since the lexers read directly from this memory.
	munmap(pages, static_cast<size_t>(page) * 2);
}

/*
==============================================================
	Punctuation lists
==============================================================
*/

TEST_F(LexerTest, PunctuationLists) {
	kaLexer lexer;
	// The ids can be asked for without a source, as the default list is in place from
	// construction.
	EXPECT_EQ(lexer.GetPunctuationId(">>="), P_RSHIFT_ASSIGN);
	EXPECT_EQ(lexer.GetPunctuationId("$"), P_DOLLAR);
	EXPECT_EQ(lexer.GetPunctuationId("("), 44);
	EXPECT_EQ(lexer.GetPunctuationId("{"), 46);
	EXPECT_EQ(lexer.GetPunctuationId("-"), 30);
	// 0 means unknown, so no entry of a list should use it as an id.
	EXPECT_EQ(lexer.GetPunctuationId("@"), 0);
	EXPECT_STREQ(lexer.GetPunctuationFromId(P_PARMS), "...");
	EXPECT_STREQ(lexer.GetPunctuationFromId(54), "\xBF");
	EXPECT_STREQ(lexer.GetPunctuationFromId(55), "unkown punctuation");
	int count = 0;
	while (default_punctuations[count].p != nullptr) {
		// Default ids are the position plus one, which an entry inserted in the middle would break
		// for all that follow.
		EXPECT_EQ(default_punctuations[count].n, count + 1);
		count++;
	}
	EXPECT_EQ(count, 54);

	// A custom list: chains are longest first whatever the list order; ids are the list's own.
	static const punctuation_s custom[] = {{"=", 7}, {"==", 8}, {"===", 9}, {"@", 10}, {nullptr, 0}};
	// Four equals signs split into === and =, the longest match first and then the rest. The + is
	// not in the custom list and draws the error at the end.
	const char *source = "==== @ == +";
	kaLexer own(LEXER_NO_FATAL_ERRORS);
	own.SetPunctuations(custom);
	ASSERT_TRUE(own.LoadMemory(source, static_cast<int>(std::strlen(source)), "custom"));
	kaToken token;
	const std::vector<std::pair<std::string, int>> expected = {{"===", 9}, {"=", 7}, {"@", 10}, {"==", 8}};
	for (const auto &e : expected) {
		ASSERT_TRUE(own.ReadToken(&token));
		EXPECT_EQ(std::string(token.c_str()), e.first);
		EXPECT_EQ(token.subtype, e.second);
	}
	// The unknown sign ends the reading with false, as the flag turns the exception into a
	// warning.
	EXPECT_FALSE(own.ReadToken(&token));
	EXPECT_EQ(Common().warnings.back(), "file custom, line 1: unknown punctuation +");
	EXPECT_EQ(own.GetPunctuationId("==="), 9);

	// After FreeSource the list is given again, as callers do; back to the default list as well.
	own.FreeSource();
	own.SetPunctuations(custom);
	ASSERT_TRUE(own.LoadMemory("@", 1, "custom"));
	ASSERT_TRUE(own.ReadToken(&token));
	EXPECT_EQ(token.subtype, 10);
	own.FreeSource();
	// A null pointer selects the default list, under which + is known again.
	own.SetPunctuations(nullptr);
	ASSERT_TRUE(own.LoadMemory("+", 1, "default"));
	ASSERT_TRUE(own.ReadToken(&token));
	EXPECT_EQ(token.subtype, P_ADD);
}

/*
==============================================================
	Files
==============================================================
*/

TEST_F(LexerTest, LoadsFilesThroughTheFileSystem) {
	FakeFileSystem fs;
	ScopedFileSystem use(fs);
	// The same relative name exists twice, with and without the mod folder, so the content tells
	// which path was opened.
	fs.AddFile("scripts/a.txt", "alpha 1");
	fs.AddFile("mod/scripts/a.txt", "beta");
	fs.WriteDiskFile("scripts/disk.txt", "gamma");

	kaLexer disk("scripts/disk.txt");
	ASSERT_TRUE(disk.IsLoaded());
	struct stat info;
	ASSERT_EQ(stat(fs.OSPath("scripts/disk.txt").c_str(), &info), 0);
	// The time reported is that of the file on disk, compared through stat.
	EXPECT_EQ(disk.GetFileTime(), static_cast<unsigned int>(info.st_mtime));
	EXPECT_TRUE(disk.ExpectTokenString("gamma"));

	kaLexer lexer("scripts/a.txt");
	ASSERT_TRUE(lexer.IsLoaded());
	EXPECT_STREQ(lexer.GetFileName(), "scripts/a.txt");
	EXPECT_TRUE(lexer.ExpectTokenString("alpha"));
	EXPECT_EQ(lexer.ParseInt(), 1);
	EXPECT_TRUE(lexer.EndOfFile());
	// The whole text is seven bytes long, so the position stands right at its end.
	EXPECT_EQ(lexer.GetFileOffset(), 7);

	kaLexer::SetBaseFolder("mod");
	kaLexer prefixed("scripts/a.txt");
	// The folder is static and applies to later lexers too; the file is loaded by now, so it can
	// be reset before the check.
	kaLexer::SetBaseFolder("");
	EXPECT_TRUE(prefixed.ExpectTokenString("beta"));

	// A missing file is not an error.
	kaLexer missing;
	EXPECT_FALSE(missing.LoadFile("nothing/here.txt"));
	EXPECT_FALSE(missing.IsLoaded());
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_TRUE(Common().errors.empty());

	// Loading again after FreeSource.
	lexer.FreeSource();
	EXPECT_FALSE(lexer.IsLoaded());
	ASSERT_TRUE(lexer.LoadFile("scripts/a.txt"));
	EXPECT_TRUE(lexer.ExpectTokenString("alpha"));
	lexer.FreeSource();
	// Several lexers still hold a source here, and yet no file is open: the content is read in
	// full and the handle closed during loading.
	EXPECT_EQ(fs.OpenFileCount(), 0);

	// The base folder keeps at most 255 bytes.
	const std::string longFolder(400, 'f');
	kaLexer::SetBaseFolder(longFolder.c_str());
	EXPECT_EQ(std::strlen(kaLexer::baseFolder), 255u);
	// Puts back the empty folder, or the tests after this one would look for their files under it.
	kaLexer::SetBaseFolder("");
}

// A file that reports a length it cannot deliver.
class ShortFile : public kaFile {
public:
	// The reported length is independent of the three bytes that Read can give, and that gap is
	// what the loader has to notice.
	explicit ShortFile(int reported) : reported(reported) {}
	const char *GetName() override { return "short.txt"; }
	int Length() override { return reported; }
	int Read(void *buffer, int len) override {
		// A request for fewer than three bytes gets no more than it asked for. There is no read
		// position, so each call starts again at a.
		const int n = len < 3 ? len : 3;
		std::memcpy(buffer, "abc", static_cast<size_t>(n));
		return n;
	}

private:
	int reported;
};

class ShortFileSystem : public FakeFileSystem {
public:
	// Answers every name with a new file; CloseFile has to delete it, as no one else owns it.
	kaFile *OpenFileRead(const char *, bool, const char *) override { return new ShortFile(length); }
	void CloseFile(kaFile *f) override { delete f; }
	// Changed by the test between loads and picked up by the next OpenFileRead.
	int length = 10;
};

TEST_F(LexerTest, RefusesFilesThatCannotBeReadWhole) {
	ShortFileSystem fs;
	ScopedFileSystem use(fs);
	kaLexer lexer;
	EXPECT_FALSE(lexer.LoadFile("short.txt"));
	// Both numbers appear, so a cut file can be told from an unreadable one.
	EXPECT_EQ(Common().warnings.back(), "kaLexer::LoadFile: short read for 'short.txt' (read 3 of 10 bytes)");
	fs.length = -1;
	EXPECT_FALSE(lexer.LoadFile("short.txt"));
	EXPECT_EQ(Common().warnings.back(), "kaLexer::LoadFile: invalid length -1 for 'short.txt'");
	// The largest int, where adding even one byte to the size would overflow. The message shows
	// that it is turned down as a length and not as a short read.
	fs.length = 2147483647;
	EXPECT_FALSE(lexer.LoadFile("short.txt"));
	EXPECT_EQ(Common().warnings.back(), "kaLexer::LoadFile: invalid length 2147483647 for 'short.txt'");
	fs.length = 3;
	// Success on the same lexer shows that the refused loads left no source behind; otherwise this
	// would fail as already loaded.
	ASSERT_TRUE(lexer.LoadFile("short.txt"));
	EXPECT_TRUE(lexer.ExpectTokenString("abc"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
