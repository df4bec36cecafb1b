/*
 * Lets a test drive one kaUsercmdGenLocal through its public calls and look inside it through
 * UsercmdGenTestAccess. SetUp points the generator's two clock hooks at clockMs and clockTicks, so
 * its time moves only when a test writes them. It does not call Init; a test does that itself,
 * often after setting cvars. A test may put another generator into gen, but must then set the
 * hooks again, and TearDown shuts down whichever one is there.
 */
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/usercmd/UsercmdGenLocal.h"
#include "platform/SysInput.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

// Reaches the generator's private state, for checks that its operations cannot show.
class UsercmdGenTestAccess {
public:
	explicit UsercmdGenTestAccess(kaUsercmdGenLocal &gen) : gen(gen) {}
	float *ViewAngles() { return gen.viewangles; }
	int ButtonCount(int action) const { return gen.buttonState[action]; }
	bool RetainedBlocked(int key) const { return gen.retainedBlockedKeys[key]; }
	bool NativeBlocked(int key) const { return gen.nativeBlockedKeys[key]; }
	bool ActionBlocked(int action) const { return gen.blockedActions[action]; }
	bool AxisBlocked(int axis) const { return gen.blockedAxes[axis]; }
	bool HeldSourceOverflow() const { return gen.heldSourceOverflow; }
	int MouseDx() const { return gen.mouseDx; }
	int MouseDy() const { return gen.mouseDy; }
	int LastCommandClock() const { return gen.lastCommandClock; }
	usercmd_t &Current() { return gen.cmd; }
	void MouseMove() { gen.MouseMove(); }
	void MakeCurrent() { gen.MakeCurrent(); }
	void InitCurrent() { gen.InitCurrent(); }
	float Sensitivity(float x, float y, float *base, float *power) const {
		return gen.CalculateMouseSensitivity(x, y, base, power);
	}
	float ZoomScale() { return gen.GetZoomLookSensitivityScale(); }

	// ---- mouse shaping ----
	void SetMouseCounts(int dx, int dy) {
		gen.mouseDx = dx;
		gen.mouseDy = dy;
	}
	void SetButtonCount(int action, int count) { gen.buttonState[action] = count; }
	int FilterSamples() { return gen.MouseFilterSamples(); }
	void ResetMouseFilter() { gen.ResetMouseFilter(); }
	bool MouseLogOpen() const { return gen.mouseLog != nullptr; }
	void CloseMouseLog() { gen.CloseMouseLog(); }
	static void ResetMouseHistory() { kaUsercmdGenLocal::ResetMouseHistory(); }

	// ---- input hooks, late look and probes ----
	void ApplyMouseProbe() { gen.ApplyMouseProbe(); }
	int ProbeButtons() const { return gen.ProbeButtons(); }
	int MovementProbeHeld(int action) { return gen.MovementProbeHeld(action); }
	bool LookRate(float &yawRate, float &pitchRate) const { return gen.PresentationLookRate(yawRate, pitchRate); }
	bool KeyStateRaw(int key) const { return gen.keyState[key]; }
	void SetCmdButtonState(int action, bool down) { gen.cmdButtonState[action] = down; }
	bool CmdButtonState(int action) const { return gen.cmdButtonState[action]; }
	void SetAxisBlocked(int axis, bool blocked) { gen.blockedAxes[axis] = blocked; }

private:
	// Not owned. A test that replaces the generator has to ask for access again, because this
	// reference does not follow gen to the new object.
	kaUsercmdGenLocal &gen;
};

// A fresh generator per test, with the real cvar and command systems, empty input queues and a
// clock the test turns. The process's generator (localUsercmdGen) and usercmdGen are left alone.
class UsercmdGenFixture : public LibTest {
protected:
	void SetUp() override {
		// The console systems already exist here, since fixture members are built before SetUp
		// runs.
		kaCVar::RegisterStaticVars();
		Sys_ClearInputQueues();
		clockMs = 1000;
		clockTicks = 1.0e12;
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		gen->clockTicks = [] { return clockTicks; };
		Common().Clear();
	}
	void TearDown() override {
		// Shutdown comes first, while the queues and console systems are still there.
		gen->Shutdown();
		gen.reset();
		Sys_ClearInputQueues();
	}

	UsercmdGenTestAccess Access() { return UsercmdGenTestAccess(*gen); }

	// Sets a cvar by name, as typed.
	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }

	// Static, so the clock hooks can read them without capturing the fixture. SetUp resets both,
	// because they outlive a single test.
	inline static int clockMs = 0;
	inline static double clockTicks = 0.0;
	// Declared before gen, so it is destroyed after it.
	ScopedConsoleSystems consoleSystems;
	std::unique_ptr<kaUsercmdGenLocal> gen;
};
