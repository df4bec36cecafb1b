// The space shooter: its pools, projection and hit circle, the frame update, firing, powerups,
// damage, level bonuses and the super blaster; the configuration keywords; and its save record
// (round trips, the legacy layout, hostile records, every cut).

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/OracleBatch.h"
#include "ui/widgets/minigames/GameSSDWindow.h"
#include "ui/widgets/minigames/MinigameFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using minigameFixture::Bits;
using minigameFixture::EventGui;

// The numbers are positional and the tests rely on them. For asteroids they are minimum and
// maximum speed, size, rotation and spawn delay, and the last two are damage and points, so level
// 1 has damage 10 and 25 points. Level data is the spawn buffer and the number needed to win; a
// weapon is speed, damage and size.
const char *const SSD_GUI =
	"gameSSDDef game { rect 0, 0, 640, 480 levelcount 2 weaponCount 2 "
	"levelData01 \"50 2\" asteroidData01 \"300 400 100 160 0.1 0.4 200 600 2 10 25\" "
	"astronautData01 \"200 300 0.1 0.2 1500 2500 1 100 -50\" powerupData01 \"200 300 0.1 0.2 1000 2000\" "
	"levelData02 \"80 3\" asteroidData02 \"400 500 90 140 0.2 0.5 150 400 3 10 30\" "
	"astronautData02 \"250 350 0.1 0.2 1200 2000 1 150 -75\" powerupData02 \"250 350 0.1 0.2 900 1800\" "
	"weaponData01 \"2000 1 48\" weaponData02 \"4000 3 96\" }";

// The six pools are static and shared by every window, so this count covers the whole process. It
// equals MAX_ENTITIES when no window holds a slot, which makes a leaked slot visible.
int FreeSlots() {
	int n = 0;
	for (const SSDAsteroid &e : SSDAsteroid::asteroidPool) n += e.inUse ? 0 : 1;
	for (const SSDAstronaut &e : SSDAstronaut::astronautPool) n += e.inUse ? 0 : 1;
	for (const SSDExplosion &e : SSDExplosion::explosionPool) n += e.inUse ? 0 : 1;
	for (const SSDPoints &e : SSDPoints::pointsPool) n += e.inUse ? 0 : 1;
	for (const SSDProjectile &e : SSDProjectile::projectilePool) n += e.inUse ? 0 : 1;
	for (const SSDPowerup &e : SSDPowerup::powerupPool) n += e.inUse ? 0 : 1;
	return n;
}

// Turns an entity into text so that two states can be compared after the slots themselves have
// been freed or reused. Floats are written as bits, so equal text means equal values to the last
// bit.
std::string DumpEntity(const SSDEntity *e) {
	std::string out = std::to_string(e->type) + ":" + std::to_string(e->id) + " " + e->materialName.c_str() + " " +
	                  e->text.c_str() + " ";
	for (float f : {e->position.x, e->position.y, e->position.z, e->size.x, e->size.y, e->radius, e->hitRadius,
		     e->rotation, e->matColor.w, e->textScale, e->foreColor.x, e->foreColor.w}) {
		out += Bits(f);
	}
	// Not elapsed: a new entity keeps its slot's last one until its second update sets it, so it tells
	// only which game used the slot before.
	out += " " + std::to_string(e->currentTime) + "/" + std::to_string(e->lastUpdate);
	// The material is noted only as present or absent, and its name is already in the text. A
	// pointer would say nothing useful between two loads.
	out += std::string(e->destroyed ? "d" : "-") + (e->noHit ? "h" : "-") + (e->noPlayerDamage ? "p" : "-") +
	       (e->inUse ? "u" : "-") + (e->material != nullptr ? "m" : "-");
	if (const SSDMover *m = dynamic_cast<const SSDMover *>(e)) {
		out += Bits(m->speed.z) + Bits(m->rotationSpeed);
	}
	if (const SSDAsteroid *a = dynamic_cast<const SSDAsteroid *>(e)) out += " h" + std::to_string(a->health);
	if (const SSDPowerup *p = dynamic_cast<const SSDPowerup *>(e)) {
		out += " s" + std::to_string(p->powerupState) + "t" + std::to_string(p->powerupType);
	}
	// The buddy is written as type and id, which name the same slot after a restore. This shows
	// that the link between an explosion and its target was rebuilt.
	if (const SSDExplosion *x = dynamic_cast<const SSDExplosion *>(e)) {
		out += " " + Bits(x->finalSize.x) + std::to_string(x->length) + "/" + std::to_string(x->beginTime) + "/" +
		       std::to_string(x->endTime) + "/" + std::to_string(x->explosionType) + " b" +
		       (x->buddy != nullptr ? std::to_string(x->buddy->type) + ":" + std::to_string(x->buddy->id) : "none") +
		       (x->killBuddy ? "k" : "-") + (x->followBuddy ? "f" : "-");
	}
	if (const SSDPoints *p = dynamic_cast<const SSDPoints *>(e)) {
		out += " " + std::to_string(p->length) + "/" + std::to_string(p->distance) + Bits(p->endPosition.y) +
		       Bits(p->beginColor.y);
	}
	if (const SSDProjectile *p = dynamic_cast<const SSDProjectile *>(e)) {
		out += " " + Bits(p->dir.z) + Bits(p->speed.x) + Bits(p->endPosition.z);
	}
	return out;
}

// Entities are dumped in list order, so a restore that reorders them counts as a difference. The
// current target and the fraction of the clock are left out, because neither survives a save.
std::string Dump(const kaGameSSDWindow *w) {
	const SSDGameStats &g = w->gameStats;
	const SSDLevelStats &l = w->levelStats;
	std::string out = std::to_string(w->ssdTime) + " " + (w->beginLevel ? "1" : "0") + (w->resetGame ? "1" : "0") +
	                  (w->continueGame ? "1" : "0") + (w->refreshGuiData ? "1" : "0") + " c" +
	                  std::to_string(w->crosshair.currentCrosshair) + " L" + std::to_string(w->levelCount) + " W" +
	                  std::to_string(w->weaponCount) + " sb" + std::to_string(w->superBlasterTimeout) + " ";
	for (int v : {int(g.gameRunning), g.score, g.prebonusScore, g.health, g.currentWeapon, g.currentLevel, g.nextLevel,
		     l.shotCount, l.hitCount, l.destroyedAsteroids, l.nextAsteroidSpawnTime, l.killedAstronauts,
		     l.savedAstronauts, l.nextAstronautSpawnTime, l.nextPowerupSpawnTime}) {
		out += std::to_string(v) + ",";
	}
	// One index runs through the level, asteroid, astronaut and powerup lists, which relies on all
	// four having one record per level.
	for (int i = 0; i < w->levelData.Num(); i++) {
		out += Bits(w->levelData[i].spawnBuffer) + std::to_string(w->asteroidData[i].asteroidPoints) + "/" +
		       std::to_string(w->asteroidData[i].asteroidDamage) + std::to_string(w->astronautData[i].penalty) +
		       std::to_string(w->powerupData[i].spawnMax);
	}
	for (int i = 0; i < w->weaponData.Num(); i++) {
		out += Bits(w->weaponData[i].speed) + std::to_string(w->weaponData[i].damage);
	}
	out += "\n";
	for (int i = 0; i < w->entities.Num(); i++) {
		out += DumpEntity(w->entities[i]) + "\n";
	}
	return out;
}

class GameSSDTest : public minigameFixture::MinigameFixture {
protected:
	void TearDown() override {
		MinigameFixture::TearDown();
		// Every window is gone: the process-wide pools must be whole again.
		EXPECT_EQ(FreeSlots(), kaGameSSDWindow::MAX_ENTITIES);
	}
	// Loading into a given interface lets a test hold two windows at once, both drawing on the
	// same pools.
	kaGameSSDWindow *LoadSSD(kaUserInterfaceLocal &into) {
		LoadGameInto(into, SSD_GUI);
		kaGameSSDWindow *w = GameOf<kaGameSSDWindow>(into);
		EXPECT_NE(w, nullptr);
		return w;
	}
	kaGameSSDWindow *LoadSSD() { return LoadSSD(events); }
	// Starts level nextLevel in one frame.
	void Begin(kaGameSSDWindow *w) {
		// The window acts on the flag during its next frame, so the level is in play only after
		// the Frame call.
		w->beginLevel = true;
		Frame(w, 1000);
	}
	// Taking a slot from the pool does not put the asteroid into play. It must also be appended to
	// the window's list, which is what the frame update, the hit tests and the save go through.
	static SSDAsteroid *AddAsteroid(kaGameSSDWindow *w, const kaVec3 &at, int health = 2) {
		SSDAsteroid *a = SSDAsteroid::GetNewAsteroid(w, at, kaVec2(100.0f, 100.0f), 300.0f, 0.2f, health);
		w->entities.Append(a);
		return a;
	}
	static SSDPowerup *AddPowerup(kaGameSSDWindow *w, int type) {
		// The kind is set after creation, and the material has to be changed with it. Index 0 of
		// the material table is the closed look, which matches the state of a new powerup.
		SSDPowerup *p = SSDPowerup::GetNewPowerup(w, 300.0f, 0.1f);
		p->powerupType = type;
		p->SetMaterial(SSDPowerup::powerupMaterials[type][0]);
		p->position.Set(0.0f, 0.0f, 1000.0f);
		w->entities.Append(p);
		return p;
	}
	// Stops every spawner for a while, so a case sees only what it made.
	static void Quiet(kaGameSSDWindow *w) {
		w->levelStats.nextAsteroidSpawnTime = w->levelStats.nextAstronautSpawnTime =
			w->levelStats.nextPowerupSpawnTime = 1 << 30;
	}
	// Saves the whole desktop, so the game's own record begins somewhere inside the bytes. Tests
	// that edit it first search for its VLSD marker.
	static std::string Save(kaUserInterfaceLocal &from) {
		kaFile_Memory file("save");
		from.GetDesktop()->WriteToSaveGame(&file);
		return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	}
	// Returns an empty string for a clean load and otherwise the error text. Bytes left over after
	// a load that seemed to succeed also count as an error, since a reader that stops early would
	// misplace whatever follows it.
	std::string Restore(kaUserInterfaceLocal &into, const std::string &bytes) {
		kaFile_Memory file("restore", bytes.data(), static_cast<int>(bytes.size()));
		Common().errors.clear();
		std::string error;
		try {
			into.GetDesktop()->ReadFromSaveGame(&file);
			if (file.Tell() != file.Length()) {
				error = "stream not read to its end";
			}
		} catch (const kaException &) {
			error = Common().errors.empty() ? "?" : Common().errors.back();
			// One bad record must raise exactly one error, not a chain of them.
			EXPECT_EQ(Common().errors.size(), 1u);
		}
		return error;
	}
	// A level in play: asteroids, one shot down and exploding, points, projectiles, an open powerup and the
	// super blaster.
	kaGameSSDWindow *MidPlay(kaUserInterfaceLocal &into) {
		kaGameSSDWindow *w = LoadSSD(into);
		w->beginLevel = true;
		for (int i = 0; i < 60; i++) {
			Frame(w, 1000 + 16 * i);
		}
		// Health 1 lets a single shot of damage 1 bring it down, so the explosion and the points
		// come from one FireWeapon call.
		SSDAsteroid *a = AddAsteroid(w, kaVec3(0.0f, 0.0f, 500.0f), 1);
		SSDPowerup *p = AddPowerup(w, SSDPowerup::POWERUP_TYPE_BONUS_POINTS);
		p->position.Set(200.0f, 100.0f, 800.0f);
		Frame(w, 2000);
		// FireWeapon shoots at the stored target. Setting it by hand, with no frame in between,
		// keeps the hit independent of the cursor.
		w->levelStats.target = a;
		w->FireWeapon(K_MOUSE1);
		w->levelStats.target = p;
		w->FireWeapon(K_MOUSE1);
		w->StartSuperBlaster();
		// An entity starts to move on its second update, so two frames get the new explosion,
		// points and projectiles under way before the state is saved.
		Frame(w, 2016);
		Frame(w, 2032);
		// The single hit opened the powerup instead of exploding it, so the saved state includes
		// an open one.
		EXPECT_EQ(p->powerupState, 1);
		return w;
	}
};

TEST_F(GameSSDTest, ProjectionAndTheScreenHitCircle) {
	// The viewer is 320 in front of the world origin, so the depth is 320 + 320 = 640 and the
	// scale 320 / 640. X becomes 32 + 319.5 = 351.5 and y, which is flipped, -16 + 239.5 = 223.5.
	const kaVec3 s = SSDEntity::WorldToScreen(kaVec3(64.0f, 32.0f, 320.0f));
	EXPECT_EQ(s.x, 64.0f * 320.0f / 640.0f + 319.5f);
	EXPECT_EQ(s.y, -32.0f * 320.0f / 640.0f + 239.5f);
	EXPECT_EQ(s.z, 640.0f);
	// This is not the inverse of the projection above: it measures from 320 and 240 without any
	// depth scaling and passes z through. Here 330 - 320 and 240 - 230 both give 10.
	const kaVec3 w = SSDEntity::ScreenToWorld(kaVec3(330.0f, 230.0f, 7.0f));
	EXPECT_EQ(w.x, 10.0f);
	EXPECT_EQ(w.y, 10.0f);
	EXPECT_EQ(w.z, 7.0f);

	SSDAsteroid e;
	e.position.Set(0.0f, 0.0f, 3580.0f); // depth 3900: the circle is 3/39 of hitRadius
	e.hitRadius = 390.0f;
	// At this depth a hitRadius of 390 shrinks to a circle of 10 on the screen.
	EXPECT_FLOAT_EQ(e.ScreenHitRadius(), 10.0f);
	const float r = e.ScreenHitRadius();
	EXPECT_TRUE(e.HitTest(kaVec2(319.5f + r - 0.01f, 239.5f)));
	EXPECT_FALSE(e.HitTest(kaVec2(319.5f + r, 239.5f))); // the rim itself does not hit
	// The flag wins even at the exact centre of the circle.
	e.noHit = true;
	EXPECT_FALSE(e.HitTest(kaVec2(319.5f, 239.5f)));
}

TEST_F(GameSSDTest, PoolsHandOutTheFirstFreeSlotAndRunDry) {
	kaGameSSDWindow *w = LoadSSD();
	std::vector<SSDPoints *> taken;
	for (int i = 0; i < SSDPoints::MAX_POINTS; i++) {
		SSDPoints *p = SSDPoints::GetNewPoints(w, nullptr, i, 1000, 50, kaVec4(0, 1, 0, 1));
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->id, i);
		EXPECT_EQ(p->type, SSD_ENTITY_POINTS);
		w->entities.Append(p);
	}
	// An exhausted pool answers with null, so code that spawns has to check before it uses or
	// appends the result.
	EXPECT_EQ(SSDPoints::GetNewPoints(w, nullptr, 1, 1000, 50, kaVec4(0, 1, 0, 1)), nullptr);
	w->entities[3]->DestroyEntity();
	// Destroying an entity frees its slot at once, and the search starts from the front, so 3 is
	// handed out again. The window's list still points at that slot, so closing the window
	// releases it.
	EXPECT_EQ(SSDPoints::GetNewPoints(w, nullptr, 1, 1000, 50, kaVec4(0, 1, 0, 1))->id, 3);
	// Lookups by type and id check both: id 15 is found, while id 16, type 7 and id -1 give null
	// instead of reading beside a pool.
	EXPECT_EQ(w->GetSpecificEntity(SSD_ENTITY_POINTS, 15), &SSDPoints::pointsPool[15]);
	EXPECT_EQ(w->GetSpecificEntity(SSD_ENTITY_POINTS, 16), nullptr);
	EXPECT_EQ(w->GetSpecificEntity(7, 0), nullptr);
	EXPECT_EQ(w->GetSpecificEntity(SSD_ENTITY_ASTRONAUT, -1), nullptr);
}

TEST_F(GameSSDTest, ANewEntityMovesOnItsSecondUpdateAndReachesThePlayerAtDepth100) {
	kaGameSSDWindow *w = LoadSSD();
	Begin(w);
	Quiet(w);
	SSDAsteroid *a = AddAsteroid(w, kaVec3(0.0f, 0.0f, 2000.0f));
	// The first update only gives the new entity its starting time. The position changes from the
	// second one on.
	Frame(w, 1016);
	EXPECT_EQ(a->position.z, 2000.0f);
	Frame(w, 1032);
	EXPECT_LT(a->position.z, 2000.0f);

	// Speed 0 keeps each where it is put.
	SSDAsteroid *at = AddAsteroid(w, kaVec3(0.0f, 0.0f, 100.0f));
	SSDAsteroid *beyond = AddAsteroid(w, kaVec3(0.0f, 0.0f, 100.001f));
	at->speed.Zero();
	beyond->speed.Zero();
	const int health = w->gameStats.health;
	// The hit check is called directly, so no update moves the asteroids off their depths. At 100
	// the asteroid strikes for the level's damage of 10, while at 100.001 it does not yet.
	w->CheckForHits();
	EXPECT_TRUE(at->noPlayerDamage);
	EXPECT_FALSE(beyond->noPlayerDamage);
	EXPECT_EQ(w->gameStats.health, health - 10);

	// Past the screen's edge it flies by without harm.
	SSDAsteroid *past = AddAsteroid(w, kaVec3(1000.0f, 0.0f, 50.0f));
	// At depth 50 + 320 = 370, x 1000 projects to about 1184, well off the 640-wide screen. The
	// asteroid at depth 100 is still in the list, so the unchanged health also shows that it
	// strikes once only.
	w->CheckForHits();
	EXPECT_TRUE(past->destroyed);
	EXPECT_EQ(w->gameStats.health, health - 10);
}

TEST_F(GameSSDTest, FiringHitsAndMisses) {
	kaGameSSDWindow *w = LoadSSD();
	Begin(w);
	Quiet(w);
	// A corner of the screen, so that the left click below is a miss: one shot and no hit.
	events.SetCursor(10.0f, 10.0f);
	const sysEvent_s right = Key(K_MOUSE2, true);
	w->HandleEvent(&right, nullptr);
	// The other mouse button does nothing at all, not even a sound or a counted shot.
	EXPECT_EQ(w->levelStats.shotCount, 0);
	EXPECT_EQ(sounds.played.size(), 0u);
	const int before = w->entities.Num();
	const sysEvent_s left = Key(K_MOUSE1, true);
	w->HandleEvent(&left, nullptr);
	EXPECT_EQ(w->levelStats.shotCount, 1);
	EXPECT_EQ(w->levelStats.hitCount, 0);
	ASSERT_EQ(w->entities.Num(), before + 1);
	// The new projectile is appended at the end, so its index is the old length of the list.
	const SSDProjectile *shot = dynamic_cast<const SSDProjectile *>(w->entities[before]);
	ASSERT_NE(shot, nullptr);
	// The cursor at 10 is 310 left of the middle, and the shot aims at 8 times that offset, -2480,
	// at depth 3900.
	EXPECT_EQ(shot->endPosition.x, 8.0f * -310.0f);
	EXPECT_EQ(shot->endPosition.z, 3900.0f);

	// Through the desktop, as the interface delivers a click.
	events.SetCursor(300.0f, 300.0f);
	events.GetDesktop()->HandleEvent(&left, nullptr);
	EXPECT_EQ(w->levelStats.shotCount, 2);

	// Two hits of damage 1 bring down an asteroid of health 2.
	SSDAsteroid *a = AddAsteroid(w, kaVec3(0.0f, 0.0f, 500.0f));
	w->levelStats.target = a;
	// The target is set by hand and no frame runs between the shots, so both hit this asteroid.
	// The first takes health from 2 to 1 and scores nothing. The second marks it unhittable and
	// awards the 25 points. With the two earlier misses that makes four shots and two hits.
	w->FireWeapon(K_MOUSE1);
	EXPECT_EQ(a->health, 1);
	EXPECT_FALSE(a->noHit);
	w->FireWeapon(K_MOUSE1);
	EXPECT_TRUE(a->noHit);
	EXPECT_EQ(w->levelStats.destroyedAsteroids, 1);
	EXPECT_EQ(w->gameStats.score, 25);
	EXPECT_EQ(StateOf("player_score"), "25");
	EXPECT_EQ(w->levelStats.hitCount, 2);
	EXPECT_EQ(w->levelStats.shotCount, 4);
}

TEST_F(GameSSDTest, PowerupsOpenExplodeVanishOrTakeEffect) {
	kaGameSSDWindow *w = LoadSSD();
	Begin(w);
	Quiet(w);
	w->gameStats.health = 50;
	SSDPowerup *p = AddPowerup(w, SSDPowerup::POWERUP_TYPE_HEALTH);
	EXPECT_EQ(p->materialName, "game/SSD/powerupHealthClosed");
	// The first shot turns the powerup from closed to open and leaves it hittable. The second
	// explodes it, and then it can neither be shot again nor reach the player, so health stays at
	// 50.
	p->OnHit(K_MOUSE1);
	EXPECT_EQ(p->powerupState, 1);
	EXPECT_EQ(p->materialName, "game/SSD/powerupHealthOpen");
	EXPECT_FALSE(p->noHit);
	p->OnHit(K_MOUSE1);
	EXPECT_TRUE(p->noHit);
	EXPECT_TRUE(p->noPlayerDamage);
	EXPECT_EQ(w->gameStats.health, 50); // exploded without effect

	struct {
		int state;
		int health;
	} cases[] = {{0, 50}, {1, 60}};
	// At depth 50 the powerup has reached the player. Closed (state 0), it disappears with health
	// still 50; open (state 1), it adds 10. Both are destroyed.
	for (const auto &c : cases) {
		SSDPowerup *q = AddPowerup(w, SSDPowerup::POWERUP_TYPE_HEALTH);
		q->powerupState = c.state;
		q->position.z = 50.0f;
		w->gameStats.health = 50;
		w->CheckForHits();
		EXPECT_TRUE(q->destroyed);
		EXPECT_EQ(w->gameStats.health, c.health) << c.state;
	}
	w->gameStats.health = 95;
	SSDPowerup *h = AddPowerup(w, SSDPowerup::POWERUP_TYPE_HEALTH);
	h->powerupState = 1;
	// 95 + 10 would be 105, but health stops at 100.
	h->OnStrikePlayer();
	EXPECT_EQ(w->gameStats.health, 100);
}

TEST_F(GameSSDTest, DamageRaisesPlayerDamageBeforeGameOver) {
	kaGameSSDWindow *w = LoadSSD();
	Begin(w);
	events.events.clear();
	w->gameStats.health = 5;
	w->AddDamage(10);
	// Both events come from one call and the order matters: the script sees the damage before the
	// end of the game. Health is published as 5 - 10 = -5 and not raised to zero.
	ASSERT_EQ(events.events.size(), 2u);
	EXPECT_EQ(events.events[0], "playerDamage");
	EXPECT_EQ(events.events[1], "gameOver");
	EXPECT_FALSE(w->gameStats.gameRunning);
	EXPECT_EQ(StateOf("player_health"), "-5");
	// Continuing is requested by a flag as well: the next frame sets the game running and refills
	// health to 100.
	w->continueGame = true;
	Frame(w, 2000);
	EXPECT_TRUE(w->gameStats.gameRunning);
	EXPECT_EQ(w->gameStats.health, 100);
}

TEST_F(GameSSDTest, LevelBonusesAndTheLastLevel) {
	kaGameSSDWindow *w = LoadSSD();
	struct {
		int shots, hits, saved, killed;
		int accuracyBonus, saveBonus;
	} cases[] = {
		{10, 10, 2, 0, 1000, 1000}, {100, 51, 51, 49, 20, 20}, {2, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0}, {3, 1, 0, 3, 0, 0},
	};
	// Each bonus is 20 points for every percent above 50. 51 hits in 100 shots give (51 - 50) * 20
	// = 20, all hits give 1000, and exactly half gives nothing. No shots or no astronauts must
	// also give 0, without dividing by zero.
	for (const auto &c : cases) {
		// LevelComplete advances nextLevel, so it is reset for each row. Otherwise the later rows
		// would run past the two levels.
		w->gameStats.nextLevel = 0;
		w->gameStats.score = 500;
		w->levelStats.shotCount = c.shots;
		w->levelStats.hitCount = c.hits;
		w->levelStats.savedAstronauts = c.saved;
		w->levelStats.killedAstronauts = c.killed;
		w->LevelComplete();
		EXPECT_EQ(StateOf("player_accuracy_score"), std::to_string(c.accuracyBonus)) << c.shots << "/" << c.hits;
		EXPECT_EQ(StateOf("save_accuracy_score"), std::to_string(c.saveBonus)) << c.saved << "/" << c.killed;
		EXPECT_EQ(w->gameStats.prebonusScore, 500);
		EXPECT_EQ(w->gameStats.score, 500 + c.accuracyBonus + c.saveBonus);
	}
	events.events.clear();
	w->gameStats.nextLevel = 0;
	w->LevelComplete();
	EXPECT_EQ(events.Count("levelComplete"), 1);
	// The first call takes nextLevel from 0 to 1 and raises levelComplete. The second takes it to
	// 2, which equals levelCount, and raises gameComplete instead.
	w->LevelComplete();
	EXPECT_EQ(events.Count("gameComplete"), 1);
	EXPECT_EQ(w->gameStats.nextLevel, w->levelCount);
	// Beginning past the last record plays the last level instead of reading outside the list.
	Begin(w);
	// The current level keeps the value 2 although the records end at index 1. The frames that
	// follow give the spawners the chance to use the level data in this state.
	EXPECT_EQ(w->gameStats.currentLevel, 2);
	for (int i = 0; i < 30; i++) {
		Frame(w, 1016 + 16 * i);
	}
}

TEST_F(GameSSDTest, TheSuperBlasterEndsOnTheFirstFrameAfterItsTime) {
	kaGameSSDWindow *w = LoadSSD();
	Begin(w);
	Quiet(w);
	w->StartSuperBlaster();
	const int end = w->superBlasterTimeout;
	EXPECT_EQ(end, w->ssdTime + 10000);
	EXPECT_EQ(w->gameStats.currentWeapon, 1);
	std::string last;
	int t = 1016;
	while (w->superBlasterTimeout != 0) {
		// While the timeout is still set, the clock may reach the end time but not pass it, so a
		// frame that lands exactly on it keeps the blaster.
		ASSERT_LE(w->ssdTime, end);
		// Taken before each frame, so after the loop it holds the value from the last frame with
		// the blaster on, which the final frame must leave alone.
		last = StateOf("super_blaster_time");
		Frame(w, t += 16);
		Quiet(w);
	}
	EXPECT_GT(w->ssdTime, end);
	// One tick is 16.67, so the whole-number clock moves by at most 17 in a frame. Being no
	// further past the end than that proves it was the first late frame.
	EXPECT_LE(w->ssdTime - 17, end);
	EXPECT_EQ(w->gameStats.currentWeapon, 0);
	EXPECT_EQ(events.Count("stopSuperBlaster"), 1);
	EXPECT_EQ(StateOf("super_blaster_time"), last); // keeps its last value
	EXPECT_NE(last, "(absent)");
}

TEST_F(GameSSDTest, TheClockAdvancesOneFloatTicPerFrame) {
	kaGameSSDWindow *w = LoadSSD();
	Begin(w);
	// Begin has already run one frame, so the sum starts with one tick and the 599 further frames
	// make 600. The tick is rounded to float first and then added in double. Adding a double
	// quotient would drift away from the exact comparison below.
	double expected = static_cast<double>(1000.0f / 60.0f);
	for (int i = 0; i < 599; i++) {
		Frame(w, 1000); // the GUI time does not matter
		expected += static_cast<double>(1000.0f / 60.0f);
	}
	EXPECT_EQ(w->ssdTimeAccumulator, expected);
	// The visible clock is the accumulator with its fraction cut off, not rounded.
	EXPECT_EQ(w->ssdTime, static_cast<int>(expected));
}

TEST_F(GameSSDTest, DataKeywordsAndTheirIndices) {
	struct {
		const char *name;
		int index;
	} cases[] = {{"levelData01", 0}, {"levelData10", 9}, {"asteroiddata7", -1}, {"powerupData007", 6}, {"weaponDataA1", -1}, {"x", -1},
		{"12", 11}, {"leveldata", -1}};
	// The last two characters must both be digits, and the index is their number less one: 007
	// ends in 07 and gives 6. One digit after a letter, or a name of one character, gives -1.
	for (const auto &c : cases) {
		EXPECT_EQ(kaGameSSDWindow::DataKeywordIndex(c.name), c.index) << c.name;
	}
	kaGameSSDWindow *w = LoadSSD();
	EXPECT_EQ(w->levelCount, 2);
	EXPECT_EQ(w->weaponCount, 2);
	EXPECT_EQ(w->levelData[1].spawnBuffer, 80.0f);
	EXPECT_EQ(w->levelData[1].needToWin, 3);
	EXPECT_EQ(w->asteroidData[0].asteroidDamage, 10); // damage before points in the text
	EXPECT_EQ(w->asteroidData[0].asteroidPoints, 25);
	EXPECT_EQ(w->astronautData[0].penalty, -50);
	EXPECT_EQ(w->powerupData[1].spawnMax, 1800);
	EXPECT_EQ(w->weaponData[1].speed, 4000.0f);
	EXPECT_EQ(w->weaponData[1].damage, 3);
	EXPECT_EQ(w->weaponData[1].size, 96);
}

TEST_F(GameSSDTest, CountsAndIndicesFromAScriptStayInsideTheLists) {
	Common().warnings.clear();
	LoadGame("gameSSDDef game { levelcount 2147483647 weaponCount 99 weaponData17 \"1 2 3\" "
	         "levelDataA1 \"1 1\" levelData00 \"1 1\" levelData64 \"7 7\" }");
	kaGameSSDWindow *w = Game<kaGameSSDWindow>();
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->levelCount, 64);
	// The counts are lowered to the limits of 64 and 16 before the lists are sized, so entry 64 is
	// the last that fits and lands at index 63.
	EXPECT_EQ(w->levelData.Num(), 64);
	EXPECT_EQ(w->weaponCount, 16);
	EXPECT_EQ(w->levelData[63].needToWin, 7);
	const std::string warnings = Common().WarningLines();
	EXPECT_NE(warnings.find("kaGameSSDWindow: gui 'guis/arcade.gui' asks for 2147483647 levels, at most 64"),
		std::string::npos)
		<< warnings;
	EXPECT_NE(warnings.find("asks for 99 weapons, at most 16"), std::string::npos);
	EXPECT_NE(warnings.find("weaponData entry 17 of 16"), std::string::npos);
	// Warnings use the number from the script, which starts at 1. An index of -1, as levelDataA1
	// and levelData00 both give, is therefore reported as entry 0.
	EXPECT_NE(warnings.find("levelData entry 0 of 64"), std::string::npos);
}

TEST_F(GameSSDTest, NoWeaponOrLevelNeverIndexesOutside) {
	LoadGame("gameSSDDef game { }");
	kaGameSSDWindow *w = Game<kaGameSSDWindow>();
	Begin(w);
	events.SetCursor(320.0f, 240.0f);
	const sysEvent_s left = Key(K_MOUSE1, true);
	// With empty lists every shot and every spawn check would read past the end if it took index 0
	// for granted. The presses still count as shots.
	for (int i = 0; i < 20; i++) {
		w->HandleEvent(&left, nullptr);
		Frame(w, 1016 + 16 * i);
	}
	EXPECT_EQ(w->levelStats.shotCount, 20);
}

TEST_F(GameSSDTest, SpawnsAndHitTestsAgreeWithTheFloat32Transcription) {
	// Astronauts and powerups come once, at the first frame; asteroids all along; nobody fires.
	LoadGame("gameSSDDef game { levelcount 1 weaponCount 1 levelData01 \"37.5 100\" "
	         "asteroidData01 \"150 420.5 60 230 -0.3 0.7 120 500 2 0 25\" "
	         "astronautData01 \"90 200 0.05 0.3 100000000 100000000 1 100 -50\" "
	         "powerupData01 \"120 300 0.1 0.9 100000000 100000000\" weaponData01 \"2000 1 48\" }");
	kaGameSSDWindow *w = Game<kaGameSSDWindow>();
	ASSERT_NE(w, nullptr);
	// The flag is set without running a frame, so the very first frame, in which the astronaut and
	// the powerup spawn, is also recorded and compared.
	w->beginLevel = true;
	events.SetCursor(300.0f, 200.0f);
	const kaVec2 cursor(300.0f, 200.0f);
	const SSDAsteroidData &a = w->asteroidData[0];
	const SSDAstronautData &s = w->astronautData[0];
	const SSDPowerupData &p = w->powerupData[0];
	// The ranges are taken from the parsed records and passed as bits, so both sides start from
	// the same float values and not from the script text.
	std::string records = Bits(w->levelData[0].spawnBuffer) + " ";
	for (float f : {a.speedMin, a.speedMax, a.sizeMin, a.sizeMax, a.rotateMin, a.rotateMax}) records += Bits(f) + " ";
	records += std::to_string(a.spawnMin) + " " + std::to_string(a.spawnMax) + " ";
	for (float f : {s.speedMin, s.speedMax, s.rotateMin, s.rotateMax}) records += Bits(f) + " ";
	records += std::to_string(s.spawnMin) + " " + std::to_string(s.spawnMax) + " ";
	for (float f : {p.speedMin, p.speedMax, p.rotateMin, p.rotateMax}) records += Bits(f) + " ";
	records += std::to_string(p.spawnMin) + " " + std::to_string(p.spawnMax);

	std::vector<std::string> cases, answers;
	int hits = 0;
	for (int i = 0; i < 1000; i++) {
		// The seed and the three spawn times are read before the frame, because the frame consumes
		// and changes them. The clock is added after it, since a frame advances the time before it
		// is compared with them.
		std::string line = records + " " + std::to_string(kaGameSSDWindow::random.GetSeed()) + " " +
		                   std::to_string(w->levelStats.nextAsteroidSpawnTime) + " " +
		                   std::to_string(w->levelStats.nextAstronautSpawnTime) + " " +
		                   std::to_string(w->levelStats.nextPowerupSpawnTime) + " ";
		std::string seen = " " + std::to_string(w->entities.Num());
		for (int e = 0; e < w->entities.Num(); e++) {
			const SSDEntity *ent = w->entities[e];
			seen += " " + Bits(ent->position.x) + " " + Bits(ent->position.y) + " " + Bits(ent->position.z) + " " +
			        Bits(ent->hitRadius) + (ent->noHit ? " 1" : " 0");
		}
		// What the frame's hit test finds: nothing changes the list between frames.
		const SSDEntity *target = w->EntityHitTest(cursor);
		// Stays -1 when nothing is under the cursor. The reference can name a target only by its
		// place in the list, so the pointer is turned into an index.
		int targetIndex = -1;
		for (int e = 0; e < w->entities.Num(); e++) {
			targetIndex = w->entities[e] == target ? e : targetIndex;
		}
		hits += targetIndex >= 0 ? 1 : 0;
		Frame(w, 1000 + 16 * i);
		// The asteroids here carry damage 0, so the game survives the whole run although nobody
		// shoots. Had it stopped, later frames would have nothing to compare.
		ASSERT_TRUE(w->gameStats.gameRunning) << i;
		line += std::to_string(w->ssdTime) + " " + Bits(cursor.x) + " " + Bits(cursor.y) + seen;
		std::string spawned;
		for (int e = 0; e < w->entities.Num(); e++) {
			const SSDEntity *ent = w->entities[e];
			// A zero lastUpdate marks what this frame has just spawned, before any update has
			// moved it. The types kept are asteroids, astronauts and powerups, all movers, which
			// is what makes the static casts below valid.
			if (ent->lastUpdate != 0 || (ent->type != 1 && ent->type != 2 && ent->type != 6)) {
				continue;
			}
			const SSDMover *m = static_cast<const SSDMover *>(ent);
			spawned += (spawned.empty() ? "" : ";") + std::to_string(ent->type) + ":" + Bits(ent->position.x) + "," +
			           Bits(ent->position.y) + "," + Bits(ent->position.z) + "," + Bits(ent->size.x) + "," +
			           Bits(m->speed.z) + "," + Bits(ent->rotation) + "," + Bits(m->rotationSpeed);
			if (ent->type == 6) {
				spawned += "," + std::to_string(static_cast<const SSDPowerup *>(ent)->powerupType);
			}
		}
		cases.push_back(line);
		answers.push_back("target=" + std::to_string(targetIndex) + " spawns=" + spawned);
	}
	// The fixed cursor meets asteroids now and then, and misses them too.
	EXPECT_GT(hits, 10);
	EXPECT_LT(hits, 990);
	// All thousand frames go to the reference in one batch. Each line carries its own seed, times
	// and entities, so a mismatch points at that frame alone.
	const std::vector<std::string> oracle = OracleLines("ui/ssd_reference.py", "frames", cases);
	for (size_t i = 0; i < cases.size(); i++) {
		ASSERT_EQ(answers[i], oracle[i]) << "frame " << i;
	}

	std::vector<std::string> bonusCases, bonuses;
	// Beside the even cases, rows such as 6 of 7 or 26 of 49 give percentages with a fraction,
	// where the two sides could round differently.
	const int table[][4] = {{10, 10, 2, 0}, {100, 51, 51, 49}, {2, 1, 1, 1}, {0, 0, 0, 0}, {3, 1, 0, 3}, {7, 6, 5, 2},
		{1000, 999, 1, 2}, {49, 26, 13, 12}};
	for (const auto &row : table) {
		w->levelStats.shotCount = row[0];
		w->levelStats.hitCount = row[1];
		w->levelStats.savedAstronauts = row[2];
		w->levelStats.killedAstronauts = row[3];
		w->LevelComplete();
		bonusCases.push_back(std::to_string(row[0]) + " " + std::to_string(row[1]) + " " + std::to_string(row[2]) + " " +
			std::to_string(row[3]));
		bonuses.push_back(StateOf("player_accuracy_score") + " " + StateOf("save_accuracy_score"));
	}
	EXPECT_EQ(OracleLines("ui/ssd_reference.py", "bonus", bonusCases), bonuses);
}

/*
	The save record.
*/

TEST_F(GameSSDTest, AGameMidPlayRoundTripsAndPlaysOnTheSame) {
	kaGameSSDWindow *w = MidPlay(events);
	const std::string bytes = Save(events);

	EventGui other;
	kaGameSSDWindow *r = LoadSSD(other);
	// The pools are shared: the copy must not see the slots of the first one, so the first is closed
	// after saving and its state kept as text.
	const std::string before = Dump(w);
	// The generator is one object for all windows. The 300 frames below advance it, so the seed is
	// kept and put back before the restored copy plays the same frames.
	const int seed = kaGameSSDWindow::random.GetSeed();
	// The record keeps the clock without its fraction; the unsaved game drops it too to stay comparable.
	w->ssdTimeAccumulator = w->ssdTime;
	std::vector<std::string> unsaved;
	for (int i = 0; i < 300; i++) {
		Frame(w, 3000 + 16 * i);
		unsaved.push_back(Dump(w));
	}
	// Closing the first window releases its slots. The record names slots by id, and the copy has
	// to take those same ids to give the same dump.
	events.SetDesktop(nullptr);
	ASSERT_EQ(FreeSlots(), kaGameSSDWindow::MAX_ENTITIES);
	ASSERT_EQ(Restore(other, bytes), "");
	// The target is not part of the saved game. It starts empty after a load.
	EXPECT_EQ(r->levelStats.target, nullptr);
	EXPECT_EQ(Dump(r), before);
	kaGameSSDWindow::random.SetSeed(seed);
	for (int i = 0; i < 300; i++) {
		Frame(r, 3000 + 16 * i);
		// Comparing after every frame shows the first one where the two games part, instead of a
		// difference at the end that could have many causes.
		ASSERT_EQ(Dump(r), unsaved[i]) << "frame " << i;
	}
	other.SetDesktop(nullptr);
}

namespace {

// The format 0 form of a format 1 record: no marker or version, and the 72-byte statistics block.
std::string ToLegacy(const std::string &v1, size_t at, size_t statsAt) {
	// Drops the 8 bytes of marker and version. The 57 packed bytes of statistics, a flag, six ints
	// and eight ints, move into the 72-byte block at 0, 4 and 32. The gaps at 1 to 3, 28 to 31 and
	// 64 to 71 stay zero, as padding the reader must skip.
	std::string out = v1.substr(0, at) + v1.substr(at + 8, statsAt - at - 8);
	std::string block(72, '\0');
	block[0] = v1[statsAt];
	block.replace(4, 24, v1.substr(statsAt + 1, 24));
	block.replace(32, 32, v1.substr(statsAt + 25, 32));
	return out + block + v1.substr(statsAt + 57);
}

} // namespace

TEST_F(GameSSDTest, TheLegacyLayoutReadsTheSameGame) {
	kaGameSSDWindow *w = MidPlay(events);
	const std::string bytes = Save(events);
	const std::string before = Dump(w);
	const size_t at = bytes.find("VLSD");
	ASSERT_NE(at, std::string::npos);
	// The statistics follow the configuration: 60 + 2 levels of 112 bytes, 2 weapons of 12, the timeout.
	const size_t statsAt = at + 8 + 4 + 8 + 12 + 24 + 4 + 2 * 112 + 4 + 2 * 12 + 4;
	const std::string legacy = ToLegacy(bytes, at, statsAt);
	// Losing 8 bytes of header and swapping 57 bytes for 72 makes the old form 7 bytes longer. A
	// wrong offset in the conversion would show here before it confused the reader.
	EXPECT_EQ(legacy.size(), bytes.size() - 8 + 72 - 57);
	// The slots must be free again before the second window reads a record that names the same
	// ids.
	events.SetDesktop(nullptr);

	EventGui other;
	kaGameSSDWindow *r = LoadSSD(other);
	ASSERT_EQ(Restore(other, legacy), "");
	EXPECT_EQ(Dump(r), before);
	// Its rewrite is the format 1 record again.
	EXPECT_EQ(Save(other), bytes);
	other.SetDesktop(nullptr);
}

TEST_F(GameSSDTest, HostileRecordsStopWithOneErrorAndChangeNoSlot) {
	kaGameSSDWindow *w = MidPlay(events);
	const std::string bytes = Save(events);
	const size_t at = bytes.find("VLSD");
	const size_t levelCountAt = at + 8 + 4 + 8 + 12 + 24;
	const size_t statsAt = levelCountAt + 4 + 2 * 112 + 4 + 2 * 12 + 4;
	// The running flag takes one byte, so the ints after it are unaligned: score at 0, pre-bonus
	// score at 4, health at 8, weapon at 12, current level at 16 and next level at 20.
	const size_t gameAt = statsAt + 1;
	// Each case starts from a fresh copy of the good record and changes one int, so the expected
	// error can have no other cause. The copy goes through memcpy because the offsets need not be
	// aligned.
	auto withInt = [&](size_t offset, int value) {
		std::string b = bytes;
		std::memcpy(&b[offset], &value, 4);
		return b;
	};
	const std::string reader = "kaGameSSDWindow::ReadFromSaveGame: ";
	// The limits differ by field. With two levels a current level of 2 is refused, but a next
	// level has to be 3, since 2 means that the last one is done. After the 57 bytes of statistics
	// come the asteroid count, the first id and its type. The weapon speed sits 28 bytes before
	// them: 4 for the timeout and 24 for two weapons. Its value is a NaN.
	struct {
		std::string record;
		std::string error;
	} cases[] = {
		{withInt(at + 4, 2), reader + "unsupported format version 2"},
		{withInt(levelCountAt, 65), reader + "invalid level count 65 (max 64)"},
		{withInt(levelCountAt, -1), reader + "invalid level count -1 (max 64)"},
		{withInt(gameAt + 16, 2), reader + "invalid current level 2 (count 2)"},
		{withInt(gameAt + 20, 3), reader + "invalid next level 3 (count 2)"},
		{withInt(gameAt + 12, 2), reader + "invalid current weapon 2 (count 2)"},
		{withInt(statsAt + 57, 65), reader + "invalid asteroid count 65 (max 64)"},
		{withInt(statsAt + 61, 64), reader + "invalid asteroid id 64 (valid range 0..63)"},
		{withInt(statsAt + 65, 9), reader + "invalid entity type 9"},
		{withInt(statsAt + 65, 2), reader + "invalid asteroid entity type 2 (expected 1)"},
		{withInt(statsAt - 4 - 24 + 0, 0x7FC00000), reader + "non-finite weapon speed at offset " +
			std::to_string(statsAt - 28)},
		{withInt(at + 8 + 4 + 8, 2), reader + "invalid crosshair index 2 (count 2)"},
	};
	// The first window stays open during these loads, so its asteroids occupy the pool. The dump
	// proves that a refused record did not overwrite another window's slots.
	const std::string slotsBefore = [&] {
		std::string s;
		for (const SSDAsteroid &e : SSDAsteroid::asteroidPool) s += DumpEntity(&e);
		return s;
	}();
	for (const auto &c : cases) {
		EventGui other;
		LoadSSD(other);
		EXPECT_EQ(Restore(other, c.record), c.error);
		std::string s;
		for (const SSDAsteroid &e : SSDAsteroid::asteroidPool) s += DumpEntity(&e);
		EXPECT_EQ(s, slotsBefore) << c.error;
		other.SetDesktop(nullptr);
	}
	// A window without levels or weapons reads its own record back; a weapon index into no weapons fails.
	{
		events.SetDesktop(nullptr);
		EventGui bare;
		LoadGameInto(bare, "gameSSDDef game { }");
		const std::string empty = Save(bare);
		EXPECT_EQ(Restore(bare, empty), "");
		const size_t at = empty.find("VLSD");
		std::string b = empty;
		const int one = 1;
		// marker, version, time, variables, crosshair, bounds, no levels, no weapons, timeout, running flag,
		// score, pre-bonus score, health: then the current weapon.
		std::memcpy(&b[at + 8 + 4 + 8 + 12 + 24 + 4 + 4 + 4 + 1 + 12], &one, 4);
		EXPECT_EQ(Restore(bare, b), reader + "invalid current weapon 1 (count 0)");
		bare.SetDesktop(nullptr);
	}
	// Running flag of format 1 takes any byte.
	{
		std::string b = bytes;
		// Zero is false and any other value counts as true, so 7 is no error.
		b[statsAt] = 7;
		events.SetDesktop(nullptr);
		EventGui other;
		LoadSSD(other);
		EXPECT_EQ(Restore(other, b), "");
		other.SetDesktop(nullptr);
	}
	(void)w;
}

TEST_F(GameSSDTest, EveryCutStopsWithOneErrorAndFreesWhatItTouched) {
	MidPlay(events);
	const std::string bytes = Save(events);
	events.SetDesktop(nullptr);
	EventGui other;
	kaGameSSDWindow *r = LoadSSD(other);
	const size_t base = bytes.find("VLSD");
	// Cuts start at the marker, so each one ends inside the game's own record. Every length is
	// tried, so a read that does not check for the end of the data cannot hide between two fields.
	for (size_t cut = base; cut < bytes.size(); cut++) {
		const std::string error = Restore(other, bytes.substr(0, cut));
		ASSERT_NE(error, "") << cut;
		ASSERT_NE(error.find("offset"), std::string::npos) << error;
		// A cut may fall after some entities have been read. The window must then list none and
		// the pools must be whole, or the slots would be lost to all windows.
		ASSERT_EQ(r->entities.Num(), 0) << cut;
		ASSERT_EQ(FreeSlots(), kaGameSSDWindow::MAX_ENTITIES) << cut;
	}
	EventGui second;
	kaGameSSDWindow *s = LoadSSD(second);
	s->beginLevel = true;
	r->beginLevel = true;
	// After all those failures the same window still has to play, here side by side with a second
	// one on the shared pools, and then load the complete record.
	for (int i = 0; i < 120; i++) {
		Frame(r, 1000 + 16 * i);
		Frame(s, 1000 + 16 * i);
	}
	ASSERT_EQ(Restore(other, bytes), "");
	other.SetDesktop(nullptr);
	second.SetDesktop(nullptr);
}

TEST_F(GameSSDTest, LengthsAndReferencesThatWouldBreakPlayAreRefused) {
	kaGameSSDWindow *w = LoadSSD();
	Begin(w);
	Quiet(w);
	SSDAsteroid *a = AddAsteroid(w, kaVec3(0, 0, 500));
	w->AddScore(a, 5);
	SSDExplosion *x = SSDExplosion::GetNewExplosion(w, a->position, a->size, 300, 0, a, true, true);
	w->entities.Append(x);
	const std::string reader = "kaGameSSDWindow::ReadFromSaveGame: ";
	// Each entity alone, its length marked, found and set to a length play never makes.
	SSDPoints *pts = static_cast<SSDPoints *>(w->entities[w->entities.Num() - 2]);
	// AddScore appended the points before the explosion was appended, so they are the last but one
	// in the list. The type check guards the cast.
	ASSERT_EQ(pts->type, SSD_ENTITY_POINTS);
	struct {
		SSDEntity *e;
		int *length;
		int value;
		const char *error;
	} cases[] = {{x, &x->length, 0, "invalid explosion length 0"}, {pts, &pts->length, -5, "invalid points length -5"}};
	for (const auto &c : cases) {
		// The marker value goes in just long enough to be written and is then taken back, so the
		// live entity is unchanged. Finding it in the bytes gives the position of the length
		// without spelling out the entity layout.
		const int keep = *c.length;
		*c.length = 0x5A5A1234;
		kaFile_Memory file("save");
		c.e->WriteToSaveGame(&file);
		*c.length = keep;
		std::string b(file.GetDataPtr(), static_cast<size_t>(file.Length()));
		const int mark = 0x5A5A1234;
		const size_t at = b.find(std::string(reinterpret_cast<const char *>(&mark), 4));
		ASSERT_NE(at, std::string::npos);
		std::memcpy(&b[at], &c.value, 4);
		kaFile_Memory in("restore", static_cast<const char *>(b.data()), static_cast<int>(b.size()));
		SSDExplosion scratchX;
		SSDPoints scratchP;
		// The scratch entities live on the stack, outside the pools, so reading a broken record
		// into them cannot disturb a slot in use.
		SSDEntity *into = c.e == x ? static_cast<SSDEntity *>(&scratchX) : &scratchP;
		EXPECT_EQ(ErrorOf([&] { into->ReadFromSaveGame(&in, w); }), reader + c.error);
	}
	// A list naming one slot twice.
	const std::string bytes = Save(events);
	std::string twice = bytes;
	const int n = w->entities.Num();
	// The record ends with the window's list: a count, then 8 bytes for each entity, its type and
	// its id. Counting back from the end finds the list whatever comes before it, and the count
	// read there confirms the position.
	const size_t listAt = bytes.size() - 8 * static_cast<size_t>(n) - 4;
	int count;
	std::memcpy(&count, &twice[listAt], 4);
	ASSERT_EQ(count, n);
	// The last reference becomes a copy of the first. The count still fits and the slot exists, so
	// only a check for repeated slots can refuse it. Accepted, one slot would stand in the list
	// twice.
	twice.replace(twice.size() - 8, 8, twice.substr(listAt + 4, 8));
	const std::string expected =
		reader + "invalid entity reference type " + std::to_string(w->entities[0]->type) + " id " +
		std::to_string(w->entities[0]->id);
	EXPECT_EQ(Restore(events, twice), expected);
	// A failed load frees the window's own slots and takes none.
	EXPECT_EQ(w->entities.Num(), 0);
	EXPECT_EQ(FreeSlots(), kaGameSSDWindow::MAX_ENTITIES);

	// A record listing a slot in use that its window does not reference: the slot stays free.
	w = MidPlay(events);
	std::string orphan = Save(events);
	const int listed = w->entities.Num();
	const size_t refs = orphan.size() - 8 * static_cast<size_t>(listed) - 4;
	// Lowering the count and cutting the last 8 bytes removes one reference, while the slot data
	// earlier in the record still says that the entity is in use.
	const int fewer = listed - 1;
	std::memcpy(&orphan[refs], &fewer, 4);
	orphan.resize(orphan.size() - 8);
	ASSERT_EQ(Restore(events, orphan), "");
	EXPECT_EQ(w->entities.Num(), fewer);
	// The number of taken slots equals the length of the list. A slot taken without a reference
	// would belong to no list, and closing the window would not give it back.
	EXPECT_EQ(FreeSlots(), kaGameSSDWindow::MAX_ENTITIES - fewer);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
