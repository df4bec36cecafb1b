// The real velmor-client resolving the flat demo copy's G-buffer with its clustered lights: the
// deferred overlay in the window's lower-right quad (the light sum, clamped) equals an independent
// evaluation of the same lights over the ray cast of the recorded view, debug mode 3's green channel
// counts the lights that reach each pixel, and the rest of the window is the classic frame's ray cast.

#include <cstdio>
#include <cstdlib>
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

namespace {

const std::string deferredReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/modern/deferred_reference.py";

const char deferredArgs[] = "+set r_screenFraction 100 +set r_shadows 0 +set r_rendererModernOpaque 1 "
                            "+set r_rendererModernDeferred 1 +set r_rendererMetrics 2 ";

// The lit-room tests' shadow-mapped settings with the resolve on.
const char deferredShadowedArgs[] =
    "+set r_screenFraction 100 +set r_shadows 1 +set r_useShadowMap 1 +set r_shadowMapReport 2 "
    "+set r_shadowMapReportInterval 1 +set r_rendererModernOpaque 1 +set r_rendererModernDeferred 1 "
    "+set r_rendererMetrics 2 +set r_rendererModernDeferredDebug 1";

struct deferredRun_t : sceneClientRun_t {
	std::string demo;
};

// The dump waits for three view builds: the map load's warm-up builds the first view without
// drawing it, and the back end draws and presents the second before the third is built, so the
// window shows the first resolved frame (a dump after two builds reads a window not yet drawn,
// black all over, the classic part too). Then the same view is dumped again in debug mode 3: one
// start serves both, since the programs' first compile on llvmpipe is most of a start's cost.
deferredRun_t RunDeferred(const ScopedTempDir &dir, const std::string &base, const std::string &countDump) {
	deferredRun_t run;
	RunSceneClient(run, dir, base,
	               "recordDemo deferred\nstopRecording\nset r_rendererModernDeferredDebug 3\nwait 10\n!xwd " +
	                   countDump + "\n",
	               deferredArgs + std::string("+set r_rendererModernDeferredDebug 1"), 3);
	run.demo = dir.Path() + "/save/basevlq/demos/deferred.demo";
	return run;
}

// Every frame's report with world lights whose scene packets hold the world: the resolve executed
// over the view's lights, full screen, without a fallback. The map load's warm-up draws the view
// between two frames; when the loading screen draws a frame before the game's first (a slow load),
// that frame executes the warm-up's view with the loading screen's packets, which hold no world
// scene: it is classic only, into the loading screen's capture, and is not counted. The per-frame
// reports, not the summary every sixty frames, which a short or slow run may never reach after the
// world shows.
void ExpectResolved(const std::string &out) {
	int worldFrames = 0;
	for (const std::string &line : SplitLines(out)) {
		const size_t top = line.find(" lights=");
		const size_t at = line.find(" deferred(req=");
		const size_t world = line.find(" categories(world=");
		if (line.rfind("rendererMetrics frame=", 0) != 0 || top == std::string::npos || at == std::string::npos ||
		    world == std::string::npos || std::atoi(line.c_str() + top + 8) <= 0 ||
		    std::atoi(line.c_str() + world + 18) <= 0) {
			continue;
		}
		int requested = -1, executed = -1, res = -1, target = -1, program = -1, cluster = -1, pixels = -1, lights = -1,
		    p = -1, proj = -1, grid = -1, reads = -1, fallback = -1;
		std::sscanf(line.c_str() + at,
		            " deferred(req=%d exec=%d res=%d out=%d program=%d cluster=%d pixels=%d lights=%d p=%d proj=%d "
		            "lightGrid=%d reads=%d fallback=%d",
		            &requested, &executed, &res, &target, &program, &cluster, &pixels, &lights, &p, &proj, &grid, &reads,
		            &fallback);
		worldFrames++;
		EXPECT_EQ(executed, 1) << line;
		EXPECT_EQ(fallback, 0) << line;
		EXPECT_EQ(pixels, 640 * 480) << line;
		EXPECT_GT(lights, 0) << line;
	}
	EXPECT_GT(worldFrames, 0) << out;
}

std::string Compare(const deferredRun_t &run, const std::string &dump, const std::string &base,
                    const std::string &options) {
	return RunCommand("/usr/bin/python3 " + ShellQuote(deferredReference) + options + " --compare " +
	                  ShellQuote(dump) + " " + ShellQuote(base + "/basevlq/maps/demo.map") + " " +
	                  ShellQuote(run.demo) + " 2>&1")
	    .out;
}

} // namespace

// Looking west from the dividing wall: light 1 alone reaches the view (light 2's box holds the eye
// but no point of it). The overlay's light sum saturates on the walls and floor and varies on the
// ceiling; debug mode 3 counts one light on every unmasked pixel.
TEST(ClientDeferredResolveProcessTest, TheOverlayEqualsTheIndependentEvaluationOfTheViewsLights) {
	ScopedTempDir dir("client-deferred-resolve");
	const std::string base = FlatRoomDemo(dir, true);
	const std::string countDump = dir.Path() + "/count.xwd";
	const deferredRun_t run = RunDeferred(dir, base, countDump);
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::string reports = run.out;
	for (const int mode : {1, 3}) {
		SCOPED_TRACE("r_rendererModernDeferredDebug " + std::to_string(mode));
		const std::string out = Compare(run, mode == 1 ? run.dump : countDump, base, mode == 1 ? "" : " --mode 3");
		long unmasked = -1, agree = -1;
		int worst = -1;
		std::sscanf(out.c_str(),
		            mode == 1 ? "compare unmasked=%ld within3=%ld worst=%d" : "count unmasked=%ld equal=%ld worst=%d",
		            &unmasked, &agree, &worst);
		EXPECT_GE(unmasked, 15000) << out;
		EXPECT_EQ(agree, unmasked) << out;
		// The resolve draws only into its own target: the window outside the overlay is the classic
		// frame, the ray cast of the same lights.
		const size_t outside = out.find("outside ");
		ASSERT_NE(outside, std::string::npos) << out;
		ExpectRoomMatches(ParseRoomComparison("compare " + out.substr(outside + 8)), 200000);
	}
	ExpectResolved(reports);
}

// With the lights shadow-mapped the resolve is a shadow receiver, and it runs only when every
// clustered light's shadow is one it can sample. In the flat copy neither is: the planner's budget
// admits one point cube per view (the two lights take turns), so the other light keeps the stencil
// path and is counted as a shadow fallback, which the resolve counts as unsupported; and the
// admitted light's cube is drawn by this frame's back end, after its grid was built, so the grid
// blocks it as not resident and the frame is not lossless. The resolve falls back and leaves the
// frame to the classic passes. A frame that resolves shadowed lights would need the shadowed evaluation of
// the overlay, which this test does not make: it fails so that the comparison gets written.
TEST(ClientDeferredResolveProcessTest, TheShadowMappedResolveCountsItsShadowFallback) {
	ScopedTempDir dir("client-deferred-shadowed");
	const std::string base = FlatRoomDemo(dir, true);
	deferredRun_t run;
	RunSceneClient(run, dir, base, "", deferredShadowedArgs, 3);
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	int worldFrames = 0;
	for (const std::string &line : SplitLines(run.out)) {
		const size_t top = line.find(" lights=");
		const size_t at = line.find(" deferred(req=");
		const size_t cluster = line.find(" cluster(req=");
		const size_t world = line.find(" categories(world=");
		if (line.rfind("rendererMetrics frame=", 0) != 0 || top == std::string::npos || at == std::string::npos ||
		    cluster == std::string::npos || world == std::string::npos || std::atoi(line.c_str() + top + 8) <= 0 ||
		    std::atoi(line.c_str() + world + 18) <= 0) {
			continue;
		}
		int executed = -1, clusterReady = -1, fallback = -1, unsupported = -1;
		int lights = -1, mapped = -1, shadowFallback = -1, blocked = -1;
		std::sscanf(line.c_str() + at,
		            " deferred(req=%*d exec=%d res=%*d out=%*d program=%*d cluster=%d pixels=%*d lights=%*d p=%*d "
		            "proj=%*d lightGrid=%*d reads=%*d fallback=%d unsupported=%d",
		            &executed, &clusterReady, &fallback, &unsupported);
		std::sscanf(line.c_str() + cluster,
		            " cluster(req=%*d valid=%*d grids=%*d lights=%d p=%*d proj=%*d fog=%*d ambient=%*d special=%*d "
		            "shadow=%d/%d blocked=%d",
		            &lights, &mapped, &shadowFallback, &blocked);
		worldFrames++;
		EXPECT_EQ(lights, 2) << line;
		EXPECT_EQ(mapped, 0) << line;
		EXPECT_EQ(shadowFallback, 1) << line;
		EXPECT_EQ(blocked, 1) << line;
		EXPECT_EQ(clusterReady, 0) << line;
		EXPECT_EQ(executed, 0) << line;
		EXPECT_EQ(fallback, 1) << line;
		EXPECT_GE(unsupported, shadowFallback) << line;
	}
	EXPECT_GT(worldFrames, 0) << run.out;
}

} // namespace VELMOR_FILE_SCOPE
