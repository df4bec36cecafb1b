/*
 * Evaluates a state expression tree recursively and hands back one owned value. EvaluateExpression
 * builds an Evaluator around the caller's maps, lookup, input and meter, and its Node method
 * starts the descent at depth 0. Ref answers for a leaf directly and sends a node with an
 * operation through Operation and Made, which come back to Ref for their operands. Failures travel
 * as ExpressionFailure exceptions, which Entry turns into a false return and a message for the
 * bool functions. The meter is the state that changes during a descent, and it may be shared by
 * several evaluations.
 */
#include "ui/retained/state/Evaluate.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <utility>
#include <variant>

#include "ui/retained/FloatChars.h"

namespace velmor::ui {

namespace {

// Named apart: the state sources build as one unit.
namespace expression_evaluation {

// The reader allows 33 levels; a hand-built tree deeper than that is refused, not recursed into.
constexpr unsigned DEPTH_LIMIT = 33;
// Characters numberText may fill, sign, point and decimals included. Longer text fails the
// evaluation instead of being cut.
constexpr size_t NUMBER_TEXT_LIMIT = 96;

// Raised for a wrong operand count as well as for a wrong operand type.
const char *const OPERAND_TYPE = "Expression operand has the wrong type";
const char *const WORK_EXCEEDED = "Expression work budget exceeded";
// A string's check and copy cost about as much per four bytes as a node costs.
constexpr uint64_t TEXT_BYTES_PER_UNIT = 4;

enum class Op {
	Unknown,
	Select,
	And,
	Or,
	Not,
	Equal,
	NotEqual,
	Less,
	LessEqual,
	Greater,
	GreaterEqual,
	NumberText,
	Add,
	Subtract,
	Multiply,
	Divide,
	Remainder,
	Min,
	Max,
	Abs,
	Floor,
	Ceil,
	Round,
	Clamp,
};

// The arity is an exact count, checked before an operand is indexed.
struct OpEntry {
	const char *name;
	Op op;
	size_t arity;
};

// Row order matters, because Find returns fixed positions. Moving or inserting a row means
// changing Find's numbers and the assertion below together; a new name also needs a case in Find,
// or it is never found.
constexpr OpEntry OPS[] = {
    {"select", Op::Select, 3},   {"&&", Op::And, 2},          {"||", Op::Or, 2},
    {"!", Op::Not, 1},           {"==", Op::Equal, 2},        {"!=", Op::NotEqual, 2},
    {"<", Op::Less, 2},          {"<=", Op::LessEqual, 2},    {">", Op::Greater, 2},
    {">=", Op::GreaterEqual, 2}, {"numberText", Op::NumberText, 1}, {"+", Op::Add, 2},
    {"-", Op::Subtract, 2},      {"*", Op::Multiply, 2},      {"/", Op::Divide, 2},
    {"%", Op::Remainder, 2},     {"min", Op::Min, 2},         {"max", Op::Max, 2},
    {"abs", Op::Abs, 1},         {"floor", Op::Floor, 1},     {"ceil", Op::Ceil, 1},
    {"round", Op::Round, 1},     {"clamp", Op::Clamp, 3},
};

// Find's indices into the table.
static_assert(OPS[0].op == Op::Select && OPS[1].op == Op::And && OPS[2].op == Op::Or && OPS[3].op == Op::Not &&
              OPS[4].op == Op::Equal && OPS[5].op == Op::NotEqual && OPS[6].op == Op::Less &&
              OPS[7].op == Op::LessEqual && OPS[8].op == Op::Greater && OPS[9].op == Op::GreaterEqual &&
              OPS[10].op == Op::NumberText && OPS[11].op == Op::Add && OPS[12].op == Op::Subtract &&
              OPS[13].op == Op::Multiply && OPS[14].op == Op::Divide && OPS[15].op == Op::Remainder &&
              OPS[16].op == Op::Min && OPS[17].op == Op::Max && OPS[18].op == Op::Abs && OPS[19].op == Op::Floor &&
              OPS[20].op == Op::Ceil && OPS[21].op == Op::Round && OPS[22].op == Op::Clamp && std::size(OPS) == 23);

// By length and characters first: every operation node looks its name up on every evaluation.
const OpEntry *Find(const std::string &name) {
	// One past the last row stands for "not found"; a name that matches nothing leaves it so and
	// yields null.
	size_t index = std::size(OPS);
	switch (name.size()) {
		case 1:
			switch (name[0]) {
				case '!': index = 3; break;
				case '<': index = 6; break;
				case '>': index = 8; break;
				case '+': index = 11; break;
				case '-': index = 12; break;
				case '*': index = 13; break;
				case '/': index = 14; break;
				case '%': index = 15; break;
				default: break;
			}
			break;
		case 2:
			// The rows whose names have two characters: "<=" fails at 1, 2, 4 and 5 and matches at
			// 7.
			for (size_t i : {1, 2, 4, 5, 7, 9}) {
				if (name == OPS[i].name) {
					index = i;
				}
			}
			break;
		case 3:
			// A failed match falls back to index itself, which still holds the not-found value.
			index = name == "min" ? 16 : name == "max" ? 17 : name == "abs" ? 18 : index;
			break;
		case 4:
			index = name == "ceil" ? 20 : index;
			break;
		case 5:
			index = name == "floor" ? 19 : name == "round" ? 21 : name == "clamp" ? 22 : index;
			break;
		case 6:
			index = name == "select" ? 0 : index;
			break;
		case 10:
			index = name == "numberText" ? 10 : index;
			break;
		default:
			break;
	}
	return index < std::size(OPS) ? &OPS[index] : nullptr;
}

// A node's type number is compared with the variant's index, so the numbering must follow the
// order of StateValue's alternatives. The index is tested first, so a value of the wrong kind is
// not examined further.
bool Typed(const StateValue &value, uint64_t type) {
	return value.index() == type && ValidStateValue(value);
}

// Being noreturn, it lets callers use a pointer or iterator right after the check that raises.
[[noreturn]] void Raise(const std::string &message) {
	throw ExpressionFailure(message);
}

// Holds references and pointers, no copies, so all it is given must outlive it and stay unchanged
// during the descent: Ref may return references into those maps, the tree or the input.
struct Evaluator {
	const std::map<std::string, StateValue> &values;
	const PresentationLookup &reader;
	const StateValue *input;
	const std::map<std::string, StateValue> *overlay;
	ExpressionMeter &meter;

	// Reaching the limit exactly is allowed; one unit more raises. The units stay added after the
	// failure, so a later evaluation on the same meter fails at its first node.
	void Charge(uint64_t units) const {
		meter.used += units;
		if (meter.used > meter.limit) {
			Raise(WORK_EXCEEDED);
		}
	}

	// Before a value is checked and copied: a long string costs by its length.
	void ChargeRead(const StateValue &value) const {
		// The division rounds down: 10 bytes cost 2 units, 3 bytes none. Numbers and booleans add
		// nothing to the node's own unit.
		if (const std::string *text = std::get_if<std::string>(&value)) {
			Charge(text->size() / TEXT_BYTES_PER_UNIT);
		}
	}

	// The node's value: a stored one (the input, a literal, a state) is referred to where it lies; one
	// made here is put in scratch. Operands are only read, so copying every leaf into a value of its
	// own on the way up was most of an evaluation's time.
	const StateValue &Ref(const Expression &node, unsigned depth, StateValue &scratch) const {
		// The root is depth 0, so depths 0 to 32 pass, which makes 33 levels.
		if (depth >= DEPTH_LIMIT) {
			Raise("Expression node/depth budget exceeded");
		}
		Charge(1);
		if (node.input) {
			// Charged ahead of the check below, since that check may have to go through the whole
			// string.
			if (input != nullptr) {
				ChargeRead(*input);
			}
			// An input node must carry nothing else. The null test stands before Typed, which
			// dereferences the pointer.
			if (!node.op.empty() || !node.state.empty() || !node.presentation.empty() || !node.args.empty() ||
			    input == nullptr || !Typed(*input, node.type)) {
				Raise("Missing or invalid invocation-local input");
			}
			return *input;
		}
		// Without an operation the node is a leaf: an alias name wins over a state name, and the
		// literal is used when both are empty.
		if (node.op.empty()) {
			if (!node.presentation.empty()) {
				return Presentation(node, scratch);
			}
			if (!node.state.empty()) {
				return StateRead(node);
			}
			ChargeRead(node.literal);
			if (!Typed(node.literal, node.type)) {
				Raise("Invalid compiled expression literal");
			}
			return node.literal;
		}
		return Operation(node, depth, scratch);
	}

	// Gives the caller a value of its own. The address tells the two cases apart: a value made in
	// scratch is moved out, while a stored one belongs to the tree, a map or the input and is
	// copied.
	StateValue Node(const Expression &node, unsigned depth) const {
		StateValue scratch;
		const StateValue &value = Ref(node, depth, scratch);
		return &value == &scratch ? std::move(scratch) : value;
	}

	const StateValue &Presentation(const Expression &node, StateValue &value) const {
		std::string error;
		// The lookup writes into the caller's scratch, so the returned reference lasts as long as
		// that scratch. An empty lookup counts as an unavailable alias, and the lookup's own
		// message is preferred when it left one.
		if (!reader || !reader(node.presentation, node.component, value, error)) {
			Raise(error.empty() ? "Unavailable presentation alias '" + node.presentation + "'" : error);
		}
		// The length is known only once the lookup has run, so the charge comes after the read but
		// still before the check.
		ChargeRead(value);
		if (!Typed(value, node.type)) {
			Raise("Invalid presentation type/value for '" + node.presentation + "'");
		}
		return value;
	}

	const StateValue &StateRead(const Expression &node) const {
		const StateValue *found = nullptr;
		// An overlay entry hides the one in values: with x = 2 here and x = 1 there, x reads 2. A
		// hiding entry of the wrong type raises; there is no falling back.
		if (overlay != nullptr) {
			const auto at = overlay->find(node.state);
			if (at != overlay->end()) {
				found = &at->second;
			}
		}
		if (found == nullptr) {
			const auto at = values.find(node.state);
			if (at == values.end()) {
				Raise("Missing state variable '" + node.state + "'");
			}
			found = &at->second;
		}
		ChargeRead(*found);
		if (!Typed(*found, node.type)) {
			Raise("Invalid state type/value for '" + node.state + "'");
		}
		return *found;
	}

	// Operand i as a number or a boolean.
	template <typename T> T As(const Expression &node, size_t i, unsigned depth) const {
		// The pointer may lead into this local, so the result is returned by value. Nothing is
		// converted: the number 1 is not accepted as a boolean.
		StateValue scratch;
		const T *held = std::get_if<T>(&Ref(node.args[i], depth + 1, scratch));
		if (held == nullptr) {
			Raise(OPERAND_TYPE);
		}
		return *held;
	}

	double Number(const Expression &node, size_t i, unsigned depth) const {
		return As<double>(node, i, depth);
	}

	bool Boolean(const Expression &node, size_t i, unsigned depth) const {
		return As<bool>(node, i, depth);
	}

	// Stops overflow and NaN at the operation that made them: 1e308 * 10 raises here, before a
	// comparison or clamp could hide it.
	static StateValue Finite(double x) {
		if (!std::isfinite(x)) {
			Raise("Expression produced a non-finite number");
		}
		return x;
	}

	static bool Equal(const StateValue &a, const StateValue &b) {
		// Different kinds are unequal, not an error: 1 == "1" is false. Past this test the
		// std::get calls on b cannot throw for a number or a boolean.
		if (a.index() != b.index()) {
			return false;
		}
		if (const double *x = std::get_if<double>(&a)) {
			// Exact comparison without tolerance: 0.1 + 0.2 differs from 0.3, while 0 and -0 are
			// equal.
			return *x == std::get<double>(b);
		}
		if (const bool *x = std::get_if<bool>(&a)) {
			return *x == std::get<bool>(b);
		}
		return std::get<std::string>(a) == std::get<std::string>(b);
	}

	const StateValue &Operation(const Expression &node, unsigned depth, StateValue &scratch) const {
		// The chosen branch of a select is passed up as it lies; anything else is made here.
		if (node.op.size() == 6 && node.op == "select") {
			// Must come before the operands are indexed, as this path skips the check in Made. The
			// branch not chosen is neither evaluated nor charged, so a zero divisor in it does no
			// harm.
			Arity(node, 3);
			return Ref(node.args[Boolean(node, 0, depth) ? 1 : 2], depth + 1, scratch);
		}
		scratch = Made(node, depth);
		return scratch;
	}

	void Arity(const Expression &node, size_t arity) const {
		// Trees from the reader always have the arity; a hand-built one is refused rather than read
		// past its operands.
		if (node.args.size() != arity) {
			Raise(OPERAND_TYPE);
		}
	}

	StateValue Made(const Expression &node, unsigned depth) const {
		const OpEntry *entry = Find(node.op);
		if (entry == nullptr) {
			Raise("Unknown compiled expression operation");
		}
		// Every case below indexes its operands relying on this check.
		Arity(node, entry->arity);
		switch (entry->op) {
			case Op::Select:
				return Node(node.args[Boolean(node, 0, depth) ? 1 : 2], depth + 1);
			case Op::And:
				// The right operand is skipped when the left one decides, so its faults, type and
				// cost then go unnoticed; the same holds for || below.
				return Boolean(node, 0, depth) && Boolean(node, 1, depth);
			case Op::Or:
				return Boolean(node, 0, depth) || Boolean(node, 1, depth);
			case Op::Not:
				return !Boolean(node, 0, depth);
			case Op::Equal:
			case Op::NotEqual: {
				// Evaluation changes no state, so the right operand's stored value stays put while the
				// left one is evaluated.
				StateValue rightScratch;
				// Two scratches, because both references are in use at once; with a single one, a
				// computed left value would overwrite a computed right one.
				StateValue leftScratch;
				const StateValue &right = Ref(node.args[1], depth + 1, rightScratch);
				const StateValue &left = Ref(node.args[0], depth + 1, leftScratch);
				// One test serves both operations: for 2 != 3, Equal gives false, the operation is
				// not Op::Equal, and false == false yields true.
				return Equal(left, right) == (entry->op == Op::Equal);
			}
			case Op::Less:
			case Op::LessEqual:
			case Op::Greater:
			case Op::GreaterEqual: {
				const double a = Number(node, 0, depth);
				const double b = Number(node, 1, depth);
				switch (entry->op) {
					case Op::Less:
						return a < b;
					case Op::LessEqual:
						return a <= b;
					case Op::Greater:
						return a > b;
					default:
						return a >= b;
				}
			}
			case Op::NumberText: {
				const double x = Number(node, 0, depth);
				char buffer[NUMBER_TEXT_LIMIT];
				const std::to_chars_result written = float_chars_detail::Precise(
				    buffer, buffer + sizeof(buffer), x, float_chars_detail::Style::Fixed,
				    static_cast<int>(node.decimals));
				// Checked before the text is used; the string is then built up to written.ptr, so
				// the buffer needs no terminator.
				if (written.ec != std::errc{}) {
					Raise("Number text exceeds the supported range");
				}
				return std::string(buffer, written.ptr);
			}
			case Op::Add:
			case Op::Subtract:
			case Op::Multiply: {
				const double a = Number(node, 0, depth);
				const double b = Number(node, 1, depth);
				return Finite(entry->op == Op::Add ? a + b : entry->op == Op::Subtract ? a - b : a * b);
			}
			case Op::Divide:
			case Op::Remainder: {
				// The divisor first: a zero divisor is the fault reported whatever the dividend holds.
				const double b = Number(node, 1, depth);
				// Also catches -0, which compares equal to 0.
				if (b == 0.0) {
					Raise("Division or remainder by zero");
				}
				const double a = Number(node, 0, depth);
				// fmod takes the dividend's sign: -7 % 3 gives -1, not 2. Fractions work too: 5.5
				// % 2 gives 1.5.
				return Finite(entry->op == Op::Divide ? a / b : std::fmod(a, b));
			}
			case Op::Min:
			case Op::Max: {
				// The right operand goes first, so its failure is the one reported when both would
				// fail.
				const double b = Number(node, 1, depth);
				const double a = Number(node, 0, depth);
				// Ties keep operand 0, so min(0, -0) and min(-0, 0) differ.
				if (entry->op == Op::Min) {
					return Finite(a > b ? b : a);
				}
				return Finite(b > a ? b : a);
			}
			case Op::Abs:
				return Finite(std::fabs(Number(node, 0, depth)));
			case Op::Floor:
				return Finite(std::floor(Number(node, 0, depth)));
			case Op::Ceil:
				return Finite(std::ceil(Number(node, 0, depth)));
			case Op::Round:
				// Halves away from zero; floor(x + 0.5) would round 0.49999999999999994 up.
				return Finite(std::round(Number(node, 0, depth)));
			case Op::Clamp: {
				// Bounds come before the value, so reversed bounds are reported without evaluating
				// operand 0.
				const double lower = Number(node, 1, depth);
				const double upper = Number(node, 2, depth);
				if (lower > upper) {
					Raise("Clamp bounds are reversed");
				}
				const double value = Number(node, 0, depth);
				// With bounds 0 and 10, a value of -3 is raised to 0 and stays there; 12 passes
				// this line and is lowered to 10 by the next.
				const double raised = lower > value ? lower : value;
				return Finite(raised > upper ? upper : raised);
			}
			case Op::Unknown:
				break;
		}
		Raise("Unknown compiled expression operation");
	}
};

// Turns exceptions into a result and a message. The value is built apart and moved into out last,
// so a failure leaves out as it was.
bool Entry(const Expression &expression, const std::map<std::string, StateValue> &values,
           const PresentationLookup &reader, const StateValue *input, const std::map<std::string, StateValue> *overlay,
           StateValue &out, std::string &error, ExpressionMeter &meter) {
	error.clear();
	try {
		StateValue result = EvaluateExpression(expression, values, reader, input, overlay, meter);
		// Leaves are checked as they are read, but a computed value has so far been tested at most
		// for being finite. This is where the root's computed value meets its declared type and
		// range.
		if (!Typed(result, expression.type)) {
			error = "Expression result violates its compiled type or supported value range";
			return false;
		}
		out = std::move(result);
		return true;
	} catch (const std::exception &failure) {
		// Catches every std::exception, so a failed allocation also ends as a message here.
		error = failure.what();
		return false;
	}
}

} // namespace expression_evaluation

} // namespace

// Lets ExpressionFailure through to the caller and does not compare a computed root with its
// declared type; Entry adds both.
StateValue EvaluateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                              const PresentationLookup &reader, const StateValue *input,
                              const std::map<std::string, StateValue> *overlay, ExpressionMeter &meter) {
	const expression_evaluation::Evaluator evaluator{values, reader, input, overlay, meter};
	return evaluator.Node(expression, 0);
}

StateValue EvaluateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                              const PresentationLookup &reader, const StateValue *input,
                              const std::map<std::string, StateValue> *overlay) {
	// A fresh meter gives each call the full limit, whatever earlier calls used.
	ExpressionMeter meter;
	return EvaluateExpression(expression, values, reader, input, overlay, meter);
}

bool EvaluateStateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                             StateValue &out, std::string &error, const PresentationLookup &reader,
                             const StateValue *input, ExpressionMeter &meter) {
	return expression_evaluation::Entry(expression, values, reader, input, nullptr, out, error, meter);
}

bool EvaluateStateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                             StateValue &out, std::string &error, const PresentationLookup &reader,
                             const StateValue *input) {
	ExpressionMeter meter;
	return EvaluateStateExpression(expression, values, out, error, reader, input, meter);
}

bool EvaluateTyped(const Expression &expression, const std::map<std::string, StateValue> &values,
                   const std::map<std::string, StateValue> *overlay, StateValue &out, std::string &error) {
	// The evaluator keeps a reference to its lookup, so an empty one has to exist. With it an
	// alias node raises, as an input node does for the null input.
	static const PresentationLookup none;
	ExpressionMeter meter;
	return expression_evaluation::Entry(expression, values, none, nullptr, overlay, out, error, meter);
}

} // namespace velmor::ui
