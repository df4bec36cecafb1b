// The real velmor-client plays the demo's two arcade cabinets as a player does, in one run on an
// Xvfb of its own, through XTest: in the brick breaker a new game shows the board in its level
// image's colours, the paddle sits under the cursor and follows it, and a click launches a ball
// that then moves; in the turret game, opened from the console, the fire button sends a bear that
// is seen in flight in two later dumps; in the space shooter, begun with its button, asteroids come
// out of the depth and grow between two dumps, the crosshair follows the pointer, and a click on an
// asteroid's blob makes an explosion there and scores. The game state is read from the window dumps
// and the GUI's state.

#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

TEST(ArcadeProcessTest, BothCabinetsPlayOnScreen) {
	ScopedTempDir dir("arcade");
	const std::string d = dir.Path() + "/";
	// The GUI cursor follows relative motion: a move far up and left puts it at (0, 0) first. After a
	// move, a click or a console command the steps wait for four frames presented: the one drawing
	// when the input came, the one that takes it, the game's tic that moves the cabinet's pieces and
	// the frame that draws them. The sleeps left are the player's first look at the window, before which
	// the cabinet takes no pointer, and the spans the games are watched for (a ball, a bear, asteroids
	// and an explosion moving in game time; in the space shooter they also set which asteroids are in
	// reach of the shot). The console opens and closes at once.
	const std::string drawn = "frames 4\n";
	const std::string home = "move -639 -479\n" + drawn;
	const std::string steps = "wait Common Initialization Complete\nsleep 1.5\n" + home +
	                          "move 40 12\n" + drawn + "click 1\n" + drawn +
	                          "move 260 388\n" + drawn +
	                          "xwd " + d + "board.xwd\n"
	                          "move 100 0\n" + drawn +
	                          "xwd " + d + "moved.xwd\n"
	                          "click 1\n" + drawn +
	                          "xwd " + d + "launched.xwd\n"
	                          "sleep 0.6\n"
	                          "xwd " + d + "later.xwd\n"
	                          "key grave\ntype testGUI guis/arcade_turret.gui\nkey Return\nkey grave\n" + drawn + home +
	                          "move 56 20\n" + drawn + "click 1\n" + drawn +
	                          // A new game aims the turret at 0 degrees; this shot flies high, clear of the target.
	                          "key grave\ntype bearTurretAngle 70\nkey Return\ntype bearTurretForce 330\nkey Return\n"
	                          "key grave\n" + drawn +
	                          "move 104 0\n" + drawn + "click 1\nsleep 0.2\n"
	                          "xwd " + d + "flight1.xwd\n"
	                          "sleep 0.4\n"
	                          "xwd " + d + "flight2.xwd\n"
	                          "key grave\ntype testGUI guis/arcade_ssd.gui\nkey Return\nkey grave\n" + drawn + home +
	                          "move 56 460\n" + drawn + "click 1\nsleep 2\n"
	                          "xwd " + d + "ssd1.xwd\n"
	                          "sleep 0.4\n"
	                          "xwd " + d + "ssd2.xwd\n"
	                          "move 144 -260\nsleep 0.3\n"
	                          "xwd " + d + "cross1.xwd\n"
	                          "move 150 0\nsleep 0.3\n"
	                          "xwd " + d + "cross2.xwd\n"
	                          "aim " + d + "aim.xwd 150 110 70 350 200\nsleep 0.1\nclick 1\nsleep 0.1\n"
	                          "xwd " + d + "shot.xwd\n"
	                          "key grave\ntype ui_hudTest guis/arcade_ssd.gui get player_score\nkey Return\nkey grave\n"
	                          "wait HUD_STATE source=guis/arcade_ssd.gui key=player_score value=\n"
	                          "key grave\ntype quit\nkey Return\nexit 20\n";
	const CommandResult run = RunCommand(XTestClientCommand(dir, steps, appsPath + "/velmor-client", demoPath, d + "save",
		"+set net_port " + std::to_string(FreeUdpPort()) +
		" +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl +set com_maxfps 60"
		" +set con_speed 0"
		" +testGUI guis/arcade_bustout.gui"));
	EXPECT_EQ(run.out.find("timeout"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("exit: 0\n"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Cinder Breaker"), std::string::npos) << run.out;

	const CommandResult bustout = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/arcade_screen.py",
		{"bustout", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/assets/bustout/level1.tga",
			d + "board.xwd", d + "moved.xwd", d + "launched.xwd", d + "later.xwd", "300", "400"});
	ASSERT_EQ(bustout.status, 0) << bustout.out << run.out;
	float board = 0, moved = 0, bx = 0, by = 0, lx = 0, ly = 0;
	int checked = 0;
	float worst = 0;
	const std::string &r = bustout.out;
	ASSERT_EQ(std::sscanf(r.c_str(), "paddle board=%f moved=%f\nbricks checked=%d worst=%f\nball launched=%f,%f later=%f,%f",
		&board, &moved, &checked, &worst, &bx, &by, &lx, &ly), 8) << r;
	EXPECT_NEAR(board, 300.0f, 2.0f) << r;
	EXPECT_NEAR(moved - board, 100.0f, 2.0f) << r;
	EXPECT_EQ(checked, 108) << r;
	EXPECT_LE(worst, 8.0f) << r;
	EXPECT_GE(bx, 0.0f) << r;
	EXPECT_GE(lx, 0.0f) << r;
	EXPECT_GT(std::abs(lx - bx) + std::abs(ly - by), 10.0f) << r;

	const CommandResult turret = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/arcade_screen.py",
		{"turret", d + "flight1.xwd", d + "flight2.xwd"});
	ASSERT_EQ(turret.status, 0) << turret.out;
	float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
	int n1 = 0, n2 = 0;
	ASSERT_EQ(std::sscanf(turret.out.c_str(), "bear first=%f,%f,%d second=%f,%f,%d", &x1, &y1, &n1, &x2, &y2, &n2), 6)
		<< turret.out;
	EXPECT_GT(n1, 100) << turret.out << run.out;
	EXPECT_GT(n2, 100) << turret.out;
	// Out of the turret's mouth and moving.
	EXPECT_GT(x1, 150.0f) << turret.out;
	EXPECT_GT(std::abs(x2 - x1) + std::abs(y2 - y1), 10.0f) << turret.out;

	const CommandResult ssd = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/arcade_screen.py",
		{"ssd", d + "ssd1.xwd", d + "ssd2.xwd", d + "cross1.xwd", d + "cross2.xwd"});
	ASSERT_EQ(ssd.status, 0) << ssd.out;
	int a1 = 0, a2 = 0;
	float c1x = 0, c1y = 0, c2x = 0, c2y = 0;
	ASSERT_EQ(std::sscanf(ssd.out.c_str(), "asteroids first=%d second=%d\ncrosshair first=%f,%f second=%f,%f", &a1, &a2,
		&c1x, &c1y, &c2x, &c2y), 6) << ssd.out;
	// Far to near: the blobs seen first grow, and new ones join them.
	EXPECT_GT(a1, 20) << ssd.out << run.out;
	EXPECT_GT(a2, a1) << ssd.out;
	// The crosshair sits on the cursor (200, 200) and follows its move.
	EXPECT_NEAR(c1x, 200.0f, 3.0f) << ssd.out;
	EXPECT_NEAR(c1y, 200.0f, 3.0f) << ssd.out;
	EXPECT_NEAR(c2x - c1x, 150.0f, 3.0f) << ssd.out;
	EXPECT_NEAR(c2y, c1y, 1.0f) << ssd.out;

	// The shot: the pointer went onto an asteroid's blob; the explosion's fireball shows there.
	int ax = -1, ay = -1;
	const size_t aim = run.out.find(" aim=");
	ASSERT_NE(aim, std::string::npos) << run.out;
	ASSERT_EQ(std::sscanf(run.out.c_str() + aim, " aim=%d,%d", &ax, &ay), 2) << run.out;
	ASSERT_GE(ax, 0) << run.out;
	const CommandResult shot = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/arcade_screen.py",
		{"ssdshot", d + "shot.xwd", std::to_string(ax), std::to_string(ay)});
	ASSERT_EQ(shot.status, 0) << shot.out;
	int fire = 0;
	ASSERT_EQ(std::sscanf(shot.out.c_str(), "fireball near=%d", &fire), 1) << shot.out;
	EXPECT_GT(fire, 20) << shot.out;
	const size_t score = run.out.find("HUD_STATE source=guis/arcade_ssd.gui key=player_score value=");
	ASSERT_NE(score, std::string::npos) << run.out;
	int points = 0;
	ASSERT_EQ(std::sscanf(run.out.c_str() + score, "HUD_STATE source=guis/arcade_ssd.gui key=player_score value=%d",
		&points), 1) << run.out;
	EXPECT_GT(points, 0) << run.out;
}

} // namespace VELMOR_FILE_SCOPE
