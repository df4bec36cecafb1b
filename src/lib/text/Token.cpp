#include "lib/text/Token.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

inline bool TokenIsDigit(char c) {
	return c >= '0' && c <= '9';
}

// An exponent this large already makes every power of ten infinite.
const int MAX_EXPONENT_DIGITS_VALUE = 100000;

double FloatFromText(const char *p) {
	double v = 0.0;
	while (TokenIsDigit(*p)) {
		v = v * 10.0 + (*p - '0');
		p++;
	}
	if (*p == '.') {
		p++;
		double w = 0.1;
		while (TokenIsDigit(*p)) {
			v += (*p - '0') * w;
			w *= 0.1;
			p++;
		}
	}
	if (*p == 'e') {
		p++;
		bool negative = false;
		if (*p == '-') {
			negative = true;
			p++;
		} else if (*p == '+') {
			p++;
		}
		int n = 0;
		while (TokenIsDigit(*p)) {
			if (n < MAX_EXPONENT_DIGITS_VALUE) {
				n = n * 10 + (*p - '0');
			}
			p++;
		}
		// Repeated multiplication, stopped once the power is infinite so that a huge exponent costs
		// no more than a few hundred steps.
		double power = 1.0;
		for (; n > 0 && !std::isinf(power); n--) {
			power *= 10.0;
		}
		if (v == 0.0) {
			return 0.0;   // zero stays zero (an infinite power would make it NaN)
		}
		v = negative ? v / power : v * power;
	}
	return v;
}

int HexDigit(char c) {
	if (TokenIsDigit(c)) {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	if (c >= 'A' && c <= 'F') {
		return c - 'A' + 10;
	}
	return -1;
}

// Each dotted group counts as three decimal digits (1 counts as 100); the port is ignored.
uint32_t IPAddressValue(const char *p) {
	uint32_t v = 0;
	while (*p != '\0' && *p != ':') {
		int digits = 0;
		while (TokenIsDigit(*p)) {
			v = v * 10u + static_cast<uint32_t>(*p - '0');
			digits++;
			p++;
		}
		// A longer group simply contributes all its digits.
		for (; digits < 3; digits++) {
			v *= 10u;
		}
		if (*p != '.') {
			break;
		}
		p++;
	}
	return v;
}

} // namespace

void kaToken::NumberValue() {
	intValue = 0;
	floatValue = 0.0;
	if (type != TOKEN_NUMBER) {
		// Other types keep a length in their subtype; there are no values to compute.
		return;
	}
	const char *p = c_str();
	if ((subtype & NUMBER_FLOAT) != 0) {
		if ((subtype & (NUMBER_INFINITE | NUMBER_INDEFINITE | NUMBER_NAN)) != 0) {
			if ((subtype & NUMBER_INFINITE) != 0) {
				floatValue = std::numeric_limits<double>::infinity();
				intValue = 0x7FFFFFFFu;
			} else {
				const uint64_t bits = (subtype & NUMBER_INDEFINITE) != 0 ? 0xFFF8000000000000ull : 0x7FF8000000000000ull;
				std::memcpy(&floatValue, &bits, sizeof(floatValue));
			}
		} else {
			floatValue = FloatFromText(p);
			// Truncation as the processor does it: out-of-range values give 0x80000000.
			const float f = static_cast<float>(floatValue);
			if (std::isnan(f) || f >= 2147483648.0f || f < -2147483648.0f) {
				intValue = 0x80000000u;
			} else {
				intValue = static_cast<uint32_t>(static_cast<int32_t>(f));
			}
		}
	} else if ((subtype & NUMBER_INTEGER) != 0) {
		uint32_t v = 0;
		// The prefix is skipped only when the text has one, so a short text is never overrun.
		const int prefix = (subtype & (NUMBER_HEX | NUMBER_BINARY)) != 0 ? 2 : (subtype & NUMBER_OCTAL) != 0 ? 1 : 0;
		p += Length() >= prefix ? prefix : Length();
		if ((subtype & NUMBER_HEX) != 0) {
			for (int d; *p != '\0' && (d = HexDigit(*p)) >= 0; p++) {
				v = v * 16u + static_cast<uint32_t>(d);
			}
		} else if ((subtype & NUMBER_BINARY) != 0) {
			for (; *p == '0' || *p == '1'; p++) {
				v = v * 2u + static_cast<uint32_t>(*p - '0');
			}
		} else if ((subtype & NUMBER_OCTAL) != 0) {
			for (; *p >= '0' && *p <= '7'; p++) {
				v = v * 8u + static_cast<uint32_t>(*p - '0');
			}
		} else if ((subtype & NUMBER_DECIMAL) != 0) {
			for (; TokenIsDigit(*p); p++) {
				v = v * 10u + static_cast<uint32_t>(*p - '0');
			}
		}
		intValue = v;
		floatValue = static_cast<double>(v);
	} else if ((subtype & NUMBER_IP_ADDRESS) != 0) {
		intValue = IPAddressValue(p);
		floatValue = static_cast<double>(intValue);
	}
	subtype |= NUMBER_VALUES_VALID;
}
