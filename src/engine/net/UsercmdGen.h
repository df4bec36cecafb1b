#pragma once

#include "engine/net/Usercmd.h"

// User-command generation. Until it is built `usercmdGen` is null: no name resolves to an impulse
// or an action, nothing is held and the session has no input to give the game. The game module
// calls these through its import table, so their order is fixed.
class kaUsercmdGen {
public:
	virtual ~kaUsercmdGen() {}
	virtual void Init() {}
	// Forgets impulses, toggles and held state when a map starts.
	virtual void InitForNewMap() {}
	virtual void Shutdown() {}
	// Releases every held button and movement state.
	virtual void Clear() = 0;
	virtual void ClearAngles() {}
	virtual void InhibitUsercmd(int /*reason*/, bool /*on*/) {}
	// The command sampled for the tic.
	virtual usercmd_t TicCmd(int /*ticNumber*/) { return usercmd_t{}; }
	// Samples input on the tic thread, between frames.
	virtual void UsercmdInterrupt() {}
	// The action number of the button or impulse command the binding text names (without regard to
	// case); 0 when it names none.
	virtual int CommandStringUsercmdData(const char *bindingText) = 0;
	// The impulse 0..127 that an impulse-form name stands for, else -1.
	virtual int ResolveImpulseCommand(const char *name) const = 0;
	virtual int GetNumUserCommands() { return 0; }
	virtual const char *GetUserCommandName(int /*index*/) { return ""; }
	virtual void MouseState(int * /*x*/, int * /*y*/, int * /*button*/, bool * /*down*/) {}
	// Whether the button's key is held, and the key's state.
	virtual int ButtonState(int /*key*/) { return 0; }
	virtual int KeyState(int /*key*/) { return 0; }
	// A command built from the input as it stands now.
	virtual usercmd_t GetDirectUsercmd() { return usercmd_t{}; }
	// Fires the impulse once, as if its key were pressed.
	virtual void TriggerImpulse(int impulse) = 0;
	virtual void GetPresentationViewAngles(float & /*yaw*/, float & /*pitch*/) {}
};

extern kaUsercmdGen *usercmdGen;

// The click-to-photon flash: armed by an attack press (or "latencyFlashTest") with the clock time,
// taken by the console's drawing, which then notes the armed time as the frame's flash press.
void Usercmd_ArmLatencyFlash();
bool Usercmd_ConsumeLatencyFlash();
void Usercmd_NoteLatencyFlashDrawn();
