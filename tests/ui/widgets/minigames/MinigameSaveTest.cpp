// The arcade windows' save records: a game mid-play written and read into a freshly parsed window
// restores every field and plays on frame for frame like the unsaved one; the legacy unmarked
// layout reads the same fields; hostile records (versions, counts, references, kinds, flags,
// non-finite floats, every cut) each stop with one error and leave a window that draws clean.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/widgets/minigames/MinigameFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using minigameFixture::Tga;

std::string F(float f) {
	uint32_t u;
	std::memcpy(&u, &f, 4);
	char text[16];
	std::snprintf(text, sizeof(text), "%08x", u);
	return text;
}

// The material pointer is reduced to present or absent, because two windows need not hold the same
// pointer for the same picture; the name carries its identity.
std::string DumpEntity(const BSEntity *e) {
	return e->materialName.c_str() + std::string(" ") + F(e->width) + F(e->height) + (e->visible ? "v" : "-") +
	       F(e->entColor.x) + F(e->entColor.y) + F(e->entColor.z) + F(e->entColor.w) + F(e->position.x) +
	       F(e->position.y) + F(e->rotation) + F(e->rotationSpeed) + F(e->velocity.x) + F(e->velocity.y) +
	       (e->fadeIn ? "i" : "-") + (e->fadeOut ? "o" : "-") + (e->material != nullptr ? "m" : "-");
}

// Puts the compared state of a turret game into one string, so a single EXPECT_EQ covers it and a
// failure prints both versions. A field added to the game needs a place here, or a restore that
// loses it goes unnoticed.
std::string Dump(const kaGameBearShootWindow *w) {
	std::string out = std::string(w->gamerunning ? "1" : "0") + (w->onFire ? "1" : "0") + (w->onContinue ? "1" : "0") +
	                  (w->onNewGame ? "1" : "0") + " " + F(w->timeSlice) + F(w->timeRemaining) + (w->gameOver ? "g" : "-") +
	                  std::to_string(w->currentLevel) + "/" + std::to_string(w->goalsHit) + (w->updateScore ? "u" : "-") +
	                  (w->bearHitTarget ? "h" : "-") + F(w->bearScale) + (w->bearIsShrinking ? "s" : "-") +
	                  std::to_string(w->bearShrinkStartTime) + F(w->turretAngle) + F(w->turretForce) + F(w->windForce) +
	                  std::to_string(w->windUpdateTime) + "\n";
	for (int i = 0; i < w->entities.Num(); i++) {
		out += DumpEntity(w->entities[i]) + "\n";
	}
	// Roles are pointers into the window's own entity list, so they are compared by index, which
	// means the same in two windows while the addresses differ.
	for (const BSEntity *role : {w->turret, w->bear, w->helicopter, w->goal, w->wind, w->gunblast}) {
		out += std::to_string(w->EntityIndex(role)) + " ";
	}
	return out;
}

std::string DumpEntity(const BOEntity *e) {
	return std::string(e->visible ? "v" : "-") + e->materialName.c_str() + " " + F(e->width) + F(e->height) +
	       F(e->color.x) + F(e->color.y) + F(e->color.z) + F(e->color.w) + F(e->position.x) + F(e->position.y) +
	       F(e->velocity.x) + F(e->velocity.y) + std::to_string(e->powerup) + (e->removed ? "r" : "-") +
	       (e->fadeOut ? "o" : "-") + (e->material != nullptr ? "m" : "-");
}

// The picture is given as an index into the window's entities, so the dump shows a brick tied to
// the wrong entity even when its own numbers match.
std::string DumpBrick(const kaGameBustOutWindow *w, const BOBrick *b) {
	return F(b->x) + F(b->y) + F(b->width) + F(b->height) + std::to_string(b->powerup) + (b->isBroken ? "b" : "-") + "@" +
	       std::to_string(w->EntityIndex(b->ent));
}

// Covers the scalar state, the entities, then the lists that refer to them. Balls and power-ups
// appear in list order, so a restore that reorders either list counts as a difference.
std::string Dump(const kaGameBustOutWindow *w) {
	std::string out = std::string(w->gamerunning ? "1" : "0") + (w->onFire ? "1" : "0") + (w->onContinue ? "1" : "0") +
	                  (w->onNewGame ? "1" : "0") + (w->onNewLevel ? "1" : "0") + " " + F(w->timeSlice) +
	                  (w->gameOver ? "g" : "-") + std::to_string(w->numLevels) + "/" + std::to_string(w->numBricks) + "/" +
	                  std::to_string(w->currentLevel) + (w->updateScore ? "u" : "-") + std::to_string(w->gameScore) + "/" +
	                  std::to_string(w->nextBallScore) + "/" + std::to_string(w->bigPaddleTime) + F(w->paddleVelocity) +
	                  F(w->ballSpeed) + std::to_string(w->ballsRemaining) + "/" + std::to_string(w->ballsInPlay) +
	                  (w->ballHitCeiling ? "c" : "-") + "\n";
	for (int i = 0; i < w->entities.Num(); i++) {
		out += DumpEntity(w->entities[i]) + "\n";
	}
	out += "balls";
	for (int i = 0; i < w->balls.Num(); i++) {
		out += " " + std::to_string(w->EntityIndex(w->balls[i]));
	}
	out += "\npowerups";
	for (int i = 0; i < w->powerUps.Num(); i++) {
		out += " " + std::to_string(w->EntityIndex(w->powerUps[i]));
	}
	out += "\npaddle " + (w->paddle != nullptr ? DumpBrick(w, w->paddle) : std::string("none")) + "\n";
	// Each row ends its own line, so a brick restored into the wrong row changes the text even if
	// the total number of bricks is right.
	for (const kaList<BOBrick *> &row : w->board) {
		for (int i = 0; i < row.Num(); i++) {
			out += DumpBrick(w, row[i]) + " ";
		}
		out += "\n";
	}
	return out;
}

const char *const TURRET = "gameBearShootDef game { rect 0, 0, 640, 480 }";
// The level count matches the two level images that SetUp puts in place; LoadedLevelCount is
// checked against the same number later.
const char *const BRICKS = "gameBustOutDef game { rect 0, 0, 640, 480 numLevels 2 }";

class MinigameSaveTest : public minigameFixture::MinigameFixture {
protected:
	// The level images have to exist before a test parses BRICKS, so they are made here rather
	// than in the tests.
	void SetUp() override {
		MinigameFixture::SetUp();
		// Level 1: a full board with power-up bricks in the first row; level 2: six bricks.
		std::vector<uint8_t> full;
		std::vector<uint8_t> few;
		for (int i = 0; i < 9 * 12; i++) {
			// The images are 9 pixels wide and 12 high. Pixels 0 to 8 form the first row and
			// alternate between alpha 64 and 192; the remaining rows are opaque.
			const uint8_t a = i < 9 ? (i % 2 == 0 ? 64 : 192) : 255;
			full.insert(full.end(), {static_cast<uint8_t>(i * 2), 90, 200, a});
			// Alpha is 255 at pixels 0, 18, 36, 54, 72 and 90, the first column of every second
			// row, which gives the six bricks.
			few.insert(few.end(), {200, static_cast<uint8_t>(i), 30, static_cast<uint8_t>(i % 18 == 0 ? 255 : 0)});
		}
		Put("guis/assets/bustout/level1.tga", Tga(9, 12, full));
		Put("guis/assets/bustout/level2.tga", Tga(9, 12, few));
	}
	static std::string Save(kaUserInterfaceLocal &from) {
		kaFile_Memory file("save");
		from.GetDesktop()->WriteToSaveGame(&file);
		// The length is passed explicitly because the record is binary and a zero byte would
		// otherwise end the string early.
		return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	}
	// The error a restore raised (one at most), or "".
	std::string Restore(kaUserInterfaceLocal &into, const std::string &bytes) {
		kaFile_Memory file("restore", bytes.data(), static_cast<int>(bytes.size()));
		// Earlier errors are dropped so that the count and the text taken below belong to this
		// restore alone.
		Common().errors.clear();
		std::string error;
		try {
			into.GetDesktop()->ReadFromSaveGame(&file);
			// A reader that stops early without raising anything would go unseen, so leftover
			// bytes are reported as an error too.
			if (file.Tell() != file.Length()) {
				error = "stream not read to its end";
			}
		} catch (const kaException &) {
			error = Common().errors.empty() ? "?" : Common().errors.back();
			EXPECT_EQ(Common().errors.size(), 1u);
		}
		return error;
	}
	// A turret game with a goal scored, the bear in flight and the wind blowing.
	kaGameBearShootWindow *TurretMidPlay() {
		LoadGame(TURRET);
		kaGameBearShootWindow *w = Game<kaGameBearShootWindow>();
		// The flags are set on the window directly and the next frame acts on them, so a game can
		// be started without going through GUI script.
		w->onNewGame = true;
		Frame(w, 1000);
		bearTurretAngle.SetFloat(30.0f);
		bearTurretForce.SetFloat(420.0f);
		Frame(w, 1016);
		w->updateScore = true;
		w->onFire = true;
		for (int i = 0; i < 40; i++) {
			Frame(w, 1032 + 16 * i);
		}
		// Guards the tests that use this state: without a visible bear the record would not hold a
		// game in mid-flight.
		EXPECT_TRUE(w->bear->visible);
		return w;
	}
	// A brick game with a ball in flight, two falling power-ups and a partly broken board.
	kaGameBustOutWindow *BricksMidPlay(bool fewBricks = false) {
		LoadGame(BRICKS);
		kaGameBustOutWindow *w = Game<kaGameBustOutWindow>();
		w->onNewGame = true;
		Frame(w, 1000);
		// Level 2 has six bricks, which keeps the record short for a test that repeats a parse, a
		// restore and 60 frames for each cut.
		if (fewBricks) {
			w->onNewLevel = true;
			Frame(w, 1016);
		}
		events.SetCursor(320.0f, 240.0f);
		const sysEvent_s down = Key(K_MOUSE1, true);
		w->HandleEvent(&down, nullptr);
		// Uses bricks 0 and 2 of the first row for power-ups and breaks 1 and 3, so that row needs
		// at least four bricks. The sparse level skips the loop.
		for (int r = 0; r < 2 && !fewBricks; r++) {
			BOBrick *b = w->board[0][r * 2];
			w->CreatePowerup(b);
			w->board[0][r * 2 + 1]->isBroken = true;
		}
		for (int i = 0; i < 30; i++) {
			Frame(w, 1032 + 16 * i);
		}
		EXPECT_EQ(w->ballsInPlay, 1);
		return w;
	}
};

TEST_F(MinigameSaveTest, TurretGameRoundTripsAndPlaysOnTheSame) {
	kaGameBearShootWindow *w = TurretMidPlay();
	const std::string bytes = Save(events);
	ASSERT_NE(bytes.find("VLBS"), std::string::npos);
	// The copy goes into gui while the original stays alive in events, so both games can be
	// advanced side by side.
	LoadGameInto(gui, TURRET);
	kaGameBearShootWindow *r = GameOf<kaGameBearShootWindow>(gui);
	ASSERT_EQ(Restore(gui, bytes), "");
	EXPECT_EQ(Dump(r), Dump(w));
	// The role has to point into the restored window's own list, not merely have an equal-looking
	// entity.
	EXPECT_EQ(r->bear, r->entities[w->EntityIndex(w->bear)]);
	for (int i = 0; i < 120; i++) {
		const int t = 1700 + 16 * i;
		Frame(w, t);
		Frame(r, t);
		// Both windows get the same times, so state that was not restored shows up at the first
		// frame where it matters. ASSERT stops there, since later frames would only repeat the
		// difference.
		ASSERT_EQ(Dump(r), Dump(w)) << "frame " << i;
		EXPECT_EQ(gui.GetStateString("time_remaining"), std::string(events.GetStateString("time_remaining")));
	}
	// The older layout: no marker, no version, host-order integers.
	const size_t marker = bytes.find("VLBS");
	const std::string legacy = bytes.substr(0, marker) + bytes.substr(marker + 8);
	LoadGameInto(gui, TURRET);
	r = GameOf<kaGameBearShootWindow>(gui);
	// The original has played 120 frames since the first save, so a new record is needed before
	// its dump can be compared. Erasing 8 bytes removes the marker and the version.
	std::string now = Save(events);
	ASSERT_EQ(Restore(gui, now.erase(now.find("VLBS"), 8)), "");
	EXPECT_EQ(Dump(r), Dump(w)) << "the legacy layout reads the same fields";
	LoadGameInto(gui, TURRET);
	// This record dates from before the 120 frames, so its dump can't be compared with w any more;
	// reading it without an error is the whole check.
	EXPECT_EQ(Restore(gui, legacy), "");
}

TEST_F(MinigameSaveTest, BrickGameRoundTripsAndPlaysOnTheSame) {
	kaGameBustOutWindow *w = BricksMidPlay();
	// Without a falling power-up the record would have an empty power-up list and the round trip
	// would not test those references.
	ASSERT_GE(w->powerUps.Num(), 1);
	const std::string bytes = Save(events);
	ASSERT_NE(bytes.find("VLBO"), std::string::npos);
	LoadGameInto(gui, BRICKS);
	kaGameBustOutWindow *r = GameOf<kaGameBustOutWindow>(gui);
	ASSERT_EQ(Restore(gui, bytes), "");
	EXPECT_EQ(Dump(r), Dump(w));
	// The two interfaces have separate cursors; this gives the copy the position BricksMidPlay
	// gave the original, so both games see the same input.
	gui.SetCursor(320.0f, 240.0f);
	for (int i = 0; i < 120; i++) {
		const int t = 1600 + 16 * i;
		Frame(w, t);
		Frame(r, t);
		ASSERT_EQ(Dump(r), Dump(w)) << "frame " << i;
		for (const char *key : {"player_score", "balls_remaining", "current_level", "next_ball_score"}) {
			EXPECT_EQ(std::string(gui.GetStateString(key)), events.GetStateString(key)) << key;
		}
	}
	const std::string now = Save(events);
	const size_t marker = now.find("VLBO");
	LoadGameInto(gui, BRICKS);
	r = GameOf<kaGameBustOutWindow>(gui);
	ASSERT_EQ(Restore(gui, now.substr(0, marker) + now.substr(marker + 8)), "");
	EXPECT_EQ(Dump(r), Dump(w)) << "the legacy layout reads the same fields";
	EXPECT_EQ(r->LoadedLevelCount(), 2) << "the level data of the parse stays";
}

// A little-endian integer put into a record at an offset.
std::string WithInt(std::string bytes, size_t at, int value) {
	// Overwrites four bytes in place, so later offsets stay valid. 513 becomes 01 02 00 00, and -1
	// becomes four FF bytes through the unsigned cast.
	for (int i = 0; i < 4; i++) {
		bytes[at + i] = static_cast<char>((static_cast<unsigned int>(value) >> (8 * i)) & 0xFF);
	}
	return bytes;
}

int IntAt(const std::string &bytes, size_t at) {
	unsigned int v = 0;
	for (int i = 0; i < 4; i++) {
		// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended and spilling
		// ones into the higher bytes.
		v |= static_cast<unsigned int>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
	}
	return static_cast<int>(v);
}

// The offset past the brick record's entities, walking their name lengths.
size_t PastBrickEntities(const std::string &bytes, size_t marker) {
	// Marker and version take 8 bytes and the scalar fields 47, so the entity count starts at 55.
	// A change to those fields moves this offset and the ones the tests patch.
	size_t at = marker + 55;
	const int count = IntAt(bytes, at);
	at += 4;
	for (int i = 0; i < count; i++) {
		at += 1;
		at += 4 + static_cast<size_t>(IntAt(bytes, at));
		// After the one-byte visible flag and the length-prefixed name come size 8, color 16,
		// position 8, velocity 8, power-up kind 4 and two flags, 46 bytes in all. An entity with a
		// 10-character name thus takes 61.
		at += 46;
	}
	return at;
}

TEST_F(MinigameSaveTest, HostileRecordsStopWithTheirMessage) {
	const std::string turretReader = "kaGameBearShootWindow::ReadFromSaveGame: ";
	const std::string brickReader = "kaGameBustOutWindow::ReadFromSaveGame: ";
	TurretMidPlay();
	// Saved before BricksMidPlay, which loads another desktop into events.
	const std::string turret = Save(events);
	const size_t tm = turret.find("VLBS");
	const int entities = IntAt(turret, tm + 52);
	// The bear row below spells out index 7 and count 7, so its message depends on this number.
	ASSERT_EQ(entities, 7);
	BricksMidPlay();
	const std::string bricks = Save(events);
	const size_t bm = bricks.find("VLBO");
	const size_t balls = PastBrickEntities(bricks, bm);
	const int brickEntities = IntAt(bricks, bm + 55);
	// The ball row patches the integer right after the count, which is a ball index only if the
	// list isn't empty.
	ASSERT_EQ(IntAt(bricks, balls), 1);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	int nanBits;
	// WithInt takes an integer, so the NaN's bits are carried over unchanged rather than
	// converted.
	std::memcpy(&nanBits, &nan, 4);
	std::string flag = turret;
	flag[tm + 16] = 2;
	std::string entityFlag = turret;
	// The first entity's visible flag: after its name and size.
	entityFlag[tm + 56 + 4 + IntAt(turret, tm + 56) + 8] = 2;
	std::string powerup = bricks;
	// Skips the visible flag, the name length and the name, then the 40 bytes of size, color,
	// position and velocity before the kind.
	powerup[bm + 59 + 1 + 4 + IntAt(bricks, bm + 60) + 40] = 3;
	struct row_t {
		const char *what;
		bool turretGame;
		std::string bytes;
		std::string message;
	} rows[] = {
		{"turret version 2", true, WithInt(turret, tm + 4, 2), turretReader + "unsupported format version 2"},
		{"brick version 2", false, WithInt(bricks, bm + 4, 2), brickReader + "unsupported format version 2"},
		{"65 turret entities", true, WithInt(turret, tm + 52, 65), turretReader + "invalid entity count 65"},
		{"negative turret entities", true, WithInt(turret, tm + 52, -1), turretReader + "invalid entity count -1"},
		{"513 brick entities", false, WithInt(bricks, bm + 55, 513), brickReader + "invalid entity count 513"},
		{"bear reference = count", true, WithInt(turret, turret.size() - 20, entities),
		 turretReader + "invalid bear entity index 7 (entity count 7)"},
		{"ball reference = count", false, WithInt(bricks, balls + 4, brickEntities),
		 brickReader + "invalid ball entity index " + std::to_string(brickEntities) + " (entity count " +
		     std::to_string(brickEntities) + ")"},
		{"power-up kind 3", false, powerup, brickReader + "invalid entity powerup 3"},
		{"game-over flag 2", true, flag,
		 turretReader + "invalid game-over flag at offset " + std::to_string(tm + 16) + " (read 1 bytes, value 2)"},
		{"entity flag 2", true, entityFlag, turretReader + "invalid entity visible flag at offset " +
		                                         std::to_string(tm + 56 + 4 + IntAt(turret, tm + 56) + 8) +
		                                         " (read 1 bytes, value 2)"},
		{"NaN time slice", true, WithInt(turret, tm + 8, nanBits),
		 turretReader + "non-finite time slice at offset " + std::to_string(tm + 8)},
		{"NaN ball speed", false, WithInt(bricks, bm + 42, nanBits),
		 brickReader + "non-finite ball speed at offset " + std::to_string(bm + 42)},
	};
	for (const row_t &r : rows) {
		// A fresh parse for each row keeps what one bad record left behind from affecting the
		// next.
		LoadGameInto(gui, r.turretGame ? TURRET : BRICKS);
		EXPECT_EQ(Restore(gui, r.bytes), r.message) << r.what;
		kaWindow *w = GameOf<kaWindow>(gui);
		for (int i = 0; i < 60; i++) {
			// There is nothing to compare here: the frames have to run through without an
			// exception or a crash on a half-read game.
			Frame(w, 5000 + 16 * i);
		}
	}
}

// References a game never writes: a removed power-up listed twice, and a removed entity that is both a ball and a brick's picture. The record reads, and the purge leaves
// nothing behind that still names what it destroyed.
TEST_F(MinigameSaveTest, RepeatedAndPurgedReferencesAreDroppedWithTheirEntity) {
	kaGameBustOutWindow *w = BricksMidPlay();
	ASSERT_GE(w->powerUps.Num(), 1);
	const std::string bytes = Save(events);
	const size_t bm = bytes.find("VLBO");
	const size_t balls = PastBrickEntities(bytes, bm);
	const int ballCount = IntAt(bytes, balls);
	// The power-up list follows the ball count and its 4-byte indices, so with one ball it starts
	// 8 bytes after balls.
	const size_t powerups = balls + 4 + 4 * static_cast<size_t>(ballCount);
	const int count = IntAt(bytes, powerups);
	const int first = IntAt(bytes, powerups + 4);
	std::string twice = WithInt(bytes, powerups, count + 1);
	// Raises the count and repeats the first index, so a list of 1 entry, index 5, becomes 2
	// entries, 5 and 5. The count is patched before the insertion shifts the bytes behind it.
	twice.insert(powerups + 4, bytes.substr(powerups + 4, 4));
	LoadGameInto(gui, BRICKS);
	ASSERT_EQ(Restore(gui, twice), "");
	kaGameBustOutWindow *r = GameOf<kaGameBustOutWindow>(gui);
	ASSERT_EQ(r->powerUps.Num(), count + 1);
	// One entity is now named by two list entries, so a purge that drops just the first match
	// would leave the other dangling.
	r->entities[first]->removed = true;
	// The paddle's picture doubles as the ball: removing it leaves the paddle without a picture.
	r->balls[0] = r->paddle->ent;
	r->ballsInPlay = 0;
	r->paddle->ent->removed = true;
	for (int i = 0; i < 60; i++) {
		Frame(r, 3000 + 16 * i);
		for (int k = 0; k < r->powerUps.Num(); k++) {
			// An index of 0 or more proves that the pointer still names an entity in the list,
			// without having to dereference it.
			ASSERT_GE(r->EntityIndex(r->powerUps[k]), 0) << "frame " << i;
		}
		for (int k = 0; k < r->balls.Num(); k++) {
			ASSERT_GE(r->EntityIndex(r->balls[k]), 0) << "frame " << i;
		}
	}
	EXPECT_EQ(r->paddle->ent, nullptr);
	const sysEvent_s down = Key(K_MOUSE1, true);
	// A click with no picture on the paddle must not follow the pointer that was cleared.
	r->HandleEvent(&down, nullptr);
}

// An entity written or read without a file names its first field at offset -1.
TEST_F(MinigameSaveTest, EntitiesWithoutAFileNameTheirFirstField) {
	LoadGame(BRICKS);
	kaGameBustOutWindow *w = Game<kaGameBustOutWindow>();
	ASSERT_NE(w, nullptr);
	BOEntity e(w);
	EXPECT_EQ(ErrorOf([&] { e.WriteToSaveGame(nullptr); }),
	          "kaGameBustOutWindow::WriteToSaveGame: failed to write visible at offset -1 (wrote 0 of 1)");
	EXPECT_EQ(ErrorOf([&] { e.ReadFromSaveGame(nullptr, w, 1); }),
	          "kaGameBustOutWindow::ReadFromSaveGame: invalid entity visible flag at offset -1 (read 0 bytes, value 0)");
	// Writes that stop short name the field and the bytes written: a file that takes 6 bytes.
	class ShortFile : public kaFile {
	public:
		int Write(const void *, int len) override {
			// Takes six bytes in total: a first 4-byte write fits whole, a second gets 2 and later
			// ones get 0. Tell reports what was taken, so the second write starts at offset 4.
			const int took = len < 6 - at ? len : 6 - at;
			at += took;
			return took;
		}
		int Tell() override { return at; }
		int at = 0;
	} tight;
	BSEntity b(nullptr);
	EXPECT_EQ(ErrorOf([&] { b.WriteToSaveGame(&tight); }),
	          "kaGameBearShootWindow::WriteToSaveGame: failed to write height at offset 4 (2 of 4 bytes)");
}

// Every cut after the window's base record stops with one error at the offset the cut reached,
// and the window then draws 60 idle, empty frames without reaching what the load discarded; the
// whole record read again brings the game back.
TEST_F(MinigameSaveTest, EveryCutStopsWithOneErrorAndDrawsClean) {
	TurretMidPlay();
	const std::string turret = Save(events);
	BricksMidPlay(true);
	const std::string bricks = Save(events);
	// Matches both the read form, "(read 2 bytes", and the plain form, "(2 of 4 bytes)". It can't
	// match "(remaining", which is left to the second pattern.
	const std::regex offsetOf("at offset (-?[0-9]+) \\((?:read )?([0-9]+)(?: bytes)?");
	const std::regex lengthOf("at offset ([0-9]+) \\(remaining ([0-9]+)\\)");
	for (int game = 0; game < 2; game++) {
		const std::string &bytes = game == 0 ? turret : bricks;
		// The window's own data begins 8 bytes before the marker in the turret record and 10 in
		// the brick record, so the first cut removes all of it.
		const size_t base = bytes.find(game == 0 ? "VLBS" : "VLBO") - (game == 0 ? 8 : 10);
		for (size_t cut = base; cut < bytes.size(); cut++) {
			LoadGameInto(gui, game == 0 ? TURRET : BRICKS);
			const std::string error = Restore(gui, bytes.substr(0, cut));
			ASSERT_NE(error, "") << "cut " << cut;
			std::smatch m;
			if (std::regex_search(error, m, offsetOf)) {
				const long at = std::stol(m[1]);
				const long got = std::stol(m[2]);
				// Field start plus bytes obtained must be where the data ended: with a cut at 100,
				// a field at 98 reports 2 bytes read.
				EXPECT_EQ(static_cast<size_t>(at + got), cut) << error;
			} else if (std::regex_search(error, m, lengthOf)) {
				// A window string longer than what is left.
				EXPECT_EQ(static_cast<size_t>(std::stol(m[1]) + 4 + std::stol(m[2])), cut) << error;
			} else {
				ADD_FAILURE() << error;
			}
			kaWindow *w = GameOf<kaWindow>(gui);
			// A click is input that could start a ball, so the brick window gets one to show that
			// a failed load leaves it idle.
			if (game == 1) {
				gui.SetCursor(300.0f, 200.0f);
				const sysEvent_s down = Key(K_MOUSE1, true);
				w->HandleEvent(&down, nullptr);
			}
			// Cleared after the load and the click, so the check below counts quads from these 60
			// frames alone.
			render.quads.clear();
			for (int i = 0; i < 60; i++) {
				Frame(w, 9000 + 16 * i);
			}
			EXPECT_TRUE(render.quads.empty()) << "a window whose load failed stays idle and empty";
		}
		// There is no new parse here: the window whose last load failed one byte short must accept
		// the full record.
		ASSERT_EQ(Restore(gui, bytes), "");
		render.quads.clear();
		Frame(GameOf<kaWindow>(gui), 10000);
		EXPECT_FALSE(render.quads.empty());
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
