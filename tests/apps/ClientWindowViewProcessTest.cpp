// The real velmor-client multisampling 3D views drawn straight to its single-sample window: with
// r_multiSamples 4 each world view is drawn into a 4-sample copy of the window and resolved back,
// so the flat room still equals the ray cast and its slanted floor-to-wall creases come out
// blended, which they never are without samples; with a 4-sample window of its own the view is
// left on the window, whose sample positions are printed once.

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

namespace {

const std::string windowViewReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py";
const std::string windowViewEdges = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_edges.py";

struct windowViewRun_t : sceneClientRun_t {
	std::string demo;
	std::vector<std::string> viewLines; // every "GL window view: " line, in order
	std::string effective;              // r_multiSamplesEffective as the console read it
};

// One start: the window dumped, a demo recorded for the camera, the effective samples read.
windowViewRun_t WindowViewRun(const ScopedTempDir &dir, const std::string &base, const std::string &args) {
	windowViewRun_t run;
	RunSceneClient(run, dir, base, "recordDemo windowview\nstopRecording\nr_multiSamplesEffective\n",
	               "+set r_screenFraction 100 +set r_glWindowViewMultisample 2 " + args);
	run.demo = dir.Path() + "/save/basevlq/demos/windowview.demo";
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("GL window view: ", 0) == 0) {
			run.viewLines.push_back(line);
		}
	}
	const std::string key = "\"r_multiSamplesEffective\" is:\"";
	const size_t at = run.out.rfind(key);
	if (at != std::string::npos) {
		const size_t from = at + key.size();
		run.effective = run.out.substr(from, run.out.find('"', from) - from);
	}
	EXPECT_NE(run.out.find("stopped recording demos/windowview.demo"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("window view multisampling unavailable"), std::string::npos) << run.out;
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	return run;
}

struct windowViewEdges_t {
	long rows = -1;
	long between = -1;
	std::string text;
};

windowViewEdges_t CreaseRows(const std::string &map, const windowViewRun_t &run) {
	const CommandResult result = RunCommand("/usr/bin/python3 " + ShellQuote(windowViewEdges) + " " +
	                                        ShellQuote(run.dump) + " " + ShellQuote(map) + " " +
	                                        ShellQuote(run.demo) + " 2>&1");
	windowViewEdges_t edges;
	edges.text = result.out;
	std::sscanf(result.out.c_str(), "edges rows=%ld between=%ld", &edges.rows, &edges.between);
	return edges;
}

TEST(ClientWindowViewProcessTest, FourSamplesOnASingleSampleWindowDrawEachWorldViewMultisampled) {
	ScopedTempDir dir("client-windowview-msaa");
	ScopedTempDir aliasedDir("client-windowview-aliased");
	const std::string base = FlatRoomDemo(dir, false);
	const std::string map = base + "/basevlq/maps/demo.map";

	const windowViewRun_t run = WindowViewRun(dir, base, "+set r_shadows 1 +set r_multiSamples 4");
	ASSERT_GE(run.viewLines.size(), 3u) << run.out;
	for (const std::string &line : run.viewLines) {
		EXPECT_EQ(line, "GL window view: 640x480 at 0,0 with 4 samples (subview 0)");
	}
	EXPECT_EQ(run.effective, "4") << run.out;

	// The ray cast, away from the edges its mask covers: within 2 on 99% of the pixels, 8 on all.
	const CommandResult compared = RunCommand("/usr/bin/python3 " + ShellQuote(windowViewReference) + " --compare " +
	                                          ShellQuote(run.dump) + " " + ShellQuote(map) + " " +
	                                          ShellQuote(run.demo) + " 2>&1");
	ExpectRoomMatches(ParseRoomComparison(compared.out), 200000);

	const windowViewEdges_t blended = CreaseRows(map, run);
	EXPECT_GE(blended.rows, 20) << blended.text;
	EXPECT_EQ(blended.between, blended.rows) << blended.text;

	// Without samples the same creases are aliased: each pixel is one face or the other.
	const windowViewRun_t aliased = WindowViewRun(aliasedDir, base, "+set r_shadows 1 +set r_multiSamples 0");
	ASSERT_FALSE(aliased.viewLines.empty()) << aliased.out;
	for (const std::string &line : aliased.viewLines) {
		EXPECT_EQ(line, "GL window view: skipped 640x480 (samples 0, render texture 0, stand-in 0, window carries 0, "
		                "window samples 0)");
	}
	EXPECT_EQ(aliased.effective, "0") << aliased.out;
	const windowViewEdges_t sharp = CreaseRows(map, aliased);
	EXPECT_GE(sharp.rows, 20) << sharp.text;
	EXPECT_EQ(sharp.between, 0) << sharp.text;
}

TEST(ClientWindowViewProcessTest, AMultisampledWindowKeepsItsViewsAndPrintsItsSamplePositionsOnce) {
	ScopedTempDir dir("client-windowview-window");
	const std::string base = FlatRoomDemo(dir, false);
	const windowViewRun_t run = WindowViewRun(dir, base, "+set r_multiSamples 4 +set r_glWindowMultisample 1");
	ASSERT_GE(run.viewLines.size(), 4u) << run.out;
	// llvmpipe's four positions, as the window (upside down to a framebuffer object) reports them.
	EXPECT_EQ(run.viewLines[0], "GL window view: the window's sample positions: (0.3750 0.8750) (0.8750 0.6250) "
	                            "(0.1250 0.3750) (0.6250 0.1250)");
	for (size_t i = 1; i < run.viewLines.size(); i++) {
		EXPECT_EQ(run.viewLines[i], "GL window view: skipped 640x480 (samples 4, render texture 0, stand-in 0, "
		                            "window carries 1, window samples 4)");
	}
	EXPECT_EQ(run.effective, "4") << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
