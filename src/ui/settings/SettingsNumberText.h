#pragma once

// The number text of the settings recovery journals: a journal must read back to exactly the values
// written, since its checksum and its comparison with the live settings depend on them.

#include <cstdint>
#include <string>

namespace velmor::ui {

enum class SettingsNumberFormat : uint32_t {
	Shortest = 0, // the fewest digits that read back to the same double, in fixed notation
	Precise = 1,  // 17 significant digits in general notation, trailing zeros dropped
};

// False, text untouched, for another format, a value that is not finite, or a text that does not
// fit the writers' buffer.
bool SettingsNumberText(double value, SettingsNumberFormat format, std::string &text);

} // namespace velmor::ui
