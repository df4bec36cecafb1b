/*
 * Runs a small arcade game in which a bear is shot from a turret at a helicopter carrying a goal.
 * Draw drives it: each call runs UpdateGame for one fixed slice of time and then paints the
 * entities. Scripts steer through the four flags and the two turret cvars, and hear back through
 * named events and GUI state strings. Within a frame the flags are handled first, then the bear,
 * helicopter and wind set speeds, then the entities move, and last come clock and score. The
 * entity list owns the objects; the named pointers only refer into it.
 */
#include "ui/widgets/minigames/GameBearShootWindow.h"

#include <cmath>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "lib/math/Math.h"
#include "lib/math/Random.h"
#include "lib/text/Parser.h"
#include "renderer/materials/Material.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/minigames/MinigameSaveCodec.h"

// UpdateGame copies the angle on each running frame, while the force is read only at the moment of
// firing.
kaCVar bearTurretAngle("bearTurretAngle", "0", CVAR_FLOAT | CVAR_STATIC, "");
kaCVar bearTurretForce("bearTurretForce", "200", CVAR_FLOAT | CVAR_STATIC, "");

namespace {

const float BEAR_SIZE = 24.0f;

float DegToRad(float deg) { return deg * (kaMath::PI / 180.0f); }

// Vertical speed of the target: 0 on level 1, so it hovers, and 60 on level 3. Subtracting in long
// long keeps the lowest int from overflowing.
float LevelSpeed(int level) { return static_cast<float>(static_cast<long long>(level) - 1) * 30.0f; }

} // namespace

/*
==============================================================
	BSEntity
==============================================================
*/

BSEntity::BSEntity(kaGameBearShootWindow *owner)
	: material(nullptr), width(8.0f), height(8.0f), visible(true), entColor(1.0f, 1.0f, 1.0f, 1.0f), position(0.0f, 0.0f),
	  rotation(0.0f), rotationSpeed(0.0f), velocity(0.0f, 0.0f), fadeIn(false), fadeOut(false), game(owner) {}

BSEntity::~BSEntity() = default;

void BSEntity::SetMaterial(const char *name) {
	materialName = name;
	material = MinigameFindMaterial(name);
	if (material != nullptr) {
		material->SetSort(kaMaterial::SS_GUI);
	}
}

void BSEntity::SetSize(float w, float h) {
	width = w;
	height = h;
}

void BSEntity::SetVisible(bool isVisible) { visible = isVisible; }

// Moves and fades by one slice. A hidden entity is frozen, fades included. Alpha changes by 1 per
// second of slices, so a full fade takes about 60 updates of 1/60, and the flag drops once the end
// is reached.
void BSEntity::Update(float timeSlice) {
	if (!visible) {
		return;
	}
	if (fadeIn && entColor.w < 1.0f) {
		entColor.w += timeSlice;
		if (entColor.w >= 1.0f) {
			entColor.w = 1.0f;
			fadeIn = false;
		}
	}
	if (fadeOut && entColor.w > 0.0f) {
		entColor.w -= timeSlice;
		if (entColor.w <= 0.0f) {
			entColor.w = 0.0f;
			fadeOut = false;
		}
	}
	rotation += rotationSpeed * timeSlice;
	position.x += velocity.x * timeSlice;
	position.y += velocity.y * timeSlice;
}

void BSEntity::Draw(kaDeviceContext *dc) {
	// A partly read entity has no material yet.
	if (!visible || dc == nullptr || material == nullptr) {
		return;
	}
	dc->DrawMaterialRotated(position.x, position.y, width, height, material, entColor, 1.0f, 1.0f, DegToRad(rotation));
}

/*
==============================================================
	kaGameBearShootWindow
==============================================================
*/

kaGameBearShootWindow::kaGameBearShootWindow(kaDeviceContext *d, kaUserInterfaceLocal *g) : kaWindow(d, g) {
	CommonInit();
}

kaGameBearShootWindow::kaGameBearShootWindow(kaUserInterfaceLocal *g) : kaWindow(g) { CommonInit(); }

kaGameBearShootWindow::~kaGameBearShootWindow() { DestroyEntities(); }

void kaGameBearShootWindow::DestroyEntities() {
	// These point at objects in the list, so they are cleared along with it and cannot outlive the
	// deletes.
	turret = bear = helicopter = goal = wind = gunblast = nullptr;
	for (int i = 0; i < entities.Num(); i++) {
		delete entities[i];
	}
	entities.Clear();
}

// The list takes ownership. Its order is also the drawing order in reverse, so an entity added
// earlier covers one added later.
BSEntity *kaGameBearShootWindow::AddEntity(const char *mat, float w, float h, float x, float y, bool isVisible) {
	BSEntity *ent = new BSEntity(this);
	ent->SetMaterial(mat);
	ent->SetSize(w, h);
	ent->position.Set(x, y);
	ent->SetVisible(isVisible);
	entities.Append(ent);
	return ent;
}

void kaGameBearShootWindow::CommonInit() {
	entities.SetGrowthStep(16);
	turret = bear = helicopter = goal = wind = gunblast = nullptr;
	// Sounds and pictures needed later in play are requested now instead of at their first use.
	for (const char *snd : {"arcade_beargroan", "arcade_sargeshoot", "arcade_balloonpop", "arcade_levelcomplete1"}) {
		MinigamePrecacheSound(snd);
	}
	for (const char *mat : {"game/bearshoot/helicopter_broken", "game/bearshoot/goal_dead", "game/bearshoot/gun_blast"}) {
		MinigameFindMaterial(mat);
	}
	ResetGameState();
	// The turret is added before its base so that it is painted over it.
	turret = AddEntity("game/bearshoot/turret", 272.0f, 144.0f, -44.0f, 260.0f, true);
	AddEntity("game/bearshoot/turret_base", 144.0f, 160.0f, 16.0f, 280.0f, true);
	bear = AddEntity("game/bearshoot/bear", BEAR_SIZE, BEAR_SIZE, 0.0f, 0.0f, false);
	helicopter = AddEntity("game/bearshoot/helicopter", 64.0f, 64.0f, 550.0f, 100.0f, true);
	goal = AddEntity("game/bearshoot/goal", 64.0f, 64.0f, 550.0f, 164.0f, true);
	wind = AddEntity("game/bearshoot/wind", 100.0f, 40.0f, 500.0f, 430.0f, true);
	gunblast = AddEntity("game/bearshoot/gun_blast", 64.0f, 64.0f, 0.0f, 0.0f, false);
}

// Resets the rules' state but no entity; UpdateGame puts those back itself. Clearing onNewGame
// here is what makes a request for a new game count once.
void kaGameBearShootWindow::ResetGameState() {
	gamerunning = false;
	onFire = false;
	onContinue = false;
	onNewGame = false;
	timeSlice = 1.0f / 60.0f;
	timeRemaining = 60.0f;
	gameOver = false;
	currentLevel = 1;
	goalsHit = 0;
	updateScore = false;
	bearHitTarget = false;
	bearScale = 1.0f;
	bearIsShrinking = false;
	bearShrinkStartTime = 0;
	turretAngle = 0.0f;
	turretForce = 200.0f;
	windForce = 0.0f;
	windUpdateTime = 0;
}

int kaGameBearShootWindow::EntityIndex(const BSEntity *ent) const {
	for (int i = 0; i < entities.Num(); i++) {
		if (entities[i] == ent) {
			return i;
		}
	}
	return -1;
}

int kaGameBearShootWindow::GuiTime() const { return gui != nullptr ? gui->GetTime() : 0; }

const char *kaGameBearShootWindow::Activate(bool) { return ""; }

kaWinVar *kaGameBearShootWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	if (varName != nullptr) {
		if (kaStr::Icmp(varName, "gamerunning") == 0) {
			return &gamerunning;
		}
		if (kaStr::Icmp(varName, "onFire") == 0) {
			return &onFire;
		}
		if (kaStr::Icmp(varName, "onContinue") == 0) {
			return &onContinue;
		}
		if (kaStr::Icmp(varName, "onNewGame") == 0) {
			return &onNewGame;
		}
	}
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

bool kaGameBearShootWindow::ParseInternalVar(const char *varName, kaParser *src) {
	// The two arrays are matched by index, so a new flag needs an entry at the same place in both
	// and a higher loop bound.
	kaWinBool *vars[] = {&gamerunning, &onFire, &onContinue, &onNewGame};
	const char *names[] = {"gamerunning", "onFire", "onContinue", "onNewGame"};
	for (int i = 0; i < 4; i++) {
		if (kaStr::Icmp(varName, names[i]) == 0) {
			*vars[i] = src->ParseBool();
			return true;
		}
	}
	return kaWindow::ParseInternalVar(varName, src);
}

const char *kaGameBearShootWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	return kaWindow::HandleEvent(event, updateVisuals);
}

void kaGameBearShootWindow::PostParse() { kaWindow::PostParse(); }

void kaGameBearShootWindow::Draw(int, float, float) {
	if (restoreIncomplete) {
		return;
	}
	// One slice passes per draw, so motion and the countdown depend on how often the window is
	// drawn, while the wind and the bear's shrinking follow GUI time.
	UpdateGame();
	for (int i = entities.Num() - 1; i >= 0; i--) {
		entities[i]->Draw(dc);
	}
}

void kaGameBearShootWindow::UpdateGame() {
	if (onNewGame) {
		ResetGameState();
		if (goal != nullptr) {
			goal->position.Set(550.0f, 164.0f);
			goal->velocity.Set(0.0f, 0.0f);
		}
		if (helicopter != nullptr) {
			helicopter->position.Set(550.0f, 100.0f);
			helicopter->velocity.Set(0.0f, 0.0f);
		}
		if (bear != nullptr) {
			bear->SetVisible(false);
		}
		// The angle is copied back from its cvar further down on each frame, so without this the
		// previous game's aim would return at once.
		bearTurretAngle.SetFloat(0.0f);
		bearTurretForce.SetFloat(200.0f);
		// Has to follow ResetGameState, which turns it off.
		gamerunning = true;
	}
	// Continuing gives a fresh 60 seconds and keeps level and score.
	if (onContinue) {
		gameOver = false;
		timeRemaining = 60.0f;
		onContinue = false;
	}
	if (!gamerunning) {
		return;
	}
	const int t = GuiTime();
	if (onFire) {
		UpdateButtons();
	}
	if (bear != nullptr) {
		UpdateBear();
	}
	if (helicopter != nullptr && goal != nullptr) {
		UpdateHelicopter();
	}
	// The due time starts at 0, so a new game picks its first wind as soon as GUI time is above 0.
	if (windUpdateTime < t) {
		ChangeWind(t);
	}
	turretAngle = bearTurretAngle.GetFloat();
	if (turret != nullptr) {
		turret->rotation = turretAngle;
	}
	for (int i = 0; i < entities.Num(); i++) {
		entities[i]->Update(timeSlice);
	}
	timeRemaining -= timeSlice;
	if (timeRemaining < 0.0f) {
		timeRemaining = 0.0f;
	} else if (timeRemaining > 99999.0f) {
		timeRemaining = 99999.0f;
	}
	if (gui != nullptr) {
		gui->SetStateString("time_remaining", va("%2.1f", static_cast<double>(timeRemaining)));
	}
	// Raising updateScore lets UpdateScore announce the end. The gameOver test keeps that to one
	// announcement while the clock stays at zero.
	if (timeRemaining <= 0.0f && !gameOver) {
		gameOver = true;
		updateScore = true;
	}
	if (updateScore) {
		UpdateScore();
		updateScore = false;
	}
}

void kaGameBearShootWindow::UpdateButtons() {
	if (!onFire) {
		return;
	}
	if (gui != nullptr) {
		gui->HandleNamedEvent("DisableFireButton");
	}
	MinigamePlaySound("arcade_sargeshoot", -1);
	turretForce = bearTurretForce.GetFloat();
	const float rad = DegToRad(turretAngle);
	// The double-precision library sine rounded once: the same on every compiler and oracle.
	const float s = static_cast<float>(std::sin(static_cast<double>(rad)));
	const float c = static_cast<float>(std::cos(static_cast<double>(rad)));
	// Pulls the horizontal part towards 1 by 18 percent of what is missing: 1 stays 1 at 0
	// degrees, 0.5 becomes 0.59 at 60, and a vertical shot still drifts forward with 0.18.
	const float cc = c + (1.0f - c) * 0.18f;
	if (bear != nullptr) {
		bear->SetVisible(true);
		// Any value but 0 lets UpdateBear start shrinking again; 0 marks a bear that is used up.
		bearScale = 1.0f;
		bear->SetSize(BEAR_SIZE, BEAR_SIZE);
		// Screen y grows downwards, hence the minus on the sine. Level aim starts the bear at 176,
		// 334, and a force of 200 sends it off at 200, 0.
		bear->position.Set(80.0f + 96.0f * cc, 334.0f - 96.0f * s);
		bear->velocity.Set(cc * turretForce, -s * turretForce);
	}
	if (gunblast != nullptr) {
		gunblast->position.Set(55.0f + 96.0f * cc, 310.0f - 100.0f * s);
		gunblast->SetVisible(true);
		gunblast->entColor.w = 1.0f;
		gunblast->rotation = turretAngle;
		gunblast->fadeOut = true;
	}
	bearHitTarget = false;
	onFire = false;
}

// Needs a bear; the caller checks. Gravity and wind change the velocity here, and the position
// follows later in the frame when the entities are updated.
void kaGameBearShootWindow::UpdateBear() {
	const int t = GuiTime();
	bear->velocity.y += 240.0f * timeSlice;
	bear->velocity.x += windForce * timeSlice;
	bool start = false;

	if (!bearHitTarget && !gameOver && helicopter != nullptr && goal != nullptr) {
		const float cx = bear->position.x + bear->width * 0.5f;
		const float cy = bear->position.y + bear->height * 0.5f;
		const kaVec2 &h = helicopter->position;
		// The bear's centre must enter a box smaller than the picture. For a 64 by 64 helicopter
		// at 550, 100 that is x 566 to 585 and y 112 to 157.
		if (cx > h.x + 16.0f && cx < h.x + helicopter->width - 29.0f && cy > h.y + 12.0f &&
		    cy < h.y + helicopter->height - 7.0f) {
			helicopter->SetMaterial("game/bearshoot/helicopter_broken");
			helicopter->velocity.y = 230.0f;
			goal->velocity.y = 230.0f;
			MinigamePlaySound("arcade_balloonpop", -1);
			// Hidden, the bear stops moving, but its shrinking goes on and serves as the delay
			// before the target returns.
			bear->SetVisible(false);
			if (bear->velocity.x > 0.0f) {
				bear->velocity.x = -bear->velocity.x;
			}
			bear->velocity.x *= 0.666f;
			bear->velocity.y *= 0.666f;
			updateScore = true;
			bearHitTarget = true;
			start = true;
		}
	}

	if (bear->position.y > 380.0f) {
		bear->position.y = 380.0f;
		// The floor lies at 380. A landing keeps half the speed and bounces, and below a speed of
		// 25 the bear stops; otherwise the pull of gravity would keep it hopping in ever smaller
		// bounces. A bounce also starts the shrinking.
		const float len = std::sqrt(bear->velocity.x * bear->velocity.x + bear->velocity.y * bear->velocity.y);
		if (len < 25.0f) {
			bear->velocity.Set(0.0f, 0.0f);
		} else {
			bear->velocity.y = -bear->velocity.y;
			bear->velocity.x *= 0.5f;
			bear->velocity.y *= 0.5f;
			if (bearScale != 0.0f) {
				MinigamePlaySound("arcade_balloonpop", -1);
			}
			start = true;
		}
	}

	const kaVec2 n = MinigameFastNormalize(bear->velocity);
	// Swapping the arguments and taking off 90 degrees gives the turret's sense of angle: flight
	// to the right is 0 and straight up is 90.
	bear->rotation = std::atan2(n.x, n.y) * (180.0f / kaMath::PI) - 90.0f;

	if (!bearIsShrinking && bearScale != 0.0f && (bear->position.x > 650.0f || start)) {
		bearShrinkStartTime = t;
		bearIsShrinking = true;
	}
	if (bearIsShrinking) {
		const float d = bearHitTarget ? 2000.0f : 750.0f;
		// Falls from 1 to 0 over 750 ms after a miss or 2000 ms after a hit. A missed bear is 12
		// units wide after 375 ms.
		const float p = 1.0f - static_cast<float>(static_cast<long long>(t) - bearShrinkStartTime) / d;
		bearScale = BEAR_SIZE * p;
		bear->SetSize(bearScale, bearScale);
		// Goes below zero only once the time is over. Setting the scale to exactly 0 then blocks
		// another start until the next shot.
		if (bearScale < 0.0f) {
			if (gui != nullptr) {
				gui->HandleNamedEvent("EnableFireButton");
			}
			bearIsShrinking = false;
			bearScale = 0.0f;
			if (bearHitTarget && goal != nullptr && helicopter != nullptr) {
				goal->SetMaterial("game/bearshoot/goal");
				goal->position.Set(550.0f, 164.0f);
				// UpdateScore has already run for this hit, so a level gained by it sets the speed
				// of the returning target.
				goal->velocity.Set(0.0f, LevelSpeed(currentLevel));
				goal->entColor.w = 0.0f;
				goal->fadeIn = true;
				goal->fadeOut = false;
				helicopter->SetVisible(true);
				helicopter->SetMaterial("game/bearshoot/helicopter");
				helicopter->position.Set(550.0f, 100.0f);
				helicopter->velocity.Set(0.0f, goal->velocity.y);
				helicopter->entColor.w = 0.0f;
				helicopter->fadeIn = true;
				helicopter->fadeOut = false;
			}
		}
	}
}

void kaGameBearShootWindow::UpdateHelicopter() {
	if (bearHitTarget && bearIsShrinking) {
		// The speed test makes the landing happen once, as the speed is zeroed here. From y 100 at
		// 230 a second the fall takes about 43 slices, after which the dead goal fades out.
		if (helicopter->velocity.y != 0.0f && helicopter->position.y > 264.0f) {
			helicopter->velocity.y = 0.0f;
			goal->velocity.y = 0.0f;
			helicopter->SetVisible(false);
			goal->SetMaterial("game/bearshoot/goal_dead");
			MinigamePlaySound("arcade_beargroan", 1);
			helicopter->fadeOut = true;
			goal->fadeOut = true;
		}
	} else if (currentLevel > 1) {
		const float v = LevelSpeed(currentLevel);
		// Far positions (a save's speeds can carry one to infinity, and on to NaN) compare through a
		// saturated cast; NaN lies between the bounds and keeps its speed.
		const float hy = helicopter->position.y;
		if (std::isnan(hy)) {
			return;
		}
		const int h = hy >= 2147483520.0f ? 2147483647 : hy <= -2147483648.0f ? -2147483647 - 1 : static_cast<int>(hy);
		// The cast drops the fraction, so the target turns up at 241 rather than 240.5, and down
		// at anything under 30. Between the bounds it keeps its direction.
		if (h > 240) {
			helicopter->velocity.y = -v;
			goal->velocity.y = -v;
		} else if (h < 30) {
			helicopter->velocity.y = v;
			goal->velocity.y = v;
		}
	}
}

void kaGameBearShootWindow::ChangeWind(int t) {
	kaRandom random(t);
	const int first = random.RandomInt();
	const int second = random.RandomInt();
	// Maps the draw to about -75 to 75, and the 25 added away from zero rules out a calm: 24576
	// gives 37.5 and a wind of 62.5, 8192 gives -62.5.
	const float f = (static_cast<float>(first) / 32768.0f - 0.5f) * 2.0f * 75.0f;
	float rot;
	if (f > 0.0f) {
		windForce = f + 25.0f;
		rot = 0.0f;
	} else {
		windForce = f - 25.0f;
		rot = 180.0f;
	}
	const int w = static_cast<int>((1.0f - (100.0f - std::fabs(windForce)) / 100.0f) * 100.0f);
	if (wind != nullptr) {
		wind->rotation = rot;
		// The picture is as wide as the wind is strong. Blowing left, it is shifted to end at 501,
		// so a wind of -62.5 is 62 wide and starts at 439.
		wind->position.x = windForce < 0.0f ? static_cast<float>(501 - w) : 500.0f;
		wind->SetSize(static_cast<float>(w), 40.0f);
	}
	// The next change is 7 seconds away plus up to 4999 ms; a second draw of 12345 waits 9345 ms.
	windUpdateTime = MinigameWrapAdd(t, 7000 + second % 5000);
}

void kaGameBearShootWindow::UpdateScore() {
	// Once time is up this only announces the end, and the score stays as it is.
	if (gameOver) {
		if (gui != nullptr) {
			gui->HandleNamedEvent("GameOver");
		}
		return;
	}
	goalsHit = MinigameWrapAdd(goalsHit, 1);
	if (gui != nullptr) {
		gui->SetStateString("player_score", va("%i", goalsHit));
	}
	// The fifth goal raises the level to 2, which sets the target moving at 30, and each further
	// five add another level and 30 seconds.
	if (goalsHit % 5 == 0) {
		currentLevel = MinigameWrapAdd(currentLevel, 1);
		if (gui != nullptr) {
			gui->SetStateString("current_level", va("%i", currentLevel));
		}
		MinigamePlaySound("arcade_levelcomplete1", 3);
		timeRemaining += 30.0f;
	}
}
