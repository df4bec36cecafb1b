#pragma once

#include "ui/retained/rml/style/Property.h"
#include "ui/retained/rml/PropertySpecification.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class DecoratorInstancer;
class FilterInstancer;

// Properties by id; setting one that is there replaces it.
class PropertyDictionary {
public:
	using PropertyMap = std::unordered_map<PropertyId, Property>;

	void SetProperty(PropertyId id, const Property &property) { properties[id] = property; }
	void RemoveProperty(PropertyId id) { properties.erase(id); }
	// Null when absent.
	const Property *GetProperty(PropertyId id) const {
		auto found = properties.find(id);
		return found != properties.end() ? &found->second : nullptr;
	}
	int GetNumProperties() const { return int(properties.size()); }
	const PropertyMap &GetProperties() const { return properties; }
	// Every property of other, given the specificity; a property already here stays when it is more
	// specific.
	void Import(const PropertyDictionary &other, int specificity) {
		for (const auto &[id, property] : other.properties) {
			auto found = properties.find(id);
			if (found == properties.end() || found->second.specificity <= specificity) {
				Property copy = property;
				copy.specificity = specificity;
				properties[id] = std::move(copy);
			}
		}
	}
	void Clear() { properties.clear(); }

private:
	PropertyMap properties;
};

// One function of a filter or backdrop-filter list: the instancer that takes it, its name and the
// properties parsed with that instancer's specification (defaults filled in).
struct FilterDeclaration {
	String type;
	FilterInstancer *instancer = nullptr;
	PropertyDictionary properties;
};

struct FilterDeclarationList {
	Vector<FilterDeclaration> list;
	// The text the list was parsed from.
	String value;
};

struct DecoratorDeclaration {
	String type;
	DecoratorInstancer *instancer = nullptr;
	PropertyDictionary properties;
};

struct DecoratorDeclarationList {
	Vector<DecoratorDeclaration> list;
	String value;
};

} // namespace velmor::rml
