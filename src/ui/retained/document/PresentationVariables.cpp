// The document's "presentationVariables" section: typed values that belong to the page's
// presentation (a highlight colour, a panel rectangle, a shown flag), each with its initial value
// and the expressions over state that may derive it.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "ui/retained/document/ValidatorLocal.h"
#include "ui/retained/state/Evaluate.h"

namespace velmor::ui {

PresentationVariable::~PresentationVariable() = default;

namespace detail {

namespace {

// Named apart: the document sources build as one unit.
namespace presentation_variables {

const char *const VARIABLE_COUNT = "Expected at most 4096 presentation variables";
const char *const VARIABLE_ID = "Invalid presentation variable ID";
const char *const VARIABLE_TYPE = "Expected a presentation variable type";
const char *const VARIABLE_TYPE_NAME = "Unknown presentation variable type";
const char *const VARIABLE_BOOLEAN = "Expected a presentation boolean";
const char *const VARIABLE_STRING = "Expected a presentation string";
const char *const INITIAL_COUNT = "Presentation vector initial value has the wrong component count";
const char *const INITIAL_INVALID = "Invalid presentation initial value";
const char *const VALUE_COUNT = "Presentation vector expression has the wrong component count";
const char *const VALUE_TYPE = "Expression type does not match its presentation variable";
const char *const VALUE_RESULT = "Invalid initial presentation expression result";

constexpr Json::ArrayIndex VARIABLE_LIMIT = 4096;
constexpr double VARIABLE_NUMBER_LIMIT = 1e12;

// The document's type names in the enumeration's order.
constexpr std::array<std::string_view, 6> TYPE_NAMES = {"number", "boolean", "string", "vector2", "vector3", "vector4"};

} // namespace presentation_variables

} // namespace

// Builds one variable at a time and adds it to the model only once its type, initial value and
// expressions have all passed. The checks rely on Fail not returning: the type pointer, for one,
// is dereferenced right after its null check. model.state must be filled before the call, since
// the initial state is copied from it.
void Validator::ReadPresentationVariables(const Json::Value &document) {
	using namespace presentation_variables;
	const Json::Value *section = FindMember(document, "presentationVariables");
	if (section == nullptr) {
		return;
	}
	// Counted before the first member is read; exactly 4096 is still accepted.
	if (!section->isObject() || section->size() > VARIABLE_LIMIT) {
		Fail(*section, "/presentationVariables", VARIABLE_COUNT);
	}
	// The expressions are checked against the declared initial state, built once for the section.
	std::map<std::string, StateValue> initialState;
	for (const auto &[name, declaration] : model.state) {
		initialState.emplace(name, declaration.initial);
	}
	// No presentation value is supplied to the evaluations, so a result here cannot depend on
	// which variables were read earlier.
	const PresentationLookup noLookup;
	for (Json::Value::const_iterator member = section->begin(); member != section->end(); ++member) {
		const std::string name(MemberName(member));
		const std::string at = "/presentationVariables/" + PointerPart(name);
		const Json::Value &declared = *member;
		if (!Identifier(name)) {
			Fail(declared, at, VARIABLE_ID);
		}
		Fields(declared, at, {"type", "initial", "value", "extensions"});
		const Json::Value *type = FindMember(declared, "type");
		if (type == nullptr || !type->isString()) {
			Fail(type != nullptr ? *type : declared, at + "/type", VARIABLE_TYPE);
		}
		const std::string_view typeName = StringView(*type);
		size_t typeIndex = 0;
		// The position found doubles as the enumeration value: "vector2" stops at 3, "vector4" at
		// 5. Reaching 6 means no name matched.
		while (typeIndex < TYPE_NAMES.size() && TYPE_NAMES[typeIndex] != typeName) {
			typeIndex++;
		}
		if (typeIndex == TYPE_NAMES.size()) {
			Fail(*type, at + "/type", VARIABLE_TYPE_NAME);
		}
		PresentationVariable variable;
		variable.initial.type = static_cast<PresentationType>(typeIndex);
		const uint32_t count = PresentationComponents(variable.initial.type);
		// Holds only while the vector types come last in the enumeration: 3 to 5 are vectors, 0 to
		// 2 are not.
		const bool vector = typeIndex >= static_cast<size_t>(PresentationType::Vector2);
		const Json::Value *initialMember = FindMember(declared, "initial");
		// Null stands in for a missing initial, so the cases below need no pointer check: it is
		// neither boolean nor string, and its size of 0 matches no vector.
		const Json::Value &initial = initialMember != nullptr ? *initialMember : Json::Value::nullSingleton();
		// A missing value is located at the declaration that lacks it.
		const Json::Value &initialAt = initialMember != nullptr ? *initialMember : declared;
		switch (variable.initial.type) {
		case PresentationType::Number:
			variable.initial.components[0] =
			    Numeric(initialMember != nullptr ? initial : declared, at + "/initial", -VARIABLE_NUMBER_LIMIT,
			            VARIABLE_NUMBER_LIMIT);
			break;
		case PresentationType::Boolean:
			if (!initial.isBool()) {
				Fail(initialAt, at + "/initial", VARIABLE_BOOLEAN);
			}
			// A boolean is kept as 1.0 or 0.0 in the first component, the same form its expression
			// result takes below.
			variable.initial.components[0] = initial.asBool() ? 1.0 : 0.0;
			break;
		case PresentationType::String:
			if (!initial.isString()) {
				Fail(initialAt, at + "/initial", VARIABLE_STRING);
			}
			variable.initial.text = StringView(initial);
			break;
		default:
			if (!initial.isArray() || initial.size() != count) {
				Fail(initialAt, at + "/initial", INITIAL_COUNT);
			}
			for (Json::ArrayIndex i = 0; i < count; i++) {
				variable.initial.components[i] = Numeric(initial[i], at + "/initial/" + std::to_string(i),
				                                         -VARIABLE_NUMBER_LIMIT, VARIABLE_NUMBER_LIMIT);
			}
			break;
		}
		// For a string this is the first look at its content; so far only its JSON type was
		// checked.
		if (!ValidPresentationValue(variable.initial)) {
			Fail(initialAt, at + "/initial", INITIAL_INVALID);
		}
		if (const Json::Value *value = FindMember(declared, "value")) {
			// A vector needs an array with one expression per component, so a vector3 with two
			// elements is refused. For the other types the whole member is a single expression.
			if (vector && (!value->isArray() || value->size() != count)) {
				Fail(*value, at + "/value", VALUE_COUNT);
			}
			// Expression type codes: 0 is a number, 1 a boolean, 2 a string. A vector wants 0 from
			// each element, since each yields one component.
			const uint64_t wanted = variable.initial.type == PresentationType::Boolean  ? 1
			                        : variable.initial.type == PresentationType::String ? 2
			                                                                             : 0;
			// Gathers the results only so that they can be checked together; the model keeps the
			// expressions, not this value.
			PresentationValue derived;
			derived.type = variable.initial.type;
			const uint32_t expressions = vector ? count : 1;
			for (uint32_t i = 0; i < expressions; i++) {
				const Json::Value &element = vector ? (*value)[i] : *value;
				const std::string path = vector ? at + "/value/" + std::to_string(i) : at + "/value";
				Expression expression = ReadExpression(element, path, 0, false, std::nullopt);
				if (expression.type != wanted) {
					Fail(element, path, VALUE_TYPE);
				}
				StateValue result;
				std::string error;
				// An expression that reads well can still fail on the initial values; the document
				// is then refused with the evaluator's message.
				if (!EvaluateStateExpression(expression, initialState, result, error, noLookup, nullptr)) {
					Fail(element, path, error);
				}
				// Vector elements were held to type 0 above, so a boolean or string result can
				// only come from the single pass of a scalar.
				if (const double *number = std::get_if<double>(&result)) {
					derived.components[i] = *number;
				} else if (const bool *flag = std::get_if<bool>(&result)) {
					derived.components[0] = *flag ? 1.0 : 0.0;
				} else {
					derived.text = std::get<std::string>(result);
				}
				// Moved only now, because the evaluation above still needs the expression intact.
				variable.value.push_back(std::move(expression));
			}
			if (!ValidPresentationValue(derived)) {
				Fail(*value, at + "/value", VALUE_RESULT);
			}
		}
		model.presentationVariables.emplace(name, std::move(variable));
	}
}

} // namespace detail

} // namespace velmor::ui
