#pragma once

#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/Rectangle.h"
#include "ui/window/WinVar.h"

class kaDeviceContext;
class kaFile;
class kaMaterial;
class kaUserInterfaceLocal;
class kaWindow;
struct drawWin_t;

/*
==============================================================
	kaSimpleWindow: the draw-only form of a window, built from a parsed one.
	It keeps the layout values, colours, text, background and flags, but no
	children, scripts, time line, registers, named events or transitions. A
	draw-list entry holds it instead of a full window; the holder deletes it.
==============================================================
*/
class kaSimpleWindow {
public:
	// Copies win's layout and variables (bindings with their own key strings); with a parent, the
	// bound variables join the parent's refresh list.
	explicit kaSimpleWindow(kaWindow *win);
	virtual ~kaSimpleWindow();
	kaSimpleWindow(const kaSimpleWindow &) = delete;
	kaSimpleWindow &operator=(const kaSimpleWindow &) = delete;

	// The simple-window record (WindowSave.cpp).
	virtual void WriteToSaveGame(kaFile *savefile);
	// The simple-window record read back over this one (WindowRestore.cpp).
	virtual void ReadFromSaveGame(kaFile *savefile);

	void Redraw(float x, float y);
	void CalcClientRect(float xofs, float yofs);
	void SetupTransforms(float x, float y);
	void DrawBackground(const kaRectangle &r);
	void DrawBorderAndCaption(const kaRectangle &r);
	void StateChanged(bool redraw);
	kaWinVar *GetWinVarByName(const char *varName);
	// The transition target code of wv when it is one of this window's seven targets, or -1; a
	// match makes owner's entry this window.
	int GetWinVarOffset(kaWinVar *wv, drawWin_t *owner);
	int Size();
	void ResetCinematics();
	bool IsBackgroundCinematicComplete() const;

	kaStr name;
	kaUserInterfaceLocal *gui;
	kaDeviceContext *dc;
	unsigned int flags;
	kaRectangle drawRect;
	kaRectangle clientRect;
	kaRectangle textRect;
	kaVec2 origin;
	int fontNum;
	float matScaleX;
	float matScaleY;
	float borderSize;
	int textAlign;
	float textAlignX;
	float textAlignY;
	float forceAspectWidth;
	float forceAspectHeight;
	int textSpacing;
	signed char textStyle;
	unsigned char screenAlignX;
	unsigned char screenAlignY;
	int textShadow;
	kaWinStr text;
	kaWinBool visible;
	kaWinRectangle rect;
	kaWinVec4 backColor;
	kaWinVec4 matColor;
	kaWinVec4 foreColor;
	kaWinVec4 borderColor;
	kaWinFloat textScale;
	kaWinFloat rotate;
	kaWinVec2 shear;
	kaWinBackground backGroundName;
	const kaMaterial *background;
	kaWindow *parent;
	kaWinBool hideCursor;
};
