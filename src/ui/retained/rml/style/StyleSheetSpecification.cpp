/*
 * Defines the style properties and shorthands and parses declarations into a property dictionary.
 * Two constant tables describe them, and the first use of StyleTable registers both in one shared
 * specification that is read-only from then on. A declaration goes through
 * detail::ParseStyleDeclaration, which handles "border" and "flex" here and hands other names to
 * the specification. That function reports failure by its result alone.
 * StyleSheetSpecification::ParsePropertyDeclaration wraps it and logs the reason, while the sheet
 * reader calls it directly and adds the line number to its own warning.
 */
#include "ui/retained/rml/style/StyleSheetSpecification.h"

#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/style/PropertyParser.h"
#include "ui/retained/rml/style/StyleText.h"

namespace velmor::rml {

namespace {

// One parser a property accepts, by registered name, with the parameter text passed along with it.
// A null name marks an unused slot.
struct ParserUse {
	const char *name;
	const char *parameters;
};

// One row of the property table. The initial value is kept as text and goes through parsing like a
// value from a sheet, so it has to be something the row's own parsers accept.
struct StyleProperty {
	PropertyId id;
	const char *name;
	const char *initial;
	bool inherited;
	bool forces_layout;
	// Parsers are added in this order. A row that needs one writes {} for the second, which leaves
	// its name null; a third parser would need a larger array.
	ParserUse parsers[2];
};

constexpr const char *nonNegative = "non-negative";

// The keyword lists are in the order of the computed values' enumerations.
const StyleProperty styleProperties[] = {
    {PropertyId::MarginTop, "margin-top", "0px", false, true, {{"keyword", "auto"}, {"length_percent", ""}}},
    {PropertyId::MarginRight, "margin-right", "0px", false, true, {{"keyword", "auto"}, {"length_percent", ""}}},
    {PropertyId::MarginBottom, "margin-bottom", "0px", false, true, {{"keyword", "auto"}, {"length_percent", ""}}},
    {PropertyId::MarginLeft, "margin-left", "0px", false, true, {{"keyword", "auto"}, {"length_percent", ""}}},
    {PropertyId::PaddingTop, "padding-top", "0px", false, true, {{"length_percent", nonNegative}, {}}},
    {PropertyId::PaddingRight, "padding-right", "0px", false, true, {{"length_percent", nonNegative}, {}}},
    {PropertyId::PaddingBottom, "padding-bottom", "0px", false, true, {{"length_percent", nonNegative}, {}}},
    {PropertyId::PaddingLeft, "padding-left", "0px", false, true, {{"length_percent", nonNegative}, {}}},
    {PropertyId::BorderTopWidth, "border-top-width", "0px", false, true, {{"length", nonNegative}, {}}},
    {PropertyId::BorderRightWidth, "border-right-width", "0px", false, true, {{"length", nonNegative}, {}}},
    {PropertyId::BorderBottomWidth, "border-bottom-width", "0px", false, true, {{"length", nonNegative}, {}}},
    {PropertyId::BorderLeftWidth, "border-left-width", "0px", false, true, {{"length", nonNegative}, {}}},
    {PropertyId::BorderTopColor, "border-top-color", "black", false, false, {{"colour", ""}, {}}},
    {PropertyId::BorderRightColor, "border-right-color", "black", false, false, {{"colour", ""}, {}}},
    {PropertyId::BorderBottomColor, "border-bottom-color", "black", false, false, {{"colour", ""}, {}}},
    {PropertyId::BorderLeftColor, "border-left-color", "black", false, false, {{"colour", ""}, {}}},
    {PropertyId::Display, "display", "inline", false, true, {{"keyword", "none, block, inline, inline-block, flex"}, {}}},
    {PropertyId::Position, "position", "static", false, true, {{"keyword", "static, relative, absolute"}, {}}},
    {PropertyId::Top, "top", "auto", false, true, {{"keyword", "auto"}, {"length_percent", ""}}},
    {PropertyId::Right, "right", "auto", false, true, {{"keyword", "auto"}, {"length_percent", ""}}},
    {PropertyId::Bottom, "bottom", "auto", false, true, {{"keyword", "auto"}, {"length_percent", ""}}},
    {PropertyId::Left, "left", "auto", false, true, {{"keyword", "auto"}, {"length_percent", ""}}},
    {PropertyId::ZIndex, "z-index", "auto", false, false, {{"keyword", "auto"}, {"number", ""}}},
    {PropertyId::Width, "width", "auto", false, true, {{"keyword", "auto"}, {"length_percent", nonNegative}}},
    {PropertyId::MinWidth, "min-width", "0px", false, true, {{"length_percent", nonNegative}, {}}},
    {PropertyId::MaxWidth, "max-width", "none", false, true, {{"keyword", "none"}, {"length_percent", nonNegative}}},
    {PropertyId::Height, "height", "auto", false, true, {{"keyword", "auto"}, {"length_percent", nonNegative}}},
    {PropertyId::MinHeight, "min-height", "0px", false, true, {{"length_percent", nonNegative}, {}}},
    {PropertyId::MaxHeight, "max-height", "none", false, true, {{"keyword", "none"}, {"length_percent", nonNegative}}},
    {PropertyId::BoxSizing, "box-sizing", "content-box", false, true, {{"keyword", "content-box, border-box"}, {}}},
    {PropertyId::OverflowX, "overflow-x", "visible", false, true, {{"keyword", "visible, hidden, auto, scroll"}, {}}},
    {PropertyId::OverflowY, "overflow-y", "visible", false, true, {{"keyword", "visible, hidden, auto, scroll"}, {}}},
    {PropertyId::Color, "color", "black", true, false, {{"colour", ""}, {}}},
    {PropertyId::BackgroundColor, "background-color", "transparent", false, false, {{"colour", ""}, {}}},
    {PropertyId::ImageColor, "image-color", "white", false, false, {{"colour", ""}, {}}},
    {PropertyId::Opacity, "opacity", "1", false, false, {{"number_percent", ""}, {}}},
    {PropertyId::FontFamily, "font-family", "", true, true, {{"string", ""}, {}}},
    {PropertyId::FontStyle, "font-style", "normal", true, true, {{"keyword", "normal, italic"}, {}}},
    {PropertyId::FontWeight, "font-weight", "normal", true, true, {{"keyword", "normal, bold"}, {"number", nonNegative}}},
    {PropertyId::FontSize, "font-size", "16px", true, true, {{"length", nonNegative}, {}}},
    {PropertyId::LineHeight, "line-height", "normal", true, true, {{"keyword", "normal"}, {"length", nonNegative}}},
    {PropertyId::LetterSpacing, "letter-spacing", "normal", true, true, {{"keyword", "normal"}, {"length", ""}}},
    {PropertyId::TextAlign, "text-align", "left", true, true, {{"keyword", "left, center, right"}, {}}},
    {PropertyId::TextTransform, "text-transform", "none", true, true,
     {{"keyword", "none, capitalize, uppercase, lowercase"}, {}}},
    {PropertyId::TextOverflow, "text-overflow", "clip", false, false, {{"keyword", "clip, ellipsis"}, {}}},
    {PropertyId::WhiteSpace, "white-space", "normal", true, true,
     {{"keyword", "normal, pre, nowrap, pre-wrap, pre-line"}, {}}},
    {PropertyId::WordBreak, "word-break", "normal", true, true, {{"keyword", "normal, break-all, break-word"}, {}}},
    {PropertyId::PointerEvents, "pointer-events", "auto", true, false, {{"keyword", "auto, none"}, {}}},
    {PropertyId::RowGap, "row-gap", "0px", false, true, {{"length_percent", nonNegative}, {}}},
    {PropertyId::ColumnGap, "column-gap", "0px", false, true, {{"length_percent", nonNegative}, {}}},
    {PropertyId::FlexDirection, "flex-direction", "row", false, true,
     {{"keyword", "row, row-reverse, column, column-reverse"}, {}}},
    {PropertyId::FlexWrap, "flex-wrap", "nowrap", false, true, {{"keyword", "nowrap, wrap, wrap-reverse"}, {}}},
    {PropertyId::FlexGrow, "flex-grow", "0", false, true, {{"number", nonNegative}, {}}},
    {PropertyId::FlexShrink, "flex-shrink", "1", false, true, {{"number", nonNegative}, {}}},
    {PropertyId::FlexBasis, "flex-basis", "auto", false, true, {{"keyword", "auto"}, {"length_percent", nonNegative}}},
    {PropertyId::JustifyContent, "justify-content", "flex-start", false, true,
     {{"keyword", "flex-start, flex-end, center, space-between, space-around, space-evenly"}, {}}},
    {PropertyId::AlignItems, "align-items", "stretch", false, true,
     {{"keyword", "stretch, flex-start, flex-end, center, baseline"}, {}}},
    {PropertyId::Transform, "transform", "none", false, false, {{"transform", ""}, {}}},
    {PropertyId::Filter, "filter", "none", false, false, {{"filter", ""}, {}}},
    {PropertyId::BackdropFilter, "backdrop-filter", "none", false, false, {{"filter", ""}, {}}},
    {PropertyId::MaskImage, "mask-image", "none", false, false, {{"decorator", ""}, {}}},
    {PropertyId::Decorator, "decorator", "none", false, false, {{"decorator", ""}, {}}},
};

// One row of the shorthand table. The items are a comma-separated list of property names and must
// match names in styleProperties.
struct StyleShorthand {
	ShorthandId id;
	const char *name;
	const char *items;
	ShorthandType type;
};

// "border" and "flex" follow rules of their own (below); their items are what they may set.
const StyleShorthand styleShorthands[] = {
    {ShorthandId::Margin, "margin", "margin-top, margin-right, margin-bottom, margin-left", ShorthandType::Box},
    {ShorthandId::Padding, "padding", "padding-top, padding-right, padding-bottom, padding-left", ShorthandType::Box},
    {ShorthandId::BorderWidth, "border-width",
     "border-top-width, border-right-width, border-bottom-width, border-left-width", ShorthandType::Box},
    {ShorthandId::BorderColor, "border-color",
     "border-top-color, border-right-color, border-bottom-color, border-left-color", ShorthandType::Box},
    {ShorthandId::Border, "border",
     "border-top-width, border-right-width, border-bottom-width, border-left-width, border-top-color, "
     "border-right-color, border-bottom-color, border-left-color",
     ShorthandType::FallThrough},
    {ShorthandId::Overflow, "overflow", "overflow-x, overflow-y", ShorthandType::Replicate},
    {ShorthandId::Gap, "gap", "row-gap, column-gap", ShorthandType::Replicate},
    {ShorthandId::Flex, "flex", "flex-grow, flex-shrink, flex-basis", ShorthandType::FallThrough},
};

// The registered specification together with the property names, which are indexed by id so that
// GetPropertyName needs no search.
struct StyleSpecification {
	PropertySpecification specification;
	Vector<String> names;

	// Sized by the id count before the loop, so names[size_t(p.id)] below is in range for each
	// defined id. An id without a row would keep an empty name.
	StyleSpecification() : names(size_t(PropertyId::NumDefinedIds)) {
		for (const StyleProperty &p : styleProperties) {
			PropertyDefinition &definition =
			    specification.RegisterProperty(p.id, p.name, p.initial, p.inherited, p.forces_layout);
			for (const ParserUse &parser : p.parsers) {
				// Skips the unused second slot of rows that have a single parser.
				if (parser.name != nullptr) {
					definition.AddParser(parser.name, parser.parameters);
				}
			}
			names[size_t(p.id)] = p.name;
		}
		// Runs after the property loop because the shorthands' items refer to properties by name.
		for (const StyleShorthand &s : styleShorthands) {
			specification.RegisterShorthand(s.id, s.name, s.items, s.type);
		}
		// Every default is parsed now, so the table is never written after it is built.
		PropertyDictionary defaults;
		// The filled dictionary is dropped when the constructor ends; the call is made for the
		// parsing it causes.
		specification.SetPropertyDefaults(defaults);
	}
};

const StyleSpecification &StyleTable() {
	// Built on the first call, and the language makes that initialisation happen once even when
	// threads race to it. Nothing the constructor runs may call StyleTable, since re-entering the
	// initialisation of a local static is undefined.
	static const StyleSpecification style;
	return style;
}

// CSS's "border": a width and a colour in either order, each at most once, for all four sides;
// what is not given goes back to its initial value.
bool ParseBorder(const PropertySpecification &specification, PropertyDictionary &dictionary, const String &value) {
	Vector<StringView> values;
	// Splitting at top-level blanks keeps a colour written as a function with blanks inside its
	// parentheses in one piece. No value, or more than two, is refused.
	if (!styletext::SplitTopLevel(value, ' ', values) || values.empty() || values.size() > 2) {
		return false;
	}
	// The top side's definitions serve for all four sides, which works because the four width rows
	// take the same parser and parameters, and so do the four colour rows.
	const PropertyDefinition *width = specification.GetProperty(PropertyId::BorderTopWidth);
	const PropertyDefinition *colour = specification.GetProperty(PropertyId::BorderTopColor);
	// Starting from copies of the defaults is what resets the part that is not given: "border:
	// 2px" also sets all four colours to black. The pointers are dereferenced unchecked, so both
	// properties must keep an initial value that parses.
	Property widthValue = *specification.GetDefaultValue(PropertyId::BorderTopWidth);
	Property colourValue = *specification.GetDefaultValue(PropertyId::BorderTopColor);
	bool haveWidth = false, haveColour = false;
	for (StringView v : values) {
		// Each value is tried as a width first and then as a colour, which lets the two come in
		// either order. In "red 2px", red fails as a width and becomes the colour. In "2px 3px"
		// the width is already taken and 3px is no colour, so the declaration fails.
		if (!haveWidth && ParsePropertyValue(*width, String(v), widthValue)) {
			haveWidth = true;
		} else if (!haveColour && ParsePropertyValue(*colour, String(v), colourValue)) {
			haveColour = true;
		} else {
			return false;
		}
	}
	// The dictionary is written only after all values were accepted, so a refused border leaves it
	// as it was.
	for (int side = 0; side < 4; side++) {
		// Adding side to the top id requires the four width ids to be consecutive in PropertyId,
		// and the four colour ids likewise. Reordering that enumeration would send values to the
		// wrong properties.
		dictionary.SetProperty(PropertyId(int(PropertyId::BorderTopWidth) + side), widthValue);
		dictionary.SetProperty(PropertyId(int(PropertyId::BorderTopColor) + side), colourValue);
	}
	return true;
}

// CSS's "flex": "none", "auto", or up to two factors and a basis; factors given without a basis
// make the basis 0%.
bool ParseFlex(const PropertySpecification &specification, PropertyDictionary &dictionary, const String &value) {
	const StringView text = styletext::Trim(value);
	// A null grow means that no keyword was found and the values have to be read one by one.
	const char *grow = nullptr, *shrink = "1", *basis = nullptr;
	if (styletext::EqualsNoCase(text, "none")) {
		// The keywords are whole values: "none" stands for 0 0 auto and "auto" for 1 1 auto. Mixed
		// with factors, as in "2 auto", the word auto is read as a basis in the loop below.
		grow = "0", shrink = "0", basis = "auto";
	} else if (styletext::EqualsNoCase(text, "auto")) {
		grow = "1", shrink = "1", basis = "auto";
	}
	Property growValue, shrinkValue, basisValue;
	const PropertyDefinition *growDefinition = specification.GetProperty(PropertyId::FlexGrow);
	const PropertyDefinition *shrinkDefinition = specification.GetProperty(PropertyId::FlexShrink);
	const PropertyDefinition *basisDefinition = specification.GetProperty(PropertyId::FlexBasis);
	if (grow != nullptr) {
		// The results are not checked because these are fixed texts that suit the parsers in the
		// table. A change to the flex rows must keep "0", "1", "auto" and "0%" valid.
		ParsePropertyValue(*growDefinition, grow, growValue);
		ParsePropertyValue(*shrinkDefinition, shrink, shrinkValue);
		ParsePropertyValue(*basisDefinition, basis, basisValue);
	} else {
		Vector<StringView> values;
		// At most two factors and one basis, hence three values.
		if (!styletext::SplitTopLevel(text, ' ', values) || values.empty() || values.size() > 3) {
			return false;
		}
		int factors = 0;
		bool haveBasis = false;
		for (StringView v : values) {
			float number = 0.0f;
			// A plain number is a factor until two have been read, the first for grow and the
			// second for shrink. A third number can only be tried as the basis.
			if (factors < 2 && detail::ReadNumber(v, number)) {
				Property &target = factors == 0 ? growValue : shrinkValue;
				// A number that its property refuses, such as a negative one, fails the whole
				// declaration instead of being tried as a basis.
				if (!ParsePropertyValue(factors == 0 ? *growDefinition : *shrinkDefinition, String(v), target)) {
					return false;
				}
				// Counted separately from the basis, so a basis may come first: "100px 2" gives
				// grow 2, shrink 1 and basis 100px.
				factors++;
			} else if (!haveBasis && ParsePropertyValue(*basisDefinition, String(v), basisValue)) {
				haveBasis = true;
			} else {
				return false;
			}
		}
		// Only a basis was given, so both factors become 1: "flex: 100px" means 1 1 100px.
		if (factors == 0) {
			ParsePropertyValue(*growDefinition, "1", growValue);
		}
		if (factors < 2) {
			ParsePropertyValue(*shrinkDefinition, "1", shrinkValue);
		}
		// values is not empty, so without a basis there was at least one factor: "flex: 2" means 2
		// 1 0% and "flex: 2 3" means 2 3 0%.
		if (!haveBasis) {
			ParsePropertyValue(*basisDefinition, "0%", basisValue);
		}
	}
	// All three are set together and only on success, so a refused value changes nothing and an
	// accepted one leaves no part from an earlier declaration.
	dictionary.SetProperty(PropertyId::FlexGrow, growValue);
	dictionary.SetProperty(PropertyId::FlexShrink, shrinkValue);
	dictionary.SetProperty(PropertyId::FlexBasis, basisValue);
	return true;
}

} // namespace

// Like the other lookups below, this builds the shared table if it is the first use.
PropertyId StyleSheetSpecification::GetPropertyId(const String &property_name) {
	return StyleTable().specification.GetPropertyId(property_name);
}

ShorthandId StyleSheetSpecification::GetShorthandId(const String &shorthand_name) {
	return StyleTable().specification.GetShorthandId(shorthand_name);
}

const PropertyDefinition *StyleSheetSpecification::GetProperty(PropertyId id) {
	return StyleTable().specification.GetProperty(id);
}

const PropertyDefinition *StyleSheetSpecification::GetProperty(const String &property_name) {
	return StyleTable().specification.GetProperty(property_name);
}

const ShorthandDefinition *StyleSheetSpecification::GetShorthand(ShorthandId id) {
	return StyleTable().specification.GetShorthand(id);
}

const String &StyleSheetSpecification::GetPropertyName(PropertyId id) {
	// The result is a reference, so the answer for an unknown id must outlive the call too.
	static const String none;
	const Vector<String> &names = StyleTable().names;
	// The cast also covers an id below zero, which becomes a very large number and fails the same
	// comparison.
	return size_t(id) < names.size() ? names[size_t(id)] : none;
}

const PropertySpecification &StyleSheetSpecification::GetPropertySpecification() {
	return StyleTable().specification;
}

bool StyleSheetSpecification::ParsePropertyDeclaration(PropertyDictionary &dictionary, const String &property_name,
                                                       const String &property_value) {
	// Parses first and looks for the reason only on failure, so a good declaration costs no extra
	// lookups.
	if (detail::ParseStyleDeclaration(dictionary, property_name, property_value)) {
		return true;
	}
	const PropertySpecification &specification = StyleTable().specification;
	// The name is unknown only when it is neither a property nor a shorthand. Otherwise the value
	// is what was refused, and the message says so.
	if (specification.GetPropertyId(property_name) == PropertyId::Invalid &&
	    specification.GetShorthandId(property_name) == ShorthandId::Invalid) {
		Log::Message(Log::LT_WARNING, "'%s' is not a style property (value '%s' ignored)",
		             detail::LogSafe(property_name).c_str(), detail::LogSafe(property_value).c_str());
	} else {
		Log::Message(Log::LT_WARNING, "Style property '%s' does not take the value '%s'",
		             detail::LogSafe(property_name).c_str(), detail::LogSafe(property_value).c_str());
	}
	return false;
}

namespace detail {

// Shared by the sheet reader and ParsePropertyDeclaration. It logs nothing itself, so a caller
// that ignores the result loses the fault silently.
bool ParseStyleDeclaration(PropertyDictionary &dictionary, const String &property_name, const String &property_value) {
	// The hook runs before any check, so it also sees declarations that are then refused. When
	// none is set the test fails and nothing is called.
	if (const auto &observe = TestHooks().on_declaration) {
		observe(property_name, property_value);
	}
	const PropertySpecification &specification = StyleTable().specification;
	// A blank value is refused here for all names alike, before the shorthand parsers see it.
	if (styletext::Trim(property_value).empty()) {
		return false;
	}
	const ShorthandId shorthand = specification.GetShorthandId(property_name);
	// These two are taken before the general path, so the FallThrough type they are registered
	// with plays no part in parsing here.
	if (shorthand == ShorthandId::Border) {
		return ParseBorder(specification, dictionary, property_value);
	}
	if (shorthand == ShorthandId::Flex) {
		return ParseFlex(specification, dictionary, property_value);
	}
	// Takes the remaining shorthands, the single properties and also unknown names, which have no
	// check of their own here.
	return specification.ParsePropertyDeclaration(dictionary, property_name, property_value);
}

// Makes sheet text fit for one log line: control characters, line breaks among them, become '?',
// and the length is bounded. With the dots the result is at most 83 bytes.
String LogSafe(StringView text) {
	constexpr size_t most = 80;
	String out;
	for (size_t i = 0; i < text.size() && i < most; i++) {
		// Without the cast, bytes from 0x80 up would be negative where char is signed and would
		// pass the "< 0x20" test, turning UTF-8 text into question marks.
		const unsigned char c = static_cast<unsigned char>(text[i]);
		out += c < 0x20 || c == 0x7f ? '?' : char(c);
	}
	// Text of exactly 80 bytes is whole and gets no dots; they appear from 81 on.
	if (text.size() > most) {
		out += "...";
	}
	return out;
}

} // namespace detail

} // namespace velmor::rml
