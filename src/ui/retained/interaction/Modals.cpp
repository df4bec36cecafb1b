// The stack of modal scopes that confines the focus: the authored modals mirrored from what the
// presentation shows, the scopes a host pushes and pops, and whether a queued Back still belongs to
// the scope it was raised in.

#include <vector>

#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

const char *const BROKEN_CHAIN = "Visible authored modals must form one nested ancestry chain";

} // namespace

void Interaction::ModalChanged() {
	// Actions and scroll commands of the old scope carry its token and are refused.
	scopeToken = DrawToken();
	CancelGesture();
	hovered.clear();
	pointerPart.clear();
	pointerPosition.reset();
	for (auto &[id, item] : items) {
		DetachNumber(id, item);
	}
	// A key held into the new scope acts there only once it was let go.
	quarantinedInputs = heldInputs;
}

bool Interaction::SyncAuthoredModals(const std::vector<std::string> &visible, std::string &error) {
	error.clear();
	std::string parent;
	for (const std::string &id : visible) {
		if (modals.count(id) == 0 || id == parent || !Within(id, parent)) {
			error = BROKEN_CHAIN;
			// Already shut out: a presentation that stays broken must not renew the scope every frame.
			if (modalsBroken) {
				return false;
			}
			if (!focusPending) {
				pendingFocus = focused;
				focusPending = true;
			}
			modalsBroken = true;
			ModalChanged();
			Refresh();
			return false;
		}
		parent = id;
	}
	const bool wasBroken = modalsBroken;
	modalsBroken = false;
	std::vector<std::string> authored;
	for (const ModalScope &scope : modalStack) {
		if (scope.authored) {
			authored.push_back(scope.modal);
		}
	}
	if (authored == visible) {
		if (wasBroken) {
			ModalChanged();
		}
		return true;
	}
	size_t kept = 0;
	while (kept < authored.size() && kept < visible.size() && authored[kept] == visible[kept]) {
		kept++;
	}
	std::string target = focusPending ? pendingFocus : focused;
	while (modalStack.size() > kept) {
		target = modalStack.back().returnFocus;
		modalStack.pop_back();
	}
	for (size_t i = kept; i < visible.size(); i++) {
		modalStack.push_back(ModalScope{visible[i], target, true});
		target = modals.at(visible[i]).initialFocus;
	}
	// The new scope's boxes are not laid out yet: the focus settles at the next layout pass.
	pendingFocus = target;
	focusPending = true;
	focused.clear();
	modalChangePending = true;
	ModalChanged();
	Refresh();
	return true;
}

bool Interaction::PushModal(const std::string &id) {
	const std::string top = modalStack.empty() ? std::string() : modalStack.back().modal;
	if (modalsBroken || modals.count(id) != 0 || parents.count(id) == 0 || id == top || !Within(id, top)) {
		return false;
	}
	modalStack.push_back(ModalScope{id, focusPending ? pendingFocus : focused, false});
	ModalChanged();
	focusPending = false;
	pendingFocus.clear();
	focused = First();
	Refresh();
	return true;
}

bool Interaction::PopModal() {
	// Authored scopes close only when the presentation stops showing them.
	if (modalsBroken || modalStack.empty() || modalStack.back().authored) {
		return false;
	}
	const std::string restore = modalStack.back().returnFocus;
	modalStack.pop_back();
	ModalChanged();
	focused = Focusable(restore) ? restore : First();
	Refresh();
	return true;
}

bool Interaction::CanDispatchModalBack(const ControlAction &action) const {
	if (modalsBroken || action.kind != 1 || action.document != documentId || action.scopeToken == 0 ||
	    action.scopeToken != scopeToken) {
		return false;
	}
	if (modalStack.empty()) {
		return action.control.empty() && action.event.empty();
	}
	const ModalScope &top = modalStack.back();
	if (action.control != top.modal) {
		return false;
	}
	if (!top.authored) {
		return action.event.empty();
	}
	const auto modal = modals.find(top.modal);
	return modal != modals.end() && !action.event.empty() && action.event == modal->second.back;
}

} // namespace velmor::ui
