/*
 * Turns a JSON value into a typed expression tree and refuses anything whose types do not fit.
 * ReadExpression tells the kinds apart by shape: a plain literal, an input, state or presentation
 * reference, or an operation, whose operands it reads by calling itself. Operands are finished
 * before their parent, so the parent's type follows from theirs. The node count is shared by all
 * expressions read by one validator, while depth is counted from each root. State and aliases must
 * be in the model first, since references take their types from there.
 */
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

// Named apart: the reader's sources build as one unit.
namespace expression_reader {

const char *const BUDGET = "Expression node/depth budget exceeded";
const char *const LITERAL = "Invalid expression literal";
const char *const INPUT = "Invocation input requires a typed action declaration and input 'value'";
const char *const PRESENTATION_PLACE = "Presentation references are allowed only in actions and events";
const char *const PRESENTATION_NAME = "Expected a presentation alias name";
const char *const PRESENTATION_ALIAS = "Unknown or unsupported presentation alias";
const char *const SCALAR_COMPONENT = "Scalar presentation reads cannot select a component";
const char *const VECTOR_COMPONENT = "Vector presentation reads require an in-range component index";
const char *const OPERATION = "Expected an expression operation";
const char *const UNKNOWN_OPERATION = "Unknown expression operation";
const char *const ARITY = "Incorrect expression arity";
const char *const SELECT = "Select requires a boolean condition and matching branches";
const char *const EQUALITY = "Equality operands must have the same type";
const char *const LOGICAL = "Logical operators require boolean operands";
const char *const NUMERIC = "Operation requires numeric operands";
const char *const DECIMALS = "Number text supports 0..6 decimal places";

// Depths 0 to 32 are accepted, so a leaf may sit below 32 nested operations.
constexpr unsigned DEPTH_LIMIT = 33;
constexpr double LITERAL_LIMIT = 1e12;
constexpr double DECIMALS_LIMIT = 6.0;

// Maps each operation to its exact operand count. The transparent comparator lets find take a
// string_view without building a string. A new operation also needs a typing rule at the end of
// ReadExpression, or it falls into the numeric case.
const std::map<std::string, size_t, std::less<>> &Arities() {
	static const std::map<std::string, size_t, std::less<>> arities = {
	    {"+", 2},     {"-", 2},     {"*", 2},     {"/", 2},          {"%", 2},     {"min", 2},  {"max", 2},
	    {"abs", 1},   {"floor", 1}, {"ceil", 1},  {"round", 1},      {"clamp", 3}, {"<", 2},    {"<=", 2},
	    {">", 2},     {">=", 2},    {"==", 2},    {"!=", 2},         {"&&", 2},    {"||", 2},   {"!", 1},
	    {"select", 3}, {"numberText", 1},
	};
	return arities;
}

// A JSON number holding an integral value in 0..limit - 1 (so 3.0 is 3, 1.5 none).
bool IndexBelow(const Json::Value &value, double limit) {
	if (!JsonNumber(value)) {
		return false;
	}
	const double x = value.asDouble();
	// The range test also makes the callers' casts to an integer well defined. With a limit of 3,
	// 2 passes and 3 does not.
	return std::isfinite(x) && x >= 0.0 && x < limit && std::floor(x) == x;
}

} // namespace expression_reader

} // namespace

Expression Validator::ReadExpression(const Json::Value &value, const std::string &pointer, unsigned depth,
                                     bool presentationAllowed, std::optional<uint64_t> inputType) {
	using namespace expression_reader;
	// 1. The depth test first, so a refused level is not counted.
	if (depth >= DEPTH_LIMIT || ++expressionCount > EXPRESSION_NODE_BUDGET) {
		Fail(value, pointer, BUDGET);
	}
	Expression node;
	// 2 to 5.
	if (JsonNumber(value) || value.isBool() || value.isString()) {
		if (JsonNumber(value)) {
			node.literal = Numeric(value, pointer, -LITERAL_LIMIT, LITERAL_LIMIT);
		} else if (value.isBool()) {
			node.literal = value.asBool();
		} else {
			node.literal = std::string(StringView(value));
		}
		// The alternative held is the type: 2.5 gives 0, true gives 1 and a string gives 2.
		node.type = node.literal.index();
		if (!ValidStateValue(node.literal)) {
			Fail(value, pointer, LITERAL);
		}
		return node;
	}
	// 6.
	if (const Json::Value *input = FindMember(value, "input")) {
		// The first reference member found fixes the kind, and the field list then refuses members
		// of another kind. An object with both "input" and "op" therefore fails instead of being
		// read one way or the other.
		Fields(value, pointer, {"input", "extensions"});
		if (!inputType.has_value() || !input->isString() || StringView(*input) != "value") {
			Fail(value, pointer, INPUT);
		}
		node.input = true;
		node.type = *inputType;
		return node;
	}
	// 7.
	if (const Json::Value *state = FindMember(value, "state")) {
		Fields(value, pointer, {"state", "extensions"});
		node.state = Id(*state, pointer, "/state");
		const auto declared = model.state.find(node.state);
		if (declared == model.state.end()) {
			Fail(value, pointer, "Unknown state reference '" + node.state + "'");
		}
		// Taken from the state's initial value, so the state must be declared before any
		// expression that reads it.
		node.type = declared->second.initial.index();
		return node;
	}
	// 8.
	if (const Json::Value *presentation = FindMember(value, "presentation")) {
		Fields(value, pointer, {"presentation", "component", "extensions"});
		if (!presentationAllowed) {
			Fail(value, pointer, PRESENTATION_PLACE);
		}
		if (!presentation->isString()) {
			Fail(*presentation, pointer + "/presentation", PRESENTATION_NAME);
		}
		node.presentation = std::string(StringView(*presentation));
		const std::optional<uint32_t> type = PresentationAliasType(model, node.presentation);
		if (!type.has_value() || *type > 5) {
			Fail(*presentation, pointer + "/presentation", PRESENTATION_ALIAS);
		}
		const Json::Value *component = FindMember(value, "component");
		// Types 0 to 2 are single values and use the same numbers as expression types, so the
		// number carries over as it is.
		if (*type <= 2) {
			if (component != nullptr) {
				Fail(*component, pointer + "/component", SCALAR_COMPONENT);
			}
			node.type = *type;
			return node;
		}
		// Types 3, 4 and 5 are vectors of two, three and four numbers.
		const double count = static_cast<double>(*type) - 1.0;
		// A type 5 alias has a count of 4, so components 0 to 3 are accepted. Leaving the index
		// out is an error, as a vector as a whole has no expression type.
		if (component == nullptr || !IndexBelow(*component, count)) {
			Fail(component != nullptr ? *component : value, pointer + "/component", VECTOR_COMPONENT);
		}
		node.component = static_cast<int32_t>(component->asDouble());
		node.type = 0;
		return node;
	}
	// 9.
	Fields(value, pointer, {"op", "args", "decimals", "extensions"});
	const Json::Value *op = FindMember(value, "op");
	if (op == nullptr || !op->isString()) {
		Fail(op != nullptr ? *op : value, pointer + "/op", OPERATION);
	}
	const std::string_view name = StringView(*op);
	const auto &arities = Arities();
	const auto arity = arities.find(name);
	if (arity == arities.end()) {
		Fail(*op, pointer + "/op", UNKNOWN_OPERATION);
	}
	node.op = arity->first;
	const Json::Value *args = FindMember(value, "args");
	// The typing rules below index args[0] to args[2] without looking at the size; this exact
	// count is what allows it.
	if (args == nullptr || !args->isArray() || args->size() != arity->second) {
		Fail(args != nullptr ? *args : value, pointer + "/args", ARITY);
	}
	node.args.reserve(arity->second);
	for (Json::ArrayIndex i = 0; i < args->size(); i++) {
		node.args.push_back(
		    ReadExpression((*args)[i], pointer + "/args/" + std::to_string(i), depth + 1, presentationAllowed, inputType));
	}
	// Takes the wanted type first and the starting index second: all(1, 0) asks whether each
	// operand is boolean.
	const auto all = [&](uint64_t type, size_t from) {
		for (size_t i = from; i < node.args.size(); i++) {
			if (node.args[i].type != type) {
				return false;
			}
		}
		return true;
	};
	if (name == "select") {
		// Matching branches give the node one fixed type whichever is chosen: two strings make it
		// 2, a number and a string are refused.
		if (node.args[0].type != 1 || node.args[1].type != node.args[2].type) {
			Fail(value, pointer, SELECT);
		}
		node.type = node.args[1].type;
	} else if (name == "==" || name == "!=") {
		// Any type may be compared as long as both sides share it, strings included; the result is
		// boolean.
		if (node.args[0].type != node.args[1].type) {
			Fail(value, pointer, EQUALITY);
		}
		node.type = 1;
	} else if (name == "&&" || name == "||" || name == "!") {
		if (!all(1, 0)) {
			Fail(value, pointer, LOGICAL);
		}
		node.type = 1;
	} else {
		if (!all(0, 0)) {
			Fail(value, pointer, NUMERIC);
		}
		// All operands are numbers here, but the result may differ: "numberText" gives a string
		// (2), the four orderings a boolean (1) and the arithmetic a number (0).
		node.type = name == "numberText" ? 2 : name == "<" || name == "<=" || name == ">" || name == ">=" ? 1 : 0;
	}
	if (const Json::Value *decimals = FindMember(value, "decimals")) {
		// The limit passed is 7, so 6 is the largest count accepted. Any other operation refuses
		// the member, and without it decimals stays 0.
		if (name != "numberText" || !IndexBelow(*decimals, DECIMALS_LIMIT + 1.0)) {
			Fail(*decimals, pointer + "/decimals", DECIMALS);
		}
		node.decimals = static_cast<uint32_t>(decimals->asDouble());
	}
	return node;
}

} // namespace velmor::ui::detail
