#pragma once

#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/window/Window.h"

class kaDeviceContext;
class kaFile;
class kaGameBearShootWindow;
class kaMaterial;

extern kaCVar bearTurretAngle;
extern kaCVar bearTurretForce;

// One drawn object of the turret game, in the 640 x 480 virtual screen.
class BSEntity {
public:
	explicit BSEntity(kaGameBearShootWindow *game);
	virtual ~BSEntity();

	virtual void WriteToSaveGame(kaFile *savefile);
	virtual void ReadFromSaveGame(kaFile *savefile, kaGameBearShootWindow *game, int version);
	virtual void Update(float timeSlice);
	virtual void Draw(kaDeviceContext *dc);

	void SetMaterial(const char *name);
	void SetSize(float w, float h);
	void SetVisible(bool isVisible);

	const kaMaterial *material;
	kaStr materialName;
	float width, height;
	bool visible;
	kaVec4 entColor;
	kaVec2 position;
	float rotation;
	float rotationSpeed;
	kaVec2 velocity;
	bool fadeIn;
	bool fadeOut;
	kaGameBearShootWindow *game;
};

/*
==============================================================
	kaGameBearShootWindow ("gameBearShootDef"): a turret fires a bear at a
	helicopter's goal against a changing wind. The GUI script drives it
	through four window variables; it answers with named events and state
	keys, and advances one fixed time slice per drawn frame.
==============================================================
*/
class kaGameBearShootWindow : public kaWindow {
public:
	kaGameBearShootWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaGameBearShootWindow(kaUserInterfaceLocal *gui);
	~kaGameBearShootWindow() override;

	kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr) override;
	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void PostParse() override;
	void Draw(int time, float x, float y) override;
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;
	virtual const char *Activate(bool activate);
	using kaWindow::Activate;

	void CommonInit();
	void ResetGameState();
	void UpdateGame();
	void UpdateButtons();
	void UpdateBear();
	void UpdateHelicopter();
	void UpdateScore();
	void ChangeWind(int t);

	// The list position of an entity, or -1.
	// True from the start of a save-game read until it ends whole: a window whose load failed
	// stays idle and draws nothing until it is loaded again or rebuilt.
	bool IsRestoreIncomplete() const { return restoreIncomplete; }

	int EntityIndex(const BSEntity *ent) const;

	kaWinBool gamerunning;
	kaWinBool onFire;
	kaWinBool onContinue;
	kaWinBool onNewGame;

	float timeSlice;
	float timeRemaining;
	bool gameOver;
	int currentLevel;
	int goalsHit;
	bool updateScore;
	bool bearHitTarget;
	float bearScale;
	bool bearIsShrinking;
	int bearShrinkStartTime;
	float turretAngle;
	float turretForce;
	float windForce;
	int windUpdateTime;

	kaList<BSEntity *> entities;
	BSEntity *turret;
	BSEntity *bear;
	BSEntity *helicopter;
	BSEntity *goal;
	BSEntity *wind;
	BSEntity *gunblast;

private:
	bool restoreIncomplete = false;
	void DestroyEntities();
	BSEntity *AddEntity(const char *material, float w, float h, float x, float y, bool isVisible);
	int GuiTime() const;
};

// The integer readers of the turret record: little-endian, and by version (host order for 0).
int GameBearShoot_ReadEndianSaveInt(kaFile *savefile, const char *what);
int GameBearShoot_ReadSaveInt(kaFile *savefile, const char *what, int version);
