// Which controls can be used now, and how the focus moves: by authored links, in document order and
// toward the nearest control on screen, kept consistent as layout, enablement and scopes change.

#include <cmath>
#include <set>

#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

// The navigation link names of the inputs that move the focus; empty for the others.
const char *DirectionWord(MenuInput input) {
	switch (input) {
		case MenuInput::Next:
			return "next";
		case MenuInput::Previous:
			return "previous";
		case MenuInput::Up:
			return "up";
		case MenuInput::Down:
			return "down";
		case MenuInput::Left:
			return "left";
		case MenuInput::Right:
			return "right";
		default:
			return "";
	}
}

bool Spatial(MenuInput input) {
	return input == MenuInput::Up || input == MenuInput::Down || input == MenuInput::Left || input == MenuInput::Right;
}

// The navigation link of a control in a direction; empty when it has none.
std::string Link(const Control &control, const std::string &direction) {
	const auto link = control.navigation.find(direction);
	return link != control.navigation.end() ? link->second : std::string();
}

} // namespace

bool Interaction::Eligible(const std::string &control) const {
	if (modalsBroken) {
		return false;
	}
	const auto found = items.find(control);
	if (found == items.end()) {
		return false;
	}
	const Item &item = found->second;
	if (!item.control.enabled || !item.bounds.visible ||
	    !Within(control, modalStack.empty() ? std::string() : modalStack.back().modal)) {
		return false;
	}
	switch (item.control.role) {
		case ControlRole::Button:
			return !item.control.context.has_value() || (item.readback.has_value() && item.contextToken != 0);
		case ControlRole::Scrollbar:
			return item.scroll.has_value() && item.scroll->available && item.scroll->geometry.usable &&
			       !item.restoreOffset.has_value();
		default:
			return item.readback.has_value();
	}
}

bool Interaction::Focusable(const std::string &control) const {
	const auto found = items.find(control);
	return found != items.end() && Eligible(control) && found->second.control.focusable;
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
		if (up == parents.end() || up->second.empty()) {
			return false;
		}
		at = up->second;
	}
	return false;
}

std::string Interaction::First() const {
	for (const std::string &control : controls) {
		if (Focusable(control)) {
			return control;
		}
	}
	return {};
}

std::string Interaction::Following(const std::string &from, MenuInput input) const {
	const size_t n = controls.size();
	size_t c = 0;
	while (c < n && controls[c] != from) {
		c++;
	}
	if (c == n) {
		return {};
	}
	// The control itself comes last, so a single available control is found again.
	for (size_t i = 1; i <= n; i++) {
		const size_t at = input == MenuInput::Previous ? (c + n + n - i) % n : (c + n + i) % n;
		if (Focusable(controls[at])) {
			return controls[at];
		}
	}
	return {};
}

std::string Interaction::Toward(const ControlBounds &fromBounds, const std::string &from, MenuInput input) const {
	if (!Spatial(input)) {
		return {};
	}
	const double fx = static_cast<double>(fromBounds.x) + 0.5 * static_cast<double>(fromBounds.width);
	const double fy = static_cast<double>(fromBounds.y) + 0.5 * static_cast<double>(fromBounds.height);
	const bool horizontal = input == MenuInput::Left || input == MenuInput::Right;
	const bool negate = input == MenuInput::Up || input == MenuInput::Left;
	std::string best;
	double bestScore = 0.0;
	for (const std::string &control : controls) {
		if (control == from || !Focusable(control)) {
			continue;
		}
		const ControlBounds &box = items.at(control).bounds;
		const double dx = static_cast<double>(box.x) + 0.5 * static_cast<double>(box.width) - fx;
		const double dy = static_cast<double>(box.y) + 0.5 * static_cast<double>(box.height) - fy;
		double primary = horizontal ? dx : dy;
		const double secondary = horizontal ? dy : dx;
		if (negate) {
			primary = -primary;
		}
		// Also refuses a NaN offset from bounds that are not finite.
		if (!(primary > 0.001)) {
			continue;
		}
		const double score = primary * primary + 4.0 * secondary * secondary;
		if (best.empty() || score < bestScore) {
			best = control;
			bestScore = score;
		}
	}
	return best;
}

std::string Interaction::Authored(const std::string &control, const std::string &direction) const {
	// Each walk keeps the controls it has seen, so a cycle of links of any length ends.
	const auto walk = [this](const std::string &start, const std::string &way, std::set<std::string> visited,
	                         std::string *skipped) -> std::string {
		std::string at = start;
		for (;;) {
			const auto item = items.find(at);
			if (item == items.end()) {
				return {};
			}
			const std::string target = Link(item->second.control, way);
			if (target.empty() || !visited.insert(target).second) {
				return {};
			}
			if (Focusable(target)) {
				return target;
			}
			if (skipped != nullptr && skipped->empty()) {
				*skipped = target;
			}
			at = target;
		}
	};
	std::string skipped;
	const std::string found = walk(control, direction, {control}, &skipped);
	if (!found.empty() || skipped.empty() || (direction != "left" && direction != "right")) {
		return found;
	}
	// A row whose next control cannot take the focus goes on from it vertically.
	for (const char *way : {"down", "up"}) {
		const std::string beside = walk(skipped, way, {control, skipped}, nullptr);
		if (!beside.empty()) {
			return beside;
		}
	}
	return {};
}

std::string Interaction::Remembered(const std::string &control) const {
	if (control.empty()) {
		return {};
	}
	const std::string viewport = Container(control);
	if (viewport.empty() || viewport == Container(focused)) {
		return control;
	}
	const auto remembered = rememberedFocus.find(viewport);
	if (remembered != rememberedFocus.end() && remembered->second != control && Eligible(remembered->second)) {
		return remembered->second;
	}
	return control;
}

bool Interaction::Navigate(MenuInput input) {
	const std::string direction = DirectionWord(input);
	if (direction.empty()) {
		return false;
	}
	if (Eligible(focused)) {
		const std::string authored = Authored(focused, direction);
		if (!authored.empty()) {
			return Focus(authored);
		}
		// A link back to the control itself holds the focus where it is.
		if (Link(items.at(focused).control, direction) == focused) {
			return false;
		}
		const std::string target = Spatial(input) ? Remembered(Toward(items.at(focused).bounds, focused, input))
		                                          : Following(focused, input);
		return !target.empty() && Focus(target);
	}
	const std::string lost = lostFocus;
	if (items.count(lost) != 0) {
		if (Eligible(lost)) {
			return Focus(lost);
		}
		std::string target = Authored(lost, direction);
		if (target.empty()) {
			if (!Spatial(input)) {
				target = Following(lost, input);
			} else if (lastFocusBounds.visible) {
				target = Toward(lastFocusBounds, lost, input);
			}
		}
		if (!target.empty()) {
			return Focus(target);
		}
	}
	std::string target;
	if (input == MenuInput::Previous) {
		for (auto control = controls.rbegin(); control != controls.rend() && target.empty(); ++control) {
			if (Focusable(*control)) {
				target = *control;
			}
		}
	} else {
		target = First();
	}
	return Focus(target);
}

bool Interaction::Focus(const std::string &control) {
	if (!control.empty() && (focusPending || !Focusable(control))) {
		return false;
	}
	focusPending = false;
	pendingFocus.clear();
	lostFocus.clear();
	if (control != focused) {
		CancelGesture();
		focused = control;
	}
	Refresh();
	return true;
}

void Interaction::ResolvePendingFocus() {
	if (!focusPending || modalsBroken) {
		return;
	}
	focused = Focusable(pendingFocus) ? pendingFocus : First();
	if (!focused.empty()) {
		focusPending = false;
		pendingFocus.clear();
	}
}

void Interaction::SetBounds(const std::map<std::string, ControlBounds> &laidOut, bool resolve) {
	for (auto &[id, item] : items) {
		const auto box = laidOut.find(id);
		if (box == laidOut.end()) {
			item.bounds = ControlBounds();
			continue;
		}
		const ControlBounds &b = box->second;
		item.bounds = b;
		item.bounds.visible = b.visible && std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) &&
		                      std::isfinite(b.height) && b.width > 0.0f && b.height > 0.0f;
	}
	layoutInvalid = false;
	if (resolve) {
		modalChangePending = false;
	}
	if (focusPending) {
		if (resolve) {
			ResolvePendingFocus();
		}
		if (focusPending) {
			Refresh();
			return;
		}
	}
	if (!modalStack.empty() && !Eligible(focused)) {
		focused = First();
	}
	Refresh();
}

void Interaction::InvalidateLayout() {
	layoutInvalid = true;
	if (!focusPending && !focused.empty()) {
		pendingFocus = focused;
		focusPending = true;
	}
	ModalChanged();
	SetBounds({}, false);
	layoutInvalid = true;
}

bool Interaction::SetEnabled(const std::string &control, bool enabled) {
	const auto item = items.find(control);
	if (item == items.end()) {
		return false;
	}
	// The runtime hands every binding again whenever its state moves; a flag that stays is no
	// change, and judging the focus then would use boxes laid out for the state before.
	if (item->second.control.enabled == enabled) {
		return true;
	}
	item->second.control.enabled = enabled;
	if (!focusPending && !modalStack.empty() && !Eligible(focused)) {
		focused = First();
	}
	Refresh();
	return true;
}

void Interaction::SetPointerPresentation(bool on) {
	// Buttons and toggles give their focus look way to the pointer's and take it back with the keys.
	if (pointerPresentation != on) {
		pointerPresentation = on;
		Refresh();
	}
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

void Interaction::Cancel() {
	CancelGesture();
	// The button's release may never come once everything was let go.
	pointerHeld = false;
	hovered.clear();
	pointerPart.clear();
	pointerPosition.reset();
	for (auto &[id, item] : items) {
		DetachNumber(id, item);
	}
	// The looks follow at the next refresh: a snapshot cancels a copy whose bounds may still be
	// those of the layout before a restore, and a refresh would drop its focus on them.
}

} // namespace velmor::ui
