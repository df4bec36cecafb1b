/*
 * Forwards the effects system's requests to the game module through the global game pointer,
 * testing it on each call so that effects can run with no module loaded. Requests without a result
 * are then dropped, and queries give a neutral answer.
 */
#include "effects/GameServices.h"

#include <cstring>

#include "collision/CollisionModelManager.h"
#include "effects/DeclEffect.h"
#include "engine/common/GameModule.h"
#include "game/Game.h"

void VUZ_GamePrecacheDictMedia(const kaDict *dict) {
	if (game != nullptr) {
		game->PrecacheDictMedia(dict);
	}
}

void VUZ_GameStartScreenEffect(int kind, float endTime, float strength) {
	if (game != nullptr) {
		game->StartScreenEffect(kind, endTime, strength);
	}
}

void VUZ_GamePlayEffect(const moDeclEffect *effect, const kaVec3 &origin, const kaMat3 &axis) {
	if (game != nullptr) {
		game->PlayEffect(effect, origin, axis, false, vec3_origin, 0, 0, 0, kaVec4(1.0f, 1.0f, 1.0f, 1.0f));
	}
}

bool VUZ_GameGetLocalViewpoint(kaVec3 &origin, kaMat3 &axis) {
	if (game == nullptr) {
		origin.Zero();
		axis.Identity();
		return false;
	}
	game->GetLocalViewpoint(origin, axis);
	return true;
}

void VUZ_GameEffectTrace(trace_s &result, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *trm,
                         int contentMask) {
	if (game == nullptr) {
		// Zeroing comes first, since it would wipe the fraction, end point and axis set below it.
		std::memset(&result, 0, sizeof(result));
		result.fraction = 1.0f;
		result.endPos = end;
		result.endAxis.Identity();
		return;
	}
	game->EffectTrace(result, start, end, trm, contentMask);
}

void VUZ_GameSpawnDebris(const char *entityDefName, const kaVec3 &origin, const kaMat3 &axis,
                         const kaVec3 &velocity, const kaVec3 &angularVelocity) {
	if (game != nullptr) {
		game->SpawnDebris(entityDefName, 0, origin, axis, velocity, angularVelocity);
	}
}

bool VUZ_GameIsMultiplayer() {
	return game != nullptr && game->IsMultiplayer();
}

// Tells apart the two cases in which VUZ_GameIsMultiplayer is false: no module at all, or a loaded
// game that is not multiplayer.
bool VUZ_GameLoaded() {
	return game != nullptr;
}
