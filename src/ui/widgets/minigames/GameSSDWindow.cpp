/*
 * Runs a small shooting game inside a GUI window: script keywords fill per-level and per-weapon
 * tables, and key events plus a tic on each draw drive the play. Draw calls UpdateGame, which
 * obeys the script flags, advances the clock, picks the target under the cursor, moves the
 * entities, settles strikes, removes the dead and spawns new ones. Key events arrive between draws
 * and act on the target the last update stored. The entity list, gameStats and levelStats are the
 * shared state. Count keywords must come before the data keywords they make room for, because data
 * for an entry that does not exist is dropped.
 */
#include "ui/widgets/minigames/GameSSDWindow.h"

#include <cstring>

#include "engine/common/Common.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/minigames/MinigameSaveCodec.h"

// Static, so all windows of this class draw from one sequence, and a draw made by one shifts what
// the next one gets.
kaRandom kaGameSSDWindow::random(0);

namespace {

const int SSD_KEY_MOUSE1 = 187;
const int SSD_KEY_MOUSE2 = 188;

// Truncation towards zero of a float, kept inside the int range for scripts with huge values.
int SsdTrunc(float f) {
	// The negated test is also true for NaN, which fails every comparison, so NaN is caught here
	// and becomes 0. The lowest int is spelled as a subtraction because 2147483648 does not fit an
	// int literal.
	if (!(f > -2147483648.0f)) {
		return f != f ? 0 : -2147483647 - 1;
	}
	// The largest int has no exact float; the nearest is 2147483648. The bound must therefore be
	// >= that value, or the cast below would be undefined for it.
	if (f >= 2147483648.0f) {
		return 2147483647;
	}
	return static_cast<int>(f);
}

// The spawn delay. A range from a script that passes the int range wraps instead of overflowing.
int SsdSpawnDelay(int spawnMin, int spawnMax) {
	// The subtraction is done unsigned because signed overflow is undefined. With spawnMin 1000
	// and spawnMax 3000 the random part is drawn from a range of 2000 and added to 1000.
	const int range = static_cast<int>(static_cast<unsigned int>(spawnMax) - static_cast<unsigned int>(spawnMin));
	return MinigameWrapAdd(spawnMin, kaGameSSDWindow::random.RandomInt(range));
}

// A percentage from counts a save supplied (negative, or hits above shots) held where the bonus
// arithmetic cannot overflow.
int SsdClampPercent(int p) { return p < -1000000 ? -1000000 : (p > 1000000 ? 1000000 : p); }

// Gives the random part alone; the caller adds lo. The width is cut to a whole number first, so
// 1.5 to 4.2 draws from 2, and bounds less than 1 apart pass 0.
int SsdRandomRange(float lo, float hi) { return kaGameSSDWindow::random.RandomInt(SsdTrunc(hi - lo)); }

} // namespace

kaGameSSDWindow::kaGameSSDWindow(kaDeviceContext *d, kaUserInterfaceLocal *g) : kaWindow(d, g) { CommonInit(); }

kaGameSSDWindow::kaGameSSDWindow(kaUserInterfaceLocal *g) : kaWindow(g) { CommonInit(); }

kaGameSSDWindow::~kaGameSSDWindow() {
	// The entities are released while the window's members still exist; the data tables hold plain
	// records and can go in any order after that.
	ResetEntities();
	levelData.Clear();
	asteroidData.Clear();
	astronautData.Clear();
	powerupData.Clear();
	weaponData.Clear();
}

void kaGameSSDWindow::CommonInit() {
	for (kaList<SSDEntity *> *l : {&entities}) {
		l->SetGrowthStep(16);
	}
	levelData.SetGrowthStep(16);
	asteroidData.SetGrowthStep(16);
	astronautData.SetGrowthStep(16);
	powerupData.SetGrowthStep(16);
	weaponData.SetGrowthStep(16);

	crosshair.InitCrosshairs();
	beginLevel = false;
	resetGame = false;
	continueGame = false;
	refreshGuiData = false;

	ssdTime = 0;
	// The clock keeps its fraction here and ssdTime is the truncated copy. Adding a whole-number
	// tic instead would lose the fraction on each frame.
	ssdTimeAccumulator = 0.0;
	screenBounds = kaBounds(kaVec3(-320.0f, -240.0f, 0.0f), kaVec3(320.0f, 240.0f, 0.0f));
	levelCount = 0;
	weaponCount = 0;
	superBlasterTimeout = 0;
	currentSound = 0;
	std::memset(&gameStats, 0, sizeof(gameStats));
	std::memset(&levelStats, 0, sizeof(levelStats));

	// The results of these lookups are dropped. They run here so that the materials and sounds are
	// requested when the window is built and not in the middle of play.
	MinigameFindMaterial("game/SSD/asteroid");
	MinigameFindMaterial("game/SSD/astronaut");
	MinigameFindMaterial(SSDExplosion::explosionMaterials[0]);
	MinigameFindMaterial(SSDExplosion::explosionMaterials[1]);
	MinigameFindMaterial("game/SSD/fball");
	for (int i = 0; i < SSDPowerup::POWERUP_TYPE_MAX; i++) {
		MinigameFindMaterial(SSDPowerup::powerupMaterials[i][0]);
		MinigameFindMaterial(SSDPowerup::powerupMaterials[i][1]);
	}
	MinigamePrecacheSound("arcade_blaster");
	MinigamePrecacheSound("arcade_capture");
	MinigamePrecacheSound("arcade_explode");

	// Must follow the memsets above, because it sets health to 100 where they leave 0.
	ResetGameStats();
}

/*
==============================================================
	Keywords and variables
==============================================================
*/

kaWinVar *kaGameSSDWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	// Hands out the address of the member itself, so a script write through it is what UpdateGame
	// sees on the next draw. Names are compared without case, and a null name goes straight to the
	// base class.
	if (varName != nullptr) {
		if (kaStr::Icmp(varName, "beginLevel") == 0) {
			return &beginLevel;
		}
		if (kaStr::Icmp(varName, "resetGame") == 0) {
			return &resetGame;
		}
		if (kaStr::Icmp(varName, "continueGame") == 0) {
			return &continueGame;
		}
		if (kaStr::Icmp(varName, "refreshGuiData") == 0) {
			return &refreshGuiData;
		}
	}
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

int kaGameSSDWindow::DataKeywordIndex(const char *name) {
	// Reads a number from the last two characters and turns it from 1-based to 0-based:
	// "levelData01" gives 0 and "levelData12" gives 11. A single digit needs its leading zero:
	// "levelData1" ends in "a1", parsing stops at the letter and the result is -1, which
	// SsdDataEntry rejects.
	const size_t len = std::strlen(name);
	const char *tail = len > 2 ? name + len - 2 : name;
	int value = 0;
	for (const char *p = tail; *p >= '0' && *p <= '9'; p++) {
		value = value * 10 + (*p - '0');
	}
	return value - 1;
}

// Changes count in place. Too many is warned about and cut to max; a negative count silently
// becomes 0, so callers can loop up to it directly.
void kaGameSSDWindow::CapCount(int &count, int max, const char *what) {
	if (count > max) {
		common->Warning("kaGameSSDWindow: gui '%s' asks for %d %s, at most %d", gui != nullptr ? gui->GetSourceFile() : "",
			count, what, max);
		count = max;
	}
	if (count < 0) {
		count = 0;
	}
}

bool kaGameSSDWindow::ParseInternalVar(const char *varName, kaParser *src) {
	kaWinBool *vars[] = {&beginLevel, &resetGame, &continueGame, &refreshGuiData};
	const char *names[] = {"beginLevel", "resetGame", "continueGame", "refreshGuiData"};
	for (int i = 0; i < 4; i++) {
		if (kaStr::Icmp(varName, names[i]) == 0) {
			*vars[i] = src->ParseBool();
			return true;
		}
	}
	if (kaStr::Icmp(varName, "levelcount") == 0) {
		// The number is how many levels to add, not the total. A script that says 3 and later 2
		// ends with 5, and levelCount is rewritten below to match the list.
		levelCount = src->ParseInt();
		// The save format holds at most this many; a script asking for more would only exhaust memory.
		int add = levelCount;
		CapCount(add, MAX_LEVELS - levelData.Num(), "levels");
		levelCount = levelData.Num() + add;
		for (int i = 0; i < add; i++) {
			// The four lists grow together so that one level index is valid in all of them. The
			// empty braces zero each record until its data keyword arrives.
			levelData.Append(SSDLevelData{});
			asteroidData.Append(SSDAsteroidData{});
			astronautData.Append(SSDAstronautData{});
			powerupData.Append(SSDPowerupData{});
		}
		return true;
	}
	if (kaStr::Icmp(varName, "weaponCount") == 0) {
		weaponCount = src->ParseInt();
		int add = weaponCount;
		CapCount(add, MAX_WEAPONS - weaponData.Num(), "weapons");
		weaponCount = weaponData.Num() + add;
		for (int i = 0; i < add; i++) {
			weaponData.Append(SSDWeaponData{});
		}
		return true;
	}
	kaStr lower(varName);
	lower.ToLower();
	typedef void (kaGameSSDWindow::*parse_t)(int, const kaStr &);
	struct dataKeyword_t {
		const char *word;
		parse_t parse;
	};
	static const dataKeyword_t keywords[] = {
		{"leveldata", &kaGameSSDWindow::ParseLevelData},
		{"asteroiddata", &kaGameSSDWindow::ParseAsteroidData},
		{"weapondata", &kaGameSSDWindow::ParseWeaponData},
		{"astronautdata", &kaGameSSDWindow::ParseAstronautData},
		{"powerupdata", &kaGameSSDWindow::ParsePowerupData},
	};
	// Matches the word anywhere in the lowercased name, so the digits that follow it do not matter
	// here; DataKeywordIndex reads them from the original name.
	for (const dataKeyword_t &k : keywords) {
		if (std::strstr(lower.c_str(), k.word) != nullptr) {
			kaStr text;
			// The text is taken from the source before its index is judged. A rejected entry is
			// thus still consumed, and parsing goes on at the next keyword.
			ParseString(src, text);
			(this->*k.parse)(DataKeywordIndex(varName), text);
			return true;
		}
	}
	return kaWindow::ParseInternalVar(varName, src);
}

namespace {

// The entry a data keyword fills, or null (warned) when its index names none.
template <class T> T *SsdDataEntry(kaList<T> &list, int index, const char *keyword, const char *source) {
	// The warning prints index + 1, the number as the script wrote it. Null tells the caller to
	// leave all records as they are.
	if (index < 0 || index >= list.Num()) {
		common->Warning("kaGameSSDWindow: gui '%s' has %s entry %d of %d; ignored", source, keyword, index + 1, list.Num());
		return nullptr;
	}
	return &list[index];
}

} // namespace

void kaGameSSDWindow::ParseLevelData(int level, const kaStr &text) {
	SSDLevelData *d = SsdDataEntry(levelData, level, "levelData", gui != nullptr ? gui->GetSourceFile() : "");
	if (d == nullptr) {
		return;
	}
	// A second parser runs over the quoted text alone, so a short or long entry cannot eat into
	// the rest of the GUI script. Values are read purely by position, here and in the other data
	// parsers, so the order of the calls is the format.
	kaParser parser;
	parser.LoadMemory(text.c_str(), text.Length(), "LevelData");
	d->spawnBuffer = parser.ParseFloat();
	d->needToWin = parser.ParseInt();
}

void kaGameSSDWindow::ParseAsteroidData(int level, const kaStr &text) {
	SSDAsteroidData *d = SsdDataEntry(asteroidData, level, "asteroidData", gui != nullptr ? gui->GetSourceFile() : "");
	if (d == nullptr) {
		return;
	}
	kaParser parser;
	parser.LoadMemory(text.c_str(), text.Length(), "AsteroidData");
	d->speedMin = parser.ParseFloat();
	d->speedMax = parser.ParseFloat();
	d->sizeMin = parser.ParseFloat();
	d->sizeMax = parser.ParseFloat();
	d->rotateMin = parser.ParseFloat();
	d->rotateMax = parser.ParseFloat();
	d->spawnMin = parser.ParseInt();
	d->spawnMax = parser.ParseInt();
	d->asteroidHealth = parser.ParseInt();
	// The text lists damage before points.
	d->asteroidDamage = parser.ParseInt();
	d->asteroidPoints = parser.ParseInt();
}

void kaGameSSDWindow::ParseWeaponData(int weapon, const kaStr &text) {
	SSDWeaponData *d = SsdDataEntry(weaponData, weapon, "weaponData", gui != nullptr ? gui->GetSourceFile() : "");
	if (d == nullptr) {
		return;
	}
	kaParser parser;
	parser.LoadMemory(text.c_str(), text.Length(), "WeaponData");
	d->speed = parser.ParseFloat();
	// Damage and size may be written as fractions but are stored whole: 2.9 becomes 2.
	d->damage = SsdTrunc(parser.ParseFloat());
	d->size = SsdTrunc(parser.ParseFloat());
}

void kaGameSSDWindow::ParseAstronautData(int level, const kaStr &text) {
	SSDAstronautData *d = SsdDataEntry(astronautData, level, "astronautData", gui != nullptr ? gui->GetSourceFile() : "");
	if (d == nullptr) {
		return;
	}
	kaParser parser;
	parser.LoadMemory(text.c_str(), text.Length(), "AstronautData");
	d->speedMin = parser.ParseFloat();
	d->speedMax = parser.ParseFloat();
	d->rotateMin = parser.ParseFloat();
	d->rotateMax = parser.ParseFloat();
	d->spawnMin = parser.ParseInt();
	d->spawnMax = parser.ParseInt();
	d->health = parser.ParseInt();
	// Both numbers are later passed to AddScore, points for a rescue and penalty for a kill. The
	// penalty is added, not subtracted, so it must be negative in the script to lower the score.
	d->points = parser.ParseInt();
	d->penalty = parser.ParseInt();
}

void kaGameSSDWindow::ParsePowerupData(int level, const kaStr &text) {
	SSDPowerupData *d = SsdDataEntry(powerupData, level, "powerupData", gui != nullptr ? gui->GetSourceFile() : "");
	if (d == nullptr) {
		return;
	}
	kaParser parser;
	parser.LoadMemory(text.c_str(), text.Length(), "PowerupData");
	d->speedMin = parser.ParseFloat();
	d->speedMax = parser.ParseFloat();
	d->rotateMin = parser.ParseFloat();
	d->rotateMax = parser.ParseFloat();
	d->spawnMin = parser.ParseInt();
	d->spawnMax = parser.ParseInt();
}

template <class T> const T *kaGameSSDWindow::RecordOf(const kaList<T> &list, int index, const char *what) {
	// Looks up a record without ever indexing out of range. An empty list gives null, which
	// callers must handle; a bad index falls back to the last record. For example, the super
	// blaster selects weapon 1, and with one weapon defined record 0 is used.
	if (list.Num() == 0) {
		return nullptr;
	}
	if (index < 0 || index >= list.Num()) {
		// One flag covers levels and weapons, since this lookup runs several times per frame and
		// would otherwise repeat the warning each time.
		if (!warnedIndex) {
			common->Warning("kaGameSSDWindow: %s %d has no record; the last of %d is used", what, index, list.Num());
			warnedIndex = true;
		}
		return &list[list.Num() - 1];
	}
	return &list[index];
}

const SSDLevelData *kaGameSSDWindow::CurrentLevelData() { return RecordOf(levelData, gameStats.currentLevel, "level"); }
const SSDAsteroidData *kaGameSSDWindow::CurrentAsteroidData() {
	return RecordOf(asteroidData, gameStats.currentLevel, "level");
}
const SSDAstronautData *kaGameSSDWindow::CurrentAstronautData() {
	return RecordOf(astronautData, gameStats.currentLevel, "level");
}
const SSDPowerupData *kaGameSSDWindow::CurrentPowerupData() {
	return RecordOf(powerupData, gameStats.currentLevel, "level");
}
const SSDWeaponData *kaGameSSDWindow::CurrentWeaponData() {
	return RecordOf(weaponData, gameStats.currentWeapon, "weapon");
}

/*
==============================================================
	Input and drawing
==============================================================
*/

const char *kaGameSSDWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	// The base window sees the event first and its result is returned unchanged, so firing does
	// not alter what the caller gets back.
	const char *ret = kaWindow::HandleEvent(event, updateVisuals);
	if (gameStats.gameRunning && event != nullptr && event->evType == SE_KEY && event->evValue2 != 0) {
		if (event->evValue == SSD_KEY_MOUSE1 || event->evValue == SSD_KEY_MOUSE2) {
			FireWeapon(event->evValue);
		}
	}
	return ret;
}

void kaGameSSDWindow::Draw(int, float, float) {
	// The game advances one tic per draw. The GUI strings are refreshed even when the game is
	// stopped, so score and level texts stay current between levels.
	UpdateGame();
	RefreshGuiData();
	if (!gameStats.gameRunning) {
		return;
	}
	ZOrderEntities();
	// The list is sorted by rising depth, so walking it backwards paints the farthest first and
	// lets nearer entities cover them. The crosshair comes last to stay on top.
	for (int i = entities.Num() - 1; i >= 0; i--) {
		entities[i]->Draw(dc);
	}
	const kaVec2 cursor(gui != nullptr ? gui->CursorX() : 0.0f, gui != nullptr ? gui->CursorY() : 0.0f);
	crosshair.Draw(dc, cursor);
}

/*
==============================================================
	Game flow
==============================================================
*/

void kaGameSSDWindow::ResetEntities() {
	// Entities are released through DestroyEntity before their pointers are dropped. This leaves
	// levelStats.target alone, so a caller that keeps playing must clear it, as ResetLevelStats
	// does.
	for (int i = 0; i < entities.Num(); i++) {
		entities[i]->DestroyEntity();
	}
	entities.Clear();
}

void kaGameSSDWindow::ResetGameStats() {
	ResetEntities();
	// Zeroing the block also clears gameRunning, score and both level numbers, so a reset stops
	// the game and returns to the first level.
	std::memset(&gameStats, 0, sizeof(gameStats));
	gameStats.health = 100;
	ResetLevelStats();
}

void kaGameSSDWindow::ResetLevelStats() {
	std::memset(&levelStats, 0, sizeof(levelStats));
	levelStats.target = nullptr;
}

void kaGameSSDWindow::StartGame() { gameStats.gameRunning = true; }
void kaGameSSDWindow::StopGame() { gameStats.gameRunning = false; }

void kaGameSSDWindow::GameOver() {
	StopGame();
	if (gui != nullptr) {
		gui->HandleNamedEvent("gameOver");
	}
}

void kaGameSSDWindow::BeginLevel(int level) {
	// Score and health carry over from the previous level. The clock carries over too, but the
	// spawn times go back to 0, so all three kinds are due at the next update once the clock is
	// past 0.
	ResetEntities();
	levelStats.target = nullptr;
	gameStats.currentLevel = level;
	StartGame();
	ResetLevelStats();
}

void kaGameSSDWindow::ContinueGame() {
	// Entities, level statistics and score stay as they were, so play resumes where it stopped
	// with full health.
	gameStats.health = 100;
	StartGame();
}

void kaGameSSDWindow::LevelComplete() {
	// Taken before either bonus is added, so the GUI can show the score with and without them.
	gameStats.prebonusScore = gameStats.score;
	int accuracyBonus = 0;
	if (levelStats.shotCount > 0) {
		const float ratio = static_cast<float>(levelStats.hitCount) / static_cast<float>(levelStats.shotCount);
		// Counts from a save may be anything: the ratio is kept to what play can reach.
		const int accuracy = SsdClampPercent(SsdTrunc(ratio * 100.0f));
		// Each percent above 50 is worth 20 points. With 3 hits from 4 shots the accuracy is 75
		// and the bonus 25 * 20 = 500; at 50 or below it is 0.
		accuracyBonus = (accuracy - 50 > 0 ? accuracy - 50 : 0) * 20;
	}
	if (gui != nullptr) {
		gui->SetStateString("player_accuracy_score", va("%i", accuracyBonus));
	}
	gameStats.score = MinigameWrapAdd(gameStats.score, accuracyBonus);
	int saveBonus = 0;
	// Summed in 64 bits because two large int counts could overflow. The save bonus follows the
	// same scale as accuracy: 1 saved and 1 killed is 50 percent and gives 0, while none killed
	// gives 1000.
	const long long rescued = static_cast<long long>(levelStats.savedAstronauts) + levelStats.killedAstronauts;
	if (levelStats.savedAstronauts != 0 || levelStats.killedAstronauts != 0) {
		const float ratio = static_cast<float>(levelStats.savedAstronauts) / static_cast<float>(rescued);
		const int accuracy = SsdClampPercent(SsdTrunc(ratio * 100.0f));
		saveBonus = (accuracy - 50 > 0 ? accuracy - 50 : 0) * 20;
	}
	if (gui != nullptr) {
		gui->SetStateString("save_accuracy_score", va("%i", saveBonus));
	}
	gameStats.score = MinigameWrapAdd(gameStats.score, saveBonus);
	if (gui != nullptr) {
		gui->HandleNamedEvent("stopSuperBlaster");
	}
	gameStats.currentWeapon = 0;
	StopGame();
	superBlasterTimeout = 0;
	// nextLevel counts from 0 and currentLevel keeps the finished level until BeginLevel runs.
	// With 3 levels, finishing index 2 makes nextLevel 3, which is not below levelCount, so the
	// game is complete.
	gameStats.nextLevel = MinigameWrapAdd(gameStats.nextLevel, 1);
	if (gui != nullptr) {
		gui->HandleNamedEvent(gameStats.nextLevel < levelCount ? "levelComplete" : "gameComplete");
	}
}

void kaGameSSDWindow::GameComplete() {
	StopGame();
	if (gui != nullptr) {
		gui->HandleNamedEvent("gameComplete");
	}
}

void kaGameSSDWindow::UpdateGame() {
	// Each flag is a one-shot request, cleared before it is acted on. The order matters when
	// several are set at once: a reset after a begin leaves the game stopped, and a continue after
	// a reset starts it again.
	if (beginLevel) {
		beginLevel = false;
		BeginLevel(gameStats.nextLevel);
	}
	if (resetGame) {
		resetGame = false;
		ResetGameStats();
	}
	if (continueGame) {
		continueGame = false;
		ContinueGame();
	}
	if (refreshGuiData) {
		refreshGuiData = false;
		RefreshGuiData();
	}
	if (!gameStats.gameRunning) {
		return;
	}
	const int hz = common != nullptr ? common->GetUserCmdHz() : 60;
	// The tic length rounds to float before it joins the double clock: the clock drifts from real time.
	ssdTimeAccumulator += static_cast<double>(1000.0f / static_cast<float>(hz > 0 ? hz : 60));
	// A clock restored near the top of the int range wraps as the int clock would.
	if (ssdTimeAccumulator >= 2147483648.0) {
		ssdTimeAccumulator -= 4294967296.0;
	}
	// At 60 tics per second the clock reads 16, 33, 49, because the accumulated fraction is cut
	// here and not in the sum.
	ssdTime = static_cast<int>(ssdTimeAccumulator);

	// Zero means no super blaster is active, so it must be ruled out before the time comparison.
	if (superBlasterTimeout != 0 && ssdTime > superBlasterTimeout) {
		StopSuperBlaster();
	}

	const kaVec2 cursor(gui != nullptr ? gui->CursorX() : 0.0f, gui != nullptr ? gui->CursorY() : 0.0f);
	// Chosen before the entities move, so the target matches what the player saw in the last
	// frame. FireWeapon uses this pointer until the next update.
	levelStats.target = EntityHitTest(cursor);

	for (int i = entities.Num() - 1; i >= 0; i--) {
		entities[i]->Update();
	}
	CheckForHits();
	// Runs backwards so that RemoveIndex does not shift an unvisited entity past the loop. The
	// target is cleared before the entity is released, or a later shot would use a dead pointer.
	for (int i = entities.Num() - 1; i >= 0; i--) {
		if (entities[i]->destroyed) {
			if (levelStats.target == entities[i]) {
				levelStats.target = nullptr;
			}
			entities[i]->DestroyEntity();
			entities.RemoveIndex(i);
		}
	}
	SpawnAsteroid();
	SpawnAstronaut();
	SpawnPowerup();
}

SSDEntity *kaGameSSDWindow::EntityHitTest(const kaVec2 &pt) {
	// The first match wins. Draw leaves the list sorted nearest first, so of two overlapping
	// entities the nearer one is picked.
	for (int i = 0; i < entities.Num(); i++) {
		if (entities[i]->HitTest(pt)) {
			return entities[i];
		}
	}
	return nullptr;
}

void kaGameSSDWindow::ZOrderEntities() {
	// A bubble sort by rising z. The order changes little between frames, so the early exit
	// usually ends it after few passes. The strict comparison leaves entities of equal depth in
	// place, which keeps them from flickering.
	for (int i = entities.Num() - 1; i >= 0; i--) {
		bool swapped = false;
		for (int j = 0; j < i; j++) {
			if (entities[j]->position.z > entities[j + 1]->position.z) {
				SSDEntity *e = entities[j];
				entities[j] = entities[j + 1];
				entities[j + 1] = e;
				swapped = true;
			}
		}
		if (!swapped) {
			break;
		}
	}
}

void kaGameSSDWindow::CheckForHits() {
	for (int i = 0; i < entities.Num(); i++) {
		SSDEntity *ent = entities[i];
		// An entity deeper than 100 has not arrived yet. The noPlayerDamage flag is set on a
		// strike, so the same entity does not strike again on the next frame.
		if (ent->position.z > 100.0f || ent->noPlayerDamage) {
			continue;
		}
		const float r = ent->hitRadius;
		const kaVec3 mins(ent->position.x - r, ent->position.y - r, -r);
		const kaVec3 maxs(ent->position.x + r, ent->position.y + r, r);
		const kaVec3 &bmin = screenBounds[0];
		const kaVec3 &bmax = screenBounds[1];
		// The depth range -r to r spans the flat bounds at z 0, so x and y decide. With radius 20,
		// an entity at x 335 has its left edge at 315, inside 320, and strikes; at x 345 the edge
		// is 325 and it has missed.
		const bool intersects = !(mins.x > bmax.x || mins.y > bmax.y || mins.z > bmax.z || maxs.x < bmin.x ||
		                          maxs.y < bmin.y || maxs.z < bmin.z);
		if (!intersects) {
			ent->destroyed = true;
			continue;
		}
		// The type-specific hook runs for whatever reached the player; asteroids and astronauts
		// then get the window's own handling. Both may append to the list, which is why ent is a
		// copied pointer and Num() is read again on each step.
		ent->OnStrikePlayer();
		if (ent->type == SSD_ENTITY_ASTEROID) {
			AsteroidStruckPlayer(static_cast<SSDAsteroid *>(ent));
		} else if (ent->type == SSD_ENTITY_ASTRONAUT) {
			AstronautStruckPlayer(static_cast<SSDAstronaut *>(ent));
		}
	}
}

void kaGameSSDWindow::SpawnAsteroid() {
	if (ssdTime < levelStats.nextAsteroidSpawnTime) {
		return;
	}
	const SSDLevelData *level = CurrentLevelData();
	const SSDAsteroidData *d = CurrentAsteroidData();
	// Without records nothing spawns and the spawn time is not moved, so the check repeats on the
	// next frame.
	if (level == nullptr || d == nullptr) {
		return;
	}
	const float b = 2.0f * level->spawnBuffer;
	const float x = static_cast<float>(random.RandomInt(SsdTrunc(640.0f + b))) - (320.0f + b);
	const float y = static_cast<float>(random.RandomInt(SsdTrunc(480.0f + b))) - (240.0f + b);
	const float speed = d->speedMin + static_cast<float>(SsdRandomRange(d->speedMin, d->speedMax));
	const float size = d->sizeMin + static_cast<float>(SsdRandomRange(d->sizeMin, d->sizeMax));
	const float rotate = (d->rotateMax - d->rotateMin) * random.RandomFloat() + d->rotateMin;
	SSDAsteroid *a = SSDAsteroid::GetNewAsteroid(this, kaVec3(x, y, 3000.0f), kaVec2(size, size), speed, rotate,
		d->asteroidHealth);
	if (a != nullptr) {
		entities.Append(a);
	}
	// The next time is set even if no entity could be had, so a failed request waits out a full
	// delay. At clock 5000, with spawnMin 1000 and a random part of 400, the next spawn is due at
	// 6400.
	levelStats.nextAsteroidSpawnTime = MinigameWrapAdd(ssdTime, SsdSpawnDelay(d->spawnMin, d->spawnMax));
}

void kaGameSSDWindow::SpawnAstronaut() {
	if (ssdTime < levelStats.nextAstronautSpawnTime) {
		return;
	}
	const SSDAstronautData *d = CurrentAstronautData();
	if (d == nullptr) {
		return;
	}
	const float x = static_cast<float>(random.RandomInt(640) - 320);
	const float y = static_cast<float>(random.RandomInt(480) - 240);
	const float speed = d->speedMin + static_cast<float>(SsdRandomRange(d->speedMin, d->speedMax));
	const float rotate = (d->rotateMax - d->rotateMin) * random.RandomFloat() + d->rotateMin;
	SSDAstronaut *s = SSDAstronaut::GetNewAstronaut(this, kaVec3(x, y, 3000.0f), speed, rotate, d->health);
	if (s != nullptr) {
		entities.Append(s);
	}
	levelStats.nextAstronautSpawnTime = MinigameWrapAdd(ssdTime, SsdSpawnDelay(d->spawnMin, d->spawnMax));
}

void kaGameSSDWindow::SpawnPowerup() {
	if (ssdTime < levelStats.nextPowerupSpawnTime) {
		return;
	}
	const SSDPowerupData *d = CurrentPowerupData();
	if (d == nullptr) {
		return;
	}
	const float speed = d->speedMin + static_cast<float>(SsdRandomRange(d->speedMin, d->speedMax));
	const float rotate = (d->rotateMax - d->rotateMin) * random.RandomFloat() + d->rotateMin;
	// No position or health is passed, unlike for the other two kinds; the powerup class has to
	// supply them.
	SSDPowerup *p = SSDPowerup::GetNewPowerup(this, speed, rotate);
	if (p != nullptr) {
		entities.Append(p);
	}
	levelStats.nextPowerupSpawnTime = MinigameWrapAdd(ssdTime, SsdSpawnDelay(d->spawnMin, d->spawnMax));
}

kaVec2 kaGameSSDWindow::GetCursorWorld() {
	const float cx = gui != nullptr ? gui->CursorX() : 0.0f;
	const float cy = gui != nullptr ? gui->CursorY() : 0.0f;
	// Moves the origin from the top left of the 640 by 480 screen to its centre and turns y
	// upwards: cursor (480, 120) becomes (160, 120).
	return kaVec2(cx - 320.0f, -(cy - 240.0f));
}

void kaGameSSDWindow::FireWeapon(int key) {
	const kaVec2 cursorWorld = GetCursorWorld();
	if (key != SSD_KEY_MOUSE1) {
		return;
	}
	const SSDWeaponData *w = CurrentWeaponData();
	const float wspeed = w != nullptr ? w->speed : 0.0f;
	const float wsize = w != nullptr ? static_cast<float>(w->size) : 0.0f;
	// Counted for hits and misses alike, since accuracy is hits divided by shots.
	levelStats.shotCount = MinigameWrapAdd(levelStats.shotCount, 1);
	const kaVec3 begin(0.0f, -180.0f, 0.0f);
	SSDEntity *target = levelStats.target;
	if (target != nullptr) {
		SSDProjectile *p = SSDProjectile::GetNewProjectile(this, begin, target->position, wspeed, wsize);
		if (p != nullptr) {
			entities.Append(p);
		}
		// The hit is settled at once, without waiting for the projectile to arrive. A target that
		// is neither asteroid nor astronaut still counts as a hit and gets just its OnHit.
		levelStats.hitCount = MinigameWrapAdd(levelStats.hitCount, 1);
		target->OnHit(key);
		if (target->type == SSD_ENTITY_ASTEROID) {
			HitAsteroid(static_cast<SSDAsteroid *>(target), key);
		} else if (target->type == SSD_ENTITY_ASTRONAUT) {
			HitAstronaut(static_cast<SSDAstronaut *>(target), key);
		}
	} else {
		const kaVec3 end(8.0f * cursorWorld.x, 8.0f * cursorWorld.y, 3900.0f);
		SSDProjectile *p = SSDProjectile::GetNewProjectile(this, begin, end, wspeed, wsize);
		if (p != nullptr) {
			entities.Append(p);
		}
	}
	PlaySound("arcade_blaster");
}

void kaGameSSDWindow::HitAsteroid(SSDAsteroid *a, int) {
	const SSDWeaponData *w = CurrentWeaponData();
	// Damage is negated in unsigned arithmetic because the lowest int has no signed negative.
	// Health 30 and damage 10 leave 20 and a small explosion; at 0 or below the kill branch
	// follows.
	a->health = MinigameWrapAdd(a->health, static_cast<int>(0u - static_cast<unsigned int>(w != nullptr ? w->damage : 0)));
	if (a->health > 0) {
		SSDExplosion *e = SSDExplosion::GetNewExplosion(this, a->position, a->size * 0.5f, 200,
			SSDExplosion::EXPLOSION_NORMAL, a, false, false);
		if (e != nullptr) {
			entities.Append(e);
		}
		return;
	}
	SSDExplosion *e = SSDExplosion::GetNewExplosion(this, a->position, a->size * 2.0f, 300,
		SSDExplosion::EXPLOSION_NORMAL, a, true, true);
	if (e != nullptr) {
		entities.Append(e);
	}
	PlaySound("arcade_explode");
	const SSDAsteroidData *d = CurrentAsteroidData();
	AddScore(a, d != nullptr ? d->asteroidPoints : 0);
	// Stops a dying asteroid from being hit again. It is not marked destroyed here; it is handed
	// to the explosion along with its position.
	a->noHit = true;
	levelStats.destroyedAsteroids = MinigameWrapAdd(levelStats.destroyedAsteroids, 1);
}

void kaGameSSDWindow::HitAstronaut(SSDAstronaut *s, int key) {
	if (key != SSD_KEY_MOUSE1) {
		return;
	}
	const SSDWeaponData *w = CurrentWeaponData();
	s->health = MinigameWrapAdd(s->health, static_cast<int>(0u - static_cast<unsigned int>(w != nullptr ? w->damage : 0)));
	if (s->health > 0) {
		SSDExplosion *e = SSDExplosion::GetNewExplosion(this, s->position, s->size * 0.5f, 200,
			SSDExplosion::EXPLOSION_NORMAL, s, false, false);
		if (e != nullptr) {
			entities.Append(e);
		}
		return;
	}
	levelStats.killedAstronauts = MinigameWrapAdd(levelStats.killedAstronauts, 1);
	SSDExplosion *e = SSDExplosion::GetNewExplosion(this, s->position, s->size * 2.0f, 300,
		SSDExplosion::EXPLOSION_NORMAL, s, true, true);
	if (e != nullptr) {
		entities.Append(e);
	}
	PlaySound("arcade_explode");
	const SSDAstronautData *d = CurrentAstronautData();
	AddScore(s, d != nullptr ? d->penalty : 0);
	s->noHit = true;
}

void kaGameSSDWindow::AsteroidStruckPlayer(SSDAsteroid *a) {
	// Both flags go up before the damage is dealt, because AddDamage can end the game and run
	// script events.
	a->noHit = true;
	a->noPlayerDamage = true;
	const SSDAsteroidData *d = CurrentAsteroidData();
	AddDamage(d != nullptr ? d->asteroidDamage : 0);
	SSDExplosion *e = SSDExplosion::GetNewExplosion(this, a->position, a->size * 2.0f, 300,
		SSDExplosion::EXPLOSION_NORMAL, a, true, true);
	if (e != nullptr) {
		entities.Append(e);
	}
	PlaySound("arcade_explode");
}

void kaGameSSDWindow::AstronautStruckPlayer(SSDAstronaut *s) {
	// Reaching the player is a rescue for an astronaut, so this counts a save and awards points
	// where an asteroid would hurt.
	levelStats.savedAstronauts = MinigameWrapAdd(levelStats.savedAstronauts, 1);
	s->noHit = true;
	s->noPlayerDamage = true;
	SSDExplosion *e = SSDExplosion::GetNewExplosion(this, s->position, s->size * 2.0f, 300,
		SSDExplosion::EXPLOSION_TELEPORT, s, true, true);
	if (e != nullptr) {
		entities.Append(e);
	}
	PlaySound("arcade_capture");
	const SSDAstronautData *d = CurrentAstronautData();
	AddScore(s, d != nullptr ? d->points : 0);
	const SSDLevelData *level = CurrentLevelData();
	// Tested after AddScore, so the rescue's own points are part of the score before bonuses. With
	// no level record the level cannot be completed here.
	if (level != nullptr && levelStats.savedAstronauts >= level->needToWin) {
		LevelComplete();
	}
}

void kaGameSSDWindow::AddScore(SSDEntity *ent, int points) {
	// Zero points show in red, as losses do, because green needs a value above 0.
	const kaVec4 color = points > 0 ? kaVec4(0.0f, 1.0f, 0.0f, 1.0f) : kaVec4(1.0f, 0.0f, 0.0f, 1.0f);
	SSDPoints *p = SSDPoints::GetNewPoints(this, ent, points, 1000, 50, color);
	if (p != nullptr) {
		entities.Append(p);
	}
	gameStats.score = MinigameWrapAdd(gameStats.score, points);
	if (gui != nullptr) {
		gui->SetStateString("player_score", va("%i", gameStats.score));
	}
}

void kaGameSSDWindow::AddDamage(int damage) {
	gameStats.health = MinigameWrapAdd(gameStats.health, static_cast<int>(0u - static_cast<unsigned int>(damage)));
	if (gui != nullptr) {
		// The string is set before the event so that the script handling playerDamage reads the
		// new health. GameOver comes after both, and health may be shown below 0.
		gui->SetStateString("player_health", va("%i", gameStats.health));
		gui->HandleNamedEvent("playerDamage");
	}
	if (gameStats.health <= 0) {
		GameOver();
	}
}

void kaGameSSDWindow::AddHealth(int health) {
	// Capped at 100, so 90 plus 25 gives 100. The GUI string is not set here; the refresh on the
	// next draw picks the value up.
	const int h = MinigameWrapAdd(gameStats.health, health);
	gameStats.health = h < 100 ? h : 100;
}

void kaGameSSDWindow::OnNuke() {
	if (gui != nullptr) {
		gui->HandleNamedEvent("nuke");
	}
	const SSDAsteroidData *d = CurrentAsteroidData();
	// Only asteroids are visited; what the loop appends (explosions, points) is never one.
	for (int i = 0; i < entities.Num(); i++) {
		SSDEntity *ent = entities[i];
		if (ent->type != SSD_ENTITY_ASTEROID) {
			continue;
		}
		SSDExplosion *e = SSDExplosion::GetNewExplosion(this, ent->position, ent->size * 2.0f, 300,
			SSDExplosion::EXPLOSION_NORMAL, ent, true, true);
		if (e != nullptr) {
			entities.Append(e);
		}
		// Each asteroid in the list pays its full points whatever its depth or remaining health.
		// Shots and hits are not touched here, so this does not change the accuracy.
		AddScore(ent, d != nullptr ? d->asteroidPoints : 0);
		ent->noHit = true;
		levelStats.destroyedAsteroids = MinigameWrapAdd(levelStats.destroyedAsteroids, 1);
	}
	PlaySound("arcade_explode");
}

void kaGameSSDWindow::OnRescueAll() {
	if (gui != nullptr) {
		gui->HandleNamedEvent("rescueAll");
	}
	for (int i = 0; i < entities.Num(); i++) {
		if (entities[i]->type == SSD_ENTITY_ASTRONAUT) {
			// Uses the same path as an astronaut that arrives by itself, so points, sound and the
			// win check all apply, whatever its depth.
			AstronautStruckPlayer(static_cast<SSDAstronaut *>(entities[i]));
		}
	}
}

void kaGameSSDWindow::OnSuperBlaster() { StartSuperBlaster(); }

void kaGameSSDWindow::StartSuperBlaster() {
	if (gui != nullptr) {
		gui->HandleNamedEvent("startSuperBlaster");
	}
	gameStats.currentWeapon = 1;
	// Lasts 10000 ms of game time: started at 5000, it ends once the clock passes 15000. Starting
	// it again resets the end time and does not add to it.
	superBlasterTimeout = MinigameWrapAdd(ssdTime, 10000);
}

void kaGameSSDWindow::StopSuperBlaster() {
	if (gui != nullptr) {
		gui->HandleNamedEvent("stopSuperBlaster");
	}
	gameStats.currentWeapon = 0;
	superBlasterTimeout = 0;
}

SSDEntity *kaGameSSDWindow::GetSpecificEntity(int type, int id) {
	// Turns a type and id pair back into a pointer by asking the class that owns that type. An
	// unknown type gives null.
	switch (type) {
		case SSD_ENTITY_ASTEROID:
			return SSDAsteroid::GetSpecificAsteroid(id);
		case SSD_ENTITY_ASTRONAUT:
			return SSDAstronaut::GetSpecificAstronaut(id);
		case SSD_ENTITY_EXPLOSION:
			return SSDExplosion::GetSpecificExplosion(id);
		case SSD_ENTITY_POINTS:
			return SSDPoints::GetSpecificPoints(id);
		case SSD_ENTITY_PROJECTILE:
			return SSDProjectile::GetSpecificProjectile(id);
		case SSD_ENTITY_POWERUP:
			return SSDPowerup::GetSpecificPowerup(id);
		default:
			return nullptr;
	}
}

void kaGameSSDWindow::PlaySound(const char *sound) {
	MinigamePlaySound(sound, currentSound);
	// Steps through the channel numbers in a ring, so sounds played close together, such as a shot
	// and its explosion, do not ask for the same channel until the ring comes round.
	currentSound++;
	if (currentSound >= MAX_SOUND_CHANNEL) {
		currentSound = 0;
	}
}

void kaGameSSDWindow::RefreshGuiData() {
	if (gui == nullptr) {
		return;
	}
	// Levels count from 0 inside and from 1 on screen.
	gui->SetStateString("nextLevel", va("%i", MinigameWrapAdd(gameStats.nextLevel, 1)));
	gui->SetStateString("currentLevel", va("%i", MinigameWrapAdd(gameStats.currentLevel, 1)));
	float accuracy = 0.0f;
	if (levelStats.shotCount != 0) {
		accuracy = static_cast<float>(levelStats.hitCount) / static_cast<float>(levelStats.shotCount) * 100.0f;
	}
	gui->SetStateString("player_accuracy", va("%d%%", SsdTrunc(accuracy)));
	float saveAccuracy = 0.0f;
	const long long total = static_cast<long long>(levelStats.savedAstronauts) + levelStats.killedAstronauts;
	if (total != 0) {
		saveAccuracy = static_cast<float>(levelStats.savedAstronauts) / static_cast<float>(total) * 100.0f;
	}
	gui->SetStateString("save_accuracy", va("%d%%", SsdTrunc(saveAccuracy)));
	if (levelStats.target != nullptr) {
		// A depth from a save may be anything: the product wraps instead of overflowing.
		const unsigned int meters = static_cast<unsigned int>(SsdTrunc(levelStats.target->position.z / 100.0f)) * 100u;
		gui->SetStateString("target_info", va("%i meters", static_cast<int>(meters)));
	} else {
		gui->SetStateString("target_info", "No Target");
	}
	gui->SetStateString("player_health", va("%i", gameStats.health));
	gui->SetStateString("player_score", va("%i", gameStats.score));
	gui->SetStateString("player_prebonusscore", va("%i", gameStats.prebonusScore));
	const SSDLevelData *level = CurrentLevelData();
	gui->SetStateString("level_complete", va("%i/%i", levelStats.savedAstronauts, level != nullptr ? level->needToWin : 0));
	// Written just while the blaster runs, so afterwards the string keeps its last value. With the
	// timeout at 15000 and the clock at 12500 it reads 2.50; the 64-bit difference cannot
	// overflow.
	if (superBlasterTimeout != 0) {
		const float t = static_cast<float>(static_cast<long long>(superBlasterTimeout) - ssdTime) / 1000.0f;
		gui->SetStateString("super_blaster_time", va("%.2f", static_cast<double>(t)));
	}
}
