// What an instance snapshot keeps of a view's interaction: focus, modal scopes, control overrides
// and the controls' widget state (list rows, scroll offsets, number drafts with their history),
// captured and restored all or nothing. A restore works on a candidate copy that is adopted only
// once every check passed; live identities (tokens, proposals, queued actions, hover, press and
// native bindings) are never taken from a snapshot.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ui/retained/document/Control.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/NumberEditing.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextRecords.h"

namespace velmor::ui {

namespace {

// Upper end of the offsets RestoreWidgets accepts; the end itself still passes, while negative,
// infinite and NaN offsets are refused.
constexpr double MAX_SCROLL_OFFSET_DP = 1e12;
constexpr size_t MAX_SAVED_DRAFTS = 256;
// One budget of 16 MiB for all drafts of a view together, covering each draft's text, its baseline
// and every undo and redo entry.
constexpr uint64_t DRAFT_TEXT_BUDGET = 16777216;
// Limit on one draft's undo and redo entries added together, checked when a table is restored.
constexpr size_t MAX_DRAFT_HISTORY = 64;

const char *const PRESENTATION = "Invalid restored persistent control presentation";
const char *const WIDGET_TABLE = "Invalid widget snapshot version or count";
const char *const SCROLL_OFFSET = "Invalid restored scrollbar offset or version";
const char *const NUMBER_SOURCE = "Invalid restored numeric source or baseline";

// Decides which controls must carry a scroll offset in a widget table. A choice counts only when
// its spec has a scrollbar; one without it scrolls by whole rows through firstVisible instead. A
// view with at least one such control needs a version 3 table.
bool ScrollWidget(const Control &control) {
	const auto *choice = std::get_if<ChoiceSpec>(&control.spec);
	return control.role == ControlRole::Scrollbar ||
	       (control.role == ControlRole::Choice && choice != nullptr && choice->scrollbar.has_value());
}

// The looks a restored snapshot may name. Any other number, including Hover, Pressed and values
// outside the enum, makes Restore refuse the snapshot.
bool Persistent(uint32_t state) {
	return state == static_cast<uint32_t>(ControlState::Default) ||
	       state == static_cast<uint32_t>(ControlState::Focus) ||
	       state == static_cast<uint32_t>(ControlState::Disabled);
}

// Sizes are added with a check: a history can hold many texts, and the sum must not wrap.
bool AddBytes(uint64_t &total, uint64_t bytes) {
	// The first test keeps the subtraction in the second from wrapping. With 16777210 bytes
	// counted, 6 more reach the budget exactly and pass, while 7 more are refused and leave the
	// total as it was.
	if (bytes > DRAFT_TEXT_BUDGET || total > DRAFT_TEXT_BUDGET - bytes) {
		return false;
	}
	total += bytes;
	return true;
}

// An empty list adds nothing and succeeds. On failure the total keeps the entries already added,
// so a caller has to give up the whole count, as the callers here do.
bool HistoryBytes(uint64_t &total, const std::vector<TextEditState> &list) {
	for (const TextEditState &entry : list) {
		if (!AddBytes(total, entry.text.size())) {
			return false;
		}
	}
	return true;
}

// Counts the same four parts as CaptureWidgets does, so both directions hold a view to one budget.
// The chain stops at the first part that does not fit.
bool DraftBytes(uint64_t &total, const NumberEditorSnapshot &draft) {
	return AddBytes(total, draft.state.text.size()) && AddBytes(total, draft.baselineText.size()) &&
	       HistoryBytes(total, draft.undo) && HistoryBytes(total, draft.redo);
}

void QueueLook(std::vector<ControlFeedback> &feedback, const std::string &id, const Control &control,
               ControlState state) {
	// A state without a timeline of its own is still queued, with an empty timeline name, so the
	// change of state is reported either way.
	const auto timeline = control.states.find(state);
	feedback.push_back(ControlFeedback{id, timeline != control.states.end() ? timeline->second : std::string(),
	                                   static_cast<uint32_t>(state)});
}

} // namespace

// The order of the tests is the priority: disabled beats pressed, pressed beats focus, and focus
// beats hover. A disabled control that still has the focus is therefore presented as disabled.
uint32_t Interaction::Presented(const std::string &control) const {
	const auto item = items.find(control);
	if (item != items.end() && !item->second.control.enabled) {
		return static_cast<uint32_t>(ControlState::Disabled);
	}
	// An empty string in pressed, focused or hovered means that there is none, so an empty ID must
	// not be compared with them: it would match.
	if (!control.empty() && control == pressed) {
		return static_cast<uint32_t>(ControlState::Pressed);
	}
	if (!control.empty() && control == focused) {
		return static_cast<uint32_t>(ControlState::Focus);
	}
	if (!control.empty() && control == hovered && pointerPresentation) {
		return static_cast<uint32_t>(ControlState::Hover);
	}
	return static_cast<uint32_t>(ControlState::Default);
}

// Writes one enabled and one presented entry for each control, because Restore demands that both
// tables cover exactly the controls of the document.
InteractionSnapshot Interaction::Capture() const {
	InteractionSnapshot snapshot;
	snapshot.focus = focused;
	// The stack is copied from bottom to top, which gives the outermost-first order that the
	// ancestry check in Restore walks.
	for (const ModalScope &scope : modalStack) {
		snapshot.modals.push_back({scope.modal, scope.returnFocus, scope.authored});
	}
	for (const auto &[id, item] : items) {
		snapshot.enabled.emplace(id, item.control.enabled);
		snapshot.presented.emplace(id, Presented(id));
	}
	snapshot.focusPending = focusPending;
	snapshot.pendingFocus = pendingFocus;
	return snapshot;
}

// Common start of both restores: a candidate made from the source, with a newly drawn draft epoch.
// When no token is left, out is emptied again, so a caller never goes on with a candidate that has
// no epoch.
bool Interaction::RestoreCandidate(const Interaction &source, std::optional<Interaction> &out, std::string &error) {
	if (!Candidate(source, out, error)) {
		return false;
	}
	out->draftEpoch = DrawToken();
	if (out->draftEpoch == 0) {
		out.reset();
		error = NUMBER_DRAFT_EXHAUSTED;
		return false;
	}
	return true;
}

// Fills the table only on success; on failure the caller's table keeps its old content and error
// says why. The first pass counts, the second copies.
bool Interaction::CaptureWidgets(ValueWidgetSnapshot &table, std::string &error) const {
	error.clear();
	// 1. Counted before anything is copied, so an oversized view costs no copy of its texts.
	size_t editors = 0;
	uint64_t bytes = 0;
	for (const auto &[id, item] : items) {
		if (!item.numberEditor.has_value()) {
			continue;
		}
		// The increment comes before the comparison, so 256 drafts pass and the 257th ends the
		// capture.
		if (++editors > MAX_SAVED_DRAFTS) {
			error = "Too many saved numeric drafts";
			return false;
		}
		const NumberEditor &editor = *item.numberEditor;
		const TextEditHistory history = editor.buffer->CaptureHistory();
		if (!AddBytes(bytes, editor.buffer->Text().size()) || !AddBytes(bytes, editor.baseline.size()) ||
		    !HistoryBytes(bytes, history.undo) || !HistoryBytes(bytes, history.redo)) {
			error = "Saved numeric drafts exceed the text budget";
			return false;
		}
	}
	// 2.
	ValueWidgetSnapshot captured;
	for (const auto &[id, item] : items) {
		const Control &control = item.control;
		// Buttons have no widget state and get no entry. RestoreWidgets expects this, since it
		// compares the table's size with the number of controls that are not buttons.
		if (control.role == ControlRole::Button) {
			continue;
		}
		ValueWidgetSnapshot::Widget widget;
		widget.role = static_cast<uint32_t>(control.role);
		widget.firstVisible = item.firstRow;
		const auto *choice = std::get_if<ChoiceSpec>(&control.spec);
		// A restored offset the view has not applied yet is still the one to keep.
		if (control.role == ControlRole::Scrollbar) {
			if (item.restoreOffset.has_value()) {
				widget.scrollOffsetDp = item.restoreOffset;
			} else if (item.scroll.has_value() && item.scroll->density > 0.0) {
				// The geometry is scaled by the density, while the snapshot keeps dp, so a saved
				// position does not depend on the screen's density. An offset of 300 at density 2
				// is saved as 150. The test above keeps a zero density out of the division.
				widget.scrollOffsetDp = item.scroll->geometry.offset / item.scroll->density;
			} else {
				// A scrollbar without usable measurements still gets an offset, because
				// RestoreWidgets refuses a scroll widget that has none.
				widget.scrollOffsetDp = 0.0;
			}
		} else if (control.role == ControlRole::Choice && choice != nullptr && choice->scrollbar.has_value()) {
			// The choice's own offset goes into the dp field without a division by the density,
			// unlike the scrollbar's geometry above.
			widget.scrollOffsetDp = item.restoreOffset.value_or(item.scrollOffset);
		}
		if (item.numberEditor.has_value()) {
			const NumberEditor &editor = *item.numberEditor;
			NumberEditorSnapshot draft;
			draft.state = editor.buffer->State();
			TextEditHistory history = editor.buffer->CaptureHistory();
			draft.undo = std::move(history.undo);
			draft.redo = std::move(history.redo);
			draft.baselineValue = editor.baseValue;
			draft.baselineText = editor.baseline;
			draft.conflict = editor.conflict;
			widget.number = std::move(draft);
		}
		// One scroll widget is enough to make the whole table version 3. Each scroll widget gets
		// an offset in the branches above, so the version is 3 exactly when the view has one,
		// which is what RestoreWidgets checks.
		if (widget.scrollOffsetDp.has_value()) {
			captured.version = 3;
		}
		captured.controls.emplace(id, std::move(widget));
	}
	table = std::move(captured);
	return true;
}

// Variant for callers that expect the capture to succeed: going over the draft limit or the text
// budget becomes an exception carrying the error text.
ValueWidgetSnapshot Interaction::CaptureWidgets() const {
	ValueWidgetSnapshot table;
	std::string error;
	if (!CaptureWidgets(table, error)) {
		throw std::runtime_error(error);
	}
	return table;
}

// Steps 1 to 5 only read, and every later change is made to the candidate, so a refusal leaves
// this object's focus, modals and controls as they were. Saved drafts and scroll positions are not
// part of this snapshot; RestoreWidgets brings them back.
bool Interaction::Restore(const InteractionSnapshot &snapshot, std::string &error) {
	error.clear();
	// 1.
	if (snapshot.enabled.size() != items.size() || snapshot.presented.size() != items.size()) {
		error = "Restored controls do not match the document";
		return false;
	}
	for (const auto &[id, on] : snapshot.enabled) {
		if (items.count(id) == 0) {
			error = "Unknown restored control";
			return false;
		}
	}
	// 2. Hover and press belong to a pointer and a key that the restored view does not have.
	for (const auto &[id, state] : snapshot.presented) {
		// The comparison works both ways: the focused control must be shown as Focus, and no other
		// control may be. With the focus on A, both a Default look for A and a Focus look for B
		// are refused. With no focus, no control may show it.
		if (items.count(id) == 0 || !Persistent(state) ||
		    (state == static_cast<uint32_t>(ControlState::Focus)) != (!snapshot.focus.empty() && id == snapshot.focus)) {
			error = PRESENTATION;
			return false;
		}
	}
	// 3.
	if (!snapshot.focus.empty() && items.count(snapshot.focus) == 0) {
		error = "Unknown restored focus control";
		return false;
	}
	// No save holds the focus on a control that cannot take it; Accept on a button standing for
	// Accept would press it again for ever.
	if (!snapshot.focus.empty() && !items.at(snapshot.focus).control.focusable) {
		error = "Restored focus control cannot take the focus";
		return false;
	}
	// 4. Outermost first: each scope lies strictly inside the one around it.
	const std::string rootId = model != nullptr ? model->root.id : std::string();
	// Holds the scope around the one being checked, and stays empty for the outermost. After the
	// loop it names the innermost scope, which the focus checks in step 5 use.
	std::string outer;
	for (const InteractionSnapshot::Scope &scope : snapshot.modals) {
		const bool known = !scope.root.empty() && (parents.count(scope.root) != 0 || scope.root == rootId);
		// The equality test makes the nesting strict: a scope listed twice in a row is refused.
		if (!known || scope.root == outer || !Within(scope.root, outer)) {
			error = "Invalid restored modal ancestry";
			return false;
		}
		// The snapshot's flag must agree with the document: a scope is authored exactly when the
		// document declares a modal under that ID. Back handling reads this flag to choose between
		// a modal's own event and a plain action.
		if (scope.authored != (modals.count(scope.root) != 0)) {
			error = "Invalid restored modal ownership";
			return false;
		}
		// The return focus is checked against the enclosing scope, not against the one it belongs
		// to, so this must run before outer moves inwards. For modal B inside modal A, the control
		// to return to has to lie within A.
		if (!scope.restore.empty() && (items.count(scope.restore) == 0 || !Within(scope.restore, outer))) {
			error = "Invalid restored modal return focus";
			return false;
		}
		outer = scope.root;
	}
	// 5.
	if (!snapshot.focus.empty() && !Within(snapshot.focus, outer)) {
		error = "Restored focus is outside its modal";
		return false;
	}
	// A pending focus and an actual one exclude each other, and a pending target needs the pending
	// flag, a known control and a place inside the innermost scope. The flag alone, with no
	// target, is valid.
	if ((snapshot.focusPending && !snapshot.focus.empty()) ||
	    (!snapshot.pendingFocus.empty() &&
	     (!snapshot.focusPending || items.count(snapshot.pendingFocus) == 0 || !Within(snapshot.pendingFocus, outer)))) {
		error = "Invalid restored pending modal focus";
		return false;
	}
	// 6.
	std::optional<Interaction> copy;
	if (!RestoreCandidate(*this, copy, error)) {
		return false;
	}
	Interaction &restored = *copy;
	restored.scopeToken = DrawToken();
	// 7. An input still held now was pressed for the view as it was, so it must not act on this one.
	restored.focused = snapshot.focus;
	restored.modalStack.clear();
	for (const InteractionSnapshot::Scope &scope : snapshot.modals) {
		restored.modalStack.push_back(ModalScope{scope.root, scope.restore, scope.authored});
	}
	restored.focusPending = snapshot.focusPending;
	restored.pendingFocus = snapshot.pendingFocus;
	restored.modalsBroken = false;
	restored.modalChangePending = false;
	// Directions held right now are added to those already quarantined. Input ignores them until
	// their release, which removes both marks.
	restored.quarantinedInputs.insert(restored.heldInputs.begin(), restored.heldInputs.end());
	if (!restored.modals.empty()) {
		// The authored modals settle with the next layout; the focus waits for them.
		if (restored.focusPending) {
			// The snapshot itself was waiting, so its pending target stays as it is.
			restored.focused.clear();
		} else if (!restored.focused.empty() || !restored.modalStack.empty()) {
			// A focus that was already settled becomes the pending target. With open scopes but no
			// focus, only the flag is set and the target stays empty. Input drops directional
			// presses while the flag is set.
			restored.focusPending = true;
			restored.pendingFocus = restored.focused;
			restored.focused.clear();
		}
	}
	// 8.
	restored.CancelGesture();
	restored.hovered.clear();
	restored.pointerPart.clear();
	restored.pointerPosition.reset();
	restored.pointerHeld = false;
	restored.pointerOnThumb = false;
	restored.pointerOnPopupScrollbar = false;
	// Proposals and drafts were made against the view as it was, so none survive. This also drops
	// drafts an earlier RestoreWidgets put in place; to keep saved drafts, restore the widgets
	// after the interaction.
	for (auto &[id, item] : restored.items) {
		item.proposed.reset();
		item.rejected.reset();
		item.proposalSerial = 0;
		item.numberEditor.reset();
	}
	restored.nativeControl.clear();
	restored.actions.clear();
	restored.cues.clear();
	restored.feedback.clear();
	restored.actionOverflow = false;
	restored.layoutInvalid = true;
	// 9.
	for (auto &[id, item] : restored.items) {
		item.control.enabled = snapshot.enabled.at(id);
	}
	// This has to follow the enabled flags. A focus on a control the snapshot disables is given up
	// here, so that the next step shows the control as Disabled.
	if (!restored.focused.empty() && !restored.items.at(restored.focused).control.enabled) {
		restored.focused.clear();
	}
	// 10. The motion brings back the looks the snapshot showed; only a look that differs is played.
	for (auto &[id, item] : restored.items) {
		const ControlState state = !item.control.enabled      ? ControlState::Disabled
		                           : id == restored.focused ? ControlState::Focus
		                                                      : ControlState::Default;
		item.state = state;
		// Compared with the look in the snapshot, not with the item's earlier state. If the focus
		// of control A was turned into a pending one above, A was saved as Focus but is now
		// Default, so a Default look is queued for it.
		if (static_cast<uint32_t>(state) != snapshot.presented.at(id)) {
			QueueLook(restored.feedback, id, item.control, state);
		}
	}
	// 11.
	return Adopt(std::move(restored), error);
}

// Same scheme as Restore: counts and drafts are checked first, then a candidate is filled and
// adopted, so a refused table leaves the current drafts and scroll positions in place.
bool Interaction::RestoreWidgets(const ValueWidgetSnapshot &table, std::string &error) {
	error.clear();
	// 1.
	size_t valueControls = 0;
	bool scrolls = false;
	for (const auto &[id, item] : items) {
		valueControls += item.control.role != ControlRole::Button ? 1 : 0;
		scrolls = scrolls || ScrollWidget(item.control);
	}
	// Version 3 is required when the view has a scroll widget and refused when it has none;
	// versions 1 and 2 serve views without one. The equal count, with the lookup of each ID in
	// step 3, gives exactly one entry per value control.
	if (table.version < 1 || table.version > 3 || (table.version == 3) != scrolls ||
	    table.controls.size() != valueControls) {
		error = WIDGET_TABLE;
		return false;
	}
	// 2. Counted before any draft is built.
	size_t drafts = 0;
	uint64_t bytes = 0;
	for (const auto &[id, widget] : table.controls) {
		if (!widget.number.has_value()) {
			continue;
		}
		// Version 1 tables may not carry drafts, and only a Number entry may have one. The counter
		// is raised last, so the 257th valid draft is the one refused.
		if (table.version == 1 || widget.role != static_cast<uint32_t>(ControlRole::Number) ||
		    ++drafts > MAX_SAVED_DRAFTS) {
			error = "Invalid restored numeric draft count or version";
			return false;
		}
		const NumberEditorSnapshot &draft = *widget.number;
		// The undo test comes first, so the subtraction cannot wrap. With 40 undo entries, 24 redo
		// entries still fit and 25 do not.
		if (draft.undo.size() > MAX_DRAFT_HISTORY || draft.redo.size() > MAX_DRAFT_HISTORY - draft.undo.size()) {
			error = "Restored numeric history exceeds the entry limit";
			return false;
		}
		if (!DraftBytes(bytes, draft)) {
			error = "Restored numeric drafts exceed the text budget";
			return false;
		}
	}
	// 3. Every draft is built and checked before the candidate is touched.
	std::map<std::string, NumberEditor> editors;
	for (const auto &[id, widget] : table.controls) {
		const auto found = items.find(id);
		if (found == items.end() || found->second.control.role == ControlRole::Button ||
		    widget.role != static_cast<uint32_t>(found->second.control.role)) {
			error = "Restored widget role does not match";
			return false;
		}
		const Item &item = found->second;
		const Control &control = item.control;
		if (ScrollWidget(control)) {
			// The finite test is needed beside the range tests: NaN compares false with both
			// bounds and would pass them.
			if (table.version != 3 || !widget.scrollOffsetDp.has_value() || !std::isfinite(*widget.scrollOffsetDp) ||
			    *widget.scrollOffsetDp < 0.0 || *widget.scrollOffsetDp > MAX_SCROLL_OFFSET_DP ||
			    widget.number.has_value()) {
				error = SCROLL_OFFSET;
				return false;
			}
		} else if (widget.scrollOffsetDp.has_value()) {
			error = SCROLL_OFFSET;
			return false;
		}
		// The row becomes the list's first row, so it must be one the list can show.
		uint64_t lastFirst = 0;
		const auto *choice = std::get_if<ChoiceSpec>(&control.spec);
		if (control.role == ControlRole::Choice && choice != nullptr && !choice->scrollbar.has_value()) {
			const uint64_t options = choice->options.size();
			// Ten options with four visible rows allow first rows 0 to 6. With three options and
			// four rows the minimum is 3, so only row 0 is left and the unsigned subtraction
			// cannot wrap. Other controls, and choices with a scrollbar, keep the limit 0.
			lastFirst = options - std::min<uint64_t>(options, choice->visibleRows);
		}
		if (widget.firstVisible > lastFirst) {
			error = "Restored widget scroll is outside its range";
			return false;
		}
		if (!widget.number.has_value()) {
			continue;
		}
		const NumberEditorSnapshot &draft = *widget.number;
		const auto *spec = std::get_if<NumberSpec>(&control.spec);
		// A draft can be judged only against a current value, so a control without a readback
		// cannot take one.
		if (spec == nullptr || !ValidNumberPolicy(control) || !item.readback.has_value() ||
		    !ValidStateValue(StateValue(draft.baselineValue))) {
			error = NUMBER_SOURCE;
			return false;
		}
		const StateValue &current = item.readback->value;
		// The current value must have the type the field edits, a string for a text field and a
		// number otherwise. The std::get calls further down depend on it.
		if (spec->textField ? !std::holds_alternative<std::string>(current)
		                    : !std::holds_alternative<double>(current)) {
			error = NUMBER_SOURCE;
			return false;
		}
		// A baseline must be the text the field itself would show for it, or a rebase and a
		// conflict check would compare against a text the field never wrote.
		std::string canonical;
		const StateValue source = spec->textField ? StateValue(draft.baselineText) : StateValue(draft.baselineValue);
		if (!FormatDraft(control, source, canonical, error)) {
			return false;
		}
		if (canonical != draft.baselineText) {
			error = "Restored numeric baseline is not canonical for its source policy";
			return false;
		}
		// A scratch item with the control and its readback, so that RebaseNumber can work on the
		// draft without touching the live item.
		Item built;
		built.control = control;
		built.readback = item.readback;
		NumberEditor editor;
		// The draft gets a new identity, since tokens are never saved. Zero means that no token is
		// left.
		editor.draftToken = DrawToken();
		if (editor.draftToken == 0) {
			error = NUMBER_DRAFT_EXHAUSTED;
			return false;
		}
		editor.stamp = editor.draftToken;
		const TextEditPolicy policy{spec->maxBytes, false, false};
		if (!editor.buffer->RestoreHistory(draft.state, TextEditHistory{draft.undo, draft.redo}, policy, error)) {
			return false;
		}
		editor.baseline = draft.baselineText;
		editor.baseValue = draft.baselineValue;
		editor.conflict = draft.conflict;
		// Whether the value changed since the draft was begun: text fields compare the text, other
		// fields the exact number.
		const bool moved = spec->textField ? std::get<std::string>(current) != draft.baselineText
		                                   : std::get<double>(current) != draft.baselineValue;
		if (moved) {
			// With a baseline of 5 and a current value of 8, a draft still reading 5 is rebased to
			// 8, while one reading 57 keeps its text and is marked as a conflict. A draft saved in
			// conflict is never rebased, even when its text equals the baseline.
			if (draft.state.text == draft.baselineText && !draft.conflict) {
				// Nothing was typed: the draft follows the value it would have shown.
				built.numberEditor = std::move(editor);
				if (!RebaseNumber(built, error)) {
					return false;
				}
				editor = std::move(*built.numberEditor);
			} else {
				editor.conflict = true;
			}
		}
		// The draft comes back at rest: its text and history are there, but no edit session is
		// attached to it.
		editor.idle = true;
		editor.editToken = 0;
		editor.revision = 0;
		editors.emplace(id, std::move(editor));
	}
	// 4.
	std::optional<Interaction> copy;
	if (!RestoreCandidate(*this, copy, error)) {
		return false;
	}
	Interaction &restored = *copy;
	// 5.
	restored.CancelGesture();
	restored.hovered.clear();
	restored.pointerPart.clear();
	restored.pointerPosition.reset();
	restored.pointerHeld = false;
	restored.actions.clear();
	restored.feedback.clear();
	restored.actionOverflow = false;
	restored.nativeControl.clear();
	for (auto &[id, item] : restored.items) {
		item.proposed.reset();
		item.rejected.reset();
		item.proposalSerial = 0;
		// Runs for every control, so a number field without a saved draft ends up with none, even
		// if it has one now.
		item.numberEditor.reset();
		if (item.control.role == ControlRole::Button) {
			continue;
		}
		// Cannot throw: step 1 matched the counts and step 3 matched every entry to a control that
		// is not a button.
		const ValueWidgetSnapshot::Widget &widget = table.controls.at(id);
		item.firstRow = static_cast<uint32_t>(widget.firstVisible);
		// Applied by the view, which acknowledges it; until then the scroll bar takes no input.
		item.restoreOffset = widget.scrollOffsetDp;
		const auto editor = editors.find(id);
		if (editor != editors.end()) {
			item.numberEditor = std::move(editor->second);
		}
	}
	// 6.
	for (auto &[id, item] : restored.items) {
		const Control &control = item.control;
		// A scrollbar with missing, unavailable or unusable measurements is shown as disabled even
		// when its control is enabled. For all other roles this is true, so only the enabled flag
		// counts.
		const bool usableScroll = control.role != ControlRole::Scrollbar ||
		                          (item.scroll.has_value() && item.scroll->available && item.scroll->geometry.usable);
		const ControlState state = !control.enabled || !usableScroll ? ControlState::Disabled
		                           : id == restored.focused        ? ControlState::Focus
		                                                             : ControlState::Default;
		// Here the item's own last state is the reference, because a widget table carries no
		// looks. Restore compares with the snapshot instead.
		if (item.state != state) {
			item.state = state;
			QueueLook(restored.feedback, id, control, state);
		}
	}
	// 7.
	return Adopt(std::move(restored), error);
}

} // namespace velmor::ui
