/*
 * Parses, validates, prints, reads and writes typed presentation values, and resolves an alias
 * name to either a state variable or properties of one node. Node reads share one lookup that
 * tries the state's overrides, then its bound properties, then the motion's values. A write first
 * reads the alias to learn its current type, then sorts the covered properties by owner: bound
 * ones go to the state, the rest to the motion. Parsing and reading build a local value and
 * validate it before assigning the caller's output.
 */
#include "ui/retained/state/Presentation.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/retained/FloatChars.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/Motion.h"
#include "ui/retained/state/PresentationAliasKey.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

namespace {

// Named apart: the state sources build as one unit.
namespace presentation_values {

const char *const NUMBER = "Expected a finite presentation number within +/-1e12";
const char *const COMMA = "Expected a comma between presentation components";
const char *const TRAILING = "Unexpected trailing presentation value data";
const char *const INVALID = "Invalid presentation value";
const char *const UNKNOWN_TYPE = "Unknown presentation value type";
const char *const UNAVAILABLE_TARGET = "Unavailable presentation target";
const char *const TYPE_RANGE = "Invalid presentation value type/range";
const char *const UNAVAILABLE_PROPERTY = "Unavailable presentation property";

constexpr double VALUE_LIMIT = 1e12;

// Tests a fixed set, the space and the codes from tab to carriage return, so the answer does not
// follow the process locale as std::isspace would.
bool Space(char c) {
	return c == ' ' || (c >= 9 && c <= 13);
}

// One component's token: an optional single "+", then a whole finite number within the limit.
bool Component(std::string_view token, double &out) {
	if (token.empty()) {
		return false;
	}
	// The plus is removed before parsing, and a second sign after it is refused here: "+5" reads
	// as 5, while "+", "++5" and "+-5" fail.
	if (token[0] == '+') {
		if (token.size() == 1 || token[1] == '+' || token[1] == '-') {
			return false;
		}
		token.remove_prefix(1);
	}
	double x = 0.0;
	const char *end = token.data() + token.size();
	const auto [next, problem] = float_chars_detail::Parse(token.data(), end, x, std::chars_format::general);
	// The number must use up the whole token, so "12px" fails although it starts with digits. The
	// limit is inclusive: 1e12 passes.
	if (problem != std::errc() || next != end || !std::isfinite(x) || std::fabs(x) > VALUE_LIMIT) {
		return false;
	}
	out = x;
	return true;
}

// The components of the trimmed text in [at, end): count of them in the separator mode.
const char *Components(const char *at, const char *end, uint32_t count, double *out) {
	// The separator mode is settled once for the whole text. One comma anywhere makes commas
	// compulsory, so "1 2,3" read as three components fails after the 1 with the comma error.
	const bool commas = std::string_view(at, static_cast<size_t>(end - at)).find(',') != std::string_view::npos;
	for (uint32_t i = 0; i < count; i++) {
		// A token stops at a comma or a space. In "1,,2" the second token is therefore empty, and
		// Component refuses it.
		const char *start = at;
		while (at != end && !Space(*at) && *at != ',') {
			at++;
		}
		if (!Component(std::string_view(start, static_cast<size_t>(at - start)), out[i])) {
			return NUMBER;
		}
		while (at != end && Space(*at)) {
			at++;
		}
		const bool last = i + 1 == count;
		// Running out of text succeeds only after the last component. Read as three components,
		// "1,2" ends here with the comma error and "1 2" with the number error.
		if (at == end) {
			return last ? nullptr : commas ? COMMA : NUMBER;
		}
		if (last) {
			return TRAILING;
		}
		if (commas) {
			if (*at != ',') {
				return COMMA;
			}
			at++;
			while (at != end && Space(*at)) {
				at++;
			}
			if (at == end) {
				return NUMBER;
			}
		}
	}
	return nullptr;
}

// The index is also the component index of a "rect" value: 0 is left, 1 top, 2 width, 3 height.
// ReadAlias and the write both depend on this order, so changing it would swap sides for callers.
const char *const SIDES[] = {"left", "top", "width", "height"};

// The node properties an alias covers, in write order.
std::vector<std::string> AliasProperties(const PresentationAlias &alias) {
	if (alias.property == "rect") {
		return {SIDES[0], SIDES[1], SIDES[2], SIDES[3]};
	}
	if (alias.property == "visible") {
		return {"display"};
	}
	if (alias.property == "noevents") {
		return {"pointer-events"};
	}
	// The list has at least one entry in every case, which ReadAlias relies on when it takes the
	// front.
	return {alias.property};
}

// What the view presents on a property now: the state's (a write over it or its binding's value),
// else the motion's animated value, else the document's own; none for a property the document does
// not declare.
std::optional<Value> Property(const State &state, const Motion &motion, const PropertyKey &key) {
	const auto &overrides = state.presentation.Read().overrides;
	const auto overridden = overrides.find(key);
	if (overridden != overrides.end()) {
		return overridden->second.value;
	}
	const auto &bound = state.properties.Read();
	const auto found = bound.find(key);
	if (found != bound.end()) {
		return found->second;
	}
	// Kept in a local because the iterator refers to it until the value has been returned.
	const MotionValues values = motion.Values();
	const MotionValues::const_iterator produced = values.find(key);
	if (produced == values.end()) {
		return std::nullopt;
	}
	return *produced;
}

const PresentationAlias *FindAlias(const DocumentModel &model, const std::string &name) {
	const std::string key = PresentationAliasKey(name);
	if (key.empty()) {
		return nullptr;
	}
	const auto found = model.aliases.find(key);
	return found != model.aliases.end() ? &found->second : nullptr;
}

// Fills a local value and moves it to out after the final check, so a failed read leaves out as it
// was. The type comes from the alias and from the kind of the property presented now, not from the
// caller.
bool ReadAlias(const PresentationAlias &alias, const State &state, const Motion &motion, PresentationValue &out) {
	PresentationValue value;
	if (!alias.variable.empty()) {
		const auto &cells = state.presentation.Read().cells;
		const auto cell = cells.find(alias.variable);
		if (cell == cells.end()) {
			return false;
		}
		value = cell->second.value;
	} else if (alias.property == "rect") {
		value.type = PresentationType::Vector4;
		for (int i = 0; i < 4; i++) {
			const std::optional<Value> side = Property(state, motion, PropertyKey(alias.node, SIDES[i]));
			// The vector carries no unit, so each side must already be a length in dp. One missing
			// side, or one in another unit, makes the whole rectangle unavailable.
			if (!side || side->kind != ValueType::Length || side->unit != "dp") {
				return false;
			}
			value.components[i] = side->components[0];
		}
	} else {
		const std::optional<Value> property =
		    Property(state, motion, PropertyKey(alias.node, AliasProperties(alias).front()));
		if (!property) {
			return false;
		}
		if (alias.property == "visible" || alias.property == "noevents") {
			value.type = PresentationType::Boolean;
			// Both flags test for the text "none" but with opposite sense: display "none" gives
			// visible 0, pointer-events "none" gives noevents 1. Any other display text counts as
			// visible.
			const bool none = property->text == "none";
			value.components[0] = (alias.property == "visible" ? !none : none) ? 1.0 : 0.0;
		} else {
			switch (property->kind) {
			case ValueType::Number:
			case ValueType::Length:
				value.type = PresentationType::Number;
				value.components[0] = property->components[0];
				break;
			// A colour becomes a Vector4, the same type a rectangle has, so the type alone does
			// not tell a caller which of the two it holds.
			case ValueType::Colour:
				value.type = PresentationType::Vector4;
				for (int i = 0; i < 4; i++) {
					value.components[i] = property->components[i];
				}
				break;
			case ValueType::Keyword:
			case ValueType::Font:
			case ValueType::Text:
			case ValueType::Image:
				value.type = PresentationType::String;
				value.text = property->text;
				break;
			default:
				return false;
			}
		}
	}
	if (!ValidPresentationValue(value)) {
		return false;
	}
	out = std::move(value);
	return true;
}

} // namespace presentation_values

} // namespace

uint32_t PresentationComponents(PresentationType type) {
	// Indexed by the numeric value of PresentationType, so the table has to follow the
	// enumeration's order. A new type also needs the bounds here, in ValidPresentationValue and in
	// ParsePresentationValue raised.
	static const uint32_t COUNTS[] = {1, 1, 0, 2, 3, 4};
	const uint32_t index = static_cast<uint32_t>(type);
	return index < 6 ? COUNTS[index] : 0;
}

bool ValidPresentationValue(const PresentationValue &value) {
	const uint32_t type = static_cast<uint32_t>(value.type);
	if (type > 5) {
		return false;
	}
	if (value.type == PresentationType::String) {
		if (!ValidStateValue(StateValue(value.text))) {
			return false;
		}
	} else if (!value.text.empty()) {
		return false;
	}
	const uint32_t count = PresentationComponents(value.type);
	for (uint32_t i = 0; i < 4; i++) {
		const double c = value.components[i];
		// All four slots are checked, not just those in use. A Vector2 of 1, 2, 0, 0 passes, while
		// 1, 2, 3, 0 fails on the third; a string has a count of 0 and so needs four zeros.
		if (!std::isfinite(c) || std::fabs(c) > presentation_values::VALUE_LIMIT || (i >= count && c != 0.0)) {
			return false;
		}
	}
	return value.type != PresentationType::Boolean || value.components[0] == 0.0 || value.components[0] == 1.0;
}

bool ParsePresentationValue(PresentationType type, const std::string &text, PresentationValue &out,
                            std::string &error) {
	using namespace presentation_values;
	if (static_cast<uint32_t>(type) > 5) {
		error = UNKNOWN_TYPE;
		return false;
	}
	PresentationValue value;
	value.type = type;
	// A string skips the trimming below, so its leading and trailing spaces survive.
	if (type == PresentationType::String) {
		value.text = text;
	} else {
		const char *at = text.data();
		const char *end = text.data() + text.size();
		while (at != end && Space(*at)) {
			at++;
		}
		while (end != at && Space(end[-1])) {
			end--;
		}
		const std::string_view trimmed(at, static_cast<size_t>(end - at));
		if (trimmed.empty()) {
			error = NUMBER;
			return false;
		}
		// The words match in lower case only. Other text is read as a number, so "1" and "0" work
		// too, while "2" parses and is then turned down by ValidPresentationValue.
		if (type == PresentationType::Boolean && (trimmed == "true" || trimmed == "false")) {
			value.components[0] = trimmed == "true" ? 1.0 : 0.0;
		} else if (const char *problem = Components(at, end, PresentationComponents(type), value.components)) {
			error = problem;
			return false;
		}
	}
	// For a string this is the first check of the text; for numbers it repeats the limits and adds
	// the boolean's 0 or 1 rule.
	if (!ValidPresentationValue(value)) {
		error = INVALID;
		return false;
	}
	// A flag is 1 or 0, never a negative zero that would print as "0" and read back with another sign.
	if (type == PresentationType::Boolean) {
		value.components[0] = value.components[0] != 0.0 ? 1.0 : 0.0;
	}
	out = std::move(value);
	error.clear();
	return true;
}

std::string FormatPresentationValue(const PresentationValue &value) {
	if (!ValidPresentationValue(value)) {
		return std::string();
	}
	if (value.type == PresentationType::String) {
		return value.text;
	}
	if (value.type == PresentationType::Boolean) {
		return value.components[0] != 0.0 ? "1" : "0";
	}
	std::string text;
	const uint32_t count = PresentationComponents(value.type);
	for (uint32_t i = 0; i < count; i++) {
		// 17 significant digits of a value within 1e12 fit in well under 32 bytes.
		char buffer[40];
		// Seventeen significant digits are enough to tell any two doubles apart. The text is
		// appended up to result.ptr, so the buffer needs no terminator.
		const auto result = float_chars_detail::Precise(buffer, buffer + sizeof(buffer), value.components[i],
		                                                float_chars_detail::Style::General, 17);
		if (i != 0) {
			text += ' ';
		}
		text.append(buffer, result.ptr);
	}
	return text;
}

bool ReadPresentationAlias(const DocumentModel &model, const State &state, const Motion &motion,
                           const std::string &name, PresentationValue &out) {
	const PresentationAlias *alias = presentation_values::FindAlias(model, name);
	return alias != nullptr && presentation_values::ReadAlias(*alias, state, motion, out);
}

bool WritePresentationAlias(const DocumentModel &model, State &state, Motion &motion, const std::string &name,
                            const PresentationValue &value, bool overrideExpression, std::string &error) {
	using namespace presentation_values;
	error.clear();
	const PresentationAlias *alias = FindAlias(model, name);
	if (alias == nullptr) {
		error = "Unknown presentation alias '" + name + "'";
		return false;
	}
	PresentationValue current;
	// The current value supplies the type that the new one must match. An alias that cannot be
	// read now therefore cannot be written either.
	if (!ReadAlias(*alias, state, motion, current)) {
		error = UNAVAILABLE_TARGET;
		return false;
	}
	// Types are compared exactly, with no conversion: a Number of 1 is refused for a Boolean
	// alias.
	if (value.type != current.type || !ValidPresentationValue(value)) {
		error = TYPE_RANGE;
		return false;
	}
	if (!alias->variable.empty()) {
		return state.WritePresentationVariable(alias->variable, value, overrideExpression, error);
	}
	PropertyOverrides stateWrites;
	MotionValueMap motionWrites;
	const std::vector<std::string> covered = AliasProperties(*alias);
	const auto &bound = state.properties.Read();
	for (size_t i = 0; i < covered.size(); i++) {
		const PropertyKey key(alias->node, covered[i]);
		// The write starts from the presented value and replaces only its components or text, so
		// the kind and unit carry over. A side presented as 10 dp and written with 25 becomes 25
		// dp.
		std::optional<Value> property = Property(state, motion, key);
		if (!property) {
			error = UNAVAILABLE_PROPERTY;
			return false;
		}
		if (alias->property == "rect") {
			property->components[0] = value.components[i];
		} else if (alias->property == "visible") {
			// Showing the node uses the alias's own display keyword, since the text presented now
			// may be "none" and would not say what to go back to.
			property->text = value.components[0] == 0.0 ? "none" : alias->shown;
		} else if (alias->property == "noevents") {
			property->text = value.components[0] != 0.0 ? "none" : "auto";
		} else if (value.type == PresentationType::String) {
			property->text = value.text;
		} else if (value.type == PresentationType::Vector4) {
			for (int c = 0; c < 4; c++) {
				property->components[c] = value.components[c];
			}
		} else {
			property->components[0] = value.components[0];
		}
		// A binding owns a bound property: the write goes over its expression in the state.
		if (bound.count(key) != 0) {
			stateWrites.emplace(key, std::move(*property));
		} else {
			motionWrites.emplace(key, std::move(*property));
		}
	}
	// Written in place where one check covers the write: a copy of the state or the motion would
	// clone what it holds on every write, and an event of many writes would grow with the square of
	// their count. OverrideProperties and WriteValues each check every value before they write any,
	// so a refusal leaves what they were given as it was.
	if (motionWrites.empty()) {
		return state.OverrideProperties(stateWrites, overrideExpression, error);
	}
	// Both kinds at once (a rectangle with some sides bound): the state's part goes on a copy, kept
	// only once the motion has taken its part.
	std::optional<State> copy;
	// The steps below work through target, which is the caller's state when no side is bound and
	// the copy otherwise.
	State *target = &state;
	if (!stateWrites.empty()) {
		copy.emplace(state);
		target = &*copy;
		if (!copy->OverrideProperties(stateWrites, overrideExpression, error)) {
			return false;
		}
	}
	// This is the last step that can fail. It comes before the caller's state is touched, so a
	// refusal here only discards the copy.
	if (!motion.WriteValues(motionWrites, error)) {
		return false;
	}
	// An override of an unbound property (restored from an older snapshot) would hide the motion's
	// value: the write replaces it.
	const auto &held = target->presentation.Read().overrides;
	// The overrides are searched through Read first, and Write is called only when there is
	// something to erase.
	bool stale = false;
	for (const auto &[key, written] : motionWrites) {
		stale = stale || held.count(key) != 0;
	}
	if (stale) {
		auto &overrides = target->presentation.Write().overrides;
		for (const auto &[key, written] : motionWrites) {
			if (overrides.erase(key) != 0) {
				// Each key whose override is dropped is reported, because its presented value now
				// comes from the motion instead.
				target->NoteChanged(key);
			}
		}
		// The revision moves once for the whole group, however many overrides were erased.
		target->revision++;
	}
	// With the motion already written, nothing after this point may fail, or the two would
	// disagree.
	if (copy) {
		state = std::move(*copy);
	}
	return true;
}

PresentationLookup MakePresentationLookup(const DocumentModel &model, const State &state, const Motion &motion) {
	// The three arguments are captured by reference, so each call sees the values of that moment
	// rather than those at creation.
	return [&model, &state, &motion](const std::string &name, int32_t component, StateValue &out,
	                                 std::string &error) {
		PresentationValue value;
		if (!ReadPresentationAlias(model, state, motion, name, value)) {
			error = "Unavailable presentation alias '" + name + "'";
			return false;
		}
		const uint32_t count = PresentationComponents(value.type);
		const bool vector = value.type == PresentationType::Vector2 || value.type == PresentationType::Vector3 ||
		                    value.type == PresentationType::Vector4;
		// The sign is tested before the cast, so a negative index cannot turn into a large
		// unsigned one. For a Vector2, components 0 and 1 are accepted and 2 is an error.
		if (vector && component >= 0 && static_cast<uint32_t>(component) < count) {
			out = value.components[component];
			return true;
		}
		// Values without components are asked for with -1. Index 0 on a Number is an error, as is
		// -1 on a vector.
		if (!vector && component == -1) {
			if (value.type == PresentationType::Number) {
				out = value.components[0];
			} else if (value.type == PresentationType::Boolean) {
				// The comparison hands over a bool, so an expression receives a flag and not the
				// number 1 or 0.
				out = value.components[0] != 0.0;
			} else {
				out = value.text;
			}
			return true;
		}
		error = "Invalid presentation component for '" + name + "'";
		return false;
	};
}

std::set<PropertyKey> PresentationOverrideKeys(const DocumentModel &model) {
	std::set<PropertyKey> keys;
	for (const auto &[name, alias] : model.aliases) {
		const Node *node = alias.variable.empty() ? model.FindNode(alias.node) : nullptr;
		if (node == nullptr) {
			continue;
		}
		for (const std::string &property : presentation_values::AliasProperties(alias)) {
			// The three special aliases give their keys even when the node does not declare the
			// property; any other alias needs it declared. Aliases that cover the same property
			// merge in the set.
			if (alias.property == "rect" || alias.property == "visible" || alias.property == "noevents" ||
			    node->properties.count(property) != 0) {
				keys.emplace(node->id, property);
			}
		}
	}
	return keys;
}

} // namespace velmor::ui
