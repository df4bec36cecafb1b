/*
 * Keeps a list of loaded documents and an index to the current one, and moves between them under a
 * token and revision identity. A change is first prepared: the operations run on a copy of the
 * text, the limits are checked and the result is loaded, all without touching the session.
 * Publication then swaps in the new history and copies index, identity and byte count from the
 * receipt. A weak reference to the prepared data lets the session recognise its single outstanding
 * edit, and a busy flag refuses calls that come back in during an operation.
 */
#include "ui/retained/document/DocumentEdit.h"

#include <atomic>
#include <exception>
#include <new>
#include <utility>

#include "ui/retained/document/StructuralEdits.h"

namespace velmor::ui {

namespace {

using detail::SaturatingAdd;
using detail::SaturatingMul;

const char *const REENTRANT = "Reentrant document edit refused";
const char *const ALREADY_OPEN = "Document editor already has a document";
const char *const BAD_LIMITS = "Invalid document edit limits";
const char *const SOURCE_LIMIT_EXCEEDED = "Document source byte limit exceeded";
const char *const WORKING_LIMIT_EXCEEDED = "Document working source byte limit exceeded";
const char *const HISTORY_BYTES_EXCEEDED = "Document history byte limit exceeded";
const char *const TOKENS_EXHAUSTED = "Document lifetime tokens exhausted";
const char *const STALE = "Stale document edit identity";
const char *const RETAINED = "Document edit already has a retained preparation";
const char *const OPERATION_COUNT = "Document operation count exceeded";
const char *const REVISIONS_EXHAUSTED = "Document revisions exhausted";
const char *const HISTORY_STATES_EXCEEDED = "Document history state limit exceeded";
const char *const ID_CHANGED = "Document ID cannot change within an editor lifetime";
const char *const NO_STATE = "Requested history state does not exist";
const char *const EDIT_FAILURE = "Document edit allocation or parser failure";
const char *const HISTORY_FAILURE = "Document history preparation allocation failure";

// Tokens are never reused: once the counter reaches the last value no document opens again.
std::atomic<uint64_t> nextToken{1};

// The last value is tested before the increment, so the counter cannot wrap. A failed exchange
// reloads seen, and the test runs again on the fresh value. Counting starts at 1, so a default
// identity with token 0 matches no opened document.
bool DrawToken(uint64_t &token) {
	uint64_t seen = nextToken.load();
	do {
		if (seen == ~uint64_t(0)) {
			return false;
		}
	} while (!nextToken.compare_exchange_weak(seen, seen + 1));
	token = seen;
	return true;
}

// The revisions limit has no upper bound. With a value of 1 a document opens at revision 1 and
// then accepts no change, because every change needs a revision below the limit.
bool ValidLimits(const DocumentEditLimits &l) {
	return l.sourceBytes >= 1 && l.sourceBytes <= 16777216 && l.historyBytes >= 1 && l.historyBytes <= 268435456 &&
	       l.workingBytes >= 1 && l.workingBytes <= 536870912 && l.historyStates >= 1 && l.historyStates <= 1024 &&
	       l.operations >= 1 && l.operations <= 1024 && l.revisions >= 1;
}

void Refuse(std::vector<Diagnostic> &diagnostics, const char *message) {
	diagnostics.clear();
	Diagnose(diagnostics, "", "", message, 0);
}

} // namespace

struct DocumentEdit::Impl {
	DocumentEditLimits limits;
	DocumentEditIdentity identity;
	std::vector<std::shared_ptr<const Document>> history;
	// Position of the current state in history, and so also the number of undo steps: states
	// before it can be undone to, states after it redone to.
	uint64_t index = 0;
	uint64_t historySourceBytes = 0;
	bool busy = false;
	bool alive = true;
	// Weak, so that dropping the Prepared frees the slot without telling the session. Data refers
	// back to its owner weakly too, so neither keeps the other alive.
	std::weak_ptr<Prepared::Data> retained;

	const std::shared_ptr<const Document> *CurrentState() const {
		return history.empty() ? nullptr : &history[index];
	}
	// With 5 states and index 2 this gives 5 - 1 - 2 = 2. The empty case is separate because 0 - 1
	// would wrap around.
	uint64_t RedoCount() const { return history.empty() ? 0 : history.size() - 1 - index; }
};

struct DocumentEdit::Prepared::Data {
	std::weak_ptr<Impl> owner;
	std::shared_ptr<const Document> origin;
	std::shared_ptr<const Document> target;
	std::vector<std::shared_ptr<const Document>> newHistory;
	DocumentEditReceipt receipt;
	bool pending = true;
	// Set only for an edit that changed the text. An undo, a redo or an edit without effect leaves
	// the list alone and publishes just the receipt's values.
	bool replacesHistory = false;
};

namespace {

// The session's own test of a prepared edit, shared by CanPublish and OwnerCurrent.
template <typename Impl, typename Data>
bool Accepts(const Impl &session, const std::shared_ptr<Impl> &owner, const std::shared_ptr<Data> &data) {
	// Every condition must hold at the moment of asking. The identity comparison turns down an
	// edit overtaken by another change, and the busy test turns down a publication attempted from
	// inside a running load.
	const auto *current = session.CurrentState();
	return session.alive && !session.busy && data->pending && owner != nullptr && &session == owner.get() &&
	       session.retained.lock() == data && data->receipt.previous == session.identity && current != nullptr &&
	       *current == data->origin;
}

// Sets busy for one operation and clears it on every way out.
struct BusyScope {
	explicit BusyScope(bool &flag_) : flag(flag_) { flag = true; }
	~BusyScope() { flag = false; }
	bool &flag;
};

// The common start of the session's operations: a nested call is refused and changes nothing, busy
// is held for the call, and the first refusal inside, or any other failure, is the one diagnostic.
// A failed parse or load has written its own.
template <typename Result, typename Body>
Result Guarded(bool &busy, std::vector<Diagnostic> &diagnostics, const char *failure, Body &&body) {
	// Tested before the scope is made: a nested call that got as far as BusyScope would clear the
	// outer call's flag on its way out.
	if (busy) {
		Refuse(diagnostics, REENTRANT);
		return Result();
	}
	BusyScope scope(busy);
	diagnostics.clear();
	try {
		return body();
	} catch (const Refused &refused) {
		Refuse(diagnostics, refused.message);
	} catch (const detail::EditParseFailed &) {
	} catch (const std::exception &) {
		Refuse(diagnostics, failure);
	}
	return Result();
}

} // namespace

// What PrepareEdit and PrepareUndo check first: the request is made against the current state,
// and no other prepared edit of the session exists.
void DocumentEdit::CheckPreparable(const Impl &s, DocumentEditIdentity identity) {
	Require(s.CurrentState() != nullptr && identity == s.identity, STALE);
	Require(s.retained.expired(), RETAINED);
}

// A step through the history needs a revision left and a state to move to.
void DocumentEdit::CheckStep(const Impl &s, bool redo) {
	Require(s.identity.revision < s.limits.revisions, REVISIONS_EXHAUSTED);
	Require(redo ? s.RedoCount() > 0 : s.index > 0, NO_STATE);
}

// The caller's Prepared becomes the lasting owner of the data; the session only notes it weakly,
// which is what CheckPreparable later finds expired or not.
std::unique_ptr<DocumentEdit::Prepared> DocumentEdit::Retain(Impl &s, const std::shared_ptr<Prepared::Data> &data) {
	auto prepared = std::make_unique<Prepared>(data);
	s.retained = data;
	return prepared;
}

DocumentEdit::Prepared::Prepared(std::shared_ptr<Data> data_) : data(std::move(data_)) {}

DocumentEdit::Prepared::~Prepared() {
	if (data != nullptr) {
		data->pending = false;
	}
}

const Document &DocumentEdit::Prepared::Origin() const {
	return *data->origin;
}

const Document &DocumentEdit::Prepared::Target() const {
	return *data->target;
}

const DocumentEditReceipt &DocumentEdit::Prepared::Receipt() const {
	return data->receipt;
}

bool DocumentEdit::Prepared::OwnerCurrent() const {
	// The lock keeps the session state in place for the length of the test, even if the
	// DocumentEdit has already been destroyed and this is the last reference.
	const std::shared_ptr<Impl> owner = data->owner.lock();
	return owner != nullptr && Accepts(*owner, owner, data);
}

DocumentEdit::DocumentEdit() : impl(std::make_shared<Impl>()) {}

DocumentEdit::~DocumentEdit() {
	// A reference locked elsewhere can keep Impl around a little longer than the session, and the
	// flag makes Accepts refuse it then.
	impl->alive = false;
}

bool DocumentEdit::LoadInto(Document &document, const std::string &source, std::vector<Diagnostic> &diagnostics) {
	// Both callers hold the busy flag here, so a hook that calls Open, PrepareEdit or Undo on the
	// same session gets the reentrant refusal.
	if (loadHook) {
		loadHook();
	}
	return document.Load(source, diagnostics);
}

bool DocumentEdit::Open(const std::string &source, const DocumentEditLimits &limits,
                        std::vector<Diagnostic> &diagnostics) {
	Impl &s = *impl;
	return Guarded<bool>(s.busy, diagnostics, EDIT_FAILURE, [&] {
		Require(s.history.empty(), ALREADY_OPEN);
		Require(ValidLimits(limits), BAD_LIMITS);
		const uint64_t n = source.size();
		Require(n <= limits.sourceBytes, SOURCE_LIMIT_EXCEEDED);
		// A source of 10 MiB needs a working budget of at least 30 MiB. The sum saturates, so a
		// huge size cannot wrap to a small one and pass.
		Require(SaturatingMul(3, n) <= limits.workingBytes, WORKING_LIMIT_EXCEEDED);
		Require(n <= limits.historyBytes, HISTORY_BYTES_EXCEEDED);
		auto document = std::make_shared<Document>();
		if (!LoadInto(*document, source, diagnostics)) {
			return false;
		}
		std::vector<std::shared_ptr<const Document>> history{std::move(document)};
		uint64_t token = 0;
		// Drawn after the load, so a text that fails to load uses up no token. The session's
		// fields are assigned only below this point, and a failed Open therefore leaves it
		// unopened and free to try again.
		Require(DrawToken(token), TOKENS_EXHAUSTED);
		s.limits = limits;
		s.history = std::move(history);
		s.index = 0;
		s.identity = {token, 1};
		s.historySourceBytes = n;
		return true;
	});
}

DocumentEditIdentity DocumentEdit::Identity() const {
	return impl->identity;
}

// The history owns the document. The pointer can dangle once an edit published after an undo drops
// that state from the list.
const Document *DocumentEdit::Current() const {
	const auto *current = impl->CurrentState();
	return current != nullptr ? current->get() : nullptr;
}

uint64_t DocumentEdit::UndoCount() const {
	return impl->index;
}

uint64_t DocumentEdit::RedoCount() const {
	return impl->RedoCount();
}

uint64_t DocumentEdit::HistorySourceBytes() const {
	return impl->historySourceBytes;
}

std::unique_ptr<DocumentEdit::Prepared> DocumentEdit::PrepareEdit(DocumentEditIdentity identity,
                                                                  const std::vector<DocumentOperation> &operations,
                                                                  std::vector<Diagnostic> &diagnostics) {
	Impl &s = *impl;
	return Guarded<std::unique_ptr<Prepared>>(s.busy, diagnostics, EDIT_FAILURE, [&]() -> std::unique_ptr<Prepared> {
		CheckPreparable(s, identity);
		const DocumentEditLimits &limits = s.limits;
		Require(operations.size() <= limits.operations, OPERATION_COUNT);
		const std::shared_ptr<const Document> &origin = *s.CurrentState();
		const std::string &source = origin->Source();
		const detail::Budget budget{limits, s.historySourceBytes};
		Require(source.size() <= limits.sourceBytes, SOURCE_LIMIT_EXCEEDED);
		// The kept history counts towards the budget as well: with 30 MiB of history and a current
		// text of 10 MiB, workingBytes must be at least 60 MiB.
		Require(SaturatingAdd(s.historySourceBytes, SaturatingMul(3, source.size())) <= limits.workingBytes,
		        WORKING_LIMIT_EXCEEDED);
		std::string text = source;
		// Each operation works on the text the previous one left, so positions and ids in later
		// operations refer to that result. The session's own text is untouched if one of them
		// fails.
		for (const DocumentOperation &operation : operations) {
			detail::ApplyDocumentOperation(text, operation, budget, diagnostics);
		}
		auto data = std::make_shared<Prepared::Data>();
		data->owner = impl;
		data->origin = origin;
		// Compares the final texts, so an empty list or operations that cancel out count as no
		// change. Such an edit keeps the identity, costs no revision and leaves the redo states in
		// place.
		if (text == source) {
			data->target = origin;
			data->receipt = {s.identity, s.identity, false, s.index, s.RedoCount(), s.historySourceBytes};
		} else {
			Require(s.identity.revision < limits.revisions, REVISIONS_EXHAUSTED);
			// The new list holds states 0 to index plus the new one, index + 2 in all. With a
			// limit of 128, index 126 still passes and 127 is refused; old states are not dropped
			// to make room.
			Require(SaturatingAdd(s.index, 2) <= limits.historyStates, HISTORY_STATES_EXCEEDED);
			// Counts only what survives publication; redo states are left out. With texts of 10,
			// 12 and 15 bytes, index 1 and a new text of 11, the sum is 11 + 10 + 12 = 33.
			uint64_t kept = text.size();
			for (uint64_t i = 0; i <= s.index; i++) {
				kept = SaturatingAdd(kept, s.history[i]->Source().size());
			}
			Require(kept <= limits.historyBytes, HISTORY_BYTES_EXCEEDED);
			detail::CheckEditBudget(budget, text.size(), 0);
			auto target = std::make_shared<Document>();
			if (!LoadInto(*target, text, diagnostics)) {
				return nullptr;
			}
			Require(target->Model().id == origin->Model().id, ID_CHANGED);
			// Copies shared pointers, not documents. The + 1 includes the current state, since the
			// end of the range is exclusive. Building the list now leaves publication with only a
			// swap.
			data->newHistory.assign(s.history.begin(), s.history.begin() + static_cast<ptrdiff_t>(s.index) + 1);
			data->newHistory.push_back(target);
			data->target = std::move(target);
			data->replacesHistory = true;
			data->receipt = {identity, {s.identity.token, s.identity.revision + 1}, true, s.index + 1, 0, kept};
		}
		return Retain(s, data);
	});
}

std::unique_ptr<DocumentEdit::Prepared> DocumentEdit::PrepareUndo(DocumentEditIdentity identity, bool redo,
                                                                  std::vector<Diagnostic> &diagnostics) {
	Impl &s = *impl;
	return Guarded<std::unique_ptr<Prepared>>(s.busy, diagnostics, HISTORY_FAILURE, [&] {
		CheckPreparable(s, identity);
		CheckStep(s, redo);
		// CheckStep has already ensured a state in that direction, so the unsigned subtraction
		// cannot wrap and the index stays inside the history.
		const uint64_t index = redo ? s.index + 1 : s.index - 1;
		auto data = std::make_shared<Prepared::Data>();
		data->owner = impl;
		data->origin = *s.CurrentState();
		// The state is already loaded, so stepping needs no parse and the history's byte count
		// stays the same.
		data->target = s.history[index];
		data->receipt = {identity,           {s.identity.token, s.identity.revision + 1}, true, index,
		                 s.history.size() - 1 - index, s.historySourceBytes};
		return Retain(s, data);
	});
}

bool DocumentEdit::CanPublish(const Prepared &prepared) const {
	return prepared.data != nullptr && Accepts(*impl, prepared.data->owner.lock(), prepared.data);
}

bool DocumentEdit::Publish(Prepared &prepared, DocumentEditReceipt &receipt) {
	if (!CanPublish(prepared)) {
		return false;
	}
	PublishPrepared(prepared, receipt);
	return true;
}

// Swaps and assigns what preparation computed and loads nothing, so it has no failure to report.
// It repeats none of the checks of CanPublish.
void DocumentEdit::PublishPrepared(Prepared &prepared, DocumentEditReceipt &receipt) {
	Impl &s = *impl;
	Prepared::Data &data = *prepared.data;
	if (data.replacesHistory) {
		s.history.swap(data.newHistory);
		// What was swapped out is the session's old history: nothing holds it for later.
		data.newHistory.clear();
		data.replacesHistory = false;
	}
	s.identity = data.receipt.current;
	// The receipt's undo count doubles as the new index.
	s.index = data.receipt.undoCount;
	s.historySourceBytes = data.receipt.historySourceBytes;
	// Prevents a second publication. The session's slot stays taken until the Prepared itself is
	// destroyed, so a caller must let go of it before preparing the next edit.
	data.pending = false;
	receipt = data.receipt;
}

bool DocumentEdit::Apply(DocumentEditIdentity identity, const std::vector<DocumentOperation> &operations,
                         DocumentEditReceipt &receipt, std::vector<Diagnostic> &diagnostics) {
	// The busy flag is released again when PrepareEdit returns, otherwise Publish would refuse.
	// The Prepared dies at the end of this call and frees the slot.
	const std::unique_ptr<Prepared> prepared = PrepareEdit(identity, operations, diagnostics);
	return prepared != nullptr && Publish(*prepared, receipt);
}

bool DocumentEdit::Step(DocumentEditIdentity identity, bool redo, DocumentEditReceipt &receipt,
                        std::vector<Diagnostic> &diagnostics) {
	Impl &s = *impl;
	// Does not look at the retained slot: a step is allowed while a prepared edit exists, and the
	// raised revision makes that edit unpublishable.
	return Guarded<bool>(s.busy, diagnostics, EDIT_FAILURE, [&] {
		Require(s.CurrentState() != nullptr && identity == s.identity, STALE);
		CheckStep(s, redo);
		s.index = redo ? s.index + 1 : s.index - 1;
		s.identity.revision++;
		// identity is a copy of the caller's value, so it still holds the revision from before the
		// increment.
		receipt = {identity, s.identity, true, s.index, s.RedoCount(), s.historySourceBytes};
		return true;
	});
}

bool DocumentEdit::Undo(DocumentEditIdentity identity, DocumentEditReceipt &receipt,
                        std::vector<Diagnostic> &diagnostics) {
	return Step(identity, false, receipt, diagnostics);
}

bool DocumentEdit::Redo(DocumentEditIdentity identity, DocumentEditReceipt &receipt,
                        std::vector<Diagnostic> &diagnostics) {
	return Step(identity, true, receipt, diagnostics);
}

} // namespace velmor::ui
