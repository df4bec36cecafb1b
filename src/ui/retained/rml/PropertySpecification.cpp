#include "ui/retained/rml/PropertySpecification.h"

#include "ui/retained/rml/Log.h"

#include <algorithm>
#include <cctype>

namespace velmor::rml {

namespace {

String LowerName(const String &name) {
	String lower = name;
	std::transform(lower.begin(), lower.end(), lower.begin(),
	               [](unsigned char c) { return char(std::tolower(c)); });
	return lower;
}

StringView TrimSpace(StringView text) {
	while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
		text.remove_prefix(1);
	}
	while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
		text.remove_suffix(1);
	}
	return text;
}

} // namespace

PropertyDefinition::PropertyDefinition(PropertyId id_, const String &name_, const String &default_value_,
                                       bool inherited_, bool forces_layout_)
    : id(id_), name(name_), default_value(default_value_), inherited(inherited_), forces_layout(forces_layout_) {}

PropertyDefinition &PropertyDefinition::AddParser(const String &parser_name, const String &parser_parameters) {
	parsers.push_back({parser_name, parser_parameters});
	return *this;
}

PropertySpecification::~PropertySpecification() = default;

uint16_t PropertySpecification::TakeId() {
	if (next_id == uint16_t(PropertyId::MaxNumIds)) {
		return 0;
	}
	return next_id++;
}

PropertyDefinition &PropertySpecification::RegisterProperty(const String &property_name, const String &default_value,
                                                             bool inherited, bool forces_layout) {
	const String name = LowerName(property_name);
	auto found = property_ids.find(name);
	if (found != property_ids.end()) {
		Log::Message(Log::LT_WARNING, "Property '%s' was registered again; its new definition replaces the old",
		             name.c_str());
		PropertyDefinition &definition = *properties.at(uint16_t(found->second));
		definition = PropertyDefinition(found->second, name, default_value, inherited, forces_layout);
		return definition;
	}
	const uint16_t id = TakeId();
	if (id == 0) {
		// Past the last id: the definition exists for its caller but is not registered.
		Log::Message(Log::LT_ERROR, "No property id is left for '%s'", name.c_str());
		static PropertyDefinition unregistered(PropertyId::Invalid, "", "", false, false);
		unregistered = PropertyDefinition(PropertyId::Invalid, name, default_value, inherited, forces_layout);
		return unregistered;
	}
	auto definition =
	    std::make_unique<PropertyDefinition>(PropertyId(id), name, default_value, inherited, forces_layout);
	PropertyDefinition &result = *definition;
	properties.emplace(id, std::move(definition));
	property_ids.emplace(name, PropertyId(id));
	return result;
}

ShorthandId PropertySpecification::RegisterShorthand(const String &shorthand_name, const String &property_names,
                                                     ShorthandType type) {
	const String name = LowerName(shorthand_name);
	if (shorthand_ids.count(name) != 0 || property_ids.count(name) != 0) {
		Log::Message(Log::LT_ERROR, "Shorthand '%s' names a registered property or shorthand", name.c_str());
		return ShorthandId::Invalid;
	}
	ShorthandDefinition definition;
	definition.name = name;
	definition.type = type;
	const StringView names(property_names);
	size_t begin = 0;
	while (begin <= names.size()) {
		size_t end = names.find(',', begin);
		if (end == StringView::npos) {
			end = names.size();
		}
		const String item = LowerName(String(TrimSpace(names.substr(begin, end - begin))));
		auto found = property_ids.find(item);
		if (found == property_ids.end()) {
			Log::Message(Log::LT_ERROR, "Shorthand '%s' names the unknown property '%s'", name.c_str(), item.c_str());
			return ShorthandId::Invalid;
		}
		definition.items.push_back(found->second);
		begin = end + 1;
	}
	const uint16_t id = TakeId();
	if (id == 0) {
		Log::Message(Log::LT_ERROR, "No shorthand id is left for '%s'", name.c_str());
		return ShorthandId::Invalid;
	}
	definition.id = ShorthandId(id);
	shorthands.emplace(id, std::move(definition));
	shorthand_ids.emplace(name, ShorthandId(id));
	return ShorthandId(id);
}

const PropertyDefinition *PropertySpecification::GetProperty(PropertyId id) const {
	auto found = properties.find(uint16_t(id));
	return found != properties.end() ? found->second.get() : nullptr;
}

const PropertyDefinition *PropertySpecification::GetProperty(const String &property_name) const {
	return GetProperty(GetPropertyId(property_name));
}

PropertyId PropertySpecification::GetPropertyId(const String &property_name) const {
	auto found = property_ids.find(LowerName(property_name));
	return found != property_ids.end() ? found->second : PropertyId::Invalid;
}

const ShorthandDefinition *PropertySpecification::GetShorthand(ShorthandId id) const {
	auto found = shorthands.find(uint16_t(id));
	return found != shorthands.end() ? &found->second : nullptr;
}

const ShorthandDefinition *PropertySpecification::GetShorthand(const String &shorthand_name) const {
	return GetShorthand(GetShorthandId(shorthand_name));
}

ShorthandId PropertySpecification::GetShorthandId(const String &shorthand_name) const {
	auto found = shorthand_ids.find(LowerName(shorthand_name));
	return found != shorthand_ids.end() ? found->second : ShorthandId::Invalid;
}

} // namespace velmor::rml
