#pragma once

#include "lib/strings/Str.h"

class kaWinVar;
struct drawWin_t;

// Stand-in until the simple windows land: a draw-only record with its name and
// no variables. The parser never makes one yet, so a draw list holds only full windows.
class kaSimpleWindow {
public:
	kaStr name;

	virtual ~kaSimpleWindow() {}
	virtual kaWinVar *GetWinVarByName(const char * /*varName*/) { return nullptr; }
	virtual int GetWinVarOffset(kaWinVar * /*wv*/, drawWin_t * /*owner*/) { return -1; }
	virtual int Size() { return static_cast<int>(sizeof(*this)) + static_cast<int>(name.HeapAllocated()); }
};
