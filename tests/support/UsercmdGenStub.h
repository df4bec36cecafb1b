/*
 * Gives every call of the user command generator an empty body or a fixed neutral answer, so a
 * test's subclass overrides just the calls it cares about.
 */
#pragma once

#include "engine/net/usercmd/UsercmdGen.h"

// A generator that holds nothing and resolves nothing; tests override what they watch.
class kaUsercmdGenStub : public kaUsercmdGen {
public:
	void Init() override {}
	void InitForNewMap() override {}
	void Shutdown() override {}
	void Clear() override {}
	void ClearAngles() override {}
	void InhibitUsercmd(int, bool) override {}
	usercmd_t TicCmd(int) override { return usercmd_t{}; }
	void UsercmdInterrupt() override {}
	int CommandStringUsercmdData(const char *) override { return 0; }
	int ResolveImpulseCommand(const char *) const override { return -1; }
	int GetNumUserCommands() override { return 0; }
	const char *GetUserCommandName(int) override { return ""; }
	// The outputs are left unwritten, so a caller that reads them must have set them first.
	void MouseState(int *, int *, int *, bool *) override {}
	bool ButtonState(int) override { return false; }
	bool KeyState(int) override { return false; }
	usercmd_t GetDirectUsercmd() override { return usercmd_t{}; }
	void TriggerImpulse(int) override {}
	// Both angles are zeroed even though the answer is false, so a caller that ignores the result
	// still reads defined values.
	bool GetPresentationViewAngles(float &yaw, float &pitch) override {
		yaw = pitch = 0.0f;
		return false;
	}
};
