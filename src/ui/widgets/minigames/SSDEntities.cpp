/*
 * Moves, draws and pools the objects of a space shooting game, which live in fixed static arrays
 * instead of on the heap. A pool getter finds a free slot, has the type's Init reset and fill it,
 * and marks it taken; DestroyEntity gives it back. On each Update an object copies the window's
 * clock, works out the elapsed milliseconds and runs its type's EntityUpdate, which moves or ages
 * it. An object that is finished sets its destroyed flag, and nothing here frees the slot at that
 * point. Positions are world coordinates that WorldToScreen projects for drawing and hit tests.
 */
#include "ui/widgets/minigames/SSDEntities.h"

#include <cmath>

#include "lib/math/Math.h"
#include "renderer/materials/Material.h"
#include "ui/Rectangle.h"
#include "ui/dc/DeviceContext.h"
#include "ui/widgets/minigames/GameSSDWindow.h"
#include "ui/widgets/minigames/MinigameSaveCodec.h"

// The pools, built at start in this order (one translation unit fixes it) and shared by every window.
SSDAsteroid SSDAsteroid::asteroidPool[SSDAsteroid::MAX_ASTEROIDS];
SSDAstronaut SSDAstronaut::astronautPool[SSDAstronaut::MAX_ASTRONAUTS];
SSDExplosion SSDExplosion::explosionPool[SSDExplosion::MAX_EXPLOSIONS];
SSDPoints SSDPoints::pointsPool[SSDPoints::MAX_POINTS];
SSDProjectile SSDProjectile::projectilePool[SSDProjectile::MAX_PROJECTILES];
SSDPowerup SSDPowerup::powerupPool[SSDPowerup::MAX_POWERUPS];

// The first entry is the normal explosion and the second the teleport; Init uses the first for any
// type other than EXPLOSION_TELEPORT.
const char *SSDExplosion::explosionMaterials[2] = {"game/SSD/fball", "game/SSD/teleport"};

// Looked up by powerupType and then by state, closed before open, so the rows must stay in the
// order of the type values.
const char *SSDPowerup::powerupMaterials[SSDPowerup::POWERUP_TYPE_MAX][2] = {
	{"game/SSD/powerupHealthClosed", "game/SSD/powerupHealthOpen"},
	{"game/SSD/powerupSuperBlasterClosed", "game/SSD/powerupSuperBlasterOpen"},
	{"game/SSD/powerupNukeClosed", "game/SSD/powerupNukeOpen"},
	{"game/SSD/powerupRescueClosed", "game/SSD/powerupRescueOpen"},
	{"game/SSD/powerupBonusPointsClosed", "game/SSD/powerupBonusPointsOpen"},
	{"game/SSD/powerupDamageClosed", "game/SSD/powerupDamageOpen"},
};

namespace {

// Shared by the pool getters: the first free slot, initialised by init, then taken.
template <class T, int N, class F> T *TakeSlot(T (&pool)[N], F &&init) {
	for (int i = 0; i < N; i++) {
		if (!pool[i].inUse) {
			// Init has to run before the slot is marked, because EntityInit clears inUse. The
			// other way round, the slot would be handed out while still counted as free, and the
			// next request would take it again.
			init(pool[i]);
			pool[i].inUse = true;
			pool[i].id = i;
			return &pool[i];
		}
	}
	// A full pool gives null and no live object is pushed out, so callers must be ready for no
	// object at all.
	return nullptr;
}

// The range is checked but inUse is not, so a valid id also returns a slot that is free at the
// moment.
template <class T, int N> T *SlotAt(T (&pool)[N], int id) { return id >= 0 && id < N ? &pool[id] : nullptr; }

} // namespace

/*
==============================================================
	SSDEntity
==============================================================
*/

SSDEntity::SSDEntity()
	: type(SSD_ENTITY_BASE), id(0), material(nullptr), position(0.0f, 0.0f, 0.0f), size(0.0f, 0.0f), radius(0.0f),
	  hitRadius(0.0f), rotation(0.0f), matColor(1.0f, 1.0f, 1.0f, 1.0f), textScale(1.0f), foreColor(1.0f, 1.0f, 1.0f, 1.0f),
	  game(nullptr), currentTime(0), lastUpdate(0), elapsed(0), destroyed(false), noHit(false), noPlayerDamage(false),
	  inUse(false) {}

SSDEntity::~SSDEntity() = default;

// Slots are reused, so this must come first in each Init or the previous object's values show
// through. It leaves id, game and elapsed alone: the getter sets the id, Init sets the game, and
// Update computes elapsed before it is used.
void SSDEntity::EntityInit() {
	inUse = false;
	type = SSD_ENTITY_BASE;
	materialName = "";
	material = nullptr;
	position.Zero();
	size.Zero();
	radius = 0.0f;
	hitRadius = 0.0f;
	rotation = 0.0f;
	currentTime = 0;
	lastUpdate = 0;
	destroyed = false;
	noHit = false;
	noPlayerDamage = false;
	matColor.Set(1.0f, 1.0f, 1.0f, 1.0f);
	text = "";
	textScale = 1.0f;
	foreColor.Set(1.0f, 1.0f, 1.0f, 1.0f);
}

void SSDEntity::SetMaterial(const char *name) {
	materialName = name;
	// May be null, in which case the name is still kept and Draw leaves the image out.
	material = MinigameFindMaterial(name);
	if (material != nullptr) {
		material->SetSort(kaMaterial::SS_GUI);
	}
}

void SSDEntity::DestroyEntity() { inUse = false; }
void SSDEntity::EntityUpdate() {}
void SSDEntity::OnHit(int) {}
void SSDEntity::OnStrikePlayer() {}

void SSDEntity::Update() {
	// Without a game the clock reads 0, lastUpdate stays 0 and the entity does not move. With one,
	// a last update at 1000 and a clock of 1016 give an elapsed time of 16.
	currentTime = game != nullptr ? game->ssdTime : 0;
	// A new entity only learns the clock on its first update, so it first moves on its second.
	if (lastUpdate != 0) {
		// Times from a save may sit anywhere in the int range: the difference wraps.
		elapsed = MinigameWrapAdd(currentTime, static_cast<int>(0u - static_cast<unsigned int>(lastUpdate)));
		EntityUpdate();
	}
	lastUpdate = currentTime;
}

kaVec3 SSDEntity::WorldToScreen(const kaVec3 &p) {
	// A 90 degree view across 640 pixels puts the eye 320 units in front of the plane z = 0. There
	// x = 100 lands at 419.5, and at z = 320, twice as deep, at 369.5. The y axis flips because
	// screen y grows downwards. The z returned is the depth from the eye and not the world z, and
	// p.z must stay above -320, where that depth reaches zero.
	const float d = 320.0f * std::tan(90.0f * kaMath::PI / 180.0f * 0.5f);
	const float depth = p.z + d;
	return kaVec3(p.x * d / depth + 319.5f, -p.y * d / depth + 239.5f, depth);
}

// Moves the origin to the middle of the screen and flips y, without undoing any perspective. Its x
// and y therefore match WorldToScreen just for points at world z = 0, to within half a pixel.
kaVec3 SSDEntity::ScreenToWorld(const kaVec3 &s) { return kaVec3(s.x - 320.0f, -(s.y - 240.0f), s.z); }

float SSDEntity::ScreenHitRadius() const {
	const kaVec3 s = WorldToScreen(position);
	// The radius shrinks in a straight line with depth, not in perspective: full size at depth
	// 100, nothing at depth 4000. A hitRadius of 60 at world z 3000 has depth 3320 and gives about
	// 10.5 pixels.
	return hitRadius * (1.0f - (s.z - 100.0f) / 3900.0f);
}

bool SSDEntity::HitTest(const kaVec2 &pt) {
	if (noHit) {
		return false;
	}
	const kaVec3 s = WorldToScreen(position);
	const float r = ScreenHitRadius();
	const float dx = pt.x - s.x;
	const float dy = pt.y - s.y;
	// Squared lengths are compared, which saves the square root. The test is strict, so an entity
	// whose hit radius is zero cannot be hit.
	return dx * dx + dy * dy < r * r;
}

void SSDEntity::Draw(kaDeviceContext *dc) {
	if (dc == nullptr) {
		return;
	}
	const kaVec3 a(position.x - size.x / 2.0f, position.y - size.y / 2.0f, position.z);
	const kaVec3 b(position.x + size.x / 2.0f, position.y + size.y / 2.0f, position.z);
	// The flip of y makes sa the lower left corner and sb the upper right, so the upper left one
	// used for drawing is sa.x with sb.y.
	const kaVec3 sa = WorldToScreen(a);
	const kaVec3 sb = WorldToScreen(b);
	if (material != nullptr) {
		dc->DrawMaterialRotated(sa.x, sb.y, std::fabs(sb.x - sa.x), std::fabs(sb.y - sa.y), material, matColor, 1.0f,
			1.0f, rotation * kaMath::PI / 180.0f);
	}
	// Text does not depend on a material: points have none and a size of zero, so both corners
	// fall together and the text starts at the position itself.
	if (text.Length() > 0) {
		dc->DrawText(text.c_str(), textScale, 0, foreColor, kaRectangle(sa.x, sb.y, 640.0f, 480.0f), false, -1, false);
	}
}

/*
==============================================================
	SSDMover
==============================================================
*/

void SSDMover::MoverInit(const kaVec3 &s, float r) {
	speed = s;
	rotationSpeed = r;
}

void SSDMover::EntityUpdate() {
	const float dt = static_cast<float>(elapsed) / 1000.0f;
	position += speed * dt;
	// rotationSpeed counts full turns per second: 0.5 over 100 ms adds 18 degrees. One correction
	// follows, which brings the angle back into range as long as a single update turns less than a
	// full circle.
	rotation += dt * rotationSpeed * 360.0f;
	if (rotation >= 360.0f) {
		rotation -= 360.0f;
	} else if (rotation < 0.0f) {
		rotation += 360.0f;
	}
}

/*
==============================================================
	SSDAsteroid
==============================================================
*/

void SSDAsteroid::Init(kaGameSSDWindow *g, const kaVec3 &pos, const kaVec2 &sz, float spd, float rotate, int hp) {
	EntityInit();
	// The speed is negated because the asteroid comes closer as its z falls; callers pass a
	// positive number.
	MoverInit(kaVec3(0.0f, 0.0f, -spd), rotate);
	SetGame(g);
	type = SSD_ENTITY_ASTEROID;
	SetMaterial("game/SSD/asteroid");
	SetSize(sz);
	SetRadius((sz.x > sz.y ? sz.x : sz.y), 0.3f);
	SetRotation(static_cast<float>(kaGameSSDWindow::random.RandomInt(360)));
	position = pos;
	health = hp;
}

void SSDAsteroid::EntityUpdate() { SSDMover::EntityUpdate(); }

SSDAsteroid *SSDAsteroid::GetNewAsteroid(kaGameSSDWindow *g, const kaVec3 &pos, const kaVec2 &sz, float spd,
	float rotate, int hp) {
	return TakeSlot(asteroidPool, [&](SSDAsteroid &e) { e.Init(g, pos, sz, spd, rotate, hp); });
}

SSDAsteroid *SSDAsteroid::GetSpecificAsteroid(int id) { return SlotAt(asteroidPool, id); }

/*
==============================================================
	SSDAstronaut
==============================================================
*/

void SSDAstronaut::Init(kaGameSSDWindow *g, const kaVec3 &pos, float spd, float rotate, int hp) {
	EntityInit();
	MoverInit(kaVec3(0.0f, 0.0f, -spd), rotate);
	SetGame(g);
	type = SSD_ENTITY_ASTRONAUT;
	SetMaterial("game/SSD/astronaut");
	SetSize(kaVec2(256.0f, 256.0f));
	SetRadius(256.0f, 0.3f);
	SetRotation(static_cast<float>(kaGameSSDWindow::random.RandomInt(360)));
	position = pos;
	health = hp;
}

SSDAstronaut *SSDAstronaut::GetNewAstronaut(kaGameSSDWindow *g, const kaVec3 &pos, float spd, float rotate, int hp) {
	return TakeSlot(astronautPool, [&](SSDAstronaut &e) { e.Init(g, pos, spd, rotate, hp); });
}

SSDAstronaut *SSDAstronaut::GetSpecificAstronaut(int id) { return SlotAt(astronautPool, id); }

/*
==============================================================
	SSDExplosion
==============================================================
*/

SSDExplosion::SSDExplosion() : finalSize(0.0f, 0.0f) { type = SSD_ENTITY_EXPLOSION; }

void SSDExplosion::Init(kaGameSSDWindow *g, const kaVec3 &pos, const kaVec2 &sz, int len, int t, SSDEntity *b,
	bool kill, bool follow) {
	EntityInit();
	SetGame(g);
	type = SSD_ENTITY_EXPLOSION;
	explosionType = t;
	SetMaterial(explosionMaterials[t == EXPLOSION_TELEPORT ? 1 : 0]);
	SetPosition(pos);
	// Placed 50 units nearer to the viewer than the given position; EntityUpdate keeps the same
	// gap to a buddy.
	position.z -= 50.0f;
	finalSize = sz;
	length = len;
	beginTime = g != nullptr ? g->ssdTime : 0;
	endTime = MinigameWrapAdd(beginTime, length);
	SetSize(kaVec2(0.0f, 0.0f));
	buddy = b;
	killBuddy = kill;
	followBuddy = follow;
	noHit = true;
	noPlayerDamage = true;
}

void SSDExplosion::EntityUpdate() {
	if (buddy != nullptr) {
		if (followBuddy) {
			position.x = buddy->position.x;
			position.y = buddy->position.y;
		}
		// The depth follows the buddy even when followBuddy is false; that flag governs x and y
		// alone.
		position.z = buddy->position.z - 50.0f;
	}
	// Play never makes a length below 200 and a save with one is refused; the guard keeps a zero
	// from reaching the division all the same.
	const float t = length > 0 ? static_cast<float>(static_cast<long long>(currentTime) - beginTime) / static_cast<float>(length)
	                           : 1.0f;
	// Grows from nothing to the final size: with a length of 300, 150 ms in gives t = 0.5 and half
	// the size. t is not capped, so the last update, past endTime, can draw it slightly larger.
	size.x = finalSize.x * t;
	size.y = finalSize.y * t;
	if (currentTime > endTime) {
		destroyed = true;
		// The buddy goes when the explosion ends and not when it starts, so it stays in view
		// beneath the growing image.
		if (killBuddy && buddy != nullptr) {
			buddy->destroyed = true;
		}
	}
}

SSDExplosion *SSDExplosion::GetNewExplosion(kaGameSSDWindow *g, const kaVec3 &pos, const kaVec2 &sz, int len, int t,
	SSDEntity *b, bool kill, bool follow) {
	return TakeSlot(explosionPool, [&](SSDExplosion &e) { e.Init(g, pos, sz, len, t, b, kill, follow); });
}

SSDExplosion *SSDExplosion::GetSpecificExplosion(int id) { return SlotAt(explosionPool, id); }

/*
==============================================================
	SSDPoints
==============================================================
*/

SSDPoints::SSDPoints()
	: beginPosition(0.0f, 0.0f, 0.0f), endPosition(0.0f, 0.0f, 0.0f), beginColor(0.0f, 0.0f, 0.0f, 0.0f),
	  endColor(0.0f, 0.0f, 0.0f, 0.0f) {
	type = SSD_ENTITY_POINTS;
}

void SSDPoints::Init(kaGameSSDWindow *g, SSDEntity *ent, int points, int len, int dist, const kaVec4 &color) {
	EntityInit();
	SetGame(g);
	type = SSD_ENTITY_POINTS;
	length = len;
	distance = dist;
	textScale = 0.4f;
	beginTime = g != nullptr ? g->ssdTime : 0;
	endTime = MinigameWrapAdd(beginTime, length);
	text = va("%d", points);
	float width = 0.0f;
	kaDeviceContext *dc = g != nullptr ? g->GetDC() : nullptr;
	if (dc != nullptr) {
		for (int i = 0; i < text.Length(); i++) {
			width += static_cast<float>(dc->CharWidth(text[i], textScale));
		}
	}
	// Half the text's width, subtracted below so that the number is centred on the entity. Without
	// a device context it is 0 and the text starts at the centre.
	width /= 2.0f;
	SetSize(kaVec2(0.0f, 0.0f));
	// The entity is projected first and the result placed at z = 0, where projection no longer
	// scales. The number thus appears over the entity at any depth and keeps its place when the
	// entity moves on.
	const kaVec3 s = WorldToScreen(ent != nullptr ? ent->position : kaVec3(0.0f, 0.0f, 0.0f));
	const float x = s.x - 320.0f - width;
	const float y = s.y - 240.0f;
	position.Set(x, -y, 0.0f);
	beginPosition = position;
	// World y grows upwards, so the text rises by distance: for an entity at the origin and a
	// distance of 50, y runs from 0.5 to 50.5.
	endPosition.Set(x, static_cast<float>(distance) - y, 0.0f);
	beginColor = color;
	beginColor.w = 1.0f;
	endColor.Set(1.0f, 1.0f, 1.0f, 0.0f);
	noHit = true;
	noPlayerDamage = true;
}

void SSDPoints::EntityUpdate() {
	// The subtraction is done in 64 bits because times from a save may lie so far apart that an
	// int would overflow. A length of zero or less counts as finished.
	const float t = length > 0 ? static_cast<float>(static_cast<long long>(currentTime) - beginTime) / static_cast<float>(length)
	                           : 1.0f;
	position.Lerp(beginPosition, endPosition, t);
	// The colour is held at its two ends, since t can pass 1 on the last update and would push the
	// channels beyond the end colour.
	if (t <= 0.0f) {
		foreColor = beginColor;
	} else if (t >= 1.0f) {
		foreColor = endColor;
	} else {
		foreColor = beginColor + (endColor - beginColor) * t;
	}
	if (currentTime > endTime) {
		destroyed = true;
	}
}

SSDPoints *SSDPoints::GetNewPoints(kaGameSSDWindow *g, SSDEntity *ent, int points, int len, int dist,
	const kaVec4 &color) {
	return TakeSlot(pointsPool, [&](SSDPoints &e) { e.Init(g, ent, points, len, dist, color); });
}

SSDPoints *SSDPoints::GetSpecificPoints(int id) { return SlotAt(pointsPool, id); }

/*
==============================================================
	SSDProjectile
==============================================================
*/

SSDProjectile::SSDProjectile() : dir(0.0f, 0.0f, 0.0f), speed(0.0f, 0.0f, 0.0f), endPosition(0.0f, 0.0f, 0.0f) {
	type = SSD_ENTITY_PROJECTILE;
}

void SSDProjectile::Init(kaGameSSDWindow *g, const kaVec3 &begin, const kaVec3 &end, float spd, float sz) {
	EntityInit();
	SetGame(g);
	type = SSD_ENTITY_PROJECTILE;
	SetMaterial("game/SSD/fball");
	SetSize(kaVec2(sz, sz));
	position = begin;
	endPosition = end;
	dir = end - begin;
	// With begin and end at the same point there is no direction to normalise, and dir stays zero.
	if (dir.Length() > 0.0f) {
		dir.Normalize();
	}
	noHit = true;
	speed.Set(spd, spd, spd);
}

void SSDProjectile::EntityUpdate() {
	const float dt = static_cast<float>(elapsed) / 1000.0f;
	position.x += dir.x * dt * speed.x;
	position.y += dir.y * dt * speed.y;
	position.z += dir.z * dt * speed.z;
	// Arrival is judged by depth alone, so the end point must lie deeper than the start.
	if (position.z > endPosition.z) {
		destroyed = true;
	}
}

SSDProjectile *SSDProjectile::GetNewProjectile(kaGameSSDWindow *g, const kaVec3 &begin, const kaVec3 &end, float spd,
	float sz) {
	return TakeSlot(projectilePool, [&](SSDProjectile &e) { e.Init(g, begin, end, spd, sz); });
}

SSDProjectile *SSDProjectile::GetSpecificProjectile(int id) { return SlotAt(projectilePool, id); }

/*
==============================================================
	SSDPowerup
==============================================================
*/

void SSDPowerup::Init(kaGameSSDWindow *g, float spd, float rotate) {
	EntityInit();
	MoverInit(kaVec3(0.0f, 0.0f, -spd), rotate);
	SetGame(g);
	type = SSD_ENTITY_POWERUP;
	powerupState = POWERUP_STATE_CLOSED;
	// Gives x from -320 to 319 and y from -240 to 239, a spot within the screen's extent, placed
	// far off at z = 3000.
	const float x = static_cast<float>(kaGameSSDWindow::random.RandomInt(640) - 320);
	const float y = static_cast<float>(kaGameSSDWindow::random.RandomInt(480) - 240);
	SetPosition(kaVec3(x, y, 3000.0f));
	SetSize(kaVec2(200.0f, 200.0f));
	SetRadius(200.0f, 0.3f);
	// Seven outcomes over six kinds: the seventh is health again.
	powerupType = kaGameSSDWindow::random.RandomInt(POWERUP_TYPE_MAX + 1);
	if (powerupType >= POWERUP_TYPE_MAX) {
		powerupType = POWERUP_TYPE_HEALTH;
	}
	SetMaterial(powerupMaterials[powerupType][0]);
}

void SSDPowerup::OnHit(int) {
	if (powerupState == POWERUP_STATE_CLOSED) {
		kaGameSSDWindow *g = game;
		// The first hit opens the power-up. The explosion follows it for 300 ms without destroying
		// it; when the pool is full, the power-up opens with no explosion.
		SSDExplosion *e = SSDExplosion::GetNewExplosion(g, position, size * 2.0f, 300, SSDExplosion::EXPLOSION_NORMAL,
			this, false, true);
		if (e != nullptr && g != nullptr) {
			g->entities.Append(e);
		}
		powerupState = POWERUP_STATE_OPEN;
		SetMaterial(powerupMaterials[powerupType >= 0 && powerupType < POWERUP_TYPE_MAX ? powerupType : 0][1]);
	} else {
		// A hit on an open power-up destroys it through the explosion, which sets its destroyed
		// flag when it ends. The two flags set below keep it from being hit again or striking the
		// player until then.
		SSDExplosion *e = SSDExplosion::GetNewExplosion(game, position, size * 2.0f, 300, SSDExplosion::EXPLOSION_NORMAL,
			this, true, true);
		if (e != nullptr && game != nullptr) {
			game->entities.Append(e);
		}
		if (game != nullptr) {
			game->PlaySound("arcade_explode");
		}
		noHit = true;
		noPlayerDamage = true;
	}
}

void SSDPowerup::OnStrikePlayer() {
	// A closed power-up that reaches the player is used up without any effect; it has to be shot
	// open first.
	if (powerupState == POWERUP_STATE_OPEN) {
		OnActivatePowerup();
	}
	destroyed = true;
}

void SSDPowerup::OnActivatePowerup() {
	if (game == nullptr) {
		return;
	}
	switch (powerupType) {
		case POWERUP_TYPE_HEALTH:
			game->AddHealth(10);
			break;
		case POWERUP_TYPE_SUPER_BLASTER:
			game->OnSuperBlaster();
			break;
		case POWERUP_TYPE_ASTEROID_NUKE:
			game->OnNuke();
			break;
		case POWERUP_TYPE_RESCUE_ALL:
			game->OnRescueAll();
			break;
		case POWERUP_TYPE_BONUS_POINTS:
			// The draw is 0 to 4, so the bonus is 100, 200, 300, 400 or 500 points.
			game->AddScore(this, 100 * (kaGameSSDWindow::random.RandomInt(5) + 1));
			break;
		case POWERUP_TYPE_DAMAGE:
			game->AddDamage(10);
			game->PlaySound("arcade_explode");
			break;
		default:
			break;
	}
}

SSDPowerup *SSDPowerup::GetNewPowerup(kaGameSSDWindow *g, float spd, float rotate) {
	return TakeSlot(powerupPool, [&](SSDPowerup &e) { e.Init(g, spd, rotate); });
}

SSDPowerup *SSDPowerup::GetSpecificPowerup(int id) { return SlotAt(powerupPool, id); }

/*
==============================================================
	SSDCrossHair
==============================================================
*/

void SSDCrossHair::InitCrosshairs() {
	crosshairs[CROSSHAIR_STANDARD] = MinigameFindMaterial("game/SSD/crosshair_standard");
	crosshairs[CROSSHAIR_SUPER] = MinigameFindMaterial("game/SSD/crosshair_super");
	currentCrosshair = CROSSHAIR_STANDARD;
	crosshairWidth = 64.0f;
	crosshairHeight = 64.0f;
}

void SSDCrossHair::Draw(kaDeviceContext *dc, const kaVec2 &cursor) {
	// The index is checked before the lookup, and a crosshair whose material was not found is
	// skipped in the same way.
	const kaMaterial *m = currentCrosshair >= 0 && currentCrosshair < CROSSHAIR_COUNT ? crosshairs[currentCrosshair] : nullptr;
	if (dc == nullptr || m == nullptr) {
		return;
	}
	// Half the size is taken off so that the centre marks the cursor: at x = 320 the image starts
	// at 288.
	dc->DrawMaterial(cursor.x - crosshairWidth / 2.0f, cursor.y - crosshairHeight / 2.0f, crosshairWidth,
		crosshairHeight, m, kaVec4(1.0f, 1.0f, 1.0f, 1.0f), 1.0f, 1.0f);
}
