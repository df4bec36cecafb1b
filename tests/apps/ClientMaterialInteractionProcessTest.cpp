// The real velmor-client lighting the flat copy of the demo with GLSL: through the material
// interaction program with neutral enhancement the window is the ARB programs' own; with cel bands
// the lit surfaces take the bands of the ray cast's lighting; and a floor with a GLSL lighting
// stage of its own gets that stage's lighting added over its ARB interactions, a stage whose program
// is missing left out.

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

const std::string materialFixtures = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic";

struct materialRun_t : sceneClientRun_t {
	std::string demo; // the recorded demo, whose first view the references draw
};

materialRun_t MaterialRunClient(const ScopedTempDir &dir, const std::string &base, const std::string &args) {
	materialRun_t result;
	// The first-launch preset draws the scene at half size; the ray-cast comparisons want it whole.
	RunSceneClient(result, dir, base, "recordDemo material\nstopRecording\n", "+set r_screenFraction 100 " + args);
	result.demo = dir.Path() + "/save/basevlq/demos/material.demo";
	EXPECT_NE(result.out.find("stopped recording demos/material.demo"), std::string::npos) << result.driver << result.out;
	EXPECT_EQ(result.out.find("Couldn't load image"), std::string::npos) << result.out;
	EXPECT_EQ(result.exitCode, 0) << result.driver << result.out;
	return result;
}

const char neutralEnhancement[] = " +set r_enhancedMaterials 1 +set r_enhancedMaterialNormalScale 1"
                                  " +set r_enhancedMaterialSpecularBoost 1 +set r_enhancedMaterialFresnel 0";

// From the default start with stencil shadows: the enhanced material program at its neutral values
// draws every interaction, and every pixel within 2 of what the same client draws with the ARB
// programs.
TEST(ClientMaterialInteractionProcessTest, NeutralEnhancedMaterialsDrawTheARBFrame) {
	ScopedTempDir arbDir("client-material-arb");
	const materialRun_t arb = MaterialRunClient(arbDir, FlatRoomDemo(arbDir, false), "+set r_shadows 1");
	EXPECT_EQ(arb.out.find("Loaded GLSL program 'glprogs/material_interaction'"), std::string::npos) << arb.out;
	ScopedTempDir glslDir("client-material-glsl");
	const materialRun_t glsl =
	    MaterialRunClient(glslDir, FlatRoomDemo(glslDir, false), std::string("+set r_shadows 1") + neutralEnhancement);
	EXPECT_NE(glsl.out.find("Loaded GLSL program 'glprogs/material_interaction'"), std::string::npos) << glsl.out;
	// Every interaction of the GLSL run was the material program's: the ARB2 path never started.
	const char handoff[] = "renderer startup phase: first ARB2 interaction handoff";
	EXPECT_NE(arb.out.find(handoff), std::string::npos) << arb.out;
	EXPECT_EQ(glsl.out.find(handoff), std::string::npos) << glsl.out;
	const dumpDifference_t d = CompareDumps(arb.dump, glsl.dump);
	EXPECT_GE(d.lit, 200000) << d.text;
	EXPECT_GE(d.worst, 0) << d.text;
	EXPECT_LE(d.worst, 2) << d.text;
}

// Turned west, light 1 alone lights every pixel: with cel bands on the world (its outlines off,
// hard steps) each surface takes the band cel_quantize.py gives its ray-cast N.L.
TEST(ClientMaterialInteractionProcessTest, CelBandsFollowTheRayCastsLighting) {
	ScopedTempDir dir("client-material-cel");
	const std::string base = FlatRoomDemo(dir, true);
	const materialRun_t run = MaterialRunClient(dir, base,
	                                            "+set r_celShading 1 +set r_celShadingWorld 1 +set r_celShadingWorldAlpha 0"
	                                            " +set r_celShadingSteps 4 +set r_celShadingSoftness 0");
	EXPECT_NE(run.out.find("Loaded GLSL program 'glprogs/material_interaction'"), std::string::npos) << run.out;
	const CommandResult result = RunCommand("/usr/bin/python3 " + ShellQuote(materialFixtures + "/cel_room.py") +
	                                        " 4 0 " + ShellQuote(run.dump) + " " +
	                                        ShellQuote(base + "/basevlq/maps/demo.map") + " " + ShellQuote(run.demo) +
	                                        " 2>&1");
	long unmasked = -1, within2 = -1;
	int worst = -1, levels = -1;
	std::sscanf(result.out.c_str(), "cel unmasked=%ld within2=%ld worst=%d levels=%d", &unmasked, &within2, &worst,
	            &levels);
	EXPECT_GE(unmasked, 250000) << result.out;
	EXPECT_EQ(within2, unmasked) << result.out;
	EXPECT_LE(worst, 2) << result.out;
	EXPECT_GE(levels, 4) << "the view shows several bands: " << result.out;
}

// The lighting stage's program: the light's projection and falloff × N.L × the interaction's
// diffuse colour (light colour × light scale × the stage's colour).
const char lightingVertex[] = R"(#version 120
uniform vec4 uLightOrigin;
varying vec3 vToLight;
varying vec3 vNormal;
varying vec4 vPosition;
void main() {
	gl_Position = ftransform();
	vToLight = uLightOrigin.xyz - gl_Vertex.xyz;
	vNormal = gl_Normal;
	vPosition = gl_Vertex;
}
)";
const char lightingFragment[] = R"(#version 120
uniform vec4 uColour;
uniform vec4 uProjectionS;
uniform vec4 uProjectionT;
uniform vec4 uProjectionQ;
uniform vec4 uFalloffS;
uniform sampler2D uLightImage;
uniform sampler2D uFalloffImage;
varying vec3 vToLight;
varying vec3 vNormal;
varying vec4 vPosition;
void main() {
	vec3 st = vec3(dot(vPosition, uProjectionS), dot(vPosition, uProjectionT), dot(vPosition, uProjectionQ));
	vec4 light = texture2DProj(uLightImage, st) * texture2D(uFalloffImage, vec2(dot(vPosition, uFalloffS), 0.5));
	float ndotl = max(dot(normalize(vNormal), normalize(vToLight)), 0.0);
	gl_FragColor = uColour * ndotl * light;
}
)";
const char lightingStage[] = "\t{\n\t\tglslProgram test_ndotl\n\t\tshaderParm uLightOrigin localLightOrigin\n"
                             "\t\tshaderParm uColour diffuseColor\n\t\tshaderParm uProjectionS lightProjectionS\n"
                             "\t\tshaderParm uProjectionT lightProjectionT\n\t\tshaderParm uProjectionQ lightProjectionQ\n"
                             "\t\tshaderParm uFalloffS lightFalloffS\n\t\tshaderTexture uLightImage zeroclamp lightImage\n"
                             "\t\tshaderTexture uFalloffImage clamp lightFalloffImage\n\t\tcustomLighting\n\t\trgb 0.2\n\t}\n";
const char missingStage[] = "\t{\n\t\tglslProgram test_missing\n\t\tcustomLighting\n\t\trgb 1\n\t}\n";

// From the default start with stencil shadows, the floor's own GLSL lighting stage adds 0.2 of its
// light's colour: the window is the ray cast with the floor's colour raised by 51 on each channel;
// the stage naming a missing program is skipped with its warning. The light images are sampled
// clamped as the light's own stages sample them (a shader texture repeats unless it says otherwise).
TEST(ClientMaterialInteractionProcessTest, AGLSLLightingStageAddsItsLightingOverTheARBInteractions) {
	ScopedTempDir dir("client-material-custom");
	const std::string base = FlatRoomDemo(dir, false);
	const std::string game = base + "/basevlq";
	std::filesystem::create_directories(game + "/glprogs");
	FlatRoomWrite(game + "/glprogs/test_ndotl.vs", lightingVertex);
	FlatRoomWrite(game + "/glprogs/test_ndotl.fs", lightingFragment);
	std::string materials = FlatRoomRead(game + "/materials/demo.mtr");
	const std::string floor = "textures/demo/floor\n{\n";
	const size_t at = materials.find(floor);
	ASSERT_NE(at, std::string::npos);
	materials.insert(at + floor.size(), std::string(lightingStage) + missingStage);
	FlatRoomWrite(game + "/materials/demo.mtr", materials);

	const materialRun_t run = MaterialRunClient(dir, base, "+set r_shadows 1");
	EXPECT_NE(run.out.find("Loaded GLSL program 'test_ndotl'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Couldn't find GLSL sources for program 'test_missing'"), std::string::npos) << run.out;
	const CommandResult result = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(materialFixtures + "/room_reference.py") +
	    " --diffuse textures/demo/floor=151,161,171 --compare " + ShellQuote(run.dump) + " " +
	    ShellQuote(game + "/maps/demo.map") + " " + ShellQuote(run.demo) + " 2>&1");
	ExpectRoomMatches(ParseRoomComparison(result.out), 200000);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
