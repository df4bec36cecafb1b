#pragma once

// The legacy GUI operations the menus reach any GUI by: each acts only on a legacy GUI and otherwise
// answers false (the text outputs emptied).

#include "lib/strings/Str.h"
#include "ui/Rectangle.h"

class kaUserInterface;

bool UI_RunLegacyWindowAction(kaUserInterface *gui, const char *window, bool back, kaStr &command);
bool UI_StepLegacyFocus(kaUserInterface *gui, int direction, kaStr &description);
bool UI_LegacyFocusWithin(kaUserInterface *gui, const char *container, kaStr &name, kaRectangle &rect, float &height);
bool UI_LegacyWindowExists(kaUserInterface *gui, const char *name);
bool UI_LegacyNamedEventExists(kaUserInterface *gui, const char *name);
