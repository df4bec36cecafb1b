#pragma once

// The value parsers of the style properties, by the names definitions add them under.

#include "ui/retained/rml/style/Property.h"
#include "ui/retained/rml/PropertySpecification.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml::detail {

class PropertyParser {
public:
	virtual ~PropertyParser() = default;
	// Fills property and answers true when text is a value this parser takes; options are the
	// definition's parameters for it.
	virtual bool ParseValue(Property &property, StringView text, const Vector<String> &options) const = 0;
	// The units this parser can make: a property set directly must be in one of them.
	virtual Unit GetUnits() const = 0;
};

// Null for a name no parser has.
const PropertyParser *FindPropertyParser(const String &name);

// The CSS number at the start of text: an optional sign, digits with an optional fraction, an
// optional exponent. Its length, or 0 when text does not start with one.
size_t ScanNumber(StringView text);
// text as a whole CSS number, converted exactly as strtof would; false for anything else and for a
// result that is not a finite float.
bool ReadNumber(StringView text, float &out);

} // namespace velmor::rml::detail
