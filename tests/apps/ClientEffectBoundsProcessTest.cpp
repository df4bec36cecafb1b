#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SceneClient.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// The swept bounds of the hall's fountain drawn as a blue box by "vuz_showBounds 1": the pure-blue
// pixels lie on the outline a projection of the declaration's cube gives with the recorded view,
// in the window and in a screenshot, and go once effects are turned off. The developer log shows
// the fountain starting, and the frame counters its services. Only the fountain plays, so no other
// effect's box shows.
TEST(ClientEffectBoundsProcessTest, TheFountainsSweptBoundsShowAsABlueBoxThatGoesWithEffects) {
	ScopedTempDir dir("client-effect-bounds");
	sceneClientRun_t run;
	RunSceneClient(run, dir, demoPath,
	               "recordDemo fx\nstopRecording\nscreenshot\nvuz_enabled 0\nwait 5\nscreenshot\n",
	               "+set r_screenFraction 100 +set vuz_showBounds 1 +set vuz_debug 1 +set vuz_frameCounters 1 "
	               "+set vuz_speeds 1 +set vuz_singleEffect demo_fountain");
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_NE(run.out.find("Playing effect: effects/demo_fountain at "), std::string::npos) << run.out;
	// The game's view is the manager's frame: the fountain is serviced and drawn in it and counted as
	// active.
	EXPECT_TRUE(std::regex_search(run.out, std::regex("\nVUZ manager frame counters: spawned=0 serviced=1 rendered=[1-9]")))
	    << run.out;
	// The fountain's seven segments keep particles; how many live, and how many of its sparks
	// trace their motion, depends on the frame's time.
	EXPECT_TRUE(std::regex_search(run.out, std::regex("\nvuz_active: 1 particles: [1-9][0-9]* traces: [0-9]+ segments: 7\n")))
	    << run.out;
	const std::string shots = dir.Path() + "/save/basevlq/screenshots/";
	// The fountain where the map places it, with its declaration's size (its glow's reach).
	const CommandResult check = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/effects/bounds_on_screen.py") + " " +
	    ShellQuote(dir.Path() + "/save/basevlq/demos/fx.demo") + " 320 256 64 167 " + ShellQuote(run.dump) + " " +
	    ShellQuote(shots + "shot00001.tga") + " " + ShellQuote(shots + "shot00002.tga") + " 2>&1");
	const std::vector<std::string> lines = SplitLines(check.out);
	ASSERT_EQ(lines.size(), 3u) << check.out << run.out;
	for (int i = 0; i < 3; i++) {
		int near = -1;
		int far = -1;
		const size_t at = lines[i].rfind(" near=");
		ASSERT_NE(at, std::string::npos) << lines[i];
		ASSERT_EQ(std::sscanf(lines[i].c_str() + at, " near=%d far=%d", &near, &far), 2) << lines[i];
		EXPECT_EQ(far, 0) << lines[i];
		if (i < 2) {
			EXPECT_GE(near, 200) << lines[i];
		} else {
			EXPECT_EQ(near, 0) << lines[i] << " (effects off)";
		}
	}
}

// The hall's five green marker sprites, with effects on and then off twice: they add their material's
// colour where their camera-facing diamonds project with the recorded view, and nothing elsewhere
// outside the fountain, the reach of its glow and the bolt beside it. Two seconds in, the fountain's orange sparks and their trails show within its
// bounds, the bolt's blue within the capsule its jitter reaches, and every frame with effects on
// draws at least the markers, again once effects are back.
TEST(ClientEffectBoundsProcessTest, TheMarkerSpritesFaceTheViewerWhereTheirDiamondsProject) {
	ScopedTempDir dir("client-effect-markers");
	sceneClientRun_t run;
	RunSceneClient(run, dir, demoPath,
	               "wait 120\nrecordDemo fx\nstopRecording\nscreenshot\nvuz_enabled 0\nwait 5\nscreenshot\nwait 5\n"
	               "screenshot\nvuz_enabled 1\nwait 5\n",
	               "+set r_screenFraction 100 +set vuz_frameCounters 1");
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	// The frames drawn up to the first screenshot, before effects go off; the markers are spawned with
	// the map.
	int frames = 0;
	int least = -1;
	const std::string counters = "VUZ manager frame counters: ";
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("Wrote screenshots/shot00001.tga", 0) == 0) {
			break;
		}
		int spawned = -1, serviced = -1, rendered = -1;
		if (line.rfind(counters, 0) == 0 &&
		    std::sscanf(line.c_str() + counters.size(), "spawned=%d serviced=%d rendered=%d", &spawned, &serviced,
		                &rendered) == 3) {
			least = frames == 0 ? rendered : std::min(least, rendered);
			frames++;
		}
	}
	EXPECT_GE(frames, 100) << run.out;
	EXPECT_GE(least, 5) << run.out;
	// The map's three effects come back when effects are turned on again (with the puffs the sparks
	// leave where they die, which play now that the hall is in view).
	const size_t last = run.out.find("Wrote screenshots/shot00003.tga");
	ASSERT_NE(last, std::string::npos) << run.out;
	EXPECT_TRUE(std::regex_search(run.out.substr(last), std::regex("\n" + counters + "spawned=[0-9]+ serviced=([3-9]|[1-9][0-9]+) rendered=([5-9]|[1-9][0-9]+)\n")))
	    << run.out;
	const std::string shots = dir.Path() + "/save/basevlq/screenshots/";
	const CommandResult markers = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/effects/markers_screen.py") + " " +
	    ShellQuote(dir.Path() + "/save/basevlq/demos/fx.demo") + " " + ShellQuote(shots + "shot00001.tga") + " " +
	    ShellQuote(shots + "shot00002.tga") + " " + ShellQuote(shots + "shot00003.tga") + " 320 256 64 12 320 256 64 96 320 352 64 57 2>&1");
	long inside = -1, covered = -1, outside = -1, changed = -1, steady = -1, colour = -1, fountain = -1, warm = -1;
	long bolt = -1, blue = -1, stray = -1;
	ASSERT_EQ(std::sscanf(markers.out.c_str(),
	                      "markers inside=%ld covered=%ld outside=%ld changed=%ld steady=%ld colour=%ld fountain=%ld "
	                      "warm=%ld bolt=%ld blue=%ld stray=%ld",
	                      &inside, &covered, &outside, &changed, &steady, &colour, &fountain, &warm, &bolt, &blue,
	                      &stray),
	          11)
	    << markers.out << run.out;
	EXPECT_GT(inside, 5 * 100) << markers.out;
	EXPECT_GE(covered * 100, inside * 95) << markers.out;
	// The scene behind them has moving parts: the colour is judged where it holds still.
	EXPECT_GE(steady * 100, inside * 80) << markers.out;
	EXPECT_GE(colour * 100, steady * 95) << markers.out;
	EXPECT_LE(changed * 100, outside) << markers.out;
	// The sparks' texture adds more red than green and more green than blue.
	EXPECT_GE(warm, 100) << markers.out;
	// The bolt adds its blue within its capsule, and changes nothing else around it.
	EXPECT_GE(blue, 150) << markers.out;
	EXPECT_EQ(stray, 0) << markers.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
