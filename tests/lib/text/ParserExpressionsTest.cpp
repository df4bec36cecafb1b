/*
 * Feeds short expression texts through the parser's #eval, #evalfloat, $evalint, $evalfloat and
 * #if directives and compares the tokens and messages that come out. The first tests use fixed
 * tables for values, token fields, conditions and error messages. The last one draws 4000 random
 * expressions from ExpressionGenerator, which builds the text and its 32-bit result side by side,
 * and ReadValue turns the parser's output back into a number for the comparison. The message list
 * behind Common() is shared by the cases of a table, so the loops clear it before each one.
 */
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/text/Parser.h"
#include "support/FakeCommon.h"
#include "ParserTestUtil.h"

namespace VELMOR_FILE_SCOPE {

using namespace parserTest;

namespace {

class ParserExpressionsTest : public LibTest {
protected:
	// With the QUIET flags the parser's errors are looked up in the warnings list too, so this one
	// helper covers both kinds of message.
	bool Reported(const std::string &text) { return Mentions(Common().warnings, text); }
};

TEST_F(ParserExpressionsTest, ValueDirectives) {
	const struct {
		const char *text;
		// A negative result is two tokens, so -7 / 2 is expected as "- 3". Integer mode truncates
		// each operand first: 2.7 * 2 is 2 * 2 = 4. The long precedence case reduces to 14 == 14
		// on the left, and 1 | (2 ^ (3 & 1)) = 3 on the right, so && gives 1.
		const char *tokens;
	} cases[] = {
		{"#eval 7 / 2", "3"},
		{"#eval -7 / 2", "- 3"},
		{"#eval 2147483647 + 1", "- 2147483648"},
		{"#eval -2147483648 / -1", "- 2147483648"},
		{"#eval -2147483648 % -1", "0"},
		{"#eval 1 << 31", "- 2147483648"},
		{"#eval -8 >> 1", "- 4"},
		{"#eval 5 % 2", "1"},
		{"#eval -7 % 3", "- 1"},
		{"#eval 1 - -1", "2"},
		{"#eval ~0", "- 1"},
		{"#eval !0 + !7", "1"},
		{"#eval 1 ? 2 : 3", "2"},
		{"#eval 0 ? 2 : 3", "3"},
		{"#eval 1 ? (0 ? 1 : 2) : 3", "2"},
		{"#eval 0x10 + 010 + 0b11 + 7u", "34"},
		{"#eval 2.7 * 2", "4"},
		{"#eval 0.5 ? 4 : 5", "5"},              // the integer part decides in integer mode
		{"#eval 2 + 3 * 4 == 14 && 1 | 2 ^ 3 & 1", "1"},
		{"#evalfloat 7 / 2", "3.50"},
		{"#evalfloat 1 / 0.5", "2.00"},          // only the floating part has to be non-zero
		{"#evalfloat -1.5 * 2", "- 3.00"},
		{"#evalfloat 1 / 3", "0.33"},
		{"#evalfloat (1 < 2) + 0.25", "1.25"},
		{"#evalfloat 0.5 ? 4 : 5", "4.00"},
		{"#evalfloat 1e39", "inf"},              // single precision first
		{"#define B 3\n#eval B * B", "9"},
		{"$evalint(1+2) x", "3 x"},
		{"$evalint(2*(3+4))", "14"},
		{"$evalint(0 - 5)", "- 5"},
		{"$evalfloat(1/4)", "0.25"},
		{"$evalfloat(0 - 1.5)", "- 1.50"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		EXPECT_EQ(Preprocess(c.text), c.tokens) << c.text;
		// The streamed text is evaluated only when the check fails, so warnings[0] is not touched
		// while the list is empty.
		EXPECT_TRUE(Common().warnings.empty()) << c.text << ": " << Common().warnings[0];
	}
}

TEST_F(ParserExpressionsTest, ValueTokens) {
	const char *text = "#eval -5\n$evalint(7) $evalfloat(2.5 * 3) $evalfloat(1e10 * 1e10)";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	kaToken t;
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "-");
	EXPECT_EQ(t.type, TOKEN_PUNCTUATION);
	EXPECT_EQ(t.subtype, P_SUB);
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "5");
	EXPECT_EQ(t.type, TOKEN_NUMBER);
	EXPECT_EQ(t.subtype, 35);
	EXPECT_EQ(t.linesCrossed, 0);
	EXPECT_EQ(t.flags, 0);
	// The 5 is made by the directive and not cut from the text, so it has no white space pointer
	// and reports no crossed line.
	EXPECT_EQ(t.whiteSpaceStart, nullptr);
	EXPECT_EQ(t.GetIntValue(), 5);

	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "7");
	EXPECT_EQ(t.subtype, 65571);
	EXPECT_EQ(t.intValue, 7u);
	EXPECT_EQ(t.floatValue, 7.0);
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "7.50");
	EXPECT_EQ(t.subtype, 65698);
	EXPECT_EQ(t.floatValue, 7.5);
	EXPECT_EQ(t.intValue, 7u);
	EXPECT_EQ(t.line, 2);
	ASSERT_TRUE(p.ReadToken(&t));
	// 1e10 and 1e20 are both exact in double precision, which lets the product be compared for
	// equality. In single precision it would differ.
	EXPECT_EQ(t.floatValue, 1e20);
	EXPECT_EQ(t.intValue, 0x80000000u);   // no 32-bit form

	const char *fl = "#evalfloat 2.5";
	kaParser q(fl, static_cast<int>(std::strlen(fl)), "test", QUIET);
	ASSERT_TRUE(q.ReadToken(&t));
	EXPECT_EQ(t.subtype, 162);
	EXPECT_EQ(t.GetDoubleValue(), 2.5);
}

TEST_F(ParserExpressionsTest, Conditions) {
	const char *base = "#define A\n#define B 3\n";
	const struct {
		const char *condition;
		bool taken;
	} cases[] = {
		{"defined(A) && B > 2", true},
		{"defined A && B > 2", true},
		{"defined(C) || B < 2", false},
		{"!defined C", true},
		{"B == 3 ? 1 : 0", true},
		{"(B - 3)", false},
	};
	for (const auto &c : cases) {
		const std::string text = std::string(base) + "#if " + c.condition + "\nyes\n#else\nno\n#endif";
		EXPECT_EQ(Preprocess(text), c.taken ? "yes" : "no") << c.condition;
	}
}

TEST_F(ParserExpressionsTest, Errors) {
	std::string manyValues = "#if 1";
	std::string manyOperators = "#if ";
	for (int i = 0; i < 64; i++) {
		manyValues += "+1";
		manyOperators += "!";
	}
	// The loop added 64 operators; this adds the 65th and the one value they apply to. manyValues
	// likewise ends up with 65 values.
	manyOperators += "!1";
	const struct {
		std::string text;
		const char *message;
	} cases[] = {
		{"#if 1 / 0", "divide by zero in #if/#elif"},
		{"#if 1 % 0", "divide by zero in #if/#elif"},
		{"#if 1 / 0.5", "divide by zero in #if/#elif"},     // the integer part is 0
		{"#evalfloat 1 / 0", "divide by zero in #if/#elif"},
		{"#if 1 << 32", "shift count 32 out of range in #if/#elif"},
		{"#if 1 >> -1", "shift count -1 out of range in #if/#elif"},
		{"#if 1 ? 0 ? 1 : 2 : 3", "? after ? in #if/#elif"},
		{"#if 1 : 2", ": without ? in #if/#elif"},
		{"#if 1 +", "trailing operator in #if/#elif"},
		{"#if -", "trailing operator in #if/#elif"},
		{"#if (1", "too many ( in #if/#elif"},
		{"#if 1)", "too many ) in #if/#elsif"},
		{"#if - (1)", "misplaced minus sign in #if/#elif"},
		{"#evalfloat 5 % 2", "illigal operator '%' on floating point operands"},
		{"#evalfloat ~1", "illigal operator '~' on floating point operands"},
		{"#if defined", "defined() without name in #if/#elif"},
		{"#define A\n#if defined(A", "defined missing ) in #if/#elif"},
		{"#if Q", "can't Evaluate 'Q', not defined"},
		{"#if \"text\"", "can't Evaluate 'text'"},
		{"#if 1 2", "syntax error in #if/#elif"},
		{"#define A\n#if 1 defined A", "syntax error in #if/#elif"},
		{"#if 1 !", "! or ~ after value in #if/#elif"},
		{"#if 1 ++ 2", "++ or -- used in #if/#elif"},
		{"#if * 2", "operator '*' after operator in #if/#elif"},
		{"#if 1 = 2", "invalid operator '=' in #if/#elif"},
		{"#define N(x) x\n#if N", "define 'N' missing parameters"},
		{manyValues, "out of value space"},
		{manyOperators, "out of operator space"},
		{"$evalint(Q)", "can't Evaluate 'Q', not defined"},
		{"$evalint", "no leading ( after $evalint/$evalfloat"},
		{"$evalint(", "nothing to Evaluate"},
		{"$evalint(\"s\")", "can't Evaluate 's'"},
	};
	for (const auto &c : cases) {
		// Neighbouring cases expect the same message, such as the divisions by zero, so one left
		// over from the case before would hide a missing report.
		Common().Clear();
		Preprocess(c.text);
		EXPECT_TRUE(Reported(c.message)) << c.text;
	}
	// 64 values are still fine.
	std::string fits = "#eval 1";
	for (int i = 0; i < 63; i++) {
		fits += "+1";
	}
	EXPECT_EQ(Preprocess(fits), "64");
	// An unknown name after $ is a warning and gives the $ back.
	EXPECT_EQ(Preprocess("$evalint(Q) z", QUIET | LEXER_NO_WARNINGS), "$ ) z");
}

/*
==============================================================
	Generated expressions against C arithmetic
==============================================================
*/

// An expression's text and the value C gives it, with signed overflow wrapping in 32 bits.
struct genExpr_t {
	std::string text;
	int32_t value;
	int priority;     // of its outermost operator; 17 for a literal or a parenthesised group
	char unary;       // its outermost unary operator, or 0
};

class ExpressionGenerator {
public:
	explicit ExpressionGenerator(uint32_t seed) : rng(seed) {}

	// Depth bounds the recursion: at 0 only a literal is possible, above it two picks in ten give
	// a literal, one a unary and seven a binary expression. Depth 5 yields at most 32 literals,
	// well within the 64 values the evaluator accepts.
	genExpr_t Generate(int depth) {
		const int pick = Below(10);
		if (depth == 0 || pick < 2) {
			return Literal();
		}
		if (pick < 3) {
			return Unary(depth);
		}
		return Binary(depth);
	}

private:
	struct binaryOp_t {
		const char *text;
		int priority;
	};

	// n must be above zero. The plain remainder keeps the sequence for a seed the same with every
	// standard library, which std::uniform_int_distribution does not promise.
	int Below(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

	static genExpr_t Group(const genExpr_t &e) { return {"( " + e.text + " )", e.value, 17, 0}; }

	genExpr_t Literal() {
		uint32_t v;
		switch (Below(4)) {
		case 0: v = static_cast<uint32_t>(Below(10)); break;
		case 1: v = static_cast<uint32_t>(Below(1000)); break;
		case 2: v = static_cast<uint32_t>(Below(70000)); break;
		default: v = rng() & 0x7fffffffu; break;
		}
		char buf[32];
		switch (Below(6)) {
		case 0: std::snprintf(buf, sizeof(buf), "0x%x", v); break;
		case 1: std::snprintf(buf, sizeof(buf), "0%o", v); break;
		default: std::snprintf(buf, sizeof(buf), "%u", v); break;
		}
		genExpr_t e = {buf, static_cast<int32_t>(v), 17, 0};
		// v never exceeds 0x7fffffff, so its negation always fits. The minus is written only
		// directly before digits, because the evaluator rejects one in front of a group, as in "-
		// (1)".
		if (Below(6) == 0) {
			e.text = "-" + e.text;
			e.value = static_cast<int32_t>(0u - v);
		}
		return e;
	}

	genExpr_t Unary(int depth) {
		const char op = Below(2) ? '!' : '~';
		genExpr_t c = Generate(depth - 1);
		// The evaluator applies the first of two adjacent unary operators to the next value at
		// once, before the second one and before a group after them: unlike C, so a unary
		// operand of a unary operator is always put in parentheses.
		if (c.priority < 16 || c.unary != 0 || Below(8) == 0) {
			c = Group(c);
		}
		const int32_t v = op == '!' ? !c.value : static_cast<int32_t>(~static_cast<uint32_t>(c.value));
		return {std::string(1, op) + " " + c.text, v, 16, op};
	}

	genExpr_t Binary(int depth) {
		static const binaryOp_t ops[] = {
			{"*", 15}, {"/", 15}, {"%", 15}, {"+", 14}, {"-", 14}, {"<<", 13}, {">>", 13},
			{"<", 12}, {">", 12}, {"<=", 12}, {">=", 12}, {"==", 11}, {"!=", 11},
			{"&", 10}, {"^", 9}, {"|", 8}, {"&&", 7}, {"||", 6},
		};
		const binaryOp_t &op = ops[Below(static_cast<int>(sizeof(ops) / sizeof(ops[0])))];
		const std::string o = op.text;
		genExpr_t l = Generate(depth - 1);
		genExpr_t r = Generate(depth - 1);
		if ((o == "/" || o == "%") && r.value == 0) {
			// A zero divisor would be reported by the parser and is undefined in Apply, so the
			// whole right operand gives way to a literal from 1 to 9.
			r = {std::to_string(1 + Below(9)), 0, 17, 0};
			r.value = std::stoi(r.text);
		}
		if ((o == "<<" || o == ">>") && (r.value < 0 || r.value > 31)) {
			// Counts outside 0 to 31 are errors in the parser. The draw is kept in a variable so
			// that text and value agree.
			const int count = Below(32);
			r = {std::to_string(count), count, 17, 0};
		}
		// A weaker left operand needs parentheses: 1 + 2 (14) under * (15) becomes "( 1 + 2 ) *
		// 3". Equal priority needs none, since operators group from the left. One time in ten a
		// group is added needlessly to exercise parentheses.
		if (l.priority < op.priority || Below(10) == 0) {
			l = Group(l);
		}
		// On the right, equal priority needs the group as well: 1 - ( 2 - 3 ) is 2, while 1 - 2 -
		// 3 is -4.
		if (r.priority <= op.priority || Below(10) == 0) {
			r = Group(r);
		}
		return {l.text + " " + o + " " + r.text, Apply(o, l.value, r.value), op.priority, 0};
	}

	// Binary guarantees a non-zero divisor and a shift count of 0 to 31. Sums, products and left
	// shifts go through unsigned, where overflow wraps instead of being undefined.
	static int32_t Apply(const std::string &o, int32_t a, int32_t b) {
		const uint32_t ua = static_cast<uint32_t>(a);
		const uint32_t ub = static_cast<uint32_t>(b);
		if (o == "*") return static_cast<int32_t>(ua * ub);
		if (o == "/") return (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
		// The remainder by -1 is 0 for every a, and computing it for INT32_MIN would overflow.
		if (o == "%") return b == -1 ? 0 : a % b;
		if (o == "+") return static_cast<int32_t>(ua + ub);
		if (o == "-") return static_cast<int32_t>(ua - ub);
		if (o == "<<") return static_cast<int32_t>(ua << ub);
		if (o == ">>") return a >> b;
		if (o == "<") return a < b;
		if (o == ">") return a > b;
		if (o == "<=") return a <= b;
		if (o == ">=") return a >= b;
		if (o == "==") return a == b;
		if (o == "!=") return a != b;
		if (o == "&") return a & b;
		if (o == "^") return a ^ b;
		if (o == "|") return a | b;
		if (o == "&&") return a && b;
		// Whatever matched no branch is taken for "||", so an operator added to the table in
		// Binary needs its own branch above.
		return a || b;
	}

	std::mt19937 rng;
};

// The signed value of the tokens a value directive leaves: an optional "-" and a number.
bool ReadValue(kaParser &p, int32_t &value) {
	kaToken t;
	if (!p.ReadToken(&t)) {
		return false;
	}
	bool negative = false;
	if (t == "-") {
		negative = true;
		if (!p.ReadToken(&t)) {
			return false;
		}
	}
	if (t.type != TOKEN_NUMBER) {
		return false;
	}
	const uint32_t magnitude = t.GetUnsignedIntValue();
	// The lowest value arrives as "-" and 2147483648; negating in unsigned gives 0x80000000, which
	// converts back to INT32_MIN.
	value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
	return true;
}

TEST_F(ParserExpressionsTest, GeneratedExpressionsMatchWrappingCArithmetic) {
	ExpressionGenerator gen(20240611u);
	int nonZero = 0;
	for (int i = 0; i < 4000; i++) {
		const genExpr_t e = gen.Generate(1 + i % 5);
		// The same text goes through three directives in one source, so the reads below must keep
		// this order. They assert, because after a failed read the following values would no
		// longer line up.
		const std::string text = "#eval " + e.text + "\n$evalint(" + e.text + ")\n#if " + e.text + "\n1\n#else\n0\n#endif";
		kaParser p(text.c_str(), static_cast<int>(text.size()), "gen", QUIET);
		int32_t evalValue = 0, dollarValue = 0, branch = -1;
		ASSERT_TRUE(ReadValue(p, evalValue)) << e.text;
		EXPECT_EQ(evalValue, e.value) << e.text;
		ASSERT_TRUE(ReadValue(p, dollarValue)) << e.text;
		EXPECT_EQ(dollarValue, e.value) << e.text;
		ASSERT_TRUE(ReadValue(p, branch)) << e.text;
		EXPECT_EQ(branch, e.value != 0 ? 1 : 0) << e.text;
		ASSERT_TRUE(Common().warnings.empty()) << e.text << ": " << Common().warnings[0];
		nonZero += e.value != 0;
	}
	// The generator exercises both outcomes.
	EXPECT_GT(nonZero, 1000);
	// At least 101 of the 4000 results must be zero. A change to the seed or to the generator's
	// odds moves both counts.
	EXPECT_LT(nonZero, 3900);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
