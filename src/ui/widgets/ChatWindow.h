#pragma once

#include "ui/widgets/EditWindow.h"

// Stand-in until the chat window lands: an edit window that overrides nothing yet.
class kaChatWindow : public kaEditWindow {
public:
	kaChatWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) : kaEditWindow(dc, gui) {}
};
