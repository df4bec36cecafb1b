/*
 * Reads and writes the text of a numeric edit field under a policy. Parsing walks the text once to
 * settle its shape, which tells a half-typed number from a wrong one, then tests the integer and
 * decimals rules on the digits themselves, and only then converts and compares with the bounds.
 * Formatting chooses fixed or scientific form from the same policy. Both refuse an invalid policy
 * first, and no state is kept between calls.
 */
#include "ui/retained/text/TextNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "ui/retained/FloatChars.h"

namespace velmor::ui {

namespace {

bool Digit(char c) {
	return c >= '0' && c <= '9';
}

// The exponent's digits are summed with a ceiling: anything past it is out of any double's range.
constexpr int64_t EXPONENT_CEILING = 65537;

// The largest finite double has 309 whole digits in fixed form, before any fraction digits the
// policy asks for.
constexpr size_t FORMAT_BUFFER = 768;

} // namespace

bool TextNumberPolicyValid(const TextNumberPolicy &policy) {
	// Finiteness is tested before order because a NaN bound compares false with everything and
	// would slip past minimum > maximum.
	if (!std::isfinite(policy.minimum) || !std::isfinite(policy.maximum) || policy.minimum > policy.maximum) {
		return false;
	}
	// Doubles of magnitude 2^52 and above are whole already, so ceil and floor leave them be.
	return !policy.integer || std::ceil(policy.minimum) <= std::floor(policy.maximum);
}

TextNumberResult ParseTextNumber(std::string_view text, const TextNumberPolicy &policy, double &value) {
	if (!TextNumberPolicyValid(policy)) {
		return TextNumberResult::InvalidPolicy;
	}
	if (text.empty()) {
		return TextNumberResult::Empty;
	}
	if (text.size() > TEXT_NUMBER_MAX_BYTES) {
		return TextNumberResult::Invalid;
	}
	const size_t n = text.size();
	size_t i = 0;
	if (text[i] == '+' || text[i] == '-') {
		++i;
	}
	const size_t mantissaStart = i;
	while (i < n && Digit(text[i])) {
		++i;
	}
	const size_t whole = i - mantissaStart;
	bool point = false;
	size_t fraction = 0;
	size_t fractionStart = i;
	// Either side of the point may be empty, so "5." and ".5" both go on; only a mantissa without
	// any digit stops below.
	if (i < n && text[i] == '.') {
		point = true;
		fractionStart = ++i;
		while (i < n && Digit(text[i])) {
			++i;
		}
		fraction = i - fractionStart;
	}
	const size_t mantissaEnd = i;
	if (whole + fraction == 0) {
		// A lone sign, or a point after nothing but a sign, is a number being typed.
		return i == n ? TextNumberResult::Incomplete : TextNumberResult::Invalid;
	}
	bool hasExponent = false;
	int64_t exponent = 0;
	if (i < n && (text[i] == 'e' || text[i] == 'E')) {
		if (!policy.exponent) {
			return TextNumberResult::Invalid;
		}
		hasExponent = true;
		++i;
		bool negative = false;
		if (i < n && (text[i] == '+' || text[i] == '-')) {
			negative = text[i] == '-';
			++i;
		}
		if (i == n) {
			return TextNumberResult::Incomplete;
		}
		if (!Digit(text[i])) {
			return TextNumberResult::Invalid;
		}
		while (i < n && Digit(text[i])) {
			// Clamping at every digit keeps the product small (65537 * 10 + 9 at most), so a long
			// exponent cannot overflow. The ceiling also exceeds any digit count the size limit
			// allows, so the integer test below still decides correctly on a clamped exponent.
			exponent = std::min(exponent * 10 + (text[i] - '0'), EXPONENT_CEILING);
			++i;
		}
		if (negative) {
			exponent = -exponent;
		}
	}
	if (i != n) {
		return TextNumberResult::Invalid;
	}

	if (policy.integer) {
		// Trailing zeros of the whole digit string, the point ignored, and whether any digit is not 0.
		int64_t zeros = 0;
		bool nonzero = false;
		for (size_t k = mantissaEnd; k > mantissaStart; --k) {
			const char c = text[k - 1];
			if (c == '.') {
				continue;
			}
			if (c != '0') {
				nonzero = true;
				break;
			}
			++zeros;
		}
		// The last nonzero digit must not end up right of the shifted point. "1.50e1" has fraction
		// 2 and zeros 1, and 1 > 1 is false, so 15 passes; "1.5" gives 1 > 0 and is refused. Zero
		// is whole under any exponent.
		if (nonzero && static_cast<int64_t>(fraction) - zeros > exponent) {
			return TextNumberResult::Invalid;
		}
	}
	if (policy.decimals >= 0) {
		if (hasExponent) {
			return TextNumberResult::Invalid;
		}
		if (point) {
			// Trailing zeros do not count against the limit: "1.2500" passes with decimals 2.
			size_t significant = fraction;
			while (significant > 0 && text[fractionStart + significant - 1] == '0') {
				--significant;
			}
			if (significant > static_cast<size_t>(policy.decimals)) {
				return TextNumberResult::Invalid;
			}
		}
	}

	// The from_chars grammar takes a leading minus but no plus, so a plus is stepped over; the
	// scan has already refused a second sign.
	const char *first = text.data() + (text[0] == '+' ? 1 : 0);
	const char *last = text.data() + n;
	double parsed = 0.0;
	const std::from_chars_result read = float_chars_detail::Parse(first, last, parsed, std::chars_format::general);
	if (read.ec == std::errc::result_out_of_range) {
		return TextNumberResult::OutOfRange;
	}
	if (read.ec != std::errc() || read.ptr != last || !std::isfinite(parsed)) {
		return TextNumberResult::Invalid;
	}
	if (parsed < policy.minimum || parsed > policy.maximum) {
		return TextNumberResult::OutOfRange;
	}
	value = parsed;
	return TextNumberResult::Valid;
}

bool FormatTextNumber(double value, const TextNumberPolicy &policy, std::string &text, std::string &error) {
	if (!TextNumberPolicyValid(policy)) {
		error = "Invalid numeric field policy";
		return false;
	}
	if (!std::isfinite(value)) {
		error = "Cannot edit a non-finite numeric value";
		return false;
	}
	char buffer[FORMAT_BUFFER];
	char *const end = buffer + sizeof(buffer);
	std::to_chars_result written{};
	if (policy.decimals >= 0) {
		written = float_chars_detail::Precise(buffer, end, value, float_chars_detail::Style::Fixed, policy.decimals);
	} else if (!policy.exponent) {
		written = float_chars_detail::Shortest(buffer, end, value, float_chars_detail::Style::Fixed);
	} else {
		// General form: fixed while the leading digit's decimal exponent lies in -4..5, read off the
		// scientific form's exponent.
		written = float_chars_detail::Shortest(buffer, end, value, float_chars_detail::Style::Scientific);
		if (written.ec == std::errc()) {
			const char *mark = static_cast<const char *>(std::memchr(buffer, 'e', written.ptr - buffer));
			int leading = 0;
			if (mark != nullptr) {
				// Integer from_chars takes no plus either. "1e+05" reads as 5 and is rewritten as
				// 100000, while "1e+06" and "1e-05" stay scientific.
				const char *digits = mark + 1 + (mark[1] == '+' ? 1 : 0);
				std::from_chars(digits, written.ptr, leading);
			}
			if (leading >= -4 && leading <= 5) {
				written = float_chars_detail::Shortest(buffer, end, value, float_chars_detail::Style::Fixed);
			}
		}
	}
	if (written.ec != std::errc()) {
		error = "Cannot format the numeric edit value";
		return false;
	}
	text.assign(buffer, written.ptr);
	error.clear();
	return true;
}

} // namespace velmor::ui
