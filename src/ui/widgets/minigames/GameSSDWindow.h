#pragma once

#include "lib/containers/List.h"
#include "lib/geometry/Bounds.h"
#include "lib/math/Random.h"
#include "lib/math/Vector.h"
#include "ui/widgets/minigames/SSDEntities.h"
#include "ui/window/Window.h"

struct SSDGameStats {
	bool gameRunning;
	int score;
	int prebonusScore;
	int health;
	int currentWeapon;
	int currentLevel;
	int nextLevel;
};

struct SSDLevelStats {
	int shotCount;
	int hitCount;
	int destroyedAsteroids;
	int nextAsteroidSpawnTime;
	int killedAstronauts;
	int savedAstronauts;
	int nextAstronautSpawnTime;
	int nextPowerupSpawnTime;
	SSDEntity *target;
};

/*
==============================================================
	kaGameSSDWindow ("gameSSDDef"): the space shooter. Asteroids, astronauts
	and powerups fly out of the screen's depth; the player aims with the GUI
	cursor and fires with the first mouse button. The script configures
	levels and weapons through keywords, drives play through four window
	variables and hears back through named events and state keys. The clock
	advances one user-command tic per drawn frame.
==============================================================
*/
class kaGameSSDWindow : public kaWindow {
public:
	static constexpr int MAX_LEVELS = 64;
	static constexpr int MAX_WEAPONS = 16;
	static constexpr int MAX_ENTITIES = 280;
	static constexpr int MAX_SOUND_CHANNEL = 8;

	kaGameSSDWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaGameSSDWindow(kaUserInterfaceLocal *gui);
	~kaGameSSDWindow() override;

	kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr) override;
	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void Draw(int time, float x, float y) override;
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;

	void AddHealth(int health);
	void AddScore(SSDEntity *ent, int points);
	void AddDamage(int damage);
	void OnNuke();
	void OnRescueAll();
	void OnSuperBlaster();
	SSDEntity *GetSpecificEntity(int type, int id);
	void PlaySound(const char *sound);

	void CommonInit();
	void ResetGameStats();
	void ResetLevelStats();
	void ResetEntities();
	void StartGame();
	void StopGame();
	void GameOver();
	void BeginLevel(int level);
	void ContinueGame();
	void LevelComplete();
	void GameComplete();
	void UpdateGame();
	void CheckForHits();
	void ZOrderEntities();
	void SpawnAsteroid();
	void FireWeapon(int key);
	SSDEntity *EntityHitTest(const kaVec2 &pt);
	void HitAsteroid(SSDAsteroid *asteroid, int key);
	void AsteroidStruckPlayer(SSDAsteroid *asteroid);
	void RefreshGuiData();
	kaVec2 GetCursorWorld();
	void SpawnAstronaut();
	void HitAstronaut(SSDAstronaut *astronaut, int key);
	void AstronautStruckPlayer(SSDAstronaut *astronaut);
	void SpawnPowerup();
	void StartSuperBlaster();
	void StopSuperBlaster();

	void ParseLevelData(int level, const kaStr &levelDataString);
	void ParseAsteroidData(int level, const kaStr &asteroidDataString);
	void ParseWeaponData(int weapon, const kaStr &weaponDataString);
	void ParseAstronautData(int level, const kaStr &astronautDataString);
	void ParsePowerupData(int level, const kaStr &powerupDataString);

	// The index a data keyword names: its last two characters as a decimal number, less one.
	static int DataKeywordIndex(const char *name);
	// The record of the current level (or weapon); the last one when the index passed the list
	// (warned once), null when the list is empty.
	const SSDLevelData *CurrentLevelData();
	const SSDAsteroidData *CurrentAsteroidData();
	const SSDAstronautData *CurrentAstronautData();
	const SSDPowerupData *CurrentPowerupData();
	const SSDWeaponData *CurrentWeaponData();

	static kaRandom random;

	int ssdTime;
	double ssdTimeAccumulator;

	kaWinBool beginLevel;
	kaWinBool resetGame;
	kaWinBool continueGame;
	kaWinBool refreshGuiData;

	SSDCrossHair crosshair;
	kaBounds screenBounds;

	int levelCount;
	kaList<SSDLevelData> levelData;
	kaList<SSDAsteroidData> asteroidData;
	kaList<SSDAstronautData> astronautData;
	kaList<SSDPowerupData> powerupData;

	int weaponCount;
	kaList<SSDWeaponData> weaponData;

	int superBlasterTimeout;

	SSDGameStats gameStats;
	SSDLevelStats levelStats;

	kaList<SSDEntity *> entities;

	int currentSound;

private:
	template <class T> const T *RecordOf(const kaList<T> &list, int index, const char *what);
	void CapCount(int &count, int max, const char *what);
	bool warnedIndex = false;
};
