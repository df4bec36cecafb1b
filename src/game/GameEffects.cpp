// The effects services of our module: effects played into the map's world, the player's view and
// traces through the map's collision.

#include <cstring>

#include "collision/CollisionModelManager.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManager.h"
#include "game/GameLocal.h"
#include "lib/math/Angles.h"
#include "renderer/world/RenderWorld.h"

namespace {

// The game's own category of the manager's rate limit: chains of effects playing effects are held
// by it.
const int GAME_EFFECT_CATEGORY = 1;
// Past its duration an effect is given this long before its def is taken back.
const int GAME_EFFECT_GRACE_MSEC = 1000;

} // namespace

void kaGameLocal::PlayEffect(const kaDecl *effect, const kaVec3 &origin, const kaMat3 &axis, bool, const kaVec3 &,
                             int, int, int, const kaVec4 &tint) {
	if (effect == nullptr || mapRenderWorld == nullptr || vuzImport == nullptr) {
		return;
	}
	if (!vuzImport->CanPlayRateLimited(GAME_EFFECT_CATEGORY)) {
		return;
	}
	if (playedEffects.Num() >= GAME_MAX_PLAYED_EFFECTS) {
		mapRenderWorld->FreeEffectDef(playedEffects[0].handle);
		FreeMapEmitter(playedEffects[0].emitter);
		playedEffects.RemoveIndex(0);
	}
	renderEffect_s re;
	std::memset(&re, 0, sizeof(re));
	re.effectDecl = effect->base;
	re.effectStartTime = static_cast<float>(mapPlayMsec) * 0.001f;
	re.origin = origin;
	re.axis = axis;
	re.endOrigin.Zero();
	re.hasEndOrigin = false;
	re.looping = false;
	// Its sound segments play through an emitter of its own, given back when the effect goes.
	const int emitter = AllocMapEmitter(origin);
	re.soundEmitterIndex = emitter > 0 ? emitter : -1;
	// Full strength: the distance fade multiplies by it.
	re.effectParm1 = 1.0f;
	for (int i = 0; i < 4; i++) {
		re.materialParms[i] = tint[i];
	}
	const int handle = mapRenderWorld->AddEffectDef(&re, mapPlayMsec);
	if (handle < 0) {
		FreeMapEmitter(emitter);
		return;
	}
	playedEffect_t played;
	played.handle = handle;
	played.emitter = emitter;
	played.startMsec = mapPlayMsec;
	played.parms = re;
	playedEffects.Append(played);
}

void kaGameLocal::UpdateEffects() {
	if (mapRenderWorld == nullptr) {
		return;
	}
	// Impacts, timeouts and child effects play only for effects a player can see into: the area of
	// each spawned player's eyes, found once a tic, or one it sees through open portals.
	int viewAreas[GAME_MAX_CLIENTS];
	int numViewAreas = 0;
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (playerSpawned[i]) {
			const int area = mapRenderWorld->PointInArea(players[i].origin + kaVec3(0.0f, 0.0f, PLAYER_VIEW_HEIGHT));
			if (area >= 0) {
				viewAreas[numViewAreas++] = area;
			}
		}
	}
	const auto inConnectedArea = [&](const kaVec3 &origin) {
		const int area = mapRenderWorld->PointInArea(origin);
		for (int i = 0; area >= 0 && i < numViewAreas; i++) {
			if (viewAreas[i] == area || mapRenderWorld->AreasAreConnected(viewAreas[i], area, PS_BLOCK_VIEW)) {
				return true;
			}
		}
		return false;
	};
	// The map's effects stay for the map's life: one reported over while effects are turned off or
	// filtered out plays again once they are back.
	for (int i = 0; i < mapEffectDefs.Num(); i++) {
		mapEffectDefs[i].parms.effectFlag40 = inConnectedArea(mapEffectDefs[i].parms.origin);
		if (mapRenderWorld->GetEffectDef(mapEffectDefs[i].handle) != nullptr) {
			mapRenderWorld->UpdateEffectDef(mapEffectDefs[i].handle, &mapEffectDefs[i].parms, mapPlayMsec);
		}
	}
	for (int i = playedEffects.Num() - 1; i >= 0; i--) {
		const int handle = playedEffects[i].handle;
		playedEffects[i].parms.effectFlag40 = inConnectedArea(playedEffects[i].parms.origin);
		if (mapRenderWorld->GetEffectDef(handle) == nullptr ||
		    mapRenderWorld->UpdateEffectDef(handle, &playedEffects[i].parms, mapPlayMsec)) {
			if (mapRenderWorld->GetEffectDef(handle) != nullptr) {
				mapRenderWorld->FreeEffectDef(handle);
			}
			FreeMapEmitter(playedEffects[i].emitter);
			playedEffects.RemoveIndex(i);
		}
	}
}

void kaGameLocal::ExpirePlayedEffects() {
	if (mapRenderWorld == nullptr) {
		for (int i = 0; i < playedEffects.Num(); i++) {
			FreeMapEmitter(playedEffects[i].emitter);
		}
		playedEffects.Clear();
		return;
	}
	for (int i = playedEffects.Num() - 1; i >= 0; i--) {
		const int handle = playedEffects[i].handle;
		moRenderEffect *def = const_cast<moRenderEffect *>(mapRenderWorld->GetEffectDef(handle));
		bool done = def == nullptr;
		if (!done && vuzImport != nullptr) {
			const float seconds = vuzImport->EffectDuration(def);
			const double endMsec = static_cast<double>(playedEffects[i].startMsec) + static_cast<double>(seconds) * 1000.0 +
			                       GAME_EFFECT_GRACE_MSEC;
			// A duration that is not a number never ends on its own: it goes at once.
			done = vuzImport->IsEffectStopped(def) || !(static_cast<double>(mapPlayMsec) < endMsec);
		}
		if (done) {
			if (def != nullptr) {
				mapRenderWorld->FreeEffectDef(handle);
			}
			FreeMapEmitter(playedEffects[i].emitter);
			playedEffects.RemoveIndex(i);
		}
	}
}

void kaGameLocal::FreePlayedEffects() {
	if (mapRenderWorld != nullptr) {
		for (int i = 0; i < playedEffects.Num(); i++) {
			mapRenderWorld->FreeEffectDef(playedEffects[i].handle);
		}
	}
	for (int i = 0; i < playedEffects.Num(); i++) {
		FreeMapEmitter(playedEffects[i].emitter);
	}
	playedEffects.Clear();
}

void kaGameLocal::GetLocalViewpoint(kaVec3 &origin, kaMat3 &axis) {
	const kaPlayer *player = mapRunning ? SpawnedPlayerFrom(0) : nullptr;
	if (player == nullptr) {
		origin.Zero();
		axis.Identity();
		return;
	}
	origin = player->origin + kaVec3(0.0f, 0.0f, PLAYER_VIEW_HEIGHT);
	kaAngles(player->viewAngles.x, player->viewAngles.y, player->viewAngles.z).ToMat3(axis);
}

void kaGameLocal::EffectTrace(trace_s &result, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *trm,
                              int contentMask) {
	std::memset(&result, 0, sizeof(result));
	result.fraction = 1.0f;
	result.endPos = end;
	result.endAxis.Identity();
	if (mapCollision == nullptr || worldCollision == nullptr) {
		return;
	}
	mapCollision->Translation(&result, start, end, trm, mat3_identity, contentMask, worldCollision, vec3_origin,
	                          mat3_identity);
	for (int i = 0; i < mapModelCollision.Num(); i++) {
		trace_s model;
		mapCollision->Translation(&model, start, end, trm, mat3_identity, contentMask, mapModelCollision[i],
		                          mapModelOrigins[i], mapModelAxes[i]);
		if (model.fraction < result.fraction) {
			result = model;
		}
	}
}
