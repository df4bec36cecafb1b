/*
 * Passes the properties and shorthands that a filter instancer declares on to its own
 * specification.
 */
#include "ui/retained/rml/Filter.h"

namespace velmor::rml {

Filter::~Filter() = default;

FilterInstancer::~FilterInstancer() = default;

PropertyDefinition &FilterInstancer::RegisterProperty(const String &property_name, const String &default_value) {
	// Derived instancers have no say over the last two flags: they are false for every filter
	// property.
	return properties.RegisterProperty(property_name, default_value, false, false);
}

ShorthandId FilterInstancer::RegisterShorthand(const String &shorthand_name, const String &property_names,
                                               ShorthandType type) {
	return properties.RegisterShorthand(shorthand_name, property_names, type);
}

} // namespace velmor::rml
