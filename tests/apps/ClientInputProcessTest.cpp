// A player at the real velmor-client on the demo map, through XTest on an Xvfb of its own. One
// start plays the whole scene, and each case checks its part of it: the console key, typed commands
// and Enter reach the console (a screenshot is taken, a key bound, the client quits and writes its
// configuration back); holding "w" walks the player along the view and moving the pointer turns it,
// on screen too.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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
	float x, y, z, yaw;
};

// The scene: each "wait" is a line of the client's own (the map drawn, a command's answer, a frame
// drawn after a move), so no step depends on how fast the client runs.
const char *const SCENE[] = {
    "wait Map first-frame warm-up",
    "key grave",
    "type screenshot screenshots/start.tga",
    "key Return",
    "wait Wrote screenshots/start.tga",
    // The console stays open through a screenshot.
    "type getviewpos",
    "key Return",
    "wait game: view",
    "key grave",
    "hold w 1",
    // The release reaches a tic before the console takes the keys.
    "wait viewBuild frame=",
    "wait viewBuild frame=",
    "key grave",
    "type getviewpos",
    "key Return",
    "wait game: view",
    "type screenshot screenshots/walked.tga",
    "key Return",
    "wait Wrote screenshots/walked.tga",
    "key grave",
    "wait viewBuild frame=",
    // The first motion after the pointer is taken reports nothing.
    "move 1 0",
    "wait viewBuild frame=",
    "move 200 0",
    "wait viewBuild frame=",
    "wait viewBuild frame=",
    "key grave",
    "type getviewpos",
    "key Return",
    "wait game: view",
    "type screenshot screenshots/inputcheck.tga",
    "key Return",
    "wait Wrote screenshots/inputcheck.tga",
    "type bind j inputbound",
    "key Return",
    "type quit",
    "key Return",
    "exit 10",
};

// A screenshot's brightness, top row first; empty when it is no uncompressed true-colour TGA.
struct picture_t {
	size_t width = 0, height = 0;
	std::vector<float> luma;
};

picture_t ReadPicture(const std::string &tga) {
	picture_t picture;
	if (tga.size() < 18 || tga[2] != 2) {
		return picture;
	}
	const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(tga[i])); };
	const size_t width = byte(12) | byte(13) << 8, height = byte(14) | byte(15) << 8, pixel = byte(16) / 8;
	const bool topDown = (byte(17) & 0x20) != 0;
	const size_t start = 18 + byte(0);
	if (pixel < 3 || tga.size() < start + width * height * pixel) {
		return picture;
	}
	picture.width = width;
	picture.height = height;
	picture.luma.resize(width * height);
	for (size_t y = 0; y < height; y++) {
		const size_t row = start + (topDown ? y : height - 1 - y) * width * pixel;
		for (size_t x = 0; x < width; x++) {
			// Stored blue, green, red.
			const size_t at = row + x * pixel;
			picture.luma[y * width + x] = 0.114f * byte(at) + 0.587f * byte(at + 1) + 0.299f * byte(at + 2);
		}
	}
	return picture;
}

// How far the far wall in the middle of the view moved sideways from one picture to the next, in
// pixels (negative: to the left): the shift, within a quarter of the width, that best lines up the
// middle of the picture. The middle, because the player may still be sliding to a stop, which
// moves everything nearer the edges outwards.
int SidewaysShift(const picture_t &before, const picture_t &after) {
	const int width = static_cast<int>(before.width), reach = width / 4;
	int best = 0;
	double bestError = -1.0;
	for (int shift = -reach; shift <= reach; shift++) {
		double error = 0.0;
		for (size_t y = before.height * 2 / 5; y < before.height * 11 / 20; y++) {
			for (int x = width / 4; x < width * 3 / 4; x++) {
				error += std::fabs(before.luma[y * before.width + x] - after.luma[y * before.width + x + shift]);
			}
		}
		if (bestError < 0.0 || error < bestError) {
			best = shift;
			bestError = error;
		}
	}
	return best;
}

class ClientInputProcessTest : public testing::Test {
protected:
	static void SetUpTestSuite() {
		dir = std::make_unique<ScopedTempDir>("client-input");
		std::string steps;
		for (const char *step : SCENE) {
			steps += std::string(step) + "\n";
		}
		run = RunCommand(
		    XTestClientCommand(*dir, steps, appsPath + "/velmor-client", demoPath, Save(),
		"+set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
		    " +set r_showViewBuildTimes 1 +set r_showViewBuildTimesInterval 1 +map demo"));
		for (const std::string &line : SplitLines(run.out)) {
			if (line.rfind("out:", 0) != 0) {
				driver += line + "\n";
			}
			viewPos_t p{};
			if (std::sscanf(line.c_str(), "out:game: view %f %f %f yaw %f", &p.x, &p.y, &p.z, &p.yaw) == 4) {
				views.push_back(p);
			}
		}
	}
	static void TearDownTestSuite() { dir.reset(); }
	static std::string Save() { return dir->Path() + "/save"; }

	static std::unique_ptr<ScopedTempDir> dir;
	static CommandResult run;
	// The driver's own lines: a result for each step, then the client's exit.
	static std::string driver;
	static std::vector<viewPos_t> views;
};

std::unique_ptr<ScopedTempDir> ClientInputProcessTest::dir;
CommandResult ClientInputProcessTest::run;
std::string ClientInputProcessTest::driver;
std::vector<viewPos_t> ClientInputProcessTest::views;

} // namespace

TEST_F(ClientInputProcessTest, TypedConsoleCommandsTakeAScreenshotBindAKeyAndQuit) {
	// Every step done in time, the last being the exit within its 10 seconds.
	EXPECT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("step " + std::to_string(std::size(SCENE) - 1) + ": ok\n"), std::string::npos) << driver;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver << run.out;
	EXPECT_NE(run.out.find("out:]screenshot screenshots/inputcheck.tga\n"), std::string::npos) << run.out;

	const std::string shot = FindFileBelow(Save(), "/screenshots/inputcheck.tga");
	ASSERT_FALSE(shot.empty()) << run.out;
	// A 640x480 picture: the 18-byte TGA header says so.
	const std::string bytes = ReadWholeFile(shot);
	ASSERT_GE(bytes.size(), 18u);
	EXPECT_EQ(static_cast<unsigned char>(bytes[12]) | static_cast<unsigned char>(bytes[13]) << 8, 640);
	EXPECT_EQ(static_cast<unsigned char>(bytes[14]) | static_cast<unsigned char>(bytes[15]) << 8, 480);

	const std::string config = FindFileBelow(Save(), "/velMorConfig.cfg");
	ASSERT_FALSE(config.empty()) << run.out;
	EXPECT_NE(ReadWholeFile(config).find("bind \"j\" \"inputbound\""), std::string::npos) << ReadWholeFile(config);
}

TEST_F(ClientInputProcessTest, HoldingWAndMovingThePointerWalkAndTurnThePlayer) {
	ASSERT_EQ(views.size(), 3u) << run.out;
	const viewPos_t &start = views[0], &walked = views[1], &turned = views[2];
	// A second of walking goes well along the way the player looked, and hardly across it.
	const float yaw = start.yaw * 3.14159265f / 180.0f;
	const float along = (walked.x - start.x) * std::cos(yaw) + (walked.y - start.y) * std::sin(yaw);
	const float across = -(walked.x - start.x) * std::sin(yaw) + (walked.y - start.y) * std::cos(yaw);
	EXPECT_GT(along, 128.0f) << run.out;
	EXPECT_LT(std::fabs(across), 8.0f) << run.out;
	EXPECT_FLOAT_EQ(walked.yaw, start.yaw) << run.out;
	// The pointer moved right: the view turns right, which lowers the yaw.
	const float turn = std::remainder(turned.yaw - walked.yaw, 360.0f);
	EXPECT_LT(turn, -1.0f) << run.out;
	// And the pictures show the turn: the middle of the view moved left as far as a turn of that size
	// moves it (the view is 90 degrees wide: the middle moves by half the width times the tangent).
	// Pictures that merely differ would not do: the player's walk alone changes them.
	const std::string walkedShot = FindFileBelow(Save(), "/screenshots/walked.tga");
	const std::string turnedShot = FindFileBelow(Save(), "/screenshots/inputcheck.tga");
	ASSERT_FALSE(walkedShot.empty() || turnedShot.empty()) << run.out;
	const picture_t before = ReadPicture(ReadWholeFile(walkedShot)), after = ReadPicture(ReadWholeFile(turnedShot));
	ASSERT_TRUE(before.width == 640 && after.width == 640 && before.height == 480 && after.height == 480)
	    << walkedShot << " " << turnedShot;
	const double expected = 320.0 * std::tan(turn * 3.14159265 / 180.0);
	EXPECT_NEAR(SidewaysShift(before, after), expected, 2.0 + std::fabs(expected) * 0.25) << turn;
}

} // namespace VELMOR_FILE_SCOPE
