/*
 * Keeps one owner's registered properties and shorthands and turns declaration text into entries
 * of a PropertyDictionary. Registration lower-cases names, maps them to ids and stores the
 * definitions by id, so properties have to be registered before the shorthands that list them.
 * Parsing resolves a name to an id, runs the value through that definition's parsers, and writes
 * to the dictionary once the value, or a shorthand's whole set of values, has been accepted.
 * Defaults are parsed on first demand and cached, so parsers belong on a definition before its
 * default is asked for.
 */
#include "ui/retained/rml/PropertySpecification.h"

#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/style/StyleText.h"

#include <algorithm>

namespace velmor::rml {

using styletext::ToLower;
using styletext::Trim;

PropertyDefinition::PropertyDefinition(PropertyId id_, const String &name_, const String &default_value_,
                                       bool inherited_, bool forces_layout_)
    : id(id_), name(name_), default_value(default_value_), inherited(inherited_), forces_layout(forces_layout_) {}

PropertyDefinition &PropertyDefinition::AddParser(const String &parser_name, const String &parser_parameters) {
	// The raw text stays in parameters and options is derived from it. A failed split leaves
	// options empty, and empty pieces are dropped, so "A,,B" gives "a" and "b".
	ParserReference reference{parser_name, parser_parameters, {}};
	Vector<StringView> pieces;
	if (styletext::SplitTopLevel(parser_parameters, ',', pieces)) {
		for (StringView piece : pieces) {
			if (!piece.empty()) {
				reference.options.push_back(ToLower(piece));
			}
		}
	}
	parsers.push_back(std::move(reference));
	return *this;
}

PropertySpecification::~PropertySpecification() = default;

// Properties and shorthands draw from this one counter. MaxNumIds is the stop value and is not
// handed out, so the last id is 65534; 0, the Invalid id, tells the caller that none is left.
uint16_t PropertySpecification::TakeId() {
	if (next_id == uint16_t(PropertyId::MaxNumIds)) {
		return 0;
	}
	return next_id++;
}

PropertyDefinition &PropertySpecification::RegisterProperty(const String &property_name, const String &default_value,
                                                             bool inherited, bool forces_layout) {
	const String name = ToLower(property_name);
	auto found = property_ids.find(name);
	if (found != property_ids.end()) {
		Log::Message(Log::LT_WARNING, "Property '%s' was registered again; its new definition replaces the old",
		             name.c_str());
		// Assigned in place, so the address, the id and the position in property_order stay the
		// same. The new definition has no parsers until the caller adds them again. The cached
		// default is dropped because it came from the old definition, so a pointer GetDefaultValue
		// gave for this id must not be used afterwards.
		PropertyDefinition &definition = *properties.at(uint16_t(found->second));
		definition = PropertyDefinition(found->second, name, default_value, inherited, forces_layout);
		defaults.erase(uint16_t(found->second));
		return definition;
	}
	const uint16_t id = TakeId();
	if (id == 0) {
		// Past the last id: the definition exists for its caller but is not registered.
		Log::Message(Log::LT_ERROR, "No property id is left for '%s'", name.c_str());
		// One static object serves every such call, so a reference returned earlier shows the
		// newer definition after the next one. Its id is Invalid and no lookup finds it.
		static PropertyDefinition unregistered(PropertyId::Invalid, "", "", false, false);
		unregistered = PropertyDefinition(PropertyId::Invalid, name, default_value, inherited, forces_layout);
		return unregistered;
	}
	return RegisterProperty(PropertyId(id), name, default_value, inherited, forces_layout);
}

PropertyDefinition &PropertySpecification::RegisterProperty(PropertyId id, const String &property_name,
                                                             const String &default_value, bool inherited,
                                                             bool forces_layout) {
	const String name = ToLower(property_name);
	// Held by pointer, so the returned reference survives a rehash of the map while the caller
	// chains AddParser on it.
	auto definition = std::make_unique<PropertyDefinition>(id, name, default_value, inherited, forces_layout);
	PropertyDefinition &result = *definition;
	properties[uint16_t(id)] = std::move(definition);
	property_ids[name] = id;
	property_order.push_back(id);
	return result;
}

ShorthandId PropertySpecification::RegisterShorthand(const String &shorthand_name, const String &property_names,
                                                     ShorthandType type) {
	const String name = ToLower(shorthand_name);
	if (shorthand_ids.count(name) != 0 || property_ids.count(name) != 0) {
		Log::Message(Log::LT_ERROR, "Shorthand '%s' names a registered property or shorthand", name.c_str());
		return ShorthandId::Invalid;
	}
	// Checked before an id is taken, so a refused shorthand costs none.
	const StringView names(property_names);
	size_t begin = 0;
	// The <= lets an empty last item through: "a,b" reads at 0 and 2 and stops at 4, while "a,"
	// reads an empty name at 2, which is looked up like the others. An empty list gives one such
	// empty name.
	while (begin <= names.size()) {
		size_t end = names.find(',', begin);
		if (end == StringView::npos) {
			end = names.size();
		}
		const String item = ToLower(Trim(names.substr(begin, end - begin)));
		if (property_ids.count(item) == 0) {
			Log::Message(Log::LT_ERROR, "Shorthand '%s' names the unknown property '%s'", name.c_str(), item.c_str());
			return ShorthandId::Invalid;
		}
		begin = end + 1;
	}
	const uint16_t id = TakeId();
	if (id == 0) {
		Log::Message(Log::LT_ERROR, "No shorthand id is left for '%s'", name.c_str());
		return ShorthandId::Invalid;
	}
	return RegisterShorthand(ShorthandId(id), name, property_names, type);
}

ShorthandId PropertySpecification::RegisterShorthand(ShorthandId id, const String &shorthand_name,
                                                     const String &property_names, ShorthandType type) {
	// Built aside and stored after the last name has resolved, so a refused list leaves both
	// shorthand maps as they were.
	ShorthandDefinition definition;
	definition.id = id;
	definition.name = ToLower(shorthand_name);
	definition.type = type;
	const StringView names(property_names);
	size_t begin = 0;
	while (begin <= names.size()) {
		size_t end = names.find(',', begin);
		if (end == StringView::npos) {
			end = names.size();
		}
		auto found = property_ids.find(ToLower(Trim(names.substr(begin, end - begin))));
		if (found == property_ids.end()) {
			Log::Message(Log::LT_ERROR, "Shorthand '%s' names an unknown property", definition.name.c_str());
			return ShorthandId::Invalid;
		}
		definition.items.push_back(found->second);
		begin = end + 1;
	}
	shorthand_ids[definition.name] = id;
	shorthands[uint16_t(id)] = std::move(definition);
	return id;
}

const PropertyDefinition *PropertySpecification::GetProperty(PropertyId id) const {
	auto found = properties.find(uint16_t(id));
	return found != properties.end() ? found->second.get() : nullptr;
}

const PropertyDefinition *PropertySpecification::GetProperty(const String &property_name) const {
	return GetProperty(GetPropertyId(property_name));
}

PropertyId PropertySpecification::GetPropertyId(const String &property_name) const {
	auto found = property_ids.find(ToLower(property_name));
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
	auto found = shorthand_ids.find(ToLower(shorthand_name));
	return found != shorthand_ids.end() ? found->second : ShorthandId::Invalid;
}

bool PropertySpecification::ParsePropertyDeclaration(PropertyDictionary &dictionary, const String &property_name,
                                                     const String &property_value) const {
	const String name = ToLower(Trim(property_name));
	if (auto found = property_ids.find(name); found != property_ids.end()) {
		return ParsePropertyDeclaration(dictionary, found->second, property_value);
	}
	if (auto found = shorthand_ids.find(name); found != shorthand_ids.end()) {
		return ParseShorthandDeclaration(dictionary, found->second, property_value);
	}
	return false;
}

bool PropertySpecification::ParsePropertyDeclaration(PropertyDictionary &dictionary, PropertyId property_id,
                                                     const String &property_value) const {
	const PropertyDefinition *definition = GetProperty(property_id);
	if (definition == nullptr) {
		return false;
	}
	// Parsed into a local first, so a refused value leaves the dictionary untouched.
	Property property;
	if (!ParsePropertyValue(*definition, String(Trim(property_value)), property)) {
		return false;
	}
	dictionary.SetProperty(property_id, property);
	return true;
}

bool PropertySpecification::ParseShorthandDeclaration(PropertyDictionary &dictionary, ShorthandId shorthand_id,
                                                      const String &property_value) const {
	const ShorthandDefinition *shorthand = GetShorthand(shorthand_id);
	if (shorthand == nullptr || shorthand->items.empty()) {
		return false;
	}
	Vector<StringView> values;
	if (!styletext::SplitTopLevel(property_value, ' ', values) || values.empty()) {
		return false;
	}
	const Vector<PropertyId> &items = shorthand->items;
	// Everything is parsed first and set only when the whole declaration is good.
	Vector<std::pair<PropertyId, Property>> parsed;
	// A refused value appends nothing to parsed, which lets the fall-through case try one value on
	// several properties in turn.
	auto parse = [&](PropertyId id, StringView text) {
		const PropertyDefinition *definition = GetProperty(id);
		Property property;
		if (definition == nullptr || !ParsePropertyValue(*definition, String(text), property)) {
			return false;
		}
		parsed.emplace_back(id, std::move(property));
		return true;
	};
	switch (shorthand->type) {
	case ShorthandType::Box: {
		if (items.size() != 4 || values.size() > 4) {
			return false;
		}
		// CSS's order: one value for all four, two for vertical and horizontal, three for top,
		// horizontal and bottom.
		static constexpr int pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
		// The row is chosen by the number of values: "1px 2px 3px" uses row 2, which is 0, 1, 2,
		// 1, so the fourth item takes 2px just as the second does. values is not empty here, so
		// size() - 1 cannot wrap.
		for (size_t i = 0; i < 4; i++) {
			if (!parse(items[i], values[size_t(pick[values.size() - 1][i])])) {
				return false;
			}
		}
		break;
	}
	case ShorthandType::Replicate:
		if (values.size() > items.size()) {
			return false;
		}
		for (size_t i = 0; i < items.size(); i++) {
			// With two items and one value, i = 1 is clamped to index 0, so both properties take
			// that value.
			if (!parse(items[i], values[std::min(i, values.size() - 1)])) {
				return false;
			}
		}
		break;
	case ShorthandType::FallThrough:
	default: {
		// Each value goes to the first property not yet given one whose parsers take it.
		if (values.size() > items.size()) {
			return false;
		}
		// The match is greedy, in item order and with no going back: a value keeps the first free
		// property that accepts it, even if a later value would fit only there, and that later
		// value then refuses the declaration. Properties left without a value are not written to
		// the dictionary.
		Vector<bool> taken(items.size(), false);
		for (StringView value : values) {
			bool placed = false;
			for (size_t i = 0; i < items.size() && !placed; i++) {
				if (!taken[i] && parse(items[i], value)) {
					taken[i] = true;
					placed = true;
				}
			}
			if (!placed) {
				return false;
			}
		}
		break;
	}
	}
	for (auto &[id, property] : parsed) {
		dictionary.SetProperty(id, property);
	}
	return true;
}

// Const, yet it fills the mutable cache, so calls on one specification from several threads need
// outside locking. A default that no parser takes is cached as null and not parsed again. The
// Property lives on the heap, so the returned pointer stays good while the map grows, until the
// name is registered again.
const Property *PropertySpecification::GetDefaultValue(PropertyId id) const {
	auto cached = defaults.find(uint16_t(id));
	if (cached != defaults.end()) {
		return cached->second.get();
	}
	const PropertyDefinition *definition = GetProperty(id);
	if (definition == nullptr) {
		return nullptr;
	}
	UniquePtr<Property> property = std::make_unique<Property>();
	if (!ParsePropertyValue(*definition, definition->GetDefaultValue(), *property)) {
		property.reset();
	}
	const Property *result = property.get();
	defaults[uint16_t(id)] = std::move(property);
	return result;
}

void PropertySpecification::SetPropertyDefaults(PropertyDictionary &dictionary) const {
	for (PropertyId id : property_order) {
		// Values already in the dictionary win, and a property whose default does not parse stays
		// absent.
		if (dictionary.GetProperty(id) == nullptr) {
			if (const Property *property = GetDefaultValue(id)) {
				dictionary.SetProperty(id, *property);
			}
		}
	}
}

} // namespace velmor::rml
