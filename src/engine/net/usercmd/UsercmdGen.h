#pragma once

#include <cstdint>

#include "engine/net/usercmd/Usercmd.h"

// Turns keyboard, mouse, joystick and VR input into one user command per game tic. The game
// module calls these through its import table, so their order is fixed.
class kaUsercmdGen {
public:
	virtual ~kaUsercmdGen() {}
	virtual void Init() = 0;
	// Forgets impulses, toggles and held state when a map starts.
	virtual void InitForNewMap() = 0;
	virtual void Shutdown() = 0;
	// Releases every held button and movement state.
	virtual void Clear() = 0;
	virtual void ClearAngles() = 0;
	// Any reason set stops buttons, keys and moves from being sampled (0 the session's GUIs, 1
	// the console).
	virtual void InhibitUsercmd(int reason, bool on) = 0;
	// The command sampled for the tic.
	virtual usercmd_t TicCmd(int ticNumber) = 0;
	// Samples one tic of input; the tic thread calls it inside the asynchronous critical section.
	virtual void UsercmdInterrupt() = 0;
	// The action number of the button or impulse command the binding text names (without regard to
	// case); 0 when it names none.
	virtual int CommandStringUsercmdData(const char *bindingText) = 0;
	// The impulse 0..127 that an impulse-form name stands for, else -1.
	virtual int ResolveImpulseCommand(const char *name) const = 0;
	virtual int GetNumUserCommands() = 0;
	virtual const char *GetUserCommandName(int index) = 0;
	// Running mouse totals, the last mouse button key and whether it was pressed; each optional.
	virtual void MouseState(int *x, int *y, int *button, bool *down) = 0;
	// Whether an action is held, and a key's state.
	virtual bool ButtonState(int action) = 0;
	virtual bool KeyState(int key) = 0;
	// A command built from the input as it stands now.
	virtual usercmd_t GetDirectUsercmd() = 0;
	// Fires the impulse once, as if its key were pressed.
	virtual void TriggerImpulse(int impulse) = 0;
	// Late look: the view angles to draw, turned by input since the last tic; false (and both 0)
	// when the drawn view should be the tic's own.
	virtual bool GetPresentationViewAngles(float &yaw, float &pitch) = 0;
};

extern kaUsercmdGen *usercmdGen;

// ---- input shared with the retained UI and the native input route ----
// The retained UI opened or closed.
void Usercmd_RetainedInputChanged();
// The native input driver was installed or removed.
void Usercmd_NativeInputChanged();
// A translated key's held state changed on a native source.
void Usercmd_NativeInputSource(uint64_t device, uint64_t window, uint64_t source, uint32_t kind, int key,
                               bool held);

// The click-to-photon flash: armed by an attack press (or "latencyFlashTest") with the clock time,
// taken by the console's drawing, which then notes the armed time as the frame's flash press.
void Usercmd_ArmLatencyFlash();
bool Usercmd_ConsumeLatencyFlash();
void Usercmd_NoteLatencyFlashDrawn();
// The frame's late-look sample clock and flash-press clock (platform clock ticks, 0 = none),
// cleared by the taking.
void Usercmd_TakeFrameInputClocks(double &lookSample, double &flashPress);

// True while a VR session runs and has input focus.
bool VR_HasInputFocus();
