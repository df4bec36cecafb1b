#pragma once

#include "ui/window/Window.h"

class kaCVar;
class kaSliderWindow;

/*
==============================================================
	kaEditWindow: an editable text field ("editDef"). Its text is the window's
	own "text" variable, so it may be bound to GUI state, and it may also be
	bound to a console variable. One line scrolls sideways; wrapped text gets
	a vertical scroll bar.
==============================================================
*/
class kaEditWindow : public kaWindow {
public:
	// The longest text typing may produce, whatever "maxchars" says.
	static constexpr int MAX_EDIT_LENGTH = 4095;

	kaEditWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaEditWindow(kaUserInterfaceLocal *gui);
	~kaEditWindow() override;

	int Allocated() override;
	kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr) override;
	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void PostParse() override;
	void Activate(bool activate, kaStr &act) override;
	void GainFocus() override;
	void Draw(int time, float x, float y) override;
	void MouseEnter() override;
	void HandleBuddyUpdate(kaWindow * /*buddy*/) override {}
	void RunNamedEvent(const char *eventName) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;

	// Where the caret is, for a native text-input window beside it; false without an editable,
	// focused, visible field.
	bool GetTextInputState(kaRectangle &rect, float &caretX);
	void EnsureCursorVisible();
	void InitCvar();
	void UpdateCvar(bool read, bool force);
	void InitScroller(bool horizontal);

	// Members, in their record's order.
	int maxChars;
	int paintOffset;
	int cursorPos;
	int cursorLine;
	int cvarMax;
	bool wrap;
	bool readonly;
	bool numeric;
	bool numericNegative;
	kaStr sourceFile;
	kaSliderWindow *scroller;
	kaList<int> breaks;
	float sizeBias;
	int lastTextLength;
	bool forceScroll;
	kaWinBool password;
	kaWinStr cvarStr;
	kaCVar *cvar;
	// A cvar the GUI may not change (read-only, init-only, the file system's): shown, never written.
	bool cvarShownOnly = false;
	kaWinBool liveUpdate;
	kaWinStr cvarGroup;

protected:
	// Lets the text variable read its bound key again.
	void ReadText();

private:
	void CommonEditInit();
	void FixCaret();
	// The new text into the window, its key and its cvar, then "onAction".
	void Publish(const kaStr &edited);
	// Width of the text before the caret, as drawn.
	float CaretOffset(int caret);
	void LayoutWrapped(float width);
	const char *HandleCharEvent(int ch, int second, bool *updateVisuals);
	const char *HandleKeyPress(int key);

	bool scrollerIsChild = false;
	bool warnedLong = false;
};
