#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class PropertyDefinition;

// What a property value is measured in, or what kind of value it holds. The units are bits, so a
// parser can say in one mask which it makes.
enum class Unit : uint32_t {
	UNKNOWN = 0,
	KEYWORD = 1 << 0,
	STRING = 1 << 1,
	NUMBER = 1 << 2,
	PX = 1 << 3,
	DP = 1 << 4,
	PERCENT = 1 << 5,
	EM = 1 << 6,
	REM = 1 << 7,
	VW = 1 << 8,
	VH = 1 << 9,
	DEG = 1 << 10,
	RAD = 1 << 11,
	COLOUR = 1 << 12,
	TRANSFORM = 1 << 13,
	DECORATOR = 1 << 14,
	FILTER = 1 << 15,

	LENGTH = PX | DP | EM | REM | VW | VH,
	LENGTH_PERCENT = LENGTH | PERCENT,
	NUMBER_PERCENT = NUMBER | PERCENT,
	ANGLE = DEG | RAD,
	NUMERIC = NUMBER | LENGTH_PERCENT | ANGLE,
};

constexpr Unit operator|(Unit a, Unit b) {
	return Unit(uint32_t(a) | uint32_t(b));
}
constexpr Unit operator&(Unit a, Unit b) {
	return Unit(uint32_t(a) & uint32_t(b));
}
// True when unit is one of the units of mask.
constexpr bool Any(Unit unit, Unit mask) {
	return (uint32_t(unit) & uint32_t(mask)) != 0;
}

// The text of a unit as CSS writes it after a number; empty for the units that are not suffixes.
const char *UnitSuffix(Unit unit);

// One declared value: what it is, in what unit, and how specific the rule that gave it was.
class Property {
public:
	Property() = default;
	template <typename T>
	Property(const T &value_, Unit unit_, int specificity_ = -1) : value(value_), unit(unit_), specificity(specificity_) {}

	template <typename T>
	T Get() const {
		return value.Get<T>();
	}

	// The value as CSS text: numbers as the shortest text that reads back to the same float, with
	// their unit; colours as rgba(r,g,b,a); keywords, strings, transforms and effect lists as written.
	String ToString() const;

	bool operator==(const Property &o) const { return unit == o.unit && value == o.value; }
	bool operator!=(const Property &o) const { return !(*this == o); }

	Variant value;
	Unit unit = Unit::UNKNOWN;
	int specificity = -1;
	// Set by the parsers: the definition and which of its parsers made the value (a keyword's
	// text is found through them).
	const PropertyDefinition *definition = nullptr;
	int parser_index = -1;
};

} // namespace velmor::rml
