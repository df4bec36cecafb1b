#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: the space-shooter minigame ("gameSSDDef") is a plain window that overrides nothing yet.
class kaGameSSDWindow : public kaWindow {
public:
	kaGameSSDWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
