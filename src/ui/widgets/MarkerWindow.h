#pragma once

#include "ui/window/Window.h"

// Stand-in until the widgets land: a marker window ("markerDef") is a plain window that overrides nothing yet.
class kaMarkerWindow : public kaWindow {
public:
	kaMarkerWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaWindow(dc, gui) {}
};
