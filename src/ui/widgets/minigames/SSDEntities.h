/*
 * Declares the space shooter's entities, its cursor mark and the records that configure levels,
 * spawns and weapons. SSDEntity holds what the entities share: place, size, two radii, time and
 * state flags. SSDMover adds a velocity and a spin for asteroids, astronauts and powerups, while
 * explosions, points and projectiles derive straight from SSDEntity. An entity is obtained from
 * its class's static pool through a GetNew call, with Init taking the same arguments. The virtual
 * methods then serve it through a base pointer, and the static Write and Read pairs carry a pool
 * through a saved game.
 */
#pragma once

#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

class kaDeviceContext;
class kaFile;
class kaGameSSDWindow;
class kaMaterial;

// Kind numbers of the space-shooter entities.
enum {
	SSD_ENTITY_BASE = 0,
	SSD_ENTITY_ASTEROID = 1,
	SSD_ENTITY_ASTRONAUT = 2,
	SSD_ENTITY_EXPLOSION = 3,
	SSD_ENTITY_POINTS = 4,
	SSD_ENTITY_PROJECTILE = 5,
	SSD_ENTITY_POWERUP = 6
};

/*
==============================================================
	SSDEntity: one object of the space shooter, in a world whose x runs right,
	y up and z into the 640 x 480 screen. Entities live in fixed process-wide
	pools shared by every space-shooter window; a window lists the ones it
	uses.
==============================================================
*/
class SSDEntity {
public:
	// The pools are static arrays of entities, so constructors run during static initialisation,
	// when globals of other source files may not exist yet. They must not lean on the engine.
	SSDEntity();
	virtual ~SSDEntity();

	// An override that adds a field has to store and load it at the same place in both methods,
	// since the reader takes values back in the order they were written.
	virtual void WriteToSaveGame(kaFile *savefile);
	virtual void ReadFromSaveGame(kaFile *savefile, kaGameSSDWindow *game);
	virtual void EntityUpdate();
	virtual void Draw(kaDeviceContext *dc);
	virtual void DestroyEntity();
	virtual void OnHit(int key);
	virtual void OnStrikePlayer();

	void EntityInit();
	void SetGame(kaGameSSDWindow *g) { game = g; }
	void SetMaterial(const char *name);
	void SetPosition(const kaVec3 &p) { position = p; }
	void SetSize(const kaVec2 &s) { size = s; }
	// Sets both radii together: SetRadius(32, 0.5f) gives radius 32 and hitRadius 16, and the
	// default factor makes them equal. Writing radius directly leaves hitRadius at its old value.
	void SetRadius(float r, float hitFactor = 1.0f) {
		radius = r;
		hitRadius = r * hitFactor;
	}
	void SetRotation(float r) { rotation = r; }
	// Not virtual, unlike EntityUpdate: a class changes its behaviour by overriding EntityUpdate,
	// and a redefined Update would not be reached through an SSDEntity pointer.
	void Update();
	bool HitTest(const kaVec2 &pt);

	// The point's screen position; z carries the projection depth.
	static kaVec3 WorldToScreen(const kaVec3 &p);
	static kaVec3 ScreenToWorld(const kaVec3 &s);
	// The entity's hit radius as seen on the screen at its depth.
	float ScreenHitRadius() const;

	int type;
	int id;
	kaStr materialName;
	const kaMaterial *material;
	kaVec3 position;
	kaVec2 size;
	float radius;
	float hitRadius;
	float rotation;
	kaVec4 matColor;
	kaStr text;
	float textScale;
	kaVec4 foreColor;
	kaGameSSDWindow *game;
	int currentTime;
	int lastUpdate;
	int elapsed;
	bool destroyed;
	bool noHit;
	bool noPlayerDamage;
	bool inUse;
};

class SSDMover : public SSDEntity {
public:
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile, kaGameSSDWindow *game) override;
	void EntityUpdate() override;
	void MoverInit(const kaVec3 &speed, float rotationSpeed);

	// A velocity per axis, whereas the Init methods of the derived classes take speed as one
	// float; a parameter of that name hides this field inside them.
	kaVec3 speed;
	float rotationSpeed = 0.0f;
};

class SSDAsteroid : public SSDMover {
public:
	// A limit for the whole process, not for one window: two open games draw on the same 64 slots.
	static constexpr int MAX_ASTEROIDS = 64;

	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile, kaGameSSDWindow *game) override;
	void EntityUpdate() override;
	void Init(kaGameSSDWindow *game, const kaVec3 &position, const kaVec2 &size, float speed, float rotate, int health);

	// The result belongs to the static pool, so a caller must never delete it.
	static SSDAsteroid *GetNewAsteroid(kaGameSSDWindow *game, const kaVec3 &position, const kaVec2 &size, float speed,
		float rotate, int health);
	static SSDAsteroid *GetSpecificAsteroid(int id);
	static void WriteAsteroids(kaFile *savefile);
	static void ReadAsteroids(kaFile *savefile, kaGameSSDWindow *game);

	int health = 0;
	static SSDAsteroid asteroidPool[MAX_ASTEROIDS];
};

// Has no EntityUpdate of its own, so it moves by SSDMover's.
class SSDAstronaut : public SSDMover {
public:
	static constexpr int MAX_ASTRONAUTS = 8;

	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile, kaGameSSDWindow *game) override;
	void Init(kaGameSSDWindow *game, const kaVec3 &position, float speed, float rotate, int health);

	static SSDAstronaut *GetNewAstronaut(kaGameSSDWindow *game, const kaVec3 &position, float speed, float rotate, int health);
	static SSDAstronaut *GetSpecificAstronaut(int id);
	static void WriteAstronauts(kaFile *savefile);
	static void ReadAstronauts(kaFile *savefile, kaGameSSDWindow *game);

	int health = 0;
	static SSDAstronaut astronautPool[MAX_ASTRONAUTS];
};

class SSDExplosion : public SSDEntity {
public:
	static constexpr int MAX_EXPLOSIONS = 64;
	enum { EXPLOSION_NORMAL = 0, EXPLOSION_TELEPORT = 1 };

	SSDExplosion();
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile, kaGameSSDWindow *game) override;
	void EntityUpdate() override;
	// Here type is an EXPLOSION_ value, kept in explosionType, and not the entity kind in the
	// inherited type field. A caller that leaves out the last two arguments asks for both
	// killBuddy and followBuddy.
	void Init(kaGameSSDWindow *game, const kaVec3 &position, const kaVec2 &size, int length, int type, SSDEntity *buddy,
		bool killBuddy = true, bool followBuddy = true);

	static SSDExplosion *GetNewExplosion(kaGameSSDWindow *game, const kaVec3 &position, const kaVec2 &size, int length,
		int type, SSDEntity *buddy, bool killBuddy = true, bool followBuddy = true);
	static SSDExplosion *GetSpecificExplosion(int id);
	static void WriteExplosions(kaFile *savefile);
	static void ReadExplosions(kaFile *savefile, kaGameSSDWindow *game);

	kaVec2 finalSize;
	int length = 0;
	int beginTime = 0;
	int endTime = 0;
	int explosionType = 0;
	// Refers to another entity without owning it. An address means nothing in a later run, so a
	// saved game has to name the buddy some other way.
	SSDEntity *buddy = nullptr;
	bool killBuddy = false;
	bool followBuddy = false;

	static SSDExplosion explosionPool[MAX_EXPLOSIONS];
	static const char *explosionMaterials[2];
};

class SSDPoints : public SSDEntity {
public:
	static constexpr int MAX_POINTS = 16;

	SSDPoints();
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile, kaGameSSDWindow *game) override;
	void EntityUpdate() override;
	// No field keeps ent: the movement is held as a begin and an end position, so the points need
	// not follow the entity afterwards.
	void Init(kaGameSSDWindow *game, SSDEntity *ent, int points, int length, int distance, const kaVec4 &color);

	static SSDPoints *GetNewPoints(kaGameSSDWindow *game, SSDEntity *ent, int points, int length, int distance,
		const kaVec4 &color);
	static SSDPoints *GetSpecificPoints(int id);
	static void WritePoints(kaFile *savefile);
	static void ReadPoints(kaFile *savefile, kaGameSSDWindow *game);

	int length = 0;
	int distance = 0;
	int beginTime = 0;
	int endTime = 0;
	kaVec3 beginPosition;
	kaVec3 endPosition;
	kaVec4 beginColor;
	kaVec4 endColor;

	static SSDPoints pointsPool[MAX_POINTS];
};

class SSDProjectile : public SSDEntity {
public:
	static constexpr int MAX_PROJECTILES = 64;

	SSDProjectile();
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile, kaGameSSDWindow *game) override;
	void EntityUpdate() override;
	void Init(kaGameSSDWindow *game, const kaVec3 &begin, const kaVec3 &end, float speed, float size);

	static SSDProjectile *GetNewProjectile(kaGameSSDWindow *game, const kaVec3 &begin, const kaVec3 &end, float speed,
		float size);
	static SSDProjectile *GetSpecificProjectile(int id);
	static void WriteProjectiles(kaFile *savefile);
	static void ReadProjectiles(kaFile *savefile, kaGameSSDWindow *game);

	kaVec3 dir;
	// Separate from SSDMover's field of the same name, because a projectile is not a mover; code
	// that casts to SSDMover must leave projectiles out.
	kaVec3 speed;
	int beginTime = 0;
	int endTime = 0;
	kaVec3 endPosition;

	static SSDProjectile projectilePool[MAX_PROJECTILES];
};

class SSDPowerup : public SSDMover {
public:
	static constexpr int MAX_POWERUPS = 64;
	enum { POWERUP_STATE_CLOSED = 0, POWERUP_STATE_OPEN = 1 };
	enum {
		POWERUP_TYPE_HEALTH = 0,
		POWERUP_TYPE_SUPER_BLASTER,
		POWERUP_TYPE_ASTEROID_NUKE,
		POWERUP_TYPE_RESCUE_ALL,
		POWERUP_TYPE_BONUS_POINTS,
		POWERUP_TYPE_DAMAGE,
		// Must stay last: it is the number of types, 6 here, and sizes powerupMaterials. A new
		// type placed just above it keeps the other numbers as they are and needs its own row in
		// that table.
		POWERUP_TYPE_MAX
	};

	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile, kaGameSSDWindow *game) override;
	void OnHit(int key) override;
	void OnStrikePlayer() override;
	void OnOpenPowerup() {}
	void OnActivatePowerup();
	void Init(kaGameSSDWindow *game, float speed, float rotation);

	static SSDPowerup *GetNewPowerup(kaGameSSDWindow *game, float speed, float rotation);
	static SSDPowerup *GetSpecificPowerup(int id);
	static void WritePowerups(kaFile *savefile);
	static void ReadPowerups(kaFile *savefile, kaGameSSDWindow *game);

	int powerupState = 0;
	int powerupType = 0;

	static SSDPowerup powerupPool[MAX_POWERUPS];
	static const char *powerupMaterials[POWERUP_TYPE_MAX][2];
};

// The cursor mark: standard or super, drawn centred on the cursor.
class SSDCrossHair {
public:
	enum { CROSSHAIR_STANDARD = 0, CROSSHAIR_SUPER = 1, CROSSHAIR_COUNT = 2 };

	virtual void WriteToSaveGame(kaFile *savefile);
	virtual void ReadFromSaveGame(kaFile *savefile);
	virtual ~SSDCrossHair() {}

	// The material pointers start null and both sizes start at 0, so this belongs before the first
	// Draw.
	void InitCrosshairs();
	void Draw(kaDeviceContext *dc, const kaVec2 &cursor);

	const kaMaterial *crosshairs[CROSSHAIR_COUNT] = {nullptr, nullptr};
	// Selects an entry of crosshairs, so it has to stay below CROSSHAIR_COUNT.
	int currentCrosshair = 0;
	float crosshairWidth = 0.0f;
	float crosshairHeight = 0.0f;
};

// The configuration records; every field is 32 bits.
struct SSDLevelData {
	float spawnBuffer;
	int needToWin;
};
// Eleven fields of 4 bytes make 44 bytes with no padding. A wider field could bring padding and
// break code that treats the record as a plain run of 32-bit values.
struct SSDAsteroidData {
	float speedMin, speedMax;
	float sizeMin, sizeMax;
	float rotateMin, rotateMax;
	int spawnMin, spawnMax;
	int asteroidHealth;
	int asteroidPoints;
	int asteroidDamage;
};
struct SSDAstronautData {
	float speedMin, speedMax;
	float rotateMin, rotateMax;
	int spawnMin, spawnMax;
	int health;
	int points;
	int penalty;
};
struct SSDPowerupData {
	float speedMin, speedMax;
	float rotateMin, rotateMax;
	int spawnMin, spawnMax;
};
struct SSDWeaponData {
	float speed;
	int damage;
	int size;
};
