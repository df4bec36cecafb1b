/*
 * Plays back queued answers in place of a real input driver. Session calls are logged in calls
 * unconditionally, while the mouse and keyboard delivery calls go through LogInput and are logged
 * only when that is switched on. Scripts are consumed from the front, one entry per call, and a
 * fallback answers once they run out.
 */
#include "support/ScriptedNativeInput.h"

#include <algorithm>
#include <stdexcept>

#include "lib/memory/Heap.h"

// previous is the last member declared, so the scripts and logs are already constructed when this
// object becomes the installed driver.
ScriptedNativeInput::ScriptedNativeInput() : previous(velmor::NativeInput_InstallSessionDriver(this)) {
}

ScriptedNativeInput::~ScriptedNativeInput() {
	// Uninstalled before the scripts are torn down. Since this puts back the driver found at
	// construction, nested instances must end in reverse order.
	velmor::NativeInput_InstallSessionDriver(previous);
	// Events scripted but never handed out still own their payloads.
	for (std::deque<Take> *script : {&takeSession, &takeDeferredSession}) {
		for (Take &take : *script) {
			Mem_Free(take.event.evPtr);
		}
	}
}

// Removing the entry before settling its payload gives each payload one owner: answer 1 passes it
// to the caller through event, and any other answer frees it here. With {2, event} the caller gets
// 2 and its own event stays unchanged.
int ScriptedNativeInput::Answer(std::deque<Take> &script, int fallback, sysEvent_s &event) {
	if (script.empty()) {
		return fallback;
	}
	Take take = script.front();
	script.pop_front();
	if (take.answer == 1) {
		event = take.event;
	} else {
		Mem_Free(take.event.evPtr);
	}
	return take.answer;
}

int ScriptedNativeInput::TakeSession(sysEvent_s &event) {
	calls.push_back("TakeSession");
	return Answer(takeSession, 0, event);
}

int ScriptedNativeInput::TakeDeferredSession(sysEvent_s &event) {
	calls.push_back("TakeDeferredSession");
	return Answer(takeDeferredSession, 2, event);
}

bool ScriptedNativeInput::CompleteSession() {
	calls.push_back("CompleteSession");
	if (completeSession.empty()) {
		return false;
	}
	const bool answer = completeSession.front();
	completeSession.pop_front();
	return answer;
}

void ScriptedNativeInput::AbortDelivery() {
	calls.push_back("AbortDelivery");
}

void ScriptedNativeInput::BeginLegacySession() {
	calls.push_back("BeginLegacySession");
}

void ScriptedNativeInput::EndLegacySession() {
	calls.push_back("EndLegacySession");
}

bool ScriptedNativeInput::SessionCurrent() {
	calls.push_back("SessionCurrent");
	if (sessionCurrent.empty()) {
		return true;
	}
	const bool answer = sessionCurrent.front();
	sessionCurrent.pop_front();
	return answer;
}

// Searches calls only, so mouse and keyboard delivery calls are not counted even while they are
// logged.
int ScriptedNativeInput::Count(const char *name) const {
	return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

namespace {

template <typename T> T Front(std::deque<T> &script, T fallback) {
	if (script.empty()) {
		return fallback;
	}
	const T answer = script.front();
	script.pop_front();
	return answer;
}

} // namespace

bool ScriptedNativeInput::TypedPollDelivery() {
	LogInput("TypedPollDelivery");
	return Front(typedPollDelivery, false);
}

int ScriptedNativeInput::BeginMouse() {
	LogInput("BeginMouse");
	return deliverMouse ? 1 : 0;
}

int ScriptedNativeInput::NextMouse(int &kind, int &value) {
	LogInput("NextMouse");
	// Counts from 0 and advances on every call: with throwInNextMouse at 2, two calls run normally
	// and the third throws. The throw comes before an event is taken, so a later call still
	// delivers it. The default -1 never matches.
	if (nextMouseCalls++ == throwInNextMouse) {
		throw std::runtime_error("scripted mouse delivery failure");
	}
	if (mouseEvents.empty()) {
		return 0;
	}
	kind = mouseEvents.front().first;
	value = mouseEvents.front().second;
	mouseEvents.pop_front();
	return 1;
}

int ScriptedNativeInput::CompleteMouse() {
	LogInput("CompleteMouse");
	return Front(completeMouse, 1);
}

void ScriptedNativeInput::EndMouse() {
	LogInput("EndMouse");
}

int ScriptedNativeInput::BeginKeyboard() {
	LogInput("BeginKeyboard");
	return deliverKeyboard ? 1 : 0;
}

int ScriptedNativeInput::NextKeyboard(int &key, bool &down) {
	LogInput("NextKeyboard");
	// Keyboard calls have their own counter, so mouse calls do not shift the index at which this
	// one throws.
	if (nextKeyboardCalls++ == throwInNextKeyboard) {
		throw std::runtime_error("scripted keyboard delivery failure");
	}
	if (keyboardEvents.empty()) {
		return 0;
	}
	key = keyboardEvents.front().first;
	down = keyboardEvents.front().second;
	keyboardEvents.pop_front();
	return 1;
}

int ScriptedNativeInput::CompleteKeyboard() {
	LogInput("CompleteKeyboard");
	return Front(completeKeyboard, 1);
}

void ScriptedNativeInput::EndKeyboard() {
	LogInput("EndKeyboard");
}

bool ScriptedNativeInput::HeldSourceCurrent(uint64_t device, uint64_t window) {
	LogInput("HeldSourceCurrent");
	// Device 0 is never current, so the zero defaults do not match a query for device 0 and window
	// 0.
	return device == currentDevice && window == currentWindow && device != 0;
}
