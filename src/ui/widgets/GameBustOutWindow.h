#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: the brick-breaker minigame ("gameBustOutDef") is a plain window that overrides nothing yet.
class kaGameBustOutWindow : public kaWindow {
public:
	kaGameBustOutWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
