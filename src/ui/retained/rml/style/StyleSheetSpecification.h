#pragma once

#include "ui/retained/rml/PropertySpecification.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class PropertyDictionary;

// The style properties and shorthands elements and style sheets understand: CSS's names, initial
// values, inheritance and value syntax, for the set the retained views use. Built once, on first
// use, and never changed.
class StyleSheetSpecification {
public:
	StyleSheetSpecification() = delete;

	// Invalid for a name that is no property (a shorthand included).
	static PropertyId GetPropertyId(const String &property_name);
	static ShorthandId GetShorthandId(const String &shorthand_name);
	static const PropertyDefinition *GetProperty(PropertyId id);
	static const PropertyDefinition *GetProperty(const String &property_name);
	static const ShorthandDefinition *GetShorthand(ShorthandId id);
	// The empty text for an unknown id.
	static const String &GetPropertyName(PropertyId id);
	static const PropertySpecification &GetPropertySpecification();

	// Parses a declaration into dictionary: a property sets itself, a shorthand its sides. A name
	// that is no property or shorthand, or a value refused, logs one warning naming both and sets
	// nothing.
	static bool ParsePropertyDeclaration(PropertyDictionary &dictionary, const String &property_name,
	                                     const String &property_value);
};

namespace detail {
// As ParsePropertyDeclaration, without the warning: for callers that report in words of their own.
bool ParseStyleDeclaration(PropertyDictionary &dictionary, const String &property_name, const String &property_value);
// The name and value as a log line may hold them: short, and with no control bytes.
String LogSafe(StringView text);
} // namespace detail

} // namespace velmor::rml
