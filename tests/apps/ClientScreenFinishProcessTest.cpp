// The real velmor-client finishing its window at the swap: the window layer has no gamma ramps, so
// r_gamma and r_brightness act through the built-in colour-mapping program over the whole window,
// which equals finishes_ref.py's mapping of the same frame taken without them; settings within
// rounding of 1 build and draw nothing. The CRT look runs before the mapping, on the plain frame,
// unless its amount is 0.001 or less or post-processing is skipped. Without GLSL a gamma warns once.
// With cel shading the demo's crates get a black line of the outline width around them and none
// over their faces.

#include <filesystem>
#include <iterator>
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

// What a running client printed from the line holding marker up to the next line holding next (to
// the end when next is empty or not printed).
std::string OutputBetween(const std::string &out, const std::string &marker, const std::string &next) {
	const size_t from = out.find(marker);
	if (from == std::string::npos) {
		return "";
	}
	const size_t to = next.empty() ? std::string::npos : out.find(next, from + marker.size());
	return out.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The finishes are read every frame, so one client draws every case: each sets its cvars in the
// console, then the window is dumped once two more frames are presented.
TEST(ClientScreenFinishProcessTest, TheCRTAndTheColourMappingsFinishTheWindowAsTheReferenceInThatOrder) {
	// The CRT runs before the colour mappings, on the window the scene left: its rule applies to the
	// plain frame and the mapping to its result. Curvature bends the picture, which the reference
	// does not draw.
	const std::string crt = "set r_crt 1; set r_crtScanlineStrength 0.55; set r_crtMaskStrength 0.35; "
	                        "set r_crtCurvature 0; set r_crtChromatic 0; ";
	struct finishCase_t {
		const char *name;
		std::string commands;
		const char *brightness, *gamma; // what the reference maps with
		const char *crtParms;           // the CRT rule the reference applies first ("" none)
		bool maps, crts;                // the colour mapping's and the CRT's programs are used
	};
	// The cases that build nothing come before the first that builds each program, so that a
	// program built when it is not needed shows in their stretch of the output; the skipped CRT
	// comes before any CRT is built, so that it shows it builds none either.
	const finishCase_t cases[] = {
	    {"near-one", "set r_brightness 1.00005; set r_gamma 1.00005", "1", "1", "", false, false},
	    {"crt-below-threshold", crt + "set r_crtAmount 0.0005", "1", "1", "", false, false},
	    {"crt-skipped", crt + "set r_crtAmount 1; set r_gamma 2; set r_skipPostProcess 1", "1", "2", "", true, false},
	    {"gamma", "set r_brightness 1; set r_gamma 2", "1", "2", "", true, false},
	    {"brightness", "set r_brightness 1.5; set r_gamma 1", "1.5", "1", "", true, false},
	    {"crt-faint", crt + "set r_crtAmount 0.002", "1", "1", "0.002 0.55 0.35", false, true},
	    {"crt-then-gamma", crt + "set r_crtAmount 1; set r_gamma 2", "1", "2", "1 0.55 0.35", true, true},
	};
	// Every case starts from the plain window's settings, all of a case's settings on one console
	// line: the commands of one line run before the next frame, so no frame is drawn with a part of
	// them.
	const std::string reset = "set r_crt 0; set r_crtAmount 1; set r_gamma 1; set r_brightness 1; "
	                          "set r_skipPostProcess 0; set r_forceSpecialEffects 0; ";
	const std::string marker = "finish-case ";
	ScopedTempDir dir("client-finish");
	std::string commands;
	for (const finishCase_t &c : cases) {
		commands += "echo " + marker + c.name + "\n" + reset + c.commands + "\n!settle\n!xwd " + dir.Path() + "/" +
		            c.name + ".xwd\n";
	}
	// The game's light glow forced on, last.
	commands += "echo " + marker + "glow\n" + reset + "set r_forceSpecialEffects 2\n!settle\n!xwd " + dir.Path() +
	            "/glow.xwd\n";
	const sceneClientRun_t run = FinishRunClient(dir, "+set r_gamma 1 +set r_brightness 1", commands);
	const std::string plain = OutputBetween(run.out, "", marker);
	EXPECT_EQ(SceneCount(plain, mappingLoaded), 0u) << run.out;
	// The programs are built only when a frame is to be finished, once for each context's life (a
	// launch preset that changes the device's values restarts it before the first case): a context
	// that lives through every case builds each once.
	EXPECT_GE(SceneCount(plain, "----- R_InitOpenGL -----"), 1u) << run.out;
	EXPECT_EQ(SceneCount(OutputBetween(run.out, marker, ""), "----- R_InitOpenGL -----"), 0u) << run.out;
	EXPECT_EQ(SceneCount(run.out, mappingLoaded), 1u) << run.out;
	EXPECT_EQ(SceneCount(run.out, crtLoaded), 1u) << run.out;

	const auto reference = [&](const std::string &b, const std::string &g, const std::string &dump,
	                           const std::string &crtParms) {
		const CommandResult result = RunCommand("/usr/bin/python3 -B " + ShellQuote(finishesReference) +
		                                        " map-window " + b + " " + g + " " + ShellQuote(run.dump) + " " +
		                                        ShellQuote(dump) + " " + crtParms + " 2>&1");
		EXPECT_EQ(result.status, 0) << result.out;
		return result.out;
	};
	bool mapsBefore = false, crtsBefore = false;
	for (size_t i = 0; i < std::size(cases); i++) {
		const finishCase_t &c = cases[i];
		SCOPED_TRACE(c.name);
		// No case's name begins another's.
		const std::string out =
		    OutputBetween(run.out, marker + c.name, marker + (i + 1 < std::size(cases) ? cases[i + 1].name : "glow"));
		ASSERT_FALSE(out.empty()) << run.out;
		// Built by the first case that finishes with it, never again while the context lives.
		EXPECT_EQ(SceneCount(out, mappingLoaded), c.maps && !mapsBefore ? 1u : 0u) << out;
		EXPECT_EQ(SceneCount(out, crtLoaded), c.crts && !crtsBefore ? 1u : 0u) << out;
		mapsBefore = mapsBefore || c.maps;
		crtsBefore = crtsBefore || c.crts;
		const std::string dump = dir.Path() + "/" + c.name + ".xwd";
		const std::string mapped = reference(c.brightness, c.gamma, dump, c.crtParms);
		EXPECT_EQ(SceneField(mapped, "compared"), 640 * 480) << mapped;
		EXPECT_GE(SceneField(mapped, "worst"), 0) << mapped;
		EXPECT_LE(SceneField(mapped, "worst"), c.maps || c.crts ? 1 : 0) << mapped;
		if (c.maps) {
			// The finish changes the picture: a window left as it was would not be within 1.
			const std::string unchanged = reference("1", "1", dump, "");
			EXPECT_GT(SceneField(unchanged, "worst"), 8) << unchanged;
		}
		if (c.maps && c.crts) {
			// A gamma run before the CRT would darken the scanlines twice.
			EXPECT_GT(SceneField(mapped, "reversed"), 8) << mapped;
		}
	}

	// The game's light glow: its sprite shape is found in the demo's pack, so the glow adds light to
	// the plain frame (the demo's lamps are close, their sprites fill the window) and takes none
	// away.
	EXPECT_EQ(run.out.find("gfx/lights/round"), std::string::npos) << run.out;
	const CommandResult added = RunCommand("/usr/bin/python3 -B " + ShellQuote(finishesReference) + " brighter " +
	                                       ShellQuote(run.dump) + " " + ShellQuote(dir.Path() + "/glow.xwd") + " 2>&1");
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
// with outlines off. "0 0 0 0" draws the same window as outlines off. The outline's settings are read
// every frame: one start over the crates draws the three windows, each dumped once two more frames
// are presented after its settings.
TEST(ClientScreenFinishProcessTest, CelOutlinesRingTheCratesOutsideTheirEdgesAndATransparentColourDisablesThem) {
	const std::string cel = "+set r_screenFraction 100 +set r_gamma 1 +set r_brightness 1 +set r_shadows 0 "
	                        "+set r_celShading 1 +set r_celShadingWorld 0 +set r_celOutlineWidth 3 ";
	ScopedTempDir bareDir("client-finish-outline-bare");
	sceneClientRun_t bare;
	RunSceneClient(bare, bareDir, CrateDemo(bareDir, false), "", cel + "+set r_celOutline 0");
	ASSERT_EQ(bare.exitCode, 0) << bare.driver << bare.out;
	ScopedTempDir dir("client-finish-outline");
	const std::string clear = dir.Path() + "/clear.xwd", outlined = dir.Path() + "/outlined.xwd";
	sceneClientRun_t crates;
	RunSceneClient(crates, dir, CrateDemo(dir, true),
	               "set r_celOutline 1\nset r_celOutlineColor \"0 0 0 0\"\n!settle\n!xwd " +
	                   clear + "\nset r_celOutlineColor \"0 0 0 255\"\n!settle\n!xwd " + outlined + "\n",
	               cel + "+set r_celOutline 0");
	ASSERT_EQ(crates.exitCode, 0) << crates.driver << crates.out;
	const auto compare = [&](const std::string &with) {
		const CommandResult result = RunCommand("/usr/bin/python3 -B " + ShellQuote(finishesReference) +
		                                        " outline-window " + ShellQuote(bare.dump) + " " + ShellQuote(crates.dump) +
		                                        " " + ShellQuote(with) + " 2>&1");
		EXPECT_EQ(result.status, 0) << result.out;
		return result.out;
	};
	const std::string lined = compare(outlined);
	// Both crates stand in the view; the line runs along their edges: a few hundred pixels at least.
	EXPECT_GT(SceneField(lined, "models"), 2000) << lined;
	EXPECT_GT(SceneField(lined, "outline"), 300) << lined;
	EXPECT_EQ(SceneField(lined, "inside"), 0) << lined;
	EXPECT_EQ(SceneField(lined, "dark"), SceneField(lined, "outline")) << lined;
	EXPECT_GE(SceneField(lined, "far"), 2) << lined;
	EXPECT_LE(SceneField(lined, "far"), 4) << lined;
	const std::string transparent = compare(clear);
	EXPECT_EQ(SceneField(transparent, "outline"), 0) << transparent;
}

// The world outline over the bare room (its walls, floor and the light's box): the window with the
// outline differs from the one with its opacity at 0 only by darkened pixels, along the room's
// edges and corners, not over its open floor and walls. The opacity is read every frame: one start
// draws both.
TEST(ClientScreenFinishProcessTest, TheWorldOutlineDarkensTheRoomsEdgesOnly) {
	const std::string world = "+set r_screenFraction 100 +set r_gamma 1 +set r_brightness 1 +set r_shadows 0 "
	                          "+set r_celShading 0 +set r_celShadingWorld 1 +set r_celOutlineColor \"0 0 0 255\" ";
	ScopedTempDir dir("client-finish-world");
	const std::string edged = dir.Path() + "/1.xwd";
	sceneClientRun_t run;
	RunSceneClient(run, dir, CrateDemo(dir, false), "set r_celShadingWorldAlpha 1\n!settle\n!xwd " + edged + "\n",
	               world + "+set r_celShadingWorldAlpha 0");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const CommandResult result = RunCommand("/usr/bin/python3 -B " + ShellQuote(finishesReference) + " edge-window " +
	                                        ShellQuote(run.dump) + " " + ShellQuote(edged) + " 2>&1");
	ASSERT_EQ(result.status, 0) << result.out;
	EXPECT_GT(SceneField(result.out, "changed"), 300) << result.out;
	EXPECT_EQ(SceneField(result.out, "darker"), SceneField(result.out, "changed")) << result.out;
	EXPECT_EQ(SceneField(result.out, "lighter"), 0) << result.out;
	// Lines, not surfaces: a small share of the 640 x 480 window.
	EXPECT_LT(SceneField(result.out, "changed"), 640 * 480 / 10) << result.out;
}

}  // namespace VELMOR_FILE_SCOPE
