// A number edit handed to the platform's native text input. An input method's work arrives late
// and out of step with the frames, so every step names, by a barrier, the exact published state of
// the native editor and of the edit it serves. The step is computed on a clone of the native editor
// and a copy of the number editor and published in one exchange, and only while that state is still
// the live one: a step aimed at a field the player has left, at an edit that changed or at a scope a
// dialog replaced changes nothing.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "ui/retained/document/Control.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/InteractionScript.h"
#include "ui/retained/interaction/NumberEditing.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/NativeTextEditor.h"
#include "ui/retained/text/TextEditBuffer.h"

namespace velmor::ui {

namespace {

const char *const ATTACH_UNBOUND = "Native Number attachment requires an unbound live Interaction";
const char *const ATTACH_MISMATCH = "Native Number attachment does not match the complete active editor";
const char *const ATTACH_EXHAUSTED = "Number native attachment identity exhausted";
// One text stands for whatever made IsNumberNativeCurrent answer false, so a caller learns that
// its barrier no longer holds but not which condition failed.
const char *const BARRIER_STALE = "Native Number authority, editor or collection barrier is stale";
const char *const CANDIDATE_ORIGIN = "Native Number candidate does not originate at this exact publication";
const char *const COLLECTION_EXHAUSTED = "Number native collection identity exhausted";
const char *const OFFER_NEEDS_COLLECTION = "Native Number offer requires a verified open collection";
const char *const REVISION_EXHAUSTED = "Number native revision exhausted";
const char *const COMPLETION_EXHAUSTED = "Number native completion identity exhausted";
const char *const SETTLEMENT_EXHAUSTED = "Number native settlement identity exhausted";
const char *const QUERY_NO_MATCH = "Native Number query has no matching live editor";

bool RefuseNative(std::string &error, const char *message) {
	error = message;
	return false;
}

// The same editor whatever its revision: a retirement or presence query may race a new revision.
bool SameEditorButRevision(const TextEditorIdentity &a, const TextEditorIdentity &b) {
	// Only the copy takes b's revision, and everything else is compared as it stands: session 41
	// at revision 42 matches session 41 at revision 50, while session 40 matches neither.
	TextEditorIdentity left = a;
	left.revision = b.revision;
	return left == b;
}

// Asks the edit's own buffer. Compositions held by the bound native editor are listed in its view
// and are not seen here.
bool NativeComposing(const Interaction::NumberEditor &editor) {
	return editor.buffer->Composition().has_value();
}

// The settled text, selection and histories taken into the edit's own buffer.
bool RestoreFromView(Interaction::NumberEditor &number, const NativeTextEditorView &view, std::string &error) {
	// Until this runs, what the player entered natively is only in the view; the buffer still
	// holds the text from the attachment or from the last settlement.
	return number.buffer->RestoreHistory(view.committed, view.history, view.policy, error);
}

} // namespace

// A settlement worked out ahead of its publication. originToken ties it to the interaction state
// it was prepared in, and baseView to the exact view it replaces. clone and number hold the
// complete result, so publishing needs no further computation that could be refused halfway.
struct Interaction::NativeSettlement::Record {
	uint64_t originToken = 0;
	std::shared_ptr<const NativeTextEditorView> baseView;
	std::shared_ptr<const NativeTextEditorView> settledView;
	std::unique_ptr<NativeTextEditor> clone;
	NumberEditor number;
	// Its barrier is checked against the live state when the settlement is published, while
	// handout is the copy given to the caller at that moment.
	NativeTextEditorReceipt receipt;
	NativeTextEditorReceipt handout;
};

// An empty record has neither clone nor settled view, so Presentation gives an empty result and
// PublishNumberNativeSettlement refuses it.
Interaction::NativeSettlement::NativeSettlement() : record(std::make_shared<Record>()) {}

// receipt is read from the record after prepared was moved into it, so the class has to declare
// record before receipt: members are initialised in the order of their declaration, not in the
// order written here.
Interaction::NativeSettlement::NativeSettlement(std::unique_ptr<Record> prepared)
    : record(std::move(prepared)), receipt(record != nullptr ? record->receipt : NativeTextEditorReceipt()) {}

// Lets a host draw the settled text before it is published. Publishing releases the clone but not
// settledView, so this keeps answering afterwards.
NativeTextPresentation Interaction::NativeSettlement::Presentation() const {
	if (record == nullptr || record->settledView == nullptr) {
		return NativeTextPresentation();
	}
	return NativeTextPresentation{record->settledView->presented, record->settledView->compositions};
}

// Answers 0 for vacant, 1 for occupied and 2 when this object cannot tell, being a candidate or
// having no origin token. A control name left without its editor counts as occupied, just as
// AttachNumberNative would refuse it. Note that QueryNumberNativePresence gives 0 the opposite
// sense.
int Interaction::NativeDocumentVacancy() const {
	if (candidate || originToken == 0) {
		return 2;
	}
	return nativeEditor != nullptr || !nativeControl.empty() ? 1 : 0;
}

// Reports whether the focused field could be handed over now, and under which identity. The three
// values written to out are the ones AttachNumberNative compares: the control, the edit's tokens
// and the scope token. On false, out is left as it was.
bool Interaction::ObserveNumberNativeCandidate(NumberNativeCandidate &out) const {
	if (candidate || originToken == 0 || nativeEditor != nullptr || !nativeControl.empty() || focusPending ||
	    modalsBroken || scopeToken == 0) {
		return false;
	}
	const auto found = items.find(focused);
	if (found == items.end()) {
		return false;
	}
	const Item &item = found->second;
	const NumberSpec *spec =
	    item.control.role == ControlRole::Number ? std::get_if<NumberSpec>(&item.control.spec) : nullptr;
	// A masked field is not offered for native input, and neither is one with a proposal still
	// open, since EditableNumber would refuse the attachment anyway.
	if (spec == nullptr || spec->masked || !item.readback.has_value() || item.proposed.has_value() ||
	    !item.numberEditor.has_value()) {
		return false;
	}
	const NumberEditor &editor = *item.numberEditor;
	if (editor.idle || editor.nativeView != nullptr || editor.conflict || NativeComposing(editor) ||
	    editor.editToken == 0 || editor.revision == 0) {
		return false;
	}
	out = NumberNativeCandidate{focused, NumberEditIdentity{editor.editToken, editor.revision}, scopeToken};
	return true;
}

// Releases the binding without renewing any token, so callers that keep the edit have to give it a
// new revision or stamp themselves. The view always goes; the editor and its control name go
// together, and only when control is the bound field. An empty name therefore drops the view
// alone.
void Interaction::DropNumberNative(const std::string &control, Item &item) {
	if (item.numberEditor.has_value()) {
		item.numberEditor->nativeView.reset();
	}
	if (!control.empty() && control == nativeControl) {
		nativeEditor.reset();
		nativeControl.clear();
	}
}

// Decides whether a barrier still names the live state, and every native step rests on it. In
// order it asks for a bound editor, an exact match with the published view, an edit that is open
// and without conflict or proposal, a focused and usable field, an unchanged scope token, and a
// field inside the top modal. Losing any one of them makes the step stale.
bool Interaction::IsNumberNativeCurrent(const NativeTextEditorBarrier &barrier) const {
	if (script != nullptr) {
		return script->IsNumberNativeCurrent(barrier);
	}
	// 1.
	if (candidate || originToken == 0 || nativeEditor == nullptr || nativeControl != barrier.editor.name) {
		return false;
	}
	// 2.
	const auto found = items.find(nativeControl);
	if (found == items.end() || !found->second.numberEditor.has_value()) {
		return false;
	}
	const Item &item = found->second;
	const NumberEditor &editor = *item.numberEditor;
	// The whole barrier is compared, not just the editor identity. Opening a collection keeps the
	// revision, yet a barrier from before it no longer fits if the native editor has moved to a
	// new one.
	if (editor.nativeView == nullptr || !nativeEditor->Active() || !(editor.nativeView->barrier == barrier)) {
		return false;
	}
	// 3.
	if (barrier.editor.session != editor.editToken || barrier.editor.revision != editor.revision || editor.idle ||
	    editor.conflict || item.proposed.has_value()) {
		return false;
	}
	// 4.
	if (focused != nativeControl || focusPending || modalsBroken || !item.control.enabled || !item.bounds.visible ||
	    !item.readback.has_value()) {
		return false;
	}
	// 5, 6.
	return barrier.editor.control == scopeToken &&
	       (modalStack.empty() || Within(nativeControl, modalStack.back().modal));
}

// Callers have already taken the script branch, so the check runs on this object's own state and
// items.at finds the entry the check has just found. The pointer leads into items and is meant for
// the current call only.
Interaction::Item *Interaction::NativeNumber(const NativeTextEditorBarrier &barrier, std::string &error) {
	if (!IsNumberNativeCurrent(barrier)) {
		RefuseNative(error, BARRIER_STALE);
		return nullptr;
	}
	return &items.at(nativeControl);
}

// The common last step of collections, offers and completions. The barrier is checked once more,
// then the editor, the view and the number must agree on barrier, session and revision. Swap comes
// last among the tests because it changes the live editor: when an earlier test fails, nothing has
// been touched, and after it only assignments remain.
bool Interaction::PublishNumberNative(const NativeTextEditorBarrier &barrier, std::unique_ptr<NativeTextEditor> editor,
                                      std::shared_ptr<const NativeTextEditorView> view, NumberEditor number,
                                      std::string &error) {
	// 1.
	Item *item = NativeNumber(barrier, error);
	if (item == nullptr) {
		return false;
	}
	// 2, 3.
	if (editor == nullptr || view == nullptr || !(editor->Barrier() == view->barrier) ||
	    number.editToken != view->barrier.editor.session || number.revision != view->barrier.editor.revision ||
	    !nativeEditor->Swap(barrier, *editor)) {
		// A caller that sets number.revision to anything but the revision in the view's barrier
		// ends here. With the view at revision 50 and the number still at 42, nothing is
		// published.
		return RefuseNative(error, CANDIDATE_ORIGIN);
	}
	// 4. The old state now sits in editor and goes with it.
	item->numberEditor = std::move(number);
	// 5.
	if (!view->active) {
		// An inactive view ends the binding. Both members are cleared together, because
		// AttachNumberNative accepts a new binding only when there is neither an editor nor a
		// control name.
		nativeEditor.reset();
		nativeControl.clear();
	}
	return true;
}

// Hands an open local edit to a new native editor. The identity given for it must repeat the live
// state: for edit token 41, revision 42 and scope token 7, editor needs session 41, revision 42
// and control 7. From then on EditableNumber refuses local changes until the binding is dropped.
bool Interaction::AttachNumberNative(const std::string &control, const NumberEditIdentity &identity,
                                     const TextEditorIdentity &editor, const NativeTextIdentity &native,
                                     NativeTextEditorBarrier &barrier, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->AttachNumberNative(control, identity, editor, native, barrier, error);
	}
	// 1.
	if (candidate || originToken == 0 || nativeEditor != nullptr || !nativeControl.empty()) {
		return RefuseNative(error, ATTACH_UNBOUND);
	}
	// 2.
	Item *item = EditableNumber(control, identity, error);
	if (item == nullptr) {
		return false;
	}
	NumberEditor &number = *item->numberEditor;
	// 3.
	if (NativeComposing(number) || editor.name != control || editor.session != number.editToken ||
	    editor.revision != number.revision || editor.control != scopeToken) {
		return RefuseNative(error, ATTACH_MISMATCH);
	}
	// 4.
	auto opened = std::make_unique<NativeTextEditor>();
	// The editor is opened aside from a copyable local edit, so a refusal here leaves the field
	// unbound and its buffer as it was.
	if (!opened->Open(native, editor, *number.buffer, error)) {
		return false;
	}
	// 5.
	auto view = std::make_shared<const NativeTextEditorView>(opened->View());
	// Drawn before the first assignment below, so running out of tokens also leaves no half-made
	// binding.
	const uint64_t token = DrawToken();
	if (token == 0) {
		return RefuseNative(error, ATTACH_EXHAUSTED);
	}
	// 6.
	number.nativeView = view;
	// Attaching keeps the edit's revision, which the barrier has to match, but renews the stamp.
	// Draft barriers taken before the attachment thereby become stale.
	number.stamp = token;
	nativeControl = control;
	nativeEditor = std::move(opened);
	barrier = view->barrier;
	error.clear();
	return true;
}

// Opens or completes a collection, depending on complete. The text edit itself gets no new
// revision, so PublishNumberNative expects the clone's view to carry the old one; the stamp alone
// records the change. next is written only after publication and stays untouched on failure.
bool Interaction::NativeCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
                                   NativeTextEditorBarrier &next, std::string &error, bool complete) {
	// 1.
	const Item *item = NativeNumber(barrier, error);
	if (item == nullptr) {
		return false;
	}
	// 2.
	std::unique_ptr<NativeTextEditor> clone = nativeEditor->Clone();
	NativeTextEditorBarrier moved;
	if (!(complete ? clone->CompleteCollection(barrier, collection, moved, error)
	               : clone->BeginCollection(barrier, collection, moved, error))) {
		return false;
	}
	// 3.
	auto view = std::make_shared<const NativeTextEditorView>(clone->View());
	NumberEditor number = *item->numberEditor;
	number.nativeView = view;
	// DiscardNumberDrafts and FocusNumberDraft compare stamps, so a summary taken before this step
	// no longer allows them to act.
	number.stamp = DrawToken();
	if (number.stamp == 0) {
		return RefuseNative(error, COLLECTION_EXHAUSTED);
	}
	// 4.
	if (!PublishNumberNative(barrier, std::move(clone), std::move(view), std::move(number), error)) {
		return false;
	}
	next = moved;
	error.clear();
	return true;
}

bool Interaction::BeginNumberNativeCollection(const NativeTextEditorBarrier &barrier,
                                              const NativeTextCollection &collection, NativeTextEditorBarrier &next,
                                              std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->BeginNumberNativeCollection(barrier, collection, next, error);
	}
	return NativeCollection(barrier, collection, next, error, false);
}

bool Interaction::CompleteNumberNativeCollection(const NativeTextEditorBarrier &barrier,
                                                 const NativeTextCollection &collection,
                                                 NativeTextEditorBarrier &next, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->CompleteNumberNativeCollection(barrier, collection, next, error);
	}
	return NativeCollection(barrier, collection, next, error, true);
}

// Takes one piece of input from the platform into the native editor. A new token becomes the
// revision, so each accepted offer makes the barrier it was aimed at stale and the next one must
// use the newly published barrier.
bool Interaction::ApplyNumberNative(const NativeTextEditorBarrier &barrier, const NativeTextOffer &offer,
                                    NativeTextEditorReceipt &receipt, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->ApplyNumberNative(barrier, offer, receipt, error);
	}
	// 1.
	const Item *item = NativeNumber(barrier, error);
	if (item == nullptr) {
		return false;
	}
	// The barrier has just been found equal to the live one, so its flag tells whether a
	// collection is open right now.
	if (!barrier.collecting) {
		return RefuseNative(error, OFFER_NEEDS_COLLECTION);
	}
	// 2.
	const uint64_t revision = DrawToken();
	if (revision == 0) {
		return RefuseNative(error, REVISION_EXHAUSTED);
	}
	// 3.
	std::unique_ptr<NativeTextEditor> clone = nativeEditor->Clone();
	NativeTextEditorReceipt applied;
	if (!clone->Apply(offer, barrier.editor, revision, applied, error)) {
		return false;
	}
	// 4.
	auto view = std::make_shared<const NativeTextEditorView>(clone->View());
	// The copied buffer is not given the offered text; only the new view shows it. SummariseDrafts
	// therefore reads the view for a bound field, and NativeCompletion brings the text into the
	// buffer when it settles.
	NumberEditor number = *item->numberEditor;
	number.nativeView = view;
	number.notice = NumberEditNotice{};
	// The edit token stays: an edit at token 41 and revision 42 that takes an offer under token 50
	// becomes 41 and 50, still the same edit.
	number.revision = revision;
	number.stamp = revision;
	if (!PublishNumberNative(barrier, std::move(clone), std::move(view), std::move(number), error)) {
		return false;
	}
	receipt = applied;
	error.clear();
	return true;
}

// Ends a composition (settle) or the whole binding (retire) under one fresh token. Both work on a
// clone and a copied number, so a refusal leaves the live edit bound as before, though the token
// is used up.
bool Interaction::NativeCompletion(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
                                   std::string &error, bool settle) {
	// 1.
	const Item *item = NativeNumber(barrier, error);
	if (item == nullptr) {
		return false;
	}
	const uint64_t token = DrawToken();
	if (token == 0) {
		return RefuseNative(error, COMPLETION_EXHAUSTED);
	}
	// 2.
	std::unique_ptr<NativeTextEditor> clone = nativeEditor->Clone();
	NativeTextEditorReceipt done;
	if (!(settle ? clone->SettleComposition(barrier, token, done, error) : clone->Retire(barrier, token, done, error))) {
		return false;
	}
	// 3. A retired edit keeps its own text and goes on locally.
	auto view = std::make_shared<const NativeTextEditorView>(clone->View());
	NumberEditor number = *item->numberEditor;
	if (settle) {
		// Settling makes the committed text, its selection and its histories the buffer's own, and
		// the field stays bound through the new view.
		if (!RestoreFromView(number, *view, error)) {
			return false;
		}
		number.nativeView = view;
	} else {
		// With its view gone the edit accepts local calls again. Text that was offered but not
		// settled lived only in that view, so a caller that wants to keep it settles before it
		// retires.
		number.nativeView.reset();
	}
	// 4.
	number.notice = NumberEditNotice{};
	// Local calls that still carry the former revision are refused after this, and the identity
	// has to be read anew.
	number.revision = token;
	number.stamp = token;
	if (!PublishNumberNative(barrier, std::move(clone), std::move(view), std::move(number), error)) {
		return false;
	}
	receipt = done;
	error.clear();
	return true;
}

bool Interaction::SettleNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
                                     std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->SettleNumberNative(barrier, receipt, error);
	}
	return NativeCompletion(barrier, receipt, error, true);
}

bool Interaction::RetireNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
                                     std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->RetireNumberNative(barrier, receipt, error);
	}
	return NativeCompletion(barrier, receipt, error, false);
}

// Does the work of SettleNumberNative but stops short of publishing. The live editor and number
// are untouched, and the host can show Presentation in the meantime. Any step published in between
// makes the handle useless, and a new one has to be prepared. Returns null with an error when it
// is refused.
Interaction::NativeSettlementHandle Interaction::PrepareNumberNativeSettlement(const NativeTextEditorBarrier &barrier,
                                                                               std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->PrepareNumberNativeSettlement(barrier, error);
	}
	// 1.
	const Item *item = NativeNumber(barrier, error);
	if (item == nullptr) {
		return nullptr;
	}
	auto record = std::make_unique<NativeSettlement::Record>();
	record->originToken = originToken;
	// Holding the pointer keeps the old view alive, so no later view can be allocated at the same
	// address and be mistaken for it.
	record->baseView = item->numberEditor->nativeView;
	const uint64_t token = DrawToken();
	if (token == 0) {
		RefuseNative(error, SETTLEMENT_EXHAUSTED);
		return nullptr;
	}
	record->clone = nativeEditor->Clone();
	if (!record->clone->SettleComposition(barrier, token, record->receipt, error)) {
		return nullptr;
	}
	record->settledView = std::make_shared<const NativeTextEditorView>(record->clone->View());
	record->handout = record->receipt;
	record->number = *item->numberEditor;
	if (!RestoreFromView(record->number, *record->settledView, error)) {
		return nullptr;
	}
	record->number.nativeView = record->settledView;
	record->number.notice = NumberEditNotice{};
	record->number.revision = token;
	record->number.stamp = token;
	error.clear();
	return std::make_unique<NativeSettlement>(std::move(record));
}

// Carries out a prepared settlement or returns false without an error text. It must meet the same
// origin token, a barrier that is still current and the very view it was prepared on. A second
// call with the same handle fails, because the first one released the clone.
bool Interaction::PublishNumberNativeSettlement(NativeSettlement &settlement, NativeTextEditorReceipt &receipt) {
	if (script != nullptr) {
		return script->PublishNumberNativeSettlement(settlement, receipt);
	}
	NativeSettlement::Record *record = settlement.record.get();
	if (record == nullptr || record->clone == nullptr || record->settledView == nullptr || originToken == 0 ||
	    record->originToken != originToken || !IsNumberNativeCurrent(record->receipt.barrier)) {
		return false;
	}
	Item &item = items.at(nativeControl);
	// Compares addresses, not contents: a step that published another view in between is noticed
	// even if both views read alike. Swap stands second so that it runs only once this has passed.
	if (item.numberEditor->nativeView != record->baseView ||
	    !nativeEditor->Swap(record->receipt.barrier, *record->clone)) {
		return false;
	}
	item.numberEditor = std::move(record->number);
	receipt = record->handout;
	// Spent: the clone now holds the state it replaced.
	record->originToken = 0;
	record->clone.reset();
	return true;
}

// Copies the published view out for a host that names the exact editor, revision included. It asks
// for more than a match: the field must be focused, eligible, in the current scope and free of
// conflict and proposal. view is written only on success.
bool Interaction::QueryNumberNative(const std::string &control, const TextEditorIdentity &editor,
                                    NativeTextEditorView &view, std::string &error) const {
	error.clear();
	if (script != nullptr) {
		return script->QueryNumberNative(control, editor, view, error);
	}
	if (candidate || nativeEditor == nullptr || nativeControl.empty() || nativeControl != control ||
	    editor.name != control) {
		return RefuseNative(error, QUERY_NO_MATCH);
	}
	const auto found = items.find(control);
	if (found == items.end() || !found->second.numberEditor.has_value()) {
		return RefuseNative(error, QUERY_NO_MATCH);
	}
	const Item &item = found->second;
	const NumberEditor &number = *item.numberEditor;
	const NativeTextEditorView *published = number.nativeView.get();
	if (published == nullptr || !(published->barrier.editor == editor) || editor.session != number.editToken ||
	    editor.revision != number.revision || number.idle || number.conflict || item.proposed.has_value() ||
	    focused != control || !Eligible(control) || focusPending || editor.control != scopeToken ||
	    !(nativeEditor->Barrier() == published->barrier)) {
		return RefuseNative(error, QUERY_NO_MATCH);
	}
	view = *published;
	return true;
}

// Answers 0 when the named editor is bound, 1 when it is not and 2 when the state gives no clear
// answer. The revision is ignored and neither focus nor scope is asked: with session 41 bound at
// revision 50, a query for session 41 at revision 42 gives 0, one for session 40 gives 1.
int Interaction::QueryNumberNativePresence(const NativeTextIdentity &native, const TextEditorIdentity &editor) const {
	if (script != nullptr) {
		return script->QueryNumberNativePresence(native, editor);
	}
	if (candidate || originToken == 0 || !NativeTextEditor::Bindable(native, editor)) {
		return 2;
	}
	if (nativeEditor == nullptr) {
		// Absence is reported only when no trace of a binding remains. A control name or a field's
		// view without the editor is half a binding and gives 2.
		if (!nativeControl.empty()) {
			return 2;
		}
		for (const auto &[id, item] : items) {
			if (item.numberEditor.has_value() && item.numberEditor->nativeView != nullptr) {
				return 2;
			}
		}
		return 1;
	}
	const auto found = items.find(nativeControl);
	if (found == items.end() || !found->second.numberEditor.has_value()) {
		return 2;
	}
	const NumberEditor &number = *found->second.numberEditor;
	const NativeTextEditorView *published = number.nativeView.get();
	if (published == nullptr || !nativeEditor->Active() || !published->active ||
	    published->barrier.editor.name != nativeControl || published->barrier.editor.session != number.editToken ||
	    published->barrier.editor.revision != number.revision) {
		return 2;
	}
	return published->barrier.native == native && SameEditorButRevision(published->barrier.editor, editor) ? 0 : 1;
}

// Ends a binding named by the platform even when the field has lost the focus or its revision has
// moved on, which RetireNumberNative would refuse. The edit's buffer, baseline and edit token are
// kept.
bool Interaction::RetireNumberNativeExact(const NativeTextIdentity &native, const TextEditorIdentity &editor) {
	if (script != nullptr) {
		return script->RetireNumberNativeExact(native, editor);
	}
	if (candidate || originToken == 0 || nativeEditor == nullptr || nativeControl.empty() ||
	    nativeControl != editor.name) {
		return false;
	}
	// Copied because DropNumberNative takes the name by reference and clears nativeControl.
	const std::string control = nativeControl;
	const auto found = items.find(control);
	if (found == items.end() || !found->second.numberEditor.has_value() ||
	    found->second.numberEditor->nativeView == nullptr) {
		return false;
	}
	Item &item = found->second;
	// Refers into the view that DropNumberNative releases, so it may be read only before that
	// call.
	const NativeTextEditorBarrier &published = item.numberEditor->nativeView->barrier;
	if (!(published.native == native) || !SameEditorButRevision(published.editor, editor)) {
		return false;
	}
	DropNumberNative(control, item);
	NumberEditor &number = *item.numberEditor;
	const uint64_t token = DrawToken();
	number.revision = token;
	// A stamp of 0 also makes SummariseDrafts refuse, so no draft barrier can be formed while this
	// editor remains.
	number.stamp = token;
	if (token == 0) {
		// No identity is left to name the edit by: it can only go on as a detached draft.
		number.idle = true;
		number.editToken = 0;
	}
	return true;
}

} // namespace velmor::ui
