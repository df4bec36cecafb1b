#include "ui/PointerCursor.h"

// The server draws no pointer: defining the entry point here keeps the pointer's art, meshes and
// tessellator out of its link.
void UI_DrawPointerCursor(pointerCursor_t, float, float, float, float, float) {}
