// The value parsers of the style properties, and the CSS text of the values they make.

#include "ui/retained/rml/style/PropertyParser.h"

#include "ui/retained/rml/Decorator.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/Filter.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/style/StyleText.h"
#include "ui/retained/rml/style/Transform.h"

#include <charconv>
#include <cmath>

namespace velmor::rml {

using styletext::EqualsNoCase;
using styletext::Trim;

namespace detail {

namespace {

bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

// The match is exact, case included, unlike that of keywords and units.
bool HasOption(const Vector<String> &options, const char *option) {
	for (const String &o : options) {
		if (o == option) {
			return true;
		}
	}
	return false;
}

// Read in both directions: from suffix to unit when parsing, and from unit to suffix when writing
// text.
struct UnitName {
	const char *suffix;
	Unit unit;
};

// Longer suffixes first where one ends another ("rem" before "em").
constexpr UnitName unitNames[] = {{"px", Unit::PX},   {"dp", Unit::DP},   {"%", Unit::PERCENT}, {"rem", Unit::REM},
                                  {"em", Unit::EM},   {"vw", Unit::VW},   {"vh", Unit::VH},     {"deg", Unit::DEG},
                                  {"rad", Unit::RAD}};

// A number directly followed by one of the units of allowed; a bare number is taken as a NUMBER
// when allowed has it, and a bare 0 as zero of the first unit of zero_unit.
bool ReadDimension(StringView text, Unit allowed, Unit zero_unit, float &number, Unit &unit) {
	// "1.5em" scans as 3 characters, leaving "em" as the suffix.
	const size_t length = ScanNumber(text);
	if (length == 0 || !ReadNumber(text.substr(0, length), number)) {
		return false;
	}
	const StringView suffix = text.substr(length);
	if (suffix.empty()) {
		// This test comes first, so where plain numbers are allowed "0" stays a NUMBER and does
		// not take the zero unit.
		if (Any(Unit::NUMBER, allowed)) {
			unit = Unit::NUMBER;
			return true;
		}
		// A length thus takes "0" as 0px but refuses "5".
		if (number == 0.0f && zero_unit != Unit::UNKNOWN) {
			unit = zero_unit;
			return true;
		}
		return false;
	}
	for (const UnitName &name : unitNames) {
		// The whole rest must equal the suffix, so "5 px" fails on its blank.
		if (EqualsNoCase(suffix, name.suffix)) {
			unit = name.unit;
			// A known unit outside the allowed mask is a failure, such as deg for a length.
			return Any(unit, allowed);
		}
	}
	return false;
}

// One class serves numbers, lengths and percentages, told apart by the mask. A zero_unit of
// UNKNOWN means that a bare 0 gets no special treatment.
class NumericParser : public PropertyParser {
public:
	NumericParser(Unit units_, Unit zero_unit_) : units(units_), zero_unit(zero_unit_) {}
	bool ParseValue(Property &property, StringView text, const Vector<String> &options) const override {
		float number = 0.0f;
		Unit unit = Unit::UNKNOWN;
		if (!ReadDimension(text, units, zero_unit, number, unit)) {
			return false;
		}
		// The sign is tested whatever the unit, so -5% is refused like -5px.
		if (number < 0.0f && HasOption(options, "non-negative")) {
			return false;
		}
		property = Property(number, unit);
		return true;
	}
	Unit GetUnits() const override { return units; }

private:
	Unit units;
	Unit zero_unit;
};

// Stores the position in the option list, not the text: with "left, center, right", "CENTER" gives
// 1. Both the cast to a style enum and ToString depend on that index.
class KeywordParser : public PropertyParser {
public:
	bool ParseValue(Property &property, StringView text, const Vector<String> &options) const override {
		for (size_t i = 0; i < options.size(); i++) {
			if (EqualsNoCase(text, options[i])) {
				property = Property(int(i), Unit::KEYWORD);
				return true;
			}
		}
		return false;
	}
	Unit GetUnits() const override { return Unit::KEYWORD; }
};

// Takes any text, even empty, so a parser listed after it in a definition is never reached.
class StringParser : public PropertyParser {
public:
	bool ParseValue(Property &property, StringView text, const Vector<String> &) const override {
		// The size test keeps a lone quote from being taken as both the opening and the closing
		// one. Quotes that do not match stay in the text.
		if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
			text = text.substr(1, text.size() - 2);
		}
		property = Property(String(text), Unit::STRING);
		return true;
	}
	Unit GetUnits() const override { return Unit::STRING; }
};

// Answers 0 to 15, or -1 for a character that is not a hex digit, which ParseHex uses to refuse
// the text.
int HexDigit(char c) {
	if (IsDigit(c)) {
		return c - '0';
	}
	const char l = styletext::Lower(c);
	return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

struct NamedColour {
	const char *name;
	Colourb colour;
};

constexpr NamedColour namedColours[] = {
    {"transparent", {0, 0, 0, 0}}, {"black", {0, 0, 0}},        {"silver", {192, 192, 192}}, {"gray", {128, 128, 128}},
    {"white", {255, 255, 255}},    {"maroon", {128, 0, 0}},     {"red", {255, 0, 0}},        {"purple", {128, 0, 128}},
    {"fuchsia", {255, 0, 255}},    {"green", {0, 128, 0}},      {"lime", {0, 255, 0}},       {"olive", {128, 128, 0}},
    {"yellow", {255, 255, 0}},     {"navy", {0, 0, 128}},       {"blue", {0, 0, 255}},       {"teal", {0, 128, 128}},
    {"aqua", {0, 255, 255}},
};

// Tries hex, then the names, then rgb() and rgba(). The property is written only once a whole
// colour has been read.
class ColourParser : public PropertyParser {
public:
	bool ParseValue(Property &property, StringView text, const Vector<String> &) const override {
		Colourb colour;
		if (!Parse(text, colour)) {
			return false;
		}
		property = Property(colour, Unit::COLOUR);
		return true;
	}
	Unit GetUnits() const override { return Unit::COLOUR; }

private:
	static bool Parse(StringView text, Colourb &colour) {
		if (!text.empty() && text[0] == '#') {
			// A leading # settles the form; bad hex is not tried as anything else.
			return ParseHex(text.substr(1), colour);
		}
		for (const NamedColour &named : namedColours) {
			if (EqualsNoCase(text, named.name)) {
				colour = named.colour;
				return true;
			}
		}
		const size_t open = text.find('(');
		// Finding a parenthesis shows that text is not empty, which back() needs.
		if (open == StringView::npos || text.back() != ')') {
			return false;
		}
		const StringView function = text.substr(0, open);
		size_t channels = 0;
		if (EqualsNoCase(function, "rgb")) {
			channels = 3;
		} else if (EqualsNoCase(function, "rgba")) {
			channels = 4;
		} else {
			return false;
		}
		Vector<StringView> arguments;
		// The length drops the name and both parentheses: for "rgb(1,2,3)", open is 3 and the 10 -
		// 3 - 2 = 5 characters from index 4 are "1,2,3".
		if (!styletext::SplitTopLevel(text.substr(open + 1, text.size() - open - 2), ',', arguments) ||
		    arguments.size() != channels) {
			return false;
		}
		// The last entry is the alpha of rgb(), which gives only three channels.
		byte values[4] = {0, 0, 0, 255};
		for (size_t i = 0; i < channels; i++) {
			float value = 0.0f;
			// The range is tested before rounding so that the value fits in a byte. Alpha uses 0
			// to 255 like the colours, so an alpha of 1 is almost transparent and 127.5 rounds to
			// 128.
			if (!ReadNumber(arguments[i], value) || value < 0.0f || value > 255.0f) {
				return false;
			}
			values[i] = byte(std::lround(value));
		}
		colour = Colourb(values[0], values[1], values[2], values[3]);
		return true;
	}

	static bool ParseHex(StringView digits, Colourb &colour) {
		int values[8];
		// Must come before the loop, since values has room for 8 digits.
		if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) {
			return false;
		}
		for (size_t i = 0; i < digits.size(); i++) {
			if ((values[i] = HexDigit(digits[i])) < 0) {
				return false;
			}
		}
		byte channel[4] = {0, 0, 0, 255};
		const bool shortForm = digits.size() <= 4;
		const size_t count = shortForm ? digits.size() : digits.size() / 2;
		for (size_t i = 0; i < count; i++) {
			// Times 17 doubles a digit: f is 15 and gives 255, as ff would. In the long form, "80"
			// gives 8 * 16 + 0 = 128.
			channel[i] = shortForm ? byte(values[i] * 17) : byte(values[2 * i] * 16 + values[2 * i + 1]);
		}
		colour = Colourb(channel[0], channel[1], channel[2], channel[3]);
		return true;
	}
};

// One "name(arguments)" of a function list at the start of text; the arguments hold no
// parenthesis. Answers what follows it, or false.
bool NextFunction(StringView &text, StringView &name, StringView &arguments) {
	// On success text is cut down to what is left, so callers loop until it is blank. "blur(2px)
	// opacity(0.5)" gives blur and 2px, and leaves " opacity(0.5)".
	text = Trim(text);
	const size_t open = text.find('(');
	if (open == 0 || open == StringView::npos) {
		return false;
	}
	name = text.substr(0, open);
	// A blank is not a name character, so "blur (2px)" is refused.
	for (char c : name) {
		if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) {
			return false;
		}
	}
	// Looks for either parenthesis, so that a nested opening one is met first and refused.
	const size_t close = text.find_first_of("()", open + 1);
	if (close == StringView::npos || text[close] != ')') {
		return false;
	}
	arguments = Trim(text.substr(open + 1, close - open - 1));
	text = text.substr(close + 1);
	// Functions are separated by blanks, or follow each other directly.
	return true;
}

// "none" and empty text both give a transform without primitives, not a null pointer. One bad
// function refuses the whole value.
class TransformParser : public PropertyParser {
public:
	bool ParseValue(Property &property, StringView text, const Vector<String> &) const override {
		auto transform = std::make_shared<Transform>();
		if (!EqualsNoCase(text, "none")) {
			StringView rest = text;
			while (!Trim(rest).empty()) {
				StringView name, arguments;
				TransformPrimitive primitive;
				if (!NextFunction(rest, name, arguments) || !Primitive(name, arguments, primitive)) {
					return false;
				}
				transform->AddPrimitive(primitive);
			}
		}
		property = Property(TransformPtr(std::move(transform)), Unit::TRANSFORM);
		return true;
	}
	Unit GetUnits() const override { return Unit::TRANSFORM; }

private:
	static bool Primitive(StringView name, StringView arguments, TransformPrimitive &primitive) {
		Vector<StringView> values;
		// More than two arguments are refused before the table is searched, as a primitive here
		// has at most two values.
		if (!styletext::SplitTopLevel(arguments, ',', values) || values.empty() || values.size() > 2) {
			return false;
		}
		struct Function {
			const char *name;
			TransformPrimitive::Type type;
			// The greatest number of arguments the function takes; fewer is handled after the loop
			// over them.
			size_t most;
			Unit units;
		};
		static constexpr Function functions[] = {
		    {"translate", TransformPrimitive::TRANSLATE2D, 2, Unit::LENGTH_PERCENT},
		    {"translatex", TransformPrimitive::TRANSLATEX, 1, Unit::LENGTH_PERCENT},
		    {"translatey", TransformPrimitive::TRANSLATEY, 1, Unit::LENGTH_PERCENT},
		    {"scale", TransformPrimitive::SCALE2D, 2, Unit::NUMBER},
		    {"scalex", TransformPrimitive::SCALEX, 1, Unit::NUMBER},
		    {"scaley", TransformPrimitive::SCALEY, 1, Unit::NUMBER},
		    {"rotate", TransformPrimitive::ROTATE2D, 1, Unit::ANGLE},
		};
		for (const Function &function : functions) {
			// The names in the table are lower case, but "translateX" matches because case is
			// ignored.
			if (!EqualsNoCase(name, function.name)) {
				continue;
			}
			if (values.size() > function.most) {
				return false;
			}
			// Lets a bare 0 stand for 0deg or 0px. The scale functions take plain numbers, so for
			// them a 0 never gets this far.
			const Unit zero = function.units == Unit::ANGLE ? Unit::DEG : Unit::PX;
			primitive.type = function.type;
			for (size_t i = 0; i < values.size(); i++) {
				if (!ReadDimension(values[i], function.units, zero, primitive.values[i].number, primitive.values[i].unit)) {
					return false;
				}
			}
			// Fills in the second value, so translate(10px) is later written as
			// translate(10px,0px) and scale(2) as scale(2,2).
			if (function.most == 2 && values.size() == 1) {
				// translate(x) moves along x only; scale(s) scales both ways.
				primitive.values[1] = function.type == TransformPrimitive::SCALE2D
				                          ? primitive.values[0]
				                          : NumericValue{0.0f, primitive.values[0].unit};
			}
			return true;
		}
		return false;
	}
};

// The arguments of one effect function, parsed with its instancer's specification: through its
// shorthand when it has one, else into its only property; unset properties take their defaults.
bool ParseEffectArguments(const PropertySpecification &specification, const char *shorthand_name,
                          StringView arguments, PropertyDictionary &properties) {
	// With empty parentheses nothing is parsed and the defaults alone apply, so blur() is a blur
	// of 0px.
	if (!arguments.empty()) {
		const ShorthandId shorthand = specification.GetShorthandId(shorthand_name);
		if (shorthand != ShorthandId::Invalid) {
			if (!specification.ParseShorthandDeclaration(properties, shorthand, String(arguments))) {
				return false;
			}
		} else if (specification.GetPropertyIds().size() != 1 ||
		           !specification.ParsePropertyDeclaration(properties, specification.GetPropertyIds()[0],
		                                                   String(arguments))) {
			return false;
		}
	}
	specification.SetPropertyDefaults(properties);
	return true;
}

// Filter and decorator lists share this code; Find is what ties a list type to its lookup in the
// factory.
template <typename List, typename Instancer, Instancer *(*Find)(const String &)>
class EffectListParser : public PropertyParser {
public:
	EffectListParser(const char *shorthand_, Unit unit_) : shorthand(shorthand_), unit(unit_) {}
	bool ParseValue(Property &property, StringView text, const Vector<String> &) const override {
		auto list = std::make_shared<List>();
		// The text is kept as written because ToString answers with it and does not rebuild it
		// from the declarations.
		list->value = String(text);
		if (!EqualsNoCase(text, "none")) {
			StringView rest = text;
			while (!Trim(rest).empty()) {
				StringView name, arguments;
				if (!NextFunction(rest, name, arguments)) {
					return false;
				}
				// Lower case before the lookup, so "Blur(2px)" finds the same instancer as
				// "blur(2px)".
				const String type = styletext::ToLower(name);
				Instancer *instancer = Find(type);
				// One unknown name refuses the whole list; no shortened list is kept.
				if (instancer == nullptr) {
					return false;
				}
				typename decltype(List::list)::value_type declaration;
				declaration.type = type;
				declaration.instancer = instancer;
				if (!ParseEffectArguments(instancer->GetPropertySpecification(), shorthand, arguments,
				                          declaration.properties)) {
					return false;
				}
				// Declarations stay in the order in which they were written.
				list->list.push_back(std::move(declaration));
			}
		}
		// Stored as a pointer to const, so holders of the value can share the list without
		// changing it.
		property = Property(SharedPtr<const List>(std::move(list)), unit);
		return true;
	}
	Unit GetUnits() const override { return unit; }

private:
	// Only the pointer is stored, so the text must outlive the parser; string literals do.
	const char *shorthand;
	Unit unit;
};

// A plain function with the exact signature that the template parameter asks for.
FilterInstancer *FindFilterInstancer(const String &name) {
	return Factory::GetFilterInstancer(name);
}

DecoratorInstancer *FindDecoratorInstancer(const String &name) {
	return Factory::GetDecoratorInstancer(name);
}

using FilterListParser = EffectListParser<FilterDeclarationList, FilterInstancer, &FindFilterInstancer>;
using DecoratorListParser = EffectListParser<DecoratorDeclarationList, DecoratorInstancer, &FindDecoratorInstancer>;

} // namespace

size_t ScanNumber(StringView text) {
	size_t i = 0;
	if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
		i++;
	}
	const size_t integer = i;
	while (i < text.size() && IsDigit(text[i])) {
		i++;
	}
	bool digits = i > integer;
	// A point counts only with a digit after it: ".5" scans as 2 characters, but "5." as 1,
	// leaving the point as a suffix that no unit matches.
	if (i + 1 < text.size() && text[i] == '.' && IsDigit(text[i + 1])) {
		i++;
		while (i < text.size() && IsDigit(text[i])) {
			i++;
		}
		digits = true;
	}
	// A sign alone is not a number.
	if (!digits) {
		return 0;
	}
	// An "e" is an exponent only when digits follow it; otherwise it starts a unit such as "em".
	if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
		size_t j = i + 1;
		if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
			j++;
		}
		// "1e3px" scans as 3 characters and "2em" as 1. In "1e+" the scan falls back to 1, because
		// i moves only once a digit is found.
		if (j < text.size() && IsDigit(text[j])) {
			while (j < text.size() && IsDigit(text[j])) {
				j++;
			}
			i = j;
		}
	}
	return i;
}

bool ReadNumber(StringView text, float &out) {
	// The empty test is needed because an empty text scans as 0, which equals its size. Requiring
	// the full syntax also keeps out "inf" and "nan", which from_chars would take.
	if (text.empty() || ScanNumber(text) != text.size()) {
		return false;
	}
	// from_chars takes no "+"; the syntax is checked above, so what it reads is exactly the text.
	if (text[0] == '+') {
		text.remove_prefix(1);
	}
	float value = 0.0f;
	const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
	// A number too large for a float, such as 1e99, is reported as an error and refused; out is
	// then left untouched.
	if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
		return false;
	}
	// Negative zero is zero.
	out = value == 0.0f ? 0.0f : value;
	return true;
}

// The parsers hold no state of a parse, so one static instance of each serves all definitions, and
// the pointers stay valid until exit. Names are matched with their case.
const PropertyParser *FindPropertyParser(const String &name) {
	static const NumericParser number(Unit::NUMBER, Unit::UNKNOWN);
	static const NumericParser numberPercent(Unit::NUMBER_PERCENT, Unit::UNKNOWN);
	static const NumericParser length(Unit::LENGTH, Unit::PX);
	static const NumericParser lengthPercent(Unit::LENGTH_PERCENT, Unit::PX);
	static const KeywordParser keyword;
	static const StringParser string;
	static const ColourParser colour;
	static const TransformParser transform;
	static const FilterListParser filter("filter", Unit::FILTER);
	static const DecoratorListParser decorator("decorator", Unit::DECORATOR);
	static const std::pair<const char *, const PropertyParser *> parsers[] = {
	    {"number", &number},       {"number_percent", &numberPercent},
	    {"length", &length},       {"length_percent", &lengthPercent},
	    {"keyword", &keyword},     {"string", &string},
	    {"colour", &colour},       {"transform", &transform},
	    {"filter", &filter},       {"decorator", &decorator},
	};
	for (const auto &[parserName, parser] : parsers) {
		if (name == parserName) {
			return parser;
		}
	}
	return nullptr;
}

} // namespace detail

// Tries the definition's parsers in their order and takes the first that accepts, so the order
// decides when two could read the same text. On false, property keeps its old value.
bool ParsePropertyValue(const PropertyDefinition &definition, const String &value, Property &property) {
	const StringView text = Trim(value);
	const Vector<PropertyDefinition::ParserReference> &parsers = definition.GetParsers();
	for (size_t i = 0; i < parsers.size(); i++) {
		const detail::PropertyParser *parser = detail::FindPropertyParser(parsers[i].name);
		// Fresh for each parser, so nothing from a failed attempt gets into the result.
		Property parsed;
		if (parser != nullptr && parser->ParseValue(parsed, text, parsers[i].options)) {
			// A plain pointer that ToString follows later, so the definition must outlive the
			// property.
			parsed.definition = &definition;
			parsed.parser_index = int(i);
			property = std::move(parsed);
			return true;
		}
	}
	return false;
}

namespace {

String FloatText(float value) {
	char buffer[32];
	const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
	// to_chars writes no terminating zero, so the end pointer sets the length.
	return String(buffer, result.ptr);
}

String NumericText(const NumericValue &value) {
	return FloatText(value.number) + UnitSuffix(value.unit);
}

} // namespace

const char *UnitSuffix(Unit unit) {
	for (const detail::UnitName &name : detail::unitNames) {
		if (name.unit == unit) {
			return name.suffix;
		}
	}
	// Plain numbers end up here, so NumericText writes them bare.
	return "";
}

String Property::ToString() const {
	switch (unit) {
	case Unit::KEYWORD: {
		const int index = value.Get<int>(-1);
		// A keyword set without a parser has no list to look in, so its index is written as a
		// number.
		if (definition != nullptr && parser_index >= 0 && size_t(parser_index) < definition->GetParsers().size()) {
			const Vector<String> &keywords = definition->GetParsers()[size_t(parser_index)].options;
			if (index >= 0 && size_t(index) < keywords.size()) {
				return keywords[size_t(index)];
			}
		}
		return std::to_string(index);
	}
	case Unit::STRING: return value.Get<String>();
	case Unit::COLOUR: {
		const Colourb c = value.Get<Colourb>();
		// Alpha is written from 0 to 255, as the colour parser reads it, so the text gives back
		// the same colour.
		return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
		       std::to_string(c.alpha) + ")";
	}
	case Unit::TRANSFORM: {
		const TransformPtr transform = value.Get<TransformPtr>();
		return transform != nullptr ? transform->ToString() : "none";
	}
	case Unit::FILTER: {
		const FiltersPtr filters = value.Get<FiltersPtr>();
		return filters != nullptr ? filters->value : "none";
	}
	case Unit::DECORATOR: {
		const DecoratorsPtr decorators = value.Get<DecoratorsPtr>();
		return decorators != nullptr ? decorators->value : "none";
	}
	default:
		if (Any(unit, Unit::NUMERIC)) {
			return NumericText({value.Get<float>(), unit});
		}
		// Reached by units with no case of their own, such as UNKNOWN.
		return value.Get<String>();
	}
}

String TransformPrimitive::ToString() const {
	switch (type) {
	// The capitals follow CSS; the parser ignores case, so the text can be read back.
	case TRANSLATEX: return "translateX(" + NumericText(values[0]) + ")";
	case TRANSLATEY: return "translateY(" + NumericText(values[0]) + ")";
	case TRANSLATE2D: return "translate(" + NumericText(values[0]) + "," + NumericText(values[1]) + ")";
	case SCALEX: return "scaleX(" + NumericText(values[0]) + ")";
	case SCALEY: return "scaleY(" + NumericText(values[0]) + ")";
	case SCALE2D: return "scale(" + NumericText(values[0]) + "," + NumericText(values[1]) + ")";
	case ROTATE2D: return "rotate(" + NumericText(values[0]) + ")";
	}
	return String();
}

String Transform::ToString() const {
	// The parser turns "none" back into an empty transform.
	if (primitives.empty()) {
		return "none";
	}
	String text;
	for (const TransformPrimitive &primitive : primitives) {
		// The blank goes only between primitives, since text is still empty at the first.
		text += (text.empty() ? "" : " ") + primitive.ToString();
	}
	return text;
}

} // namespace velmor::rml
