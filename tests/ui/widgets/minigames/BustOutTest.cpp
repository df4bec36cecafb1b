// The brick breaker: boards read from level images (power-up codes, cycling levels, refused counts
// and sizes), ball speeds, the ceiling speed-up, the last brick, lost balls, power-ups, the mouse
// launch, the paddle, and the collision test against a float32 transcription.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/OracleBatch.h"
#include "ui/widgets/minigames/MinigameFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using minigameFixture::Bits;
using minigameFixture::Tga;

// A 9 x 12 level: every brick of one colour and alpha, or the pixels a function gives.
std::vector<uint8_t> Level(uint8_t r, uint8_t g, uint8_t b, uint8_t a, int pixels = 9 * 12) {
	// The pixel count is separate from the image size that PutLevel writes, so a caller with
	// another size must pass a matching count, such as 10 * 12 for a 10 x 12 image.
	std::vector<uint8_t> px;
	for (int i = 0; i < pixels; i++) {
		px.insert(px.end(), {r, g, b, a});
	}
	return px;
}

// Each test puts its level images in place first and then loads the window, because the boards are
// read while the window loads.
class BustOutTest : public minigameFixture::MinigameFixture {
protected:
	void PutLevel(int k, const std::vector<uint8_t> &px, int w = 9, int h = 12) {
		Put("guis/assets/bustout/level" + std::to_string(k) + ".tga", Tga(w, h, px));
	}
	// A missing window is reported here but still returned as null, so each test asserts on the
	// result before it uses the pointer.
	kaGameBustOutWindow *LoadBoard(int levels) {
		LoadGame("gameBustOutDef game { rect 0, 0, 640, 480 numLevels " + std::to_string(levels) + " }");
		kaGameBustOutWindow *w = Game<kaGameBustOutWindow>();
		EXPECT_NE(w, nullptr);
		return w;
	}
	void NewGame(kaGameBustOutWindow *w, int t = 1000) {
		// The flag is a request that the next frame carries out, so the board exists once this one
		// frame has run, not when the flag is set.
		w->onNewGame = true;
		Frame(w, t);
	}
	// Counts what the row lists hold, independently of the window's own numBricks.
	int Bricks(const kaGameBustOutWindow *w) const {
		int n = 0;
		for (const kaList<BOBrick *> &row : w->board) {
			n += row.Num();
		}
		return n;
	}
	// True when the press added exactly one ball. A press that is ignored gives false and changes
	// no count, so the same helper proves both outcomes.
	bool Press(kaGameBustOutWindow *w) {
		const sysEvent_s down = Key(K_MOUSE1, true);
		const int before = w->ballsInPlay;
		w->HandleEvent(&down, nullptr);
		return w->ballsInPlay == before + 1;
	}
};

TEST_F(BustOutTest, LevelImagesBecomeBoardsWithPowerupCodes) {
	std::vector<uint8_t> px = Level(255, 0, 0, 255);
	// Row 0: alpha codes 0, 1, 127, 128, 254, 255 and three plain bricks.
	const uint8_t alphas[9] = {0, 1, 127, 128, 254, 255, 255, 255, 255};
	// Alpha picks the power-up and green marks the column: column 3 has alpha 128 and green 60.
	// The green value later shows which column a brick came from, although column 0 leaves no
	// brick and shifts the list by one.
	for (int c = 0; c < 9; c++) {
		px[c * 4 + 3] = alphas[c];
		px[c * 4 + 1] = static_cast<uint8_t>(c * 20);
	}
	PutLevel(1, px);
	kaGameBustOutWindow *w = LoadBoard(1);
	ASSERT_NE(w, nullptr);
	EXPECT_TRUE(w->boardDataLoaded);
	EXPECT_EQ(Bricks(w), 0) << "no board before a new game";
	NewGame(w);
	EXPECT_EQ(w->numBricks, 9 * 12 - 1);
	ASSERT_EQ(w->board[0].Num(), 8);
	// Alpha 1 and 127 give code 1, 128 and 254 give code 2, and 255 gives a plain brick. Alpha 0
	// makes no brick at all, which is why numBricks is 107 and the first row holds 8.
	const int expected[8] = {1, 1, 2, 2, 0, 0, 0, 0};
	float x = 11.0f;
	x += 619.0f / 9.0f; // column 0 is empty
	for (int i = 0; i < 8; i++) {
		const BOBrick *b = w->board[0][i];
		EXPECT_EQ(b->powerup, expected[i]) << "alpha " << int(alphas[i + 1]);
		EXPECT_EQ(b->x, x);
		EXPECT_EQ(b->y, 24.0f);
		// The alpha code does not reach the screen: a brick with alpha 1 is drawn as opaque as one
		// with 255.
		EXPECT_EQ(b->ent->color, kaVec4(1.0f, (i + 1) * 20 / 255.0f, 0.0f, 1.0f));
		x += 619.0f / 9.0f;
	}
	// The rows accumulate their step by addition.
	float y = 24.0f;
	// Eleven float additions lead to row 11, at about 258.67. A single multiplication could round
	// differently and fail the exact comparison below.
	for (int r = 0; r < 11; r++) {
		y += 64.0f / 3.0f;
	}
	EXPECT_EQ(w->board[11][0]->y, y);
}

TEST_F(BustOutTest, AnEmptyLevelCompletesAtTheNextScoreWork) {
	PutLevel(1, Level(0, 0, 0, 0));
	kaGameBustOutWindow *w = LoadBoard(1);
	ASSERT_NE(w, nullptr);
	NewGame(w);
	EXPECT_EQ(Bricks(w), 0);
	EXPECT_EQ(events.Count("levelComplete"), 0);
	// Building the empty board raised no event. The level request makes the next frame do its
	// score work, which finds no bricks left and moves on to level 2 with score and spares
	// untouched.
	w->onNewLevel = true;
	Frame(w, 1016);
	EXPECT_EQ(events.Count("levelComplete"), 1);
	EXPECT_EQ(StateOf("current_level"), "2");
	EXPECT_EQ(StateOf("player_score"), "0");
	EXPECT_EQ(StateOf("balls_remaining"), "3");
	EXPECT_EQ(StateOf("next_ball_score"), "10000");
}

TEST_F(BustOutTest, LevelsCycleAndTheBallSpeedsUp) {
	const uint8_t shades[3] = {40, 120, 200};
	for (int k = 1; k <= 3; k++) {
		PutLevel(k, Level(shades[k - 1], 0, 0, 255));
	}
	kaGameBustOutWindow *w = LoadBoard(3);
	ASSERT_NE(w, nullptr);
	NewGame(w);
	EXPECT_EQ(w->ballSpeed, 250.0f);
	// Level 2 starts at 350, each later level adds 50, and 450 is the cap, so levels 4 and 5 share
	// a speed. Images wrap after the third: level 4 shows image 1 and level 5 image 2.
	const float speeds[4] = {350.0f, 400.0f, 450.0f, 450.0f};
	const int images[4] = {2, 3, 1, 2};
	for (int i = 0; i < 4; i++) {
		w->onNewLevel = true;
		Frame(w, 1016 + 16 * i);
		EXPECT_EQ(w->currentLevel, i + 2);
		EXPECT_EQ(w->ballSpeed, speeds[i]);
		ASSERT_EQ(Bricks(w), 108);
		// The red shade identifies the image, since all three boards have the same 108 bricks.
		EXPECT_EQ(w->board[0][0]->ent->color.x, shades[images[i] - 1] / 255.0f) << "level " << i + 2;
	}
	// The first ceiling touch of a board, even above 450.
	ASSERT_TRUE(Press(w));
	BOEntity *ball = w->balls[0];
	ball->position.Set(300.0f, 10.0f);
	ball->velocity.Set(0.0f, -100.0f);
	w->ClearBoard();
	Frame(w, 2000);
	// 450 * 1.25 is 562.5, so the cap on the level speed does not bind the ceiling bonus. The
	// second touch below is set up the same way and must leave the speed alone.
	EXPECT_EQ(w->ballSpeed, 450.0f * 1.25f);
	EXPECT_GT(ball->velocity.y, 0.0f);
	ball->position.Set(300.0f, 10.0f);
	ball->velocity.Set(0.0f, -100.0f);
	Frame(w, 2016);
	EXPECT_EQ(w->ballSpeed, 450.0f * 1.25f) << "once a board";
}

TEST_F(BustOutTest, CountsAndImagesThatDoNotFitAreRefused) {
	PutLevel(1, Level(10, 10, 10, 255, 10 * 12), 10, 12);
	PutLevel(2, Level(10, 10, 10, 255));
	struct row_t {
		int levels;
		const char *warning;
	} rows[] = {
		{0, "Cinder Breaker has invalid level count 0"},
		{-3, "Cinder Breaker has invalid level count -3"},
		{1025, "Cinder Breaker has invalid level count 1025"},
		{4971026, "Cinder Breaker has invalid level count 4971026"},
	};
	for (const row_t &r : rows) {
		// Messages of the previous count are dropped first, so a match can come only from this
		// row's load.
		Fake().Clear();
		kaGameBustOutWindow *w = LoadBoard(r.levels);
		ASSERT_NE(w, nullptr);
		EXPECT_FALSE(w->boardDataLoaded);
		// A refused count leaves no board data at all. The new game and new level that follow must
		// cope with the null pointer and simply produce no bricks.
		EXPECT_EQ(w->levelBoardData, nullptr);
		EXPECT_NE(Fake().WarningLines().find(r.warning), std::string::npos) << Fake().WarningLines();
		NewGame(w);
		w->onNewLevel = true;
		Frame(w, 1016);
		EXPECT_EQ(Bricks(w), 0);
	}
	// A wrong size only warns the developer and leaves that board empty.
	Fake().Clear();
	Fake().developer = true;
	kaGameBustOutWindow *w = LoadBoard(2);
	Fake().developer = false;
	ASSERT_NE(w, nullptr);
	EXPECT_NE(Fake().WarningLines().find("Cinder Breaker level image not correct dimensions! (10 x 12)"),
	          std::string::npos);
	// Level 1 has the 10 x 12 image and stays empty, while level 2 still gets its 108 bricks: one
	// bad image does not spoil the others.
	NewGame(w);
	EXPECT_EQ(Bricks(w), 0);
	w->onNewLevel = true;
	Frame(w, 1016);
	EXPECT_EQ(Bricks(w), 108);
	// A level below 1 from a save still picks a loaded image.
	w->currentLevel = -6; // (-7 mod 2) + 1 = level 2
	// In C++ -7 % 2 is -1, which would lead to level 0, so the remainder has to be made
	// non-negative. Clearing first ensures that the 108 bricks counted afterwards are new ones.
	w->ClearBoard();
	w->SetCurrentBoard();
	EXPECT_EQ(Bricks(w), 108);
}

TEST_F(BustOutTest, BricksBreakFadeAndTheLastOneVanishesAtOnce) {
	std::vector<uint8_t> px = Level(0, 0, 0, 0);
	px[3] = 255;     // (0, 0)
	px[4 + 3] = 255; // (1, 0)
	PutLevel(1, px);
	kaGameBustOutWindow *w = LoadBoard(1);
	ASSERT_NE(w, nullptr);
	NewGame(w);
	ASSERT_EQ(w->numBricks, 2);
	ASSERT_TRUE(Press(w));
	BOEntity *ball = w->balls[0];
	BOEntity *first = w->board[0][0]->ent;
	// Under brick 0, rising.
	ball->position.Set(11.0f + 20.0f, 24.0f + 21.333334f - 2.0f);
	// The brick spans y 24 to 45.33 and the ball sits at 43.33, just inside the lower edge and
	// moving up, so the hit is on the underside and turns the ball downwards.
	ball->velocity.Set(0.0f, -300.0f);
	// Read before the frame because playing the sound advances the channel. It cycles 1, 2, 3 and
	// back to 1: channel 3 gives 3 % 3 + 1 = 1.
	const int channel = kaGameBustOutWindow::bounceChannel;
	Frame(w, 1016);
	EXPECT_EQ(w->numBricks, 1);
	EXPECT_EQ(w->gameScore, 100);
	EXPECT_GT(ball->velocity.y, 0.0f);
	EXPECT_TRUE(first->fadeOut);
	EXPECT_FALSE(first->removed);
	EXPECT_EQ(StateOf("player_score"), "100");
	ASSERT_FALSE(sounds.played.empty());
	EXPECT_EQ(sounds.played.back(), "arcade_brickhit " + std::to_string(channel));
	EXPECT_EQ(kaGameBustOutWindow::bounceChannel, channel % 3 + 1);
	// The broken brick has left its row although its entity is still fading, so index 0 now names
	// the brick from column 1.
	const BOEntity *last = w->board[0][0]->ent;
	const int entitiesBefore = w->entities.Num();
	ball->position.Set(11.0f + 68.77778f + 20.0f, 24.0f + 21.333334f - 2.0f);
	ball->velocity.Set(0.0f, -300.0f);
	Frame(w, 1032);
	EXPECT_EQ(w->numBricks, 0);
	// Unlike the first brick, which stays in the entity list to fade, this one must be gone before
	// the level ends.
	EXPECT_EQ(w->EntityIndex(last), -1) << "the last brick is purged in the same update";
	EXPECT_LT(w->entities.Num(), entitiesBefore);
	EXPECT_EQ(events.Count("levelComplete"), 1);
	EXPECT_EQ(w->ballsInPlay, 0) << "the balls are cleared with the board";
}

TEST_F(BustOutTest, TwoBallsLostInOneUpdateSpendOneSpare) {
	PutLevel(1, Level(50, 50, 50, 255));
	kaGameBustOutWindow *w = LoadBoard(1);
	ASSERT_NE(w, nullptr);
	NewGame(w);
	ASSERT_TRUE(Press(w));
	// A press is ignored while a ball is in play, so the second ball has to be created directly.
	w->CreateNewBall()->SetVisible(true);
	ASSERT_EQ(w->ballsInPlay, 2);
	w->balls[0]->position.Set(100.0f, 481.0f);
	w->balls[1]->position.Set(400.0f, 500.0f);
	sounds.played.clear();
	Frame(w, 1016);
	EXPECT_EQ(w->ballsInPlay, 0);
	EXPECT_EQ(w->balls.Num(), 0);
	EXPECT_EQ(w->ballsRemaining, 2);
	// Both balls are past the bottom of the 480-high screen in the same frame, yet one spare goes,
	// from 3 to 2, and the sound plays once.
	EXPECT_EQ(sounds.played, std::vector<std::string>({"arcade_missedball 6"}));
	EXPECT_EQ(StateOf("balls_remaining"), "2");
	// With no spare left the game ends, and a press still launches a ball.
	w->ballsRemaining = 0;
	ASSERT_TRUE(Press(w));
	w->balls[0]->position.y = 490.0f;
	Frame(w, 1032);
	EXPECT_TRUE(w->gameOver);
	EXPECT_EQ(events.Count("GameOver"), 1);
	EXPECT_TRUE(Press(w)) << "a press launches a ball at game over";
	EXPECT_FALSE(Press(w)) << "but only with no ball in play";
	w->gamerunning = false;
	// With the earlier ball still in play the press would be refused for that reason, and the case
	// would say nothing about a stopped game.
	w->ClearBalls();
	EXPECT_TRUE(Press(w)) << "and while the game is not running";
	const kaVec2 at = w->balls[0]->position;
	Frame(w, 1048);
	EXPECT_EQ(w->balls[0]->position, at) << "it waits for a running update";
}

TEST_F(BustOutTest, PowerupsCaughtByThePaddle) {
	PutLevel(1, Level(50, 50, 50, 255));
	kaGameBustOutWindow *w = LoadBoard(1);
	ASSERT_NE(w, nullptr);
	NewGame(w);
	events.SetCursor(300.0f, 240.0f);
	Frame(w, 1016);
	// The paddle is centred on the cursor: half of 96 is 48, and half of the wide 160 is 80.
	EXPECT_EQ(w->paddle->x, 300.0f - 48.0f);
	EXPECT_EQ(w->paddle->ent->position.x, 252.0f);
	// Big paddle for 15 s.
	BOBrick source(nullptr, 280.0f, 420.0f, 68.0f, 21.0f);
	source.powerup = POWERUP_BIGPADDLE;
	w->CreatePowerup(&source);
	Frame(w, 2000);
	// The catch at 2000 sets the end to 2000 + 15000. The width follows one frame later, at 2016,
	// and is back to 96 at 17016, the first frame run here after 17000.
	EXPECT_EQ(w->bigPaddleTime, 17000);
	EXPECT_EQ(w->powerUps.Num(), 0);
	Frame(w, 2016);
	EXPECT_EQ(w->paddle->width, 160.0f);
	EXPECT_EQ(w->paddle->x, 300.0f - 80.0f);
	EXPECT_STREQ(w->paddle->ent->materialName.c_str(), "game/bustout/doublepaddle");
	Frame(w, 17016);
	EXPECT_EQ(w->paddle->width, 96.0f);
	// Multiball with no ball in play: both new balls move straight left at the ball speed.
	ASSERT_EQ(w->ballsInPlay, 0);
	source.powerup = POWERUP_MULTIBALL;
	w->CreatePowerup(&source);
	Frame(w, 17032);
	ASSERT_EQ(w->balls.Num(), 2);
	for (BOEntity *ball : {w->balls[0], w->balls[1]}) {
		EXPECT_TRUE(ball->visible);
		// The speed is compared with a tolerance of 1, but the vertical part must be exactly zero.
		EXPECT_NEAR(ball->velocity.x, -w->ballSpeed, 1.0f);
		EXPECT_EQ(ball->velocity.y, 0.0f);
	}
	EXPECT_EQ(sounds.played.back(), "arcade_powerup 6");
}

// The collision test over 100,000 random bricks, points and velocities (and the fast normalisation
// over their velocities) against the transcription.
TEST_F(BustOutTest, CollisionAgreesWithTheFloat32Transcription) {
	// The fixed seed repeats the same sequence on every run, so a reported mismatch can be
	// reproduced.
	std::mt19937 rng(254);
	std::uniform_real_distribution<float> size(4.0f, 160.0f);
	std::uniform_real_distribution<float> around(-40.0f, 40.0f);
	std::uniform_real_distribution<float> speed(-500.0f, 500.0f);
	std::vector<std::string> cases;
	std::vector<std::string> normal;
	std::vector<int> sides;
	std::vector<std::string> normals;
	int touching = 0;
	for (int i = 0; i < 100000; i++) {
		BOBrick b;
		b.x = size(rng) * 3.0f;
		b.y = size(rng) * 2.0f;
		b.width = size(rng);
		b.height = size(rng) * 0.3f;
		b.isBroken = false;
		// The first term lands anywhere across the brick, as 0 to 1 times its width, and the
		// second shifts it by up to 20 either way, so points fall inside, near the edges and
		// outside.
		const kaVec2 pos(b.x + b.width * (around(rng) + 40.0f) / 80.0f + around(rng) * 0.5f,
		                 b.y + b.height * (around(rng) + 40.0f) / 80.0f + around(rng) * 0.5f);
		kaVec2 vel(speed(rng), speed(rng));
		// Random speeds would hardly ever be exactly zero. Multiples of 17 and of 19 force each
		// component, and multiples of 323, including row 0, give a velocity of zero.
		if (i % 17 == 0) {
			vel.x = 0.0f;
		}
		if (i % 19 == 0) {
			vel.y = 0.0f;
		}
		// Values travel as bit patterns, so no decimal rounding can make the two sides work on
		// different inputs.
		cases.push_back(Bits(b.x) + " " + Bits(b.y) + " " + Bits(b.width) + " " + Bits(b.height) + " " + Bits(pos.x) +
		                " " + Bits(pos.y) + " " + Bits(vel.x) + " " + Bits(vel.y));
		sides.push_back(b.checkCollision(pos, vel));
		touching += sides.back() != 0 ? 1 : 0;
		if (i % 10 == 0) {
			normal.push_back(Bits(vel.x) + " " + Bits(vel.y));
			const kaVec2 n = MinigameFastNormalize(vel);
			normals.push_back(Bits(n.x) + " " + Bits(n.y));
		}
	}
	EXPECT_GT(touching, 10000) << "the rows reach every side";
	const std::vector<std::string> oracle = OracleLines("ui/minigame_reference.py", "collide", cases);
	int wrong = 0;
	for (size_t i = 0; i < cases.size(); i++) {
		// The counter moves only on a mismatch. The first ten are printed in full and the rest are
		// only counted.
		if (oracle[i] != std::to_string(sides[i]) && wrong++ < 10) {
			ADD_FAILURE() << cases[i] << ": " << sides[i] << " vs " << oracle[i];
		}
	}
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(OracleLines("ui/minigame_reference.py", "normalize", normal), normals);
	// A broken brick must answer 0, no side touched, whatever the point and velocity.
	BOBrick broken(nullptr, 0.0f, 0.0f, 10.0f, 10.0f);
	broken.isBroken = true;
	EXPECT_EQ(broken.checkCollision(kaVec2(5.0f, 15.0f), kaVec2(0.0f, -1.0f)), 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
