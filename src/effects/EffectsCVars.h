#pragma once

#include "engine/cvars/CVar.h"

// The effects system's console variables.
extern kaCVar vuz_scale;
