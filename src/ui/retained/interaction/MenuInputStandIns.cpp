// What menu and pointer input hands on to popups, scrollbars and number edits, in the least form
// that keeps the input rules whole until those controls are built: popups never open, so their
// operations find nothing to do; a number field never begins an edit, so it always has nothing to
// lose.

#include <cmath>

#include "ui/retained/interaction/Interaction.h"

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

bool Interaction::IdleNumber(const Item &item) const {
	if (!item.numberEditor.has_value()) {
		return true;
	}
	const NumberEditor &editor = *item.numberEditor;
	return editor.idle && editor.nativeView == nullptr && !editor.conflict && !item.proposed.has_value() &&
	       editor.buffer.text == editor.baseline;
}

} // namespace velmor::ui
