// The space shooter's save record: format 1 (marked "VLSD") and the unmarked legacy layout.

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "ui/widgets/minigames/GameSSDWindow.h"
#include "ui/widgets/minigames/MinigameSaveCodec.h"

namespace {

// Opens each error message raised here, so a failed load names the function that was reading.
const char *const SSD_READER = "kaGameSSDWindow::ReadFromSaveGame";
const char *const SSD_WRITER = "kaGameSSDWindow::WriteToSaveGame";
const minigameSaveCodec_t ssdCodec = {SSD_WRITER, SSD_READER};
// Written straight after the base window's part. The reader compares the first integer there with
// this value to tell a marked record from a legacy one.
const int SSD_SAVE_MARKER = MinigameMarker('V', 'L', 'S', 'D');

// The format of the record being read: 0 legacy, 1 marked.
int gameSSDReadSaveVersion = 1;

// Taken before a read, so that an error gives the place where the field starts. Without a file it
// is -1.
int SsdOffsetOf(kaFile *f) { return f != nullptr ? f->Tell() : -1; }

// Ignores the record's version. It is used for the marker and the version number, which are read
// before the format is known.
int GameSSD_ReadEndianSaveInt(kaFile *f, const char *label) { return ssdCodec.ReadEndianInt(f, label); }

// Follows gameSSDReadSaveVersion, so ReadFromSaveGame has to set that before it reads the first
// ordinary field.
int GameSSD_ReadSaveInt(kaFile *f, const char *label) { return ssdCodec.ReadSaveInt(f, label, gameSSDReadSaveVersion); }

// Reads four bytes through ReadFloat for a marked record and as raw memory for a legacy one. A
// missing file counts as nothing read and ends in the truncation error. NaN and infinity are
// refused here, so they cannot spread into later arithmetic.
float GameSSD_ReadSaveFloat(kaFile *f, const char *label) {
	const int offset = SsdOffsetOf(f);
	float value = 0.0f;
	int read = 0;
	if (f != nullptr) {
		read = gameSSDReadSaveVersion > 0 ? f->ReadFloat(value) : f->Read(&value, 4);
	}
	if (read != 4) {
		common->Error("%s: truncated %s at offset %d (read %d of %d)", SSD_READER, label, offset, read > 0 ? read : 0, 4);
	}
	if (!std::isfinite(value)) {
		common->Error("%s: non-finite %s at offset %d", SSD_READER, label, offset);
	}
	return value;
}

// The unsigned comparison also catches negative counts: -1 becomes 4294967295 and is far above
// max. The maximum itself is allowed, since a full pool of 64 lists 64 entries.
int GameSSD_ReadSaveCount(kaFile *f, const char *label, int max) {
	const int count = GameSSD_ReadSaveInt(f, label);
	if (static_cast<unsigned int>(count) > static_cast<unsigned int>(max)) {
		common->Error("%s: invalid %s %d (max %d)", SSD_READER, label, count, max);
	}
	return count;
}

// Unlike a count, an id must stay below size: in a pool of 64 slots, 63 passes and 64 does not.
// ReadPool indexes with the result directly.
int GameSSD_ReadSavePoolId(kaFile *f, const char *label, int size) {
	const int id = GameSSD_ReadSaveInt(f, label);
	if (static_cast<unsigned int>(id) >= static_cast<unsigned int>(size)) {
		common->Error("%s: invalid %s %d (valid range 0..%d)", SSD_READER, label, id, size - 1);
	}
	return id;
}

// Copies bytes as they stand, with no change of byte order and no look at the values.
// ReadLegacyRecord adds the check on floats.
void GameSSD_ReadLegacySaveBlock(kaFile *f, void *destination, int byteCount, const char *label) {
	const int offset = SsdOffsetOf(f);
	const int read = f != nullptr ? f->Read(destination, byteCount) : 0;
	if (read != byteCount) {
		common->Error("%s: truncated legacy %s at offset %d (read %d of %d)", SSD_READER, label, offset,
			read > 0 ? read : 0, byteCount);
	}
}

// Checks a type and id pair before it is turned into a slot. StagedReference indexes its arrays
// with the id unchecked, so the sizes written here must never exceed the matching MAX_ constants
// of the pools.
void GameSSD_ValidateEntityReference(const char *label, int type, int id) {
	int size = 0;
	switch (type) {
		case SSD_ENTITY_ASTEROID:
		case SSD_ENTITY_EXPLOSION:
		case SSD_ENTITY_PROJECTILE:
		case SSD_ENTITY_POWERUP:
			size = 64;
			break;
		case SSD_ENTITY_ASTRONAUT:
			size = 8;
			break;
		case SSD_ENTITY_POINTS:
			size = 16;
			break;
		default:
			common->Error("%s: invalid %s type %d", SSD_READER, label, type);
			return;
	}
	if (id < 0 || id >= size) {
		common->Error("%s: invalid %s %d (valid range 0..%d)", SSD_READER, label, id, size - 1);
	}
}

// Goes to the codec without looking at gameSSDReadSaveVersion, so entity floats take the same path
// in both formats. The third parameter is not used.
void Velmor_ReadSaveGameField(kaFile *f, float &value, const char *, const char *label) {
	value = ssdCodec.ReadFloat(f, label);
}

// Three floats in index order with no count in front, the counterpart of SsdWriteVec3. All three
// share one label, so an error does not tell which component failed.
void Velmor_ReadSaveGameField(kaFile *f, kaVec3 &value, const char *owner, const char *label) {
	for (int i = 0; i < 3; i++) {
		Velmor_ReadSaveGameField(f, value[i], owner, label);
	}
}

// The result is always true and SsdReadFlag ignores it; the flag itself comes back through the
// reference.
bool Velmor_ReadSaveGameBool(kaFile *f, bool &value, const char *, const char *label) {
	value = ssdCodec.ReadFlag(f, label);
	return true;
}

void Velmor_WriteSaveGameField(kaFile *f, float value, const char *, const char *name) {
	ssdCodec.WriteFloat(f, value, name);
}

void SsdWriteVec3(kaFile *f, const kaVec3 &v, const char *name) {
	for (int i = 0; i < 3; i++) {
		Velmor_WriteSaveGameField(f, v[i], SSD_WRITER, name);
	}
}

void SsdReadVec2(kaFile *f, kaVec2 &v, const char *label) { ssdCodec.ReadVec2(f, v, label); }
void SsdReadVec4(kaFile *f, kaVec4 &v, const char *label) { ssdCodec.ReadVec4(f, v, label); }
bool SsdReadFlag(kaFile *f, const char *label) {
	bool value = false;
	Velmor_ReadSaveGameBool(f, value, SSD_READER, label);
	return value;
}

// Strings go through the window's own string writer. An entity without a window writes a single 0
// in that place, so the record still has something there.
void SsdWriteString(kaFile *f, kaGameSSDWindow *game, const kaStr &text) {
	if (game != nullptr) {
		game->WriteSaveGameString(text.c_str(), f);
	} else {
		minigameSaveCodec_t::WriteInt(f, 0);
	}
}

// Reading needs a window, because the string format belongs to it.
void SsdReadString(kaFile *f, kaGameSSDWindow *game, kaStr &text) {
	if (game == nullptr) {
		common->Error("%s: no window to read an entity into", SSD_READER);
	}
	game->ReadSaveGameString(text, f);
}

// Called after the base part has been read, when type is known. It keeps a record of one kind from
// being read with the fields of another.
void SsdCheckKind(int type, int expected, const char *label) {
	if (type != expected) {
		common->Error("%s: invalid %s type %d (expected %d)", SSD_READER, label, type, expected);
	}
}

/*
	Staging: a load reads the pool blocks into copies and moves them into the shared pools only once
	the whole record has been read and checked, so a failed load leaves every slot as it was. Only the
	slots the window's list references move in: the pools are shared, and a slot the record lists but
	the window does not use is another window's (or nobody's) and would otherwise stay taken forever
	or overwrite a live entity.
*/
template <class T, int N> struct stagedPool_t {
	// The storage is reused from one load to the next, and Begin resets only the two flag arrays.
	// A slot's content therefore counts only while its listed flag is set.
	T slots[N];
	// Set by ReadPool once the slot's record has been read to its end.
	bool listed[N];
	// Set by Reference and used by Commit: it marks the slots that belong to the window being
	// loaded.
	bool referenced[N];
	void Begin() {
		std::memset(listed, 0, sizeof(listed));
		std::memset(referenced, 0, sizeof(referenced));
	}
	// Assigns whole entities, including the id that ReadPool set. Slots without a reference keep
	// what they held.
	void Commit(T (&pool)[N]) {
		for (int i = 0; i < N; i++) {
			if (referenced[i]) {
				pool[i] = slots[i];
			}
		}
	}
	// A reference must name a slot this record lists in use, once.
	bool Reference(int id) {
		// The id must already be in range, as it indexes the arrays directly. If a record names
		// asteroid 5 twice, the first call returns true and the second false, and the caller turns
		// that into an error.
		if (!listed[id] || !slots[id].inUse || referenced[id]) {
			return false;
		}
		referenced[id] = true;
		return true;
	}
};

struct stagedPools_t {
	stagedPool_t<SSDAsteroid, SSDAsteroid::MAX_ASTEROIDS> asteroids;
	stagedPool_t<SSDAstronaut, SSDAstronaut::MAX_ASTRONAUTS> astronauts;
	stagedPool_t<SSDExplosion, SSDExplosion::MAX_EXPLOSIONS> explosions;
	stagedPool_t<SSDPoints, SSDPoints::MAX_POINTS> points;
	stagedPool_t<SSDProjectile, SSDProjectile::MAX_PROJECTILES> projectiles;
	stagedPool_t<SSDPowerup, SSDPowerup::MAX_POWERUPS> powerups;
	// Set for the duration of stagingScope_t. ReadPool looks at it to choose between these copies
	// and the live pool.
	bool active = false;
};

stagedPools_t &Staged() {
	// Built on first use and kept for the life of the process. There is one set for all windows,
	// so only one load can be staged at a time.
	static stagedPools_t staged;
	return staged;
}

// Writes the number of used slots, then an id and a record for each: with slots 2 and 7 in use
// that is 2, then 2 and its record, then 7 and its record. The pool is shared, so entities of
// other windows are written too; the reference list at the end of the window's record tells which
// are its own.
template <class T, int N> void WritePool(kaFile *f, T (&pool)[N]) {
	int count = 0;
	for (int i = 0; i < N; i++) {
		count += pool[i].inUse ? 1 : 0;
	}
	minigameSaveCodec_t::WriteInt(f, count);
	for (int i = 0; i < N; i++) {
		if (pool[i].inUse) {
			minigameSaveCodec_t::WriteInt(f, i);
			pool[i].WriteToSaveGame(f);
		}
	}
}

// Reads what WritePool wrote. Both the count and each id are checked against N before they are
// used, so the index stays inside the pool.
template <class T, int N>
void ReadPool(kaFile *f, kaGameSSDWindow *game, T (&pool)[N], stagedPool_t<T, N> &staged, const char *countLabel,
	const char *idLabel) {
	const int count = GameSSD_ReadSaveCount(f, countLabel, N);
	for (int i = 0; i < count; i++) {
		const int id = GameSSD_ReadSavePoolId(f, idLabel, N);
		// Without a load in progress (a direct call) the pool itself is the target.
		T &slot = Staged().active ? staged.slots[id] : pool[id];
		// The id is stored in front of the record and not inside it, so it has to be set here.
		// Later saves write it into the reference list.
		slot.id = id;
		slot.ReadFromSaveGame(f, game);
		if (Staged().active) {
			// Flagged only after the record was read, so a slot that was cut short never counts as
			// listed.
			staged.listed[id] = true;
		}
	}
}

} // namespace

/*
==============================================================
	Entity records
==============================================================
*/

void SSDEntity::WriteToSaveGame(kaFile *f) {
	// The order of these writes is the format. The fields carry no names or lengths, so
	// ReadFromSaveGame has to read the same fields in the same order; one added on a single side
	// would shift everything after it.
	minigameSaveCodec_t::WriteInt(f, type);
	SsdWriteString(f, game, materialName);
	SsdWriteVec3(f, position, "position");
	ssdCodec.WriteVec2(f, size, "size");
	ssdCodec.WriteFloat(f, radius, "radius");
	ssdCodec.WriteFloat(f, hitRadius, "hitRadius");
	ssdCodec.WriteFloat(f, rotation, "rotation");
	ssdCodec.WriteVec4(f, matColor, "matColor");
	SsdWriteString(f, game, text);
	ssdCodec.WriteFloat(f, textScale, "textScale");
	ssdCodec.WriteVec4(f, foreColor, "foreColor");
	minigameSaveCodec_t::WriteInt(f, currentTime);
	minigameSaveCodec_t::WriteInt(f, lastUpdate);
	minigameSaveCodec_t::WriteInt(f, elapsed);
	ssdCodec.WriteFlag(f, destroyed, "destroyed");
	ssdCodec.WriteFlag(f, noHit, "noHit");
	ssdCodec.WriteFlag(f, noPlayerDamage, "noPlayerDamage");
	// WritePool passes only used slots, so this flag is true in the records it makes. On loading,
	// a reference to a slot where it is false is refused.
	ssdCodec.WriteFlag(f, inUse, "inUse");
}

// Reads the part common to all kinds; the derived readers call it first and then read their own
// fields.
void SSDEntity::ReadFromSaveGame(kaFile *f, kaGameSSDWindow *g) {
	const int t = GameSSD_ReadSaveInt(f, "entity type");
	// Accepts every kind from the first to the last enumerator, which relies on the values between
	// them all being kinds. The derived reader narrows it to its own with SsdCheckKind.
	if (t < SSD_ENTITY_ASTEROID || t > SSD_ENTITY_POWERUP) {
		common->Error("%s: invalid %s type %d", SSD_READER, "entity", t);
	}
	type = t;
	// The window is not in the record; the entity belongs to whichever window is loading it.
	game = g;
	SsdReadString(f, g, materialName);
	// Points carry no material: an empty name stays without one instead of becoming a default quad.
	if (materialName.Length() > 0) {
		SetMaterial(materialName.c_str());
	} else {
		material = nullptr;
	}
	Velmor_ReadSaveGameField(f, position, SSD_READER, "entity position");
	SsdReadVec2(f, size, "entity size");
	Velmor_ReadSaveGameField(f, radius, SSD_READER, "entity radius");
	Velmor_ReadSaveGameField(f, hitRadius, SSD_READER, "entity hit radius");
	Velmor_ReadSaveGameField(f, rotation, SSD_READER, "entity rotation");
	SsdReadVec4(f, matColor, "entity material color");
	SsdReadString(f, g, text);
	Velmor_ReadSaveGameField(f, textScale, SSD_READER, "entity text scale");
	SsdReadVec4(f, foreColor, "entity foreground color");
	currentTime = GameSSD_ReadSaveInt(f, "entity current time");
	lastUpdate = GameSSD_ReadSaveInt(f, "entity last update");
	elapsed = GameSSD_ReadSaveInt(f, "entity elapsed time");
	destroyed = SsdReadFlag(f, "entity destroyed flag");
	noHit = SsdReadFlag(f, "entity no-hit flag");
	noPlayerDamage = SsdReadFlag(f, "entity no-player-damage flag");
	inUse = SsdReadFlag(f, "entity in-use flag");
}

// The base part comes first and the extra fields follow, and the reader keeps that nesting.
// Asteroids, astronauts and powerups add their own fields after this one.
void SSDMover::WriteToSaveGame(kaFile *f) {
	SSDEntity::WriteToSaveGame(f);
	SsdWriteVec3(f, speed, "speed");
	ssdCodec.WriteFloat(f, rotationSpeed, "rotationSpeed");
}

void SSDMover::ReadFromSaveGame(kaFile *f, kaGameSSDWindow *g) {
	SSDEntity::ReadFromSaveGame(f, g);
	Velmor_ReadSaveGameField(f, speed, SSD_READER, "mover speed");
	Velmor_ReadSaveGameField(f, rotationSpeed, SSD_READER, "mover rotation speed");
}

void SSDAsteroid::WriteToSaveGame(kaFile *f) {
	SSDMover::WriteToSaveGame(f);
	minigameSaveCodec_t::WriteInt(f, health);
}

void SSDAsteroid::ReadFromSaveGame(kaFile *f, kaGameSSDWindow *g) {
	SSDMover::ReadFromSaveGame(f, g);
	// Checked before the first field that only asteroids have, so a record of another kind stops
	// here.
	SsdCheckKind(type, SSD_ENTITY_ASTEROID, "asteroid entity");
	health = GameSSD_ReadSaveInt(f, "asteroid health");
}

void SSDAstronaut::WriteToSaveGame(kaFile *f) {
	SSDMover::WriteToSaveGame(f);
	minigameSaveCodec_t::WriteInt(f, health);
}

void SSDAstronaut::ReadFromSaveGame(kaFile *f, kaGameSSDWindow *g) {
	SSDMover::ReadFromSaveGame(f, g);
	// The same check as for asteroids, needed because both kinds have the same layout and a mix-up
	// would otherwise read without an error.
	SsdCheckKind(type, SSD_ENTITY_ASTRONAUT, "astronaut entity");
	health = GameSSD_ReadSaveInt(f, "astronaut health");
}

void SSDPowerup::WriteToSaveGame(kaFile *f) {
	SSDMover::WriteToSaveGame(f);
	minigameSaveCodec_t::WriteInt(f, powerupState);
	minigameSaveCodec_t::WriteInt(f, powerupType);
}

void SSDPowerup::ReadFromSaveGame(kaFile *f, kaGameSSDWindow *g) {
	SSDMover::ReadFromSaveGame(f, g);
	SsdCheckKind(type, SSD_ENTITY_POWERUP, "powerup entity");
	powerupState = GameSSD_ReadSaveInt(f, "powerup state");
	// Only 0 and 1 are allowed. The unsigned comparison turns a negative value into a large one
	// and refuses it as well.
	if (static_cast<unsigned int>(powerupState) >= 2u) {
		common->Error("%s: invalid %s %d (count %d)", SSD_READER, "powerup state", powerupState, 2);
	}
	powerupType = GameSSD_ReadSaveInt(f, "powerup type");
	// The type has to name one of the known kinds, so POWERUP_TYPE_MAX itself is already out of
	// range.
	if (static_cast<unsigned int>(powerupType) >= static_cast<unsigned int>(POWERUP_TYPE_MAX)) {
		common->Error("%s: invalid %s %d (count %d)", SSD_READER, "powerup type", powerupType, POWERUP_TYPE_MAX);
	}
}

void SSDExplosion::WriteToSaveGame(kaFile *f) {
	SSDEntity::WriteToSaveGame(f);
	ssdCodec.WriteVec2(f, finalSize, "finalSize");
	minigameSaveCodec_t::WriteInt(f, length);
	minigameSaveCodec_t::WriteInt(f, beginTime);
	minigameSaveCodec_t::WriteInt(f, endTime);
	minigameSaveCodec_t::WriteInt(f, explosionType);
	// A pointer means nothing in a later run, so the buddy is stored as type and id, and the
	// reader looks the slot up again.
	minigameSaveCodec_t::WriteInt(f, buddy != nullptr ? buddy->type : 0);
	minigameSaveCodec_t::WriteInt(f, buddy != nullptr ? buddy->id : 0);
	ssdCodec.WriteFlag(f, killBuddy, "killBuddy");
	ssdCodec.WriteFlag(f, followBuddy, "followBuddy");
}

void SSDExplosion::ReadFromSaveGame(kaFile *f, kaGameSSDWindow *g) {
	SSDEntity::ReadFromSaveGame(f, g);
	SsdCheckKind(type, SSD_ENTITY_EXPLOSION, "explosion entity");
	SsdReadVec2(f, finalSize, "explosion final size");
	length = GameSSD_ReadSaveInt(f, "explosion length");
	// Every frame divides by the length.
	if (length <= 0) {
		common->Error("%s: invalid %s %d", SSD_READER, "explosion length", length);
	}
	beginTime = GameSSD_ReadSaveInt(f, "explosion begin time");
	endTime = GameSSD_ReadSaveInt(f, "explosion end time");
	explosionType = GameSSD_ReadSaveInt(f, "explosion type");
	if (static_cast<unsigned int>(explosionType) >= 2u) {
		common->Error("%s: invalid %s %d (count %d)", SSD_READER, "explosion type", explosionType, 2);
	}
	const int buddyType = GameSSD_ReadSaveInt(f, "explosion buddy type");
	const int buddyId = GameSSD_ReadSaveInt(f, "explosion buddy id");
	// The pair is checked first, because GetSpecificEntity is given the type and id as they were
	// read.
	GameSSD_ValidateEntityReference("explosion buddy", buddyType, buddyId);
	// The slot may belong to a block read later; its address is the pool's either way.
	buddy = g->GetSpecificEntity(buddyType, buddyId);
	killBuddy = SsdReadFlag(f, "explosion kill-buddy flag");
	followBuddy = SsdReadFlag(f, "explosion follow-buddy flag");
}

void SSDPoints::WriteToSaveGame(kaFile *f) {
	// Points derive straight from the base entity, so no mover fields come between the common part
	// and these.
	SSDEntity::WriteToSaveGame(f);
	minigameSaveCodec_t::WriteInt(f, length);
	minigameSaveCodec_t::WriteInt(f, distance);
	minigameSaveCodec_t::WriteInt(f, beginTime);
	minigameSaveCodec_t::WriteInt(f, endTime);
	SsdWriteVec3(f, beginPosition, "beginPosition");
	SsdWriteVec3(f, endPosition, "endPosition");
	ssdCodec.WriteVec4(f, beginColor, "beginColor");
	ssdCodec.WriteVec4(f, endColor, "endColor");
}

void SSDPoints::ReadFromSaveGame(kaFile *f, kaGameSSDWindow *g) {
	SSDEntity::ReadFromSaveGame(f, g);
	SsdCheckKind(type, SSD_ENTITY_POINTS, "points entity");
	length = GameSSD_ReadSaveInt(f, "points length");
	// Refuses zero and negative lengths, as for explosions.
	if (length <= 0) {
		common->Error("%s: invalid %s %d", SSD_READER, "points length", length);
	}
	distance = GameSSD_ReadSaveInt(f, "points distance");
	beginTime = GameSSD_ReadSaveInt(f, "points begin time");
	endTime = GameSSD_ReadSaveInt(f, "points end time");
	Velmor_ReadSaveGameField(f, beginPosition, SSD_READER, "points begin position");
	Velmor_ReadSaveGameField(f, endPosition, SSD_READER, "points end position");
	SsdReadVec4(f, beginColor, "points begin color");
	SsdReadVec4(f, endColor, "points end color");
}

void SSDProjectile::WriteToSaveGame(kaFile *f) {
	// A projectile has a speed but is no SSDMover: it writes its own, after dir, and has no
	// rotation speed.
	SSDEntity::WriteToSaveGame(f);
	SsdWriteVec3(f, dir, "dir");
	SsdWriteVec3(f, speed, "speed");
	minigameSaveCodec_t::WriteInt(f, beginTime);
	minigameSaveCodec_t::WriteInt(f, endTime);
	SsdWriteVec3(f, endPosition, "endPosition");
}

void SSDProjectile::ReadFromSaveGame(kaFile *f, kaGameSSDWindow *g) {
	SSDEntity::ReadFromSaveGame(f, g);
	SsdCheckKind(type, SSD_ENTITY_PROJECTILE, "projectile entity");
	Velmor_ReadSaveGameField(f, dir, SSD_READER, "projectile direction");
	Velmor_ReadSaveGameField(f, speed, SSD_READER, "projectile speed");
	beginTime = GameSSD_ReadSaveInt(f, "projectile begin time");
	endTime = GameSSD_ReadSaveInt(f, "projectile end time");
	Velmor_ReadSaveGameField(f, endPosition, SSD_READER, "projectile end position");
}

// These six only bind WritePool to each class's shared pool. The order of the blocks is set by the
// calls in kaGameSSDWindow::WriteToSaveGame.
void SSDAsteroid::WriteAsteroids(kaFile *f) { WritePool(f, asteroidPool); }
void SSDAstronaut::WriteAstronauts(kaFile *f) { WritePool(f, astronautPool); }
void SSDExplosion::WriteExplosions(kaFile *f) { WritePool(f, explosionPool); }
void SSDPoints::WritePoints(kaFile *f) { WritePool(f, pointsPool); }
void SSDProjectile::WriteProjectiles(kaFile *f) { WritePool(f, projectilePool); }
void SSDPowerup::WritePowerups(kaFile *f) { WritePool(f, powerupPool); }

// Each of the six readers pairs a pool with its staged copy and its labels for errors. Called
// while no load is staged, it fills the live pool directly.
void SSDAsteroid::ReadAsteroids(kaFile *f, kaGameSSDWindow *g) {
	ReadPool(f, g, asteroidPool, Staged().asteroids, "asteroid count", "asteroid id");
}
void SSDAstronaut::ReadAstronauts(kaFile *f, kaGameSSDWindow *g) {
	ReadPool(f, g, astronautPool, Staged().astronauts, "astronaut count", "astronaut id");
}
void SSDExplosion::ReadExplosions(kaFile *f, kaGameSSDWindow *g) {
	ReadPool(f, g, explosionPool, Staged().explosions, "explosion count", "explosion id");
}
void SSDPoints::ReadPoints(kaFile *f, kaGameSSDWindow *g) {
	ReadPool(f, g, pointsPool, Staged().points, "points count", "points id");
}
void SSDProjectile::ReadProjectiles(kaFile *f, kaGameSSDWindow *g) {
	ReadPool(f, g, projectilePool, Staged().projectiles, "projectile count", "projectile id");
}
void SSDPowerup::ReadPowerups(kaFile *f, kaGameSSDWindow *g) {
	ReadPool(f, g, powerupPool, Staged().powerups, "powerup count", "powerup id");
}

/*
==============================================================
	Crosshair
==============================================================
*/

void SSDCrossHair::WriteToSaveGame(kaFile *f) {
	minigameSaveCodec_t::WriteInt(f, currentCrosshair);
	ssdCodec.WriteFloat(f, crosshairWidth, "crosshairWidth");
	ssdCodec.WriteFloat(f, crosshairHeight, "crosshairHeight");
}

void SSDCrossHair::ReadFromSaveGame(kaFile *f) {
	// Runs before anything is read, so nothing it sets can replace the saved index and size.
	InitCrosshairs();
	const int index = GameSSD_ReadSaveInt(f, "crosshair index");
	// The index picks one of CROSSHAIR_COUNT crosshairs, so it is checked before it is stored in
	// currentCrosshair.
	if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(CROSSHAIR_COUNT)) {
		common->Error("%s: invalid %s %d (count %d)", SSD_READER, "crosshair index", index, CROSSHAIR_COUNT);
	}
	currentCrosshair = index;
	crosshairWidth = GameSSD_ReadSaveFloat(f, "crosshair width");
	crosshairHeight = GameSSD_ReadSaveFloat(f, "crosshair height");
}

/*
==============================================================
	Window record
==============================================================
*/

namespace {

void WriteLevel(kaFile *f, const SSDLevelData &d) {
	// The reader must follow this order in marked records: the float, then the integer.
	ssdCodec.WriteFloat(f, d.spawnBuffer, "spawnBuffer");
	minigameSaveCodec_t::WriteInt(f, d.needToWin);
}

// All floats first, then all integers. ReadAsteroidData names the same fields one by one in the
// same order, so a change to these lists has to be made there too.
void WriteAsteroidData(kaFile *f, const SSDAsteroidData &d) {
	for (float v : {d.speedMin, d.speedMax, d.sizeMin, d.sizeMax, d.rotateMin, d.rotateMax}) {
		ssdCodec.WriteFloat(f, v, "asteroid data");
	}
	for (int v : {d.spawnMin, d.spawnMax, d.asteroidHealth, d.asteroidPoints, d.asteroidDamage}) {
		minigameSaveCodec_t::WriteInt(f, v);
	}
}

// Four floats and five integers, matched field for field by ReadAstronautData.
void WriteAstronautData(kaFile *f, const SSDAstronautData &d) {
	for (float v : {d.speedMin, d.speedMax, d.rotateMin, d.rotateMax}) {
		ssdCodec.WriteFloat(f, v, "astronaut data");
	}
	for (int v : {d.spawnMin, d.spawnMax, d.health, d.points, d.penalty}) {
		minigameSaveCodec_t::WriteInt(f, v);
	}
}

void WritePowerupData(kaFile *f, const SSDPowerupData &d) {
	for (float v : {d.speedMin, d.speedMax, d.rotateMin, d.rotateMax}) {
		ssdCodec.WriteFloat(f, v, "powerup data");
	}
	minigameSaveCodec_t::WriteInt(f, d.spawnMin);
	minigameSaveCodec_t::WriteInt(f, d.spawnMax);
}

void WriteWeaponData(kaFile *f, const SSDWeaponData &d) {
	// Speed is the single float here, which is also why the legacy path of ReadWeaponData checks
	// just one.
	ssdCodec.WriteFloat(f, d.speed, "weapon speed");
	minigameSaveCodec_t::WriteInt(f, d.damage);
	minigameSaveCodec_t::WriteInt(f, d.size);
}

// A legacy block holds the record's bytes exactly; its floats must be finite all the same.
template <class T> void ReadLegacyRecord(kaFile *f, T &out, const char *label, int floats) {
	// Fills the whole struct in one read, so T must be plain data laid out as in the old record,
	// with its floats at the front. The last argument says how many there are. If the third float
	// of a block at offset 100 is not finite, the error names offset 108.
	const int offset = SsdOffsetOf(f);
	GameSSD_ReadLegacySaveBlock(f, &out, static_cast<int>(sizeof(T)), label);
	const float *values = reinterpret_cast<const float *>(&out);
	for (int i = 0; i < floats; i++) {
		if (!std::isfinite(values[i])) {
			common->Error("%s: non-finite %s at offset %d", SSD_READER, label, offset + 4 * i);
		}
	}
}

// Like the four readers after it, this has two paths: a legacy record is read as one raw struct, a
// marked one field by field. Both leave the file at the start of the next struct.
void ReadLevel(kaFile *f, SSDLevelData &d) {
	if (gameSSDReadSaveVersion == 0) {
		ReadLegacyRecord(f, d, "level data", 1);
		return;
	}
	d.spawnBuffer = GameSSD_ReadSaveFloat(f, "level spawn buffer");
	d.needToWin = GameSSD_ReadSaveInt(f, "level win requirement");
}

void ReadAsteroidData(kaFile *f, SSDAsteroidData &d) {
	if (gameSSDReadSaveVersion == 0) {
		// The six floats are the minimum and maximum of speed, size and rotation; the integers
		// after them have no invalid bit patterns to check.
		ReadLegacyRecord(f, d, "asteroid data", 6);
		return;
	}
	d.speedMin = GameSSD_ReadSaveFloat(f, "asteroid speed min");
	d.speedMax = GameSSD_ReadSaveFloat(f, "asteroid speed max");
	d.sizeMin = GameSSD_ReadSaveFloat(f, "asteroid size min");
	d.sizeMax = GameSSD_ReadSaveFloat(f, "asteroid size max");
	d.rotateMin = GameSSD_ReadSaveFloat(f, "asteroid rotation min");
	d.rotateMax = GameSSD_ReadSaveFloat(f, "asteroid rotation max");
	d.spawnMin = GameSSD_ReadSaveInt(f, "asteroid spawn min");
	d.spawnMax = GameSSD_ReadSaveInt(f, "asteroid spawn max");
	d.asteroidHealth = GameSSD_ReadSaveInt(f, "asteroid health");
	d.asteroidPoints = GameSSD_ReadSaveInt(f, "asteroid points");
	d.asteroidDamage = GameSSD_ReadSaveInt(f, "asteroid damage");
}

void ReadAstronautData(kaFile *f, SSDAstronautData &d) {
	if (gameSSDReadSaveVersion == 0) {
		// Four floats here, since astronauts have a range for speed and rotation but none for
		// size.
		ReadLegacyRecord(f, d, "astronaut data", 4);
		return;
	}
	d.speedMin = GameSSD_ReadSaveFloat(f, "astronaut speed min");
	d.speedMax = GameSSD_ReadSaveFloat(f, "astronaut speed max");
	d.rotateMin = GameSSD_ReadSaveFloat(f, "astronaut rotation min");
	d.rotateMax = GameSSD_ReadSaveFloat(f, "astronaut rotation max");
	d.spawnMin = GameSSD_ReadSaveInt(f, "astronaut spawn min");
	d.spawnMax = GameSSD_ReadSaveInt(f, "astronaut spawn max");
	d.health = GameSSD_ReadSaveInt(f, "astronaut health");
	d.points = GameSSD_ReadSaveInt(f, "astronaut points");
	d.penalty = GameSSD_ReadSaveInt(f, "astronaut penalty");
}

void ReadPowerupData(kaFile *f, SSDPowerupData &d) {
	if (gameSSDReadSaveVersion == 0) {
		ReadLegacyRecord(f, d, "powerup data", 4);
		return;
	}
	d.speedMin = GameSSD_ReadSaveFloat(f, "powerup speed min");
	d.speedMax = GameSSD_ReadSaveFloat(f, "powerup speed max");
	d.rotateMin = GameSSD_ReadSaveFloat(f, "powerup rotation min");
	d.rotateMax = GameSSD_ReadSaveFloat(f, "powerup rotation max");
	d.spawnMin = GameSSD_ReadSaveInt(f, "powerup spawn min");
	d.spawnMax = GameSSD_ReadSaveInt(f, "powerup spawn max");
}

void ReadWeaponData(kaFile *f, SSDWeaponData &d) {
	if (gameSSDReadSaveVersion == 0) {
		ReadLegacyRecord(f, d, "weapon data", 1);
		return;
	}
	d.speed = GameSSD_ReadSaveFloat(f, "weapon speed");
	d.damage = GameSSD_ReadSaveInt(f, "weapon damage");
	d.size = GameSSD_ReadSaveInt(f, "weapon size");
}

int SsdLegacyInt(const unsigned char *block, int offset) {
	int v;
	// Copies the bytes because the block is a plain byte array, which need not be aligned for an
	// int. The value keeps the byte order of the machine.
	std::memcpy(&v, block + offset, 4);
	return v;
}

// Ends the staging however the load ends.
struct stagingScope_t {
	stagingScope_t() {
		// Clears the flags of every pool before switching staging on, so slots listed by an
		// earlier load that failed cannot be referenced by this one.
		stagedPools_t &s = Staged();
		s.asteroids.Begin();
		s.astronauts.Begin();
		s.explosions.Begin();
		s.points.Begin();
		s.projectiles.Begin();
		s.powerups.Begin();
		s.active = true;
	}
	// From here on ReadPool writes to the live pools again. The staged copies keep their old
	// content until the next load clears the flags.
	~stagingScope_t() { Staged().active = false; }
};

// Sends the pair to the pool of its kind. It returns false for an unknown type, but does not check
// the id, so GameSSD_ValidateEntityReference has to run first.
bool StagedReference(int type, int id) {
	stagedPools_t &s = Staged();
	switch (type) {
		case SSD_ENTITY_ASTEROID:
			return s.asteroids.Reference(id);
		case SSD_ENTITY_ASTRONAUT:
			return s.astronauts.Reference(id);
		case SSD_ENTITY_EXPLOSION:
			return s.explosions.Reference(id);
		case SSD_ENTITY_POINTS:
			return s.points.Reference(id);
		case SSD_ENTITY_PROJECTILE:
			return s.projectiles.Reference(id);
		case SSD_ENTITY_POWERUP:
			return s.powerups.Reference(id);
		default:
			return false;
	}
}

} // namespace

// Writes the window as one run of untagged values, which ReadFromSaveGame reads in the same order.
// The marker must come directly after the base class's part, because that is where the reader
// looks for it.
void kaGameSSDWindow::WriteToSaveGame(kaFile *f) {
	kaWindow::WriteToSaveGame(f);

	minigameSaveCodec_t::WriteInt(f, SSD_SAVE_MARKER);
	minigameSaveCodec_t::WriteInt(f, MINIGAME_SAVE_VERSION);
	// The accumulator is not written; the reader starts it again from this time.
	minigameSaveCodec_t::WriteInt(f, ssdTime);
	beginLevel.WriteToSaveGame(f);
	resetGame.WriteToSaveGame(f);
	continueGame.WriteToSaveGame(f);
	refreshGuiData.WriteToSaveGame(f);
	crosshair.WriteToSaveGame(f);
	SsdWriteVec3(f, screenBounds[0], "screenBounds");
	SsdWriteVec3(f, screenBounds[1], "screenBounds");

	// One count stands for four parallel lists, so they must all be as long as levelData: the loop
	// indexes each of them with the same i.
	minigameSaveCodec_t::WriteInt(f, levelData.Num());
	for (int i = 0; i < levelData.Num(); i++) {
		WriteLevel(f, levelData[i]);
		WriteAsteroidData(f, asteroidData[i]);
		WriteAstronautData(f, astronautData[i]);
		WritePowerupData(f, powerupData[i]);
	}
	minigameSaveCodec_t::WriteInt(f, weaponData.Num());
	for (int i = 0; i < weaponData.Num(); i++) {
		WriteWeaponData(f, weaponData[i]);
	}
	minigameSaveCodec_t::WriteInt(f, superBlasterTimeout);

	if (f != nullptr) {
		f->WriteBool(gameStats.gameRunning);
	}
	// The reader takes these in the same order, and a legacy record holds the same fields in one
	// fixed block.
	for (int v : {gameStats.score, gameStats.prebonusScore, gameStats.health, gameStats.currentWeapon,
		     gameStats.currentLevel, gameStats.nextLevel}) {
		minigameSaveCodec_t::WriteInt(f, v);
	}
	// levelStats.target is left out, as it is a pointer; the reader sets it to null.
	for (int v : {levelStats.shotCount, levelStats.hitCount, levelStats.destroyedAsteroids,
		     levelStats.nextAsteroidSpawnTime, levelStats.killedAstronauts, levelStats.savedAstronauts,
		     levelStats.nextAstronautSpawnTime, levelStats.nextPowerupSpawnTime}) {
		minigameSaveCodec_t::WriteInt(f, v);
	}

	// The pool blocks go before the reference list, because the reader accepts a reference only to
	// a slot it has already seen listed.
	SSDAsteroid::WriteAsteroids(f);
	SSDAstronaut::WriteAstronauts(f);
	SSDExplosion::WriteExplosions(f);
	SSDPoints::WritePoints(f);
	SSDProjectile::WriteProjectiles(f);
	SSDPowerup::WritePowerups(f);

	// Pairs of type and id in list order, so the list comes back in the same order.
	minigameSaveCodec_t::WriteInt(f, entities.Num());
	for (int i = 0; i < entities.Num(); i++) {
		minigameSaveCodec_t::WriteInt(f, entities[i]->type);
		minigameSaveCodec_t::WriteInt(f, entities[i]->id);
	}
}

// Fills the window's own fields as they are read, while the loaded entities are held back until
// the whole record has passed. A load that stops early can therefore leave the settings and
// statistics changed.
void kaGameSSDWindow::ReadFromSaveGame(kaFile *f) {
	kaWindow::ReadFromSaveGame(f);

	// Remembered so that the marker can be tried and then given back.
	const int start = SsdOffsetOf(f);
	const int marker = GameSSD_ReadEndianSaveInt(f, "format marker");
	int version = 0;
	if (marker == SSD_SAVE_MARKER) {
		version = GameSSD_ReadEndianSaveInt(f, "format version");
		if (version != MINIGAME_SAVE_VERSION) {
			ssdCodec.UnsupportedVersion(version);
		}
	} else {
		// A legacy record has no marker: the integer just read was already its first field,
		// ssdTime, so the file goes back to read it again as such.
		f->Seek(start, FS_SEEK_SET);
	}
	// Has to be set before the next read, since the integer, float and struct readers all choose
	// their format by it.
	gameSSDReadSaveVersion = version;

	ssdTime = GameSSD_ReadSaveInt(f, "SSD time");
	ssdTimeAccumulator = ssdTime;
	beginLevel.ReadFromSaveGame(f);
	resetGame.ReadFromSaveGame(f);
	continueGame.ReadFromSaveGame(f);
	refreshGuiData.ReadFromSaveGame(f);
	crosshair.ReadFromSaveGame(f);
	kaVec3 mins, maxs;
	Velmor_ReadSaveGameField(f, mins, SSD_READER, "screen bounds");
	Velmor_ReadSaveGameField(f, maxs, SSD_READER, "screen bounds");
	screenBounds = kaBounds(mins, maxs);

	levelData.Clear();
	asteroidData.Clear();
	astronautData.Clear();
	powerupData.Clear();
	// Kept equal to the length of the lists throughout. If the third level cannot be read, the
	// count stays 2 and all four lists hold two entries.
	levelCount = 0;
	const int levels = GameSSD_ReadSaveCount(f, "level count", MAX_LEVELS);
	for (int i = 0; i < levels; i++) {
		// Read into cleared locals and appended only when all four parts are complete, so the
		// parallel lists never differ in length.
		SSDLevelData level{};
		SSDAsteroidData asteroid{};
		SSDAstronautData astronaut{};
		SSDPowerupData powerup{};
		ReadLevel(f, level);
		ReadAsteroidData(f, asteroid);
		ReadAstronautData(f, astronaut);
		ReadPowerupData(f, powerup);
		levelData.Append(level);
		asteroidData.Append(asteroid);
		astronautData.Append(astronaut);
		powerupData.Append(powerup);
		levelCount = levelData.Num();
	}

	weaponData.Clear();
	// Raised with each weapon for the same reason as levelCount; currentWeapon is checked against
	// it further down.
	weaponCount = 0;
	const int weapons = GameSSD_ReadSaveCount(f, "weapon count", MAX_WEAPONS);
	for (int i = 0; i < weapons; i++) {
		SSDWeaponData weapon{};
		ReadWeaponData(f, weapon);
		weaponData.Append(weapon);
		weaponCount = weaponData.Num();
	}

	superBlasterTimeout = GameSSD_ReadSaveInt(f, "super blaster timeout");

	// The marked format stores each statistic as its own field. The legacy one holds them in a
	// single 72 byte block.
	if (version > 0) {
		const int offset = SsdOffsetOf(f);
		bool running = false;
		const int read = f->ReadBool(running);
		// The flag takes one byte, so any other result means that the record ended here.
		if (read != 1) {
			common->Error("%s: truncated %s at offset %d (read %d of %d)", SSD_READER, "game running", offset,
				read > 0 ? read : 0, 1);
		}
		gameStats.gameRunning = running;
		gameStats.score = GameSSD_ReadSaveInt(f, "score");
		gameStats.prebonusScore = GameSSD_ReadSaveInt(f, "pre-bonus score");
		gameStats.health = GameSSD_ReadSaveInt(f, "health");
		gameStats.currentWeapon = GameSSD_ReadSaveInt(f, "current weapon");
		gameStats.currentLevel = GameSSD_ReadSaveInt(f, "current level");
		gameStats.nextLevel = GameSSD_ReadSaveInt(f, "next level");
		levelStats.shotCount = GameSSD_ReadSaveInt(f, "shot count");
		levelStats.hitCount = GameSSD_ReadSaveInt(f, "hit count");
		levelStats.destroyedAsteroids = GameSSD_ReadSaveInt(f, "destroyed asteroid count");
		levelStats.nextAsteroidSpawnTime = GameSSD_ReadSaveInt(f, "next asteroid spawn time");
		levelStats.killedAstronauts = GameSSD_ReadSaveInt(f, "killed astronaut count");
		levelStats.savedAstronauts = GameSSD_ReadSaveInt(f, "saved astronaut count");
		levelStats.nextAstronautSpawnTime = GameSSD_ReadSaveInt(f, "next astronaut spawn time");
		levelStats.nextPowerupSpawnTime = GameSSD_ReadSaveInt(f, "next powerup spawn time");
	} else {
		// Bytes 0 to 27 hold the game statistics and 32 to 63 those of the level. Bytes 1 to 3, 28
		// to 31 and 64 to 71 are read but not used, so that the file stands at the asteroid count
		// afterwards.
		unsigned char block[72];
		GameSSD_ReadLegacySaveBlock(f, block, 72, "game stats");
		gameStats.gameRunning = block[0] != 0;
		gameStats.score = SsdLegacyInt(block, 4);
		gameStats.prebonusScore = SsdLegacyInt(block, 8);
		gameStats.health = SsdLegacyInt(block, 12);
		gameStats.currentWeapon = SsdLegacyInt(block, 16);
		gameStats.currentLevel = SsdLegacyInt(block, 20);
		gameStats.nextLevel = SsdLegacyInt(block, 24);
		levelStats.shotCount = SsdLegacyInt(block, 32);
		levelStats.hitCount = SsdLegacyInt(block, 36);
		levelStats.destroyedAsteroids = SsdLegacyInt(block, 40);
		levelStats.nextAsteroidSpawnTime = SsdLegacyInt(block, 44);
		levelStats.killedAstronauts = SsdLegacyInt(block, 48);
		levelStats.savedAstronauts = SsdLegacyInt(block, 52);
		levelStats.nextAstronautSpawnTime = SsdLegacyInt(block, 56);
		levelStats.nextPowerupSpawnTime = SsdLegacyInt(block, 60);
	}
	// The record holds no target, so a pointer from before the load must not stay behind.
	levelStats.target = nullptr;

	// A window the script never configured holds level and weapon 0 of empty lists: its own record
	// must read back, and play never indexes an empty list.
	if (gameStats.currentLevel < 0 || (gameStats.currentLevel >= levelCount && !(levelCount == 0 && gameStats.currentLevel == 0))) {
		common->Error("%s: invalid %s %d (count %d)", SSD_READER, "current level", gameStats.currentLevel, levelCount);
	}
	// One looser than the current level: nextLevel may equal levelCount, so after the last of
	// three levels a value of 3 is still valid.
	if (gameStats.nextLevel < 0 || gameStats.nextLevel > levelCount) {
		common->Error("%s: invalid %s %d (count %d)", SSD_READER, "next level", gameStats.nextLevel, levelCount);
	}
	if (gameStats.currentWeapon < 0 ||
		(gameStats.currentWeapon >= weaponCount && !(weaponCount == 0 && gameStats.currentWeapon == 0))) {
		common->Error("%s: invalid %s %d (count %d)", SSD_READER, "current weapon", gameStats.currentWeapon, weaponCount);
	}

	// Comes after the checks on levels and weapons, and has to stay ahead of the commits below, so
	// that it cannot act on the entities just loaded.
	ResetEntities();

	// From this line to the end of the function the pool readers fill the staged copies and leave
	// the shared pools alone.
	stagingScope_t staging;
	SSDAsteroid::ReadAsteroids(f, this);
	SSDAstronaut::ReadAstronauts(f, this);
	SSDExplosion::ReadExplosions(f, this);
	SSDPoints::ReadPoints(f, this);
	SSDProjectile::ReadProjectiles(f, this);
	SSDPowerup::ReadPowerups(f, this);

	const int count = GameSSD_ReadSaveCount(f, "entity reference count", MAX_ENTITIES);
	// Built aside, so the window's own list is not given any entry until every reference has been
	// accepted.
	kaList<SSDEntity *> list;
	list.SetGrowthStep(16);
	for (int i = 0; i < count; i++) {
		const int type = GameSSD_ReadSaveInt(f, "entity reference type");
		const int id = GameSSD_ReadSaveInt(f, "entity reference id");
		// The range check must come before StagedReference, which uses the id as an index.
		GameSSD_ValidateEntityReference("entity reference", type, id);
		// A slot listed twice would be updated twice a frame and freed twice.
		if (!StagedReference(type, id)) {
			common->Error("%s: invalid entity reference type %d id %d", SSD_READER, type, id);
		}
		// The address is that of the slot in the shared pool, not of the staged copy. Its content
		// arrives with the commit below.
		list.Append(GetSpecificEntity(type, id));
	}

	// All reading and checking lies above this line, so a bad record cannot stop the load between
	// two commits and leave the pools half filled.
	stagedPools_t &s = Staged();
	s.asteroids.Commit(SSDAsteroid::asteroidPool);
	s.astronauts.Commit(SSDAstronaut::astronautPool);
	s.explosions.Commit(SSDExplosion::explosionPool);
	s.points.Commit(SSDPoints::pointsPool);
	s.projectiles.Commit(SSDProjectile::projectilePool);
	s.powerups.Commit(SSDPowerup::powerupPool);
	// Assigned last, when every slot the list points to holds its loaded entity.
	entities = list;
}
