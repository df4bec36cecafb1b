// Menu keys, pad buttons and the pointer turned into presses, navigation, activations, drags and
// value proposals, with the held and quarantined state that keeps a key held into a new scope from
// acting there.

#include <algorithm>
#include <cmath>

#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/TextEditBuffer.h"

namespace velmor::ui {

namespace {

// Includes the paging keys, not just the four arrows. Accept and Back are left out because they
// keep their held state in flags of their own.
bool Directional(MenuInput input) {
	return input != MenuInput::Accept && input != MenuInput::Back;
}

bool Paging(MenuInput input) {
	return input == MenuInput::Home || input == MenuInput::End || input == MenuInput::PageUp ||
	       input == MenuInput::PageDown;
}

// Whether a scrollbar or slider laid out that way takes the input as a step along itself.
bool AlongAxis(MenuInput input, bool vertical) {
	// Paging keys work along either axis. An arrow counts only if it lies on the axis, so Left on
	// a vertical slider is no step and moves the focus instead.
	if (Paging(input)) {
		return true;
	}
	return vertical ? input == MenuInput::Up || input == MenuInput::Down
	                : input == MenuInput::Left || input == MenuInput::Right;
}

// The index of the choice's first option with that ID; none when it has none.
std::optional<size_t> OptionIndex(const Interaction::Item &item, const std::string &option) {
	const auto *choice = std::get_if<ChoiceSpec>(&item.control.spec);
	if (choice == nullptr || option.empty()) {
		return std::nullopt;
	}
	for (size_t i = 0; i < choice->options.size(); i++) {
		if (choice->options[i].id == option) {
			return i;
		}
	}
	return std::nullopt;
}

// Where a press along a scroll track lands, position being 0..1 of the track.
enum class TrackPress { Before, Thumb, After, Beside };

TrackPress PressOnTrack(const ScrollGeometry &geometry, double position, bool onThumb, double &anchor) {
	// Turns the 0..1 position into the geometry's own units. On a track of 200 with a thumb of 40
	// at 40, position 0.3 is 60: with onThumb it gives Thumb and anchor 0.5, without it Beside.
	// Position 0.1 gives Before and 0.5 gives After.
	const double p = position * geometry.track;
	const double s = geometry.position;
	const double t = geometry.thumb;
	if (onThumb && s <= p && p <= s + t) {
		// The anchor is the point within the thumb that was pressed, as a fraction of its length;
		// a thumb of no length gives 0 instead of a division by zero. The other results leave the
		// caller's anchor unchanged.
		anchor = t > 0.0 ? std::clamp((p - s) / t, 0.0, 1.0) : 0.0;
		return TrackPress::Thumb;
	}
	// Off the thumb but within its span: a scrollbar does nothing more, a popup's pages forward.
	return p < s ? TrackPress::Before : p > s + t ? TrackPress::After : TrackPress::Beside;
}

} // namespace

// The parameter hides the member of the same name: plain pressed is the key's state here, while
// this->pressed is the ID of the control being pressed. Directions act when pressed and again on
// each repeat, Accept acts on release, and Back acts once per press.
void Interaction::Input(MenuInput input, bool pressed) {
	if (Directional(input)) {
		if (!pressed) {
			heldInputs.erase(input);
			quarantinedInputs.erase(input);
			return;
		}
		// Recorded before the tests below, so a direction that is ignored still counts as held.
		// Restore reads this set to know which keys to quarantine.
		heldInputs.insert(input);
		if (quarantinedInputs.count(input) != 0 || modalsBroken || focusPending) {
			return;
		}
		// An open popup takes every direction. Without one, a drag in progress swallows them, so
		// the focus cannot move away during the drag.
		if (!popupControl.empty()) {
			PopupNavigate(input);
		} else if (dragControl.empty()) {
			// Without an eligible focused control, control stays null, all the special cases fail
			// and the input becomes plain navigation.
			const auto item = Eligible(focused) ? items.find(focused) : items.end();
			const Control *control = item != items.end() ? &item->second.control : nullptr;
			const auto *scroll = control != nullptr ? std::get_if<ScrollSpec>(&control->spec) : nullptr;
			const auto *slider = control != nullptr ? std::get_if<SliderSpec>(&control->spec) : nullptr;
			if (control != nullptr && control->role == ControlRole::Scrollbar && scroll != nullptr &&
			    AlongAxis(input, scroll->vertical)) {
				ScrollKey(input);
			} else if (control != nullptr && control->role == ControlRole::Slider && slider != nullptr &&
			           AlongAxis(input, slider->vertical)) {
				SliderKey(input);
			} else if (control != nullptr && control->role == ControlRole::Choice &&
			           (input == MenuInput::Left || input == MenuInput::Right)) {
				// Left and Right first go to the choice; when it does not take the step, they move
				// the focus.
				if (!ChoiceKey(input)) {
					Navigate(input);
				}
			} else {
				Navigate(input);
			}
		}
		Refresh();
		return;
	}
	if (input == MenuInput::Accept) {
		if (pressed) {
			// Key repeat must not start a second press, so further presses are ignored until the
			// release.
			if (acceptHeld) {
				return;
			}
			acceptHeld = true;
			// A press already in progress, for instance by the pointer, is not replaced. The popup
			// state and the highlighted option are noted now, so the release can tell whether they
			// changed.
			if (Eligible(focused) && this->pressed.empty()) {
				this->pressed = focused;
				pointerPress = false;
				pressInPopup = !popupControl.empty();
				pressedOption = highlightedOption;
			}
			Refresh();
			return;
		}
		if (!acceptHeld) {
			return;
		}
		acceptHeld = false;
		// A press the pointer began is ended by the pointer, not by the release of Accept.
		if (pointerPress || this->pressed.empty()) {
			Refresh();
			return;
		}
		// Copied because the press is cleared before the action runs.
		const std::string control = this->pressed;
		const std::string option = pressedOption;
		const bool inPopup = pressInPopup;
		this->pressed.clear();
		pressedOption.clear();
		pressInPopup = false;
		// The release acts only if the focus is still on the pressed control. In a popup the
		// highlight must also be unchanged, so moving to another option while Accept is held
		// chooses nothing.
		if (control == focused && Eligible(control)) {
			if (!inPopup) {
				Activate(control);
			} else if (control == popupControl && option == highlightedOption && popupMeasured) {
				ChooseOption(control, option);
			}
		}
		Refresh();
		return;
	}
	// Back.
	if (!pressed) {
		backHeld = false;
		Refresh();
		return;
	}
	if (backHeld) {
		Refresh();
		return;
	}
	const auto pressedItem = items.find(this->pressed);
	const auto focusedItem = items.find(focused);
	// One press of Back undoes one thing, in this order: an open popup, a drag or a scrollbar
	// press; then a number edit; and only then does it leave the modal or the document.
	if (!popupControl.empty() || !dragControl.empty() ||
	    (pressedItem != items.end() && pressedItem->second.control.role == ControlRole::Scrollbar)) {
		// Saved before the cancel so that the cue can still name the popup.
		const std::string popup = popupControl;
		CancelGesture();
		if (!popup.empty()) {
			Cue(InteractionCue{1, popup});
		}
	} else if (focusedItem != items.end() && focusedItem->second.numberEditor.has_value() &&
	           !IdleNumber(focusedItem->second)) {
		NumberEditor &editor = *focusedItem->second.numberEditor;
		if (editor.buffer->Composition().has_value()) {
			// Back first drops what is being composed; the next Back leaves the edit.
			const uint64_t token = DrawToken();
			editor.buffer->CancelComposition();
			editor.stamp = token;
			// Only an active edit gets a new revision; an idle draft changes its stamp alone.
			if (!editor.idle) {
				editor.revision = token;
			}
		} else {
			RetireNumber(focused, focusedItem->second);
			Cue(InteractionCue{1, focused});
		}
	} else if (!modalsBroken) {
		this->pressed.clear();
		// With no modal open, the action carries just the document. An open scope adds its ID, and
		// an authored one also its back event.
		ControlAction back;
		back.kind = 1;
		back.document = documentId;
		bool queue = true;
		if (!modalStack.empty()) {
			const ModalScope &scope = modalStack.back();
			back.control = scope.modal;
			if (scope.authored) {
				const auto modal = modals.find(scope.modal);
				back.event = modal != modals.end() ? modal->second.back : std::string();
				// An authored modal without a back event cannot be left with Back.
				queue = !back.event.empty();
			}
		}
		if (queue) {
			Queue(back);
		}
	}
	// Set even when nothing was queued, so a held Back cannot act on whatever the press uncovered.
	backHeld = true;
	Refresh();
}

void Interaction::NavigationPulse(MenuInput input) {
	if (!Directional(input)) {
		return;
	}
	// A wheel step acts even on a held or quarantined key and leaves it held or quarantined.
	const bool held = heldInputs.erase(input) != 0;
	const bool quarantined = quarantinedInputs.erase(input) != 0;
	Input(input, true);
	Input(input, false);
	if (held) {
		heldInputs.insert(input);
	}
	if (quarantined) {
		quarantinedInputs.insert(input);
	}
}

// Records a key's state without acting on it. For Accept and Back the held flag is enough: a press
// that is already marked as held is ignored, and the release then finds no press to finish.
void Interaction::QuarantineInput(MenuInput input, bool pressed) {
	if (input == MenuInput::Accept) {
		acceptHeld = pressed;
	} else if (input == MenuInput::Back) {
		backHeld = pressed;
	} else if (pressed) {
		heldInputs.insert(input);
		quarantinedInputs.insert(input);
	} else {
		heldInputs.erase(input);
		quarantinedInputs.erase(input);
	}
}

void Interaction::ReleaseInputSources() {
	// The press in progress stays: it ends by its own release or by a cancel.
	pointerHeld = false;
	acceptHeld = false;
	backHeld = false;
	heldInputs.clear();
	quarantinedInputs.clear();
}

void Interaction::PointerPart(const std::string &control, std::optional<double> position, const std::string &part,
                              bool onThumb, bool onPopupScrollbar) {
	pointerOnThumb = onThumb;
	pointerOnPopupScrollbar = onPopupScrollbar;
	// Nothing is hovered while a focus is pending, so a pointer press made then finds no target.
	hovered = !focusPending && Eligible(control) ? control : std::string();
	pointerPosition = position.has_value() && std::isfinite(*position) ? position : std::nullopt;
	pointerPart = part;
	// Scroll drags move at each report, while a slider only remembers the value for the release.
	// Losing the position, or getting one that is not finite, cancels the drag.
	if (!dragControl.empty() && dragControl == control) {
		Item &item = items.at(control);
		if (!pointerPosition.has_value()) {
			CancelGesture();
		} else if (item.control.role == ControlRole::Scrollbar) {
			QueueScroll(control, ScrollStep::LineForward, true);
		} else if (const auto *choice = std::get_if<ChoiceSpec>(&item.control.spec);
		           item.control.role == ControlRole::Choice && choice != nullptr && choice->scrollbar.has_value()) {
			MoveChoiceScroll(control, ScrollStep::LineForward, true);
		} else if (const auto *slider = std::get_if<SliderSpec>(&item.control.spec);
		           item.control.role == ControlRole::Slider && slider != nullptr) {
			dragValue = SliderValue(*slider, *pointerPosition);
		}
	}
	const auto popup = items.find(popupControl);
	if (popup != items.end() && hovered == popupControl && !part.empty()) {
		const Item &item = popup->second;
		const std::optional<size_t> index = OptionIndex(item, part);
		// An option that cannot be chosen leaves the highlight where it was.
		if (index.has_value() && OptionEligible(item, *index)) {
			highlightedOption = part;
			const auto *choice = std::get_if<ChoiceSpec>(&item.control.spec);
			if (choice == nullptr || !choice->scrollbar.has_value()) {
				KeepHighlightVisible();
			}
		}
	}
	Refresh();
}

// Reports a control without a position. If that control is being dragged, the missing position
// cancels the drag.
void Interaction::Hover(const std::string &control) {
	PointerPart(control, std::nullopt, std::string(), false, false);
}

void Interaction::Pointer(bool down) {
	if (down) {
		if (pointerHeld) {
			return;
		}
		pointerHeld = true;
		// An open popup takes the press first, even when the pointer is over another control.
		if (!popupControl.empty()) {
			PopupPointerPress();
		} else if (Eligible(hovered) && pressed.empty()) {
			const std::string control = hovered;
			const Item &item = items.at(control);
			// Pressing a scrollbar leaves the focus where it is, so scrolling by pointer does not
			// take it from the control in use.
			if (item.control.role != ControlRole::Scrollbar && Focusable(control)) {
				Focus(control);
			}
			pressed = control;
			pointerPress = true;
			if (item.control.role == ControlRole::Scrollbar) {
				if (!pointerPosition.has_value() || !item.scroll.has_value()) {
					pressed.clear();
				} else {
					gestureToken = DrawToken();
					// Only a press on the thumb starts a drag. Before and After scroll one page at
					// once, and Beside holds the press without any effect.
					switch (PressOnTrack(item.scroll->geometry, *pointerPosition, pointerOnThumb, dragAnchor)) {
						case TrackPress::Thumb:
							dragControl = control;
							break;
						case TrackPress::Before:
							QueueScroll(control, ScrollStep::PageBack, false);
							break;
						case TrackPress::After:
							QueueScroll(control, ScrollStep::PageForward, false);
							break;
						case TrackPress::Beside:
							break;
					}
				}
			} else if (const auto *slider = std::get_if<SliderSpec>(&item.control.spec);
			           item.control.role == ControlRole::Slider && slider != nullptr) {
				if (!pointerPosition.has_value()) {
					pressed.clear();
				} else {
					// A slider follows from the press on, so a click without movement proposes the
					// value at the pressed point when released.
					dragControl = control;
					dragValue = SliderValue(*slider, *pointerPosition);
				}
			}
		}
		Refresh();
		return;
	}
	if (!pointerHeld) {
		return;
	}
	pointerHeld = false;
	// Tested before the plain drag because dragging a popup's thumb sets both this flag and
	// dragControl.
	if (choiceScrollGesture) {
		EndChoiceScrollGesture();
	} else if (!dragControl.empty()) {
		// Both are copied first, because cancelling ends the drag that holds them.
		const std::string control = dragControl;
		const std::optional<double> value = dragValue;
		CancelGesture();
		const auto item = items.find(control);
		// A drag proposes once, at its release, the value it last reached.
		if (value.has_value() && item != items.end() && item->second.control.role == ControlRole::Slider &&
		    Eligible(control)) {
			Propose(control, StateValue(*value));
		}
	} else if (pointerPress && !pressed.empty()) {
		const std::string control = pressed;
		const std::string option = pressedOption;
		pressed.clear();
		pressedOption.clear();
		// The release must be over the control that was pressed. In a popup, the same option must
		// be under the pointer; a press that began on no option closes the popup if it also ends
		// on none.
		if (control == hovered && Eligible(control)) {
			if (popupControl.empty()) {
				Activate(control);
			} else if (!option.empty()) {
				if (option == pointerPart && popupMeasured) {
					ChooseOption(control, option);
				}
			} else if (pointerPart.empty()) {
				CancelGesture();
			}
		}
	}
	Refresh();
}

void Interaction::PopupPointerPress() {
	// The press is used up by closing the popup, so the control under the pointer is not pressed
	// as well.
	if (hovered != popupControl) {
		// A press outside the open popup closes it.
		const std::string popup = popupControl;
		CancelGesture();
		Cue(InteractionCue{1, popup});
		return;
	}
	const auto popup = items.find(popupControl);
	if (!pressed.empty() || popup == items.end()) {
		return;
	}
	const Item &item = popup->second;
	if (pointerOnPopupScrollbar) {
		// While the popup's scrollbar is not ready, the press does nothing and leaves the popup
		// open.
		if (!ChoiceScrollReady(popupControl) || !pointerPosition.has_value() || !item.scroll.has_value()) {
			return;
		}
		choiceScrollGesture = true;
		pressed = popupControl;
		pointerPress = true;
		pressedOption.clear();
		const TrackPress where = PressOnTrack(item.scroll->geometry, *pointerPosition, pointerOnThumb, dragAnchor);
		if (where == TrackPress::Thumb) {
			dragControl = popupControl;
		} else {
			// Everything that is neither the thumb nor before it pages forward, including Beside.
			MoveChoiceScroll(popupControl, where == TrackPress::Before ? ScrollStep::PageBack : ScrollStep::PageForward,
			                 false);
		}
		return;
	}
	if (!pointerPart.empty()) {
		const std::optional<size_t> index = OptionIndex(item, pointerPart);
		if (index.has_value() && OptionEligible(item, *index)) {
			pressed = popupControl;
			pointerPress = true;
			pressedOption = pointerPart;
		}
		return;
	}
	// A press on the popup outside its options is kept with an empty option, which is how the
	// release recognises it.
	pressed = popupControl;
	pointerPress = true;
	pressedOption.clear();
}

// Both arguments are references, and cancelling runs before control is used for the last time. The
// callers pass local copies, not the members the gesture works with, so the name outlives the
// cancel.
void Interaction::ChooseOption(const std::string &control, const std::string &option) {
	const Item &item = items.at(control);
	const std::optional<size_t> index = OptionIndex(item, option);
	if (!index.has_value() || !OptionEligible(item, *index)) {
		return;
	}
	// Cannot throw, since OptionIndex returns an index only for a choice. The value is copied
	// before the popup closes.
	const StateValue value = std::get<ChoiceSpec>(item.control.spec).options[*index].value;
	// Choosing closes the popup.
	CancelGesture();
	Propose(control, value);
}

} // namespace velmor::ui
