#include "platform/SysInput.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

#include "engine/cvars/CVar.h"

kaCVar in_mouse("in_mouse", "1", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL, "enables mouse look");
kaCVar in_joystickInvertLook("in_joystickInvertLook", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL,
                             "inverts the vertical axis of controller look");
kaCVar in_joystickLookSensitivity("in_joystickLookSensitivity", "1", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                                  "scale of controller look speed", 0.1f, 4.0f);

namespace {

struct InputEvent {
	int a;
	int b;
};

// One device: what is queued and the batch its consumer is reading. The consumers (the tic thread
// and the main thread) take turns under the asynchronous critical section, so only the queue is
// shared with the feeding thread.
struct InputQueue {
	std::mutex lock;
	std::vector<InputEvent> queued;
	std::vector<InputEvent> batch;

	// Whether an event adds its value to the newest queued event of the same kind.
	enum join_t { KEEP_BOTH, ADD };
	bool Push(InputEvent event, join_t join);
	int Poll();
	int Return(int index, InputEvent &event) const;
	void End() { batch.clear(); }
	void Clear();
};

InputQueue mouseQueue;
InputQueue keyboardQueue;
std::mutex axisLock;
// Read by the consumers between Poll and End, under their own turn-taking like the queues' batches.
std::vector<InputEvent> joystickBatch;
std::array<int, MAX_JOYSTICK_AXIS> axisState{};
std::atomic<int> droppedEvents{0};

bool InputQueue::Push(InputEvent event, join_t join) {
	std::lock_guard<std::mutex> guard(lock);
	if (join != KEEP_BOTH && !queued.empty() && queued.back().a == event.a) {
		const long long sum = static_cast<long long>(queued.back().b) + event.b;
		queued.back().b = static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
		return true;
	}
	if (static_cast<int>(queued.size()) >= MAX_QUEUED_INPUT_EVENTS) {
		droppedEvents++;
		return false;
	}
	queued.push_back(event);
	return true;
}

int InputQueue::Poll() {
	std::lock_guard<std::mutex> guard(lock);
	// A batch left open by a consumer that stopped early is replaced, not appended to.
	batch.swap(queued);
	queued.clear();
	return static_cast<int>(batch.size());
}

int InputQueue::Return(int index, InputEvent &event) const {
	if (index < 0 || index >= static_cast<int>(batch.size())) {
		return 0;
	}
	event = batch[static_cast<size_t>(index)];
	return 1;
}

void InputQueue::Clear() {
	std::lock_guard<std::mutex> guard(lock);
	queued.clear();
	batch.clear();
}

int ClampAxis(int value) {
	return std::clamp(value, -128, 127);
}

int InvertedLook(int axis, int value) {
	if (axis == JOYAXIS_LOOK_Y && in_joystickInvertLook.GetBool()) {
		return ClampAxis(-value);
	}
	return value;
}

} // namespace

int Sys_PollMouseInputEvents() {
	return mouseQueue.Poll();
}

int Sys_ReturnMouseInputEvent(int index, int &kind, int &value) {
	InputEvent event{};
	if (mouseQueue.Return(index, event) == 0) {
		return 0;
	}
	kind = event.a;
	value = event.b;
	return 1;
}

void Sys_EndMouseInputEvents() {
	mouseQueue.End();
}

int Sys_PollKeyboardInputEvents() {
	return keyboardQueue.Poll();
}

int Sys_ReturnKeyboardInputEvent(int index, int &key, bool &down) {
	InputEvent event{};
	if (keyboardQueue.Return(index, event) == 0) {
		return 0;
	}
	key = event.a;
	down = event.b != 0;
	return 1;
}

void Sys_EndKeyboardInputEvents() {
	keyboardQueue.End();
}

int Sys_PollJoystickInputEvents() {
	// A stick held still sends nothing, yet its consumer starts every tic from centred axes: the
	// batch is where every axis stands now.
	std::lock_guard<std::mutex> guard(axisLock);
	joystickBatch.clear();
	for (int axis = 0; axis < MAX_JOYSTICK_AXIS; axis++) {
		joystickBatch.push_back({axis, axisState[static_cast<size_t>(axis)]});
	}
	return static_cast<int>(joystickBatch.size());
}

int Sys_ReturnJoystickInputEvent(int index, int &axis, int &value) {
	if (index < 0 || index >= static_cast<int>(joystickBatch.size())) {
		return 0;
	}
	const InputEvent &event = joystickBatch[static_cast<size_t>(index)];
	axis = event.a;
	value = InvertedLook(event.a, event.b);
	return 1;
}

void Sys_EndJoystickInputEvents() {
	joystickBatch.clear();
}

int Sys_GetJoystickAxisState(int axis) {
	if (axis < 0 || axis >= MAX_JOYSTICK_AXIS) {
		return 0;
	}
	int value;
	{
		std::lock_guard<std::mutex> guard(axisLock);
		value = axisState[static_cast<size_t>(axis)];
	}
	return InvertedLook(axis, value);
}

void Sys_QueueMouseInputEvent(int kind, int value) {
	if (kind < M_ACTION1 || kind > M_DELTAZ) {
		return;
	}
	mouseQueue.Push({kind, value}, kind == M_DELTAX || kind == M_DELTAY ? InputQueue::ADD : InputQueue::KEEP_BOTH);
}

void Sys_QueueKeyboardInputEvent(int key, bool down) {
	keyboardQueue.Push({key, down ? 1 : 0}, InputQueue::KEEP_BOTH);
}

void Sys_SetJoystickAxis(int axis, int value) {
	if (axis < 0 || axis >= MAX_JOYSTICK_AXIS) {
		return;
	}
	std::lock_guard<std::mutex> guard(axisLock);
	axisState[static_cast<size_t>(axis)] = ClampAxis(value);
}

void Sys_ClearInputQueues() {
	mouseQueue.Clear();
	keyboardQueue.Clear();
	std::lock_guard<std::mutex> guard(axisLock);
	joystickBatch.clear();
	axisState.fill(0);
}

int Sys_DroppedInputEvents() {
	return droppedEvents.load();
}
