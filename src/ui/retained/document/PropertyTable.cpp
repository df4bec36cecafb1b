/*
 * Decides which property names a node may carry and which values each accepts, and works out the
 * value type behind a presentation alias. ValidProperty first applies the checks common to all
 * values, then hands over to the one table or rule that knows the name; a name known to none is
 * refused. PresentationAliasType runs stored node properties through the same check before it
 * reports a type. The tables are built on first use and only read afterwards, so the functions
 * share no changing state.
 */
#include "ui/retained/document/PropertyTable.h"

#include <cmath>
#include <set>
#include <string_view>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace velmor::ui {

namespace {

// Bounds the magnitude, so both -1000000 and 1000000 are still accepted.
constexpr double COMPONENT_LIMIT = 1000000.0;
constexpr size_t FONT_LIMIT = 128;

// A name belongs in just one of the tables: ValidProperty asks lengths, colours and keywords in
// that order and the first match decides. Being listed here only makes a name a length;
// ValidLength holds the limits on sign, unit and "auto".
const std::set<std::string, std::less<>> &LengthProperties() {
	static const std::set<std::string, std::less<>> table = {
	    "left", "right", "top", "bottom", "width", "height", "margin", "margin-left", "margin-right", "margin-top",
	    "margin-bottom", "min-width", "max-width", "min-height", "max-height", "padding", "padding-left",
	    "padding-right", "padding-top", "padding-bottom", "row-gap", "column-gap", "font-size", "line-height",
	    "letter-spacing", "border-width", "border-left-width", "border-right-width", "border-top-width",
	    "border-bottom-width", "backdrop-blur"};
	return table;
}

const std::set<std::string, std::less<>> &ColourProperties() {
	static const std::set<std::string, std::less<>> table = {
	    "color", "background-color", "border-color", "border-left-color", "border-right-color", "border-top-color",
	    "border-bottom-color", "image-color"};
	return table;
}

// The complete set of words for each property. The "auto" of lengths such as width is not listed
// here, because ValidLength handles it.
const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> &KeywordProperties() {
	static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> table = {
	    {"position", {"absolute", "relative"}},
	    {"display", {"block", "inline", "inline-block", "flex", "none"}},
	    {"pointer-events", {"auto", "none"}},
	    {"overflow", {"visible", "hidden", "auto", "scroll"}},
	    {"text-align", {"left", "center", "right"}},
	    {"white-space", {"normal", "pre", "nowrap", "pre-wrap", "pre-line"}},
	    {"word-break", {"normal", "break-all", "break-word"}},
	    {"text-overflow", {"clip", "ellipsis"}},
	    {"flex-direction", {"row", "row-reverse", "column", "column-reverse"}},
	    {"flex-wrap", {"nowrap", "wrap", "wrap-reverse"}},
	    {"justify-content", {"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"}},
	    {"align-items", {"stretch", "flex-start", "flex-end", "center", "baseline"}},
	    {"box-sizing", {"content-box", "border-box"}},
	    {"image-fit", {"fill", "contain", "cover", "scale-none", "scale-down"}},
	    {"image-blend", {"normal", "additive"}},
	    {"image-align-x", {"left", "center", "right"}},
	    {"image-align-y", {"top", "center", "bottom"}},
	};
	return table;
}

// ReadProperties checks a value under the shorthand's name only and then stores it under each
// leaf. A leaf must therefore accept whatever its shorthand accepts, or an unchecked value would
// reach the node.
const std::map<std::string, std::vector<std::string>, std::less<>> &PropertyShorthands() {
	static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
	    {"border-color", {"border-top-color", "border-right-color", "border-bottom-color", "border-left-color"}},
	    {"border-width", {"border-top-width", "border-right-width", "border-bottom-width", "border-left-width"}},
	    {"margin", {"margin-top", "margin-right", "margin-bottom", "margin-left"}},
	    {"padding", {"padding-top", "padding-right", "padding-bottom", "padding-left"}},
	};
	return table;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
	return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A name has 1 to 128 bytes of ASCII letters, digits, '-', '.' and '_', so blanks, quotes and
// commas are refused.
bool FontName(const std::string &text) {
	if (text.empty() || text.size() > FONT_LIMIT) {
		return false;
	}
	for (const char c : text) {
		const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
		if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') {
			return false;
		}
	}
	return true;
}

bool ValidLength(std::string_view name, const Value &value) {
	// Offsets and margins may be negative or "auto"; width and height may be "auto" but not
	// negative.
	const bool offset = name == "left" || name == "right" || name == "top" || name == "bottom";
	const bool margin = StartsWith(name, "margin");
	if (value.kind == ValueType::Keyword) {
		return value.text == "auto" && (offset || margin || name == "width" || name == "height");
	}
	if (value.kind != ValueType::Length) {
		return false;
	}
	const std::string &unit = value.unit;
	if (unit != "dp" && unit != "px" && unit != "em" && unit != "%") {
		return false;
	}
	// -0 compares equal to 0, so it counts as not negative.
	if (value.components[0] < 0.0 && !offset && !margin && name != "letter-spacing") {
		return false;
	}
	// The "border" prefix covers border-width and its four sides, so a border of 10% is refused
	// while a padding of 10% passes.
	if (unit == "%" &&
	    (name == "font-size" || name == "line-height" || name == "letter-spacing" || StartsWith(name, "border"))) {
		return false;
	}
	// Blur takes only dp or px: 2em passes every check above and is refused here.
	return name != "backdrop-blur" || unit == "dp" || unit == "px";
}

// Gives the range for each name that NumberProperty lists. The two must be changed together: a
// name added only there would end at the final false with every value.
bool ValidNumber(std::string_view name, double x) {
	if (name == "opacity" || name == "backdrop-saturate" || name == "backdrop-streak" || name == "backdrop-dither" ||
	    name == "backdrop-glitch") {
		return x >= 0.0 && x <= 1.0;
	}
	if (name == "backdrop-glitch-phase") {
		return x >= 0.0 && x <= 65536.0;
	}
	if (name == "flex-grow" || name == "flex-shrink") {
		return x >= 0.0;
	}
	if (name == "image-offset-x" || name == "image-offset-y") {
		// The component limit in ValidProperty has already bounded the offset, so either sign
		// passes.
		return true;
	}
	if (name == "image-scale-x" || name == "image-scale-y") {
		return x > 0.0;
	}
	return false;
}

bool NumberProperty(std::string_view name) {
	return name == "opacity" || name == "backdrop-saturate" || name == "backdrop-streak" ||
	       name == "backdrop-dither" || name == "backdrop-glitch" || name == "backdrop-glitch-phase" ||
	       name == "flex-grow" || name == "flex-shrink" || name == "image-offset-x" || name == "image-offset-y" ||
	       name == "image-scale-x" || name == "image-scale-y";
}

// The kind a value's presentation carries, by the alias rule of node properties.
std::optional<uint32_t> TypeOfValue(const Value &value) {
	// The results are numbers of PresentationType: 0 is a number, 2 a string and 5 a vector4,
	// which holds a colour's four components.
	switch (value.kind) {
	case ValueType::Number:
		return 0;
	case ValueType::Length:
		// A dp or px length is carried as a bare number; em and % lengths have no presentation
		// type.
		if (value.unit == "dp" || value.unit == "px") {
			return 0;
		}
		return std::nullopt;
	case ValueType::Colour:
		return 5;
	case ValueType::Keyword:
	case ValueType::Font:
	case ValueType::Text:
	case ValueType::Image:
		return 2;
	case ValueType::Transform:
		return std::nullopt;
	}
	return std::nullopt;
}

// Null when the property is absent or its stored value does not pass under that name. The pointer
// leads into the node's own map, so it lasts only as long as that entry.
const Value *ValidNodeProperty(const Node &node, const std::string &name) {
	const auto found = node.properties.find(name);
	if (found == node.properties.end() || !ValidProperty(name, found->second)) {
		return nullptr;
	}
	return &found->second;
}

} // namespace

bool ValidProperty(const std::string &name, const Value &value) {
	for (const double c : value.components) {
		// Written as a negated comparison so that NaN, which compares false with everything, is
		// refused too. Every component is checked, whatever the value's kind.
		if (!(std::fabs(c) <= COMPONENT_LIMIT)) {
			return false;
		}
	}
	if (value.kind == ValueType::Colour) {
		for (size_t i = 0; i < 4; i++) {
			if (!(value.components[i] >= 0.0 && value.components[i] <= 1.0)) {
				return false;
			}
		}
	}
	// The text is checked for every kind, including those whose rule below never looks at it.
	if (!ValidStateValue(StateValue(value.text))) {
		return false;
	}
	if (value.kind == ValueType::Font && !FontName(value.text)) {
		return false;
	}
	if (LengthProperties().count(name) != 0) {
		return ValidLength(name, value);
	}
	if (ColourProperties().count(name) != 0) {
		return value.kind == ValueType::Colour;
	}
	const auto keywords = KeywordProperties().find(name);
	if (keywords != KeywordProperties().end()) {
		return value.kind == ValueType::Keyword && keywords->second.count(value.text) != 0;
	}
	if (NumberProperty(name)) {
		return value.kind == ValueType::Number && ValidNumber(name, value.components[0]);
	}
	if (name == "font-family") {
		return value.kind == ValueType::Font;
	}
	if (name == "text") {
		return value.kind == ValueType::Text;
	}
	if (name == "transform") {
		return value.kind == ValueType::Transform;
	}
	if (name == "image") {
		// An empty path is accepted and means no picture; any other must satisfy the path rule.
		return value.kind == ValueType::Image && (value.text.empty() || ValidImageSource(value.text));
	}
	return false;
}

// Null tells the caller that the name is a leaf to be stored as it is: "margin" gives four names,
// "margin-top" gives null. The pointer stays valid, as the table is static.
const std::vector<std::string> *ShorthandLeaves(const std::string &name) {
	const auto found = PropertyShorthands().find(name);
	return found != PropertyShorthands().end() ? &found->second : nullptr;
}

// Returns the PresentationType number an alias carries, or nothing when the alias is unknown or
// its target cannot carry one. An alias names either a variable or a node property, and the two
// forms are told apart by whether the variable is empty.
std::optional<uint32_t> PresentationAliasType(const DocumentModel &model, const std::string &name) {
	const std::string key = PresentationAliasKey(name);
	const auto found = key.empty() ? model.aliases.end() : model.aliases.find(key);
	if (found == model.aliases.end()) {
		return std::nullopt;
	}
	const PresentationAlias &alias = found->second;
	if (!alias.variable.empty()) {
		// A variable alias must leave the node fields empty; a mixed one has no type.
		if (!alias.node.empty() || !alias.property.empty() || !alias.shown.empty()) {
			return std::nullopt;
		}
		const auto variable = model.presentationVariables.find(alias.variable);
		if (variable == model.presentationVariables.end()) {
			return std::nullopt;
		}
		const PresentationValue &initial = variable->second.initial;
		return ValidPresentationValue(initial) ? std::optional<uint32_t>(static_cast<uint32_t>(initial.type))
		                                       : std::nullopt;
	}
	const Node *node = model.FindNode(alias.node);
	// The shown word means something only for "visible", so with any other property it voids the
	// alias.
	if (node == nullptr || (!alias.shown.empty() && alias.property != "visible")) {
		return std::nullopt;
	}
	if (alias.property == "visible") {
		const Value *display = ValidNodeProperty(*node, "display");
		if (display == nullptr || display->kind != ValueType::Keyword) {
			return std::nullopt;
		}
		// The shown word is tried out on a copy of the display value: "flex" passes, "none" would
		// not show the node, and an empty word is not in the keyword table.
		Value shown = *display;
		shown.text = alias.shown;
		if (shown.text == "none" || !ValidProperty("display", shown)) {
			return std::nullopt;
		}
		return 1;
	}
	if (alias.property == "noevents") {
		const Value *events = ValidNodeProperty(*node, "pointer-events");
		if (events == nullptr || events->kind != ValueType::Keyword) {
			return std::nullopt;
		}
		return 1;
	}
	if (alias.property == "rect") {
		// All four sides must be stored as dp lengths; a single "auto", px or missing side leaves
		// the rectangle without a type. Its four numbers make a vector4, hence 5.
		for (const char *side : {"left", "top", "width", "height"}) {
			const Value *length = ValidNodeProperty(*node, side);
			if (length == nullptr || length->kind != ValueType::Length || length->unit != "dp") {
				return std::nullopt;
			}
		}
		return 5;
	}
	// Any other name is taken as a node property, whose stored value decides the type: an opacity
	// gives 0, a transform nothing.
	const Value *value = ValidNodeProperty(*node, alias.property);
	if (value == nullptr) {
		return std::nullopt;
	}
	return TypeOfValue(*value);
}

} // namespace velmor::ui
