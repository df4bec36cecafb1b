#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: a key-binding window ("bindDef") is a plain window that overrides nothing yet.
class kaBindWindow : public kaWindow {
public:
	kaBindWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
