// A player's first hour at the real velmor-client on the demo map, through XTest on an Xvfb of its
// own. One start plays the whole scene and each case checks its part: "map demo" typed and Enter
// loads the map at once, the HUD is drawn over the view, the fountain's jet rises, the pool seen
// through the west doorway after the third load looks as after the first, the console stays open
// through a screenshot so one console key closes it, a save keeps the view turned with the mouse,
// and the console's font cells hold whole descenders.

#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "XTestClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

struct viewPos_t {
	float x, y, z, yaw, pitch;
};

// Each "wait" is a line of the client's own (a map's first frame, a frame built, a command's
// answer), so no step depends on how fast the client runs. The first map runs ten times as fast
// for a while before each reload, so the water's clock is well ahead of the new map's.
std::string Scene(const std::string &dir) {
	std::string steps;
	for (int load = 1; load <= 3; load++) {
		steps += "wait Map first-frame warm-up\n" + XTestFrames(10) + "dump " + dir + "/pool" + std::to_string(load) +
		         ".xwd\n";
		if (load == 1) {
			// The same view with the HUD turned off: a few frames on, so that what lies under the
			// crosshair is what lay under it with the HUD (the jet rises by game time, which a slow
			// machine runs more of a frame), and again once the fountain's jet has risen.
			steps += "key grave\ntype g_showHud 0\nkey Return\nkey grave\n" + XTestFrames(3) + "dump " + dir +
			         "/hud-off-early.xwd\n" + XTestFrames(57) + "dump " + dir +
			         "/hud-off.xwd\nkey grave\ntype g_showHud 1\nkey Return\nkey grave\n";
		}
		if (load < 3) {
			steps += "key grave\ntype timescale 10\nkey Return\nkey grave\n" + XTestFrames(60) +
			         "key grave\ntype timescale 1\nkey Return\n"
			         // The completion popup offers "demo.map" here; Enter runs what is typed.
			         "type map demo\nkey Return\n";
		}
	}
	// A screenshot from the console: the console is still open afterwards, and one key closes it.
	steps += "key grave\ntype screenshot screenshots/firsthour.tga\nkey Return\nwait Wrote screenshots/firsthour.tga\n" +
	         XTestFrames(3) + "dump " + dir + "/shot-open.xwd\nkey grave\n" + XTestFrames(3) + "dump " + dir +
	         "/shot-closed.xwd\n";
	// Turn with the mouse (its first motion into the window reports nothing), save, load.
	steps += "move 1 0\n" + XTestFrames(1) + "move 150 60\n" + XTestFrames(3) +
	         "key grave\ntype getviewpos\nkey Return\nwait game: view\n"
	         "type savegame firsthour\nkey Return\nwait game: save committed\n"
	         "type loadgame firsthour\nkey Return\nwait game: restored frame\nwait Map first-frame warm-up\n" +
	         XTestFrames(3) + "key grave\ntype getviewpos\nkey Return\nwait game: view\n"
	         // Last, the first modern frame asks for the shader library the classic start left unbuilt.
	         "type r_rendererModernVisible 1\nkey Return\n" +
	         XTestFrames(3) + "type quit\nkey Return\nexit 20\n";
	return steps;
}

class PlayerFirstHourProcessTest : public testing::Test {
protected:
	static void SetUpTestSuite() {
		dir = std::make_unique<ScopedTempDir>("first-hour");
		run = RunCommand(XTestClientCommand(
		    *dir, Scene(dir->Path()), appsPath + "/velmor-client", demoPath, dir->Path() + "/save",
		    "+set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
		    " +set com_wipeSeconds 0 +set r_showViewBuildTimes 1 +set r_showViewBuildTimesInterval 1"
		    // The console's sheet, rasterised from the demo's face, is written out too.
		    " +set r_ttfFontDebug 1 +map demo"));
		driver = XTestDriverLines(run.out);
		for (const std::string &line : SplitLines(run.out)) {
			viewPos_t p{};
			if (std::sscanf(line.c_str(), "out:game: view %f %f %f yaw %f pitch %f", &p.x, &p.y, &p.z, &p.yaw,
			                &p.pitch) == 5) {
				views.push_back(p);
			}
		}
	}
	static void TearDownTestSuite() { dir.reset(); }

	// The compare script's "changed" and "mean" for each other dump against the first, over the
	// region given as x0 y0 x1 y1.
	static std::vector<std::pair<int, double>> Compare(const std::string &region, const std::string &first,
	                                                   const std::vector<std::string> &others) {
		std::vector<std::string> args;
		std::istringstream in(region);
		for (std::string v; in >> v;) {
			args.push_back(v);
		}
		args.push_back(dir->Path() + "/" + first);
		for (const std::string &other : others) {
			args.push_back(dir->Path() + "/" + other);
		}
		const CommandResult check =
		    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/region_compare.py", args);
		EXPECT_EQ(check.status, 0) << check.out;
		std::vector<std::pair<int, double>> result;
		for (const std::string &line : SplitLines(check.out)) {
			int changed = 0;
			int total = 0;
			double mean = 0.0;
			char name[256];
			if (std::sscanf(line.c_str(), "%255s changed=%d of %d mean=%lf", name, &changed, &total, &mean) == 4) {
				result.emplace_back(changed, mean);
			}
		}
		EXPECT_EQ(result.size(), others.size()) << check.out;
		return result;
	}

	static std::unique_ptr<ScopedTempDir> dir;
	static CommandResult run;
	static std::string driver;
	static std::vector<viewPos_t> views;
};

std::unique_ptr<ScopedTempDir> PlayerFirstHourProcessTest::dir;
CommandResult PlayerFirstHourProcessTest::run;
std::string PlayerFirstHourProcessTest::driver;
std::vector<viewPos_t> PlayerFirstHourProcessTest::views;

} // namespace

TEST_F(PlayerFirstHourProcessTest, MapDemoAndOneEnterLoadsTheMap) {
	// Every step done in time: each typed "map demo" loaded the map on its one Enter.
	EXPECT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver << run.out;
	EXPECT_EQ(Count(run.out, "out:]map demo\n"), 2u) << run.out;
	EXPECT_EQ(run.out.find("map demo.map"), std::string::npos) << run.out;
}

TEST_F(PlayerFirstHourProcessTest, ThePoolAfterTheThirdLoadLooksAsAfterTheFirst) {
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver;
	// The west doorway at the player start: the middle room's pool and the wall behind it.
	const auto diffs = Compare("266 190 372 292", "pool1.xwd", {"pool2.xwd", "pool3.xwd"});
	for (const auto &[changed, mean] : diffs) {
		EXPECT_LT(changed, 540) << "of 10812 pixels";
		EXPECT_LT(mean, 6.0);
	}
}

TEST_F(PlayerFirstHourProcessTest, AfterAScreenshotOneConsoleKeyClosesTheConsole) {
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver;
	EXPECT_NE(run.out.find("out:Wrote screenshots/firsthour.tga\n"), std::string::npos) << run.out;
	// The top of the window: the console's panel while open, the room once closed.
	const auto open = Compare("0 0 640 200", "shot-open.xwd", {"shot-closed.xwd", "pool3.xwd"});
	ASSERT_EQ(open.size(), 2u);
	EXPECT_GT(open[0].second, 15.0) << "the console key changed nothing";
	EXPECT_GT(open[1].second, 15.0) << "the console was not open after the screenshot";
	const auto closed = Compare("0 0 640 200", "shot-closed.xwd", {"pool3.xwd"});
	ASSERT_EQ(closed.size(), 1u);
	EXPECT_LT(closed[0].second, 6.0) << "one console key did not close the console";
}

TEST_F(PlayerFirstHourProcessTest, ALoadKeepsTheViewTurnedWithTheMouse) {
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver;
	ASSERT_EQ(views.size(), 2u) << run.out;
	const viewPos_t &saved = views[0];
	const viewPos_t &loaded = views[1];
	// The mouse turned the view away from the start's yaw 0 and down.
	EXPECT_GT(std::fabs(saved.yaw), 5.0f) << saved.yaw;
	EXPECT_GT(std::fabs(saved.pitch), 2.0f) << saved.pitch;
	EXPECT_NEAR(loaded.yaw, saved.yaw, 0.1f);
	EXPECT_NEAR(loaded.pitch, saved.pitch, 0.1f);
}

// The game draws the demo's HUD over the map's first frames: the health bar at full health, the
// ammunition box and the crosshair where the GUI puts them, and none of them with the HUD off.
TEST_F(PlayerFirstHourProcessTest, TheHudAndCrosshairAreDrawnInPlay) {
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver;
	const CommandResult check = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/hud_in_play.py",
	                                          {std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/hud.gui",
	                                           "100", dir->Path() + "/pool1.xwd", dir->Path() + "/hud-off-early.xwd"});
	EXPECT_EQ(check.status, 0) << check.out;
	// A start on the demo map warns about nothing, the HUD's routes included.
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
}

// The fountain ahead of the player start shows its jet of drops rising above the markers, where
// it once drew its particles without size or speed, stacked at its foot.
TEST_F(PlayerFirstHourProcessTest, TheFountainsJetRises) {
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver;
	const CommandResult check = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/fountain_jet.py",
	                                          {dir->Path() + "/hud-off.xwd"});
	int jet = -1;
	ASSERT_EQ(std::sscanf(check.out.c_str(), "jet=%d", &jet), 1) << check.out;
	EXPECT_GT(jet, 100) << check.out;
}

// The classic start leaves the modern shader library unbuilt; the first modern frame builds it and says
// what that silence is before it begins, once for the process. The one window stays for the whole
// start: the first launch's preset on the software renderer keeps the values the device came up
// with, so nothing restarts it.
TEST_F(PlayerFirstHourProcessTest, TheStartSaysItCompilesShaderProgramsBeforeItDoes) {
	std::smatch line;
	ASSERT_TRUE(std::regex_search(run.out, line, std::regex("out:compiling (\\d+) shader programs \\(first start; "
	                                                         "cached afterwards\\)\n")))
	    << run.out;
	EXPECT_GT(std::stoi(line[1]), 0);
	EXPECT_EQ(Count(run.out, "shader programs (first start; cached afterwards)"), 1u) << run.out;
	EXPECT_NE(run.out.find("out:First-launch performance preset 'minimum'"), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "----- R_InitOpenGL -----\n"), 1u) << run.out;
	const size_t bootstrap = run.out.find("out:Renderer bootstrap: ");
	ASSERT_NE(bootstrap, std::string::npos) << run.out;
	const size_t modern = run.out.find("out:]r_rendererModernVisible 1\n");
	ASSERT_NE(modern, std::string::npos) << run.out;
	EXPECT_GT(static_cast<size_t>(line.position(0)), modern);
	EXPECT_GT(modern, bootstrap);
}

// The console sheet is rasterised from the demo's fonts/bigchars.ttf (DejaVu Sans Mono Bold): the
// underscore and the descender of "g" lie wholly inside their cells, as FreeType draws the face.
TEST_F(PlayerFirstHourProcessTest, TheConsoleFontCellsHoldTheUnderscoreAndWholeDescenders) {
	const std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
	const std::string sheet = dir->Path() + "/save/basevlq/ttfatlas/console.tga";
	for (const char *glyph : {"0x5F", "0x67", "0x70", "0x7C"}) {
		const CommandResult cell = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/console_sheet.py",
		                                         {"cell", face, sheet, glyph, glyph});
		int worst = -1, lit = -1, clipped = -1, sheetLit = -1;
		ASSERT_EQ(std::sscanf(cell.out.c_str(), "cell worst=%d lit=%d clipped=%d sheetlit=%d", &worst, &lit, &clipped,
		                      &sheetLit),
		          4)
		    << glyph << ": " << cell.out << run.out;
		EXPECT_EQ(clipped, 0) << glyph << ": " << cell.out;
		EXPECT_GT(lit, 8) << glyph << ": " << cell.out;
		EXPECT_GT(sheetLit, 8) << glyph << ": " << cell.out;
		EXPECT_LE(worst, 24) << glyph << ": " << cell.out;
	}
}

} // namespace VELMOR_FILE_SCOPE
