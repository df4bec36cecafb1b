#pragma once

class kaCVar;

// The input queues of the devices. A device's events are queued by whoever reads the device (the
// window's event pump; tests), and taken by the user-command generator in one batch: Poll takes a
// snapshot of everything queued and returns its size, Return reads one entry of the snapshot (1
// when the index is in it), End drops the snapshot. The server reads no device, so its queues stay
// empty unless something feeds them.

// Mouse kinds: 0..7 buttons 1..8 (value non-zero = pressed), 8 x counts, 9 y counts, 10 wheel
// notches (negative down).
enum sysMouseInputKind_t {
	M_ACTION1 = 0,
	M_ACTION8 = 7,
	M_DELTAX = 8,
	M_DELTAY = 9,
	M_DELTAZ = 10
};

// Joystick axes; values are -128..127.
enum sysJoystickAxis_t {
	JOYAXIS_LOOK_X = 0,
	JOYAXIS_LOOK_Y = 1,
	JOYAXIS_UP = 2,
	JOYAXIS_DEDICATED_LOOK = 3, // 127 when the controller has a separate look stick, else 0
	JOYAXIS_SIDE = 4,
	JOYAXIS_FORWARD = 5,
	MAX_JOYSTICK_AXIS = 6
};

int Sys_PollMouseInputEvents();
int Sys_ReturnMouseInputEvent(int index, int &kind, int &value);
void Sys_EndMouseInputEvents();

int Sys_PollKeyboardInputEvents();
int Sys_ReturnKeyboardInputEvent(int index, int &key, bool &down);
void Sys_EndKeyboardInputEvents();

// The joystick's batch is where every axis stands at the poll, one entry per axis in axis order, so
// a stick held still keeps reading. Values read through it or live have in_joystickInvertLook
// applied to look y.
int Sys_PollJoystickInputEvents();
int Sys_ReturnJoystickInputEvent(int index, int &axis, int &value);
void Sys_EndJoystickInputEvents();
// The axis' current value, 0 for an axis outside 0..5.
int Sys_GetJoystickAxisState(int axis);

// ---- feeding the queues ----
// Each queue holds at most this many events; further events are dropped until the consumer has
// taken a batch. Mouse counts join the newest queued count of the same kind, so moving the mouse
// never fills its queue.
const int MAX_QUEUED_INPUT_EVENTS = 256;
void Sys_QueueMouseInputEvent(int kind, int value);
void Sys_QueueKeyboardInputEvent(int key, bool down);
// Moves the axis to the value (clamped to -128..127).
void Sys_SetJoystickAxis(int axis, int value);
// Empties every queue and snapshot and centres every axis.
void Sys_ClearInputQueues();
// Events dropped because a queue was full, since the start.
int Sys_DroppedInputEvents();

// Whether the window's mouse reaches the mouse queue (the view); the pointer still reaches the
// menus and the console through the event queue.
extern kaCVar in_mouse;
extern kaCVar in_joystickInvertLook;
extern kaCVar in_joystickLookSensitivity;
