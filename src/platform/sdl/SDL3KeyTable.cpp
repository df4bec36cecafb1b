#include "platform/sdl/SDL3KeyTable.h"

#include "engine/input/KeyCodes.h"
#include "platform/EventQueue.h"
#include "platform/SDLWindow.h"

namespace {

// Right and left keys of a pair share the engine's number, except the right Alt, which has its
// own (AltGr on many layouts).
const sdl3KeyMapping_t keyTable[] = {
	{SDLK_TAB, K_TAB},
	{SDLK_RETURN, K_ENTER},
	{SDLK_ESCAPE, K_ESCAPE},
	{SDLK_BACKSPACE, K_BACKSPACE},
	{SDLK_CAPSLOCK, K_CAPSLOCK},
	{SDLK_SCROLLLOCK, K_SCROLL},
	{SDLK_PAUSE, K_PAUSE},
	{SDLK_UP, K_UPARROW},
	{SDLK_DOWN, K_DOWNARROW},
	{SDLK_LEFT, K_LEFTARROW},
	{SDLK_RIGHT, K_RIGHTARROW},
	{SDLK_LGUI, K_LWIN},
	{SDLK_RGUI, K_RWIN},
	{SDLK_APPLICATION, K_MENU},
	{SDLK_LALT, K_ALT},
	{SDLK_RALT, K_RIGHTALT},
	{SDLK_LCTRL, K_CTRL},
	{SDLK_RCTRL, K_CTRL},
	{SDLK_LSHIFT, K_SHIFT},
	{SDLK_RSHIFT, K_SHIFT},
	{SDLK_INSERT, K_INS},
	{SDLK_DELETE, K_DEL},
	{SDLK_PAGEDOWN, K_PGDN},
	{SDLK_PAGEUP, K_PGUP},
	{SDLK_HOME, K_HOME},
	{SDLK_END, K_END},
	{SDLK_F1, K_F1},
	{SDLK_F2, K_F2},
	{SDLK_F3, K_F3},
	{SDLK_F4, K_F4},
	{SDLK_F5, K_F5},
	{SDLK_F6, K_F6},
	{SDLK_F7, K_F7},
	{SDLK_F8, K_F8},
	{SDLK_F9, K_F9},
	{SDLK_F10, K_F10},
	{SDLK_F11, K_F11},
	{SDLK_F12, K_F12},
	{SDLK_KP_7, K_KP_HOME},
	{SDLK_KP_8, K_KP_UPARROW},
	{SDLK_KP_9, K_KP_PGUP},
	{SDLK_KP_4, K_KP_LEFTARROW},
	{SDLK_KP_5, K_KP_5},
	{SDLK_KP_6, K_KP_RIGHTARROW},
	{SDLK_KP_1, K_KP_END},
	{SDLK_KP_2, K_KP_DOWNARROW},
	{SDLK_KP_3, K_KP_PGDN},
	{SDLK_KP_ENTER, K_KP_ENTER},
	{SDLK_KP_0, K_KP_INS},
	{SDLK_KP_PERIOD, K_KP_DEL},
	{SDLK_KP_DIVIDE, K_KP_SLASH},
	{SDLK_KP_MINUS, K_KP_MINUS},
	{SDLK_KP_PLUS, K_KP_PLUS},
	{SDLK_NUMLOCKCLEAR, K_KP_NUMLOCK},
	{SDLK_KP_MULTIPLY, K_KP_STAR},
	{SDLK_KP_EQUALS, K_KP_EQUALS},
	{SDLK_PRINTSCREEN, K_PRINTSCREEN},
};

} // namespace

const sdl3KeyMapping_t *SDL3_KeyTable(int *count) {
	if (count != nullptr) {
		*count = static_cast<int>(sizeof(keyTable) / sizeof(keyTable[0]));
	}
	return keyTable;
}

int SDL3_EngineKeyForKeycode(SDL_Keycode keycode, SDL_Scancode scancode) {
	if (scancode == SDL_SCANCODE_GRAVE) {
		return Sys_GetConsoleKey(false);
	}
	// Printable ASCII keycodes are the characters the engine numbers the keys by. Keycodes past
	// 127 of other layouts are code points that would land on the engine's named keys: not mapped.
	if (keycode > ' ' && keycode < 127) {
		return keycode >= 'A' && keycode <= 'Z' ? keycode - 'A' + 'a' : static_cast<int>(keycode);
	}
	if (keycode == SDLK_SPACE) {
		return K_SPACE;
	}
	for (const sdl3KeyMapping_t &m : keyTable) {
		if (m.keycode == keycode) {
			return m.key;
		}
	}
	return 0;
}

SDL_Keycode SDL3_KeycodeForEngineKey(int key) {
	if (key >= ' ' && key < 127 && !(key >= 'A' && key <= 'Z')) {
		return static_cast<SDL_Keycode>(key);
	}
	for (const sdl3KeyMapping_t &m : keyTable) {
		if (m.key == key) {
			return m.keycode;
		}
	}
	return SDLK_UNKNOWN;
}

uint8_t SDL3_KeyModifierBits(Uint16 mod) {
	uint8_t bits = 0;
	if ((mod & KMOD_CTRL) != 0) {
		bits |= velmor::KeyEventMetadata::MODIFIER_CONTROL;
	}
	if ((mod & KMOD_SHIFT) != 0) {
		bits |= velmor::KeyEventMetadata::MODIFIER_SHIFT;
	}
	if ((mod & KMOD_ALT) != 0) {
		bits |= velmor::KeyEventMetadata::MODIFIER_ALT;
	}
	return bits;
}

int SDL3_EngineMouseButton(Uint8 button) {
	switch (button) {
	case SDL_BUTTON_LEFT:
		return 1;
	case SDL_BUTTON_RIGHT:
		return 2;
	case SDL_BUTTON_MIDDLE:
		return 3;
	default:
		// The side buttons and any further ones in SDL's order, up to the engine's MOUSE8.
		return button >= SDL_BUTTON_X1 && button <= 8 ? button : 0;
	}
}
