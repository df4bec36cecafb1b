// The save records of the turret and brick-breaker windows: a marker and format version after the
// window variables, then every field in a fixed order. Records without the marker are the older
// layout (version 0), integers in host order.

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "ui/widgets/minigames/GameBearShootWindow.h"
#include "ui/widgets/minigames/GameBustOutWindow.h"
#include "ui/widgets/minigames/MinigameSaveCodec.h"

namespace {

// Each codec holds nothing but the two names its errors report, so a field must go through the
// codec of its own window. Used on the wrong one, the bytes would be the same but the message
// would blame the other game.
const minigameSaveCodec_t BEAR = {"kaGameBearShootWindow::WriteToSaveGame", "kaGameBearShootWindow::ReadFromSaveGame"};
const minigameSaveCodec_t BUST = {"kaGameBustOutWindow::WriteToSaveGame", "kaGameBustOutWindow::ReadFromSaveGame"};

// The first character becomes the lowest byte, so 'V', 'L', 'B', 'S' gives 0x53424C56 and the
// marker below gives 0x4F424C56. The two differ in the last byte alone, which is enough for
// ReadVersion to tell the records of the two games apart.
const int BEAR_MARKER = MinigameMarker('V', 'L', 'B', 'S');
const int BUST_MARKER = MinigameMarker('V', 'L', 'B', 'O');
// Both limits are inclusive, as CheckRange accepts 0 to the limit: 64 entities load and 65 are
// refused. The comparison is unsigned, so a count of -1 turns into 4294967295 and fails the same
// test.
const int BEAR_MAX_ENTITIES = 64;
const int BUST_MAX_ENTITIES = 512;

// The marker and version; a record without the marker is the legacy layout, read from where the
// marker would have been.
int ReadVersion(kaFile *f, const minigameSaveCodec_t &codec, int marker) {
	// The offset has to be taken before the marker is read, because that read moves the file on by
	// four bytes.
	const int offset = f != nullptr ? f->Tell() : -1;
	const int found = codec.ReadEndianInt(f, "format marker");
	if (found != marker) {
		// In a legacy record these four bytes are already the time slice, the first field after
		// the window variables. Without the step back it would be lost and each later field would
		// be read four bytes too far on.
		f->Seek(offset, FS_SEEK_SET);
		return 0;
	}
	const int version = codec.ReadEndianInt(f, "format version");
	// The match is exact, so a marked record with version 0 or 2 is refused too. Version 0 means
	// the legacy layout just when the marker is absent; it is not a number a marked record may
	// carry.
	if (version != MINIGAME_SAVE_VERSION) {
		codec.UnsupportedVersion(version);
	}
	return version;
}

// Marker first, then version, eight bytes in all, in the order ReadVersion takes them. New records
// go out in the marked layout; the legacy one is only read.
void WriteMarker(kaFile *f, int marker) {
	minigameSaveCodec_t::WriteInt(f, marker);
	minigameSaveCodec_t::WriteInt(f, MINIGAME_SAVE_VERSION);
}

} // namespace

int GameBearShoot_ReadEndianSaveInt(kaFile *savefile, const char *what) { return BEAR.ReadEndianInt(savefile, what); }

// The version picks the byte order: 1 reads little-endian and 0 reads host order. Pass on what
// ReadVersion returned for this record, since a fixed number would misread the integers of the
// other layout.
int GameBearShoot_ReadSaveInt(kaFile *savefile, const char *what, int version) {
	return BEAR.ReadSaveInt(savefile, what, version);
}

int GameBustOut_ReadEndianSaveInt(kaFile *savefile, const char *what) { return BUST.ReadEndianInt(savefile, what); }

int GameBustOut_ReadSaveInt(kaFile *savefile, const char *what, int version) {
	return BUST.ReadSaveInt(savefile, what, version);
}

/*
==============================================================
	Turret-shooting records
==============================================================
*/

void BSEntity::WriteToSaveGame(kaFile *savefile) {
	// No field carries a tag, so this order is the format. A field added, dropped or moved here
	// needs the same change in ReadFromSaveGame and a new format version, or whatever follows it
	// is read from the wrong bytes.
	if (game != nullptr) {
		game->WriteSaveGameString(materialName.c_str(), savefile);
	}
	BEAR.WriteFloat(savefile, width, "width");
	BEAR.WriteFloat(savefile, height, "height");
	BEAR.WriteFlag(savefile, visible, "visible");
	BEAR.WriteVec4(savefile, entColor, "entColor");
	BEAR.WriteVec2(savefile, position, "position");
	BEAR.WriteFloat(savefile, rotation, "rotation");
	BEAR.WriteFloat(savefile, rotationSpeed, "rotationSpeed");
	BEAR.WriteVec2(savefile, velocity, "velocity");
	BEAR.WriteFlag(savefile, fadeIn, "fadeIn");
	BEAR.WriteFlag(savefile, fadeOut, "fadeOut");
}

// The version is unused because an entity of this game stores a string, floats and flags but no
// integer, and the integer byte order is what differs between the layouts.
void BSEntity::ReadFromSaveGame(kaFile *savefile, kaGameBearShootWindow *owner, int) {
	game = owner;
	kaStr name;
	owner->ReadSaveGameString(name, savefile);
	// The file holds the material's name and not the pointer, which would mean nothing in another
	// run. Setting it by name looks the material up again.
	SetMaterial(name.c_str());
	width = BEAR.ReadFloat(savefile, "entity width");
	height = BEAR.ReadFloat(savefile, "entity height");
	visible = BEAR.ReadFlag(savefile, "entity visible flag");
	BEAR.ReadVec4(savefile, entColor, "entity color");
	BEAR.ReadVec2(savefile, position, "entity position");
	rotation = BEAR.ReadFloat(savefile, "entity rotation");
	rotationSpeed = BEAR.ReadFloat(savefile, "entity rotation speed");
	BEAR.ReadVec2(savefile, velocity, "entity velocity");
	fadeIn = BEAR.ReadFlag(savefile, "entity fade-in flag");
	fadeOut = BEAR.ReadFlag(savefile, "entity fade-out flag");
}

void kaGameBearShootWindow::WriteToSaveGame(kaFile *savefile) {
	kaWindow::WriteToSaveGame(savefile);
	gamerunning.WriteToSaveGame(savefile);
	onFire.WriteToSaveGame(savefile);
	onContinue.WriteToSaveGame(savefile);
	onNewGame.WriteToSaveGame(savefile);
	// The marker comes after the base window and the four window variables because the legacy
	// layout starts with those same parts. A reader can therefore load them before it knows which
	// layout it has.
	WriteMarker(savefile, BEAR_MARKER);
	BEAR.WriteFloat(savefile, timeSlice, "timeSlice");
	BEAR.WriteFloat(savefile, timeRemaining, "timeRemaining");
	BEAR.WriteFlag(savefile, gameOver, "gameOver");
	minigameSaveCodec_t::WriteInt(savefile, currentLevel);
	minigameSaveCodec_t::WriteInt(savefile, goalsHit);
	BEAR.WriteFlag(savefile, updateScore, "updateScore");
	BEAR.WriteFlag(savefile, bearHitTarget, "bearHitTarget");
	BEAR.WriteFloat(savefile, bearScale, "bearScale");
	BEAR.WriteFlag(savefile, bearIsShrinking, "bearIsShrinking");
	minigameSaveCodec_t::WriteInt(savefile, bearShrinkStartTime);
	BEAR.WriteFloat(savefile, turretAngle, "turretAngle");
	BEAR.WriteFloat(savefile, turretForce, "turretForce");
	BEAR.WriteFloat(savefile, windForce, "windForce");
	minigameSaveCodec_t::WriteInt(savefile, windUpdateTime);
	// The count goes ahead of the entities, and the entities ahead of the role indexes, so that on
	// load each index can be checked against a list that is already complete.
	minigameSaveCodec_t::WriteInt(savefile, entities.Num());
	for (int i = 0; i < entities.Num(); i++) {
		entities[i]->WriteToSaveGame(savefile);
	}
	// The roles are pointers into the entity list and are saved as positions in it. Their order
	// here must match the labels and the assignments at the end of ReadFromSaveGame.
	for (const BSEntity *role : {turret, bear, helicopter, goal, wind, gunblast}) {
		minigameSaveCodec_t::WriteInt(savefile, EntityIndex(role));
	}
}

void kaGameBearShootWindow::ReadFromSaveGame(kaFile *savefile) {
	kaWindow::ReadFromSaveGame(savefile);
	// The roles go with the entities at once, and a load that stops part-way leaves an idle game
	// that reaches nothing it discarded.
	restoreIncomplete = true;
	DestroyEntities();
	gamerunning.ReadFromSaveGame(savefile);
	onFire.ReadFromSaveGame(savefile);
	onContinue.ReadFromSaveGame(savefile);
	onNewGame.ReadFromSaveGame(savefile);
	const int version = ReadVersion(savefile, BEAR, BEAR_MARKER);
	timeSlice = BEAR.ReadFloat(savefile, "time slice");
	timeRemaining = BEAR.ReadFloat(savefile, "time remaining");
	// Cleared first because a refused read does not reach the assignment: the flag is then false
	// instead of keeping its value from the game before the load. The other flags of this record
	// are treated the same way.
	gameOver = false;
	gameOver = BEAR.ReadFlag(savefile, "game-over flag");
	currentLevel = GameBearShoot_ReadSaveInt(savefile, "current level", version);
	goalsHit = GameBearShoot_ReadSaveInt(savefile, "goals hit", version);
	updateScore = false;
	updateScore = BEAR.ReadFlag(savefile, "update-score flag");
	bearHitTarget = false;
	bearHitTarget = BEAR.ReadFlag(savefile, "bear-hit-target flag");
	bearScale = BEAR.ReadFloat(savefile, "bear scale");
	bearIsShrinking = false;
	bearIsShrinking = BEAR.ReadFlag(savefile, "bear shrinking flag");
	bearShrinkStartTime = GameBearShoot_ReadSaveInt(savefile, "bear shrink start time", version);
	turretAngle = BEAR.ReadFloat(savefile, "turret angle");
	turretForce = BEAR.ReadFloat(savefile, "turret force");
	windForce = BEAR.ReadFloat(savefile, "wind force");
	windUpdateTime = GameBearShoot_ReadSaveInt(savefile, "wind update time", version);
	const int count = GameBearShoot_ReadSaveInt(savefile, "entity count", version);
	// Checked before the loop, so a damaged count cannot drive thousands of allocations.
	BEAR.CheckRange(count, BEAR_MAX_ENTITIES, "entity count");
	for (int i = 0; i < count; i++) {
		// Owned before it is read, so a failed read leaks nothing.
		BSEntity *ent = new BSEntity(this);
		entities.Append(ent);
		ent->ReadFromSaveGame(savefile, this, version);
	}
	const char *labels[6] = {"turret entity index", "bear entity index", "helicopter entity index",
	                         "goal entity index", "wind entity index", "gunblast entity index"};
	int indexes[6];
	// All six indexes are read and checked before a single role is assigned, so a bad one cannot
	// leave some roles set and others not. With no entities in the record every index is refused,
	// as the range 0 to count - 1 is then empty.
	for (int i = 0; i < 6; i++) {
		indexes[i] = GameBearShoot_ReadSaveInt(savefile, labels[i], version);
		BEAR.CheckReference(indexes[i], entities.Num(), labels[i]);
	}
	turret = entities[indexes[0]];
	bear = entities[indexes[1]];
	helicopter = entities[indexes[2]];
	goal = entities[indexes[3]];
	wind = entities[indexes[4]];
	gunblast = entities[indexes[5]];
	// Cleared as the very last step. An error anywhere above skips this line and leaves the window
	// marked as incomplete.
	restoreIncomplete = false;
}

/*
==============================================================
	Brick-breaker records
==============================================================
*/

void BOEntity::WriteToSaveGame(kaFile *savefile) {
	// Here the visible flag stands before the material name, unlike in the turret game's entity,
	// so the two records cannot share a reader.
	BUST.WriteFlag(savefile, visible, "visible");
	if (game != nullptr) {
		game->WriteSaveGameString(materialName.c_str(), savefile);
	}
	BUST.WriteFloat(savefile, width, "width");
	BUST.WriteFloat(savefile, height, "height");
	BUST.WriteVec4(savefile, color, "color");
	BUST.WriteVec2(savefile, position, "position");
	BUST.WriteVec2(savefile, velocity, "velocity");
	minigameSaveCodec_t::WriteInt(savefile, powerup);
	BUST.WriteFlag(savefile, removed, "removed");
	BUST.WriteFlag(savefile, fadeOut, "fadeOut");
}

void BOEntity::ReadFromSaveGame(kaFile *savefile, kaGameBustOutWindow *owner, int version) {
	game = owner;
	visible = false;
	visible = BUST.ReadFlag(savefile, "entity visible flag");
	kaStr name;
	owner->ReadSaveGameString(name, savefile);
	SetMaterial(name.c_str());
	width = BUST.ReadFloat(savefile, "entity width");
	height = BUST.ReadFloat(savefile, "entity height");
	BUST.ReadVec4(savefile, color, "entity color");
	BUST.ReadVec2(savefile, position, "entity position");
	BUST.ReadVec2(savefile, velocity, "entity velocity");
	const int kind = GameBustOut_ReadSaveInt(savefile, "entity powerup", version);
	// The kind is held in a local until it passes, so a refused value does not reach the member.
	// POWERUP_MULTIBALL is itself accepted; a kind with a higher value needs this limit raised,
	// here and in BOBrick.
	BUST.CheckRange(kind, POWERUP_MULTIBALL, "entity powerup");
	powerup = kind;
	removed = false;
	removed = BUST.ReadFlag(savefile, "entity removed flag");
	fadeOut = false;
	fadeOut = BUST.ReadFlag(savefile, "entity fade-out flag");
}

void BOBrick::WriteToSaveGame(kaFile *savefile) {
	BUST.WriteFloat(savefile, x, "x");
	BUST.WriteFloat(savefile, y, "y");
	BUST.WriteFloat(savefile, width, "width");
	BUST.WriteFloat(savefile, height, "height");
	minigameSaveCodec_t::WriteInt(savefile, powerup);
	BUST.WriteFlag(savefile, isBroken, "isBroken");
	// A brick refers to its entity by position in the game's list. It writes -1 when it has no
	// entity or the entity has no game.
	minigameSaveCodec_t::WriteInt(savefile, ent != nullptr && ent->game != nullptr ? ent->game->EntityIndex(ent) : -1);
}

void BOBrick::ReadFromSaveGame(kaFile *savefile, kaGameBustOutWindow *game, int version) {
	x = BUST.ReadFloat(savefile, "brick x");
	y = BUST.ReadFloat(savefile, "brick y");
	width = BUST.ReadFloat(savefile, "brick width");
	height = BUST.ReadFloat(savefile, "brick height");
	const int kind = GameBustOut_ReadSaveInt(savefile, "brick powerup", version);
	BUST.CheckRange(kind, POWERUP_MULTIBALL, "brick powerup");
	powerup = kind;
	isBroken = false;
	isBroken = BUST.ReadFlag(savefile, "brick broken flag");
	const int index = GameBustOut_ReadSaveInt(savefile, "brick entity index", version);
	// The game's entity list must be filled before any brick is read. With 3 entities, 0 to 2 pass
	// and -1 or 3 is refused, so the lookup below stays inside the list.
	BUST.CheckReference(index, game->entities.Num(), "brick entity index");
	ent = game->entities[index];
}

void kaGameBustOutWindow::WriteToSaveGame(kaFile *savefile) {
	kaWindow::WriteToSaveGame(savefile);
	gamerunning.WriteToSaveGame(savefile);
	onFire.WriteToSaveGame(savefile);
	onContinue.WriteToSaveGame(savefile);
	onNewGame.WriteToSaveGame(savefile);
	onNewLevel.WriteToSaveGame(savefile);
	WriteMarker(savefile, BUST_MARKER);
	BUST.WriteFloat(savefile, timeSlice, "timeSlice");
	BUST.WriteFlag(savefile, gameOver, "gameOver");
	minigameSaveCodec_t::WriteInt(savefile, numLevels);
	minigameSaveCodec_t::WriteInt(savefile, numBricks);
	minigameSaveCodec_t::WriteInt(savefile, currentLevel);
	BUST.WriteFlag(savefile, updateScore, "updateScore");
	minigameSaveCodec_t::WriteInt(savefile, gameScore);
	minigameSaveCodec_t::WriteInt(savefile, nextBallScore);
	minigameSaveCodec_t::WriteInt(savefile, bigPaddleTime);
	BUST.WriteFloat(savefile, paddleVelocity, "paddleVelocity");
	BUST.WriteFloat(savefile, ballSpeed, "ballSpeed");
	minigameSaveCodec_t::WriteInt(savefile, ballsRemaining);
	minigameSaveCodec_t::WriteInt(savefile, ballsInPlay);
	BUST.WriteFlag(savefile, ballHitCeiling, "ballHitCeiling");
	minigameSaveCodec_t::WriteInt(savefile, entities.Num());
	for (int i = 0; i < entities.Num(); i++) {
		entities[i]->WriteToSaveGame(savefile);
	}
	// Balls and power-ups are also members of the entity list, so these lists store positions.
	// Writing the objects again would load each of them as two separate ones.
	minigameSaveCodec_t::WriteInt(savefile, balls.Num());
	for (int i = 0; i < balls.Num(); i++) {
		minigameSaveCodec_t::WriteInt(savefile, EntityIndex(balls[i]));
	}
	minigameSaveCodec_t::WriteInt(savefile, powerUps.Num());
	for (int i = 0; i < powerUps.Num(); i++) {
		minigameSaveCodec_t::WriteInt(savefile, EntityIndex(powerUps[i]));
	}
	// The record has no field that says whether a paddle follows, so a window without one writes a
	// default brick. Leaving it out would make the reader take the first board row for the paddle.
	if (paddle != nullptr) {
		paddle->WriteToSaveGame(savefile);
	} else {
		BOBrick().WriteToSaveGame(savefile);
	}
	// Each row carries its own brick count, but the number of rows is not stored. It comes from
	// the size of the board, so changing that size changes the format.
	for (kaList<BOBrick *> &row : board) {
		minigameSaveCodec_t::WriteInt(savefile, row.Num());
		for (int i = 0; i < row.Num(); i++) {
			row[i]->WriteToSaveGame(savefile);
		}
	}
}

void kaGameBustOutWindow::ReadFromSaveGame(kaFile *savefile) {
	kaWindow::ReadFromSaveGame(savefile);
	// Everything goes at once, the paddle and the lists with the entities, and a load that stops
	// part-way leaves an idle game that reaches nothing it discarded.
	restoreIncomplete = true;
	DestroyAll();
	gamerunning.ReadFromSaveGame(savefile);
	onFire.ReadFromSaveGame(savefile);
	onContinue.ReadFromSaveGame(savefile);
	onNewGame.ReadFromSaveGame(savefile);
	onNewLevel.ReadFromSaveGame(savefile);
	const int version = ReadVersion(savefile, BUST, BUST_MARKER);
	timeSlice = BUST.ReadFloat(savefile, "time slice");
	gameOver = false;
	gameOver = BUST.ReadFlag(savefile, "game-over flag");
	numLevels = GameBustOut_ReadSaveInt(savefile, "level count", version);
	numBricks = GameBustOut_ReadSaveInt(savefile, "brick count", version);
	currentLevel = GameBustOut_ReadSaveInt(savefile, "current level", version);
	updateScore = false;
	updateScore = BUST.ReadFlag(savefile, "update-score flag");
	gameScore = GameBustOut_ReadSaveInt(savefile, "score", version);
	nextBallScore = GameBustOut_ReadSaveInt(savefile, "next ball score", version);
	bigPaddleTime = GameBustOut_ReadSaveInt(savefile, "big paddle time", version);
	paddleVelocity = BUST.ReadFloat(savefile, "paddle velocity");
	ballSpeed = BUST.ReadFloat(savefile, "ball speed");
	ballsRemaining = GameBustOut_ReadSaveInt(savefile, "balls remaining", version);
	ballsInPlay = GameBustOut_ReadSaveInt(savefile, "balls in play", version);
	ballHitCeiling = false;
	ballHitCeiling = BUST.ReadFlag(savefile, "ball-hit-ceiling flag");

	const int count = GameBustOut_ReadSaveInt(savefile, "entity count", version);
	BUST.CheckRange(count, BUST_MAX_ENTITIES, "entity count");
	for (int i = 0; i < count; i++) {
		// Owned before it is read, so a failed read leaks nothing.
		BOEntity *ent = new BOEntity(this);
		entities.Append(ent);
		ent->ReadFromSaveGame(savefile, this, version);
	}
	const int ballCount = GameBustOut_ReadSaveInt(savefile, "ball count", version);
	BUST.CheckRange(ballCount, BUST_MAX_ENTITIES, "ball count");
	for (int i = 0; i < ballCount; i++) {
		const int index = GameBustOut_ReadSaveInt(savefile, "ball entity index", version);
		BUST.CheckReference(index, entities.Num(), "ball entity index");
		// The list gets the pointer the entity list already holds, so a ball here and its entry
		// there are one object.
		balls.Append(entities[index]);
	}
	const int powerupCount = GameBustOut_ReadSaveInt(savefile, "powerup count", version);
	BUST.CheckRange(powerupCount, BUST_MAX_ENTITIES, "powerup count");
	for (int i = 0; i < powerupCount; i++) {
		const int index = GameBustOut_ReadSaveInt(savefile, "powerup entity index", version);
		BUST.CheckReference(index, entities.Num(), "powerup entity index");
		powerUps.Append(entities[index]);
	}
	BOBrick *readPaddle = new BOBrick();
	// Handed to the window before it is read, like the entities, so an error in the read leaves
	// the brick within the window's reach.
	paddle = readPaddle;
	readPaddle->ReadFromSaveGame(savefile, this, version);
	for (kaList<BOBrick *> &row : board) {
		const int bricks = GameBustOut_ReadSaveInt(savefile, "board row brick count", version);
		// The limit applies to each row by itself and not to the board as a whole.
		BUST.CheckRange(bricks, BUST_MAX_ENTITIES, "board row brick count");
		for (int i = 0; i < bricks; i++) {
			BOBrick *brick = new BOBrick();
			row.Append(brick);
			brick->ReadFromSaveGame(savefile, this, version);
		}
	}
	restoreIncomplete = false;
}
