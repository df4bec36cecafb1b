#include "ui/settings/SettingsNumberText.h"

#include <cmath>
#include <cstring>

#include "ui/retained/FloatChars.h"

namespace velmor::ui {

namespace {

constexpr size_t WORK_BUFFER = 768;
constexpr int PRECISE_DIGITS = 17;

// The exact decimal digits of a subnormal's mantissa x 2^-1074, so that value = digits x 10^-k. The
// expansion takes a few passes over its digits, where multiplying a digit string by 5 once per bit
// made every subnormal cost hundreds of thousands of digit steps.
std::string SubnormalDigits(uint64_t mantissa, int &k) {
	float_chars_detail::Decimal exact;
	// 751 digits at most: always within the expansion's room.
	float_chars_detail::Expand(mantissa, -1074, exact);
	std::string digits(static_cast<size_t>(exact.count), '0');
	for (int i = 0; i < exact.count; i++) {
		digits[static_cast<size_t>(i)] = static_cast<char>('0' + exact.digits[i]);
	}
	k = exact.count - exact.point;
	return digits;
}

std::string Subnormal(double value, uint64_t mantissa, SettingsNumberFormat format) {
	int k = 0;
	std::string d = SubnormalDigits(mantissa, k);
	const int h = static_cast<int>(d.size());
	std::string text = std::signbit(value) ? "-" : "";
	if (format == SettingsNumberFormat::Shortest) {
		return text + "0." + std::string(static_cast<size_t>(k - h), '0') + d;
	}
	int e = h - k - 1;
	// Round to 17 digits, ties to even.
	const char next = d[PRECISE_DIGITS];
	const bool later = d.find_first_not_of('0', PRECISE_DIGITS + 1) != std::string::npos;
	const bool odd = (d[PRECISE_DIGITS - 1] - '0') % 2 == 1;
	d.resize(PRECISE_DIGITS);
	if (next > '5' || (next == '5' && (later || odd))) {
		int at = PRECISE_DIGITS - 1;
		while (at >= 0 && d[static_cast<size_t>(at)] == '9') {
			d[static_cast<size_t>(at--)] = '0';
		}
		if (at < 0) {
			d = "1";
			e++;
		} else {
			d[static_cast<size_t>(at)]++;
		}
	}
	while (d.size() > 1 && d.back() == '0') {
		d.pop_back();
	}
	text += d.substr(0, 1);
	if (d.size() > 1) {
		text += "." + d.substr(1);
	}
	return text + "e-" + std::to_string(-e);
}

} // namespace

bool SettingsNumberText(double value, SettingsNumberFormat format, std::string &text) {
	if ((format != SettingsNumberFormat::Shortest && format != SettingsNumberFormat::Precise) || !std::isfinite(value)) {
		return false;
	}
	uint64_t bits = 0;
	std::memcpy(&bits, &value, sizeof(bits));
	const uint64_t exponent = (bits >> 52) & 0x7FF;
	const uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
	if (exponent == 0 && mantissa != 0) {
		text = Subnormal(value, mantissa, format);
		return true;
	}
	char buffer[WORK_BUFFER];
	using float_chars_detail::Style;
	const std::to_chars_result written =
	    format == SettingsNumberFormat::Precise
	        ? float_chars_detail::Precise(buffer, buffer + sizeof(buffer), value, Style::General, PRECISE_DIGITS)
	        : float_chars_detail::Shortest(buffer, buffer + sizeof(buffer), value, Style::Fixed);
	if (written.ec != std::errc()) {
		return false;
	}
	text.assign(buffer, written.ptr);
	return true;
}

} // namespace velmor::ui
