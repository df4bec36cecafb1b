// The real velmor-client finishing its window at the swap: the window layer has no gamma ramps, so
// r_gamma and r_brightness act through the built-in colour-mapping program over the whole window,
// which equals finishes_ref.py's mapping of the same frame taken without them; settings within
// rounding of 1 build and draw nothing. The CRT look runs before the mapping, on the plain frame,
// unless its amount is 0.001 or less or post-processing is skipped. Without GLSL a gamma warns once.
// With cel shading the demo's crates get a black line of the outline width around them and none
// over their faces.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string finishesReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/finishes_ref.py";
const char mappingLoaded[] = "Loaded built-in GLSL program 'builtin/final_color_mapping'";
const char crtLoaded[] = "Loaded GLSL program 'crt";

// The rooms without their models: nothing moves, so every run draws the same frame.
sceneClientRun_t FinishRunClient(const ScopedTempDir &dir, const std::string &args, const std::string &commands = "") {
	sceneClientRun_t run;
	RunSceneClient(run, dir, FlatRoomDemo(dir, false), commands, "+set r_screenFraction 100 " + args);
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	return run;
}

TEST(ClientScreenFinishProcessTest, TheCRTAndTheColourMappingsFinishTheWindowAsTheReferenceInThatOrder) {
	ScopedTempDir plainDir("client-finish-plain");
	const sceneClientRun_t plain = FinishRunClient(plainDir, "+set r_gamma 1 +set r_brightness 1");
	EXPECT_EQ(SceneCount(plain.out, mappingLoaded), 0u) << plain.out;

	// The CRT runs before the colour mappings, on the window the scene left: its rule applies to the
	// plain frame and the mapping to its result. Curvature bends the picture, which the reference
	// does not draw.
	const std::string crt = "+set r_crt 1 +set r_crtScanlineStrength 0.55 +set r_crtMaskStrength 0.35 "
	                        "+set r_crtCurvature 0 +set r_crtChromatic 0 ";
	struct finishCase_t {
		const char *name;
		std::string args;
		const char *brightness, *gamma; // what the reference maps with
		const char *crtParms;           // the CRT rule the reference applies first ("" none)
		bool maps, crts;                // the colour mapping's and the CRT's programs are built
	};
	const finishCase_t cases[] = {
	    {"near-one", "+set r_brightness 1.00005 +set r_gamma 1.00005", "1", "1", "", false, false},
	    {"gamma", "+set r_brightness 1 +set r_gamma 2", "1", "2", "", true, false},
	    {"brightness", "+set r_brightness 1.5 +set r_gamma 1", "1.5", "1", "", true, false},
	    {"crt-below-threshold", crt + "+set r_crtAmount 0.0005", "1", "1", "", false, false},
	    {"crt-faint", crt + "+set r_crtAmount 0.002", "1", "1", "0.002 0.55 0.35", false, true},
	    {"crt-then-gamma", crt + "+set r_crtAmount 1 +set r_gamma 2", "1", "2", "1 0.55 0.35", true, true},
	    {"crt-skipped", crt + "+set r_crtAmount 1 +set r_gamma 2 +set r_skipPostProcess 1", "1", "2", "", true, false},
	};
	const auto reference = [&](const std::string &b, const std::string &g, const std::string &dump,
	                           const std::string &crtParms) {
		const CommandResult result = RunCommand("/usr/bin/python3 -B " + ShellQuote(finishesReference) +
		                                        " map-window " + b + " " + g + " " + ShellQuote(plain.dump) + " " +
		                                        ShellQuote(dump) + " " + crtParms + " 2>&1");
		EXPECT_EQ(result.status, 0) << result.out;
		return result.out;
	};
	for (const finishCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		ScopedTempDir dir(std::string("client-finish-") + c.name);
		const sceneClientRun_t run = FinishRunClient(dir, c.args);
		// The programs are built only when a frame is to be finished, once for each context's life
		// (a launch preset that changes the device's values restarts it into a second context).
		const size_t contexts = SceneCount(run.out, "----- R_InitOpenGL -----");
		EXPECT_GE(contexts, 1u) << run.out;
		EXPECT_EQ(SceneCount(run.out, mappingLoaded), c.maps ? contexts : 0u) << run.out;
		EXPECT_EQ(SceneCount(run.out, crtLoaded) > 0, c.crts) << run.out;
		const std::string mapped = reference(c.brightness, c.gamma, run.dump, c.crtParms);
		EXPECT_EQ(SceneField(mapped, "compared"), 640 * 480) << mapped;
		EXPECT_GE(SceneField(mapped, "worst"), 0) << mapped;
		EXPECT_LE(SceneField(mapped, "worst"), c.maps || c.crts ? 1 : 0) << mapped;
		if (c.maps) {
			// The finish changes the picture: a window left as it was would not be within 1.
			const std::string unchanged = reference("1", "1", run.dump, "");
			EXPECT_GT(SceneField(unchanged, "worst"), 8) << unchanged;
		}
		if (c.maps && c.crts) {
			// A gamma run before the CRT would darken the scanlines twice.
			EXPECT_GT(SceneField(mapped, "reversed"), 8) << mapped;
		}
	}

	// The game's light glow forced on: its sprite shape is found in the demo's pack, so the glow
	// adds light to the plain frame (the demo's lamps are close, their sprites fill the window) and
	// takes none away.
	ScopedTempDir glowDir("client-finish-glow");
	const sceneClientRun_t glow =
	    FinishRunClient(glowDir, "+set r_gamma 1 +set r_brightness 1 +set r_forceSpecialEffects 2");
	EXPECT_EQ(glow.out.find("gfx/lights/round"), std::string::npos) << glow.out;
	const CommandResult added = RunCommand("/usr/bin/python3 -B " + ShellQuote(finishesReference) + " brighter " +
	                                       ShellQuote(plain.dump) + " " + ShellQuote(glow.dump) + " 2>&1");
	ASSERT_EQ(added.status, 0) << added.out;
	EXPECT_GT(SceneField(added.out, "brighter"), 640 * 480 / 2) << added.out;
	EXPECT_EQ(SceneField(added.out, "darker"), 0) << added.out;
}

// A context without GLSL (Mesa's version kept, its fragment shaders hidden): the window layer has
// no gamma ramps either, so a gamma other than 1 cannot be applied, which the client says once for
// the process, not per frame or per context (a restart makes a second). The start-up's summary of
// warnings repeats it once more.
TEST(ClientScreenFinishProcessTest, WithoutGLSLAGammaWarnsOnceForTheProcess) {
	ScopedTempDir dir("client-finish-no-glsl");
	sceneClientRun_t run;
	RunSceneClient(run, dir, FlatRoomDemo(dir, false), "vid_restart\n", "+set r_screenFraction 100 +set r_gamma 2", 3,
	               "MESA_GL_VERSION_OVERRIDE=4.5COMPAT MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc "
	               "-GL_EXT_texture_compression_dxt1 -GL_ANGLE_texture_compression_dxt5 -GL_ARB_fragment_shader'");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_GE(SceneCount(run.out, "X..GLSL shader objects not found"), 2u) << run.out;
	std::string warned;
	bool summary = false;
	for (const std::string &line : SplitLines(run.out)) {
		summary = summary ? line.find(" warnings") == std::string::npos
		                  : line.find("--- Warnings ---") != std::string::npos;
		if (!summary) {
			warned += line + "\n";
		}
	}
	EXPECT_EQ(SceneCount(warned, "r_brightness/r_gamma require GLSL on this platform backend because native gamma "
	                             "ramps are unavailable"),
	          1u)
	    << run.out;
	EXPECT_EQ(SceneCount(run.out, mappingLoaded), 0u) << run.out;
}

// The real demo with its crates (from entity 5 to entity 7) and nothing else of the models, or
// without them: nothing moves, so the runs draw the same room.
std::string CrateDemo(const ScopedTempDir &dir, bool crates) {
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	std::filesystem::create_directories(base + "/basevlq/maps");
	std::string map = FlatRoomRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	const size_t from = map.find("// entity 5\n"), to = map.find("// entity 7\n");
	EXPECT_NE(from, std::string::npos);
	EXPECT_NE(to, std::string::npos);
	map = map.substr(0, crates ? to : from);
	FlatRoomWrite(base + "/basevlq/maps/demo.map", map);
	return base;
}

} // namespace

// The no-crates run gives the crates' pixels; the line is what the outlined run adds to the run
// with outlines off. "0 0 0 0" draws the same window as outlines off.
TEST(ClientScreenFinishProcessTest, CelOutlinesRingTheCratesOutsideTheirEdgesAndATransparentColourDisablesThem) {
	const std::string cel = "+set r_screenFraction 100 +set r_gamma 1 +set r_brightness 1 +set r_shadows 0 "
	                        "+set r_celShading 1 +set r_celShadingWorld 0 +set r_celOutlineWidth 3 ";
	struct outlineRun_t {
		const char *name;
		bool crates;
		const char *args;
	};
	const outlineRun_t runs[] = {
	    {"bare", false, "+set r_celOutline 0"},
	    {"plain", true, "+set r_celOutline 0"},
	    {"clear", true, "+set r_celOutline 1 +set r_celOutlineColor \"0 0 0 0\""},
	    {"outlined", true, "+set r_celOutline 1 +set r_celOutlineColor \"0 0 0 255\""},
	};
	ScopedTempDir keep("client-finish-outline");
	std::string dumps[4];
	for (int i = 0; i < 4; i++) {
		SCOPED_TRACE(runs[i].name);
		ScopedTempDir dir(std::string("client-finish-outline-") + runs[i].name);
		sceneClientRun_t run;
		RunSceneClient(run, dir, CrateDemo(dir, runs[i].crates), "", cel + runs[i].args);
		ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
		dumps[i] = keep.Path() + "/" + runs[i].name + ".xwd";
		std::filesystem::copy(run.dump, dumps[i]);
	}
	const auto compare = [&](const std::string &outlined) {
		const CommandResult result = RunCommand("/usr/bin/python3 -B " + ShellQuote(finishesReference) +
		                                        " outline-window " + ShellQuote(dumps[0]) + " " +
		                                        ShellQuote(dumps[1]) + " " + ShellQuote(outlined) + " 2>&1");
		EXPECT_EQ(result.status, 0) << result.out;
		return result.out;
	};
	const std::string lined = compare(dumps[3]);
	// Both crates stand in the view; the line runs along their edges: a few hundred pixels at least.
	EXPECT_GT(SceneField(lined, "models"), 2000) << lined;
	EXPECT_GT(SceneField(lined, "outline"), 300) << lined;
	EXPECT_EQ(SceneField(lined, "inside"), 0) << lined;
	EXPECT_EQ(SceneField(lined, "dark"), SceneField(lined, "outline")) << lined;
	EXPECT_GE(SceneField(lined, "far"), 2) << lined;
	EXPECT_LE(SceneField(lined, "far"), 4) << lined;
	const std::string clear = compare(dumps[2]);
	EXPECT_EQ(SceneField(clear, "outline"), 0) << clear;
}

// The world outline over the bare room (its walls, floor and the light's box): the window with the
// outline differs from the one with its opacity at 0 only by darkened pixels, along the room's
// edges and corners, not over its open floor and walls.
TEST(ClientScreenFinishProcessTest, TheWorldOutlineDarkensTheRoomsEdgesOnly) {
	const std::string world = "+set r_screenFraction 100 +set r_gamma 1 +set r_brightness 1 +set r_shadows 0 "
	                          "+set r_celShading 0 +set r_celShadingWorld 1 +set r_celOutlineColor \"0 0 0 255\" ";
	ScopedTempDir keep("client-finish-world");
	std::string dumps[2];
	const char *const alphas[2] = {"0", "1"};
	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(alphas[i]);
		ScopedTempDir dir(std::string("client-finish-world-") + alphas[i]);
		sceneClientRun_t run;
		RunSceneClient(run, dir, CrateDemo(dir, false), "", world + "+set r_celShadingWorldAlpha " + alphas[i]);
		ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
		dumps[i] = keep.Path() + "/" + alphas[i] + ".xwd";
		std::filesystem::copy(run.dump, dumps[i]);
	}
	const CommandResult result = RunCommand("/usr/bin/python3 -B " + ShellQuote(finishesReference) + " edge-window " +
	                                        ShellQuote(dumps[0]) + " " + ShellQuote(dumps[1]) + " 2>&1");
	ASSERT_EQ(result.status, 0) << result.out;
	EXPECT_GT(SceneField(result.out, "changed"), 300) << result.out;
	EXPECT_EQ(SceneField(result.out, "darker"), SceneField(result.out, "changed")) << result.out;
	EXPECT_EQ(SceneField(result.out, "lighter"), 0) << result.out;
	// Lines, not surfaces: a small share of the 640 x 480 window.
	EXPECT_LT(SceneField(result.out, "changed"), 640 * 480 / 10) << result.out;
}

}  // namespace VELMOR_FILE_SCOPE
