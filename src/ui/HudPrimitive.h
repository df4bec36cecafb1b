#pragma once

#include "lib/strings/Str.h"

namespace velmor::ui {

// One textured, coloured quad of a head-up display, as the legacy device context records it while
// a HUD capture is on: corners in the renderer's 640 x 480 space, top-left, top-right,
// bottom-right, bottom-left.
struct HudPrimitive {
	kaStr material;
	kaStr artwork;
	float corners[4][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
	float st[4] = {0.0f, 0.0f, 1.0f, 1.0f};
	float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	bool glyph = false;
	bool generated = false;
};

} // namespace velmor::ui
