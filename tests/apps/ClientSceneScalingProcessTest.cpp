// The real velmor-client drawing the flat copy of the demo's rooms at a screen fraction other than
// 100: the view is drawn into a scene target of the scaled size and presented to the 640 x 480
// window, which equals scaling_reference.py's picture of the ray cast at the scene size under each
// upscale filter; at 100 without an effect the view goes straight to the window, as it always did.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

using namespace dedProcess;

namespace {

const std::string scalingRoomReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py";

struct scalingRun_t : sceneClientRun_t {
	std::string demo;
};

// Every run prints where each world view is drawn (the scene target's line carries the scaled size).
scalingRun_t ScalingRunClient(const ScopedTempDir &dir, const std::string &base, const std::string &args) {
	scalingRun_t run;
	RunSceneClient(run, dir, base, "recordDemo scaled\nstopRecording\n",
	               "+set r_shadows 1 +set r_glWindowViewMultisample 2 " + args);
	run.demo = dir.Path() + "/save/basevlq/demos/scaled.demo";
	EXPECT_NE(run.out.find("stopped recording demos/scaled.demo"), std::string::npos) << run.driver << run.out;
	EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	return run;
}

// The sizes the scene target was drawn at, as its lines print them.
std::set<std::string> ScalingTargetSizes(const std::string &out) {
	std::set<std::string> sizes;
	for (const std::string &line : SplitLines(out)) {
		const std::string prefix = "GL window view: ";
		const size_t at = line.find(" drawn in the renderer's scene target");
		if (line.rfind(prefix, 0) == 0 && at != std::string::npos) {
			sizes.insert(line.substr(prefix.size(), at - prefix.size()));
		}
	}
	return sizes;
}

// At 100% with no effect asking for the scene target the view is drawn into the window itself: no
// scene target line, and the window is the ray cast of the view as the lit-room tests see it.
TEST(ClientSceneScalingProcessTest, AtTheFullFractionWithoutEffectsTheViewIsDrawnStraightToTheWindow) {
	ScopedTempDir dir("client-scaling-full");
	const std::string base = FlatRoomDemo(dir, false);
	const scalingRun_t run = ScalingRunClient(dir, base, "+set r_screenFraction 100 +set r_resolutionScaleMode 1");
	EXPECT_EQ(ScalingTargetSizes(run.out), std::set<std::string>{}) << run.out;
	const CommandResult result = RunCommand("/usr/bin/python3 " + ShellQuote(scalingRoomReference) + " --compare " +
	                                        ShellQuote(run.dump) + " " + ShellQuote(base + "/basevlq/maps/demo.map") +
	                                        " " + ShellQuote(run.demo) + " 2>&1");
	long unmasked = -1, within2 = -1;
	int worst = -1;
	for (const std::string &line : SplitLines(result.out)) {
		std::sscanf(line.c_str(), "compare unmasked=%ld within2=%ld worst=%d", &unmasked, &within2, &worst);
	}
	EXPECT_GE(unmasked, 200000) << result.out;
	EXPECT_GE(within2 * 100, unmasked * 99) << result.out;
	EXPECT_GE(worst, 0) << result.out;
	EXPECT_LE(worst, 8) << result.out;
}

} // namespace
