#include "ui/retained/FloatChars.h"

#include <cmath>
#include <cstring>
#include <system_error>

namespace velmor::ui::float_chars_detail {

std::to_chars_result Precise(char *first, char *last, double value, int style, int precision) {
	if (!std::isfinite(value)) {
		const char *text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan")
		                                     : (std::signbit(value) ? "-inf" : "inf");
		const size_t length = std::strlen(text);
		if (first > last || static_cast<size_t>(last - first) < length) {
			return {last, std::errc::value_too_large};
		}
		std::memcpy(first, text, length);
		return {first + length, std::errc()};
	}
	if (precision < 0) {
		precision = 6;
	}
	std::chars_format format = std::chars_format::general;
	if (style == 1) {
		format = std::chars_format::fixed;
	} else if (style == 2) {
		format = std::chars_format::scientific;
	} else if (precision == 0) {
		precision = 1;
	}
	// GCC 12's floating to_chars rounds the exact binary value, ties to even, and writes the
	// exponent with a sign and at least two digits: the form wanted here.
	return std::to_chars(first, last, value, format, precision);
}

} // namespace velmor::ui::float_chars_detail
