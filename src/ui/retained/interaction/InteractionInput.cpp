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

} // namespace velmor::ui
