// A choice's popup list: opening it on the current value, moving its highlight, keeping the
// highlighted row in view, and the popup's own scroll bar, whose every request carries a revision
// the view's readback must name before the next one is made.

#include <algorithm>
#include <cmath>

#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/InteractionScript.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

// Runs one open popup at a time, identified by the pair popupControl and popupToken; a zero token
// means closed. Opening picks the highlight, navigation moves it among eligible options, and both
// end in KeepHighlightVisible, which either shifts firstRow or, for a choice with a scroll bar,
// asks the view for a reveal. Each scroll request stores a new scrollRevision, and
// SetChoiceScrollReadback must acknowledge that number before ChoiceScrollReady lets another move
// through. CancelGesture, defined with the focus code, is what closes a popup, so it also serves
// wherever a token cannot be drawn.
const ChoiceSpec *Choice(const Interaction::Item &item) {
	return item.control.role == ControlRole::Choice ? std::get_if<ChoiceSpec>(&item.control.spec) : nullptr;
}

bool HasPopupScrollbar(const Interaction::Item &item) {
	const ChoiceSpec *choice = Choice(item);
	return choice != nullptr && choice->scrollbar.has_value();
}

} // namespace

// CancelGesture comes first because it closes whatever popup was open and empties
// highlightedOption, which the option loop below relies on.
void Interaction::OpenPopup(const std::string &id) {
	CancelGesture();
	const auto found = items.find(id);
	const ChoiceSpec *choice = found != items.end() ? Choice(found->second) : nullptr;
	if (choice == nullptr) {
		return;
	}
	// A zero token is a failed draw. Returning here leaves the popup closed, since nothing has
	// been set since the cancel.
	const uint64_t token = DrawToken();
	if (token == 0) {
		return;
	}
	Item &item = found->second;
	popupToken = token;
	popupControl = id;
	focused = id;
	// The popup's scroll area is measured anew for this opening.
	item.scrollRevision = token;
	item.scroll.reset();
	// Without placement bounds there is nothing to wait for, so the popup counts as measured at
	// once.
	popupMeasured = choice->placementBounds.empty();
	const std::optional<StateValue> editing = EditingValue(item);
	for (size_t i = 0; i < choice->options.size(); i++) {
		if (!OptionEligible(item, i)) {
			continue;
		}
		// The first eligible option is the fallback, replaced if a later eligible one holds the
		// edited value. With A ineligible and B, C eligible, value C highlights B, then C; a value
		// matching none leaves B.
		if (highlightedOption.empty()) {
			highlightedOption = choice->options[i].id;
		}
		if (editing.has_value() && SameStateValue(choice->options[i].value, *editing)) {
			highlightedOption = choice->options[i].id;
			break;
		}
	}
	KeepHighlightVisible();
}

// Opens only for the focused, eligible choice with a readback, while no popup is open and no input
// is held. The result is read after Refresh, so a failed token draw reports false.
bool Interaction::OpenChoicePopup(const std::string &id) {
	const auto found = items.find(id);
	if (focusPending || id.empty() || id != focused || !Eligible(id) || popupToken != 0 || !popupControl.empty() ||
	    !PopupInputIdle() || found == items.end() || Choice(found->second) == nullptr ||
	    !found->second.readback.has_value()) {
		return false;
	}
	// A list with no available option would have nothing to highlight, so it is not opened.
	const std::vector<bool> &available = found->second.readback->optionAvailable;
	if (std::find(available.begin(), available.end(), true) == available.end()) {
		return false;
	}
	OpenPopup(id);
	Refresh();
	return popupControl == id && popupToken != 0;
}

bool Interaction::OwnsPopup(const std::string &id, uint64_t token) const {
	return token != 0 && token == popupToken && !id.empty() && id == popupControl;
}

bool Interaction::CloseChoicePopup(const std::string &id, uint64_t token) {
	if (!OwnsPopup(id, token) || !PopupInputIdle()) {
		return false;
	}
	CancelGesture();
	Refresh();
	return true;
}

// Unlike CloseChoicePopup, this works in the middle of a press. CancelGesture leaves pointerPress
// alone, so it is cleared separately.
bool Interaction::InvalidateChoicePopup(const std::string &id, uint64_t token) {
	if (!OwnsPopup(id, token)) {
		return false;
	}
	CancelGesture();
	pointerPress = false;
	Refresh();
	return true;
}

bool Interaction::ChoicePopupMeasured(const std::string &id) const {
	return popupToken != 0 && !id.empty() && id == popupControl && popupMeasured;
}

bool Interaction::SetChoicePopupMeasured(const std::string &id, uint64_t token, bool measured) {
	if (!OwnsPopup(id, token)) {
		return false;
	}
	// Only the change from measured to unmeasured drops the input. CancelGesture is not used
	// because it would close the popup and lose the highlight, both of which must survive a new
	// placement.
	if (!measured && popupMeasured) {
		// What was pressed or dragged was aimed at a placement that no longer holds.
		pressed.clear();
		pressedOption.clear();
		dragControl.clear();
		pressInPopup = false;
		pointerPress = false;
		choiceScrollGesture = false;
		pointerOnThumb = false;
		pointerOnPopupScrollbar = false;
		dragValue.reset();
		dragAnchor = 0.0;
		scrollCommands.clear();
		// Scroll commands already handed out carry the former token, so a new one makes them
		// stale.
		gestureToken = DrawToken();
	}
	popupMeasured = measured;
	return true;
}

bool Interaction::PopupInputIdle() const {
	return !pointerHeld && !acceptHeld && !backHeld && !pointerPress && !pressInPopup && !choiceScrollGesture &&
	       pressed.empty() && dragControl.empty() && heldInputs.empty();
}

void Interaction::PopupNavigate(MenuInput input) {
	if (input != MenuInput::Up && input != MenuInput::Down && input != MenuInput::Home && input != MenuInput::End &&
	    input != MenuInput::PageUp && input != MenuInput::PageDown) {
		return;
	}
	pressed.clear();
	pressedOption.clear();
	pressInPopup = false;
	const auto found = items.find(popupControl);
	const ChoiceSpec *choice = found != items.end() ? Choice(found->second) : nullptr;
	if (choice == nullptr) {
		return;
	}
	// Positions are counted among eligible options only, so a step or a page skips the others.
	std::vector<size_t> offered;
	size_t c = 0;
	for (size_t i = 0; i < choice->options.size(); i++) {
		if (OptionEligible(found->second, i)) {
			offered.push_back(i);
		}
	}
	if (offered.empty()) {
		highlightedOption.clear();
		return;
	}
	// If the highlighted option is no longer offered, c stays 0 and the move starts from the first
	// offered one.
	for (size_t k = 0; k < offered.size(); k++) {
		if (choice->options[offered[k]].id == highlightedOption) {
			c = k;
			break;
		}
	}
	const size_t last = offered.size() - 1;
	const size_t k = input == MenuInput::PageUp || input == MenuInput::PageDown ? choice->visibleRows : 1;
	size_t target = c;
	switch (input) {
		case MenuInput::Home:
			target = 0;
			break;
		case MenuInput::End:
			target = last;
			break;
		case MenuInput::Up:
		case MenuInput::PageUp:
			// Comparing before subtracting keeps the unsigned values from wrapping. With last 9, c
			// 7 and 5 visible rows, PageUp gives 2, while PageDown finds 5 >= 2 and stops at 9.
			target = k >= c ? 0 : c - k;
			break;
		default:
			target = k >= last - c ? last : c + k;
			break;
	}
	highlightedOption = choice->options[offered[target]].id;
	KeepHighlightVisible();
}

void Interaction::KeepHighlightVisible() {
	const auto found = popupToken != 0 ? items.find(popupControl) : items.end();
	const ChoiceSpec *choice = found != items.end() ? Choice(found->second) : nullptr;
	if (choice == nullptr) {
		return;
	}
	Item &item = found->second;
	if (choice->scrollbar.has_value()) {
		// A restored offset is shown first; revealing the highlight would scroll it away.
		if (item.restoreOffset.has_value()) {
			return;
		}
		const uint64_t token = DrawToken();
		if (token == 0) {
			CancelGesture();
			return;
		}
		// The new revision makes ChoiceScrollReady false until the view answers, so no scroll step
		// can overtake the reveal.
		item.scrollRevision = token;
		item.revealToken = token;
		return;
	}
	size_t n = choice->options.size();
	// The readback may report fewer options than the spec lists, and the row window is clamped to
	// the smaller count.
	if (item.readback.has_value() && item.readback->optionCount.has_value()) {
		n = static_cast<size_t>(std::min<uint64_t>(n, *item.readback->optionCount));
	}
	const size_t rows = std::min<size_t>(n, choice->visibleRows);
	// rows never exceeds n, so the subtraction cannot wrap. Ten options in 4 rows allow a first
	// row of at most 6.
	size_t first = std::min<size_t>(item.firstRow, n - rows);
	if (rows > 0) {
		for (size_t i = 0; i < choice->options.size(); i++) {
			if (choice->options[i].id != highlightedOption) {
				continue;
			}
			if (i < first) {
				first = i;
			} else if (i >= first + rows) {
				// Scrolls just far enough to make the highlight the last row: with 4 rows from row
				// 2, option 7 gives 4, showing 4 to 7.
				first = i - rows + 1;
			}
			break;
		}
	}
	item.firstRow = static_cast<uint32_t>(first);
}

// Accepts the view's report only for the open popup and the current revision; a refused one
// changes nothing.
bool Interaction::SetChoiceScrollReadback(const std::string &id, uint64_t token, uint64_t revision,
                                          const ScrollReadback &readback, bool revealed) {
	const auto found = items.find(id);
	if (found == items.end() || !OwnsPopup(id, token) || revision != found->second.scrollRevision ||
	    !HasPopupScrollbar(found->second) || readback.identity == 0 || !std::isfinite(readback.density) ||
	    readback.density <= 0.0 || !std::isfinite(readback.lineStep) || readback.lineStep <= 0.0) {
		return false;
	}
	// The geometry must be the one its own measurements give.
	const ScrollGeometry &g = readback.geometry;
	ScrollGeometry measured;
	// Content length is rebuilt as viewport plus range: 200 and 300 give 500.
	if (!MeasureScroll(ScrollMetrics{g.viewport, g.viewport + g.range, g.offset, g.track, g.thumb}, measured) ||
	    !(measured == g)) {
		return false;
	}
	Item &item = found->second;
	if (item.scroll.has_value() && ReusesScrollIdentity(*item.scroll, readback)) {
		return false;
	}
	item.scroll = readback;
	item.acknowledgedRevision = revision;
	// An unavailable readback still acknowledges the revision, but the stored offset, a pending
	// restore and a pending reveal wait for an available one.
	if (readback.available) {
		item.restoreOffset.reset();
		// The geometry is in pixels while scrollOffset is independent of density: 150 at density
		// 1.5 is stored as 100.
		item.scrollOffset = g.offset / readback.density;
		if (revealed) {
			item.revealToken = 0;
		}
		if (!g.usable && choiceScrollGesture) {
			EndChoiceScrollGesture();
		}
	}
	return true;
}

bool Interaction::ChoiceScrollReady(const std::string &id) const {
	const auto found = items.find(id);
	if (popupToken == 0 || id.empty() || id != popupControl || focusPending || found == items.end() ||
	    !Eligible(id) || !HasPopupScrollbar(found->second)) {
		return false;
	}
	const Item &item = found->second;
	return item.scrollRevision == item.acknowledgedRevision && item.scroll.has_value() && item.scroll->available &&
	       item.scroll->geometry.usable;
}

// Turns a drag or a step into a new requested offset. The geometry itself changes only with the
// next readback.
bool Interaction::MoveChoiceScroll(const std::string &id, ScrollStep step, bool drag) {
	if (!ChoiceScrollReady(id)) {
		return false;
	}
	Item &item = items.at(id);
	const ScrollReadback &scroll = *item.scroll;
	double offset = 0.0;
	if (drag) {
		if (!pointerHeld || !choiceScrollGesture || dragControl != id || !pointerPosition.has_value() ||
		    !ScrollDragOffset(scroll.geometry, *pointerPosition * scroll.geometry.track, dragAnchor, offset)) {
			return false;
		}
	} else if (!ScrollStepOffset(scroll.geometry, step, scroll.lineStep, offset)) {
		return false;
	}
	const double dp = offset / scroll.density;
	// An unchanged offset needs no new revision, so the bar stays ready. A pending reveal is the
	// exception: the request must go out to replace it.
	if (dp == item.scrollOffset && item.revealToken == 0) {
		return true;
	}
	const uint64_t token = DrawToken();
	if (token == 0) {
		CancelGesture();
		return false;
	}
	item.scrollRevision = token;
	item.revealToken = 0;
	item.scrollOffset = dp;
	item.restoreOffset.reset();
	return true;
}

// Steps are refused during a drag, so that the two do not compete for the offset.
bool Interaction::ChoiceScrollPulse(const std::string &id, ScrollStep step) {
	if (choiceScrollGesture || !dragControl.empty()) {
		return false;
	}
	return MoveChoiceScroll(id, step, false);
}

// The identity must match the readback held now, so a step aimed at an earlier one is refused.
// Refresh runs even when the move fails, because a failed token draw has closed the popup.
bool Interaction::ScrollChoicePopup(const std::string &id, uint64_t token, uint64_t identity, ScrollStep step) {
	if (!OwnsPopup(id, token) || !PopupInputIdle() || !ChoiceScrollReady(id) || identity == 0 ||
	    identity != items.at(id).scroll->identity) {
		return false;
	}
	const bool moved = ChoiceScrollPulse(id, step);
	Refresh();
	return moved;
}

// Ends the drag alone: the popup, its highlight and its tokens stay, unlike with CancelGesture.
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

} // namespace velmor::ui
