// The interaction's menu side until the retained state subsystem gives it the full rules: focus
// moves in document order or by direction, accept activates, back asks the top modal to close, and
// the stack of authored and host modals decides what input may reach.

#include <algorithm>
#include <cmath>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/TextRecords.h"

namespace velmor::ui {

namespace {

const char *const BROKEN_CHAIN = "Visible authored modals must form one nested ancestry chain";

// The words are the keys of a control's authored navigation map.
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

bool Holds(const std::vector<MenuInput> &inputs, MenuInput input) {
	return std::find(inputs.begin(), inputs.end(), input) != inputs.end();
}

void Drop(std::vector<MenuInput> &inputs, MenuInput input) {
	inputs.erase(std::remove(inputs.begin(), inputs.end(), input), inputs.end());
}

} // namespace

bool Interaction::Focusable(const std::string &control) const {
	const auto found = controls.find(control);
	return found != controls.end() && found->second.focusable && Eligible(control);
}

// Focusable goes through Eligible, so with a modal open this is the first control inside the top
// one. Empty when none qualifies, as while a modal change waits for its layout.
std::string Interaction::First() const {
	for (const std::string &control : order) {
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

// Queues the control's authored action and event for the host and runs neither. It does not test
// eligibility itself; Pointer and Input do so before calling.
void Interaction::Activate(const std::string &control) {
	const Node *node = model != nullptr ? model->FindNode(control) : nullptr;
	ControlAction action;
	action.document = model != nullptr ? model->id : std::string();
	action.control = control;
	if (node != nullptr && node->control.has_value()) {
		action.action = node->control->action;
		action.event = node->control->event;
	}
	Queue(action);
	Cue(InteractionCue{1, control});
}

bool Interaction::Navigate(MenuInput input) {
	// Without a usable focus, any direction lands on the first focusable control instead of moving
	// from somewhere unseen.
	if (focused.empty() || !Focusable(focused)) {
		const std::string first = First();
		return !first.empty() && Focus(first);
	}
	// An authored target wins when it can take the focus now.
	const Node *node = model != nullptr ? model->FindNode(focused) : nullptr;
	if (node != nullptr && node->control.has_value()) {
		const auto target = node->control->navigation.find(DirectionWord(input));
		if (target != node->control->navigation.end() && Focusable(target->second)) {
			return Focus(target->second);
		}
	}
	if (input == MenuInput::Next || input == MenuInput::Previous) {
		const auto at = std::find(order.begin(), order.end(), focused);
		if (at == order.end()) {
			return false;
		}
		if (input == MenuInput::Next) {
			// The search stops at the end of the order without wrapping, so Next on the last
			// control returns false and the focus stays.
			for (auto next = at + 1; next != order.end(); ++next) {
				if (Focusable(*next)) {
					return Focus(*next);
				}
			}
		} else {
			// The reverse iterator made from at points to the element before it: with order A, B,
			// C and the focus on C, the first candidate is B.
			for (auto previous = std::make_reverse_iterator(at); previous != order.rend(); ++previous) {
				if (Focusable(*previous)) {
					return Focus(*previous);
				}
			}
		}
		return false;
	}
	const auto from = bounds.find(focused);
	if (from == bounds.end()) {
		return false;
	}
	// Distances run between box centres, with y growing downwards.
	const float fx = from->second.position[0] + from->second.size[0] * 0.5f;
	const float fy = from->second.position[1] + from->second.size[1] * 0.5f;
	std::string best;
	double bestDistance = 0.0;
	for (const std::string &control : order) {
		const auto box = bounds.find(control);
		if (control == focused || box == bounds.end() || !Focusable(control)) {
			continue;
		}
		const double dx = box->second.position[0] + box->second.size[0] * 0.5 - fx;
		const double dy = box->second.position[1] + box->second.size[1] * 0.5 - fy;
		// A centre must lie more than half a unit towards the input, so controls on the same row
		// do not count as above or below each other.
		const bool ahead = (input == MenuInput::Down && dy > 0.5) || (input == MenuInput::Up && dy < -0.5) ||
		                   (input == MenuInput::Right && dx > 0.5) || (input == MenuInput::Left && dx < -0.5);
		const double distance = std::hypot(dx, dy);
		// The nearest centre wins, even off the axis. Moving down from (50, 50), (80, 70) at about
		// 36 beats (50, 90) at 40. On a tie the earlier control in document order stays.
		if (ahead && std::isfinite(distance) && (best.empty() || distance < bestDistance)) {
			best = control;
			bestDistance = distance;
		}
	}
	return !best.empty() && Focus(best);
}

void Interaction::Input(MenuInput input, bool pressed) {
	if (!pressed) {
		// The input was down when the scope changed, so its release is swallowed and cannot
		// activate something in the new scope.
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
			const std::string held = std::move(acceptHeld);
			acceptHeld.clear();
			// Accept activates on release, and only if the control it was pressed on still has the
			// focus and is still eligible.
			if (!held.empty() && held == focused && Eligible(held)) {
				PlayState(held, ControlState::Focus);
				Activate(held);
			}
		}
		return;
	}
	// A press of an input already held is a repeat. Directions move again on each repeat; accept
	// and back ignore it.
	const bool repeat = Holds(heldInputs, input);
	if (!repeat) {
		heldInputs.push_back(input);
	}
	switch (input) {
		case MenuInput::Accept:
			if (!repeat && !focused.empty() && Eligible(focused)) {
				acceptHeld = focused;
				PlayState(focused, ControlState::Pressed);
			}
			return;
		case MenuInput::Back: {
			if (repeat || modals.empty() || model == nullptr) {
				return;
			}
			// Back leaves the stack as it is and queues a request of kind 1 naming the top modal.
			// An authored modal adds its back event, or ignores the key if it declares none; a
			// host modal's request has an empty event.
			const Modal &top = modals.back();
			ControlAction action;
			action.kind = 1;
			action.document = model->id;
			action.control = top.id;
			if (top.authored) {
				const Node *node = model->FindNode(top.id);
				if (node == nullptr || !node->modal.has_value() || node->modal->back.empty()) {
					return;
				}
				action.event = node->modal->back;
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

// Moves the focus once without recording the input as held, so no release has to follow.
void Interaction::NavigationPulse(MenuInput input) {
	if (input != MenuInput::Accept && input != MenuInput::Back && input != MenuInput::Home &&
	    input != MenuInput::End && input != MenuInput::PageUp && input != MenuInput::PageDown) {
		Navigate(input);
	}
}

void Interaction::QuarantineInput(MenuInput input, bool pressed) {
	Drop(heldInputs, input);
	if (input == MenuInput::Accept) {
		acceptHeld.clear();
	}
	// An input still down has a release to come, which Input will swallow. One already up is
	// forgotten, so its next press and release count normally.
	if (pressed) {
		if (!Holds(quarantinedInputs, input)) {
			quarantinedInputs.push_back(input);
		}
	} else {
		Drop(quarantinedInputs, input);
	}
}

// Every change of scope passes through here. An action queued under token 4 no longer matches once
// the token is 5, and inputs still held are quarantined so that their releases do nothing in the
// new scope.
void Interaction::ModalChanged() {
	scopeToken++;
	Cancel();
	acceptHeld.clear();
	quarantinedInputs = heldInputs;
}

bool Interaction::PushModal(const std::string &id) {
	const std::string top = modals.empty() ? std::string() : modals.back().id;
	// A host modal must be a node with a parent, not declared as a modal by the document, and
	// strictly inside the current top modal. Nothing is pushed while the authored chain is broken.
	if (modalsBroken || modalDeclarations.count(id) != 0 || parents.count(id) == 0 || id == top ||
	    !Within(id, top)) {
		return false;
	}
	// While a focus is waiting, its target is the one to restore, since focused may not show it
	// yet.
	modals.push_back(Modal{id, pendingFocus ? pendingFocusTarget : focused, false});
	ModalChanged();
	pendingFocus = false;
	pendingFocusTarget.clear();
	// Clearing first sends the old control back to its default look. The modal is already on the
	// stack, so First then searches inside it.
	Focus(std::string());
	Focus(First());
	return true;
}

bool Interaction::PopModal() {
	if (modalsBroken || modals.empty() || modals.back().authored) {
		return false;
	}
	const std::string restore = modals.back().restoreFocus;
	// The modal must leave the stack before the focus is restored: the control to restore may lie
	// outside it, and Eligible would refuse it.
	modals.pop_back();
	ModalChanged();
	Focus(std::string());
	// An empty restore id succeeds and leaves nothing focused; First is tried only when a named
	// control can no longer take the focus.
	if (!Focus(restore)) {
		Focus(First());
	}
	return true;
}

bool Interaction::SyncAuthoredModals(const std::vector<std::string> &visible, std::string &error) {
	error.clear();
	std::string parent;
	for (const std::string &id : visible) {
		// The ids run from the outermost modal inwards: each must be declared by the document and
		// lie inside the one before it.
		if (modalDeclarations.count(id) == 0 || id == parent || !Within(id, parent)) {
			error = BROKEN_CHAIN;
			// A chain that stays broken over several calls changes the scope once, not on each
			// call.
			if (modalsBroken) {
				return false;
			}
			if (!pendingFocus) {
				pendingFocus = true;
				pendingFocusTarget = focused;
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
	for (const Modal &scope : modals) {
		if (scope.authored) {
			authored.push_back(scope.id);
		}
	}
	if (authored == visible) {
		// The stack is the same, but the scope moves on once more, so actions queued while the
		// chain was broken are refused.
		if (wasBroken) {
			ModalChanged();
		}
		return true;
	}
	size_t kept = 0;
	// Modals shared from the outside in stay open. With a and b open and a and c visible, kept is
	// 1: b is popped and c is pushed.
	while (kept < authored.size() && kept < visible.size() && authored[kept] == visible[kept]) {
		kept++;
	}
	std::string target = pendingFocus ? pendingFocusTarget : focused;
	while (modals.size() > kept) {
		// The last value left here belongs to the outermost modal popped, which is the focus from
		// before it opened.
		target = modals.back().restoreFocus;
		modals.pop_back();
	}
	for (size_t i = kept; i < visible.size(); i++) {
		// Each new modal restores what would have had the focus without it. Opening a and b from
		// control x, a restores x, b restores a's initial focus, and the target ends as b's
		// initial focus.
		modals.push_back(Modal{visible[i], target, true});
		const Node *node = model != nullptr ? model->FindNode(visible[i]) : nullptr;
		target = node != nullptr && node->modal.has_value() ? node->modal->initialFocus : std::string();
	}
	Focus(std::string());
	pendingFocus = true;
	pendingFocusTarget = target;
	// New modals may have no bounds yet, so no control is eligible until a layout pass in
	// SetBounds clears this and settles the waiting focus.
	modalChangePending = true;
	ModalChanged();
	return true;
}

bool Interaction::CanDispatchModalBack(const ControlAction &action) const {
	if (modalsBroken || action.kind != 1 || model == nullptr || action.document != model->id ||
	    action.scopeToken == 0 || action.scopeToken != scopeToken) {
		return false;
	}
	// With no modal open, a request naming neither a control nor an event passes.
	if (modals.empty()) {
		return action.control.empty() && action.event.empty();
	}
	const Modal &top = modals.back();
	if (action.control != top.id) {
		return false;
	}
	if (!top.authored) {
		return action.event.empty();
	}
	const Node *node = model->FindNode(top.id);
	// The event must still be the one the modal declares, and an empty event is refused even if
	// the declaration is empty too.
	return node != nullptr && node->modal.has_value() && !action.event.empty() && action.event == node->modal->back;
}

// Eligibility is tested again at dispatch, so an action queued before its control was disabled or
// lost its bounds is refused.
bool Interaction::CanDispatchControlAction(const ControlAction &action) const {
	return !modalsBroken && action.kind == 0 && model != nullptr && action.document == model->id &&
	       action.scopeToken != 0 && action.scopeToken == scopeToken && Eligible(action.control);
}

} // namespace velmor::ui
