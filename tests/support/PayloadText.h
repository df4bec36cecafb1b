#pragma once

// Floats as the payload oracles print them: "%.9g" each, one space apart.

#include <cstdio>
#include <string>

inline std::string PayloadG9(float f) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(f));
	return text;
}

inline std::string PayloadFloats(const float *f, int n) {
	std::string out;
	for (int i = 0; i < n; i++) {
		out += (i > 0 ? " " : "") + PayloadG9(f[i]);
	}
	return out;
}
