// The window cvars the host declares and the renderer's window layer reads. Built once and linked
// by the engine and by renderer modules, so both declare them alike.

#include "engine/cvars/CVar.h"

kaCVar r_borderless("r_borderless", "0", CVAR_BOOL | CVAR_RENDERER | CVAR_ARCHIVE,
                    "1 = borderless window mode when r_fullscreen is 0");
kaCVar r_windowWidth("r_windowWidth", "1280", CVAR_INTEGER | CVAR_RENDERER | CVAR_ARCHIVE, "windowed mode width");
kaCVar r_windowHeight("r_windowHeight", "720", CVAR_INTEGER | CVAR_RENDERER | CVAR_ARCHIVE, "windowed mode height");
