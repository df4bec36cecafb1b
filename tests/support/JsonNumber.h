#pragma once

// A number as the Python oracles read it from JSON: nine significant digits (a float round-trips),
// and NaN and the infinities as the strings "nan", "inf" and "-inf", which JSON has no form for.

#include <cmath>
#include <cstdio>
#include <string>

namespace velmorTest {

inline std::string JsonNumber(double v) {
	if (std::isnan(v)) {
		return "\"nan\"";
	}
	if (std::isinf(v)) {
		return v > 0 ? "\"inf\"" : "\"-inf\"";
	}
	char text[40];
	std::snprintf(text, sizeof(text), "%.9g", v);
	return text;
}

} // namespace velmorTest
