/*
 * Checks how field text becomes a double and how a double becomes field text, under policies that
 * set the range, the exponent, whole numbers and decimal places. Tables pin single rules by hand;
 * two larger tests run a Python script into a temporary file and compare its answers line by line.
 * Parsing is judged by a result code, and by the bits of the value when the code is 0. Formatting
 * is judged by the text, the error and whether a refusal left the old text in place.
 */
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/text/TextNumber.h"

namespace velmor::ui {
namespace {

// Fields in order: lowest value, highest value, exponent allowed, whole numbers required, and the
// greatest number of decimal places, with -1 for no limit.
const TextNumberPolicy WIDE{-1e300, 1e300, true, false, -1};
const TextNumberPolicy PLAIN{-1e300, 1e300, false, false, -1};
const TextNumberPolicy WHOLE{-1e300, 1e300, true, true, -1};
// A place limit turns away a finished exponent although the flag here is true: "1e2" gives 3,
// while the unfinished "1e" still gives 2.
const TextNumberPolicy CENTS{-1e300, 1e300, true, false, 2};
const TextNumberPolicy UNITS{-1e300, 1e300, false, false, 0};

int Code(const std::string &text, const TextNumberPolicy &policy) {
	double value = 0.0;
	return static_cast<int>(ParseTextNumber(text, policy, value));
}

TEST(TextNumberTest, ParseCodesForEachRule) {
	struct Case {
		const char *text;
		TextNumberPolicy policy;
		int code;
	};
	// Codes: 0 valid, 1 empty, 2 could still become a number, 3 malformed or against the policy, 4
	// out of range, 5 unusable policy. Trailing zeros do not count as places (1.500 fits two), and
	// whole is judged after the exponent: 1.5e1 is 15 and passes, 15e-1 is 1.5 and fails. 1e-400
	// is 4 because a nonzero text would turn into zero. The policy is tested before the text, so
	// an empty text with the range 1 to 0 gives 5. In the last row 4503599627370496.5 rounds to
	// 4503599627370496, as doubles are 1 apart there.
	const Case cases[] = {
	    {"", WIDE, 1},       {"-", WIDE, 2},       {"+", WIDE, 2},       {".", WIDE, 2},      {"+.", WIDE, 2},
	    {"-.", WIDE, 2},     {"1e", WIDE, 2},      {"1e+", WIDE, 2},     {"1e-", WIDE, 2},     {"1.E-", WIDE, 2},   {"1e", PLAIN, 3},
	    {"1e+", PLAIN, 3},   {"12.", WIDE, 0},     {".5", WIDE, 0},      {" 1", WIDE, 3},     {"1 ", WIDE, 3},
	    {"1,5", WIDE, 3},    {"0x10", WIDE, 3},    {"inf", WIDE, 3},     {"nan", WIDE, 3},    {"++1", WIDE, 3},
	    {".e1", WIDE, 3},    {"1e1.5", WIDE, 3},   {"1.5", UNITS, 3},    {"1.0", UNITS, 0},   {"1.500", CENTS, 0},
	    {"1.505", CENTS, 3}, {"1e2", CENTS, 3},    {"1e", CENTS, 2},     {"1.0", WHOLE, 0},   {"10.", WHOLE, 0},
	    {"1.5e1", WHOLE, 0}, {"0.000", WHOLE, 0},  {"0.5", WHOLE, 3},    {"1.05", WHOLE, 3},  {"1e-1", WHOLE, 3},
	    {"15e-1", WHOLE, 3}, {"10e-1", WHOLE, 0},  {"0e-9", WHOLE, 0},   {"1e400", WHOLE, 4}, {"-1e400", WIDE, 4},
	    {"1e-400", WIDE, 4}, {"1e301", WIDE, 4},   {"1e99999999", WIDE, 4},
	    {"0.5", {0.2, 0.8, false, false, -1}, 0},  {"0.1", {0.2, 0.8, false, false, -1}, 4},
	    {"0.5", {0.2, 0.8, false, true, -1}, 5},   {"", {1.0, 0.0, false, false, -1}, 5},
	    {"1", {-INFINITY, 0.0, false, false, -1}, 5}, {"1", {0.0, NAN, false, false, -1}, 5},
	    {"4503599627370497", {4503599627370496.5, 4503599627370497.0, false, true, -1}, 0},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Code(c.text, c.policy), c.code) << '"' << c.text << '"';
	}
}

TEST(TextNumberTest, ValueIsWrittenOnlyWhenValid) {
	double value = 7.0;
	EXPECT_EQ(ParseTextNumber("+2.5e-1", WIDE, value), TextNumberResult::Valid);
	EXPECT_EQ(value, 0.25);
	EXPECT_EQ(ParseTextNumber("2e", WIDE, value), TextNumberResult::Incomplete);
	EXPECT_EQ(ParseTextNumber("1e400", WIDE, value), TextNumberResult::OutOfRange);
	EXPECT_EQ(value, 0.25);
	EXPECT_EQ(ParseTextNumber("-0", WIDE, value), TextNumberResult::Valid);
	// -0.0 == 0.0 is true, so the sign has to be tested apart.
	EXPECT_TRUE(std::signbit(value));
}

TEST(TextNumberTest, TextLimitIsInclusive) {
	// As many ones as the limit allows is well formed and fails by range, 4; one byte more is
	// refused for its length, 3. This rests on a limit of at least 301, since 300 ones are still
	// below 1e300.
	const std::string longest(TEXT_NUMBER_MAX_BYTES, '1');
	EXPECT_EQ(Code("0." + std::string(TEXT_NUMBER_MAX_BYTES - 2, '0'), WIDE), 0);
	EXPECT_EQ(Code(longest, WIDE), 4);
	EXPECT_EQ(Code(longest + "1", WIDE), 3);
	EXPECT_EQ(Code("0." + std::string(TEXT_NUMBER_MAX_BYTES - 1, '0'), WIDE), 3);
}

TEST(TextNumberTest, FormatWritesShortestGeneralOrFixedText) {
	struct Case {
		double value;
		TextNumberPolicy policy;
		const char *text;
	};
	// A place count gives fixed text, a policy without exponent writes the shortest digits out in
	// full, and one with exponent changes to scientific form for 1234567 and 0.00001. 0.125,
	// 0.375, 2.5 and 3.5 are exact in binary and so true ties, which go to the even digit: 0.12,
	// 0.38, 2 and 4.
	const Case cases[] = {
	    {0.125, CENTS, "0.12"},  {0.375, CENTS, "0.38"},     {2.5, UNITS, "2"},        {3.5, UNITS, "4"},
	    {1e21, PLAIN, "1000000000000000000000"},             {0.3, PLAIN, "0.3"},      {0.1 + 0.2, PLAIN, "0.30000000000000004"},
	    {1234567.0, WIDE, "1.234567e+06"},                   {123456.0, WIDE, "123456"}, {0.0001, WIDE, "0.0001"},
	    {0.00001, WIDE, "1e-05"}, {-0.0, PLAIN, "-0"},       {1e300, WIDE, "1e+300"},  {5e-324, WIDE, "5e-324"},
	};
	for (const Case &c : cases) {
		std::string text = "old";
		std::string error = "old";
		ASSERT_TRUE(FormatTextNumber(c.value, c.policy, text, error)) << c.text;
		EXPECT_EQ(text, c.text);
		EXPECT_TRUE(error.empty());
	}
}

TEST(TextNumberTest, FormatRefusalsLeaveTheText) {
	struct Case {
		double value;
		TextNumberPolicy policy;
		const char *message;
	};
	// 0.5 lies within 0.2 to 0.8, but that range holds no whole number, so the policy itself is
	// refused. With 500 places the text would need 301 + 1 + 500 = 802 bytes.
	const Case cases[] = {
	    {0.5, {0.2, 0.8, false, true, -1}, "Invalid numeric field policy"},
	    {NAN, WIDE, "Cannot edit a non-finite numeric value"},
	    {INFINITY, WIDE, "Cannot edit a non-finite numeric value"},
	    {1e300, {-1e300, 1e300, false, false, 600}, "Cannot format the numeric edit value"},
	    {1e300, {-1e300, 1e300, false, false, 500}, "Cannot format the numeric edit value"},
	    // 301 digits, a point and 466 places fill the 768-byte working buffer; a sign is one too many.
	    {-1e300, {-1e300, 1e300, false, false, 466}, "Cannot format the numeric edit value"},
	    {1e300, {-1e300, 1e300, false, false, 467}, "Cannot format the numeric edit value"},
	};
	for (const Case &c : cases) {
		std::string text = "kept";
		std::string error;
		EXPECT_FALSE(FormatTextNumber(c.value, c.policy, text, error));
		EXPECT_EQ(error, c.message);
		EXPECT_EQ(text, "kept");
	}
}

TEST(TextNumberTest, FormatFillsTheWorkingBufferExactly) {
	std::string text;
	std::string error;
	ASSERT_TRUE(FormatTextNumber(1e300, {-1e300, 1e300, false, false, 466}, text, error)) << error;
	EXPECT_EQ(text.size(), 768u);
	EXPECT_EQ(text.substr(0, 4), "1000");
	EXPECT_EQ(text.substr(301, 3), ".00");
}

uint64_t Bits(double value) {
	uint64_t bits = 0;
	std::memcpy(&bits, &value, sizeof(bits));
	return bits;
}

double FromHex(const std::string &hex) {
	const uint64_t bits = std::stoull(hex, nullptr, 16);
	double value = 0.0;
	std::memcpy(&value, &bits, sizeof(value));
	return value;
}

std::string Unhex(const std::string &hex) {
	std::string text;
	// A lone dash stands for the empty text, because a field read with >> cannot be empty.
	if (hex == "-") {
		return text;
	}
	// Two hex digits make one byte: 2e35 gives ".5".
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return text;
}

// The codes and values Python works out apart, on its own grammar and exact fractions.
TEST(TextNumberTest, AgreesWithTheFractionReference) {
	ScopedTempDir dir("text-number");
	const std::string out = dir.Path() + "/cases.txt";
	const CommandResult run =
	    RunCommand("/usr/bin/python3 -B " +
	               ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/text_number_reference.py") + " 200000 > " +
	               ShellQuote(out));
	ASSERT_EQ(run.status, 0);
	std::ifstream cases(out);
	long total = 0;
	long agreed = 0;
	std::string first;
	for (std::string line; std::getline(cases, line);) {
		std::istringstream fields(line);
		std::string lo, hi, text, valueBits;
		int exponent = 0, integer = 0, decimals = 0, code = 0;
		fields >> lo >> hi >> exponent >> integer >> decimals >> text >> code >> valueBits;
		ASSERT_TRUE(fields) << line.substr(0, 200);
		const TextNumberPolicy policy{FromHex(lo), FromHex(hi), exponent != 0, integer != 0, decimals};
		double value = 0.0;
		const int ours = static_cast<int>(ParseTextNumber(Unhex(text), policy, value));
		++total;
		// The bits matter when both sides say valid; for other codes the short circuit leaves the
		// last field unparsed, so it need not be hex.
		const bool same = ours == code && (code != 0 || Bits(value) == std::stoull(valueBits, nullptr, 16));
		if (same) {
			++agreed;
		} else if (first.empty()) {
			first = line.substr(0, 200) + " / ours " + std::to_string(ours);
		}
	}
	std::printf("number texts agreeing with the reference: %ld of %ld\n", agreed, total);
	// Without the fixed count an empty output file would pass as 0 of 0.
	EXPECT_EQ(total, 200000);
	EXPECT_EQ(agreed, total) << first;
}

// The texts NumPy's shortest writers and Python's '%.Nf' give for the same values and policies; "!"
// where the text would not fit the working buffer.
TEST(TextNumberTest, FormatAgreesWithPythonsWriters) {
	ScopedTempDir dir("text-number-format");
	const std::string out = dir.Path() + "/cases.txt";
	const CommandResult run =
	    RunCommand("/usr/bin/python3 -B " +
	               ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/text_number_reference.py") +
	               " format 20000 > " + ShellQuote(out));
	ASSERT_EQ(run.status, 0);
	std::ifstream cases(out);
	long total = 0;
	long agreed = 0;
	long refused = 0;
	std::string first;
	for (std::string line; std::getline(cases, line);) {
		std::istringstream fields(line);
		std::string valueBits, expected;
		int exponent = 0, decimals = 0;
		fields >> valueBits >> exponent >> decimals >> expected;
		ASSERT_TRUE(fields) << line.substr(0, 200);
		const double value = FromHex(valueBits);
		// The widest finite range, so that the limits play no part in a refusal.
		const TextNumberPolicy policy{-DBL_MAX, DBL_MAX, exponent != 0, false, decimals};
		std::string text = "kept";
		std::string error;
		const bool ok = FormatTextNumber(value, policy, text, error);
		const bool same = expected == "!" ? !ok && text == "kept" && error == "Cannot format the numeric edit value"
		                                  : ok && text == expected && error.empty();
		++total;
		refused += expected == "!" ? 1 : 0;
		if (same) {
			++agreed;
		} else if (first.empty()) {
			first = line.substr(0, 200) + " / ours " + (ok ? text.substr(0, 200) : error);
		}
	}
	std::printf("number texts written as Python writes them: %ld of %ld (%ld too long)\n", agreed, total, refused);
	EXPECT_EQ(total, 20000);
	// Shows that the reference gave some texts too long for the buffer, so the refusal branch was
	// exercised.
	EXPECT_GT(refused, 0);
	EXPECT_EQ(agreed, total) << first;
}

} // namespace
} // namespace velmor::ui
