#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: a slider window ("sliderDef") is a plain window that overrides nothing yet.
class kaSliderWindow : public kaWindow {
public:
	kaSliderWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}

	// Slides up and down rather than left and right.
	bool vertical = false;
};
