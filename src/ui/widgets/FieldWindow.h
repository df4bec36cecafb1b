#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: a field window ("fieldDef") is a plain window that overrides nothing yet.
class kaFieldWindow : public kaWindow {
public:
	kaFieldWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
