/*
 * Carries text operations from a native input front end to the GUI that owns the editor, and
 * reports back whether they took hold. A routed call raises the manager's guard, resolves the GUI,
 * calls it, and in most cases checks the resulting barrier before handing it out. Attach yields
 * the first barrier; Begin, Complete and Apply each yield a newer one that the caller passes to
 * its next call, and a settlement is prepared first and published later. Presence and allocation
 * queries do not raise the guard but refuse to answer while it is up, whereas retiring goes ahead
 * and marks the running work as interrupted.
 */
#include "ui/manager/NativeTextRouting.h"

#include <limits>

#include "platform/NativeInput.h"
#include "ui/manager/UserInterfaceManaged.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

// A routed call names its GUI twice, through the caller's route and through the editor identity it
// carries, and reaches the GUI only when both agree and the GUI is neither closing nor being swapped.
// Inputs are copied before any GUI runs and outputs are written only when every step succeeded, so a
// GUI callback that re-enters, closes the GUI or changes the caller's values cannot leave a half
// result behind.

namespace {

const char *const REENTRANT = "Reentrant native GUI owner boundary";
const char *const CALLBACK_FAILED = "Native GUI owner allocation or callback failed";

// A name longer than any editor's is not looked up.
const size_t EDITOR_NAME_LIMIT = 128;

// Starts at 0 so that the first number handed out is 1, which leaves 0 free to mean that none are
// left.
std::atomic<uint64_t> textLifetimeCounter{0};

// Replaces the error text with a fixed message; leaves it empty when even that cannot be stored.
void NativeOwnerDiagnostic(std::string &error, const char *text) {
	// Assigning may allocate and throw, and this runs inside catch handlers, so a second failure
	// has to be absorbed here.
	try {
		error = text;
	} catch (...) {
		error.clear();
	}
}

// Keeps a GUI's own reason for a refusal.
void TakeGuiError(std::string &error, std::string &guiError) {
	// With no reason from the GUI the caller's text stays as it was. Swapping does not allocate,
	// so this step cannot fail.
	if (!guiError.empty()) {
		error.swap(guiError);
	}
}

// Exactly 128 characters still pass and 129 do not. An embedded null character is refused, since
// the name would read shorter as a C string.
bool EditorNameValid(const std::string &name) {
	return !name.empty() && name.size() <= EDITOR_NAME_LIMIT && name.find('\0') == std::string::npos;
}

// Clears the native-text guard when a routed operation ends, on every path.
struct NativeTextScope {
	// Create the scope only after NativeTextEnter has returned true. Made after a refusal, it
	// would lower the guard of the outer operation that is still running.
	bool &active;
	~NativeTextScope() { active = false; }
};

} // namespace

// Admits one routed operation at a time, and only while no text delivery or action dispatch runs.
// A refusal is not silent: it flags the work it collided with, so that work learns that something
// tried to re-enter it.
bool kaUserInterfaceManagerLocal::NativeTextEnter() {
	if (nativeTextActive) {
		nativeTextInterrupted = true;
		// The kinds of work can be nested, so each one under way is flagged and not just the
		// innermost.
		if (textDeliveryActive) {
			textDeliveryInterrupted = true;
		}
		if (actionDispatchActive) {
			actionDispatchInterrupted = true;
		}
		return false;
	}
	if (textDeliveryActive) {
		nativeTextInterrupted = true;
		textDeliveryInterrupted = true;
		if (actionDispatchActive) {
			actionDispatchInterrupted = true;
		}
		return false;
	}
	if (actionDispatchActive) {
		nativeTextInterrupted = true;
		actionDispatchInterrupted = true;
		return false;
	}
	nativeTextActive = true;
	// Reset on entry, so a flag left by an earlier refusal does not fail this operation; from here
	// on it records only what happens during it.
	nativeTextInterrupted = false;
	return true;
}

// Asks the route anew on each call, so callers repeat it after anything that might have run GUI
// code instead of keeping the pointer. Returns null for a zero allocation or route, a route that
// is unbound or invalid, or a token that differs from the editor's.
kaUserInterfaceManaged *kaUserInterfaceManagerLocal::NativeTextResolve(uiNativeTextRouteCallback_t route,
                                                                       void *context,
                                                                       const velmor::ui::TextEditorIdentity &editor) {
	if (route == nullptr || editor.allocation == 0 || editor.route == 0) {
		return nullptr;
	}
	const uiNativeTextRoute_t bound = route(context);
	if (bound.owner == nullptr || !bound.valid || bound.token != editor.route) {
		return nullptr;
	}
	// The owner is looked up among the manager's GUIs before it is used. Comparing the allocation
	// number then rejects a different GUI that has come to live at the same address.
	kaUserInterfaceManaged *gui = Known(bound.owner);
	if (gui == nullptr || gui->allocationId != editor.allocation || gui->nativeInputClosing ||
	    gui->nativeInputChanging) {
		return nullptr;
	}
	return gui;
}

// Tells whether the barrier still describes the editor's current state. The interruption flag is
// tested first and again last, because the route callback and the GUI's own check may themselves
// re-enter the manager.
bool kaUserInterfaceManagerLocal::NativeTextCheck(uiNativeTextRouteCallback_t route, void *context,
                                                  const velmor::ui::NativeTextEditorBarrier &barrier) {
	if (nativeTextInterrupted) {
		return false;
	}
	kaUserInterfaceManaged *gui = NativeTextResolve(route, context, barrier.editor);
	return gui != nullptr && gui->CurrentNativeText(barrier) && !nativeTextInterrupted;
}

bool kaUserInterfaceManagerLocal::NativeTextAttach(uiNativeTextRouteCallback_t route, void *context,
                                                   const velmor::ui::TextEditorIdentity &editor,
                                                   velmor::ui::NativeTextIdentity identity,
                                                   velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) {
	// Announced before the guard is raised, so it happens even when the attach is then refused as
	// re-entrant.
	velmor::NativeInputBeforeUiChange(editor.allocation, editor.owner);
	if (!NativeTextEnter()) {
		NativeOwnerDiagnostic(error, REENTRANT);
		return false;
	}
	NativeTextScope scope{nativeTextActive};
	try {
		// Copied inside the try, since copying the editor's name may allocate and throw.
		const velmor::ui::TextEditorIdentity target = editor;
		const velmor::ui::NativeTextIdentity input = identity;
		kaUserInterfaceManaged *gui = NativeTextResolve(route, context, target);
		// A refusal at this point leaves the error text untouched; only the attach step below can
		// bring a reason from the GUI.
		if (gui == nullptr || !gui->PrepareNativeText(target) || nativeTextInterrupted) {
			return false;
		}
		// Preparing may have closed or swapped the GUI.
		gui = NativeTextResolve(route, context, target);
		if (gui == nullptr) {
			return false;
		}
		velmor::ui::NativeTextEditorBarrier attached;
		std::string guiError;
		if (!gui->AttachNativeText(target, input, attached, guiError)) {
			// An interrupted operation returns false without passing on the GUI's reason.
			if (!nativeTextInterrupted) {
				TakeGuiError(error, guiError);
			}
			return false;
		}
		// The GUI reported success, but the new barrier counts only if it is still current and
		// nothing cut in meanwhile.
		if (nativeTextInterrupted || !NativeTextCheck(route, context, attached)) {
			return false;
		}
		barrier = attached;
		return true;
	} catch (...) {
		NativeOwnerDiagnostic(error, CALLBACK_FAILED);
		return false;
	}
}

// Reads the editor's view for a barrier the caller already holds. Like attaching it lets the GUI
// prepare first, but it must not move the editor on to another barrier.
bool kaUserInterfaceManagerLocal::NativeTextRefresh(uiNativeTextRouteCallback_t route, void *context,
                                                    const velmor::ui::NativeTextEditorBarrier &barrier,
                                                    velmor::ui::NativeTextEditorView &view, std::string &error) {
	if (!NativeTextEnter()) {
		NativeOwnerDiagnostic(error, REENTRANT);
		return false;
	}
	NativeTextScope scope{nativeTextActive};
	try {
		const velmor::ui::NativeTextEditorBarrier pinned = barrier;
		kaUserInterfaceManaged *gui = NativeTextResolve(route, context, pinned.editor);
		if (gui == nullptr || !gui->PrepareNativeText(pinned.editor) || nativeTextInterrupted) {
			return false;
		}
		// Resolved again because preparing runs GUI code, after which the earlier pointer may no
		// longer be good.
		gui = NativeTextResolve(route, context, pinned.editor);
		if (gui == nullptr) {
			return false;
		}
		velmor::ui::NativeTextEditorView refreshed;
		std::string guiError;
		if (!gui->RefreshNativeText(pinned, refreshed, guiError)) {
			if (!nativeTextInterrupted) {
				TakeGuiError(error, guiError);
			}
			return false;
		}
		// The last test is particular to refreshing: a view that belongs to any other barrier is
		// dropped, even if that barrier is current.
		if (nativeTextInterrupted || !NativeTextCheck(route, context, refreshed.barrier) ||
		    !(refreshed.barrier == pinned)) {
			return false;
		}
		view = std::move(refreshed);
		return true;
	} catch (...) {
		NativeOwnerDiagnostic(error, CALLBACK_FAILED);
		return false;
	}
}

// Though it only asks, this takes the guard too. Called from within another guarded operation it
// answers false and also marks that operation as interrupted.
bool kaUserInterfaceManagerLocal::NativeTextCurrent(uiNativeTextRouteCallback_t route, void *context,
                                                    const velmor::ui::NativeTextEditorBarrier &barrier) {
	if (!NativeTextEnter()) {
		return false;
	}
	NativeTextScope scope{nativeTextActive};
	try {
		const velmor::ui::NativeTextEditorBarrier pinned = barrier;
		return NativeTextCheck(route, context, pinned);
	} catch (...) {
		return false;
	}
}

// Shared body of Begin and Complete, which differ only in the GUI method called. There is no
// prepare step: the given barrier must already be current, and a stale one returns false with the
// error text unchanged.
bool kaUserInterfaceManagerLocal::NativeTextStep(uiNativeTextRouteCallback_t route, void *context,
                                                 const velmor::ui::NativeTextEditorBarrier &barrier,
                                                 const velmor::ui::NativeTextCollection &collection,
                                                 velmor::ui::NativeTextEditorBarrier &next, std::string &error,
                                                 bool complete) {
	if (!NativeTextEnter()) {
		NativeOwnerDiagnostic(error, REENTRANT);
		return false;
	}
	NativeTextScope scope{nativeTextActive};
	try {
		const velmor::ui::NativeTextEditorBarrier pinned = barrier;
		const velmor::ui::NativeTextCollection taken = collection;
		if (!NativeTextCheck(route, context, pinned)) {
			return false;
		}
		// The check above answers only yes or no, so the GUI has to be resolved once more to get
		// its pointer.
		kaUserInterfaceManaged *gui = NativeTextResolve(route, context, pinned.editor);
		if (gui == nullptr) {
			return false;
		}
		velmor::ui::NativeTextEditorBarrier stepped;
		std::string guiError;
		const bool ok = complete ? gui->CompleteNativeText(pinned, taken, stepped, guiError)
		                         : gui->BeginNativeText(pinned, taken, stepped, guiError);
		if (!ok) {
			if (!nativeTextInterrupted) {
				TakeGuiError(error, guiError);
			}
			return false;
		}
		// Checked against the stepped barrier, not the one passed in, because the step may have
		// replaced it.
		if (nativeTextInterrupted || !NativeTextCheck(route, context, stepped)) {
			return false;
		}
		next = stepped;
		return true;
	} catch (...) {
		NativeOwnerDiagnostic(error, CALLBACK_FAILED);
		return false;
	}
}

bool kaUserInterfaceManagerLocal::NativeTextBegin(uiNativeTextRouteCallback_t route, void *context,
                                                  const velmor::ui::NativeTextEditorBarrier &barrier,
                                                  const velmor::ui::NativeTextCollection &collection,
                                                  velmor::ui::NativeTextEditorBarrier &next, std::string &error) {
	return NativeTextStep(route, context, barrier, collection, next, error, false);
}

bool kaUserInterfaceManagerLocal::NativeTextComplete(uiNativeTextRouteCallback_t route, void *context,
                                                     const velmor::ui::NativeTextEditorBarrier &barrier,
                                                     const velmor::ui::NativeTextCollection &collection,
                                                     velmor::ui::NativeTextEditorBarrier &next, std::string &error) {
	return NativeTextStep(route, context, barrier, collection, next, error, true);
}

// Hands one offer to the GUI under the same pattern as a step, but returns a receipt whose barrier
// is the one to continue from.
bool kaUserInterfaceManagerLocal::NativeTextApply(uiNativeTextRouteCallback_t route, void *context,
                                                  const velmor::ui::NativeTextEditorBarrier &barrier,
                                                  const velmor::ui::NativeTextOffer &offer,
                                                  velmor::ui::NativeTextEditorReceipt &receipt, std::string &error) {
	if (!NativeTextEnter()) {
		NativeOwnerDiagnostic(error, REENTRANT);
		return false;
	}
	NativeTextScope scope{nativeTextActive};
	try {
		const velmor::ui::NativeTextEditorBarrier pinned = barrier;
		const velmor::ui::NativeTextOffer taken = offer;
		if (!NativeTextCheck(route, context, pinned)) {
			return false;
		}
		kaUserInterfaceManaged *gui = NativeTextResolve(route, context, pinned.editor);
		if (gui == nullptr) {
			return false;
		}
		velmor::ui::NativeTextEditorReceipt applied;
		std::string guiError;
		if (!gui->ApplyNativeText(pinned, taken, applied, guiError)) {
			if (!nativeTextInterrupted) {
				TakeGuiError(error, guiError);
			}
			return false;
		}
		// The GUI has already accepted the offer here, so false at this point tells the caller
		// only that no receipt was written.
		if (nativeTextInterrupted || !NativeTextCheck(route, context, applied.barrier)) {
			return false;
		}
		receipt = applied;
		return true;
	} catch (...) {
		NativeOwnerDiagnostic(error, CALLBACK_FAILED);
		return false;
	}
}

// First half of a settlement: the GUI builds a handle that the caller later passes to
// NativeTextPublishSettlement. Each failure returns null, and only some of them set the error
// text.
velmor::ui::Interaction::NativeSettlementHandle kaUserInterfaceManagerLocal::NativeTextPrepareSettlement(
    uiNativeTextRouteCallback_t route, void *context, const velmor::ui::NativeTextEditorBarrier &barrier,
    std::string &error) {
	if (!NativeTextEnter()) {
		NativeOwnerDiagnostic(error, REENTRANT);
		return nullptr;
	}
	NativeTextScope scope{nativeTextActive};
	try {
		const velmor::ui::NativeTextEditorBarrier pinned = barrier;
		if (!NativeTextCheck(route, context, pinned)) {
			return nullptr;
		}
		kaUserInterfaceManaged *gui = NativeTextResolve(route, context, pinned.editor);
		if (gui == nullptr) {
			return nullptr;
		}
		std::string guiError;
		velmor::ui::Interaction::NativeSettlementHandle settlement = gui->PrepareNativeTextSettlement(pinned, guiError);
		if (settlement == nullptr) {
			if (!nativeTextInterrupted) {
				TakeGuiError(error, guiError);
			}
			return nullptr;
		}
		// Tested against the same barrier as before the call, so a settlement whose preparation
		// made that barrier stale is given up.
		if (nativeTextInterrupted || !NativeTextCheck(route, context, pinned)) {
			settlement.reset();
			return nullptr;
		}
		return settlement;
	} catch (...) {
		NativeOwnerDiagnostic(error, CALLBACK_FAILED);
		return nullptr;
	}
}

// Second half of a settlement. It takes no barrier from the caller: the one to check comes from
// the receipt inside the settlement, so a settlement that has gone stale since it was prepared is
// refused.
bool kaUserInterfaceManagerLocal::NativeTextPublishSettlement(uiNativeTextRouteCallback_t route, void *context,
                                                              velmor::ui::Interaction::NativeSettlement &settlement,
                                                              velmor::ui::NativeTextEditorReceipt &receipt) {
	if (!NativeTextEnter()) {
		return false;
	}
	NativeTextScope scope{nativeTextActive};
	try {
		velmor::ui::NativeTextEditorReceipt published = settlement.Receipt();
		if (!NativeTextCheck(route, context, published.barrier)) {
			return false;
		}
		const velmor::ui::TextEditorIdentity editor = published.barrier.editor;
		kaUserInterfaceManaged *gui = NativeTextResolve(route, context, editor);
		// No check follows this call. Once the GUI has published, an interruption no longer turns
		// the answer into false, and the receipt is handed out.
		if (gui == nullptr || !gui->PublishNativeTextSettlement(settlement, published)) {
			return false;
		}
		receipt = published;
		return true;
	} catch (...) {
		return false;
	}
}

// The thread is compared first, so a call from another thread stops there and does not read the
// flags, which are the owner thread's to change.
bool kaUserInterfaceManagerLocal::NativeQueriesAllowed() const {
	return std::this_thread::get_id() == ownerThread && !nativeTextActive && !textDeliveryActive &&
	       !actionDispatchActive && pumpDepth == 0;
}

// Answers 1 for absent only on firm ground; whatever is malformed, ill-timed or in transition
// gives 2. Unlike the routed calls it needs no route callback and finds the GUI by its allocation
// number alone.
int kaUserInterfaceManagerLocal::NativeTextPresence(velmor::ui::NativeTextIdentity identity,
                                                    const velmor::ui::TextEditorIdentity &editor) {
	if (!NativeQueriesAllowed() || identity.lifetime == 0 || identity.serial == 0) {
		return 2;
	}
	// An allocation above the counter cannot be one handed out so far, so its absence proves
	// nothing. With the counter at 7, allocation 9 gives 2, while allocation 5 with no GUI found
	// gives 1.
	if (editor.allocation == 0 || editor.allocation > allocationCounter || editor.owner == 0 || editor.document == 0 ||
	    editor.control == 0 || editor.route == 0 || editor.session == 0 || editor.revision == 0 ||
	    !EditorNameValid(editor.name)) {
		return 2;
	}
	kaUserInterfaceManaged *gui = FindAllocation(editor.allocation);
	if (gui == nullptr) {
		return 1;
	}
	if (gui->nativeInputClosing || gui->nativeInputChanging) {
		return 2;
	}
	try {
		const int presence = gui->QueryNativeTextPresence(identity, editor);
		// A GUI answer outside 0 to 2 is turned into 2, so callers can rely on the three values.
		return presence >= 0 && presence <= 2 ? presence : 2;
	} catch (...) {
		return 2;
	}
}

// Ends the native text of exactly the given identity and editor, finding the GUI by allocation
// number without a route.
bool kaUserInterfaceManagerLocal::NativeTextRetireExact(velmor::ui::NativeTextIdentity identity,
                                                        const velmor::ui::TextEditorIdentity &editor) {
	velmor::NativeInputBeforeUiChange(editor.allocation, editor.owner);
	// Retiring is not guarded: it runs while other work is under way and tells that work it was cut.
	if (nativeTextActive) {
		// The flags go up before the arguments are examined, so even a retirement that then
		// returns false interrupts the work under way. A routed call in progress sees its flag
		// once the GUI returns, and in most cases fails.
		nativeTextInterrupted = true;
	}
	if (textDeliveryActive) {
		textDeliveryInterrupted = true;
	}
	if (actionDispatchActive) {
		actionDispatchInterrupted = true;
	}
	if (editor.allocation == 0 || identity.lifetime == 0 || identity.serial == 0) {
		return false;
	}
	kaUserInterfaceManaged *gui = FindAllocation(editor.allocation);
	// A GUI that is gone, closing or being swapped is left alone, and the caller gets false.
	if (gui == nullptr || gui->nativeInputClosing || gui->nativeInputChanging) {
		return false;
	}
	try {
		return gui->RetireNativeTextExact(identity, editor);
	} catch (...) {
		return false;
	}
}

// Turns a GUI's address into its allocation number. The address is only compared with those of the
// listed GUIs and never followed, so a stale one is harmless to ask about. On false the output
// keeps its old value.
bool kaUserInterfaceManagerLocal::QueryNativeInputAllocation(uint64_t gui, uint64_t &allocation) {
	if (!NativeQueriesAllowed() || gui == 0) {
		return false;
	}
	for (int i = 0; i < allocations.Num(); i++) {
		kaUserInterfaceManaged *entry = allocations[i];
		// Converted to the base class first, because the base part of an object may lie at another
		// address than the object itself, and callers know only the base pointer.
		if (reinterpret_cast<uint64_t>(static_cast<kaUserInterface *>(entry)) != gui) {
			continue;
		}
		// Addresses are unique among live GUIs, so a match that cannot be used ends the search.
		if (entry->allocationId == 0 || entry->nativeInputClosing || entry->nativeInputChanging) {
			return false;
		}
		allocation = entry->allocationId;
		return true;
	}
	return false;
}

// ---- the free functions over the one manager ----

bool UI_NativeTextAttach(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::TextEditorIdentity &editor,
                         velmor::ui::NativeTextIdentity identity, velmor::ui::NativeTextEditorBarrier &barrier,
                         std::string &error) {
	// The wrappers add no checks. References go straight through, and the manager makes its copies
	// once the guard is up.
	return uiManagerLocal.NativeTextAttach(route, context, editor, identity, barrier, error);
}

bool UI_NativeTextRefresh(uiNativeTextRouteCallback_t route, void *context,
                          const velmor::ui::NativeTextEditorBarrier &barrier, velmor::ui::NativeTextEditorView &view,
                          std::string &error) {
	return uiManagerLocal.NativeTextRefresh(route, context, barrier, view, error);
}

bool UI_NativeTextCurrent(uiNativeTextRouteCallback_t route, void *context,
                          const velmor::ui::NativeTextEditorBarrier &barrier) {
	return uiManagerLocal.NativeTextCurrent(route, context, barrier);
}

bool UI_NativeTextBegin(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::NativeTextEditorBarrier &barrier,
                        const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
                        std::string &error) {
	return uiManagerLocal.NativeTextBegin(route, context, barrier, collection, next, error);
}

bool UI_NativeTextComplete(uiNativeTextRouteCallback_t route, void *context,
                           const velmor::ui::NativeTextEditorBarrier &barrier,
                           const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
                           std::string &error) {
	return uiManagerLocal.NativeTextComplete(route, context, barrier, collection, next, error);
}

bool UI_NativeTextApply(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::NativeTextEditorBarrier &barrier,
                        const velmor::ui::NativeTextOffer &offer, velmor::ui::NativeTextEditorReceipt &receipt,
                        std::string &error) {
	return uiManagerLocal.NativeTextApply(route, context, barrier, offer, receipt, error);
}

velmor::ui::Interaction::NativeSettlementHandle
UI_NativeTextPrepareSettlement(uiNativeTextRouteCallback_t route, void *context,
                               const velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) {
	return uiManagerLocal.NativeTextPrepareSettlement(route, context, barrier, error);
}

bool UI_NativeTextPublishSettlement(uiNativeTextRouteCallback_t route, void *context,
                                    velmor::ui::Interaction::NativeSettlement &settlement,
                                    velmor::ui::NativeTextEditorReceipt &receipt) {
	return uiManagerLocal.NativeTextPublishSettlement(route, context, settlement, receipt);
}

// Gives 2 when called off the manager's thread or during guarded work, so a caller should read 2
// as a reason to ask again later, not as absence.
int UI_NativeTextPresence(velmor::ui::NativeTextIdentity identity, const velmor::ui::TextEditorIdentity &editor) {
	return uiManagerLocal.NativeTextPresence(identity, editor);
}

bool UI_NativeTextRetireExact(velmor::ui::NativeTextIdentity identity, const velmor::ui::TextEditorIdentity &editor) {
	return uiManagerLocal.NativeTextRetireExact(identity, editor);
}

namespace velmor {
bool UI_QueryNativeInputAllocation(uint64_t gui, uint64_t &allocation) {
	return uiManagerLocal.QueryNativeInputAllocation(gui, allocation);
}
} // namespace velmor

// Safe to call from several threads: with the counter at 4, two simultaneous callers get 5 and 6,
// because the loser of the exchange has its value reloaded and tries again. Relaxed order is
// enough, as only the uniqueness of the number matters and no other data is published with it.
uint64_t UI_NextTextLifetime() {
	uint64_t current = textLifetimeCounter.load(std::memory_order_relaxed);
	do {
		// Tested on each round of the loop. A plain increment would wrap to 0 at the maximum and
		// begin handing out used numbers again.
		if (current == std::numeric_limits<uint64_t>::max()) {
			return 0;
		}
	} while (!textLifetimeCounter.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
	return current + 1;
}

// Returned by reference, so a value stored through it takes effect at once; storing the maximum
// makes the next UI_NextTextLifetime return 0.
std::atomic<uint64_t> &UI_TextLifetimeCounter() {
	return textLifetimeCounter;
}
