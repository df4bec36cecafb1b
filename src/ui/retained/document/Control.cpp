/*
 * Builds the state name table on the first call and returns that same table afterwards, gives
 * options their default enabled expression, and defines Control's copy, move and destruction.
 */
#include "ui/retained/document/Control.h"

namespace velmor::ui {

const std::vector<std::pair<std::string_view, ControlState>> &ControlStateNames() {
	static const std::vector<std::pair<std::string_view, ControlState>> names = {
	    {"default", ControlState::Default}, {"disabled", ControlState::Disabled}, {"focus", ControlState::Focus},
	    {"hover", ControlState::Hover},     {"pressed", ControlState::Pressed},
	};
	return names;
}

ChoiceOption::ChoiceOption() {
	enabled.literal = true;
	// Set together with the literal: 1 is the number the binding reader compares against for a
	// Boolean.
	enabled.type = 1;
}

Control::Control() = default;
Control::Control(const Control &) = default;
Control::Control(Control &&) noexcept = default;
Control &Control::operator=(const Control &) = default;
Control &Control::operator=(Control &&) noexcept = default;
Control::~Control() = default;

} // namespace velmor::ui
