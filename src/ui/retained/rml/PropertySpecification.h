#pragma once

#include "ui/retained/rml/style/Property.h"
#include "ui/retained/rml/Types.h"

#include <algorithm>

namespace velmor::rml {

class PropertyDictionary;

// Property and shorthand ids. The style sheet's own properties are numbered below NumDefinedIds,
// and its shorthands after them; the ids a specification hands out for properties and shorthands
// registered at run time come from one counter above both, so no shorthand of a specification
// shares an id with one of its properties.
enum class PropertyId : uint16_t {
	Invalid = 0,
	MarginTop,
	MarginRight,
	MarginBottom,
	MarginLeft,
	PaddingTop,
	PaddingRight,
	PaddingBottom,
	PaddingLeft,
	BorderTopWidth,
	BorderRightWidth,
	BorderBottomWidth,
	BorderLeftWidth,
	BorderTopColor,
	BorderRightColor,
	BorderBottomColor,
	BorderLeftColor,
	Display,
	Position,
	Top,
	Right,
	Bottom,
	Left,
	ZIndex,
	Width,
	MinWidth,
	MaxWidth,
	Height,
	MinHeight,
	MaxHeight,
	BoxSizing,
	OverflowX,
	OverflowY,
	Color,
	BackgroundColor,
	ImageColor,
	Opacity,
	FontFamily,
	FontStyle,
	FontWeight,
	FontSize,
	LineHeight,
	LetterSpacing,
	TextAlign,
	TextTransform,
	TextOverflow,
	WhiteSpace,
	WordBreak,
	PointerEvents,
	RowGap,
	ColumnGap,
	FlexDirection,
	FlexWrap,
	FlexGrow,
	FlexShrink,
	FlexBasis,
	JustifyContent,
	AlignItems,
	Transform,
	Filter,
	BackdropFilter,
	MaskImage,
	Decorator,
	NumDefinedIds,
	MaxNumIds = 0xffff
};
enum class ShorthandId : uint16_t {
	Invalid = 0,
	Margin = uint16_t(PropertyId::NumDefinedIds),
	Padding,
	BorderWidth,
	BorderColor,
	Border,
	Overflow,
	Gap,
	Flex,
	NumDefinedIds,
	MaxNumIds = 0xffff
};

enum class ShorthandType {
	// Each value goes to the first property in order whose parsers accept it.
	FallThrough,
	// The values are given to the properties in order, the last repeated.
	Replicate,
	// Top, right, bottom, left, as CSS's box shorthands.
	Box,
	// The shorthand's value is a comma-separated list of the whole set.
	RecursiveCommaSeparated,
	RecursiveRepeat,
};

class PropertyDefinition {
public:
	struct ParserReference {
		String name;
		String parameters;
		// The parameters split at commas, trimmed and in lower case: a keyword parser's keywords, or
		// another parser's options.
		Vector<String> options;
	};

	PropertyDefinition(PropertyId id, const String &name, const String &default_value, bool inherited,
	                   bool forces_layout);

	// The parsers are tried in the order they were added; their parameters are theirs to read.
	PropertyDefinition &AddParser(const String &parser_name, const String &parser_parameters = "");

	PropertyId GetId() const { return id; }
	const String &GetName() const { return name; }
	// The default as written; the style sheet parses it.
	const String &GetDefaultValue() const { return default_value; }
	bool IsInherited() const { return inherited; }
	bool IsLayoutForced() const { return forces_layout; }
	const Vector<ParserReference> &GetParsers() const { return parsers; }

private:
	PropertyId id;
	String name;
	String default_value;
	bool inherited;
	bool forces_layout;
	Vector<ParserReference> parsers;
};

struct ShorthandDefinition {
	ShorthandId id = ShorthandId::Invalid;
	String name;
	ShorthandType type = ShorthandType::FallThrough;
	Vector<PropertyId> items;
};

// The properties and shorthands one owner (a decorator or filter instancer, later the style sheet)
// understands. Names are case-insensitive, as in CSS.
class PropertySpecification {
public:
	PropertySpecification() = default;
	PropertySpecification(const PropertySpecification &) = delete;
	PropertySpecification &operator=(const PropertySpecification &) = delete;
	~PropertySpecification();

	// A name registered again keeps its id and takes the new default, with a warning.
	PropertyDefinition &RegisterProperty(const String &property_name, const String &default_value, bool inherited,
	                                     bool forces_layout);
	// property_names is a comma-separated list of registered properties; Invalid, with an error, when
	// one of them is unknown, the list is empty or the name is taken.
	ShorthandId RegisterShorthand(const String &shorthand_name, const String &property_names, ShorthandType type);
	// The same with an id of the style sheet's own, below NumDefinedIds.
	PropertyDefinition &RegisterProperty(PropertyId id, const String &property_name, const String &default_value,
	                                     bool inherited, bool forces_layout);
	ShorthandId RegisterShorthand(ShorthandId id, const String &shorthand_name, const String &property_names,
	                              ShorthandType type);

	// Parses a declaration of a property or shorthand into dictionary: every property it sets, or
	// none and false when the name is unknown or a value is refused. Logs nothing; the callers say
	// what was refused in their own words.
	bool ParsePropertyDeclaration(PropertyDictionary &dictionary, const String &property_name,
	                              const String &property_value) const;
	bool ParsePropertyDeclaration(PropertyDictionary &dictionary, PropertyId property_id,
	                              const String &property_value) const;
	bool ParseShorthandDeclaration(PropertyDictionary &dictionary, ShorthandId shorthand_id,
	                               const String &property_value) const;
	// Every registered property that dictionary lacks, at its default.
	void SetPropertyDefaults(PropertyDictionary &dictionary) const;
	// The default of a property, parsed once; null for an unknown id or a default no parser takes.
	const Property *GetDefaultValue(PropertyId id) const;

	const PropertyDefinition *GetProperty(PropertyId id) const;
	const PropertyDefinition *GetProperty(const String &property_name) const;
	PropertyId GetPropertyId(const String &property_name) const;
	const ShorthandDefinition *GetShorthand(ShorthandId id) const;
	const ShorthandDefinition *GetShorthand(const String &shorthand_name) const;
	ShorthandId GetShorthandId(const String &shorthand_name) const;
	size_t GetNumProperties() const { return properties.size(); }
	// In the order they were registered.
	const Vector<PropertyId> &GetPropertyIds() const { return property_order; }

private:
	uint16_t TakeId();

	uint16_t next_id = uint16_t(std::max(int(PropertyId::NumDefinedIds), int(ShorthandId::NumDefinedIds)));
	std::unordered_map<String, PropertyId> property_ids;
	std::unordered_map<String, ShorthandId> shorthand_ids;
	std::unordered_map<uint16_t, UniquePtr<PropertyDefinition>> properties;
	std::unordered_map<uint16_t, ShorthandDefinition> shorthands;
	// The property ids in the order they were registered.
	Vector<PropertyId> property_order;
	mutable std::unordered_map<uint16_t, UniquePtr<Property>> defaults;
};

// Parses one value text for a definition: its parsers are tried in order. False leaves property
// as it was.
bool ParsePropertyValue(const PropertyDefinition &definition, const String &value, Property &property);

} // namespace velmor::rml
