// What menu and pointer input hands on to popups, scrollbars, value controls and number edits, in
// the least form that keeps the input rules whole until those controls are built: popups never
// open, so their operations find nothing to do; a value is proposed as a plain action; a number
// field never begins an edit, so it always has nothing to lose.

#include <algorithm>
#include <cmath>

#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

void Interaction::PopupNavigate(MenuInput) {
	pressed.clear();
	pressedOption.clear();
	pressInPopup = false;
}

void Interaction::KeepHighlightVisible() {}

bool Interaction::ChoiceScrollReady(const std::string &) const {
	return false;
}

bool Interaction::MoveChoiceScroll(const std::string &, ScrollStep, bool) {
	return false;
}

void Interaction::EndChoiceScrollGesture() {
	if (!choiceScrollGesture) {
		return;
	}
	pressed.clear();
	dragControl.clear();
	pressedOption.clear();
	pointerPress = false;
	choiceScrollGesture = false;
}

bool Interaction::OptionEligible(const Item &item, size_t index) const {
	if (!item.readback.has_value()) {
		return false;
	}
	const ControlReadback &readback = *item.readback;
	if (readback.optionCount.has_value() && index >= *readback.optionCount) {
		return false;
	}
	return index < readback.optionAvailable.size() && readback.optionAvailable[index];
}

void Interaction::QueueScroll(const std::string &control, ScrollStep step, bool drag) {
	const auto item = items.find(control);
	if (item == items.end() || item->second.control.role != ControlRole::Scrollbar || !Eligible(control) ||
	    gestureToken == 0) {
		return;
	}
	ScrollCommand command;
	command.control = control;
	command.scopeToken = scopeToken;
	command.identity = item->second.scroll->identity;
	command.gestureToken = gestureToken;
	command.step = step;
	command.drag = drag;
	command.anchor = dragAnchor;
	if (drag) {
		if (!pointerPosition.has_value() || dragControl != control || !pointerHeld) {
			return;
		}
		command.position = *pointerPosition * item->second.scroll->geometry.track;
		if (!std::isfinite(command.position)) {
			CancelGesture();
			return;
		}
	}
	if (scrollCommands.size() >= MAX_SCROLL_COMMANDS) {
		actionOverflow = true;
		return;
	}
	scrollCommands.push_back(command);
}

void Interaction::ScrollKey(MenuInput input) {
	ScrollStep step = ScrollStep::LineForward;
	switch (input) {
		case MenuInput::Home:
			step = ScrollStep::Start;
			break;
		case MenuInput::End:
			step = ScrollStep::End;
			break;
		case MenuInput::PageUp:
			step = ScrollStep::PageBack;
			break;
		case MenuInput::PageDown:
			step = ScrollStep::PageForward;
			break;
		case MenuInput::Up:
		case MenuInput::Left:
			step = ScrollStep::LineBack;
			break;
		default:
			break;
	}
	QueueScroll(focused, step, false);
}

void Interaction::SliderKey(MenuInput) {
	pressed.clear();
}

bool Interaction::ChoiceKey(MenuInput) {
	return false;
}

double Interaction::SliderValue(const SliderSpec &spec, double position) {
	if (!(position > 0.0)) {
		return spec.minimum;
	}
	if (position >= 1.0 || !(spec.step > 0.0)) {
		return spec.maximum;
	}
	const double index = std::round(position * (spec.maximum - spec.minimum) / spec.step);
	return std::clamp(spec.minimum + index * spec.step, std::min(spec.minimum, spec.maximum), spec.maximum);
}

bool Interaction::Propose(const std::string &control, const StateValue &value) {
	const auto item = items.find(control);
	if (item == items.end() || !Eligible(control) || !item->second.readback.has_value() || !ValidStateValue(value) ||
	    value.index() != item->second.readback->value.index()) {
		return false;
	}
	const uint64_t serial = DrawToken();
	if (actions.size() >= MAX_ACTIONS || serial == 0) {
		actionOverflow = true;
		return false;
	}
	ControlAction action;
	action.document = documentId;
	action.control = control;
	action.action = item->second.control.action;
	action.event = item->second.control.event;
	action.value = value;
	action.serial = serial;
	action.previous = item->second.readback->value;
	Queue(action);
	item->second.proposed = value;
	item->second.proposalSerial = serial;
	item->second.rejected.reset();
	return true;
}

bool Interaction::IdleNumber(const Item &item) const {
	if (!item.numberEditor.has_value()) {
		return true;
	}
	const NumberEditor &editor = *item.numberEditor;
	return editor.idle && editor.nativeView == nullptr && !editor.conflict && !item.proposed.has_value() &&
	       editor.buffer.text == editor.baseline;
}

void Interaction::RetireNumber(const std::string &control, Item &item) {
	DetachNumber(control, item);
}

} // namespace velmor::ui
