#pragma once

#include "engine/framework/CVar.h"

// Engine-wide console variables declared by the common object.
extern kaCVar com_forceGenericSIMD;
extern kaCVar com_developer;
