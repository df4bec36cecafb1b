// The turret game: new games, goals and levels, the patrol, the hit rectangle's strict edges, the
// shrink after a shot leaves the screen, the game's end, the wind, cvars without a range, and the
// flight of a shot against a float32 transcription, frame by frame.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/OracleBatch.h"
#include "ui/widgets/minigames/MinigameFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using minigameFixture::Bits;

class BearShootTest : public minigameFixture::MinigameFixture {
protected:
	// Only expects a window, as a fatal assertion cannot be used in a function that returns a
	// value; each test asserts the pointer itself.
	kaGameBearShootWindow *LoadTurret() {
		LoadGame("gameBearShootDef game { rect 0, 0, 640, 480 }");
		kaGameBearShootWindow *w = Game<kaGameBearShootWindow>();
		EXPECT_NE(w, nullptr);
		return w;
	}
	// Starts a game in one frame at time t.
	void NewGame(kaGameBearShootWindow *w, int t = 1000) {
		w->onNewGame = true;
		Frame(w, t);
	}
	// Puts the bear's centre at (cx, cy), still in flight.
	static void PlaceBear(kaGameBearShootWindow *w, float cx, float cy) {
		w->bear->SetVisible(true);
		w->bear->SetSize(24.0f, 24.0f);
		// Position is the top left corner of the 24 x 24 bear, so half the size comes off: a
		// centre of 575, 130 is stored as 563, 118.
		w->bear->position.Set(cx - 12.0f, cy - 12.0f);
		w->bear->velocity.Set(0.0f, 0.0f);
		w->bearHitTarget = false;
		w->bearScale = 1.0f;
	}
};

TEST_F(BearShootTest, ConstructionPlacesTheSevenEntitiesInTheirRoles) {
	kaGameBearShootWindow *w = LoadTurret();
	ASSERT_NE(w, nullptr);
	ASSERT_EQ(w->entities.Num(), 7);
	const char *materials[7] = {"game/bearshoot/turret", "game/bearshoot/turret_base", "game/bearshoot/bear",
	                            "game/bearshoot/helicopter", "game/bearshoot/goal", "game/bearshoot/wind",
	                            "game/bearshoot/gun_blast"};
	for (int i = 0; i < 7; i++) {
		EXPECT_STREQ(w->entities[i]->materialName.c_str(), materials[i]);
		ASSERT_NE(w->entities[i]->material, nullptr);
		EXPECT_EQ(w->entities[i]->material->GetSort(), -2.0f);
	}
	EXPECT_EQ(w->turret, w->entities[0]);
	EXPECT_EQ(w->bear, w->entities[2]);
	EXPECT_EQ(w->gunblast, w->entities[6]);
	EXPECT_FALSE(w->bear->visible);
	EXPECT_EQ(w->helicopter->position, kaVec2(550.0f, 100.0f));
	// Idle until a new game: drawing moves nothing.
	Frame(w, 2000);
	// The key is still absent after a frame, so the countdown is not published before a game
	// starts.
	EXPECT_EQ(StateOf("time_remaining"), "(absent)");
}

TEST_F(BearShootTest, NewGameClearsTheCommandsRunsAndCountsDown) {
	kaGameBearShootWindow *w = LoadTurret();
	ASSERT_NE(w, nullptr);
	const char *names[4] = {"gamerunning", "onFire", "onContinue", "onNewGame"};
	kaWinBool *vars[4] = {&w->gamerunning, &w->onFire, &w->onContinue, &w->onNewGame};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(w->GetWinVarByName(names[i]), vars[i]);
		// Ties each variable to a GUI state key of the same name, so the checks below can read the
		// game's writes through StateOf.
		vars[i]->Init(va("gui::%s", names[i]), w);
	}
	// Any angle other than 0 would do: it makes the reset to 0 visible.
	bearTurretAngle.SetFloat(33.0f);
	w->onNewGame = true;
	w->onFire = true;
	EXPECT_EQ(StateOf("onNewGame"), "1");
	Frame(w, 1000);
	EXPECT_EQ(StateOf("onNewGame"), "0");
	EXPECT_EQ(StateOf("onFire"), "0");
	EXPECT_EQ(StateOf("onContinue"), "0");
	EXPECT_EQ(StateOf("gamerunning"), "1");
	EXPECT_EQ(StateOf("time_remaining"), "60.0");
	EXPECT_EQ(bearTurretAngle.GetFloat(), 0.0f);
	EXPECT_EQ(bearTurretForce.GetFloat(), 200.0f);
	EXPECT_FALSE(w->bear->visible) << "the reset dropped the fire command";
}

TEST_F(BearShootTest, EveryFifthGoalRaisesTheLevelAndTheTargetPatrols) {
	kaGameBearShootWindow *w = LoadTurret();
	ASSERT_NE(w, nullptr);
	NewGame(w);
	for (int goal = 1; goal <= 10; goal++) {
		// Read before the frame, which takes one time slice off and, on a fifth goal, adds 30
		// seconds.
		const float before = w->timeRemaining;
		w->updateScore = true;
		Frame(w, 1000 + 16 * goal);
		EXPECT_EQ(StateOf("player_score"), std::to_string(goal));
		// Integer division: goals 1 to 4 give level 1, goals 5 to 9 level 2 and goal 10 level 3.
		const int level = 1 + goal / 5;
		EXPECT_EQ(w->currentLevel, level) << "goal " << goal;
		if (goal % 5 == 0) {
			EXPECT_EQ(StateOf("current_level"), std::to_string(level));
			EXPECT_NEAR(w->timeRemaining, before - w->timeSlice + 30.0f, 1e-3f);
		}
	}
	EXPECT_EQ(sounds.played.back(), "arcade_levelcomplete1 3");
	// Level 3: 60 px/s between 30 and 240.
	w->helicopter->position.y = 241.0f;
	Frame(w, 2000);
	EXPECT_EQ(w->helicopter->velocity.y, -60.0f);
	EXPECT_EQ(w->goal->velocity.y, -60.0f);
	w->helicopter->position.y = 100.0f;
	Frame(w, 2016);
	EXPECT_EQ(w->helicopter->velocity.y, -60.0f) << "between the bounds it keeps its speed";
	// Just above the upper bound of 30, so the target turns down again.
	w->helicopter->position.y = 29.5f;
	Frame(w, 2032);
	EXPECT_EQ(w->helicopter->velocity.y, 60.0f);
}

TEST_F(BearShootTest, TheHitRectangleIsStrict) {
	kaGameBearShootWindow *w = LoadTurret();
	ASSERT_NE(w, nullptr);
	NewGame(w);
	// Gravity adds 4 px/s before the test; the bear's centre stays where it was put.
	struct row_t {
		// With the helicopter at 550, 100 the centre must lie strictly between 566 and 585 across
		// and 112 and 157 down. Each pair of rows tries one edge, first exactly on it and then
		// 0.01 inside, while the other coordinate stays well within the rectangle.
		float cx, cy;
		bool hit;
	} rows[] = {
		{566.0f, 130.0f, false}, {566.01f, 130.0f, true}, {585.0f, 130.0f, false}, {584.99f, 130.0f, true},
		{575.0f, 112.0f, false}, {575.0f, 112.01f, true}, {575.0f, 157.0f, false}, {575.0f, 156.99f, true},
	};
	int t = 1100;
	for (const row_t &r : rows) {
		PlaceBear(w, r.cx, r.cy);
		w->helicopter->position.Set(550.0f, 100.0f);
		w->helicopter->velocity.Set(0.0f, 0.0f);
		// A hit leaves the bear shrinking, so the flag is cleared before the next row.
		w->bearIsShrinking = false;
		const size_t before = sounds.played.size();
		Frame(w, t += 16);
		EXPECT_EQ(w->bearHitTarget, r.hit) << r.cx << " " << r.cy;
		if (r.hit) {
			EXPECT_STREQ(w->helicopter->materialName.c_str(), "game/bearshoot/helicopter_broken");
			// Fatal, because the next line indexes the first sound this frame added.
			ASSERT_GT(sounds.played.size(), before);
			EXPECT_EQ(sounds.played[before], "arcade_balloonpop -1");
			EXPECT_FALSE(w->bear->visible);
			EXPECT_TRUE(w->bearIsShrinking);
		}
		// Puts the whole helicopter back, so a later row cannot pass on the broken material left
		// by an earlier hit.
		w->helicopter->SetMaterial("game/bearshoot/helicopter");
	}
}

TEST_F(BearShootTest, ABearPastTheRightEdgeShrinksAwayInThreeQuartersOfASecond) {
	kaGameBearShootWindow *w = LoadTurret();
	ASSERT_NE(w, nullptr);
	NewGame(w);
	// The bear's left side is at 663 - 12 = 651, beyond the 640 wide screen.
	PlaceBear(w, 663.0f, 200.0f);
	w->bear->velocity.Set(50.0f, -4.0f);
	Frame(w, 2000);
	EXPECT_TRUE(w->bearIsShrinking);
	EXPECT_EQ(w->bearShrinkStartTime, 2000);
	Frame(w, 2375);
	// 375 of 750 ms have passed, so half of the 24 pixels are left. During the shrink bearScale
	// holds a size in pixels, not the factor 1.0 that PlaceBear sets.
	EXPECT_FLOAT_EQ(w->bearScale, 12.0f);
	EXPECT_EQ(w->bear->width, 12.0f);
	EXPECT_EQ(events.Count("EnableFireButton"), 0);
	// 751 ms after the start the shrink is over; the fire button is enabled once, here and not
	// earlier.
	Frame(w, 2751);
	EXPECT_EQ(events.Count("EnableFireButton"), 1);
	EXPECT_FALSE(w->bearIsShrinking);
	EXPECT_EQ(w->bearScale, 0.0f);
	Frame(w, 2767);
	EXPECT_FALSE(w->bearIsShrinking) << "a finished shrink does not start again";
}

TEST_F(BearShootTest, TheGameEndsOnceAndLaterShotsNeverScore) {
	kaGameBearShootWindow *w = LoadTurret();
	ASSERT_NE(w, nullptr);
	NewGame(w);
	// Less than one frame's worth of time, so the next frame ends the game.
	w->timeRemaining = 0.01f;
	Frame(w, 1016);
	EXPECT_TRUE(w->gameOver);
	EXPECT_EQ(StateOf("time_remaining"), "0.0");
	EXPECT_EQ(events.Count("GameOver"), 1);
	for (int i = 0; i < 30; i++) {
		// Every tenth frame puts the bear back inside the hit rectangle, so a game that still
		// tested for hits would score.
		if (i % 10 == 0) {
			PlaceBear(w, 575.0f, 130.0f);
			w->helicopter->position.Set(550.0f, 100.0f);
		}
		Frame(w, 1032 + 16 * i);
	}
	EXPECT_EQ(events.Count("GameOver"), 1);
	EXPECT_FALSE(w->bearHitTarget);
	EXPECT_EQ(w->goalsHit, 0);
	w->onContinue = true;
	Frame(w, 3000);
	EXPECT_FALSE(w->gameOver);
	// Continuing refills the clock to 60 seconds, and the same frame already takes its slice off.
	EXPECT_NEAR(w->timeRemaining, 60.0f - w->timeSlice, 1e-4f);
}

TEST_F(BearShootTest, TheWindChangesOnTheFirstUpdateThenEverySevenToTwelveSeconds) {
	kaGameBearShootWindow *w = LoadTurret();
	ASSERT_NE(w, nullptr);
	NewGame(w, 5);
	// Starts at one for the change made by the new game's own frame, at time 5.
	int changes = 1;
	int last = 5;
	EXPECT_GE(w->windUpdateTime, 5 + 7000);
	EXPECT_LT(w->windUpdateTime, 5 + 12000);
	for (int t = 21; t < 200000; t += 16) {
		const int due = w->windUpdateTime;
		Frame(w, t);
		// A new due time is how the test notices a change, since the force alone could repeat.
		if (w->windUpdateTime != due) {
			changes++;
			EXPECT_GE(t - last, 7000);
			// The longest wait of 12000 ms plus one 16 ms frame, as a change can only happen on a
			// frame.
			EXPECT_LE(t - last, 12016);
			last = t;
			EXPECT_GE(std::fabs(w->windForce), 25.0f);
			EXPECT_LE(std::fabs(w->windForce), 100.0f);
			EXPECT_EQ(w->wind->rotation, w->windForce > 0.0f ? 0.0f : 180.0f);
			const int width = static_cast<int>(w->wind->width);
			// An arrow to the left is moved back by its whole width: at width 40 it starts at 461,
			// while one to the right starts at 500.
			EXPECT_EQ(w->wind->position.x, w->windForce < 0.0f ? static_cast<float>(501 - width) : 500.0f);
		}
		if (w->gameOver) {
			// The run of 200 seconds outlasts the 60 second clock, so the game is continued each
			// time it ends.
			w->onContinue = true;
		}
	}
	// Even at the longest gap, 16 changes follow the first: 16 x 12016 = 192256 ms, which fits in
	// the run.
	EXPECT_GE(changes, 16);
}

TEST_F(BearShootTest, TurretCvarsWithoutARangeKeepTheGameDrawing) {
	kaGameBearShootWindow *w = LoadTurret();
	ASSERT_NE(w, nullptr);
	NewGame(w);
	// Set after NewGame, which resets both cvars.
	bearTurretAngle.SetFloat(1e30f);
	bearTurretForce.SetFloat(-1e30f);
	Frame(w, 1016);
	w->onFire = true;
	for (int i = 0; i < 60; i++) {
		// Emptied before each frame, so quads from an earlier frame cannot satisfy the check.
		render.quads.clear();
		Frame(w, 1032 + 16 * i);
		EXPECT_FALSE(render.quads.empty());
	}
	bearTurretAngle.SetFloat(0.0f);
	bearTurretForce.SetFloat(200.0f);
	// A patrolling target carried to infinity and NaN by a save's speeds keeps its speed.
	w->currentLevel = 3;
	for (float y : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
	                std::numeric_limits<float>::quiet_NaN()}) {
		w->helicopter->position.y = y;
		w->helicopter->velocity.y = 5.0f;
		Frame(w, 3000);
		// Infinity is past 240 and turns up, minus infinity is below 30 and turns down. NaN fails
		// both comparisons, so the speed of 5 stays.
		EXPECT_EQ(w->helicopter->velocity.y, std::isnan(y) ? 5.0f : y > 0.0f ? -60.0f : 60.0f);
	}
}

// 600 frames of shots at a table of angles, forces and start times against the transcription:
// position, velocity and wind bit for bit on every frame, up to a hit where the row has one.
TEST_F(BearShootTest, ShotsFlyAsTheFloat32TranscriptionSays) {
	struct row_t {
		float angle, force;
		int t0;
	} rows[] = {
		{0.0f, 200.0f, 1000}, {10.0f, 350.0f, 77}, {25.0f, 420.0f, 123456}, {33.5f, 500.0f, 9000},
		{45.0f, 300.0f, 31337}, {60.0f, 640.0f, 5}, {72.25f, 250.0f, 800000}, {89.0f, 700.0f, 4242},
		{-15.0f, 400.0f, 65536}, {30.0f, 1000.0f, 2000000}, {18.0f, 480.0f, 2500}, {40.0f, 410.0f, 17},
	};
	std::vector<std::string> cases;
	std::vector<std::string> answers;
	for (const row_t &r : rows) {
		// A window built afresh: a new game leaves the bear where the last shot ended.
		kaGameBearShootWindow *w = LoadTurret();
		ASSERT_NE(w, nullptr);
		NewGame(w, r.t0);
		// Again after NewGame, whose reset would put the angle back to 0 and the force to 200.
		bearTurretAngle.SetFloat(r.angle);
		bearTurretForce.SetFloat(r.force);
		// Read back from the cvars, so the reference gets the values the game uses, down to the
		// last bit. Angle, force and start time are all it is given; the wind has to follow from
		// them.
		cases.push_back(Bits(bearTurretAngle.GetFloat()) + " " + Bits(bearTurretForce.GetFloat()) + " " +
		                std::to_string(r.t0));
		Frame(w, r.t0 + 16);
		w->onFire = true;
		std::string line;
		for (int f = 0; f < 600; f++) {
			// The new game took t0 and the idle frame t0 + 16, so flight frame 0 runs at t0 + 32.
			Frame(w, r.t0 + 16 * (f + 2));
			if (w->bearHitTarget) {
				// A hit ends the row early with its frame number, so a hit one frame off also
				// counts as a difference.
				line += (line.empty() ? "" : " ") + std::string("HIT ") + std::to_string(f);
				break;
			}
			const BSEntity *b = w->bear;
			line += (line.empty() ? "" : " ") + Bits(b->position.x) + "," + Bits(b->position.y) + "," +
			        Bits(b->velocity.x) + "," + Bits(b->velocity.y) + "," + Bits(w->windForce);
		}
		answers.push_back(line);
	}
	// The cvars outlive the windows, so later tests get the usual values back.
	bearTurretAngle.SetFloat(0.0f);
	bearTurretForce.SetFloat(200.0f);
	const std::vector<std::string> oracle = OracleLines("ui/minigame_reference.py", "bear", cases);
	for (size_t i = 0; i < cases.size(); i++) {
		if (answers[i] == oracle[i]) {
			continue;
		}
		// The first frame that differs.
		size_t at = 0;
		// Stops at the shorter line's end at the latest, so both substr calls below stay in range
		// even if one line is the start of the other.
		while (at < answers[i].size() && at < oracle[i].size() && answers[i][at] == oracle[i][at]) {
			at++;
		}
		// Frames are separated by single spaces, so the spaces before the first difference give
		// its frame: three spaces mean frame 3.
		ADD_FAILURE() << "row " << i << " differs at frame " << std::count(answers[i].begin(), answers[i].begin() + at, ' ')
		              << ": " << answers[i].substr(at, 60) << " vs " << oracle[i].substr(at, 60);
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
