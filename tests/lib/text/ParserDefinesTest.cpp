/*
 * These tests pin down how the parser handles defines: expanding them, reporting bad ones, looking
 * them up, and stopping expansions that run away. The short tests feed a text to a parser, join
 * the tokens it yields into one string, and compare that string and the recorded messages with a
 * table row. Messages collect in the object behind Common(), which the tests share, so a case
 * clears it before counting on what was reported. Global defines are shared in the same way,
 * across parsers, and are dropped after each test.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "lib/text/Parser.h"
#include "support/FakeCommon.h"
#include "ParserTestUtil.h"

namespace VELMOR_FILE_SCOPE {

using namespace parserTest;

namespace {

class ParserDefinesTest : public LibTest {
protected:
	// Global defines are static state of the parser class, so one left behind would be copied into
	// parsers that later tests create.
	void TearDown() override { kaParser::RemoveAllGlobalDefines(); }

	const std::vector<std::string> &Messages() { return Common().warnings; }
	bool Reported(const std::string &text) { return Mentions(Common().warnings, text); }
};

// Each row gives a source text, the tokens expected from it with one blank between them, and a
// message. For F() defined as 7, the empty parentheses declare no parameters, so the use yields 7
// and its own ( ) stay in the stream.
TEST_F(ParserDefinesTest, Expansion) {
	const struct {
		const char *text;
		const char *tokens;
		const char *message;   // "" when there must be none
	} cases[] = {
		{"#define F(x) x+1\nF(2)", "2 + 1", ""},
		{"#define F (x) x+1\nF", "( x ) x + 1", ""},                    // blank before ( : no parameters
		{"#define F() 7\nF()", "7 ( )", ""},
		{"#define S(x) #x\nS(a b)", "\"ab\"", ""},
		{"#define S(x) # y\nS(1)", "y", "stringizing operator without define parameter"},
		{"#define CAT(a,b) a##b\nCAT(x,1) CAT(\"p\",\"q\") CAT(1,2)", "x1 \"pq\" 12", ""},
		{"#define X X\nX X", "X X", "recursive define (removed recursion)"},
		{"#define A B\n#define B 3\nA", "3", ""},
		{"#define ONE 1\n#define F(x) x x\nF(ONE)", "1 1", ""},       // arguments expand first
		{"#define F(a,b) [a|b]\nF((1,2),3)", "[ ( 1 , 2 ) | 3 ]", ""},
		{"#define F(a,b) a b\nF(1)", "1", "too few define parameters"},
		{"#define F(a,b) a b\nF(1,2,3)", "1 2", ""},
		{"#define F(a,b) a b\nF(,1)", "1", "too many comma's"},
		{"#define A 1\n#define A 2\nA", "2", "redefinition of 'A'"},
		{"#define A 1\n#undef A\n#undef A\nA", "A", ""},
		{"#define E\nx E y", "x y", ""},
		{"#define L(a) a \\\n a\nL(4)", "4 4", ""},
		{"#define P ( 1 )\n#if P\nyes\n#endif", "yes", ""},
		// A parameter named like a define is still a parameter.
		{"#define X 5\n#define F(X) X\nF(2) X", "2 5", ""},
		// Quoted text is never an argument separator or parenthesis.
		{"#define F(a) [a]\nF(\",\") F(\"(\")", "[ \",\" ] [ \"(\" ]", ""},
		{"#define F(a) a \"##\" a\nF(x)", "x \"##\" x", ""},
	};
	for (const auto &c : cases) {
		Common().Clear();
		EXPECT_EQ(Preprocess(c.text), c.tokens) << c.text;
		if (c.message[0] != '\0') {
			EXPECT_TRUE(Reported(c.message)) << c.text;
		} else {
			// The streamed text is evaluated only when the check fails, so Messages()[0] is not
			// reached with an empty list.
			EXPECT_TRUE(Messages().empty()) << c.text << ": " << Messages()[0];
		}
	}
	// The row with one surplus argument expects silence. Two surplus arguments must give the
	// message, and only once.
	Common().Clear();
	Preprocess("#define F(a,b) a b\nF(1,2,3,4)");
	EXPECT_EQ(CountMentions(Messages(), "too many define parameters"), 1);
}

// The tokens column shows where reading resumes after the error. A wrong token in the name's place
// is kept, so '#define 1 2' still yields 1 and 2. A bad parameter is swallowed and the rest of its
// line is read as ordinary text, which is why F(1) leaves ') a' behind.
TEST_F(ParserDefinesTest, DefineErrors) {
	const struct {
		const char *text;
		const char *message;
		const char *tokens;
	} cases[] = {
		{"#define\nx", "#define without name", "x"},
		{"#define 1 2\nx", "expected name after #define, found '1'", "1 2 x"},
		{"#define F(1) a\nx", "invalid define parameter", ") a x"},
		{"#define F(a,a) a\nx", "two the same define parameters", ") a x"},
		{"#define F(a\nx", "define parameters not terminated", "x"},
		{"#define F(a b) a\nx", "define not terminated", ") a x"},
		{"#define F(\nx", "expected define parameter", "x"},
		{"#define F ## a\nx", "define with misplaced ##", "x"},
		{"#define F a ##\nx", "define with misplaced ##", "x"},
		{"#undef\nx", "undef without name", "x"},
		{"#undef 3\nx", "expected name but found '3'", "3 x"},
		{"#define CAT(a,b) a##b\nCAT(1.5,2.5) x", "can't merge '1.5' with '2.5'", "x"},
		{"#define CAT(a,b) a##b\nCAT(0x1,2) x", "can't merge '0x1' with '2'", "x"},
		{"#define CAT(a,b) a##b\nCAT(x,1.5) y", "can't merge 'x' with '1.5'", "y"},
		{"#define F(x) x\nF + 1", "define 'F' missing parameters", "+ 1"},
		{"#define F(x) x\nF", "define 'F' missing parameters", ""},
		{"#define F(x) x\nF(1", "define 'F' incomplete", ""},
	};
	for (const auto &c : cases) {
		Common().Clear();
		// QUIET makes an error a recorded message and a failed read. With flags 0, as in the last
		// test, the same kinds of error throw kaException. The length leaves out the terminating
		// zero.
		kaParser p(c.text, static_cast<int>(std::strlen(c.text)), "test", QUIET);
		EXPECT_EQ(ReadThrough(p), c.tokens) << c.text;
		EXPECT_TRUE(Reported(c.message)) << c.text;
	}
}

TEST_F(ParserDefinesTest, FailedUseLeavesTheNextTokenUnread) {
	const char *text = "#define F(x) x\nF + 1";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	kaToken t;
	// This read takes F, finds no parenthesis after it and fails. The plus sign it looked at must
	// still be there for the next read.
	EXPECT_FALSE(p.ReadToken(&t));
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "+");
}

TEST_F(ParserDefinesTest, ParameterLimit) {
	std::string parms;
	std::string args;
	// Builds p0 to p128, which is 129 names and so one past the limit of 128. The comma goes
	// before every entry but the first.
	for (int i = 0; i < 129; i++) {
		parms += (i ? ",p" : "p") + std::to_string(i);
		args += (i ? ",1" : "1");
	}
	const std::string text = "#define F(" + parms + ") p128\nF(" + args + ")";
	kaParser p(text.c_str(), static_cast<int>(text.size()), "test", QUIET);
	ReadThrough(p);
	EXPECT_TRUE(Reported("define with more than 128 parameters"));
	// Going over the limit has its own message and must not also be reported as an invalid define.
	EXPECT_EQ(CountMentions(Messages(), "invalid define"), 0);
}

TEST_F(ParserDefinesTest, BuiltinDefines) {
	const char *text = "a\n__LINE__ __FILE__ __DATE__ , __TIME__ __STDC__ x\n#undef __LINE__\n#define __FILE__ 1\n__LINE__";
	kaParser p(text, static_cast<int>(std::strlen(text)), "builtin.gui", QUIET);
	// Builtin names are added to this parser explicitly, and before the first read, so that the
	// names in the loaded text expand.
	p.AddBuiltinDefines();
	kaToken t;
	ASSERT_TRUE(p.ReadToken(&t));
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "2");
	EXPECT_EQ(t.type, TOKEN_NUMBER);
	EXPECT_EQ(t.subtype, 65539);
	EXPECT_EQ(t.intValue, 2u);
	EXPECT_EQ(t.floatValue, 2.0);
	ASSERT_TRUE(p.ReadToken(&t));
	// __FILE__ gives the name passed to the constructor, as a name token without quotes.
	EXPECT_STREQ(t.c_str(), "builtin.gui");
	EXPECT_EQ(t.type, TOKEN_NAME);
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_EQ(t.type, TOKEN_STRING);
	// The day may be padded with a blank instead of a zero, hence the blank in its first character
	// class.
	EXPECT_TRUE(std::regex_match(t.c_str(), std::regex("\"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}\"")))
	        << t.c_str();
	EXPECT_EQ(t.subtype, 13);
	// Skips the comma, so that the next read is __TIME__.
	ASSERT_TRUE(p.ReadToken(&t));
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_TRUE(std::regex_match(t.c_str(), std::regex("\"[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\""))) << t.c_str();
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "x");   // __STDC__ expands to nothing
	EXPECT_TRUE(Reported("__STDC__ not supported"));
	// Reads the last three lines, where both directives aimed at builtin names must be refused.
	ReadThrough(p);
	EXPECT_TRUE(Reported("can't undef '__LINE__'"));
	EXPECT_TRUE(Reported("can't redefine '__FILE__'"));
	// Passing true keeps the defines while the text is released, so __LINE__ still expands after
	// the next load. That text is two line feeds and eight characters, hence length 10, and line
	// counting starts afresh to give 3.
	p.FreeSource(true);
	ASSERT_TRUE(p.LoadMemory("\n\n__LINE__", 10, "again"));
	EXPECT_EQ(ReadAll(p), "3");
}

TEST_F(ParserDefinesTest, PastedNumbersGetTheirNewValue) {
	// LINE is expanded before pasting and gives 3, as the use is on the third line. Pasting 0
	// makes 30, and adding 1 gives 31. If the merged token kept the value of its first half, the
	// result would be 4.
	const char *text = "#define CAT(a,b) a##b\n#define LINE __LINE__\n$evalint(CAT(LINE,0) + 1)";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	p.AddBuiltinDefines();
	EXPECT_EQ(ReadAll(p), "31");
}

TEST_F(ParserDefinesTest, GlobalDefines) {
	kaParser before("SCALE", 5, "test", QUIET);
	EXPECT_TRUE(kaParser::AddGlobalDefine("SCALE 2"));
	EXPECT_EQ(ReadAll(before), "SCALE");   // copies are made at load
	EXPECT_EQ(Preprocess("SCALE"), "2");

	// An older global define of the same name is the one found.
	Common().Clear();
	EXPECT_TRUE(kaParser::AddGlobalDefine("SCALE 3"));
	EXPECT_TRUE(Reported("redefinition of 'SCALE'"));
	EXPECT_EQ(Preprocess("SCALE"), "2");
	// Removal takes one define at a time and takes the newer one first: SCALE still reads 2 here.
	// The second call removes that one, and a third finds nothing and returns false.
	EXPECT_TRUE(kaParser::RemoveGlobalDefine("SCALE"));
	EXPECT_EQ(Preprocess("SCALE"), "2");
	EXPECT_TRUE(kaParser::RemoveGlobalDefine("SCALE"));
	EXPECT_EQ(Preprocess("SCALE"), "SCALE");
	EXPECT_FALSE(kaParser::RemoveGlobalDefine("SCALE"));

	// A parser keeps its copies when the global define goes.
	EXPECT_TRUE(kaParser::AddGlobalDefine("F(a) a a"));
	kaParser held("F(1)", 4, "test", QUIET);
	kaParser::RemoveAllGlobalDefines();
	EXPECT_EQ(ReadAll(held), "1 1");

	// A define made from text belongs to the caller.
	EXPECT_TRUE(kaParser::AddGlobalDefine("ZZ 1"));
	// The caller must release the result with FreeDefine.
	define_s *d = kaParser::DefineFromString("AA(x) x ZZ");
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->name, "AA");
	EXPECT_EQ(d->numparms, 1);
	ASSERT_NE(d->tokens, nullptr);
	ASSERT_NE(d->tokens->next, nullptr);
	EXPECT_STREQ(d->tokens->next->c_str(), "ZZ");   // bodies are not expanded
	Common().Clear();
	kaParser::PrintDefine(d);
	EXPECT_EQ(Common().Output(), "define->name = AA\ndefine->flags = 0\ndefine->builtin = 0\ndefine->numparms = 1\n");
	kaParser::FreeDefine(d);

	// Bad text is an engine error from the define's own parser.
	EXPECT_THROW(kaParser::AddGlobalDefine("3 4"), kaException);
}

// The bucket of a name as the table computes it: signed bytes, arithmetic shifts.
int ReferenceBucket(const std::string &name) {
	int64_t h = 0;
	for (size_t i = 0; i < name.size(); i++) {
		// Plain char may be signed or unsigned depending on the platform, so the cast fixes the
		// sign: byte 0xe9 counts as -23.
		h += static_cast<signed char>(name[i]) * static_cast<int64_t>(119 + i);
	}
	// The sum is cut to 32 bits through an unsigned type before the shifts. For "A" it is 65 * 119
	// = 7735; 7735 >> 10 is 7 and >> 20 is 0, so 7735 ^ 7 = 7728, and & 2047 leaves 1584.
	const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(h));
	return (v ^ (v >> 10) ^ (v >> 20)) & 2047;
}

TEST_F(ParserDefinesTest, TableOrderFollowsTheSignedHash) {
	EXPECT_EQ(ReferenceBucket("A"), 1584);
	EXPECT_EQ(ReferenceBucket("__LINE__"), 802);
	// Bytes above 0x7f count as negative, which moves these names to other buckets than
	// unsigned bytes would.
	const std::vector<std::string> names = {"A", "\xe9t\xe9", "zz", "\xc0", "\xff\xfe", "b_9", "__LINE__"};
	kaParser p(QUIET);
	ASSERT_TRUE(p.LoadMemory("", 0, "t"));
	for (const std::string &n : names) {
		ASSERT_TRUE(p.AddDefine((n + " 1").c_str())) << n;
	}
	std::vector<std::string> byBucket = names;
	std::sort(byBucket.begin(), byBucket.end(),
	          [](const std::string &a, const std::string &b) { return ReferenceBucket(a) < ReferenceBucket(b); });
	for (size_t i = 1; i < byBucket.size(); i++) {
		// The order is only settled between different buckets, so a name added to the list must
		// not share a bucket with another.
		ASSERT_NE(ReferenceBucket(byBucket[i - 1]), ReferenceBucket(byBucket[i]));
	}
	for (const std::string &expected : byBucket) {
		// The copy is the first define in bucket order and belongs to the caller. Removing each
		// one in turn walks the whole table, until an empty table gives null.
		define_s *d = p.CopyFirstDefine();
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(std::string(d->name), expected);
		kaParser::FreeDefine(d);
		// Take it out of the table through the directive.
		const std::string undef = "#undef " + expected;
		// The table must survive the change of text, or the #undef below would have nothing to
		// remove.
		p.FreeSource(true);
		ASSERT_TRUE(p.LoadMemory(undef.c_str(), static_cast<int>(undef.size()), "undef"));
		EXPECT_EQ(ReadAll(p), "");
	}
	EXPECT_EQ(p.CopyFirstDefine(), nullptr);
}

/*
==============================================================
	Runaway expansion
==============================================================
*/

TEST_F(ParserDefinesTest, MutualRecursionIsCapped) {
	// A define that names itself directly has that use removed, as the Expansion test shows. A
	// cycle through two or more defines is stopped only by the nesting limit.
	const struct {
		const char *text;
		const char *tokens;
	} cases[] = {
		{"#define A B\n#define B A\nA x", "x"},
		{"#define A B A\n#define B A\nA x", "x"},
		{"#define A B B\n#define B A A\nA x", "x"},        // would grow exponentially
		{"#define F(a) G(a)\n#define G(a) F(a)\nF(1) x", "x"},
		{"#define A F(A)\n#define F(x) x B\n#define B A\nA y", "y"},
		{"#define A B\n#define B A\n#if A\n#endif\nx", "x"},
		{"#define A B\n#define B A\n$evalint(A) x", "$ ) x"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaParser p(c.text, static_cast<int>(std::strlen(c.text)), "test", QUIET);
		const std::string tokens = ReadThrough(p);
		// Only the end of the output is compared; what the stopped expansion left before it is not
		// checked.
		EXPECT_EQ(tokens.substr(tokens.size() - std::strlen(c.tokens)), c.tokens) << c.text;
		EXPECT_TRUE(Reported("nested more than 128 levels deep")) << c.text;
	}
	// Deep but finite nesting still works.
	std::string text;
	// D0 leads through D99 to D100, which is not defined and so comes out as a name. These 100
	// levels stay under the limit of 128.
	for (int i = 0; i < 100; i++) {
		text += "#define D" + std::to_string(i) + " D" + std::to_string(i + 1) + "\n";
	}
	text += "D0";
	EXPECT_EQ(Preprocess(text), "D100");
}

TEST_F(ParserDefinesTest, NestedArgumentsAreCappedNotRecursedWithoutBound) {
	std::string text = "#define F(x) x\n";
	for (int i = 0; i < 5000; i++) {
		text += "F(";
	}
	text += "1";
	for (int i = 0; i < 5000; i++) {
		text += ")";
	}
	text += "\nafter";
	Common().Clear();
	kaParser p(text.c_str(), static_cast<int>(text.size()), "test", QUIET);
	const std::string tokens = ReadThrough(p, 100);
	EXPECT_TRUE(Reported("nested more than 128 levels deep"));
	// Reading must recover after the failed use and still reach the last line.
	EXPECT_EQ(tokens.substr(tokens.size() - 5), "after");

	// Fifty levels are fine.
	text = "#define F(x) [x]\n";
	for (int i = 0; i < 50; i++) {
		text += "F(";
	}
	text += "1";
	for (int i = 0; i < 50; i++) {
		text += ")";
	}
	const std::string expected = std::string(50, '[') + "1" + std::string(50, ']');
	std::string got = Preprocess(text);
	// Tokens are joined with blanks, so two levels would read "[ [ 1 ] ]". Dropping the blanks
	// allows a comparison with plain runs of brackets.
	got.erase(std::remove(got.begin(), got.end(), ' '), got.end());
	EXPECT_EQ(got, expected);
}

TEST_F(ParserDefinesTest, DoublingDefinesCannotExhaustMemoryInArgumentsOrExpressions) {
	// D20 stands for 2^20 tokens: fine to stream, too many to collect (each level doubles, so the
	// same shape with a few more levels would exhaust memory without the cap).
	std::string defines = "#define D0 1\n#define F(a) a\n";
	// D18 would stand for exactly 262144 tokens, the collecting limit, and D20 stands for four
	// times that.
	for (int i = 1; i <= 20; i++) {
		defines += "#define D" + std::to_string(i) + " D" + std::to_string(i - 1) + " D" + std::to_string(i - 1) + "\n";
	}
	const struct {
		const char *use;
		const char *message;
	} cases[] = {
		{"F(D20) after", "arguments longer than 262144 tokens"},
		{"#if D20\n#endif\nafter", "expression longer than 262144 tokens"},
		{"$evalint(D20) after", "expression longer than 262144 tokens"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		const std::string text = defines + c.use;
		kaParser p(text.c_str(), static_cast<int>(text.size()), "test", QUIET);
		kaToken t;
		// Read until the use fails; what it left pending may still stream out, so stop there.
		while (p.ReadToken(&t)) {
		}
		EXPECT_TRUE(Reported(c.message)) << c.use;
	}
}

// Defines that each use the one before twice: Dn stands for 2^n tokens.
std::string DoublingDefines(int levels) {
	std::string text;
	// D0 is not defined here, so it ends up as the repeated token: D2 becomes D1 D1 and then four
	// D0.
	for (int i = 1; i <= levels; i++) {
		text += "#define D" + std::to_string(i) + " D" + std::to_string(i - 1) + " D" + std::to_string(i - 1) + "\n";
	}
	return text;
}

TEST_F(ParserDefinesTest, ExpansionBudgetsRefuseTheFileWithOneError) {
	// The file limit counts the tokens of the levels in between too. One D18 produces 2 + 4 + ...
	// + 262144 = 524286 tokens, so eight uses make 4194288, just under 4194304, and the ninth goes
	// over. In the row with F, the argument's 131072 tokens are within the collecting limit, but
	// more than eight copies of it pass 1048576.
	const struct {
		std::string text;
		const char *message;
	} cases[] = {
		// 39 lines that stand for 2^39 tokens: one use is refused long before.
		{DoublingDefines(39) + "first D39 after", "define 'D39' expands to more than 1048576 tokens"},
		// Through an argument used many times over.
		{DoublingDefines(17) + "#define F(a) a a a a a a a a a a a a a a a a\nfirst F(D17) after",
			"define 'F' expands to more than 1048576 tokens"},
		// Each use within its budget, but together too many for one file.
		{DoublingDefines(18) + "first D18 D18 D18 D18 D18 D18 D18 D18 D18 D18 after",
			"defines expand to more than 4194304 tokens in this file"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaParser p(c.text.c_str(), static_cast<int>(c.text.size()), "hostile.gui", QUIET);
		kaToken t;
		ASSERT_TRUE(p.ReadToken(&t));
		EXPECT_STREQ(t.c_str(), "first");
		int read = 0;
		// The bound is twice the file limit of 2^22, so the test ends even if the limit does not
		// take hold.
		while (p.ReadToken(&t) && read < (1 << 23)) {
			EXPECT_STRNE(t.c_str(), "after");
			read++;
		}
		// Refused for good: reading on gives nothing and says nothing more.
		EXPECT_FALSE(p.ReadToken(&t));
		EXPECT_TRUE(p.HadError());
		// Only the last 40 characters are printed on failure, since the define lines before them
		// are the same pattern repeated.
		EXPECT_EQ(CountMentions(Messages(), c.message), 1) << c.text.substr(c.text.size() - 40);
		EXPECT_EQ(Messages().size(), 1u);
		EXPECT_TRUE(Mentions(Messages(), "hostile.gui")) << "the error names the file";
	}
	// A file that uses a large define within the budgets reads to its end, and the budget of
	// one load does not carry over to the next.
	kaParser p;
	p.SetFlags(QUIET);
	for (int load = 0; load < 2; load++) {
		Common().Clear();
		const std::string text = DoublingDefines(18) + "D18 D18 D18 end";
		ASSERT_TRUE(p.LoadMemory(text.c_str(), static_cast<int>(text.size()), "big.gui"));
		kaToken t;
		int read = 0;
		std::string last;
		while (p.ReadToken(&t)) {
			read++;
			last = t.c_str();
		}
		// Three uses of 262144 tokens each plus the closing name make 786433.
		EXPECT_EQ(read, 3 * (1 << 18) + 1);
		EXPECT_EQ(last, "end");
		EXPECT_TRUE(Messages().empty());
		// The next load defines the same names again and must give no message, so this call,
		// without the true argument, has to drop the defines as well.
		p.FreeSource();
	}
}

TEST_F(ParserDefinesTest, EngineErrorsInsideExpansionLeaveNothingBehind) {
	const char *texts[] = {
		"#define CAT(a,b) a##b\nCAT(1.5,2.5)",
		"#define A B\n#define B A\nA",
		"#define F(x) x\nF(G(",
	};
	for (const char *text : texts) {
		kaParser p(text, static_cast<int>(std::strlen(text)), "test", 0);
		kaToken t;
		// The error may come after some successful reads, so the whole loop is the statement under
		// test. The parser is then destroyed with its expansion cut short: at a failed merge,
		// inside a cycle, or within unfinished nested arguments.
		EXPECT_THROW(while (p.ReadToken(&t)) {}, kaException) << text;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
