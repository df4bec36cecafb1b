/*
 * Checks the compiled binary form of token files from both ends: text is tokenised with
 * LEXER_WRITE_BINARY and the resulting bytes are compared, and handmade or freshly written bytes
 * are read back through Lexer with LEXER_READ_BINARY. Compile and ReadCompiled are the two halves
 * the table tests share, working on the fixture's fake file system. A compiled file sits beside
 * its text under the same path plus a "c", so a.txt pairs with a.txtc. It appears once its writer
 * has read to the end and been destroyed, which is why writers live in inner scopes. Later tests
 * cover corrupt records, typed reads and LexerFactory's console variables.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/Exception.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"
#include "support/ConsoleSystems.h"
#include "engine/cvars/CVarSystem.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Byte strings are compared in this form so that a failure prints something like "42 80 00 "
// instead of control characters.
std::string Hex(const std::string &bytes) {
	std::string out;
	// The unsigned type matters from 0x80 up: a negative char would be widened to int and %02X
	// would print FFFFFF80 instead of 80.
	for (unsigned char c : bytes) {
		// Holds exactly two digits, the space and the terminator.
		char h[4];
		std::snprintf(h, sizeof(h), "%02X ", c);
		out += h;
	}
	return out;
}

// Gives an empty string both for an empty file and for one that cannot be opened. Comparing with
// "" therefore does not tell the two apart; where that matters, a test opens its own ifstream.
std::string ReadOSFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Keeps the host's byte order. On a little-endian machine 2.5f becomes 00 00 20 40, the reverse of
// the 40 20 00 00 in the swapped float case.
std::string FloatBytes(float f) {
	std::string out(4, '\0');
	std::memcpy(out.data(), &f, 4);
	return out;
}

// Matches substrings, so an expectation can leave out the prefix, offset or file name that
// surrounds the distinctive part of a message.
bool Contains(const std::vector<std::string> &texts, const std::string &wanted) {
	for (const std::string &t : texts) {
		if (t.find(wanted) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// Gives each test a fresh fake file system and console, plus the two helpers for writing and
// reading compiled files.
class LexerFactoryTest : public LibTest {
protected:
	// useFs is built from fs, so fs must stay declared ahead of it: members are constructed in
	// declaration order, whatever the initialiser list says, and destroyed in reverse.
	LexerFactoryTest() : useFs(fs) {}

	// The compiled form the text lexer mirrors while it reads every token of text.
	std::string Compile(const std::string &text, int flags = 0) {
		fs.AddFile("c/src.txt", text);
		{
			// The lexer needs its own scope because the compiled file gets its name when the lexer
			// is destroyed; read any earlier, the result would be missing or stale.
			kaLexer lexer("c/src.txt", LEXER_WRITE_BINARY | flags);
			EXPECT_TRUE(lexer.IsLoaded());
			kaToken token;
			// The tokens themselves are of no interest here. Reading to the end is what records
			// them, and stopping early would leave no compiled file.
			while (lexer.ReadToken(&token)) {
			}
		}
		// Counted after the scope has closed, so a handle that the destroyed lexer left open, for
		// the text or the compiled output, shows up here.
		EXPECT_EQ(fs.OpenFileCount(), 0);
		// An abandoned compile comes back as "", which UnstorableTokensAbandonTheCompiledFile
		// relies on.
		return ReadOSFile(fs.OSPath("c/src.txtc"));
	}

	// Every token a binary-mode reader gets from a compiled file holding bytes.
	std::vector<kaToken> ReadCompiled(const std::string &bytes) {
		// No b/in.txt is added, so the reader has no text to fall back on and the tokens must come
		// from these bytes. Table tests call this in a loop and reuse the name, with the new bytes
		// replacing the old.
		fs.AddFile("b/in.txtc", bytes);
		Lexer lexer("b/in.txt", LEXER_READ_BINARY);
		EXPECT_TRUE(lexer.IsLoaded());
		std::vector<kaToken> tokens;
		kaToken token;
		while (lexer.ReadToken(&token)) {
			tokens.push_back(token);
		}
		// Asks once more after the loop has already seen the end, which also covers streams that
		// ended at a corrupt record.
		EXPECT_FALSE(lexer.ReadToken(&token)) << "the stream stays ended";
		EXPECT_TRUE(lexer.EndOfFile());
		return tokens;
	}

	FakeFileSystem fs;
	ScopedFileSystem useFs;
	ScopedConsoleSystems console;

	// "" reads as 0, which is how a never-set cvar reads.
	static void SetCVar(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }
};

/*
==============================================================
	Writing: the record of each kind of token
==============================================================
*/

struct WriteCase {
	const char *name;
	// A std::string, so that a source may hold bytes of the upper half such as 0xA1.
	std::string source;
	int flags;
	// Built with an explicit length where a record contains a zero byte, since conversion from a
	// plain literal would stop there. Pieces like "\x18" "abc" are split because a hex escape
	// would otherwise swallow the a, b and c as further digits.
	std::string bytes;
};

TEST_F(LexerFactoryTest, RecordsHaveTheFormatsBytes) {
	// 31 is the largest length that five bits can hold, so these two names lie on either side of
	// the change to the zero-terminated form.
	const std::string name31(31, 'n');
	const std::string name32(32, 'm');
	// The low three bits of the first byte are the record kind. Text records put their length in
	// the upper five, so a 31-byte name starts with 31 * 8 + 3 = 0xFB. A length of 0 there means
	// that the text runs to a zero byte, which serves the 32-byte name and the empty string alike.
	// Numbers keep a size code in the top two bits: 127 fits one byte (02 7F), 128 takes two (42
	// 80 00) and 70000 four.
	const std::vector<WriteCase> cases = {
		{"31-byte name", name31, 0, "\xFB" + name31},
		{"32-byte name", name32, 0, "\x03" + name32 + std::string(1, '\0')},
		{"empty string", "\"\"", 0, std::string("\x00\x00", 2)},
		{"short string", "\"abc\"", 0, "\x18" "abc"},
		{"literal", "'a'", 0, "\x09" "a"},
		{"127", "127", 0, "\x02\x7F"},
		{"128", "128", 0, std::string("\x42\x80\x00", 3)},
		{"70000", "70000", 0, std::string("\x82\x70\x11\x01\x00", 5)},
		{"0x7FFFFFFF", "2147483647", 0, "\x82\xFF\xFF\xFF\x7F"},
		// Above 0x7FFFFFFF the unsigned kind keeps the value from reading back negative.
		{"4294967295", "4294967295", 0, "\x8A\xFF\xFF\xFF\xFF"},
		{"2147483648", "0x80000000", 0, std::string("\x8A\x00\x00\x00\x80", 5)},
		{"255U", "255U", 0, "\x0A\xFF"},
		{"256U", "256U", 0, std::string("\x4A\x00\x01", 3)},
		{"70000U", "70000U", 0, std::string("\x8A\x70\x11\x01\x00", 5)},
		{"2.0", "2.0", 0, "\x22\x02"},
		{"2.0f", "2.0f", 0, "\x22\x02"},
		{"300.0", "300.0", 0, std::string("\x62\x2C\x01", 3)},
		{"2.5", "2.5", 0, "\xAA" + FloatBytes(2.5f)},
		{"2.5f", "2.5f", 0, "\xA2" + FloatBytes(2.5f)},
		{"70000.0", "70000.0", 0, "\xAA" + FloatBytes(70000.0f)},
		{"1e10", "1e10", 0, "\xAA" + FloatBytes(1e10f)},
		{"::", "::", 0, "\x95"},
		{"(", "(", 0, "\x65"},
		{")", ")", 0, "\x05"},
		{"||", "||", 0, "\x9D"},
		{"backslash", "\\", 0, "\x8D"},
		{"0xA1", "\xA1", 0, "\xA4"},
		{">>=", ">>=", 0, std::string("\x04>>=\x00", 5)},
		{"swapped 300", "300", LEXER_WRITE_BINARY_SWAPPED, "\x42\x01\x2C"},
		{"swapped unsigned", "0xFFFFFFFE", LEXER_WRITE_BINARY_SWAPPED, "\x8A\xFF\xFF\xFF\xFE"},
		{"swapped float", "2.5f", LEXER_WRITE_BINARY_SWAPPED, std::string("\xA2\x40\x20\x00\x00", 5)},
	};
	for (const WriteCase &c : cases) {
		// Compile rewrites the same path for every row, so the rows don't depend on one another.
		EXPECT_EQ(Hex(Compile(c.source, c.flags)), Hex(c.bytes)) << c.name;
	}
	// The >>= row still produced a record, holding its text inline; the warning is the sign that
	// it had no index to be stored under.
	EXPECT_TRUE(Contains(Common().warnings, "Unsupported punctuation: '>>='"));
}

/*
==============================================================
	Reading: the tokens records give back
==============================================================
*/

struct ReadCase {
	const char *name;
	std::string bytes;
	int type;
	// Compared as a complete bit mask, so one flag too many fails just like a missing one.
	int subtype;
	std::string text;
	// Checked for numbers alone, as is floatValue. A fraction is cut toward zero, so -7.75 gives
	// -7, which is 0xFFFFFFF9 in unsigned form.
	uint32_t intValue;
	double floatValue;
};

TEST_F(LexerFactoryTest, RecordsReadBackAsTheFormatSays) {
	const std::string name40(40, 'q');
	// One-byte and two-byte signed values are sign-extended: FF reads as -1 and 00 80 as -32768,
	// while the unsigned kind turns the same FF into 255. Number text is produced anew from the
	// value, so a float gains six decimals.
	const std::vector<ReadCase> cases = {
		{"stored -1", "\x02\xFF", TOKEN_NUMBER, 0x10003, "-1", 0xFFFFFFFFu, -1.0},
		{"int16", std::string("\x42\x00\x80", 3), TOKEN_NUMBER, 0x10003, "-32768", 0xFFFF8000u, -32768.0},
		{"unsigned 255", "\x0A\xFF", TOKEN_NUMBER, 0x10043, "255", 255u, 255.0},
		{"unsigned 0xFFFFFFFF", "\x8A\xFF\xFF\xFF\xFF", TOKEN_NUMBER, 0x10043, "4294967295", 0xFFFFFFFFu, 4294967295.0},
		{"float 2.0", "\x22\x02", TOKEN_NUMBER, 0x10182, "2.000000", 2u, 2.0},
		{"double 2.5", "\xAA" + FloatBytes(2.5f), TOKEN_NUMBER, 0x10282, "2.500000", 2u, 2.5},
		{"single -7.75", "\xA2" + FloatBytes(-7.75f), TOKEN_NUMBER, 0x10182, "-7.750000", 0xFFFFFFF9u, -7.75},
		{"huge float", "\xA2" + FloatBytes(3e9f), TOKEN_NUMBER, 0x10182, "3000000000.000000", 0x80000000u, 3e9},
		{"double form, 1 byte", "\x2A\x05", TOKEN_NUMBER, 0x10282, "5.000000", 5u, 5.0},
		{"40-byte name", "\x03" + name40 + std::string(1, '\0'), TOKEN_NAME, 40, name40, 0, 0},
		{"short string", "\x18" "abc", TOKEN_STRING, 3, "abc", 0, 0},
		{"empty string", std::string("\x00\x00", 2), TOKEN_STRING, 0, "", 0, 0},
		// A literal carries its length, not its first byte.
		{"literal", "\x09" "z", TOKEN_LITERAL, 1, "z", 0, 0},
		// Punctuation gets the default list's id of its text.
		{"::", "\x95", TOKEN_PUNCTUATION, P_CPP1, "::", 0, 0},
		{"(", "\x65", TOKEN_PUNCTUATION, P_PARENTHESESOPEN, "(", 0, 0},
		{"0xBF", "\xA5", TOKEN_PUNCTUATION, P_INVERTED_QUERY, "\xBF", 0, 0},
		{"inline >>=", std::string("\x04>>=\x00", 5), TOKEN_PUNCTUATION, P_RSHIFT_ASSIGN, ">>=", 0, 0},
		{"inline unknown", std::string("\x04<>\x00", 4), TOKEN_PUNCTUATION, 0, "<>", 0, 0},
	};
	for (const ReadCase &c : cases) {
		const std::vector<kaToken> tokens = ReadCompiled(c.bytes);
		// An assertion rather than an expectation, because tokens[0] below would be out of bounds
		// for an empty result.
		ASSERT_EQ(tokens.size(), 1u) << c.name;
		const kaToken &t = tokens[0];
		EXPECT_EQ(t.type, c.type) << c.name;
		EXPECT_EQ(t.subtype, c.subtype) << c.name;
		// Built from pointer and length, so a token whose Length disagrees with its text fails as
		// well.
		EXPECT_EQ(std::string(t.c_str(), static_cast<size_t>(t.Length())), c.text) << c.name;
		if (c.type == TOKEN_NUMBER) {
			EXPECT_EQ(t.intValue, c.intValue) << c.name;
			EXPECT_EQ(t.floatValue, c.floatValue) << c.name;
		}
	}
	// Reading is silent even for the inline "<>", which has no id and comes back with subtype 0;
	// the complaint about punctuation belongs to the writer.
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(LexerFactoryTest, StoredFloatsReadBackWithPrintfsText) {
	// Values picked for their printing: -1e-7f must give "-0.000000", 5e-7f and its near neighbour
	// lie around the rounding point of the sixth decimal, and the large ones have far more digits
	// than a float can represent. Infinities and NaN have text of their own.
	std::vector<float> values = {0.0f, -0.0f, 1e-7f, -1e-7f, 5e-7f, 4.9999997e-7f, 1.5e-6f, 2.5e-6f, 0.1f,
	                             123456.789f, -98765.4321f, 1e12f, 9.0e12f, 1e13f, 3e18f,
	                             std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
	                             std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
	                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
	// A constant seed makes a failing index reproducible.
	std::mt19937 rng(1108);
	for (int i = 0; i < 20000; i++) {
		// Random bit patterns cover every exponent; the rest stay in the range maps use.
		uint32_t bits = static_cast<uint32_t>(rng());
		float f;
		std::memcpy(&f, &bits, 4);
		// Even rounds take the raw bit pattern, odd rounds draw again for a value between -70000
		// and 70000.
		values.push_back(i % 2 == 0 ? f : std::uniform_real_distribution<float>(-70000.0f, 70000.0f)(rng));
	}
	std::string bytes;
	for (const float f : values) {
		// One file holds the records of the whole list back to back, so a wrong record length
		// would also derail the values after it.
		bytes += "\xA2" + FloatBytes(f);
	}
	const std::vector<kaToken> tokens = ReadCompiled(bytes);
	ASSERT_EQ(tokens.size(), values.size());
	for (size_t i = 0; i < values.size(); i++) {
		// Ample room: the largest float prints 39 digits before the point and six after it.
		char want[512];
		std::snprintf(want, sizeof(want), "%f", static_cast<double>(values[i]));
		// Text is compared rather than value, which also works for NaN, since NaN is unequal to
		// itself.
		ASSERT_STREQ(tokens[i].c_str(), want) << "bits of value " << i;
	}
}

TEST_F(LexerFactoryTest, PunctuationSubtypeDoesNotLeakFromThePreviousToken) {
	// "(" then "{": the second token must not keep the first one's id.
	const std::vector<kaToken> tokens = ReadCompiled("\x65\x0C\x18" "abc\x05");
	// The string in third place would carry its length, 3, as subtype, so the closing parenthesis
	// after it checks that a string's subtype is not carried over either.
	ASSERT_EQ(tokens.size(), 4u);
	EXPECT_EQ(tokens[0].subtype, P_PARENTHESESOPEN);
	EXPECT_EQ(tokens[1].subtype, P_BRACEOPEN);
	EXPECT_EQ(tokens[3].subtype, P_PARENTHESESCLOSE);
}

/*
==============================================================
	Round trip of a map-like file
==============================================================
*/

std::string ReadFixture(const char *name) {
	return ReadOSFile(std::string(VELMOR_FIXTURES_DIR) + "/text/tokenfile/" + name);
}

TEST_F(LexerFactoryTest, MapFileRoundTripsThroughTheCompiledForm) {
	const std::string text = ReadFixture("map.txt");
	ASSERT_FALSE(text.empty());
	// The two sets differ in LEXER_PATH_NAMES, which changes where names end. Writer, text lexer
	// and binary reader get the same flags, or their tokens would not line up.
	const int flagSets[] = {LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES,
	                        LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES};
	for (const int flags : flagSets) {
		fs.AddFile("maps/test.map", text);
		{
			kaLexer compiler("maps/test.map", flags | LEXER_WRITE_BINARY);
			kaToken token;
			while (compiler.ReadToken(&token)) {
			}
		}
		// Guards the comparison below: without a compiled file there would be nothing to compare
		// with the text.
		ASSERT_GT(ReadOSFile(fs.OSPath("maps/test.mapc")).size(), 0u);
		// The compiled form must be what is read, so the text goes away.
		fs.RemoveFile("maps/test.map");
		fs.AddFile("maps/test.mapc", ReadOSFile(fs.OSPath("maps/test.mapc")));

		kaLexer textLexer(text.c_str(), static_cast<int>(text.size()), "maps/test.map", flags);
		Lexer binary("maps/test.map", flags | LEXER_READ_BINARY);
		ASSERT_TRUE(binary.IsLoaded());
		// An empty file name is how these tests recognise that the compiled form is in use; after
		// a fallback to text the real name is returned.
		EXPECT_STREQ(binary.GetFileName(), "");

		kaToken expected;
		kaToken actual;
		int count = 0;
		while (textLexer.ReadToken(&expected)) {
			// The two readers advance in step, so this must stop the test at once: after a missing
			// token the remaining pairs would compare unrelated things.
			ASSERT_TRUE(binary.ReadToken(&actual)) << "token " << count << " '" << expected.c_str() << "'";
			const std::string where = "token " + std::to_string(count) + " '" + expected.c_str() + "'";
			EXPECT_EQ(actual.type, expected.type) << where;
			EXPECT_EQ(binary.GetLineNum(), 1) << where;
			EXPECT_EQ(actual.line, 0) << where;
			switch (expected.type) {
				case TOKEN_NUMBER: {
					const uint32_t i = expected.GetUnsignedIntValue();
					EXPECT_EQ(actual.GetUnsignedIntValue(), i) << where;
					EXPECT_EQ(actual.GetFloatValue(), expected.GetFloatValue()) << where;
					char want[64];
					if (expected.subtype & NUMBER_INTEGER) {
						// A value above 0x7FFFFFFF is stored as unsigned even without a suffix.
						// 4294967295 therefore reads back through %u with subtype 0x10043, while
						// 12 reads back through %d with 0x10003.
						const bool asUnsigned = (expected.subtype & NUMBER_UNSIGNED) || i > 0x7FFFFFFFu;
						std::snprintf(want, sizeof(want), asUnsigned ? "%u" : "%d", i);
						EXPECT_EQ(actual.subtype, asUnsigned ? 0x10043 : 0x10003) << where;
					} else {
						std::snprintf(want, sizeof(want), "%f", static_cast<double>(expected.GetFloatValue()));
						// Just the float bit is compared, because precision can change on the way:
						// an unsuffixed 2.0 is written as 22 02, and that reads back as single
						// precision.
						EXPECT_TRUE(actual.subtype & NUMBER_FLOAT) << where;
					}
					EXPECT_STREQ(actual.c_str(), want) << where;
					break;
				}
				// Subtypes must match here too, which a literal would not survive: 'z' has its
				// first byte as subtype in text but its length, 1, in compiled form. The map text
				// must do without them.
				default:
					EXPECT_STREQ(actual.c_str(), expected.c_str()) << where;
					EXPECT_EQ(actual.subtype, expected.subtype) << where;
					break;
			}
			count++;
		}
		EXPECT_FALSE(binary.ReadToken(&actual)) << "the compiled form holds more tokens than the text";
		// Keeps the loop from passing on a text that yields hardly any tokens.
		EXPECT_GT(count, 150);
		fs.RemoveFile("maps/test.mapc");
	}
	// "->" has no index of its own; it is stored inline after a warning.
	EXPECT_TRUE(Contains(Common().warnings, "Unsupported punctuation: '->'"));
}

/*
==============================================================
	Tokens the format cannot hold
==============================================================
*/

TEST_F(LexerFactoryTest, UnstorableTokensAbandonTheCompiledFile) {
	// Three reasons for giving up: an address with port, a long double, and a long string with a
	// zero byte inside. Past 31 bytes the text is ended by a zero byte, so the embedded one would
	// cut it short.
	const struct {
		const char *source;
		int flags;
	} cases[] = {
		{"a 1 192.168.0.1:27666 b", LEXER_IP_ADDRESSES},
		{"a 1 1.5L b", 0},
		{"a \"a string longer than thirty-one bytes with \\0 in it\" b", 0},
	};
	for (const auto &c : cases) {
		Common().Clear();
		// The lexer still reads the text to its end; it is the output alone that gets dropped.
		EXPECT_EQ(Compile(c.source, c.flags), "") << c.source;
		EXPECT_TRUE(Contains(Common().warnings, "abandoned")) << c.source;
	}
}

TEST_F(LexerFactoryTest, AnEmptyCompiledFileFallsBackToTheText) {
	fs.AddFile("e/a.txt", "one 2 \"three\"");
	fs.AddFile("e/a.txtc", "");
	Lexer lexer("e/a.txt", LEXER_READ_BINARY);
	ASSERT_TRUE(lexer.IsLoaded());
	// The name is back, which shows that the text is being read.
	EXPECT_STREQ(lexer.GetFileName(), "e/a.txt");
	kaToken token;
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_STREQ(token.c_str(), "one");
	EXPECT_TRUE(Contains(Common().warnings, "e/a.txtc is empty, loading ascii version"));

	// Without the text the empty compiled file is all there is: a source without tokens.
	fs.AddFile("e/b.txtc", "");
	Lexer onlyCompiled("e/b.txt", LEXER_READ_BINARY);
	EXPECT_TRUE(onlyCompiled.IsLoaded());
	EXPECT_FALSE(onlyCompiled.ReadToken(&token));
}

TEST_F(LexerFactoryTest, TokensReadTwiceByRewindingReadersAreRecordedOnce) {
	fs.AddFile("r/a.txt", "a b\nc d 7 e\nf");
	{
		kaLexer lexer("r/a.txt", LEXER_WRITE_BINARY);
		kaToken token;
		// The source position moves back whenever a token is refused, so c is scanned three times
		// before it is accepted. Recording on each scan would put it into the file three times.
		ASSERT_TRUE(lexer.ReadTokenOnLine(&token));                         // a
		ASSERT_TRUE(lexer.ReadTokenOnLine(&token));                         // b
		EXPECT_FALSE(lexer.ReadTokenOnLine(&token));                        // c, rewound
		EXPECT_FALSE(lexer.CheckTokenType(TOKEN_NUMBER, 0, &token));        // c, rewound
		ASSERT_TRUE(lexer.ReadToken(&token));                               // c
		kaStr rest;
		lexer.ParseRestOfLine(rest);                                        // d 7 e, f rewound
		EXPECT_STREQ(rest.c_str(), "d 7 e");
		// f was put back by ParseRestOfLine and must be read here, since an incomplete read would
		// leave no file at all.
		while (lexer.ReadToken(&token)) {
		}
	}
	// 0B is a name of length 1, and 02 07 the number 7. Seven tokens were accepted, and seven
	// records are expected, in source order.
	EXPECT_EQ(Hex(ReadOSFile(fs.OSPath("r/a.txtc"))), Hex("\x0B" "a\x0B" "b\x0B" "c\x0B" "d\x02\x07\x0B" "e\x0B" "f"));
}

TEST_F(LexerFactoryTest, AReaderThatStopsEarlyLeavesNoCutCompiledForm) {
	fs.AddFile("p/a.txt", "first second third\n");
	{
		kaLexer lexer("p/a.txt", LEXER_WRITE_BINARY);
		kaToken token;
		// One of three tokens, then the lexer is destroyed.
		ASSERT_TRUE(lexer.ReadToken(&token));
	}
	EXPECT_EQ(ReadOSFile(fs.OSPath("p/a.txtc")), "");

	// Trailing white space does not make a complete read look cut.
	EXPECT_EQ(Hex(Compile("x y \n\t\n")), Hex("\x0B" "x\x0B" "y"));
}

TEST_F(LexerFactoryTest, TheCompiledFormTakesItsNameOnlyWhenComplete) {
	fs.AddFile("s/a.txt", "one two three");
	// Stands for the result of an earlier compile, so the test can see when it is replaced.
	fs.WriteDiskFile("s/a.txtc", "older");
	{
		kaLexer lexer("s/a.txt", LEXER_WRITE_BINARY);
		kaToken token;
		// Reading has reached the end but the lexer is alive, so the new form exists under its
		// temporary name at this point.
		while (lexer.ReadToken(&token)) {
		}
		// A writer killed now leaves the older compiled form, never a cut one.
		EXPECT_EQ(ReadOSFile(fs.OSPath("s/a.txtc")), "older");
	}
	// The expected bytes come from compiling the same text under another path, which leaves
	// s/a.txtc alone whichever argument is evaluated first.
	EXPECT_EQ(Hex(ReadOSFile(fs.OSPath("s/a.txtc"))), Hex(Compile("one two three")));
	EXPECT_FALSE(std::ifstream(fs.OSPath("s/a.txtc.tmp")).good());

	// An abandoned compile removes the older form too: it no longer matches the text.
	fs.AddFile("s/a.txt", "one two three four");
	{
		kaLexer lexer("s/a.txt", LEXER_WRITE_BINARY);
		kaToken token;
		// Stops after the first of four tokens, so destruction abandons the compile.
		ASSERT_TRUE(lexer.ReadToken(&token));
	}
	// Tested by opening the file, because ReadOSFile would give "" for a leftover empty file as
	// well.
	EXPECT_FALSE(std::ifstream(fs.OSPath("s/a.txtc")).good());
	EXPECT_FALSE(std::ifstream(fs.OSPath("s/a.txtc.tmp")).good());
}

TEST_F(LexerFactoryTest, CompilingAFileWithAnErrorLeavesNoCompiledForm) {
	SetCVar("com_binaryWrite", "1");
	fs.AddFile("w/bad.txt", "a b c \"unterminated");
	// The exception leaves from the middle of the tokenising, after a, b and c were accepted; the
	// compile has to be dropped and its files closed while it unwinds.
	EXPECT_THROW(kaLexer::WriteBinaryFile("w/bad.txt"), kaException);
	EXPECT_EQ(ReadOSFile(fs.OSPath("w/bad.txtc")), "");
	EXPECT_EQ(fs.OpenFileCount(), 0);

	fs.AddFile("w/good.txt", "a 1 }");
	SetCVar("com_BinaryWrite", "2");
	kaLexer::WriteBinaryFile("w/good.txt");
	// None of these records has a value wider than one byte, so the expected bytes are the same in
	// either byte order.
	EXPECT_EQ(Hex(ReadOSFile(fs.OSPath("w/good.txtc"))), Hex("\x0B" "a\x02\x01\x0D"));

	// A file that cannot be loaded produces nothing.
	kaLexer::WriteBinaryFile("w/missing.txt");
	EXPECT_EQ(ReadOSFile(fs.OSPath("w/missing.txtc")), "");
}

/*
==============================================================
	Corrupt and truncated compiled files
==============================================================
*/

TEST_F(LexerFactoryTest, CorruptRecordsEndTheStreamWithAWarning) {
	// Most rows start with the valid record 0B 61, the name a, so they show that tokens ahead of
	// the damage are still delivered. In "truncated int16" this record fills offsets 0 and 1,
	// which is why the warning names offset 2.
	const struct {
		const char *name;
		std::string bytes;
		const char *warning;
	} cases[] = {
		{"record kind 6", "\x0B" "a\x06\x0B" "b", "unsupported binary token type in 'b/in.txtc'"},
		{"record kind 7", "\x0B" "a\xFF", "unsupported binary token type"},
		{"size code 3, integer", "\x0B" "a\xC2\x01\x02\x03\x04", "binary lexer: invalid stored size 3 for an integer token"},
		{"size code 3, unsigned", "\x0B" "a\xCA", "invalid stored size 3 for an unsigned integer token"},
		{"size code 3, float", "\x0B" "a\xE2", "invalid stored size 3 for a float token"},
		{"size code 3, double", "\x0B" "a\xEA", "invalid stored size 3 for a double token"},
		{"number kind 2", "\x0B" "a\x12\x01", "invalid number kind 2"},
		{"punctuation index 63", "\x0B" "a\xFD", "invalid punctuation index 63"},
		{"truncated int16", "\x0B" "a\x42\x01", "truncated token at offset 2"},
		{"truncated float", std::string("\x0B" "a\xA2\x00\x00", 5), "truncated token"},
		{"truncated short text", "\x0B" "a\x18" "ab", "truncated token"},
		{"unterminated long text", "\x0B" "a\x03" "abcdef", "truncated token"},
		{"unterminated punctuation", "\x0B" "a\x04" "<>", "truncated token"},
	};
	for (const auto &c : cases) {
		// Several rows expect the same "truncated token", so a warning left from an earlier row
		// would let a later one pass.
		Common().Clear();
		const std::vector<kaToken> tokens = ReadCompiled(c.bytes);
		// Exactly one token: the reader does not resume behind the damage, not even in the first
		// row, where a valid b follows.
		ASSERT_EQ(tokens.size(), 1u) << c.name;
		EXPECT_STREQ(tokens[0].c_str(), "a") << c.name;
		EXPECT_TRUE(Contains(Common().warnings, c.warning)) << c.name << ": " << Common().Output();
	}
}

/*
==============================================================
	The reader in binary mode
==============================================================
*/

TEST_F(LexerFactoryTest, BinaryModeTypedReads) {
	fs.AddFile("t/a.txt", "( 1 -2.5 3 ) { a { b } c } -7 2.9 1 x y 0 z \"s\" 4");
	kaLexer::WriteBinaryFile("t/a.txt");
	// With the text gone, a fallback would fail to load instead of quietly passing the test on
	// text tokens.
	fs.RemoveFile("t/a.txt");
	fs.AddFile("t/a.txtc", ReadOSFile(fs.OSPath("t/a.txtc")));

	Lexer lexer("t/a.txt", LEXER_READ_BINARY);
	ASSERT_TRUE(lexer.IsLoaded());
	float m[3];
	// The sign is a record of its own, so -2.5 takes two tokens out of the stream.
	ASSERT_TRUE(lexer.Parse1DMatrix(3, m));
	EXPECT_EQ(m[0], 1.0f);
	EXPECT_EQ(m[1], -2.5f);
	EXPECT_EQ(m[2], 3.0f);
	EXPECT_TRUE(lexer.SkipBracedSection());
	// A minus and a 7 are joined to -7; the next call turns 2.9 into 2 without complaint.
	EXPECT_EQ(lexer.ParseInt(), -7);
	EXPECT_EQ(lexer.ParseInt(), 2);
	EXPECT_TRUE(lexer.ParseBool());
	// Peeking leaves x in place, and so does the failed check for y. The successful check then
	// consumes it, leaving y for ParseFloat.
	EXPECT_TRUE(lexer.PeekTokenString("x"));
	EXPECT_FALSE(lexer.CheckTokenString("y"));
	EXPECT_TRUE(lexer.CheckTokenString("x"));
	bool error = false;
	EXPECT_EQ(lexer.ParseFloat(&error), 0.0f);
	EXPECT_TRUE(error) << "y is no number";
	EXPECT_TRUE(Contains(Common().warnings, "Lexer: 'expected float value, found 'y''"));
	EXPECT_EQ(lexer.ParseFloat(&error), 0.0f);
	// The flag is cleared by a successful read, so a caller can reuse the variable.
	EXPECT_FALSE(error);
	EXPECT_TRUE(lexer.SkipUntilString("s"));
	kaToken token;
	// A token that does not match is consumed: there is nothing to rewind.
	EXPECT_FALSE(lexer.CheckTokenType(TOKEN_STRING, 0, &token));
	EXPECT_TRUE(lexer.EndOfFile());
	EXPECT_EQ(lexer.ParseFloat(&error), 0.0f);
	EXPECT_TRUE(error);

	// Goes back to the first record, after which the opening parenthesis can be read again.
	lexer.Reset();
	EXPECT_FALSE(lexer.EndOfFile());
	EXPECT_TRUE(lexer.ExpectTokenString("("));
	EXPECT_TRUE(lexer.ExpectTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &token));
	// Errors without a text lexer are engine errors that name the offset.
	EXPECT_THROW(lexer.ExpectTokenType(TOKEN_PUNCTUATION, P_PARENTHESESCLOSE, &token), kaException);
	EXPECT_TRUE(Contains(Common().errors, "Lexer: offset: 4 'expected ')' but found '-''"));
	EXPECT_THROW(lexer.ExpectTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &token), kaException);
	EXPECT_TRUE(Contains(Common().errors, "expected integer but found '2.500000'"));
	EXPECT_THROW(lexer.ExpectTokenType(TOKEN_NAME, 0, &token), kaException);
	EXPECT_TRUE(Contains(Common().errors, "expected a name but found '3'"));
}

// The compiled stream takes the text's error switches: recorded, as a warning, or silent, and
// HadError tells a reader that recovers that something was wrong.
TEST_F(LexerFactoryTest, BinaryModeErrorsFollowTheLexersErrorSwitches) {
	fs.AddFile("t/e.txt", "( 1 )");
	kaLexer::WriteBinaryFile("t/e.txt");
	fs.RemoveFile("t/e.txt");
	fs.AddFile("t/e.txtc", ReadOSFile(fs.OSPath("t/e.txtc")));
	struct Case {
		int flags;
		// Whether the failure shows up as a warning; HadError is set in both cases.
		bool warned;
	};
	for (const Case &c : {Case{LEXER_NO_FATAL_ERRORS, true}, Case{LEXER_NO_ERRORS, false}}) {
		SCOPED_TRACE(c.flags);
		Common().Clear();
		Lexer lexer("t/e.txt", LEXER_READ_BINARY | c.flags);
		ASSERT_TRUE(lexer.IsLoaded());
		EXPECT_FALSE(lexer.HadError());
		// The first token is "(", so this mismatch is certain.
		EXPECT_FALSE(lexer.ExpectTokenString("["));
		EXPECT_TRUE(lexer.HadError());
		EXPECT_EQ(Contains(Common().warnings, "but found '('"), c.warned) << Common().WarningLines();
		EXPECT_TRUE(Common().errors.empty());
		// A new file starts without the old error.
		ASSERT_TRUE(lexer.LoadFile("t/e.txt"));
		// kaLexer keeps its error mark across FreeSource; this reader clears it on a new load, and
		// takes that load without FreeSource first.
		EXPECT_FALSE(lexer.HadError());
	}
}

// The stored 2147483648 reads back as the smallest integer; negating it must wrap, not overflow.
TEST_F(LexerFactoryTest, BinaryModeParseIntNegatesTheSmallestInteger) {
	// 2147483648 is one more than the largest int, so it is stored as the unsigned record 8A 00 00
	// 00 80 behind a minus. The second number fits and shows the ordinary path next to it.
	fs.AddFile("t/n.txt", "-2147483648 -2147483647");
	kaLexer::WriteBinaryFile("t/n.txt");
	fs.RemoveFile("t/n.txt");
	fs.AddFile("t/n.txtc", ReadOSFile(fs.OSPath("t/n.txtc")));

	Lexer lexer("t/n.txt", LEXER_READ_BINARY);
	ASSERT_TRUE(lexer.IsLoaded());
	EXPECT_EQ(lexer.ParseInt(), std::numeric_limits<int>::min());
	EXPECT_EQ(lexer.ParseInt(), -2147483647);
}

TEST_F(LexerFactoryTest, UnreadTokenInBinaryMode) {
	const std::string bytes = "\x0B" "a\x02\x05";
	fs.AddFile("u/a.txtc", bytes);
	Lexer lexer("u/a.txt", LEXER_READ_BINARY);
	kaToken a;
	kaToken five;
	ASSERT_TRUE(lexer.ReadToken(&a));
	// There is room for one returned token. A second return before the next read is a fatal error,
	// and the token already held survives it.
	lexer.UnreadToken(&a);
	EXPECT_THROW(lexer.UnreadToken(&a), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 1u);
	EXPECT_EQ(Common().fatalErrors[0], "Lexer::unreadToken, unread token twice\n");
	kaToken again;
	ASSERT_TRUE(lexer.ReadToken(&again));
	EXPECT_STREQ(again.c_str(), "a");
	ASSERT_TRUE(lexer.ReadToken(&five));
	EXPECT_EQ(five.GetIntValue(), 5);
	lexer.UnreadToken(&five);
	// The returned 5 is handed out by a typed helper too, and then the stream is at its end.
	EXPECT_TRUE(lexer.ExpectTokenString("5"));
	EXPECT_FALSE(lexer.ReadToken(&a));
}

TEST_F(LexerFactoryTest, BinaryModeStillReadsMemoryAndMissingCompiledFiles) {
	// A buffer has no compiled form: it is read as text.
	const char text[] = "alpha 3";
	// The length leaves out the terminator, so the source is the seven characters of the text.
	Lexer memory(text, static_cast<int>(sizeof(text) - 1), "mem", LEXER_READ_BINARY);
	ASSERT_TRUE(memory.IsLoaded());
	kaToken token;
	ASSERT_TRUE(memory.ReadToken(&token));
	EXPECT_STREQ(token.c_str(), "alpha");

	Lexer later(LEXER_READ_BINARY);
	// Constructed with flags alone, the reader has no source until LoadMemory supplies one.
	EXPECT_FALSE(later.IsLoaded());
	ASSERT_TRUE(later.LoadMemory(text, static_cast<int>(sizeof(text) - 1), "mem"));
	ASSERT_TRUE(later.ReadToken(&token));
	EXPECT_STREQ(token.c_str(), "alpha");

	// No compiled file: the text, with a warning; neither: not loaded, silently.
	fs.AddFile("m/a.txt", "beta");
	Lexer fallback("m/a.txt", LEXER_READ_BINARY);
	ASSERT_TRUE(fallback.IsLoaded());
	EXPECT_TRUE(Contains(Common().warnings, "Lexer: 'm/a.txtc not found, loading ascii version'"));
	Common().Clear();
	// An absent compiled file is worth a warning only if the text exists to replace it.
	Lexer missing("m/none.txt", LEXER_READ_BINARY);
	EXPECT_FALSE(missing.IsLoaded());
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(LexerFactoryTest, TextModeIgnoresCompiledFiles) {
	fs.AddFile("s/a.txt", "text");
	fs.AddFile("s/a.txtc", "\x1B" "bin");
	// Both forms are present with different content, so the token read tells which one was chosen.
	Lexer lexer("s/a.txt", 0);
	kaToken token;
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_STREQ(token.c_str(), "text");
	// Reloading after FreeSource still takes the text when binary reading was not asked for.
	lexer.FreeSource();
	ASSERT_TRUE(lexer.LoadFile("s/a.txt"));
	ASSERT_TRUE(lexer.ReadToken(&token));
	EXPECT_STREQ(token.c_str(), "text");
}

TEST_F(LexerFactoryTest, BaseFolderAndOSPaths) {
	fs.AddFile("base1/s/a.txtc", "\x1B" "bin");
	Lexer::SetBaseFolder("base1");
	Lexer inFolder("s/a.txt", LEXER_READ_BINARY);
	// The folder is shared by all lexers, so it is put back as soon as the file is loaded and
	// ahead of the assertion, which could leave the test early.
	Lexer::SetBaseFolder("");
	kaToken token;
	ASSERT_TRUE(inFolder.ReadToken(&token));
	EXPECT_STREQ(token.c_str(), "bin");

	fs.WriteDiskFile("os/b.txtc", "\x1B" "osp");
	// The temporary string from OSPath lives until the constructor returns, which is long enough
	// for opening the file. The last argument marks the path as an OS path.
	Lexer osPath(fs.OSPath("os/b.txt").c_str(), LEXER_READ_BINARY, true);
	ASSERT_TRUE(osPath.ReadToken(&token));
	EXPECT_STREQ(token.c_str(), "osp");
}

/*
==============================================================
	The factory
==============================================================
*/

TEST_F(LexerFactoryTest, FactoryFlagsFollowTheConsoleVariables) {
	const struct {
		// A null entry leaves the variable at "", as set at the start of the round.
		const char *read;
		// 1 asks for writing and 2 for writing with swapped bytes; 3 and -1 are outside that range
		// and add no flag.
		const char *write;
		int flags;
	} cases[] = {
		{nullptr, nullptr, 0},
		{"1", nullptr, LEXER_READ_BINARY},
		{"0", "1", LEXER_WRITE_BINARY},
		{nullptr, "2", LEXER_WRITE_BINARY | LEXER_WRITE_BINARY_SWAPPED},
		{"1", "3", LEXER_READ_BINARY},
		{"1", "-1", LEXER_READ_BINARY},
	};
	for (const auto &c : cases) {
		// Console variables keep their value between rounds, so both are reset first.
		SetCVar("com_binaryRead", "");
		SetCVar("com_binaryWrite", "");
		if (c.read != nullptr) {
			SetCVar("com_binaryRead", c.read);
		}
		if (c.write != nullptr) {
			SetCVar("com_binaryWrite", c.write);
		}
		EXPECT_EQ(LexerFactory::GetReadBinary() | LexerFactory::GetWriteBinary(), c.flags);
		Lexer *lexer = LexerFactory::MakeLexer(LEXER_NO_STRING_CONCAT);
		// The factory adds its flags to those of the caller instead of replacing them.
		EXPECT_EQ(lexer->GetFlags(), c.flags | LEXER_NO_STRING_CONCAT);
		// The caller owns what MakeLexer returns.
		delete lexer;
	}
	kaCVarSystem *saved = kaLib::cvarSystem;
	// Without a variable system the factory must answer 0 instead of using the pointer. No
	// assertion stands between here and the restore, so the pointer is put back even if the check
	// fails.
	kaLib::cvarSystem = nullptr;
	EXPECT_EQ(LexerFactory::GetReadBinary() | LexerFactory::GetWriteBinary(), 0);
	kaLib::cvarSystem = saved;
}

TEST_F(LexerFactoryTest, FirstLoadCompilesAndLaterLoadsReadTheCompiledForm) {
	SetCVar("com_binaryRead", "1");
	SetCVar("com_binaryWrite", "1");
	fs.WriteDiskFile("f/a.txt", "{ \"key\" 12 }");
	{
		Lexer *first = LexerFactory::MakeLexer("f/a.txt", 0, false);
		ASSERT_TRUE(first->IsLoaded());
		EXPECT_STREQ(first->GetFileName(), "f/a.txt");
		EXPECT_TRUE(Contains(Common().warnings, "f/a.txtc not found, loading ascii version"));
		kaToken token;
		// Reading everything is needed here as well, or the delete below would leave no compiled
		// file for the second load.
		while (first->ReadToken(&token)) {
		}
		delete first;
	}
	EXPECT_EQ(fs.OpenFileCount(), 0);
	// 0C and 0D are the braces, 18 introduces the three-byte string, and 02 0C is the number 12.
	EXPECT_EQ(Hex(ReadOSFile(fs.OSPath("f/a.txtc"))), Hex("\x0C\x18key\x02\x0C\x0D"));

	Common().Clear();
	Lexer *second = LexerFactory::MakeLexer("f/a.txt", 0, false);
	ASSERT_TRUE(second->IsLoaded());
	EXPECT_STREQ(second->GetFileName(), "") << "read from the compiled form";
	// The silence matters: a missing or empty compiled file would have brought a warning about
	// loading the ascii version.
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_TRUE(second->ExpectTokenString("{"));
	delete second;
	EXPECT_EQ(fs.OpenFileCount(), 0);

	Common().Clear();
	const char text[] = "x";
	// Both variables are still set, and a buffer has no file to pair with; loading it must work
	// regardless.
	Lexer *memory = LexerFactory::MakeLexer(text, 1, "mem", 0);
	EXPECT_TRUE(memory->IsLoaded());
	delete memory;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
