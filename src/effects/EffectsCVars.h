/*
 * Lets effect code read the console variables directly as objects, without a lookup by name; their
 * defaults and help texts are in EffectsCVars.cpp.
 */
#pragma once

#include "engine/cvars/CVar.h"

// The effects system's console variables.
extern kaCVar vuz_scale;
extern kaCVar vuz_speeds;
extern kaCVar vuz_enabled;
extern kaCVar vuz_render;
extern kaCVar vuz_debug;
extern kaCVar vuz_showBounds;
extern kaCVar vuz_physics;
extern kaCVar vuz_debris;
extern kaCVar vuz_singleEffect;
extern kaCVar vuz_rateLimit;
extern kaCVar vuz_rateCost;
extern kaCVar vuz_maxParticles;
extern kaCVar vuz_particleListEarlyOut;
extern kaCVar vuz_particlePrefetch;
