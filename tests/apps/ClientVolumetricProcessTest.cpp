// The real velmor-client drawing the demo's flat rooms with volumetric lighting: the status command
// reports the switches and what each view light did; under stencil shadows every light is skipped and
// the window darkens by the haze's transmittance at each pixel's distance (the room reference's ray
// cast); stencil-shadowed lights scattering unshadowed and shadow-mapped lights brighten the air, and
// the shadow maps keep the middle room's haze behind the dividing wall.

#include <regex>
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

const std::string volumetricReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/volumetric_ref.py";

sceneClientRun_t VolumetricRunClient(const ScopedTempDir &dir, const std::string &args) {
	sceneClientRun_t run;
	RunSceneClient(run, dir, FlatRoomDemo(dir, false), "rendererVolumetricStatus\n",
	               "+set r_screenFraction 100 +set r_shadows 1 " + args);
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	return run;
}

// A number after "name=" in text, or -1.
double VolumetricField(const std::string &text, const std::string &name) {
	const std::smatch none;
	std::smatch found;
	if (!std::regex_search(text, found, std::regex("(^|[ :])" + name + "=(-?[0-9.]+)"))) {
		return -1.0;
	}
	return std::stod(found[2].str());
}

std::string VolumetricLine(const std::string &out, const std::string &start) {
	const size_t at = out.rfind(start);
	return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

} // namespace

TEST(ClientVolumetricProcessTest, TheHazeDarkensByItsTransmittanceAndTheLightsScatterIntoIt) {
	// The plain room and the haze from one start, the haze turned on in its console: that window is
	// the one a start with it draws. The lit runs start anew, with a thinner haze, so that no pixel
	// saturates and the beams can be compared: a haze thinned and lit in a running client is not
	// drawn as a start with those settings draws it.
	ScopedTempDir hazeDir("client-volumetric-haze"), beamDir("client-volumetric-beam"),
	    mappedDir("client-volumetric-mapped");
	const std::vector<sceneClientRun_t> unlit =
	    RunSceneClientPhases(hazeDir, FlatRoomDemo(hazeDir, false), "+set r_screenFraction 100 +set r_shadows 1",
	                         {"", "set r_rendererFroxelVolumetrics 1"},
	                         {"rendererVolumetricStatus\n", "rendererVolumetricStatus\n"});
	EXPECT_EQ(unlit[0].exitCode, 0) << unlit[0].driver << unlit[0].out;
	const sceneClientRun_t &plain = unlit[0], &haze = unlit[1];
	const sceneClientRun_t beam =
	    VolumetricRunClient(beamDir, "+set r_rendererFroxelVolumetrics 1 +set r_volumetricStencilLights 1 +set r_volumetricIntensity 1");
	const sceneClientRun_t mapped =
	    VolumetricRunClient(mappedDir, "+set r_rendererFroxelVolumetrics 1 +set r_useShadowMap 1 +set r_volumetricIntensity 1");

	// Off by default: only the settings line.
	EXPECT_NE(plain.out.find("Volumetric lighting: requested=0 leaf=0 master=1 "), std::string::npos) << plain.out;
	EXPECT_EQ(plain.out.find("Volumetric lighting OpenGL:"), std::string::npos) << plain.out;

	EXPECT_NE(haze.out.find("Volumetric lighting: requested=1 leaf=1 master=1 density=0.000120 intensity=12.00 "),
	          std::string::npos)
	    << haze.out;
	// Under stencil shadows every interaction light of the view is skipped.
	const std::string hazeLine = VolumetricLine(haze.out, "Volumetric lighting OpenGL: ");
	EXPECT_NE(hazeLine.find("effective=1 "), std::string::npos) << haze.out;
	EXPECT_NE(hazeLine.find(" target=320x240 "), std::string::npos) << hazeLine;
	EXPECT_GT(VolumetricField(hazeLine, "lights"), 0) << hazeLine;
	EXPECT_EQ(VolumetricField(hazeLine, "skippedStencil"), VolumetricField(hazeLine, "lights")) << hazeLine;
	EXPECT_EQ(VolumetricField(hazeLine, "passes"), 0) << hazeLine;
	const std::string beamLine = VolumetricLine(beam.out, "Volumetric lighting OpenGL: ");
	EXPECT_GT(VolumetricField(beamLine, "stencilUnshadowed"), 0) << beamLine;
	EXPECT_GT(VolumetricField(beamLine, "passes"), 0) << beamLine;
	const std::string mappedLine = VolumetricLine(mapped.out, "Volumetric lighting OpenGL: ");
	EXPECT_GT(VolumetricField(mappedLine, "shadowMapped"), 0) << mappedLine;
	EXPECT_EQ(VolumetricField(mappedLine, "skippedFailed"), 0) << mappedLine;

	// Darker by the transmittance alone: never below the haze over the whole integration distance.
	const CommandResult darker = RunCommand("/usr/bin/python3 -B " + ShellQuote(volumetricReference) +
	                                        " compare-haze " + ShellQuote(haze.dump) + " " + ShellQuote(plain.dump) +
	                                        " 0.00012 2048");
	ASSERT_EQ(darker.status, 0) << darker.out;
	std::cout << "haze: " << darker.out;
	EXPECT_GT(VolumetricField(darker.out, "lit"), 640 * 480 / 20) << darker.out;
	EXPECT_LT(VolumetricField(darker.out, "median"), 0.995) << darker.out;
	EXPECT_GE(VolumetricField(darker.out, "low"), VolumetricField(darker.out, "floor") - 0.02) << darker.out;
	EXPECT_LE(VolumetricField(darker.out, "high"), 1.0) << darker.out;
	EXPECT_EQ(VolumetricField(darker.out, "brighter"), 0) << darker.out;

	// And by the transmittance at each pixel's distance, as the reference's ray cast of the default
	// view through the map's boxes finds it.
	const CommandResult transmittance = RunCommand(
	    "/usr/bin/python3 -B " + ShellQuote(volumetricReference) + " compare-transmittance " + ShellQuote(haze.dump) +
	    " " + ShellQuote(plain.dump) + " " + ShellQuote(hazeDir.Path() + "/demo/basevlq/maps/demo.map") +
	    " 'view 1120 1 0 0 640 480 90 73.7398 origin=128,256,108 axis=1,0,0,0,1,0,0,0,1' 0.00012 2048");
	ASSERT_EQ(transmittance.status, 0) << transmittance.out;
	std::cout << "transmittance: " << transmittance.out;
	EXPECT_GT(VolumetricField(transmittance.out, "compared"), 640 * 480 / 4) << transmittance.out;
	EXPECT_EQ(VolumetricField(transmittance.out, "within"), VolumetricField(transmittance.out, "compared"))
	    << transmittance.out;

	// The stencil-shadowed lights scattering unshadowed, and the mapped ones through their maps,
	// brighten the air in front of the walls.
	for (const sceneClientRun_t *run : {&beam, &mapped}) {
		const CommandResult brighter = RunCommand("/usr/bin/python3 -B " + ShellQuote(volumetricReference) +
		                                          " compare-haze " + ShellQuote(run->dump) + " " +
		                                          ShellQuote(haze.dump) + " 0.00012 2048");
		ASSERT_EQ(brighter.status, 0) << brighter.out;
		std::cout << (run == &beam ? "beam: " : "mapped: ") << brighter.out;
		EXPECT_GT(VolumetricField(brighter.out, "brighter"), 640 * 480 / 100) << brighter.out;
	}
	// The dividing wall's west face (x = 504): the middle room's light fills the air in front of it
	// when it scatters unshadowed, and the shadow map keeps its haze behind the wall.
	const CommandResult wall = RunCommand(
	    "/usr/bin/python3 -B " + ShellQuote(volumetricReference) + " compare-wall " + ShellQuote(mapped.dump) + " " +
	    ShellQuote(beam.dump) + " " + ShellQuote(hazeDir.Path() + "/demo/basevlq/maps/demo.map") +
	    " 'view 1120 1 0 0 640 480 90 73.7398 origin=128,256,108 axis=1,0,0,0,1,0,0,0,1' 504");
	ASSERT_EQ(wall.status, 0) << wall.out;
	std::cout << "wall: " << wall.out;
	EXPECT_GT(VolumetricField(wall.out, "wall"), 640 * 480 / 10) << wall.out;
	EXPECT_GT(VolumetricField(wall.out, "cut"), 0.9 * VolumetricField(wall.out, "wall")) << wall.out;
	EXPECT_EQ(VolumetricField(wall.out, "brighter"), 0) << wall.out;
}

}  // namespace VELMOR_FILE_SCOPE
