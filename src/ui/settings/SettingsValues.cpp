/*
 * Compares two settings values by kind and then by content, and two whole maps by walking them
 * side by side with that comparison.
 */
#include "ui/settings/SettingsValues.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmor::ui {

bool SettingsValueEqual(const StateValue &a, const StateValue &b) {
	if (a.index() != b.index()) {
		return false;
	}
	if (const double *x = std::get_if<double>(&a)) {
		const double y = std::get<double>(b);
		if (!std::isfinite(*x) || !std::isfinite(y)) {
			return false;
		}
		// 0.0 and -0.0 have different bits, so they are matched before the bit comparison.
		if (*x == 0.0 && y == 0.0) {
			return true;
		}
		uint64_t xBits;
		uint64_t yBits;
		std::memcpy(&xBits, x, sizeof(xBits));
		std::memcpy(&yBits, &y, sizeof(yBits));
		return xBits == yBits;
	}
	if (const bool *x = std::get_if<bool>(&a)) {
		return *x == std::get<bool>(b);
	}
	return std::get<std::string>(a) == std::get<std::string>(b);
}

bool SettingsValuesEqual(const StateValues &a, const StateValues &b) {
	if (a.size() != b.size()) {
		return false;
	}
	// The sizes match by now, so y cannot pass the end of b.
	for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
		if (x->first != y->first || !SettingsValueEqual(x->second, y->second)) {
			return false;
		}
	}
	return true;
}

} // namespace velmor::ui
