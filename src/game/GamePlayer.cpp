// Players walking: each tic turns a user command into a view and a move of the player's box,
// traced against the map's collision, sliding along what it hits and stepping up low ledges.
// Plain float code in a fixed order, so that the same commands give the same bytes everywhere.

#include <cmath>
#include <cstring>

#include "collision/CollisionModelManager.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "game/GameLocal.h"
#include "lib/geometry/TraceModel.h"
#include "lib/mapfile/MapFile.h"
#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/text/CmdArgs.h"

namespace {

constexpr float PM_ACCELERATE = 15.0f;
constexpr float PM_AIR_ACCELERATE = 1.0f;
constexpr float PM_FRICTION = 6.0f;
constexpr float PM_STOP_SPEED = 100.0f;
constexpr float PM_JUMP_VELOCITY = 270.0f;
constexpr float PM_STEP_SIZE = 18.0f;
// Steeper than this is a wall, not ground.
constexpr float PM_MIN_WALK_NORMAL = 0.7f;
constexpr float PM_OVERCLIP = 1.001f;
// How far below its feet a player looks for ground.
constexpr float PM_GROUND_PROBE = 0.5f;
constexpr int PM_MAX_CLIP_PLANES = 4;
// Moving away from the ground faster than this leaves it.
constexpr float PM_GROUND_LEAVE_SPEED = 10.0f;
// Solid things; the world's default materials are solid.
constexpr int PM_CONTENTS_SOLID = 0x1;

const float SHORT_TO_DEGREES = 360.0f / 65536.0f;

float ShortToAngle(int16_t value) {
	return static_cast<float>(value) * SHORT_TO_DEGREES;
}

float Normalize180(float angle) {
	float a = std::fmod(angle, 360.0f);
	if (a >= 180.0f) {
		a -= 360.0f;
	} else if (a < -180.0f) {
		a += 360.0f;
	}
	return a;
}

kaTraceModel &PlayerBox() {
	static kaTraceModel box;
	static bool built = false;
	if (!built) {
		kaBounds bounds(kaVec3(-PLAYER_HALF_WIDTH, -PLAYER_HALF_WIDTH, 0.0f),
		                kaVec3(PLAYER_HALF_WIDTH, PLAYER_HALF_WIDTH, PLAYER_HEIGHT));
		box.SetupBox(bounds);
		built = true;
	}
	return box;
}

kaVec3 ClipVelocity(const kaVec3 &velocity, const kaVec3 &normal) {
	float backoff = velocity * normal;
	backoff = backoff < 0.0f ? backoff * PM_OVERCLIP : backoff / PM_OVERCLIP;
	return velocity - normal * backoff;
}

struct moveState_t {
	kaVec3 origin;
	kaVec3 velocity;
	bool onGround;
	kaVec3 groundNormal;
};

void PutFloat(uint8_t *&out, float value) {
	uint32_t bits = 0;
	std::memcpy(&bits, &value, 4);
	for (int i = 0; i < 4; i++) {
		*out++ = static_cast<uint8_t>(bits >> (8 * i));
	}
}

float GetFloat(const uint8_t *&in) {
	uint32_t bits = 0;
	for (int i = 0; i < 4; i++) {
		bits |= uint32_t(*in++) << (8 * i);
	}
	float value = 0.0f;
	std::memcpy(&value, &bits, 4);
	return value;
}

bool Within(float value, float most) {
	return std::isfinite(value) && value >= -most && value <= most;
}

} // namespace

void Game_WritePlayerState(const kaEntity &player, uint8_t out[PLAYER_STATE_BYTES]) {
	uint8_t *at = out;
	for (int i = 0; i < 3; i++) {
		PutFloat(at, player.origin[i]);
	}
	for (int i = 0; i < 3; i++) {
		PutFloat(at, player.velocity[i]);
	}
	for (int i = 0; i < 3; i++) {
		PutFloat(at, player.viewAngles[i]);
	}
	PutFloat(at, player.deltaYaw);
	*at = player.onGround != 0 ? 1 : 0;
}

bool Game_ReadPlayerState(const uint8_t in[PLAYER_STATE_BYTES], kaEntity &player) {
	const uint8_t *at = in;
	float values[10];
	for (float &value : values) {
		value = GetFloat(at);
	}
	const uint8_t ground = *at;
	for (int i = 0; i < 3; i++) {
		if (!Within(values[i], PLAYER_MAX_COORD) || !Within(values[3 + i], PLAYER_MAX_SPEED)) {
			return false;
		}
	}
	// Pitch is held within straight up and down, yaw and roll within a half turn each way.
	if (!Within(values[6], 90.0f) || !Within(values[7], 180.0f) || !Within(values[8], 180.0f) ||
	    !Within(values[9], 360.0f) || ground > 1) {
		return false;
	}
	player.origin.Set(values[0], values[1], values[2]);
	player.velocity.Set(values[3], values[4], values[5]);
	player.viewAngles.Set(values[6], values[7], values[8]);
	player.deltaYaw = values[9];
	player.onGround = ground;
	return true;
}

void Game_TakePlayerState(kaEntity &player, const kaEntity &from) {
	player.origin = from.origin;
	player.velocity = from.velocity;
	player.viewAngles = from.viewAngles;
	player.deltaYaw = from.deltaYaw;
	player.onGround = from.onGround;
}

void kaGameLocal::PlaceAtSpawn(kaPlayer &player) const {
	player.origin = spawnOrigin;
	player.velocity.Zero();
	player.viewAngles.Set(0.0f, Normalize180(spawnYaw), 0.0f);
	player.deltaYaw = Normalize180(spawnYaw);
	player.deltaPitch = 0.0f;
	player.realignView = 0;
	player.onGround = 0;
}

void kaGameLocal::FindWorldCollision() {
	worldCollision = nullptr;
	if (mapCollision == nullptr || mapFile == nullptr) {
		return;
	}
	// The world is the map's own model; asking for it by name would take a reference the map's
	// end does not give back.
	const kaStr wanted = kaStr(mapFile->GetName()) + "/worldMap";
	for (int i = 0; i < 4096; i++) {
		kaCollisionModel *model = mapCollision->GetCollisionModel(i);
		if (model != nullptr && kaStr::Icmp(model->GetName(), wanted.c_str()) == 0) {
			worldCollision = model;
			return;
		}
	}
}

void kaGameLocal::TracePlayer(trace_s &result, const kaVec3 &start, const kaVec3 &end) const {
	std::memset(&result, 0, sizeof(result));
	result.fraction = 1.0f;
	result.endPos = end;
	if (mapCollision == nullptr || worldCollision == nullptr) {
		return;
	}
	const kaTraceModel &box = PlayerBox();
	mapCollision->Translation(&result, start, end, &box, mat3_identity, PM_CONTENTS_SOLID, worldCollision, vec3_origin,
	                          mat3_identity);
	for (int i = 0; i < mapModelCollision.Num(); i++) {
		trace_s model;
		mapCollision->Translation(&model, start, end, &box, mat3_identity, PM_CONTENTS_SOLID, mapModelCollision[i],
		                          mapModelOrigins[i], mapModelAxes[i]);
		if (model.fraction < result.fraction) {
			result = model;
		}
	}
}

bool kaGameLocal::PlayerStuck(const kaVec3 &origin) const {
	trace_s result;
	TracePlayer(result, origin, origin);
	return result.fraction < 1.0f;
}

namespace {

// The player's box slid along what it hits for the time, at most four planes; true when it hit
// anything.
bool SlideMove(const kaGameLocal &game, moveState_t &move, float time) {
	kaVec3 planes[PM_MAX_CLIP_PLANES + 1];
	int numPlanes = 0;
	if (move.onGround) {
		planes[numPlanes++] = move.groundNormal;
	}
	float timeLeft = time;
	int bump = 0;
	for (; bump < PM_MAX_CLIP_PLANES; bump++) {
		const kaVec3 end = move.origin + move.velocity * timeLeft;
		trace_s trace;
		game.TracePlayer(trace, move.origin, end);
		if (trace.fraction > 0.0f) {
			move.origin = trace.endPos;
		}
		if (trace.fraction >= 1.0f) {
			break;
		}
		timeLeft -= timeLeft * trace.fraction;
		if (numPlanes >= PM_MAX_CLIP_PLANES) {
			move.velocity.Zero();
			return true;
		}
		planes[numPlanes++] = trace.contact.normal;
		// The first plane the velocity goes into is clipped against; a second one it then goes into
		// leaves the crease between the two; a third stops the move.
		for (int i = 0; i < numPlanes; i++) {
			if (move.velocity * planes[i] >= 0.1f) {
				continue;
			}
			kaVec3 clipped = ClipVelocity(move.velocity, planes[i]);
			for (int j = 0; j < numPlanes; j++) {
				if (j == i || clipped * planes[j] >= 0.1f) {
					continue;
				}
				clipped = ClipVelocity(clipped, planes[j]);
				if (clipped * planes[i] >= 0.0f) {
					continue;
				}
				kaVec3 crease = planes[i].Cross(planes[j]);
				crease.Normalize();
				clipped = crease * (crease * move.velocity);
				for (int k = 0; k < numPlanes; k++) {
					if (k != i && k != j && clipped * planes[k] < 0.1f) {
						move.velocity.Zero();
						return true;
					}
				}
			}
			move.velocity = clipped;
			break;
		}
	}
	return bump != 0;
}

void FindGround(const kaGameLocal &game, moveState_t &move) {
	trace_s trace;
	game.TracePlayer(trace, move.origin, move.origin - kaVec3(0.0f, 0.0f, PM_GROUND_PROBE));
	// Still rising from a jump, nothing under the feet holds the player; the clip off the ground
	// leaves a walking player a trace of upward speed, which does not count.
	move.onGround = trace.fraction < 1.0f && trace.contact.normal.z >= PM_MIN_WALK_NORMAL &&
	                move.velocity * trace.contact.normal <= PM_GROUND_LEAVE_SPEED;
	move.groundNormal = move.onGround ? trace.contact.normal : kaVec3(0.0f, 0.0f, 1.0f);
}

// A slide that hit something is tried again from a step higher and put down, and kept when it
// went further.
void StepSlideMove(const kaGameLocal &game, moveState_t &move, float time) {
	const moveState_t start = move;
	if (!SlideMove(game, move, time) || !start.onGround) {
		return;
	}
	const moveState_t slid = move;
	trace_s trace;
	game.TracePlayer(trace, start.origin, start.origin + kaVec3(0.0f, 0.0f, PM_STEP_SIZE));
	const float stepSize = trace.endPos.z - start.origin.z;
	if (stepSize <= 0.0f) {
		return;
	}
	move = start;
	move.origin = trace.endPos;
	SlideMove(game, move, time);
	game.TracePlayer(trace, move.origin, move.origin - kaVec3(0.0f, 0.0f, stepSize));
	move.origin = trace.endPos;
	// A step that does not land on ground is a walk off an edge the slide did better.
	if (trace.fraction >= 1.0f || trace.contact.normal.z < PM_MIN_WALK_NORMAL) {
		move = slid;
		return;
	}
	move.velocity = ClipVelocity(move.velocity, trace.contact.normal);
	const kaVec3 slidAlong = slid.origin - start.origin;
	const kaVec3 steppedAlong = move.origin - start.origin;
	if (slidAlong.x * slidAlong.x + slidAlong.y * slidAlong.y >=
	    steppedAlong.x * steppedAlong.x + steppedAlong.y * steppedAlong.y) {
		move = slid;
	}
}

void Accelerate(kaVec3 &velocity, const kaVec3 &wishDir, float wishSpeed, float accel, float time) {
	const float current = velocity * wishDir;
	const float add = wishSpeed - current;
	if (add <= 0.0f) {
		return;
	}
	float speed = accel * time * wishSpeed;
	if (speed > add) {
		speed = add;
	}
	// Pushing at an angle to the motion never makes a player faster than it was or than it wants
	// to go: without this, walking into a wall slides along it faster than walking.
	const float before = velocity.x * velocity.x + velocity.y * velocity.y;
	velocity += wishDir * speed;
	const float most = before > wishSpeed * wishSpeed ? before : wishSpeed * wishSpeed;
	const float after = velocity.x * velocity.x + velocity.y * velocity.y;
	if (after > most) {
		const float scale = std::sqrt(most / after);
		velocity.x *= scale;
		velocity.y *= scale;
	}
}

} // namespace

void kaGameLocal::MovePlayer(kaPlayer &player, const usercmd_t &cmd, int msec) {
	const float cmdPitch = ShortToAngle(cmd.angles[0]);
	const float cmdYaw = ShortToAngle(cmd.angles[1]);
	if (player.realignView != 0) {
		// The input's angles started afresh with the load: keep looking where the save looked.
		player.deltaYaw = Normalize180(player.viewAngles.y - cmdYaw);
		player.deltaPitch = Normalize180(player.viewAngles.x - cmdPitch);
		player.realignView = 0;
	}
	float pitch = Normalize180(cmdPitch + player.deltaPitch);
	pitch = pitch > 89.0f ? 89.0f : (pitch < -89.0f ? -89.0f : pitch);
	player.viewAngles.Set(pitch, Normalize180(cmdYaw + player.deltaYaw), 0.0f);
	// Without a world nothing holds the player up, so it stays where it is.
	if (worldCollision == nullptr || msec <= 0) {
		return;
	}
	const float time = static_cast<float>(msec) * 0.001f;
	moveState_t move = {player.origin, player.velocity, player.onGround != 0, kaVec3(0.0f, 0.0f, 1.0f)};
	FindGround(*this, move);

	if (move.onGround && cmd.upmove > 0) {
		move.velocity.z = PM_JUMP_VELOCITY;
		move.onGround = false;
	}
	if (move.onGround) {
		const float speed = move.velocity.Length();
		if (speed < 1.0f) {
			move.velocity.x = 0.0f;
			move.velocity.y = 0.0f;
		} else {
			const float control = speed < PM_STOP_SPEED ? PM_STOP_SPEED : speed;
			float newSpeed = speed - control * PM_FRICTION * time;
			newSpeed = newSpeed < 0.0f ? 0.0f : newSpeed;
			move.velocity *= newSpeed / speed;
		}
	}

	// Walking is flat whatever the pitch: the yaw alone gives forward and right.
	const float yaw = player.viewAngles.y * kaMath::M_DEG2RAD;
	const kaVec3 forward(std::cos(yaw), std::sin(yaw), 0.0f);
	const kaVec3 right(std::sin(yaw), -std::cos(yaw), 0.0f);
	const float forwardMove = static_cast<float>(cmd.forwardmove);
	const float rightMove = static_cast<float>(cmd.rightmove);
	kaVec3 wishDir = forward * forwardMove + right * rightMove;
	const float wishLength = wishDir.Normalize();
	if (wishLength > 0.0f) {
		const float most = std::fabs(forwardMove) > std::fabs(rightMove) ? std::fabs(forwardMove) : std::fabs(rightMove);
		float wishSpeed = PLAYER_WALK_SPEED * most / 127.0f;
		wishSpeed = wishSpeed > PLAYER_WALK_SPEED ? PLAYER_WALK_SPEED : wishSpeed;
		Accelerate(move.velocity, wishDir, wishSpeed, move.onGround ? PM_ACCELERATE : PM_AIR_ACCELERATE, time);
	}
	if (move.onGround) {
		move.velocity = ClipVelocity(move.velocity, move.groundNormal);
	} else {
		const float gravity = cvarSystem != nullptr ? cvarSystem->GetCVarFloat("g_gravity") : 0.0f;
		move.velocity.z -= (std::isfinite(gravity) ? gravity : 0.0f) * time;
	}
	StepSlideMove(*this, move, time);
	// Collision keeps a gap from what it hits, but a box brought to a corner's edge can still end
	// closer than its own overlap test allows; such a move is not taken. A player that started
	// inside solid (placed there) may move out.
	if (PlayerStuck(move.origin) && !PlayerStuck(player.origin)) {
		move.origin = player.origin;
		move.velocity.Zero();
	}
	FindGround(*this, move);
	if (move.onGround && move.velocity.z < 0.0f) {
		move.velocity.z = 0.0f;
	}

	// What leaves a tic stays inside the bounds every reader of the state checks.
	bool sane = true;
	for (int i = 0; i < 3; i++) {
		sane = sane && Within(move.origin[i], PLAYER_MAX_COORD);
		if (!Within(move.velocity[i], PLAYER_MAX_SPEED)) {
			move.velocity[i] = std::isfinite(move.velocity[i]) && move.velocity[i] > 0.0f ? PLAYER_MAX_SPEED
			                   : std::isfinite(move.velocity[i])                            ? -PLAYER_MAX_SPEED
			                                                                                : 0.0f;
		}
	}
	if (!sane) {
		move.velocity.Zero();
		return;
	}
	player.origin = move.origin;
	player.velocity = move.velocity;
	player.onGround = move.onGround ? 1 : 0;
}

namespace {

kaPlayer *ViewPlayer() {
	return gameLocal.mapRunning ? gameLocal.SpawnedPlayerFrom(0) : nullptr;
}

void GetViewPos_f(const kaCmdArgs &) {
	const kaPlayer *player = ViewPlayer();
	if (player == nullptr) {
		common->Printf("getviewpos: no player in the game\n");
		return;
	}
	const kaVec3 eye = player->origin + kaVec3(0.0f, 0.0f, PLAYER_VIEW_HEIGHT);
	common->Printf("game: view %.1f %.1f %.1f yaw %.1f pitch %.1f\n", eye.x, eye.y, eye.z, player->viewAngles.y,
	               player->viewAngles.x);
}

// Takes the eye position "getviewpos" prints, so a reported place can be typed back.
void SetViewPos_f(const kaCmdArgs &args) {
	if (args.Argc() != 4 && args.Argc() != 5) {
		common->Printf("usage: setviewpos x y z [yaw]\n");
		return;
	}
	kaPlayer *player = ViewPlayer();
	if (player == nullptr) {
		common->Printf("setviewpos: no player in the game\n");
		return;
	}
	float values[4] = {0.0f, 0.0f, 0.0f, player->viewAngles.y};
	for (int i = 1; i < args.Argc(); i++) {
		char *end = nullptr;
		const char *text = args.Argv(i);
		values[i - 1] = std::strtof(text, &end);
		if (end == text || *end != '\0' || !std::isfinite(values[i - 1])) {
			common->Printf("setviewpos: '%s' is not a number\n", text);
			return;
		}
	}
	const kaVec3 origin(values[0], values[1], values[2] - PLAYER_VIEW_HEIGHT);
	for (int i = 0; i < 3; i++) {
		if (!(std::fabs(origin[i]) <= PLAYER_MAX_COORD)) {
			common->Printf("setviewpos: the position lies outside the world\n");
			return;
		}
	}
	// A place in solid or with nothing under it would leave the player stuck or falling for ever.
	if (gameLocal.PlayerStuck(origin)) {
		common->Printf("setviewpos: the player does not fit there\n");
		return;
	}
	// As far down as one trace reaches: a floor further below than that is no floor to land on.
	trace_s below;
	gameLocal.TracePlayer(below, origin, origin - kaVec3(0.0f, 0.0f, 4000.0f));
	if (gameLocal.HasWorldCollision() && below.fraction >= 1.0f) {
		common->Printf("setviewpos: there is no floor below that position\n");
		return;
	}
	player->origin = origin;
	player->velocity.Zero();
	player->onGround = 0;
	if (args.Argc() == 5) {
		// The command's own yaw keeps arriving, so the turn goes into the delta.
		const float yaw = Normalize180(values[3]);
		player->deltaYaw = Normalize180(player->deltaYaw + yaw - player->viewAngles.y);
		player->viewAngles.y = yaw;
	}
}

} // namespace

void kaGameLocal::RegisterPlayerCommands() {
	cmdSystem->AddCommand("getviewpos", GetViewPos_f, CMD_FL_GAME, "prints the player's eye position, yaw and pitch");
	cmdSystem->AddCommand("setviewpos", SetViewPos_f, CMD_FL_GAME | CMD_FL_CHEAT,
	                      "places the player's eye at a position: setviewpos x y z [yaw]");
}
