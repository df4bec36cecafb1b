/*
 * Drives a settings transaction through applying, waiting, confirming and rolling back, against a
 * scripted host that keeps its own values and logs writes. The setup steps build on one another: a
 * session is opened for owner 1, r_mode is drafted as 4, and that draft is written at time 10 with
 * a deadline of 25. An applied draft is checked against the host, written, read back, and then
 * either committed as the new baseline or held for a confirmation. A failure or an expired
 * deadline leads to a rollback, which ends open on the host's values or stops in recovery.
 */
#include "ui/settings/SettingsTransaction.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScriptedSettingsHost.h"
#include "support/SettingsCaseTable.h"

namespace settings_apply_test {

using velmor::ui::HostAnswer;
using velmor::ui::HostOutcome;
using velmor::ui::SettingsCode;
using velmor::ui::SettingsResult;
using velmor::ui::SettingsTransactionState;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using velmor::ui::WriteLands;
using settings_cases::Case;
using settings_cases::Catalog;
using settings_cases::ExpectClosed;
using settings_cases::ExpectLast;
using settings_cases::RunCases;
using settings_cases::Session;
using Access = velmor::ui::SettingsTransactionTestAccess;

const char NOT_EDITABLE[] = "Settings are awaiting confirmation or recovery";
const char APPLY_TIME[] = "Settings confirmation time is invalid or moved backwards";
const char TICK_TIME[] = "Settings presentation time is invalid or moved backwards";
const char CHANGED[] = "Settings changed before confirmation";
const char EXTERNAL[] = "An externally changed setting cannot be rolled back safely";

// The catalog with r_mode set to mode.
StateValues WithMode(double mode) {
	// Catalog() holds r_mode 3 and r_fullscreen true; those are the values a rollback has to bring
	// back.
	StateValues values = Catalog();
	values["r_mode"] = mode;
	return values;
}

// Opens the session and edits r_mode to 4.
void Edited(Session &s) {
	s.Open();
	const SettingsResult edit = s.transaction.Edit(1, {{"r_mode", 4.0}});
	// ASSERT leaves this helper alone, not the row that called it, so a row can run on after a
	// failed setup.
	ASSERT_EQ(edit.code, SettingsCode::Ok) << edit.message;
}

// r_mode 4 written at time 10, waiting for a confirmation until 25.
void Awaiting(Session &s) {
	Edited(s);
	s.host.needsConfirmation = true;
	const SettingsResult apply = s.transaction.Apply(1, 10.0, 15.0);
	ASSERT_EQ(apply.code, SettingsCode::Ok) << apply.message;
	ASSERT_EQ(s.transaction.State(), SettingsTransactionState::AwaitingConfirmation);
}

// Open on the host's values, nothing written or pending.
void ExpectOpenOn(Session &s, const StateValues &values) {
	// Drafts are left to the row, since they differ: a failed Apply keeps r_mode 4 for another
	// try, while Revert or an expired deadline sets them back. A deadline of 0 means nothing is
	// pending.
	EXPECT_EQ(s.transaction.State(), SettingsTransactionState::Open);
	EXPECT_EQ(s.transaction.Owner(), 1u);
	EXPECT_EQ(s.host.values, values);
	EXPECT_EQ(s.transaction.Baseline(), values);
	EXPECT_TRUE(Access::WrittenPatch(s.transaction).empty());
	EXPECT_EQ(s.transaction.Deadline(), 0.0);
}

void ExpectRecovery(Session &s) {
	// The old baseline and the owner have to survive here, because a later Revert or Abandon by
	// owner 1 still needs both to put the settings back.
	EXPECT_EQ(s.transaction.State(), SettingsTransactionState::RecoveryRequired);
	EXPECT_EQ(s.transaction.Owner(), 1u);
	EXPECT_EQ(s.transaction.Deadline(), 0.0);
	EXPECT_EQ(s.transaction.Baseline(), Catalog());
}

// An Apply refused before anything was read or written.
void ExpectUntouched(Session &s) {
	// Counts writes but not reads, as some rows fail at the read or after it. badTime checks the
	// reads itself.
	EXPECT_EQ(s.host.writes, 0);
	EXPECT_EQ(s.transaction.State(), SettingsTransactionState::Open);
	EXPECT_EQ(s.transaction.Drafts(), WithMode(4.0));
}

// By default the values land and the host still reports failure; WriteLands::None fails with
// nothing changed.
HostAnswer Refusal(const char *message, WriteLands lands = WriteLands::All) {
	return {HostOutcome::Fail, message, {}, lands};
}

TEST(SettingsApply, Table) {
	const double inf = std::numeric_limits<double>::infinity();
	// Builds the run step of a row. Both numbers are captured by value because the returned
	// function outlives this call. The last accepted time is set to 10, so 9.5 runs backwards;
	// reads are counted from after Edited, as opening has read once. A refused time must not
	// become the last accepted one.
	auto badTime = [](double now, double timeout) {
		return [now, timeout](Session &s) {
			Edited(s);
			Access::SetLastTime(s.transaction, 10.0);
			const int reads = s.host.reads;
			const SettingsResult result = s.transaction.Apply(1, now, timeout);
			EXPECT_EQ(s.host.reads, reads);
			EXPECT_EQ(Access::LastTime(s.transaction), 10.0);
			return result;
		};
	};
	// A row holds its name, the steps to run, the expected code and message, and often a final
	// check. Not const, because the coordinator rows are added at the end.
	std::vector<Case> cases = {
	    // Apply
	    {"drafts equal to the host's values write nothing",
	     [](Session &s) {
		     s.Open();
		     // Set so that the zero confirmations below mean the host was not asked, rather than
		     // that it said no.
		     s.host.needsConfirmation = true;
		     s.transaction.Edit(1, {{"r_mode", 3.0}});
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectOpenOn(s, Catalog());
		     EXPECT_EQ(s.host.writes, 0);
		     EXPECT_EQ(s.host.confirmations, 0);
		     EXPECT_EQ(Access::Applied(s.transaction), Catalog());
	     }},
	    {"a timeout of 0", badTime(10.0, 0.0), SettingsCode::Invalid, APPLY_TIME, ExpectUntouched},
	    {"a negative timeout", badTime(10.0, -1.0), SettingsCode::Invalid, APPLY_TIME, ExpectUntouched},
	    {"an infinite timeout", badTime(10.0, inf), SettingsCode::Invalid, APPLY_TIME, ExpectUntouched},
	    {"a time below the last accepted", badTime(9.5, 15.0), SettingsCode::Invalid, APPLY_TIME, ExpectUntouched},
	    {"an outside change since Begin",
	     [](Session &s) {
		     Edited(s);
		     // r_fullscreen is not among the edits; Apply looks beyond the edited keys, so this
		     // still counts as a conflict.
		     s.host.values["r_fullscreen"] = false;
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::Conflict, "Settings changed outside this session; reopen before applying", ExpectUntouched},
	    {"a read failure still takes the time",
	     [](Session &s) {
		     Edited(s);
		     s.host.read = Refusal("display lost");
		     return s.transaction.Apply(1, 7.0, 15.0);
	     },
	     SettingsCode::ApplyFailed, "display lost",
	     [](Session &s) {
		     ExpectUntouched(s);
		     // The time is accepted before the read, so a later call with a time below 7 would run
		     // backwards.
		     EXPECT_EQ(Access::LastTime(s.transaction), 7.0);
	     }},
	    {"drafts the host does not validate",
	     [](Session &s) {
		     Edited(s);
		     s.host.validate = Refusal("Mode 4 needs a restart");
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::Invalid, "Mode 4 needs a restart", ExpectUntouched},
	    {"while awaiting confirmation",
	     [](Session &s) {
		     Awaiting(s);
		     return s.transaction.Apply(1, 11.0, 15.0);
	     },
	     SettingsCode::Rejected, NOT_EDITABLE, [](Session &s) { EXPECT_EQ(s.host.writes, 1); }},
	    {"no confirmation needed commits at once",
	     [](Session &s) {
		     Edited(s);
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectOpenOn(s, WithMode(4.0));
		     EXPECT_EQ(s.transaction.Drafts(), WithMode(4.0));
		     ASSERT_EQ(s.host.writeLog.size(), 1u);
		     EXPECT_EQ(s.host.writeLog[0].patch, (StateValues{{"r_mode", 4.0}}));
	     }},
	    {"a confirmation keeps baseline and drafts until the deadline", [](Session &s) {
		     Awaiting(s);
		     return s.Last();
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
		     EXPECT_EQ(s.transaction.Drafts(), WithMode(4.0));
		     EXPECT_EQ(s.transaction.Deadline(), 25.0);
		     EXPECT_EQ(s.host.values, WithMode(4.0));
		     EXPECT_EQ(Access::WrittenPatch(s.transaction), (StateValues{{"r_mode", 4.0}}));
	     }},
	    {"a NeedsConfirmation that throws writes nothing",
	     [](Session &s) {
		     Edited(s);
		     // The question is put to the host before the write; an exception there becomes a
		     // failed result and nothing has to be undone.
		     s.host.confirm = {HostOutcome::ThrowStd, "no display", {}};
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::ApplyFailed, "Settings host exception: no display", ExpectUntouched},
	    {"a NeedsConfirmation that throws something else",
	     [](Session &s) {
		     Edited(s);
		     s.host.confirm = {HostOutcome::ThrowOther, "", {}};
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::ApplyFailed, "Unknown settings host exception", ExpectUntouched},
	    {"a write that fails before landing rolls back with the drafts kept",
	     [](Session &s) {
		     Edited(s);
		     // host.write answers until it is replaced, while writeNext holds answers for the next
		     // calls in turn.
		     s.host.write = Refusal("device busy", WriteLands::None);
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::ApplyFailed, "device busy",
	     [](Session &s) {
		     ExpectOpenOn(s, Catalog());
		     EXPECT_EQ(s.transaction.Drafts(), WithMode(4.0));
		     EXPECT_EQ(s.host.writes, 1); // nothing landed, nothing to write back
	     }},
	    {"a write that lands and then fails is written back",
	     [](Session &s) {
		     Edited(s);
		     // Queued for one call: the Apply write fails, and the write that undoes it succeeds.
		     s.host.writeNext = {Refusal("device busy")};
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::ApplyFailed, "device busy",
	     [](Session &s) {
		     ExpectOpenOn(s, Catalog());
		     EXPECT_EQ(s.transaction.Drafts(), WithMode(4.0));
		     ASSERT_EQ(s.host.writeLog.size(), 2u);
		     EXPECT_EQ(s.host.writeLog[1].patch, (StateValues{{"r_mode", 3.0}}));
	     }},
	    {"a readback that differs",
	     [](Session &s) {
		     Edited(s);
		     s.host.write = {HostOutcome::Ok, "", {}, WriteLands::None};
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::ApplyFailed, "Settings readback did not match the requested values",
	     [](Session &s) {
		     ExpectOpenOn(s, Catalog());
		     EXPECT_EQ(s.transaction.Drafts(), WithMode(4.0));
	     }},
	    {"a failed write whose rollback cannot read back joins both texts",
	     [](Session &s) {
		     Edited(s);
		     s.host.writeNext = {Refusal("device busy")};
		     // Two empty answers let two reads of this Apply through; the third fails during the
		     // rollback. The result then carries the first cause and the rollback's own failure,
		     // and its code changes from ApplyFailed to RestoreFailed.
		     s.host.readNext = {{}, {}, Refusal("display lost")};
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::RestoreFailed, "device busy; display lost", ExpectRecovery},
	    {"a readback whose catalog changed cannot be rolled back",
	     [](Session &s) {
		     Edited(s);
		     // The hook runs during the write, so the catalog is one key short both at the
		     // readback and when the rollback reads. That gives the same text twice, and no second
		     // write is tried on a catalog of the wrong size.
		     s.host.writeNext = {{HostOutcome::Ok, "", [&s] { s.host.values.erase("image_quality"); }}};
		     return s.transaction.Apply(1, 0.0, 15.0);
	     },
	     SettingsCode::RestoreFailed, "The settings catalog size is invalid; The settings catalog size is invalid",
	     [](Session &s) {
		     ExpectRecovery(s);
		     EXPECT_EQ(s.host.writes, 1);
	     }},

	    // Tick
	    {"Tick just before the deadline changes nothing",
	     [](Session &s) {
		     Awaiting(s);
		     return s.transaction.Tick(25.0 - 0.001);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     EXPECT_EQ(s.transaction.State(), SettingsTransactionState::AwaitingConfirmation);
		     EXPECT_EQ(s.host.writes, 1);
		     EXPECT_EQ(Access::LastTime(s.transaction), 25.0 - 0.001);
	     }},
	    {"Tick at the deadline rolls back",
	     [](Session &s) {
		     Awaiting(s);
		     s.transaction.Tick(25.0 - 0.001);
		     // The deadline itself counts as expired: 10 + 15 = 25.
		     return s.transaction.Tick(25.0);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectOpenOn(s, Catalog());
		     EXPECT_EQ(s.transaction.Drafts(), Catalog());
		     EXPECT_EQ(s.host.writes, 2);
	     }},
	    {"Tick on a closed session with a negative time",
	     [](Session &s) { return s.transaction.Tick(-1.0); }, SettingsCode::Invalid, TICK_TIME},
	    {"Tick on a closed session returns the last result and keeps no time",
	     [](Session &s) {
		     // Gives the session a last result to return, as owner 0 is refused. The time stays at
		     // -1, which is where a session with no accepted time stands.
		     s.transaction.Edit(0, {});
		     return s.transaction.Tick(5.0);
	     },
	     SettingsCode::Invalid, "A settings owner must be nonzero",
	     [](Session &s) { EXPECT_EQ(Access::LastTime(s.transaction), -1.0); }},
	    {"Tick going backwards on an open session",
	     [](Session &s) {
		     Awaiting(s);
		     return s.transaction.Tick(9.0);
	     },
	     SettingsCode::Invalid, TICK_TIME,
	     [](Session &s) {
		     EXPECT_EQ(s.transaction.State(), SettingsTransactionState::AwaitingConfirmation);
		     ExpectLast(s, SettingsCode::Invalid, TICK_TIME);
	     }},
	    {"Tick while the coordinator holds a request",
	     [](Session &s) {
		     Awaiting(s);
		     // Owner 2 is refused, which leaves a last result to recognise. Tick at 30 is past the
		     // deadline of 25, yet it returns its own refusal without storing it, writes nothing
		     // and still takes the time.
		     s.transaction.Confirm(2);
		     Access::SetAttemptId(s.transaction, 9);
		     return s.transaction.Tick(30.0);
	     },
	     SettingsCode::Rejected, "The display coordinator owns this pending request",
	     [](Session &s) {
		     ExpectLast(s, SettingsCode::Rejected, "Another view owns the settings session");
		     EXPECT_EQ(s.host.writes, 1);
		     EXPECT_EQ(Access::LastTime(s.transaction), 30.0);
	     }},
	    {"Tick in recovery only reports",
	     [](Session &s) {
		     Awaiting(s);
		     // 7 is neither the baseline 3 nor the written 4, so the rollback takes it for someone
		     // else's change and leaves it.
		     s.host.values["r_mode"] = 7.0;
		     s.transaction.Revert(1);
		     return s.transaction.Tick(40.0);
	     },
	     SettingsCode::Conflict, EXTERNAL,
	     [](Session &s) {
		     ExpectRecovery(s);
		     // One read to open, two in Apply (before the write and after it) and one in Revert
		     // make four.
		     EXPECT_EQ(s.host.reads, 4); // Tick does not try again
	     }},

	    // Confirm
	    {"Confirm commits",
	     [](Session &s) {
		     Awaiting(s);
		     return s.transaction.Confirm(1);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectOpenOn(s, WithMode(4.0));
		     // Long past the old deadline of 25: a confirmed value is no longer rolled back.
		     EXPECT_EQ(s.transaction.Tick(100.0).code, SettingsCode::Ok);
		     EXPECT_EQ(s.host.writes, 1);
	     }},
	    {"Confirm with nothing pending",
	     [](Session &s) {
		     Edited(s);
		     return s.transaction.Confirm(1);
	     },
	     SettingsCode::Rejected, "No settings confirmation is pending"},
	    {"Confirm after an unwritten key changed writes the written keys back",
	     [](Session &s) {
		     Awaiting(s);
		     // Confirm also notices a key the session did not write. The rollback returns r_mode
		     // to 3, keeps the outside false, and takes the result as the new baseline.
		     s.host.values["r_fullscreen"] = false;
		     return s.transaction.Confirm(1);
	     },
	     SettingsCode::Conflict, CHANGED,
	     [](Session &s) {
		     StateValues expected = Catalog();
		     expected["r_fullscreen"] = false;
		     ExpectOpenOn(s, expected);
		     EXPECT_EQ(s.transaction.Drafts(), expected);
		     EXPECT_EQ(s.host.writeLog.back().patch, (StateValues{{"r_mode", 3.0}}));
	     }},
	    {"Confirm after a written key changed stops in recovery",
	     [](Session &s) {
		     Awaiting(s);
		     // A written key with a foreign value: the first text says why Confirm stopped, the
		     // second why the rollback could not finish. No second write goes out.
		     s.host.values["r_mode"] = 7.0;
		     return s.transaction.Confirm(1);
	     },
	     SettingsCode::Conflict, std::string(CHANGED) + "; " + EXTERNAL,
	     [](Session &s) {
		     ExpectRecovery(s);
		     EXPECT_EQ(s.host.writes, 1);
		     EXPECT_EQ(s.host.values, WithMode(7.0));
	     }},
	    {"Confirm whose read fails rolls back",
	     [](Session &s) {
		     Awaiting(s);
		     // One failed read is queued, so the rollback's own read works and the session ends
		     // open.
		     s.host.readNext = {Refusal("display lost")};
		     return s.transaction.Confirm(1);
	     },
	     SettingsCode::ApplyFailed, "display lost", [](Session &s) { ExpectOpenOn(s, Catalog()); }},

	    // Rollback through Revert, Cancel and Abandon
	    {"Revert with nothing written resets the drafts",
	     [](Session &s) {
		     Edited(s);
		     return s.transaction.Revert(1);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectOpenOn(s, Catalog());
		     EXPECT_EQ(s.transaction.Drafts(), Catalog());
		     // The one read belongs to opening; with nothing written, Revert does not read the
		     // host.
		     EXPECT_EQ(s.host.reads, 1);
	     }},
	    {"a rollback whose write fails but whose readback is at baseline",
	     [](Session &s) {
		     Awaiting(s);
		     // The write lands and reports failure. The readback decides, and it shows the
		     // baseline, so Revert succeeds.
		     s.host.write = Refusal("device busy");
		     return s.transaction.Revert(1);
	     },
	     SettingsCode::Ok, "", [](Session &s) { ExpectOpenOn(s, Catalog()); }},
	    {"a rollback whose write fails and does not land",
	     [](Session &s) {
		     Awaiting(s);
		     s.host.write = Refusal("device busy", WriteLands::None);
		     return s.transaction.Revert(1);
	     },
	     SettingsCode::RestoreFailed, "device busy",
	     [](Session &s) {
		     ExpectRecovery(s);
		     EXPECT_EQ(s.transaction.Begin(1).code, SettingsCode::Rejected);
		     EXPECT_EQ(s.transaction.Edit(1, {}).message, NOT_EDITABLE);
		     // Recovery blocks Begin and Edit but not another Revert, which succeeds once the host
		     // writes again.
		     s.host.write = {};
		     EXPECT_EQ(s.transaction.Revert(1).code, SettingsCode::Ok); // tried again
		     ExpectOpenOn(s, Catalog());
	     }},
	    {"a rollback write the host ignores",
	     [](Session &s) {
		     Awaiting(s);
		     s.host.write = {HostOutcome::Ok, "", {}, WriteLands::None};
		     return s.transaction.Cancel(1);
	     },
	     SettingsCode::RestoreFailed, "Settings rollback readback did not match", ExpectRecovery},
	    {"a rollback the host refuses to validate",
	     [](Session &s) {
		     Awaiting(s);
		     // Rollback has its own validation, ahead of its write, which is why the write count
		     // stays at 1.
		     s.host.validateRollback = {HostOutcome::ThrowStd, "locked", {}};
		     return s.transaction.Revert(1);
	     },
	     SettingsCode::RestoreFailed, "Settings host exception: locked",
	     [](Session &s) {
		     ExpectRecovery(s);
		     EXPECT_EQ(s.host.writes, 1);
	     }},
	    {"a key changed by someone else holds the session until it comes back",
	     [](Session &s) {
		     Edited(s);
		     // Two written keys, so that one can be taken back while the other is held.
		     s.transaction.Edit(1, {{"r_fullscreen", false}});
		     s.host.needsConfirmation = true;
		     s.transaction.Apply(1, 0.0, 15.0);
		     s.host.values["r_mode"] = 7.0;
		     // Written keys are judged one by one: r_fullscreen still holds the written false and
		     // goes back to true, r_mode holds 7 and stays. The conflict lasts until r_mode is at
		     // the written 4 again.
		     const SettingsResult revert = s.transaction.Revert(1);
		     EXPECT_EQ(revert.code, SettingsCode::Conflict);
		     EXPECT_EQ(revert.message, EXTERNAL);
		     // The other written key went back; theirs stayed.
		     EXPECT_EQ(s.host.writeLog.back().patch, (StateValues{{"r_fullscreen", true}}));
		     EXPECT_EQ(s.host.values, WithMode(7.0));
		     return s.transaction.Abandon(1);
	     },
	     SettingsCode::Conflict, EXTERNAL,
	     [](Session &s) {
		     ExpectRecovery(s);
		     EXPECT_EQ(s.host.writes, 2);
		     s.host.values["r_mode"] = 4.0; // back at the written value: ours to take back
		     EXPECT_EQ(s.transaction.Abandon(1).code, SettingsCode::Ok);
		     ExpectClosed(s);
		     EXPECT_EQ(s.host.values, Catalog());
	     }},
	    {"Cancel with nothing written closes",
	     [](Session &s) {
		     Edited(s);
		     return s.transaction.Cancel(1);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectClosed(s);
		     // Closing forgets the last time, so a new session may start from an earlier one.
		     EXPECT_EQ(Access::LastTime(s.transaction), -1.0);
	     }},
	    {"Cancel of written settings rolls back and stays open",
	     [](Session &s) {
		     // With settings written, Cancel undoes them and keeps the session; Abandon in the
		     // next row does the same rollback and closes.
		     Awaiting(s);
		     return s.transaction.Cancel(1);
	     },
	     SettingsCode::Ok, "", [](Session &s) { ExpectOpenOn(s, Catalog()); }},
	    {"Abandon of written settings rolls back and closes",
	     [](Session &s) {
		     Awaiting(s);
		     return s.transaction.Abandon(1);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectClosed(s);
		     EXPECT_EQ(s.host.values, Catalog());
	     }},
	    {"Abandon by another owner",
	     [](Session &s) {
		     Awaiting(s);
		     return s.transaction.Abandon(2);
	     },
	     SettingsCode::Rejected, "Another view owns the settings session",
	     [](Session &s) { EXPECT_EQ(s.transaction.State(), SettingsTransactionState::AwaitingConfirmation); }},
	    {"a call from inside the rollback is refused",
	     [](Session &s) {
		     Awaiting(s);
		     SettingsResult inside;
		     // The hook runs inside the host call, while Revert is still under way. It refers to a
		     // local of this row, so it must not run after the row returns.
		     s.host.validateRollback.during = [&] { inside = s.transaction.Confirm(1); };
		     const SettingsResult outer = s.transaction.Revert(1);
		     EXPECT_EQ(inside.code, SettingsCode::Rejected);
		     EXPECT_EQ(inside.message, "A settings operation is already in progress");
		     return outer;
	     },
	     SettingsCode::Ok, "", [](Session &s) { ExpectOpenOn(s, Catalog()); }},
	};

	// Every direct operation refuses while the display coordinator holds a request, naming it.
	struct Coordinated {
		const char *name;
		SettingsResult (*call)(Session &);
		const char *message;
	};
	const Coordinated coordinated[] = {
	    {"Confirm", [](Session &s) { return s.transaction.Confirm(1); },
	     "The display coordinator must persist this confirmation"},
	    {"Revert", [](Session &s) { return s.transaction.Revert(1); },
	     "The display coordinator must restore this request"},
	    {"Cancel", [](Session &s) { return s.transaction.Cancel(1); },
	     "The display coordinator must finish or restore this request"},
	    {"Abandon", [](Session &s) { return s.transaction.Abandon(1); },
	     "The display coordinator must restore or cancel this request"},
	};
	for (const Coordinated &c : coordinated) {
		cases.push_back({c.name,
		                 [call = c.call](Session &s) {
			                 Awaiting(s);
			                 // Set after Awaiting, which must first reach the pending state by the
			                 // direct path; from then on the request counts as the coordinator's.
			                 Access::SetAttemptId(s.transaction, 9);
			                 return call(s);
		                 },
		                 SettingsCode::Rejected, c.message, [](Session &s) {
			                 EXPECT_EQ(s.transaction.State(), SettingsTransactionState::AwaitingConfirmation);
			                 EXPECT_EQ(s.host.writes, 1);
		                 }});
	}
	RunCases(cases);
}

} // namespace settings_apply_test
