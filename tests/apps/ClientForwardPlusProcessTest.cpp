// The real velmor-client running the clustered forward+ pass on the flat demo copy with the floor
// stain: every frame with world lights draws the forward commands into the scene target without a
// fallback, the target equals tests/fixtures/modern/forward_reference.py within 3e-3 relative, and
// since nothing composes that target yet the window is the classic frame, the same with the pass
// switched off.

#include <cstdio>
#include <cstdlib>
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

// Forward+ forced on its own: it asks for the visible depth pass its commands test against.
const char forwardArgs[] = "+set r_screenFraction 100 +set r_shadows 0 +set r_rendererForwardPlus 1 "
                           "+set r_rendererMetrics 2 ";

struct forwardFrames_t {
	int frames = 0, executed = 0, fallbacks = 0, draws = 0, resource = 0;
	std::string first;
};

// The per-frame lines "modernForwardPlus req=... exec=... draws=... fallback=... resource=...".
forwardFrames_t ForwardFrames(const std::string &out) {
	forwardFrames_t f;
	for (const std::string &line : SplitLines(out)) {
		const size_t at = line.find("modernForwardPlus req=");
		if (at == std::string::npos || SceneField(line.substr(at), "req") != 1) {
			continue;
		}
		const std::string l = line.substr(at);
		f.frames++;
		f.executed += SceneField(l, "exec") == 1 ? 1 : 0;
		f.draws += int(SceneField(l, "draws"));
		f.fallbacks += int(SceneField(l, "fallback"));
		f.resource += int(SceneField(l, "resource"));
		if (f.first.empty()) {
			f.first = l;
		}
	}
	return f;
}

struct forwardComparison_t {
	long unmasked = -1, within = -1;
	double worst = -1;
	std::string text;
};

// forward_reference.py's comparison of a dumped "sceneColor" with its result for the recorded view,
// under the options given: "compare unmasked=N within=N worst=X".
forwardComparison_t CompareWithForwardReference(const std::string &options, const std::string &scene,
                                                const std::string &map, const std::string &demo) {
	forwardComparison_t c;
	c.text = RunCommand("/usr/bin/python3 -B " +
	                    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/modern/forward_reference.py") + " " +
	                    options + " --compare " + ShellQuote(scene) + " " + ShellQuote(map) + " " + ShellQuote(demo) +
	                    " 2>&1")
	             .out;
	std::sscanf(c.text.c_str(), "compare unmasked=%ld within=%ld worst=%lf", &c.unmasked, &c.within, &c.worst);
	return c;
}

} // namespace

TEST(ClientForwardPlusProcessTest, TheForwardPassDrawsTheRoomWithoutFallbackAndLeavesTheClassicFrameUnchanged) {
	ScopedTempDir dir("client-forward-plus");
	const std::string base = FlatRoomDemo(dir, false, false, false, true);
	const std::string off = dir.Path() + "/off.xwd";
	const std::string scene = dir.Path() + "/scene.vscd";
	sceneClientRun_t run;
	RunSceneClient(run, dir, base,
	               "recordDemo forward\nstopRecording\nset r_rendererForwardPlus 0\nwait 10\n!xwd " + off + "\n",
	               forwardArgs, 10, "VELMOR_SCENE_COLOR_DUMP=" + ShellQuote(scene));
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const forwardFrames_t f = ForwardFrames(run.out);
	ASSERT_GT(f.frames, 0) << run.out;
	EXPECT_EQ(f.executed, f.frames) << f.first;
	EXPECT_GT(f.draws, 0) << f.first;
	EXPECT_EQ(f.fallbacks, 0) << f.first;
	EXPECT_EQ(f.resource, 0) << f.first;
	EXPECT_EQ(run.out.find("ERROR:"), std::string::npos) << run.out;
	const dumpDifference_t same = CompareDumps(run.dump, off);
	EXPECT_LE(same.worst, 1) << same.text;
	EXPECT_GT(same.lit, 200000) << same.text;

	// The first "sceneColor" the pass drew, against the clustered forward body evaluated over the
	// recorded view's ray cast: flat classic materials (base x light sum, the unnormalised flat
	// normal map, whose x the bump upload keeps in alpha) lit by the three lights at the default
	// light scale of 2. The stain is a decal over nothing here (no opaque floor below it).
	const forwardComparison_t c = CompareWithForwardReference(
	    std::string("--light-scale 2 --flat --bump 128 128 255 128 --skip ") + decalFloorMaterial, scene,
	    base + "/basevlq/maps/demo.map", dir.Path() + "/save/basevlq/demos/forward.demo");
	EXPECT_GT(c.unmasked, 60000) << c.text;
	EXPECT_EQ(c.within, c.unmasked) << c.text;
}

} // namespace VELMOR_FILE_SCOPE

namespace VELMOR_FILE_SCOPE {

namespace {

// The flat copy with the east room's panel kept as a uniform physically based material, seen from a
// start in the east room facing it: albedo grey 160, the tangentRG normal texel (128, 128) (a
// 1/255 tilt along both texture axes, which moves the highlight), and ORM white times the
// registers: AO 1, roughness the default 0.5, metallic 0.5, so that both the diffuse term and the
// energy compensation of a tinted f0 weigh.
std::string PbrPanelDemo(const ScopedTempDir &dir) {
	const std::string base = FlatRoomDemo(dir, false);
	const std::string game = base + "/basevlq";
	std::string map = FlatRoomRead(game + "/maps/demo.map");
	MoveDemoStart(map, "\"origin\" \"1280 448 40\"\n\"angle\" \"270\"");
	FlatRoomWrite(game + "/maps/demo.map", map);
	std::string materials = FlatRoomRead(game + "/materials/demo.mtr");
	const std::string from = "textures/demo/pbr_panel\n{\n\tdiffusemap textures/flat/wall\n\tbumpmap _flat\n}\n";
	const size_t at = materials.find(from);
	EXPECT_NE(at, std::string::npos);
	if (at != std::string::npos) {
		materials.replace(at, from.size(),
		                  "textures/demo/pbr_panel\n{\n\tpbr {\n\t\tworkflow metallicRoughness\n\t\talbedoMap "
		                  "textures/flat/panel_albedo\n\t\tnormalMap textures/flat/panel_normal\n\t\tnormalFormat "
		                  "tangentRG\n\t\tormMap textures/flat/panel_orm\n\t\tmetallic 0.5\n\t}\n\tbumpmap _flat\n\tdiffusemap "
		                  "textures/flat/panel_albedo\n}\n");
	}
	FlatRoomWrite(game + "/materials/demo.mtr", materials);
	const std::vector<std::string> written = PythonLines(R"(
import sys
from PIL import Image
flat = sys.argv[1] + "/textures/flat/"
Image.new("RGB", (8, 8), (160, 160, 160)).save(flat + "panel_albedo.tga")
Image.new("RGB", (8, 8), (128, 128, 255)).save(flat + "panel_normal.tga")
Image.new("RGB", (8, 8), (255, 255, 255)).save(flat + "panel_orm.tga")
print("written")
)",
	                                                     {game});
	EXPECT_EQ(written, std::vector<std::string>{"written"});
	MakeDemoWorld(game + "/maps");
	return base;
}

} // namespace

// The panel kept physically based draws through the forward pass's PBR branch without a fallback,
// and every panel pixel of the dumped "sceneColor" equals the reference's PBR branch within 3e-3
// relative: the GGX lobe, the visibility and energy terms and the per-light scene colour.
TEST(ClientForwardPlusProcessTest, ThePbrPanelIsDrawnByTheForwardPassWithoutFallback) {
	ScopedTempDir dir("client-forward-plus-pbr-panel");
	const std::string base = PbrPanelDemo(dir);
	const std::string scene = dir.Path() + "/scene.vscd";
	sceneClientRun_t run;
	RunSceneClient(run, dir, base, "recordDemo panel\nstopRecording\n",
	               std::string(forwardArgs) + "+set r_rendererModernQuality 1 +set r_pbrMaterials 1", 10,
	               "VELMOR_SCENE_COLOR_DUMP=" + ShellQuote(scene));
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const forwardFrames_t f = ForwardFrames(run.out);
	ASSERT_GT(f.frames, 0) << run.out;
	EXPECT_EQ(f.executed, f.frames) << f.first;
	EXPECT_EQ(f.fallbacks, 0) << f.first;
	EXPECT_EQ(f.resource, 0) << f.first;
	EXPECT_EQ(run.out.find("ERROR:"), std::string::npos) << run.out;
	// Only the panel's pixels: the flat materials around it are masked. The albedo is sampled through
	// the sRGB texture decode, which llvmpipe approximates by a polynomial (0.36% high at 128); at 160
	// it is within 2.3e-4 of the exact curve the reference takes, so the comparison sees the lighting.
	const forwardComparison_t c = CompareWithForwardReference(
	    "--branch pbr --pbr 0.3515326 0.5 0.5 1 --pbr-normal 128 128 --light-scale 2 --skip textures/demo/floor "
	    "--skip textures/demo/wall --skip textures/demo/ceiling --skip textures/demo/arch",
	    scene, base + "/basevlq/maps/demo.map", dir.Path() + "/save/basevlq/demos/panel.demo");
	// Measured: 58463 panel pixels in view, all within, worst 8.9e-4 (the half-float target).
	EXPECT_GT(c.unmasked, 50000) << c.text;
	EXPECT_EQ(c.within, c.unmasked) << c.text;
}

} // namespace VELMOR_FILE_SCOPE
