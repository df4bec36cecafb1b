// The real velmor-client drawing what the lights do not: on the real demo the arch's additive glow
// against the same frame without ambient stages; on the flat-light copy of the demo an additive
// stage over one wall and an alpha-blended decal, a light bright enough that the light-scale
// quads restore it, and lights whose material is a blend light, each against the ambient
// reference's ray cast of the recorded view.

#include <cstdio>
#include <filesystem>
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

const std::string stagesReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/ambient_reference.py";

struct stagesRun_t : sceneClientRun_t {
	std::string demo; // the recorded demo: its first view is the reference's camera
};

// One start per case: the window dumped once the first views are built, then a demo recorded
// over a frame for the camera; a later scene of the same start is set in its console
// (RunSceneClientPhases) and records its own.
std::vector<stagesRun_t> StagesRunPhases(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                                         const std::vector<std::string> &settings) {
	std::vector<std::string> commands;
	for (size_t i = 0; i < settings.size(); i++) {
		commands.push_back("recordDemo ambient" + (i == 0 ? std::string() : std::to_string(i)) + "\nstopRecording\n");
	}
	const std::vector<sceneClientRun_t> drawn =
	    RunSceneClientPhases(dir, base, "+set r_screenFraction 100 " + args, settings, commands);
	std::vector<stagesRun_t> runs(drawn.size());
	for (size_t i = 0; i < drawn.size(); i++) {
		static_cast<sceneClientRun_t &>(runs[i]) = drawn[i];
		const std::string demo = "demos/ambient" + (i == 0 ? std::string() : std::to_string(i)) + ".demo";
		runs[i].demo = dir.Path() + "/save/basevlq/" + demo;
		EXPECT_NE(runs[i].out.find("stopped recording " + demo), std::string::npos) << runs[i].driver << runs[i].out;
		EXPECT_EQ(runs[i].exitCode, 0) << runs[i].driver << runs[i].out;
	}
	return runs;
}

stagesRun_t StagesRunClient(const ScopedTempDir &dir, const std::string &base, const std::string &args) {
	return StagesRunPhases(dir, base, args, {""})[0];
}

// The flat copy's map, materials and images rewritten after the copy is made; the world compiled
// again when the map changed.
void StagesRewrite(const std::string &base, const std::string &file, const std::string &text) {
	FlatRoomWrite(base + "/basevlq/" + file, text);
}

void StagesRecompile(const std::string &base) {
	const std::string game = base + "/basevlq";
	const CommandResult made = RunCommand("/usr/bin/python3 " +
	                                      ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/make_demo_world.py") + " " +
	                                      ShellQuote(game + "/maps") + " " + ShellQuote(game + "/maps/demo.map"));
	EXPECT_EQ(made.status, 0) << made.out;
}

// Flat RGBA images of one colour: "name=r,g,b,a" each, written under textures/flat.
void StagesImages(const std::string &base, const std::vector<std::string> &images) {
	std::vector<std::string> args{base + "/basevlq/textures/flat"};
	args.insert(args.end(), images.begin(), images.end());
	const std::vector<std::string> written = PythonLines(R"(
import sys
from PIL import Image
for spec in sys.argv[2:]:
    name, rgba = spec.split("=")
    Image.new("RGBA", (16, 16), tuple(int(v) for v in rgba.split(","))).save(sys.argv[1] + "/" + name + ".tga")
print("written")
)",
	                                                     args);
	EXPECT_EQ(written, std::vector<std::string>{"written"});
}

// The room comparison, and the count within the reference's --tolerance when one was given.
struct stagesComparison_t : roomComparison_t {
	long withinTolerance = -1;
};

stagesComparison_t StagesCompare(const std::string &base, const stagesRun_t &run, const std::string &options) {
	const CommandResult result = RunCommand("/usr/bin/python3 " + ShellQuote(stagesReference) + options +
	                                        " --compare " + ShellQuote(run.dump) + " " +
	                                        ShellQuote(base + "/basevlq/maps/demo.map") + " " + ShellQuote(run.demo) +
	                                        " 2>&1");
	stagesComparison_t comparison;
	static_cast<roomComparison_t &>(comparison) = ParseRoomComparison(result.out);
	for (const std::string &line : SplitLines(result.out)) {
		int tolerance = 0;
		long within = -1;
		if (std::sscanf(line.c_str(), "within %d=%ld", &tolerance, &within) == 2) {
			comparison.withinTolerance = within;
		}
	}
	return comparison;
}

// The real demo from the default start, its moving models left out so that two starts show the
// same frame: the arch's additive glow is all the ambient stages add to the frame, so against the
// frame with them skipped the window is never darker, changes by no more than a rounding outside
// the arch's screen window and is brighter on most of the arch's visible pixels (those whose ray
// meets the arch itself before any brush).
TEST(ClientAmbientStagesProcessTest, TheArchsGlowBrightensTheArchAndNothingElse) {
	ScopedTempDir dir("client-ambient-glow");
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	std::filesystem::create_directories(base + "/basevlq/maps");
	std::string map = FlatRoomRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	const size_t models = map.find("// entity 5\n");
	ASSERT_NE(models, std::string::npos);
	map.resize(models);
	StagesRewrite(base, "maps/demo.map", map);
	StagesRecompile(base);
	// The stages skipped in the same start's console.
	const std::vector<stagesRun_t> runs = StagesRunPhases(dir, base, "", {"", "set r_skipAmbient 1"});
	const stagesRun_t &glowing = runs[0], &skipped = runs[1];
	const CommandResult result = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(stagesReference) + " --glow " + ShellQuote(glowing.dump) + " " +
	    ShellQuote(skipped.dump) + " " + ShellQuote(base + "/basevlq/maps/demo.map") +
	    " " + ShellQuote(glowing.demo) + " 2>&1");
	long darker = -1, patch = -1, brighter = -1;
	int outside = -1;
	for (const std::string &line : SplitLines(result.out)) {
		std::sscanf(line.c_str(), "glow darker=%ld outside=%d patch=%ld brighter=%ld", &darker, &outside, &patch,
		            &brighter);
	}
	EXPECT_EQ(darker, 0) << result.out;
	EXPECT_GE(outside, 0) << result.out;
	EXPECT_LE(outside, 1) << result.out;
	// The arch must be in the compiled world and face the view for the glow to be seen at all.
	EXPECT_GT(patch, 0) << "no pixel sees the arch: " << result.out;
	EXPECT_GT(brighter * 2, patch) << result.out;
}

// The dividing wall's segment south of the first doorway carries an additive stage of colour
// (0.2, 0.1, 0.05) over its lit diffuse; the floor an alpha-blended decal (a red image of alpha
// 128) over its own.
TEST(ClientAmbientStagesProcessTest, AnAdditiveStageAndABlendedDecalMatchTheReference) {
	ScopedTempDir dir("client-ambient-stages");
	const std::string base = FlatRoomDemo(dir, false);
	std::string map = FlatRoomRead(base + "/basevlq/maps/demo.map");
	const size_t from = map.find(perforatedWallBrush);
	const size_t to = map.find("// primitive ", from + 1);
	ASSERT_NE(from, std::string::npos);
	ASSERT_NE(to, std::string::npos);
	const std::string wall = "\"textures/demo/wall\"";
	const std::string staged = "\"textures/demo/stagedwall\"";
	size_t end = to;
	for (size_t at = map.find(wall, from); at != std::string::npos && at < end; at = map.find(wall, at)) {
		map.replace(at, wall.size(), staged);
		end += staged.size() - wall.size();
	}
	StagesRewrite(base, "maps/demo.map", map);
	StagesRecompile(base);
	StagesImages(base, {"white=255,255,255,255", "decal=200,40,40,128"});
	const std::string materials = FlatRoomRead(base + "/basevlq/materials/demo.mtr");
	const std::string floor = "textures/demo/floor\n{\n\tdiffusemap textures/flat/floor\n\tbumpmap _flat\n";
	const size_t floorAt = materials.find(floor);
	ASSERT_NE(floorAt, std::string::npos);
	std::string rewritten = materials;
	rewritten.insert(floorAt + floor.size(), "\t{\n\t\tblend blend\n\t\tmap textures/flat/decal\n\t}\n");
	rewritten += "\ntextures/demo/stagedwall\n{\n\tdiffusemap textures/flat/wall\n\tbumpmap _flat\n"
	             "\t{\n\t\tblend add\n\t\tmap textures/flat/white\n\t\tcolor 0.2, 0.1, 0.05, 1\n\t}\n}\n";
	StagesRewrite(base, "materials/demo.mtr", rewritten);

	const stagesRun_t run = StagesRunClient(dir, base, "+set r_shadows 1");
	EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
	const std::string flat = base + "/basevlq/textures/flat/";
	const stagesComparison_t comparison =
	    StagesCompare(base, run,
	                   " --diffuse textures/demo/stagedwall=120,100,90 --stage " +
	                       ShellQuote("textures/demo/stagedwall=add,0.2,0.1,0.05,1," + flat + "white.tga") +
	                       " --stage " + ShellQuote("textures/demo/floor=blend,1,1,1,1," + flat + "decal.tga"));
	ExpectRoomMatches(comparison, 200000);
	// Both stages are in view: the wall's lit colour and the decal's change the window, so an
	// unstaged reference is far off.
	const stagesComparison_t unstaged = StagesCompare(base, run, " --diffuse textures/demo/stagedwall=120,100,90");
	EXPECT_GT(unstaged.worst, 20) << unstaged.text;
}

// Every light so bright (1498.5 x the light scale 2 against the render system's largest light
// value of 999) that the view's overbright is 3: the interactions are drawn at a third and the
// light-scale quads triple them. On surfaces dimmed by their diffuse stage's colour nothing saturates, and the window is the
// reference's full-brightness lighting within 3 (a third's rounding, tripled).
TEST(ClientAmbientStagesProcessTest, AnOverbrightOfThreeIsRestoredByTheLightScale) {
	ScopedTempDir dir("client-ambient-overbright");
	const std::string base = FlatRoomDemo(dir, true);
	std::string map = FlatRoomRead(base + "/basevlq/maps/demo.map");
	for (const char *colour : {"\"_color\" \"1 0.9 0.8\"\n", "\"_color\" \"0.8 0.9 1\"\n"}) {
		const size_t at = map.find(colour);
		ASSERT_NE(at, std::string::npos) << colour;
		map.erase(at, std::string(colour).size());
	}
	const std::string radius = "\"light_radius\" \"384 384 256\"\n";
	int lights = 0;
	for (size_t at = map.find(radius); at != std::string::npos; at = map.find(radius, at + 1)) {
		map.insert(at + radius.size(), "\"_color\" \"1498.5 1498.5 1498.5\"\n");
		lights++;
	}
	EXPECT_EQ(lights, 3);
	StagesRewrite(base, "maps/demo.map", map);
	StagesRecompile(base);
	// Dim surfaces: a diffuse stage colour of 0.0002 makes the wall's 120 give
	// 120 / 255 x 0.0002 x 2997 = 0.28 of full where a light meets it square on.
	std::string materials = FlatRoomRead(base + "/basevlq/materials/demo.mtr");
	for (const char *name : {"floor", "wall", "ceiling"}) {
		const std::string line = std::string("\tdiffusemap textures/flat/") + name + "\n";
		for (size_t at = materials.find(line); at != std::string::npos; at = materials.find(line, at + 1)) {
			materials.replace(at, line.size(),
			                  std::string("\t{\n\t\tblend diffusemap\n\t\tmap textures/flat/") + name +
			                      "\n\t\tcolor 0.0002, 0.0002, 0.0002, 1\n\t}\n");
		}
	}
	StagesRewrite(base, "materials/demo.mtr", materials);

	const stagesRun_t run = StagesRunClient(dir, base, "+set r_shadows 1");
	const std::string dim = " --diffuse textures/demo/floor=0.02,0.022,0.024 --diffuse textures/demo/wall=0.024,0.02,0.018"
	                        " --diffuse textures/demo/ceiling=0.018,0.024,0.02";
	const stagesComparison_t full = StagesCompare(base, run, dim + " --tolerance 3");
	EXPECT_GE(full.unmasked, 290000) << full.text;
	EXPECT_GE(full.withinTolerance * 100, full.unmasked * 99) << full.text;
	EXPECT_LE(full.worst, 8) << full.text;
	// The light really is that bright: the same window is far from a third of it.
	const stagesComparison_t third = StagesCompare(base, run, dim + " --light-scale 0.6667");
	EXPECT_GT(third.worst, 20) << third.text;
}

// A forced ambient level of 0.5 over the west end lit by light 1: every pixel becomes
// dst + 0.5 x (1 - dst) after the interactions, against the reference and against the window
// without it.
TEST(ClientAmbientStagesProcessTest, AForcedAmbientLevelLiftsEveryPixelTowardsWhite) {
	ScopedTempDir dir("client-ambient-forced");
	const std::string base = FlatRoomDemo(dir, true);
	// The window without it is the same start's, the level set to 0 in its console.
	const std::vector<stagesRun_t> runs =
	    StagesRunPhases(dir, base, "+set r_shadows 1 +set r_forceAmbient 0.5", {"", "set r_forceAmbient 0"});
	const stagesRun_t &run = runs[0], &plain = runs[1];
	const stagesComparison_t comparison = StagesCompare(base, run, " --force-ambient 0.5");
	ExpectRoomMatches(comparison, 290000);
	const stagesComparison_t unforced = StagesCompare(base, run, "");
	EXPECT_GT(unforced.worst, 40) << unforced.text;
	// Against the same client's window without it, the quad's own blend: within 1 on every pixel.
	const CommandResult forced = RunCommand("/usr/bin/python3 " + ShellQuote(stagesReference) + " --forced 0.5 " +
	                                        ShellQuote(run.dump) + " " + ShellQuote(plain.dump) + " 2>&1");
	int worst = -1;
	std::sscanf(forced.out.c_str(), "forced worst=%d", &worst);
	EXPECT_GE(worst, 0) << forced.out;
	EXPECT_LE(worst, 1) << forced.out;
}

// The lights' material a blend light: each of the map's three lights adds its stage's colour
// (0.25, 0.125, 0.5) times a white projection image (zero outside it) and a white falloff to the
// surfaces in its box, and lights nothing.
TEST(ClientAmbientStagesProcessTest, BlendLightsAddTheirProjectedColourInsideTheirBoxes) {
	ScopedTempDir dir("client-ambient-blend-light");
	const std::string base = FlatRoomDemo(dir, false);
	StagesImages(base, {"blendlight=255,255,255,255"});
	const std::string blendLight = "\n{\n\tblendLight\n\tlightFalloffImage lights/flat\n\t{\n\t\tblend add\n"
	                               "\t\tmap textures/flat/blendlight\n\t\tzeroClamp\n\t\tcolor 0.25, 0.125, 0.5, 1\n"
	                               "\t}\n}\n";
	StagesRewrite(base, "materials/lights.mtr",
	               std::string("lights/defaultPointLight") + blendLight + "\nlights/defaultProjectedLight" +
	                   blendLight);
	const stagesRun_t run = StagesRunClient(dir, base, "+set r_shadows 1");
	EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
	const stagesComparison_t comparison = StagesCompare(base, run, " --blend-map-lights add,0.25,0.125,0.5,1");
	ExpectRoomMatches(comparison, 200000);
	EXPECT_EQ(comparison.within, comparison.unmasked) << comparison.text;
}

// One fog light (the first light, its box grown to hold the whole world; the others removed) of
// colour (0.5, 0.5, 0.5) and fog distance 500 over an unlit room: each surface becomes the fog's
// colour at the alpha of the "_fog" image at its distance and "_fogEnter" at its height under the
// box's top. The two images are the intrinsic images' transcription that the intrinsic-image
// display test checks against their glGetTexImage read-back.
TEST(ClientAmbientStagesProcessTest, AFogLightFogsTheRoomByDistance) {
	ScopedTempDir dir("client-ambient-fog-light");
	const std::string base = FlatRoomDemo(dir, false);
	std::string map = FlatRoomRead(base + "/basevlq/maps/demo.map");
	const size_t others = map.find("// entity 3\n");
	ASSERT_NE(others, std::string::npos);
	map.resize(others);
	const std::string radius = "\"light_radius\" \"384 384 256\"";
	const size_t at = map.find(radius);
	ASSERT_NE(at, std::string::npos);
	map.replace(at, radius.size(), "\"light_radius\" \"2000 2000 2000\"");
	StagesRewrite(base, "maps/demo.map", map);
	StagesRecompile(base);
	const std::string fogLight = "\n{\n\tfogLight\n\tnoShadows\n\tlightFalloffImage lights/flat\n\t{\n"
	                             "\t\tmap _white\n\t\tcolor 0.5, 0.5, 0.5, 500\n\t}\n}\n";
	StagesRewrite(base, "materials/lights.mtr",
	              std::string("lights/defaultPointLight") + fogLight + "\nlights/defaultProjectedLight" + fogLight);
	const std::string fogImage = dir.Path() + "/fog.png";
	const std::string enterImage = dir.Path() + "/fogEnter.png";
	const std::vector<std::string> written = PythonLines(R"(
import sys
sys.path.insert(0, sys.argv[1])
import intrinsic_oracle
from PIL import Image
Image.fromarray(intrinsic_oracle.fog(), "RGBA").save(sys.argv[2])
Image.fromarray(intrinsic_oracle.fog_enter(), "RGBA").save(sys.argv[3])
print("written")
)",
	                                                     {std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images",
	                                                      fogImage, enterImage});
	ASSERT_EQ(written, std::vector<std::string>{"written"});

	const stagesRun_t run = StagesRunClient(dir, base, "+set r_shadows 1");
	const stagesComparison_t comparison =
	    StagesCompare(base, run,
	                  " --fog-light 256:256:224,2000:2000:2000,0.5,0.5,0.5,500 --fog-images " + ShellQuote(fogImage) +
	                      " " + ShellQuote(enterImage));
	ExpectRoomMatches(comparison, 200000);
	EXPECT_EQ(comparison.within, comparison.unmasked) << comparison.text;
	// Unfogged, the room is black: the fog is what the window shows.
	const stagesComparison_t unfogged =
	    StagesCompare(base, run, " --blend-map-lights add,0,0,0,0");
	EXPECT_GT(unfogged.worst, 40) << unfogged.text;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
