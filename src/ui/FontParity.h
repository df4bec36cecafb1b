#pragma once

// The GUI font parity self-tests (atlas proportions, glyph clip pads, ink ascent and descent, text
// background rectangles). True when every case passes.
bool UI_FontParity_RunSelfTest();
