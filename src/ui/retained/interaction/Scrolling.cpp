// Authored scroll bars: the geometry the view measured for each, the commands the interaction
// queues for the view to carry out (each tied to the modal scope, the gesture and the geometry it
// was made for), scroll viewports as focus containers and the offsets a restore asks for.

#include <cmath>

#include "ui/retained/interaction/Interaction.h"

namespace velmor::ui {

namespace {

const char *const MISSING_READBACK = "Missing scrollbar layout readback";
const char *const INVALID_READBACK = "Invalid scrollbar layout readback";
const char *const REUSED_IDENTITY = "Scrollbar geometry identity was reused";
const char *const UNKNOWN_READBACK = "Unknown scrollbar layout readback";

// NaN and infinities fail the first test, zero and negative values the second.
bool PositiveFinite(double value) {
	return std::isfinite(value) && value > 0.0;
}

// The cast to unsigned turns a negative value into a huge one, so a single comparison covers both
// ends. It accepts values up to End, so a step numbered after End would be refused here.
bool KnownStep(ScrollStep step) {
	return static_cast<uint32_t>(step) <= static_cast<uint32_t>(ScrollStep::End);
}

} // namespace

bool Interaction::IsScrollbar(const std::string &id) const {
	const auto found = items.find(id);
	return found != items.end() && found->second.control.role == ControlRole::Scrollbar;
}

bool Interaction::SetScrollReadbacks(const std::map<std::string, ScrollReadback> &readbacks, std::string &error,
                                     bool deferRefresh) {
	error.clear();
	// Everything is checked before anything is stored, so a bad pass leaves the last good one.
	size_t scrollbars = 0;
	for (const auto &[id, item] : items) {
		if (item.control.role != ControlRole::Scrollbar) {
			continue;
		}
		scrollbars++;
		const auto entry = readbacks.find(id);
		if (entry == readbacks.end()) {
			error = MISSING_READBACK;
			return false;
		}
		const ScrollReadback &readback = entry->second;
		if (readback.identity == 0 || !PositiveFinite(readback.density) || !PositiveFinite(readback.lineStep) ||
		    !ValidScrollGeometry(readback.geometry)) {
			error = INVALID_READBACK;
			return false;
		}
		if (item.scroll.has_value() && ReusesScrollIdentity(*item.scroll, readback)) {
			error = REUSED_IDENTITY;
			return false;
		}
	}
	// The loop found an entry for every scroll bar, so a different count means some entry names an
	// unknown id or an item that is no scroll bar: two scroll bars and three entries leave one
	// that belongs to nothing.
	if (scrollbars != readbacks.size()) {
		error = UNKNOWN_READBACK;
		return false;
	}
	for (const auto &[id, readback] : readbacks) {
		// The equal counts prove that every key is a scroll bar in items, so at() cannot throw
		// halfway through the storing.
		items.at(id).scroll = readback;
	}
	if (!deferRefresh) {
		Refresh();
	}
	return true;
}

void Interaction::QueueScroll(const std::string &control, ScrollStep step, bool drag) {
	if (!IsScrollbar(control) || !Eligible(control) || gestureToken == 0) {
		return;
	}
	const ScrollReadback &scroll = *items.at(control).scroll;
	ScrollCommand command;
	command.control = control;
	command.scopeToken = scopeToken;
	// The tokens and the identity are copied now and compared again in CanDispatchScrollCommand,
	// so a command outlived by its scope, gesture or geometry is refused there.
	command.identity = scroll.identity;
	command.gestureToken = gestureToken;
	command.step = step;
	command.drag = drag;
	command.anchor = dragAnchor;
	if (drag) {
		if (!pointerPosition.has_value() || dragControl != control || !pointerHeld) {
			return;
		}
		// The pointer position is scaled by the track length: 0.25 on a track of 200 gives 50. A
		// product that is not finite ends the whole gesture instead of queueing a command.
		command.position = *pointerPosition * scroll.geometry.track;
		if (!std::isfinite(command.position)) {
			CancelGesture();
			return;
		}
	}
	// When the queue is full the new command is dropped, the older ones stay in order and
	// actionOverflow records the loss.
	if (scrollCommands.size() >= MAX_SCROLL_COMMANDS) {
		actionOverflow = true;
		return;
	}
	scrollCommands.push_back(command);
}

bool Interaction::ScrollPulse(const std::string &control, ScrollStep step) {
	if (!IsScrollbar(control) || !Eligible(control) || !dragControl.empty() || popupToken != 0 || !KnownStep(step)) {
		return false;
	}
	QueueScroll(control, step, false);
	return true;
}

void Interaction::ScrollKey(MenuInput input) {
	// LineForward is the starting value, which is why Down and Right only break. Inputs that do
	// not scroll return before anything is queued.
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
		case MenuInput::Down:
		case MenuInput::Right:
			break;
		default:
			return;
	}
	QueueScroll(focused, step, false);
}

std::vector<ScrollCommand> Interaction::TakeScrollCommands() {
	std::vector<ScrollCommand> taken = std::move(scrollCommands);
	// A moved-from vector has no guaranteed contents, so it is cleared to make the queue surely
	// empty.
	scrollCommands.clear();
	return taken;
}

bool Interaction::CanDispatchScrollCommand(const ScrollCommand &command) const {
	if (!KnownStep(command.step)) {
		return false;
	}
	// Position and anchor are checked for drags only; step commands do not depend on them.
	if (command.drag && (!std::isfinite(command.position) || !std::isfinite(command.anchor) || command.anchor < 0.0 ||
	                     command.anchor > 1.0)) {
		return false;
	}
	// The test for 0 matters because 0 means no gesture: without it, a command carrying 0 would
	// match an interaction that has no gesture either.
	if (focusPending || !IsScrollbar(command.control) || !Eligible(command.control) ||
	    command.scopeToken != scopeToken || command.gestureToken == 0 || command.gestureToken != gestureToken ||
	    command.identity != items.at(command.control).scroll->identity) {
		return false;
	}
	return !command.drag || (pointerHeld && dragControl == command.control);
}

// Finds the nearest scroll viewport above the node. The node itself does not count, even when it
// is a viewport; an empty string means there is none.
std::string Interaction::Container(const std::string &node) const {
	if (scrollViewports.empty()) {
		return {};
	}
	// The parent map comes from a tree, so the walk ends; the bound guards a map built otherwise.
	std::string at = node;
	for (size_t steps = 0; steps <= parents.size(); steps++) {
		const auto up = parents.find(at);
		if (up == parents.end() || up->second.empty()) {
			return {};
		}
		at = up->second;
		if (scrollViewports.count(at) != 0) {
			return at;
		}
	}
	return {};
}

std::optional<double> Interaction::PendingScrollOffset(const std::string &control) const {
	const auto found = items.find(control);
	return found != items.end() ? found->second.restoreOffset : std::nullopt;
}

// The offset must equal the pending one exactly, so a late answer cannot clear a newer request: if
// 120 was replaced by 80, acknowledging 120 returns false and 80 stays pending.
bool Interaction::AcknowledgeScrollRestore(const std::string &control, double offset) {
	const auto found = items.find(control);
	if (found == items.end() || !found->second.restoreOffset.has_value() || *found->second.restoreOffset != offset) {
		return false;
	}
	found->second.restoreOffset.reset();
	return true;
}

} // namespace velmor::ui
