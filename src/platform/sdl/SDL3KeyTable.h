#pragma once

// What the window system's keys, modifiers, buttons and text become in the engine's events: the
// one table from SDL keycodes to the engine's key numbers, used in both directions.

#include <SDL.h>

#include <cstddef>
#include <cstdint>

struct sdl3KeyMapping_t {
	SDL_Keycode keycode;
	int key; // the engine's key number
};

// The named keys (everything but the printable characters, which are their own numbers).
const sdl3KeyMapping_t *SDL3_KeyTable(int *count);

// The engine's key number of a key, 0 for a key the engine has no number for. The key left of 1
// toggles the console whatever the layout prints on it, so its scancode decides first.
int SDL3_EngineKeyForKeycode(SDL_Keycode keycode, SDL_Scancode scancode);
// The keycode the table gives an engine key number, SDLK_UNKNOWN when none does.
SDL_Keycode SDL3_KeycodeForEngineKey(int key);

// SDL's modifier state as the key metadata's bits (1 control, 2 shift, 4 alt).
uint8_t SDL3_KeyModifierBits(Uint16 mod);

// The engine's mouse-button number (1 left, 2 right, 3 middle, 4 and up the side buttons) of an
// SDL button, 0 for one past the engine's eight.
int SDL3_EngineMouseButton(Uint8 button);

// Decodes UTF-8 text, calling `emit` with each code point; a malformed, overlong or surrogate
// sequence loses its first byte only, so the characters after it are kept.
template <typename F> void SDL3_DecodeUTF8(const char *text, size_t length, F emit) {
	const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
	size_t i = 0;
	while (i < length) {
		const unsigned char lead = s[i];
		if (lead < 0x80) {
			emit(static_cast<uint32_t>(lead));
			i++;
			continue;
		}
		int extra;
		uint32_t code;
		uint32_t least;
		if (lead >= 0xC2 && lead <= 0xDF) {
			extra = 1, code = lead & 0x1Fu, least = 0x80;
		} else if (lead >= 0xE0 && lead <= 0xEF) {
			extra = 2, code = lead & 0x0Fu, least = 0x800;
		} else if (lead >= 0xF0 && lead <= 0xF4) {
			extra = 3, code = lead & 0x07u, least = 0x10000;
		} else {
			i++;
			continue;
		}
		bool good = i + static_cast<size_t>(extra) < length;
		for (int k = 1; good && k <= extra; k++) {
			const unsigned char c = s[i + static_cast<size_t>(k)];
			if ((c & 0xC0u) != 0x80u) {
				good = false;
			} else {
				code = (code << 6) | (c & 0x3Fu);
			}
		}
		if (!good || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
			i++;
			continue;
		}
		emit(code);
		i += static_cast<size_t>(extra) + 1;
	}
}
