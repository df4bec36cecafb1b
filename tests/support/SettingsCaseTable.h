#pragma once

// A table of settings transaction cases, each run on a fresh session over a scripted host that
// reads a small catalog.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScriptedSettingsHost.h"
#include "ui/settings/SettingsTransaction.h"

namespace settings_cases {

using velmor::ui::ScriptedSettingsHost;
using velmor::ui::SettingsCode;
using velmor::ui::SettingsResult;
using velmor::ui::SettingsTransaction;
using velmor::ui::SettingsTransactionState;
using velmor::ui::StateValues;

inline StateValues Catalog() {
	return {{"r_fullscreen", true}, {"r_mode", 3.0}, {"image_quality", std::string("high")}};
}

struct Session {
	ScriptedSettingsHost host;
	SettingsTransaction transaction{host};
	Session() { host.values = Catalog(); }
	// Opens the session for owner 1 and expects it to open.
	void Open() {
		const SettingsResult result = transaction.Begin(1);
		ASSERT_EQ(result.code, SettingsCode::Ok) << result.message;
	}
	SettingsResult Last() const { return velmor::ui::SettingsTransactionTestAccess::Last(transaction); }
};

struct Case {
	const char *name;
	// Runs the case on a fresh session and returns the result to compare.
	std::function<SettingsResult(Session &)> run;
	SettingsCode code;
	std::string message;
	// Further checks on the session afterwards; may be empty.
	std::function<void(Session &)> check = {};
};

inline void RunCases(const std::vector<Case> &cases) {
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Session session;
		const SettingsResult result = c.run(session);
		EXPECT_EQ(result.code, c.code) << result.message;
		EXPECT_EQ(result.message, c.message);
		EXPECT_FALSE(velmor::ui::SettingsTransactionTestAccess::Busy(session.transaction));
		EXPECT_FALSE(velmor::ui::SettingsTransactionTestAccess::Witnessed(session.transaction));
		if (c.check) {
			c.check(session);
		}
	}
}

inline void ExpectClosed(Session &s) {
	EXPECT_EQ(s.transaction.State(), SettingsTransactionState::Closed);
	EXPECT_EQ(s.transaction.Owner(), 0u);
	EXPECT_TRUE(s.transaction.Baseline().empty());
}

inline void ExpectLast(Session &s, SettingsCode code, const std::string &message) {
	EXPECT_EQ(s.Last().code, code);
	EXPECT_EQ(s.Last().message, message);
}

} // namespace settings_cases
