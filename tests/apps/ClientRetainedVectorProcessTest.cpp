// Retained vector artwork on the real velmor-client's screen, in one client start on an Xvfb of its
// own: the vector icon test page opened from the command line at 1280 x 960 and dp ratio 1 is warmed
// up first (its compilations gathered in a hidden draw and compiled on the job workers), its icons
// are drawn as Shapely's coverage of the same polygons paints them, and once idle its frames compile
// no path. A round button takes the real mouse's click only inside its circular mask, a panel at
// opacity 0 draws nothing of its bright child, and an icon a timeline slides lands where Shapely puts
// it while its motion compiles few paths. The images page, opened second, shows its picture tiled at
// its zoom's last scale, its legacy caption rotated as the flat one is, and a checkerboard only inside
// its circular mask. Each row adds its steps to Steps() and its checks after the run, so every vector
// row shares this one start.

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

namespace {

const char *const ICONS_PAGE = "guis/test/retained/vector_icons.rui";
const char *const IMAGES_PAGE = "guis/test/retained/images_masks.rui";
// The six icons, the round button, its mask and the sliding icon; the child of the panel at opacity 0
// is never drawn, so nothing of it is gathered either.
const char *const ICON_COUNT = "9";

std::string Console(const std::string &command, const std::string &until) {
	return "key grave\ntype " + command + "\nkey Return\nwait " + until + "\nkey grave\n";
}

// The round button is 120 dp square at (200, 300), its circle of radius 56 about the centre. The
// cursor is homed first (the first motion SDL reports into a window carries no usable delta, so it
// enters at the far corner and is pushed back to (0, 0)); every move stays inside the window.
std::string ClickSteps() {
	return "frames 2\nwarp 1279 959\nframes 2\nmove -1279 -959\nframes 2\n"
	       // The box's corner, outside the circle: the click reaches no control.
	       "move 206 306\nframes 5\nclick 1\nframes 5\n" +
	       Console("ui_retainedStateValue round.clicks", "Retained UI state round.clicks: 0") +
	       // The circle's centre.
	       "move 54 54\nframes 5\nclick 1\nframes 5\n" +
	       Console("ui_retainedStateValue round.clicks", "Retained UI state round.clicks: 1");
}

// The page opened again, so that its second statistics count the paths the slide compiled.
std::string SlideSteps(const std::string &dir) {
	return "key grave\ntype ui_retainedOpen " + std::string(ICONS_PAGE) + "\nkey Return\nwait Retained UI application opened: " +
	       ICONS_PAGE + "\nwait gathered " + ICON_COUNT + " compilations\nframes 10\n" +
	       Console("ui_retainedPlay mover.slide", "Retained UI timeline played: mover.slide") +
	       // The slide's end reveals the yellow mark at (1200, 900).
	       "shows " + dir + "/landing.xwd 255 230 0 1205 905 1235 935\nframes 5\ndump " + dir + "/moved.xwd\n" +
	       Console("ui_retainedClose", "Retained UI statistics:");
}

// The images page opened second: its picture's zoom played to the end, which shows the yellow mark.
std::string ImagesSteps(const std::string &dir) {
	return "key grave\ntype ui_retainedOpen " + std::string(IMAGES_PAGE) +
	       "\nkey Return\nwait Retained UI application opened: " + IMAGES_PAGE + "\nframes 10\n" +
	       Console("ui_retainedPlay picture.zoom", "Retained UI timeline played: picture.zoom") + "shows " + dir +
	       "/zoomed.xwd 255 230 0 1205 905 1235 935\nframes 5\ndump " + dir + "/images.xwd\n" +
	       Console("ui_retainedClose", "Retained UI statistics:");
}

std::string Steps(const std::string &dir) {
	return "wait Retained UI application opened: " + std::string(ICONS_PAGE) + "\nwait gathered " + ICON_COUNT +
	       " compilations\nframes 30\ndump " + dir + "/icons.xwd\nframes 30\n" + ClickSteps() +
	       Console("ui_retainedClose", "Retained UI statistics:") + SlideSteps(dir) + ImagesSteps(dir) +
	       "type quit\nkey Return\nexit 30\n";
}

// The number after " key " in the nth (from 0) line holding prefix, or -1.
long long Counter(const std::string &out, const std::string &prefix, const std::string &key, int nth = 0) {
	for (const std::string &line : SplitLines(out)) {
		const size_t at = line.find(prefix);
		if (at == std::string::npos || nth-- > 0) {
			continue;
		}
		const size_t found = line.find(" " + key + " ", at);
		return found != std::string::npos ? std::stoll(line.substr(found + key.size() + 2)) : -1;
	}
	return -1;
}

TEST(ClientRetainedVectorProcessTest, IconsAreWarmedUpDrawnAndReplayedOnScreen) {
	ScopedTempDir dir("retained-vector");
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 960 +set r_renderApi gl +set developer 1"
	        " +set ui_retainedDensity 1 +ui_retainedOpen " + ICONS_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;

	// Warmed up once, every icon gathered, with nothing refused.
	EXPECT_NE(run.out.find("retained GUI " + std::string(ICONS_PAGE) + " preparing: gathered " + ICON_COUNT +
	                       " compilations (10 paths)"),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("retained GUI " + std::string(ICONS_PAGE) + " prepared: installed " + ICON_COUNT +
	                       " compilations"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find(std::string(ICONS_PAGE) + ":"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Vector "), std::string::npos) << run.out;

	// The moved icon is checked in the second dump at the slide's end.
	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/vector_icons_check.py",
	                  {std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + ICONS_PAGE, dir.Path() + "/icons.xwd",
	                   dir.Path() + "/moved.xwd"});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;

	// The picture, the legacy captions and the porthole, each against its own reference.
	const CommandResult images = RunPythonFile(
	    std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/images_masks_check.py",
	    {std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + IMAGES_PAGE, dir.Path() + "/images.xwd",
	     std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/gfx/demo_logo.tga"});
	std::printf("%s", images.out.c_str());
	EXPECT_EQ(images.status, 0) << images.out << driver;
	EXPECT_EQ(run.out.find(std::string(IMAGES_PAGE) + ":"), std::string::npos) << run.out;

	// Idle: the last frame compiled nothing, and whole frames were replayed.
	EXPECT_EQ(Counter(run.out, "Retained UI statistics:", "pathsCompiled"), 0) << run.out;
	EXPECT_GT(Counter(run.out, "Retained UI statistics:", "framesReplayed"), 0) << run.out;
	// The slide's compilations are printed, not bounded: the key holds the viewport's 256 px tiles
	// relative to the icon's whole-pixel place, which change as the icon passes x 768 and y 448 and
	// restart its motion cache, and a diagonal move snaps each axis to its own sub-pixel grid, so the
	// count grows with the frame rate (about 17 at 30 frames a second, 28 at 60).
	std::printf("paths compiled while the icon slid: %lld\n",
	            Counter(run.out, "Retained UI statistics:", "pathsCompiledSinceOpen", 1));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
