#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: the turret-shooting minigame ("gameBearShootDef") is a plain window that overrides nothing yet.
class kaGameBearShootWindow : public kaWindow {
public:
	kaGameBearShootWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
