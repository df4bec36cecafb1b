// The sounds of our module's world: each player's footsteps, an emitter for each placed effect
// (its sound segments play through it) and the listener at the view the module draws. The
// emitters live in the game's sound world and go back to it at the map's end.

#include <cmath>

#include "engine/decls/DeclManager.h"
#include "game/GameLocal.h"
#include "sound/SoundSystem.h"

namespace {

// The demo's footstep shader: its samples alternate from step to step.
const char *const FOOTSTEP_SHADER = "demo_footstep";
const int FOOTSTEP_CHANNEL = 1;
// One step for this many units walked on the ground: at the full walking speed 2.5 steps a second.
const float FOOTSTEP_STRIDE = 128.0f;
// Slower than this the player stands: a slide to rest makes no steps.
const float FOOTSTEP_MIN_SPEED = 40.0f;

} // namespace

kaSoundWorld *kaGameLocal::MapSoundWorld() const {
	return soundSystemImport != nullptr ? soundSystemImport->GetSoundWorldFromId(1) : nullptr;
}

kaSoundEmitter *kaGameLocal::MapEmitter(int index) const {
	// An emitter of a world the session has since replaced is not ours any more.
	kaSoundWorld *world = MapSoundWorld();
	return world != nullptr && world == mapSoundWorld && index > 0 ? world->EmitterForIndex(index) : nullptr;
}

int kaGameLocal::AllocMapEmitter(const kaVec3 &origin) {
	kaSoundWorld *world = MapSoundWorld();
	if (world == nullptr) {
		return 0;
	}
	if (mapSoundWorld != world) {
		mapSoundWorld = world;
		mapEmitters.Clear();
	}
	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	if (emitter == nullptr) {
		return 0;
	}
	emitter->UpdateEmitter(origin, kaVec3(0.0f, 0.0f, 0.0f), 0, nullptr);
	mapEmitters.Append(emitter->Index());
	return emitter->Index();
}

void kaGameLocal::FreeMapEmitter(int index) {
	if (index <= 0 || mapEmitters.FindIndex(index) < 0) {
		return;
	}
	if (kaSoundEmitter *emitter = MapEmitter(index)) {
		emitter->Free(false);
	}
	mapEmitters.Remove(index);
}

void kaGameLocal::FreeMapEmitters() {
	for (int i = 0; i < mapEmitters.Num(); i++) {
		if (kaSoundEmitter *emitter = MapEmitter(mapEmitters[i])) {
			emitter->Free(true);
		}
	}
	mapEmitters.Clear();
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		playerEmitter[i] = 0;
		footstepDistance[i] = 0.0f;
		footsteps[i] = 0;
	}
	mapSoundWorld = nullptr;
	footstepShader = nullptr;
}

void kaGameLocal::PrecacheMapSounds() {
	footstepShader = declManager != nullptr ? declManager->FindSound(FOOTSTEP_SHADER, false) : nullptr;
}

void kaGameLocal::UpdatePlayerSound(int client, int msec) {
	if (!ValidClient(client) || !playerSpawned[client]) {
		return;
	}
	if (playerEmitter[client] == 0) {
		playerEmitter[client] = AllocMapEmitter(players[client].origin);
	}
	kaSoundEmitter *emitter = MapEmitter(playerEmitter[client]);
	if (emitter == nullptr) {
		return;
	}
	const kaPlayer &player = players[client];
	// The player's own view is the listener with the same id: its steps are heard as its own.
	emitter->UpdateEmitter(player.origin, player.velocity, client + 1, nullptr);
	const float speed = std::sqrt(player.velocity.x * player.velocity.x + player.velocity.y * player.velocity.y);
	if (player.onGround == 0 || !(speed >= FOOTSTEP_MIN_SPEED) || msec <= 0) {
		footstepDistance[client] = 0.0f;
		return;
	}
	footstepDistance[client] += speed * static_cast<float>(msec) * 0.001f;
	if (footstepDistance[client] < FOOTSTEP_STRIDE) {
		return;
	}
	footstepDistance[client] = std::fmod(footstepDistance[client], FOOTSTEP_STRIDE);
	if (footstepShader != nullptr) {
		emitter->StartSound(footstepShader, FOOTSTEP_CHANNEL, (footsteps[client] & 1) != 0 ? 0.75f : 0.25f, 0);
		footsteps[client]++;
	}
}

void kaGameLocal::PlaceListener(const renderView_s &view, int client) {
	if (kaSoundWorld *world = MapSoundWorld()) {
		world->PlaceListener(view.origin, view.axis, client + 1);
	}
}
