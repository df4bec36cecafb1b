// The interaction's activation and cues until their own rules are built, and the stack of
// authored and host modals that decides what input may reach.

#include <algorithm>
#include <cmath>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

const char *const BROKEN_CHAIN = "Visible authored modals must form one nested ancestry chain";

} // namespace

void Interaction::Cue(const InteractionCue &cue) {
	// A host that never takes its cues cannot make the queue grow with every key.
	if (cues.size() < MAX_CUES) {
		// When the queue is full the new cue is dropped and the older ones stay.
		cues.push_back(cue);
	}
}

// Queues without asking Eligible; CanDispatchControlAction asks it at dispatch. An id with no item
// is still queued, without an action or event from the document.
void Interaction::Activate(const std::string &control) {
	const auto item = items.find(control);
	ControlAction action;
	action.document = documentId;
	action.control = control;
	if (item != items.end()) {
		action.action = item->second.control.action;
		action.event = item->second.control.event;
	}
	Queue(action);
	Cue(InteractionCue{1, control});
}

// Called once the stack or modalsBroken has changed. It leaves focused alone, so the callers
// settle the focus themselves.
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

// Opens a host modal on a known node inside the current top. Nodes the document declares as modals
// are refused, as they come only through SyncAuthoredModals.
bool Interaction::PushModal(const std::string &id) {
	const std::string top = modalStack.empty() ? std::string() : modalStack.back().modal;
	if (modalsBroken || modals.count(id) != 0 || parents.count(id) == 0 || id == top || !Within(id, top)) {
		return false;
	}
	// A focus still pending is what the modal must return to, so it is saved before the pending
	// fields are cleared below.
	modalStack.push_back(ModalScope{id, focusPending ? pendingFocus : focused, false});
	ModalChanged();
	focusPending = false;
	pendingFocus.clear();
	Focus(std::string());
	Focus(First());
	return true;
}

bool Interaction::PopModal() {
	if (modalsBroken || modalStack.empty() || modalStack.back().authored) {
		return false;
	}
	// Copied first, because pop_back destroys the entry.
	const std::string restore = modalStack.back().returnFocus;
	modalStack.pop_back();
	ModalChanged();
	Focus(std::string());
	if (!Focus(restore)) {
		Focus(First());
	}
	return true;
}

// Expects the ids outermost first, each inside the one before.
bool Interaction::SyncAuthoredModals(const std::vector<std::string> &visible, std::string &error) {
	error.clear();
	std::string parent;
	for (const std::string &id : visible) {
		if (modals.count(id) == 0 || id == parent || !Within(id, parent)) {
			error = BROKEN_CHAIN;
			if (modalsBroken) {
				return false;
			}
			// Keeps the focus for the recovery. A target already pending is not overwritten, and
			// repeated failures return above without drawing new tokens.
			if (!focusPending) {
				focusPending = true;
				pendingFocus = focused;
			}
			modalsBroken = true;
			ModalChanged();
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
	// Host modals are not compared, so they stay open while the authored list is unchanged.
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
	// Authored entries lie below host ones, so a changed list closes the host modals too. With A,
	// B open and A, C visible, kept is 1: B is popped, C inherits B's returnFocus, and the target
	// becomes C's initialFocus.
	while (modalStack.size() > kept) {
		target = modalStack.back().returnFocus;
		modalStack.pop_back();
	}
	for (size_t i = kept; i < visible.size(); i++) {
		modalStack.push_back(ModalScope{visible[i], target, true});
		target = modals.at(visible[i]).initialFocus;
	}
	Focus(std::string());
	focusPending = true;
	pendingFocus = target;
	// Makes Eligible refuse every control until the flag is cleared.
	modalChangePending = true;
	ModalChanged();
	return true;
}

// With no modal open, only a back without control and event passes. A host modal needs its own id
// and no event; an authored one needs its declared back event, so one that declares none cannot be
// dismissed this way.
bool Interaction::CanDispatchModalBack(const ControlAction &action) const {
	if (modalsBroken || action.kind != 1 || model == nullptr || action.document != documentId ||
	    action.scopeToken == 0 || action.scopeToken != scopeToken) {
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

bool Interaction::CanDispatchControlAction(const ControlAction &action) const {
	// Eligible is asked again here because the control may have been disabled or hidden since the
	// action was queued.
	return !modalsBroken && action.kind == 0 && model != nullptr && action.document == documentId &&
	       action.scopeToken != 0 && action.scopeToken == scopeToken && Eligible(action.control);
}

} // namespace velmor::ui
