// The evaluated facts of every control (value, mixed state, offered options, labels, count and
// context) as the state hands them over once per refresh, and the widget view each control draws
// from. A map of readbacks is taken whole or not at all: a slider must never draw one value while
// proposing from another.

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/retained/document/Control.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/InteractionScript.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextNumber.h"

namespace velmor::ui {

namespace {

// The value is kept as a double whatever its type; a result type past the three kinds types nothing.
bool KindMatches(const StateValue &value, const Expression &declaration) {
	// The declared type doubles as the index into the value's variant: a numeric control declares
	// 0 and a text field 2, so a readback holding another alternative fails here.
	return declaration.type <= 2 && value.index() == declaration.type;
}

// Decides which controls must appear in the map. A scrollbar draws from its own scroll state
// instead, and a button has something to read back only when it declares a context.
bool NeedsReadback(const Control &control) {
	if (control.role == ControlRole::Scrollbar) {
		return false;
	}
	return control.role != ControlRole::Button || control.context.has_value();
}

const ChoiceSpec *Choice(const Control &control) {
	return control.role == ControlRole::Choice ? std::get_if<ChoiceSpec>(&control.spec) : nullptr;
}

bool HasPopupScrollbar(const Control &control) {
	const ChoiceSpec *choice = Choice(control);
	return choice != nullptr && choice->scrollbar.has_value();
}

// The message for a readback that does not fit its control; empty when it fits.
const char *CheckReadback(const Control &control, const ControlReadback &readback) {
	// The expression whose declared type the readback's value must have. A button is typed by its
	// context, because its readback carries the context in the value field; the other roles are
	// typed by their value expression.
	const Expression *typing = nullptr;
	if (control.role == ControlRole::Number) {
		if (!Interaction::ValidNumberPolicy(control)) {
			return "Invalid number control policy";
		}
		typing = control.value.has_value() ? &*control.value : nullptr;
	} else if (control.role == ControlRole::Button) {
		typing = control.context.has_value() ? &*control.context : nullptr;
	} else {
		typing = control.value.has_value() ? &*control.value : nullptr;
	}
	// A control without a typing expression is refused here too, so the dereference is reached
	// only with a declaration present.
	if (!ValidStateValue(readback.value) || typing == nullptr || !KindMatches(readback.value, *typing)) {
		return "Invalid control readback type";
	}
	// Only a toggle can stand for several differing values at once.
	if (control.role != ControlRole::Toggle && readback.mixed) {
		return "Invalid control readback type";
	}
	if (const ChoiceSpec *choice = Choice(control)) {
		if (readback.context.has_value() != control.context.has_value() ||
		    (readback.context.has_value() && !ValidStateValue(StateValue(*readback.context)))) {
			return "Invalid choice context";
		}
		// With three options, availability needs exactly three entries, labels either none or
		// three, and the count, when given, is at most 3. Later loops index these by option
		// position.
		const size_t n = choice->options.size();
		if (readback.optionAvailable.size() != n || (!readback.optionLabels.empty() && readback.optionLabels.size() != n) ||
		    (readback.optionCount.has_value() && *readback.optionCount > n)) {
			return "Invalid choice availability";
		}
		return "";
	}
	// The option fields and the separate context belong to choices alone. A button that fills in
	// the context field is refused even though it declares a context.
	if (!readback.optionAvailable.empty() || !readback.optionLabels.empty() || readback.optionCount.has_value() ||
	    readback.context.has_value()) {
		return "Unexpected choice availability";
	}
	return "";
}

// A first readback counts as a change, so an editor that existed before it is stamped and
// reconciled like any other.
bool ValueChanged(const std::optional<ControlReadback> &previous, const ControlReadback &next) {
	return !previous.has_value() || !SameStateValue(previous->value, next.value);
}

// Without a declared context nothing can go stale. A choice compares its separate context, so
// picking another option leaves its context token alone; for the other roles the value itself is
// compared.
bool ContextChanged(const Control &control, const std::optional<ControlReadback> &previous,
                    const ControlReadback &next) {
	if (!control.context.has_value()) {
		return false;
	}
	if (!previous.has_value()) {
		return true;
	}
	if (control.role == ControlRole::Choice) {
		return previous->context != next.context;
	}
	return !SameStateValue(previous->value, next.value);
}

} // namespace

// Checks the spec, not the value. A text field needs only the text type and a byte limit from 1 to
// 65536, since its numeric bounds are not consulted.
bool Interaction::ValidNumberPolicy(const Control &control) {
	const NumberSpec *spec = std::get_if<NumberSpec>(&control.spec);
	if (control.role != ControlRole::Number || spec == nullptr || !control.value.has_value() ||
	    spec->maxBytes < 1 || spec->maxBytes > 65536) {
		return false;
	}
	if (spec->textField) {
		return control.value->type == 2;
	}
	if (control.value->type != 0 || !std::isfinite(spec->minimum) || !std::isfinite(spec->maximum) ||
	    spec->minimum > spec->maximum) {
		return false;
	}
	// An integer field needs at least one whole number in its range: 1.2 to 1.8 gives 2 <= 1 and
	// is refused, while 1.2 to 2.5 gives 2 <= 2 and passes.
	return !spec->integer || std::ceil(spec->minimum) <= std::floor(spec->maximum);
}

// Returns false with a message and leaves the stored readbacks, proposals and editors as they were
// if a check or a token draw fails. Changes to the items begin only in step 3.
bool Interaction::SetReadbacks(const std::map<std::string, ControlReadback> &readbacks, std::string &error) {
	error.clear();
	// Step 1: every control against the map, before anything changes.
	size_t examined = 0;
	for (const auto &[id, item] : items) {
		if (!NeedsReadback(item.control)) {
			continue;
		}
		const auto found = readbacks.find(id);
		if (found == readbacks.end()) {
			error = "Missing control readback";
			return false;
		}
		examined++;
		const char *message = CheckReadback(item.control, found->second);
		if (*message != '\0') {
			error = message;
			return false;
		}
	}
	// Each examined control matched its own key, so equal counts prove the map has no extra
	// entries. With three controls needing a readback and four entries, the fourth is unknown. The
	// items.at calls below rely on this.
	if (examined != readbacks.size()) {
		error = "Unknown control readback";
		return false;
	}

	// Step 2: the identities that must change, all drawn before the first change.
	std::map<std::string, uint64_t> tokens;
	for (const auto &[id, readback] : readbacks) {
		const Item &item = items.at(id);
		// A declared context decides alone, even for a number, whose context comparison is its
		// value comparison. Without one, only a value change under a live number editor needs a
		// new identity.
		const bool draw = item.control.context.has_value()
		                      ? ContextChanged(item.control, item.readback, readback)
		                      : item.numberEditor.has_value() && ValueChanged(item.readback, readback);
		if (!draw) {
			continue;
		}
		const uint64_t token = DrawToken();
		// Zero means no identity is left. Tokens already drawn in this loop are spent, but no
		// control has taken one yet.
		if (token == 0) {
			error = "Control readback identity exhausted";
			return false;
		}
		tokens[id] = token;
	}

	// Step 3: store and reconcile.
	for (const auto &[id, readback] : readbacks) {
		Item &item = items.at(id);
		const std::optional<ControlReadback> &previous = item.readback;
		// Both answers must be taken before the new readback is stored: previous refers to the
		// item's own field and would then compare the new value with itself.
		const bool valueChanged = ValueChanged(previous, readback);
		const bool contextChanged = ContextChanged(item.control, previous, readback);
		const auto token = tokens.find(id);
		if (!popupControl.empty() && popupControl == id) {
			const bool scrolled = HasPopupScrollbar(item.control);
			// A popup with a scrollbar is cancelled by more than one without: a first readback, a
			// new value or changed availability is enough. Changed labels, count or context cancel
			// either kind.
			bool cancel = !previous.has_value() && scrolled;
			if (previous.has_value()) {
				cancel = previous->optionLabels != readback.optionLabels ||
				         previous->optionCount != readback.optionCount || contextChanged ||
				         (scrolled && (valueChanged || previous->optionAvailable != readback.optionAvailable));
			}
			if (cancel) {
				CancelGesture();
			}
		}
		item.readback = readback;
		if (contextChanged && token != tokens.end()) {
			// Actions queued under the old context carry the old token and are refused.
			item.contextToken = token->second;
			// A press begun under the old context must not complete as a click under the new one.
			if (pressed == id) {
				pressed.clear();
				pressedOption.clear();
				pressInPopup = false;
			}
			item.proposed.reset();
			item.rejected.reset();
			item.proposalSerial = 0;
		}
		// From here on only number editors with a changed value are handled. If the number also
		// has a context, the same token serves as its context token and its editor stamp.
		if (!valueChanged || !item.numberEditor.has_value() || token == tokens.end()) {
			continue;
		}
		NumberEditor &editor = *item.numberEditor;
		editor.stamp = token->second;
		DropNumberNative(id, item);
		if (item.proposed.has_value()) {
			// If 7 was proposed and 7 comes back, the loop moves on with the text, the queued
			// actions and the conflict flag untouched. If 8 comes back, the proposal is dropped
			// and the edit is reconciled below.
			if (SameStateValue(*item.proposed, readback.value)) {
				// The acknowledgement of that proposal settles the edit.
				continue;
			}
			item.proposed.reset();
		}
		item.proposalSerial = 0;
		item.rejected.reset();
		// A structured binding cannot be captured before C++20's relaxation, which clang 14 lacks.
		const std::string &control = id;
		// Removes this control's queued edits, which were made against the old value. Its actions
		// with neither an edit token nor a revision stay queued.
		std::erase_if(actions, [&control](const ControlAction &action) {
			return action.control == control && (action.editToken != 0 || action.editRevision != 0);
		});
		// An untouched edit follows the value; a typed one is in conflict with it.
		if (editor.buffer->Text() == editor.baseline && !editor.buffer->Composition().has_value()) {
			// A failed rebase retires the editor but does not fail the call; its message stays
			// local, because the readback has already been stored.
			std::string rebaseError;
			if (!RebaseNumber(item, rebaseError)) {
				RetireNumber(id, item);
			}
		} else {
			// The typed text is kept and only marked, so the user's input survives the outside
			// change. An idle editor keeps its revision.
			editor.conflict = true;
			editor.notice = NumberEditNotice{};
			if (!editor.idle) {
				// Every identity issued before names a text based on the old value.
				editor.revision = token->second;
			}
		}
	}

	// Step 4: an open popup's highlight must still name an offered option.
	const auto popup = popupToken != 0 ? items.find(popupControl) : items.end();
	const ChoiceSpec *choice = popup != items.end() ? Choice(popup->second.control) : nullptr;
	if (choice != nullptr) {
		const Item &item = popup->second;
		bool offered = false;
		for (size_t i = 0; i < choice->options.size(); i++) {
			// An empty highlight counts as not offered, so an open popup that had none gets one as
			// soon as an option is eligible.
			if (!highlightedOption.empty() && choice->options[i].id == highlightedOption) {
				offered = OptionEligible(item, i);
				break;
			}
		}
		// A press aimed at the lost option is forgotten with it. The first eligible option takes
		// over the highlight, which stays empty if there is none.
		if (!offered) {
			highlightedOption.clear();
			pressed.clear();
			pressedOption.clear();
			pressInPopup = false;
			for (size_t i = 0; i < choice->options.size(); i++) {
				if (OptionEligible(item, i)) {
					highlightedOption = choice->options[i].id;
					break;
				}
			}
			KeepHighlightVisible();
		}
	}
	// Until the next layout the bounds are not the ones the focus will be judged by (a restored
	// focus may lie in a modal no layout has shown yet); that layout refreshes.
	if (!layoutInvalid) {
		Refresh();
	}
	return true;
}

// Yields nothing for an unknown control, a button, or a control not yet read back, so callers
// never draw a default value as if it were real.
std::optional<WidgetViewState> Interaction::Widget(const std::string &control) const {
	const auto found = items.find(control);
	if (found == items.end() || found->second.control.role == ControlRole::Button) {
		return std::nullopt;
	}
	const Item &item = found->second;
	WidgetViewState view;
	view.role = item.control.role;
	// Must come before the readback test, since a scrollbar never receives a readback and would
	// otherwise have no view.
	if (item.control.role == ControlRole::Scrollbar) {
		view.scroll.readback = item.scroll;
		return view;
	}
	if (!item.readback.has_value()) {
		return std::nullopt;
	}
	view.value = item.readback->value;
	view.mixed = item.readback->mixed;
	view.proposed = item.proposed;
	view.rejected = item.rejected;
	view.proposalSerial = item.proposalSerial;
	// The dragged value travels beside the stored one, which stays what the state last reported.
	if (dragControl == control && dragValue.has_value()) {
		view.dragValue = StateValue(*dragValue);
	}
	view.popupOpen = popupToken != 0 && popupControl == control;
	if (view.popupOpen) {
		view.highlightedOption = highlightedOption;
		view.scroll.popupToken = popupToken;
	}
	view.firstRow = item.firstRow;
	if (HasPopupScrollbar(item.control)) {
		view.scroll.readback = item.scroll;
		view.scroll.scrollRevision = item.scrollRevision;
		view.scroll.revealToken = item.revealToken;
		// An offset waiting to be restored takes precedence over the current one.
		view.scroll.offset = item.restoreOffset.value_or(item.scrollOffset);
	}
	if (item.numberEditor.has_value()) {
		const NumberEditor &editor = *item.numberEditor;
		const NumberSpec *spec = std::get_if<NumberSpec>(&item.control.spec);
		NumberEditView &number = view.number.emplace();
		number.notice = editor.notice;
		number.masked = spec != nullptr && spec->masked;
		const TextEditBuffer &buffer = *editor.buffer;
		number.text = buffer.Text();
		number.anchor = buffer.State().anchor;
		number.caret = buffer.State().caret;
		number.composition = buffer.Composition();
		number.identity = NumberEditIdentity{editor.editToken, editor.revision};
		number.status = ParseDraft(item.control, number.text);
		// A running composition makes the edit dirty even while the text still equals the
		// baseline.
		number.dirty = number.text != editor.baseline || number.composition.has_value();
		number.conflict = editor.conflict;
		number.canUndo = !buffer.History().undo.empty();
		number.canRedo = !buffer.History().redo.empty();
		number.active = !editor.idle;
		// While a native editor is bound, its committed text decides the status and can add to
		// dirtiness, while number.text remains the local buffer's. Undo and redo are turned off
		// because the local history does not describe the native edits.
		if (editor.nativeView != nullptr) {
			number.native = *editor.nativeView;
			number.nativeBusy = NativeTextBusy(*editor.nativeView);
			number.status = ParseDraft(item.control, editor.nativeView->committed.text);
			number.dirty = number.dirty || editor.nativeView->committed.text != editor.baseline;
			number.canUndo = false;
			number.canRedo = false;
		}
	}
	return view;
}

// A script, when present, answers for every control and the live state is not consulted.
std::optional<WidgetHostView> Interaction::HostWidget(const std::string &control) const {
	if (script != nullptr) {
		return script->HostWidget(control);
	}
	const std::optional<WidgetViewState> widget = Widget(control);
	if (!widget.has_value()) {
		return std::nullopt;
	}
	WidgetHostView view;
	view.role = static_cast<int>(widget->role);
	view.value = widget->value;
	view.popupOpen = widget->popupOpen;
	view.popupToken = widget->scroll.popupToken;
	// The lookup cannot miss, because Widget has already found the control. The highlighted id
	// becomes its row in the spec's option order; with no match the row keeps its default.
	if (const ChoiceSpec *choice = Choice(items.at(control).control); choice != nullptr && widget->popupOpen) {
		for (size_t i = 0; i < choice->options.size(); i++) {
			if (choice->options[i].id == widget->highlightedOption) {
				view.highlightedRow = static_cast<uint32_t>(i);
				break;
			}
		}
	}
	if (widget->scroll.readback.has_value()) {
		view.choiceScroll = ChoiceScrollGeometry{widget->scroll.readback->identity, widget->scroll.readback->available};
	}
	view.scrollOffsetDp = widget->scroll.offset;
	if (widget->number.has_value()) {
		const NumberEditView &edit = *widget->number;
		NumberClipboardView &number = view.number.emplace();
		number.noCopy = edit.masked;
		// While a native editor is bound the field shows its presentation, selection included.
		number.text = edit.native.has_value() ? edit.native->presented.text : edit.text;
		number.selectionAnchor = edit.native.has_value() ? edit.native->presented.anchor : edit.anchor;
		number.selectionCaret = edit.native.has_value() ? edit.native->presented.caret : edit.caret;
		number.identity = edit.identity;
		number.present = edit.active;
		number.composing = edit.composition.has_value();
		// A proposal still held by the control is reported as a commit in progress.
		number.committing = widget->proposed.has_value();
		view.numberOpen = edit.active;
		view.nativeBusy = edit.nativeBusy;
	}
	return view;
}

} // namespace velmor::ui
