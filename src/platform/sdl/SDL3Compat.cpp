/*
 * Answers SDL3-style display, text-input and pointer calls by forwarding them to SDL2. Ids become
 * indices again in DisplayIndexOf, which counts the displays afresh on each call, so an id is a
 * position in SDL2's current list and not a lasting name for one monitor. A call written with a
 * leading :: reaches SDL2; without it, name lookup would stop at this namespace's function of the
 * same name.
 */
#include "platform/sdl/SDL3Compat.h"

namespace sdl3 {

int DisplayIndexOf(SDL_DisplayID display) {
	if (display == 0) {
		return -1;
	}
	const int count = SDL_GetNumVideoDisplays();
	// Widened before the subtraction so that a huge id cannot turn negative as an int. With two
	// displays, id 2 gives index 1, while id 3 gives 2, which fails the test below and returns -1.
	const int64_t index = static_cast<int64_t>(display) - 1;
	return count > 0 && index < count ? static_cast<int>(index) : -1;
}

SDL_DisplayID *SDL_GetDisplays(int *count) {
	if (count != nullptr) {
		*count = 0;
	}
	const int n = SDL_GetNumVideoDisplays();
	if (n <= 0) {
		return nullptr;
	}
	// One slot more than the displays, for the terminating zero: two displays give 1, 2, 0.
	auto *ids = static_cast<SDL_DisplayID *>(SDL_malloc(sizeof(SDL_DisplayID) * (static_cast<size_t>(n) + 1)));
	if (ids == nullptr) {
		SDL_OutOfMemory();
		return nullptr;
	}
	for (int i = 0; i < n; i++) {
		ids[i] = static_cast<SDL_DisplayID>(i) + 1;
	}
	ids[n] = 0;
	if (count != nullptr) {
		*count = n;
	}
	return ids;
}

SDL_DisplayID SDL_GetPrimaryDisplay() {
	return SDL_GetNumVideoDisplays() > 0 ? 1 : 0;
}

SDL_DisplayID SDL_GetDisplayForWindow(SDL_Window *window) {
	if (window == nullptr) {
		return 0;
	}
	const int index = SDL_GetWindowDisplayIndex(window);
	return index >= 0 ? static_cast<SDL_DisplayID>(index) + 1 : 0;
}

bool SDL_GetDisplayBounds(SDL_DisplayID display, SDL_Rect *rect) {
	const int index = DisplayIndexOf(display);
	if (index < 0 || rect == nullptr) {
		SDL_SetError("Invalid display");
		return false;
	}
	return ::SDL_GetDisplayBounds(index, rect) == 0;
}

const SDL_DisplayMode *SDL_GetDesktopDisplayMode(SDL_DisplayID display) {
	// The returned pointer refers to this per-thread record, so a second call overwrites the first
	// result; copy the fields to compare two displays.
	thread_local SDL_DisplayMode mode;
	const int index = DisplayIndexOf(display);
	if (index < 0) {
		SDL_SetError("Invalid display");
		return nullptr;
	}
	::SDL_DisplayMode raw;
	if (::SDL_GetDesktopDisplayMode(index, &raw) != 0) {
		return nullptr;
	}
	mode.displayID = display;
	mode.format = raw.format;
	mode.w = raw.w;
	mode.h = raw.h;
	mode.pixel_density = 1.0f;
	mode.refresh_rate = raw.refresh_rate > 0 ? static_cast<float>(raw.refresh_rate) : 0.0f;
	return &mode;
}

const char *SDL_GetCurrentVideoDriver() {
	return ::SDL_GetCurrentVideoDriver();
}

bool SDL_StartTextInput(SDL_Window *window) {
	if (window == nullptr) {
		SDL_SetError("Invalid window");
		return false;
	}
	::SDL_StartTextInput();
	return true;
}

bool SDL_StopTextInput(SDL_Window *window) {
	if (window == nullptr) {
		SDL_SetError("Invalid window");
		return false;
	}
	::SDL_StopTextInput();
	return true;
}

bool SDL_TextInputActive(SDL_Window *window) {
	return window != nullptr && ::SDL_IsTextInputActive() == SDL_TRUE;
}

bool SDL_SetWindowRelativeMouseMode(SDL_Window *window, bool enabled) {
	if (window == nullptr) {
		SDL_SetError("Invalid window");
		return false;
	}
	// SDL2 returns 0 for success, so the comparison turns it into SDL3's true.
	return ::SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

bool SDL_GetWindowRelativeMouseMode(SDL_Window *window) {
	return window != nullptr && ::SDL_GetRelativeMouseMode() == SDL_TRUE;
}

// SDL2's grab call returns nothing, so true means only that the window was not null.
bool SDL_SetWindowMouseGrab(SDL_Window *window, bool grabbed) {
	if (window == nullptr) {
		SDL_SetError("Invalid window");
		return false;
	}
	::SDL_SetWindowGrab(window, grabbed ? SDL_TRUE : SDL_FALSE);
	return true;
}

void SDL_free(void *memory) {
	::SDL_free(memory);
}

} // namespace sdl3
