#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "engine/framework/CVarSystem.h"
#include "engine/net/UsercmdGenLocal.h"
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

private:
	kaUsercmdGenLocal &gen;
};

// A fresh generator per test, with the real cvar and command systems, empty input queues and a
// clock the test turns. The process's generator (localUsercmdGen) and usercmdGen are left alone.
class UsercmdGenFixture : public LibTest {
protected:
	void SetUp() override {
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
		gen->Shutdown();
		gen.reset();
		Sys_ClearInputQueues();
	}

	UsercmdGenTestAccess Access() { return UsercmdGenTestAccess(*gen); }

	// Sets a cvar by name, as typed.
	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }

	inline static int clockMs = 0;
	inline static double clockTicks = 0.0;
	ScopedConsoleSystems consoleSystems;
	std::unique_ptr<kaUsercmdGenLocal> gen;
};
