#include "support/ScriptedNativeInput.h"

#include <algorithm>

#include "lib/Heap.h"

ScriptedNativeInput::ScriptedNativeInput() : previous(velmor::NativeInput_InstallSessionDriver(this)) {
}

ScriptedNativeInput::~ScriptedNativeInput() {
	velmor::NativeInput_InstallSessionDriver(previous);
	// Events scripted but never handed out still own their payloads.
	for (std::deque<Take> *script : {&takeSession, &takeDeferredSession}) {
		for (Take &take : *script) {
			Mem_Free(take.event.evPtr);
		}
	}
}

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

int ScriptedNativeInput::Count(const char *name) const {
	return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}
