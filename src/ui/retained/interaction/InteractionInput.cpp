// The interaction's pointer, focus and bounds operations, until its input rules are built over
// the model's fields.

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Interaction.h"

namespace velmor::ui {

namespace {

// The timeline a control plays on entering the state; empty when it names none.
std::string StateTimeline(const std::map<std::string, Interaction::Item> &items, const std::string &control,
                          ControlState state) {
	const auto item = items.find(control);
	if (item == items.end()) {
		return {};
	}
	const auto found = item->second.control.states.find(state);
	return found != item->second.control.states.end() ? found->second : std::string();
}

} // namespace

void Interaction::PlayState(const std::string &control, ControlState state) {
	const auto item = items.find(control);
	if (item == items.end()) {
		return;
	}
	item->second.state = state;
	const std::string timeline = StateTimeline(items, control, state);
	if (!timeline.empty()) {
		feedback.push_back(ControlFeedback{control, timeline, static_cast<uint32_t>(state)});
	}
}

int Interaction::NativeDocumentVacancy() const {
	return model != nullptr ? 0 : 2;
}

bool Interaction::ObserveNumberNativeCandidate(NumberNativeCandidate &) const {
	return false;
}

void Interaction::InvalidateLayout() {
	layoutInvalid = true;
	if (!focusPending && !focused.empty()) {
		focusPending = true;
		pendingFocus = focused;
	}
}

void Interaction::Cancel() {
	const std::string left = !pressed.empty() ? pressed : hovered;
	PlayState(left, ControlState::Default);
	CancelGesture();
	hovered.clear();
	pointerPart.clear();
	pointerPosition.reset();
	pointerOnThumb = false;
	pointerOnPopupScrollbar = false;
	pointerHeld = false;
}

void Interaction::Pointer(bool down) {
	if (down) {
		pointerHeld = true;
		// An Accept press in progress keeps its control.
		if (acceptHeld && !pointerPress && !pressed.empty()) {
			return;
		}
		pressed.clear();
		if (!hovered.empty() && Eligible(hovered)) {
			pressed = hovered;
			pointerPress = true;
			PlayState(pressed, ControlState::Pressed);
		}
		return;
	}
	pointerHeld = false;
	if (!pointerPress) {
		return;
	}
	const std::string was = pressed;
	pressed.clear();
	if (was.empty()) {
		return;
	}
	const bool activated = was == hovered && Eligible(was);
	PlayState(was, activated ? ControlState::Hover : ControlState::Default);
	if (activated) {
		Activate(was);
	}
}

void Interaction::ReleaseInputSources() {
	pointerHeld = false;
	pressed.clear();
	dragControl.clear();
	acceptHeld = false;
	heldInputs.clear();
	quarantinedInputs.clear();
}

// An Accept press holds the focused control; anything that moves the focus lets it go.
static void ReleaseAccept(Interaction &interaction) {
	if (interaction.acceptHeld && !interaction.pointerPress) {
		interaction.pressed.clear();
	}
	interaction.acceptHeld = false;
}

bool Interaction::Focus(const std::string &control) {
	if (control.empty()) {
		if (!focused.empty()) {
			PlayState(focused, ControlState::Default);
		}
		focused.clear();
		ReleaseAccept(*this);
		return true;
	}
	if (!Focusable(control)) {
		return false;
	}
	if (control == focused) {
		return true;
	}
	if (!dragControl.empty()) {
		Cancel();
	}
	if (!focused.empty()) {
		PlayState(focused, focused == hovered && pointerPresentation ? ControlState::Hover : ControlState::Default);
	}
	focused = control;
	ReleaseAccept(*this);
	PlayState(focused, ControlState::Focus);
	return true;
}

void Interaction::SetPointerPresentation(bool on) {
	// The focus look of buttons and toggles gives way to the pointer's and comes back with the keys.
	if (pointerPresentation != on) {
		pointerPresentation = on;
		Refresh();
	}
}

bool Interaction::SetReadbacks(const std::map<std::string, ControlReadback> &given, std::string &error) {
	error.clear();
	for (const auto &[control, readback] : given) {
		if (items.find(control) == items.end()) {
			error = "Unknown control readback";
			return false;
		}
	}
	for (auto &[id, item] : items) {
		const auto readback = given.find(id);
		item.readback = readback != given.end() ? std::optional<ControlReadback>(readback->second) : std::nullopt;
	}
	return true;
}

bool Interaction::SetEnabled(const std::string &control, bool on) {
	const auto item = items.find(control);
	if (item == items.end()) {
		return false;
	}
	const bool changed = item->second.control.enabled != on;
	item->second.control.enabled = on;
	// The control takes the look its flag now gives it, as a focus change does.
	if (changed) {
		PlayState(control, static_cast<ControlState>(Presented(control)));
	}
	return true;
}

std::vector<ControlFeedback> Interaction::TakeFeedback() {
	std::vector<ControlFeedback> taken = std::move(feedback);
	feedback.clear();
	return taken;
}

void Interaction::SetBounds(const std::map<std::string, ControlBounds> &laidOut, bool layoutPass) {
	for (auto &[id, item] : items) {
		const auto box = laidOut.find(id);
		item.bounds = box != laidOut.end() ? box->second : ControlBounds();
	}
	layoutInvalid = false;
	if (!layoutPass || !focusPending) {
		return;
	}
	// Fresh bounds settle the focus a modal change or a lost layout left waiting.
	focusPending = false;
	modalChangePending = false;
	const std::string target = std::move(pendingFocus);
	pendingFocus.clear();
	if (!Focus(target.empty() ? First() : target) && !Focus(First())) {
		Focus(std::string());
	}
}

void Interaction::PointerPart(const std::string &control, std::optional<double> value, const std::string &part,
                              bool first, bool second) {
	pointerPart = part;
	pointerPosition = value;
	pointerOnThumb = first;
	pointerOnPopupScrollbar = second;
	if (control == hovered) {
		return;
	}
	// The control left goes back to its default look unless it is still held down.
	if (hovered != pressed) {
		PlayState(hovered, ControlState::Default);
	}
	hovered = control;
	PlayState(control, control == pressed ? ControlState::Pressed : ControlState::Hover);
}

bool Interaction::Within(const std::string &node, const std::string &ancestor) const {
	if (ancestor.empty()) {
		return true;
	}
	// The parent map comes from a tree, so the walk ends; the bound guards a map built otherwise.
	std::string at = node;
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
	if (scopeToken == 0 || actions.size() >= MAX_ACTIONS) {
		actionOverflow = true;
		return;
	}
	actions.push_back(action);
	actions.back().scopeToken = scopeToken;
}

std::vector<ControlAction> Interaction::TakeActions() {
	std::vector<ControlAction> taken = std::move(actions);
	actions.clear();
	actionOverflow = false;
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
