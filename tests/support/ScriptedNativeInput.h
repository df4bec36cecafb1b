#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/NativeInput.h"

// A native input driver that answers from scripts, for tests of whoever delivers input through
// delivery sessions. Each call takes the next scripted answer; an empty script gives the answer a
// machine without a driver would (TakeSession 0, TakeDeferredSession 2, CompleteSession false,
// SessionCurrent true). Every call is logged by name, in order.
//
//   ScriptedNativeInput driver;               // installed for the life of the object
//   driver.takeSession.push_back({1, keyEvent});
//   driver.completeSession.push_back(false);
//   eventLoop->RunEventLoop(false);
//   EXPECT_EQ(driver.calls, (std::vector<std::string>{"TakeSession", "SessionCurrent", ...}));
class ScriptedNativeInput : public velmor::NativeInputSessionDriver {
public:
	// A scripted session answer; the event is handed out only with answer 1 (its payload then
	// belongs to the caller).
	struct Take {
		int answer;
		sysEvent_s event;
	};

	ScriptedNativeInput();
	~ScriptedNativeInput() override;
	ScriptedNativeInput(const ScriptedNativeInput &) = delete;
	ScriptedNativeInput &operator=(const ScriptedNativeInput &) = delete;

	int TakeSession(sysEvent_s &event) override;
	int TakeDeferredSession(sysEvent_s &event) override;
	bool CompleteSession() override;
	void AbortDelivery() override;
	void BeginLegacySession() override;
	void EndLegacySession() override;
	bool SessionCurrent() override;

	// Number of logged calls with this name.
	int Count(const char *name) const;

	std::deque<Take> takeSession;
	std::deque<Take> takeDeferredSession;
	std::deque<bool> completeSession;
	std::deque<bool> sessionCurrent;
	std::vector<std::string> calls;

private:
	int Answer(std::deque<Take> &script, int fallback, sysEvent_s &event);

	velmor::NativeInputSessionDriver *previous;
};
