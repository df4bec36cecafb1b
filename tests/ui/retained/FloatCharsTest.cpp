#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/FloatChars.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::float_chars_detail::Precise;

std::string Print(double value, int style, int precision, size_t room = 2048) {
	std::vector<char> buffer(room);
	const std::to_chars_result result = Precise(buffer.data(), buffer.data() + buffer.size(), value, style, precision);
	if (result.ec != std::errc()) {
		return "<too small>";
	}
	return std::string(buffer.data(), result.ptr);
}

TEST(FloatCharsTest, StylesRoundingAndSpecialValues) {
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	struct Case {
		double value;
		int style;
		int precision;
		const char *text;
	} cases[] = {
	    {0.5, 0, 6, "0.5"},
	    {1e-05, 0, 6, "1e-05"},
	    {123456789.0, 0, 6, "1.23457e+08"},
	    {0.1, 0, 6, "0.1"},
	    {2.5e-07, 0, 6, "2.5e-07"},
	    {0.0001, 0, 6, "0.0001"},
	    {123456.0, 0, 6, "123456"},
	    {1234567.0, 0, 6, "1.23457e+06"},
	    {0.125, 1, 2, "0.12"},  // the exact tie goes to even
	    {0.375, 1, 2, "0.38"},
	    {2.5, 1, 0, "2"},
	    {3.5, 1, 0, "4"},
	    {2.5, 0, 1, "2"},
	    {2.5, 0, 0, "2"},      // precision 0 is 1 in general
	    {1.0 / 3.0, 0, -1, "0.333333"}, // negative is 6
	    {1.0 / 3.0, 1, -5, "0.333333"},
	    {1.5, 2, 3, "1.500e+00"},
	    {1e100, 2, 0, "1e+100"},
	    {-0.0, 1, 1, "-0.0"},
	    {inf, 0, 6, "inf"},
	    {-inf, 1, 3, "-inf"},
	    {nan, 2, 3, "nan"},
	    {-nan, 0, 3, "-nan"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Print(c.value, c.style, c.precision), c.text) << c.value << " style " << c.style << " precision "
		                                                       << c.precision;
	}
}

TEST(FloatCharsTest, TooSmallARangeFails) {
	char buffer[64];
	std::to_chars_result result = Precise(buffer, buffer + sizeof(buffer), 1e300, 1, 0);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	EXPECT_EQ(result.ptr, buffer + sizeof(buffer));
	result = Precise(buffer, buffer + 2, -std::numeric_limits<double>::infinity(), 0, 6);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	// A precision far beyond any range is refused, not written.
	result = Precise(buffer, buffer + sizeof(buffer), 1.0, 1, INT_MAX);
	EXPECT_EQ(result.ec, std::errc::value_too_large);
	result = Precise(buffer, buffer + sizeof(buffer), 1.0, 0, INT_MAX);
	EXPECT_NE(result.ec, std::errc::value_too_large); // general drops the zeros: "1"
	EXPECT_EQ(std::string(buffer, result.ptr), "1");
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
		if (sscanf(line.data(), "%" SCNx64 " %d %d %4095s", &bits, &style, &precision, text.data()) != 4) {
			continue;
		}
		double value;
		memcpy(&value, &bits, sizeof(value));
		if (seen.empty() || memcmp(&seen.back(), &value, sizeof(value)) != 0) {
			seen.push_back(value);
		}
		cases++;
		const std::string ours = Print(value, style, precision, 4096);
		if (ours == text.data()) {
			agreed++;
		} else if (firstDisagreement.empty()) {
			firstDisagreement = std::string(line.data()) + " ours " + ours;
		}
	}
	ASSERT_EQ(pclose(pipe), 0);
	printf("float oracle: %d of %d texts agree over %zu doubles\n", agreed, cases, seen.size());
	EXPECT_GE(seen.size(), 100000u);
	EXPECT_EQ(agreed, cases) << firstDisagreement;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
