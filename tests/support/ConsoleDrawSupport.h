#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/decls/DeclManager.h"
#include "platform/Sys.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "support/FakeRenderSystem.h"
#include "support/NullDeclManager.h"

// A declaration manager whose materials all exist: one empty material per name, kept for its life,
// so the console's LoadGraphics finds its character set.
class MaterialDecls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		std::unique_ptr<kaMaterial> &m = materials[name];
		if (!m) {
			m = std::make_unique<kaMaterial>();
		}
		return m.get();
	}
	std::map<std::string, std::unique_ptr<kaMaterial>> materials;
};

// A clock the test moves by hand, in nanosecond ticks.
class ManualClock : public kaSys {
public:
	void DebugPrintf(const char *, ...) override {}
	double GetClockTicks() override { return ticks; }
	double ClockTicksPerSecond() override { return rate; }
	int Milliseconds() override { return static_cast<int>(ticks / 1e6); }
	int GetProcessorId() override { return CPUID_GENERIC; }
	void FPU_SetFTZ(bool) override {}
	void FPU_SetDAZ(bool) override {}
	double ticks = 5e9;
	double rate = 1e9;
};

// A 640x480 screen for the console for the life of the object: the recording render system, the
// material doubles and the hand-moved clock stand in for the program's, which come back after.
class ScopedConsoleScreen {
public:
	ScopedConsoleScreen() : savedRender(renderSystem), savedDecls(declManager), savedSys(sys) {
		renderSystem = &render;
		declManager = &decls;
		sys = &clock;
		render.screenWidth = 640;
		render.screenHeight = 480;
	}
	~ScopedConsoleScreen() {
		renderSystem = savedRender;
		declManager = savedDecls;
		sys = savedSys;
	}
	ScopedConsoleScreen(const ScopedConsoleScreen &) = delete;
	ScopedConsoleScreen &operator=(const ScopedConsoleScreen &) = delete;

	FakeRenderSystem render;
	MaterialDecls decls;
	ManualClock clock;

private:
	kaRenderSystem *savedRender;
	kaDeclManager *savedDecls;
	kaSys *savedSys;
};
