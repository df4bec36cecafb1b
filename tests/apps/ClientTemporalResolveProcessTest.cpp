// The real velmor-client at three quarters of its window with a 60 Hz cap, so that temporal AA is
// wanted: the resolve program is built once a context, every world frame is resolved with history
// or seeds it, a still view accumulates history until the window is the ray cast at the window's
// size with its edges averaged, a video restart seeds again, and with temporal AA off the scaled
// scene is presented plainly.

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

namespace temporalresolveprocess {

const char kResolveLoaded[] = "Loaded internal GLSL program 'builtin/temporal_resolve'";

// One status report's resolve counts and the views prepared for temporal AA (the world frames).
struct resolveStatus_t {
	long history = -1, seeded = -1, capture = -1, spatial = -1, fallback = -1;
	long views = 0; // every reason counted, "none" included
	long none = -1;  // the views prepared with their history usable
	bool taa = false;
	std::string fallbacks;
	std::string text;
};

std::vector<resolveStatus_t> ResolveStatuses(const std::string &out) {
	std::vector<resolveStatus_t> statuses;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("Temporal presentation: ", 0) == 0) {
			statuses.emplace_back();
			statuses.back().taa = line.find(" taaRequested=1 ") != std::string::npos;
		}
		if (statuses.empty() || line.rfind("Temporal ", 0) != 0) {
			continue;
		}
		resolveStatus_t &s = statuses.back();
		s.text += line + "\n";
		std::sscanf(line.c_str(), "Temporal resolve: history=%ld seeded=%ld capture=%ld spatial=%ld fallback=%ld",
		            &s.history, &s.seeded, &s.capture, &s.spatial, &s.fallback);
		if (line.rfind("Temporal resolve fallbacks: ", 0) == 0) {
			s.fallbacks = line.substr(28);
		}
		if (line.rfind("Temporal view history: ", 0) == 0) {
			std::sscanf(line.c_str(), "Temporal view history: none=%ld", &s.none);
			for (size_t at = line.find('='); at != std::string::npos; at = line.find('=', at + 1)) {
				s.views += std::stol(line.substr(at + 1));
			}
		}
	}
	return statuses;
}

// One run holds every check, as the client runs are the suite's dearest tests: the dump of the
// window some 24 frames into the still view, then the status across 16 more frames, a video
// restart, and temporal AA turned off with a screenshot of the plain present. The present of the
// resolved picture does not sharpen it, so that the window is the history itself; every frame runs
// one game tic, so that a slow frame on a loaded machine is no time discontinuity that resets the
// history.
TEST(ClientTemporalResolveProcessTest, AStillViewAccumulatesHistoryAndARestartSeedsItAgain) {
	ScopedTempDir dir("client-temporal-resolve");
	const std::string base = FlatRoomDemo(dir, false);
	sceneClientRun_t run;
	RunSceneClient(run, dir, base,
	               "recordDemo still\nstopRecording\n"
	               "rendererTemporalPresentationStatus\nwait 16\nrendererTemporalPresentationStatus\n"
	               "vid_restart\nwait 20\nrendererTemporalPresentationStatus\n"
	               "r_temporalAA 0\nwait 5\nrendererTemporalPresentationStatus\n"
	               "screenshot\nwait 3\nrendererTemporalPresentationStatus\n",
	               "+set r_shadows 1 +set r_temporalAASharpness 0 +set com_fixedTic 1 +set r_screenFraction 75 +set com_maxfps 60 +set r_temporalAA 1", 24);
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::string map = base + "/basevlq/maps/demo.map";
	const std::string demo = dir.Path() + "/save/basevlq/demos/still.demo";

	// The program is built once in the first context and once in the console restart's.
	const size_t restarted = run.out.find("----- R_InitOpenGL -----", run.out.find("stopped recording"));
	ASSERT_NE(restarted, std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out.substr(0, restarted), kResolveLoaded), 1u) << run.out;
	EXPECT_EQ(Count(run.out.substr(restarted), kResolveLoaded), 1u) << run.out;

	const std::vector<resolveStatus_t> statuses = ResolveStatuses(run.out);
	ASSERT_EQ(statuses.size(), 5u) << run.out;
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE("status " + std::to_string(i));
		const resolveStatus_t &s = statuses[i];
		EXPECT_TRUE(s.taa) << s.text;
		// Every world frame was resolved with history or seeded it: nothing fell back.
		EXPECT_EQ(s.capture, 0) << s.text;
		EXPECT_EQ(s.spatial, 0) << s.text;
		EXPECT_EQ(s.fallback, 0) << s.text;
		EXPECT_EQ(s.fallbacks, "none") << s.text;
		EXPECT_EQ(s.history + s.seeded, s.views) << s.text;
	}
	// Between two reports a view whose history was reset seeds it and every other one reads it.
	for (size_t i = 1; i < 3; i++) {
		SCOPED_TRACE("from status " + std::to_string(i - 1));
		const resolveStatus_t &from = statuses[i - 1], &to = statuses[i];
		const long usable = to.none - from.none, reset = (to.views - from.views) - usable;
		EXPECT_EQ(to.history - from.history, usable) << from.text << to.text;
		EXPECT_EQ(to.seeded - from.seeded, reset) << from.text << to.text;
	}
	// The still view's frames read history (a frame late enough to reset it, as a loaded machine may
	// draw one, seeds as counted above); after the restart its first frame seeds.
	EXPECT_GE(statuses[1].views - statuses[0].views, 16) << statuses[0].text << statuses[1].text;
	EXPECT_GE(statuses[1].history - statuses[0].history, 15) << statuses[1].text;
	EXPECT_GE(statuses[0].history, 16) << statuses[0].text;
	EXPECT_GE(statuses[2].seeded - statuses[1].seeded, 1) << statuses[2].text;
	EXPECT_GT(statuses[2].history, statuses[1].history) << statuses[2].text;
	// Without temporal AA nothing is resolved any more.
	EXPECT_FALSE(statuses[3].taa) << statuses[3].text;
	EXPECT_EQ(statuses[4].history, statuses[3].history) << statuses[4].text;
	EXPECT_EQ(statuses[4].seeded, statuses[3].seeded) << statuses[4].text;
	EXPECT_EQ(statuses[4].fallback, statuses[3].fallback) << statuses[4].text;

	// The still window is the ray cast at the window's size (but for the scene texel beside each
	// edge), and its edges lie between their two sides.
	const CommandResult room = RunCommand("/usr/bin/python3 " +
	                                      ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/upscaled_room.py") +
	                                      " " + ShellQuote(run.dump) + " " + ShellQuote(map) + " " + ShellQuote(demo) +
	                                      " 2>&1");
	const roomComparison_t compared = ParseRoomComparison(room.out);
	EXPECT_GE(compared.unmasked, 200000) << compared.text;
	EXPECT_GE(compared.worst, 0) << compared.text;
	// With the velocity image's complete ownership the motion policy keeps no reactive rectangles, so
	// every surface accumulates history; a few pixels settle one level further from the ray cast.
	EXPECT_LE(compared.worst, 5) << compared.text;
	long pixels = -1, between = -1, blended = -1;
	for (const std::string &line : SplitLines(room.out)) {
		std::sscanf(line.c_str(), "silhouettes pixels=%ld between=%ld blended=%ld", &pixels, &between, &blended);
	}
	EXPECT_GE(pixels, 1000) << room.out;
	EXPECT_EQ(between, pixels) << room.out;
	EXPECT_GE(blended * 4, pixels) << room.out;

	// The screenshot with temporal AA off is the plain bilinear upscale of the scene.
	const roomComparison_t shot = ScalingCompareWith(
	    "--scene 480x360 " + ShellQuote(map) + " " + ShellQuote(demo), "bilinear",
	    dir.Path() + "/save/basevlq/screenshots/shot00001.tga");
	EXPECT_GE(shot.unmasked, 150000) << shot.text;
	EXPECT_EQ(shot.within, shot.unmasked) << shot.text;
	EXPECT_LE(shot.worst, 3) << shot.text;
}

} // namespace temporalresolveprocess

}  // namespace VELMOR_FILE_SCOPE
