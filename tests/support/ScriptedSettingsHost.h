#pragma once

// A settings host whose every answer the test sets: the values it reads and defaults to, and for
// each call whether it succeeds, refuses (with or without a message) or throws, with an optional
// action run inside the call (a reentrant call into the transaction).

#include <functional>
#include <stdexcept>
#include <string>

#include "ui/settings/SettingsTransaction.h"

namespace velmor::ui {

struct SettingsTransactionTestAccess {
	static SettingsResult Last(const SettingsTransaction &t) { return {t.lastCode, t.lastMessage}; }
	static bool Busy(const SettingsTransaction &t) { return t.busy; }
	static bool Witnessed(const SettingsTransaction &t) { return t.reentryWitness != nullptr; }
	static void SetState(SettingsTransaction &t, SettingsTransactionState state) { t.state = state; }
	static void SetLastTime(SettingsTransaction &t, double time) { t.lastTime = time; }
	static void SetAttemptId(SettingsTransaction &t, uint64_t id) { t.attempt.id = id; }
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

struct HostAnswer {
	HostOutcome outcome = HostOutcome::Ok;
	std::string message; // the error of a refusal, the what() of a standard exception
	std::function<void()> during;
};

// Runs the answer's action, then succeeds, refuses or throws as it says.
inline bool Answer(const HostAnswer &answer, std::string &error) {
	if (answer.during) {
		answer.during();
	}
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

class ScriptedSettingsHost : public SettingsHost {
public:
	StateValues values;   // what Read fills
	StateValues defaults; // what Defaults fills
	HostAnswer read, defaultsAnswer, validate, validateDraft;
	int reads = 0, defaultsCalls = 0, validations = 0, draftValidations = 0, writes = 0;

	bool Read(StateValues &out, std::string &error) override {
		reads++;
		out = values;
		return Answer(read, error);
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
	bool Write(const StateValues &, std::string &) override {
		writes++;
		return true;
	}
	bool NeedsConfirmation(const StateValues &, const StateValues &) override { return false; }
};

} // namespace velmor::ui
