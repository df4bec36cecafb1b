// The modern visible frame in the real velmor-client on the flat demo copy with r_shadows 0: with
// r_rendererModernVisible 1 the ownership table is armed, the classic path leaves out depth,
// interactions and ambient, the composition puts the modern result on screen with nothing failed
// closed, and the window equals the same recorded view drawn by the classic path (and the ray cast)
// within the accumulator's rounding, at light scale 1 (the classic lighting reproduced) and at the
// default 2 (forward+ lighting the room itself). With the linear scene cvars the linear screenshot
// writes the composed HDR scene, which netpbm reads and whose floats are the forward reference's
// linear result. The console opened afterwards is drawn over the composed frame.
//
// The frame can only be armed once the visible frame's readiness and the forward+ pass are in the
// tree; until their headers are, the test says so and skips.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#if __has_include("renderer/modern/executor/VisibleReadiness.h") && __has_include("renderer/modern/executor/ForwardPlus.h")
#define VELMOR_MODERN_VISIBLE_READY 1
#else
#define VELMOR_MODERN_VISIBLE_READY 0
#endif

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string roomReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py";

sceneClientRun_t RunVisibleClient(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                                  const std::string &commands = "") {
	sceneClientRun_t run;
	// Six view builds: the first armed frame compiles the modern programs for seconds while the next
	// view is already being built, so at three the window may still hold the loading screen.
	RunSceneClient(run, dir, base, "recordDemo visible\nstopRecording\n" + commands + "wait 3\ngfxinfo\n",
	               "+set r_screenFraction 100 +set r_shadows 0 +set r_rendererMetrics 2 " + args, 6);
	return run;
}

// The last line of out that starts with prefix; empty when there is none.
std::string LastLine(const std::string &out, const std::string &prefix) {
	const std::vector<std::string> lines = LinesStarting(out, prefix);
	return lines.empty() ? std::string() : lines.back();
}

// Two window dumps: the mean, 99.9th percentile and largest channel difference over the pixels the
// ray cast leaves unmasked.
struct windowDifference_t {
	double mean = -1, p999 = -1;
	int worst = -1;
	long pixels = -1;
	std::string text;
};

windowDifference_t CompareWindows(const std::string &modern, const std::string &classic, const std::string &map,
                                  const std::string &demo, const std::string &lightScale) {
	const std::vector<std::string> lines = PythonLines(R"(
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import room_reference as rr
a = rr.read_xwd(sys.argv[2]).astype(int)[..., :3]
b = rr.read_xwd(sys.argv[3]).astype(int)[..., :3]
boxes, lights = rr.read_map(sys.argv[4])
view = rr.parse_view(rr.first_view(sys.argv[5]))
_, masked, _, _ = rr.render(boxes, lights, view, dict(rr.FLAT), float(sys.argv[6]), False, None, None,
                            (None, 2.0, 0.15), False)
masked |= rr.patch_windows(rr.read_patches(sys.argv[4]), view)
mask = ~masked
d = abs(a - b)[mask]
print("windows mean=%.4f p999=%.4f worst=%d pixels=%d" % (d.mean(), np.percentile(d, 99.9), d.max(), mask.sum()))
)",
	                                                   {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic", modern,
	                                                    classic, map, demo, lightScale});
	windowDifference_t w;
	for (const std::string &line : lines) {
		w.text += line + "\n";
		std::sscanf(line.c_str(), "windows mean=%lf p999=%lf worst=%d pixels=%ld", &w.mean, &w.p999, &w.worst,
		            &w.pixels);
	}
	return w;
}

// The console opened over each frame: on the pixels it covers in the classic window (those that
// changed when it opened), the modern window must show the console too, not the scene, so the
// composition came before it. The console's text differs between runs (its lines carry timings),
// so what is measured is the share of covered pixels within 2 of the classic console's.
std::string CompareConsoles(const std::string &modernConsole, const std::string &classicScene,
                            const std::string &classicConsole) {
	const std::vector<std::string> lines = PythonLines(R"(
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import room_reference as rr
m = rr.read_xwd(sys.argv[2]).astype(int)[..., :3]
s = rr.read_xwd(sys.argv[3]).astype(int)[..., :3]
c = rr.read_xwd(sys.argv[4]).astype(int)[..., :3]
covered = abs(c - s).max(axis=2) > 8
equal = (abs(m - c).max(axis=2) <= 2)[covered]
print("console covered=%d equal=%.4f" % (covered.sum(), equal.mean() if covered.any() else 0.0))
)",
	                                                   {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic",
	                                                    modernConsole, classicScene, classicConsole});
	return lines.empty() ? std::string() : lines.back();
}

TEST(ClientModernVisibleProcessTest, TheModernFrameOwnsTheFlatRoomAndEqualsTheClassicFrame) {
	if (!VELMOR_MODERN_VISIBLE_READY) {
		GTEST_SKIP() << "the visible frame's readiness and forward+ are not in this tree: no frame can be armed";
	}
	for (const char *scale : {"1", "2"}) {
		SCOPED_TRACE(std::string("r_lightScale ") + scale);
		ScopedTempDir classicDir(std::string("client-modern-visible-classic-") + scale);
		ScopedTempDir modernDir(std::string("client-modern-visible-") + scale);
		const std::string classicBase = FlatRoomDemo(classicDir, false), modernBase = FlatRoomDemo(modernDir, false);
		const std::string light = std::string("+set r_lightScale ") + scale;
		// After the scene is dumped, the console opens over it and the window is dumped again once
		// ten more frames are built and two of them presented. The console opens at once rather than
		// sliding down in real time, so the dump holds it whole however slowly frames come.
		const auto console = [](const ScopedTempDir &dir) {
			return "con_speed 0\nconPointerTest 600 440\nwait 10\n!settle\n!xwd " + dir.Path() + "/console.xwd\n";
		};
		const sceneClientRun_t classic = RunVisibleClient(classicDir, classicBase, light, console(classicDir));
		const sceneClientRun_t modern =
		    RunVisibleClient(modernDir, modernBase, light + " +set r_rendererModernVisible 1", console(modernDir));
		ASSERT_EQ(classic.exitCode, 0) << classic.driver << classic.out;
		ASSERT_EQ(modern.exitCode, 0) << modern.driver << modern.out;

		const std::string ownership = LastLine(modern.out, "modernPassOwnership ");
		// The executor's status line carries the frame's first blocker.
		EXPECT_NE(ownership.find("reason=modern-visible-handoff-ready"), std::string::npos)
		    << ownership << "\n"
		    << LastLine(modern.out, "modernGLExecutor status=");
		EXPECT_NE(ownership.find("failClosed=0"), std::string::npos) << ownership;
		const std::string visible = LastLine(modern.out, "rendererMetrics modernVisible(");
		EXPECT_NE(visible.find(" exec=1 "), std::string::npos) << visible;
		EXPECT_EQ(SceneField(visible, "composed"), 1) << visible;
		// The console's own draws are a GUI fallback, which never blocks: nothing else falls back.
		EXPECT_EQ(SceneField(visible, "blocked"), 0) << visible;
		EXPECT_EQ(SceneField(visible, "fallback"), SceneField(visible, "gui")) << visible;
		// Armed, the classic path may leave out depth, interactions and ambient (and fog with forward+).
		EXPECT_GE(SceneField(ownership, "skipArmed"), 3) << ownership;
		EXPECT_EQ(SceneField(visible, "postHandoff") == 1 ? SceneField(visible, "postComposed") : 1, 1) << visible;
		// Which lighting ran: the accumulator's view or forward+'s own light loop.
		const std::string lighting = LastLine(modern.out, "Modern classic lighting: ");
		EXPECT_FALSE(lighting.empty()) << "which lighting ran";
		std::printf("light scale %s: %s\n", scale, lighting.c_str());

		int covered = 0;
		double consoleEqual = 0;
		const std::string consoles =
		    CompareConsoles(modernDir.Path() + "/console.xwd", classic.dump, classicDir.Path() + "/console.xwd");
		std::sscanf(consoles.c_str(), "console covered=%d equal=%lf", &covered, &consoleEqual);
		std::printf("light scale %s: %s\n", scale, consoles.c_str());
		EXPECT_GT(covered, 640 * 480 / 8) << consoles;
		// Measured 0.78 to 0.92: the console's lines carry timings, and a loaded machine prints other
		// ones; the scene under a console drawn over gives about 0.02.
		EXPECT_GT(consoleEqual, 0.5) << consoles;

		const std::string map = modernBase + "/basevlq/maps/demo.map";
		const std::string demo = modernDir.Path() + "/save/basevlq/demos/visible.demo";
		const windowDifference_t d = CompareWindows(modern.dump, classic.dump, map, demo, scale);
		std::printf("modern against classic at light scale %s: %s", scale, d.text.c_str());
		EXPECT_GT(d.pixels, 200000) << d.text;
		EXPECT_LE(d.mean, 0.5) << d.text;
		EXPECT_LE(d.p999, 2.0) << d.text;
		EXPECT_LE(d.worst, 4) << d.text;
		ExpectRoomMatches(ParseRoomComparison(RunCommand("/usr/bin/python3 " + ShellQuote(roomReference) +
		                                                 " --no-shadows --light-scale " + scale + " --compare " +
		                                                 ShellQuote(modern.dump) + " " + ShellQuote(map) + " " +
		                                                 ShellQuote(demo) + " 2>&1")
		                                          .out),
		                  200000);
	}
}

// The real demo with shadows off at light scale 1: the arch's glow is an additive emissive stage over
// its lit diffuse, which the material table marks as an ambient overlay (stageColor), so readiness
// blocks the frame at the arch's depth draw. Blocked, no category may be left to the modern path and
// the window is the classic frame: within 1/255 (a few in ten thousand within 2/255) of one of three
// dumps of the classic frame a second apart, wherever those agree.
//
// Both frames come from one client start at one game time: the pool's water and the figures follow
// the game clock, which stands still while a test GUI is up, so the classic frames are dumped, the
// modern path is switched on and the blocked frame dumped, all under a GUI that draws nothing. The
// game view goes on being drawn under it every frame.
TEST(ClientModernVisibleProcessTest, OnTheRealDemoTheArchsGlowBlocksTheFrameAndTheClassicFrameIsShown) {
	if (!VELMOR_MODERN_VISIBLE_READY) {
		GTEST_SKIP() << "the visible frame's readiness and forward+ are not in this tree: nothing is blocked";
	}
	ScopedTempDir dir("client-modern-visible-demo");
	dir.Write("save/basevlq/guis/hold.gui", "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\tnocursor 1\n}\n");
	const std::string classic = dir.Path() + "/classic.xwd", again = dir.Path() + "/again",
	                  later = dir.Path() + "/later", blocked = dir.Path() + "/blocked.xwd";
	// Printed once the switch has run: the readiness lines after it are surely the modern path's.
	const std::string switched = "modern-visible-switched-on";
	// Without the map's effects: the fountain's glow flickers four times in each of its two-second
	// loops. The blocked frame is dumped once the modern path has reported a frame and two more
	// frames are presented.
	const sceneClientRun_t run = RunVisibleClient(
	    dir, demoPath, "+set r_lightScale 1 +set vuz_enabled 0 +set ui_testGuiInGame 1",
	    "testGUI guis/hold.gui\ngameStateHash\n!settle\n!xwd " + classic + "\n!sleep 1\n!xwd " + again +
	        "\n!sleep 1\n!xwd " + later + "\nr_rendererModernVisible 1\necho " + switched +
	        "\n!awaitnext modernLightingOwnership \n!settle\n!xwd " + blocked + "\ngameStateHash\n");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	// No game tic ran from before the first dump to after the last.
	const std::vector<std::string> held = LinesStarting(run.out, "game: frame ");
	ASSERT_EQ(held.size(), 2u) << run.out;
	EXPECT_EQ(held[0], held[1]);
	const size_t on = run.out.rfind(switched);
	ASSERT_NE(on, std::string::npos) << run.driver << run.out;
	const std::string modern = run.out.substr(on);

	const std::string lighting = LastLine(modern, "modernLightingOwnership ");
	const std::string ownership = LastLine(modern, "modernPassOwnership ");
	// The first blocker: the arch's depth draw, its material's fallback reason.
	const size_t blocker = lighting.find("blocker='");
	ASSERT_NE(blocker, std::string::npos) << lighting;
	const std::string first = lighting.substr(blocker + 9, lighting.find('\'', blocker + 9) - blocker - 9);
	EXPECT_NE(first.find("pass=depth "), std::string::npos) << first;
	EXPECT_NE(first.find(" resource=textures/demo/arch reason=stageColor"), std::string::npos) << first;
	ASSERT_FALSE(ownership.empty()) << modern;
	EXPECT_EQ(ownership.find("reason=modern-visible-handoff-ready"), std::string::npos) << ownership;
	EXPECT_EQ(SceneField(ownership, "skipArmed"), 0) << ownership;
	std::printf("real demo: blocker %s\n%s\n", first.c_str(), ownership.c_str());

	const std::vector<std::string> lines = PythonLines(R"(
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from room_reference import read_xwd
c = read_xwd(sys.argv[2]).astype(int)[..., :3]
m = read_xwd(sys.argv[3]).astype(int)[..., :3]
moving = np.zeros(c.shape[:2], bool)
near = abs(m - c).max(axis=2)
for path in sys.argv[4:]:
    other = read_xwd(path).astype(int)[..., :3]
    moving |= abs(c - other).max(axis=2) > 1
    near = np.minimum(near, abs(m - other).max(axis=2))
moved = moving.sum()
# The beam flickers to new places every frame: keep 32 pixels clear of anything that moved.
for axis in (0, 1):
    grown = moving.copy()
    for step in range(1, 33):
        grown |= np.roll(moving, step, axis) | np.roll(moving, -step, axis)
    moving = grown
still = ~moving
d = near[still]
print("blocked still=%d within1=%d worst=%d moved=%d" % (still.sum(), (d <= 1).sum(), d.max(), moved))
)",
	                                                   {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic",
	                                                    classic, blocked, again, later});
	long still = -1, within = -1;
	int worst = -1;
	for (const std::string &line : lines) {
		std::sscanf(line.c_str(), "blocked still=%ld within1=%ld worst=%d", &still, &within, &worst);
		std::printf("real demo, blocked against classic: %s\n", line.c_str());
	}
	EXPECT_GT(still, 640 * 480 / 2);
	// A lone pixel at the edge of something that changes slowly may round one step further in the
	// blocked run's moment; a frame the modern path drew differs by far more, over far more pixels.
	EXPECT_LE(worst, 2);
	EXPECT_GE(within, still - still / 10000) << worst;
}

TEST(ClientModernVisibleProcessTest, TheLinearScreenshotWritesTheComposedHdrScene) {
	if (!VELMOR_MODERN_VISIBLE_READY) {
		GTEST_SKIP() << "the visible frame's readiness and forward+ are not in this tree: nothing is composed";
	}
	ScopedTempDir dir("client-modern-linear-shot");
	const std::string base = FlatRoomDemo(dir, false);
	const sceneClientRun_t run = RunVisibleClient(
	    dir, base,
	    "+set r_lightScale 1 +set r_rendererModernVisible 1 +set r_rendererModernQuality 1 +set r_pbrMaterials 1 "
	    "+set r_hdrToneMap 1 +set r_pbrLinearScene 1",
	    "screenshot linear screenshots/room.pfm\n");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	ASSERT_NE(run.out.find("Wrote screenshots/room.pfm (linear HDR scene, 640x480 RGB float)\n"), std::string::npos)
	    << LastLine(run.out, "modernPassOwnership ") << "\n"
	    << LastLine(run.out, "rendererMetrics modernVisible(");
	const std::string file = dir.Path() + "/save/basevlq/screenshots/room.pfm";
	EXPECT_EQ(FlatRoomRead(file).size(), 16u + 640u * 480u * 12u);
	EXPECT_EQ(RunCommand("pfmtopam " + ShellQuote(file) + " > /dev/null 2>&1").status, 0);

	// The floats against the clustered forward body over the recorded view's ray cast: the flat
	// classic materials lit by the accumulator at light scale 1, decoded from sRGB by the linear
	// scene switch. The file's rows run from the bottom; read upside down, nearly every pixel fails.
	const std::string npy = dir.Path() + "/room.npy";
	const std::vector<std::string> read = PythonLines(R"(
import sys
import numpy as np
raw = open(sys.argv[1], "rb").read()
magic, size, scale, body = raw.split(b"\n", 3)
w, h = map(int, size.split())
assert magic == b"PF" and float(scale) < 0 and len(body) == w * h * 12, (magic, size, scale, len(body))
np.save(sys.argv[2], np.frombuffer(body, "<f4").reshape(h, w, 3)[::-1].copy())
print("pfm read %dx%d" % (w, h))
)",
	                                                  {file, npy});
	ASSERT_EQ(read, std::vector<std::string>{"pfm read 640x480"});
	const CommandResult compared = RunCommand(
	    "/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/modern/forward_reference.py") +
	    " --light-scale 1 --flat --linear-scene --bump 128 128 255 128 --tolerance 2e-3 --compare " + ShellQuote(npy) +
	    " " + ShellQuote(base + "/basevlq/maps/demo.map") + " " +
	    ShellQuote(dir.Path() + "/save/basevlq/demos/visible.demo") + " 2>&1");
	long unmasked = -1, within = -1;
	double worst = -1;
	std::sscanf(compared.out.c_str(), "compare unmasked=%ld within=%ld worst=%lf", &unmasked, &within, &worst);
	std::printf("linear screenshot against the forward reference: %s", compared.out.c_str());
	// Measured: 137126 unmasked, worst 1.93e-3.
	EXPECT_GT(unmasked, 100000) << compared.out;
	EXPECT_EQ(within, unmasked) << compared.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
