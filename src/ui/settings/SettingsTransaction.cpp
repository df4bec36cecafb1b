/*
 * Runs an editing session over a host's settings: the host is read into a baseline, edits gather
 * in drafts, and an apply writes just the differences and reads them back. There are two routes.
 * Apply, Confirm, Revert, Cancel, Abandon and Tick act directly, while a coordinator goes through
 * prepare, execute and complete steps, naming the current request identity at each. On both,
 * baseline and writtenPatch together say how to take a write back, so they are kept until the
 * write is committed or undone. Operations run one at a time behind a busy mark, and host
 * exceptions come back as results.
 */
#include "ui/settings/SettingsTransaction.h"

#include <atomic>
#include <cmath>
#include <cxxabi.h>
#include <exception>
#include <utility>

#include "ui/retained/document/Validator.h"
#include "ui/retained/document/Value.h"
#include "ui/settings/SettingsValues.h"

namespace velmor::ui {

namespace {

// In bytes, applied by CutMessage to the messages Result records and to the read errors Refresh
// returns.
constexpr size_t MESSAGE_LIMIT = 2048;
constexpr size_t ENTRY_LIMIT = 1024;
// In bytes of UTF-8, not characters.
constexpr size_t KEY_LIMIT = 256;
// Shared by the keys and values of one map. Numbers and booleans cannot reach it: 1024 entries
// with 256-byte keys cost 1024 x (256 + 8) = 270336 bytes, so only string values can exceed it.
constexpr size_t BYTE_BUDGET = 1048576;
// A number or bool counts as eight bytes of the budget.
constexpr size_t SCALAR_BYTES = 8;

// Returned by RejectReentry without being recorded, since the operation it collides with is still
// running and will record its own outcome.
const char IN_PROGRESS[] = "A settings operation is already in progress";
const char OWNER_ZERO[] = "A settings owner must be nonzero";
const char NO_SESSION[] = "No settings session is open";
const char OTHER_OWNER[] = "Another view owns the settings session";
const char STALE_REQUEST[] = "The settings request is stale or invalid";
const char HOST_REFUSED[] = "The settings host refused the operation";
// Ends in a separator because HostCall appends the exception's own text.
const char HOST_EXCEPTION[] = "Settings host exception: ";
const char HOST_UNKNOWN_EXCEPTION[] = "Unknown settings host exception";
const char CATALOG_SIZE[] = "The settings catalog size is invalid";
const char CATALOG_ENTRY[] = "The settings catalog contains an invalid key or value";
const char CATALOG_CHANGED[] = "The settings catalog keys or types changed";
const char CATALOG_BUDGET[] = "The settings catalog exceeds its byte budget";
const char IDENTITIES_EXHAUSTED[] = "Settings request identities are exhausted";
const char ALREADY_OPEN[] = "A settings session is already open";
const char NOT_EDITABLE[] = "Settings are awaiting confirmation or recovery";
const char OUTSIDE_CHANGE[] = "Settings changed outside this session; discard or reopen before applying";
const char UNKNOWN_EDIT[] = "An edit has an unknown key or incorrect type";
const char GENERATOR_REQUIRED[] = "A settings edit generator is required";
const char GENERATOR_INTERRUPTED[] = "Generated settings edit was interrupted by reentry";
const char GENERATOR_ALLOCATION[] = "Cannot allocate generated settings edit";
const char APPLY_TIME[] = "Settings confirmation time is invalid or moved backwards";
const char APPLY_CONFLICT[] = "Settings changed outside this session; reopen before applying";
const char READBACK_MISMATCH[] = "Settings readback did not match the requested values";
const char COORDINATOR_CONFIRMS[] = "The display coordinator must persist this confirmation";
const char NO_CONFIRMATION[] = "No settings confirmation is pending";
const char CHANGED_BEFORE_CONFIRMATION[] = "Settings changed before confirmation";
const char COORDINATOR_RESTORES[] = "The display coordinator must restore this request";
const char COORDINATOR_FINISHES[] = "The display coordinator must finish or restore this request";
const char COORDINATOR_ABANDONS[] = "The display coordinator must restore or cancel this request";
const char TICK_TIME[] = "Settings presentation time is invalid or moved backwards";
const char COORDINATOR_OWNS[] = "The display coordinator owns this pending request";
const char EXTERNALLY_CHANGED[] = "An externally changed setting cannot be rolled back safely";
const char ROLLBACK_MISMATCH[] = "Settings rollback readback did not match";
const char REQUEST_PENDING[] = "A settings request is already pending";
const char PREPARE_TIME[] = "Settings preparation time is invalid or moved backwards";
const char UNKNOWN_COMPLETION[] = "Unknown settings completion policy";
const char CONFIRMATION_REQUIRED[] = "This settings change requires user confirmation";
const char NOT_CANCELLABLE[] = "Only a queued, unexecuted apply can be cancelled";
const char APPLY_EXECUTED_ONCE[] = "This settings apply cannot execute again";
const char CHANGED_AFTER_PREPARE[] = "Settings changed after apply was prepared";
const char POLICY_CHANGED[] = "Settings confirmation policy changed before execution";
const char APPLY_READBACK[] = "Settings apply readback did not match the frozen target";
const char APPLY_NOT_EXECUTED[] = "The settings apply has not executed successfully";
const char CHANGED_BEFORE_COMPLETION[] = "Settings changed before device completion";
const char NO_CONFIRMATION_TO_PREPARE[] = "No settings confirmation can be prepared";
const char CONFIRMATION_EXPIRED[] = "The settings confirmation deadline has expired or time is invalid";
const char CONFIRMATION_NOT_PREPARED[] = "Settings confirmation has not been prepared";
const char NO_AUTOMATIC_COMMIT[] = "No completed automatic settings request can commit";
const char AUTOMATIC_TIME[] = "Automatic completion time is invalid";
const char CHANGED_BEFORE_AUTOMATIC[] = "Settings changed before automatic completion";
const char NOW_REQUIRES_CONFIRMATION[] = "This settings request now requires user confirmation";
const char NO_COMMIT_TO_RENEW[] = "No prepared automatic settings commit can be renewed";
const char RETRY_TIME[] = "Automatic commit retry time is invalid";
const char COMMITTED_CHANGED[] = "A committed setting changed before its save was retried";
const char AUTOMATIC_NOT_PREPARED[] = "Automatic settings commit has not been prepared";
const char CHANGED_DURING_PERSISTENCE[] = "Settings changed during confirmation persistence";
const char RESTORE_PENDING[] = "A prepared settings restore is already pending";
const char RESTORE_EXECUTED_ONCE[] = "This settings restore cannot execute again";
const char CHANGED_AFTER_RESTORE_PREPARED[] = "Settings changed after restore was prepared";
const char CHANGED_DURING_RESTORE[] = "Settings changed during restore execution";
const char RESTORE_EXTERNAL[] = "An externally changed setting cannot be restored safely";
const char RESTORE_MISMATCH[] = "Settings restore readback did not match";
const char RESTORE_NOT_EXECUTED[] = "The settings restore has not executed successfully";
const char CHANGED_BEFORE_RESTORED[] = "Settings changed before restoration completed";

// Shared by every transaction in the process, so identities stay unique across them.
std::atomic<uint64_t> lastRequest{0};

// A fresh identity, or 0 once every one has been handed out.
uint64_t NewRequest() {
	// Identities start at 1, because 0 stands for no request throughout the session. Relaxed order
	// is enough: only the counter itself has to be agreed on, and it publishes no other data.
	uint64_t current = lastRequest.load(std::memory_order_relaxed);
	do {
		// Tested again on each pass, since a failed exchange reloads current with what another
		// thread stored. UINT64_MAX is still handed out once, by the call that finds UINT64_MAX -
		// 1; after that the counter stays put instead of wrapping to identities already used.
		if (current == UINT64_MAX) {
			return 0;
		}
	} while (!lastRequest.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
	return current + 1;
}

// The message cut to its limit. A page shows it as retained text, which must be whole UTF-8, so a
// character that straddles the limit goes entirely.
std::string CutMessage(std::string message) {
	if (message.size() <= MESSAGE_LIMIT) {
		return message;
	}
	// Walks back over at most three bytes to find the last character's first byte, as a UTF-8
	// character has four at most. A three-byte character starting at 2046 is found with back = 2;
	// its length 3 is more than the 2 bytes left, so the cut moves to 2046. One starting at 2045
	// ends exactly at the limit and stays.
	size_t cut = MESSAGE_LIMIT;
	for (size_t back = 1; back <= 3; back++) {
		const size_t start = MESSAGE_LIMIT - back;
		// Continuation bytes have the form 10xxxxxx; the first byte that does not starts a
		// character.
		if ((static_cast<unsigned char>(message[start]) & 0xC0) != 0x80) {
			if (Utf8ScalarLength(message, start) > back) {
				cut = start;
			}
			break;
		}
	}
	// A copy, so a huge host text does not stay allocated behind the recorded one.
	return message.substr(0, cut);
}

// Runs one host call (or edit generator) that fills error on failure: its exceptions and a silent
// refusal become an error text, so nothing a host does escapes the transaction.
template <class Call> bool HostCall(std::string &error, Call &&call) {
	// Cleared first, so a text left by an earlier call cannot pass for this call's reason and the
	// check for a silent refusal works.
	error.clear();
	bool ok = false;
	try {
		// The call usually fills the same error string through its capture. After a success the
		// string may still hold something, so callers must go by the return value.
		ok = call();
	} catch (abi::__forced_unwind &) {
		// Thread cancellation unwinds through this exception in the GNU runtime, which requires it
		// to be rethrown; the catch-all below would otherwise swallow it and the process would be
		// aborted.
		throw;
	} catch (const std::exception &exception) {
		const char *what = exception.what();
		error = HOST_EXCEPTION;
		// Guards against a null text, which std::string must not be given.
		error += what != nullptr ? what : "";
		return false;
	} catch (...) {
		error = HOST_UNKNOWN_EXCEPTION;
		return false;
	}
	if (!ok && error.empty()) {
		error = HOST_REFUSED;
	}
	return ok;
}

// Size, keys, values and byte budget of a value map, and with a reference the same keys and kinds;
// the first failing check names the error.
bool ValidSnapshot(const StateValues &values, const StateValues *reference, std::string &error) {
	// Equal sizes, together with the lookup of each key below, prove that both maps have the same
	// key set: keys are unique, so no reference key can be left out.
	if (values.size() > ENTRY_LIMIT || (reference != nullptr && values.size() != reference->size())) {
		error = CATALOG_SIZE;
		return false;
	}
	size_t total = 0;
	for (const auto &[key, value] : values) {
		size_t at = 0;
		if (key.empty() || key.size() > KEY_LIMIT || !Utf8(key, at) || !ValidStateValue(value)) {
			error = CATALOG_ENTRY;
			return false;
		}
		if (reference != nullptr) {
			const auto known = reference->find(key);
			// The index is the variant's alternative, so a number that turns into a string is
			// refused even though its key is known.
			if (known == reference->end() || known->second.index() != value.index()) {
				error = CATALOG_CHANGED;
				return false;
			}
		}
		const std::string *text = std::get_if<std::string>(&value);
		// A key of 10 bytes costs 18 with a number and 15 with a five-byte string. The sum is
		// compared after each entry, so the walk ends at the first one that goes over.
		total += key.size() + (text != nullptr ? text->size() : SCALAR_BYTES);
		if (total > BYTE_BUDGET) {
			error = CATALOG_BUDGET;
			return false;
		}
	}
	// An accepted map also wipes the text of earlier failures. Rollback relies on this when it
	// tests whether error is empty after a successful Read.
	error.clear();
	return true;
}

// The entries of to whose value differs from from's; every key of to is in from.
StateValues Changes(const StateValues &from, const StateValues &to) {
	StateValues changed;
	for (const auto &[key, value] : to) {
		const auto old = from.find(key);
		// A key missing from the old map counts as a change instead of being dropped.
		if (old == from.end() || !SettingsValueEqual(old->second, value)) {
			changed.emplace(key, value);
		}
	}
	return changed;
}

// Joins why an operation was being undone with what then went wrong, so the first cause stays in
// front: "first; second". Only an empty context is left out.
std::string Because(const std::string &context, const std::string &reason) {
	return context.empty() ? reason : context + "; " + reason;
}

// The value values holds for key, or null; the callers' maps share the baseline's keys, so null
// only stands for a catalog that changed under them.
const StateValue *Lookup(const StateValues &values, const std::string &key) {
	const auto found = values.find(key);
	return found != values.end() ? &found->second : nullptr;
}

// False for a missing key too, so a key that vanished is never taken for unchanged.
bool Holds(const StateValues &values, const std::string &key, const StateValue &value) {
	const StateValue *held = Lookup(values, key);
	return held != nullptr && SettingsValueEqual(*held, value);
}

// What takes the written keys back: each key that still holds its written value gets its baseline
// value in target and restorePatch. Keys already back stay, and so do keys someone else changed
// since the write, which the return value reports.
bool PlanRestore(const StateValues &baseline, const StateValues &written, const StateValues &current,
                 StateValues &target, StateValues &restorePatch) {
	// Reported alongside the plan, not instead of it: one key changed from outside does not stop
	// the others from being restored.
	bool externallyChanged = false;
	for (const auto &[key, value] : written) {
		const StateValue *before = Lookup(baseline, key);
		if (before == nullptr) {
			externallyChanged = true;
		} else if (Holds(current, key, *before)) {
			// With a baseline of 1 and a written 2, a current 1 is already back and needs nothing,
			// a current 2 is ours and goes back to 1, and a current 3 belongs to someone else and
			// is left at 3.
			continue;
		} else if (Holds(current, key, value)) {
			restorePatch.insert_or_assign(key, *before);
			target.insert_or_assign(key, *before);
		} else {
			externallyChanged = true;
		}
	}
	return externallyChanged;
}

} // namespace

// Marks the transaction busy for one operation and clears the mark on every way out.
class SettingsTransaction::BusyScope {
public:
	// Sets the mark without looking at it, so the caller must have found busy false; Guarded does
	// that.
	explicit BusyScope(SettingsTransaction &transaction) : transaction(transaction) { transaction.busy = true; }
	~BusyScope() { transaction.busy = false; }
	// A copy would clear the mark when it is destroyed, while the operation is still running.
	BusyScope(const BusyScope &) = delete;
	BusyScope &operator=(const BusyScope &) = delete;

private:
	SettingsTransaction &transaction;
};

SettingsTransaction::SettingsTransaction(SettingsHost &host) : host(host) {}

// Host calls and edit generators run inside the body, so one that calls back into the session is
// turned away here before it can see half-changed state. For the same reason a body must use
// unguarded helpers such as Rollback, Close and PrepareCommit: a guarded operation called from
// inside would be rejected too.
template <class Body> SettingsResult SettingsTransaction::Guarded(Body &&body) {
	if (busy) {
		return RejectReentry();
	}
	BusyScope scope(*this);
	return body();
}

SettingsResult SettingsTransaction::RejectReentry() {
	// Tells a running EditGenerated that something tried to enter the session meanwhile. The
	// pointer is null at other times.
	if (reentryWitness != nullptr) {
		*reentryWitness = true;
	}
	// Built directly, not through Result, so the last code and message stay those of a finished
	// operation.
	return {SettingsCode::Rejected, IN_PROGRESS};
}

// The checks shared by both routes, the zero owner first: Close resets owner to 0, so 0 must not
// be usable as an identity. Refusals are recorded through Result, while success leaves the last
// result alone, as the operation itself has yet to decide it.
SettingsResult SettingsTransaction::Access(uint64_t caller) {
	if (caller == 0) {
		return Result(SettingsCode::Invalid, OWNER_ZERO);
	}
	if (state == SettingsTransactionState::Closed) {
		return Result(SettingsCode::NoSession, NO_SESSION);
	}
	if (caller != owner) {
		return Result(SettingsCode::Rejected, OTHER_OWNER);
	}
	return {};
}

// Drafts may change only while the session is Open. During an apply, a pending confirmation or a
// recovery they must go on matching what was written.
SettingsResult SettingsTransaction::EditAccess(uint64_t caller) {
	SettingsResult access = Access(caller);
	if (access.code == SettingsCode::Ok && state != SettingsTransactionState::Open) {
		return Result(SettingsCode::Rejected, NOT_EDITABLE);
	}
	return access;
}

// For the direct route: a nonzero attempt.id means that a coordinator request is in flight, and
// acting beside it would change values under the request it has prepared. The caller supplies the
// refusal text, so it names the step the coordinator has to take instead.
SettingsResult SettingsTransaction::DirectAccess(uint64_t caller, const char *coordinatorRefusal) {
	SettingsResult access = Access(caller);
	if (access.code == SettingsCode::Ok && attempt.id != 0) {
		return Result(SettingsCode::Rejected, coordinatorRefusal);
	}
	return access;
}

SettingsResult SettingsTransaction::AccessAttempt(uint64_t caller, uint64_t request) {
	SettingsResult access = Access(caller);
	if (access.code != SettingsCode::Ok) {
		return access;
	}
	// Zero needs its own test, because a cleared attempt has the identity 0 and would match it.
	// Each newly prepared step replaces attempt.id, so the identity of the step before it is
	// refused from then on.
	if (request == 0 || request != attempt.id) {
		return Result(SettingsCode::Invalid, STALE_REQUEST);
	}
	return {};
}

// Records the outcome that Tick later repeats through LastResult, and returns the recorded text,
// so both are cut at the same place.
SettingsResult SettingsTransaction::Result(SettingsCode code, std::string message) {
	lastMessage = CutMessage(std::move(message));
	lastCode = code;
	return {lastCode, lastMessage};
}

// Reads into a local map and hands it over only after it has passed the checks, so on failure
// values keeps its old content. With checkCatalog the keys and types must match the baseline;
// Begin passes false, as it has no baseline yet.
bool SettingsTransaction::Read(StateValues &values, std::string &error, bool checkCatalog) {
	StateValues fresh;
	if (!HostCall(error, [&] { return host.Read(fresh, error); })) {
		return false;
	}
	if (!ValidSnapshot(fresh, checkCatalog ? &baseline : nullptr, error)) {
		return false;
	}
	values = std::move(fresh);
	return true;
}

// Asks about values that are about to be written, so a host can be stricter here than in
// ValidateDraft, which is asked while the user is still editing. The local checks run first, and
// the host is not asked about a map that fails them.
bool SettingsTransaction::Validate(const StateValues &values, std::string &error) {
	return ValidSnapshot(values, &baseline, error) &&
	       HostCall(error, [&] { return host.Validate(baseline, values, error); });
}

bool SettingsTransaction::ValidateDraft(const StateValues &values, std::string &error) {
	return ValidSnapshot(values, &baseline, error) &&
	       HostCall(error, [&] { return host.ValidateDraft(baseline, values, error); });
}

// When identities run out the refusal is already recorded, and the caller only has to return it.
bool SettingsTransaction::NewRequestIdentity(uint64_t &id, SettingsResult &refusal) {
	id = NewRequest();
	if (id == 0) {
		refusal = Result(SettingsCode::Invalid, IDENTITIES_EXHAUSTED);
		return false;
	}
	return true;
}

// Equal times are accepted, only going backwards is refused. A new session has lastTime at -1.0,
// so a clock that starts at 0.0 is valid.
bool SettingsTransaction::AcceptTime(double now) const {
	return std::isfinite(now) && now >= 0.0 && now >= lastTime;
}

bool SettingsTransaction::AcceptTimeout(double now, double timeout) {
	const double end = now + timeout;
	// The last test catches a timeout that rounding swallows: at now = 1e17 neighbouring doubles
	// are 16 apart, so adding 1.0 gives now again and the deadline would have passed at once. The
	// finite test on end catches an overflowing sum.
	return std::isfinite(timeout) && timeout > 0.0 && std::isfinite(end) && end > now;
}

// Forgets the request but not writtenPatch, so callers must have settled the written values first.
void SettingsTransaction::ClearAttempt() {
	attempt = SettingsAttempt();
	requestedPatch.clear();
	phase = SettingsRequestPhase::None;
}

// Drops baseline and writtenPatch, and with them the means of undoing a write. Callers therefore
// close only from the Open state, or after a rollback has succeeded.
void SettingsTransaction::Close() {
	owner = 0;
	state = SettingsTransactionState::Closed;
	baseline.clear();
	drafts.clear();
	applied.clear();
	writtenPatch.clear();
	deadline = 0.0;
	lastTime = -1.0;
	ClearAttempt();
}

SettingsResult SettingsTransaction::Begin(uint64_t caller) {
	return Guarded([&]() -> SettingsResult {
		if (caller == 0) {
			return Result(SettingsCode::Invalid, OWNER_ZERO);
		}
		if (state == SettingsTransactionState::Closed) {
			StateValues values;
			std::string error;
			// No catalog check here: the values read define the keys and types that later reads
			// and edits are held to.
			if (!Read(values, error, false)) {
				return Result(SettingsCode::Invalid, std::move(error));
			}
			// The copy is made before any member changes, so running out of memory here leaves the
			// session closed. The same order of copy first, then move, is used wherever baseline
			// and drafts are replaced.
			StateValues copy = values;
			baseline = std::move(copy);
			drafts = std::move(values);
			applied.clear();
			writtenPatch.clear();
			owner = caller;
			state = SettingsTransactionState::Open;
			deadline = 0.0;
			lastTime = -1.0;
			return Result(SettingsCode::Ok);
		}
		// Opening twice by the same owner is harmless and keeps the drafts as they are. While an
		// apply or a recovery is under way even the owner is refused.
		if (state == SettingsTransactionState::Open && caller == owner) {
			return Result(SettingsCode::Ok);
		}
		return Result(SettingsCode::Rejected, ALREADY_OPEN);
	});
}

// Takes over changes made outside the session, if no edit stands in the way. Its results are
// returned without being recorded, so a repeated refresh does not replace the outcome of the last
// real operation.
SettingsResult SettingsTransaction::Refresh(uint64_t caller) {
	return Guarded([&]() -> SettingsResult {
		if (caller == 0) {
			return {SettingsCode::Invalid, OWNER_ZERO};
		}
		if (state == SettingsTransactionState::Closed) {
			return {SettingsCode::NoSession, NO_SESSION};
		}
		if (caller != owner) {
			return {SettingsCode::Rejected, OTHER_OWNER};
		}
		if (state != SettingsTransactionState::Open || attempt.id != 0) {
			return {SettingsCode::Rejected, NOT_EDITABLE};
		}
		StateValues values;
		std::string error;
		if (!Read(values, error, true)) {
			return {SettingsCode::Invalid, CutMessage(std::move(error))};
		}
		if (SettingsValuesEqual(values, baseline)) {
			return {};
		}
		// Without edits both maps follow the host. With a baseline of 3, a draft of 4 and a host
		// that now holds 5, neither map changes and the caller gets a conflict, because moving the
		// baseline would hide it from a later Apply.
		if (SettingsValuesEqual(drafts, baseline)) {
			StateValues copy = values;
			baseline = std::move(copy);
			drafts = std::move(values);
			return {};
		}
		return {SettingsCode::Conflict, OUTSIDE_CHANGE};
	});
}

bool SettingsTransaction::MergeEdit(const StateValues &edit, StateValues &merged, std::string &error) {
	// No reference here, since an edit may name only some of the keys; its keys and types are
	// compared one by one below.
	if (!ValidSnapshot(edit, nullptr, error)) {
		return false;
	}
	StateValues copy = drafts;
	for (const auto &[key, value] : edit) {
		const auto known = baseline.find(key);
		if (known == baseline.end() || known->second.index() != value.index()) {
			error = UNKNOWN_EDIT;
			return false;
		}
		copy.insert_or_assign(key, value);
	}
	// Checks the whole merged map: an edit that is small enough alone can still push the drafts
	// over the byte budget, or clash with other drafts in the host's view.
	if (!ValidateDraft(copy, error)) {
		return false;
	}
	merged = std::move(copy);
	return true;
}

// All or nothing: if one key of the edit is refused, none of them reaches the drafts.
SettingsResult SettingsTransaction::Edit(uint64_t caller, const StateValues &edit) {
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = EditAccess(caller);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		StateValues merged;
		std::string error;
		if (!MergeEdit(edit, merged, error)) {
			return Result(SettingsCode::Invalid, std::move(error));
		}
		drafts = std::move(merged);
		return Result(SettingsCode::Ok);
	});
}

// Like Edit, but the values come from a callback that runs while the session is busy. If the
// session was entered meanwhile, the edit is refused even when it is valid, and that refusal takes
// precedence over the generator's own error.
SettingsResult SettingsTransaction::EditGenerated(uint64_t caller, const SettingsEditGenerator &generator) {
	return Guarded([&]() -> SettingsResult {
		bool witness = false;
		// Points at witness only while this call runs.
		struct WitnessScope {
			bool *&slot;
			~WitnessScope() { slot = nullptr; }
		} witnessScope{reentryWitness};
		try {
			SettingsResult access = EditAccess(caller);
			if (access.code != SettingsCode::Ok) {
				return access;
			}
			if (!generator) {
				return Result(SettingsCode::Invalid, GENERATOR_REQUIRED);
			}
			// Stays armed through MergeEdit as well, so a host that calls back from ValidateDraft
			// interrupts the edit in the same way.
			reentryWitness = &witness;
			StateValues edit;
			StateValues merged;
			std::string error;
			bool ok = HostCall(error, [&] { return generator(edit, error); });
			if (ok) {
				ok = MergeEdit(edit, merged, error);
			}
			if (ok) {
				if (witness) {
					return Result(SettingsCode::Rejected, GENERATOR_INTERRUPTED);
				}
				// Built before the drafts change. The steps after it only move and clear, so an
				// allocation failure cannot be reported for an edit that was already taken.
				SettingsResult result;
				drafts = std::move(merged);
				lastCode = SettingsCode::Ok;
				lastMessage.clear();
				return result;
			}
			if (error.empty()) {
				error = HOST_REFUSED;
			}
			if (witness) {
				return Result(SettingsCode::Rejected, GENERATOR_INTERRUPTED);
			}
			return Result(SettingsCode::Invalid, std::move(error));
		} catch (const std::exception &) {
			// What the generator threw is already a result; this is the session's own allocation.
			return Result(SettingsCode::Invalid, GENERATOR_ALLOCATION);
		}
	});
}

// Only replaces the drafts; the host's live values stay until an apply. The defaults must cover
// exactly the baseline's keys and types, or ValidateDraft refuses them.
SettingsResult SettingsTransaction::Defaults(uint64_t caller) {
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = EditAccess(caller);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		StateValues values;
		std::string error;
		if (!HostCall(error, [&] { return host.Defaults(values, error); })) {
			return Result(SettingsCode::Invalid, std::move(error));
		}
		if (!ValidateDraft(values, error)) {
			return Result(SettingsCode::Invalid, std::move(error));
		}
		drafts = std::move(values);
		return Result(SettingsCode::Ok);
	});
}

// The direct route in one call: check that the host still matches the baseline, write the changed
// keys, read everything back, then either commit or wait for Confirm. A failure before the write
// leaves the host's values alone, a failure from the write onwards goes through Rollback.
SettingsResult SettingsTransaction::Apply(uint64_t caller, double now, double timeout) {
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = EditAccess(caller);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		if (!AcceptTime(now) || !AcceptTimeout(now, timeout)) {
			return Result(SettingsCode::Invalid, APPLY_TIME);
		}
		// Taken before the host is asked, so a failing read cannot let time run backwards.
		lastTime = now;
		StateValues current;
		std::string error;
		if (!Read(current, error, true)) {
			return Result(SettingsCode::ApplyFailed, std::move(error));
		}
		// Writing over a change made elsewhere would lose it, and a rollback would then return to
		// values that were no longer the live ones.
		if (!SettingsValuesEqual(current, baseline)) {
			return Result(SettingsCode::Conflict, APPLY_CONFLICT);
		}
		if (!Validate(drafts, error)) {
			return Result(SettingsCode::Invalid, std::move(error));
		}
		StateValues changes = Changes(current, drafts);
		// Nothing to write, so the host is neither written nor asked about confirmation, and no
		// countdown starts.
		if (changes.empty()) {
			StateValues newBaseline = current;
			StateValues newDrafts = current;
			baseline = std::move(newBaseline);
			drafts = std::move(newDrafts);
			applied = std::move(current);
			return Result(SettingsCode::Ok);
		}
		bool confirm = false;
		// Asked before the write, so an exception here ends the apply with nothing to undo. The
		// call has no error of its own, hence the fixed true.
		if (!HostCall(error, [&] {
			    confirm = host.NeedsConfirmation(current, drafts);
			    return true;
		    })) {
			return Result(SettingsCode::ApplyFailed, std::move(error));
		}
		StateValues newApplied = drafts;
		// Must be recorded before the host writes: a write that fails halfway may have changed
		// some keys, and Rollback finds them only through writtenPatch.
		writtenPatch = std::move(changes);
		applied = std::move(newApplied);
		if (!HostCall(error, [&] { return host.Write(writtenPatch, error); })) {
			return Rollback(true, SettingsCode::ApplyFailed, error);
		}
		if (!Read(current, error, true)) {
			return Rollback(true, SettingsCode::ApplyFailed, error);
		}
		// Compares the whole catalog, not just the written keys, so a host that adjusts another
		// value as a side effect fails the apply as well.
		if (!SettingsValuesEqual(current, applied)) {
			return Rollback(true, SettingsCode::ApplyFailed, READBACK_MISMATCH);
		}
		if (confirm) {
			state = SettingsTransactionState::AwaitingConfirmation;
			// Baseline and writtenPatch keep the old and the written values until the user
			// answers. With now = 100 and timeout = 15 the deadline is 115: a Tick at 114.9 waits,
			// one at 115 rolls back.
			deadline = now + timeout;
		} else {
			StateValues newBaseline = current;
			baseline = std::move(newBaseline);
			drafts = std::move(current);
			writtenPatch.clear();
			deadline = 0.0;
		}
		return Result(SettingsCode::Ok);
	});
}

// Makes the written values the new baseline without writing again. No time is passed in, so the
// deadline takes effect through Tick.
SettingsResult SettingsTransaction::Confirm(uint64_t caller) {
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = DirectAccess(caller, COORDINATOR_CONFIRMS);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		if (state != SettingsTransactionState::AwaitingConfirmation) {
			return Result(SettingsCode::Rejected, NO_CONFIRMATION);
		}
		StateValues current;
		std::string error;
		if (!Read(current, error, true)) {
			// Values that cannot be read back, or that no longer match, are not committed. The
			// rollback discards the drafts here, unlike after a failed Apply.
			return Rollback(false, SettingsCode::ApplyFailed, error);
		}
		if (!SettingsValuesEqual(current, applied)) {
			return Rollback(false, SettingsCode::Conflict, CHANGED_BEFORE_CONFIRMATION);
		}
		StateValues newBaseline = current;
		baseline = std::move(newBaseline);
		drafts = std::move(current);
		writtenPatch.clear();
		deadline = 0.0;
		state = SettingsTransactionState::Open;
		return Result(SettingsCode::Ok);
	});
}

// In the Open state this only resets the drafts and calls no host. Otherwise it takes the written
// values back, which also serves as another try after a failed recovery, since baseline and
// writtenPatch were kept.
SettingsResult SettingsTransaction::Revert(uint64_t caller) {
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = DirectAccess(caller, COORDINATOR_RESTORES);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		if (state == SettingsTransactionState::Open) {
			StateValues reset = baseline;
			drafts = std::move(reset);
			return Result(SettingsCode::Ok);
		}
		return Rollback(false, SettingsCode::Ok);
	});
}

// Closes the session only from the Open state. With a write outstanding it rolls back and leaves
// the session open, so a second Cancel is needed to close it.
SettingsResult SettingsTransaction::Cancel(uint64_t caller) {
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = DirectAccess(caller, COORDINATOR_FINISHES);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		if (state == SettingsTransactionState::Open) {
			Close();
			return Result(SettingsCode::Ok);
		}
		// The page stays: it shows the rolled-back values, or the recovery.
		return Rollback(false, SettingsCode::Ok);
	});
}

// Unlike Cancel, ends closed in one call if the rollback succeeds. If it fails the session stays
// in recovery, still owned, so the restore can be tried again.
SettingsResult SettingsTransaction::Abandon(uint64_t caller) {
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = DirectAccess(caller, COORDINATOR_ABANDONS);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		if (state != SettingsTransactionState::Open) {
			// Closing now would leave written values on the host with nobody to take them back.
			SettingsResult rollback = Rollback(false, SettingsCode::Ok);
			if (rollback.code != SettingsCode::Ok) {
				return rollback;
			}
		}
		Close();
		return Result(SettingsCode::Ok);
	});
}

SettingsResult SettingsTransaction::Tick(double now) {
	return Guarded([&]() -> SettingsResult {
		if (state == SettingsTransactionState::Closed) {
			// Nothing is timed while closed, so the clock is not kept either.
			if (std::isfinite(now) && now >= 0.0) {
				// Repeats the last recorded outcome, so a caller that ticks each frame goes on
				// seeing an earlier failure until another operation replaces it.
				return LastResult();
			}
			return Result(SettingsCode::Invalid, TICK_TIME);
		}
		if (!AcceptTime(now)) {
			return Result(SettingsCode::Invalid, TICK_TIME);
		}
		lastTime = now;
		if (attempt.id != 0) {
			// The coordinator keeps the countdown of its own request.
			return {SettingsCode::Rejected, COORDINATOR_OWNS};
		}
		if (state == SettingsTransactionState::AwaitingConfirmation && now >= deadline) {
			// Needs both the state and the deadline: the deadline is 0.0 when no countdown runs,
			// and a test of time alone would then fire at once.
			return Rollback(false, SettingsCode::Ok);
		}
		return LastResult();
	});
}

// Leaves baseline, drafts and writtenPatch as they are, as a later Revert, Cancel or Abandon plans
// its rollback from them. The deadline is cleared because no countdown drives the recovery.
SettingsResult SettingsTransaction::RecoveryFailed(SettingsCode code, std::string message) {
	state = SettingsTransactionState::RecoveryRequired;
	deadline = 0.0;
	return Result(code, std::move(message));
}

// Undoes writtenPatch against what the host holds now, not against what it should hold, and
// touches only keys that still have their written value. On success it returns the caller's code
// and reason, so an apply that was undone properly still reports ApplyFailed. Only a failed undo
// replaces the code, and then the session enters recovery.
SettingsResult SettingsTransaction::Rollback(bool keepDrafts, SettingsCode code, const std::string &reason) {
	StateValues current;
	std::string error;
	if (!Read(current, error, true)) {
		return RecoveryFailed(SettingsCode::RestoreFailed, Because(reason, error));
	}
	// Starts from the current values, so outside changes to keys that were not written survive the
	// rollback.
	StateValues target = current;
	StateValues restorePatch;
	bool externallyChanged = PlanRestore(baseline, writtenPatch, current, target, restorePatch);
	// Empty when each written key is already back or was changed elsewhere. The host is not
	// written then, and the check further down decides between the two.
	if (!restorePatch.empty()) {
		if (!ValidSnapshot(target, &baseline, error) ||
		    !HostCall(error, [&] { return host.ValidateRollback(baseline, current, target, error); })) {
			return RecoveryFailed(SettingsCode::RestoreFailed, Because(reason, error));
		}
		std::string writeError;
		// A failed write may still have landed; the readback decides.
		const bool wrote = HostCall(writeError, [&] { return host.Write(restorePatch, writeError); });
		if (!Read(current, error, true)) {
			return RecoveryFailed(SettingsCode::RestoreFailed, Because(reason, Because(writeError, error)));
		}
		for (const auto &[key, written] : writtenPatch) {
			const StateValue *before = Lookup(baseline, key);
			if (before != nullptr && Holds(current, key, *before)) {
				continue;
			}
			// A key still at its written value means that the restore did not take; the write
			// error is kept as the reason if there was one. A key at neither value was changed by
			// someone else in between.
			if (Holds(current, key, written)) {
				if (!wrote) {
					error = writeError;
				}
			} else {
				externallyChanged = true;
			}
		}
	}
	// Checked anew from the last values read, because this must hold whether or not a restore had
	// to be written.
	bool restored = true;
	for (const auto &entry : writtenPatch) {
		const StateValue *before = Lookup(baseline, entry.first);
		restored = restored && before != nullptr && Holds(current, entry.first, *before);
	}
	if (!restored) {
		// An outside change outranks a write error: it yields Conflict, and trying the same
		// rollback again would not overwrite the foreign value.
		if (externallyChanged) {
			return RecoveryFailed(SettingsCode::Conflict, Because(reason, EXTERNALLY_CHANGED));
		}
		return RecoveryFailed(SettingsCode::RestoreFailed,
		                      Because(reason, error.empty() ? std::string(ROLLBACK_MISMATCH) : error));
	}
	StateValues newDrafts = current;
	if (keepDrafts) {
		// The user's edit survives for another try.
		for (const auto &entry : writtenPatch) {
			// Written 2 over a baseline of 1, the host is back at 1 while the draft shows 2 again.
			// The other keys take the host's current values.
			if (const StateValue *edited = Lookup(drafts, entry.first)) {
				newDrafts.insert_or_assign(entry.first, *edited);
			}
		}
	}
	// The kept edits are mixed with freshly read values, which may hold longer strings than the
	// drafts were checked with, so the byte budget can be exceeded only now.
	if (!ValidSnapshot(newDrafts, &baseline, error)) {
		return RecoveryFailed(SettingsCode::RestoreFailed, Because(reason, error));
	}
	StateValues newBaseline = current;
	// The values just read become the baseline, not the old one, so outside changes to other keys
	// do not cause a conflict at the next apply.
	baseline = std::move(newBaseline);
	drafts = std::move(newDrafts);
	applied = std::move(current);
	writtenPatch.clear();
	deadline = 0.0;
	state = SettingsTransactionState::Open;
	return Result(code, reason);
}

// The drift check that guards the coordinator's steps. A failed read reports the step's own code,
// while readable but different values report Conflict, so a caller can tell the two apart. The
// result is already recorded when it returns false.
bool SettingsTransaction::ReadUnchanged(const StateValues &expected, SettingsCode readFailure, const char *drifted,
                                        StateValues &current, SettingsResult &failure) {
	std::string error;
	if (!Read(current, error, true)) {
		failure = Result(readFailure, std::move(error));
		return false;
	}
	if (!SettingsValuesEqual(current, expected)) {
		failure = Result(SettingsCode::Conflict, drifted);
		return false;
	}
	return true;
}

bool SettingsTransaction::WantsConfirmation(const StateValues &from, const StateValues &to) {
	// Starts as true and stays so if the host throws, so a doubtful change goes to the user
	// instead of being committed automatically. This is why the error text can be ignored.
	bool confirm = true;
	std::string ignored;
	HostCall(ignored, [&] {
		confirm = host.NeedsConfirmation(from, to);
		return true;
	});
	return confirm;
}

// Describes a commit of values already on the host: baseline is the session's state before the
// write, target the values now read, and patch what was written. Nothing of the session changes
// here, and made is filled only once an identity has been obtained.
bool SettingsTransaction::MakeAttempt(StateValues target, SettingsCompletion completion, SettingsAttempt &made,
                                      SettingsResult &refusal) {
	SettingsAttempt next;
	next.owner = owner;
	next.baseline = baseline;
	next.target = std::move(target);
	next.patch = writtenPatch;
	next.completion = completion;
	if (!NewRequestIdentity(next.id, refusal)) {
		return false;
	}
	made = std::move(next);
	return true;
}

void SettingsTransaction::Adopt(SettingsAttempt made, SettingsAttempt &out) {
	// The caller's copy first: should it fail to allocate, the session still holds the old request.
	out = made;
	attempt = std::move(made);
}

template <class Body>
SettingsResult SettingsTransaction::Coordinated(uint64_t caller, uint64_t request, Body &&body) {
	// The busy check comes first, then the owner, then the request identity, so each coordinated
	// step starts with attempt known to be the caller's current request.
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = AccessAttempt(caller, request);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		return body();
	});
}

// Freezes the drafts into a request without writing anything. The coordinator gets the old values,
// the target and the patch before the host is touched. Unchanged drafts still give a request, with
// an empty patch.
SettingsResult SettingsTransaction::PrepareApply(uint64_t caller, double now, SettingsAttempt &out,
                                                 SettingsCompletion completion) {
	return Guarded([&]() -> SettingsResult {
		SettingsResult access = Access(caller);
		if (access.code != SettingsCode::Ok) {
			return access;
		}
		if (state != SettingsTransactionState::Open || attempt.id != 0) {
			return Result(SettingsCode::Rejected, REQUEST_PENDING);
		}
		if (!AcceptTime(now)) {
			return Result(SettingsCode::Invalid, PREPARE_TIME);
		}
		StateValues current;
		SettingsResult failure;
		if (!ReadUnchanged(baseline, SettingsCode::ApplyFailed, APPLY_CONFLICT, current, failure)) {
			return failure;
		}
		std::string error;
		if (!Validate(drafts, error)) {
			return Result(SettingsCode::Invalid, std::move(error));
		}
		// An enum can carry any number of its underlying type, so the range is checked before the
		// value steers later steps.
		if (static_cast<uint32_t>(completion) > static_cast<uint32_t>(SettingsCompletion::Automatic)) {
			return Result(SettingsCode::Invalid, UNKNOWN_COMPLETION);
		}
		if (completion == SettingsCompletion::Automatic && WantsConfirmation(current, drafts)) {
			return Result(SettingsCode::Invalid, CONFIRMATION_REQUIRED);
		}
		SettingsAttempt made;
		made.owner = owner;
		// Must come before the next line, which moves current away.
		made.patch = Changes(current, drafts);
		made.baseline = std::move(current);
		made.target = drafts;
		made.completion = completion;
		SettingsResult refusal;
		if (!NewRequestIdentity(made.id, refusal)) {
			return refusal;
		}
		// Kept apart from the attempt, because a later restore replaces the attempt's patch with
		// baseline values, and CompleteRestore needs the user's own edits to bring them back.
		StateValues requested = made.patch;
		Adopt(std::move(made), out);
		requestedPatch = std::move(requested);
		state = SettingsTransactionState::Applying;
		phase = SettingsRequestPhase::ApplyPrepared;
		deadline = 0.0;
		// Taken only on success, unlike in Apply: a refused preparation leaves the clock where it
		// was.
		lastTime = now;
		return Result(SettingsCode::Ok);
	});
}

// Possible only while the host has not been written. The drafts stay, so the user can go on
// editing where they left off.
SettingsResult SettingsTransaction::CancelPreparedApply(uint64_t caller, uint64_t request) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::Applying, SettingsRequestPhase::ApplyPrepared)) {
			return Result(SettingsCode::Rejected, NOT_CANCELLABLE);
		}
		ClearAttempt();
		state = SettingsTransactionState::Open;
		return Result(SettingsCode::Ok);
	});
}

SettingsResult SettingsTransaction::ExecuteApply(uint64_t caller, uint64_t request) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::Applying, SettingsRequestPhase::ApplyPrepared)) {
			return Result(SettingsCode::Rejected, APPLY_EXECUTED_ONCE);
		}
		// Whatever happens from here on, the host may have been touched: only a restore moves on.
		phase = SettingsRequestPhase::ApplyExecuting;
		StateValues current;
		SettingsResult failure;
		// A failure from here until the patch is recorded leaves writtenPatch empty, as it was
		// when the request was prepared, so the restore that follows has nothing to write.
		if (!ReadUnchanged(attempt.baseline, SettingsCode::ApplyFailed, CHANGED_AFTER_PREPARE, current, failure)) {
			return failure;
		}
		std::string error;
		if (!Validate(attempt.target, error)) {
			return Result(SettingsCode::Invalid, std::move(error));
		}
		// The host's answer may have changed since the preparation, so an automatic request is
		// asked about again just before it writes.
		if (attempt.completion == SettingsCompletion::Automatic &&
		    WantsConfirmation(attempt.baseline, attempt.target)) {
			return Result(SettingsCode::ApplyFailed, POLICY_CHANGED);
		}
		StateValues patch = attempt.patch;
		StateValues target = attempt.target;
		// Recorded before the write, so that a partial write can still be taken back. Both copies
		// were made above, leaving only moves between the two members.
		writtenPatch = std::move(patch);
		applied = std::move(target);
		std::string writeError;
		bool wrote = true;
		if (!writtenPatch.empty()) {
			wrote = HostCall(writeError, [&] { return host.Write(writtenPatch, writeError); });
		}
		// The readback decides what a restore has to take back, even after a failed write.
		if (!Read(current, error, true)) {
			return Result(SettingsCode::ApplyFailed, Because(writeError, error));
		}
		// A write reported as failed fails the step even if the readback would match the target.
		if (!wrote) {
			return Result(SettingsCode::ApplyFailed, std::move(writeError));
		}
		if (!SettingsValuesEqual(current, attempt.target)) {
			return Result(SettingsCode::ApplyFailed, APPLY_READBACK);
		}
		phase = SettingsRequestPhase::ApplyExecuted;
		return Result(SettingsCode::Ok);
	});
}

// Starts the countdown only now, after the device work, so the time that work took does not
// shorten the user's time to answer. Nothing is written here.
SettingsResult SettingsTransaction::CompleteApply(uint64_t caller, uint64_t request, double now, double timeout) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		// The message also covers a request that has executed but was prepared as Automatic; that
		// kind continues with PrepareAutomaticCommit.
		if (!At(SettingsTransactionState::Applying, SettingsRequestPhase::ApplyExecuted) ||
		    attempt.completion != SettingsCompletion::DisplayConfirmed) {
			return Result(SettingsCode::Rejected, APPLY_NOT_EXECUTED);
		}
		if (!AcceptTime(now) || !AcceptTimeout(now, timeout)) {
			return Result(SettingsCode::Invalid, APPLY_TIME);
		}
		StateValues current;
		SettingsResult failure;
		if (!ReadUnchanged(attempt.target, SettingsCode::ApplyFailed, CHANGED_BEFORE_COMPLETION, current, failure)) {
			return failure;
		}
		state = SettingsTransactionState::AwaitingConfirmation;
		phase = SettingsRequestPhase::ConfirmationOpen;
		deadline = now + timeout;
		lastTime = now;
		return Result(SettingsCode::Ok);
	});
}

// Gives the commit an identity of its own, so the caller must go on with out.id and the old one is
// stale. State, deadline and writtenPatch stay as they are: until the commit completes the values
// can still be restored.
SettingsResult SettingsTransaction::PrepareCommit(StateValues current, SettingsCompletion completion,
                                                  SettingsRequestPhase next, double now, SettingsAttempt &out) {
	SettingsAttempt made;
	SettingsResult refusal;
	if (!MakeAttempt(std::move(current), completion, made, refusal)) {
		return refusal;
	}
	Adopt(std::move(made), out);
	phase = next;
	lastTime = now;
	return Result(SettingsCode::Ok);
}

SettingsResult SettingsTransaction::PrepareConfirm(uint64_t caller, uint64_t request, double now,
                                                   SettingsAttempt &out) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmationOpen)) {
			return Result(SettingsCode::Rejected, NO_CONFIRMATION_TO_PREPARE);
		}
		// The deadline itself already counts as expired, as in Tick: with a deadline of 115 a time
		// of 114.9 passes and 115 does not.
		if (!AcceptTime(now) || !(now < deadline)) {
			return Result(SettingsCode::Invalid, CONFIRMATION_EXPIRED);
		}
		StateValues current;
		SettingsResult failure;
		if (!ReadUnchanged(applied, SettingsCode::ApplyFailed, CHANGED_BEFORE_CONFIRMATION, current, failure)) {
			return failure;
		}
		return PrepareCommit(std::move(current), SettingsCompletion::DisplayConfirmed,
		                     SettingsRequestPhase::ConfirmPrepared, now, out);
	});
}

// Goes back to the open confirmation without extending its deadline. The attempt stays the one
// made by PrepareConfirm, so the next step must still name that identity.
SettingsResult SettingsTransaction::CancelPreparedConfirm(uint64_t caller, uint64_t request) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmPrepared)) {
			return Result(SettingsCode::Rejected, CONFIRMATION_NOT_PREPARED);
		}
		phase = SettingsRequestPhase::ConfirmationOpen;
		return Result(SettingsCode::Ok);
	});
}

// Has no time check: once prepared in time, a confirmation may complete after the deadline has
// passed.
SettingsResult SettingsTransaction::CompleteConfirm(uint64_t caller, uint64_t request) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmPrepared)) {
			return Result(SettingsCode::Rejected, CONFIRMATION_NOT_PREPARED);
		}
		return CompletePreparedCommit();
	});
}

SettingsResult SettingsTransaction::PrepareAutomaticCommit(uint64_t caller, uint64_t request, double now,
                                                           SettingsAttempt &out) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::Applying, SettingsRequestPhase::ApplyExecuted) ||
		    attempt.completion != SettingsCompletion::Automatic) {
			return Result(SettingsCode::Rejected, NO_AUTOMATIC_COMMIT);
		}
		if (!AcceptTime(now)) {
			return Result(SettingsCode::Invalid, AUTOMATIC_TIME);
		}
		StateValues current;
		SettingsResult failure;
		if (!ReadUnchanged(attempt.target, SettingsCode::ApplyFailed, CHANGED_BEFORE_AUTOMATIC, current, failure)) {
			return failure;
		}
		// Asked with the request's original baseline and target, so the answer covers the whole
		// change, not just what is left to do.
		if (WantsConfirmation(attempt.baseline, attempt.target)) {
			return Result(SettingsCode::Invalid, NOW_REQUIRES_CONFIRMATION);
		}
		return PrepareCommit(std::move(current), SettingsCompletion::Automatic, SettingsRequestPhase::CommitPrepared,
		                     now, out);
	});
}

// Makes a new commit request from what the host holds now. Only the written keys must still hold
// their values; other settings may have changed since, and the new target takes them in. Without
// this, such a change would make CompletePreparedCommit report a conflict each time.
SettingsResult SettingsTransaction::RenewAutomaticCommit(uint64_t caller, uint64_t request, double now,
                                                         SettingsAttempt &out) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::Applying, SettingsRequestPhase::CommitPrepared) ||
		    attempt.completion != SettingsCompletion::Automatic) {
			return Result(SettingsCode::Rejected, NO_COMMIT_TO_RENEW);
		}
		if (!AcceptTime(now)) {
			return Result(SettingsCode::Invalid, RETRY_TIME);
		}
		StateValues current;
		std::string error;
		if (!Read(current, error, true)) {
			return Result(SettingsCode::ApplyFailed, std::move(error));
		}
		for (const auto &[key, value] : writtenPatch) {
			if (!Holds(current, key, value)) {
				return Result(SettingsCode::Conflict, COMMITTED_CHANGED);
			}
		}
		return PrepareCommit(std::move(current), SettingsCompletion::Automatic, SettingsRequestPhase::CommitPrepared,
		                     now, out);
	});
}

SettingsResult SettingsTransaction::CompleteAutomaticCommit(uint64_t caller, uint64_t request) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::Applying, SettingsRequestPhase::CommitPrepared) ||
		    attempt.completion != SettingsCompletion::Automatic) {
			return Result(SettingsCode::Rejected, AUTOMATIC_NOT_PREPARED);
		}
		return CompletePreparedCommit();
	});
}

// The shared end of both commit kinds. Only here do the written values become the baseline, after
// which they can no longer be rolled back. On failure the prepared phase remains, so the caller
// can try again or turn to PrepareRestore.
SettingsResult SettingsTransaction::CompletePreparedCommit() {
	StateValues current;
	SettingsResult failure;
	if (!ReadUnchanged(attempt.target, SettingsCode::ApplyFailed, CHANGED_DURING_PERSISTENCE, current, failure)) {
		return failure;
	}
	StateValues newBaseline = current;
	baseline = std::move(newBaseline);
	drafts = std::move(current);
	writtenPatch.clear();
	state = SettingsTransactionState::Open;
	deadline = 0.0;
	ClearAttempt();
	return Result(SettingsCode::Ok);
}

// Allowed from any phase of a request except a restore that is prepared but not yet executed.
// After a failed ExecuteRestore it can therefore be called again, and plans afresh from the values
// the host then holds.
SettingsResult SettingsTransaction::PrepareRestore(uint64_t caller, uint64_t request, SettingsAttempt &out) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (phase == SettingsRequestPhase::RestorePrepared) {
			return Result(SettingsCode::Rejected, RESTORE_PENDING);
		}
		StateValues current;
		std::string error;
		if (!Read(current, error, true)) {
			return Result(SettingsCode::RestoreFailed, std::move(error));
		}
		SettingsAttempt made;
		made.target = current;
		// The report of outside changes is not used here: such keys are left out of the patch, and
		// ExecuteRestore finds them again in its readback.
		PlanRestore(baseline, writtenPatch, current, made.target, made.patch);
		if (!ValidSnapshot(made.target, &baseline, error)) {
			return Result(SettingsCode::RestoreFailed, std::move(error));
		}
		if (!made.patch.empty() &&
		    !HostCall(error, [&] { return host.ValidateRollback(baseline, current, made.target, error); })) {
			return Result(SettingsCode::RestoreFailed, std::move(error));
		}
		made.owner = owner;
		// Here the request's baseline is the state just before the restore, not the session's
		// baseline; ExecuteRestore compares the host with it. It is moved only now because the
		// host check above still reads current.
		made.baseline = std::move(current);
		made.completion = attempt.completion;
		SettingsResult refusal;
		if (!NewRequestIdentity(made.id, refusal)) {
			return refusal;
		}
		Adopt(std::move(made), out);
		state = SettingsTransactionState::Restoring;
		phase = SettingsRequestPhase::RestorePrepared;
		deadline = 0.0;
		return Result(SettingsCode::Ok);
	});
}

SettingsResult SettingsTransaction::ExecuteRestore(uint64_t caller, uint64_t request) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::Restoring, SettingsRequestPhase::RestorePrepared)) {
			return Result(SettingsCode::Rejected, RESTORE_EXECUTED_ONCE);
		}
		// Set before the first host call, so a restore that fails at any point cannot be executed
		// again under the same identity and needs a new PrepareRestore.
		phase = SettingsRequestPhase::RestoreExecuting;
		StateValues current;
		SettingsResult failure;
		if (!ReadUnchanged(attempt.baseline, SettingsCode::RestoreFailed, CHANGED_AFTER_RESTORE_PREPARED, current,
		                   failure)) {
			return failure;
		}
		std::string error;
		std::string writeError;
		if (!attempt.patch.empty()) {
			if (!HostCall(error, [&] { return host.ValidateRollback(baseline, current, attempt.target, error); })) {
				return Result(SettingsCode::RestoreFailed, std::move(error));
			}
			// A failed write may still have landed; the readback decides.
			HostCall(writeError, [&] { return host.Write(attempt.patch, writeError); });
		}
		if (!Read(current, error, true)) {
			return Result(SettingsCode::RestoreFailed, Because(writeError, error));
		}
		bool notBack = false;
		bool externallyChanged = false;
		for (const auto &[key, written] : writtenPatch) {
			const StateValue *before = Lookup(baseline, key);
			// Judged by the values alone: if the written keys are back at their baseline, an error
			// from the write does not fail the restore.
			if (before == nullptr || !Holds(current, key, *before)) {
				notBack = true;
				externallyChanged = externallyChanged || !Holds(current, key, written);
			}
		}
		// Comes first because a key changed elsewhere will not be restored by repeating the write,
		// while one still at its written value might be.
		if (externallyChanged) {
			return Result(SettingsCode::Conflict, RESTORE_EXTERNAL);
		}
		if (notBack) {
			return Result(SettingsCode::RestoreFailed,
			              writeError.empty() ? std::string(RESTORE_MISMATCH) : std::move(writeError));
		}
		// The loop above looks only at written keys; this catches a change to any other key while
		// the restore was running.
		if (!SettingsValuesEqual(current, attempt.target)) {
			return Result(SettingsCode::Conflict, CHANGED_DURING_RESTORE);
		}
		phase = SettingsRequestPhase::RestoreExecuted;
		return Result(SettingsCode::Ok);
	});
}

// Closes a request that was undone. The code and reason say why it was restored and become the
// recorded result, so a successful restore after a failed apply can still report that failure.
SettingsResult SettingsTransaction::CompleteRestore(uint64_t caller, uint64_t request, bool keepDrafts,
                                                    SettingsCode code, const std::string &reason) {
	return Coordinated(caller, request, [&]() -> SettingsResult {
		if (!At(SettingsTransactionState::Restoring, SettingsRequestPhase::RestoreExecuted)) {
			return Result(SettingsCode::Rejected, RESTORE_NOT_EXECUTED);
		}
		StateValues current;
		std::string error;
		if (!Read(current, error, true)) {
			return Result(SettingsCode::RestoreFailed, Because(reason, error));
		}
		if (!SettingsValuesEqual(current, attempt.target)) {
			return Result(SettingsCode::Conflict, Because(reason, CHANGED_BEFORE_RESTORED));
		}
		// Without keepDrafts the page shows the restored values. With it, the edits saved by
		// PrepareApply are laid over them.
		StateValues newDrafts = current;
		if (keepDrafts) {
			// The user's edits of the restored request come back for another try.
			for (const auto &[key, value] : requestedPatch) {
				newDrafts.insert_or_assign(key, value);
			}
		}
		// On failure nothing has changed yet and the phase still allows this step, so the caller
		// can complete with keepDrafts false and give up the edits.
		if (!ValidSnapshot(newDrafts, &baseline, error)) {
			return Result(SettingsCode::RestoreFailed, Because(reason, error));
		}
		// Copied before the session changes, so the caller's reason may be anything it holds.
		std::string message = reason;
		StateValues newBaseline = current;
		baseline = std::move(newBaseline);
		drafts = std::move(newDrafts);
		applied = std::move(current);
		writtenPatch.clear();
		state = SettingsTransactionState::Open;
		deadline = 0.0;
		ClearAttempt();
		return Result(code, std::move(message));
	});
}

// Returns the old counter so a test can put it back. After setting UINT64_MAX the next request
// finds no identity left and is refused; a lower value than before makes identities repeat.
uint64_t SetSettingsRequestCounterForTest(uint64_t value) {
	return lastRequest.exchange(value);
}

} // namespace velmor::ui
