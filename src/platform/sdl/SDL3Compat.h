#pragma once

// The SDL3 display calls the window services are written against, over SDL2. SDL3 names a display
// by a non-zero id where SDL2 gives an index; here the id is the index plus one, so 0 stays "no
// display". They live in a namespace of their own because SDL2 already has some of the names.

#include <SDL.h>

#include <cstdint>

namespace sdl3 {

using SDL_DisplayID = uint32_t;

// The mode record of SDL3: sizes in pixels, refresh exactly 0 when the display does not say.
struct SDL_DisplayMode {
	SDL_DisplayID displayID;
	uint32_t format;
	int w;
	int h;
	float pixel_density;
	float refresh_rate;
};

// The attached displays as a zero-terminated array the caller frees with sdl3::SDL_free; null
// (and a count of 0) when none can be read.
SDL_DisplayID *SDL_GetDisplays(int *count);
// 0 when there is no display.
SDL_DisplayID SDL_GetPrimaryDisplay();
// 0 when the window is null or its display cannot be read.
SDL_DisplayID SDL_GetDisplayForWindow(SDL_Window *window);
bool SDL_GetDisplayBounds(SDL_DisplayID display, SDL_Rect *rect);
// The display's desktop mode, valid until the next call on this thread; null on failure.
const SDL_DisplayMode *SDL_GetDesktopDisplayMode(SDL_DisplayID display);
// Null while the video subsystem is down.
const char *SDL_GetCurrentVideoDriver();
void SDL_free(void *memory);

// Text input and the pointer as SDL3 asks for them, per window; SDL2 keeps one state for the
// process, which these set when the window is a real one.
bool SDL_StartTextInput(SDL_Window *window);
bool SDL_StopTextInput(SDL_Window *window);
bool SDL_TextInputActive(SDL_Window *window);
bool SDL_SetWindowRelativeMouseMode(SDL_Window *window, bool enabled);
bool SDL_GetWindowRelativeMouseMode(SDL_Window *window);
bool SDL_SetWindowMouseGrab(SDL_Window *window, bool grabbed);

// The SDL2 index of a display id, -1 for 0 or a display that is gone.
int DisplayIndexOf(SDL_DisplayID display);

} // namespace sdl3
