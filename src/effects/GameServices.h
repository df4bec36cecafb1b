#pragma once

#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

// The seven things the effects system asks of the game module. Each is skipped when no module is
// loaded: the callers then get what the comment gives.

class kaDict;
class kaTraceModel;
class moDeclEffect;
struct trace_s;

// The effects' content mask for traces.
const int VUZ_TRACE_CONTENTS = 0x801;

// Hands an entity definition's key/value pairs to the game.
void VUZ_GamePrecacheDictMedia(const kaDict *dict);
// kind: 0 double vision, 1 shake, 2 tunnel; endTime in seconds.
void VUZ_GameStartScreenEffect(int kind, float endTime, float strength);
// An independent effect in the game world, not looping, untinted.
void VUZ_GamePlayEffect(const moDeclEffect *effect, const kaVec3 &origin, const kaMat3 &axis);
// False, with the origin and identity, without a game.
bool VUZ_GameGetLocalViewpoint(kaVec3 &origin, kaMat3 &axis);
// Without a game nothing is hit: fraction 1 at the end point.
void VUZ_GameEffectTrace(trace_s &result, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *trm,
                         int contentMask = VUZ_TRACE_CONTENTS);
void VUZ_GameSpawnDebris(const char *entityDefName, const kaVec3 &origin, const kaMat3 &axis,
                         const kaVec3 &velocity, const kaVec3 &angularVelocity);
// False without a game.
bool VUZ_GameIsMultiplayer();
bool VUZ_GameLoaded();
