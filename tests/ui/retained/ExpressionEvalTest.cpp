// The evaluator's run-time semantics on hand-built trees: operand order, zero divisors, rounding,
// signed zeros, ties, clamp bounds, laziness, range limits, number text, overlay and readers.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/state/Evaluate.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Expression;
using velmor::ui::PresentationLookup;
using velmor::ui::StateValue;

using Values = std::map<std::string, StateValue>;

Expression Lit(StateValue value) {
	Expression e;
	e.literal = std::move(value);
	e.type = e.literal.index();
	return e;
}

Expression Num(double x) {
	return Lit(StateValue(x));
}

// The type is what the tree claims about the state, not something looked up in the values. It
// defaults to number, so a boolean state needs 1 and a string state 2. State("name", 0) on a
// string value is how the wrong-type row is built.
Expression State(const char *id, uint64_t type = 0) {
	Expression e;
	e.state = id;
	e.type = type;
	return e;
}

// Leaves the component at the default of Expression; a test that reads one element of a vector
// sets it afterwards.
Expression Alias(const char *name, uint64_t type = 0) {
	Expression e;
	e.presentation = name;
	e.type = type;
	return e;
}

// Works out the type a compiled tree would carry, since no reader runs on these trees. A select
// takes the type of its first branch, args[1], so it must be given at least two arguments.
// Arithmetic falls through to 0, and so does an operation the evaluator does not know, such as
// "concat".
uint64_t ResultType(const std::string &op, const std::vector<Expression> &args) {
	if (op == "numberText") {
		return 2;
	}
	if (op == "select") {
		return args[1].type;
	}
	for (const char *comparison : {"<", "<=", ">", ">=", "==", "!=", "&&", "||", "!"}) {
		if (op == comparison) {
			return 1;
		}
	}
	return 0;
}

Expression Op(const char *op, std::vector<Expression> args, uint32_t decimals = 0) {
	Expression e;
	e.op = op;
	// Must come before args is moved into the node: for a select, ResultType reads args[1].
	e.type = ResultType(op, args);
	e.decimals = decimals;
	e.args = std::move(args);
	return e;
}

// 1e12 raised to count, as a chain of products (each leaf within the literal range).
Expression Power(int count, double last = 1e12) {
	// The innermost leaf is last, and each pass multiplies by another 1e12. Power(25) is 1e300,
	// still finite, while Power(27) would be 1e324, past the largest double of about 1.8e308. The
	// tree is as many levels deep as count, so a large count would meet the depth limit first.
	Expression tree = Num(last);
	for (int i = 1; i < count; i++) {
		tree = Op("*", {Num(1e12), tree});
	}
	return tree;
}

// Expected for a finite result that is too large, such as 1e24 at the root. The same product is
// accepted as an operand, and an infinite one has its own message.
const char *const RANGE = "Expression result violates its compiled type or supported value range";

// Where two faults compete, the expected message shows which is found first. A zero divisor is
// reported although the dividend is a missing state, and reversed clamp bounds although the
// clamped value is missing, so those checks come before that operand is read. Equality reads its
// right operand first, but "<" reads its left.
TEST(ExpressionEvalTest, OperationsGiveTheirValueOrTheirFirstFailure) {
	// The names "a", "b" and "missing" are absent on purpose: reading one fails with its name in
	// the message, which reveals both the reading order and whether a lazy branch was touched.
	const Values values = {{"x", 2.0}, {"on", true}, {"name", std::string("a")}};
	const double big = 1e12;
	// The two kinds of rounding differ on ties. The round operation goes away from zero, so 2.5
	// gives 3 and -2.5 gives -3, while numberText goes to the even digit, so 2.5 gives "2" and
	// 0.125 with two decimals gives "0.12". The input 0.49999999999999994 must give 0; computing
	// floor(x + 0.5) would give 1, because the sum rounds up to 1.0. A remainder takes the sign of
	// its dividend: -7 % 3 is -1 and 7 % -3 is 1.
	const struct {
		const char *name;
		Expression expression;
		StateValue value; // when message is empty
		std::string message;
	} cases[] = {
	    {"divisor -0 before a failing dividend", Op("/", {State("missing"), Num(-0.0)}), 0.0,
	     "Division or remainder by zero"},
	    {"% by -0", Op("%", {Num(1.0), Num(-0.0)}), 0.0, "Division or remainder by zero"},
	    {"-7 % 3", Op("%", {Num(-7.0), Num(3.0)}), -1.0, ""},
	    {"7 % -3", Op("%", {Num(7.0), Num(-3.0)}), 1.0, ""},
	    {"7 / 2", Op("/", {Num(7.0), Num(2.0)}), 3.5, ""},
	    {"round 2.5", Op("round", {Num(2.5)}), 3.0, ""},
	    {"round -2.5", Op("round", {Num(-2.5)}), -3.0, ""},
	    {"round 0.49999999999999994", Op("round", {Num(0.49999999999999994)}), 0.0, ""},
	    {"floor -0.5", Op("floor", {Num(-0.5)}), -1.0, ""},
	    {"ceil 0.2", Op("ceil", {Num(0.2)}), 1.0, ""},
	    {"clamp 5 in 3..3", Op("clamp", {Num(5.0), Num(3.0), Num(3.0)}), 3.0, ""},
	    {"clamp -1 in 0..2", Op("clamp", {Num(-1.0), Num(0.0), Num(2.0)}), 0.0, ""},
	    {"clamp reversed before its value", Op("clamp", {State("missing"), Num(4.0), Num(2.0)}), 0.0,
	     "Clamp bounds are reversed"},
	    {"&& leaves a missing state unread", Op("&&", {Lit(false), State("missing", 1)}), false, ""},
	    {"|| leaves a missing state unread", Op("||", {Lit(true), State("missing", 1)}), true, ""},
	    {"&& reads its right operand", Op("&&", {Lit(true), State("missing", 1)}), false,
	     "Missing state variable 'missing'"},
	    {"select leaves the other branch unread", Op("select", {State("on", 1), State("x"), State("missing")}), 2.0,
	     ""},
	    {"== reads operand 1 first", Op("==", {State("a"), State("b")}), false, "Missing state variable 'b'"},
	    {"== of strings", Op("==", {State("name", 2), Lit(std::string("a"))}), true, ""},
	    {"!= of numbers", Op("!=", {Num(1.0), Num(1.0)}), false, ""},
	    {"< reads operand 0 first", Op("<", {State("a"), State("b")}), false, "Missing state variable 'a'"},
	    {"! of true", Op("!", {Lit(true)}), false, ""},
	    {"1e12 * 1e12 as an operand", Op("/", {Op("*", {Num(big), Num(big)}), Num(big)}), big, ""},
	    {"1e12 * 1e12 as the result", Op("*", {Num(big), Num(big)}), 0.0, RANGE},
	    {"overflow to infinity", Power(27), 0.0, "Expression produced a non-finite number"},
	    {"numberText 2.5, 0", Op("numberText", {Num(2.5)}), std::string("2"), ""},
	    {"numberText 0.125, 2", Op("numberText", {Num(0.125)}, 2), std::string("0.12"), ""},
	    {"numberText -1, 3", Op("numberText", {Num(-1.0)}, 3), std::string("-1.000"), ""},
	    {"numberText 1e300", Op("numberText", {Power(25)}), std::string(), "Number text exceeds the supported range"},
	    {"a state of the wrong type", State("name", 0), 0.0, "Invalid state type/value for 'name'"},
	    {"a literal of the wrong type", [] {
		     Expression e = Num(1.0);
		     // Now the node claims a string while its literal holds a number, a mismatch that Lit
		     // cannot produce.
		     e.type = 2;
		     return e;
	     }(), 0.0, "Invalid compiled expression literal"},
	    {"an unknown operation", Op("concat", {Num(1.0)}), 0.0, "Unknown compiled expression operation"},
	    {"an operand of the wrong type", Op("+", {Lit(true), Num(1.0)}), 0.0, "Expression operand has the wrong type"},
	    {"an input read without input", [] {
		     Expression e;
		     e.input = true;
		     return e;
	     }(), 0.0, "Missing or invalid invocation-local input"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both outputs start with values no row expects. A success must replace out and clear the
		// error, and a failure must set the error and leave out as it was.
		StateValue out = std::string("untouched");
		std::string error = "stale";
		const bool ok = velmor::ui::EvaluateStateExpression(c.expression, values, out, error, {}, nullptr);
		if (c.message.empty()) {
			// Fatal, because out means nothing after a failed evaluation; the rows after it are
			// then not run.
			ASSERT_TRUE(ok) << error;
			EXPECT_TRUE(error.empty());
			EXPECT_EQ(out, c.value);
		} else {
			EXPECT_FALSE(ok);
			EXPECT_EQ(error, c.message);
			EXPECT_EQ(out, StateValue(std::string("untouched")));
		}
	}
}

// Signed zeros are told apart by their sign bit, which == cannot see.
TEST(ExpressionEvalTest, SignedZerosKeepTheirSign) {
	// On a tie between zeros, min and max return their first operand, so swapping the operands
	// flips the expected sign. Rounding -0.4 gives -0.0, not 0.0.
	const struct {
		Expression expression;
		bool negative;
	} cases[] = {
	    {Op("abs", {Num(-0.0)}), false},
	    {Op("min", {Num(0.0), Num(-0.0)}), false},
	    {Op("min", {Num(-0.0), Num(0.0)}), true},
	    {Op("max", {Num(0.0), Num(-0.0)}), false},
	    {Op("max", {Num(-0.0), Num(0.0)}), true},
	    {Op("round", {Num(-0.4)}), true},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		StateValue out;
		std::string error;
		ASSERT_TRUE(velmor::ui::EvaluateStateExpression(cases[i].expression, {}, out, error, {}, nullptr)) << error;
		// Accepts either zero, as 0.0 == -0.0; the next line then checks the sign.
		ASSERT_EQ(std::get<double>(out), 0.0) << i;
		EXPECT_EQ(std::signbit(std::get<double>(out)), cases[i].negative) << i;
	}
}

TEST(ExpressionEvalTest, NumberTextFillsItsWholeBuffer) {
	// 1e95 is a 96-digit integer: the longest text that fits.
	StateValue out;
	std::string error;
	// Power(7) is 1e84, and times 1e11 that is 1e95. A number this large could not be the result
	// itself, but it may be the operand of an operation whose result is text. With zero decimals
	// there is no point, so the 96 characters are all digits.
	const Expression text = Op("numberText", {Op("*", {Power(7), Num(1e11)})});
	ASSERT_TRUE(velmor::ui::EvaluateStateExpression(text, {}, out, error, {}, nullptr)) << error;
	EXPECT_EQ(std::get<std::string>(out).size(), 96u);
	EXPECT_EQ(std::get<std::string>(out).substr(0, 2), "10");
}

TEST(ExpressionEvalTest, OverlaysInputsAndReaders) {
	const Values base = {{"x", 1.0}};
	const Values overlay = {{"x", 5.0}};
	StateValue out;
	std::string error;
	// A value in the overlay hides the base value of the same name, so x is 5; with a null overlay
	// the base value 1 shows again.
	ASSERT_TRUE(velmor::ui::EvaluateTyped(State("x"), base, &overlay, out, error)) << error;
	EXPECT_EQ(out, StateValue(5.0));
	ASSERT_TRUE(velmor::ui::EvaluateTyped(State("x"), base, nullptr, out, error)) << error;
	EXPECT_EQ(out, StateValue(1.0));

	// EvaluateTyped is given no presentation lookup here, so reading an alias fails with the
	// evaluator's own message.
	EXPECT_FALSE(velmor::ui::EvaluateTyped(Alias("a"), base, nullptr, out, error));
	EXPECT_EQ(error, "Unavailable presentation alias 'a'");

	// A lookup that fails with a message has that message passed on. One that fails without a
	// message, as the next one does, gets the default text naming the alias.
	const PresentationLookup withMessage = [](const std::string &, int32_t, StateValue &, std::string &e) {
		e = "Alias is hidden";
		return false;
	};
	const PresentationLookup silent = [](const std::string &, int32_t, StateValue &, std::string &) { return false; };
	int32_t asked = 0;
	const PresentationLookup reads = [&asked](const std::string &, int32_t component, StateValue &v, std::string &) {
		asked = component;
		v = 0.25;
		return true;
	};
	// Reports success but delivers a boolean where the alias node claims a number; the evaluator
	// must check the type and not rely on the return value.
	const PresentationLookup wrong = [](const std::string &, int32_t, StateValue &v, std::string &) {
		v = true;
		return true;
	};
	EXPECT_FALSE(velmor::ui::EvaluateStateExpression(Alias("a"), base, out, error, withMessage, nullptr));
	EXPECT_EQ(error, "Alias is hidden");
	EXPECT_FALSE(velmor::ui::EvaluateStateExpression(Alias("a"), base, out, error, silent, nullptr));
	EXPECT_EQ(error, "Unavailable presentation alias 'a'");
	EXPECT_FALSE(velmor::ui::EvaluateStateExpression(Alias("a"), base, out, error, wrong, nullptr));
	EXPECT_EQ(error, "Invalid presentation type/value for 'a'");
	Expression component = Alias("tint");
	component.component = 3;
	ASSERT_TRUE(velmor::ui::EvaluateStateExpression(component, base, out, error, reads, nullptr)) << error;
	EXPECT_EQ(out, StateValue(0.25));
	EXPECT_EQ(asked, 3);

	// The input is accepted only when its type matches the node's. The string passes for type 2,
	// and the number is refused with the same message as an absent input.
	Expression input;
	input.input = true;
	input.type = 2;
	const StateValue text = std::string("typed");
	const StateValue number = 1.0;
	ASSERT_TRUE(velmor::ui::EvaluateStateExpression(input, base, out, error, {}, &text)) << error;
	EXPECT_EQ(out, text);
	EXPECT_FALSE(velmor::ui::EvaluateStateExpression(input, base, out, error, {}, &number));
	EXPECT_EQ(error, "Missing or invalid invocation-local input");
}

// A tree built by hand past the reader's depth is refused instead of recursed into.
TEST(ExpressionEvalTest, DeepHandBuiltTreesAreRefused) {
	Expression tree = Num(1.0);
	// Makes 41 nested nodes. The reader's own tests accept 33 levels and refuse 34, so this tree
	// is well past the limit.
	for (int i = 0; i < 40; i++) {
		tree = Op("abs", {tree});
	}
	StateValue out;
	std::string error;
	EXPECT_FALSE(velmor::ui::EvaluateStateExpression(tree, {}, out, error, {}, nullptr));
	EXPECT_EQ(error, "Expression node/depth budget exceeded");
}

// Whether a 64 KiB string state equals itself, asked at every leaf of a full tree of "&&" of the
// given depth: 2^levels reads.
Expression Compared(int levels) {
	// The lowest level holds two reads, so level 6 has 32 comparisons and 64 reads. Each
	// comparison is true, which matters: a false one would make "&&" skip its right side, and the
	// reads would no longer double with each level.
	if (levels <= 1) {
		return Op("==", {State("s", 2), State("s", 2)});
	}
	return Op("&&", {Compared(levels - 1), Compared(levels - 1)});
}

// Each read copies and checks its string: a tree reading a long string at every leaf costs by the
// bytes it reads, and evaluations sharing a meter share its limit.
TEST(ExpressionEvalTest, WorkIsMeteredByNodesAndStringBytes) {
	const Values values = {{"s", std::string(65536, 'a')}};
	// In string units, 64 reads cost 1,048,640 against a limit of 2,097,152, and level 8 with its
	// 256 reads costs 4,194,560.
	const struct {
		int levels;
		bool within;
	} cases[] = {{6, true}, {8, false}, {15, false}};
	for (const auto &c : cases) {
		StateValue out = std::string("untouched");
		std::string error;
		// 2^levels reads of 16,385 units each against 2^21: 64 fit, 128 do not.
		EXPECT_EQ(velmor::ui::EvaluateStateExpression(Compared(c.levels), values, out, error, {}, nullptr), c.within)
		    << c.levels;
		if (c.within) {
			EXPECT_EQ(out, StateValue(true));
		} else {
			EXPECT_EQ(error, "Expression work budget exceeded");
			EXPECT_EQ(out, StateValue(std::string("untouched")));
		}
	}
	// Two evaluations that each fit alone exhaust a shared meter.
	velmor::ui::ExpressionMeter meter;
	StateValue out;
	std::string error;
	const Expression half = Compared(6);
	EXPECT_TRUE(velmor::ui::EvaluateStateExpression(half, values, out, error, {}, nullptr, meter)) << error;
	EXPECT_FALSE(velmor::ui::EvaluateStateExpression(half, values, out, error, {}, nullptr, meter));
	EXPECT_EQ(error, "Expression work budget exceeded");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
