/*
 * Checks how a command line becomes an argument list and how that list is joined, extended, copied
 * and wiped. Most tests pass a line to TokenizeString and compare the outcome through ArgsOf,
 * which turns the arguments into a vector of strings. Expansion of $name goes through the global
 * console-variable system, which the tests replace for their own duration. The list has fixed
 * limits of 64 arguments and 2048 bytes of text, and the two ways of filling it behave differently
 * at the second one.
 */
#include <cstring>
#include <string>
#include <vector>

#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "lib/Lib.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs a test with a chosen console-variable system (or none) and puts the old one back.
class CVarSystemSwap {
public:
	// The old pointer is stored by the initializer, which runs before the body overwrites the
	// global. Swaps in nested scopes therefore undo themselves in the right order.
	explicit CVarSystemSwap(kaCVarSystem *use) : saved(kaLib::cvarSystem) { kaLib::cvarSystem = use; }
	~CVarSystemSwap() { kaLib::cvarSystem = saved; }

private:
	kaCVarSystem *saved;
};

// Copies each argument, so the result stays valid when the argument list is changed or tokenized
// again.
std::vector<std::string> ArgsOf(const kaCmdArgs &args) {
	std::vector<std::string> out;
	for (int i = 0; i < args.Argc(); i++) {
		out.emplace_back(args.Argv(i));
	}
	return out;
}

using Strings = std::vector<std::string>;

class CmdArgsTest : public LibTest {};

TEST_F(CmdArgsTest, TokenizeTable) {
	struct Case {
		const char *text;
		bool keepAsStrings;
		Strings expected;
	};
	// A minus directly before a number or word belongs to it, while one between two words is an
	// argument of its own. Two slashes start a comment; the single one in a path does not.
	const Case cases[] = {
		{"set x -5", false, {"set", "x", "-5"}},
		{"set x -5", true, {"set", "x", "-5"}},
		{"set x -1.5e3", false, {"set", "x", "-1.5e3"}},
		{"bind a \"say hello world\" // comment", false, {"bind", "a", "say hello world"}},
		{"map game/level1.map", false, {"map", "game/level1.map"}},
		{"connect 192.168.0.1:27666", false, {"connect", "192.168.0.1:27666"}},
		{"a - b", false, {"a", "-", "b"}},
		{"exec-all now", true, {"exec-all", "now"}},
		{"", false, {}},
		{"   \t\n", true, {}},
	};
	for (const Case &c : cases) {
		// A new list per row keeps arguments of one case from showing up in the next.
		kaCmdArgs args;
		args.TokenizeString(c.text, c.keepAsStrings);
		EXPECT_EQ(ArgsOf(args), c.expected) << c.text << " keep=" << c.keepAsStrings;
	}
}

// Lines as a user types them: each word a command advertises or echoes reaches it whole, while
// quotes, comments and the other punctuation split as they always did.
TEST_F(CmdArgsTest, TypedWordsReachTheCommandWhole) {
	struct Case {
		const char *text;
		bool keepAsStrings;
		Strings expected;
	};
	// Some literals are written in two pieces because a hex escape takes in every hex digit that
	// follows: "\x7fb" would be read as one escape. Note the row "echo - 5 -x -": a lone minus
	// joins a number even across a space, whereas a quoted one joins nothing. A quote left open
	// ends the line, and the arguments before it are kept.
	const Case cases[] = {
		{"bakeLightGrids all-mp", false, {"bakeLightGrids", "all-mp"}},
		{"bakeLightGrids -quit --help", false, {"bakeLightGrids", "-quit", "--help"}},
		{"r_rendererBenchmarkPreset high-end", false, {"r_rendererBenchmarkPreset", "high-end"}},
		{"echo 02847 w2847", false, {"echo", "02847", "w2847"}},
		{"echo 12.5e3 1.2.3 0x1f", false, {"echo", "12.5e3", "1.2.3", "0x1f"}},
		{"echo 08 1E3 10UL 1.5f 0x1fg 1.2.3.4.5", false, {"echo", "08", "1E3", "10UL", "1.5f", "0x1fg", "1.2.3.4.5"}},
		{"echo a\x7f" "b END", false, {"echo", "a\x7f" "b", "END"}},
		{"echo \x7f", false, {"echo", "\x7f"}},
		{"mvdMark a\xc3\xa9" "b", false, {"mvdMark", "a\xc3\xa9" "b"}},
		{"mvdMark a\xc3\xa9" "b", true, {"mvdMark", "a\xc3\xa9" "b"}},
		{"say \xc2\xa1hola! \xe2\x82\xac" "5 \xe6\x97\xa5-x", false, {"say", "\xc2\xa1hola", "!", "\xe2\x82\xac" "5", "\xe6\x97\xa5-x"}},
		{"echo a@b x`y", false, {"echo", "a@b", "x`y"}},
		// what splits today still splits
		{"echo a\"b c\"d", false, {"echo", "a", "b c", "d"}},
		{"echo \"-\"quit", false, {"echo", "-", "quit"}},
		{"echo - 5 -x -", false, {"echo", "-5", "-x", "-"}},
		{"grid (8 8 8) a,b x=1", false, {"grid", "(", "8", "8", "8", ")", "a", ",", "b", "x", "=", "1"}},
		{"echo a // all-mp", false, {"echo", "a"}},
		{"echo \"open", false, {"echo"}},
		{"echo it's", false, {"echo", "it"}},
	};
	for (const Case &c : cases) {
		kaCmdArgs args;
		args.TokenizeString(c.text, c.keepAsStrings);
		EXPECT_EQ(ArgsOf(args), c.expected) << c.text << " keep=" << c.keepAsStrings;
	}
}

TEST_F(CmdArgsTest, AJoinedWordThatWouldOverflowEndsTokenizing) {
	kaCmdArgs args;
	// The part after the minus alone is as long as the whole text buffer. The joined word is
	// dropped entirely, with no "b" or "b-" left over, and the "c" behind it is not read.
	const std::string high(kaCmdArgs::MAX_COMMAND_STRING, '\xe9');
	args.TokenizeString(("a b-" + high + " c").c_str(), false);
	EXPECT_EQ(ArgsOf(args), (Strings{"a"}));
}

TEST_F(CmdArgsTest, NullTextGivesNoArguments) {
	kaCmdArgs args;
	// The first call leaves two arguments behind, so the null text must clear the list and not
	// merely return. Argv gives an empty text for any index outside the list, negative ones
	// included.
	args.TokenizeString("a b", false);
	args.TokenizeString(nullptr, false);
	EXPECT_EQ(args.Argc(), 0);
	EXPECT_STREQ(args.Argv(0), "");
	EXPECT_STREQ(args.Argv(-1), "");
}

TEST_F(CmdArgsTest, DollarExpandsCVarsAndRedactsPrivateOnes) {
	ScopedConsoleSystems console;
	cvarSystem->SetCVarString("name", "player", CVAR_SYSTEM);
	cvarSystem->SetCVarString("net_password", "hunter2", CVAR_SYSTEM | CVAR_PRIVATE);

	kaCmdArgs args;
	// Names are looked up without regard to case. The value of a variable flagged CVAR_PRIVATE is
	// replaced, and an unknown name gives an empty argument, so that later arguments keep their
	// positions.
	args.TokenizeString("echo $name $NET_PASSWORD $missing", false);
	EXPECT_EQ(ArgsOf(args), (Strings{"echo", "player", "<redacted>", ""}));

	// a dollar sign at the end has no name after it
	args.TokenizeString("echo $", false);
	EXPECT_EQ(ArgsOf(args), (Strings{"echo"}));

	// A quoted one is a value: a configuration line holding it reads back as written.
	for (const bool keepAsStrings : {false, true}) {
		args.TokenizeString("bind \"x\" \"$\" \"name\"", keepAsStrings);
		EXPECT_EQ(ArgsOf(args), (Strings{"bind", "x", "$", "name"})) << keepAsStrings;
	}
}

TEST_F(CmdArgsTest, DollarWithoutCVarSystemIsUnknown) {
	CVarSystemSwap none(nullptr);
	kaCmdArgs args;
	// The name is consumed together with the dollar sign even though nothing can look it up, so
	// there is one argument and not two.
	args.TokenizeString("echo $name", false);
	EXPECT_EQ(ArgsOf(args), (Strings{"echo", "<unknown>"}));
	args.TokenizeString("echo $ name", true);
	EXPECT_EQ(ArgsOf(args), (Strings{"echo", "<unknown>"}));
}

TEST_F(CmdArgsTest, SixtyFifthTokenIsDropped) {
	std::string line;
	// Tokens t0 to t64 are built, one more than the list holds; t63 is the last one kept.
	for (int i = 0; i < 65; i++) {
		line += "t" + std::to_string(i) + " ";
	}
	kaCmdArgs args;
	args.TokenizeString(line.c_str(), false);
	ASSERT_EQ(args.Argc(), 64);
	EXPECT_STREQ(args.Argv(63), "t63");
	EXPECT_STREQ(args.Argv(64), "");
}

TEST_F(CmdArgsTest, TokenOverflowingTextEndsTokenizingAndKeepsEarlierArguments) {
	// "a" (2 bytes) + 2045 characters + zero = 2048 fits exactly; one more byte does not.
	const std::string fits(2045, 'x');
	kaCmdArgs args;
	args.TokenizeString(("a " + fits).c_str(), false);
	EXPECT_EQ(ArgsOf(args), (Strings{"a", fits}));

	// The long token is dropped whole, not cut, and "b" is not stored either although it would
	// fit. Stopping there avoids a list in which a later argument has moved into the place of a
	// missing one.
	args.TokenizeString(("a " + fits + "y b").c_str(), false);
	EXPECT_EQ(ArgsOf(args), (Strings{"a"}));
}

TEST_F(CmdArgsTest, ArgsJoinsAndEscapes) {
	kaCmdArgs args;
	args.TokenizeString("a b c", false);
	// By default the command name at index 0 is left out and -1 means the last argument. Indices
	// outside the list are pulled in to its ends, and a start behind the end gives an empty join,
	// which is still a pair of quotes when escaping.
	EXPECT_STREQ(args.Args(), "b c");
	EXPECT_STREQ(args.Args(1, -1, true), "\"b\" \"c\"");
	EXPECT_STREQ(args.Args(0, 1, false), "a b");
	EXPECT_STREQ(args.Args(-5, 99, false), "a b c");
	EXPECT_STREQ(args.Args(2, 1, false), "");
	EXPECT_STREQ(args.Args(2, 1, true), "\"\"");

	kaCmdArgs path;
	path.AppendArg("echo");
	path.AppendArg("c:\\dir\\file");
	// Escaping doubles each backslash, so that it is not taken for the start of an escape sequence
	// within the quotes.
	EXPECT_STREQ(path.Args(1, -1, true), "\"c:\\\\dir\\\\file\"");

	kaCmdArgs empty;
	EXPECT_STREQ(empty.Args(), "");
	EXPECT_STREQ(empty.Args(0, -1, true), "\"\"");
}

TEST_F(CmdArgsTest, ArgsScratchHoldsLongJoins) {
	kaCmdArgs args;
	// Unquoted, the arguments fill 64 * 31 = 1984 bytes and fit the list. Quoted and joined they
	// make 1920 + 63 * 3 + 2 = 2111 characters, more than the 2048 bytes of the list, so the
	// scratch buffer for joins has to be larger than that.
	for (int i = 0; i < 64; i++) {
		args.AppendArg(std::string(30, static_cast<char>('a' + i % 26)).c_str());
	}
	std::string expected;
	for (int i = 0; i < 64; i++) {
		expected += (i ? "\" \"" : "\"") + std::string(30, static_cast<char>('a' + i % 26));
	}
	expected += "\"";
	EXPECT_EQ(args.Args(0, -1, true), expected);
	// The scratch buffer is cleared through a static call, without a list. Args must work again
	// right after it.
	kaCmdArgs::ClearArgsScratch();
	EXPECT_STREQ(args.Args(5, 4, false), "");
}

TEST_F(CmdArgsTest, AppendArgPacksAndStopsAtLimits) {
	kaCmdArgs args;
	args.AppendArg(nullptr);
	args.AppendArg("one");
	EXPECT_EQ(ArgsOf(args), (Strings{"", "one"}));
	// Arguments lie back to back, each with its zero; the empty one takes a single byte.
	EXPECT_EQ(args.Argv(1), args.Argv(0) + 1);

	kaCmdArgs many;
	for (int i = 0; i < 70; i++) {
		many.AppendArg(std::to_string(i).c_str());
	}
	ASSERT_EQ(many.Argc(), 64);
	EXPECT_STREQ(many.Argv(63), "63");

	// text is cut to the room left; once the buffer is full nothing more is added
	kaCmdArgs full;
	// Unlike a token, appended text is cut to fit: 2047 characters and the zero fill the buffer,
	// and the next call then adds no argument, not even an empty one.
	full.AppendArg(std::string(3000, 'a').c_str());
	EXPECT_EQ(strlen(full.Argv(0)), 2047u);
	full.AppendArg("b");
	EXPECT_EQ(full.Argc(), 1);

	kaCmdArgs cut;
	cut.AppendArg(std::string(2000, 'a').c_str());
	// The first argument uses 2001 bytes with its zero. That leaves 47, which hold 46 characters
	// of the second and its zero.
	cut.AppendArg(std::string(100, 'b').c_str());
	ASSERT_EQ(cut.Argc(), 2);
	EXPECT_EQ(std::string(cut.Argv(1)), std::string(46, 'b'));
	cut.AppendArg("c");
	EXPECT_EQ(cut.Argc(), 2);
}

TEST_F(CmdArgsTest, CopiesPointIntoTheirOwnText) {
	kaCmdArgs original;
	original.TokenizeString("alpha beta gamma", false);
	kaCmdArgs copy(original);
	kaCmdArgs assigned;
	assigned = original;
	kaCmdArgs &self = assigned;
	// Assigning a list to itself, here through a reference, must not lose its arguments.
	assigned = self;
	// The argument pointers refer to text inside the object, so a copy has to aim them at its own
	// text. Had a copy kept the old pointers, wiping the original would empty its arguments.
	original.ClearSensitive();
	for (const kaCmdArgs *c : {&copy, &assigned}) {
		EXPECT_EQ(ArgsOf(*c), (Strings{"alpha", "beta", "gamma"}));
	}
	int count = 0;
	const char **argv = copy.GetArgs(&count);
	EXPECT_EQ(count, 3);
	EXPECT_STREQ(argv[2], "gamma");
}

TEST_F(CmdArgsTest, ClearSensitiveZeroesEveryByte) {
	kaCmdArgs args;
	args.TokenizeString("set secret hunter2", false);
	args.ClearSensitive();
	EXPECT_EQ(args.Argc(), 0);
	// Looks at the raw object and not at its arguments, so pointers, count, unused text and any
	// padding must be zero as well. A member added to the class has to be wiped too, or this loop
	// stops at its first nonzero byte.
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&args);
	for (size_t i = 0; i < sizeof(args); i++) {
		ASSERT_EQ(bytes[i], 0) << i;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
