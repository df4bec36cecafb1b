#pragma once

#include <charconv>

// The exact decimal form of a double, as the retained UI prints numbers.
namespace velmor::ui::float_chars_detail {

// Writes value into [first, last): style 1 fixed, 2 scientific, anything else general. precision
// counts digits after the point (fixed, scientific) or significant digits (general, where 0 is taken
// as 1); a negative precision is 6. Rounding is half to even on the exact binary value; general
// drops trailing zeros and switches to "e" with a sign and at least two exponent digits when the
// exponent is below -4 or not below the precision. Non-finite values are "inf" and "nan", with "-"
// for a negative sign. When the range is too small the result is {last, value_too_large}.
std::to_chars_result Precise(char *first, char *last, double value, int style, int precision);

} // namespace velmor::ui::float_chars_detail
