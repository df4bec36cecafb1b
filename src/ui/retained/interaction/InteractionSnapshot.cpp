// What an instance snapshot keeps of a view's interaction: focus, modal scopes, control overrides
// and the controls' widget positions, captured and restored all or nothing.

#include <algorithm>
#include <cmath>
#include <variant>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

constexpr double MAX_SCROLL_OFFSET_DP = 1e12;

// The snapshot's key set is exactly the controls'.
template <typename T>
bool SameControls(const std::map<std::string, Interaction::Item> &items, const std::map<std::string, T> &table) {
	if (table.size() != items.size()) {
		return false;
	}
	for (const auto &[id, value] : table) {
		if (items.count(id) == 0) {
			return false;
		}
	}
	return true;
}

} // namespace

uint32_t Interaction::Presented(const std::string &control) const {
	const auto item = items.find(control);
	if (item != items.end() && !item->second.control.enabled) {
		return static_cast<uint32_t>(ControlState::Disabled);
	}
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

InteractionSnapshot Interaction::Capture() const {
	InteractionSnapshot snapshot;
	snapshot.focus = focused;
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

bool Interaction::CaptureWidgets(ValueWidgetSnapshot &table, std::string &error) const {
	error.clear();
	table = ValueWidgetSnapshot();
	table.controls = widgets;
	for (auto &[id, widget] : table.controls) {
		const auto found = items.find(id);
		if (found == items.end()) {
			continue;
		}
		const Item &item = found->second;
		widget.firstVisible = item.firstRow;
		const auto *choice = std::get_if<ChoiceSpec>(&item.control.spec);
		// A restored offset the view has not applied yet is still the one to keep.
		if (item.restoreOffset.has_value()) {
			widget.scrollOffsetDp = item.restoreOffset;
		} else if (choice != nullptr && choice->scrollbar.has_value()) {
			widget.scrollOffsetDp = item.scrollOffset;
		} else if (item.control.role == ControlRole::Scrollbar && item.scroll.has_value() &&
		           item.scroll->density > 0.0) {
			widget.scrollOffsetDp = item.scroll->geometry.offset / item.scroll->density;
		}
		if (widget.scrollOffsetDp.has_value()) {
			table.version = 3;
		}
	}
	return true;
}

bool Interaction::Restore(const InteractionSnapshot &snapshot, std::string &error) {
	error.clear();
	if (!SameControls(items, snapshot.enabled) || !SameControls(items, snapshot.presented)) {
		error = "Restored controls do not match the document";
		return false;
	}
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
	const std::string rootId = model != nullptr ? model->root.id : std::string();
	std::string outer;
	for (const InteractionSnapshot::Scope &scope : snapshot.modals) {
		const bool known = parents.count(scope.root) != 0 || (!scope.root.empty() && scope.root == rootId);
		if (!known || scope.root == outer || !Within(scope.root, outer)) {
			error = "Invalid restored modal ancestry";
			return false;
		}
		if (scope.authored != (modals.count(scope.root) != 0)) {
			error = "Invalid restored modal ownership";
			return false;
		}
		if (!scope.restore.empty() && items.count(scope.restore) == 0) {
			error = "Invalid restored modal return focus";
			return false;
		}
		outer = scope.root;
	}
	if (!snapshot.pendingFocus.empty() && items.count(snapshot.pendingFocus) == 0) {
		error = "Invalid restored pending modal focus";
		return false;
	}
	if (!snapshot.focus.empty() && !Within(snapshot.focus, outer)) {
		error = "Restored focus is outside its modal";
		return false;
	}
	std::optional<Interaction> copy;
	if (!Candidate(*this, copy, error)) {
		return false;
	}
	Interaction &restored = *copy;
	restored.focused = snapshot.focus;
	restored.modalStack.clear();
	for (const InteractionSnapshot::Scope &scope : snapshot.modals) {
		restored.modalStack.push_back(ModalScope{scope.root, scope.restore, scope.authored});
	}
	for (auto &[id, item] : restored.items) {
		item.control.enabled = snapshot.enabled.at(id);
	}
	restored.focusPending = snapshot.focusPending;
	restored.pendingFocus = snapshot.pendingFocus;
	restored.modalChangePending = false;
	restored.modalsBroken = false;
	restored.hovered.clear();
	restored.CancelGesture();
	restored.pointerPart.clear();
	restored.pointerPosition.reset();
	restored.pointerHeld = false;
	restored.acceptHeld = false;
	restored.heldInputs.clear();
	restored.quarantinedInputs.clear();
	restored.layoutInvalid = true;
	restored.scopeToken = DrawToken();
	// The looks are the motion's to restore; the flags they come from must agree with them.
	for (const auto &[id, presented] : snapshot.presented) {
		if (restored.Presented(id) != presented) {
			error = "Invalid restored persistent control presentation";
			return false;
		}
	}
	// Taken as reported, so the next refresh does not play again what the motion restored.
	for (auto &[id, item] : restored.items) {
		item.state = static_cast<ControlState>(restored.Presented(id));
	}
	return Adopt(std::move(restored), error);
}

bool Interaction::RestoreWidgets(const ValueWidgetSnapshot &table, std::string &error) {
	error.clear();
	if (table.version < 1 || table.version > 3 || table.controls.size() > items.size()) {
		error = "Invalid widget snapshot version or count";
		return false;
	}
	// Everything is checked before anything is taken, so a refused table changes nothing.
	for (const auto &[id, widget] : table.controls) {
		const auto item = items.find(id);
		if (item == items.end() || item->second.control.role == ControlRole::Button ||
		    widget.role != static_cast<uint32_t>(item->second.control.role)) {
			error = "Restored widget role does not match";
			return false;
		}
		// Snapshots carry no number drafts, so none can be installed.
		if (widget.number.has_value()) {
			error = "Invalid restored numeric draft count or version";
			return false;
		}
		const Control &control = item->second.control;
		const auto *choice = std::get_if<ChoiceSpec>(&control.spec);
		const bool scrolls = control.role == ControlRole::Scrollbar ||
		                     (choice != nullptr && choice->scrollbar.has_value());
		if (widget.scrollOffsetDp.has_value() != scrolls ||
		    (scrolls && (table.version != 3 || !std::isfinite(*widget.scrollOffsetDp) ||
		                 *widget.scrollOffsetDp < 0.0 || *widget.scrollOffsetDp > MAX_SCROLL_OFFSET_DP))) {
			error = "Invalid restored scrollbar offset or version";
			return false;
		}
		// The row becomes the list's first row, so it must be one the list can show.
		uint64_t lastFirst = 0;
		if (choice != nullptr && !choice->scrollbar.has_value()) {
			const uint64_t options = choice->options.size();
			lastFirst = options - std::min<uint64_t>(options, choice->visibleRows);
		}
		if (widget.firstVisible > lastFirst) {
			error = "Restored widget scroll is outside its range";
			return false;
		}
	}
	for (auto &[id, item] : items) {
		if (item.control.role == ControlRole::Button) {
			continue;
		}
		const auto widget = table.controls.find(id);
		item.restoreOffset.reset();
		if (widget != table.controls.end()) {
			item.firstRow = static_cast<uint32_t>(widget->second.firstVisible);
			// Applied by the view, which acknowledges it; until then the scroll bar takes no input.
			item.restoreOffset = widget->second.scrollOffsetDp;
		}
	}
	widgets = table.controls;
	return true;
}

} // namespace velmor::ui
