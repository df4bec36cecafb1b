// A number field's policy and text as they would come from a document and a player: the first 19
// bytes pick the bounds, the flags and the decimal places, the rest is the text, to which a long
// exponent may be added. Whatever parses as valid must format under the same policy and parse back
// to the same double; fixed text must be what the C library prints, refused exactly when it would
// not fit the 768-byte working buffer; an exponent's digits must count as the number they spell.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ui/retained/text/TextNumber.h"

namespace {

double DoubleAt(const uint8_t *data) {
	uint64_t bits = 0;
	std::memcpy(&bits, data, sizeof(bits));
	double value = 0.0;
	std::memcpy(&value, &bits, sizeof(value));
	return value;
}

uint64_t Bits(double value) {
	uint64_t bits = 0;
	std::memcpy(&bits, &value, sizeof(bits));
	return bits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	using namespace velmor::ui;
	if (size < 19) {
		return 0;
	}
	TextNumberPolicy policy;
	policy.minimum = DoubleAt(data);
	policy.maximum = DoubleAt(data + 8);
	policy.exponent = (data[16] & 1) != 0;
	policy.integer = (data[16] & 2) != 0;
	// Mostly no limit or a few places, often up to 1000 so that fixed text outgrows the working
	// buffer, now and then the largest count.
	if ((data[16] & 4) != 0) {
		policy.decimals = -1;
	} else if ((data[18] & 0xC0) == 0xC0) {
		policy.decimals = INT32_MAX - data[17];
	} else if ((data[18] & 0x80) != 0) {
		policy.decimals = int32_t((data[17] | (data[18] & 0x3F) << 8) % 1001);
	} else {
		policy.decimals = int32_t(int8_t(data[17]));
	}
	std::string owned(reinterpret_cast<const char *>(data + 19), size - 19);
	// Without a limit on places data[17] and data[18] are free: they may add an exponent of any
	// length, up to past the longest text taken, and the same text with the exponent's number
	// written plainly (at most 99999, which is past any double's range as the engine counts) must
	// read alike.
	std::string plain;
	if ((data[16] & 0x0C) == 0x0C) {
		const size_t length = (size_t(1) << (data[17] % 17)) + data[18];
		owned += 'e';
		if ((data[17] & 0x20) != 0) {
			owned += (data[17] & 0x40) != 0 ? '-' : '+';
		}
		plain = owned;
		const size_t digitsAt = owned.size();
		owned += char('0' + data[18] % 10);
		owned.append(length - 1, (data[17] & 0x80) != 0 ? '9' : '0');
		size_t first = digitsAt;
		while (first + 1 < owned.size() && owned[first] == '0') {
			++first;
		}
		const size_t significant = owned.size() - first;
		plain += significant > 5 ? std::string("99999") : owned.substr(first);
	}
	const std::string_view text(owned);

	double value = 0.0;
	const TextNumberResult result = ParseTextNumber(text, policy, value);
	if (!plain.empty() && text.size() <= TEXT_NUMBER_MAX_BYTES && plain.size() <= TEXT_NUMBER_MAX_BYTES) {
		double again = 0.0;
		const TextNumberResult same = ParseTextNumber(plain, policy, again);
		if (same != result || (result == TextNumberResult::Valid && Bits(again) != Bits(value))) {
			std::abort();
		}
	}
	if (result == TextNumberResult::InvalidPolicy) {
		std::string out = "kept", error;
		if (FormatTextNumber(0.0, policy, out, error) || out != "kept" || error != "Invalid numeric field policy") {
			std::abort();
		}
		return 0;
	}
	if (result != TextNumberResult::Valid) {
		return 0;
	}
	if (!std::isfinite(value) || value < policy.minimum || value > policy.maximum) {
		std::abort();
	}
	std::string written, error;
	const bool formatted = FormatTextNumber(value, policy, written, error);
	if (policy.decimals > 1000) {
		if (formatted || error != "Cannot format the numeric edit value") {
			std::abort();
		}
		return 0;
	}
	if (policy.decimals >= 0) {
		// glibc prints the exact binary value rounded half to even, as the engine must.
		static char expected[1400];
		const int length = std::snprintf(expected, sizeof(expected), "%.*f", int(policy.decimals), value);
		if (length <= 0 || size_t(length) >= sizeof(expected)) {
			std::abort();
		}
		const bool fits = length <= 768;
		if (formatted != fits || (fits ? written != expected : error != "Cannot format the numeric edit value")) {
			std::abort();
		}
		if (!fits) {
			return 0;
		}
	} else if (!formatted) {
		// Shortest text always fits: 309 digits before the point, or 0. and 323 zeros before 17 digits.
		std::abort();
	}
	double again = 0.0;
	if (ParseTextNumber(written, policy, again) != TextNumberResult::Valid || Bits(again) != Bits(value)) {
		std::abort();
	}
	return 0;
}
