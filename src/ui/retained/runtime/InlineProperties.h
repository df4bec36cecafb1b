#pragma once

// The converter from document values and CSS texts to the core's inline properties, shared by every
// view. What is parsed once is kept: each property name's templates (a number, a length per unit, a
// colour, a font, a transform) have only their value replaced afterwards, keyword and effect texts
// are parsed once per name and text, and numbers that are not small integers go through a cache.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/rml/style/Property.h"
#include "ui/retained/rml/style/PropertyDictionary.h"

namespace velmor::ui::detail {

class InlineProperties {
public:
	static constexpr size_t NUMBER_ENTRIES = 1024;
	// Texts kept per name: an animated effect writes a new text every frame.
	static constexpr size_t PARSED_TEXT_LIMIT = 1024;

	// A template, parsed on first use; one that did not parse is not tried again.
	struct Slot {
		std::optional<Rml::Property> property;
		uint8_t tried = 0;
	};

	// What is known of one property name.
	struct Name {
		Rml::PropertyId id = Rml::PropertyId::Invalid;
		// A shorthand, or a name the core does not define: always parsed from text.
		bool notPlain = true;
		Slot number, colour, font, transform, dp, px, percent, em;
		std::unordered_map<std::string, std::optional<Rml::Property>> parsed;
		// A shorthand's keyword texts ("overflow" "auto"), each with the leaves it sets.
		std::unordered_map<std::string, std::optional<Rml::PropertyDictionary>> leaves;
	};

	void Declare(Rml::PropertyDictionary &out, const std::string &name, const Value &value);
	// False when the text does not parse (the core reports it).
	bool DeclareEffect(Rml::PropertyDictionary &out, const std::string &name, const std::string &css);
	// The one property the declaration parses to, without a report.
	std::optional<Rml::Property> Parse(const std::string &name, const std::string &css) const;
	const std::optional<Rml::Property> &Template(Slot &slot, const std::string &name, const std::string &css) const;
	// The float the core reads from the 10-digit text of x.
	float Number(double x);

	// Forgets every name and cache entry.
	void Clear();
	// How many cache entries hold a number, and how many texts a name keeps; for tests.
	size_t ValidNumbers() const;
	size_t ParsedTexts(const std::string &name) const;

private:
	struct Entry {
		uint64_t key = 0;
		float value = 0.0f;
		uint8_t valid = 0;
	};

	Name &Find(const std::string &name);
	// Keeps a parsed text, starting the name's texts afresh once they reach the limit.
	static const std::optional<Rml::Property> &Keep(Name &record, const std::string &css,
	                                               std::optional<Rml::Property> parsed);
	bool Generic(Rml::PropertyDictionary &out, const std::string &name, const std::string &css);

	std::unordered_map<std::string, Name> names;
	std::array<Entry, NUMBER_ENTRIES> numbers{};
};

} // namespace velmor::ui::detail
