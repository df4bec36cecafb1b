#pragma once

#include "ui/window/Window.h"

/*
==============================================================
	kaFieldWindow: a display-only line ("fieldDef") whose caret index comes from a
	GUI state key; a text too long for it drops leading characters so that its
	end stays in view.
==============================================================
*/
class kaFieldWindow : public kaWindow {
public:
	kaFieldWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaFieldWindow(kaUserInterfaceLocal *gui);
	~kaFieldWindow() override;

	void Draw(int time, float x, float y) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;
	void CalcPaintOffset(int textLength);

	int cursorPos;
	int lastTextLength;
	int lastCursorPos;
	int paintOffset;
	bool showCursor;
	kaStr cursorVar;

private:
	void CommonFieldInit();
};
