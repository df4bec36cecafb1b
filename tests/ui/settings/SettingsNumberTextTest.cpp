// The journals' number text: both formats on their edge cases, subnormals expanded exactly, and the
// precise format against Python's '%.17g' on random bit patterns.

#include "ui/settings/SettingsNumberText.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::SettingsNumberFormat;
using velmor::ui::SettingsNumberText;

// The expectation here doesn't stop the test, so on a refusal the caller still gets whatever the
// string holds, and the placeholder shows up in its own comparison.
std::string Text(double value, SettingsNumberFormat format) {
	std::string text = "untouched";
	EXPECT_TRUE(SettingsNumberText(value, format, text)) << value;
	return text;
}

TEST(SettingsNumberText, PreciseAndShortestTexts) {
	const double tiny = std::numeric_limits<double>::denorm_min();
	// Exact: 2^-1022 - 2^-1074 is (2^52 - 1) * 2^-1074, the subnormal with all 52 fraction bits
	// set.
	const double largestSubnormal = std::numeric_limits<double>::min() - tiny;
	struct Case {
		double value;
		// Up to 17 significant digits with trailing zeros dropped. The exponent form starts at
		// 1e17 and below 0.0001, so 1e16 and 0.0001 mark the last fixed texts on either side.
		const char *precise;
	} cases[] = {
	    {0.1, "0.10000000000000001"}, {1.5, "1.5"},      {100, "100"},
	    {1e20, "1e+20"},              {1e16, "10000000000000000"}, {1e17, "1e+17"},
	    {0.0001, "0.0001"},           {0.00001, "1.0000000000000001e-05"}, {-2.5, "-2.5"},
	    {0.0, "0"},                   {-0.0, "-0"},     {1920, "1920"},
	    {0.5, "0.5"},                 {1e100, "1e+100"}, {tiny, "4.9406564584124654e-324"},
	    {largestSubnormal, "2.2250738585072009e-308"}, {-tiny, "-4.9406564584124654e-324"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Text(c.value, SettingsNumberFormat::Precise), c.precise) << c.precise;
	}
	EXPECT_EQ(Text(0.1, SettingsNumberFormat::Shortest), "0.1");
	EXPECT_EQ(Text(1e20, SettingsNumberFormat::Shortest), "100000000000000000000");
	// The smallest subnormal exactly: 5^1074 after the point and 323 zeros.
	const std::string shortest = Text(tiny, SettingsNumberFormat::Shortest);
	// 2^-1074 is 5^1074 / 10^1074, so 1074 decimals follow "0.": 323 zeros, then the 751 digits of
	// 5^1074, which end in 5 like every power of 5.
	EXPECT_EQ(shortest.size(), 1076u);
	EXPECT_EQ(shortest.substr(0, 325), "0." + std::string(323, '0'));
	EXPECT_EQ(shortest.substr(325, 5), "49406");
	EXPECT_EQ(shortest.back(), '5');

	// A refusal must leave the caller's string as it was.
	for (const double refused : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
	                             std::nan("")}) {
		std::string text = "kept";
		EXPECT_FALSE(SettingsNumberText(refused, SettingsNumberFormat::Precise, text));
		EXPECT_EQ(text, "kept");
	}
	std::string text = "kept";
	// The number itself is finite, so only the format value can cause this refusal.
	EXPECT_FALSE(SettingsNumberText(1.0, static_cast<SettingsNumberFormat>(2), text));
	EXPECT_EQ(text, "kept");
}

TEST(SettingsNumberText, PreciseAgreesWithPythonsFormat) {
	// Every fourth pattern has zero exponent bits and a nonzero fraction, which makes it
	// subnormal; uniform bits would seldom give one. The bits travel in hex, so no decimal parsing
	// can disturb the value under test.
	const char *const script = R"(
import random, struct
rng = random.Random(33207)
for i in range(4000):
    if i % 4 == 0:
        bits = rng.randrange(1, 1 << 52) | (rng.randrange(2) << 63)
    else:
        bits = rng.randrange(0, 1 << 64)
    x = struct.unpack('<d', struct.pack('<Q', bits))[0]
    if x != x or x in (float('inf'), float('-inf')):
        continue
    print('%016x %s' % (bits, '%.17g' % x))
)";
	const CommandResult run = RunPython(script);
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string hex;
	std::string expected;
	int cases = 0;
	int agreed = 0;
	while (lines >> hex >> expected) {
		const uint64_t bits = std::stoull(hex, nullptr, 16);
		double value = 0;
		std::memcpy(&value, &bits, sizeof(value));
		const std::string got = Text(value, SettingsNumberFormat::Precise);
		cases++;
		if (got == expected) {
			agreed++;
		} else if (cases - agreed <= 5) {
			ADD_FAILURE() << hex << ": ours " << got << ", Python " << expected;
		}
	}
	std::printf("number texts agreeing with Python's %%.17g: %d of %d\n", agreed, cases);
	EXPECT_EQ(agreed, cases);
	// Without a floor, empty output would pass as 0 of 0. Only infinities and NaNs are skipped,
	// about 1 in 2048 of the uniform patterns.
	EXPECT_GT(cases, 3500);
}

// A subnormal's shortest text is its exact value in fixed notation, as Python's decimal writes it.
TEST(SettingsNumberText, ShortestSubnormalsAreTheirExactValue) {
	// The first 52 patterns set a single fraction bit each, from 2^-1074 up to 2^-1023; the rest
	// are random fractions. Decimal takes a double exactly, and 'f' writes it without an exponent.
	const char *const script = R"(
import decimal, random, struct
rng = random.Random(33208)
for i in range(600):
    bits = (1 << i) if i < 52 else rng.randrange(1, 1 << 52)
    bits |= rng.randrange(2) << 63
    x = struct.unpack('<d', struct.pack('<Q', bits))[0]
    print('%016x %s' % (bits, format(decimal.Decimal(x), 'f')))
)";
	const CommandResult run = RunPython(script);
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string hex;
	std::string expected;
	int cases = 0;
	int agreed = 0;
	while (lines >> hex >> expected) {
		const uint64_t bits = std::stoull(hex, nullptr, 16);
		double value = 0;
		std::memcpy(&value, &bits, sizeof(value));
		const std::string got = Text(value, SettingsNumberFormat::Shortest);
		cases++;
		if (got == expected) {
			agreed++;
		} else if (cases - agreed <= 5) {
			// These texts can exceed a thousand characters; 400 reach past the at most 323 leading
			// zeros.
			ADD_FAILURE() << hex << ": ours " << got.substr(0, 400) << ", Python " << expected.substr(0, 400);
		}
	}
	EXPECT_EQ(agreed, cases);
	// Subnormals are finite, so the script skips nothing and the count is exact.
	EXPECT_EQ(cases, 600);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
