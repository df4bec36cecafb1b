#pragma once

// The game window as the engine's screens see it. Without a window (the server, or a client
// before its window exists) every size is 0, the refresh rate is unknown and there is no mouse
// to grab; the installed window services fill it from the window's events.
struct sdlWindowState_t {
	// The window size in pixels first: device bring-up writes these two.
	int windowWidth = 0;
	int windowHeight = 0;
	// Where the 640x480 2-D screen lands in the window, in pixels; 0 or less when there is none.
	int uiViewportX = 0;
	int uiViewportY = 0;
	int uiViewportWidth = 0;
	int uiViewportHeight = 0;
	int drawableWidth = 0; // render size in pixels
	int drawableHeight = 0;
	int logicalWidth = 0; // size in window units
	int logicalHeight = 0;
	float displayScale = 1.0f; // 1 when the platform does not say
	float pixelRatioX = 1.0f; // pixels per window unit
	float pixelRatioY = 1.0f;
	// What covers the window's edges (notches, system bars), in pixels; 0 when nothing does.
	int safeAreaInsetLeft = 0;
	int safeAreaInsetTop = 0;
	int safeAreaInsetRight = 0;
	int safeAreaInsetBottom = 0;
	// The part of the window nothing covers, derived from the insets; 0 or less while the window
	// has no size.
	int safeAreaX = 0;
	int safeAreaY = 0;
	int safeAreaWidth = 0;
	int safeAreaHeight = 0;
	float refreshHz = 0.0f; // exactly 0 when unknown
};

inline sdlWindowState_t sdlWindowState;
// The engine's screens read the window through this name; there is one window record.
inline sdlWindowState_t &engineWindowState = sdlWindowState;

// Sets the window, drawable and logical sizes and the safe area they imply, keeping the insets.
void Sys_SetEngineWindowSize(int windowWidth, int windowHeight, int drawableWidth, int drawableHeight);

// ---- window answers: the installed window services when there are any, otherwise no window ----
float Sys_SDL_GetWindowRefreshHz(); // 0 when unknown
// Pumps the window while start-up blocks.
void Sys_SDL_KeepWindowResponsive();
void Sys_GrabMouseCursor(bool grab);
// Starts input on a new window after bring-up, and releases it before a device restart.
void Sys_InitInput();
void Sys_ShutdownInput();
// The native size of the display holding the window; false when there is no window system.
bool Sys_GetDesktopResolution(int *width, int *height);
// Whether the next shutdown of the render system keeps its window.
void GLimp_PreserveWindowOnShutdown(bool preserve);
bool GLimp_WindowPreservedOnShutdown();

// The key left of 1 toggles the console; without a window to ask for the layout, the US one.
inline int Sys_GetConsoleKey(bool shifted) {
	return shifted ? '~' : '`';
}

// ---- input focus ----
// Without a window to ask, the game counts as focused, so nothing is muted for want of one. Tests
// set the answer; the window's focus events set it in the client.
inline bool sdlWindowFocused = true;
bool Sys_SDL_IsGameWindowFocused();
