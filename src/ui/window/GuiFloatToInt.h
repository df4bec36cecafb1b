#pragma once

#include <climits>
#include <cmath>

// Every float-to-integer conversion of a GUI value goes through here: the values come from
// scripts, the state dictionary and registers, and may be NaN or out of range, where a plain cast
// is undefined. Truncates toward zero, saturates at the int range, and takes NaN as 0.
inline int GUI_FloatToInt(float value) {
	if (std::isnan(value)) {
		return 0;
	}
	if (value >= 2147483648.0f) {
		return INT_MAX;
	}
	if (value <= -2147483648.0f) {
		return INT_MIN;
	}
	return static_cast<int>(value);
}
