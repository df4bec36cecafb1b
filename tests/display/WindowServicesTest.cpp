// The SDL window services against a real X server (Xvfb at 1280x1024) and Mesa's software GL.
// The tests share one window and run in order: each starts where the one before left it.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/memory/Heap.h"
#include "platform/EventQueue.h"
#include "platform/RenderWindowServices.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "platform/sdl/SDL3WindowServices.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

#if defined(__SANITIZE_ADDRESS__)
#define DISPLAY_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DISPLAY_TESTS_ASAN 1
#endif
#endif

namespace {

using glClearColorFn = void (*)(float, float, float, float);
using glClearFn = void (*)(unsigned int);
using glFinishFn = void (*)();
using glGetStringFn = const unsigned char *(*)(unsigned int);
const unsigned int GL_COLOR_BUFFER_BIT_ = 0x4000;
const unsigned int GL_VERSION_ = 0x1F02;

const renderWindowServices_s &Services() {
	return *Sys_GetRenderWindowServices();
}

renderFramebufferDesc_s Framebuffer(int major, int minor) {
	renderFramebufferDesc_s fb{};
	fb.colorBits = 24;
	fb.alphaBits = 8;
	fb.depthBits = 24;
	fb.stencilBits = 8;
	fb.doubleBuffer = true;
	fb.context.majorVersion = major;
	fb.context.minorVersion = minor;
	fb.context.profile = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
	fb.context.explicitVersion = true;
	std::snprintf(fb.context.label, sizeof(fb.context.label), "%d.%d compatibility", major, minor);
	return fb;
}

renderWindowParms_s Windowed(int width, int height) {
	renderWindowParms_s p{};
	p.windowWidth = width;
	p.windowHeight = height;
	p.displayIndex = 0;
	return p;
}

struct xGeometry_t {
	int x = -1, y = -1, width = -1, height = -1;
};

int Field(const std::string &text, const char *label) {
	const size_t at = text.find(label);
	return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(label));
}

// What the X server itself says of the window.
xGeometry_t XWindowGeometry() {
	renderModuleWindowInfo_s info{};
	EXPECT_TRUE(Services().RefreshNativeWindowHandles(&info));
	char command[128];
	std::snprintf(command, sizeof(command), "xwininfo -id 0x%llx", static_cast<unsigned long long>(info.nativeWindow));
	const std::string text = RunCommand(command).out;
	xGeometry_t g;
	g.x = Field(text, "Absolute upper-left X:");
	g.y = Field(text, "Absolute upper-left Y:");
	g.width = Field(text, "Width:");
	g.height = Field(text, "Height:");
	return g;
}

// Window changes reach SDL as X events: pump until the condition holds or two seconds pass.
// Up to half a minute: the X server answers when it gets to it, later on a loaded machine.
template <typename F> bool PumpUntil(F condition) {
	for (int i = 0; i < 3000; i++) {
		Sys_GenerateEvents();
		if (condition()) {
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

void DrainQueue() {
	for (;;) {
		sysEvent_s ev = Sys_GetEvent();
		if (ev.evType == SE_NONE) {
			return;
		}
		if (ev.evPtr != nullptr) {
			Mem_Free(ev.evPtr);
		}
	}
}

void *context;

} // namespace

TEST(WindowServices, EverySlotHoldsItsFunction) {
	ASSERT_EQ(Sys_GetRenderWindowServices(), &s_sdl3WindowServices);
	const void *expected[30] = {
		reinterpret_cast<void *>(SDL3_WindowServices_PrepareWindowSystem),
		reinterpret_cast<void *>(SDL3_WindowServices_CreateWindowForFramebuffer),
		reinterpret_cast<void *>(SDL3_WindowServices_DestroyAttemptWindow),
		reinterpret_cast<void *>(SDL3_WindowServices_ApplyScreenParms),
		reinterpret_cast<void *>(SDL3_WindowServices_RefreshNativeWindowHandles),
		reinterpret_cast<void *>(SDL3_WindowServices_NotifyWindowReady),
		reinterpret_cast<void *>(SDL3_WindowServices_BeginWindowTeardown),
		reinterpret_cast<void *>(SDL3_WindowServices_FinishWindowTeardown),
		reinterpret_cast<void *>(SDL3_WindowServices_GetDesktopResolution),
		reinterpret_cast<void *>(SDL3_WindowServices_PreferCompatibilityFallbackFirst),
		reinterpret_cast<void *>(SDL3_WindowServices_CountContextError),
		reinterpret_cast<void *>(SDL3_WindowServices_CreateGLContext),
		reinterpret_cast<void *>(SDL3_WindowServices_MakeGLContextCurrent),
		reinterpret_cast<void *>(SDL3_WindowServices_DestroyGLContext),
		reinterpret_cast<void *>(SDL3_WindowServices_IsGLContextCurrent),
		reinterpret_cast<void *>(SDL3_WindowServices_SwapGLWindow),
		reinterpret_cast<void *>(SDL3_WindowServices_SetGLSwapInterval),
		reinterpret_cast<void *>(SDL3_WindowServices_GetGLSwapInterval),
		reinterpret_cast<void *>(SDL3_WindowServices_GetGLAttribute),
		reinterpret_cast<void *>(SDL3_WindowServices_GetGLProcAddress),
		reinterpret_cast<void *>(SDL3_WindowServices_GetVideoErrorString),
		reinterpret_cast<void *>(SDL3_WindowServices_InitInput),
		reinterpret_cast<void *>(SDL3_WindowServices_ShutdownInput),
		reinterpret_cast<void *>(SDL3_WindowServices_GrabMouseCursor),
		reinterpret_cast<void *>(SDL3_WindowServices_GetVulkanInstanceExtensions),
		reinterpret_cast<void *>(SDL3_WindowServices_CreateVulkanSurface),
		reinterpret_cast<void *>(SDL3_WindowServices_QueryWindowState),
		reinterpret_cast<void *>(SDL3_WindowServices_ApplyScreenParmsStrict),
		reinterpret_cast<void *>(SDL3_WindowServices_RetainVideoSystem),
		reinterpret_cast<void *>(SDL3_WindowServices_ReleaseVideoSystem),
	};
	static_assert(sizeof(renderWindowServices_s) == sizeof(expected));
	void *slots[30];
	std::memcpy(slots, &s_sdl3WindowServices, sizeof(slots));
	for (int i = 0; i < 30; i++) {
		EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
	}
}

TEST(WindowServices, VideoHoldsKeepTheSubsystemUpUntilTheLast) {
	ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
	// A release with no hold must not take one the platform does not own.
	Services().ReleaseVideoSystem();
	ASSERT_TRUE(Services().RetainVideoSystem());
	ASSERT_TRUE(Services().RetainVideoSystem());
	Services().ReleaseVideoSystem();
	EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
	Services().ReleaseVideoSystem();
	EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// A full-screen start asks for the desktop before any window exists: the query opens the display
// itself, and its hold passes to the window system, whose teardown leaves video down as before.
TEST(WindowServices, TheDesktopIsReadBeforeTheVideoSystemIsUp) {
	ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
	int w = 0, h = 0;
	ASSERT_TRUE(Services().GetDesktopResolution(&w, &h)) << SDL_GetError();
	EXPECT_EQ(w, 1280);
	EXPECT_EQ(h, 1024);
	w = h = 0;
	ASSERT_TRUE(Sys_GetDesktopResolution(&w, &h));
	EXPECT_EQ(w, 1280);
	EXPECT_EQ(h, 1024);
	ASSERT_TRUE(Services().PrepareWindowSystem()) << SDL_GetError();
	Services().FinishWindowTeardown();
	EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// The run's display must take a new connection the moment the last one closed; an X server that
// resets when its last client leaves refuses some of them.
TEST(WindowServices, TheDisplayTakesANewConnectionAsSoonAsTheLastCloses) {
	ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
	for (int i = 0; i < 40; i++) {
		ASSERT_TRUE(Services().RetainVideoSystem()) << "reopening " << i << ": " << SDL_GetError();
		Services().ReleaseVideoSystem();
		ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
	}
}

void PreparesAndReadsTheDesktop() {
	ASSERT_TRUE(Services().PrepareWindowSystem()) << SDL_GetError();
	EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
	int w = 0, h = 0;
	ASSERT_TRUE(Services().GetDesktopResolution(&w, &h));
	EXPECT_EQ(w, 1280);
	EXPECT_EQ(h, 1024);
	ASSERT_TRUE(Sys_GetDesktopResolution(&w, &h));
	EXPECT_EQ(w, 1280);
	const char *reason = nullptr;
	EXPECT_TRUE(Services().PreferCompatibilityFallbackFirst(&reason));
	ASSERT_NE(reason, nullptr);
	EXPECT_NE(std::strstr(reason, "compatibility"), nullptr);
	// An OpenGL window offers no Vulkan surface.
	const char *names[4];
	int count = 7;
	EXPECT_FALSE(Services().GetVulkanInstanceExtensions(names, 4, &count));
	EXPECT_EQ(count, 0);
	unsigned long long surface = 5;
	EXPECT_FALSE(Services().CreateVulkanSurface(nullptr, &surface));
	EXPECT_EQ(surface, 0u);
	// No window yet.
	renderWindowState_s state{};
	EXPECT_FALSE(Services().QueryWindowState(&state));
	EXPECT_FALSE(Sys_SDL_IsGameWindowShown());
}

void MultisampledWindowsGetAVisualOrFailCleanly() {
	const renderWindowParms_s parms = Windowed(640, 480);
	renderFramebufferDesc_s fb = Framebuffer(4, 5);
	bool multisampled = true;
	// Xvfb's GLX has visuals up to 4 samples: 16 finds none.
	fb.samples = 16;
	EXPECT_FALSE(Services().CreateWindowForFramebuffer(&fb, &parms, nullptr, &multisampled));
	EXPECT_FALSE(multisampled);
	EXPECT_EQ(SDL3_WindowServices_Window(), nullptr);
	fb.samples = 2;
#if DISPLAY_TESTS_ASAN
	// Mesa's software driver keeps a multisampled window's buffers after the window is gone
	// (about 1 MB each, reported from swrast_dri.so). Suppressing that library by name would also
	// hide a context this code forgot to delete, so the leak check skips this case instead; the
	// steps after it still run.
	return;
#endif
	ASSERT_TRUE(Services().CreateWindowForFramebuffer(&fb, &parms, nullptr, &multisampled)) << SDL_GetError();
	EXPECT_TRUE(multisampled);
	// As the window layer uses it: a context on the window, dropped before the window goes.
	void *msaaContext = Services().CreateGLContext();
	ASSERT_NE(msaaContext, nullptr) << SDL_GetError();
	EXPECT_TRUE(Services().MakeGLContextCurrent(msaaContext));
	int samples = 0;
	EXPECT_TRUE(Services().GetGLAttribute(SDL_GL_MULTISAMPLESAMPLES, &samples));
	EXPECT_GE(samples, 2);
	Services().MakeGLContextCurrent(nullptr);
	Services().DestroyGLContext(msaaContext);
	Services().DestroyAttemptWindow();
	EXPECT_EQ(SDL3_WindowServices_Window(), nullptr);
}

void ContextLadderFallsFrom46To45Compatibility() {
	const renderWindowParms_s parms = Windowed(640, 480);
	renderFramebufferDesc_s fb = Framebuffer(4, 6);
	renderModuleWindowInfo_s info{};
	bool multisampled = true;
	ASSERT_TRUE(Services().CreateWindowForFramebuffer(&fb, &parms, &info, &multisampled)) << SDL_GetError();
	EXPECT_FALSE(multisampled);
	EXPECT_EQ(Services().CreateGLContext(), nullptr);
	EXPECT_EQ(Services().CountContextError(), 1);
	EXPECT_NE(std::strstr(Services().GetVideoErrorString(), "Could not create GL context"), nullptr)
		<< Services().GetVideoErrorString();
	Services().DestroyAttemptWindow();

	fb = Framebuffer(4, 5);
	ASSERT_TRUE(Services().CreateWindowForFramebuffer(&fb, &parms, &info, &multisampled)) << SDL_GetError();
	EXPECT_EQ(info.grantedContext.majorVersion, 4);
	EXPECT_EQ(info.grantedContext.minorVersion, 5);
	EXPECT_NE(info.nativeWindow, 0u);
	EXPECT_EQ(info.logicalWidth, 640);
	EXPECT_EQ(info.pixelHeight, 480);
	context = Services().CreateGLContext();
	ASSERT_NE(context, nullptr) << SDL_GetError();
	ASSERT_TRUE(Services().MakeGLContextCurrent(context));
	EXPECT_TRUE(Services().IsGLContextCurrent(context));
	EXPECT_FALSE(Services().IsGLContextCurrent(nullptr));
	auto getString = reinterpret_cast<glGetStringFn>(Services().GetGLProcAddress("glGetString"));
	ASSERT_NE(getString, nullptr);
	const char *version = reinterpret_cast<const char *>(getString(GL_VERSION_));
	ASSERT_NE(version, nullptr);
	EXPECT_EQ(std::strncmp(version, "4.5 (Compatibility Profile)", 27), 0) << version;
	EXPECT_EQ(Services().GetGLProcAddress(""), nullptr);
	int depth = 0;
	EXPECT_TRUE(Services().GetGLAttribute(SDL_GL_DEPTH_SIZE, &depth));
	EXPECT_GE(depth, 24);
	// The multisampled attempts before left nothing behind in this single-sample window.
	int sampleBuffers = -1;
	EXPECT_TRUE(Services().GetGLAttribute(SDL_GL_MULTISAMPLEBUFFERS, &sampleBuffers));
	EXPECT_EQ(sampleBuffers, 0);
	// Xvfb's GLX has no swap control: every interval is refused, and the window still works.
	for (int interval : {-1, 0, 1, 2}) {
		EXPECT_FALSE(Services().SetGLSwapInterval(interval)) << interval;
	}
	int interval = 99;
	EXPECT_TRUE(Services().GetGLSwapInterval(&interval));
}

void StateOfTheHiddenWindowAndThenShown() {
	renderWindowState_s state{};
	ASSERT_TRUE(Services().QueryWindowState(&state));
	EXPECT_NE(state.displayId, 0u);
	EXPECT_EQ(state.displayIndex, 0);
	EXPECT_EQ(state.pixelWidth, 640);
	EXPECT_EQ(state.pixelHeight, 480);
	EXPECT_EQ(state.logicalWidth, 640);
	EXPECT_TRUE(state.hidden);
	EXPECT_TRUE(state.positionValid);
	EXPECT_FALSE(state.fullscreen);
	EXPECT_FALSE(state.borderless);
	EXPECT_NE(state.windowFlags & 0x2, 0u); // an OpenGL window
	EXPECT_NE(state.windowFlags & 0x8, 0u); // hidden
	// Xvfb reports no refresh rate: exactly 0, as the record promises when unknown.
	EXPECT_EQ(state.refresh, 0.0f);
	EXPECT_EQ(Sys_SDL_GetWindowRefreshHz(), 0.0f);
	EXPECT_FALSE(Sys_SDL_IsGameWindowShown());

	Services().NotifyWindowReady();
	ASSERT_TRUE(PumpUntil([] { return Sys_SDL_IsGameWindowShown(); }));
	ASSERT_TRUE(Services().QueryWindowState(&state));
	EXPECT_FALSE(state.hidden);
	const xGeometry_t g = XWindowGeometry();
	EXPECT_EQ(g.x, state.x);
	EXPECT_EQ(g.y, state.y);
	EXPECT_EQ(g.width, state.logicalWidth);
	EXPECT_EQ(g.height, state.logicalHeight);
	// The engine's record: window size first, no safe area, so the rectangle is the window.
	EXPECT_EQ(engineWindowState.windowWidth, 640);
	EXPECT_EQ(engineWindowState.windowHeight, 480);
	EXPECT_EQ(engineWindowState.drawableWidth, 640);
	EXPECT_EQ(engineWindowState.safeAreaX, 0);
	EXPECT_EQ(engineWindowState.safeAreaWidth, 640);
	EXPECT_EQ(engineWindowState.safeAreaHeight, 480);
	EXPECT_EQ(engineWindowState.pixelRatioX, 1.0f);
}

void MagentaClearReachesTheScreenInsideTheWindowOnly() {
	const char *fbdir = std::getenv("VELMOR_XVFB_FBDIR");
	ASSERT_NE(fbdir, nullptr) << "run under run-with-xvfb.sh";
	auto clearColor = reinterpret_cast<glClearColorFn>(Services().GetGLProcAddress("glClearColor"));
	auto clear = reinterpret_cast<glClearFn>(Services().GetGLProcAddress("glClear"));
	auto finish = reinterpret_cast<glFinishFn>(Services().GetGLProcAddress("glFinish"));
	// Without a context (video failed earlier in the run) the look-ups answer null: fail, not crash.
	ASSERT_TRUE(clearColor != nullptr && clear != nullptr && finish != nullptr);
	clearColor(1.0f, 0.0f, 1.0f, 1.0f);
	clear(GL_COLOR_BUFFER_BIT_);
	Services().SwapGLWindow();
	finish();
	renderWindowState_s s{};
	ASSERT_TRUE(Services().QueryWindowState(&s));
	ASSERT_GT(s.x, 2);
	ASSERT_GT(s.y, 2);
	// Corners just inside and just outside the window, and its centre.
	const int points[][2] = {
		{s.x, s.y},
		{s.x + s.logicalWidth - 1, s.y + s.logicalHeight - 1},
		{s.x + s.logicalWidth / 2, s.y + s.logicalHeight / 2},
		{s.x - 1, s.y},
		{s.x + s.logicalWidth, s.y + s.logicalHeight - 1},
		{s.x, s.y + s.logicalHeight},
	};
	const std::string script = std::string(velmorTest::sourceDir) + "/tests/display/xwd_pixels.py";
	std::vector<std::string> args = {std::string(fbdir) + "/Xvfb_screen0"};
	for (const auto &p : points) {
		args.push_back(std::to_string(p[0]));
		args.push_back(std::to_string(p[1]));
	}
	// Little-endian 32-bit pixels: blue, green, red, then a byte that is no colour (the window's
	// alpha inside, 0 on the bare screen), so only the first three bytes are compared.
	const auto colours = [&] {
		std::string words = RunPythonFile(script, args).out, out;
		for (size_t at = 0; at + 8 <= words.size(); at += 9) {
			out += words.substr(at, 6) + " ";
		}
		return out;
	};
	const std::string want = "ff00ff ff00ff ff00ff 000000 000000 000000 ";
	std::string got;
	// The server may paint the swap a moment later.
	for (int i = 0; i < 1500 && (got = colours()) != want; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	EXPECT_EQ(got, want);
}

void ResizeIsSeenBySdlTheServerAndTheEngine() {
	const renderWindowParms_s parms = Windowed(800, 600);
	ASSERT_TRUE(Services().ApplyScreenParms(&parms)) << SDL_GetError();
	renderWindowState_s state{};
	ASSERT_TRUE(PumpUntil([&] {
		return Services().QueryWindowState(&state) && state.logicalWidth == 800 && state.logicalHeight == 600 &&
		       XWindowGeometry().width == 800;
	}));
	const xGeometry_t g = XWindowGeometry();
	EXPECT_EQ(g.width, 800);
	EXPECT_EQ(g.height, 600);
	EXPECT_EQ(g.x, state.x);
	EXPECT_EQ(g.y, state.y);
	EXPECT_EQ(state.pixelWidth, 800);
	EXPECT_EQ(engineWindowState.windowWidth, 800);
	EXPECT_EQ(engineWindowState.windowHeight, 600);
	EXPECT_EQ(engineWindowState.safeAreaHeight, 600);
	const renderWindowParms_s tooSmall = Windowed(319, 600);
	EXPECT_FALSE(Services().ApplyScreenParms(&tooSmall));
}

void StrictRequestsAreRefusedWithASentence() {
	renderWindowRequest_s hiddenFull{};
	hiddenFull.windowWidth = 800;
	hiddenFull.windowHeight = 600;
	hiddenFull.hidden = true;
	hiddenFull.fullscreen = true;
	hiddenFull.displayIndex = -1;
	renderWindowRequest_s narrow = hiddenFull;
	narrow.hidden = false;
	narrow.fullscreen = false;
	narrow.windowWidth = 319;
	for (const renderWindowRequest_s &request : {hiddenFull, narrow}) {
		char detail[256] = "untouched";
		EXPECT_FALSE(Services().ApplyScreenParmsStrict(&request, nullptr, detail, sizeof(detail)));
		EXPECT_GT(std::strlen(detail), 10u) << detail;
		EXPECT_STRNE(detail, "untouched");
		// Truncated to the buffer, terminated.
		char small[8];
		std::memset(small, 'x', sizeof(small));
		EXPECT_FALSE(Services().ApplyScreenParmsStrict(&request, nullptr, small, sizeof(small)));
		EXPECT_EQ(std::strlen(small), 7u);
		EXPECT_EQ(std::strncmp(small, detail, 7), 0);
		// Nothing written without a buffer or with size 0.
		char none[4] = "abc";
		EXPECT_FALSE(Services().ApplyScreenParmsStrict(&request, nullptr, none, 0));
		EXPECT_STREQ(none, "abc");
		EXPECT_FALSE(Services().ApplyScreenParmsStrict(&request, nullptr, nullptr, 64));
	}
	EXPECT_FALSE(Services().ApplyScreenParmsStrict(nullptr, nullptr, nullptr, 0));

	// A request that can be met is met, and the state says so.
	renderWindowRequest_s ok = narrow;
	ok.windowWidth = 720;
	ok.windowHeight = 540;
	ok.swapInterval = 1;
	renderWindowState_s state{};
	char detail[128];
	EXPECT_TRUE(Services().ApplyScreenParmsStrict(&ok, &state, detail, sizeof(detail))) << detail;
	EXPECT_EQ(state.logicalWidth, 720);
	EXPECT_EQ(state.logicalHeight, 540);
	EXPECT_FALSE(state.hidden);
}

void PumpTurnsWindowEventsIntoTheEngineState() {
	DrainQueue();
	SDL_Event quit{};
	quit.type = SDL_QUIT;
	ASSERT_EQ(SDL_PushEvent(&quit), 1);
	Sys_GenerateEvents();
	sysEvent_s ev = Sys_GetEvent();
	ASSERT_EQ(ev.evType, SE_CONSOLE);
	ASSERT_NE(ev.evPtr, nullptr);
	EXPECT_STREQ(static_cast<const char *>(ev.evPtr), "quit");
	EXPECT_EQ(ev.evPtrLength, 5);
	Mem_Free(ev.evPtr);
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);

	SDL_Event focus{};
	focus.type = SDL_WINDOWEVENT;
	focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
	focus.window.windowID = SDL_GetWindowID(SDL3_WindowServices_Window());
	sdlWindowFocused = true;
	ASSERT_EQ(SDL_PushEvent(&focus), 1);
	Sys_GenerateEvents();
	EXPECT_FALSE(Sys_SDL_IsGameWindowFocused());
	focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
	ASSERT_EQ(SDL_PushEvent(&focus), 1);
	Sys_GenerateEvents();
	EXPECT_TRUE(Sys_SDL_IsGameWindowFocused());

	// A size forced behind the services' back is seen by the pump, which puts the window back at
	// the size it was opened with (the renderer draws at that size), and the record keeps it.
	static int keptWidth, keptHeight;
	SDL_GetWindowSize(SDL3_WindowServices_Window(), &keptWidth, &keptHeight);
	ASSERT_NE(keptWidth, 700);
	SDL_SetWindowSize(SDL3_WindowServices_Window(), 700, 500);
	const auto asked = [] {
		int w = 0, h = 0;
		SDL_GetWindowSize(SDL3_WindowServices_Window(), &w, &h);
		return w == keptWidth && h == keptHeight && engineWindowState.windowWidth == keptWidth &&
		       engineWindowState.windowHeight == keptHeight;
	};
	EXPECT_TRUE(PumpUntil(asked)) << engineWindowState.windowWidth << "x" << engineWindowState.windowHeight;
	EXPECT_EQ(engineWindowState.drawableWidth, keptWidth);
	DrainQueue();
}

void TeardownReleasesTheWindowAndTheVideoSystem() {
	Services().MakeGLContextCurrent(nullptr);
	EXPECT_FALSE(Services().IsGLContextCurrent(context));
	Services().DestroyGLContext(context);
	context = nullptr;
	Services().BeginWindowTeardown();
	Services().FinishWindowTeardown();
	EXPECT_EQ(SDL3_WindowServices_Window(), nullptr);
	renderWindowState_s state{};
	EXPECT_FALSE(Services().QueryWindowState(&state));
	EXPECT_EQ(engineWindowState.windowWidth, 0);
	EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
	SDL_Quit();
}

// One window's life from preparing the window system to its teardown: each step starts from what
// the one before left (the window, its context, the engine's state), so they run in this order in
// one test, whatever order the program's tests are run in.
TEST(WindowServices, OneWindowLivesFromPreparationToTeardown) {
	const struct {
		const char *name;
		void (*run)();
	} steps[] = {
	    {"PreparesAndReadsTheDesktop", PreparesAndReadsTheDesktop},
	    {"MultisampledWindowsGetAVisualOrFailCleanly", MultisampledWindowsGetAVisualOrFailCleanly},
	    {"ContextLadderFallsFrom46To45Compatibility", ContextLadderFallsFrom46To45Compatibility},
	    {"StateOfTheHiddenWindowAndThenShown", StateOfTheHiddenWindowAndThenShown},
	    {"MagentaClearReachesTheScreenInsideTheWindowOnly", MagentaClearReachesTheScreenInsideTheWindowOnly},
	    {"ResizeIsSeenBySdlTheServerAndTheEngine", ResizeIsSeenBySdlTheServerAndTheEngine},
	    {"StrictRequestsAreRefusedWithASentence", StrictRequestsAreRefusedWithASentence},
	    {"PumpTurnsWindowEventsIntoTheEngineState", PumpTurnsWindowEventsIntoTheEngineState},
	    {"TeardownReleasesTheWindowAndTheVideoSystem", TeardownReleasesTheWindowAndTheVideoSystem},
	};
	for (const auto &step : steps) {
		SCOPED_TRACE(step.name);
		step.run();
		if (::testing::Test::HasFatalFailure()) {
			break;
		}
	}
}

namespace {

// The window manager's close, as a player's click sends it: WM_DELETE_WINDOW from another client.
bool SendWindowClose(unsigned long long window) {
	const std::string script =
	    "import sys\nfrom Xlib import X, display, protocol\nd = display.Display()\n"
	    "w = d.create_resource_object('window', int(sys.argv[1]))\n"
	    "event = protocol.event.ClientMessage(window=w, client_type=d.intern_atom('WM_PROTOCOLS'),\n"
	    "    data=(32, [d.intern_atom('WM_DELETE_WINDOW'), X.CurrentTime, 0, 0, 0]))\n"
	    "w.send_event(event, event_mask=X.NoEventMask)\nd.sync()\nd.close()\n";
	return RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " + std::to_string(window)).status == 0;
}

} // namespace

// A restart replaces the window moments after it appears; a close sent in that moment, whether SDL
// already took it or it still waits on the X connection, survives as the console's "quit".
TEST(WindowServices, ACloseSentAsTheWindowIsReplacedIsNotLost) {
	for (const bool taken : {true, false}) {
		SCOPED_TRACE(taken ? "taken by SDL" : "still on the X connection");
		DrainQueue();
		ASSERT_TRUE(Services().PrepareWindowSystem()) << SDL_GetError();
		const renderWindowParms_s parms = Windowed(640, 480);
		renderFramebufferDesc_s fb = Framebuffer(4, 5);
		renderModuleWindowInfo_s info{};
		bool multisampled = false;
		ASSERT_TRUE(Services().CreateWindowForFramebuffer(&fb, &parms, &info, &multisampled)) << SDL_GetError();
		ASSERT_TRUE(Services().RefreshNativeWindowHandles(&info));
		if (taken) {
			SDL_Event quit{};
			quit.type = SDL_QUIT;
			ASSERT_EQ(SDL_PushEvent(&quit), 1);
		} else {
			ASSERT_TRUE(SendWindowClose(static_cast<unsigned long long>(info.nativeWindow)));
		}
		Services().BeginWindowTeardown();
		Services().FinishWindowTeardown();
		ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
		sysEvent_s ev = Sys_GetEvent();
		ASSERT_EQ(ev.evType, SE_CONSOLE);
		EXPECT_STREQ(static_cast<const char *>(ev.evPtr), "quit");
		Mem_Free(ev.evPtr);
		EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);
	}
}

}  // namespace VELMOR_FILE_SCOPE
