// The interaction of a view, until the retained state subsystem gives it modals, activation and
// proposals. The class is declared with the text records the user-interface manager passes through.

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/TextRecords.h"

namespace velmor::ui {

namespace {

// The timeline a control plays on entering the state; empty when it names none.
std::string StateTimeline(const DocumentModel *model, const std::string &control, ControlState state) {
	if (model == nullptr || control.empty()) {
		return {};
	}
	const Node *node = model->FindNode(control);
	if (node == nullptr || !node->control.has_value()) {
		return {};
	}
	const auto found = node->control->states.find(state);
	return found != node->control->states.end() ? found->second : std::string();
}

} // namespace

// Playing here means queueing: the timeline's name goes to feedback and waits for TakeFeedback. A
// control without a timeline for the state adds nothing.
void Interaction::PlayState(const std::string &control, ControlState state) {
	const std::string timeline = StateTimeline(model.get(), control, state);
	if (!timeline.empty()) {
		feedback.push_back(timeline);
	}
}

void Interaction::Reset(const DocumentModel &documentModel) {
	// The assignment below replaces every member, so the script pointer is saved first and put
	// back after it.
	InteractionScript *const kept = script;
	*this = Interaction();
	script = kept;
	// The interaction holds a copy of its own, so later node lookups do not depend on the caller's
	// model staying alive.
	model = std::make_shared<const DocumentModel>(documentModel);
	// Pre-order on a stack of its own (the tree may be deep), so the control order is the
	// document's.
	std::vector<const Node *> stack{&model->root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		if (node->control.has_value()) {
			controls.emplace(node->id, Control{static_cast<int>(node->control->role), node->control->focusable});
			enabled.emplace(node->id, node->control->enabled);
			order.push_back(node->id);
		}
		if (node->modal.has_value()) {
			// Marks the node as an authored modal: PushModal refuses such ids and
			// SyncAuthoredModals accepts no others.
			modalDeclarations.emplace(node->id, Modal{node->id, std::string(), true});
		}
		// Children go on the stack last to first, so the first is popped first. With children A
		// and B, B is pushed, then A; A and its whole subtree are listed before B.
		for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
			parents.emplace(child->id, node->id);
			stack.push_back(&*child);
		}
	}
}

int Interaction::NativeDocumentVacancy() const {
	return model != nullptr ? 0 : 2;
}

bool Interaction::ObserveNumberNativeCandidate(NumberNativeCandidate &) const {
	return false;
}

// Remembers the focused control so that the next layout pass in SetBounds can focus it again. A
// focus already waiting is kept, since it may be the target a modal change chose.
void Interaction::InvalidateLayout() {
	layoutInvalid = true;
	if (!pendingFocus && !focused.empty()) {
		pendingFocus = true;
		pendingFocusTarget = focused;
	}
}

// Drops hover and press without activating anything. The held control is the one sent back to its
// default look; the hovered one is taken when none is held.
void Interaction::Cancel() {
	const std::string left = !pressed.empty() ? pressed : hovered;
	const std::string timeline = StateTimeline(model.get(), left, ControlState::Default);
	if (!timeline.empty()) {
		feedback.push_back(timeline);
	}
	hovered.clear();
	pressed.clear();
	pointerPart = InteractionPointerPart();
	pointerGesture.clear();
	pointerHeld = false;
}

// A press arms the hovered control, and the release activates it if the pointer is still over it
// and it is still eligible.
void Interaction::Pointer(bool down) {
	if (down) {
		pointerHeld = true;
		pressed.clear();
		if (!hovered.empty() && Eligible(hovered)) {
			pressed = hovered;
			const std::string timeline = StateTimeline(model.get(), pressed, ControlState::Pressed);
			if (!timeline.empty()) {
				feedback.push_back(timeline);
			}
		}
		return;
	}
	pointerHeld = false;
	const std::string was = pressed;
	pressed.clear();
	if (was.empty()) {
		return;
	}
	// Press on A, slide to B and release: was is A, hovered is B, so A returns to its default look
	// and nothing is activated.
	const bool activated = was == hovered && Eligible(was);
	const std::string timeline =
	    StateTimeline(model.get(), was, activated ? ControlState::Hover : ControlState::Default);
	if (!timeline.empty()) {
		feedback.push_back(timeline);
	}
	if (activated) {
		Activate(was);
	}
}

// Forgets everything held down without playing a timeline or activating. A release arriving later
// finds its input in neither list, and Input ignores it. Focus and hover stay.
void Interaction::ReleaseInputSources() {
	pointerHeld = false;
	pressed.clear();
	pointerGesture.clear();
	acceptHeld.clear();
	heldInputs.clear();
	quarantinedInputs.clear();
}

// An empty id clears the focus and counts as success. A control that cannot take the focus gives
// false and leaves the current focus alone.
bool Interaction::Focus(const std::string &control) {
	if (control.empty()) {
		if (!focused.empty()) {
			PlayState(focused, ControlState::Default);
		}
		focused.clear();
		acceptHeld.clear();
		return true;
	}
	if (!Focusable(control)) {
		return false;
	}
	if (control == focused) {
		return true;
	}
	// Cancel also empties hovered, so the control losing focus below then gets its default look,
	// not the hover one.
	if (!pointerGesture.empty()) {
		Cancel();
	}
	if (!focused.empty()) {
		PlayState(focused, focused == hovered && pointerPresentation ? ControlState::Hover : ControlState::Default);
	}
	focused = control;
	// An accept pressed on the old control must not activate anything when it is released on the
	// new one.
	acceptHeld.clear();
	PlayState(focused, ControlState::Focus);
	return true;
}

void Interaction::SetPointerPresentation(bool on) {
	pointerPresentation = on;
}

bool Interaction::SetReadbacks(const std::map<std::string, ControlReadback> &given, std::string &error) {
	error.clear();
	// Every id is checked before anything is stored, so one unknown control leaves the former
	// readbacks whole. Accepted readbacks replace the old set and are not merged into it.
	for (const auto &[control, readback] : given) {
		if (controls.find(control) == controls.end()) {
			error = "Unknown control readback";
			return false;
		}
	}
	readbacks = given;
	return true;
}

bool Interaction::SetEnabled(const std::string &control, bool on) {
	if (controls.find(control) == controls.end()) {
		return false;
	}
	const auto was = enabled.find(control);
	// A control without an entry counts as enabled, as in Eligible, so for it only switching off
	// is a change.
	const bool changed = was == enabled.end() ? !on : was->second != on;
	enabled[control] = on;
	// The control takes the look its flag now gives it, as a focus change does.
	if (changed) {
		PlayState(control, static_cast<ControlState>(Presented(control)));
	}
	return true;
}

std::vector<std::string> Interaction::TakeFeedback() {
	std::vector<std::string> taken = std::move(feedback);
	// A moved-from vector has no guaranteed content; the clear makes sure no timeline is handed
	// out twice.
	feedback.clear();
	return taken;
}

void Interaction::SetBounds(const std::map<std::string, ControlBounds> &laidOut, bool layoutPass) {
	// The new boxes replace the old ones, so a control left out of this layout has no bounds and
	// stops being eligible.
	bounds.clear();
	for (const auto &[control, box] : laidOut) {
		if (controls.find(control) != controls.end()) {
			bounds.emplace(control, box);
		}
	}
	layoutInvalid = false;
	if (!layoutPass || !pendingFocus) {
		return;
	}
	// Fresh bounds settle the focus a modal change or a lost layout left waiting.
	pendingFocus = false;
	// Must be cleared before Focus is called: Eligible refuses every control while it is set.
	modalChangePending = false;
	const std::string target = std::move(pendingFocusTarget);
	pendingFocusTarget.clear();
	// An empty target means the first focusable control. If a named target is refused, say because
	// it is disabled, the first one is tried, and with none available First returns an empty id,
	// which clears the focus.
	if (!Focus(target.empty() ? First() : target) && !Focus(First())) {
		Focus(std::string());
	}
}

// The common gate for focus, press and activation: the control is known, enabled, laid out with
// valid bounds and inside the top modal. Before the first bounds arrive, nothing passes.
bool Interaction::Eligible(const std::string &control) const {
	if (modalChangePending || controls.find(control) == controls.end()) {
		return false;
	}
	const auto on = enabled.find(control);
	if (on != enabled.end() && !on->second) {
		return false;
	}
	const auto box = bounds.find(control);
	if (box == bounds.end() || !box->second.valid) {
		return false;
	}
	return Within(control, modals.empty() ? std::string() : modals.back().id);
}

void Interaction::PointerPart(const std::string &control, std::optional<double> value, const std::string &part,
                              bool first, bool second) {
	// Stored even when the control is unchanged, as the value or part may differ; the timelines
	// below follow a change of control.
	pointerPart = {control, value, part, first, second};
	if (control == hovered) {
		return;
	}
	// The control left goes back to its default look unless it is still held down.
	if (hovered != pressed) {
		const std::string left = StateTimeline(model.get(), hovered, ControlState::Default);
		if (!left.empty()) {
			feedback.push_back(left);
		}
	}
	hovered = control;
	// Coming back to the control still held down shows it pressed again, not merely hovered.
	const std::string entered =
	    StateTimeline(model.get(), control, control == pressed ? ControlState::Pressed : ControlState::Hover);
	if (!entered.empty()) {
		feedback.push_back(entered);
	}
}

bool Interaction::Within(const std::string &node, const std::string &ancestor) const {
	if (ancestor.empty()) {
		return true;
	}
	// The parent map comes from a tree, so the walk ends; the bound guards a map built otherwise.
	std::string at = node;
	// A chain of n parent links visits at most n + 1 nodes, hence <=: with three links, steps 0 to
	// 3 test all four nodes. The starting node is tested too, so a node lies within itself.
	for (size_t steps = 0; steps <= parents.size(); steps++) {
		if (at == ancestor) {
			return true;
		}
		const auto up = parents.find(at);
		if (up == parents.end()) {
			return false;
		}
		at = up->second;
	}
	return false;
}

void Interaction::Queue(const ControlAction &action) {
	// When the queue is full the new action is dropped, the older ones stay, and the flag records
	// the loss until TakeActions.
	if (actions.size() >= MAX_ACTIONS) {
		actionsOverflowed = true;
		return;
	}
	actions.push_back(action);
	// The stamp ties the action to the modal scope it was raised in. Once ModalChanged moves the
	// token on, the CanDispatch checks refuse it.
	actions.back().scopeToken = scopeToken;
}

std::vector<ControlAction> Interaction::TakeActions() {
	std::vector<ControlAction> taken = std::move(actions);
	actions.clear();
	actionsOverflowed = false;
	return taken;
}

std::vector<InteractionCue> Interaction::TakeCues() {
	std::vector<InteractionCue> taken = std::move(cues);
	cues.clear();
	return taken;
}

bool Interaction::AcknowledgeProposal(const std::string &, uint64_t, bool accepted) {
	acknowledged = accepted;
	return false;
}

} // namespace velmor::ui
