#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: a choice window ("choiceDef") is a plain window that overrides nothing yet.
class kaChoiceWindow : public kaWindow {
public:
	kaChoiceWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
