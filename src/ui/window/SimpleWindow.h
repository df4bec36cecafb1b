#pragma once

#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/Rectangle.h"
#include "ui/window/WinVar.h"

class kaFile;
class kaMaterial;
struct drawWin_t;

// Stand-in until the simple windows land: a draw-only record with its name and the fields its save
// record carries, which it writes and reads back. The parser never makes one yet, so a draw list
// holds only full windows.
class kaSimpleWindow {
public:
	kaStr name;
	int flags = 0;
	kaRectangle drawRect;
	kaRectangle clientRect;
	kaRectangle textRect;
	kaVec2 origin = kaVec2(0.0f, 0.0f);
	int fontNum = 0;
	float matScaleX = 1.0f;
	float matScaleY = 1.0f;
	float borderSize = 0.0f;
	int textAlign = 0;
	float textAlignX = 0.0f;
	float textAlignY = 0.0f;
	int textSpacing = 0;
	signed char textStyle = 0;
	int textShadow = 0;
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
	const kaMaterial *background = nullptr;

	kaSimpleWindow() = default;
	virtual ~kaSimpleWindow() {}
	kaSimpleWindow(const kaSimpleWindow &) = delete;
	kaSimpleWindow &operator=(const kaSimpleWindow &) = delete;

	virtual kaWinVar *GetWinVarByName(const char * /*varName*/) { return nullptr; }
	// The transition target code of wv when it is one of this window's seven targets, or -1.
	virtual int GetWinVarOffset(kaWinVar *wv, drawWin_t *owner);
	virtual int Size() { return static_cast<int>(sizeof(*this)) + static_cast<int>(name.HeapAllocated()); }
	// The simple-window record (WindowSave.cpp).
	virtual void WriteToSaveGame(kaFile *savefile);
	// The simple-window record read back over the parsed one (WindowRestore.cpp).
	virtual void ReadFromSaveGame(kaFile *savefile);
};
