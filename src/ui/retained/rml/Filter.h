#pragma once

#include "ui/retained/rml/PropertySpecification.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class Element;
class PropertyDictionary;

// A filter applied to an element's layer when it is composited.
class Filter {
public:
	Filter() = default;
	Filter(const Filter &) = delete;
	Filter &operator=(const Filter &) = delete;
	virtual ~Filter();

	virtual CompiledFilter CompileFilter(Element *element) const = 0;
};

// Makes filters from the properties its specification describes.
class FilterInstancer {
public:
	FilterInstancer() = default;
	FilterInstancer(const FilterInstancer &) = delete;
	FilterInstancer &operator=(const FilterInstancer &) = delete;
	virtual ~FilterInstancer();

	// Null when the properties make no filter.
	virtual SharedPtr<Filter> InstanceFilter(const String &name, const PropertyDictionary &properties) = 0;

	const PropertySpecification &GetPropertySpecification() const { return properties; }

protected:
	PropertyDefinition &RegisterProperty(const String &property_name, const String &default_value);
	ShorthandId RegisterShorthand(const String &shorthand_name, const String &property_names, ShorthandType type);

private:
	PropertySpecification properties;
};

} // namespace velmor::rml
