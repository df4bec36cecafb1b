#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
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

	// The user-command generator's side. These are not logged in `calls` (the tic thread may make
	// them), only counted in `inputCalls` while `logInput` is set.
	bool Inhibited() override { return inhibited; }
	bool TypedPollDelivery() override;
	int BeginMouse() override;
	int NextMouse(int &kind, int &value) override;
	int CompleteMouse() override;
	void EndMouse() override;
	int BeginKeyboard() override;
	int NextKeyboard(int &key, bool &down) override;
	int CompleteKeyboard() override;
	void EndKeyboard() override;
	bool HeldSourceCurrent(uint64_t device, uint64_t window) override;

	// Number of logged calls with this name.
	int Count(const char *name) const;

	std::deque<Take> takeSession;
	std::deque<Take> takeDeferredSession;
	std::deque<bool> completeSession;
	std::deque<bool> sessionCurrent;
	std::vector<std::string> calls;

	// While set, native text input owns the keyboard.
	bool inhibited = false;
	// Answers of TypedPollDelivery, one per call; false once empty.
	std::deque<bool> typedPollDelivery;
	// With deliverMouse/deliverKeyboard set, Begin accepts the batch and Next hands out the
	// scripted events; Complete answers from its script, "go on" once empty. A throwing Next
	// raises throwInNext as a std::runtime_error once it is reached.
	bool deliverMouse = false;
	bool deliverKeyboard = false;
	std::deque<std::pair<int, int>> mouseEvents;          // kind, value
	std::deque<std::pair<int, bool>> keyboardEvents;      // key, down
	std::deque<int> completeMouse;
	std::deque<int> completeKeyboard;
	int throwInNextMouse = -1;    // index of the Next call that throws, -1 none
	int throwInNextKeyboard = -1;
	// The current device and window of held sources; any other pair is not current.
	uint64_t currentDevice = 0;
	uint64_t currentWindow = 0;
	bool logInput = false;
	std::vector<std::string> inputCalls;

private:
	int nextMouseCalls = 0;
	int nextKeyboardCalls = 0;
	void LogInput(const char *name) {
		if (logInput) {
			inputCalls.push_back(name);
		}
	}

	int Answer(std::deque<Take> &script, int fallback, sysEvent_s &event);

	velmor::NativeInputSessionDriver *previous;
};
