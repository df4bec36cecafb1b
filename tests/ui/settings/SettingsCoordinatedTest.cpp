/*
 * Walks a settings transaction through the request steps a display coordinator drives, against a
 * host whose reads, writes and policy answers are scripted. An apply is prepared, executed and
 * then finished either through a confirmation window or through an automatic commit, and a restore
 * runs as its own prepare, execute and complete sequence. The identity in the caller's attempt
 * links the steps: a successful prepare or renew step hands out a new one, and the next step must
 * name it. Scenarios use Coordinator to reach a given stage, misuse or disturb one step, and
 * return that step's result for the table to judge. Further checks look at the stage, the stored
 * attempt and the host's values, because a refusal must also leave the right state behind.
 */
#include "ui/settings/SettingsTransaction.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScriptedSettingsHost.h"
#include "support/SettingsCaseTable.h"

namespace settings_coordinated_test {

using velmor::ui::HostOutcome;
using velmor::ui::SettingsAttempt;
using velmor::ui::SettingsCode;
using velmor::ui::SettingsCompletion;
using velmor::ui::SettingsRequestPhase;
using velmor::ui::SettingsResult;
using velmor::ui::SettingsTransactionState;
using velmor::ui::StateValues;
using velmor::ui::WriteLands;
using settings_cases::Case;
using settings_cases::Catalog;
using settings_cases::ExpectLast;
using settings_cases::RunCases;
using settings_cases::Session;
using Access = velmor::ui::SettingsTransactionTestAccess;

// The completion picks the path after ExecuteApply. DISPLAY goes on through CompleteApply and the
// confirm steps, AUTOMATIC through PrepareAutomaticCommit and CompleteAutomaticCommit, and either
// path rejects a request made for the other.
constexpr SettingsCompletion DISPLAY = SettingsCompletion::DisplayConfirmed;
constexpr SettingsCompletion AUTOMATIC = SettingsCompletion::Automatic;
// Expected for an identity that was cancelled, one replaced by a later preparation, and identity
// 0.
const char STALE[] = "The settings request is stale or invalid";
const char EXTERNAL[] = "An externally changed setting cannot be restored safely";

// What the caller's attempt holds until a step hands out a new one.
constexpr uint64_t UNTOUCHED = 424242;

// Works on its own copy of values, so the snapshot passed in stays usable. With(Catalog(), EDIT)
// turns r_mode from 3 to 4 and r_fullscreen from true to false and keeps the other settings.
StateValues With(StateValues values, const StateValues &changes) {
	for (const auto &[key, value] : changes) {
		// Plain insert would keep the old value of a key that is already present, and the changes
		// would be lost.
		values.insert_or_assign(key, value);
	}
	return values;
}

// Both values differ from the catalog's 3 and true, so both keys end up in the patch.
// image_quality is left out on purpose of the scenarios: they use it as the setting this session
// never wrote.
const StateValues EDIT = {{"r_mode", 4.0}, {"r_fullscreen", false}};

// A session as the display coordinator drives it: the attempt it holds, and each step expected to
// succeed.
struct Coordinator {
	// First member, because scenarios build the struct as {s, {}}. It is a reference, so the
	// session has to outlive the coordinator.
	Session &s;
	// Both input and output: its id names the request for the next step, and the prepare steps
	// overwrite it with the attempt they issue.
	SettingsAttempt attempt;

	// ASSERT_EQ returns from the enclosing void function only, so a failure here ends Must and not
	// the scenario. The failure is still recorded, and the following steps run on whatever stage
	// was reached.
	void Must(const SettingsResult &result) { ASSERT_EQ(result.code, SettingsCode::Ok) << result.message; }
	// Opened, r_mode 4 and r_fullscreen false edited, prepared at time 10.
	void Prepared(SettingsCompletion completion) {
		s.Open();
		Must(s.transaction.Edit(1, EDIT));
		// The policy answer has to fit the completion, since an AUTOMATIC request is refused while
		// the host wants a confirmation. DISPLAY is accepted with either answer.
		s.host.needsConfirmation = completion == DISPLAY;
		// Time 10 becomes the transaction's last time, and later steps that take a time may repeat
		// it but not go below it.
		Must(s.transaction.PrepareApply(1, 10.0, attempt, completion));
	}
	void Executed(SettingsCompletion completion) {
		Prepared(completion);
		Must(s.transaction.ExecuteApply(1, attempt.id));
	}
	// Confirmation window open until 25.
	void Completed() {
		Executed(DISPLAY);
		// Completing at 10 with a timeout of 15 puts the deadline at 10 + 15 = 25. Time 10 equals
		// the preparation time, which is allowed.
		Must(s.transaction.CompleteApply(1, attempt.id, 10.0, 15.0));
	}
	void ConfirmPrepared() {
		Completed();
		// Time 11 lies inside the window that ends at 25. On success attempt holds a new identity,
		// and the one from PrepareApply no longer works.
		Must(s.transaction.PrepareConfirm(1, attempt.id, 11.0, attempt));
	}
	void CommitPrepared() {
		Executed(AUTOMATIC);
		Must(s.transaction.PrepareAutomaticCommit(1, attempt.id, 11.0, attempt));
	}
	// Takes no time, so a restore can be prepared at any moment without touching the last recorded
	// time. The current identity goes in and the restore's identity comes out.
	void RestorePrepared() { Must(s.transaction.PrepareRestore(1, attempt.id, attempt)); }
	void RestoreExecuted() {
		RestorePrepared();
		Must(s.transaction.ExecuteRestore(1, attempt.id));
	}
};

// The state alone is too coarse to tell where a request stands: Applying covers a prepared, an
// executing and an executed apply as well as a prepared commit. The phase decides which step is
// accepted next, so both are checked together.
void ExpectStage(Session &s, SettingsTransactionState state, SettingsRequestPhase phase) {
	EXPECT_EQ(s.transaction.State(), state);
	EXPECT_EQ(Access::Phase(s.transaction), phase);
}

// Open on the host's values with nothing written or requested.
void ExpectCommitted(Session &s) {
	ExpectStage(s, SettingsTransactionState::Open, SettingsRequestPhase::None);
	// Identity 0 marks that no request is pending.
	EXPECT_EQ(Access::Attempt(s.transaction).id, 0u);
	EXPECT_TRUE(Access::Attempt(s.transaction).target.empty());
	EXPECT_TRUE(Access::RequestedPatch(s.transaction).empty());
	EXPECT_TRUE(Access::WrittenPatch(s.transaction).empty());
	// Compared with the host's present values and not with the catalog, so the same check serves
	// after a commit, where the edit stays, and after a restore that drops the drafts, where the
	// catalog is back.
	EXPECT_EQ(s.transaction.Baseline(), s.host.values);
	EXPECT_EQ(s.transaction.Drafts(), s.host.values);
	EXPECT_EQ(s.transaction.Deadline(), 0.0);
}

// A caller's attempt that the refused step left alone.
SettingsAttempt Untouched() {
	SettingsAttempt attempt;
	attempt.id = UNTOUCHED;
	return attempt;
}

// Runs step with the counter at its end, so the step finds every identity handed out.
template <class Step> SettingsResult Exhausted(Step &&step) {
	// The setter's return value is kept as the earlier counter and put back after the step.
	// Without that, later preparations would find the identities exhausted too. The counter is not
	// tied to one transaction, which is why the scenarios compare identities with each other and
	// never with fixed numbers.
	const uint64_t saved = velmor::ui::SetSettingsRequestCounterForTest(UINT64_MAX);
	const SettingsResult result = step();
	velmor::ui::SetSettingsRequestCounterForTest(saved);
	return result;
}

// Covers the way forward from PrepareApply to a commit on both completion paths, together with the
// refusals at each step. Each row gives a title, the steps whose last result is judged, the
// expected code and message, and in many rows a check of the session left behind.
TEST(SettingsCoordinated, ApplyConfirmAndCommit) {
	const double nan = std::nan("");
	const double inf = std::numeric_limits<double>::infinity();
	std::vector<Case> cases = {
	    {"PrepareApply freezes the drafts as the request",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     // Must has already consumed the result of the step, so the row hands the
		     // transaction's last recorded result to the table.
		     return s.Last();
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     const SettingsAttempt &a = Access::Attempt(s.transaction);
		     EXPECT_GT(a.id, 0u);
		     EXPECT_EQ(a.owner, 1u);
		     // The attempt carries complete snapshots for baseline and target, while patch holds
		     // only the keys that differ between them.
		     EXPECT_EQ(a.baseline, Catalog());
		     EXPECT_EQ(a.target, With(Catalog(), EDIT));
		     EXPECT_EQ(a.patch, EDIT);
		     EXPECT_EQ(Access::RequestedPatch(s.transaction), EDIT);
		     ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::ApplyPrepared);
		     EXPECT_EQ(Access::LastTime(s.transaction), 10.0);
		     // Preparing only freezes the request; the host is not written until ExecuteApply.
		     EXPECT_EQ(s.host.writes, 0);
		     // Only the coordinator may end it now.
		     EXPECT_EQ(s.transaction.Edit(1, {{"r_mode", 1.0}}).code, SettingsCode::Rejected);
		     EXPECT_EQ(s.transaction.Cancel(1).message, "The display coordinator must finish or restore this request");
	     }},
	    {"drafts equal to the host give an empty patch that executes without a write",
	     [](Session &s) {
		     s.Open();
		     SettingsAttempt a;
		     const SettingsResult prepared = s.transaction.PrepareApply(1, 0.0, a, DISPLAY);
		     EXPECT_EQ(prepared.code, SettingsCode::Ok);
		     EXPECT_TRUE(a.patch.empty());
		     EXPECT_EQ(a.target, Catalog());
		     // An empty patch skips the write but still advances to ApplyExecuted, so the
		     // coordinator can follow the same steps whether or not anything changed.
		     return s.transaction.ExecuteApply(1, a.id);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     EXPECT_EQ(s.host.writes, 0);
		     ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::ApplyExecuted);
	     }},
	    {"completion 2",
	     [](Session &s) {
		     s.Open();
		     SettingsAttempt a = Untouched();
		     // The cast makes a completion outside the known policies. It has to be refused before
		     // a request is created, so the caller's attempt keeps its sentinel and the session
		     // stays open.
		     const SettingsResult result = s.transaction.PrepareApply(1, 0.0, a, static_cast<SettingsCompletion>(2));
		     EXPECT_EQ(a.id, UNTOUCHED);
		     return result;
	     },
	     SettingsCode::Invalid, "Unknown settings completion policy",
	     [](Session &s) { ExpectStage(s, SettingsTransactionState::Open, SettingsRequestPhase::None); }},
	    {"Automatic when the host wants a confirmation",
	     [](Session &s) {
		     s.Open();
		     s.transaction.Edit(1, EDIT);
		     s.host.needsConfirmation = true;
		     SettingsAttempt a;
		     return s.transaction.PrepareApply(1, 0.0, a, AUTOMATIC);
	     },
	     SettingsCode::Invalid, "This settings change requires user confirmation",
	     [](Session &s) { EXPECT_EQ(Access::Attempt(s.transaction).id, 0u); }},
	    {"Automatic when the host's policy throws",
	     [](Session &s) {
		     s.Open();
		     s.transaction.Edit(1, EDIT);
		     // When the policy query throws, the answer counts as "confirmation needed". An
		     // automatic request is therefore refused, with the same message as when the host
		     // plainly asks for a confirmation.
		     s.host.confirm.outcome = HostOutcome::ThrowStd;
		     SettingsAttempt a;
		     return s.transaction.PrepareApply(1, 0.0, a, AUTOMATIC);
	     },
	     SettingsCode::Invalid, "This settings change requires user confirmation"},
	    {"a second PrepareApply",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     SettingsAttempt a = Untouched();
		     // The pending request blocks a new one even though the time and the completion are
		     // valid, and the caller's attempt is not overwritten by the refusal.
		     const SettingsResult result = s.transaction.PrepareApply(1, 11.0, a, DISPLAY);
		     EXPECT_EQ(a.id, UNTOUCHED);
		     return result;
	     },
	     SettingsCode::Rejected, "A settings request is already pending"},
	    {"PrepareApply at a time before the last",
	     [](Session &s) {
		     s.Open();
		     Access::SetLastTime(s.transaction, 20.0);
		     SettingsAttempt a;
		     return s.transaction.PrepareApply(1, 19.0, a, DISPLAY);
	     },
	     SettingsCode::Invalid, "Settings preparation time is invalid or moved backwards",
	     [](Session &s) { EXPECT_EQ(s.host.reads, 1); }},
	    {"PrepareApply at NaN",
	     [nan](Session &s) {
		     s.Open();
		     SettingsAttempt a;
		     // NaN compares false with every number, so a test for "earlier than the last time"
		     // alone would let it through.
		     return s.transaction.PrepareApply(1, nan, a, DISPLAY);
	     },
	     SettingsCode::Invalid, "Settings preparation time is invalid or moved backwards"},
	    {"PrepareApply after someone else changed a setting",
	     [](Session &s) {
		     s.Open();
		     // This setting is not among the drafts, yet it still causes a conflict: preparation
		     // compares the host's whole snapshot with the baseline, not just the keys about to be
		     // written.
		     s.host.values["image_quality"] = std::string("low");
		     SettingsAttempt a;
		     return s.transaction.PrepareApply(1, 0.0, a, DISPLAY);
	     },
	     SettingsCode::Conflict, "Settings changed outside this session; reopen before applying"},
	    {"PrepareApply with identities exhausted",
	     [](Session &s) {
		     s.Open();
		     s.transaction.Edit(1, EDIT);
		     SettingsAttempt a = Untouched();
		     const SettingsResult result = Exhausted([&] { return s.transaction.PrepareApply(1, 5.0, a, DISPLAY); });
		     EXPECT_EQ(a.id, UNTOUCHED);
		     return result;
	     },
	     SettingsCode::Invalid, "Settings request identities are exhausted",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::Open, SettingsRequestPhase::None);
		     EXPECT_TRUE(Access::RequestedPatch(s.transaction).empty());
		     // The refused preparation at time 5 leaves the last time at the -1 of a freshly
		     // opened session. That starting value also lets other scenarios prepare at time 0.
		     EXPECT_EQ(Access::LastTime(s.transaction), -1.0);
	     }},
	    {"CancelPreparedApply reopens with the drafts and makes the identity stale",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     // Cancelling clears the stored attempt but not the drafts, so the user's edits
		     // survive while the old identity can no longer start a write.
		     c.Must(s.transaction.CancelPreparedApply(1, c.attempt.id));
		     EXPECT_EQ(s.transaction.Drafts(), With(Catalog(), EDIT));
		     ExpectStage(s, SettingsTransactionState::Open, SettingsRequestPhase::None);
		     return s.transaction.ExecuteApply(1, c.attempt.id);
	     },
	     SettingsCode::Invalid, STALE, [](Session &s) { EXPECT_EQ(s.host.writes, 0); }},
	    {"CancelPreparedApply once executed",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     // Once the host has been written, a plain cancel would leave the new values in place;
		     // from here going back takes the restore steps.
		     return s.transaction.CancelPreparedApply(1, c.attempt.id);
	     },
	     SettingsCode::Rejected, "Only a queued, unexecuted apply can be cancelled"},
	    {"ExecuteApply writes the patch and reads back the target",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     return s.Last();
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     // Fatal on purpose, because the next line indexes the first log entry.
		     ASSERT_EQ(s.host.writeLog.size(), 1u);
		     EXPECT_EQ(s.host.writeLog[0].patch, EDIT);
		     EXPECT_EQ(s.host.values, With(Catalog(), EDIT));
		     EXPECT_EQ(Access::WrittenPatch(s.transaction), EDIT);
		     EXPECT_EQ(Access::Applied(s.transaction), With(Catalog(), EDIT));
		     // Applied values and baseline differ from here until the commit. The baseline keeps
		     // the old values because a restore needs them as its target.
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
	     }},
	    {"a second ExecuteApply",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     return s.transaction.ExecuteApply(1, c.attempt.id);
	     },
	     SettingsCode::Rejected, "This settings apply cannot execute again",
	     [](Session &s) { EXPECT_EQ(s.host.writes, 1); }},
	    {"ExecuteApply after someone else changed a setting stays executing",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     s.host.values["image_quality"] = std::string("low");
		     // The phase moves to ApplyExecuting and stays there after a conflict, so the same
		     // identity cannot try the write twice. The request is still pending and can be ended
		     // by preparing a restore.
		     const SettingsResult result = s.transaction.ExecuteApply(1, c.attempt.id);
		     ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::ApplyExecuting);
		     EXPECT_EQ(s.transaction.ExecuteApply(1, c.attempt.id).message, "This settings apply cannot execute again");
		     return result;
	     },
	     SettingsCode::Conflict, "Settings changed after apply was prepared",
	     [](Session &s) {
		     EXPECT_EQ(s.host.writes, 0);
		     EXPECT_TRUE(Access::WrittenPatch(s.transaction).empty());
	     }},
	    {"ExecuteApply whose write fails",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     // The host reports a failure although one key was written, so the message alone does
		     // not tell what the host now holds.
		     s.host.write = {HostOutcome::Fail, "mode refused", {}, WriteLands::First};
		     return s.transaction.ExecuteApply(1, c.attempt.id);
	     },
	     SettingsCode::ApplyFailed, "mode refused",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::ApplyExecuting);
		     // The whole patch counts as written even though only its first key landed. A later
		     // restore uses this record to decide which keys it may have to put back.
		     EXPECT_EQ(Access::WrittenPatch(s.transaction), EDIT);
		     // Open, PrepareApply and the check before the write take one read each, and the
		     // readback after the failed write is the fourth.
		     EXPECT_EQ(s.host.reads, 4); // the readback still runs
	     }},
	    {"ExecuteApply whose write and readback fail",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     s.host.write = {HostOutcome::ThrowStd, "device lost", {}, WriteLands::None};
		     // The queue serves the reads in order: the empty entry lets the comparison before the
		     // write succeed, and the second entry fails the readback. Both reasons are reported,
		     // the write's first, joined by "; ".
		     s.host.readNext = {{}, {HostOutcome::Fail, "gone", {}, WriteLands::All}};
		     return s.transaction.ExecuteApply(1, c.attempt.id);
	     },
	     SettingsCode::ApplyFailed, "Settings host exception: device lost; gone"},
	    {"ExecuteApply whose write did not land",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     // The host claims success here, so only the readback can reveal that nothing changed.
		     s.host.write.lands = WriteLands::None;
		     return s.transaction.ExecuteApply(1, c.attempt.id);
	     },
	     SettingsCode::ApplyFailed, "Settings apply readback did not match the frozen target"},
	    {"ExecuteApply of an automatic request the host now wants confirmed",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(AUTOMATIC);
		     // The policy is asked again at execution, because the answer may have changed since
		     // the request was prepared. The request stops before the write.
		     s.host.needsConfirmation = true;
		     return s.transaction.ExecuteApply(1, c.attempt.id);
	     },
	     SettingsCode::ApplyFailed, "Settings confirmation policy changed before execution",
	     [](Session &s) { EXPECT_EQ(s.host.writes, 0); }},
	    {"CompleteApply on an automatic request",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(AUTOMATIC);
		     // The apply did execute; it is the AUTOMATIC completion that closes this step, as the
		     // same call after a DISPLAY apply succeeds in Completed().
		     return s.transaction.CompleteApply(1, c.attempt.id, 10.0, 15.0);
	     },
	     SettingsCode::Rejected, "The settings apply has not executed successfully"},
	    {"CompleteApply with an infinite timeout",
	     [inf](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     // Start time 10 is valid here, so the refusal comes from the timeout: 10 plus
		     // infinity would give a deadline that never arrives.
		     return s.transaction.CompleteApply(1, c.attempt.id, 10.0, inf);
	     },
	     SettingsCode::Invalid, "Settings confirmation time is invalid or moved backwards"},
	    {"CompleteApply after someone else changed a setting",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     s.host.values["image_quality"] = std::string("low");
		     return s.transaction.CompleteApply(1, c.attempt.id, 10.0, 15.0);
	     },
	     SettingsCode::Conflict, "Settings changed before device completion",
	     [](Session &s) { ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::ApplyExecuted); }},
	    {"CompleteApply opens the window under the same identity",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Completed();
		     // CompleteApply hands out no new attempt, so the identity from PrepareApply stays
		     // valid until PrepareConfirm replaces it.
		     EXPECT_EQ(Access::Attempt(s.transaction).id, c.attempt.id);
		     return s.Last();
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmationOpen);
		     EXPECT_EQ(s.transaction.Deadline(), 25.0);
		     // The coordinator keeps the countdown.
		     EXPECT_EQ(s.transaction.Tick(30.0).message, "The display coordinator owns this pending request");
		     EXPECT_EQ(s.transaction.Confirm(1).message, "The display coordinator must persist this confirmation");
	     }},
	    {"PrepareConfirm at the deadline",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Completed();
		     // The deadline is exclusive. With the window opened at 10 for 15, time 25 is already
		     // too late, and the window stays open for the coordinator to restore.
		     return s.transaction.PrepareConfirm(1, c.attempt.id, 25.0, c.attempt);
	     },
	     SettingsCode::Invalid, "The settings confirmation deadline has expired or time is invalid",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmationOpen);
	     }},
	    {"PrepareConfirm after someone else changed a setting",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Completed();
		     s.host.values["image_quality"] = std::string("low");
		     return s.transaction.PrepareConfirm(1, c.attempt.id, 11.0, c.attempt);
	     },
	     SettingsCode::Conflict, "Settings changed before confirmation"},
	    {"PrepareConfirm from an open apply",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     // An executed apply is not enough: CompleteApply has to open the confirmation window
		     // first.
		     return s.transaction.PrepareConfirm(1, c.attempt.id, 11.0, c.attempt);
	     },
	     SettingsCode::Rejected, "No settings confirmation can be prepared"},
	    {"PrepareConfirm with identities exhausted changes nothing",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Completed();
		     const uint64_t id = c.attempt.id;
		     const SettingsResult result =
		         Exhausted([&] { return s.transaction.PrepareConfirm(1, id, 11.0, c.attempt); });
		     EXPECT_EQ(c.attempt.id, id);
		     EXPECT_EQ(Access::Attempt(s.transaction).id, id);
		     // Still 10 and not 11, so running out of identities leaves the clock as untouched as
		     // the attempt and the phase.
		     EXPECT_EQ(Access::LastTime(s.transaction), 10.0);
		     return result;
	     },
	     SettingsCode::Invalid, "Settings request identities are exhausted",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmationOpen);
	     }},
	    {"CompleteConfirm with the identity PrepareApply gave",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Completed();
		     const uint64_t first = c.attempt.id;
		     c.Must(s.transaction.PrepareConfirm(1, first, 11.0, c.attempt));
		     // The confirmation gets its own identity while target, baseline and patch carry over
		     // from the apply. A late call that still names the apply cannot complete the
		     // confirmation, as the stale result below shows.
		     EXPECT_GT(c.attempt.id, first);
		     EXPECT_EQ(c.attempt.target, With(Catalog(), EDIT));
		     EXPECT_EQ(c.attempt.baseline, Catalog());
		     EXPECT_EQ(c.attempt.patch, EDIT);
		     return s.transaction.CompleteConfirm(1, first);
	     },
	     SettingsCode::Invalid, STALE,
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmPrepared);
	     }},
	    {"CancelPreparedConfirm then PrepareConfirm issues another identity",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.ConfirmPrepared();
		     const uint64_t second = c.attempt.id;
		     c.Must(s.transaction.CancelPreparedConfirm(1, second));
		     ExpectStage(s, SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmationOpen);
		     // Cancelling returns to the open window but does not bring back the first identity.
		     // The second one stays current, and the next PrepareConfirm has to name it.
		     EXPECT_EQ(Access::Attempt(s.transaction).id, second);
		     c.Must(s.transaction.PrepareConfirm(1, second, 12.0, c.attempt));
		     EXPECT_GT(c.attempt.id, second);
		     // The third identity is current by now, so a repeated cancel for the second cannot
		     // undo the newer preparation.
		     return s.transaction.CancelPreparedConfirm(1, second);
	     },
	     SettingsCode::Invalid, STALE},
	    {"CancelPreparedConfirm with nothing prepared",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Completed();
		     // The identity is current but the phase is ConfirmationOpen, so the refusal is about
		     // the order of steps and not about a stale request.
		     return s.transaction.CancelPreparedConfirm(1, c.attempt.id);
	     },
	     SettingsCode::Rejected, "Settings confirmation has not been prepared"},
	    {"CompleteConfirm commits",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.ConfirmPrepared();
		     return s.transaction.CompleteConfirm(1, c.attempt.id);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectCommitted(s);
		     EXPECT_EQ(s.host.values, With(Catalog(), EDIT));
		     EXPECT_EQ(Access::Applied(s.transaction), With(Catalog(), EDIT));
		     // The apply's write is the only one. Confirming moves the baseline and drafts to the
		     // values the host already has.
		     EXPECT_EQ(s.host.writes, 1);
	     }},
	    {"CompleteConfirm after someone else changed a setting keeps the request",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.ConfirmPrepared();
		     // The change arrives between preparing and completing the confirmation, the time in
		     // which the caller is expected to persist it.
		     s.host.values["image_quality"] = std::string("low");
		     const SettingsResult result = s.transaction.CompleteConfirm(1, c.attempt.id);
		     EXPECT_EQ(Access::Attempt(s.transaction).id, c.attempt.id);
		     return result;
	     },
	     SettingsCode::Conflict, "Settings changed during confirmation persistence",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmPrepared);
		     // The baseline must not advance on a conflict, or the values to go back to would be
		     // lost. The prepared confirmation also keeps its identity, so the coordinator can
		     // still act on it.
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
	     }},
	    {"the automatic commit",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(AUTOMATIC);
		     const uint64_t first = c.attempt.id;
		     // The automatic path has no window: the state remains Applying and only the phase
		     // changes. A fresh identity separates the commit from the apply, so completing with
		     // the first one is refused as stale and does no harm to the real completion after it.
		     c.Must(s.transaction.PrepareAutomaticCommit(1, first, 11.0, c.attempt));
		     EXPECT_GT(c.attempt.id, first);
		     EXPECT_EQ(c.attempt.completion, AUTOMATIC);
		     ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::CommitPrepared);
		     EXPECT_EQ(s.transaction.CompleteAutomaticCommit(1, first).message, STALE);
		     return s.transaction.CompleteAutomaticCommit(1, c.attempt.id);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectCommitted(s);
		     EXPECT_EQ(s.host.values, With(Catalog(), EDIT));
	     }},
	    {"PrepareAutomaticCommit when the host now wants a confirmation",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(AUTOMATIC);
		     // The policy is asked once more before the commit, even though the values are already
		     // written. The request stays at ApplyExecuted, so the change is not accepted without
		     // the user.
		     s.host.needsConfirmation = true;
		     return s.transaction.PrepareAutomaticCommit(1, c.attempt.id, 11.0, c.attempt);
	     },
	     SettingsCode::Invalid, "This settings request now requires user confirmation",
	     [](Session &s) { ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::ApplyExecuted); }},
	    {"PrepareAutomaticCommit of a display-confirmed request",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     return s.transaction.PrepareAutomaticCommit(1, c.attempt.id, 11.0, c.attempt);
	     },
	     SettingsCode::Rejected, "No completed automatic settings request can commit"},
	    {"PrepareAutomaticCommit before the apply's time",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(AUTOMATIC);
		     // The apply was prepared at 10, so 9 would move time backwards.
		     return s.transaction.PrepareAutomaticCommit(1, c.attempt.id, 9.0, c.attempt);
	     },
	     SettingsCode::Invalid, "Automatic completion time is invalid"},
	    {"PrepareAutomaticCommit after someone else changed a setting",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(AUTOMATIC);
		     // A setting outside the patch is enough for a conflict here, in contrast to
		     // RenewAutomaticCommit below, which accepts such a change.
		     s.host.values["image_quality"] = std::string("low");
		     return s.transaction.PrepareAutomaticCommit(1, c.attempt.id, 11.0, c.attempt);
	     },
	     SettingsCode::Conflict, "Settings changed before automatic completion"},
	    {"RenewAutomaticCommit after someone else changed a written setting",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.CommitPrepared();
		     // r_mode is part of the patch and was written as 4, so with 7 on the host the commit
		     // would save a value this request did not set. Renewal refuses, and the attempt, its
		     // identity and the phase stay as they were.
		     s.host.values["r_mode"] = 7.0;
		     const uint64_t id = c.attempt.id;
		     const SettingsResult result = s.transaction.RenewAutomaticCommit(1, id, 12.0, c.attempt);
		     EXPECT_EQ(c.attempt.id, id);
		     return result;
	     },
	     SettingsCode::Conflict, "A committed setting changed before its save was retried",
	     [](Session &s) { ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::CommitPrepared); }},
	    {"RenewAutomaticCommit takes up a change of a setting it did not write",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.CommitPrepared();
		     s.host.values["image_quality"] = std::string("low");
		     const uint64_t id = c.attempt.id;
		     // Only the written keys have to match still. The outside change of image_quality is
		     // taken into the new target, which is what lets the completion below pass its
		     // comparison with the host.
		     c.Must(s.transaction.RenewAutomaticCommit(1, id, 12.0, c.attempt));
		     EXPECT_GT(c.attempt.id, id);
		     EXPECT_EQ(c.attempt.target, s.host.values);
		     EXPECT_EQ(s.transaction.RenewAutomaticCommit(1, id, 12.0, c.attempt).message, STALE);
		     return s.transaction.CompleteAutomaticCommit(1, c.attempt.id);
	     },
	     SettingsCode::Ok, "", ExpectCommitted},
	    {"RenewAutomaticCommit at infinity",
	     [inf](Session &s) {
		     Coordinator c{s, {}};
		     c.CommitPrepared();
		     // The time is later than the last one, so it is the infinite value that is refused.
		     return s.transaction.RenewAutomaticCommit(1, c.attempt.id, inf, c.attempt);
	     },
	     SettingsCode::Invalid, "Automatic commit retry time is invalid"},
	    {"RenewAutomaticCommit before the commit is prepared",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(AUTOMATIC);
		     // Renewal replaces an existing prepared commit and cannot stand in for
		     // PrepareAutomaticCommit.
		     return s.transaction.RenewAutomaticCommit(1, c.attempt.id, 12.0, c.attempt);
	     },
	     SettingsCode::Rejected, "No prepared automatic settings commit can be renewed"},
	    {"CompleteAutomaticCommit before the commit is prepared",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(AUTOMATIC);
		     return s.transaction.CompleteAutomaticCommit(1, c.attempt.id);
	     },
	     SettingsCode::Rejected, "Automatic settings commit has not been prepared"},
	    {"a step for another owner",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     // The identity is the right one; owner 2 alone causes the refusal, since the session
		     // was opened for owner 1.
		     return s.transaction.ExecuteApply(2, c.attempt.id);
	     },
	     SettingsCode::Rejected, "Another view owns the settings session"},
	    {"a step named by identity 0",
	     [](Session &s) {
		     s.Open();
		     // The stored attempt also has identity 0 while nothing is pending, so a bare
		     // comparison of the two would match. Zero has to be refused by itself.
		     return s.transaction.ExecuteApply(1, 0);
	     },
	     SettingsCode::Invalid, STALE},
	    {"a step called from inside a host call is refused",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     SettingsResult inner;
		     // The hook runs in the middle of the host's write and repeats the very call that is
		     // under way. It captures inner and c by reference, so the write has to happen while
		     // this scenario is still running.
		     s.host.write.during = [&] { inner = s.transaction.ExecuteApply(1, c.attempt.id); };
		     c.Must(s.transaction.ExecuteApply(1, c.attempt.id));
		     return inner;
	     },
	     SettingsCode::Rejected, "A settings operation is already in progress",
	     [](Session &s) {
		     // The outer call's success is the last recorded result, and the refused inner call
		     // added no second write.
		     ExpectLast(s, SettingsCode::Ok, "");
		     EXPECT_EQ(s.host.writes, 1);
	     }},
	};
	RunCases(cases);
}

// Covers the way back: which keys a restore may write, how host failures and outside changes are
// reported, and how CompleteRestore reopens the session.
TEST(SettingsCoordinated, Restore) {
	std::vector<Case> cases = {
	    {"PrepareRestore before anything was written",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(AUTOMATIC);
		     const uint64_t first = c.attempt.id;
		     // Nothing was written, so there is nothing to put back, but the request still goes
		     // through the restore steps. The completion policy carries over into the restore's
		     // attempt.
		     c.RestorePrepared();
		     EXPECT_GT(c.attempt.id, first);
		     EXPECT_TRUE(c.attempt.patch.empty());
		     EXPECT_EQ(c.attempt.baseline, Catalog());
		     EXPECT_EQ(c.attempt.target, Catalog());
		     EXPECT_EQ(c.attempt.completion, AUTOMATIC);
		     ExpectStage(s, SettingsTransactionState::Restoring, SettingsRequestPhase::RestorePrepared);
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     EXPECT_EQ(s.host.writes, 0);
		     ExpectStage(s, SettingsTransactionState::Restoring, SettingsRequestPhase::RestoreExecuted);
		     // The original request is remembered through the restore; CompleteRestore is what
		     // clears it.
		     EXPECT_EQ(Access::RequestedPatch(s.transaction), EDIT);
	     }},
	    {"a second PrepareRestore",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     SettingsAttempt a = Untouched();
		     // A restore that is prepared but not executed blocks another one. After an execution
		     // that failed the answer differs: a new preparation is then allowed, as the scenario
		     // with the overwritten r_mode shows.
		     const SettingsResult result = s.transaction.PrepareRestore(1, c.attempt.id, a);
		     EXPECT_EQ(a.id, UNTOUCHED);
		     return result;
	     },
	     SettingsCode::Rejected, "A prepared settings restore is already pending"},
	    {"the restore of an executed apply writes the baseline back",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     // In a restore's attempt the roles turn round: baseline is what the host holds now,
		     // target is the state to return to, and patch carries the catalog's values, 3 and
		     // true, for the written keys.
		     EXPECT_EQ(c.attempt.patch, (StateValues{{"r_mode", 3.0}, {"r_fullscreen", true}}));
		     EXPECT_EQ(c.attempt.baseline, With(Catalog(), EDIT));
		     EXPECT_EQ(c.attempt.target, Catalog());
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     EXPECT_EQ(s.host.values, Catalog());
		     EXPECT_EQ(s.host.rollbackValidations, 2);
		     EXPECT_EQ(s.transaction.ExecuteRestore(1, Access::Attempt(s.transaction).id).message,
		               "This settings restore cannot execute again");
	     }},
	    {"a written setting someone else changed is never written over",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     // The apply wrote 4, so 7 must come from someone else and the restore may not touch
		     // it. r_fullscreen still holds the false that was written, which makes it the only
		     // key in the patch.
		     s.host.values["r_mode"] = 7.0;
		     c.RestorePrepared();
		     EXPECT_EQ(c.attempt.patch, (StateValues{{"r_fullscreen", true}}));
		     // The restorable key is written back first, and the result is still a conflict
		     // because r_mode cannot be returned to 3. The phase stays at RestoreExecuting, which
		     // permits another preparation.
		     const SettingsResult result = s.transaction.ExecuteRestore(1, c.attempt.id);
		     ExpectStage(s, SettingsTransactionState::Restoring, SettingsRequestPhase::RestoreExecuting);
		     // The next preparation has nothing left it may write.
		     c.RestorePrepared();
		     EXPECT_TRUE(c.attempt.patch.empty());
		     EXPECT_EQ(s.transaction.ExecuteRestore(1, c.attempt.id).message, EXTERNAL);
		     return result;
	     },
	     SettingsCode::Conflict, EXTERNAL,
	     [](Session &s) {
		     EXPECT_EQ(s.host.values, With(Catalog(), {{"r_mode", 7.0}}));
		     // One write for the apply and one for the first restore. The second restore had an
		     // empty patch and wrote nothing.
		     EXPECT_EQ(s.host.writes, 2);
		     // Only the coordinator can end the request: it stays restoring until it gives up.
		     EXPECT_EQ(s.transaction.Abandon(1).message, "The display coordinator must restore or cancel this request");
		     EXPECT_EQ(s.transaction.State(), SettingsTransactionState::Restoring);
	     }},
	    {"PrepareRestore after a write that landed in part",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Prepared(DISPLAY);
		     s.host.write = {HostOutcome::Fail, "", {}, WriteLands::First};
		     EXPECT_EQ(s.transaction.ExecuteApply(1, c.attempt.id).message, "The settings host refused the operation");
		     // Clears the scripted failure, so the restore's own write can succeed.
		     s.host.write = {};
		     // r_mode never landed and still holds its baseline value of 3, so it needs no write
		     // although it is recorded as written.
		     c.RestorePrepared();
		     // Only the key that landed goes back.
		     EXPECT_EQ(c.attempt.patch, (StateValues{{"r_fullscreen", true}}));
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::Ok, "", [](Session &s) { EXPECT_EQ(s.host.values, Catalog()); }},
	    {"PrepareRestore refused by the host's rollback check",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Completed();
		     // The host is asked whether it can go back before the transaction changes anything.
		     // On refusal the identity, the open window and its deadline of 25 all survive.
		     s.host.validateRollback = {HostOutcome::Fail, "cannot go back", {}, WriteLands::All};
		     const uint64_t id = c.attempt.id;
		     const SettingsResult result = s.transaction.PrepareRestore(1, id, c.attempt);
		     EXPECT_EQ(c.attempt.id, id);
		     return result;
	     },
	     SettingsCode::RestoreFailed, "cannot go back",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::AwaitingConfirmation, SettingsRequestPhase::ConfirmationOpen);
		     EXPECT_EQ(s.transaction.Deadline(), 25.0);
	     }},
	    {"PrepareRestore of an open confirmation",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Completed();
		     c.RestorePrepared();
		     return s.Last();
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::Restoring, SettingsRequestPhase::RestorePrepared);
		     // Leaving the confirmation window clears the deadline, so no countdown runs on during
		     // the restore.
		     EXPECT_EQ(s.transaction.Deadline(), 0.0);
		     EXPECT_EQ(Access::Attempt(s.transaction).completion, DISPLAY);
		     EXPECT_EQ(Access::LastTime(s.transaction), 10.0);
	     }},
	    {"ExecuteRestore after someone else changed a setting",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     // The whole snapshot is compared with the one frozen at preparation, so a setting
		     // outside the patch also stops the restore before it writes. The single write counted
		     // below is the apply's.
		     s.host.values["image_quality"] = std::string("low");
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::Conflict, "Settings changed after restore was prepared",
	     [](Session &s) {
		     EXPECT_EQ(s.host.writes, 1);
		     ExpectStage(s, SettingsTransactionState::Restoring, SettingsRequestPhase::RestoreExecuting);
	     }},
	    {"ExecuteRestore whose write fails but lands",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     // The readback decides and not the write's outcome: the call throws, but the host
		     // holds the target afterwards, so the restore counts as done.
		     s.host.write = {HostOutcome::ThrowOther, "", {}, WriteLands::All};
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::Ok, ""},
	    {"ExecuteRestore whose write fails",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     // Only the first key goes back, so the readback cannot match the target. The host's
		     // own reason is reported in preference to the general mismatch message.
		     s.host.write = {HostOutcome::Fail, "display busy", {}, WriteLands::First};
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::RestoreFailed, "display busy"},
	    {"ExecuteRestore whose write does not land",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     // The write reports success, so there is no host reason to pass on and the mismatch
		     // found by the readback supplies the message.
		     s.host.write.lands = WriteLands::None;
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::RestoreFailed, "Settings restore readback did not match"},
	    {"ExecuteRestore whose write and readback fail",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     s.host.write = {HostOutcome::Fail, "display busy", {}, WriteLands::None};
		     // As with the apply, the first read serves the comparison before the write and the
		     // second is the readback, which throws. The write's reason comes first in the joined
		     // message.
		     s.host.readNext = {{}, {HostOutcome::ThrowOther, "", {}, WriteLands::All}};
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::RestoreFailed, "display busy; Unknown settings host exception"},
	    {"a setting it did not write changes during the restore",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     // The change slips in after the comparison that precedes the write. The written keys
		     // are back, but the snapshot as a whole is not the expected one, so this is a
		     // conflict and not a failed restore.
		     s.host.write.during = [&s] { s.host.values["image_quality"] = std::string("low"); };
		     return s.transaction.ExecuteRestore(1, c.attempt.id);
	     },
	     SettingsCode::Conflict, "Settings changed during restore execution"},
	    {"CompleteRestore before the restore executed",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestorePrepared();
		     // The last three arguments are whether to keep the drafts, and the code and reason to
		     // record once the session reopens. None of them matters yet, because the restore is
		     // only prepared.
		     return s.transaction.CompleteRestore(1, c.attempt.id, true, SettingsCode::Ok, "");
	     },
	     SettingsCode::Rejected, "The settings restore has not executed successfully"},
	    {"CompleteRestore keeping the drafts",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestoreExecuted();
		     return s.transaction.CompleteRestore(1, c.attempt.id, true, SettingsCode::Ok, "");
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::Open, SettingsRequestPhase::None);
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
		     // The user's edits remain as drafts over the restored baseline, so they can be
		     // changed or applied again.
		     EXPECT_EQ(s.transaction.Drafts(), With(Catalog(), EDIT));
		     EXPECT_EQ(Access::Applied(s.transaction), Catalog());
		     EXPECT_TRUE(Access::WrittenPatch(s.transaction).empty());
		     EXPECT_TRUE(Access::RequestedPatch(s.transaction).empty());
		     EXPECT_EQ(Access::Attempt(s.transaction).id, 0u);
	     }},
	    {"CompleteRestore dropping the drafts",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestoreExecuted();
		     // With false the drafts fall back to the host's values, which leaves the session
		     // looking as it does after a commit.
		     return s.transaction.CompleteRestore(1, c.attempt.id, false, SettingsCode::Ok, "");
	     },
	     SettingsCode::Ok, "", ExpectCommitted},
	    {"CompleteRestore records the caller's code and reason",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestoreExecuted();
		     // The caller states why the restore was needed, and that becomes the result. A code
		     // other than Ok here does not mean the restore failed: the session is open again.
		     return s.transaction.CompleteRestore(1, c.attempt.id, true, SettingsCode::ApplyFailed, "why");
	     },
	     SettingsCode::ApplyFailed, "why",
	     [](Session &s) {
		     ExpectLast(s, SettingsCode::ApplyFailed, "why");
		     EXPECT_EQ(s.transaction.State(), SettingsTransactionState::Open);
	     }},
	    {"CompleteRestore with moved values and a reason",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestoreExecuted();
		     s.host.values["image_quality"] = std::string("low");
		     // The host no longer matches the restored state, so Conflict replaces the caller's
		     // ApplyFailed and the reason is kept in front of the message. The session stays
		     // restoring, with the restore still marked as executed.
		     return s.transaction.CompleteRestore(1, c.attempt.id, true, SettingsCode::ApplyFailed, "why");
	     },
	     SettingsCode::Conflict, "why; Settings changed before restoration completed",
	     [](Session &s) {
		     ExpectStage(s, SettingsTransactionState::Restoring, SettingsRequestPhase::RestoreExecuted);
	     }},
	    {"CompleteRestore with moved values and no reason",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestoreExecuted();
		     s.host.values["image_quality"] = std::string("low");
		     return s.transaction.CompleteRestore(1, c.attempt.id, true, SettingsCode::Ok, "");
	     },
	     SettingsCode::Conflict, "Settings changed before restoration completed"},
	    {"CompleteRestore whose read fails",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     c.RestoreExecuted();
		     // Set only after the restore has executed, so the earlier steps read normally and the
		     // read inside CompleteRestore is the one that fails. The caller's Ok gives way to
		     // RestoreFailed, while its reason still leads the message.
		     s.host.read = {HostOutcome::Fail, "gone", {}, WriteLands::All};
		     return s.transaction.CompleteRestore(1, c.attempt.id, true, SettingsCode::Ok, "expired");
	     },
	     SettingsCode::RestoreFailed, "expired; gone"},
	    {"PrepareRestore with identities exhausted",
	     [](Session &s) {
		     Coordinator c{s, {}};
		     c.Executed(DISPLAY);
		     const uint64_t id = c.attempt.id;
		     // A restore needs a fresh identity as well. When none is left, the executed apply
		     // stays current under its old identity and the caller's attempt is not changed.
		     const SettingsResult result = Exhausted([&] { return s.transaction.PrepareRestore(1, id, c.attempt); });
		     EXPECT_EQ(c.attempt.id, id);
		     return result;
	     },
	     SettingsCode::Invalid, "Settings request identities are exhausted",
	     [](Session &s) { ExpectStage(s, SettingsTransactionState::Applying, SettingsRequestPhase::ApplyExecuted); }},
	};
	RunCases(cases);
}

} // namespace settings_coordinated_test
