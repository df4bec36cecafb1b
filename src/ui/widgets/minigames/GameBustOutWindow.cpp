/*
 * Runs a brick-breaker minigame inside a GUI window: Draw first advances the game by one fixed
 * slice through UpdateGame, then paints the entities. UpdateGame polls the script variables to
 * start, continue or move on a level, a mouse press in HandleEvent launches a ball, and results go
 * back to the GUI as named events and state strings. The entities list owns the pictures, while
 * balls, powerUps and the bricks only point at them; paddle and bricks are separate collision
 * rectangles. Play code therefore retires a picture by setting its removed flag and dropping the
 * other references, and the sweep near the end of UpdateGame deletes it.
 */
#include "ui/widgets/minigames/GameBustOutWindow.h"

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/input/KeyCodes.h"
#include "lib/memory/Heap.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "renderer/materials/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/minigames/MinigameSaveCodec.h"

// UpdateBall steps this through 1, 2, 3 and back to 1, so three quick hits in a row go to three
// different channels. The other sounds here use channel 6 and stay clear of the rotation.
int kaGameBustOutWindow::bounceChannel = 1;

namespace {

// Half of the 24 unit ball that CreateNewBall makes. UpdateBall adds the same 12 to a ball's
// corner to get its centre, so the three values have to change together. Falling power-ups are
// tested with this radius too.
const float BALL_RADIUS = 12.0f;

} // namespace

/*
==============================================================
	BOEntity
==============================================================
*/

BOEntity::BOEntity(kaGameBustOutWindow *owner)
	: visible(true), material(nullptr), width(8.0f), height(8.0f), color(1.0f, 1.0f, 1.0f, 1.0f), position(0.0f, 0.0f),
	  velocity(0.0f, 0.0f), powerup(POWERUP_NONE), removed(false), fadeOut(false), game(owner) {}

BOEntity::~BOEntity() = default;

// Keeps the name beside the looked-up pointer. A failed lookup leaves material null, and Draw then
// skips the entity. UpdatePaddle calls this on each running frame, even when the name has not
// changed.
void BOEntity::SetMaterial(const char *name) {
	materialName = name;
	material = MinigameFindMaterial(name);
	if (material != nullptr) {
		material->SetSort(kaMaterial::SS_GUI);
	}
}

void BOEntity::SetSize(float w, float h) {
	width = w;
	height = h;
}

void BOEntity::SetColor(float r, float g, float b, float a) { color.Set(r, g, b, a); }

void BOEntity::SetVisible(bool isVisible) { visible = isVisible; }

// Velocities are in units per second, as timeSlice is 1/60. A hidden entity neither moves nor
// fades. Fading takes 2.5 alpha per second, so a brick starting at 1.0 is gone after about 24
// slices, or 0.4 seconds.
void BOEntity::Update(float timeSlice, int) {
	if (!visible) {
		return;
	}
	position.x += velocity.x * timeSlice;
	position.y += velocity.y * timeSlice;
	if (fadeOut) {
		color.w = static_cast<float>(static_cast<double>(color.w) - 2.5 * static_cast<double>(timeSlice));
		if (color.w <= 0.0f) {
			color.w = 0.0f;
			// Only a mark: the entity may still be in a list that is being walked, so deletion is
			// left to the sweep in UpdateGame.
			removed = true;
		}
	}
}

void BOEntity::Draw(kaDeviceContext *dc) {
	// A partly read entity has no material yet.
	if (!visible || dc == nullptr || material == nullptr) {
		return;
	}
	dc->DrawMaterialRotated(position.x, position.y, width, height, material, color, 1.0f, 1.0f, 0.0f);
}

/*
==============================================================
	BOBrick
==============================================================
*/

BOBrick::BOBrick() : x(0.0f), y(0.0f), width(0.0f), height(0.0f), powerup(POWERUP_NONE), isBroken(false), ent(nullptr) {}

// Ties a collision rectangle to its picture and hands the picture to the game's entities list,
// which owns it from then on. Deleting a brick therefore leaves its entity alive, which is what
// lets a broken brick fade out.
BOBrick::BOBrick(BOEntity *e, float bx, float by, float w, float h)
	: x(bx), y(by), width(w), height(h), powerup(POWERUP_NONE), isBroken(false), ent(e) {
	if (ent != nullptr) {
		ent->position.Set(x, y);
		ent->SetSize(w, h);
		// The default picture. CommonInit sets the paddle's own material after this constructor,
		// since the order matters.
		ent->SetMaterial("game/bustout/brick");
		if (ent->game != nullptr) {
			ent->game->entities.Append(ent);
		}
	}
}

void BOBrick::SetColor(const kaVec4 &bcolor) {
	if (ent != nullptr) {
		ent->SetColor(bcolor.x, bcolor.y, bcolor.z, bcolor.w);
	}
}

// The direction of travel decides which faces can be hit, and pos must still lie outside the face.
// With the paddle's top at 440, a ball falling over it with its centre at 430 is 10 away and gives
// 2; at 425 it is 15 away and gives 0. Top and bottom are tried first, and the sides only when
// neither of those settled the answer.
int BOBrick::checkCollision(const kaVec2 &pos, const kaVec2 &vel) const {
	if (isBroken) {
		return 0;
	}
	kaVec2 v;
	if (vel.y < 0.0f && pos.y > y + height) {
		if (pos.x > x && pos.x < x + width) {
			return pos.y - (y + height) < BALL_RADIUS ? 1 : 0;
		}
		// Beside the brick, the nearest corner is measured instead. An offset of (-5, 9) is mainly
		// vertical and about 10.3 long, so it counts as the bottom. An offset of (-9, 5) falls
		// through to the side test, which gives 3 if the ball is moving right.
		v = pos.x <= x ? kaVec2(pos.x - x, pos.y - (y + height)) : kaVec2(pos.x - (x + width), pos.y - (y + height));
		if (std::fabs(v.y) > std::fabs(v.x) && MinigameFastLength(v) < BALL_RADIUS) {
			return 1;
		}
	} else if (vel.y > 0.0f && pos.y < y) {
		if (pos.x > x && pos.x < x + width) {
			return y - pos.y < BALL_RADIUS ? 2 : 0;
		}
		v = pos.x <= x ? kaVec2(pos.x - x, pos.y - y) : kaVec2(pos.x - (x + width), pos.y - y);
		if (std::fabs(v.y) > std::fabs(v.x) && MinigameFastLength(v) < BALL_RADIUS) {
			return 2;
		}
	}
	if (vel.x > 0.0f) {
		// The centre is already past the left face, so a ball moving right cannot be entering
		// through it.
		if (pos.x >= x) {
			return 0;
		}
		if (pos.y > y && pos.y < y + height) {
			return x - pos.x < BALL_RADIUS ? 3 : 0;
		}
		v = pos.y <= y ? kaVec2(pos.x - x, pos.y - y) : kaVec2(pos.x - x, pos.y - (y + height));
		// An exact diagonal counts as a side hit: this test accepts equal parts, where the top and
		// bottom tests need the vertical part to be larger.
		return std::fabs(v.x) >= std::fabs(v.y) && MinigameFastLength(v) < BALL_RADIUS ? 3 : 0;
	}
	if (vel.x < 0.0f) {
		if (pos.x <= x + width) {
			return 0;
		}
		if (pos.y > y && pos.y < y + height) {
			return pos.x - (x + width) < BALL_RADIUS ? 3 : 0;
		}
		v = pos.y <= y ? kaVec2(pos.x - (x + width), pos.y - y) : kaVec2(pos.x - (x + width), pos.y - (y + height));
		return std::fabs(v.x) >= std::fabs(v.y) && MinigameFastLength(v) < BALL_RADIUS ? 3 : 0;
	}
	return 0;
}

/*
==============================================================
	kaGameBustOutWindow
==============================================================
*/

kaGameBustOutWindow::kaGameBustOutWindow(kaDeviceContext *d, kaUserInterfaceLocal *g) : kaWindow(d, g) { CommonInit(); }

kaGameBustOutWindow::kaGameBustOutWindow(kaUserInterfaceLocal *g) : kaWindow(g) { CommonInit(); }

kaGameBustOutWindow::~kaGameBustOutWindow() {
	// The entities and bricks go first; the level images are a separate block from
	// Mem_ClearedAlloc and so need Mem_Free.
	DestroyAll();
	if (levelBoardData != nullptr) {
		Mem_Free(levelBoardData);
		levelBoardData = nullptr;
	}
}

// Frees everything at once, without the removed flags. Each picture is deleted exactly through
// entities, so balls and powerUps are just emptied, and deleting the paddle and bricks does not
// touch their ent.
void kaGameBustOutWindow::DestroyAll() {
	delete paddle;
	paddle = nullptr;
	balls.Clear();
	powerUps.Clear();
	for (kaList<BOBrick *> &row : board) {
		for (int i = 0; i < row.Num(); i++) {
			delete row[i];
		}
		row.Clear();
	}
	for (int i = 0; i < entities.Num(); i++) {
		delete entities[i];
	}
	entities.Clear();
}

// The index is a position in entities, and removing it moves the later entries down. A loop that
// calls this must run from the end, as UpdateGame does. References are cleared before the delete
// so that nothing keeps a dangling pointer.
void kaGameBustOutWindow::DestroyEntity(int index) {
	BOEntity *ent = entities[index];
	// The game itself never purges an entity a list or brick still holds; a save may, even one
	// it lists twice.
	while (balls.Remove(ent)) {
	}
	while (powerUps.Remove(ent)) {
	}
	if (paddle != nullptr && paddle->ent == ent) {
		paddle->ent = nullptr;
	}
	for (kaList<BOBrick *> &row : board) {
		for (int i = 0; i < row.Num(); i++) {
			if (row[i]->ent == ent) {
				row[i]->ent = nullptr;
			}
		}
	}
	delete ent;
	entities.RemoveIndex(index);
}

// Shared by both constructors. The paddle is made after ResetGameState, which flags only balls,
// power-ups and brick pictures, so the same paddle lives on through every new game.
void kaGameBustOutWindow::CommonInit() {
	entities.SetGrowthStep(16);
	balls.SetGrowthStep(16);
	powerUps.SetGrowthStep(16);
	for (kaList<BOBrick *> &row : board) {
		row.SetGrowthStep(16);
	}
	paddle = nullptr;
	paddleVelocity = 0.0f;
	loadedLevels = 0;
	// The results are dropped; the lookups make these materials known when the window is built
	// instead of at their first use in play.
	for (const char *mat : {"game/bustout/ball", "game/bustout/doublepaddle", "game/bustout/powerup_bigpaddle",
	                        "game/bustout/powerup_multiball", "game/bustout/brick"}) {
		MinigameFindMaterial(mat);
	}
	// Sounds are looked up only when the declaration manager exists and has registered enough
	// types to include DECL_SOUND.
	if (declManager != nullptr && declManager->GetNumDeclTypes() > static_cast<int>(DECL_SOUND)) {
		for (const char *snd : {"arcade_ballbounce", "arcade_brickhit", "arcade_missedball", "arcade_sadsound",
		                        "arcade_extraball", "arcade_powerup"}) {
			declManager->FindSound(snd, true);
		}
	}
	ResetGameState();
	numLevels = 0;
	boardDataLoaded = false;
	levelBoardData = nullptr;
	BOEntity *ent = new BOEntity(this);
	// The constructor appends the picture to a still empty list, so the paddle is entity 0. Draw
	// runs from last to first and thus paints it over everything else in a new game.
	paddle = new BOBrick(ent, 260.0f, 440.0f, 96.0f, 24.0f);
	ent->SetMaterial("game/bustout/paddle");
}

// Puts the script flags, score, speed and lists back to the start of a game. The level count and
// the loaded images stay, since they come from parsing the GUI and not from play.
void kaGameBustOutWindow::ResetGameState() {
	gamerunning = false;
	onFire = false;
	onContinue = false;
	onNewGame = false;
	onNewLevel = false;
	timeSlice = 1.0f / 60.0f;
	gameOver = false;
	numBricks = 0;
	currentLevel = 1;
	updateScore = false;
	gameScore = 0;
	nextBallScore = 10000;
	bigPaddleTime = 0;
	ballSpeed = 250.0f;
	ballsRemaining = 3;
	ClearBalls();
	ClearBoard();
}

// Deletes the bricks now but only flags their pictures, which the sweep removes later. Clearing
// ballHitCeiling lets the first ceiling hit on the next board raise the speed again.
void kaGameBustOutWindow::ClearBoard() {
	ClearPowerups();
	ballHitCeiling = false;
	for (kaList<BOBrick *> &row : board) {
		for (int i = 0; i < row.Num(); i++) {
			if (row[i]->ent != nullptr) {
				row[i]->ent->removed = true;
			}
			delete row[i];
		}
		row.Clear();
	}
}

void kaGameBustOutWindow::ClearPowerups() {
	for (int i = 0; i < powerUps.Num(); i++) {
		powerUps[i]->removed = true;
	}
	powerUps.Clear();
}

// Zeroing ballsInPlay together with the list matters: HandleEvent launches a new ball only while
// that count is 0.
void kaGameBustOutWindow::ClearBalls() {
	for (int i = 0; i < balls.Num(); i++) {
		balls[i]->removed = true;
	}
	balls.Clear();
	ballsInPlay = 0;
}

// Loads the images once. A refused count leaves boardDataLoaded false, so a later valid count can
// still load.
void kaGameBustOutWindow::LoadBoardFiles() {
	if (boardDataLoaded) {
		return;
	}
	if (numLevels < 1 || numLevels > BUSTOUT_MAX_LEVELS) {
		common->Warning("Cinder Breaker has invalid level count %d", numLevels);
		return;
	}
	// A level takes 9 * 12 * 4 = 432 bytes, so level 3 starts at byte 864. The block is zeroed,
	// and alpha 0 means no brick, so a missing or wrongly sized image becomes an empty board.
	levelBoardData = static_cast<uint8_t *>(Mem_ClearedAlloc(static_cast<size_t>(numLevels) * BOARD_LEVEL_BYTES));
	for (int k = 1; k <= numLevels; k++) {
		uint8_t *pixels = nullptr;
		int w = 0;
		int h = 0;
		R_LoadImage(va("guis/assets/bustout/level%d.tga", k), &pixels, &w, &h, nullptr, false);
		if (pixels == nullptr) {
			continue;
		}
		if (w == BOARD_COLUMNS && h == BOARD_ROWS) {
			std::memcpy(levelBoardData + static_cast<size_t>(k - 1) * BOARD_LEVEL_BYTES, pixels, BOARD_LEVEL_BYTES);
		} else {
			common->DWarning("Cinder Breaker level image not correct dimensions! (%d x %d)", w, h);
		}
		R_StaticFree(pixels);
	}
	loadedLevels = numLevels;
	boardDataLoaded = true;
}

void kaGameBustOutWindow::SetCurrentBoard() {
	// Without level images every board is empty.
	if (levelBoardData == nullptr || loadedLevels < 1) {
		return;
	}
	// Levels count from 1 and wrap over the loaded images: with 5 images, level 7 uses index 1,
	// the second image. The wider type keeps the subtraction from overflowing, and the correction
	// below is needed because a C++ remainder takes the sign of its left operand.
	long long level = (static_cast<long long>(currentLevel) - 1) % loadedLevels;
	if (level < 0) {
		level += loadedLevels;
	}
	const uint8_t *data = levelBoardData + static_cast<size_t>(level) * BOARD_LEVEL_BYTES;
	// Nine columns fill x from 11 to 630, and twelve rows of about 21.3 fill y from 24 to 280.
	const float stepX = 619.0f / 9.0f;
	const float stepY = 64.0f / 3.0f;
	float y = 24.0f;
	for (int r = 0; r < BOARD_ROWS; r++) {
		float x = 11.0f;
		for (int c = 0; c < BOARD_COLUMNS; c++) {
			const uint8_t *pixel = data + (r * BOARD_COLUMNS + c) * 4;
			// Alpha is a code, not transparency: 0 is no brick, 1 to 127 hides a big paddle, 128
			// to 254 a multiball, and 255 is a plain brick. That is why the brick colour is always
			// given alpha 1.
			if (pixel[3] != 0) {
				BOEntity *ent = new BOEntity(this);
				BOBrick *brick = new BOBrick(ent, x, y, stepX, stepY);
				brick->SetColor(kaVec4(pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f, 1.0f));
				const float a = pixel[3] / 255.0f;
				if (a > 0.0f && a < 1.0f) {
					brick->powerup = a < 0.5f ? POWERUP_BIGPADDLE : POWERUP_MULTIBALL;
				}
				board[r].Append(brick);
				numBricks = MinigameWrapAdd(numBricks, 1);
			}
			x += stepX;
		}
		y += stepY;
	}
}

// Returns a hidden ball, already counted and listed. The caller sets its position and velocity and
// makes it visible; until then Update does not move it.
BOEntity *kaGameBustOutWindow::CreateNewBall() {
	BOEntity *ball = new BOEntity(this);
	ball->position.Set(300.0f, 416.0f);
	ball->SetSize(24.0f, 24.0f);
	ball->SetMaterial("game/bustout/ball");
	ball->SetVisible(false);
	ballsInPlay = MinigameWrapAdd(ballsInPlay, 1);
	balls.Append(ball);
	entities.Append(ball);
	return ball;
}

// Copies the kind and corner out of the brick, so UpdateBall can delete the brick right
// afterwards. The power-up falls at 64 units per second.
BOEntity *kaGameBustOutWindow::CreatePowerup(BOBrick *brick) {
	BOEntity *pu = new BOEntity(this);
	pu->position.Set(brick->x, brick->y);
	pu->velocity.Set(0.0f, 64.0f);
	pu->powerup = brick->powerup;
	switch (pu->powerup) {
	case POWERUP_BIGPADDLE: pu->SetMaterial("game/bustout/powerup_bigpaddle"); break;
	case POWERUP_MULTIBALL: pu->SetMaterial("game/bustout/powerup_multiball"); break;
	default: pu->SetMaterial("textures/common/nodraw"); break;
	}
	pu->SetVisible(true);
	pu->SetSize(68.0f, 21.0f);
	powerUps.Append(pu);
	entities.Append(pu);
	return pu;
}

int kaGameBustOutWindow::EntityIndex(const BOEntity *ent) const {
	for (int i = 0; i < entities.Num(); i++) {
		if (entities[i] == ent) {
			return i;
		}
	}
	return -1;
}

int kaGameBustOutWindow::GuiTime() const { return gui != nullptr ? gui->GetTime() : 0; }

const char *kaGameBustOutWindow::Activate(bool) { return ""; }

// Hands out the live members, so whatever the GUI writes through them is seen by the next
// UpdateGame. Names match without regard to case, and the two arrays must keep the same order,
// here and in ParseInternalVar.
kaWinVar *kaGameBustOutWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	if (varName != nullptr) {
		kaWinBool *vars[] = {&gamerunning, &onFire, &onContinue, &onNewGame, &onNewLevel};
		const char *names[] = {"gamerunning", "onFire", "onContinue", "onNewGame", "onNewLevel"};
		for (int i = 0; i < 5; i++) {
			if (kaStr::Icmp(varName, names[i]) == 0) {
				return vars[i];
			}
		}
	}
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

bool kaGameBustOutWindow::ParseInternalVar(const char *varName, kaParser *src) {
	kaWinBool *vars[] = {&gamerunning, &onFire, &onContinue, &onNewGame, &onNewLevel};
	const char *names[] = {"gamerunning", "onFire", "onContinue", "onNewGame", "onNewLevel"};
	for (int i = 0; i < 5; i++) {
		if (kaStr::Icmp(varName, names[i]) == 0) {
			*vars[i] = src->ParseBool();
			return true;
		}
	}
	if (kaStr::Icmp(varName, "numLevels") == 0) {
		numLevels = src->ParseInt();
		// The images are loaded as soon as the count is parsed, so the boards are ready before the
		// first frame.
		LoadBoardFiles();
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

// The base class handles the event first and its answer is returned unchanged. A press launches a
// ball only when none is in play, the window is fully restored and the paddle has a picture.
const char *kaGameBustOutWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	const char *ret = kaWindow::HandleEvent(event, updateVisuals);
	if (event != nullptr && event->evType == SE_KEY && event->evValue2 != 0 && event->evValue == K_MOUSE1 &&
	    ballsInPlay == 0 && !restoreIncomplete && paddle != nullptr && paddle->ent != nullptr) {
		BOEntity *ball = CreateNewBall();
		ball->SetVisible(true);
		ball->position.Set(paddle->ent->position.x + 48.0f, 430.0f);
		// The direction is one right to two up, scaled to ballSpeed: at 250 the velocity is about
		// (112, -224).
		const kaVec2 dir = MinigameFastNormalize(kaVec2(ballSpeed, -2.0f * ballSpeed));
		ball->velocity.Set(dir.x * ballSpeed, dir.y * ballSpeed);
	}
	return ret;
}

void kaGameBustOutWindow::PostParse() { kaWindow::PostParse(); }

void kaGameBustOutWindow::Draw(int, float, float) {
	if (restoreIncomplete) {
		return;
	}
	UpdateGame();
	for (int i = entities.Num() - 1; i >= 0; i--) {
		entities[i]->Draw(dc);
	}
}

// The order matters: script requests first, then the paddle, whose place and speed UpdateBall
// uses, then balls and power-ups, then movement, the sweep and last the score report. While
// gamerunning is false only the requests are handled.
void kaGameBustOutWindow::UpdateGame() {
	if (onNewGame) {
		// ResetGameState also clears onNewGame, so a request runs once, and it clears gamerunning,
		// so that has to be set after it.
		ResetGameState();
		SetCurrentBoard();
		gamerunning = true;
	}
	if (onContinue) {
		gameOver = false;
		ballsRemaining = 3;
		onContinue = false;
	}
	if (onNewLevel) {
		currentLevel = MinigameWrapAdd(currentLevel, 1);
		ClearBoard();
		SetCurrentBoard();
		updateScore = true;
		onNewLevel = false;
		// Uses the level just reached: level 2 plays at 350, level 3 at 400, level 4 at 450, and
		// later levels stay at that limit.
		ballSpeed = 250.0f * (1.0f + static_cast<float>(currentLevel) / 5.0f);
		if (ballSpeed > 450.0f) {
			ballSpeed = 450.0f;
		}
	}
	if (!gamerunning) {
		return;
	}
	UpdatePaddle();
	if (ballsInPlay != 0) {
		UpdateBall();
	}
	UpdatePowerups();
	const int t = GuiTime();
	for (int i = 0; i < entities.Num(); i++) {
		entities[i]->Update(timeSlice, t);
	}
	for (int i = entities.Num() - 1; i >= 0; i--) {
		if (entities[i]->removed) {
			DestroyEntity(i);
		}
	}
	// Play code only raises updateScore, so several hits in one frame lead to a single report.
	if (updateScore) {
		if (gameOver) {
			if (gui != nullptr) {
				gui->HandleNamedEvent("GameOver");
			}
		} else {
			UpdateScore();
		}
		updateScore = false;
	}
}

// Centres the paddle on the cursor by moving its left edge: at cursor 320 it starts at 272 with
// width 96, or at 240 with width 160. bigPaddleTime is the GUI time at which the wide paddle ends.
void kaGameBustOutWindow::UpdatePaddle() {
	if (paddle == nullptr || gui == nullptr) {
		return;
	}
	const float cursorX = gui->CursorX();
	const float oldX = paddle->x;
	if (bigPaddleTime > GuiTime()) {
		paddle->x = cursorX - 80.0f;
		paddle->width = 160.0f;
		if (paddle->ent != nullptr) {
			paddle->ent->SetMaterial("game/bustout/doublepaddle");
		}
	} else {
		paddle->x = cursorX - 48.0f;
		paddle->width = 96.0f;
		if (paddle->ent != nullptr) {
			paddle->ent->SetMaterial("game/bustout/paddle");
		}
	}
	if (paddle->ent != nullptr) {
		paddle->ent->width = paddle->width;
		paddle->ent->position.x = paddle->x;
	}
	// The distance moved in this frame, not a speed per second. UpdateBall turns it into sideways
	// push on the ball.
	paddleVelocity = paddle->x - oldX;
}

// Tests every ball at the place it was last drawn, since the movement comes later in UpdateGame.
// Walls turn a ball only while it is heading outwards; otherwise a ball still beyond the limit on
// the next frame would be turned back out.
void kaGameBustOutWindow::UpdateBall() {
	bool bounce = false;
	bool brickHit = false;
	const int t = GuiTime();
	for (int b = 0; b < balls.Num(); b++) {
		BOEntity *ball = balls[b];
		if (ball->position.y > 480.0f) {
			ball->removed = true;
			continue;
		}
		if (ball->position.y < 20.0f && ball->velocity.y < 0.0f) {
			ball->velocity.y = -ball->velocity.y;
			bounce = true;
			// Once per board the first ceiling hit raises ballSpeed by a quarter, from 250 to
			// 312.5. The ball in flight keeps its pace until the paddle next sends it off at
			// ballSpeed.
			if (!ballHitCeiling) {
				ballSpeed *= 1.25f;
				ballHitCeiling = true;
			}
		}
		if ((ball->position.x > 608.0f && ball->velocity.x > 0.0f) || (ball->position.x < 8.0f && ball->velocity.x < 0.0f)) {
			ball->velocity.x = -ball->velocity.x;
			bounce = true;
		}
		const kaVec2 centre(ball->position.x + 12.0f, ball->position.y + 12.0f);
		if (paddle != nullptr) {
			const int side = paddle->checkCollision(centre, ball->velocity);
			if (side == 2 && ball->velocity.y > 0.0f) {
				const float cx = paddle->x + (bigPaddleTime > t ? 80.0f : 48.0f);
				// The paddle steers the ball. With velocity (0, 200), 20 units right of cx and a
				// paddle moving 5 per frame, v is (50, -200); scaled to a ballSpeed of 250 that is
				// about (61, -243).
				const kaVec2 v(ball->velocity.x + 2.0f * (ball->position.x - cx) + 2.0f * paddleVelocity, -ball->velocity.y);
				const kaVec2 n = MinigameFastNormalize(v);
				ball->velocity.Set(n.x * ballSpeed, n.y * ballSpeed);
				bounce = true;
			} else if (side == 3 && ball->velocity.y > 0.0f) {
				ball->velocity.x = -ball->velocity.x;
				bounce = true;
			}
		}
		// A ball breaks at most one brick per frame. The search stops at once, because the list
		// has just changed and the velocity no longer matches the test.
		bool hit = false;
		for (int r = 0; r < BOARD_ROWS && !hit; r++) {
			for (int i = 0; i < board[r].Num(); i++) {
				BOBrick *brick = board[r][i];
				const int side = brick->checkCollision(centre, ball->velocity);
				if (side == 0) {
					continue;
				}
				brick->isBroken = true;
				if (brick->ent != nullptr) {
					brick->ent->fadeOut = true;
				}
				if (brick->powerup > POWERUP_NONE) {
					CreatePowerup(brick);
				}
				gameScore = MinigameWrapAdd(gameScore, 100);
				updateScore = true;
				numBricks = MinigameWrapAdd(numBricks, -1);
				// The picture of the last brick skips its fade and goes in this frame's sweep.
				if (numBricks == 0 && brick->ent != nullptr) {
					brick->ent->removed = true;
				}
				board[r].RemoveIndex(i);
				delete brick;
				if (side == 1 || side == 2) {
					ball->velocity.y = -ball->velocity.y;
				} else if (side == 3) {
					ball->velocity.x = -ball->velocity.x;
				}
				brickHit = true;
				hit = true;
				break;
			}
		}
		const char *sound = bounce ? "arcade_ballbounce" : brickHit ? "arcade_brickhit" : nullptr;
		if (sound != nullptr) {
			MinigamePlaySound(sound, bounceChannel);
			bounceChannel = bounceChannel % 3 + 1;
		}
	}
	bool lost = false;
	// Runs backwards because entries are removed on the way, and keeps ballsInPlay in step with
	// the list.
	for (int b = balls.Num() - 1; b >= 0; b--) {
		if (balls[b]->removed) {
			balls.RemoveIndex(b);
			ballsInPlay = MinigameWrapAdd(ballsInPlay, -1);
			lost = true;
		}
	}
	if (lost && ballsInPlay == 0) {
		// ballsRemaining counts spares: starting from 3, three losses use them up and the fourth
		// ends the game.
		if (ballsRemaining > 0) {
			ballsRemaining = MinigameWrapAdd(ballsRemaining, -1);
			MinigamePlaySound("arcade_missedball", 6);
		} else {
			gameOver = true;
			MinigamePlaySound("arcade_sadsound", 6);
		}
		ClearPowerups();
		updateScore = true;
	}
}

void kaGameBustOutWindow::UpdatePowerups() {
	const int t = GuiTime();
	for (int i = 0; i < powerUps.Num(); i++) {
		BOEntity *pu = powerUps[i];
		if (pu->position.y > 480.0f) {
			powerUps.RemoveIndex(i);
			pu->removed = true;
			continue;
		}
		if (paddle == nullptr) {
			continue;
		}
		// The paddle's ball test is reused with the power-up's centre. At 64 units per second it
		// falls about 1.07 a slice, so it cannot jump over the 12 unit band above the paddle.
		const kaVec2 centre(pu->position.x + pu->width * 0.5f, pu->position.y + pu->height * 0.5f);
		if (paddle->checkCollision(centre, pu->velocity) == 0) {
			continue;
		}
		if (pu->powerup == POWERUP_BIGPADDLE) {
			// Sets an end time counted from now, so a second catch restarts the period and does
			// not add to it.
			bigPaddleTime = MinigameWrapAdd(t, 15000);
		} else if (pu->powerup == POWERUP_MULTIBALL) {
			for (int k = 0; k < 2; k++) {
				BOEntity *ball = CreateNewBall();
				const BOEntity *first = balls[0];
				ball->position = first->position;
				ball->velocity = first->velocity;
				// The two new balls leave the first ball's path on either side: from (100, -200)
				// they get (65, -200) and (135, -200) before being scaled to ballSpeed.
				ball->velocity.x += k == 0 ? -35.0f : 35.0f;
				const kaVec2 n = MinigameFastNormalize(ball->velocity);
				ball->velocity.Set(n.x * ballSpeed, n.y * ballSpeed);
				ball->SetVisible(true);
			}
		}
		MinigamePlaySound("arcade_powerup", 6);
		powerUps.RemoveIndex(i);
		pu->removed = true;
	}
}

// The level and extra-ball checks come before the state strings, so the GUI shows the new values
// at once. The next extra ball is set 10000 above the current score, not above the old mark.
void kaGameBustOutWindow::UpdateScore() {
	if (gui == nullptr) {
		return;
	}
	if (gameOver) {
		gui->HandleNamedEvent("GameOver");
		return;
	}
	if (numBricks == 0) {
		// Balls go before the event is sent, so the finished board leaves none in play and the
		// next press can launch one.
		ClearBalls();
		gui->HandleNamedEvent("levelComplete");
	}
	if (gameScore >= nextBallScore) {
		ballsRemaining = MinigameWrapAdd(ballsRemaining, 1);
		gui->HandleNamedEvent("extraBall");
		MinigamePlaySound("arcade_extraball", 6);
		nextBallScore = MinigameWrapAdd(gameScore, 10000);
	}
	gui->SetStateString("player_score", va("%i", gameScore));
	gui->SetStateString("balls_remaining", va("%i", ballsRemaining));
	gui->SetStateString("current_level", va("%i", currentLevel));
	gui->SetStateString("next_ball_score", va("%i", nextBallScore));
}
