/*
 * Turns typed document values into style properties while parsing CSS as seldom as it can.
 * Numbers, lengths, colours, fonts and transforms take a copy of a property parsed once from
 * sample text and have its value replaced, while keywords and effects are remembered by their full
 * text. Whatever fits neither path goes through the generic parser as CSS, which also reports
 * errors. The name records and the number table fill up as values are declared and last until
 * Clear.
 */
#include "ui/retained/runtime/InlineProperties.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "ui/retained/FloatChars.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/rml/style/Transform.h"

namespace velmor::ui::detail {

namespace {

constexpr double EXACT_FLOAT_LIMIT = 16777216.0; // 2^24: every whole number below is a float
constexpr uint64_t GOLDEN_RATIO = 0x9E3779B97F4A7C15ull;
constexpr int INDEX_SHIFT = 54; // keeps the top 10 bits: 1024 entries

// Maps 0..1 to a byte, so 0.5 gives 127.5 and rounds to 128. NaN and out-of-range values are
// settled before the cast, which would be undefined for them.
Rml::byte Channel(double component) {
	const double scaled = std::round(component * 255.0);
	if (std::isnan(scaled) || scaled <= 0.0) {
		return 0;
	}
	return scaled >= 255.0 ? Rml::byte(255) : Rml::byte(scaled);
}

} // namespace

// Resolves a name's id once, on first use. A name without a single property id, such as a
// shorthand or an unknown name, is marked notPlain and cannot use templates.
InlineProperties::Name &InlineProperties::Find(const std::string &name) {
	const auto [found, inserted] = names.try_emplace(name);
	Name &record = found->second;
	if (inserted) {
		record.id = Rml::StyleSheetSpecification::GetPropertyId(name);
		record.notPlain = record.id == Rml::PropertyId::Invalid;
	}
	return record;
}

// At the limit the whole map is dropped, not one entry, which bounds memory for texts that keep
// changing. That invalidates references returned earlier for this record, so a caller must use the
// result before keeping another text.
const std::optional<Rml::Property> &InlineProperties::Keep(Name &record, const std::string &css,
                                                           std::optional<Rml::Property> parsed) {
	if (record.parsed.size() >= PARSED_TEXT_LIMIT) {
		record.parsed.clear();
	}
	return record.parsed.insert_or_assign(css, std::move(parsed)).first->second;
}

bool InlineProperties::Generic(Rml::PropertyDictionary &out, const std::string &name, const std::string &css) {
	return Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, name, css);
}

std::optional<Rml::Property> InlineProperties::Parse(const std::string &name, const std::string &css) const {
	Rml::PropertyDictionary scratch;
	// Quietly: a template that does not fit a name only sends the value the generic way, which
	// reports what is wrong with the value itself.
	if (!Rml::detail::ParseStyleDeclaration(scratch, name, css) || scratch.GetNumProperties() != 1) {
		return std::nullopt;
	}
	return scratch.GetProperties().begin()->second;
}

// The slot is marked tried even when parsing fails, so an unsuitable sample is parsed once and its
// empty result is reused.
const std::optional<Rml::Property> &InlineProperties::Template(Slot &slot, const std::string &name,
                                                              const std::string &css) const {
	if (slot.tried == 0) {
		slot.property = Parse(name, css);
		slot.tried = 1;
	}
	return slot.property;
}

void InlineProperties::Declare(Rml::PropertyDictionary &out, const std::string &name, const Value &value) {
	Name &record = Find(name);
	if (record.notPlain && value.kind == ValueType::Keyword) {
		// A keyword on a shorthand may expand to several properties, so the whole parsed set is
		// remembered. A failed parse is remembered as empty, which spares this attempt next time
		// but still sends the text to Generic.
		auto found = record.leaves.find(value.text);
		if (found == record.leaves.end()) {
			if (record.leaves.size() >= PARSED_TEXT_LIMIT) {
				record.leaves.clear();
			}
			Rml::PropertyDictionary read;
			std::optional<Rml::PropertyDictionary> kept;
			if (Rml::detail::ParseStyleDeclaration(read, name, value.text) && read.GetNumProperties() != 0) {
				kept = std::move(read);
			}
			found = record.leaves.emplace(value.text, std::move(kept)).first;
		}
		if (!found->second.has_value()) {
			// The generic way reports what is wrong with the text.
			Generic(out, name, value.text);
			return;
		}
		for (const auto &[id, property] : found->second->GetProperties()) {
			out.SetProperty(id, property);
		}
		return;
	}
	if (record.notPlain) {
		Generic(out, name, value.Css());
		return;
	}
	const std::array<double, 5> &c = value.components;
	Slot *slot = nullptr;
	const char *css = nullptr;
	Rml::Unit unit = Rml::Unit::UNKNOWN;
	switch (value.kind) {
		case ValueType::Keyword: {
			const auto found = record.parsed.find(value.text);
			// Failures are kept here as well: an empty entry skips Parse on later calls and goes
			// straight to Generic.
			const std::optional<Rml::Property> &parsed =
			    found != record.parsed.end() ? found->second : Keep(record, value.text, Parse(name, value.text));
			if (parsed.has_value()) {
				out.SetProperty(record.id, *parsed);
			} else {
				Generic(out, name, value.text);
			}
			return;
		}
		// Each case pairs a sample text with the unit its parse must yield. A length of 50 with
		// unit "%" uses the property parsed from "1%" and later has its 1 replaced by 50. An
		// unlisted length unit leaves the slot null and ends in Generic.
		case ValueType::Number: slot = &record.number, css = "1", unit = Rml::Unit::NUMBER; break;
		case ValueType::Length:
			if (value.unit == "dp") {
				slot = &record.dp, css = "1dp", unit = Rml::Unit::DP;
			} else if (value.unit == "px") {
				slot = &record.px, css = "1px", unit = Rml::Unit::PX;
			} else if (value.unit == "%") {
				slot = &record.percent, css = "1%", unit = Rml::Unit::PERCENT;
			} else if (value.unit == "em") {
				slot = &record.em, css = "1em", unit = Rml::Unit::EM;
			}
			break;
		case ValueType::Colour: slot = &record.colour, css = "rgba(0,0,0,255)", unit = Rml::Unit::COLOUR; break;
		case ValueType::Font: slot = &record.font, css = "marine", unit = Rml::Unit::STRING; break;
		case ValueType::Transform:
			slot = &record.transform, css = "translate(0dp,0dp) scale(1,1) rotate(0deg)", unit = Rml::Unit::TRANSFORM;
			break;
		case ValueType::Text:
		case ValueType::Image: break;
	}
	std::optional<Rml::Property> property;
	if (slot != nullptr) {
		// This is a copy, so writing the value below leaves the stored template untouched.
		property = Template(*slot, name, css);
	}
	// A template read as another kind of value (a length taken as a string) would get a value
	// of the wrong type.
	if (!property.has_value() || property->unit != unit) {
		Generic(out, name, value.Css());
		return;
	}
	switch (value.kind) {
		case ValueType::Number:
		case ValueType::Length: property->value = Number(c[0]); break;
		case ValueType::Colour:
			property->value = Rml::Colourb(Channel(c[0]), Channel(c[1]), Channel(c[2]), Channel(c[3]));
			break;
		case ValueType::Font: property->value = value.text; break;
		case ValueType::Transform: {
			const Rml::Unit unit = value.unit == "px" ? Rml::Unit::PX : Rml::Unit::DP;
			// Components are x and y translation, x and y scale, then rotation. A new transform is
			// built each time because the template's is held by pointer and would be shared.
			property->value = Rml::TransformPtr(std::make_shared<Rml::Transform>(Rml::Transform::PrimitiveList{
			    Rml::Transforms::Translate2D(Number(c[0]), Number(c[1]), unit),
			    Rml::Transforms::Scale2D(Number(c[2]), Number(c[3])), Rml::Transforms::Rotate2D(Number(c[4]))}));
			break;
		}
		default: break;
	}
	out.SetProperty(record.id, *property);
}

// Returns whether the effect was accepted. An empty entry left by a keyword of the same text does
// not count as a hit, so the text is parsed again.
bool InlineProperties::DeclareEffect(Rml::PropertyDictionary &out, const std::string &name, const std::string &css) {
	Name &record = Find(name);
	if (record.notPlain) {
		return Generic(out, name, css);
	}
	const auto found = record.parsed.find(css);
	if (found != record.parsed.end() && found->second.has_value()) {
		out.SetProperty(record.id, *found->second);
		return true;
	}
	std::optional<Rml::Property> parsed = Parse(name, css);
	if (!parsed.has_value()) {
		// Reported every time: a refused effect is not remembered.
		Generic(out, name, css);
		return false;
	}
	out.SetProperty(record.id, *Keep(record, css, std::move(parsed)));
	return true;
}

// Whole numbers below the limit convert exactly and skip the table; other values are converted
// through text and remembered by their bit pattern.
float InlineProperties::Number(double x) {
	if (x == std::trunc(x) && std::fabs(x) < EXACT_FLOAT_LIMIT) {
		// The core reads "-0" as 0.
		return x == 0.0 ? 0.0f : static_cast<float>(x);
	}
	const uint64_t bits = std::bit_cast<uint64_t>(x);
	// Each number has one possible place, chosen by the top bits of the product. Two numbers
	// sharing a place overwrite each other, which costs a new conversion but never a wrong result,
	// since the full key is compared.
	Entry &entry = numbers[(bits * GOLDEN_RATIO) >> INDEX_SHIFT];
	if (entry.valid != 0 && entry.key == bits) {
		return entry.value;
	}
	// Through the same 10-digit text the CSS of the value holds: a direct cast would round twice
	// differently for some numbers.
	char text[64];
	const std::to_chars_result written =
	    float_chars_detail::Precise(text, text + sizeof(text) - 1, x, float_chars_detail::Style::General, 10);
	*written.ptr = '\0';
	float value = std::strtof(text, nullptr);
	// Negative zero also compares equal to zero, so a tiny negative number that underflows ends as
	// plain 0.
	if (value == 0.0f) {
		value = 0.0f;
	}
	entry.key = bits;
	entry.value = value;
	entry.valid = 1;
	return value;
}

void InlineProperties::Clear() {
	names.clear();
	numbers.fill(Entry());
}

// Counts remembered failures too, but not the keyword sets of shorthands; an unknown name gives 0
// without creating a record.
size_t InlineProperties::ParsedTexts(const std::string &name) const {
	const auto found = names.find(name);
	return found != names.end() ? found->second.parsed.size() : 0;
}

size_t InlineProperties::ValidNumbers() const {
	size_t count = 0;
	for (const Entry &entry : numbers) {
		count += entry.valid;
	}
	return count;
}

} // namespace velmor::ui::detail
