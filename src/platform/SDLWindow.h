#pragma once

// The game window as the loading screen and the tools see it. The server has no window: every
// size is 0, the refresh rate is unknown and there is no mouse to grab.
struct sdlWindowState_t {
	int drawableWidth = 0; // render size in pixels
	int drawableHeight = 0;
	int windowWidth = 0; // logical size in pixels
	int windowHeight = 0;
	float refreshHz = 0.0f; // 0 or less when unknown
	// Where the 640x480 2-D screen lands in the window, in pixels; 0 or less when there is none.
	int uiViewportX = 0;
	int uiViewportY = 0;
	int uiViewportWidth = 0;
	int uiViewportHeight = 0;

	// The part of the window nothing covers (notches, system bars), in window pixels; 0 or less
	// when the platform does not say.
	int safeAreaX = 0;
	int safeAreaY = 0;
	int safeAreaWidth = 0;
	int safeAreaHeight = 0;
};

inline sdlWindowState_t sdlWindowState;
// The engine's screens read the window through this name; there is one window record.
inline sdlWindowState_t &engineWindowState = sdlWindowState;

inline float Sys_SDL_GetWindowRefreshHz() {
	return sdlWindowState.refreshHz;
}
inline void Sys_SDL_KeepWindowResponsive() {}
inline void Sys_GrabMouseCursor(bool /*grab*/) {}
// The key left of 1 toggles the console; without a window to ask for the layout, the US one.
inline int Sys_GetConsoleKey(bool shifted) {
	return shifted ? '~' : '`';
}

// ---- input focus ----
// Without a window to ask, the game counts as focused, so nothing is muted for want of one. Tests
// set the answer.
inline bool sdlWindowFocused = true;
inline bool Sys_SDL_IsGameWindowFocused() {
	return sdlWindowFocused;
}
