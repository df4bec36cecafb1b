/*
 * Holds the decimal writers Precise and Shortest, the reader Parse and the big-number steps Expand
 * and Divide to answers from elsewhere: fixed tables, libstdc++'s own to_chars and from_chars, and
 * two Python scripts. Doubles travel as 64-bit patterns, so that signed zeros, NaNs and
 * neighbouring values are told apart where == would not do it. Small helpers turn a call's result
 * into text, and the tests compare that text with the oracle's. The large comparisons count
 * disagreements and keep the first as a message, then assert that the count is zero. The random
 * generators have fixed seeds, so a failing run repeats with the same inputs.
 */
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/AllocationWatch.h"
#include "ui/retained/FloatChars.h"

#if defined(__SANITIZE_ADDRESS__)
#define FLOAT_CHARS_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature query sits in its own nested #if because a compiler without __has_feature could not
// parse the call, even behind a defined() test in the same condition.
#define FLOAT_CHARS_TEST_SANITIZED 1
#endif
#endif

namespace VELMOR_FILE_SCOPE {

namespace {

// The sanitizer build is there for memory faults, which a quarter of the random cases reach as well.
#ifdef FLOAT_CHARS_TEST_SANITIZED
constexpr long RANDOM_CASES = 250000;
// With a step of 4 an edge double meets every fourth precise combination. The starting combination
// moves on with the double's index, so four doubles in a row still cover the whole set between
// them.
constexpr int EDGE_COMBINATION_STEP = 4;
// Counts the random patterns alone; the Python test adds 11 chosen doubles and 1000 patterns with
// a zero exponent field on top.
constexpr size_t PYTHON_PATTERNS = 2500;
#else
constexpr long RANDOM_CASES = 1000000;
constexpr int EDGE_COMBINATION_STEP = 1;
constexpr size_t PYTHON_PATTERNS = 10000;
#endif

using velmor::ui::float_chars_detail::Big;
using velmor::ui::float_chars_detail::Decimal;
using velmor::ui::float_chars_detail::Divide;
using velmor::ui::float_chars_detail::Expand;
using velmor::ui::float_chars_detail::Parse;
using velmor::ui::float_chars_detail::Precise;
using velmor::ui::float_chars_detail::Shortest;
using velmor::ui::float_chars_detail::Style;

constexpr Style STYLES[] = {Style::Plain, Style::Fixed, Style::Scientific, Style::General};

// Runs Precise on a heap buffer of exactly room chars, so a write past the range is one the
// address sanitizer can see. A failure comes back as a text no double prints as, which makes the
// comparison in the caller fail instead of needing a check of its own.
std::string Print(double value, Style style, int precision, size_t room = 2048) {
	std::vector<char> buffer(room);
	const std::to_chars_result result = Precise(buffer.data(), buffer.data() + buffer.size(), value, style, precision);
	if (result.ec != std::errc()) {
		return "<too small>";
	}
	// The writers add no terminator, so the length comes from result.ptr, which is one past the
	// last character.
	return std::string(buffer.data(), result.ptr);
}

std::string Short(double value, Style style, size_t room = 2048) {
	std::vector<char> buffer(room);
	const std::to_chars_result result = Shortest(buffer.data(), buffer.data() + buffer.size(), value, style);
	if (result.ec != std::errc()) {
		return "<too small>";
	}
	return std::string(buffer.data(), result.ptr);
}

// Copying the bytes keeps the pattern as it is, NaN payloads included, and avoids reading an
// integer through a double pointer, which the aliasing rules forbid.
double FromBits(uint64_t bits) {
	double value;
	std::memcpy(&value, &bits, sizeof(value));
	return value;
}

uint64_t BitsOf(double value) {
	uint64_t bits;
	std::memcpy(&bits, &value, sizeof(bits));
	return bits;
}

// The width is fixed at 16 digits, which other code relies on: LimbText cuts off the upper eight,
// and the Python test finds its fields by column.
std::string Hex(uint64_t bits) {
	char text[20];
	std::snprintf(text, sizeof(text), "%016" PRIx64, bits);
	return text;
}

// libstdc++'s text of the same request: the oracle the writers are held to.
std::string Reference(double value, Style style, int precision) {
	std::vector<char> buffer(2048);
	char *first = buffer.data();
	char *last = first + buffer.size();
	std::to_chars_result result;
	// Indexed by the number of the style, so the order here must follow the enum. The first slot,
	// Plain's, is used when a precision is given, where Plain means general.
	const std::chars_format formats[] = {std::chars_format::general, std::chars_format::fixed,
	                                     std::chars_format::scientific, std::chars_format::general};
	const std::chars_format format = formats[static_cast<int>(style)];
	// INT_MIN stands for a request without a precision. Plain then needs the overload with no
	// format, since that one picks the shorter layout: 0.0001 gives "1e-04" there but "0.0001"
	// with chars_format::general.
	if (precision == INT_MIN) {
		result = style == Style::Plain ? std::to_chars(first, last, value) : std::to_chars(first, last, value, format);
	} else {
		result = std::to_chars(first, last, value, format, precision);
	}
	return result.ec == std::errc() ? std::string(first, result.ptr) : "<reference failed>";
}

// Splits the double into an integer mantissa times a power of two and writes Expand's digits
// followed by the position of the decimal point. The digits read as a fraction, 0.digits x
// 10^point, so 0.5 gives "5 0". The sign bit is masked off first, so x and -x give the same text.
std::string Expanded(double value) {
	const uint64_t bits = BitsOf(value) & ~(uint64_t(1) << 63);
	const int biased = static_cast<int>(bits >> 52);
	uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
	// A normal number has a hidden top bit that must be put back. A zero exponent field means no
	// hidden bit and the fixed exponent -1074.
	if (biased != 0) {
		mantissa |= uint64_t(1) << 52;
	}
	Decimal decimal;
	// 1075 is the exponent bias 1023 plus the 52 fraction bits, as the mantissa is taken as an
	// integer. For 1.0 the field is 1023, giving 2^52 x 2^-52.
	if (!Expand(mantissa, biased != 0 ? biased - 1075 : -1074, decimal)) {
		return "<failed>";
	}
	// Zero expands to no digits, so it needs a spelling of its own.
	if (decimal.count == 0) {
		return "0 0";
	}
	std::string text;
	for (int i = 0; i < decimal.count; ++i) {
		text += static_cast<char>('0' + decimal.digits[i]);
	}
	return text + " " + std::to_string(decimal.point);
}

// Every finite double is compared: shortest text in all four styles, and the precise styles at the
// precision that step picks (general 1..17, fixed 0..20, scientific 0..20).
struct WriterTally {
	long shortest = 0;
	long shortestBad = 0;
	long precise = 0;
	long preciseBad = 0;
	// Shared by both checks and set once, so a run with many disagreements reports a single
	// example.
	std::string first;

	void CheckShortest(double x, Style style) {
		shortest++;
		const std::string ours = Short(x, style);
		const std::string theirs = Reference(x, style, INT_MIN);
		if (ours != theirs) {
			shortestBad++;
			if (first.empty()) {
				first = "shortest " + Hex(BitsOf(x)) + " style " + std::to_string(static_cast<int>(style)) + ": " + ours +
				        " vs " + theirs;
			}
		}
	}

	// Maps one number to a style and precision: 0 to 16 are general, 17 to 37 fixed and 38 to 58
	// scientific. So 2 is general with precision 3, 20 is fixed with 3 and 40 is scientific with
	// 2.
	void CheckPrecise(double x, int combination) {
		Style style = Style::General;
		int precision = combination + 1;
		if (combination >= 17 + 21) {
			style = Style::Scientific;
			precision = combination - 38;
		} else if (combination >= 17) {
			style = Style::Fixed;
			precision = combination - 17;
		}
		precise++;
		const std::string ours = Print(x, style, precision);
		const std::string theirs = Reference(x, style, precision);
		if (ours != theirs) {
			preciseBad++;
			if (first.empty()) {
				first = "precise " + Hex(BitsOf(x)) + " style " + std::to_string(static_cast<int>(style)) + " precision " +
				        std::to_string(precision) + ": " + ours + " vs " + theirs;
			}
		}
	}
};
// The callers' modulus and loop bound. It must stay in step with the offsets in CheckPrecise: a
// larger value would push scientific past precision 20, a smaller one would leave combinations
// untested.
constexpr int PRECISE_COMBINATIONS = 17 + 21 + 21;

// General turns to scientific when the decimal exponent is below -4 or not below the precision: at
// precision 6, 123456 has exponent 5 and stays plain, while 1e6 becomes "1e+06". It also drops
// trailing zeros. Rounding can carry into a new digit, as 9.9999 to "10.00", or into the exponent,
// as 9.5 to "1e+01".
TEST(FloatCharsTest, PreciseStylesRoundingAndSpecialValues) {
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	struct Case {
		double value;
		Style style;
		int precision;
		std::string text;
	} cases[] = {
	    {0.5, Style::General, 6, "0.5"},
	    {1e-05, Style::General, 6, "1e-05"},
	    {123456789.0, Style::General, 6, "1.23457e+08"},
	    {100000.0, Style::General, 6, "100000"},
	    {1e6, Style::General, 6, "1e+06"},
	    {0.1, Style::General, 6, "0.1"},
	    {0.1, Style::General, 17, "0.10000000000000001"},
	    {0.1, Style::General, 10, "0.1"},
	    {2.5e-07, Style::General, 6, "2.5e-07"},
	    {0.0001, Style::General, 6, "0.0001"},
	    {123456.0, Style::General, 6, "123456"},
	    {1234567.0, Style::General, 6, "1.23457e+06"},
	    {0.125, Style::Fixed, 2, "0.12"}, // the exact tie goes to even
	    {0.375, Style::Fixed, 2, "0.38"},
	    {0.5, Style::Fixed, 0, "0"},
	    {1.5, Style::Fixed, 0, "2"},
	    {2.5, Style::Fixed, 0, "2"},
	    {3.5, Style::Fixed, 0, "4"},
	    {2.0005, Style::Fixed, 3, "2.001"}, // the double lies above the half
	    {1.0005, Style::Fixed, 3, "1.000"}, // and this one below it
	    {0.0004, Style::Fixed, 3, "0.000"},
	    {0.0006, Style::Fixed, 3, "0.001"},
	    {9.9999, Style::Fixed, 2, "10.00"},
	    {1e21, Style::Fixed, 0, "1" + std::string(21, '0')},
	    {2.5, Style::General, 1, "2"},
	    {2.5, Style::General, 0, "2"}, // precision 0 is 1 in general
	    {2.5, Style::Plain, 0, "2"},   // and Plain is general here
	    {1.0 / 3.0, Style::General, -1, "0.333333"}, // negative is 6
	    {1.0 / 3.0, Style::Fixed, -5, "0.333333"},
	    {1.5, Style::Scientific, 3, "1.500e+00"},
	    {1e100, Style::Scientific, 0, "1e+100"},
	    {9.5, Style::Scientific, 0, "1e+01"},
	    {5e-324, Style::Scientific, 2, "4.94e-324"},
	    {-0.0, Style::Fixed, 0, "-0"},
	    {-0.0, Style::Fixed, 2, "-0.00"},
	    {-0.0, Style::Scientific, 0, "-0e+00"},
	    {-0.0, Style::General, 6, "-0"},
	    {0.0, Style::Scientific, 2, "0.00e+00"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Print(c.value, c.style, c.precision), c.text)
		    << c.value << " style " << static_cast<int>(c.style) << " precision " << c.precision;
	}
	// The sign of a NaN shows in its sign bit alone, because comparisons with a NaN are false;
	// negating it flips that bit. Precision and style play no part in these words.
	for (Style style : STYLES) {
		EXPECT_EQ(Print(nan, style, 3), "nan");
		EXPECT_EQ(Print(-nan, style, 3), "-nan");
		EXPECT_EQ(Print(inf, style, 3), "inf");
		EXPECT_EQ(Print(-inf, style, 3), "-inf");
		EXPECT_EQ(Short(nan, style), "nan");
		EXPECT_EQ(Short(-nan, style), "-nan");
		EXPECT_EQ(Short(inf, style), "inf");
		EXPECT_EQ(Short(-inf, style), "-inf");
	}
	// A signalling NaN with a payload prints the same word.
	EXPECT_EQ(Print(FromBits(0xfff0000000000001u), Style::Fixed, 2), "-nan");
}

// Plain takes the shorter of fixed and scientific, and fixed when they tie: 0.001 and 1e-03 are
// both five characters, so "0.001" wins, while 0.0001 is longer than "1e-04". General chooses its
// layout as if the precision were 6 yet prints all the shortest digits, hence
// "1.0000000000000005e+15". Fixed writes large integers with their exact value, so 1e23 comes out
// as 99999999999999991611392 and not as a 1 padded with zeros.
TEST(FloatCharsTest, ShortestLayouts) {
	const double largest = std::numeric_limits<double>::max();
	struct Case {
		double value;
		Style style;
		std::string text;
	} cases[] = {
	    {1.0, Style::Plain, "1"},
	    {0.1, Style::Plain, "0.1"},
	    {100.0, Style::Plain, "100"},
	    {1e21, Style::Plain, "1e+21"},
	    {1e15 + 0.5, Style::Plain, "1000000000000000.5"},
	    {0.001, Style::Plain, "0.001"},
	    {0.0001, Style::Plain, "1e-04"},
	    {5e-324, Style::Plain, "5e-324"},
	    {largest, Style::Plain, "1.7976931348623157e+308"},
	    {std::ldexp(1.0, 70), Style::Plain, "1180591620717411303424"},
	    {0.3, Style::Plain, "0.3"},
	    {0.1 + 0.2, Style::Plain, "0.30000000000000004"},
	    {-0.0, Style::Plain, "-0"},
	    {0.0, Style::Scientific, "0e+00"},
	    {-0.0, Style::Scientific, "-0e+00"},
	    {0.0, Style::General, "0"},
	    {1e5, Style::General, "100000"},
	    {1e6, Style::General, "1e+06"},
	    {0.0001, Style::General, "0.0001"},
	    {0.00001, Style::General, "1e-05"},
	    {1e15 + 0.5, Style::General, "1.0000000000000005e+15"},
	    {1e21, Style::Fixed, "1" + std::string(21, '0')},
	    {1e23, Style::Fixed, "99999999999999991611392"},
	    {8.41e21, Style::Fixed, "8409999999999999475712"},
	    {5e-324, Style::Fixed, "0." + std::string(323, '0') + "5"},
	    {-2.5, Style::Fixed, "-2.5"},
	    {1234.0, Style::Scientific, "1.234e+03"},
	    {largest, Style::Scientific, "1.7976931348623157e+308"},
	    {5e-324, Style::Scientific, "5e-324"},
	    {1e100, static_cast<Style>(7), "1e+100"}, // an unknown style is scientific
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Short(c.value, c.style), c.text) << c.value << " style " << static_cast<int>(c.style);
	}
}

// On failure the writers return value_too_large with ptr at the end of the range. The range may
// hold part of the text by then, so its content means nothing to a caller that ignores ec.
TEST(FloatCharsTest, TooSmallARangeFails) {
	char buffer[64];
	// 1e300 in fixed needs 301 characters, far more than the 64 here.
	std::to_chars_result result = Precise(buffer, buffer + sizeof(buffer), 1e300, Style::Fixed, 0);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	EXPECT_EQ(result.ptr, buffer + sizeof(buffer));
	result = Precise(buffer, buffer + 2, -std::numeric_limits<double>::infinity(), Style::General, 6);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	// A precision far beyond any range is refused, not written.
	result = Precise(buffer, buffer + sizeof(buffer), 1.0, Style::Fixed, INT_MAX);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	result = Precise(buffer, buffer + sizeof(buffer), 1.0, Style::Scientific, INT_MAX);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	result = Precise(buffer, buffer + sizeof(buffer), 1.0, Style::General, INT_MAX);
	ASSERT_EQ(result.ec, std::errc()); // general drops the zeros: "1"
	EXPECT_EQ(std::string(buffer, result.ptr), "1");

	// The filler shows which bytes were touched. Three characters of "1234" fit, and the fourth
	// byte must still be '#', since it lies outside the range.
	std::memset(buffer, '#', sizeof(buffer));
	result = Shortest(buffer, buffer + 3, 1234.0, Style::Plain);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	EXPECT_EQ(result.ptr, buffer + 3);
	EXPECT_EQ(std::string(buffer, 4), "123#");
	// A run of zeros that does not fit ends the text: nothing after it lands in the range, where
	// "1.00" would read as a whole number.
	std::memset(buffer, '#', sizeof(buffer));
	// The text would be a 1, 22 zeros and ".00". The first digit lands, the zeros do not fit in
	// the nine places left, and the rest of the range keeps its filler. The comparison takes 11
	// bytes to include the one just past the range.
	result = Precise(buffer, buffer + 10, 1e22, Style::Fixed, 2);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	EXPECT_EQ(result.ptr, buffer + 10);
	EXPECT_EQ(std::string(buffer, 11), "1##########");
	// Every cut of a long text fails, never writing past the range.
	const std::string whole = Short(5e-324, Style::Fixed);
	for (size_t room = 0; room < whole.size(); ++room) {
		// The extra byte at index room is a guard outside the range handed over, and it also gives
		// the empty range of the first turn real storage to point into.
		std::vector<char> cut(room + 1, '#');
		result = Shortest(cut.data(), cut.data() + room, 5e-324, Style::Fixed);
		ASSERT_EQ(result.ec, std::errc::value_too_large) << room;
		ASSERT_EQ(result.ptr, cut.data() + room);
		ASSERT_EQ(cut[room], '#');
	}
	result = Shortest(buffer, buffer + sizeof(buffer), -1234.0, Style::Plain);
	ASSERT_EQ(result.ec, std::errc());
	EXPECT_EQ(std::string(buffer, result.ptr), "-1234");
}

// The exact expansion has room for every double and refuses what would not fit, rather than
// writing past its digits or limbs.
TEST(FloatCharsTest, ExpandRefusesWhatDoesNotFit) {
	// One Decimal serves all the calls here, so digits or a count left over from an earlier
	// expansion would show in a later check.
	Decimal decimal;
	// 2^-1074 equals 5^1074 x 10^-1074, and 5^1074 has 751 digits, so the point lies at 751 - 1074
	// = -323.
	ASSERT_TRUE(Expand(1, -1074, decimal));
	EXPECT_EQ(decimal.count, 751);
	EXPECT_EQ(decimal.point, -323);
	// The largest finite double, an integer of 309 digits.
	ASSERT_TRUE(Expand((uint64_t(1) << 53) - 1, 971, decimal));
	EXPECT_EQ(decimal.point, 309);
	EXPECT_TRUE(Expand(0, 12, decimal));
	EXPECT_EQ(decimal.count, 0);
	EXPECT_FALSE(Expand(1, -1300, decimal)); // 909 digits
	EXPECT_FALSE(Expand(1, -5000, decimal)); // past 96 limbs
	EXPECT_FALSE(Expand(1, 5000, decimal));
	// Both sides of 800 digits, for the smallest and the largest mantissa, against Python's integers.
	struct Bound {
		uint64_t mantissa;
		int exponent;
		// Zero marks a pair that Expand must refuse; the fields after it are then unused.
		int count;
		int point;
		const char *head;
		const char *tail;
	};
	// All 64 bits set, wider than the 53 bits of a double's mantissa. It is a multiple of 5, so
	// times a power of two it ends in a zero; that zero is not stored, which is why the row with
	// exponent 2593 has 799 digits although its point is at 800.
	const uint64_t most = ~uint64_t(0);
	const Bound bounds[] = {
	    {1, -1144, 800, -344, "41848988013401041572", "390625"},
	    {1, -1145, 0, 0, "", ""},
	    {1, 2657, 800, 800, "68659158954253618049", "367872"},
	    {1, 2658, 0, 0, "", ""},
	    {most, -1116, 800, -316, "20722615146145237451", "859375"},
	    {most, -1117, 0, 0, "", ""},
	    {most, 2593, 799, 800, "68659158954253618045", "057408"},
	    {most, 2594, 0, 0, "", ""},
	};
	for (const Bound &bound : bounds) {
		const bool fits = Expand(bound.mantissa, bound.exponent, decimal);
		ASSERT_EQ(fits, bound.count != 0) << bound.mantissa << " " << bound.exponent;
		if (!fits) {
			continue;
		}
		std::string digits;
		for (int i = 0; i < decimal.count; ++i) {
			digits += static_cast<char>('0' + decimal.digits[i]);
		}
		EXPECT_EQ(decimal.count, bound.count) << bound.exponent;
		EXPECT_EQ(decimal.point, bound.point) << bound.exponent;
		EXPECT_EQ(digits.substr(0, 20), bound.head) << bound.exponent;
		// Comparing both ends catches a lost carry or limb in the low digits, which the leading 20
		// would not show.
		EXPECT_EQ(digits.substr(digits.size() - 6), bound.tail) << bound.exponent;
	}
}

// a x q + r by the schoolbook: the oracle the division's quotient and remainder are held to.
Big Combine(const Big &a, uint64_t q, const Big &r) {
	Big out;
	// Each slot holds one 32-bit limb after its carry is taken off. A divisor has at most 93 limbs
	// and the quotient adds at most two, so the carry loop stays well inside the 100 slots.
	uint64_t product[100] = {};
	for (int i = 0; i < a.count; ++i) {
		// A 32-bit limb times a 64-bit quotient needs up to 96 bits, so 64-bit arithmetic would
		// lose the top.
		unsigned __int128 carry = static_cast<unsigned __int128>(a.limbs[i]) * q;
		// Runs until the whole carry is gone, not just until its low 32 bits are zero. For
		// 0x80000000 x 2^33 = 2^64 the first two slots receive zero and the third receives the 1.
		for (int j = i; carry != 0; ++j) {
			carry += product[j];
			product[j] = static_cast<uint32_t>(carry);
			carry >>= 32;
		}
	}
	uint64_t carry = 0;
	for (int i = 0; i < 100; ++i) {
		// Limbs of r at or beyond its count are read as zero, because the test leaves old values
		// in them when it shortens a remainder.
		carry += product[i] + (i < r.count ? r.limbs[i] : 0);
		product[i] = static_cast<uint32_t>(carry);
		carry >>= 32;
	}
	out.count = 100;
	// The count excludes zero limbs at the top, so zero itself has a count of 0.
	while (out.count > 0 && product[out.count - 1] == 0) {
		out.count--;
	}
	EXPECT_LE(out.count, velmor::ui::float_chars_detail::BIG_LIMBS);
	for (int i = 0; i < out.count; ++i) {
		out.limbs[i] = static_cast<uint32_t>(product[i]);
	}
	return out;
}

// Takes the limbs lowest first and does no trimming, so the last one given must not be zero. An
// empty list makes zero.
Big Limbs(std::initializer_list<uint32_t> limbs) {
	Big big;
	for (uint32_t limb : limbs) {
		big.limbs[big.count++] = limb;
	}
	return big;
}

// Writes the limbs highest first, eight hex digits each. The count is part of the result: a number
// with an extra zero limb on top gives a longer text, so comparing two texts also checks that
// Divide trims its remainder.
std::string LimbText(const Big &big) {
	std::string text;
	for (int i = big.count - 1; i >= 0; --i) {
		text += Hex(big.limbs[i]).substr(8);
	}
	return text;
}

// Quotients up to 2^54 over divisors of one limb to the most there is room for, with remainders
// from zero to one below the divisor; a divisor of no limbs or too many is refused.
TEST(FloatCharsTest, DivideGivesTheQuotientAndRemainder) {
	struct Case {
		Big divisor;
		uint64_t quotient;
		Big remainder;
	};
	std::vector<Case> cases = {
	    // The product's last carry has a zero low limb.
	    {Limbs({0x80000000u}), uint64_t(1) << 33, Limbs({5})},
	    {Limbs({0xffffffffu, 0xffffffffu}), (uint64_t(1) << 53) + 7, Limbs({12345})},
	    {Limbs({1}), (uint64_t(1) << 54) - 1, Limbs({})},
	};
	std::mt19937_64 random(3214);
	for (int i = 0; i < 3000; ++i) {
		Case c;
		c.divisor.count = 1 + static_cast<int>(random() % 93);
		for (int j = 0; j < c.divisor.count; ++j) {
			c.divisor.limbs[j] = static_cast<uint32_t>(random());
		}
		// Keeps the top limb nonzero so that the count is true. Even turns also set its highest
		// bit, odd ones leave the width of the limb to chance.
		c.divisor.limbs[c.divisor.count - 1] |= i % 2 == 0 ? 0x80000000u : 1u;
		// Every third quotient is one of the three largest below 2^54. The others are shifted by
		// 10 to 63 places, which spreads them from 54 bits down to a single bit.
		c.quotient = i % 3 == 0 ? (uint64_t(1) << 54) - 1 - random() % 3 : random() >> (10 + random() % 54);
		// One below the divisor, or fewer limbs of noise.
		if (i % 4 == 0) {
			c.divisor.limbs[0] |= 1;
		}
		c.remainder = c.divisor;
		if (i % 4 == 0) {
			// The limb was made odd above, so taking one off needs no borrow. If it is the sole
			// limb, the high bit set on even turns keeps it nonzero, so the count stays right
			// without trimming.
			c.remainder.limbs[0]--;
		} else {
			// At least one limb fewer than the divisor, so the remainder is smaller whatever its
			// limbs hold. The copied limbs serve as the noise; zeros at the top are trimmed so
			// that LimbText can match.
			c.remainder.count = static_cast<int>(random() % c.divisor.count);
			while (c.remainder.count > 0 && c.remainder.limbs[c.remainder.count - 1] == 0) {
				c.remainder.count--;
			}
		}
		cases.push_back(c);
	}
	int bad = 0;
	for (const Case &c : cases) {
		// Built afresh for each case because Divide works in place: it returns the quotient and
		// leaves the remainder in the numerator.
		Big numerator = Combine(c.divisor, c.quotient, c.remainder);
		const uint64_t quotient = Divide(numerator, c.divisor);
		if (numerator.overflow || quotient != c.quotient || LimbText(numerator) != LimbText(c.remainder)) {
			// Describes the first three failures and merely counts the rest.
			if (bad++ < 3) {
				ADD_FAILURE() << LimbText(c.divisor).substr(0, 64) << " x " << c.quotient << ": " << quotient
				              << " remainder " << LimbText(numerator).substr(0, 64) << " overflow "
				              << numerator.overflow;
			}
		}
	}
	EXPECT_EQ(bad, 0);
	// A refusal shows in the numerator's overflow flag, so the returned quotient is ignored here.
	for (const int limbs : {0, 95}) {
		Big divisor;
		divisor.count = limbs;
		for (int j = 0; j < limbs; ++j) {
			divisor.limbs[j] = 1;
		}
		Big numerator = Limbs({7});
		Divide(numerator, divisor);
		EXPECT_TRUE(numerator.overflow) << limbs;
	}
}

struct ParseCase {
	const char *text;
	std::chars_format format;
	std::errc ec;
	size_t consumed;
	uint64_t bits; // for a refusal: unused, the output must keep the sentinel
};

// A pattern that no row of the table expects, so an output that was written to during a refusal
// stands out.
constexpr uint64_t SENTINEL = 0x4142434445464748u;

// Checks the error, the end pointer and the value, the last as bits so that -0 differs from 0 and
// a NaN equals itself. The range ends at text.size(), so Parse has to stop there and not at a
// terminator.
void ExpectParse(const std::string &text, std::chars_format format, std::errc ec, size_t consumed, uint64_t bits) {
	double value = FromBits(SENTINEL);
	const std::from_chars_result result = Parse(text.data(), text.data() + text.size(), value, format);
	EXPECT_EQ(result.ec, ec) << '"' << text << '"';
	EXPECT_EQ(result.ptr, text.data() + consumed) << '"' << text << '"';
	EXPECT_EQ(Hex(BitsOf(value)), Hex(ec == std::errc() ? bits : SENTINEL)) << '"' << text << '"';
}

// A refusal as invalid consumes nothing, while an out-of-range number is consumed whole. A broken
// tail falls back to the longest valid prefix: "infinit" reads as "inf" and "nan(a-b)" as "nan".
// Fixed stops before an exponent and scientific demands one. Zero digits stay zero under any
// exponent, so "0e99999999999" is in range.
TEST(FloatCharsTest, ParseTable) {
	const auto general = std::chars_format::general;
	const auto fixed = std::chars_format::fixed;
	const auto scientific = std::chars_format::scientific;
	const std::errc ok{};
	const std::errc range = std::errc::result_out_of_range;
	const std::errc invalid = std::errc::invalid_argument;
	const uint64_t one = 0x3ff0000000000000u;
	const uint64_t inf = 0x7ff0000000000000u;
	const uint64_t nan = 0x7ff8000000000000u;
	const uint64_t minus = uint64_t(1) << 63;
	// From 2^53 on, doubles are 2 apart, so adding 1 to these bits adds 2 to the value.
	// 9007199254740993 ties down to two53, and 9007199254740995 ties up to the next even mantissa,
	// two53 + 2 in bits, which is 9007199254740996.
	const uint64_t two53 = BitsOf(9007199254740992.0);
	const ParseCase cases[] = {
	    {"1e400", general, range, 5, 0},
	    {"1e-400", general, range, 6, 0},
	    {"-1e400", general, range, 6, 0},
	    {"2.4703282292062328e-324", general, ok, 23, 1},
	    {"2.4703282292062327e-324", general, range, 23, 0},
	    {"1e-324", general, range, 6, 0},
	    {"1.7976931348623158e308", general, ok, 22, 0x7fefffffffffffffu},
	    {"1.7976931348623159e308", general, range, 22, 0},
	    {"1e99999999999", general, range, 13, 0},
	    {"1e-99999999999", general, range, 14, 0},
	    {"0e99999999999", general, ok, 13, 0},
	    {"-0", general, ok, 2, minus},
	    {"0.000", general, ok, 5, 0},
	    {"INFINITY", general, ok, 8, inf},
	    {"infinit", general, ok, 3, inf},
	    {"-Inf", general, ok, 4, minus | inf},
	    {"nan(abc_1)", general, ok, 10, nan},
	    {"nan(a-b)", general, ok, 3, nan},
	    {"nan(", general, ok, 3, nan},
	    {"nan()", general, ok, 5, nan},
	    {"-NaN", general, ok, 4, minus | nan},
	    {"in", general, invalid, 0, 0},
	    {"+1", general, invalid, 0, 0},
	    {".", general, invalid, 0, 0},
	    {"", general, invalid, 0, 0},
	    {"-", general, invalid, 0, 0},
	    {"-.e5", general, invalid, 0, 0},
	    {" 1", general, invalid, 0, 0},
	    {"1e", general, ok, 1, one},
	    {"1e+", general, ok, 1, one},
	    {"1E-0", general, ok, 4, one},
	    {"0x10", general, ok, 1, 0},
	    {"5.", general, ok, 2, 0x4014000000000000u},
	    {".5", general, ok, 2, 0x3fe0000000000000u},
	    {"1e5", fixed, ok, 1, one},
	    {"1e400", fixed, ok, 1, one},
	    {"1.5e1", fixed, ok, 3, 0x3ff8000000000000u},
	    {"15", scientific, invalid, 0, 0},
	    {"-0", scientific, invalid, 0, 0},
	    {"1e", scientific, invalid, 0, 0},
	    {"15e0", scientific, ok, 4, 0x402e000000000000u},
	    {"1", std::chars_format::hex, invalid, 0, 0},
	    {"1", std::chars_format{}, invalid, 0, 0},
	    {"9007199254740993", general, ok, 16, two53}, // a tie: the even mantissa
	    {"9007199254740993.000000000000000001", general, ok, 35, two53 + 1},
	    {"9007199254740995", general, ok, 16, two53 + 2},
	};
	for (const ParseCase &c : cases) {
		ExpectParse(c.text, c.format, c.ec, c.consumed, c.bits);
	}
}

// Halfway texts need every digit: the tie goes to the even mantissa, any nonzero digit after the
// stored 800 tips it to the upper one.
TEST(FloatCharsTest, ParseHalfwayTextsAndDigitsPastTheStore) {
	const std::errc ok{};
	// 1 + 2^-53, halfway between 1 (even) and the next double.
	const std::string half = "1.00000000000000011102230246251565404236316680908203125";
	ExpectParse(half, std::chars_format::general, ok, half.size(), 0x3ff0000000000000u);
	// half has 54 significant digits, so the padding brings it to exactly 800 and fills the store.
	// The digits appended in the next two checks are therefore all past it, and a nonzero one must
	// still break the tie.
	const std::string padded = half + std::string(800 - 54, '0');
	ExpectParse(padded, std::chars_format::general, ok, padded.size(), 0x3ff0000000000000u);
	ExpectParse(padded + "1", std::chars_format::general, ok, padded.size() + 1, 0x3ff0000000000001u);
	ExpectParse(padded + "0001e0", std::chars_format::general, ok, padded.size() + 6, 0x3ff0000000000001u);
	// Integer digits past the store raise the exponent and still count.
	const std::string big = "1" + std::string(900, '0');
	// Of the 901 digits, 101 are past the store. Were they not added to the exponent, the value
	// would come out as 1e-101 instead of 1.
	ExpectParse(big + "e-900", std::chars_format::general, ok, big.size() + 5, 0x3ff0000000000000u);
	// Half the smallest subnormal rounds to zero, which is out of range; a hair above is the smallest.
	// 2^-1075 written exactly: 5^1075 x 10^-1075.
	Decimal decimal;
	// 752 digits with the point at -323. The value lies midway between zero and the smallest
	// subnormal, and zero is the even side.
	ASSERT_TRUE(Expand(1, -1075, decimal));
	std::string text = "0.";
	for (int i = 0; i < decimal.count; ++i) {
		text += static_cast<char>('0' + decimal.digits[i]);
	}
	// The digits were written after "0.", so the point position serves directly as the exponent.
	text += "e" + std::to_string(decimal.point);
	ExpectParse(text, std::chars_format::general, std::errc::result_out_of_range, text.size(), 0);
	// Zeros fill the store up to 800 digits, so the 3 is digit 801 and counts only as a sign that
	// something nonzero follows.
	const std::string above = text.substr(0, text.find('e')) + std::string(800 - decimal.count, '0') + "3" +
	                          text.substr(text.find('e'));
	ExpectParse(above, std::chars_format::general, ok, above.size(), 1);
}

TEST(FloatCharsTest, AllocatesNothing) {
	if (!AllocationWatch::replaced) {
		GTEST_SKIP() << "the allocation functions are the sanitizer's";
	}
	std::mt19937_64 random(321);
	char buffer[1200];
	size_t written = 0;
	// The count is reset before watching starts, and the generator and buffer already exist. No
	// assertion stands inside the watched loop, since gtest may allocate for its own use and would
	// be counted too.
	AllocationWatch::calls = 0;
	AllocationWatch::watching = true;
	for (int i = 0; i < 10000; ++i) {
		// NaNs and infinities are kept here, so their paths are watched as well.
		const double x = FromBits(random());
		std::to_chars_result result;
		// Steps of 3 and 4 share no factor, so within 12 turns both writers meet all four styles.
		if (i % 3 == 0) {
			result = Precise(buffer, buffer + sizeof(buffer), x, STYLES[i % 4], i % 25);
		} else {
			result = Shortest(buffer, buffer + sizeof(buffer), x, STYLES[i % 4]);
		}
		double back = 0;
		Parse(buffer, result.ptr, back);
		written += static_cast<size_t>(result.ptr - buffer);
	}
	AllocationWatch::watching = false;
	EXPECT_EQ(AllocationWatch::calls.load(), 0u);
	EXPECT_GT(written, 0u);
}

TEST(FloatCharsTest, WritersAgreeWithLibstdcxxOnRandomDoubles) {
	std::mt19937_64 random(3210);
	WriterTally tally;
	long doubles = 0;
	while (doubles < RANDOM_CASES) {
		const double x = FromBits(random());
		// Patterns with all exponent bits set are skipped without being counted, so the run still
		// reaches its full number of doubles. Random bits spread evenly over the exponents, which
		// makes subnormals rare: about one pattern in 2048.
		if (!std::isfinite(x)) {
			continue;
		}
		tally.CheckShortest(x, Style::Scientific);
		// The layouts share the digits: fewer of them keep the run short.
		if (doubles % 8 == 0) {
			tally.CheckShortest(x, Style::Plain);
			tally.CheckShortest(x, Style::Fixed);
			tally.CheckShortest(x, Style::General);
		}
		tally.CheckPrecise(x, static_cast<int>(doubles % PRECISE_COMBINATIONS));
		doubles++;
	}
	std::printf("float chars vs libstdc++ on %ld random doubles: shortest %ld of %ld agree, precise %ld of %ld\n",
	            doubles, tally.shortest - tally.shortestBad, tally.shortest, tally.precise - tally.preciseBad,
	            tally.precise);
	EXPECT_EQ(tally.shortestBad, 0) << tally.first;
	EXPECT_EQ(tally.preciseBad, 0) << tally.first;
}

TEST(FloatCharsTest, WritersAgreeWithLibstdcxxAtTheEdges) {
	std::vector<double> edges;
	// Zero and infinity are dropped as starting points, though the neighbour below the smallest
	// subnormal does add a zero to the edges.
	const auto withNeighbours = [&](double x) {
		if (std::isfinite(x) && x != 0.0) {
			edges.push_back(x);
			edges.push_back(std::nextafter(x, 0.0));
			edges.push_back(std::nextafter(x, std::numeric_limits<double>::infinity()));
		}
	};
	// At a power of two the gap to the double below is half the gap above, for normal numbers, so
	// the interval that shortest digits may fall in is lopsided.
	for (int k = -1074; k <= 1023; ++k) {
		withNeighbours(std::ldexp(1.0, k));
	}
	for (int k = -330; k <= 310; ++k) {
		const std::string text = "1e" + std::to_string(k);
		// from_chars leaves x alone when a power is out of range, as 1e-330 and 1e310 are. x then
		// stays 0 and withNeighbours skips it.
		double x = 0;
		std::from_chars(text.data(), text.data() + text.size(), x);
		withNeighbours(x);
	}
	WriterTally tally;
	for (size_t i = 0; i < edges.size(); ++i) {
		for (Style style : STYLES) {
			tally.CheckShortest(edges[i], style);
		}
		// With a step of 1 this is always 0 and each edge meets all the combinations.
		const int start = static_cast<int>(i % EDGE_COMBINATION_STEP);
		for (int combination = start; combination < PRECISE_COMBINATIONS; combination += EDGE_COMBINATION_STEP) {
			tally.CheckPrecise(edges[i], combination);
		}
	}
	std::mt19937_64 random(3211);
	for (long i = 0; i < RANDOM_CASES / 10; ++i) {
		// Clearing the exponent field leaves a subnormal, or zero. The sign follows i, so positive
		// values go to the shortest scientific check and negative ones to the shortest fixed
		// check.
		const double x = FromBits((random() & ((uint64_t(1) << 52) - 1)) | (uint64_t(i & 1) << 63));
		tally.CheckShortest(x, i % 2 == 0 ? Style::Scientific : Style::Fixed);
		tally.CheckPrecise(x, static_cast<int>(i % PRECISE_COMBINATIONS));
	}
	std::printf("float chars vs libstdc++ on %zu edge doubles and %ld subnormals: shortest %ld of %ld agree, "
	            "precise %ld of %ld\n",
	            edges.size(), RANDOM_CASES / 10, tally.shortest - tally.shortestBad, tally.shortest, tally.precise - tally.preciseBad,
	            tally.precise);
	EXPECT_EQ(tally.shortestBad, 0) << tally.first;
	EXPECT_EQ(tally.preciseBad, 0) << tally.first;
}

// Texts of the shapes a page and a user produce: shortest, 17 and 25 digits, 800 digits with a
// random tail, and random digit strings with exponents across and beyond the range, in all three
// formats. Value, pointer and error must match std::from_chars bit for bit.
TEST(FloatCharsTest, ParseAgreesWithFromChars) {
	std::mt19937_64 random(3212);
	const std::chars_format formats[] = {std::chars_format::general, std::chars_format::fixed,
	                                     std::chars_format::scientific};
	std::vector<char> text(1000);
	long texts = 0;
	long bad = 0;
	long refused = 0;
	std::string first;
	while (texts < RANDOM_CASES) {
		const double x = FromBits(random());
		if (!std::isfinite(x)) {
			continue;
		}
		char *begin = text.data();
		char *end = begin;
		// The remainder picks the shape of the text and the quotient below picks the format, so 15
		// texts in a row pair each shape with each format.
		switch (texts % 5) {
		case 0: end = std::to_chars(begin, begin + text.size(), x).ptr; break;
		case 1: end = std::to_chars(begin, begin + text.size(), x, std::chars_format::scientific, 16).ptr; break;
		case 2: end = std::to_chars(begin, begin + text.size(), x, std::chars_format::scientific, 24).ptr; break;
		case 3: {
			end = std::to_chars(begin, begin + text.size(), x, std::chars_format::scientific, 799).ptr;
			// Keep the first digits and make up the rest: near a double, rarely on one.
			const size_t keep = 2 + random() % 798;
			// In a positive text index 0 is the digit, 1 the point and 2 to 800 the decimals, so
			// the exponent is not touched. A minus sign moves everything one place on: the last
			// decimal then stays, and a keep of 2 replaces the point by a digit, which leaves a
			// long integer.
			for (size_t i = keep; i < 801; ++i) {
				begin[i] = static_cast<char>('0' + random() % 10);
			}
			break;
		}
		default: {
			const int digits = 1 + static_cast<int>(random() % 30);
			if (random() % 2 != 0) {
				*end++ = '-';
			}
			for (int i = 0; i < digits; ++i) {
				// The draw is repeated for each digit, so a text can have no point, one or
				// several. A number ends before a second point, which tests the end pointer.
				if (i == static_cast<int>(random() % 40)) {
					*end++ = '.';
				}
				*end++ = static_cast<char>('0' + random() % 10);
			}
			if (random() % 8 != 0) {
				// Exponents run from -350 to 349. The terminator that snprintf adds is left
				// outside the text, as end moves by the printed length alone.
				end += std::snprintf(end, 16, "e%d", static_cast<int>(random() % 700) - 350);
			}
			break;
		}
		}
		const std::chars_format format = formats[(texts / 5) % 3];
		// Both outputs start from the same sentinel, so an output changed by just one side on a
		// refusal counts as a disagreement.
		double ours = FromBits(SENTINEL);
		double theirs = FromBits(SENTINEL);
		const std::from_chars_result a = Parse(begin, end, ours, format);
		const std::from_chars_result b = std::from_chars(begin, end, theirs, format);
		texts++;
		refused += a.ec != std::errc() ? 1 : 0;
		if (a.ec != b.ec || a.ptr != b.ptr || BitsOf(ours) != BitsOf(theirs)) {
			if (bad++ == 0) {
				first = std::string(begin, end) + " format " + std::to_string(static_cast<int>(format)) + ": ours " +
				        Hex(BitsOf(ours)) + " after " + std::to_string(a.ptr - begin) + " error " +
				        std::to_string(static_cast<int>(a.ec)) + ", from_chars " + Hex(BitsOf(theirs)) + " after " +
				        std::to_string(b.ptr - begin) + " error " + std::to_string(static_cast<int>(b.ec));
			}
		}
	}
	for (int k = -400; k <= 400; ++k) {
		const std::string power = "1e" + std::to_string(k);
		double ours = FromBits(SENTINEL);
		double theirs = FromBits(SENTINEL);
		const std::from_chars_result a = Parse(power.data(), power.data() + power.size(), ours);
		const std::from_chars_result b = std::from_chars(power.data(), power.data() + power.size(), theirs);
		texts++;
		if (a.ec != b.ec || a.ptr != b.ptr || BitsOf(ours) != BitsOf(theirs)) {
			if (bad++ == 0) {
				first = power;
			}
		}
	}
	std::printf("float parse vs std::from_chars: %ld of %ld texts agree (%ld refused by both)\n", texts - bad, texts,
	            refused);
	EXPECT_EQ(bad, 0) << first;
}

// Python's decimal, format(), repr() and float() as a second, independent oracle: the test pipes
// bit patterns through the reference script and compares every answer line.
TEST(FloatCharsTest, AgreesWithPythonReference) {
	ScopedTempDir dir("float-chars");
	std::vector<uint64_t> patterns;
	std::mt19937_64 random(3213);
	while (patterns.size() < PYTHON_PATTERNS) {
		const uint64_t bits = random();
		if (std::isfinite(FromBits(bits))) {
			patterns.push_back(bits);
		}
	}
	// Among these are both zeros, the smallest subnormal, the smallest normal double with the
	// largest subnormal just below it, and the largest finite double.
	for (double x : {0.0, -0.0, 5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
	                 std::numeric_limits<double>::max(), 1e23, 8.41e21, 0.1, 1e15 + 0.5, 9007199254740993.0}) {
		patterns.push_back(BitsOf(x));
	}
	for (int i = 0; i < 1000; ++i) {
		patterns.push_back(random() & ((uint64_t(1) << 52) - 1)); // subnormals
	}
	std::string input;
	for (uint64_t bits : patterns) {
		input += Hex(bits) + "\n";
	}
	const std::string in = dir.Write("patterns.txt", input);
	const std::string out = dir.Path() + "/answers.txt";
	const CommandResult run =
	    RunCommand("/usr/bin/python3 -B " +
	               ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/float_chars_reference.py") + " < " +
	               ShellQuote(in) + " > " + ShellQuote(out));
	ASSERT_EQ(run.status, 0);

	// Indexed by kind of answer: 0 for exact expansions, 1 for precise texts, 2 for shortest
	// digits and 3 for parsed texts.
	long counts[4] = {};
	long bad[4] = {};
	std::string first;
	const auto note = [&](int kind, bool agreed, const std::string &line, const std::string &ours) {
		counts[kind]++;
		if (!agreed) {
			if (bad[kind]++ == 0 && first.empty()) {
				first = line.substr(0, 300) + " / ours " + ours.substr(0, 300);
			}
		}
	};
	std::ifstream answers(out);
	for (std::string line; std::getline(answers, line);) {
		// Lines start with a letter and a space. In an F line the text to parse runs from column 2
		// to the next space and the answer follows; in the other kinds 16 hex digits take its
		// place.
		const size_t a = line.find(' ', 2);
		if (line.size() < 4 || a == std::string::npos) {
			continue;
		}
		const char kind = line[0];
		if (kind == 'F') {
			const std::string text = line.substr(2, a - 2);
			const std::string answer = line.substr(a + 1);
			double value = FromBits(SENTINEL);
			const std::from_chars_result result = Parse(text.data(), text.data() + text.size(), value);
			std::string ours = result.ec == std::errc::result_out_of_range ? "range" : Hex(BitsOf(value));
			// A text that Parse leaves partly unread must not pass, even if the value of the part
			// it read happens to match.
			if (result.ec == std::errc::invalid_argument || result.ptr != text.data() + text.size()) {
				ours = "<not whole>";
			}
			note(3, ours == answer, line, ours);
			continue;
		}
		const double x = FromBits(std::strtoull(line.substr(2, 16).c_str(), nullptr, 16));
		// Column 19 comes after the letter, a space, 16 hex digits and another space.
		const std::string rest = line.substr(19);
		if (kind == 'E') {
			const std::string ours = Expanded(x);
			note(0, ours == rest, line, ours);
		} else if (kind == 'P') {
			int style = 0;
			int precision = 0;
			int used = 0;
			// %n stores how many characters were read, including the space after the second
			// number, so the expected text starts there: for "1 3 2.001" it is 4.
			std::sscanf(rest.c_str(), "%d %d %n", &style, &precision, &used);
			const std::string ours = Print(x, static_cast<Style>(style), precision);
			note(1, ours == rest.substr(static_cast<size_t>(used)), line, ours);
		} else if (kind == 'S') {
			// The shortest digits, read back out of the scientific form.
			const std::string sci = Short(std::fabs(x), Style::Scientific);
			std::string digits;
			for (char c : sci.substr(0, sci.find('e'))) {
				if (c != '.') {
					digits += c;
				}
			}
			const int exponent = std::atoi(sci.c_str() + sci.find('e') + 1);
			while (digits.size() > 1 && digits.back() == '0') {
				digits.pop_back();
			}
			// The scientific form has one digit before the point and the answers have none, hence
			// the added 1: 1234 prints as "1.234e+03" and becomes "1234 4".
			const std::string ours = x == 0.0 ? "0 0" : digits + " " + std::to_string(exponent + 1);
			note(2, ours == rest, line, ours);
		}
	}
	std::printf("float chars vs Python on %zu doubles: exact %ld/%ld, precise %ld/%ld, shortest %ld/%ld, parse "
	            "%ld/%ld agree\n",
	            patterns.size(), counts[0] - bad[0], counts[0], counts[1] - bad[1], counts[1], counts[2] - bad[2],
	            counts[2], counts[3] - bad[3], counts[3]);
	// Without a check on the counts, a script that stopped early or printed nothing would pass
	// with no disagreements.
	EXPECT_EQ(counts[0], static_cast<long>(patterns.size()));
	EXPECT_GE(counts[3], 5 * static_cast<long>(PYTHON_PATTERNS));
	for (int kind = 0; kind < 4; ++kind) {
		EXPECT_EQ(bad[kind], 0) << kind << ": " << first;
	}
}

// Python's format() and decimal.Decimal are the oracle over random bit patterns, powers of ten and
// exact halfway cases, in all three styles.
TEST(FloatCharsTest, AgreesWithPythonsFormatAndDecimal) {
	const std::string command = "/usr/bin/python3 -B " +
	                            ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/ui/retained/text_oracle.py") +
	                            " floats";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::vector<char> line(4096);
	std::vector<char> text(4096);
	int cases = 0;
	int agreed = 0;
	std::vector<double> seen;
	std::string firstDisagreement;
	while (fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
		uint64_t bits = 0;
		int style = 0;
		int precision = 0;
		// A line that does not give all four fields is skipped and not counted. The limit of 4095
		// leaves room for the terminator in text.
		if (sscanf(line.data(), "%" SCNx64 " %d %d %4095s", &bits, &style, &precision, text.data()) != 4) {
			continue;
		}
		double value;
		memcpy(&value, &bits, sizeof(value));
		// Lines for the same double in a row count as one entry. Comparing bytes keeps 0.0 and
		// -0.0 apart.
		if (seen.empty() || memcmp(&seen.back(), &value, sizeof(value)) != 0) {
			seen.push_back(value);
		}
		cases++;
		const std::string ours = Print(value, static_cast<Style>(style), precision, 4096);
		if (ours == text.data()) {
			agreed++;
		} else if (firstDisagreement.empty()) {
			firstDisagreement = std::string(line.data()) + " ours " + ours;
		}
	}
	// pclose waits for the script and returns its status, so a script that fails after some good
	// lines still fails the test.
	ASSERT_EQ(pclose(pipe), 0);
	printf("float oracle: %d of %d texts agree over %zu doubles\n", agreed, cases, seen.size());
	EXPECT_GE(seen.size(), 100000u);
	EXPECT_EQ(agreed, cases) << firstDisagreement;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
