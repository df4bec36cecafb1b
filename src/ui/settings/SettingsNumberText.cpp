#include "ui/settings/SettingsNumberText.h"

#include <cmath>
#include <cstring>

#include "ui/retained/FloatChars.h"

namespace velmor::ui {

namespace {

constexpr size_t WORK_BUFFER = 768;
constexpr int PRECISE_DIGITS = 17;

// The exact decimal digits of a subnormal's m x 2^-k: m x 5^k, so that value = digits x 10^-k.
std::string SubnormalDigits(uint64_t mantissa, int &k) {
	k = 1074;
	while ((mantissa & 1) == 0) {
		mantissa >>= 1;
		k--;
	}
	std::string digits = std::to_string(mantissa);
	for (int i = 0; i < k; i++) {
		int carry = 0;
		for (size_t j = digits.size(); j > 0; j--) {
			const int d = (digits[j - 1] - '0') * 5 + carry;
			digits[j - 1] = static_cast<char>('0' + d % 10);
			carry = d / 10;
		}
		if (carry != 0) {
			digits.insert(digits.begin(), static_cast<char>('0' + carry));
		}
	}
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
