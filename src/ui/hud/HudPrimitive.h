#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/strings/Str.h"

class kaMaterial;

namespace velmor::ui {

// One textured, coloured quad of a head-up display, as the legacy device context records it while
// a HUD capture is on, or as the game module hands it over: corners in the renderer's 640 x 480
// space, top-left, top-right, bottom-right, bottom-left.
struct HudPrimitive {
	kaStr material;
	// The vector artwork that presents the quad instead of the material; set by the coverage map.
	kaStr artwork;
	float corners[4][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
	float st[4] = {0.0f, 0.0f, 1.0f, 1.0f};
	float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	bool glyph = false;
	// Built by the game module rather than captured from a legacy GUI.
	bool generated = false;
};

} // namespace velmor::ui

// The game module's HUD quad. Its bytes are shared with the module, which copies lists of them
// with memcpy: the padding is spelled out so that a record built with {} is zero throughout.
struct uiHudPrimitive_t {
	float corners[4][2];
	float st[4];
	float color[4];
	const kaMaterial *material;
	bool glyph;
	uint8_t padding[7];
};

static_assert(sizeof(uiHudPrimitive_t) == 80, "uiHudPrimitive_t is shared with the game module");
static_assert(offsetof(uiHudPrimitive_t, corners) == 0, "uiHudPrimitive_t layout");
static_assert(offsetof(uiHudPrimitive_t, st) == 32, "uiHudPrimitive_t layout");
static_assert(offsetof(uiHudPrimitive_t, color) == 48, "uiHudPrimitive_t layout");
static_assert(offsetof(uiHudPrimitive_t, material) == 64, "uiHudPrimitive_t layout");
static_assert(offsetof(uiHudPrimitive_t, glyph) == 72, "uiHudPrimitive_t layout");
