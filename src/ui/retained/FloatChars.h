#pragma once

#include <charconv>
#include <cstdint>

// Exact decimal text of doubles both ways, as the retained UI prints and reads numbers: no locale, no
// platform formatting, big-integer arithmetic on the exact binary value, ties to even. Everything
// lives on the stack; the routines allocate nothing and may run on any thread.
namespace velmor::ui::float_chars_detail {

enum class Style : int {
	Plain = 0,      // the shorter of fixed and scientific (Shortest); Precise treats it as General
	Fixed = 1,      // ddd.ddd
	Scientific = 2, // d.ddde+XX
	General = 3,    // fixed or scientific by the exponent
};

constexpr int DECIMAL_DIGITS = 800;
constexpr int BIG_LIMBS = 96;

// 0.d1 d2 ... dcount x 10^point; count 0 is zero. The first digit is never 0 and trailing zeros are
// removed, so a nonzero value has one form.
struct Decimal {
	uint8_t digits[DECIMAL_DIGITS];
	int count = 0;
	int point = 0;
};

// The writers' cursor over the caller's range. A character that does not fit is dropped and sets
// overflow; a run of zeros that does not fit whole sets overflow and moves cur to end.
struct Writer {
	char *cur;
	char *end;
	bool overflow = false;

	void Put(char c);
	void PutZeros(int64_t n);
	void PutText(const char *text);
};

// An unsigned integer of up to 96 32-bit limbs, least significant first, no zero top limb. An
// operation that needs more room sets overflow instead, and a result computed with it is refused.
struct Big {
	uint32_t limbs[BIG_LIMBS];
	int count = 0;
	bool overflow = false;
};

// mantissa x 2^exponent exactly; false when it needs more than 96 limbs or 800 digits.
bool Expand(uint64_t mantissa, int exponent, Decimal &out);
// in kept to keep significant digits, half to even; in and out may be the same object.
void Round(const Decimal &in, int64_t keep, Decimal &out);
void PutFixed(Writer &writer, const Decimal &value, int64_t precision);
void PutScientific(Writer &writer, const Decimal &value, int64_t precision);

// value in fixed, scientific or general style (Plain and anything else are general). precision
// counts digits after the point (fixed, scientific) or significant digits (general, 0 taken as 1);
// a negative precision is 6. General drops trailing zeros and switches to scientific when the
// exponent is below -4 or not below the precision. Non-finite values are "inf" and "nan", after "-"
// for a set sign bit. A too small range gives {last, value_too_large}, the partial text left in it.
std::to_chars_result Precise(char *first, char *last, double value, Style style, int precision);

// The fewest significant digits that read back to value (the nearer of two candidates, a tie to the
// even digit), laid out in style. Fixed prints an integer beyond the shortest digits as the double's
// exact integer value.
std::to_chars_result Shortest(char *first, char *last, double value, Style style);

// numerator /= denominator, numerator left holding the remainder; the quotient must fit in 54 bits.
uint64_t Divide(Big &numerator, const Big &denominator);
void ShiftLeft(Big &value, int64_t bits);

// digits (0..9, the first nonzero) x 10^exponent to the nearest double's bit pattern, ties to even;
// dropped tells that nonzero digits followed the ones given. False when the value is 2^1024 or more
// after rounding or rounds to zero, or the first digit's exponent lies outside -324..308.
bool Assemble(const uint8_t *digits, int count, bool dropped, int64_t exponent, uint64_t &bits);

// Decimal text (or "inf", "infinity", "nan", "nan(chars)", any case, after an optional "-") in
// [first, last) to the correctly rounded double. format is scientific (an exponent is required),
// fixed (an exponent is not read) or general. Refusals leave value untouched: invalid_argument with
// the pointer at first, result_out_of_range with the pointer after the number.
std::from_chars_result Parse(const char *first, const char *last, double &value,
                             std::chars_format format = std::chars_format::general);

} // namespace velmor::ui::float_chars_detail
