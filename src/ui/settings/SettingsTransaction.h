#pragma once

// The one session through which a settings page changes the settings a host keeps: it knows what it
// started from, what the user edited and what it wrote, so that a refused or interrupted change can
// always be taken back. One owner at a time; host failures and exceptions become results; a call
// that arrives while another operation runs (from a host callback or an edit generator) is refused.
// Main thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "ui/retained/state/State.h"

namespace velmor::ui {

enum class SettingsCode : uint32_t {
	Ok = 0,
	Rejected = 1,      // state, phase or ownership forbids the call, or another operation runs
	NoSession = 2,     // no session is open
	Invalid = 3,       // bad owner, request, time or values; exhausted identities
	Conflict = 4,      // the host's values changed outside the session or the request
	ApplyFailed = 5,   // the host failed while applying, confirming or committing
	RestoreFailed = 6, // the host failed, or its readback did not match, while restoring
};

struct SettingsResult {
	SettingsCode code = SettingsCode::Ok;
	std::string message; // empty on success unless the caller gave a reason
};

enum class SettingsCompletion : uint32_t {
	DisplayConfirmed = 0, // the user must confirm the applied settings within a window
	Automatic = 1,        // committed without a confirmation
};

// One coordinated request as the display coordinator persists it.
struct SettingsAttempt {
	uint64_t owner = 0;
	uint64_t id = 0; // 0: no attempt
	StateValues baseline; // the host's complete values when the request was made
	StateValues target;   // the complete values the host holds once the request has executed
	StateValues patch;    // what the request writes
	SettingsCompletion completion = SettingsCompletion::DisplayConfirmed;
};

// What keeps the settings. Read returns the complete catalog with the same keys and kinds each
// time; Write touches only the keys it is given; a false return leaves an error text when it has
// one. Any call may throw.
class SettingsHost {
public:
	virtual ~SettingsHost() = default;
	virtual bool Read(StateValues &values, std::string &error) = 0;
	virtual bool Defaults(StateValues &values, std::string &error) = 0;
	// May candidate, a complete map, be applied over baseline.
	virtual bool Validate(const StateValues &baseline, const StateValues &candidate, std::string &error) = 0;
	// Is draft acceptable as an edit.
	virtual bool ValidateDraft(const StateValues &baseline, const StateValues &draft, std::string &error) {
		return Validate(baseline, draft, error);
	}
	// May the host be taken from current back to target.
	virtual bool ValidateRollback(const StateValues & /*baseline*/, const StateValues &current,
	                              const StateValues &target, std::string &error) {
		return Validate(current, target, error);
	}
	virtual bool Write(const StateValues &values, std::string &error) = 0;
	virtual bool NeedsConfirmation(const StateValues &baseline, const StateValues &target) = 0;
};

enum class SettingsTransactionState : uint32_t {
	Closed = 0,               // no owner
	Open = 1,                 // editing; nothing written, no attempt
	AwaitingConfirmation = 2, // written settings wait for the user until the deadline
	RecoveryRequired = 3,     // a rollback failed; the host may hold written values
	Applying = 4,             // a coordinated apply is under way
	Restoring = 5,            // a coordinated restore is under way
};

// Where a coordinated request stands; meaningful while an attempt exists.
enum class SettingsRequestPhase : uint32_t {
	None = 0,
	ApplyPrepared = 1,
	ApplyExecuting = 2,
	ApplyExecuted = 3,
	ConfirmationOpen = 4,
	ConfirmPrepared = 5,
	CommitPrepared = 6,
	RestorePrepared = 7,
	RestoreExecuting = 8,
	RestoreExecuted = 9,
};

// Fills edit with the values to set; false with error when it cannot. It may throw.
using SettingsEditGenerator = std::function<bool(StateValues &edit, std::string &error)>;

class SettingsTransaction {
public:
	// host is referenced, never owned.
	explicit SettingsTransaction(SettingsHost &host);
	SettingsTransaction(const SettingsTransaction &) = delete;
	SettingsTransaction &operator=(const SettingsTransaction &) = delete;

	// Opens the session for owner, reading the host's values; the same owner again reads nothing.
	SettingsResult Begin(uint64_t owner);
	// Takes up values the host changed outside the session while nothing is edited; never recorded.
	SettingsResult Refresh(uint64_t owner);
	// Merges edit into the drafts once the host accepts the result.
	SettingsResult Edit(uint64_t owner, const StateValues &edit);
	// As Edit, with the edit computed by generator; a call into the session during it spoils it.
	SettingsResult EditGenerated(uint64_t owner, const SettingsEditGenerator &generator);
	// Replaces every draft by the host's default; writes nothing.
	SettingsResult Defaults(uint64_t owner);

	// Writes the drafts, provided the host still holds the baseline, and reads them back. When the
	// host wants the change confirmed it stays written until now + timeout; otherwise it is
	// committed at once. A failed write or readback is rolled back with the drafts kept.
	SettingsResult Apply(uint64_t owner, double now, double timeout);
	// Commits settings awaiting confirmation, or rolls them back when the host's values moved. The
	// deadline is not looked at: until Tick sees it pass a confirmation still counts.
	SettingsResult Confirm(uint64_t owner);
	// Resets the drafts to the baseline, or rolls back what is written.
	SettingsResult Revert(uint64_t owner);
	// Closes an unwritten session; rolls back a written one, which then stays open.
	SettingsResult Cancel(uint64_t owner);
	// Rolls back what is written and closes; a failed rollback keeps the session open.
	SettingsResult Abandon(uint64_t owner);
	// Rolls back settings whose confirmation window has ended; otherwise reports the last result.
	SettingsResult Tick(double now);
	// The coordinated requests of the display coordinator, which does its device work between the
	// steps. Each step names the request identity the previous step handed out; a step that starts
	// a new stage hands out a fresh one in attempt (set only on success), and the old one goes
	// stale. A step that finds the host's values moved refuses and changes nothing (an execution
	// stays executing), so the coordinator can restore.
	//
	// Freezes the drafts as the target of a new request; completion Automatic is refused when the
	// host wants the change confirmed.
	SettingsResult PrepareApply(uint64_t owner, double now, SettingsAttempt &attempt, SettingsCompletion completion);
	// Withdraws a prepared request that has written nothing; the drafts stay.
	SettingsResult CancelPreparedApply(uint64_t owner, uint64_t request);
	// Writes the prepared patch once and checks that the host then holds the frozen target.
	SettingsResult ExecuteApply(uint64_t owner, uint64_t request);
	// Opens the confirmation window of an executed display-confirmed request until now + timeout.
	SettingsResult CompleteApply(uint64_t owner, uint64_t request, double now, double timeout);
	// Prepares the commit of a confirmed change before the deadline, under a new identity.
	SettingsResult PrepareConfirm(uint64_t owner, uint64_t request, double now, SettingsAttempt &attempt);
	// Prepares the commit of an executed automatic request, under a new identity.
	SettingsResult PrepareAutomaticCommit(uint64_t owner, uint64_t request, double now, SettingsAttempt &attempt);
	// A new identity for a prepared automatic commit whose save is retried, while every written
	// setting still holds what was written.
	SettingsResult RenewAutomaticCommit(uint64_t owner, uint64_t request, double now, SettingsAttempt &attempt);
	// Back to the open confirmation window; the prepared identity stays current.
	SettingsResult CancelPreparedConfirm(uint64_t owner, uint64_t request);
	// Commit the prepared confirmation or automatic commit: the session opens on the host's values.
	SettingsResult CompleteConfirm(uint64_t owner, uint64_t request);
	SettingsResult CompleteAutomaticCommit(uint64_t owner, uint64_t request);
	// Freezes, under a new identity, the write that takes back the written settings still holding
	// what was written; a setting someone else changed is never written over.
	SettingsResult PrepareRestore(uint64_t owner, uint64_t request, SettingsAttempt &attempt);
	// Writes the prepared restore once and checks that every written setting came back.
	SettingsResult ExecuteRestore(uint64_t owner, uint64_t request);
	// Reopens the session on the restored values (with the user's requested edits as drafts when
	// keepDrafts) and records the caller's code and reason.
	SettingsResult CompleteRestore(uint64_t owner, uint64_t request, bool keepDrafts, SettingsCode code,
	                               const std::string &reason);

	// What the settings pages publish and the display coordinator waits on; only the session writes
	// them.
	uint64_t Owner() const { return owner; }
	SettingsTransactionState State() const { return state; }
	const StateValues &Baseline() const { return baseline; }
	const StateValues &Drafts() const { return drafts; }
	double Deadline() const { return deadline; }

private:
	friend struct SettingsTransactionTestAccess;
	class BusyScope;

	SettingsResult RejectReentry();
	// Runs body as one operation: refused while another runs, busy until it returns or throws.
	template <class Body> SettingsResult Guarded(Body &&body);
	// Nonzero owner, an open session, and that owner's; failures are recorded.
	SettingsResult Access(uint64_t caller);
	// Access, and the session open for editing.
	SettingsResult EditAccess(uint64_t caller);
	// Access, and no coordinated request in progress, which only the display coordinator may end.
	SettingsResult DirectAccess(uint64_t caller, const char *coordinatorRefusal);
	SettingsResult AccessAttempt(uint64_t caller, uint64_t request);
	// Records code and message (cut to its limit) as the last result and returns them.
	SettingsResult Result(SettingsCode code, std::string message = {});
	// The host's values, checked against the baseline's keys and kinds when checkCatalog is set;
	// values is left alone on failure.
	bool Read(StateValues &values, std::string &error, bool checkCatalog);
	bool Validate(const StateValues &values, std::string &error);
	bool ValidateDraft(const StateValues &values, std::string &error);
	bool MergeEdit(const StateValues &edit, StateValues &merged, std::string &error);
	// Writes the baseline back over the written keys that still hold what was written; a key
	// someone else changed is left alone and keeps the session in recovery. On success the session
	// is open on the host's values (with the user's edits of the written keys when keepDrafts) and
	// records code and reason.
	SettingsResult Rollback(bool keepDrafts, SettingsCode code, const std::string &reason = {});
	// Ends a rollback that could not finish: the host may still hold written values, so the session
	// requires recovery.
	SettingsResult RecoveryFailed(SettingsCode code, std::string message);
	SettingsResult LastResult() const { return {lastCode, lastMessage}; }
	// A fresh request identity, or false with the exhaustion recorded.
	bool NewRequestIdentity(uint64_t &id, SettingsResult &refusal);
	// A finite, non-negative time not before the last accepted one.
	bool AcceptTime(double now) const;
	static bool AcceptTimeout(double now, double timeout);
	bool At(SettingsTransactionState expectedState, SettingsRequestPhase expectedPhase) const {
		return state == expectedState && phase == expectedPhase;
	}
	// The host's values into current while they still equal expected; otherwise false with the
	// failure recorded: readFailure with the host's text, or Conflict with drifted.
	bool ReadUnchanged(const StateValues &expected, SettingsCode readFailure, const char *drifted,
	                   StateValues &current, SettingsResult &failure);
	// The host's NeedsConfirmation; an exception counts as a yes, so an unsure host gets its
	// confirmation.
	bool WantsConfirmation(const StateValues &from, const StateValues &to);
	// A request of the session's owner over its baseline and writtenPatch, with target and a fresh
	// identity; false with the exhaustion recorded.
	bool MakeAttempt(StateValues target, SettingsCompletion completion, SettingsAttempt &made,
	                 SettingsResult &refusal);
	// made becomes the current request, with a copy for the caller.
	void Adopt(SettingsAttempt made, SettingsAttempt &out);
	// The commit steps: a new identity over the values just read, in phase next.
	SettingsResult PrepareCommit(StateValues current, SettingsCompletion completion, SettingsRequestPhase next,
	                             double now, SettingsAttempt &out);
	SettingsResult CompletePreparedCommit();
	// Runs body for the current request only.
	template <class Body> SettingsResult Coordinated(uint64_t caller, uint64_t request, Body &&body);
	void ClearAttempt();
	void Close();

	SettingsHost &host;
	uint64_t owner = 0;
	SettingsTransactionState state = SettingsTransactionState::Closed;
	StateValues baseline; // also the catalog reference: keys and kinds
	StateValues drafts;
	StateValues applied;      // what the host should hold after the last write
	StateValues writtenPatch; // written and not committed: exactly what a rollback undoes
	double deadline = 0.0;    // end of the confirmation window; 0 = none
	double lastTime = -1.0;   // latest accepted time; -1 = none
	bool busy = false;
	bool *reentryWitness = nullptr; // set only while an edit generator runs
	SettingsAttempt attempt;
	StateValues requestedPatch; // the user's changes frozen by the last coordinated apply
	SettingsRequestPhase phase = SettingsRequestPhase::None;
	SettingsCode lastCode = SettingsCode::Ok;
	std::string lastMessage;
};

// Test hook: sets the process-wide request counter and returns what it held.
uint64_t SetSettingsRequestCounterForTest(uint64_t value);

} // namespace velmor::ui
