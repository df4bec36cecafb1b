// One strict device bring-up and its shutdown, beside the bare cost underneath it: the window
// services' hidden window plus a 4.5 compatibility context, created and destroyed. Needs a display:
// scripts/bench runs this program under one Xvfb of its own.

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchCheck.h"
#include "BenchEngine.h"
#include "engine/common/CommonNull.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "platform/RenderWindowServices.h"
#include "platform/Sys.h"
#include "platform/sdl/SDL3WindowServices.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"

namespace {

// Prints nothing: bring-up's console lines are not what is measured.
class QuietCommon : public kaCommonNull {
public:
	void SetRefreshOnPrint(bool) override {}
	void Printf(const char *, ...) override {}
	void VPrintf(const char *, va_list) override {}
	void DPrintf(const char *, ...) override {}
	void Warning(const char *, ...) override {}
	void DWarning(const char *, ...) override {}
	KA_NORETURN void Error(const char *fmt, ...) override {
		std::fprintf(stderr, "DeviceBringUpBench: error %s\n", fmt);
		std::exit(1);
	}
	KA_NORETURN void FatalError(const char *fmt, ...) override {
		std::fprintf(stderr, "DeviceBringUpBench: fatal error %s\n", fmt);
		std::exit(1);
	}
	const kaLangDict *GetLanguageDict() override { return nullptr; }
};

// The engine pieces bring-up reads: a quiet common, the cvar system and the renderer's cvars.
struct engine_t {
	engine_t() {
		console = BenchStartEngine(quiet);
		cvarSystem->SetCVarInteger("r_windowWidth", 640);
		cvarSystem->SetCVarInteger("r_windowHeight", 480);
		cvarSystem->SetCVarBool("r_fullscreen", false);
		cvarSystem->SetCVarBool("r_hiddenWindow", true);
		SDL3_InstallWindowServices();
		if (!SDL3_WindowServices_PrepareWindowSystem()) {
			std::fprintf(stderr, "DeviceBringUpBench: no display (%s)\n", SDL_GetError());
			std::exit(1);
		}
	}
	QuietCommon quiet;
	ScopedConsoleSystems *console = nullptr;
};

engine_t &Engine() {
	static engine_t engine;
	return engine;
}

// The current context is at least the 4.5 the device asks for.
bool ContextIs45() {
	GLint major = 0, minor = 0;
	glGetIntegerv(GL_MAJOR_VERSION, &major);
	glGetIntegerv(GL_MINOR_VERSION, &minor);
	return major * 10 + minor >= 45;
}

// The window services report the window at this size.
bool WindowIs(const int width, const int height) {
	renderWindowState_s window{};
	return Sys_GetRenderWindowServices()->QueryWindowState(&window) && window.logicalWidth == width &&
		   window.logicalHeight == height;
}

void StopRunningDevice();

void BM_StrictBringUpAndShutdown(benchmark::State &state) {
	Engine();
	// Its own device each time: the running one the other benchmarks use goes first.
	StopRunningDevice();
	char error[256];
	// A real device: a 4.5 context on a window of the size the cvars ask for.
	if (!R_InitRendererDevice(false, false, error, sizeof(error))) {
		state.SkipWithError(error);
		return;
	}
	const bool ok = ContextIs45() && WindowIs(640, 480);
	tr.ShutdownOpenGL();
	if (!BenchRequire(state, ok, "the device has no 4.5 context or another window size")) {
		return;
	}
	for (auto _ : state) {
		if (!R_InitRendererDevice(false, false, error, sizeof(error))) {
			state.SkipWithError(error);
			break;
		}
		tr.ShutdownOpenGL();
	}
}
BENCHMARK(BM_StrictBringUpAndShutdown)->Unit(benchmark::kMillisecond);

void BM_BareWindowAndCompatibilityContext(benchmark::State &state) {
	Engine();
	StopRunningDevice();
	const renderWindowServices_s &services = *Sys_GetRenderWindowServices();
	renderFramebufferDesc_s fb{};
	fb.colorBits = 24;
	fb.alphaBits = 8;
	fb.depthBits = 24;
	fb.stencilBits = 8;
	fb.doubleBuffer = true;
	fb.context.majorVersion = 4;
	fb.context.minorVersion = 5;
	fb.context.profile = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
	fb.context.explicitVersion = true;
	renderWindowParms_s parms{};
	parms.windowWidth = 640;
	parms.windowHeight = 480;
	parms.hidden = true;
	parms.displayIndex = -1;
	{
		renderModuleWindowInfo_s info{};
		bool multisampled = false;
		void *context = nullptr;
		const bool made = services.PrepareWindowSystem() && services.CreateWindowForFramebuffer(&fb, &parms, &info, &multisampled) &&
						  (context = services.CreateGLContext()) != nullptr && services.MakeGLContextCurrent(context);
		const bool ok = made && ContextIs45() && WindowIs(640, 480);
		services.BeginWindowTeardown();
		services.MakeGLContextCurrent(nullptr);
		if (context != nullptr) {
			services.DestroyGLContext(context);
		}
		services.FinishWindowTeardown();
		if (!BenchRequire(state, ok, "no 4.5 context on a 640 x 480 window")) {
			return;
		}
	}
	for (auto _ : state) {
		renderModuleWindowInfo_s info{};
		bool multisampled = false;
		void *context = nullptr;
		if (!services.PrepareWindowSystem() ||
		    !services.CreateWindowForFramebuffer(&fb, &parms, &info, &multisampled) ||
		    (context = services.CreateGLContext()) == nullptr || !services.MakeGLContextCurrent(context)) {
			state.SkipWithError("no window or context");
			break;
		}
		services.BeginWindowTeardown();
		services.MakeGLContextCurrent(nullptr);
		services.DestroyGLContext(context);
		services.FinishWindowTeardown();
	}
}
BENCHMARK(BM_BareWindowAndCompatibilityContext)->Unit(benchmark::kMillisecond);


// One running device for the transition benchmarks, reached through the module host as the
// settings reach it: the host's export stands for the module's and carries the renderer's own
// services. The bring-up benchmarks stop it, so it is started again by whichever benchmark next
// needs it; the generation tells the benchmarks holding its objects that they went with it.
bool runningDeviceUp = false;
int runningDeviceGeneration = 0;

void StartRunningDevice() {
	if (runningDeviceUp) {
		return;
	}
	Engine();
	char error[256];
	if (!R_InitRendererDevice(false, false, error, sizeof(error))) {
		std::fprintf(stderr, "DeviceBringUpBench: no device (%s)\n", error);
		std::exit(1);
	}
	R_InitFrameData();
	renderSystem = &tr;
	std::memset(&rm_state.exportCopy, 0, sizeof(rm_state.exportCopy));
	rm_state.exportCopy.version = RENDER_API_VERSION;
	rm_state.exportCopy.restartDevice = R_TryFullVidRestart;
	rm_state.exportCopy.queryDisplay = R_GetDisplayPresentation;
	rm_state.exportCopy.initializeDisplay = R_TryInitializeDisplay;
	rm_state.exportCopy.transitionDisplay = R_TryDisplayTransition;
	rm_state.exportValid = true;
	rm_state.moduleActive = true;
	runningDeviceUp = true;
	runningDeviceGeneration++;
}

void StopRunningDevice() {
	if (!runningDeviceUp) {
		return;
	}
	rm_state.exportValid = false;
	rm_state.moduleActive = false;
	std::memset(&rm_state.exportCopy, 0, sizeof(rm_state.exportCopy));
	renderSystem = nullptr;
	tr.ShutdownOpenGL();
	runningDeviceUp = false;
}

renderWindowRequest_s HiddenWindow(int width, int height) {
	renderWindowRequest_s request{};
	request.windowWidth = width;
	request.windowHeight = height;
	request.hidden = true;
	request.displayIndex = -1;
	return request;
}

// Each iteration moves the running window between 640x480 and 800x600.
void BM_HostDisplayTransition(benchmark::State &state) {
	StartRunningDevice();
	const renderWindowRequest_s requests[2] = {HiddenWindow(800, 600), HiddenWindow(640, 480)};
	char detail[256];
	int next = 0;
	// Both moves leave the window at the size asked for.
	for (int k = 0; k < 2; k++) {
		if (!R_RendererModule_TryDisplayTransition(&requests[k], detail, sizeof(detail))) {
			state.SkipWithError(detail);
			return;
		}
		if (!BenchRequire(state, WindowIs(requests[k].windowWidth, requests[k].windowHeight), "the transition left another window size")) {
			return;
		}
	}
	for (auto _ : state) {
		if (!R_RendererModule_TryDisplayTransition(&requests[next], detail, sizeof(detail))) {
			state.SkipWithError(detail);
			break;
		}
		next ^= 1;
	}
}
BENCHMARK(BM_HostDisplayTransition)->Unit(benchmark::kMicrosecond);

// The same resize as the bare window-services call underneath (slot 27).
void BM_BareStrictScreenParms(benchmark::State &state) {
	StartRunningDevice();
	const renderWindowServices_s &services = *Sys_GetRenderWindowServices();
	const renderWindowRequest_s requests[2] = {HiddenWindow(800, 600), HiddenWindow(640, 480)};
	char detail[256];
	int next = 0;
	for (int k = 0; k < 2; k++) {
		renderWindowState_s window{};
		if (!services.ApplyScreenParmsStrict(&requests[k], &window, detail, sizeof(detail))) {
			state.SkipWithError(detail);
			return;
		}
		if (!BenchRequire(state, WindowIs(requests[k].windowWidth, requests[k].windowHeight) && window.logicalWidth == requests[k].windowWidth &&
									 window.logicalHeight == requests[k].windowHeight,
						  "the strict screen parameters left another window size")) {
			return;
		}
	}
	for (auto _ : state) {
		renderWindowState_s window{};
		if (!services.ApplyScreenParmsStrict(&requests[next], &window, detail, sizeof(detail))) {
			state.SkipWithError(detail);
			break;
		}
		next ^= 1;
	}
}
BENCHMARK(BM_BareStrictScreenParms)->Unit(benchmark::kMicrosecond);

} // namespace

// The running device the other benchmarks of this program measure on, with no GL error queued, and
// how many times it has been started.
int DeviceBench_RunningDevice() {
	StartRunningDevice();
	// GL errors stay queued until asked for: one an earlier benchmark left is not this one's. (A
	// lost context answers with an error every time, hence the bound.)
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	return runningDeviceGeneration;
}
