// The real velmor-client with the shared fog/blend domain on: the demo world has no fog or blend
// light, so the packet frame's world views are ready with no lights and the frame is "ready", and
// the window is the same as with the domain off: an empty record draws nothing, whichever path takes
// it (on a copy of the demo without its moving models, so that both windows show the same frame). The
// run with the domain off also has the light-grid pass off, which the demo's grid-less world must
// not notice either. On a copy with a fog light and a blend light the shared drawer's window is the
// classic fog pass's.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// The demo copied with its map cut before the moving models, and the compiled world made again.
std::string FogBlendStillDemo(const ScopedTempDir &dir) {
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string game = base + "/basevlq";
	std::filesystem::create_directories(game + "/maps");
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	std::string map = text.str();
	const size_t models = map.find("// entity 5\n");
	EXPECT_NE(models, std::string::npos);
	map.resize(models);
	std::ofstream(game + "/maps/demo.map", std::ios::binary) << map;
	const CommandResult made = RunCommand("/usr/bin/python3 " +
	                                      ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/make_demo_world.py") + " " +
	                                      ShellQuote(game + "/maps") + " " + ShellQuote(game + "/maps/demo.map"));
	EXPECT_EQ(made.status, 0) << made.out;
	return base;
}

struct fogBlendRun_t : sceneClientRun_t {
	std::string summary;            // "classicFogBlendDomain requested=..."
	std::vector<std::string> views; // "classicFogBlendDomain view[i] ..."
};

// One start draws every scene given (RunSceneClientPhases): the first with args, each later one once
// its settings' console line has run. shots: the screenshots each scene's commands take, numbered on
// from the scenes before.
std::vector<fogBlendRun_t> FogBlendRunPhases(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                                             const std::vector<std::string> &settings,
                                             const std::vector<std::string> &commands, const std::vector<int> &shots) {
	const std::vector<sceneClientRun_t> drawn = RunSceneClientPhases(dir, base, args, settings, commands);
	std::vector<fogBlendRun_t> runs(drawn.size());
	int shot = 0;
	for (size_t i = 0; i < drawn.size(); i++) {
		fogBlendRun_t &run = runs[i];
		static_cast<sceneClientRun_t &>(run) = drawn[i];
		SceneReportLines(run.out, "classicFogBlendDomain requested=", "classicFogBlendDomain view[", run.summary, run.views);
		EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
		for (int n = 0; n < shots[i]; n++) {
			char name[64];
			std::snprintf(name, sizeof(name), "Wrote screenshots/shot%05d.tga\n", ++shot);
			EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
		}
	}
	return runs;
}

TEST(ClientFogBlendProcessTest, TheDemosViewsAreReadyWithoutLightsAndTheWindowIsUnchanged) {
	ScopedTempDir dir("client-fog-blend-demo");
	const std::string base = FogBlendStillDemo(dir);
	// The reference window is the same start's with the domain turned off in its console; it also
	// turns the light-grid pass off: without a grid in the demo it draws nothing, so the windows stay
	// the same.
	const std::vector<fogBlendRun_t> runs = FogBlendRunPhases(
	    dir, base, "+set r_rendererSharedWorldFogBlend 1", {"", "set r_rendererSharedWorldFogBlend 0; set r_useLightGrid 0"},
	    {"gfxInfo\nscreenshot\n", "gfxInfo\nscreenshot\n"}, {1, 1});
	const fogBlendRun_t &on = runs[0], &off = runs[1];
	EXPECT_EQ(on.summary.rfind("classicFogBlendDomain requested=1 prepared=1 frameValid=1 overflow=0 status=ready ", 0),
	          0u)
	    << on.summary << "\n" << on.out;
	EXPECT_NE(on.summary.find(" fallback=0 lights=0 fog=0 blend=0 "), std::string::npos) << on.summary;
	EXPECT_NE(on.summary.find(" primitives=0 "), std::string::npos) << on.summary;
	ASSERT_FALSE(on.views.empty()) << on.out;
	for (const std::string &view : on.views) {
		EXPECT_NE(view.find(" ready=1 failure=none detail=0 "), std::string::npos) << view;
		EXPECT_NE(view.find(" lights=0/0+0 surfaces=0 "), std::string::npos) << view;
	}

	EXPECT_EQ(off.summary.rfind("classicFogBlendDomain requested=0 prepared=0 ", 0), 0u) << off.summary;
	EXPECT_TRUE(off.views.empty());
	const CommandResult same =
	    RunCommand("/usr/bin/python3 " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py") +
	               " --same " + ShellQuote(dir.Path() + "/save/basevlq/screenshots/shot00002.tga") + " " +
	               ShellQuote(on.dump) + " 2>&1");
	EXPECT_EQ(same.out, "same\n");
}

std::string FogBlendField(const std::string &line, const std::string &name) {
	const size_t at = line.find(" " + name + "=");
	if (at == std::string::npos) {
		return "";
	}
	const size_t from = at + name.size() + 2;
	return line.substr(from, line.find(' ', from) - from);
}

// The copy with a fog light and a blend light in the middle room (fixtures/draw/shared_copy.py),
// at full resolution over a forced ambient level so that the fog blends over lit pixels: the shared
// drawer's window equals the classic fog pass's pixel for pixel, and it claims the view with its
// fog receivers, fog cap and blend receivers. The classic scene then takes the frame without the
// blend light and the frame without either, so that the comparison is known to see both lights.
TEST(ClientFogBlendProcessTest, TheFogAndBlendLightsDrawnByTheSharedDrawerEqualTheClassicFogPass) {
	ScopedTempDir dir("client-fog-blend-lights");
	const std::string base = dir.Path() + "/demo";
	const CommandResult copy =
	    RunCommand("/usr/bin/python3 -B " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/shared_copy.py") + " " +
	               ShellQuote(demoPath) + " " + ShellQuote(base) + " 2>&1");
	ASSERT_EQ(copy.out, "written " + base + "\n");
	const std::string args = "+set r_screenFraction 100 +set r_forceAmbient 0.3 +set r_rendererSharedWorldFogBlend ";

	// The classic scene is the same client's, the drawer turned off in its console.
	const std::vector<fogBlendRun_t> runs = FogBlendRunPhases(
	    dir, base, args + "1", {"", "set r_rendererSharedWorldFogBlend 0"},
	    {"gfxInfo\nscreenshot\n", "screenshot\nset r_skipBlendLights 1\nscreenshot\nset r_skipFogLights 1\nscreenshot\n"},
	    {1, 3});
	const fogBlendRun_t &shared = runs[0], &classic = runs[1];
	EXPECT_EQ(shared.summary.rfind("classicFogBlendDomain requested=1 prepared=1 frameValid=1 overflow=0 status=ready ",
	                               0),
	          0u)
	    << shared.summary << "\n" << shared.out;
	EXPECT_NE(shared.summary.find(" fallback=0 lights=2 fog=1 blend=1 "), std::string::npos) << shared.summary;
	ASSERT_EQ(shared.views.size(), 1u) << shared.out;
	const std::string &view = shared.views[0];
	EXPECT_NE(view.find(" ready=1 failure=none detail=0 "), std::string::npos) << view;
	EXPECT_NE(view.find(" lights=2/1+1 "), std::string::npos) << view;
	const std::string fogReceivers = FogBlendField(view, "fogReceivers");
	const std::string blendDraws = FogBlendField(view, "blendDraws");
	EXPECT_GE(std::atoi(fogReceivers.c_str()), 1) << view;
	EXPECT_EQ(FogBlendField(view, "fogCaps"), "1") << view;
	EXPECT_GE(std::atoi(blendDraws.c_str()), 1) << view;
	// Owned by GL, and the coverage sums are the view's own counts.
	EXPECT_EQ(FogBlendField(view, "GL"), "1/none/0") << view;
	EXPECT_NE(shared.out.find("classicFogBlendDomain backend=GL ownedViews=1 fallbackViews=0 ownedFogReceivers=" +
	                          fogReceivers + " ownedFogCaps=1 ownedBlend=" + blendDraws + " "),
	          std::string::npos)
	    << shared.out;

	const std::string shots = dir.Path() + "/save/basevlq/screenshots/";
	const std::vector<std::string> lines = PythonLines(R"(
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np
from PIL import Image
from room_reference import read_xwd
shared = read_xwd(sys.argv[2]).astype(int)
classic = read_xwd(sys.argv[3]).astype(int)
shot = lambda n: np.asarray(Image.open(sys.argv[4] + "shot%05d.tga" % n).convert("RGB")).astype(int)
both, fog, neither = shot(2), shot(3), shot(4)
changed = lambda a, b: int((abs(a - b).max(axis=-1) > 8).sum())
print("worst=%d screenshot=%d blended=%d fogged=%d" % (abs(shared - classic).max(), abs(both - classic).max(),
      changed(both, fog), changed(fog, neither)))
)",
	                                                   {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic",
	                                                    shared.dump, classic.dump, shots});
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(SceneField(lines[0], "worst"), 0) << lines[0];
	EXPECT_EQ(SceneField(lines[0], "screenshot"), 0) << lines[0];
	// The blend light is seen on the middle room's floor through the first doorway (about 4,000
	// pixels), the fog over the dividing wall and the room beyond it (about 100,000).
	EXPECT_GT(SceneField(lines[0], "blended"), 1000) << lines[0];
	EXPECT_GT(SceneField(lines[0], "fogged"), 1000) << lines[0];
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
