/*
 * Drives SettingsTransaction against a scripted host and checks the result codes, the message
 * texts and the state left behind. Two of the tests are tables of cases: a step acts on a session
 * and returns a result, which is compared with an expected code and message, and some cases then
 * inspect the session. The host's values feed Begin and Refresh, which fill the baseline and
 * drafts, while Edit, EditGenerated and Defaults change drafts only. Access reaches inner state,
 * such as the attempt id, the session state and the last accepted time, so that a rule can be
 * tested without playing through the steps leading to it.
 */
#include "ui/settings/SettingsTransaction.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScriptedSettingsHost.h"
#include "support/SettingsCaseTable.h"

namespace settings_transaction_test {

using velmor::ui::HostOutcome;
using velmor::ui::ScriptedSettingsHost;
using velmor::ui::SettingsCode;
using velmor::ui::SettingsResult;
using velmor::ui::SettingsTransaction;
using velmor::ui::SettingsTransactionState;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using Access = velmor::ui::SettingsTransactionTestAccess;

// The cases compare whole message texts, so rewording one of these in the transaction means
// changing it here too.
const char IN_PROGRESS[] = "A settings operation is already in progress";
// Stands in when the host fails with an empty message; a message the host does give is passed on
// instead.
const char REFUSED[] = "The settings host refused the operation";
// Covers both a catalog over 1024 entries and a later one whose entry count differs from the
// session's baseline.
const char CATALOG_SIZE[] = "The settings catalog size is invalid";
// Also the answer to an edit whose key and type are right but whose value is not allowed, such as
// NaN for a number.
const char CATALOG_ENTRY[] = "The settings catalog contains an invalid key or value";
const char CATALOG_CHANGED[] = "The settings catalog keys or types changed";
const char CATALOG_BUDGET[] = "The settings catalog exceeds its byte budget";
const char UNKNOWN_EDIT[] = "An edit has an unknown key or incorrect type";
// One text serves both AwaitingConfirmation and RecoveryRequired.
const char NOT_EDITABLE[] = "Settings are awaiting confirmation or recovery";
// Replaces whatever the generator or the host would have answered once another call has come in
// during a generated edit.
const char INTERRUPTED[] = "Generated settings edit was interrupted by reentry";

using settings_cases::Case;
using settings_cases::Catalog;
using settings_cases::ExpectClosed;
using settings_cases::ExpectLast;
using settings_cases::RunCases;
using settings_cases::Session;

// What Begin answers for a host that reads values.
SettingsResult BeginOver(Session &s, StateValues values) {
	// The values must be in place before Begin, since Begin reads the host during the call.
	s.host.values = std::move(values);
	return s.transaction.Begin(1);
}

// The keys run from k0 to k(count-1) and are distinct, so the map holds exactly count entries.
// Keys and numbers are small and valid, which leaves the entry count as the only thing a case can
// be refused for.
StateValues Numbered(size_t count) {
	StateValues values;
	for (size_t i = 0; i < count; i++) {
		values.emplace("k" + std::to_string(i), static_cast<double>(i));
	}
	return values;
}

TEST(SettingsTransaction, SharedRules) {
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::nan("");
	// 2047 ASCII bytes and then a two-byte character straddle the cut; a four-byte one ending at
	// byte 2048 fits.
	const std::string straddling = std::string(2047, 'a') + "\xc3\xa9" + std::string(3000, 'b');
	const std::string fitting = std::string(2044, 'a') + "\xf0\x9f\x98\x80" + std::string(3000, 'b');
	// The three-byte character takes bytes 2047 to 2049, so two of its bytes lie inside the 2048
	// limit. The cut has to step back over both and leaves 2046 bytes; stepping back a single byte
	// would leave a broken sequence.
	const std::string threeByte = std::string(2046, 'a') + "\xe2\x82\xac" + std::string(3000, 'b');
	// The owner cases also fix the order of the checks: owner 0 is reported even with no session
	// open, while a nonzero owner such as 7 is told that the session is closed.
	std::vector<Case> cases = {
	    {"a call from inside a host call is refused and leaves the last result",
	     [](Session &s) {
		     // Leaves a known error as the last result, so the hook below can tell whether the
		     // refused inner calls overwrote it.
		     s.transaction.Edit(0, {});
		     std::vector<SettingsResult> inside;
		     // The hook runs while Begin is inside the host's Read, when the transaction counts as
		     // busy. The inner calls mix valid and foreign owners, yet get the same busy answer,
		     // so that check comes before the owner check.
		     s.host.read.during = [&] {
			     inside.push_back(s.transaction.Begin(2));
			     inside.push_back(s.transaction.Edit(1, {}));
			     inside.push_back(s.transaction.Refresh(1));
			     inside.push_back(s.transaction.Tick(0.0));
			     EXPECT_EQ(s.Last().message, "A settings owner must be nonzero");
		     };
		     const SettingsResult outer = s.transaction.Begin(1);
		     // Without this count the loop below would pass on an empty list if the hook had never
		     // run.
		     EXPECT_EQ(inside.size(), 4u);
		     for (const SettingsResult &r : inside) {
			     EXPECT_EQ(r.code, SettingsCode::Rejected);
			     EXPECT_EQ(r.message, IN_PROGRESS);
		     }
		     return outer;
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) { EXPECT_EQ(s.transaction.Owner(), 1u); }},
	    {"owner 0 with no session", [](Session &s) { return s.transaction.Edit(0, {}); }, SettingsCode::Invalid,
	     "A settings owner must be nonzero", ExpectClosed},
	    {"owner 0 on Begin", [](Session &s) { return s.transaction.Begin(0); }, SettingsCode::Invalid,
	     "A settings owner must be nonzero", [](Session &s) { EXPECT_EQ(s.host.reads, 0); }},
	    {"a closed session before the owner",
	     [](Session &s) { return s.transaction.Defaults(7); }, SettingsCode::NoSession, "No settings session is open",
	     [](Session &s) { ExpectLast(s, SettingsCode::NoSession, "No settings session is open"); }},
	    {"a second owner",
	     [](Session &s) {
		     s.Open();
		     // The edit itself is valid, so the owner alone causes the refusal, and the drafts
		     // must stay as they were read.
		     return s.transaction.Edit(2, {{"r_mode", 4.0}});
	     },
	     SettingsCode::Rejected, "Another view owns the settings session",
	     [](Session &s) { EXPECT_EQ(s.transaction.Drafts(), Catalog()); }},
	    {"request 0",
	     [](Session &s) {
		     s.Open();
		     // Plants 7 as the current request, so AccessAttempt can be checked without starting a
		     // real attempt.
		     Access::SetAttemptId(s.transaction, 7);
		     return Access::AccessAttempt(s.transaction, 1, 0);
	     },
	     SettingsCode::Invalid, "The settings request is stale or invalid"},
	    {"a foreign request",
	     [](Session &s) {
		     s.Open();
		     Access::SetAttemptId(s.transaction, 7);
		     return Access::AccessAttempt(s.transaction, 1, 8);
	     },
	     SettingsCode::Invalid, "The settings request is stale or invalid"},
	    {"the current request",
	     [](Session &s) {
		     s.Open();
		     Access::SetAttemptId(s.transaction, 7);
		     return Access::AccessAttempt(s.transaction, 1, 7);
	     },
	     SettingsCode::Ok, ""},
	    {"a request with another owner", [](Session &s) {
		     s.Open();
		     Access::SetAttemptId(s.transaction, 7);
		     // The request id matches here, which shows that knowing the current id does not let
		     // another owner in.
		     return Access::AccessAttempt(s.transaction, 2, 7);
	     },
	     SettingsCode::Rejected, "Another view owns the settings session"},
	    {"a 5000-byte message keeps its first 2048 bytes",
	     [](Session &s) { return Access::Result(s.transaction, SettingsCode::Invalid, std::string(5000, 'x')); },
	     SettingsCode::Invalid, std::string(2048, 'x'),
	     [](Session &s) { ExpectLast(s, SettingsCode::Invalid, std::string(2048, 'x')); }},
	    {"a character across the cut goes whole",
	     [straddling](Session &s) { return Access::Result(s.transaction, SettingsCode::Invalid, straddling); },
	     SettingsCode::Invalid, std::string(2047, 'a')},
	    {"a three-byte character across the cut goes whole",
	     [threeByte](Session &s) { return Access::Result(s.transaction, SettingsCode::Invalid, threeByte); },
	     SettingsCode::Invalid, std::string(2046, 'a')},
	    {"a character ending at the cut stays",
	     [fitting](Session &s) { return Access::Result(s.transaction, SettingsCode::Invalid, fitting); },
	     SettingsCode::Invalid, fitting.substr(0, 2048)},
	    {"a host's long what() is cut too",
	     [straddling](Session &s) {
		     // The prefix "Settings host exception: " is 25 bytes long. Dropping 25 letters from
		     // the text leaves 2022, and 25 + 2022 = 2047 puts the two-byte character across the
		     // cut again. The limit therefore applies to prefix and text together.
		     s.host.read = {HostOutcome::ThrowStd, straddling.substr(25), {}};
		     return s.transaction.Begin(1);
	     },
	     SettingsCode::Invalid, "Settings host exception: " + std::string(2022, 'a'), ExpectClosed},
	    {"1024 entries", [](Session &s) { return BeginOver(s, Numbered(1024)); }, SettingsCode::Ok, ""},
	    {"1025 entries", [](Session &s) { return BeginOver(s, Numbered(1025)); }, SettingsCode::Invalid, CATALOG_SIZE,
	     ExpectClosed},
	    {"an empty catalog", [](Session &s) { return BeginOver(s, {}); }, SettingsCode::Ok, ""},
	    {"a 256-byte key", [](Session &s) { return BeginOver(s, {{std::string(256, 'k'), 1.0}}); }, SettingsCode::Ok,
	     ""},
	    {"a 257-byte key", [](Session &s) { return BeginOver(s, {{std::string(257, 'k'), 1.0}}); },
	     SettingsCode::Invalid, CATALOG_ENTRY, ExpectClosed},
	    {"an empty key", [](Session &s) { return BeginOver(s, {{"", 1.0}}); }, SettingsCode::Invalid, CATALOG_ENTRY},
	    {"a key with NUL", [](Session &s) { return BeginOver(s, {{std::string("r_\0mode", 7), 1.0}}); },
	     SettingsCode::Invalid, CATALOG_ENTRY},
	    {"a key of broken UTF-8", [](Session &s) { return BeginOver(s, {{"r_\xc3(", 1.0}}); }, SettingsCode::Invalid,
	     CATALOG_ENTRY},
	    {"an overlong key", [](Session &s) { return BeginOver(s, {{"\xc0\xaf", 1.0}}); }, SettingsCode::Invalid,
	     CATALOG_ENTRY},
	    {"1e12", [](Session &s) { return BeginOver(s, {{"a", 1e12}, {"b", -1e12}}); }, SettingsCode::Ok, ""},
	    {"1.0000001e12", [](Session &s) { return BeginOver(s, {{"a", 1.0000001e12}}); }, SettingsCode::Invalid,
	     CATALOG_ENTRY},
	    {"NaN", [nan](Session &s) { return BeginOver(s, {{"a", nan}}); }, SettingsCode::Invalid, CATALOG_ENTRY},
	    {"infinity", [inf](Session &s) { return BeginOver(s, {{"a", -inf}}); }, SettingsCode::Invalid, CATALOG_ENTRY},
	    {"a text of broken UTF-8", [](Session &s) { return BeginOver(s, {{"a", std::string("\xed\xa0\x80")}}); },
	     SettingsCode::Invalid, CATALOG_ENTRY},
	    {"a text of 65537 bytes", [](Session &s) { return BeginOver(s, {{"a", std::string(65537, 't')}}); },
	     SettingsCode::Invalid, CATALOG_ENTRY},
	    {"exactly the byte budget",
	     [](Session &s) {
		     // 16 keys of 3 bytes and texts of 65533: 1,048,576 counted bytes.
		     StateValues values;
		     // Counting from 10 gives two-digit numbers, so the 16 keys are three bytes each.
		     // Counting from 0 would make ten keys a byte shorter and miss the exact budget by ten
		     // bytes.
		     for (int i = 10; i < 26; i++) {
			     values.emplace("k" + std::to_string(i), std::string(65533, 't'));
		     }
		     return BeginOver(s, std::move(values));
	     },
	     SettingsCode::Ok, ""},
	    {"one byte over the budget wins over a later bad entry",
	     [nan](Session &s) {
		     StateValues values;
		     for (int i = 10; i < 26; i++) {
			     values.emplace("k" + std::to_string(i), std::string(65533, 't'));
		     }
		     values.emplace("k99", true); // eight more bytes
		     // NaN would be refused as an invalid entry if it were reached, so the budget message
		     // shows which of the two faults is reported.
		     values.emplace("z", nan);
		     return BeginOver(s, std::move(values));
	     },
	     SettingsCode::Invalid, CATALOG_BUDGET, ExpectClosed},
	    {"a replaced key",
	     [](Session &s) {
		     s.Open();
		     // Taking one key out and putting another in keeps the entry count, so the size check
		     // passes and the comparison of keys has to catch the change.
		     s.host.values.erase("r_mode");
		     s.host.values.emplace("r_mode2", 3.0);
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Invalid, CATALOG_CHANGED,
	     [](Session &s) {
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
		     ExpectLast(s, SettingsCode::Ok, ""); // Refresh records nothing
	     }},
	    {"a retyped key",
	     [](Session &s) {
		     s.Open();
		     // Key and count stay the same; only the type goes from number to text. Text that
		     // looks like a number is not converted.
		     s.host.values["r_mode"] = std::string("3");
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Invalid, CATALOG_CHANGED},
	    {"Close ends the session and keeps the last result",
	     [](Session &s) {
		     s.Open();
		     // Makes the session hold an edited draft and, with the next line, a current request,
		     // so that Close has something to clear.
		     s.transaction.Edit(1, {{"r_mode", 5.0}});
		     Access::SetAttemptId(s.transaction, 3);
		     Access::Close(s.transaction);
		     return s.Last();
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     ExpectClosed(s);
		     EXPECT_TRUE(s.transaction.Drafts().empty());
		     // Owner 1 and request 3 were both valid before Close, yet the closed session is what
		     // gets reported.
		     EXPECT_EQ(Access::AccessAttempt(s.transaction, 1, 3).code, SettingsCode::NoSession);
		     EXPECT_EQ(s.transaction.Begin(1).code, SettingsCode::Ok);
		     // One read came from opening the session and one from the Begin above. A Begin on a
		     // session still open would not have read again.
		     EXPECT_EQ(s.host.reads, 2);
	     }},
	};
	RunCases(cases);
}

// A time is accepted when it is finite, not negative and not earlier than the last time. A timeout
// must be finite and positive, and adding it to the current time must give a finite, later
// deadline.
TEST(SettingsTransaction, TimeRule) {
	ScriptedSettingsHost host;
	SettingsTransaction transaction(host);
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::nan("");
	struct TimeCase {
		double lastTime;
		double now;
		bool accepted;
	};
	// The -1.0 rows show that negative times are refused in themselves: -0.5 is later than -1.0
	// and still fails. -0.0 passes because it compares equal to zero, and a repeated time such as
	// 5.0 after 5.0 is allowed.
	const TimeCase times[] = {
	    {-1.0, -0.5, false}, {-1.0, inf, false}, {-1.0, nan, false}, {-1.0, -inf, false},
	    {-1.0, 0.0, true},   {-1.0, -0.0, true}, {-1.0, 1e300, true}, {5.0, 4.999, false},
	    {5.0, 5.0, true},    {5.0, 6.0, true},
	};
	for (const TimeCase &t : times) {
		// The last time is set anew for each row, so a row does not depend on what the one before
		// it was answered.
		Access::SetLastTime(transaction, t.lastTime);
		EXPECT_EQ(Access::AcceptTime(transaction, t.now), t.accepted) << t.lastTime << " " << t.now;
	}
	// Begin makes any non-negative time acceptable again.
	host.values = Catalog();
	// With 100.0 as the last time, 0.0 would be refused as a step back, just as 4.999 is after
	// 5.0. Its acceptance below therefore comes from Begin resetting the clock.
	Access::SetLastTime(transaction, 100.0);
	ASSERT_EQ(transaction.Begin(1).code, SettingsCode::Ok);
	EXPECT_TRUE(Access::AcceptTime(transaction, 0.0));

	struct TimeoutCase {
		double now;
		double timeout;
		bool accepted;
	};
	// Two rows turn on floating-point limits. 1e308 + 1e308 overflows to infinity, and 1e300 +
	// 1e-300 rounds back to 1e300, a deadline no later than now. 100.0 + 1e-9 is still
	// distinguishable from 100.0, so that small timeout is accepted.
	const TimeoutCase timeouts[] = {
	    {0.0, 15.0, true},     {0.0, 0.0, false},        {0.0, -1.0, false},     {0.0, inf, false},
	    {0.0, nan, false},     {1e308, 1e308, false},    {1e300, 1e-300, false}, {100.0, 1e-9, true},
	};
	for (const TimeoutCase &t : timeouts) {
		EXPECT_EQ(Access::AcceptTimeout(t.now, t.timeout), t.accepted) << t.now << " " << t.timeout;
	}
}

TEST(SettingsTransaction, RequestIdentities) {
	ScriptedSettingsHost host;
	SettingsTransaction first(host);
	SettingsTransaction second(host);
	uint64_t a = 0;
	uint64_t b = 0;
	uint64_t c = 0;
	SettingsResult refusal;
	ASSERT_TRUE(Access::NewRequestIdentity(first, a, refusal));
	ASSERT_TRUE(Access::NewRequestIdentity(second, b, refusal));
	ASSERT_TRUE(Access::NewRequestIdentity(first, c, refusal));
	// Zero must not be handed out, because AccessAttempt treats request 0 as invalid.
	EXPECT_GT(a, 0u);
	EXPECT_LT(a, b); // shared by every transaction
	EXPECT_LT(b, c);

	// Puts the counter one step before its end, so the next identity is the largest 64-bit value.
	// The previous counter is kept for restoring it at the end.
	const uint64_t saved = velmor::ui::SetSettingsRequestCounterForTest(UINT64_MAX - 1);
	uint64_t last = 0;
	EXPECT_TRUE(Access::NewRequestIdentity(first, last, refusal));
	EXPECT_EQ(last, UINT64_MAX);
	// Asking twice shows that exhaustion lasts: the counter neither wraps to 0 nor starts again at
	// 1. The second transaction is refused although the first one took the last identity.
	for (int i = 0; i < 2; i++) {
		// Starts nonzero so that the clearing of the output on failure can be seen.
		uint64_t none = 5;
		EXPECT_FALSE(Access::NewRequestIdentity(second, none, refusal));
		EXPECT_EQ(none, 0u);
		EXPECT_EQ(refusal.code, SettingsCode::Invalid);
		EXPECT_EQ(refusal.message, "Settings request identities are exhausted");
		// The refusal is recorded as the transaction's last result as well as being returned
		// through the parameter.
		EXPECT_EQ(Access::Last(second).message, "Settings request identities are exhausted");
	}
	// The counter outlives this test, and leaving it at its end would make later requests in the
	// same process fail. The checks after the counter was changed are EXPECTs, which carry on
	// after a failure; an ASSERT there would return before this line.
	velmor::ui::SetSettingsRequestCounterForTest(saved);
}

TEST(SettingsTransaction, Session) {
	// Has the same keys and value types as Catalog(), which Defaults requires before it takes
	// these values as drafts.
	const StateValues defaults = {{"r_fullscreen", false}, {"r_mode", 1.0}, {"image_quality", std::string("medium")}};
	std::vector<Case> cases = {
	    {"Begin twice by one owner reads once",
	     [](Session &s) {
		     s.Open();
		     return s.transaction.Begin(1);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     // The repeated Begin is answered from the open session; the single read is the one
		     // made when it was opened.
		     EXPECT_EQ(s.host.reads, 1);
		     EXPECT_EQ(s.transaction.State(), SettingsTransactionState::Open);
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
		     EXPECT_EQ(s.transaction.Drafts(), Catalog());
	     }},
	    {"Begin by a second owner",
	     [](Session &s) {
		     s.Open();
		     return s.transaction.Begin(2);
	     },
	     SettingsCode::Rejected, "A settings session is already open",
	     [](Session &s) { EXPECT_EQ(s.transaction.Owner(), 1u); }},
	    {"Begin by the owner while awaiting confirmation",
	     [](Session &s) {
		     s.Open();
		     // Sets the state directly, without a host write. The owner is the same as in the
		     // first case, so it is the state that turns a harmless repeat into a refusal.
		     Access::SetState(s.transaction, SettingsTransactionState::AwaitingConfirmation);
		     return s.transaction.Begin(1);
	     },
	     SettingsCode::Rejected, "A settings session is already open"},
	    {"a silent Read refusal leaves the session closed",
	     [](Session &s) {
		     s.host.read = {HostOutcome::Fail, "", {}};
		     return s.transaction.Begin(1);
	     },
	     SettingsCode::Invalid, REFUSED, ExpectClosed},
	    {"a Read refusal with a message",
	     [](Session &s) {
		     s.host.read = {HostOutcome::Fail, "display lost", {}};
		     return s.transaction.Begin(1);
	     },
	     SettingsCode::Invalid, "display lost", ExpectClosed},
	    {"a Read that throws a standard exception",
	     [](Session &s) {
		     s.host.read = {HostOutcome::ThrowStd, "device gone", {}};
		     return s.transaction.Begin(1);
	     },
	     SettingsCode::Invalid, "Settings host exception: device gone",
	     [](Session &s) {
		     ExpectClosed(s);
		     // Removes the scripted exception so that the next Begin can reach a normal read.
		     s.host.read = {};
		     EXPECT_EQ(s.transaction.Begin(1).code, SettingsCode::Ok); // busy was cleared
	     }},
	    {"a Read that throws something else",
	     [](Session &s) {
		     // The thrown object is not a standard exception and has no what() to quote, hence the
		     // fixed message.
		     s.host.read = {HostOutcome::ThrowOther, "", {}};
		     return s.transaction.Begin(1);
	     },
	     SettingsCode::Invalid, "Unknown settings host exception", ExpectClosed},
	    {"Refresh takes up an outside change when nothing is edited",
	     [](Session &s) {
		     s.Open();
		     // Changes the host behind the session's back. Since the drafts still equal the
		     // baseline, Refresh can move both to the new value without losing an edit.
		     s.host.values["r_mode"] = 5.0;
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     EXPECT_EQ(std::get<double>(s.transaction.Baseline().at("r_mode")), 5.0);
		     EXPECT_EQ(s.transaction.Drafts(), s.transaction.Baseline());
	     }},
	    {"Refresh with an edit pending",
	     [](Session &s) {
		     s.Open();
		     EXPECT_EQ(s.transaction.Edit(1, {{"r_fullscreen", false}}).code, SettingsCode::Ok);
		     // The outside change is to r_mode and the pending edit to r_fullscreen. They conflict
		     // although the keys differ, and neither the baseline nor the drafts take the new
		     // value.
		     s.host.values["r_mode"] = 5.0;
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Conflict, "Settings changed outside this session; discard or reopen before applying",
	     [](Session &s) {
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
		     EXPECT_EQ(std::get<bool>(s.transaction.Drafts().at("r_fullscreen")), false);
		     ExpectLast(s, SettingsCode::Ok, "");
	     }},
	    {"Refresh with a pending edit but no outside change",
	     [](Session &s) {
		     s.Open();
		     // The host still matches the baseline, so the pending edit is no conflict and 9.0
		     // survives the Refresh.
		     s.transaction.Edit(1, {{"r_mode", 9.0}});
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Ok, "", [](Session &s) { EXPECT_EQ(std::get<double>(s.transaction.Drafts().at("r_mode")), 9.0); }},
	    {"Refresh with an added key",
	     [](Session &s) {
		     s.Open();
		     // A different entry count is reported as a size error, ahead of the message about
		     // changed keys.
		     s.host.values["r_vsync"] = true;
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Invalid, CATALOG_SIZE, [](Session &s) { EXPECT_EQ(s.transaction.Drafts(), Catalog()); }},
	    {"Refresh with a dropped key",
	     [](Session &s) {
		     s.Open();
		     s.host.values.erase("image_quality");
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Invalid, CATALOG_SIZE},
	    {"Refresh by another owner", [](Session &s) {
		     s.Open();
		     return s.transaction.Refresh(2);
	     },
	     SettingsCode::Rejected, "Another view owns the settings session",
	     [](Session &s) { ExpectLast(s, SettingsCode::Ok, ""); }},
	    {"Refresh with no session", [](Session &s) { return s.transaction.Refresh(1); }, SettingsCode::NoSession,
	     "No settings session is open"},
	    {"Refresh while awaiting confirmation",
	     [](Session &s) {
		     s.Open();
		     Access::SetState(s.transaction, SettingsTransactionState::AwaitingConfirmation);
		     // The state is checked before the host is asked, so the read count stays at the one
		     // read from opening.
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Rejected, NOT_EDITABLE, [](Session &s) { EXPECT_EQ(s.host.reads, 1); }},
	    {"Refresh cuts a long host error",
	     [](Session &s) {
		     s.Open();
		     // Refresh does not record its result, but the message it returns is cut to the same
		     // 2048 bytes.
		     s.host.read = {HostOutcome::Fail, std::string(4000, 'e'), {}};
		     return s.transaction.Refresh(1);
	     },
	     SettingsCode::Invalid, std::string(2048, 'e')},
	    {"Edit merges into the drafts",
	     [](Session &s) {
		     s.Open();
		     return s.transaction.Edit(1, {{"r_mode", 4.0}});
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     StateValues expected = Catalog();
		     expected["r_mode"] = 4.0;
		     EXPECT_EQ(s.transaction.Drafts(), expected);
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
		     EXPECT_EQ(s.host.writes, 0);
	     }},
	    {"Edit with an unknown key",
	     [](Session &s) {
		     s.Open();
		     // The r_mode part is valid by itself. One unknown key refuses the whole edit, so
		     // nothing is merged, and the host is not asked to validate.
		     return s.transaction.Edit(1, {{"r_mode", 4.0}, {"r_unknown", 1.0}});
	     },
	     SettingsCode::Invalid, UNKNOWN_EDIT,
	     [](Session &s) {
		     EXPECT_EQ(s.transaction.Drafts(), Catalog());
		     EXPECT_EQ(s.host.draftValidations, 0);
	     }},
	    {"Edit with a text for a number",
	     [](Session &s) {
		     s.Open();
		     return s.transaction.Edit(1, {{"r_mode", std::string("4")}});
	     },
	     SettingsCode::Invalid, UNKNOWN_EDIT},
	    {"Edit with an invalid value",
	     [](Session &s) {
		     s.Open();
		     // NaN has the right type for r_mode, so it gets past the key and type check and fails
		     // the value check, with the same message as a bad catalog entry.
		     return s.transaction.Edit(1, {{"r_mode", std::nan("")}});
	     },
	     SettingsCode::Invalid, CATALOG_ENTRY},
	    {"Edit with an empty map after host validation",
	     [](Session &s) {
		     s.Open();
		     // Changing nothing is allowed, but the host is still asked to validate the drafts
		     // once.
		     return s.transaction.Edit(1, {});
	     },
	     SettingsCode::Ok, "", [](Session &s) { EXPECT_EQ(s.host.draftValidations, 1); }},
	    {"Edit refused by the host",
	     [](Session &s) {
		     s.Open();
		     s.host.validateDraft = {HostOutcome::Fail, "Mode 4 needs a restart", {}};
		     return s.transaction.Edit(1, {{"r_mode", 4.0}});
	     },
	     SettingsCode::Invalid, "Mode 4 needs a restart",
	     [](Session &s) { EXPECT_EQ(s.transaction.Drafts(), Catalog()); }},
	    {"Edit while awaiting confirmation",
	     [](Session &s) {
		     s.Open();
		     Access::SetState(s.transaction, SettingsTransactionState::RecoveryRequired);
		     // RecoveryRequired blocks Edit with the same message that AwaitingConfirmation gives
		     // for Refresh.
		     return s.transaction.Edit(1, {{"r_mode", 4.0}});
	     },
	     SettingsCode::Rejected, NOT_EDITABLE},
	    {"a generator's edit is merged and resets the last result",
	     [](Session &s) {
		     s.Open();
		     // This edit fails on purpose and leaves an error as the last result, so the Ok found
		     // afterwards must come from the generated edit.
		     s.transaction.Edit(1, {{"nope", 1.0}});
		     // The generator fills in only the keys it wants to change; returning true hands them
		     // on to be merged, with the same key, type and value checks as a plain edit.
		     return s.transaction.EditGenerated(1, [](StateValues &edit, std::string &) {
			     edit["r_fullscreen"] = false;
			     return true;
		     });
	     },
	     SettingsCode::Ok, "",
	     [](Session &s) {
		     EXPECT_EQ(std::get<bool>(s.transaction.Drafts().at("r_fullscreen")), false);
		     ExpectLast(s, SettingsCode::Ok, "");
	     }},
	    {"a generator calling Tick",
	     [](Session &s) {
		     s.Open();
		     // Being refused does not make the inner call harmless. The generator goes on to
		     // return true with a valid edit, but the reentry itself spoils the outer call and
		     // r_mode stays unchanged.
		     return s.transaction.EditGenerated(1, [&s](StateValues &edit, std::string &) {
			     const SettingsResult inside = s.transaction.Tick(1.0);
			     EXPECT_EQ(inside.code, SettingsCode::Rejected);
			     EXPECT_EQ(inside.message, IN_PROGRESS);
			     edit["r_mode"] = 7.0;
			     return true;
		     });
	     },
	     SettingsCode::Rejected, INTERRUPTED,
	     [](Session &s) {
		     EXPECT_EQ(s.transaction.Drafts(), Catalog());
		     ExpectLast(s, SettingsCode::Rejected, INTERRUPTED);
	     }},
	    {"a host validation that reenters during a generated edit",
	     [](Session &s) {
		     s.Open();
		     // This hook fires in the host's validation, after the generator has returned, so
		     // reentry is watched for until the whole generated edit is done. Begin(1) from the
		     // owner of an open session would otherwise be answered Ok.
		     s.host.validateDraft.during = [&s] { s.transaction.Begin(1); };
		     return s.transaction.EditGenerated(1, [](StateValues &edit, std::string &) {
			     edit["r_mode"] = 7.0;
			     return true;
		     });
	     },
	     SettingsCode::Rejected, INTERRUPTED, [](Session &s) { EXPECT_EQ(s.transaction.Drafts(), Catalog()); }},
	    {"a generator that reenters and then fails",
	     [](Session &s) {
		     s.Open();
		     return s.transaction.EditGenerated(1, [&s](StateValues &, std::string &error) {
			     // The attempted Defaults never reaches the host. The interruption also takes
			     // precedence over the generator's own failure, so "no preset" is not what the
			     // caller sees.
			     s.transaction.Defaults(1);
			     error = "no preset";
			     return false;
		     });
	     },
	     SettingsCode::Rejected, INTERRUPTED, [](Session &s) { EXPECT_EQ(s.host.defaultsCalls, 0); }},
	    {"a generator returning false with no message",
	     [](Session &s) {
		     s.Open();
		     return s.transaction.EditGenerated(1, [](StateValues &edit, std::string &) {
			     // The map is filled in before the failure, which shows that a false return
			     // discards the edit.
			     edit["r_mode"] = 7.0;
			     return false;
		     });
	     },
	     SettingsCode::Invalid, REFUSED, [](Session &s) { EXPECT_EQ(s.transaction.Drafts(), Catalog()); }},
	    {"a generator that throws",
	     [](Session &s) {
		     s.Open();
		     // The return type has to be written out: a lambda that only throws is deduced to
		     // return void, which does not fit a generator returning bool.
		     return s.transaction.EditGenerated(1, [](StateValues &, std::string &) -> bool {
			     throw std::runtime_error("no displays");
		     });
	     },
	     SettingsCode::Invalid, "Settings host exception: no displays"},
	    {"a generator that throws something else",
	     [](Session &s) {
		     s.Open();
		     return s.transaction.EditGenerated(1, [](StateValues &, std::string &) -> bool { throw 3; });
	     },
	     SettingsCode::Invalid, "Unknown settings host exception"},
	    {"a generator whose edit the merge refuses",
	     [](Session &s) {
		     s.Open();
		     return s.transaction.EditGenerated(1, [](StateValues &edit, std::string &) {
			     edit["r_mode"] = true;
			     return true;
		     });
	     },
	     SettingsCode::Invalid, UNKNOWN_EDIT},
	    {"an empty generator",
	     [](Session &s) {
		     s.Open();
		     // The session is open here, so the missing generator is reported. The next case
		     // passes the same empty generator without a session and is told about the session
		     // instead, so that check comes first.
		     return s.transaction.EditGenerated(1, {});
	     },
	     SettingsCode::Invalid, "A settings edit generator is required"},
	    {"a generator with no session",
	     [](Session &s) { return s.transaction.EditGenerated(1, {}); }, SettingsCode::NoSession,
	     "No settings session is open"},
	    {"Defaults replaces every draft and writes nothing",
	     [defaults](Session &s) {
		     s.Open();
		     s.host.defaults = defaults;
		     // This edit must not survive: the drafts end up equal to the defaults, with r_mode at
		     // 1.0 and not 4.0.
		     s.transaction.Edit(1, {{"r_mode", 4.0}});
		     return s.transaction.Defaults(1);
	     },
	     SettingsCode::Ok, "",
	     [defaults](Session &s) {
		     EXPECT_EQ(s.transaction.Drafts(), defaults);
		     EXPECT_EQ(s.transaction.Baseline(), Catalog());
		     EXPECT_EQ(s.host.writes, 0);
	     }},
	    {"Defaults the host fails",
	     [](Session &s) {
		     s.Open();
		     s.host.defaultsAnswer = {HostOutcome::ThrowStd, "no defaults", {}};
		     return s.transaction.Defaults(1);
	     },
	     SettingsCode::Invalid, "Settings host exception: no defaults",
	     [](Session &s) { EXPECT_EQ(s.transaction.Drafts(), Catalog()); }},
	    {"Defaults of another catalog",
	     [defaults](Session &s) {
		     s.Open();
		     s.host.defaults = defaults;
		     // With one key fewer than the baseline, the defaults fail the size check before the
		     // host is asked to validate them as drafts.
		     s.host.defaults.erase("r_mode");
		     return s.transaction.Defaults(1);
	     },
	     SettingsCode::Invalid, CATALOG_SIZE, [](Session &s) { EXPECT_EQ(s.host.draftValidations, 0); }},
	    {"Defaults the host does not accept as drafts",
	     [defaults](Session &s) {
		     s.Open();
		     s.host.defaults = defaults;
		     // The host supplies the defaults but then refuses them as drafts. The old drafts
		     // stay, and the empty message gives way to the stock refusal.
		     s.host.validateDraft = {HostOutcome::Fail, "", {}};
		     return s.transaction.Defaults(1);
	     },
	     SettingsCode::Invalid, REFUSED, [](Session &s) { EXPECT_EQ(s.transaction.Drafts(), Catalog()); }},
	};
	RunCases(cases);
}

} // namespace settings_transaction_test
