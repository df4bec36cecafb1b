#pragma once

#include "lib/geometry/Winding.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

/*
	The back end's store of debug geometry: lines, polygons and texts that the render world and the
	tools hand over, each kept until its expiry (its lifetime plus the store's time when it was
	added) or the next clear. Full stores drop what comes after. The debug tools draw them after each view.
*/

static const int MAX_DEBUG_LINES = 16384;
static const int MAX_DEBUG_POLYGONS = 8192;
static const int MAX_DEBUG_TEXT = 512;

struct debugLine_t {
	kaVec4 rgb;
	kaVec3 start;
	kaVec3 end;
	bool depthTest;
	int lifeTime; // the expiry: the time it may be cleared after
};

struct debugPolygon_t {
	kaVec4 rgb;
	kaWinding winding;
	bool depthTest;
	int lifeTime;
};

struct debugText_t {
	kaStr text;
	kaVec3 origin;
	float scale;
	kaVec4 color;
	kaMat3 viewAxis;
	int align;
	int lifeTime;
	bool depthTest;
};

void RB_AddDebugLine(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, const int lifeTime,
                     const bool depthTest);
// Sets the store's line time; 0 removes every line, otherwise the lines whose expiry is not above it.
void RB_ClearDebugLines(int time);
void RB_AddDebugPolygon(const kaVec4 &color, const kaWinding &winding, const int lifeTime, const bool depthTest);
void RB_ClearDebugPolygons(int time);
void RB_AddDebugText(const char *text, const kaVec3 &origin, float scale, const kaVec4 &color, const kaMat3 &viewAxis,
                     const int align, const int lifetime, const bool depthTest);
void RB_ClearDebugText(int time);
// The width of the text in the debug font; len 0 is the whole string.
float RB_DrawTextLength(const char *text, float scale, int len);
// Frees every polygon and the storage of their points.
void RB_FreeDebugPolygonStorage();

// What the store holds now, oldest first.
int RB_DebugLineCount();
const debugLine_t *RB_DebugLines();
int RB_DebugPolygonCount();
const debugPolygon_t *RB_DebugPolygons();
int RB_DebugTextCount();
const debugText_t *RB_DebugTexts();
