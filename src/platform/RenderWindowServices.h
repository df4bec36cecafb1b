#pragma once

// The window and OpenGL-context services the platform hands to the renderer's window layer, and
// the records that cross between them. The layouts are shared with renderer modules built apart
// from the engine, so every offset is pinned below.

#include <cstddef>
#include <cstdint>

// ---- the context request ----
enum rendererContextProfile_t : int32_t {
	RENDERER_CONTEXT_PROFILE_UNKNOWN = 0,
	RENDERER_CONTEXT_PROFILE_COMPATIBILITY = 1,
	RENDERER_CONTEXT_PROFILE_CORE = 2,
	RENDERER_CONTEXT_PROFILE_ES = 3,
};

// One OpenGL context request; both versions 0 for an unversioned request.
struct rendererContextRequest_s {
	int32_t majorVersion;
	int32_t minorVersion;
	rendererContextProfile_t profile;
	bool debug;
	bool explicitVersion; // the request names a version
	char label[32];
};
static_assert(sizeof(rendererContextRequest_s) == 48);

// ---- what the window layer asks for ----
// The window request of the window layer, passed by value.
struct glimpParms_t {
	int32_t windowWidth;
	int32_t windowHeight;
	bool fullscreen;
	bool borderless;
	bool hidden;
	bool reservedFlag; // always 0
	int32_t refreshRate; // 0: the display's default
	int32_t sampleCount; // 0: single-sample
};

// The display request of the settings services. Its first eight fields are those of glimpParms_t.
struct renderWindowRequest_s {
	int32_t windowWidth; // 320 to 16384
	int32_t windowHeight; // 240 to 16384
	bool fullscreen;
	bool borderless;
	bool hidden; // a hidden window is neither full screen nor borderless
	bool reservedFlag; // always 0
	int32_t refreshRate; // 0: the display's default
	int32_t sampleCount;
	uint32_t displayId; // 0: the display given by the index
	int32_t displayIndex; // -1: the current display
	int32_t reserved28;
	int32_t swapInterval; // -1, 0 or 1
	bool absolutePlacement;
	int32_t x;
	int32_t y;
	bool maximized;
};

// What the window services report of the window.
struct renderWindowState_s {
	uint32_t displayId; // 0 when unknown; otherwise stable for as long as the display is attached
	int32_t displayIndex; // -1 when unknown
	uint64_t windowFlags; // 64-bit window flags
	bool fullscreen;
	bool desktopFullscreen;
	bool borderless;
	bool hidden;
	bool minimized;
	bool maximized;
	bool inputFocus;
	int32_t x;
	int32_t y;
	int32_t logicalWidth;
	int32_t logicalHeight;
	int32_t pixelWidth;
	int32_t pixelHeight;
	bool positionValid;
	bool modeValid;
	int32_t modeWidth;
	int32_t modeHeight;
	float refresh; // Hz, exactly 0 when unknown
	float pixelDensity;
	float displayScale;
	float pixelRatioX; // pixels per window unit
	float pixelRatioY;
	uint8_t reserved[24];
};

// The pixel format and the context to try for a new window.
struct renderFramebufferDesc_s {
	int32_t colorBits; // red + green + blue
	int32_t alphaBits;
	int32_t depthBits;
	int32_t stencilBits;
	int32_t samples; // 0 or 1: single-sample
	bool doubleBuffer;
	rendererContextRequest_s context;
};

// The window a framebuffer attempt opens: the eight fields of glimpParms_t, then where and how it
// presents.
struct renderWindowParms_s {
	int32_t windowWidth;
	int32_t windowHeight;
	bool fullscreen;
	bool borderless;
	bool hidden;
	bool reservedFlag;
	int32_t refreshRate;
	int32_t sampleCount;
	int32_t displayIndex; // -1: the primary display
	int32_t swapInterval; // -1 adaptive, 0 off, 1 on
};

// What the window layer keeps of the window it got.
struct renderModuleWindowInfo_s {
	void *nativeDisplay; // the X11 Display*, or null
	uint64_t nativeWindow; // the X11 window id, or 0
	void *windowHandle; // the platform's own window object
	int32_t logicalWidth;
	int32_t logicalHeight;
	int32_t pixelWidth;
	int32_t pixelHeight;
	int32_t refreshRate; // Hz, 0 when unknown
	bool fullscreen;
	rendererContextRequest_s grantedContext; // the request the live context came from
	const char *platformExtensions; // window-system extension text, may be null
};

// ---- the table ----
// Result types follow the usual rule: bool where the call can be refused.
struct renderWindowServices_s {
	bool (*PrepareWindowSystem)();
	bool (*CreateWindowForFramebuffer)(const renderFramebufferDesc_s *framebuffer, const renderWindowParms_s *parms,
	                                   renderModuleWindowInfo_s *info, bool *multisampled);
	void (*DestroyAttemptWindow)();
	bool (*ApplyScreenParms)(const renderWindowParms_s *parms);
	bool (*RefreshNativeWindowHandles)(renderModuleWindowInfo_s *info);
	void (*NotifyWindowReady)();
	void (*BeginWindowTeardown)();
	void (*FinishWindowTeardown)();
	bool (*GetDesktopResolution)(int *width, int *height);
	bool (*PreferCompatibilityFallbackFirst)(const char **reason);
	int (*CountContextError)();
	void *(*CreateGLContext)();
	bool (*MakeGLContextCurrent)(void *context);
	void (*DestroyGLContext)(void *context);
	bool (*IsGLContextCurrent)(void *context);
	void (*SwapGLWindow)();
	bool (*SetGLSwapInterval)(int interval);
	bool (*GetGLSwapInterval)(int *interval);
	bool (*GetGLAttribute)(int attribute, int *value);
	void *(*GetGLProcAddress)(const char *name);
	const char *(*GetVideoErrorString)();
	void (*InitInput)();
	void (*ShutdownInput)();
	void (*GrabMouseCursor)(bool grab);
	bool (*GetVulkanInstanceExtensions)(const char **names, int capacity, int *count);
	bool (*CreateVulkanSurface)(void *instance, unsigned long long *surface);
	bool (*QueryWindowState)(renderWindowState_s *state);
	bool (*ApplyScreenParmsStrict)(const renderWindowRequest_s *request, renderWindowState_s *state, char *detail,
	                               int detailSize);
	bool (*RetainVideoSystem)();
	void (*ReleaseVideoSystem)();
};

// The installed table, or null where no window system was installed (always so in the server).
const renderWindowServices_s *Sys_GetRenderWindowServices();
// Installs the window services and the pump Sys_GenerateEvents runs on the main thread before it
// reads the terminal; null for both uninstalls.
void Sys_InstallRenderWindowServices(const renderWindowServices_s *services, void (*pumpEvents)());
// Runs the installed pump; main thread only.
void Sys_PumpWindowEvents();
// The client's SDL window services (velmor_platform_sdl): installs their table and pump, with the
// calling thread as the one that pumps.
void SDL3_InstallWindowServices();

// ---- pinned layouts ----
static_assert(sizeof(bool) == 1);
static_assert(sizeof(renderWindowServices_s) == 240);

static_assert(sizeof(renderWindowState_s) == 104);
static_assert(offsetof(renderWindowState_s, displayId) == 0);
static_assert(offsetof(renderWindowState_s, displayIndex) == 4);
static_assert(offsetof(renderWindowState_s, windowFlags) == 8);
static_assert(offsetof(renderWindowState_s, fullscreen) == 16);
static_assert(offsetof(renderWindowState_s, desktopFullscreen) == 17);
static_assert(offsetof(renderWindowState_s, borderless) == 18);
static_assert(offsetof(renderWindowState_s, hidden) == 19);
static_assert(offsetof(renderWindowState_s, minimized) == 20);
static_assert(offsetof(renderWindowState_s, maximized) == 21);
static_assert(offsetof(renderWindowState_s, inputFocus) == 22);
static_assert(offsetof(renderWindowState_s, x) == 24);
static_assert(offsetof(renderWindowState_s, y) == 28);
static_assert(offsetof(renderWindowState_s, logicalWidth) == 32);
static_assert(offsetof(renderWindowState_s, logicalHeight) == 36);
static_assert(offsetof(renderWindowState_s, pixelWidth) == 40);
static_assert(offsetof(renderWindowState_s, pixelHeight) == 44);
static_assert(offsetof(renderWindowState_s, positionValid) == 48);
static_assert(offsetof(renderWindowState_s, modeValid) == 49);
static_assert(offsetof(renderWindowState_s, modeWidth) == 52);
static_assert(offsetof(renderWindowState_s, modeHeight) == 56);
static_assert(offsetof(renderWindowState_s, refresh) == 60);
static_assert(offsetof(renderWindowState_s, pixelDensity) == 64);
static_assert(offsetof(renderWindowState_s, displayScale) == 68);
static_assert(offsetof(renderWindowState_s, pixelRatioX) == 72);
static_assert(offsetof(renderWindowState_s, pixelRatioY) == 76);

static_assert(sizeof(renderWindowRequest_s) == 52);
static_assert(offsetof(renderWindowRequest_s, windowWidth) == 0);
static_assert(offsetof(renderWindowRequest_s, windowHeight) == 4);
static_assert(offsetof(renderWindowRequest_s, fullscreen) == 8);
static_assert(offsetof(renderWindowRequest_s, borderless) == 9);
static_assert(offsetof(renderWindowRequest_s, hidden) == 10);
static_assert(offsetof(renderWindowRequest_s, reservedFlag) == 11);
static_assert(offsetof(renderWindowRequest_s, refreshRate) == 12);
static_assert(offsetof(renderWindowRequest_s, sampleCount) == 16);
static_assert(offsetof(renderWindowRequest_s, displayId) == 20);
static_assert(offsetof(renderWindowRequest_s, displayIndex) == 24);
static_assert(offsetof(renderWindowRequest_s, swapInterval) == 32);
static_assert(offsetof(renderWindowRequest_s, absolutePlacement) == 36);
static_assert(offsetof(renderWindowRequest_s, x) == 40);
static_assert(offsetof(renderWindowRequest_s, y) == 44);
static_assert(offsetof(renderWindowRequest_s, maximized) == 48);

// The window layer copies the first eight request fields into glimpParms_t as they lie.
static_assert(sizeof(glimpParms_t) == 20);
static_assert(offsetof(glimpParms_t, windowWidth) == offsetof(renderWindowRequest_s, windowWidth));
static_assert(offsetof(glimpParms_t, windowHeight) == offsetof(renderWindowRequest_s, windowHeight));
static_assert(offsetof(glimpParms_t, fullscreen) == offsetof(renderWindowRequest_s, fullscreen));
static_assert(offsetof(glimpParms_t, borderless) == offsetof(renderWindowRequest_s, borderless));
static_assert(offsetof(glimpParms_t, hidden) == offsetof(renderWindowRequest_s, hidden));
static_assert(offsetof(glimpParms_t, reservedFlag) == offsetof(renderWindowRequest_s, reservedFlag));
static_assert(offsetof(glimpParms_t, refreshRate) == offsetof(renderWindowRequest_s, refreshRate));
static_assert(offsetof(glimpParms_t, sampleCount) == offsetof(renderWindowRequest_s, sampleCount));
