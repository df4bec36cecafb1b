#pragma once

// A settings host whose every answer the test sets: the values it reads and defaults to, and for
// each call whether it succeeds, refuses (with or without a message) or throws, with an optional
// action run at the start of the call (a reentrant call into the transaction, or someone else
// changing a setting). Writes land in the values it reads, all of them, the first only or none.

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ui/settings/SettingsTransaction.h"

namespace velmor::ui {

struct SettingsTransactionTestAccess {
	static SettingsResult Last(const SettingsTransaction &t) { return {t.lastCode, t.lastMessage}; }
	static bool Busy(const SettingsTransaction &t) { return t.busy; }
	static bool Witnessed(const SettingsTransaction &t) { return t.reentryWitness != nullptr; }
	static void SetState(SettingsTransaction &t, SettingsTransactionState state) { t.state = state; }
	static void SetLastTime(SettingsTransaction &t, double time) { t.lastTime = time; }
	static double LastTime(const SettingsTransaction &t) { return t.lastTime; }
	static const StateValues &Applied(const SettingsTransaction &t) { return t.applied; }
	static const StateValues &WrittenPatch(const SettingsTransaction &t) { return t.writtenPatch; }
	static void SetAttemptId(SettingsTransaction &t, uint64_t id) { t.attempt.id = id; }
	static const SettingsAttempt &Attempt(const SettingsTransaction &t) { return t.attempt; }
	static const StateValues &RequestedPatch(const SettingsTransaction &t) { return t.requestedPatch; }
	static SettingsRequestPhase Phase(const SettingsTransaction &t) { return t.phase; }
	static bool AcceptTime(const SettingsTransaction &t, double now) { return t.AcceptTime(now); }
	static bool AcceptTimeout(double now, double timeout) { return SettingsTransaction::AcceptTimeout(now, timeout); }
	static SettingsResult Result(SettingsTransaction &t, SettingsCode code, std::string message) {
		return t.Result(code, std::move(message));
	}
	static SettingsResult AccessAttempt(SettingsTransaction &t, uint64_t owner, uint64_t request) {
		return t.AccessAttempt(owner, request);
	}
	static bool NewRequestIdentity(SettingsTransaction &t, uint64_t &id, SettingsResult &refusal) {
		return t.NewRequestIdentity(id, refusal);
	}
	static void Close(SettingsTransaction &t) { t.Close(); }
};

// Thrown by a host that throws something not derived from std::exception.
struct ForeignSettingsThrow {};

enum class HostOutcome { Ok, Fail, ThrowStd, ThrowOther };

// Which of the values a Write is given take effect, whatever it answers.
enum class WriteLands { All, First, None };

struct HostAnswer {
	HostOutcome outcome = HostOutcome::Ok;
	std::string message; // the error of a refusal, the what() of a standard exception
	std::function<void()> during;
	WriteLands lands = WriteLands::All; // read by Write only
};

// Runs the answer's action at the start of the call.
inline void Act(const HostAnswer &answer) {
	if (answer.during) {
		answer.during();
	}
}

// Succeeds, refuses or throws as the answer says.
inline bool Outcome(const HostAnswer &answer, std::string &error) {
	switch (answer.outcome) {
	case HostOutcome::Ok:
		return true;
	case HostOutcome::Fail:
		error = answer.message;
		return false;
	case HostOutcome::ThrowStd:
		throw std::runtime_error(answer.message);
	case HostOutcome::ThrowOther:
		throw ForeignSettingsThrow{};
	}
	return false;
}

inline bool Answer(const HostAnswer &answer, std::string &error) {
	Act(answer);
	return Outcome(answer, error);
}

// The next scripted answer of a kind of call, or its standing one once the script is used up.
inline HostAnswer Next(std::deque<HostAnswer> &script, const HostAnswer &standing) {
	if (script.empty()) {
		return standing;
	}
	HostAnswer next = std::move(script.front());
	script.pop_front();
	return next;
}

class ScriptedSettingsHost : public SettingsHost {
public:
	StateValues values;   // what Read fills and Write changes
	StateValues defaults; // what Defaults fills
	HostAnswer read, defaultsAnswer, validate, validateDraft, validateRollback, write;
	// Reads and writes take these first, one per call, before the standing answers.
	std::deque<HostAnswer> readNext, writeNext;
	// What NeedsConfirmation answers when its answer is Ok; Fail answers no.
	bool needsConfirmation = false;
	HostAnswer confirm;
	int reads = 0, defaultsCalls = 0, validations = 0, draftValidations = 0, rollbackValidations = 0, writes = 0,
	    confirmations = 0;

	// Every write: what it was given, and what the read before it returned.
	struct WriteRecord {
		StateValues patch;
		StateValues lastRead;
	};
	std::vector<WriteRecord> writeLog;
	StateValues lastRead;

	bool Read(StateValues &out, std::string &error) override {
		reads++;
		const HostAnswer answer = Next(readNext, read);
		Act(answer);
		out = values;
		lastRead = values;
		return Outcome(answer, error);
	}
	bool Defaults(StateValues &out, std::string &error) override {
		defaultsCalls++;
		out = defaults;
		return Answer(defaultsAnswer, error);
	}
	bool Validate(const StateValues &, const StateValues &, std::string &error) override {
		validations++;
		return Answer(validate, error);
	}
	bool ValidateDraft(const StateValues &, const StateValues &, std::string &error) override {
		draftValidations++;
		return Answer(validateDraft, error);
	}
	bool ValidateRollback(const StateValues &, const StateValues &, const StateValues &,
	                      std::string &error) override {
		rollbackValidations++;
		return Answer(validateRollback, error);
	}
	bool Write(const StateValues &patch, std::string &error) override {
		writes++;
		writeLog.push_back({patch, lastRead});
		const HostAnswer answer = Next(writeNext, write);
		Act(answer);
		for (const auto &[key, value] : patch) {
			if (answer.lands == WriteLands::None) {
				break;
			}
			values.insert_or_assign(key, value);
			if (answer.lands == WriteLands::First) {
				break;
			}
		}
		return Outcome(answer, error);
	}
	bool NeedsConfirmation(const StateValues &, const StateValues &) override {
		confirmations++;
		std::string ignored;
		return Answer(confirm, ignored) && needsConfirmation;
	}
};

} // namespace velmor::ui
