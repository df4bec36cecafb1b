/*
 * Runs GUI actions, clipboard requests and text input for the GUIs in the manager's allocation
 * list, on the assumption that a call into a GUI may re-enter the manager or destroy the GUI. A
 * dispatch alternates between the GUI's own handler and serving the clipboard request it leaves
 * behind, until nothing is left or the pass limit is reached. Text delivery queries the editor,
 * applies the event and queries again. Dispatch and text delivery each keep an active flag and an
 * interrupted flag: a re-entrant call sets the interrupted flag and returns, and the outer call
 * then gives up its result.
 */
#include "ui/manager/ApplicationActions.h"

#include <algorithm>
#include <vector>

#include "lib/strings/Str.h"
#include "platform/TextClipboard.h"
#include "ui/manager/UserInterfaceManaged.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/retained/text/TextInput.h"

// The GUIs' code may run engine commands that create or destroy GUIs, or that dispatch, query or
// deliver again: every call into a GUI is followed by a check that it is still the GUI it was, under
// the same allocation identity, and that no re-entrant call interrupted the work. The managed GUI's
// default bodies refuse without doing anything, so calling one is the same as skipping it.

namespace {

// Callbacks one outermost pump may make, nested pumps included.
const int PUMP_BUDGET = 256;
// A pump may start only below this many running pumps.
const int PUMP_NESTING = 8;
// Calls of a GUI's dispatch in one dispatch: at most one fewer clipboard requests are served.
const int DISPATCH_PASSES = 257;

// ReportClipboardNotice casts these values straight to velmor::ui::NumberEditNotice, so the
// numbers must stay in step with that type.
enum clipboardNotice_t {
	NOTICE_DONE = 0,
	NOTICE_READ_FAILED = 1,
	NOTICE_WRITE_FAILED = 2,
	NOTICE_REPLACE_REFUSED = 3,
	NOTICE_NO_COPY = 4,
};

// Tries to build a commit event from the text and keeps only the verdict; the event and the error
// text are thrown away.
bool Committable(std::string_view text) {
	velmor::ui::TextInputEvent event;
	std::string error;
	return velmor::ui::MakeTextInputCommit(text, event, error);
}

// Where an end of the selection may lie: within the text, and not inside a multi-byte character.
bool SelectionEndValid(std::string_view text, uint64_t end) {
	return velmor::ui::TextInputScalarBoundary(text, end);
}

// An identity with any zero part or an empty control name is refused, so two blank targets that
// compare equal still do not count as a match in SnapshotUsable.
bool TargetUsable(const uiNumberEditorTarget_t &target) {
	return target.owner[0] != 0 && target.owner[1] != 0 && target.owner[2] != 0 && !target.control.empty() &&
	       target.edit.field != 0 && target.edit.edit != 0;
}

// The snapshot must name the same editor twice, in its target and in its view's identity, and the
// field must be present with no composition or commit in progress.
bool SnapshotUsable(const uiNumberEditorSnapshot_t &snapshot, const uiNumberEditorTarget_t &target) {
	const velmor::ui::NumberClipboardView &view = snapshot.view;
	return snapshot.target == target && TargetUsable(target) && view.identity == target.edit && view.present &&
	       !view.composing && !view.committing;
}

// Clears a flag when the scope ends, on every path.
struct ClearOnExit {
	// A reference to the manager's own flag, so the destructor also resets it when a GUI call
	// throws; a flag left set would make each later call look re-entrant.
	bool &flag;
	~ClearOnExit() { flag = false; }
};

} // namespace

// Compares addresses first and reads allocationId only once the pointer is found in the list, so
// it may be called with a pointer to a GUI that has been destroyed. The identity then tells a new
// GUI at a reused address from the old one.
bool kaUserInterfaceManagerLocal::Current(const kaUserInterfaceManaged *gui, uint64_t allocation) const {
	for (int i = 0; i < allocations.Num(); i++) {
		if (allocations[i] == gui) {
			return gui->allocationId == allocation;
		}
	}
	return false;
}

kaUserInterfaceManaged *kaUserInterfaceManagerLocal::FindAllocation(uint64_t allocation) const {
	for (int i = 0; i < allocations.Num(); i++) {
		if (allocations[i]->allocationId == allocation) {
			return allocations[i];
		}
	}
	return nullptr;
}

// ---- pumping ----

void kaUserInterfaceManagerLocal::PumpApplicationActions(uiApplicationActionCallback_t callback, void *userData,
                                                         kaUserInterface *onlyGui) {
	if (callback == nullptr) {
		return;
	}
	// Only the outermost pump refills the budget; nested pumps draw on what is left of it. With
	// the limit of 8, a nested pump starts at depths 1 to 7 and is turned away at depth 8.
	if (pumpDepth == 0) {
		pumpBudget = PUMP_BUDGET;
	} else if (pumpDepth > PUMP_NESTING - 1 || onlyGui == nullptr) {
		// A nested pump must name its GUI: a page's action may not pump every other page.
		return;
	}
	// Counts this pump as running until the scope ends, including when a callback throws.
	struct Depth {
		int &depth;
		explicit Depth(int &depth) : depth(depth) { depth++; }
		~Depth() { depth--; }
	} depth(pumpDepth);

	// The command is held as a copy, because the GUI's own string may change or vanish while
	// earlier callbacks run.
	struct Entry {
		kaUserInterfaceManaged *gui;
		uint64_t allocation;
		std::string command;
	};
	// The work is gathered before any callback runs, since callbacks may add or remove GUIs and so
	// change the list being walked. The number of entries is capped by the remaining budget.
	std::vector<Entry> entries;
	for (int i = 0; i < allocations.Num() && static_cast<int>(entries.size()) < pumpBudget; i++) {
		kaUserInterfaceManaged *gui = allocations[i];
		// onlyGui is compared by address and never dereferenced; a pointer that matches no listed
		// GUI leaves nothing to do.
		if (onlyGui != nullptr && static_cast<kaUserInterface *>(gui) != onlyGui) {
			continue;
		}
		const char *command = gui->PendingApplicationCommand();
		if (command == nullptr || command[0] == '\0') {
			continue;
		}
		entries.push_back({gui, gui->allocationId, command});
	}
	for (const Entry &entry : entries) {
		// Checked again for each entry because a nested pump inside a callback may have used up
		// the shared budget.
		if (pumpBudget <= 0) {
			break;
		}
		// An earlier callback may have destroyed the GUI, and a new one may live at its address.
		if (!Current(entry.gui, entry.allocation)) {
			continue;
		}
		// Charged before the call, so that a pump nested in this callback already sees the reduced
		// budget.
		pumpBudget--;
		callback(entry.gui, entry.command.c_str(), userData);
	}
}

// ---- dispatching ----

bool kaUserInterfaceManagerLocal::DispatchApplicationActions(kaUserInterface *gui, const char *actions,
                                                             bool &dismissed) {
	dismissed = false;
	// A re-entrant dispatch counts as handled so that the session does not run the command as a
	// legacy menu command; the command itself is dropped.
	if (actionDispatchActive) {
		actionDispatchInterrupted = true;
		if (nativeTextActive) {
			nativeTextInterrupted = true;
		}
		return true;
	}
	if (nativeTextActive) {
		actionDispatchInterrupted = true;
		nativeTextInterrupted = true;
		return true;
	}
	kaUserInterfaceManaged *managed = Known(gui);
	if (managed == nullptr || managed->allocationId == 0) {
		return false;
	}
	// Copied because the same text is passed to the GUI on each pass, and code run by the GUI may
	// invalidate the caller's buffer.
	const std::string text = actions != nullptr ? actions : "";
	const uint64_t allocation = managed->allocationId;
	actionDispatchActive = true;
	// Reset only after the re-entrancy tests above, so a nested dispatch cannot wipe out the
	// interruption it has just reported to the outer one.
	actionDispatchInterrupted = false;
	ClearOnExit active{actionDispatchActive};
	try {
		return DispatchPasses(managed, allocation, text, dismissed);
	} catch (...) {
		// A dispatch that throws still counts as handled, but never as a dismissal.
		dismissed = false;
		return true;
	}
}

bool kaUserInterfaceManagerLocal::DispatchPasses(kaUserInterfaceManaged *gui, uint64_t allocation,
                                                 const std::string &actions, bool &dismissed) {
	int passes = DISPATCH_PASSES;
	for (;;) {
		if (!Current(gui, allocation) || actionDispatchInterrupted) {
			dismissed = false;
			return true;
		}
		const bool handled = gui->DispatchApplicationActions(actions.c_str(), dismissed);
		// This test comes before the handler's result is looked at: after an interruption or the
		// loss of the GUI, neither handled nor dismissed is trusted.
		if (!Current(gui, allocation) || actionDispatchInterrupted) {
			dismissed = false;
			return true;
		}
		if (!handled) {
			return false;
		}
		if (dismissed) {
			return true;
		}
		// The last pass ends here without taking a request. With 257 passes, the 256th dispatch
		// leaves the counter at 1 and its request is served; the 257th brings it to 0 and returns.
		if (--passes == 0) {
			return true;
		}
		uiClipboardRequest_t request;
		if (!gui->TakeClipboardRequest(actions.c_str(), request)) {
			return true;
		}
		if (!Current(gui, allocation) || actionDispatchInterrupted) {
			dismissed = false;
			return true;
		}
		ServeClipboardRequest(gui, allocation, request);
	}
}

// Succeeds only if the GUI is still current on both sides of the query and the snapshot still
// describes the requested target in a usable state.
bool kaUserInterfaceManagerLocal::QueryClipboardEditor(kaUserInterfaceManaged *gui, uint64_t allocation,
                                                       const uiNumberEditorTarget_t &target,
                                                       uiNumberEditorSnapshot_t &snapshot) {
	if (!Current(gui, allocation) || actionDispatchInterrupted) {
		return false;
	}
	std::string error;
	if (!gui->QueryClipboardEditor(snapshot, error)) {
		return false;
	}
	if (actionDispatchInterrupted || !Current(gui, allocation)) {
		return false;
	}
	return SnapshotUsable(snapshot, target);
}

// The notice is dropped silently when the GUI has gone or the dispatch was interrupted. A failure
// to set it is ignored too.
void kaUserInterfaceManagerLocal::ReportClipboardNotice(kaUserInterfaceManaged *gui, uint64_t allocation,
                                                        const uiNumberEditorTarget_t &target, int notice) {
	if (actionDispatchInterrupted || !Current(gui, allocation)) {
		return;
	}
	std::string error;
	gui->SetClipboardNotice(target, static_cast<velmor::ui::NumberEditNotice>(notice), error);
}

// Operation 0 writes the selection to the clipboard, 1 also removes it from the field, and 2
// replaces it with the clipboard's text. The field is read before and after the clipboard is used,
// and is changed only if both readings agree.
void kaUserInterfaceManagerLocal::ServeClipboardRequest(kaUserInterfaceManaged *gui, uint64_t allocation,
                                                        const uiClipboardRequest_t &request) {
	// The request is copied: the GUI's own calls below must not change what is served.
	const uiClipboardRequest_t served = request;
	const uiNumberEditorTarget_t &target = served.target;
	uiNumberEditorSnapshot_t first;
	if (!QueryClipboardEditor(gui, allocation, target, first)) {
		return;
	}
	const std::string_view text = first.view.text;
	const uint64_t anchor = first.view.selectionAnchor;
	const uint64_t caret = first.view.selectionCaret;
	// Both ends must be checked before the substr below, which throws when its start lies past the
	// end of the text.
	if (!Committable(text) || !SelectionEndValid(text, anchor) || !SelectionEndValid(text, caret)) {
		return;
	}
	// The anchor may lie after the caret when the selection was made backwards: anchor 7 and caret
	// 3 give low 3, high 7 and a selection of 4 bytes.
	const uint64_t low = std::min(anchor, caret);
	const uint64_t high = std::max(anchor, caret);
	const std::string_view selected = text.substr(low, high - low);
	const int operation = served.operation;
	if (!Committable(selected) || operation < 0 || operation > 2) {
		return;
	}
	const bool paste = operation == 2;
	// A field marked noCopy refuses operations 0 and 1 but still accepts a paste. The notice is
	// given only if there was something selected to copy.
	if (first.view.noCopy && !paste) {
		if (!selected.empty()) {
			ReportClipboardNotice(gui, allocation, target, NOTICE_NO_COPY);
		}
		return;
	}

	// Stays true when operation 0 or 1 finds an empty selection: the clipboard is left as it was
	// and the request ends with NOTICE_DONE.
	bool clipboardOk = true;
	int failure = paste ? NOTICE_READ_FAILED : NOTICE_WRITE_FAILED;
	std::string pasted;
	try {
		std::string error;
		if (paste) {
			clipboardOk = velmor::SDL3_ReadTextClipboard(pasted, error);
		} else if (!selected.empty()) {
			clipboardOk = velmor::SDL3_WriteTextClipboard(selected, error);
		}
	} catch (...) {
		clipboardOk = false;
	}

	// The field must not have changed while the clipboard was used.
	uiNumberEditorSnapshot_t second;
	if (!QueryClipboardEditor(gui, allocation, target, second) || second.view.text != first.view.text ||
	    second.view.selectionAnchor != anchor || second.view.selectionCaret != caret) {
		return;
	}
	// Tested after the second query, so a failure is reported only to a field that has not
	// changed. For operation 1 this also means the selection is removed only once it has reached
	// the clipboard.
	if (!clipboardOk) {
		ReportClipboardNotice(gui, allocation, target, failure);
		return;
	}
	// An empty clipboard does not delete the selection on paste; it ends as done with the field
	// untouched.
	const bool replace = (operation == 1 && !selected.empty()) || (paste && !pasted.empty());
	if (!replace) {
		ReportClipboardNotice(gui, allocation, target, NOTICE_DONE);
		return;
	}
	// What comes off the clipboard is outside input: it enters the field only as valid committed
	// text, never cut down to fit.
	const std::string replacement = paste ? pasted : std::string();
	std::string error;
	if (Committable(replacement) && gui->ReplaceClipboardSelection(target, replacement, error)) {
		return;
	}
	ReportClipboardNotice(gui, allocation, target, NOTICE_REPLACE_REFUSED);
}

// ---- session requests ----

bool kaUserInterfaceManagerLocal::TakeSessionRequest(kaUserInterface *gui, const char *command, kaStr &request) {
	kaUserInterfaceManaged *managed = Known(gui);
	if (managed == nullptr) {
		return false;
	}
	// No check follows this call because the GUI is not touched again after it.
	return managed->TakeSessionRequest(command, request);
}

// ---- text queries and delivery ----

velmor::ui::TextBrokerContext kaUserInterfaceManagerLocal::QueryTextContext(kaUserInterface *gui, uint64_t firstKey,
                                                                            uint64_t secondKey) {
	// Besides returning an empty context, a re-entrant query marks the outer query or delivery as
	// interrupted, so that one discards its result as well.
	if (textDeliveryActive) {
		textDeliveryInterrupted = true;
		if (nativeTextActive) {
			nativeTextInterrupted = true;
		}
		return {};
	}
	if (nativeTextActive) {
		textDeliveryInterrupted = true;
		nativeTextInterrupted = true;
		return {};
	}
	if (gui == nullptr || firstKey == 0 || secondKey == 0) {
		return {};
	}
	textDeliveryActive = true;
	textDeliveryInterrupted = false;
	ClearOnExit active{textDeliveryActive};
	kaUserInterfaceManaged *managed = Known(gui);
	if (managed == nullptr || managed->allocationId == 0) {
		return {};
	}
	const uint64_t allocation = managed->allocationId;
	try {
		velmor::ui::TextBrokerContext context = managed->QueryTextContext(allocation, firstKey, secondKey);
		if (textDeliveryInterrupted || !Current(managed, allocation)) {
			return {};
		}
		return context;
	} catch (...) {
		return {};
	}
}

uiTextDeliveryResult_t kaUserInterfaceManagerLocal::DeliverTextInput(kaUserInterface *gui, uint64_t firstKey,
                                                                     uint64_t secondKey,
                                                                     const velmor::ui::TextBrokerContext &context,
                                                                     const velmor::ui::TextBrokerDelivery &delivery) {
	uiTextDeliveryResult_t result;
	// Clears the context too, so a refusal after the first query does not hand back an editor
	// identity the caller could go on using.
	auto refuse = [&result](const char *error) -> uiTextDeliveryResult_t & {
		result.status = 2;
		result.context = velmor::ui::TextBrokerContext();
		result.error = error;
		return result;
	};
	if (textDeliveryActive) {
		textDeliveryInterrupted = true;
		if (nativeTextActive) {
			nativeTextInterrupted = true;
		}
		return refuse("Reentrant GUI text delivery");
	}
	if (nativeTextActive) {
		textDeliveryInterrupted = true;
		nativeTextInterrupted = true;
		return refuse("Reentrant GUI text delivery");
	}
	if (gui == nullptr || firstKey == 0 || secondKey == 0 || delivery.first == 0 || delivery.second == 0 ||
	    delivery.editor.allocation == 0) {
		return refuse("Invalid GUI text delivery identity");
	}
	textDeliveryActive = true;
	textDeliveryInterrupted = false;
	ClearOnExit active{textDeliveryActive};
	// The caller's context must already name the very editor the delivery is meant for, before the
	// GUI is asked anything.
	if (context.kind != 2 || !context.editor || !(*context.editor == delivery.editor)) {
		return refuse("GUI text authorization does not match its delivery");
	}
	std::string error;
	if (!velmor::ui::ValidateTextInputEvent(delivery.event, error)) {
		result.error = error;
		return result;
	}
	try {
		kaUserInterfaceManaged *managed = Known(gui);
		if (managed == nullptr || managed->allocationId != delivery.editor.allocation) {
			return refuse("GUI text allocation is no longer current");
		}
		const uint64_t allocation = managed->allocationId;
		result.context = managed->QueryTextContext(allocation, firstKey, secondKey);
		if (textDeliveryInterrupted || !Current(managed, allocation)) {
			return refuse("GUI text query invalidated its owner");
		}
		// The fresh context must equal the one the caller was given, so text is not applied to an
		// editor that has changed since then.
		if (!(result.context == context)) {
			return refuse("GUI text editor identity changed");
		}
		std::string applyError;
		const bool applied = managed->ApplyTextInput(context, delivery.event, applyError);
		if (textDeliveryInterrupted || !Current(managed, allocation)) {
			return refuse("GUI text delivery invalidated its owner");
		}
		// Queried again even when the event was not applied, so the caller receives the state
		// after the attempt.
		result.context = managed->QueryTextContext(allocation, firstKey, secondKey);
		if (textDeliveryInterrupted || !Current(managed, allocation)) {
			return refuse("GUI text receipt invalidated its owner");
		}
		if (applied) {
			// Status 1 means the editor still has the revision the delivery named, 0 that it has
			// another revision or is gone. For a delivery at revision 5, an editor still at 5
			// gives 1, and one at 6 gives 0.
			result.status =
			    result.context.editor && result.context.editor->revision == delivery.editor.revision ? 1 : 0;
			result.error.clear();
		} else {
			// Unlike refuse, this keeps the fresh context: the GUI is still current and only the
			// event was turned down.
			result.status = 2;
			result.error = applyError;
		}
		return result;
	} catch (...) {
		return refuse("GUI text boundary failed");
	}
}

// ---- the free functions over the one manager ----

void UI_PumpApplicationActions(uiApplicationActionCallback_t callback, void *userData, kaUserInterface *onlyGui) {
	// This and the functions below only forward to the single manager, so its checks on null GUIs
	// and re-entrant calls apply here unchanged.
	uiManagerLocal.PumpApplicationActions(callback, userData, onlyGui);
}

bool UI_DispatchApplicationActions(kaUserInterface *gui, const char *actions, bool &dismissed) {
	return uiManagerLocal.DispatchApplicationActions(gui, actions, dismissed);
}

bool UI_TakeSessionRequest(kaUserInterface *gui, const char *command, kaStr &request) {
	return uiManagerLocal.TakeSessionRequest(gui, command, request);
}

velmor::ui::TextBrokerContext UI_QueryTextContext(kaUserInterface *gui, uint64_t firstKey, uint64_t secondKey) {
	return uiManagerLocal.QueryTextContext(gui, firstKey, secondKey);
}

uiTextDeliveryResult_t UI_DeliverTextInput(kaUserInterface *gui, uint64_t firstKey, uint64_t secondKey,
                                           const velmor::ui::TextBrokerContext &context,
                                           const velmor::ui::TextBrokerDelivery &delivery) {
	return uiManagerLocal.DeliverTextInput(gui, firstKey, secondKey, context, delivery);
}
