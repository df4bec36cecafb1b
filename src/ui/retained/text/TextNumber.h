#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Number fields are edited as text: ParseTextNumber tells a half-typed number ("-", "1e") from a
// wrong one, and FormatTextNumber writes a value back as edit text. Both read and write doubles
// exactly; neither allocates beyond the output string.
namespace velmor::ui {

// Valid when both bounds are finite, minimum <= maximum and, for whole numbers only, a whole number
// lies between them. decimals is the number of fraction digits allowed and written; negative for no
// limit.
struct TextNumberPolicy {
	double minimum = 0.0;
	double maximum = 0.0;
	bool exponent = false;
	bool integer = false;
	int32_t decimals = -1;

	bool operator==(const TextNumberPolicy &) const = default;
};

enum class TextNumberResult : int {
	Valid = 0,
	Empty = 1,
	Incomplete = 2,
	Invalid = 3,
	OutOfRange = 4,
	InvalidPolicy = 5,
};

// The largest text ParseTextNumber reads.
constexpr size_t TEXT_NUMBER_MAX_BYTES = 65536;

bool TextNumberPolicyValid(const TextNumberPolicy &policy);
// value is written only for Valid.
TextNumberResult ParseTextNumber(std::string_view text, const TextNumberPolicy &policy, double &value);
// On failure text is left as it was and error says why; on success error is emptied.
bool FormatTextNumber(double value, const TextNumberPolicy &policy, std::string &text, std::string &error);

} // namespace velmor::ui
