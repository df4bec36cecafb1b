// The real velmor-client with shadow maps drawing perforated casters: on the flat copy of the demo
// whose dividing wall south of the first doorway is a grate (an alpha-tested checkerboard) between
// the projected second light and the middle room's floor, the window equals the reference ray cast
// whose shadow rays pass the grate's clear squares, and the wall's shadow on that floor holds both
// lit and shadowed pixels; a grate whose alpha stage takes reflect coordinates cannot be drawn into
// the map, the pass says so and falls back to stencil shadows, and the floor is shadowed as the
// stencil-shadowed client shadows it.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

const std::string perfShadowReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py";

// Shadow maps on with their reports, the cubes' biases whole, the full screen fraction and no
// portals (the middle room shows through the grate's holes beside the doorway too). Fine maps and
// narrow filters: a square of the grate's shadow is then wider than what a receiver's lookup
// reaches, so its middle is compared; one projected map of the whole frustum, as the reference's.
const char perfShadowArgs[] = "+set r_shadows 1 +set r_useShadowMap 1 +set r_shadowMapReport 2 "
                              "+set r_shadowMapReportInterval 1 +set r_shadowMapPointMaxWorldBias 0 "
                              "+set r_screenFraction 100 +set r_usePortals 0 +set r_shadowMapCSM 0 "
                              "+set r_shadowMapSize 2048 +set r_shadowMapPointSize 1024 +set r_shadowMapFilterMode 0 "
                              "+set r_shadowMapFilterRadius 1 +set r_shadowMapPCSSLightRadius 0 "
                              "+set r_shadowMapPCSSMaxRadius 0 +set r_shadowMapNormalOffsetScale 0.5";
const char perfShadowQueries[] = "r_shadowMapPointSize\nr_shadowMapPointFilterRadius\nr_shadowMapFilterRadius\n"
                                 "r_shadowMapPCSSLightRadius\nr_shadowMapPCSSMaxRadius\nr_shadowMapNormalOffsetScale\n"
                                 "r_shadowMapProjectionPad\n";
// The middle room's floor south of the doorway: the grate's shadow from the projected light.
const char perfShadowFloor[] = "520,0,-16,1016,192,0";

// The flat copy with the perforated wall and the projected light, its grate's squares 32 texels
// (16 units) across: two a side of its 64-texel image, opaque on the even ones.
std::string PerfShadowDemo(const ScopedTempDir &dir) {
	const std::string base = FlatRoomDemo(dir, false, true, true);
	const std::vector<std::string> written = PythonLines(R"(
import sys
from PIL import Image
grate = Image.new("RGBA", (64, 64), (120, 100, 90, 255))
for y in range(64):
    for x in range(64):
        if (x // 32 + y // 32) % 2:
            grate.putpixel((x, y), (120, 100, 90, 0))
grate.save(sys.argv[1])
print("written")
)",
	                                                     {base + "/basevlq/" + perforatedImage});
	EXPECT_EQ(written, std::vector<std::string>{"written"});
	return base;
}

struct perfShadowRun_t : sceneClientRun_t {
	std::string demo;
};

perfShadowRun_t PerfShadowRunClient(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                                    const std::string &firstCommands = "") {
	perfShadowRun_t result;
	RunSceneClient(result, dir, base, firstCommands + "recordDemo perforated\nstopRecording\n", args);
	result.demo = dir.Path() + "/save/basevlq/demos/perforated.demo";
	return result;
}

std::string PerfShadowSetting(const std::string &out, const std::string &name) {
	const std::string key = "\"" + name + "\" is:\"";
	const size_t at = out.find(key);
	if (at == std::string::npos) {
		return "";
	}
	const size_t from = at + key.size();
	return out.substr(from, out.find('"', from) - from);
}

// The tile size of the first "SM projected-state" report line, or "".
std::string PerfShadowTileSize(const std::string &out) {
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("SM projected-state ", 0) == 0) {
			const size_t at = line.find(" tileSize=");
			if (at != std::string::npos) {
				const size_t from = at + 10;
				return line.substr(from, line.find(' ', from) - from);
			}
		}
	}
	return "";
}

// The reference's shadow-map options for the maps the run reports it drew.
std::string PerfShadowMapOptions(const std::string &out) {
	const std::string size = PerfShadowSetting(out, "r_shadowMapPointSize");
	const std::string radius = PerfShadowSetting(out, "r_shadowMapPointFilterRadius");
	const std::string tile = PerfShadowTileSize(out);
	const std::string pad = PerfShadowSetting(out, "r_shadowMapProjectionPad");
	if (size.empty() || radius.empty() || tile.empty() || pad.empty()) {
		return "";
	}
	float reach = 0.0f;
	for (const char *name : {"r_shadowMapFilterRadius", "r_shadowMapPCSSLightRadius", "r_shadowMapPCSSMaxRadius"}) {
		reach = std::max(reach, std::stof("0" + PerfShadowSetting(out, name)));
	}
	reach += std::stof("0" + PerfShadowSetting(out, "r_shadowMapNormalOffsetScale"));
	return " --shadow-map " + ShellQuote(size) + " --filter-radius " + ShellQuote(radius) + " --projected-map " +
	       ShellQuote(tile) + " --projected-filter-radius " + std::to_string(reach) + " --projection-pad " +
	       ShellQuote(pad);
}

struct perfShadowComparison_t {
	roomComparison_t room; // the window against the ray cast
	long againstUnmasked = -1;
	long againstWithin1 = -1;
	long floorLit = -1;
	long floorShadowed = -1;
	std::string text;
};

perfShadowComparison_t PerfShadowCompare(const std::string &base, const perfShadowRun_t &run,
                                         const std::string &options) {
	const std::string material = perforatedMaterial;
	const CommandResult result = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(perfShadowReference) + options + " --diffuse " +
	    ShellQuote(material + "=120,100,90") + " --perforated " +
	    ShellQuote(material + "=" + base + "/basevlq/" + perforatedImage) + " --counts --within " + perfShadowFloor +
	    " --compare " + ShellQuote(run.dump) + " " + ShellQuote(base + "/basevlq/maps/demo.map") + " " +
	    ShellQuote(run.demo) + " 2>&1");
	perfShadowComparison_t comparison;
	comparison.text = result.out;
	comparison.room = ParseRoomComparison(result.out);
	for (const std::string &line : SplitLines(result.out)) {
		std::sscanf(line.c_str(), "against unmasked=%ld within1=%ld", &comparison.againstUnmasked,
		            &comparison.againstWithin1);
		std::sscanf(line.c_str(), "light 2 kept lit=%ld shadowed=%ld", &comparison.floorLit,
		            &comparison.floorShadowed);
	}
	return comparison;
}

void PerfShadowExpectCleanExit(const perfShadowRun_t &run) {
	EXPECT_NE(run.out.find("stopped recording demos/" + std::filesystem::path(run.demo).filename().string()),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
}

} // namespace

// The grate's opaque squares shadow the floor under the projected light and its clear ones let the
// light through, as the ray cast with alpha-tested shadow rays has it.
TEST(ClientPerforatedShadowProcessTest, AGrateBetweenAProjectedLightAndTheFloorShadowsItWithItsOpaqueSquaresOnly) {
	ScopedTempDir dir("client-perforated-shadow");
	const std::string base = PerfShadowDemo(dir);
	const perfShadowRun_t run = PerfShadowRunClient(dir, base, perfShadowArgs, perfShadowQueries);
	PerfShadowExpectCleanExit(run);
	// The grate is drawn into the map, not skipped.
	EXPECT_EQ(run.out.find("SM caster-skip"), std::string::npos) << run.out;
	const std::string options = PerfShadowMapOptions(run.out);
	ASSERT_FALSE(options.empty()) << run.out;
	const perfShadowComparison_t comparison = PerfShadowCompare(base, run, options + " --perforated-shadows");
	ExpectRoomMatches(comparison.room, 150000);
	// On the floor behind the grate, both the light through its holes and its squares' shadows are
	// compared.
	EXPECT_GE(comparison.floorLit, 200) << comparison.text;
	EXPECT_GE(comparison.floorShadowed, 100) << comparison.text;
}

TEST(ClientPerforatedShadowProcessTest, AGrateWithReflectCoordinatesFallsBackToStencilShadowsAndStillShadowsTheFloor) {
	ScopedTempDir dir("client-perforated-reflect");
	const std::string base = PerfShadowDemo(dir);
	// The grate's alpha stage now takes reflect coordinates, which no caster program reproduces.
	const std::string materials = base + "/basevlq/materials/demo.mtr";
	std::string text = FlatRoomRead(materials);
	const std::string test = "\t\talphaTest 0.5\n";
	const size_t at = text.find(test);
	ASSERT_NE(at, std::string::npos);
	text.insert(at + test.size(), "\t\ttexgen reflect\n");
	FlatRoomWrite(materials, text);

	// The stencil-shadowed window is the same start's, its maps' settings put back and the maps turned
	// off in its console.
	const std::vector<sceneClientRun_t> drawn = RunSceneClientPhases(
	    dir, base, perfShadowArgs,
	    {"", "reset r_shadowMapReport; reset r_shadowMapReportInterval; reset r_shadowMapPointMaxWorldBias; "
	         "reset r_shadowMapCSM; reset r_shadowMapSize; reset r_shadowMapPointSize; reset r_shadowMapFilterMode; "
	         "reset r_shadowMapFilterRadius; reset r_shadowMapPCSSLightRadius; reset r_shadowMapPCSSMaxRadius; "
	         "reset r_shadowMapNormalOffsetScale; set r_useShadowMap 0"},
	    {std::string(perfShadowQueries) + "recordDemo perforated\nstopRecording\n", "recordDemo stencil\nstopRecording\n"});
	perfShadowRun_t mapped, stencil;
	static_cast<sceneClientRun_t &>(mapped) = drawn[0];
	static_cast<sceneClientRun_t &>(stencil) = drawn[1];
	mapped.demo = dir.Path() + "/save/basevlq/demos/perforated.demo";
	stencil.demo = dir.Path() + "/save/basevlq/demos/stencil.demo";
	PerfShadowExpectCleanExit(mapped);
	bool reported = false;
	for (const std::string &line : SplitLines(mapped.out)) {
		int verts = 0, indexes = 0;
		char light[128] = {};
		if (std::sscanf(line.c_str(),
		                "SM caster-skip light='%127[^']' type=projected surf='textures/demo/grate' "
		                "reason=unsupported-alpha-stencil-fallback verts=%d indexes=%d",
		                light, &verts, &indexes) == 3) {
			reported = verts > 0 && indexes > 0;
		}
	}
	EXPECT_TRUE(reported) << mapped.out;
	// The point pass of the light beside the grate fails as well, but says nothing.
	EXPECT_EQ(mapped.out.find(" type=point surf='textures/demo/grate'"), std::string::npos) << mapped.out;

	// The stencil-shadowed window of the same copy: the fallback's window is it outside the edges the
	// other lights' maps may move, the grate's shadow on the floor included.
	PerfShadowExpectCleanExit(stencil);
	const std::string options = PerfShadowMapOptions(mapped.out);
	ASSERT_FALSE(options.empty()) << mapped.out;
	const perfShadowComparison_t comparison =
	    PerfShadowCompare(base, mapped, options + " --against " + ShellQuote(stencil.dump));
	EXPECT_GE(comparison.againstUnmasked, 150000) << comparison.text;
	EXPECT_EQ(comparison.againstWithin1, comparison.againstUnmasked) << comparison.text;
	// Whole squares of shadow: the floor behind the grate is shadowed, kept and compared.
	EXPECT_GE(comparison.floorShadowed, 1000) << comparison.text;
}

}  // namespace VELMOR_FILE_SCOPE
