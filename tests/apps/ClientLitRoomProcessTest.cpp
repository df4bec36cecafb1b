// The real velmor-client drawing the demo's rooms lit, as a player sees them: on a copy of the demo
// whose surfaces and light are flat, the window equals a ray cast of the recorded view (with and
// without shadows, and with shadow maps outside the edges the maps may move), and the engine's
// screenshot holds the window's pixels; the real demo shows a lit room in the floor's and wall's
// colours; and with the shared interaction stream on, every view of the flat copy's default and
// west-end frames is owned by GL and the window is the classic loop's (from the default start with
// the frame-rate counter over it, differing only in the counter's glyphs), while the real demo's
// views, which hold the default material, are refused and drawn by the classic loop.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string litRoomReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py";

struct litRoomRun_t : sceneClientRun_t {
	std::string shot; // the engine's screenshot
	std::string demo; // the recorded demo
	std::string lastShot; // the screenshot lastCommands took, if any
	std::string shotName; // the screenshot's name as the client reports writing it
};

// One scenario of a start: the console line that sets its cvars (all of them on one line, so that no
// frame is drawn with a part of them; none for the first, whose settings the command line gives),
// and the commands run before its demo is recorded and after its screenshot is taken.
struct litRoomPhase_t {
	std::string settings;
	std::string firstCommands;
	std::string lastCommands;
};

int Screenshots(const std::string &commands) {
	int n = 0;
	for (const std::string &line : SplitLines(commands)) {
		n += line.rfind("screenshot", 0) == 0 ? 1 : 0;
	}
	return n;
}

std::string ShotName(int number) {
	char name[64];
	std::snprintf(name, sizeof(name), "screenshots/shot%05d.tga", number);
	return name;
}

// One start carries every scenario given: the window dumped, then a demo recorded over a frame or
// two and a screenshot taken, then lastCommands; a later scenario sets its cvars in the console and
// does the same once two more frames are presented. Each run's output is the client's from its
// scenario's settings to the next's (the first's holds the start-up). The full screen fraction
// unless the scenario says otherwise: the first-launch preset's would draw the scene at half size
// and upscale it.
std::vector<litRoomRun_t> LitRoomRunPhases(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                                           const std::vector<litRoomPhase_t> &phases) {
	const std::string save = dir.Path() + "/save/basevlq/";
	std::vector<litRoomRun_t> runs(phases.size());
	std::vector<std::string> settings, commands;
	int shots = 0;
	for (size_t i = 0; i < phases.size(); i++) {
		const std::string demo = i == 0 ? "litroom" : "litroom" + std::to_string(i);
		settings.push_back(phases[i].settings);
		commands.push_back(phases[i].firstCommands + "recordDemo " + demo + "\nstopRecording\nscreenshot\n" +
		                   phases[i].lastCommands);
		shots += Screenshots(phases[i].firstCommands) + 1;
		runs[i].shotName = ShotName(shots);
		runs[i].shot = save + runs[i].shotName;
		runs[i].lastShot = save + ShotName(shots + 1);
		runs[i].demo = save + "demos/" + demo + ".demo";
		shots += Screenshots(phases[i].lastCommands);
	}
	const std::vector<sceneClientRun_t> drawn =
	    RunSceneClientPhases(dir, base, "+set r_screenFraction 100 " + args, settings, commands);
	for (size_t i = 0; i < phases.size(); i++) {
		static_cast<sceneClientRun_t &>(runs[i]) = drawn[i];
	}
	return runs;
}

litRoomRun_t LitRoomRunClient(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                              const std::string &firstCommands = "", const std::string &lastCommands = "") {
	return LitRoomRunPhases(dir, base, args, {{"", firstCommands, lastCommands}})[0];
}

litRoomPhase_t Phase(const std::string &settings, const std::string &firstCommands = "",
                     const std::string &lastCommands = "") {
	return {settings, firstCommands, lastCommands};
}

// Starts that several cases share: the scenarios of one copy of the demo, one after another in one
// client, the start made by the first case that needs it. A later scenario sets in the console what
// its own start would have set on the command line, over what the earlier ones left as a start
// leaves it, so that its window and output are those of a start of its own.
enum class litRoomStart_t { flatWest, flatEast, realDemo };

// The scenarios of each, in order.
enum { westFlat, westMapped, westStencil, westShared, westSharedClassic, westMappedShared, westMappedSharedClassic };
enum {
	eastMappedDepthCompare,
	eastMappedColourCube,
	eastStencil,
	eastCubesMapped,
	eastCubesStencil,
	eastShadows,
	eastNoShadows,
	eastMappedShared,
	eastMappedSharedClassic
};
enum { demoDefault, demoGpuSkinning, demoShared, demoMappedShared };

struct sharedLitRoomStart_t {
	std::unique_ptr<ScopedTempDir> dir;
	std::string base;
	std::vector<litRoomRun_t> runs; // one per scenario
};

class ClientLitRoomProcessTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { starts = new std::map<litRoomStart_t, sharedLitRoomStart_t>(); }
	static void TearDownTestSuite() {
		delete starts;
		starts = nullptr;
	}
	// The start, made now when no case has made it yet.
	static const sharedLitRoomStart_t &Shared(litRoomStart_t which);

	static inline std::map<litRoomStart_t, sharedLitRoomStart_t> *starts = nullptr;
};

// What every scenario's start must show besides its picture: the demo and screenshot written, a
// clean exit, and in a still scene the screenshot holding the window's pixels (the real demo's
// models move between the dump and the screenshot).
void ExpectCleanRun(const litRoomRun_t &run, bool still) {
	EXPECT_NE(run.out.find("Wrote " + run.shotName + "\n"), std::string::npos) << run.driver << run.out;
	EXPECT_NE(run.out.find("stopped recording demos/" + std::filesystem::path(run.demo).filename().string()),
	          std::string::npos)
	    << run.out;
	if (still) {
		// Every flat image and material was found.
		EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
		const CommandResult same = RunCommand("/usr/bin/python3 " + ShellQuote(litRoomReference) + " --same " +
		                                      ShellQuote(run.shot) + " " + ShellQuote(run.dump) + " 2>&1");
		EXPECT_EQ(same.out, "same\n");
	}
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
}

roomComparison_t CompareWithReference(const std::string &map, const litRoomRun_t &run, bool shadows,
                                      const std::string &options = "") {
	return ParseRoomComparison(
	    RunCommand("/usr/bin/python3 " + ShellQuote(litRoomReference) + (shadows ? "" : " --no-shadows") + options +
	               " --compare " + ShellQuote(run.dump) + " " + ShellQuote(map) + " " + ShellQuote(run.demo) + " 2>&1")
	        .out);
}

std::vector<std::string> ReferenceCounts(const std::string &view) {
	std::vector<std::string> lines;
	const CommandResult result =
	    RunCommand("/usr/bin/python3 " + ShellQuote(litRoomReference) + " --counts --view " + ShellQuote(view) + " " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map") + " 2>&1");
	for (const std::string &line : SplitLines(result.out)) {
		if (line.rfind("light ", 0) == 0) {
			lines.push_back(line);
		}
	}
	return lines;
}

// The reference's ray cast counts what the demo's geometry gives: from the default start light 2
// reaches the west room from x = 384 and only the doorway's shaft gets through the dividing wall;
// the lintel is all light 1 shadows, and light 3 shadows some of the middle room's floor. The east
// room's PBR panel wall is out of both views.
TEST_F(ClientLitRoomProcessTest, TheReferenceCountsTheLitAndShadowedPixelsOfTheDemosViews) {
	const std::vector<std::string> east =
	    ReferenceCounts("view 1120 1 0 0 640 480 90 73.7398 origin=128,256,108 axis=1,0,0,0,1,0,0,0,1");
	EXPECT_EQ(east, (std::vector<std::string>{
	                    "light 1 box=298568 facing=298462 shadowed=12",
	                    "light 1 textures/demo/ceiling box=66938 facing=66938 shadowed=0",
	                    "light 1 textures/demo/floor box=92946 facing=92946 shadowed=0",
	                    "light 1 textures/demo/pbr_panel box=0 facing=0 shadowed=0",
	                    "light 1 textures/demo/wall box=138684 facing=138578 shadowed=12",
	                    "light 2 box=202914 facing=119532 shadowed=102408",
	                    "light 2 textures/demo/ceiling box=31738 facing=31738 shadowed=31738",
	                    "light 2 textures/demo/floor box=28888 facing=28888 shadowed=15786",
	                    "light 2 textures/demo/pbr_panel box=0 facing=0 shadowed=0",
	                    "light 2 textures/demo/wall box=142288 facing=58906 shadowed=54884",
	                    "light 3 box=6344 facing=2740 shadowed=252",
	                    "light 3 textures/demo/ceiling box=0 facing=0 shadowed=0",
	                    "light 3 textures/demo/floor box=1268 facing=1268 shadowed=252",
	                    "light 3 textures/demo/pbr_panel box=0 facing=0 shadowed=0",
	                    "light 3 textures/demo/wall box=5076 facing=1472 shadowed=0",
	                }));
	// Turned west from the dividing wall, every pixel is in light 1's box, facing it, unshadowed.
	const std::vector<std::string> west = ReferenceCounts(
	    "view 1120 1 0 0 640 480 90 73.7398 origin=448,256,108 axis=-1,-8.74227766e-08,0,8.74227766e-08,-1,0,0,0,1");
	ASSERT_EQ(west.size(), 15u);
	EXPECT_EQ(west[0], "light 1 box=307200 facing=307200 shadowed=0");
	EXPECT_EQ(west[3], "light 1 textures/demo/pbr_panel box=0 facing=0 shadowed=0");
	EXPECT_EQ(west[5], "light 2 box=0 facing=0 shadowed=0");
	EXPECT_EQ(west[10], "light 3 box=0 facing=0 shadowed=0");
}

// Looking west from the dividing wall, the west end lit by light 1 alone.
TEST_F(ClientLitRoomProcessTest, TheWestEndUnderAFlatLightEqualsTheRayCastOfTheRecordedView) {
	const sharedLitRoomStart_t &start = Shared(litRoomStart_t::flatWest);
	const std::string &base = start.base;
	const litRoomRun_t &run = start.runs[westFlat];
	ExpectCleanRun(run, true);
	const CommandResult view = RunCommand("/usr/bin/python3 " + ShellQuote(litRoomReference) + " --view-line " +
	                                      ShellQuote(run.demo) + " 2>&1");
	EXPECT_NE(view.out.find(" 640 480 90 73.7398 origin=448,256,108 axis=-1,"), std::string::npos) << view.out;
	ExpectRoomMatches(CompareWithReference(base + "/basevlq/maps/demo.map", run, true), 290000);
}

// From the default start, looking east through both doorways: the dividing wall's shadow keeps
// light 2 out of the west room but for the doorway's shaft; without shadows it lights that band.
TEST_F(ClientLitRoomProcessTest, TheDefaultViewMatchesTheRayCastWithAndWithoutShadows) {
	// A first start runs the minimum preset, which turns shadows off: the scenario says which it
	// wants, and then turns them off in the console.
	const sharedLitRoomStart_t &start = Shared(litRoomStart_t::flatEast);
	const std::string &base = start.base;
	for (const bool shadows : {true, false}) {
		SCOPED_TRACE(shadows ? "r_shadows 1" : "r_shadows 0");
		const litRoomRun_t &run = start.runs[shadows ? eastShadows : eastNoShadows];
		ExpectCleanRun(run, true);
		ExpectRoomMatches(CompareWithReference(base + "/basevlq/maps/demo.map", run, shadows), 200000);
	}
}

// From the default start, the dividing wall south of the doorway is perforated: its opaque squares
// are lit as the wall was, and through its holes the middle room shows as the ray cast sees it, while
// the wall's shadows stay the whole brush's (its shadow volumes are). Portals off: the middle room
// is otherwise drawn only within the doorway's rectangle, and the holes beside it would show none.
TEST_F(ClientLitRoomProcessTest, APerforatedWallIsLitOnItsOpaqueSquaresAndShowsTheRoomBehindThroughItsHoles) {
	ScopedTempDir dir("client-litroom-perforated");
	const std::string base = FlatRoomDemo(dir, false, true);
	const litRoomRun_t run =
	    LitRoomRunClient(dir, base, "+set r_shadows 1 +set r_screenFraction 100 +set r_usePortals 0");
	ExpectCleanRun(run, true);
	const std::string material = perforatedMaterial;
	const roomComparison_t comparison = CompareWithReference(
	    base + "/basevlq/maps/demo.map", run, true,
	    " --diffuse " + ShellQuote(material + "=120,100,90") + " --perforated " +
	        ShellQuote(material + "=" + base + "/basevlq/" + perforatedImage));
	ExpectRoomMatches(comparison, 150000);
	long opaque = -1, clear = -1;
	for (const std::string &line : SplitLines(comparison.text)) {
		std::sscanf(line.c_str(), ("perforated " + material + " opaque=%ld clear=%ld").c_str(), &opaque, &clear);
	}
	// Both kinds of square are in view and compared.
	EXPECT_GE(opaque, 2000) << comparison.text;
	EXPECT_GE(clear, 2000) << comparison.text;
}

// The settings a shadow-mapped run asks for, and the cube size and filter radius the client
// reports it ran with (what the reference's mask is drawn for).
const char mappedArgs[] = "+set r_shadows 1 +set r_useShadowMap 1 +set r_shadowMapReport 2 +set r_shadowMapReportInterval 1";
// The cubes' biases and normal offset whole. By default their sum is capped at 4 world units, which
// scales the demo lights' down to about 0.8; where light 1 grazes the ceiling its receivers then
// shadow themselves by a few levels. The comparisons with the stencil window are of the shadows'
// geometry, so they run without the cap; the default is checked against the ray cast's bounds.
const char uncappedArgs[] = " +set r_shadowMapPointMaxWorldBias 0";
const char mappedQueries[] = "r_useShadowMap\nr_shadowMapPointSize\nr_shadowMapPointFilterRadius\n";
// A mapped start's settings put back in its console, for the stencil window of the same start
// (r_useShadowMap 0 is set after them).
const char stencilReset[] = "reset r_shadowMapReport; reset r_shadowMapReportInterval; "
                            "reset r_shadowMapPointMaxWorldBias; ";

std::string ReportedSetting(const std::string &out, const std::string &name) {
	const std::string key = "\"" + name + "\" is:\"";
	const size_t at = out.find(key);
	if (at == std::string::npos) {
		return "";
	}
	const size_t from = at + key.size();
	return out.substr(from, out.find('"', from) - from);
}

struct mappedComparison_t {
	roomComparison_t reference; // the mapped window against the ray cast
	long unmasked = -1;         // the mapped window against the stencil one
	long within1 = -1;
	int worst = -1;
	int whole = -1; // the largest difference over every pixel, masked or not
	long shaftLit = -1;
	long shaftShadowed = -1;
	std::string text;
};

// The reference's shadow-map mode for the cube size and filter radius the mapped run used: the
// mapped window against the ray cast, and against the stencil window, outside the shadow-edge
// mask; and, of the pixels kept, those light 2 lights and shadows on the west room's floor in the
// strip of its box (x 384..512), where its shaft comes through the doorway.
mappedComparison_t CompareMapped(const std::string &map, const litRoomRun_t &mapped, const litRoomRun_t &stencil,
                                 const std::string &options = "", const std::string &within = "384,0,-16,512,512,0") {
	const std::string size = ReportedSetting(mapped.out, "r_shadowMapPointSize");
	const std::string radius = ReportedSetting(mapped.out, "r_shadowMapPointFilterRadius");
	mappedComparison_t comparison;
	if (size.empty() || radius.empty()) {
		comparison.text = "the mapped run did not report its cube size and filter radius";
		return comparison;
	}
	const CommandResult result = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(litRoomReference) + " --shadow-map " + ShellQuote(size) + " --filter-radius " +
	    ShellQuote(radius) + options + " --counts --within " + within + " --compare " + ShellQuote(mapped.dump) +
	    " --against " + ShellQuote(stencil.dump) + " " + ShellQuote(map) + " " + ShellQuote(mapped.demo) + " 2>&1");
	comparison.text = result.out;
	comparison.reference = ParseRoomComparison(result.out);
	for (const std::string &line : SplitLines(result.out)) {
		std::sscanf(line.c_str(), "against unmasked=%ld within1=%ld worst=%d whole=%d", &comparison.unmasked,
		            &comparison.within1, &comparison.worst, &comparison.whole);
		std::sscanf(line.c_str(), "light 2 kept lit=%ld shadowed=%ld", &comparison.shaftLit, &comparison.shaftShadowed);
	}
	return comparison;
}

// The mapped window is the ray cast, and the stencil window within 1 on every kept pixel; with the
// shaft, the kept pixels hold light 2's shaft and its shadow beside it.
void ExpectMappedLikeStencil(const mappedComparison_t &comparison, long leastUnmasked, bool shaft) {
	ExpectRoomMatches(comparison.reference, leastUnmasked);
	EXPECT_GE(comparison.unmasked, leastUnmasked) << comparison.text;
	EXPECT_EQ(comparison.within1, comparison.unmasked) << comparison.text;
	EXPECT_GE(comparison.worst, 0) << comparison.text;
	EXPECT_LE(comparison.worst, 1) << comparison.text;
	if (shaft) {
		EXPECT_GE(comparison.shaftLit, 1000) << comparison.text;
		EXPECT_GE(comparison.shaftShadowed, 1000) << comparison.text;
	}
}

bool HasPassReport(const std::string &out) {
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("SM pass", 0) == 0) {
			return true;
		}
	}
	return false;
}

// After the window, light 2 alone shot at 1280 x 960. At 90 degrees across, the shot of the 4:3 view
// holds in its middle 720 rows the view of the default 1280 x 720 window, ray for ray: its row 227 is
// that window's row 107, which meets the west room's ceiling 0.8 units before the dividing wall,
// between the side walls (columns 204 to 1075). Light 2 is beyond the wall: the row is in its shadow.
const char seamShot[] = "r_singleLight 1\nscreenshot 1280 960\n";

struct seamRow_t {
	long lit = -1;        // the stencil shot's lit pixels
	long stencilLit = -1; // the stencil shot's lit pixels in the seam's row
	long differ = -1;     // the seam row's pixels of the mapped shot more than 1 off the stencil shot's
	int worst = -1;
	std::string text;
};

seamRow_t CompareSeamRow(const litRoomRun_t &mapped, const litRoomRun_t &stencil) {
	const std::vector<std::string> lines = PythonLines(R"(
import sys
import numpy as np
from PIL import Image
m = np.array(Image.open(sys.argv[1]).convert("RGB")).astype(int)
s = np.array(Image.open(sys.argv[2]).convert("RGB")).astype(int)
if m.shape != (960, 1280, 3) or s.shape != m.shape:
    print("shapes", m.shape, s.shape)
else:
    row_m, row_s = m[227, 204:1076], s[227, 204:1076]
    d = np.abs(row_m - row_s).max(axis=-1)
    print("seam lit=%d stencilLit=%d differ=%d worst=%d" % ((s.max(axis=-1) > 0).sum(),
          (row_s.max(axis=-1) > 0).sum(), (d > 1).sum(), d.max()))
)",
	                                                   {mapped.lastShot, stencil.lastShot});
	seamRow_t row;
	for (const std::string &line : lines) {
		row.text += line + "\n";
		std::sscanf(line.c_str(), "seam lit=%ld stencilLit=%ld differ=%ld worst=%d", &row.lit, &row.stencilLit,
		            &row.differ, &row.worst);
	}
	return row;
}

// Shadow maps on, from the default start: the three point lights' shadows come from their cubes.
// Outside the edges a map's texels and filter may move, the window is the shadowed ray cast, and
// the stencil-shadowed window of the same client; the pixels kept include light 2's shaft through
// the doorway into the west room and its shadow beside it, so the mapped shadow itself is compared.
// Where the west room's ceiling meets the dividing wall's far side, light 2's map keeps the seam as
// dark as the stencil shadow does.
TEST_F(ClientLitRoomProcessTest, WithShadowMapsTheDefaultViewMatchesTheRayCastAndTheStencilShadowsOutsideTheEdges) {
	// One start: mapped with the depth cube's hardware compare as the command line asks, then with the
	// colour-depth cube, then stencil-shadowed with the mapped start's report; the seam's shot leaves a
	// single light, which each next scenario puts back.
	const sharedLitRoomStart_t &start = Shared(litRoomStart_t::flatEast);
	const std::string &base = start.base;
	const std::vector<litRoomRun_t> &runs = start.runs;
	const litRoomRun_t &stencil = runs[eastStencil];
	ExpectCleanRun(stencil, true);
	EXPECT_FALSE(HasPassReport(stencil.out)) << stencil.out;
	// The point receivers sample the depth cube with hardware compare, or the colour-depth cube.
	for (int sampling = 0; sampling < 2; sampling++) {
		SCOPED_TRACE(sampling == 1 ? "colour cube" : "depth compare");
		const litRoomRun_t &mapped = runs[sampling == 1 ? eastMappedColourCube : eastMappedDepthCompare];
		// The launch preset left the setting as the command line gave it.
		EXPECT_EQ(ReportedSetting(mapped.out, "r_useShadowMap"), "1") << mapped.out;
		ExpectCleanRun(mapped, true);
		EXPECT_TRUE(HasPassReport(mapped.out)) << mapped.out;
		EXPECT_NE(mapped.out.find("Loaded GLSL program 'glprogs/shadow_point_interaction'"), std::string::npos)
		    << mapped.out;
		// No pass failed over to stencil volumes on the way (that warns).
		for (const std::string &line : SplitLines(mapped.out)) {
			if (line.find("WARNING") == std::string::npos) {
				continue;
			}
			std::string lower = line;
			for (char &c : lower) {
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			}
			EXPECT_EQ(lower.find("shadow"), std::string::npos) << line;
		}

		const mappedComparison_t comparison = CompareMapped(base + "/basevlq/maps/demo.map", mapped, stencil);
		ExpectMappedLikeStencil(comparison, 200000, true);

		const seamRow_t seam = CompareSeamRow(mapped, stencil);
		EXPECT_GE(seam.lit, 50000) << seam.text;
		EXPECT_EQ(seam.stencilLit, 0) << seam.text;
		EXPECT_EQ(seam.differ, 0) << seam.text;
		EXPECT_GE(seam.worst, 0) << seam.text;
	}
}

// Looking west from the dividing wall no shadow falls (light 1 alone, every pixel facing it): with
// maps on and off the window differs by no more than the GLSL receivers' rounding against the ARB
// interaction's, but along the face edges (the walls' top row, which the ceiling 32 units from the
// light may shadow in the map). Here the cube is rendered afresh every frame (no static cache), so
// the receivers are drawn right behind the cube's render.
TEST_F(ClientLitRoomProcessTest, TheWestEndIsTheSameWithShadowMapsOnAndOff) {
	// The stencil window from the same start, its maps' settings put back.
	const sharedLitRoomStart_t &start = Shared(litRoomStart_t::flatWest);
	const std::string &base = start.base;
	const litRoomRun_t &mapped = start.runs[westMapped], &stencil = start.runs[westStencil];
	ExpectCleanRun(mapped, true);
	EXPECT_TRUE(HasPassReport(mapped.out)) << mapped.out;
	ExpectCleanRun(stencil, true);
	const mappedComparison_t comparison = CompareMapped(base + "/basevlq/maps/demo.map", mapped, stencil);
	ExpectMappedLikeStencil(comparison, 290000, false);
}

// The real demo from the run command's start: most of the window lit (not the clear colour), and
// in its colours the hues of the lit floor and walls, each texture's mean colour under light 1.
// Most of the screenshot is lit, and the floor's and the wall's textures, lit by the demo's light,
// each give a hue that a good share of the pixels have.
void ExpectTheRealDemosLitRoom(const litRoomRun_t &run) {
	const std::vector<std::string> seen = PythonLines(R"(
import sys
import numpy as np
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
pixels = np.array(shot).reshape(-1, 3).astype(int)
print("lit", int((np.any(pixels != 0, axis=1)).mean() * 100 > 60))
hues = np.array(shot.convert("HSV")).reshape(-1, 3)
histogram = np.bincount(hues[:, 0][hues[:, 1] > 20], minlength=256)
for name in ("floor_d.tga", "wall_d.jpg"):
    texture = np.array(Image.open(sys.argv[2] + "/" + name).convert("RGB")).reshape(-1, 3).mean(0)
    lit = np.clip(texture * np.array([1.0, 0.9, 0.8]), 0, 255).astype(np.uint8)
    hue = int(np.array(Image.fromarray(lit.reshape(1, 1, 3)).convert("HSV"))[0, 0, 0])
    near = sum(histogram[(hue + d) % 256] for d in range(-8, 9))
    print(name, int(near * 100 >= 3 * len(hues)))
)",
	                                                  {run.shot, std::string(VELMOR_SOURCE_DIR) +
	                                                                 "/demo/basevlq/pak0/textures/demo"});
	EXPECT_EQ(seen, (std::vector<std::string>{"lit 1", "floor_d.tga 1", "wall_d.jpg 1"})) << run.out;
}

TEST_F(ClientLitRoomProcessTest, TheRealDemoShowsALitRoomInTheFloorsAndWallsHues) {
	const litRoomRun_t &run = Shared(litRoomStart_t::realDemo).runs[demoDefault];
	ExpectCleanRun(run, false);
	ExpectTheRealDemosLitRoom(run);
}

// Asked for GPU skinning, the demo's figures are posed by the compute program from palettes the
// upload manager's frame stream carries, and the room is lit as without it. The gfxinfo line shows
// the stream's fences made and retired.
TEST_F(ClientLitRoomProcessTest, WithGpuSkinningTheFiguresArePosedOnTheGpuAndTheRoomIsStillLit) {
	const litRoomRun_t &run = Shared(litRoomStart_t::realDemo).runs[demoGpuSkinning];
	ExpectCleanRun(run, false);
	ExpectTheRealDemosLitRoom(run);
	const size_t line = run.out.find("GPU skinning: enabled=1 ");
	ASSERT_NE(line, std::string::npos) << run.out;
	unsigned long long attempts = 0, prepared = 0;
	const char *at = run.out.c_str() + line;
	ASSERT_NE(std::strstr(at, " attempts="), nullptr);
	std::sscanf(std::strstr(at, " attempts="), " attempts=%llu", &attempts);
	std::sscanf(std::strstr(at, " prepared="), " prepared=%llu", &prepared);
	EXPECT_GT(attempts, 0u) << run.out;
	EXPECT_GT(prepared, 0u) << run.out;
	const size_t fallbacks = run.out.find("GPU skinning fallbacks: ", line);
	ASSERT_NE(fallbacks, std::string::npos) << run.out;
	unsigned long long palette = 1, unavailable = 1;
	std::sscanf(std::strstr(run.out.c_str() + fallbacks, " backendUnavailable="), " backendUnavailable=%llu", &unavailable);
	std::sscanf(std::strstr(run.out.c_str() + fallbacks, " paletteAllocation="), " paletteAllocation=%llu", &palette);
	EXPECT_EQ(unavailable, 0u) << run.out;
	EXPECT_EQ(palette, 0u) << run.out;
	EXPECT_NE(run.out.find("GPU skinning compute (OpenGL): available\n"), std::string::npos) << run.out;

	const size_t upload = run.out.find("Renderer upload manager: frameStream=enabled, staticAllocator=1, ");
	ASSERT_NE(upload, std::string::npos) << run.out;
	int created = 0, retired = 0, persistent = 0;
	ASSERT_NE(std::strstr(run.out.c_str() + upload, " persistent="), nullptr);
	std::sscanf(std::strstr(run.out.c_str() + upload, " persistent="), " persistent=%d", &persistent);
	std::sscanf(std::strstr(run.out.c_str() + upload, " fences="), " fences=%d/%d", &created, &retired);
	EXPECT_EQ(persistent, 1) << run.out;
	EXPECT_GT(created, 0) << run.out;
	EXPECT_GT(retired, 0) << run.out;
}

// The frame stream's path and depth change how geometry reaches the GPU, never what is drawn: the
// persistent-mapped stream over three frame buffers and the orphaned map-range one over eight give
// the same window, pixel for pixel, and it matches the ray cast as the default start does. The
// metrics count the frame's uploaded bytes.
TEST_F(ClientLitRoomProcessTest, TheWindowIsTheSameOnEveryUploadPathAndFrameBufferCount) {
	const struct {
		const char *args;
		const char *gfxinfo;
	} paths[] = {
	    {"+set r_rendererUploadPersistent 1 +set r_rendererUploadFrameBuffers 3",
	     "Renderer upload manager: frameStream=enabled, staticAllocator=1, buffers=3 "},
	    {"+set r_rendererUploadPersistent 0 +set r_rendererUploadFrameBuffers 8 +set r_rendererMetrics 1",
	     "Renderer upload manager: frameStream=enabled, staticAllocator=1, buffers=8 "},
	};
	ScopedTempDir dirs[2] = {ScopedTempDir("client-litroom-upload-persistent"),
	                         ScopedTempDir("client-litroom-upload-maprange")};
	litRoomRun_t runs[2];
	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(paths[i].args);
		const std::string base = FlatRoomDemo(dirs[i], false);
		runs[i] = LitRoomRunClient(dirs[i], base, std::string("+set r_shadows 1 ") + paths[i].args, "wait 10\ngfxInfo\n");
		ExpectCleanRun(runs[i], true);
		EXPECT_NE(runs[i].out.find(paths[i].gfxinfo), std::string::npos) << runs[i].out;
		if (i == 0) {
			ExpectRoomMatches(CompareWithReference(base + "/basevlq/maps/demo.map", runs[i], true), 200000);
		}
	}
	EXPECT_NE(runs[0].out.find(", ring=8192KB, persistent=1, mapRangeFallback=0, "), std::string::npos) << runs[0].out;
	EXPECT_NE(runs[1].out.find(", persistent=0, mapRangeFallback=1, "), std::string::npos) << runs[1].out;
	const dumpDifference_t difference = CompareDumps(runs[0].dump, runs[1].dump);
	EXPECT_EQ(difference.worst, 0) << difference.text;
	EXPECT_GT(difference.lit, 0) << difference.text;
	const size_t summary = runs[1].out.find("rendererMetrics summary ");
	ASSERT_NE(summary, std::string::npos) << runs[1].out;
	int uploads = 0;
	std::sscanf(std::strstr(runs[1].out.c_str() + summary, " uploads="), " uploads=%dKB", &uploads);
	EXPECT_GT(uploads, 0) << runs[1].out.substr(summary, 400);
}

// The shared interaction stream's summary and its view lines, as gfxInfo prints them.
struct sharedInteractionInfo_t {
	std::string summary;
	std::vector<std::string> views;
};

sharedInteractionInfo_t SharedInteractionInfo(const std::string &out) {
	sharedInteractionInfo_t info;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("Renderer shared interaction: ", 0) == 0) {
			info.summary = line;
		} else if (line.rfind("Renderer shared interaction view[", 0) == 0) {
			info.views.push_back(line);
		}
	}
	return info;
}

// The stream's start and the classic one differ in the switch alone. llvmpipe has no depth-bounds
// test, and a view recorded as wanting one is refused, so both starts go without.
std::string SharedInteractionArgs(bool shared, const std::string &args) {
	return args + " +set r_useDepthBoundsTest 0 +set r_rendererSharedWorldInteraction " + (shared ? "1" : "0");
}

// The flat copy's views the stream is checked on: from the default start, and turned west.
enum class sharedScene_t { flatEast, flatWest };

struct sharedInteractionRuns_t {
	std::string map; // the copy's map, which the shadow-edge mask is drawn from
	litRoomRun_t shared;
	litRoomRun_t classic;
	std::string startOut; // what the shared run's start printed as it started
};

// Every 3D view of the stream's frame as gfxInfo reports it: with failure "none" each one ready and
// owned by GL, nothing fallen back and no mismatch; otherwise each one refused for one of the given
// failures and drawn whole by the classic loop.
void ExpectEveryViewReported(const std::string &out, const std::vector<std::string> &failures) {
	const sharedInteractionInfo_t info = SharedInteractionInfo(out);
	EXPECT_FALSE(info.views.empty()) << out;
	const std::string views = std::to_string(info.views.size());
	const bool owned = failures.size() == 1 && failures[0] == "none";
	const std::string counts = owned ? "valid=1 views=" + views + " ready=" + views + " fallback=0 "
	                                 : "valid=0 views=" + views + " ready=0 fallback=" + views + " ";
	EXPECT_EQ(info.summary.rfind("Renderer shared interaction: requested=1 prepared=1 " + counts, 0), 0u) << out;
	EXPECT_NE(info.summary.find(owned ? " status=ready GL=" + views + "/0/0 VK=0/0/0"
	                                  : " status=fallback GL=0/" + views + "/0 VK=0/0/0"),
	          std::string::npos)
	    << info.summary;
	for (size_t i = 0; i < info.views.size(); i++) {
		const std::string &view = info.views[i];
		EXPECT_EQ(view.rfind("Renderer shared interaction view[" + std::to_string(i) + "]: ", 0), 0u) << view;
		bool reported = false;
		for (const std::string &failure : failures) {
			reported = reported ||
			           (view.find(std::string(" ready=") + (owned ? "1" : "0") + " failure=" + failure + " ") !=
			                std::string::npos &&
			            view.find(owned ? " GL=1/none/0/" : " GL=2/" + failure + "/") != std::string::npos);
		}
		EXPECT_TRUE(reported) << view;
	}
	EXPECT_EQ(out.find("GL ownership coverage rejected"), std::string::npos) << out;
}

// The stream's run and the classic one: every view of the stream's owned by GL, the classic run
// preparing nothing; sharedStill when the stream's screenshot, taken a few frames after the dump,
// shows what the dump does.
void ExpectSharedAndClassic(const sharedInteractionRuns_t &runs, bool sharedStill) {
	ExpectCleanRun(runs.shared, sharedStill);
	if (!sharedStill) {
		EXPECT_EQ(runs.shared.out.find("Couldn't load image"), std::string::npos) << runs.shared.out;
	}
	ExpectEveryViewReported(runs.shared.out, {"none"});
	ExpectCleanRun(runs.classic, true);
	const sharedInteractionInfo_t classic = SharedInteractionInfo(runs.classic.out);
	EXPECT_EQ(classic.summary.rfind("Renderer shared interaction: requested=0 prepared=0 valid=0 views=0 ready=0 "
	                                "fallback=0 ",
	                                0),
	          0u)
	    << classic.summary;
	EXPECT_NE(classic.summary.find(" status=empty GL=0/0/0 "), std::string::npos) << classic.summary;
	EXPECT_TRUE(classic.views.empty()) << classic.views.front();
}

// Two scenarios of a shared start, the stream's and then the classic one: the switch is read every
// frame, so without settings of its own for either, the classic window is the same client's once
// its console turns the stream off.
sharedInteractionRuns_t SharedAndClassicScenarios(const sharedLitRoomStart_t &start, int shared) {
	sharedInteractionRuns_t runs;
	runs.map = start.base + "/basevlq/maps/demo.map";
	runs.shared = start.runs[shared];
	runs.classic = start.runs[shared + 1];
	runs.startOut = start.runs[0].out;
	ExpectSharedAndClassic(runs, true);
	return runs;
}

// Two starts over one flat copy, for settings that only a start takes: sharedOnly goes to the
// stream's start alone (with it the screenshot may differ from the dump), classicArgs to the
// classic start alone.
sharedInteractionRuns_t RunSharedAndClassic(const ScopedTempDir &dir, const ScopedTempDir &classicDir,
                                            sharedScene_t scene, const std::string &args, const std::string &queries,
                                            const std::string &sharedOnly = "", const std::string &classicArgs = "",
                                            bool russianPack = false) {
	sharedInteractionRuns_t runs;
	const std::string base = FlatRoomDemo(dir, scene == sharedScene_t::flatWest);
	if (russianPack) {
		// The English texts under the Russian pack's name: enough for "sys_lang russian" to hold.
		std::filesystem::create_directories(base + "/basevlq/strings");
		std::filesystem::copy_file(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/strings/english_velmor.lang",
		                           base + "/basevlq/strings/russian_velmor.lang");
	}
	runs.map = base + "/basevlq/maps/demo.map";
	runs.shared = LitRoomRunClient(dir, base, SharedInteractionArgs(true, args) + sharedOnly, queries + "gfxInfo\n");
	runs.classic =
	    LitRoomRunClient(classicDir, base, SharedInteractionArgs(false, args) + classicArgs, queries + "gfxInfo\n");
	runs.startOut = runs.shared.out;
	ExpectSharedAndClassic(runs, sharedOnly.empty());
	return runs;
}

// With the shared interaction stream on, the view is drawn from the domain's records and owned by
// GL, and the window is the classic loop's, pixel for pixel, drawn from vertex buffers.
void ExpectSharedStreamDrawsTheClassicWindow(const sharedInteractionRuns_t &runs) {
	EXPECT_NE(runs.startOut.find("\nusing ARB_vertex_buffer_object memory\n"), std::string::npos) << runs.startOut;
	EXPECT_EQ(runs.startOut.find("\nWARNING: vertex array range in virtual memory (SLOW)\n"), std::string::npos)
	    << runs.startOut;
	const dumpDifference_t difference = CompareDumps(runs.shared.dump, runs.classic.dump);
	EXPECT_EQ(difference.worst, 0) << difference.text;
	EXPECT_GT(difference.lit, 100000) << difference.text;
}

// The same from the default start, the stream's start also showing its frame rate: the windows
// differ only in the counter's cells at the top right, and each cell is the console font's glyph of
// a digit, then "fps", over the classic window's pixels. The console's sheet is rasterised from the
// demo's fonts/bigchars.ttf (DejaVu Sans Mono Bold), so the glyphs are FreeType's of that face laid
// out as the renderer lays them; the classic start, in Russian, shows its sheet's cell 0xC0 to hold
// U+0410.
void ExpectTheFrameRateOverTheClassicWindow() {
	ScopedTempDir dir("client-litroom-shared-fps");
	ScopedTempDir classicDir("client-litroom-classic-fps");
	const sharedInteractionRuns_t runs =
	    RunSharedAndClassic(dir, classicDir, sharedScene_t::flatEast, "+set r_shadows 1", "", " +set com_showFPS 2",
	                        " +set sys_lang russian +set r_ttfFontDebug 1", true);
	const std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
	const std::string sheetScript = std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/console_sheet.py";
	const std::string loaded = "TTF font: loaded fonts/bigchars.ttf (3316 glyphs, 2048 upem)\n";
	// Read once for each GL start (a restart frees the faces with the rest).
	auto occurrences = [](const std::string &text, const std::string &what) {
		int n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
			n++;
		}
		return n;
	};
	EXPECT_GE(occurrences(runs.shared.out, loaded), 1) << runs.shared.out;
	EXPECT_EQ(occurrences(runs.shared.out, loaded), occurrences(runs.shared.out, "----- R_InitOpenGL -----\n"));
	const CommandResult count =
	    RunCommand("/usr/bin/python3 " + ShellQuote(sheetScript) + " count " + ShellQuote(face) + " cp1252 2>&1");
	int glyphCount = -1;
	ASSERT_EQ(std::sscanf(count.out.c_str(), "glyphs %d", &glyphCount), 1) << count.out;
	EXPECT_NE(runs.shared.out.find("TTF font: console sheet rebuilt at 256x256 (16 px cells, " +
	                               std::to_string(glyphCount) +
	                               " glyphs), 'fonts/english/bigchars' now samples _ttfconsolefont\n"),
	          std::string::npos)
	    << runs.shared.out;
	const CommandResult cell = RunCommand("/usr/bin/python3 " + ShellQuote(sheetScript) + " cell " + ShellQuote(face) +
	                                      " " + ShellQuote(classicDir.Path() + "/save/basevlq/ttfatlas/console.tga") +
	                                      " 0xC0 0x0410 2>&1");
	int worst = -1, lit = -1;
	ASSERT_EQ(std::sscanf(cell.out.c_str(), "cell worst=%d lit=%d", &worst, &lit), 2) << cell.out << runs.classic.out;
	EXPECT_LE(worst, 24) << cell.out;
	EXPECT_GT(lit, 40) << cell.out;
	const CommandResult read = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/fps_text.py") + " " +
	    ShellQuote(runs.shared.dump) + " " + ShellQuote(runs.classic.dump) + " " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/materials") + " " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0") + " " + ShellQuote(face) + " 2>&1");
	int cells = -1;
	char text[64] = {};
	float best = -1.0f, ratio = -1.0f;
	long outside = -1;
	ASSERT_EQ(std::sscanf(read.out.c_str(), "fps cells=%d text=%63s best=%f ratio=%f outside=%ld", &cells, text, &best,
	                      &ratio, &outside),
	          5)
	    << read.out;
	const std::string shown = text;
	EXPECT_GE(cells, 4) << read.out;
	EXPECT_EQ(outside, 0) << read.out;
	EXPECT_LT(best, 4.0f) << read.out;
	EXPECT_GE(ratio, 3.0f) << read.out;
	ASSERT_GE(shown.size(), 4u) << read.out;
	EXPECT_EQ(shown.substr(shown.size() - 3), "fps") << read.out;
	EXPECT_EQ(shown.find_first_not_of("0123456789"), shown.size() - 3) << read.out;
}

// The same with shadow maps on: outside the edges a map's texels may move, the stream's window is
// the classic mapped one. Every light's map is rendered in every view: a budget of map renders
// leaves the lights it does not admit to the classic loop's volumes, and the stream's whole view to
// the classic loop.
void ExpectMappedSharedStreamMatchesTheClassicWindow(const sharedInteractionRuns_t &runs, long leastUnmasked) {
	EXPECT_TRUE(HasPassReport(runs.classic.out)) << runs.classic.out;
	const mappedComparison_t comparison = CompareMapped(runs.map, runs.shared, runs.classic);
	EXPECT_GE(comparison.unmasked, leastUnmasked) << comparison.text;
	EXPECT_EQ(comparison.within1, comparison.unmasked) << comparison.text;
	EXPECT_EQ(comparison.worst, 0) << comparison.text;
}

TEST_F(ClientLitRoomProcessTest, TheSharedStreamOwnsTheDefaultViewAndDrawsTheClassicWindowUnderTheFrameRate) {
	ExpectTheFrameRateOverTheClassicWindow();
}

TEST_F(ClientLitRoomProcessTest, TheSharedStreamOwnsTheWestEndAndDrawsTheClassicWindow) {
	ExpectSharedStreamDrawsTheClassicWindow(SharedAndClassicScenarios(Shared(litRoomStart_t::flatWest), westShared));
}

TEST_F(ClientLitRoomProcessTest, WithShadowMapsTheSharedStreamOwnsTheDefaultViewAndMatchesTheClassicWindow) {
	ExpectMappedSharedStreamMatchesTheClassicWindow(
	    SharedAndClassicScenarios(Shared(litRoomStart_t::flatEast), eastMappedShared), 200000);
}

TEST_F(ClientLitRoomProcessTest, WithShadowMapsTheSharedStreamOwnsTheWestEndAndMatchesTheClassicWindow) {
	ExpectMappedSharedStreamMatchesTheClassicWindow(
	    SharedAndClassicScenarios(Shared(litRoomStart_t::flatWest), westMappedShared), 290000);
}

// On the real demo the terrain's elevation grid names no material and is drawn with the default
// one, whose image is the engine's default image, and the east room's panel wall has a PBR
// material: the stream refuses every view holding either (for whichever of them its walk meets
// first, which the figures' motion can change), the classic loop draws the view whole, and the room
// is lit as without the stream. (Two starts of the
// real demo differ where its figures move, so the windows are not compared pixel for pixel.)
void ExpectTheRealDemosViewsRefusedAndDrawnClassically(const litRoomRun_t &run) {
	ExpectCleanRun(run, false);
	ExpectEveryViewReported(run.out, {"defaultedResource", "enhancedMaterial"});
	ExpectTheRealDemosLitRoom(run);
}

TEST_F(ClientLitRoomProcessTest,
       OnTheRealDemoTheSharedStreamRefusesTheDefaultMaterialsViewsAndTheClassicLoopDrawsThem) {
	ExpectTheRealDemosViewsRefusedAndDrawnClassically(Shared(litRoomStart_t::realDemo).runs[demoShared]);
}

TEST_F(ClientLitRoomProcessTest, WithShadowMapsOnTheRealDemoTheSharedStreamRefusesTheDefaultMaterialsViews) {
	ExpectTheRealDemosViewsRefusedAndDrawnClassically(Shared(litRoomStart_t::realDemo).runs[demoMappedShared]);
}

// The stream's mapped scenarios render every light's map in every view.
const std::string mappedSharedArgs =
    SharedInteractionArgs(true, std::string(mappedArgs) + " +set r_shadowMapMaxUpdatesPerView 0");

const sharedLitRoomStart_t &ClientLitRoomProcessTest::Shared(litRoomStart_t which) {
	sharedLitRoomStart_t &start = (*starts)[which];
	if (start.dir != nullptr) {
		return start;
	}
	const std::string sharedArgs = SharedInteractionArgs(true, "+set r_shadows 1");
	const std::string mappedSharedQueries = std::string(mappedQueries) + "gfxInfo\n";
	std::string args;
	std::vector<litRoomPhase_t> phases;
	switch (which) {
	case litRoomStart_t::flatWest:
		// Looking west from the dividing wall: under the flat light as a start draws it; with shadow
		// maps (rendered afresh every frame, no static cache) and then stencil shadows; the stream's
		// window and the classic one; and both again with shadow maps.
		start.dir = std::make_unique<ScopedTempDir>("client-litroom-west");
		start.base = FlatRoomDemo(*start.dir, true);
		phases = {Phase(""),
		          Phase(ConsoleSettings(std::string(mappedArgs) + uncappedArgs + " +set r_shadowMapStaticCache 0"),
		                mappedQueries),
		          Phase(std::string(stencilReset) + "reset r_shadowMapStaticCache; set r_useShadowMap 0"),
		          Phase(ConsoleSettings(sharedArgs), "gfxInfo\n"),
		          Phase("set r_rendererSharedWorldInteraction 0", "gfxInfo\n"),
		          Phase(ConsoleSettings(mappedSharedArgs), mappedSharedQueries),
		          Phase("set r_rendererSharedWorldInteraction 0", mappedSharedQueries)};
		break;
	case litRoomStart_t::flatEast:
		// From the default start: mapped with the depth cube's hardware compare as the command line
		// asks, then with the colour-depth cube, then stencil-shadowed with the mapped start's report
		// (the seam's shot leaves a single light, which each next scenario puts back); mapped with the
		// default receiver settings and stencil-shadowed again; with and without stencil shadows; and
		// the stream's window and the classic one with shadow maps.
		start.dir = std::make_unique<ScopedTempDir>("client-litroom-east");
		start.base = FlatRoomDemo(*start.dir, false);
		args = std::string(mappedArgs) + uncappedArgs;
		phases = {Phase("", mappedQueries, seamShot),
		          Phase("reset r_singleLight; set r_shadowMapPointDepthCompare 0", mappedQueries, seamShot),
		          Phase("reset r_singleLight; reset r_shadowMapPointDepthCompare; reset r_shadowMapPointMaxWorldBias; "
		                "reset r_shadowMapReportInterval; set r_useShadowMap 0",
		                "", seamShot),
		          Phase("reset r_singleLight; " + ConsoleSettings(mappedArgs), mappedQueries),
		          Phase(std::string(stencilReset) + "set r_useShadowMap 0"),
		          Phase(ConsoleSettings("+set r_shadows 1")),
		          Phase("set r_shadows 0"),
		          Phase(ConsoleSettings(mappedSharedArgs), mappedSharedQueries),
		          Phase("set r_rendererSharedWorldInteraction 0", mappedSharedQueries)};
		break;
	case litRoomStart_t::realDemo:
		// The real demo from the run command's start, then with GPU skinning, then with the stream on
		// instead, then with it and shadow maps.
		start.dir = std::make_unique<ScopedTempDir>("client-litroom-demo");
		start.base = demoPath;
		phases = {Phase(""), Phase(ConsoleSettings("+set r_gpuSkinning 1"), "wait 10\ngfxInfo\n"),
		          Phase("reset r_gpuSkinning; " + ConsoleSettings(sharedArgs), "gfxInfo\n"),
		          Phase(ConsoleSettings(mappedSharedArgs), mappedSharedQueries)};
		break;
	}
	start.runs = LitRoomRunPhases(*start.dir, start.base, args, phases);
	return start;
}

} // namespace

namespace {

// The full screen fraction, so that every pixel of the dump is the view's own.
const char projectedLightFraction[] = " +set r_screenFraction 100";

// The report lines of the projected maps drawn: "SM projected-state" lines.
std::vector<std::string> ProjectedStateLines(const std::string &out) {
	std::vector<std::string> lines;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("SM projected-state ", 0) == 0) {
			lines.push_back(line);
		}
	}
	return lines;
}

// A field of a report line: the text after " NAME=" up to the next space.
std::string ProjectedReportField(const std::string &line, const std::string &name) {
	const size_t at = line.find(" " + name + "=");
	if (at == std::string::npos) {
		return "";
	}
	const size_t from = at + name.size() + 2;
	return line.substr(from, line.find(' ', from) - from);
}

// Shadow maps on at the full screen fraction, from the default start, with the default receiver
// settings: the demo's three point lights stay cubes (no light is drawn into a projected map) and the
// window is the shadowed ray cast outside the edges the cubes may move; against the stencil window of
// the same fraction only the receivers the capped bias leaves grazing their light differ, by a few
// levels.
TEST_F(ClientLitRoomProcessTest, AtTheFullScreenFractionTheThreePointLightsStayCubesAndMatchTheRayCast) {
	const sharedLitRoomStart_t &start = Shared(litRoomStart_t::flatEast);
	const std::string &base = start.base;
	const litRoomRun_t &mapped = start.runs[eastCubesMapped], &stencil = start.runs[eastCubesStencil];
	ExpectCleanRun(mapped, true);
	EXPECT_TRUE(HasPassReport(mapped.out)) << mapped.out;
	EXPECT_EQ(ProjectedStateLines(mapped.out), std::vector<std::string>{}) << mapped.out;
	ExpectCleanRun(stencil, true);
	const mappedComparison_t comparison = CompareMapped(base + "/basevlq/maps/demo.map", mapped, stencil);
	ExpectRoomMatches(comparison.reference, 200000);
	EXPECT_GE(comparison.unmasked, 200000) << comparison.text;
	EXPECT_GE(comparison.within1 * 1000, comparison.unmasked * 995) << comparison.text;
	EXPECT_GE(comparison.worst, 0) << comparison.text;
	EXPECT_LE(comparison.worst, 8) << comparison.text;
	EXPECT_GE(comparison.shaftLit, 1000) << comparison.text;
	EXPECT_GE(comparison.shaftShadowed, 1000) << comparison.text;
}

// The second light projected (target, right and up keys) with cascades on: its map is built as four
// cascades of one view, none collapsed, and the window is the ray cast of its frustum, shadows from the
// boxes, outside the edges its map's texels (the whole padded frustum's, the coarsest any cascade
// has) and filter may move, and the stencil window's there; the pixels kept include its shaft on the
// middle room's floor through the doorway and the dividing wall's shadow beside it.
TEST_F(ClientLitRoomProcessTest, AProjectedLightsCascadedShadowsMatchTheRayCastOfItsFrustum) {
	ScopedTempDir dir("client-litroom-projected");
	const std::string base = FlatRoomDemo(dir, false, false, true);
	const std::string queries = std::string(mappedQueries) +
	                            "r_shadowMapFilterRadius\nr_shadowMapPCSSLightRadius\nr_shadowMapPCSSMaxRadius\n"
	                            "r_shadowMapNormalOffsetScale\nr_shadowMapProjectionPad\n";
	const std::vector<litRoomRun_t> runs = LitRoomRunPhases(
	    dir, base, std::string(mappedArgs) + uncappedArgs + projectedLightFraction + " +set r_shadowMapCSM 1",
	    {{"", queries}, {std::string(stencilReset) + "reset r_shadowMapCSM; set r_useShadowMap 0"}});
	const litRoomRun_t &mapped = runs[0], &stencil = runs[1];
	ExpectCleanRun(mapped, true);
	EXPECT_TRUE(HasPassReport(mapped.out)) << mapped.out;
	const std::vector<std::string> states = ProjectedStateLines(mapped.out);
	ASSERT_FALSE(states.empty()) << mapped.out;
	for (const std::string &line : states) {
		EXPECT_EQ(ProjectedReportField(line, "requested"), "4") << line;
		EXPECT_EQ(ProjectedReportField(line, "cascades"), "4") << line;
		EXPECT_EQ(ProjectedReportField(line, "fallback"), "0/-1") << line;
		EXPECT_EQ(ProjectedReportField(line, "tileSize"), ProjectedReportField(states[0], "tileSize")) << line;
	}
	// No state failed its contract on the way (that warns and draws nothing).
	EXPECT_EQ(mapped.out.find("SM projected-state invariant failed"), std::string::npos) << mapped.out;

	ExpectCleanRun(stencil, true);
	// What a projected receiver's lookup may reach beyond its texel: the larger of its filter's radii
	// and the normal offset.
	float reach = 0.0f;
	for (const char *name : {"r_shadowMapFilterRadius", "r_shadowMapPCSSLightRadius", "r_shadowMapPCSSMaxRadius"}) {
		reach = std::max(reach, std::stof("0" + ReportedSetting(mapped.out, name)));
	}
	reach += std::stof("0" + ReportedSetting(mapped.out, "r_shadowMapNormalOffsetScale"));
	const std::string tile = ProjectedReportField(states[0], "tileSize");
	const std::string pad = ReportedSetting(mapped.out, "r_shadowMapProjectionPad");
	ASSERT_FALSE(pad.empty()) << mapped.out;
	const mappedComparison_t comparison =
	    CompareMapped(base + "/basevlq/maps/demo.map", mapped, stencil,
	                  " --projected-map " + ShellQuote(tile) + " --projected-filter-radius " +
	                      std::to_string(reach) + " --projection-pad " + ShellQuote(pad),
	                  "520,0,-16,1024,512,256");
	ExpectMappedLikeStencil(comparison, 200000, true);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
