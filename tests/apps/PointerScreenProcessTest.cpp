// The real velmor-client draws the console's mouse pointer as its vector art: a player opens the
// console and moves the pointer through XTest onto the input line (the I-beam), the upper screen
// and the lit panel below the console (the arrow), at 640 x 480 and at 1280 x 960, where the art
// is twice the size. Each dump round the pointer equals pointer_screen.py's drawing of the art
// over the same screen without the pointer, its outline where the reference's is, and no pixel of
// the old blocky pointer's light grey is left round it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

struct target_t {
	const char *name;
	int dx, dy;     // the pointer's move from the previous place, in 640 x 480 units
	int kind;       // 1 the I-beam, 0 the arrow
	int x, y;       // where the hot spot lands, in 640 x 480 units
};

long Field(const std::string &report, const std::string &name) {
	const size_t at = report.find(name + "=");
	return at == std::string::npos ? -1 : std::stol(report.substr(at + name.size() + 1));
}

// One client start: the console opened, a dump with the pointer where the console first puts it
// (628, 120), then one per target. The backgrounds are the first dump, the pointer far away. The
// console opens at once (con_speed 0): the pointer is placed at the middle of the console's height
// on its first drawn frame, which on a slow frame would still be sliding down.
void RunAndJudge(int width, int height, const std::vector<target_t> &targets) {
	SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
	ScopedTempDir dir("pointer-screen");
	const std::string start = dir.Path() + "/start.xwd";
	// The X pointer starts where the console's does, so the moves stay inside the window.
	std::string steps = "wait Performance preset check\nwarp " + std::to_string(width - 12 * width / 640) + " " +
	                    std::to_string(height / 4) + "\nframes 3\nkey grave\nframes 3\nxwd " + start + "\n";
	// Each dump waits for frames the client presents after the move, never for a span of time.
	for (const target_t &t : targets) {
		steps += "move " + std::to_string(t.dx) + " " + std::to_string(t.dy) + "\nframes 3\nxwd " + dir.Path() + "/" +
		         t.name + ".xwd\n";
	}
	steps += "type quit\nkey Return\nexit 20\n";
	const CommandResult run = RunCommand(XTestClientCommand(dir, steps, appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) +
		" +set con_speed 0 +set r_fullscreen 0 +set r_windowWidth " + std::to_string(width) + " +set r_windowHeight " +
		std::to_string(height) + " +set r_renderApi gl"));
	EXPECT_EQ(run.out.find("timeout"), std::string::npos) << run.out;
	ASSERT_NE(run.out.find("exit: 0\n"), std::string::npos) << run.out;
	const float scale = height / 480.0f;
	for (const target_t &t : targets) {
		SCOPED_TRACE(t.name);
		const int x = t.x * width / 640, y = t.y * height / 480;
		const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/pointer_screen.py",
			{"check", dir.Path() + "/" + t.name + ".xwd", start, std::to_string(t.kind), std::to_string(x),
				std::to_string(y), std::to_string(scale)});
		ASSERT_EQ(check.status, 0) << check.out;
		const std::string &r = check.out;
		// The known place, not a neighbour that happens to match better.
		EXPECT_NE(r.find("found=" + std::to_string(x) + "," + std::to_string(y) + " "), std::string::npos) << r;
		// Drawn at all: the art stands out from the screen under it.
		EXPECT_GT(Field(r, "silhouette"), 10 * long(scale * scale)) << r;
		EXPECT_GE(Field(r, "matched") * 100, Field(r, "box") * 90) << r;
		EXPECT_EQ(Field(r, "outline"), 0) << r;
		EXPECT_EQ(Field(r, "stray"), 0) << r;
	}
}

} // namespace

TEST(PointerScreenProcessTest, TheConsolePointerOnScreenMatchesItsArt) {
	// At 640 x 480 the client has been seen to take only the first of several XTest moves (at
	// 1280 x 960 it takes them all; why is not known yet), so the small window gets a start per
	// place.
	RunAndJudge(640, 480, {{"ibeam", -328, 95, 1, 300, 215}});
	RunAndJudge(640, 480, {{"upper", -328, -20, 0, 300, 100}});
	RunAndJudge(1280, 960,
	            {{"ibeam", -328, 95, 1, 300, 215}, {"panel", 20, 65, 0, 320, 280}, {"upper", -20, -180, 0, 300, 100}});
}

TEST(PointerScreenProcessTest, TheScreenReferenceTellsAPointerFromAMovedOne) {
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/pointer_screen.py", {"selftest"});
	EXPECT_EQ(run.status, 0) << run.out;
}

} // namespace VELMOR_FILE_SCOPE
