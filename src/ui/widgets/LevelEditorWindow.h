#pragma once

#include "ui/window/Window.h"

// Stand-in until the level editor window lands: a window of the editor's workspace ("editorViewDef"),
// made without a device context, which the parser then gives it with SetDC.
class kaLevelEditorWindow : public kaWindow {
public:
	explicit kaLevelEditorWindow(kaUserInterfaceLocal *gui) : kaWindow(gui) {}

	// 0 a view; 1 to 3 the splitter of that docked pane.
	int splitterKind = 0;
	// The view a view window shows; -1 follows the editor session's mode.
	int viewMode = -1;
	float lastPointerX = 0.0f;
	float lastPointerY = 0.0f;
};
