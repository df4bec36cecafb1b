// The real velmor-client drawing the demo fountain's glow: on the flat lit room, with the fountain
// where the map stands it, its light particle's light adds to the floor what a ray cast of the
// recorded view with that light added predicts, and goes once effects are turned off.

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

// The text from the start of the block holding what to the start of the next (or the end).
std::string Block(const std::string &text, const std::string &what, const std::string &start,
                  const std::string &next) {
	const size_t at = text.find(what);
	EXPECT_NE(at, std::string::npos) << what;
	if (at == std::string::npos) {
		return "";
	}
	const size_t from = text.rfind(start, at);
	const size_t to = text.find(next, at);
	EXPECT_NE(from, std::string::npos) << what;
	return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The flat lit room with the map's fountain back in it, and the glow's own light material (its
// round projection and falloff) beside the flat ones of the map's lights.
std::string FountainRoomDemo(const ScopedTempDir &dir) {
	const std::string base = FlatRoomDemo(dir, false);
	const std::string source = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0";
	const std::string maps = base + "/basevlq/maps";
	FlatRoomWrite(maps + "/demo.map", FlatRoomRead(maps + "/demo.map") +
	                                      Block(FlatRoomRead(source + "/maps/demo.map"), "\"name\" \"fountain\"",
	                                            "// entity ", "// entity "));
	MakeDemoWorld(maps);
	FlatRoomWrite(base + "/basevlq/materials/lights.mtr",
	              std::string("lights/defaultPointLight") + flatLight + "\nlights/defaultProjectedLight" + flatLight +
	                  "\n" + Block(FlatRoomRead(source + "/materials/lights.mtr"), "lights/demo/round\n", "lights/",
	                               "\n}\n") +
	                  "\n}\n");
	return base;
}

// From the default start, the fountain a little below the middle of the view: its glow lights the
// floor around it, brighter than the room's lights alone on thousands of pixels within the sphere
// of its radius and nowhere beyond what its box and round image reach. The screenshot's light is
// the one the "vuz_debug" line of its frame gives (origin, radius and the flicker's tint then).
// The fountain's particles draw in front of what it lights within a cube of 24 units around it
// (its sparks reach 6 out and 5 up, the puffs they end in 2.4 out and 7.2 up more with a size of
// 6; the jet, drops, mist and ribbon stay closer): that cube's pixels are left out.
TEST(ClientEffectLightProcessTest, TheFountainsGlowLightsTheFloorAsTheRayCastPredictsAndGoesWithEffects) {
	ScopedTempDir dir("client-effect-light");
	const std::string base = FountainRoomDemo(dir);
	sceneClientRun_t run;
	RunSceneClient(run, dir, base,
	               "wait 120\nrecordDemo fx\nstopRecording\nscreenshot\nvuz_enabled 0\nwait 5\n"
	               "!await Freeing effect effects/demo_fountain\nscreenshot\n",
	               "+set r_screenFraction 100 +set r_shadows 1 +set vuz_debug 1");
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
	const std::vector<std::string> lines = SplitLines(run.out);
	std::string light;
	size_t shot = 0;
	for (; shot < lines.size() && lines[shot] != "Wrote screenshots/shot00001.tga"; shot++) {
		if (lines[shot].rfind("VUZ light ", 0) == 0) {
			light = lines[shot];
		}
	}
	ASSERT_LT(shot, lines.size()) << run.out;
	ASSERT_EQ(light.rfind("VUZ light updated ", 0), 0u) << light << run.out;
	EXPECT_NE(light.find(" effects/demo_fountain: "), std::string::npos) << light;
	// Turned off, the fountain lets its light go at once: no frame updates it again. The game frees
	// it on its own tics, which a loaded machine may hold back for some frames: the second screenshot
	// waits for the freeing, and must come after it to show the room without it.
	bool freed = false, freedBeforeShot = false;
	for (size_t i = shot; i < lines.size(); i++) {
		freed |= lines[i] == "Freeing effect effects/demo_fountain";
		freedBeforeShot |= freed && lines[i] == "Wrote screenshots/shot00002.tga";
		EXPECT_FALSE(freed && lines[i].rfind("VUZ light ", 0) == 0) << lines[i];
	}
	EXPECT_TRUE(freed) << run.out;
	EXPECT_TRUE(freedBeforeShot) << run.out;

	const std::string shots = dir.Path() + "/save/basevlq/screenshots/";
	const CommandResult check = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/effects/light_screen.py") + " " +
	    ShellQuote(base + "/basevlq/maps/demo.map") + " " + ShellQuote(dir.Path() + "/save/basevlq/demos/fx.demo") +
	    " " + ShellQuote(shots + "shot00001.tga") + " " + ShellQuote(shots + "shot00002.tga") + " " +
	    ShellQuote(base + "/basevlq/pak0.pk4") + " lights/round.tga lights/squarelight1a.png " + ShellQuote(light) +
	    " 320 256 64 24 2>&1");
	long sphere = -1, brighter = -1, darker = -1, beyond = -1, lit = -1, unsaturated = -1, within8 = -1, within2 = -1;
	ASSERT_EQ(std::sscanf(check.out.c_str(),
	                      "light sphere=%ld brighter=%ld darker=%ld beyond=%ld lit=%ld unsaturated=%ld within8=%ld "
	                      "within2=%ld",
	                      &sphere, &brighter, &darker, &beyond, &lit, &unsaturated, &within8, &within2),
	          8)
	    << check.out;
	EXPECT_GE(brighter, 2000) << check.out;
	EXPECT_EQ(darker, 0) << check.out;
	EXPECT_EQ(beyond, 0) << check.out;
	// Where the room's lights already saturate the floor the light adds nothing to see: thousands
	// of the lit pixels are below white, so the tint is judged.
	EXPECT_GE(unsaturated, 2000) << check.out;
	EXPECT_GE(within8 * 100, lit * 95) << check.out;
	// The blend's rounding and the images' filtering stay within 2 nearly everywhere; a tint a tenth
	// off is not.
	EXPECT_GE(within2 * 100, lit * 95) << check.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
