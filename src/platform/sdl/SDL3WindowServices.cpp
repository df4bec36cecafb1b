#include "platform/sdl/SDL3WindowServices.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/input/KeyCodes.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "platform/EventQueue.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "platform/SysInput.h"
#include "platform/sdl/SDL3Compat.h"
#include "platform/sdl/SDL3KeyTable.h"

namespace {

// 64-bit window flags as SDL3 numbers them; the state record carries these.
constexpr uint64_t FLAG3_FULLSCREEN = 0x1;
constexpr uint64_t FLAG3_OPENGL = 0x2;
constexpr uint64_t FLAG3_HIDDEN = 0x8;
constexpr uint64_t FLAG3_BORDERLESS = 0x10;
constexpr uint64_t FLAG3_RESIZABLE = 0x20;
constexpr uint64_t FLAG3_MINIMIZED = 0x40;
constexpr uint64_t FLAG3_MAXIMIZED = 0x80;
constexpr uint64_t FLAG3_MOUSE_GRABBED = 0x100;
constexpr uint64_t FLAG3_INPUT_FOCUS = 0x200;
constexpr uint64_t FLAG3_MOUSE_FOCUS = 0x400;
constexpr uint64_t FLAG3_EXTERNAL = 0x800;
constexpr uint64_t FLAG3_HIGH_PIXEL_DENSITY = 0x2000;
constexpr uint64_t FLAG3_MOUSE_CAPTURE = 0x4000;
constexpr uint64_t FLAG3_MOUSE_RELATIVE_MODE = 0x8000;
constexpr uint64_t FLAG3_ALWAYS_ON_TOP = 0x10000;
constexpr uint64_t FLAG3_UTILITY = 0x20000;
constexpr uint64_t FLAG3_TOOLTIP = 0x40000;
constexpr uint64_t FLAG3_POPUP_MENU = 0x80000;
constexpr uint64_t FLAG3_KEYBOARD_GRABBED = 0x100000;
constexpr uint64_t FLAG3_VULKAN = 0x10000000;
constexpr uint64_t FLAG3_METAL = 0x20000000;

const int MIN_WINDOW_WIDTH = 320;
const int MIN_WINDOW_HEIGHT = 240;
const int MAX_WINDOW_SIZE = 16384;

const char COMPATIBILITY_FIRST_REASON[] =
	"compatibility contexts first: the classic path is the default visible path";

SDL_Window *window;
renderWindowParms_s windowParms; // what the open window was asked for
bool resizeRefusalSaid; // the refusal of a forced resize has been said once for the process
rendererContextRequest_s pendingContext; // the request the open window's attributes carry
bool windowSystemHeld; // PrepareWindowSystem's own hold, dropped by FinishWindowTeardown
bool desktopQueryHeld; // a desktop query's hold, passed on to the window system's
int videoHolds; // holds taken through RetainVideoSystem
int contextErrors;
std::thread::id pumpThread;
bool pumpThreadSet;

// Input the pump has posted: what it must release when focus goes, and the pointer's state.
bool heldKeys[256];
bool grabWanted; // what the engine last asked for
bool grabApplied; // what the window has
// Motion events between two other events are posted as one, so a fast mouse cannot fill the queue
// and push out the key events around it.
int64_t pendingMotionX;
int64_t pendingMotionY;
bool pendingMotion;
// The same motion for the user-command generator's queue, whose view angles take only the sum.
int64_t pendingDeviceX;
int64_t pendingDeviceY;
bool pendingDevice;
// A wheel event's step count comes from the device: more notches than this in one event is no
// player's hand, and would loop for as long as the count says.
const int MAX_WHEEL_NOTCHES = 32;
// Turns back of the pointer a pump posts apart; past them a pump's motion is summed again, so that a
// sensor jittering at thousands of reports a second cannot fill the event queue and push the keys
// and buttons of the same pump out of it.
const int MAX_MOTION_TURNS = 32;
// One pump reads what had arrived when it started; events arriving meanwhile wait for the next.
const int PUMP_BATCH = 64;

void WriteDetail(char *detail, int detailSize, const char *format, ...) {
	if (detail == nullptr || detailSize <= 0) {
		return;
	}
	va_list args;
	va_start(args, format);
	std::vsnprintf(detail, static_cast<size_t>(detailSize), format, args);
	va_end(args);
}

bool VideoUp() {
	return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

uint64_t TranslateFlags(Uint32 flags) {
	struct pair_t {
		Uint32 sdl2;
		uint64_t sdl3;
	};
	static const pair_t pairs[] = {
		{SDL_WINDOW_FULLSCREEN, FLAG3_FULLSCREEN},
		{SDL_WINDOW_OPENGL, FLAG3_OPENGL},
		{SDL_WINDOW_HIDDEN, FLAG3_HIDDEN},
		{SDL_WINDOW_BORDERLESS, FLAG3_BORDERLESS},
		{SDL_WINDOW_RESIZABLE, FLAG3_RESIZABLE},
		{SDL_WINDOW_MINIMIZED, FLAG3_MINIMIZED},
		{SDL_WINDOW_MAXIMIZED, FLAG3_MAXIMIZED},
		{SDL_WINDOW_MOUSE_GRABBED, FLAG3_MOUSE_GRABBED},
		{SDL_WINDOW_INPUT_FOCUS, FLAG3_INPUT_FOCUS},
		{SDL_WINDOW_MOUSE_FOCUS, FLAG3_MOUSE_FOCUS},
		{SDL_WINDOW_FOREIGN, FLAG3_EXTERNAL},
		{SDL_WINDOW_ALLOW_HIGHDPI, FLAG3_HIGH_PIXEL_DENSITY},
		{SDL_WINDOW_MOUSE_CAPTURE, FLAG3_MOUSE_CAPTURE},
		{SDL_WINDOW_ALWAYS_ON_TOP, FLAG3_ALWAYS_ON_TOP},
		{SDL_WINDOW_UTILITY, FLAG3_UTILITY},
		{SDL_WINDOW_TOOLTIP, FLAG3_TOOLTIP},
		{SDL_WINDOW_POPUP_MENU, FLAG3_POPUP_MENU},
		{SDL_WINDOW_KEYBOARD_GRABBED, FLAG3_KEYBOARD_GRABBED},
		{SDL_WINDOW_VULKAN, FLAG3_VULKAN},
		{SDL_WINDOW_METAL, FLAG3_METAL},
	};
	uint64_t out = 0;
	for (const pair_t &p : pairs) {
		if ((flags & p.sdl2) != 0) {
			out |= p.sdl3;
		}
	}
	return out;
}

// The window's display refresh in Hz: exactly 0 when the display does not say (Xvfb reports 0).
float WindowRefreshHz() {
	SDL_DisplayMode mode;
	if (window == nullptr || SDL_GetWindowDisplayMode(window, &mode) != 0 || mode.refresh_rate <= 0) {
		return 0.0f;
	}
	return static_cast<float>(mode.refresh_rate);
}

// Brings the engine's window record up to date with the window.
void RefreshEngineWindowState() {
	if (window == nullptr) {
		Sys_SetEngineWindowSize(0, 0, 0, 0);
		engineWindowState.refreshHz = 0.0f;
		return;
	}
	int w = 0, h = 0, pw = 0, ph = 0;
	SDL_GetWindowSize(window, &w, &h);
	SDL_GL_GetDrawableSize(window, &pw, &ph);
	// SDL2 reports no safe area: no insets, so the rectangle is the whole window.
	engineWindowState.safeAreaInsetLeft = engineWindowState.safeAreaInsetTop = 0;
	engineWindowState.safeAreaInsetRight = engineWindowState.safeAreaInsetBottom = 0;
	Sys_SetEngineWindowSize(w, h, pw, ph);
	engineWindowState.displayScale = 1.0f;
	engineWindowState.refreshHz = WindowRefreshHz();
}

// A close the player sent just before the window goes would go with it: SDL drops the X events of a
// destroyed window, and stopping video flushes its queue. Read them first and keep the request
// where the restarted window cannot lose it: the console queue, as the pump does.
void SDL3WindowServices_KeepPendingQuitRequest() {
	if (!pumpThreadSet || std::this_thread::get_id() != pumpThread || !VideoUp()) {
		return;
	}
	SDL_PumpEvents();
	SDL_Event quit;
	bool requested = false;
	while (SDL_PeepEvents(&quit, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1) {
		requested = true;
	}
	if (requested) {
		char line[] = "quit";
		Sys_QueConsoleLine(line);
	}
}

int32_t ClampToInt(int64_t v) {
	if (v > std::numeric_limits<int32_t>::max()) {
		return std::numeric_limits<int32_t>::max();
	}
	if (v < std::numeric_limits<int32_t>::min()) {
		return std::numeric_limits<int32_t>::min();
	}
	return static_cast<int32_t>(v);
}

void PostKey(int key, bool down, uint8_t modifiers, bool repeat) {
	auto *meta = static_cast<velmor::KeyEventMetadata *>(Mem_Alloc(sizeof(velmor::KeyEventMetadata)));
	std::memcpy(meta->magic, "TZK1", 4);
	meta->modifiers = modifiers;
	meta->autoRepeat = repeat ? 1 : 0;
	meta->reserved[0] = meta->reserved[1] = 0;
	Sys_QueEvent(SE_KEY, key, down ? 1 : 0, static_cast<int>(sizeof(*meta)), meta);
	// The user-command generator reads the device's own queue for the movement and action keys;
	// the event carries the key to the console, the menus and the command bindings.
	if (!repeat) {
		Sys_QueueKeyboardInputEvent(key, down);
	}
	heldKeys[key] = down;
}

// Mouse-button keys carry no metadata, as the system object's button events have none.
void PostButton(int key, bool down) {
	Sys_QueEvent(SE_KEY, key, down ? 1 : 0, 0, nullptr);
	// A release always goes through, so a button pressed before the mouse was turned off is let go.
	if (in_mouse.GetBool() || !down) {
		Sys_QueueMouseInputEvent(M_ACTION1 + key - kaSys::MOUSE_BUTTON_KEY_BASE - 1, down ? 1 : 0);
	}
	heldKeys[key] = down;
}

bool IsMouseButtonKey(int key) {
	return key > kaSys::MOUSE_BUTTON_KEY_BASE && key <= K_MOUSE8;
}

void FlushCursorMotion() {
	if (!pendingMotion) {
		return;
	}
	Sys_QueEvent(SE_MOUSE, ClampToInt(pendingMotionX), ClampToInt(pendingMotionY), 0, nullptr);
	pendingMotion = false;
	pendingMotionX = pendingMotionY = 0;
}

void FlushMotion() {
	FlushCursorMotion();
	if (!pendingDevice) {
		return;
	}
	// The generator's queue turns the same counts into view angles.
	if (in_mouse.GetBool()) {
		Sys_QueueMouseInputEvent(M_DELTAX, ClampToInt(pendingDeviceX));
		Sys_QueueMouseInputEvent(M_DELTAY, ClampToInt(pendingDeviceY));
	}
	pendingDevice = false;
	pendingDeviceX = pendingDeviceY = 0;
}

// Motion in one direction moves a clamped cursor as far however it is split; a turn back is posted
// apart, so that a GUI cursor stopped at its edge comes back from there, as the player sees it.
bool Reverses(int64_t pending, int delta) { return (pending > 0 && delta < 0) || (pending < 0 && delta > 0); }

// Whatever the pump posted as pressed is released, so nothing stays held while the window cannot
// see the key come up.
void ReleaseHeldKeys() {
	FlushMotion();
	for (int key = 0; key < 256; key++) {
		if (!heldKeys[key]) {
			continue;
		}
		if (IsMouseButtonKey(key)) {
			PostButton(key, false);
		} else {
			PostKey(key, false, 0, false);
		}
	}
}

// The pointer is held by the window only while the engine wants it and the window has focus; SDL
// is told only of changes, however often the engine asks.
void ApplyGrab() {
	const bool want = window != nullptr && grabWanted && sdlWindowFocused;
	if (want == grabApplied) {
		return;
	}
	if (window != nullptr) {
		sdl3::SDL_SetWindowMouseGrab(window, want);
		sdl3::SDL_SetWindowRelativeMouseMode(window, want);
	}
	grabApplied = want;
}

void DestroyWindow() {
	if (window == nullptr) {
		return;
	}
	SDL3WindowServices_KeepPendingQuitRequest();
	ReleaseHeldKeys();
	if (SDL_GL_GetCurrentWindow() == window) {
		SDL_GL_MakeCurrent(window, nullptr);
	}
	SDL_SetWindowGrab(window, SDL_FALSE);
	if (grabApplied) {
		SDL_SetRelativeMouseMode(SDL_FALSE);
		grabApplied = false;
	}
	sdl3::SDL_StopTextInput(window);
	SDL_DestroyWindow(window);
	window = nullptr;
	RefreshEngineWindowState();
}

// Pixel-format attributes act when the window is created, version, profile and flags when the
// context is; both are reset first so that a failed attempt leaves nothing behind for the next.
void SetAttributes(const renderFramebufferDesc_s &fb) {
	SDL_GL_ResetAttributes();
	const int channel = fb.colorBits > 0 ? fb.colorBits / 3 : 8;
	SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel);
	SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel);
	SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel);
	SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, fb.alphaBits > 0 ? fb.alphaBits : 0);
	SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, fb.depthBits > 0 ? fb.depthBits : 0);
	SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, fb.stencilBits > 0 ? fb.stencilBits : 0);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, fb.doubleBuffer ? 1 : 0);
	if (fb.samples > 1) {
		SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
		SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, fb.samples);
	}
	const rendererContextRequest_s &c = fb.context;
	if (c.explicitVersion) {
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, c.majorVersion);
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, c.minorVersion);
	}
	switch (c.profile) {
	case RENDERER_CONTEXT_PROFILE_COMPATIBILITY:
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
		break;
	case RENDERER_CONTEXT_PROFILE_CORE:
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
		break;
	case RENDERER_CONTEXT_PROFILE_ES:
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
		break;
	default:
		break;
	}
	if (c.debug) {
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
	}
}

int ClampDisplayIndex(int index) {
	const int count = SDL_GetNumVideoDisplays();
	return index >= 0 && index < count ? index : 0;
}

void FillInfo(renderModuleWindowInfo_s &info) {
	const rendererContextRequest_s granted = info.grantedContext;
	info = renderModuleWindowInfo_s{};
	info.grantedContext = granted;
	if (window == nullptr) {
		return;
	}
	SDL_SysWMinfo wm;
	SDL_VERSION(&wm.version);
	if (SDL_GetWindowWMInfo(window, &wm) == SDL_TRUE && wm.subsystem == SDL_SYSWM_X11) {
		info.nativeDisplay = wm.info.x11.display;
		info.nativeWindow = static_cast<uint64_t>(wm.info.x11.window);
	}
	info.windowHandle = window;
	SDL_GetWindowSize(window, &info.logicalWidth, &info.logicalHeight);
	SDL_GL_GetDrawableSize(window, &info.pixelWidth, &info.pixelHeight);
	info.refreshRate = static_cast<int32_t>(WindowRefreshHz());
	info.fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
	info.platformExtensions = nullptr; // GLX's extension text is the window layer's to read
}

// Windowed, desktop full screen (full screen and borderless) or full screen in a display mode.
bool ApplyFullscreen(bool fullscreen, bool borderless, int refresh) {
	if (!fullscreen) {
		return SDL_SetWindowFullscreen(window, 0) == 0;
	}
	if (borderless) {
		return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
	}
	SDL_DisplayMode want{};
	SDL_GetWindowSize(window, &want.w, &want.h);
	want.refresh_rate = refresh > 0 ? refresh : 0;
	SDL_DisplayMode closest;
	const int display = SDL_GetWindowDisplayIndex(window);
	if (display >= 0 && SDL_GetClosestDisplayMode(display, &want, &closest) != nullptr) {
		SDL_SetWindowDisplayMode(window, &closest);
	}
	return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0;
}

} // namespace

const renderWindowServices_s s_sdl3WindowServices = {
	SDL3_WindowServices_PrepareWindowSystem,
	SDL3_WindowServices_CreateWindowForFramebuffer,
	SDL3_WindowServices_DestroyAttemptWindow,
	SDL3_WindowServices_ApplyScreenParms,
	SDL3_WindowServices_RefreshNativeWindowHandles,
	SDL3_WindowServices_NotifyWindowReady,
	SDL3_WindowServices_BeginWindowTeardown,
	SDL3_WindowServices_FinishWindowTeardown,
	SDL3_WindowServices_GetDesktopResolution,
	SDL3_WindowServices_PreferCompatibilityFallbackFirst,
	SDL3_WindowServices_CountContextError,
	SDL3_WindowServices_CreateGLContext,
	SDL3_WindowServices_MakeGLContextCurrent,
	SDL3_WindowServices_DestroyGLContext,
	SDL3_WindowServices_IsGLContextCurrent,
	SDL3_WindowServices_SwapGLWindow,
	SDL3_WindowServices_SetGLSwapInterval,
	SDL3_WindowServices_GetGLSwapInterval,
	SDL3_WindowServices_GetGLAttribute,
	SDL3_WindowServices_GetGLProcAddress,
	SDL3_WindowServices_GetVideoErrorString,
	SDL3_WindowServices_InitInput,
	SDL3_WindowServices_ShutdownInput,
	SDL3_WindowServices_GrabMouseCursor,
	SDL3_WindowServices_GetVulkanInstanceExtensions,
	SDL3_WindowServices_CreateVulkanSurface,
	SDL3_WindowServices_QueryWindowState,
	SDL3_WindowServices_ApplyScreenParmsStrict,
	SDL3_WindowServices_RetainVideoSystem,
	SDL3_WindowServices_ReleaseVideoSystem,
};

SDL_Window *SDL3_WindowServices_Window() {
	return window;
}

// Without an X11 or Wayland display SDL would fall back to its offscreen driver and even hand out
// a context there, drawing into nothing: the window system must be a real one unless the user
// chose the driver.
static void SDL3WindowServices_DropDesktopQueryHold() {
	if (desktopQueryHeld) {
		desktopQueryHeld = false;
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
	}
}

static void RequireRealVideoDriver() {
	const char *chosen = std::getenv("SDL_VIDEODRIVER");
	if (chosen == nullptr || chosen[0] == '\0') {
		SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
	}
}

bool SDL3_WindowServices_PrepareWindowSystem() {
	if (!windowSystemHeld) {
		RequireRealVideoDriver();
		if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
			return false;
		}
		windowSystemHeld = true;
	}
	SDL3WindowServices_DropDesktopQueryHold();
	int count = 0;
	Uint32 *displays = sdl3::SDL_GetDisplays(&count);
	sdl3::SDL_free(displays);
	return count > 0;
}

bool SDL3_WindowServices_CreateWindowForFramebuffer(const renderFramebufferDesc_s *framebuffer,
                                                    const renderWindowParms_s *parms, renderModuleWindowInfo_s *info,
                                                    bool *multisampled) {
	if (multisampled != nullptr) {
		*multisampled = false;
	}
	if (framebuffer == nullptr || parms == nullptr) {
		SDL_SetError("No framebuffer or window parameters were given");
		return false;
	}
	if (!VideoUp()) {
		SDL_SetError("The video subsystem is not running");
		return false;
	}
	DestroyWindow();
	SetAttributes(*framebuffer);
	const int width = parms->windowWidth;
	const int height = parms->windowHeight;
	if (width < MIN_WINDOW_WIDTH || height < MIN_WINDOW_HEIGHT || width > MAX_WINDOW_SIZE || height > MAX_WINDOW_SIZE) {
		SDL_SetError("Window size %dx%d is outside %dx%d to %dx%d", width, height, MIN_WINDOW_WIDTH,
		             MIN_WINDOW_HEIGHT, MAX_WINDOW_SIZE, MAX_WINDOW_SIZE);
		return false;
	}
	const int display = ClampDisplayIndex(parms->displayIndex);
	// Created hidden: the window layer shows it once its context is ready.
	Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
	if (parms->borderless && !parms->hidden) {
		flags |= SDL_WINDOW_BORDERLESS;
	}
	window = SDL_CreateWindow("velMor", SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display),
	                          width, height, flags);
	if (window == nullptr) {
		return false;
	}
	windowParms = *parms;
	pendingContext = framebuffer->context;
	// Typing reaches the console and the edit fields as text for as long as the window exists.
	sdl3::SDL_StartTextInput(window);
	if (parms->fullscreen && !parms->hidden && !ApplyFullscreen(true, parms->borderless, parms->refreshRate)) {
		DestroyWindow();
		return false;
	}
	if (multisampled != nullptr) {
		*multisampled = framebuffer->samples > 1;
	}
	if (info != nullptr) {
		info->grantedContext = pendingContext;
		FillInfo(*info);
	}
	RefreshEngineWindowState();
	return true;
}

void SDL3_WindowServices_DestroyAttemptWindow() {
	DestroyWindow();
}

bool SDL3_WindowServices_ApplyScreenParms(const renderWindowParms_s *parms) {
	if (window == nullptr || parms == nullptr) {
		SDL_SetError(window == nullptr ? "No window is open" : "No window parameters were given");
		return false;
	}
	if (parms->windowWidth < MIN_WINDOW_WIDTH || parms->windowHeight < MIN_WINDOW_HEIGHT ||
	    parms->windowWidth > MAX_WINDOW_SIZE || parms->windowHeight > MAX_WINDOW_SIZE) {
		SDL_SetError("Window size %dx%d is outside %dx%d to %dx%d", parms->windowWidth, parms->windowHeight,
		             MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT, MAX_WINDOW_SIZE, MAX_WINDOW_SIZE);
		return false;
	}
	bool ok = ApplyFullscreen(false, false, 0);
	SDL_SetWindowBordered(window, parms->borderless ? SDL_FALSE : SDL_TRUE);
	SDL_SetWindowSize(window, parms->windowWidth, parms->windowHeight);
	if (parms->fullscreen && !parms->hidden) {
		ok = ApplyFullscreen(true, parms->borderless, parms->refreshRate) && ok;
	}
	if (parms->hidden) {
		SDL_HideWindow(window);
	}
	windowParms = *parms;
	RefreshEngineWindowState();
	return ok;
}

bool SDL3_WindowServices_RefreshNativeWindowHandles(renderModuleWindowInfo_s *info) {
	if (window == nullptr || info == nullptr) {
		return false;
	}
	FillInfo(*info);
	return true;
}

void SDL3_WindowServices_NotifyWindowReady() {
	if (window != nullptr && !windowParms.hidden) {
		SDL_ShowWindow(window);
		SDL_RaiseWindow(window);
	}
	RefreshEngineWindowState();
}

void SDL3_WindowServices_BeginWindowTeardown() {
	SDL3_WindowServices_GrabMouseCursor(false);
}

void SDL3_WindowServices_FinishWindowTeardown() {
	DestroyWindow();
	SDL3WindowServices_DropDesktopQueryHold();
	if (windowSystemHeld) {
		windowSystemHeld = false;
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
	}
}

static bool SDL3WindowServices_ReadDesktopResolution(int *width, int *height) {
	sdl3::SDL_DisplayID display = sdl3::SDL_GetDisplayForWindow(window);
	if (display == 0) {
		display = sdl3::SDL_GetPrimaryDisplay();
	}
	const sdl3::SDL_DisplayMode *mode = sdl3::SDL_GetDesktopDisplayMode(display);
	if (mode == nullptr || mode->w <= 0 || mode->h <= 0) {
		return false;
	}
	if (width != nullptr) {
		*width = mode->w;
	}
	if (height != nullptr) {
		*height = mode->h;
	}
	return true;
}

bool SDL3_WindowServices_GetDesktopResolution(int *width, int *height) {
	// The mode is asked before any window exists, so the query opens the display itself. Its hold
	// lasts until the window system holds video: closing the display in between would let an X
	// server without -noreset reset and refuse the window's own connection.
	if (!VideoUp()) {
		RequireRealVideoDriver();
		if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
			return false;
		}
		desktopQueryHeld = true;
	}
	return SDL3WindowServices_ReadDesktopResolution(width, height);
}

bool SDL3_WindowServices_PreferCompatibilityFallbackFirst(const char **reason) {
	if (reason != nullptr) {
		*reason = COMPATIBILITY_FIRST_REASON;
	}
	return true;
}

int SDL3_WindowServices_CountContextError() {
	return ++contextErrors;
}

void *SDL3_WindowServices_CreateGLContext() {
	if (window == nullptr) {
		SDL_SetError("No window is open");
		return nullptr;
	}
	return SDL_GL_CreateContext(window);
}

bool SDL3_WindowServices_MakeGLContextCurrent(void *context) {
	if (context != nullptr && window == nullptr) {
		SDL_SetError("No window is open");
		return false;
	}
	return SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context)) == 0;
}

void SDL3_WindowServices_DestroyGLContext(void *context) {
	if (context == nullptr) {
		return;
	}
	if (SDL_GL_GetCurrentContext() == context) {
		SDL_GL_MakeCurrent(window, nullptr);
	}
	SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

bool SDL3_WindowServices_IsGLContextCurrent(void *context) {
	return context != nullptr && window != nullptr && SDL_GL_GetCurrentContext() == context &&
	       SDL_GL_GetCurrentWindow() == window;
}

void SDL3_WindowServices_SwapGLWindow() {
	if (window != nullptr) {
		SDL_GL_SwapWindow(window);
	}
}

bool SDL3_WindowServices_SetGLSwapInterval(int interval) {
	if (SDL_GL_GetCurrentContext() == nullptr) {
		SDL_SetError("No OpenGL context is current");
		return false;
	}
	return SDL_GL_SetSwapInterval(interval) == 0;
}

bool SDL3_WindowServices_GetGLSwapInterval(int *interval) {
	if (interval == nullptr || SDL_GL_GetCurrentContext() == nullptr) {
		return false;
	}
	*interval = SDL_GL_GetSwapInterval();
	return true;
}

bool SDL3_WindowServices_GetGLAttribute(int attribute, int *value) {
	if (value == nullptr || attribute < 0 || SDL_GL_GetCurrentContext() == nullptr) {
		return false;
	}
	return SDL_GL_GetAttribute(static_cast<SDL_GLattr>(attribute), value) == 0;
}

// Mesa answers every name with a pointer, so a non-null result never proves a command exists: the
// caller checks the version or the extension first.
void *SDL3_WindowServices_GetGLProcAddress(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return nullptr;
	}
	return SDL_GL_GetProcAddress(name);
}

const char *SDL3_WindowServices_GetVideoErrorString() {
	return SDL_GetError();
}

// The pump translates keys, text and the mouse; a new window starts with text input on and the
// pointer as the engine last asked for it.
void SDL3_WindowServices_InitInput() {
	if (window != nullptr) {
		sdl3::SDL_StartTextInput(window);
	}
	ApplyGrab();
}

void SDL3_WindowServices_ShutdownInput() {
	SDL3_WindowServices_GrabMouseCursor(false);
}

void SDL3_WindowServices_GrabMouseCursor(bool grab) {
	grabWanted = grab;
	ApplyGrab();
}

// This window is an OpenGL window: it has no Vulkan surface to offer.
bool SDL3_WindowServices_GetVulkanInstanceExtensions(const char ** /*names*/, int /*capacity*/, int *count) {
	if (count != nullptr) {
		*count = 0;
	}
	SDL_SetError("This window has no Vulkan surface");
	return false;
}

bool SDL3_WindowServices_CreateVulkanSurface(void * /*instance*/, unsigned long long *surface) {
	if (surface != nullptr) {
		*surface = 0;
	}
	SDL_SetError("This window has no Vulkan surface");
	return false;
}

bool SDL3_WindowServices_QueryWindowState(renderWindowState_s *state) {
	if (state == nullptr || window == nullptr) {
		return false;
	}
	renderWindowState_s s{};
	const Uint32 flags = SDL_GetWindowFlags(window);
	// The id is the index plus one, as sdl3::SDL_GetDisplayForWindow gives it, read once.
	s.displayIndex = SDL_GetWindowDisplayIndex(window);
	if (s.displayIndex < 0) {
		s.displayIndex = -1;
	}
	s.displayId = s.displayIndex >= 0 ? static_cast<uint32_t>(s.displayIndex) + 1 : 0;
	s.windowFlags = TranslateFlags(flags);
	if (SDL_GetRelativeMouseMode() == SDL_TRUE && (flags & SDL_WINDOW_INPUT_FOCUS) != 0) {
		s.windowFlags |= FLAG3_MOUSE_RELATIVE_MODE;
	}
	s.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
	s.desktopFullscreen = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
	s.borderless = (flags & SDL_WINDOW_BORDERLESS) != 0;
	s.hidden = (flags & SDL_WINDOW_HIDDEN) != 0;
	s.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
	s.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
	s.inputFocus = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
	SDL_GetWindowPosition(window, &s.x, &s.y);
	s.positionValid = true;
	SDL_GetWindowSize(window, &s.logicalWidth, &s.logicalHeight);
	SDL_GL_GetDrawableSize(window, &s.pixelWidth, &s.pixelHeight);
	SDL_DisplayMode mode;
	if (SDL_GetWindowDisplayMode(window, &mode) == 0) {
		s.modeValid = true;
		s.modeWidth = mode.w;
		s.modeHeight = mode.h;
		s.refresh = mode.refresh_rate > 0 ? static_cast<float>(mode.refresh_rate) : 0.0f;
	}
	s.pixelDensity = s.logicalWidth > 0 && s.pixelWidth > 0 ? static_cast<float>(s.pixelWidth) / s.logicalWidth : 1.0f;
	s.displayScale = 1.0f; // SDL2 reports no content scale
	s.pixelRatioX = s.pixelDensity;
	s.pixelRatioY = s.logicalHeight > 0 && s.pixelHeight > 0 ? static_cast<float>(s.pixelHeight) / s.logicalHeight : 1.0f;
	*state = s;
	return true;
}

bool SDL3_WindowServices_ApplyScreenParmsStrict(const renderWindowRequest_s *request, renderWindowState_s *state,
                                                char *detail, int detailSize) {
	if (detail != nullptr && detailSize > 0) {
		detail[0] = '\0';
	}
	if (request == nullptr) {
		WriteDetail(detail, detailSize, "No window request was given");
		return false;
	}
	const renderWindowRequest_s &r = *request;
	if (r.windowWidth < MIN_WINDOW_WIDTH || r.windowWidth > MAX_WINDOW_SIZE) {
		WriteDetail(detail, detailSize, "Window width %d is outside %d to %d", r.windowWidth, MIN_WINDOW_WIDTH,
		            MAX_WINDOW_SIZE);
		return false;
	}
	if (r.windowHeight < MIN_WINDOW_HEIGHT || r.windowHeight > MAX_WINDOW_SIZE) {
		WriteDetail(detail, detailSize, "Window height %d is outside %d to %d", r.windowHeight, MIN_WINDOW_HEIGHT,
		            MAX_WINDOW_SIZE);
		return false;
	}
	if (r.hidden && (r.fullscreen || r.borderless)) {
		WriteDetail(detail, detailSize, "A hidden window can be neither full screen nor borderless");
		return false;
	}
	if (r.reservedFlag || r.reserved28 != 0) {
		WriteDetail(detail, detailSize, "The window request has reserved fields set");
		return false;
	}
	if (r.swapInterval < -1 || r.swapInterval > 1) {
		WriteDetail(detail, detailSize, "Swap interval %d is not -1, 0 or 1", r.swapInterval);
		return false;
	}
	if (window == nullptr) {
		WriteDetail(detail, detailSize, "No window is open");
		return false;
	}
	int display = -1;
	if (r.displayId != 0) {
		display = sdl3::DisplayIndexOf(r.displayId);
		if (display < 0) {
			WriteDetail(detail, detailSize, "Display %u is not attached", r.displayId);
			return false;
		}
	} else if (r.displayIndex >= 0) {
		if (r.displayIndex >= SDL_GetNumVideoDisplays()) {
			WriteDetail(detail, detailSize, "Display index %d is not attached", r.displayIndex);
			return false;
		}
		display = r.displayIndex;
	}

	// Out of full screen first, so the size and the position apply to the window itself.
	if (!ApplyFullscreen(false, false, 0)) {
		WriteDetail(detail, detailSize, "Could not leave full screen: %s", SDL_GetError());
		return false;
	}
	SDL_SetWindowBordered(window, r.borderless ? SDL_FALSE : SDL_TRUE);
	SDL_RestoreWindow(window);
	SDL_SetWindowSize(window, r.windowWidth, r.windowHeight);
	if (r.absolutePlacement) {
		SDL_SetWindowPosition(window, r.x, r.y);
	} else if (display >= 0) {
		SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
	}
	if (r.hidden) {
		SDL_HideWindow(window);
	} else {
		SDL_ShowWindow(window);
		if (r.fullscreen && !ApplyFullscreen(true, r.borderless, r.refreshRate)) {
			WriteDetail(detail, detailSize, "Could not enter full screen: %s", SDL_GetError());
			return false;
		}
		if (r.maximized && !r.fullscreen) {
			SDL_MaximizeWindow(window);
		}
	}
	windowParms.windowWidth = r.windowWidth;
	windowParms.windowHeight = r.windowHeight;
	windowParms.fullscreen = r.fullscreen;
	windowParms.borderless = r.borderless;
	windowParms.hidden = r.hidden;
	windowParms.refreshRate = r.refreshRate;
	windowParms.displayIndex = display;
	windowParms.swapInterval = r.swapInterval;
	// The interval is the context's and may be refused by the driver (Xvfb refuses all of them);
	// the window layer asks for it through its own slot and reports that.
	if (SDL_GL_GetCurrentContext() != nullptr) {
		SDL_GL_SetSwapInterval(r.swapInterval);
	}
	SDL_PumpEvents();
	RefreshEngineWindowState();

	renderWindowState_s got;
	SDL3_WindowServices_QueryWindowState(&got);
	if (state != nullptr) {
		*state = got;
	}
	if (got.hidden != r.hidden) {
		WriteDetail(detail, detailSize, r.hidden ? "The window could not be hidden" : "The window could not be shown");
		return false;
	}
	if (!r.fullscreen && !r.maximized && (got.logicalWidth != r.windowWidth || got.logicalHeight != r.windowHeight)) {
		WriteDetail(detail, detailSize, "The window is %dx%d after asking for %dx%d", got.logicalWidth,
		            got.logicalHeight, r.windowWidth, r.windowHeight);
		return false;
	}
	if (got.fullscreen != r.fullscreen) {
		WriteDetail(detail, detailSize, r.fullscreen ? "The window did not enter full screen"
		                                             : "The window did not leave full screen");
		return false;
	}
	return true;
}

bool SDL3_WindowServices_RetainVideoSystem() {
	RequireRealVideoDriver();
	if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
		return false;
	}
	videoHolds++;
	return true;
}

void SDL3_WindowServices_ReleaseVideoSystem() {
	if (videoHolds <= 0) {
		return; // a release without a hold must not take someone else's
	}
	videoHolds--;
	SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SDL3_InstallWindowServices() {
	pumpThread = std::this_thread::get_id();
	pumpThreadSet = true;
	Sys_InstallRenderWindowServices(&s_sdl3WindowServices, SDL3_PumpWindowEvents);
}

void SDL3_UninstallWindowServices() {
	SDL3WindowServices_DropDesktopQueryHold();
	Sys_InstallRenderWindowServices(nullptr, nullptr);
	pumpThreadSet = false;
}

namespace {

void PumpKey(const SDL_KeyboardEvent &e) {
	const int key = SDL3_EngineKeyForKeycode(e.keysym.sym, e.keysym.scancode);
	if (key <= 0 || key > 255) {
		return;
	}
	const bool down = e.type == SDL_KEYDOWN;
	// A release the engine never saw pressed (it came up after a focus loss released it) is none.
	if (!down && !heldKeys[key]) {
		return;
	}
	PostKey(key, down, SDL3_KeyModifierBits(e.keysym.mod), down && e.repeat != 0);
	// SDL sends no text for these, and edit fields delete and break lines on the characters.
	if (down && key == K_BACKSPACE) {
		Sys_QueEvent(SE_CHAR, 8, 0, 0, nullptr);
	} else if (down && (key == K_ENTER || key == K_KP_ENTER)) {
		Sys_QueEvent(SE_CHAR, 13, 0, 0, nullptr);
	}
}

// The console and the legacy interfaces take one byte per character of the Latin-1 code page;
// larger code points have no place there.
void PumpText(const SDL_TextInputEvent &e) {
	SDL3_DecodeUTF8(e.text, strnlen(e.text, sizeof(e.text)), [](uint32_t code) {
		if (code >= 32 && code <= 255) {
			Sys_QueEvent(SE_CHAR, static_cast<int>(code), 0, 0, nullptr);
		}
	});
}

void PumpButton(const SDL_MouseButtonEvent &e) {
	const int button = SDL3_EngineMouseButton(e.button);
	if (button == 0) {
		return;
	}
	const int key = kaSys::MOUSE_BUTTON_KEY_BASE + button;
	const bool down = e.type == SDL_MOUSEBUTTONDOWN;
	if (!down && !heldKeys[key]) {
		return;
	}
	PostButton(key, down);
}

void PumpWheel(const SDL_MouseWheelEvent &e) {
	int notches = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.y : e.y;
	const int key = notches > 0 ? K_MWHEELUP : K_MWHEELDOWN;
	notches = notches < 0 ? (notches < -MAX_WHEEL_NOTCHES ? MAX_WHEEL_NOTCHES : -notches)
	                      : (notches > MAX_WHEEL_NOTCHES ? MAX_WHEEL_NOTCHES : notches);
	for (int i = 0; i < notches; i++) {
		Sys_QueEvent(SE_KEY, key, 1, 0, nullptr);
		Sys_QueEvent(SE_KEY, key, 0, 0, nullptr);
	}
	if (notches > 0 && in_mouse.GetBool()) {
		Sys_QueueMouseInputEvent(M_DELTAZ, key == K_MWHEELUP ? notches : -notches);
	}
}

// The renderer draws at the size the window was opened with, so a size forced on the window from
// outside (a window manager, another X client) would leave the picture in a corner of it. The
// window goes back to its size, each time, and the player is told once how to change it.
void KeepAskedWindowSize() {
	if (window == nullptr || windowParms.fullscreen || windowParms.hidden) {
		return;
	}
	const Uint32 flags = SDL_GetWindowFlags(window);
	if ((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_HIDDEN)) != 0) {
		return;
	}
	int w = 0, h = 0;
	SDL_GetWindowSize(window, &w, &h);
	const int askedW = windowParms.windowWidth;
	const int askedH = windowParms.windowHeight;
	if ((w == askedW && h == askedH) || askedW <= 0 || askedH <= 0) {
		return;
	}
	SDL_SetWindowSize(window, askedW, askedH);
	if (!resizeRefusalSaid && kaLib::common != nullptr) {
		resizeRefusalSaid = true;
		kaLib::common->Printf("The window keeps its size of %dx%d (resized to %dx%d from outside): "
		                      "r_windowWidth and r_windowHeight with vid_restart change it\n",
		                      askedW, askedH, w, h);
	}
	RefreshEngineWindowState();
}

} // namespace

void SDL3_PumpWindowEvents() {
	if (!pumpThreadSet || std::this_thread::get_id() != pumpThread || !VideoUp()) {
		return;
	}
	bool resized = false;
	SDL_PumpEvents();
	// Only what is queued now: a producer posting as fast as the pump reads would keep it here.
	int budget = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
	SDL_Event batch[PUMP_BATCH];
	int turns = 0;
	while (budget > 0) {
		const int count =
		    SDL_PeepEvents(batch, budget < PUMP_BATCH ? budget : PUMP_BATCH, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
		if (count <= 0) {
			break;
		}
		budget -= count;
		for (int i = 0; i < count; i++) {
			const SDL_Event &event = batch[i];
			if (event.type == SDL_MOUSEMOTION) {
				if (turns < MAX_MOTION_TURNS &&
				    (Reverses(pendingMotionX, event.motion.xrel) || Reverses(pendingMotionY, event.motion.yrel))) {
					FlushCursorMotion();
					turns++;
				}
				pendingMotionX += event.motion.xrel;
				pendingMotionY += event.motion.yrel;
				pendingMotion = true;
				pendingDeviceX += event.motion.xrel;
				pendingDeviceY += event.motion.yrel;
				pendingDevice = true;
				continue;
			}
			// Everything else keeps its place after the motion before it.
			FlushMotion();
			switch (event.type) {
			case SDL_QUIT:
			{
				// A typed "quit", so closing the window runs the same path as the console command. A
				// fresh copy each time: the queue may blank a line it took.
				char line[] = "quit";
				Sys_QueConsoleLine(line);
				break;
			}
			case SDL_KEYDOWN:
			case SDL_KEYUP:
				PumpKey(event.key);
				break;
			case SDL_TEXTINPUT:
				PumpText(event.text);
				break;
			case SDL_MOUSEBUTTONDOWN:
			case SDL_MOUSEBUTTONUP:
				PumpButton(event.button);
				break;
			case SDL_MOUSEWHEEL:
				PumpWheel(event.wheel);
				break;
			case SDL_WINDOWEVENT:
				switch (event.window.event) {
				case SDL_WINDOWEVENT_FOCUS_GAINED:
					sdlWindowFocused = true;
					ApplyGrab();
					break;
				case SDL_WINDOWEVENT_FOCUS_LOST:
					sdlWindowFocused = false;
					ReleaseHeldKeys();
					ApplyGrab();
					break;
				case SDL_WINDOWEVENT_SIZE_CHANGED:
				case SDL_WINDOWEVENT_RESIZED:
				case SDL_WINDOWEVENT_SHOWN:
				case SDL_WINDOWEVENT_HIDDEN:
				case SDL_WINDOWEVENT_MINIMIZED:
				case SDL_WINDOWEVENT_MAXIMIZED:
				case SDL_WINDOWEVENT_RESTORED:
				case SDL_WINDOWEVENT_MOVED:
				case SDL_WINDOWEVENT_DISPLAY_CHANGED:
					resized = true;
					break;
				default:
					break;
				}
				break;
			default:
				break;
			}
		}
	}
	FlushMotion();
	// Read once after the drain: the window's own answer is newer than any event's numbers.
	if (resized) {
		RefreshEngineWindowState();
		KeepAskedWindowSize();
	}
}
