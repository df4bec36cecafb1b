// The interaction's menu side until the retained state subsystem gives it the full rules: focus
// moves in document order or by direction, accept activates, back asks the top modal to close, and
// the stack of authored and host modals decides what input may reach.

#include <algorithm>
#include <cmath>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

const char *const BROKEN_CHAIN = "Visible authored modals must form one nested ancestry chain";

const char *DirectionWord(MenuInput input) {
	switch (input) {
		case MenuInput::Up:
			return "up";
		case MenuInput::Down:
			return "down";
		case MenuInput::Left:
			return "left";
		case MenuInput::Right:
			return "right";
		case MenuInput::Next:
			return "next";
		case MenuInput::Previous:
			return "previous";
		default:
			return "";
	}
}

bool Holds(const std::set<MenuInput> &inputs, MenuInput input) {
	return inputs.count(input) != 0;
}

void Drop(std::set<MenuInput> &inputs, MenuInput input) {
	inputs.erase(input);
}

} // namespace

bool Interaction::Focusable(const std::string &control) const {
	const auto found = items.find(control);
	return found != items.end() && found->second.control.focusable && Eligible(control);
}

std::string Interaction::First() const {
	for (const std::string &control : controls) {
		if (Focusable(control)) {
			return control;
		}
	}
	return {};
}

void Interaction::Cue(const InteractionCue &cue) {
	// A host that never takes its cues cannot make the queue grow with every key.
	if (cues.size() < MAX_CUES) {
		cues.push_back(cue);
	}
}

void Interaction::Activate(const std::string &control) {
	const auto item = items.find(control);
	ControlAction action;
	action.document = documentId;
	action.control = control;
	if (item != items.end()) {
		action.action = item->second.control.action;
		action.event = item->second.control.event;
	}
	Queue(action);
	Cue(InteractionCue{1, control});
}

bool Interaction::Navigate(MenuInput input) {
	if (focused.empty() || !Focusable(focused)) {
		const std::string first = First();
		return !first.empty() && Focus(first);
	}
	// An authored target wins when it can take the focus now.
	const Control &current = items.at(focused).control;
	const auto target = current.navigation.find(DirectionWord(input));
	if (target != current.navigation.end() && Focusable(target->second)) {
		return Focus(target->second);
	}
	if (input == MenuInput::Next || input == MenuInput::Previous) {
		const auto at = std::find(controls.begin(), controls.end(), focused);
		if (at == controls.end()) {
			return false;
		}
		if (input == MenuInput::Next) {
			for (auto next = at + 1; next != controls.end(); ++next) {
				if (Focusable(*next)) {
					return Focus(*next);
				}
			}
		} else {
			for (auto previous = std::make_reverse_iterator(at); previous != controls.rend(); ++previous) {
				if (Focusable(*previous)) {
					return Focus(*previous);
				}
			}
		}
		return false;
	}
	const ControlBounds &from = items.at(focused).bounds;
	if (!from.visible) {
		return false;
	}
	const float fx = from.x + from.width * 0.5f;
	const float fy = from.y + from.height * 0.5f;
	std::string best;
	double bestDistance = 0.0;
	for (const std::string &control : controls) {
		const ControlBounds &box = items.at(control).bounds;
		if (control == focused || !box.visible || !Focusable(control)) {
			continue;
		}
		const double dx = box.x + box.width * 0.5 - fx;
		const double dy = box.y + box.height * 0.5 - fy;
		const bool ahead = (input == MenuInput::Down && dy > 0.5) || (input == MenuInput::Up && dy < -0.5) ||
		                   (input == MenuInput::Right && dx > 0.5) || (input == MenuInput::Left && dx < -0.5);
		const double distance = std::hypot(dx, dy);
		if (ahead && std::isfinite(distance) && (best.empty() || distance < bestDistance)) {
			best = control;
			bestDistance = distance;
		}
	}
	return !best.empty() && Focus(best);
}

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

void Interaction::ModalChanged() {
	scopeToken = DrawToken();
	Cancel();
	acceptHeld = false;
	quarantinedInputs = heldInputs;
}

bool Interaction::PushModal(const std::string &id) {
	const std::string top = modalStack.empty() ? std::string() : modalStack.back().modal;
	if (modalsBroken || modals.count(id) != 0 || parents.count(id) == 0 || id == top || !Within(id, top)) {
		return false;
	}
	modalStack.push_back(ModalScope{id, focusPending ? pendingFocus : focused, false});
	ModalChanged();
	focusPending = false;
	pendingFocus.clear();
	Focus(std::string());
	Focus(First());
	return true;
}

bool Interaction::PopModal() {
	if (modalsBroken || modalStack.empty() || modalStack.back().authored) {
		return false;
	}
	const std::string restore = modalStack.back().returnFocus;
	modalStack.pop_back();
	ModalChanged();
	Focus(std::string());
	if (!Focus(restore)) {
		Focus(First());
	}
	return true;
}

bool Interaction::SyncAuthoredModals(const std::vector<std::string> &visible, std::string &error) {
	error.clear();
	std::string parent;
	for (const std::string &id : visible) {
		if (modals.count(id) == 0 || id == parent || !Within(id, parent)) {
			error = BROKEN_CHAIN;
			if (modalsBroken) {
				return false;
			}
			if (!focusPending) {
				focusPending = true;
				pendingFocus = focused;
			}
			modalsBroken = true;
			ModalChanged();
			return false;
		}
		parent = id;
	}
	const bool wasBroken = modalsBroken;
	modalsBroken = false;
	std::vector<std::string> authored;
	for (const ModalScope &scope : modalStack) {
		if (scope.authored) {
			authored.push_back(scope.modal);
		}
	}
	if (authored == visible) {
		if (wasBroken) {
			ModalChanged();
		}
		return true;
	}
	size_t kept = 0;
	while (kept < authored.size() && kept < visible.size() && authored[kept] == visible[kept]) {
		kept++;
	}
	std::string target = focusPending ? pendingFocus : focused;
	while (modalStack.size() > kept) {
		target = modalStack.back().returnFocus;
		modalStack.pop_back();
	}
	for (size_t i = kept; i < visible.size(); i++) {
		modalStack.push_back(ModalScope{visible[i], target, true});
		target = modals.at(visible[i]).initialFocus;
	}
	Focus(std::string());
	focusPending = true;
	pendingFocus = target;
	modalChangePending = true;
	ModalChanged();
	return true;
}

bool Interaction::CanDispatchModalBack(const ControlAction &action) const {
	if (modalsBroken || action.kind != 1 || model == nullptr || action.document != documentId ||
	    action.scopeToken == 0 || action.scopeToken != scopeToken) {
		return false;
	}
	if (modalStack.empty()) {
		return action.control.empty() && action.event.empty();
	}
	const ModalScope &top = modalStack.back();
	if (action.control != top.modal) {
		return false;
	}
	if (!top.authored) {
		return action.event.empty();
	}
	const auto modal = modals.find(top.modal);
	return modal != modals.end() && !action.event.empty() && action.event == modal->second.back;
}

bool Interaction::CanDispatchControlAction(const ControlAction &action) const {
	return !modalsBroken && action.kind == 0 && model != nullptr && action.document == documentId &&
	       action.scopeToken != 0 && action.scopeToken == scopeToken && Eligible(action.control);
}

} // namespace velmor::ui
