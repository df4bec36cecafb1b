/*
 * Defines two boolean console variables as globals, both starting at 0, for other code to read.
 */
#include "engine/framework/CommonCVars.h"

kaCVar com_forceGenericSIMD("com_forceGenericSIMD", "0", CVAR_BOOL | CVAR_SYSTEM | CVAR_NOCHEAT,
                            "force generic platform independent SIMD");
kaCVar com_developer("developer", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, "developer mode");
