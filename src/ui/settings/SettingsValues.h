#pragma once

// Equality of settings values as the settings transaction and its journals mean it: a number that
// is not finite equals nothing, so a broken value can never pass for an unchanged one.

#include "ui/retained/state/State.h"

namespace velmor::ui {

// Same kind and equal: finite numbers bit for bit, or both zeros of either sign; bools equal;
// texts byte for byte.
bool SettingsValueEqual(const StateValue &a, const StateValue &b);
// The same keys in the same order with values equal by SettingsValueEqual.
bool SettingsValuesEqual(const StateValues &a, const StateValues &b);

} // namespace velmor::ui
