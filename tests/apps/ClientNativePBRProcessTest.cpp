// The real velmor-client drawing a flat PBR panel natively: on the flat copy of the demo whose
// dividing wall segment in view of the start is a PBR material (constant albedo, a white ORM map
// and a flat tangentRG normal map, metallic 0 or 1, roughness 0.5), the window equals
// fixtures/pbr/pbr_room.py's ray cast, whose panel takes the receiver's direct light; with
// r_glPBR 0 the panel shows its classic stages, which are room_reference.py's flat diffuse colour;
// with the analytic studio environment it also takes the studio probe's environment term; gfxInfo
// reports the admissions and draws. The map's normal scale is 0: its flat texel 128 decodes 1/255 off the normal, which
// tilts a metallic highlight by several levels in a direction the reference does not know.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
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

const std::string pbrRoom = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/pbr/pbr_room.py";
const std::string classicRoom = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py";
// The panel's albedo as sRGB bytes.
const char panelAlbedo[] = "200,150,100";

// The flat copy with primitive 14 of the panel's material: its PBR block and the classic bump,
// diffuse and specular stages the native path replaces, over images Pillow writes.
std::string PanelDemo(const ScopedTempDir &dir, int metallic) {
	const std::string base = FlatRoomDemo(dir, false, true);
	const std::string game = base + "/basevlq";
	std::string materials = FlatRoomRead(game + "/materials/demo.mtr");
	const size_t at = materials.find(perforatedMaterialText);
	EXPECT_NE(at, std::string::npos);
	const std::string panel = std::string("\n") + perforatedMaterial +
	                          "\n{\n\tpbr {\n\t\tworkflow metallicRoughness\n\t\talbedoMap textures/flat/panel_albedo\n"
	                          "\t\tnormalMap textures/flat/panel_normal\n\t\tnormalFormat tangentRG\n"
	                          "\t\tormMap textures/flat/panel_orm\n\t\tmetallic " +
	                          std::to_string(metallic) +
	                          "\n\t\troughness 0.5\n\t\tnormalScale 0\n\t}\n\tbumpmap textures/flat/panel_normal\n"
	                          "\tdiffusemap textures/flat/panel_albedo\n\tspecularmap _black\n}\n";
	materials.replace(at, std::string(perforatedMaterialText).size(), panel);
	FlatRoomWrite(game + "/materials/demo.mtr", materials);
	const std::vector<std::string> written = PythonLines(R"(
import sys
from PIL import Image
folder = sys.argv[1] + "/textures/flat/"
Image.new("RGB", (8, 8), (200, 150, 100)).save(folder + "panel_albedo.tga")
Image.new("RGB", (8, 8), (128, 128, 255)).save(folder + "panel_normal.tga")
Image.new("RGB", (8, 8), (255, 255, 255)).save(folder + "panel_orm.tga")
print("written")
)",
	                                                     {game});
	EXPECT_EQ(written, std::vector<std::string>{"written"});
	return base;
}

struct panelRun_t : sceneClientRun_t {
	std::string demo;
};

// Six view builds before the dump: the first PBR frame filters the studio probe.
const char panelArgs[] = "+set r_screenFraction 100 +set r_shadows 0 ";

panelRun_t PanelRun(const ScopedTempDir &dir, const std::string &base, const std::string &args, int views = 6) {
	panelRun_t run;
	RunSceneClient(run, dir, base, "gfxInfo\nrecordDemo panel\nstopRecording\n", panelArgs + args, views);
	run.demo = dir.Path() + "/save/basevlq/demos/panel.demo";
	return run;
}

// The panel of one metallic value in one start, its scenarios one after another: the path as a
// start draws it, then with the analytic studio environment, then with the path off (its classic
// stages), each set in the console as its own start would have set it on the command line.
enum { panelOn, panelStudio, panelOff };

struct panelStart_t {
	std::unique_ptr<ScopedTempDir> dir;
	std::string base;
	std::vector<panelRun_t> runs; // one per scenario
};

class ClientNativePBRProcessTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { starts = new std::map<int, panelStart_t>(); }
	static void TearDownTestSuite() {
		delete starts;
		starts = nullptr;
	}
	// The start, made now when no case has made it yet.
	static const panelStart_t &Panel(int metallic);

	static inline std::map<int, panelStart_t> *starts = nullptr;
};

const panelStart_t &ClientNativePBRProcessTest::Panel(int metallic) {
	panelStart_t &start = (*starts)[metallic];
	if (start.dir != nullptr) {
		return start;
	}
	start.dir = std::make_unique<ScopedTempDir>("nativepbr-" + std::to_string(metallic));
	start.base = PanelDemo(*start.dir, metallic);
	const std::vector<std::string> settings = {"", "set r_pbrAnalyticEnvironment 1",
	                                           "reset r_pbrAnalyticEnvironment; set r_glPBR 0"};
	std::vector<std::string> commands;
	for (size_t i = 0; i < settings.size(); i++) {
		commands.push_back("gfxInfo\nrecordDemo panel" + std::to_string(i) + "\nstopRecording\n");
	}
	const std::vector<sceneClientRun_t> drawn =
	    RunSceneClientPhases(*start.dir, start.base, panelArgs, settings, commands, 6);
	for (size_t i = 0; i < drawn.size(); i++) {
		panelRun_t run;
		static_cast<sceneClientRun_t &>(run) = drawn[i];
		run.demo = start.dir->Path() + "/save/basevlq/demos/panel" + std::to_string(i) + ".demo";
		start.runs.push_back(run);
	}
	return start;
}

std::string Map(const std::string &base) { return base + "/basevlq/maps/demo.map"; }

std::string Line(const std::string &out, const std::string &prefix) {
	const std::vector<std::string> lines = LinesStarting(out, prefix);
	return lines.empty() ? "" : lines.back();
}

TEST_F(ClientNativePBRProcessTest, TheFlatPanelIsTheReceiversDirectLightAndItsClassicStagesWithoutThePath) {
	for (const int metallic : {0, 1}) {
		SCOPED_TRACE("metallic " + std::to_string(metallic));
		const panelStart_t &start = Panel(metallic);
		const std::string &base = start.base;
		const panelRun_t &run = start.runs[panelOn];
		ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
		EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
		const std::string info = Line(run.out, "OpenGL: native PBR: ");
		int admitted = 0, interactions = 0;
		char lastDecline[32] = {};
		ASSERT_EQ(std::sscanf(info.c_str() + info.find("admitted="), "admitted=%d", &admitted), 1) << info;
		ASSERT_EQ(std::sscanf(info.c_str() + info.find("interactions="), "interactions=%d", &interactions), 1);
		ASSERT_EQ(std::sscanf(info.c_str() + info.find("lastDecline="), "lastDecline=%31s", lastDecline), 1);
		EXPECT_GT(admitted, 0) << info;
		EXPECT_GT(interactions, 0) << info;
		EXPECT_STREQ(lastDecline, "none") << info;
		EXPECT_NE(info.find("enabled=1 program=1 "), std::string::npos) << info;

		const CommandResult reference =
		    RunCommand("/usr/bin/python3 " + ShellQuote(pbrRoom) + " --no-shadows --pbr " + perforatedMaterial + "=" +
		               panelAlbedo + "," + std::to_string(metallic) + ",0.5 --compare " + ShellQuote(run.dump) + " " +
		               ShellQuote(Map(base)) + " " + ShellQuote(run.demo) + " 2>&1");
		ExpectRoomMatches(ParseRoomComparison(reference.out), 100000);
		const roomComparison_t panel = ParseComparison(reference.out, "pbr unmasked=%ld within2=%ld within8=%*d worst=%d");
		ExpectRoomMatches(panel, 2000);

		// Without the path the panel is its classic diffuse stage, which the PBR image is not.
		const std::string &classicBase = start.base;
		const panelRun_t &off = start.runs[panelOff];
		ASSERT_EQ(off.exitCode, 0) << off.driver << off.out;
		EXPECT_NE(Line(off.out, "OpenGL: native PBR: ").find("enabled=0 "), std::string::npos) << off.out;
		const CommandResult classic = RunCommand(
		    "/usr/bin/python3 " + ShellQuote(classicRoom) + " --no-shadows --diffuse " + perforatedMaterial + "=" +
		    panelAlbedo + " --compare " + ShellQuote(off.dump) + " " + ShellQuote(Map(classicBase)) + " " +
		    ShellQuote(off.demo) + " 2>&1");
		ExpectRoomMatches(ParseRoomComparison(classic.out), 100000);
		const CommandResult crossed =
		    RunCommand("/usr/bin/python3 " + ShellQuote(pbrRoom) + " --no-shadows --pbr " + perforatedMaterial + "=" +
		               panelAlbedo + "," + std::to_string(metallic) + ",0.5 --compare " + ShellQuote(off.dump) + " " +
		               ShellQuote(Map(classicBase)) + " " + ShellQuote(off.demo) + " 2>&1");
		const roomComparison_t differs = ParseComparison(crossed.out, "pbr unmasked=%ld within2=%ld within8=%*d worst=%d");
		EXPECT_GT(differs.worst, 8) << "the classic panel is not the PBR one\n" << crossed.out;
	}
}

int Counter(const std::string &info, const std::string &name) {
	int value = -1;
	const size_t at = info.find(" " + name + "=");
	if (at != std::string::npos) {
		std::sscanf(info.c_str() + at + name.size() + 2, "%d", &value);
	}
	return value;
}

// The studio environment's pass adds to the direct light: the panel is never darker than the
// direct light alone, brighter by more than the rounding over most of it, and equal to the direct
// light plus the studio probe's environment term.
TEST_F(ClientNativePBRProcessTest, TheAnalyticEnvironmentAddsToThePanel) {
	for (const int metallic : {0, 1}) {
		SCOPED_TRACE("metallic " + std::to_string(metallic));
		const panelStart_t &start = Panel(metallic);
		const std::string &base = start.base;
		const panelRun_t &run = start.runs[panelStudio];
		ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
		const std::string info = Line(run.out, "OpenGL: native PBR: ");
		EXPECT_GT(Counter(info, "environmentDraws"), 0) << info;
		EXPECT_GT(Counter(info, "admitted"), 0) << info;
		EXPECT_EQ(Counter(info, "analytic"), 1) << info;
		EXPECT_NE(info.find(" environment=1 "), std::string::npos) << info;
		const std::string panel = std::string(" --pbr ") + perforatedMaterial + "=" + panelAlbedo + "," +
		                          std::to_string(metallic) + ",0.5 --compare " + ShellQuote(run.dump) + " " +
		                          ShellQuote(Map(base)) + " " + ShellQuote(run.demo) + " 2>&1";
		const CommandResult reference =
		    RunCommand("/usr/bin/python3 " + ShellQuote(pbrRoom) + " --no-shadows --brighter" + panel);
		long unmasked = -1, darker = -1, brighter = -1;
		for (const std::string &line : SplitLines(reference.out)) {
			std::sscanf(line.c_str(), "pbr brighter unmasked=%ld darker=%ld brighter=%ld", &unmasked, &darker, &brighter);
		}
		EXPECT_GE(unmasked, 2000) << reference.out;
		EXPECT_EQ(darker, 0) << reference.out;
		EXPECT_GE(brighter * 10, unmasked * 9) << reference.out;
		// And what it adds is the studio probe's environment term.
		const CommandResult studio = RunCommand("/usr/bin/python3 " + ShellQuote(pbrRoom) + " --no-shadows --studio" + panel);
		ExpectRoomMatches(ParseRoomComparison(studio.out), 100000);
		ExpectRoomMatches(ParseComparison(studio.out, "pbr unmasked=%ld within2=%ld within8=%*d worst=%d"), 2000);
	}
}

// The demo's reflection probe, a box before the metallic panel: with reflection probes on, the
// clustered preparation records and places it and gfxInfo reports it; the panel's pixels change
// only where the box projects in the recorded view; without them the window is today's.
TEST_F(ClientNativePBRProcessTest, TheDemoProbeChangesThePanelOnlyInsideItsBox) {
	const std::string source = FlatRoomRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	const size_t at = source.find("\"name\" \"panel_probe\"");
	ASSERT_NE(at, std::string::npos);
	const size_t open = source.rfind("{", at), close = source.find("}", at);
	const std::string entity = source.substr(open, close + 1 - open) + "\n";
	const std::string mtr = FlatRoomRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/materials/lights.mtr");
	const size_t from = mtr.find("lights/demo/probe\n");
	ASSERT_NE(from, std::string::npos);
	const std::string probe = mtr.substr(from, mtr.find("\n}\n", from) + 3 - from);
	ScopedTempDir dir("nativepbr-probe");
	const std::string base = PanelDemo(dir, 1);
	const std::string game = base + "/basevlq";
	FlatRoomWrite(game + "/maps/demo.map", FlatRoomRead(game + "/maps/demo.map") + entity);
	FlatRoomWrite(game + "/materials/lights.mtr", FlatRoomRead(game + "/materials/lights.mtr") + "\n" + probe);
	// One start: without the probes as the command line leaves them, then with them once the console
	// sets them. Either way enough views for the probe's prefilter, which runs on the workers, to be
	// published.
	const std::vector<sceneClientRun_t> drawn = RunSceneClientPhases(
	    dir, base, panelArgs, {"", "set r_rendererReflectionProbes 1; wait 60"},
	    {"gfxInfo\nrecordDemo panel0\nstopRecording\n", "gfxInfo\nrecordDemo panel1\nstopRecording\n"}, 60);
	ASSERT_EQ(drawn.size(), 2u);
	panelRun_t runs[2];
	for (int on = 0; on < 2; on++) {
		static_cast<sceneClientRun_t &>(runs[on]) = drawn[on];
		runs[on].demo = dir.Path() + "/save/basevlq/demos/panel" + std::to_string(on) + ".demo";
	}
	ASSERT_EQ(runs[0].exitCode, 0) << runs[0].driver << runs[0].out;
	const std::string line = Line(runs[1].out, "Modern clustered specular probes: ");
	EXPECT_EQ(line.rfind("Modern clustered specular probes: records=1/32 uploaded=1 ", 0), 0u) << line;
	EXPECT_NE(Line(runs[1].out, "OpenGL: native PBR: ").find(" probeViews=1 "), std::string::npos)
	    << Line(runs[1].out, "OpenGL: native PBR: ");
	const std::vector<std::string> compared = PythonLines(R"(
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import room_reference as R
off = R.read_xwd(sys.argv[2]).astype(int)
on = R.read_xwd(sys.argv[3]).astype(int)
width, height, fovx, fovy, origin, axis = R.parse_view(R.first_view(sys.argv[4]))
tx, ty = np.tan(np.radians(fovx) / 2), np.tan(np.radians(fovy) / 2)
centre, extents = np.array([460.0, 96.0, 128.0]), np.array([56.0, 64.0, 96.0])
rows, cols = R.screen_window(centre - extents, centre + extents, origin, axis, tx, ty, width, height)
changed = np.abs(on - off).max(axis=-1) > 2
inside = np.zeros(changed.shape, bool)
if rows is not None:
    inside[rows, cols] = True
print("probe changed=%d outside=%d window=%d" % (changed.sum(), (changed & ~inside).sum(), inside.sum()))
)",
	                                                      {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic",
	                                                       runs[0].dump, runs[1].dump, runs[1].demo});
	ASSERT_EQ(compared.size(), 1u);
	long changed = -1, outside = -1, window = -1;
	ASSERT_EQ(std::sscanf(compared[0].c_str(), "probe changed=%ld outside=%ld window=%ld", &changed, &outside, &window), 3)
	    << compared[0];
	EXPECT_GT(window, 0) << compared[0];
	EXPECT_GT(changed, 0) << compared[0] << "\n" << Line(runs[1].out, "OpenGL: native PBR: ") << "\n" << Line(runs[1].out, "Modern specular probe atlas: ");
	EXPECT_EQ(outside, 0) << compared[0];
}

// The demo itself, its start moved into the east room and turned to the south wall: that wall is the
// demo's own PBR panel (its albedo, normal, ORM and height images), which the path admits and draws
// with parallax, none of its images missing.
TEST_F(ClientNativePBRProcessTest, TheDemosEastRoomPanelWallIsDrawnNativelyWithParallax) {
	ScopedTempDir dir("nativepbr-demo");
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string maps = base + "/basevlq/maps";
	std::filesystem::create_directories(maps);
	std::string map = FlatRoomRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	MoveDemoStart(map, "\"origin\" \"1280 448 40\"\n\"angle\" \"270\"");
	FlatRoomWrite(maps + "/demo.map", map);
	MakeDemoWorld(maps);
	ASSERT_NE(FlatRoomRead(maps + "/demo.proc").find("\"textures/demo/pbr_panel\""), std::string::npos);

	const panelRun_t run = PanelRun(dir, base, "+set r_parallaxOcclusion 1");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
	const std::string info = Line(run.out, "OpenGL: native PBR: ");
	EXPECT_GT(Counter(info, "admitted"), 0) << info;
	EXPECT_GT(Counter(info, "interactions"), 0) << info;
	EXPECT_NE(info.find(" lastDecline=none "), std::string::npos) << info;
	EXPECT_NE(Line(run.out, "OpenGL: native PBR parallax: ").find("requested=1 textureGrad=1 programs=1 lastDecline=none"),
	          std::string::npos)
	    << run.out;
	const std::string parallax = Line(run.out, "Renderer parallax occlusion: ");
	EXPECT_GT(Counter(parallax, "admitted"), 0) << parallax;
	EXPECT_GT(Counter(parallax, "draws"), 0) << parallax;
	EXPECT_NE(parallax.find(" lastDecline=none"), std::string::npos) << parallax;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
