// The real velmor-client on the flat demo copy with a specular floor: the classic lighting
// accumulator the forward pass fills first, read back, against the classic interaction phase of the
// same view drawn light by light into a float target (VELMOR_CLASSIC_INTERACTION_DUMP), and both
// against the accumulator's formula in tests/fixtures/modern/forward_reference.py over the recorded
// view.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

// One start draws the accumulator's frame, then, with the visible frame switched off, the classic
// frame whose interaction phase the hook draws again into its float target, light by light (the
// window is read ten frames after the switch, however slow the build draws them). Per
// pixel the accumulator equals the classic lights' sum within 1/255 for each light that reaches it:
// the accumulator reads the light vector from the 8-bit normalisation cube where the classic program
// normalises it exactly, an error of up to about 1/255 of a light (measured 0.97/255 where one light
// reaches, 2.44/255 where three do), while a highlight weighed differently, a texture on the wrong
// unit, a lost primitive or a wrong scissor moves far more.
//
// Against the reference: each classic light equals the exactly normalised formula within 1e-4
// (measured 1.4e-5), which shows the hook draws the view's interactions; the accumulator equals
// the formula with the light vector taken from the engine's cube within 2e-3 (measured 1.1e-3).
// The specular floor is left out of both: the programs normalise the half angle per vertex and
// interpolate it over the floor's large triangles, which a ray cast cannot follow; the classic
// comparison above holds it.
TEST(ClientAccumulatorProcessTest, TheAccumulatorReproducesTheClassicInteractionsOfTheView) {
	ScopedTempDir dir("client-accumulator");
	const std::string base = SpecularFloorRoomDemo(dir);
	const std::string accumulator = dir.Path() + "/accumulator.vcld";
	const std::string interactions = dir.Path() + "/interactions.vcid";
	const std::string hooked = dir.Path() + "/hooked.xwd";
	sceneClientRun_t run;
	RunSceneClient(run, dir, base,
	               "gfxInfo\nrecordDemo accumulator\nstopRecording\nset r_rendererModernVisible 0\nwait 10\n!xwd " +
	                   hooked + "\n",
	               "+set r_screenFraction 100 +set r_shadows 0 +set r_lightScale 1 +set r_rendererMetrics 2 "
	               "+set r_rendererModernVisible 1 +set r_rendererForwardPlus 1 +set r_rendererModernVisibleDepth 1",
	               10,
	               "VELMOR_CLASSIC_LIGHTING_DUMP=" + ShellQuote(accumulator) +
	                   " VELMOR_CLASSIC_INTERACTION_DUMP=" + ShellQuote(interactions));
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_NE(run.out.find("Modern classic lighting: ready=1 executed=1 primitives="), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("dump:"), std::string::npos) << run.out;

	// The hook leaves the classic frame as a start without it draws it.
	ScopedTempDir plainDir("client-accumulator-classic");
	sceneClientRun_t plain;
	RunSceneClient(plain, plainDir, SpecularFloorRoomDemo(plainDir), "",
	               "+set r_screenFraction 100 +set r_shadows 0 +set r_lightScale 1 +set r_rendererMetrics 2", 10);
	ASSERT_EQ(plain.exitCode, 0) << plain.driver << plain.out;
	const dumpDifference_t same = CompareDumps(hooked, plain.dump);
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 250000) << same.text;

	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/modern/forward_reference.py";
	const std::string files = ShellQuote(base + "/basevlq/maps/demo.map") + " " +
	                          ShellQuote(dir.Path() + "/save/basevlq/demos/accumulator.demo");
	const std::string common = " --branch accumulator --light-scale 1 --bump 128 128 255 128 --specular-map textures/demo/floor ";
	const std::string exact = dir.Path() + "/exact.npy", exactMask = dir.Path() + "/exact-mask.npy";
	const std::string cube = dir.Path() + "/cube.npy", cubeMask = dir.Path() + "/cube-mask.npy";
	const CommandResult exactRun = RunCommand("/usr/bin/python3 -B " + ShellQuote(script) + common + "--npy " +
	                                          ShellQuote(exact) + " --mask " + ShellQuote(exactMask) + " " + files + " 2>&1");
	ASSERT_EQ(exactRun.status, 0) << exactRun.out;
	const CommandResult cubeRun =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(script) + common + "--normal-cube --skip textures/demo/floor --npy " +
	               ShellQuote(cube) + " --mask " + ShellQuote(cubeMask) + " " + files + " 2>&1");
	ASSERT_EQ(cubeRun.status, 0) << cubeRun.out;
	const std::vector<std::string> lines = PythonLines(R"(
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from forward_reference import read_target
acc = read_target(sys.argv[2])[..., :3].astype(np.float64)
head, _, body = open(sys.argv[3], "rb").read().partition(b"\n")
tag, w, h, n = head.split()
w, h, n = int(w), int(h), int(n)
assert tag == b"VCID" and len(body) == n * h * w * 16 and acc.shape == (h, w, 3)
layers = np.frombuffer(body, np.float32).reshape(n, h, w, 4)[:, ::-1, :, :3].astype(np.float64)
exact, cube = np.load(sys.argv[4]).astype(np.float64), np.load(sys.argv[6]).astype(np.float64)
keep, walls = ~np.load(sys.argv[5]).astype(bool), ~np.load(sys.argv[7]).astype(bool)
covering = (layers.max(axis=-1) > 0).sum(0)
d = np.abs(acc - layers.sum(0)).max(axis=-1) * 255
print("classic lights=%d unmasked=%d within=%d worst=%.3f three=%d" % (n, keep.sum(),
      (keep & (d <= covering + 1e-3)).sum(), d[keep].max(), (keep & (covering == 3)).sum()))
e = max(np.abs(layers[i] - exact[i]).max(axis=-1)[walls].max() for i in range(min(n, len(exact))))
r = np.abs(acc - cube.sum(0)).max(axis=-1)
print("reference lights=%d unmasked=%d within=%d worst=%.6f classic=%.6f" % (len(exact), walls.sum(),
      (walls & (r <= 2e-3)).sum(), r[walls].max(), e))
)",
	                                                   {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/modern", accumulator,
	                                                    interactions, exact, exactMask, cube, cubeMask});
	ASSERT_EQ(lines.size(), 2u) << run.out;
	long lights = -1, unmasked = -1, within = -1, three = -1;
	double worst = -1, classicWorst = -1;
	std::sscanf(lines[0].c_str(), "classic lights=%ld unmasked=%ld within=%ld worst=%lf three=%ld", &lights, &unmasked,
	            &within, &worst, &three);
	EXPECT_EQ(lights, 3) << lines[0];
	EXPECT_GT(unmasked, 250000) << lines[0];
	EXPECT_GT(three, 200000) << lines[0];
	EXPECT_EQ(within, unmasked) << lines[0];
	std::sscanf(lines[1].c_str(), "reference lights=%ld unmasked=%ld within=%ld worst=%lf classic=%lf", &lights, &unmasked,
	            &within, &worst, &classicWorst);
	EXPECT_EQ(lights, 3) << lines[1];
	EXPECT_GT(unmasked, 150000) << lines[1];
	EXPECT_EQ(within, unmasked) << lines[1];
	EXPECT_LE(classicWorst, 1e-4) << lines[1];
	std::printf("%s\n%s\n", lines[0].c_str(), lines[1].c_str());
}

} // namespace VELMOR_FILE_SCOPE
