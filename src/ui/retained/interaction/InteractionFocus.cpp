// Which controls can take input now, and the end of a pointer gesture.

#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

bool Interaction::Eligible(const std::string &control) const {
	// The least rule until readbacks, contexts and scroll geometry decide it too.
	if (modalChangePending) {
		return false;
	}
	const auto item = items.find(control);
	if (item == items.end() || !item->second.control.enabled || !item->second.bounds.visible) {
		return false;
	}
	return Within(control, modalStack.empty() ? std::string() : modalStack.back().modal);
}

void Interaction::CancelGesture() {
	scrollCommands.clear();
	// Scroll commands of the gesture that ended carry the old token and are refused.
	gestureToken = DrawToken();
	pointerOnThumb = false;
	pointerOnPopupScrollbar = false;
	choiceScrollGesture = false;
	pressInPopup = false;
	dragAnchor = 0.0;
	popupToken = 0;
	pressed.clear();
	dragControl.clear();
	popupControl.clear();
	highlightedOption.clear();
	pressedOption.clear();
	dragValue.reset();
	popupMeasured = true;
}

} // namespace velmor::ui
