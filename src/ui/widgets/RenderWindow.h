#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: a model render window ("renderDef") is a plain window that overrides nothing yet.
class kaRenderWindow : public kaWindow {
public:
	kaRenderWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
