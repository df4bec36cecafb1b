#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: a list window ("listDef") is a plain window that overrides nothing yet.
class kaListWindow : public kaWindow {
public:
	kaListWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
