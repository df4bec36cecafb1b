#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/window/Window.h"

class kaDeviceContext;
class kaFile;
class kaGameBustOutWindow;
class kaMaterial;

// Power-up kinds of bricks and falling power-ups.
enum powerupType_t { POWERUP_NONE = 0, POWERUP_BIGPADDLE = 1, POWERUP_MULTIBALL = 2 };

// Level images are 9 x 12 pixels, one pixel a brick.
const int BOARD_COLUMNS = 9;
const int BOARD_ROWS = 12;
const int BOARD_LEVEL_BYTES = BOARD_COLUMNS * BOARD_ROWS * 4;
// The shipped cabinets use a handful; a script count above this is refused before anything is read.
const int BUSTOUT_MAX_LEVELS = 1024;

// One drawn object of the brick breaker: paddle or brick picture, ball or power-up.
class BOEntity {
public:
	explicit BOEntity(kaGameBustOutWindow *game);
	virtual ~BOEntity();

	virtual void WriteToSaveGame(kaFile *savefile);
	virtual void ReadFromSaveGame(kaFile *savefile, kaGameBustOutWindow *game, int version);
	virtual void Update(float timeSlice, int guiTime);
	virtual void Draw(kaDeviceContext *dc);

	void SetMaterial(const char *name);
	void SetSize(float w, float h);
	void SetColor(float r, float g, float b, float a);
	void SetVisible(bool isVisible);

	bool visible;
	kaStr materialName;
	const kaMaterial *material;
	float width, height;
	kaVec4 color;
	kaVec2 position;
	kaVec2 velocity;
	int powerup;
	bool removed;
	bool fadeOut;
	kaGameBustOutWindow *game;
};

// A rectangle the ball can hit: the paddle and every brick of the board. Nothing derives from it,
// so it needs no virtual destructor.
class BOBrick final {
public:
	BOBrick();
	BOBrick(BOEntity *ent, float x, float y, float width, float height);

	virtual void WriteToSaveGame(kaFile *savefile);
	virtual void ReadFromSaveGame(kaFile *savefile, kaGameBustOutWindow *game, int version);

	void SetColor(const kaVec4 &bcolor);
	// The side pos touches within the ball's radius while moving with vel: 0 none, 1 bottom, 2 top,
	// 3 left or right.
	int checkCollision(const kaVec2 &pos, const kaVec2 &vel) const;

	float x, y, width, height;
	int powerup;
	bool isBroken;
	BOEntity *ent;
};

/*
==============================================================
	kaGameBustOutWindow ("gameBustOutDef"): a paddle under the GUI cursor, balls
	launched with the first mouse button, boards of bricks read from small
	level images. The GUI script starts, continues and advances the game
	through window variables; it answers with named events and state keys,
	and advances one fixed time slice per drawn frame.
==============================================================
*/
class kaGameBustOutWindow : public kaWindow {
public:
	kaGameBustOutWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaGameBustOutWindow(kaUserInterfaceLocal *gui);
	~kaGameBustOutWindow() override;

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
	void ClearBoard();
	void ClearPowerups();
	void ClearBalls();
	void LoadBoardFiles();
	void SetCurrentBoard();
	BOEntity *CreateNewBall();
	BOEntity *CreatePowerup(BOBrick *brick);
	void UpdateGame();
	void UpdatePaddle();
	void UpdateBall();
	void UpdatePowerups();
	void UpdateScore();

	// The list position of an entity, or -1.
	// True from the start of a save-game read until it ends whole: a window whose load failed
	// stays idle and draws nothing until it is loaded again or rebuilt.
	bool IsRestoreIncomplete() const { return restoreIncomplete; }

	int EntityIndex(const BOEntity *ent) const;
	// The number of level images held in levelBoardData; board lookups stay below it whatever
	// numLevels later says.
	int LoadedLevelCount() const { return loadedLevels; }

	kaList<BOEntity *> entities;
	kaWinBool gamerunning;
	kaWinBool onFire;
	kaWinBool onContinue;
	kaWinBool onNewGame;
	kaWinBool onNewLevel;
	float timeSlice;
	bool gameOver;
	int numLevels;
	uint8_t *levelBoardData;
	bool boardDataLoaded;
	int numBricks;
	int currentLevel;
	bool updateScore;
	int gameScore;
	int nextBallScore;
	int bigPaddleTime;
	float paddleVelocity;
	float ballSpeed;
	int ballsRemaining;
	int ballsInPlay;
	bool ballHitCeiling;
	kaList<BOEntity *> balls;
	kaList<BOEntity *> powerUps;
	BOBrick *paddle;
	kaList<BOBrick *> board[BOARD_ROWS];

	// The sound channel of bounces and brick hits, shared by every brick breaker of the process.
	static int bounceChannel;

private:
	bool restoreIncomplete = false;
	void DestroyAll();
	// Destroys one entity and forgets every list and brick that still names it.
	void DestroyEntity(int index);
	int GuiTime() const;

	int loadedLevels;
};

// The integer readers of the brick-breaker record: little-endian, and by version (host order for 0).
int GameBustOut_ReadEndianSaveInt(kaFile *savefile, const char *what);
int GameBustOut_ReadSaveInt(kaFile *savefile, const char *what, int version);
