#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: an edit window ("editDef") is a plain window that overrides nothing yet.
class kaEditWindow : public kaWindow {
public:
	kaEditWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}

	// Multi-line editing.
	bool wrap = false;
};
