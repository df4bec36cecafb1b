#pragma once

// User-command generation as far as the console and key input need it. Until it is built
// `usercmdGen` is null: no name resolves to an impulse or an action and nothing is held.
class kaUsercmdGen {
public:
	virtual ~kaUsercmdGen() {}
	// The impulse 0..127 that an impulse-form name stands for, else -1.
	virtual int ResolveImpulseCommand(const char *name) const = 0;
	// Fires the impulse once, as if its key were pressed.
	virtual void TriggerImpulse(int impulse) = 0;
	// Releases every held button and movement state.
	virtual void Clear() = 0;
	// The action number of the button or impulse command the binding text names (without regard to
	// case); 0 when it names none.
	virtual int CommandStringUsercmdData(const char *bindingText) = 0;
	// Samples input on the tic thread, between frames.
	virtual void UsercmdInterrupt() {}
	virtual void Init() {}
	virtual void Shutdown() {}
	// Whether the button's key is held, and the key's state.
	virtual int ButtonState(int /*key*/) { return 0; }
	virtual int KeyState(int /*key*/) { return 0; }
};

extern kaUsercmdGen *usercmdGen;

// The click-to-photon flash: armed by an attack press (or "latencyFlashTest") with the clock time,
// taken by the console's drawing, which then notes the armed time as the frame's flash press.
void Usercmd_ArmLatencyFlash();
bool Usercmd_ConsumeLatencyFlash();
void Usercmd_NoteLatencyFlashDrawn();
