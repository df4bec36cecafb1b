/*
 * Defines the console variables that the effects code reads, each with its default and help text.
 * Only vuz_scale is marked for archiving.
 */
#include "effects/EffectsCVars.h"

kaCVar vuz_scale("vuz_scale", "1", CVAR_FLOAT | CVAR_ARCHIVE, "effect scalability amount");
kaCVar vuz_speeds("vuz_speeds", "0", CVAR_INTEGER, "print vuz frame statistics");
kaCVar vuz_enabled("vuz_enabled", "1", CVAR_BOOL, "set to false to disable all effects");
// 1 draws; at 0 moVUZ::Render makes no model, while effects are still serviced.
kaCVar vuz_render("vuz_render", "1", CVAR_BOOL, "disable effect rendering");
kaCVar vuz_debug("vuz_debug", "0", CVAR_INTEGER, "VUZ debug level (0=off, 1=log, 2=log+onscreen)");
kaCVar vuz_showBounds("vuz_showBounds", "0", CVAR_INTEGER, "display debug bounding boxes effect");
kaCVar vuz_physics("vuz_physics", "1", CVAR_BOOL, "disable effect physics");
kaCVar vuz_debris("vuz_debris", "1", CVAR_BOOL, "disable effect debris");
// Matched as a part of the effect's name, so one value can let several effects through.
kaCVar vuz_singleEffect("vuz_singleEffect", "", 0, "set to the name of the effect that is only played");
// Zero or less turns the limit off.
kaCVar vuz_rateLimit("vuz_rateLimit", "6", CVAR_FLOAT, "rate limit for spawned effects");
// Scales both the cost of a play and the drain; a negative value counts as 0.
kaCVar vuz_rateCost("vuz_rateCost", "1", CVAR_FLOAT, "rate cost multiplier for spawned effects");
kaCVar vuz_maxParticles("vuz_maxParticles", "2048", CVAR_INTEGER, "maximum per-segment particle allocation");
kaCVar vuz_particleListEarlyOut("vuz_particleListEarlyOut", "1", CVAR_BOOL,
                                "retire expired particles from a list sorted by end time without walking the live "
                                "ones, and append at its tail; 0 walks every particle every frame");
kaCVar vuz_particlePrefetch("vuz_particlePrefetch", "1", CVAR_BOOL,
                            "fetch the next particle into the cache while one is updated or drawn");
