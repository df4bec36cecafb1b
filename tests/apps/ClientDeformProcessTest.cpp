// The real velmor-client drawing deforming models in the demo's west room, seen from its player
// start: a lit sprite becomes one camera-facing quad where the deform oracle puts it, a flare seen
// from behind draws nothing, and with deforms skipped both draw their own quads.

#include <cstdio>
#include <filesystem>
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

const std::string deformReference =
    std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/deform_scene_reference.py";

// The built demo copied with loose files over its packs: the map's world, start and lights with
// the scene's sprite (and flare), their materials and flat images; its compiled world made again.
std::string DeformSceneDemo(const ScopedTempDir &dir, bool withFlare) {
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string game = base + "/basevlq";
	const CommandResult scene =
	    RunCommand("/usr/bin/python3 " + ShellQuote(deformReference) + " scene " + ShellQuote(game) + " " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map") +
	               (withFlare ? "" : " --no-flare") + " 2>&1");
	EXPECT_EQ(scene.out, "written\n");
	const CommandResult made = RunCommand("/usr/bin/python3 " +
	                                      ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/make_demo_world.py") + " " +
	                                      ShellQuote(game + "/maps") + " " + ShellQuote(game + "/maps/demo.map"));
	EXPECT_EQ(made.status, 0) << made.out;
	return base;
}

struct deformRun_t : sceneClientRun_t {
	std::string demo; // a render demo recorded right after: its first view is the window's
};

// One start: the window dumped, then a demo of a frame or two records the view. At the full screen
// fraction, so that the window's pixels are the view's own (the first-launch preset's half would
// upscale them).
void ExpectCleanDeformRun(const deformRun_t &result, const std::string &demo) {
	EXPECT_NE(result.out.find("stopped recording demos/" + demo + ".demo"), std::string::npos)
	    << result.driver << result.out;
	// Every flat image, material and model was found, and no deform refused its surface.
	for (const std::string &line : SplitLines(result.out)) {
		EXPECT_FALSE(line.find("WARNING") != std::string::npos &&
		             (line.find("deformscene") != std::string::npos || line.find("flat") != std::string::npos))
		    << line;
	}
	EXPECT_EQ(result.out.find("Couldn't load image"), std::string::npos) << result.out;
	EXPECT_EQ(result.out.find("Deform:"), std::string::npos) << result.out;
	EXPECT_EQ(result.exitCode, 0) << result.driver << result.out;
}

deformRun_t DeformRunClient(const ScopedTempDir &dir, const std::string &base, const std::string &args) {
	deformRun_t result;
	RunSceneClient(result, dir, base, "recordDemo deformscene\nstopRecording\n", "+set r_screenFraction 100 " + args);
	result.demo = dir.Path() + "/save/basevlq/demos/deformscene.demo";
	ExpectCleanDeformRun(result, "deformscene");
	return result;
}

struct deformCheck_t {
	std::string view;
	long inside = -1, insideWrong = -1, outsideWrong = -1; // the sprite's quad
	int flareStatus = -1; // the oracle's flare deform: 2 is an empty surface
	long flarePixels = -1;
	std::string text;
};

deformCheck_t CheckWindow(const deformRun_t &run, const char *expect) {
	const CommandResult result = RunCommand("/usr/bin/python3 " + ShellQuote(deformReference) + " check " +
	                                        ShellQuote(run.dump) + " " + ShellQuote(run.demo) + " " + expect + " 2>&1");
	deformCheck_t check;
	check.text = result.out;
	const std::vector<std::string> lines = SplitLines(result.out);
	if (lines.size() == 3) {
		check.view = lines[0];
		std::sscanf(lines[1].c_str(), "sprite inside=%ld wrong=%ld outside-wrong=%ld", &check.inside, &check.insideWrong,
		            &check.outsideWrong);
		std::sscanf(lines[2].c_str(), "flare status=%d pixels=%ld", &check.flareStatus, &check.flarePixels);
	}
	return check;
}

// The start's own view: at the player start's eye, looking east along +x.
void ExpectStartView(const deformCheck_t &check) {
	EXPECT_NE(check.view.find(" 640 480 90 73.7398 origin=128,256,108 axis=1,0,"), std::string::npos) << check.text;
	EXPECT_EQ(check.flareStatus, 2) << check.text;
}

// The deformed scene: the sprite's lit pixels fill exactly the oracle's camera-facing square (to
// within a pixel of its outline), and the flare seen from behind draws nothing.
void ExpectDeformedWindow(const deformCheck_t &check) {
	EXPECT_GT(check.inside, 4000) << check.text;
	EXPECT_EQ(check.insideWrong, 0) << check.text;
	EXPECT_EQ(check.outsideWrong, 0) << check.text;
	EXPECT_EQ(check.flarePixels, 0) << check.text;
}

// Two runs' windows are the same pixel for pixel.
void ExpectSameWindow(const deformRun_t &a, const deformRun_t &b) {
	const CommandResult same = RunCommand("/usr/bin/python3 " + ShellQuote(deformReference) + " same " +
	                                      ShellQuote(a.dump) + " " + ShellQuote(b.dump) + " 2>&1");
	EXPECT_EQ(same.out, "same\n");
}

// The sprite's lit pixels fill exactly the oracle's camera-facing square (to within a pixel of its
// outline), and the flare seen from behind leaves the window as the scene without it draws it.
TEST(ClientDeformProcessTest, TheSpriteFacesTheViewerAndTheFlareBehindItsPlaneDrawsNothing) {
	ScopedTempDir dir("client-deform-scene");
	const deformRun_t run = DeformRunClient(dir, DeformSceneDemo(dir, true), "");
	const deformCheck_t check = CheckWindow(run, "deformed");
	ExpectStartView(check);
	ExpectDeformedWindow(check);

	ScopedTempDir without("client-deform-scene-noflare");
	const deformRun_t bare = DeformRunClient(without, DeformSceneDemo(without, false), "");
	ExpectSameWindow(run, bare);
}

// With deforms skipped the sprite is its model's own thin, turned quad, and the half of the flare's
// folded quad that faces the start shows, lit: what the deformed run must not show.
TEST(ClientDeformProcessTest, WithDeformsSkippedTheSourceQuadsDrawInstead) {
	ScopedTempDir dir("client-deform-skip");
	const deformRun_t run = DeformRunClient(dir, DeformSceneDemo(dir, true), "+set r_skipDeforms 1");
	const deformCheck_t check = CheckWindow(run, "source");
	ExpectStartView(check);
	EXPECT_GT(check.inside, 500) << check.text;
	EXPECT_EQ(check.insideWrong, 0) << check.text;
	EXPECT_EQ(check.outsideWrong, 0) << check.text;
	EXPECT_GT(check.flarePixels, 1000) << check.text;
}

// With the shared deform records on, the window is the one the classic path draws (nothing takes the
// records yet), and "gfxInfo" counts the records the frame's scene packets carried: the sprite's
// completed deform, the flare's empty one, none for the room's own surfaces, nothing invalid.
TEST(ClientDeformProcessTest, TheSharedDeformRecordsLeaveTheWindowAndGfxInfoCountsThem) {
	ScopedTempDir dir("client-deform-records");
	// The gate turned off in the same start's console for the classic window.
	const std::vector<sceneClientRun_t> drawn =
	    RunSceneClientPhases(dir, DeformSceneDemo(dir, true), "+set r_screenFraction 100 +set r_rendererSharedDeform 1",
	                         {"", "set r_rendererSharedDeform 0"},
	                         {"recordDemo deformscene\nstopRecording\ngfxInfo\n", "recordDemo classic\nstopRecording\n"});
	deformRun_t run, classic;
	static_cast<sceneClientRun_t &>(run) = drawn[0];
	static_cast<sceneClientRun_t &>(classic) = drawn[1];
	run.demo = dir.Path() + "/save/basevlq/demos/deformscene.demo";
	classic.demo = dir.Path() + "/save/basevlq/demos/classic.demo";
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	const deformCheck_t check = CheckWindow(run, "deformed");
	ExpectStartView(check);
	ExpectDeformedWindow(check);
	// Pixel for pixel the window of a run with the gate off.
	ExpectCleanDeformRun(classic, "classic");
	ExpectSameWindow(run, classic);

	const size_t at = run.out.find("Renderer shared material deform: ");
	ASSERT_NE(at, std::string::npos) << run.out;
	int requested = -1, records = -1, none = -1, notApplicable = -1, completed = -1, empty = -1, skipped = -1,
	    failed = -1, unsupported = -1, invalid = -1;
	unsigned long long token = 0, hash = 0;
	ASSERT_EQ(std::sscanf(run.out.c_str() + at,
	                      "Renderer shared material deform: requested=%d frameToken=%llu records=%d none=%d "
	                      "notApplicable=%d completed=%d empty=%d skipped=%d failed=%d unsupported=%d invalid=%d "
	                      "hash=%llx",
	                      &requested, &token, &records, &none, &notApplicable, &completed, &empty, &skipped, &failed,
	                      &unsupported, &invalid, &hash),
	          12)
	    << run.out.substr(at, 300);
	const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
	EXPECT_EQ(requested, 1) << line;
	EXPECT_GT(token, 1u) << line;
	EXPECT_GE(completed, 1) << line;
	EXPECT_GE(empty, 1) << line;
	EXPECT_GT(none, 0) << line;
	EXPECT_EQ(skipped + unsupported + invalid, 0) << line;
	EXPECT_EQ(records, none + notApplicable + completed + empty + skipped + failed + unsupported + invalid) << line;
	EXPECT_NE(hash, 0u) << line;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
