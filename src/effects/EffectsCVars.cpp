#include "effects/EffectsCVars.h"

kaCVar vuz_scale("vuz_scale", "1", CVAR_FLOAT | CVAR_ARCHIVE, "effect scalability amount");
