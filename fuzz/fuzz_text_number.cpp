// A number field's policy and text as they would come from a document and a player: the first 19
// bytes pick the bounds, the flags and the decimal places, the rest is the text. Whatever parses as
// valid must format under the same policy and parse back to the same double.

#include <cmath>
#include <cstddef>
#include <cstdint>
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
	// Mostly no limit or a few places, now and then a count too large to print.
	policy.decimals = (data[16] & 4) != 0 ? -1 : int32_t(int8_t(data[17])) * (data[18] & 0x80 ? 97 : 1);
	const std::string_view text(reinterpret_cast<const char *>(data + 19), size - 19);

	double value = 0.0;
	const TextNumberResult result = ParseTextNumber(text, policy, value);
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
	if (!FormatTextNumber(value, policy, written, error)) {
		// Only fixed text with more places than the working buffer holds may be refused.
		if (error != "Cannot format the numeric edit value" || policy.decimals < 400) {
			std::abort();
		}
		return 0;
	}
	double again = 0.0;
	if (ParseTextNumber(written, policy, again) != TextNumberResult::Valid || Bits(again) != Bits(value)) {
		std::abort();
	}
	return 0;
}
