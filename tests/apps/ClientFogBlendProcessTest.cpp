// The real velmor-client with the shared fog/blend domain on: the demo world has no fog or blend
// light, so the packet frame's world views are ready with no lights and the frame is "ready", and
// the window is the same as with the domain off: an empty record draws nothing, whichever path takes
// it (on a copy of the demo without its moving models, so that two starts show the same frame). The
// run with the domain off also has the light-grid pass off, which the demo's grid-less world must
// not notice either.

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

fogBlendRun_t FogBlendRunClient(const ScopedTempDir &dir, const std::string &base, bool shared) {
	fogBlendRun_t run;
	// The reference run also turns the light-grid pass off: without a grid in the demo it draws
	// nothing, so the windows of both runs stay the same.
	RunSceneClient(run, dir, base, "gfxInfo\nscreenshot\n",
	               std::string("+set r_rendererSharedWorldFogBlend ") + (shared ? "1" : "0 +set r_useLightGrid 0"));
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("classicFogBlendDomain requested=", 0) == 0) {
			run.summary = line;
		} else if (line.rfind("classicFogBlendDomain view[", 0) == 0) {
			run.views.push_back(line);
		}
	}
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_NE(run.out.find("Wrote screenshots/shot00001.tga\n"), std::string::npos) << run.out;
	return run;
}

TEST(ClientFogBlendProcessTest, TheDemosViewsAreReadyWithoutLightsAndTheWindowIsUnchanged) {
	ScopedTempDir dir("client-fog-blend-demo");
	const std::string base = FogBlendStillDemo(dir);
	const fogBlendRun_t on = FogBlendRunClient(dir, base, true);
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

	ScopedTempDir offDir("client-fog-blend-off");
	const fogBlendRun_t off = FogBlendRunClient(offDir, base, false);
	EXPECT_EQ(off.summary.rfind("classicFogBlendDomain requested=0 prepared=0 ", 0), 0u) << off.summary;
	EXPECT_TRUE(off.views.empty());
	const CommandResult same =
	    RunCommand("/usr/bin/python3 " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py") +
	               " --same " + ShellQuote(offDir.Path() + "/save/basevlq/screenshots/shot00001.tga") + " " +
	               ShellQuote(on.dump) + " 2>&1");
	EXPECT_EQ(same.out, "same\n");
}

} // namespace
