// The interaction's menu keys, Accept and Back until their own rules are built.

#include <algorithm>
#include <cmath>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

bool Holds(const std::set<MenuInput> &inputs, MenuInput input) {
	return inputs.count(input) != 0;
}

void Drop(std::set<MenuInput> &inputs, MenuInput input) {
	inputs.erase(input);
}

} // namespace

void Interaction::Input(MenuInput input, bool pressed) {
	if (!pressed) {
		if (Holds(quarantinedInputs, input)) {
			Drop(quarantinedInputs, input);
			Drop(heldInputs, input);
			return;
		}
		if (!Holds(heldInputs, input)) {
			return;
		}
		Drop(heldInputs, input);
		if (input == MenuInput::Accept) {
			const std::string held = acceptHeld && !pointerPress ? this->pressed : std::string();
			acceptHeld = false;
			if (!held.empty()) {
				this->pressed.clear();
			}
			if (!held.empty() && held == focused && Eligible(held)) {
				PlayState(held, ControlState::Focus);
				Activate(held);
			}
		}
		return;
	}
	// A key held across a reset or a modal change repeats into a page that never saw it go down.
	if (Holds(quarantinedInputs, input)) {
		heldInputs.insert(input);
		return;
	}
	const bool repeat = Holds(heldInputs, input);
	if (!repeat) {
		heldInputs.insert(input);
	}
	switch (input) {
		case MenuInput::Accept:
			if (!repeat && !focused.empty() && Eligible(focused)) {
				acceptHeld = true;
				this->pressed = focused;
				pointerPress = false;
				PlayState(focused, ControlState::Pressed);
			}
			return;
		case MenuInput::Back: {
			if (repeat || modalStack.empty() || model == nullptr) {
				return;
			}
			const ModalScope &top = modalStack.back();
			ControlAction action;
			action.kind = 1;
			action.document = documentId;
			action.control = top.modal;
			if (top.authored) {
				const auto modal = modals.find(top.modal);
				if (modal == modals.end() || modal->second.back.empty()) {
					return;
				}
				action.event = modal->second.back;
			}
			Queue(action);
			return;
		}
		case MenuInput::Home:
		case MenuInput::End:
		case MenuInput::PageUp:
		case MenuInput::PageDown:
			// Only value controls page, and none is built yet.
			return;
		default:
			Navigate(input);
			return;
	}
}

void Interaction::NavigationPulse(MenuInput input) {
	if (input != MenuInput::Accept && input != MenuInput::Back && input != MenuInput::Home &&
	    input != MenuInput::End && input != MenuInput::PageUp && input != MenuInput::PageDown) {
		Navigate(input);
	}
}

void Interaction::QuarantineInput(MenuInput input, bool pressed) {
	Drop(heldInputs, input);
	if (input == MenuInput::Accept) {
		if (acceptHeld && !pointerPress) {
			this->pressed.clear();
		}
		acceptHeld = false;
	}
	if (pressed) {
		quarantinedInputs.insert(input);
	} else {
		Drop(quarantinedInputs, input);
	}
}

} // namespace velmor::ui
