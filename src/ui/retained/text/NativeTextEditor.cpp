/*
 * Applies ordered batches of native text input to a presentation buffer and folds them into
 * committed text once composition has ended. After Open, a round runs through BeginCollection, one
 * Apply for each sequence number up to the watermark, and CompleteCollection; SettleComposition
 * then closes the group. Retire can drop an open group between any of these steps. Accepted steps
 * raise the revision in the shared barrier, so callers of the barrier-checked methods must pass
 * the latest one they were given.
 */
#include "ui/retained/text/NativeTextEditor.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace velmor::ui {

struct NativeTextEditor::State {
	NativeTextEditorBarrier barrier;
	TextEditBuffer committed;    // what settlement has accepted, with its history
	TextEditBuffer presentation; // the committed text with the open group's offers applied
	// The highest group number handed out. It survives settlement, so a later group gets a new
	// number; barrier.group is 0 while no group is open.
	uint64_t groupCounter = 0;
	uint64_t pending = 0; // offers applied since the last settlement
	bool opened = false;  // set by the first Open and never cleared
	bool active = false;
	// Set when a collection completes with a group open and no composition left. Until
	// SettleComposition or Retire clears it, BeginCollection and Apply refuse.
	bool settling = false;
};

namespace {

constexpr uint64_t LAST = std::numeric_limits<uint64_t>::max();

bool Refuse(std::string &error, const char *message) {
	error = message;
	return false;
}

// The entry as the text event it stands for; its fields are checked by the buffer that applies it.
TextInputEvent EntryEvent(const NativeTextTransaction::Entry &entry) {
	TextInputEvent event;
	event.kind = static_cast<int>(entry.kind);
	event.text = entry.text;
	// A field whose flag is missing is left unset in the event, which keeps an unknown position
	// distinct from position 0.
	if ((entry.flags & NATIVE_ENTRY_START_KNOWN) != 0) {
		event.selectionStart = entry.start;
	}
	if ((entry.flags & NATIVE_ENTRY_LENGTH_KNOWN) != 0) {
		event.selectionLength = entry.length;
	}
	return event;
}

} // namespace

// Zero in any of these numbers means the identity is incomplete. The name must have 1 to 128 bytes
// and contain no NUL.
bool NativeTextEditor::Bindable(const NativeTextIdentity &native, const TextEditorIdentity &editor) {
	if (native.lifetime == 0 || native.serial == 0) {
		return false;
	}
	for (const uint64_t part : {editor.allocation, editor.owner, editor.document, editor.control, editor.route,
	                            editor.session, editor.revision}) {
		if (part == 0) {
			return false;
		}
	}
	return !editor.name.empty() && editor.name.size() <= 128 && editor.name.find('\0') == std::string::npos;
}

NativeTextEditor::NativeTextEditor() : state(std::make_unique<State>()) {}

NativeTextEditor::~NativeTextEditor() = default;

// The whole barrier is compared, revision included, so one taken before the last accepted step no
// longer matches.
bool NativeTextEditor::Current(const NativeTextEditorBarrier &barrier) const {
	return state->active && state->barrier == barrier;
}

bool NativeTextEditor::Open(NativeTextIdentity native, const TextEditorIdentity &editor, const TextEditBuffer &buffer,
                            std::string &error) {
	// An editor opens once, even if it has since been retired. A buffer in mid-composition is
	// refused, so committed text starts with no composition.
	if (state->opened || !Bindable(native, editor) || buffer.Composition().has_value()) {
		return Refuse(error, NATIVE_EDITOR_CANNOT_OPEN);
	}
	auto opened = std::make_unique<State>();
	opened->barrier.native = native;
	opened->barrier.editor = editor;
	opened->barrier.revision = 1;
	opened->committed = buffer;
	opened->presentation = buffer;
	opened->opened = true;
	opened->active = true;
	state = std::move(opened);
	error.clear();
	return true;
}

bool NativeTextEditor::BeginCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
                                       NativeTextEditorBarrier &next, std::string &error) {
	if (!Current(barrier)) {
		return Refuse(error, NATIVE_EDITOR_STALE_BARRIER);
	}
	const NativeTextEditorBarrier &own = state->barrier;
	// Collection numbers must rise, so a used one cannot return. The watermark is compared with
	// the sequence before the subtraction, which therefore cannot wrap. At sequence 5, a watermark
	// of 8 asks for offers 6, 7 and 8; a watermark of 5 makes an empty collection.
	if (own.collecting || state->settling || own.revision == LAST || collection.first == 0 ||
	    collection.first <= own.collection || collection.second == 0 || collection.second <= own.collectionSerial ||
	    collection.third < own.sequence || collection.third - own.sequence > NATIVE_COLLECTION_SPAN) {
		return Refuse(error, NATIVE_EDITOR_DESCRIPTOR);
	}
	state->barrier.collection = collection.first;
	state->barrier.collectionSerial = collection.second;
	state->barrier.watermark = collection.third;
	state->barrier.collecting = true;
	state->barrier.revision++;
	next = state->barrier;
	error.clear();
	return true;
}

bool NativeTextEditor::CompleteCollection(const NativeTextEditorBarrier &barrier,
                                          const NativeTextCollection &collection, NativeTextEditorBarrier &next,
                                          std::string &error) {
	if (!Current(barrier)) {
		return Refuse(error, NATIVE_EDITOR_STALE_BARRIER);
	}
	const NativeTextEditorBarrier &own = state->barrier;
	// Completion needs the same three numbers that began the collection, and all offers up to the
	// watermark applied.
	if (!own.collecting || own.revision == LAST || collection.first != own.collection ||
	    collection.second != own.collectionSerial || collection.third != own.watermark ||
	    own.sequence != own.watermark) {
		return Refuse(error, NATIVE_EDITOR_COMPLETION);
	}
	state->barrier.collecting = false;
	state->barrier.revision++;
	// If a composition is still open, the group stays open without settling, and the next
	// collection's offers join it.
	state->settling = state->barrier.group != 0 && !state->presentation.Composition().has_value();
	next = state->barrier;
	error.clear();
	return true;
}

bool NativeTextEditor::Apply(const NativeTextOffer &offer, const TextEditorIdentity &editor, uint64_t revision,
                             NativeTextEditorReceipt &receipt, std::string &error) {
	const NativeTextEditorBarrier &own = state->barrier;
	if (!state->active || !(editor == own.editor)) {
		return Refuse(error, NATIVE_EDITOR_STALE_OWNER);
	}
	const NativeTextTransaction &transaction = offer.transaction;
	if (!own.collecting || transaction.words[0] != own.collection || offer.sequence > own.watermark) {
		return Refuse(error, NATIVE_EDITOR_OUTSIDE_COLLECTION);
	}
	// Offers must arrive without gaps or repeats: after 6, just 7 is accepted. Testing for LAST
	// first keeps the addition from wrapping.
	if (state->settling || own.sequence == LAST || offer.sequence != own.sequence + 1 || own.revision == LAST) {
		return Refuse(error, NATIVE_EDITOR_OUT_OF_ORDER);
	}
	if (transaction.entries.empty() || transaction.entries.size() > NATIVE_OFFER_MAX_ENTRIES) {
		return Refuse(error, NATIVE_EDITOR_ENVELOPE);
	}
	// The transaction's own text counts towards the limit along with the entries' text. The list
	// is not empty here, so the loop tests the total at least once.
	uint64_t payload = transaction.text.size();
	for (const NativeTextTransaction::Entry &entry : transaction.entries) {
		payload += entry.text.size();
		if (payload > NATIVE_OFFER_MAX_PAYLOAD) {
			return Refuse(error, NATIVE_EDITOR_PAYLOAD);
		}
	}
	// Entries run on a copy, so when a later one is refused the presentation keeps none of the
	// earlier ones.
	TextEditBuffer working = state->presentation;
	for (const NativeTextTransaction::Entry &entry : transaction.entries) {
		if (!working.Apply(EntryEvent(entry), error)) {
			return false;
		}
	}
	const bool changed = !(working == state->presentation);
	// An offer that changes the buffer needs a newer editor revision, while one that changes
	// nothing may repeat the current one. At revision 7, a change needs at least 8 and a no-op may
	// pass 7.
	if (revision == 0 || revision < editor.revision || (changed && revision == editor.revision)) {
		return Refuse(error, NATIVE_EDITOR_ENGINE_REVISION);
	}
	// The first offer opens a group with the next number, and later offers reuse it until it is
	// closed. With the counter at 2, the first gets group 3 and the second stays in 3.
	uint64_t group = own.group;
	if (group == 0) {
		if (state->groupCounter == LAST) {
			return Refuse(error, NATIVE_EDITOR_GROUP_EXHAUSTED);
		}
		group = state->groupCounter + 1;
	}
	// own refers to the live barrier, so the receipt's earlier state must be copied before the
	// assignments below.
	const NativeTextEditorBarrier before = own;
	state->presentation = std::move(working);
	state->groupCounter = std::max(state->groupCounter, group);
	state->barrier.group = group;
	state->barrier.sequence = offer.sequence;
	state->barrier.revision++;
	state->barrier.editor.revision = revision;
	state->pending++;
	receipt = NativeTextEditorReceipt{0, before, state->barrier, transaction.entries.size()};
	error.clear();
	return true;
}

bool NativeTextEditor::SettleComposition(const NativeTextEditorBarrier &barrier, uint64_t revision,
                                         NativeTextEditorReceipt &receipt, std::string &error) {
	if (!Current(barrier)) {
		return Refuse(error, NATIVE_EDITOR_STALE_BARRIER);
	}
	const NativeTextEditorBarrier &own = state->barrier;
	if (own.collecting || own.group == 0 || !state->settling || state->presentation.Composition().has_value()) {
		return Refuse(error, NATIVE_EDITOR_GROUP_OPEN);
	}
	// Settlement needs a strictly newer editor revision, even if the group left the text
	// unchanged.
	if (revision <= own.editor.revision || own.revision == LAST) {
		return Refuse(error, NATIVE_EDITOR_ENGINE_REVISION);
	}
	// The whole group becomes one undo step of the committed text.
	TextEditBuffer committed = state->committed;
	// The final text and selection are replayed on a copy of the committed buffer, so a refusal
	// from either call leaves both buffers as they were. Equal text skips the replacement.
	const TextEditState &shown = state->presentation.State();
	if (shown.text != committed.Text() &&
	    !committed.ReplaceRange(0, committed.Text().size(), shown.text, error)) {
		return false;
	}
	if (!committed.SetSelection(shown.anchor, shown.caret, error)) {
		return false;
	}
	const NativeTextEditorBarrier before = own;
	const uint64_t applied = state->pending;
	// Both buffers continue from the same text and history; the presentation's own steps within
	// the group are dropped.
	state->committed = committed;
	state->presentation = std::move(committed);
	state->barrier.group = 0;
	state->barrier.revision++;
	state->barrier.editor.revision = revision;
	state->settling = false;
	state->pending = 0;
	receipt = NativeTextEditorReceipt{1, before, state->barrier, applied};
	error.clear();
	return true;
}

bool NativeTextEditor::Retire(const NativeTextEditorBarrier &barrier, uint64_t revision,
                              NativeTextEditorReceipt &receipt, std::string &error) {
	if (!Current(barrier)) {
		return Refuse(error, NATIVE_EDITOR_STALE_BARRIER);
	}
	if (revision <= state->barrier.editor.revision || state->barrier.revision == LAST) {
		return Refuse(error, NATIVE_EDITOR_ENGINE_REVISION);
	}
	const NativeTextEditorBarrier before = state->barrier;
	// Offers not yet settled are discarded by going back to the committed text.
	state->presentation = state->committed;
	state->barrier.group = 0;
	state->barrier.collecting = false;
	state->barrier.revision++;
	state->barrier.editor.revision = revision;
	// From here Current fails for every barrier and Apply refuses too, while the buffers remain
	// readable through View.
	state->active = false;
	state->settling = false;
	state->pending = 0;
	receipt = NativeTextEditorReceipt{2, before, state->barrier, 0};
	error.clear();
	return true;
}

// Exchanges the two state pointers without copying a buffer. Just this editor's barrier is
// checked, and afterwards that barrier belongs to other.
bool NativeTextEditor::Swap(const NativeTextEditorBarrier &barrier, NativeTextEditor &other) {
	if (&other == this || !Current(barrier)) {
		return false;
	}
	std::swap(state, other.state);
	return true;
}

NativeTextEditorView NativeTextEditor::View() const {
	NativeTextEditorView view;
	view.barrier = state->barrier;
	view.committed = state->committed.State();
	view.history = state->committed.CaptureHistory();
	view.policy = state->committed.Policy();
	const TextEditBuffer &shown = state->presentation;
	view.presented.text = shown.PresentedText();
	view.presented.anchor = shown.State().anchor;
	view.presented.caret = shown.State().caret;
	if (const std::optional<TextInputEvent> &composition = shown.Composition(); composition.has_value()) {
		// The composition stands in place of the selection; its own selection is what is shown.
		const uint64_t start = std::min(shown.State().anchor, shown.State().caret);
		const uint64_t end = start + composition->text.size();
		// A missing selection start means the end of the composition, and a start past the end is
		// capped there. With the caret at 10, four bytes of composition, selection start 1 and
		// length 2, the shown range is 11 to 13; with neither given, it is 14 to 14.
		const uint64_t from = start + std::min<uint64_t>(composition->selectionStart.value_or(composition->text.size()),
		                                                 composition->text.size());
		const uint64_t to = std::min(end, from + composition->selectionLength.value_or(0));
		view.presented.anchor = from;
		view.presented.caret = to;
		view.compositions.emplace(state->barrier.group, NativeTextRange{start, end});
	}
	view.pending = state->pending;
	view.active = state->active;
	view.settling = state->settling;
	return view;
}

NativeTextEditorBarrier NativeTextEditor::Barrier() const {
	return state->barrier;
}

bool NativeTextEditor::Active() const {
	return state->active;
}

// The copy has its own state with an equal barrier, so the same barrier is accepted by both
// editors until one of them moves on.
std::unique_ptr<NativeTextEditor> NativeTextEditor::Clone() const {
	auto copy = std::make_unique<NativeTextEditor>();
	*copy->state = *state;
	return copy;
}

} // namespace velmor::ui
