// The "screenshot" command in the real programs: the server, with no window, refuses the window
// size and writes a black picture of a given size; the client under an Xvfb of its own writes the
// cleared screen at its window size and joins the tiles of a larger capture.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char *const pillowSummary = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.mode, im.size[0], im.size[1])
print(" ".join(sorted(set(",".join(str(c) for c in p) for p in im.convert("RGB").getdata()))))
)";

TEST(ScreenshotProcessTest, TheServerRefusesTheWindowSizeAndWritesABlackPictureOfAGivenSize) {
	ScopedTempDir tmp("dedshot");
	const CommandResult run = RunServer(tmp.Path(), "", "screenshot\nscreenshot 64 64\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "screenshot: bad dimensions 0 x 0\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "Wrote screenshots/shot00001.tga\n"), 1u) << run.out;
	const std::string shot = FindFileBelow(tmp.Path(), "screenshots/shot00001.tga");
	ASSERT_FALSE(shot.empty()) << run.out;
	EXPECT_EQ(std::filesystem::file_size(shot), 18u + 64u * 64u * 3u);
	EXPECT_EQ(PythonLines(pillowSummary, {shot}), (std::vector<std::string>{"TGA RGB 64 64", "0,0,0"}));
}

// Without a rendered view the server's level and cube-map shots refuse before writing anything,
// while their argument checks still answer.
TEST(ScreenshotProcessTest, TheServersLevelAndCubeShotsNeedAView) {
	ScopedTempDir tmp("dedlevelshot");
	const CommandResult run =
	    RunServer(tmp.Path(), "",
	              "levelshot\nlevelshot 9000\nenvshot base\nbakeReflectionProbes\nbakeReflectionProbes 100\n"
	              "levelshotProbe probes/none.txt\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "No primary view.\n"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "usage: levelshot\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "bakeReflectionProbes: no map is being rendered\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "bakeReflectionProbes: size must be a power of two from 16 to 256\n"), 1u) << run.out;
	EXPECT_EQ(FindFileBelow(tmp.Path(), ".tga"), "") << run.out;
}

// The share of magenta pixels in a picture.
const char *const pillowMagenta = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
pixels = list(im.convert("RGB").getdata())
print("%.4f" % (sum(1 for p in pixels if p == (255, 0, 255)) / len(pixels)))
)";

// The no-view form redraws the screen and reads the back buffer, which llvmpipe keeps after the
// swap: the player's view drawn over the cleared magenta, at the window size and joined from tiles
// at a larger one. The closed room covers the window; a crack between two walls may let a pixel of
// magenta through.
TEST(ScreenshotProcessTest, TheClientWritesItsScreenAtTheWindowSizeAndTiledLarger) {
	ScopedTempDir dir("client-shot");
	const std::string clientPath = appsPath + "/velmor-client";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_save_probe.py") +
	    " 'msec to load' 'screenshot; screenshot 1500 1000' 'Wrote screenshots/shot00002.tga' " +
	    ShellQuote(clientPath) + " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
	    ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_clear '1 0 1' +map demo 2>&1");
	ASSERT_NE(run.out.find("out:Wrote screenshots/shot00001.tga"), std::string::npos) << run.out;
	ASSERT_NE(run.out.find("out:Wrote screenshots/shot00002.tga"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	const std::string first = FindFileBelow(dir.Path() + "/save", "screenshots/shot00001.tga");
	const std::string second = FindFileBelow(dir.Path() + "/save", "screenshots/shot00002.tga");
	ASSERT_FALSE(first.empty()) << run.out;
	ASSERT_FALSE(second.empty()) << run.out;
	const std::vector<std::string> window = PythonLines(pillowSummary, {first});
	const std::vector<std::string> tiled = PythonLines(pillowSummary, {second});
	ASSERT_FALSE(window.empty());
	ASSERT_FALSE(tiled.empty());
	EXPECT_EQ(window[0], "TGA RGB 640 480");
	EXPECT_EQ(tiled[0], "TGA RGB 1500 1000");
	for (const std::string &shot : {first, second}) {
		const std::vector<std::string> share = PythonLines(pillowMagenta, {shot});
		ASSERT_EQ(share.size(), 1u) << shot;
		EXPECT_LT(std::stod(share[0]), 0.01) << shot;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
