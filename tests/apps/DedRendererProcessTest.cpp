// The renderer linked into the real dedicated server: it starts without a device, serves the map's
// world and shuts down with the program.

#include <filesystem>
#include <cstdio>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class DedRendererProcessTest : public ::testing::Test {
protected:
	ScopedTempDir tmp{"dedrender"};
};

TEST_F(DedRendererProcessTest, TheRenderSystemStartsAfterTheDeclarationsAndStopsAtQuit) {
	const CommandResult run = RunServer(tmp.Path(), "", "quit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"----- Initializing Decls -----\n", "------- Initializing renderSystem --------\n",
	                        "renderSystem initialized.\n--------------------------------------\n",
	                        "-------- Initializing Session --------\n", "--- Common Initialization Complete ---\n",
	                        "game: game_mp shut down\n", "kaRenderSystem::Shutdown()\n"});
	EXPECT_EQ(Count(run.out, "------- Initializing renderSystem --------\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "kaRenderSystem::Shutdown()\n"), 1u) << run.out;
	// The demo has its own default material.
	EXPECT_EQ(run.out.find("Renderer default material"), std::string::npos) << run.out;

	// An engine reload takes the render system down and starts it again.
	const CommandResult reload = RunServer(tmp.Path(), "", "reloadEngine\nquit\n");
	EXPECT_TRUE(ExitedWith(reload, 0)) << reload.out;
	ExpectInOrder(reload.out, {"renderSystem initialized.\n", "============= ReloadEngine start =============\n",
	                           "kaRenderSystem::Shutdown()\n", "renderSystem initialized.\n",
	                           "============= ReloadEngine end ===============\n", "kaRenderSystem::Shutdown()\n"});
}

TEST_F(DedRendererProcessTest, TheGraphicsReportFindsNoDevice) {
	const CommandResult run = RunServer(tmp.Path(), "", "gfxInfo\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "gfxInfo: graphics device is unavailable\n"), 1u) << run.out;
	EXPECT_EQ(run.out.find("Modern specular probe atlas"), std::string::npos) << run.out;
}

// The server begins no renderer frame, so its temporal state stays the zeroed one; with the cvars
// that want temporal AA on the client, the automatic rule still answers off without GLSL, and the
// history invalidations the map load made are counted.
TEST_F(DedRendererProcessTest, TheTemporalStatusAnswersWithoutADeviceAndTheAutomaticRuleIsOff) {
	const CommandResult run = RunServer(tmp.Path(), "+set r_screenFraction 75 +set com_maxfps 60 +spawnServer demo",
	                                    "wait 10\nrendererTemporalPresentationStatus\nrendererMotionBlurStatus\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Temporal presentation: dynamicRequested=0 dynamicActive=0 taaRequested=0 "), std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find(" frame=0 decision=disabled manualScale=0% effectiveScale=0% scene=0x0 output=0x0 "),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("Temporal history invalidations: \"renderer init\"=1 "), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("\"end level load\"=1"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Motion blur: requested=0 objectVectors=1 shutterMsec=16.667 taaRequested=0 "),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("Status: not available"), std::string::npos) << run.out;
}

// Asked for GPU skinning, the server still poses nothing on a GPU: its contract never reaches a GL
// back end, and the contract's own checks still pass.
TEST_F(DedRendererProcessTest, GpuSkinningStartsNoGLBackEnd) {
	const CommandResult run =
	    RunServer(tmp.Path(), "+set r_gpuSkinning 1 +spawnServer demo", "wait 30\nrendererGpuSkinningSelfTest\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Dedicated map ready: demo\n"), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "RendererGpuSkinning self-test passed"), 1u) << run.out;
	EXPECT_EQ(run.out.find("GPU skinning: OpenGL"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("GPU skinning compute (OpenGL): available"), std::string::npos) << run.out;
}

// The geometry library's pools report to the server's console through the renderer's command table.
TEST_F(DedRendererProcessTest, TheTriangleSurfaceMemoryReportListsEveryPool) {
	const CommandResult run = RunServer(tmp.Path(), "+spawnServer demo", "showTriSurfMemory\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Dedicated map ready: demo\n", " kB in ", " triangle surfaces\n", " kB vertex memory (",
	                        " kB GPU joint palette memory (", " kB total triangle memory\n",
	                        "kaRenderSystem::Shutdown()\n"});
	EXPECT_EQ(Count(run.out, " kB total triangle memory\n"), 1u) << run.out;
}

// The server draws nothing: its world builds no view, so even the report of every view is silent.
TEST_F(DedRendererProcessTest, TheServedWorldBuildsNoViews) {
	const CommandResult run =
	    RunServer(tmp.Path(), "+set r_showViewBuildTimes 2 +set r_showViewBuildTimesInterval 1 +spawnServer demo",
	              "wait 30\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Dedicated map ready: demo\n"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("viewBuild"), std::string::npos) << run.out;
}

TEST_F(DedRendererProcessTest, TheServedMapLoadsIntoTheRenderSystemsWorld) {
	const CommandResult run = RunServer(tmp.Path(), "+spawnServer demo", "quit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"renderSystem initialized.\n", "Map: demo\n", "Dedicated map ready: demo\n",
	                        "kaRenderSystem::Shutdown()\n"});
	EXPECT_EQ(run.out.find("InitFromMap"), std::string::npos) << run.out;
}

} // namespace

namespace {

// The server's materials come from its render system's allocator: the map loads without warnings,
// the listing shows the demo's materials parsed, and the image commands answer (the images read back
// warn only of the PBR panel's packed image name).
TEST_F(DedRendererProcessTest, TheMapsMaterialsAreTheRenderersAndTheImageCommandsAnswer) {
	const CommandResult run = RunServer(tmp.Path(), "+spawnServer demo +listMaterials +reloadImages +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Dedicated map ready: demo\n"), std::string::npos) << run.out;
	// Listed as parsed ("*"); their indexes follow whatever materials files are scanned before the demo's.
	for (const char *name : {"textures/demo/floor", "textures/demo/wall"}) {
		EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("\\n\\* +[0-9]+: ") + name + "\\n")))
		    << name << run.out;
	}
	EXPECT_EQ(run.out.find("reloadImages: not available in this build\n"), std::string::npos) << run.out;
	const struct {
		const char *command;
		const char *answer;
	} commands[] = {
		{"listImages", " total megabytes of images\n"},
		{"combineCubeImages", "usage: combineCubeImages <baseName>\n"},
		{"testLayeredImages", "testLayeredImages: 0 of 5 cases passed, FAILED\n"},
	};
	for (const auto &row : commands) {
		const CommandResult answered = RunServer(tmp.Path(), std::string("+") + row.command + " +quit");
		EXPECT_NE(answered.out.find(row.answer), std::string::npos) << answered.out;
		EXPECT_EQ(answered.out.find("not available in this build"), std::string::npos) << answered.out;
	}
	// The DDS self-test needs no device.
	const CommandResult selfTest = RunServer(tmp.Path(), "+imageDDSSelfTest +quit");
	EXPECT_NE(selfTest.out.find("Image DDS self-test: naming, BC7 and BC6H metadata, DXT3 decoding\n"), std::string::npos)
	    << selfTest.out;
	EXPECT_NE(selfTest.out.find("ok     DX10 BC6H signed 5x3: 1 levels, 1 faces, 32 bytes at 148\n"), std::string::npos)
	    << selfTest.out;
	EXPECT_NE(selfTest.out.find("Image DDS self-test: 0 checks failed\n"), std::string::npos) << selfTest.out;
	EXPECT_EQ(selfTest.out.find("Image DDS self-test failed"), std::string::npos) << selfTest.out;
}

// A material-type map read from a PNG: the material's "materialImage" reaches the PNG reader through
// the declaration manager, and the hit map it writes is the one the demo's TGA of the same texels
// gives. Cheats are allowed, since the write switch is a cheat the server resets at spawn.
TEST_F(DedRendererProcessTest, AHitMapReadFromAPngIsTheOneTheSameTexelsGiveAsATga) {
	const std::string game = tmp.Path() + "/basevlq";
	std::filesystem::create_directories(game + "/textures/demo");
	WriteFile(game + "/materials/pngcheck.mtr",
	          "textures/demo/floor_png\n{\n\tmaterialImage textures/demo/floor_png.png\n"
	          "\tdiffusemap textures/demo/floor_d\n}\n");
	const CommandResult written = RunPython(
	    "import io, sys, zipfile\nfrom PIL import Image\n"
	    "tga = zipfile.ZipFile(sys.argv[1]).read('textures/demo/floor_hit.tga')\n"
	    "Image.open(io.BytesIO(tga)).save(sys.argv[2])\n",
	    {demoPath + "/basevlq/pak0.pk4", game + "/textures/demo/floor_png.png"});
	ASSERT_EQ(written.status, 0);
	const CommandResult run = RunServer(tmp.Path(), "+set net_allowCheats 1 +set mat_writeHitMaterials 1 "
	                                                "+set mat_useHitMaterials 0 +spawnServer demo "
	                                                "+touch material textures/demo/floor_png +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(run.out.find("Failed to load hit material image"), std::string::npos) << run.out;
	const std::string fromTga = ReadFileBytes(game + "/textures/demo/floor_hit.hit");
	const std::string fromPng = ReadFileBytes(game + "/textures/demo/floor_png.hit");
	// Eight by four texels behind two 32-bit sizes.
	EXPECT_EQ(fromTga.size(), 8u + 32u);
	EXPECT_EQ(fromPng, fromTga);
}

} // namespace

namespace {

template <typename... Args> std::string Line(const char *format, Args... args) {
	char text[256];
	std::snprintf(text, sizeof(text), format, args...);
	return text;
}

// The game module places the demo's three lights and its five model entities through the world's
// slots; each area entity sits in its own area, each light in the areas its box reaches and each
// model entity in those its bounds reach, as area_refs.py finds them in the demo's compiled tree.
TEST_F(DedRendererProcessTest, TheDemoMapsAreaEntitiesAndLightsAreListedWithTheirReferences) {
	const std::string maps = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/";
	const CommandResult oracle =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(velmorTest::sourceDir) +
	                                                "/tests/fixtures/world/area_refs.py") +
	               " --demo " + ShellQuote(maps + "demo.proc") + " " + ShellQuote(maps + "demo.map"));
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	std::vector<std::string> entities = {"Dedicated map ready: demo\n", "   0:   0 intr  1 refs _area0\n",
	                                     "   1:   0 intr  1 refs _area1\n", "   2:   0 intr  1 refs _area2\n"};
	std::vector<std::string> lightLines;
	std::istringstream lines(oracle.out);
	std::string kind;
	int lights = 0;
	int total = 0;
	while (lines >> kind) {
		if (kind == "L") {
			int handle = 0;
			int count = 0;
			lines >> handle >> count;
			lightLines.push_back(Line("%4i: %3i intr %2i refs lights/defaultpointlight\n", handle, 0, count));
			lights++;
			lines.ignore(1 << 20, '\n');
		} else if (kind == "M") {
			// A light with a material of its own.
			size_t handle = 0;
			std::string material;
			lines >> handle >> material;
			if (handle < lightLines.size()) {
				const std::string &line = lightLines[handle];
				lightLines[handle] = line.substr(0, line.find("lights/defaultpointlight")) + material + "\n";
			}
		} else if (kind == "E") {
			// After the world's area entities, in map order.
			int count = 0;
			std::string model;
			lines >> count >> model;
			// The model manager prefers a packed companion beside an MD5 mesh.
			const std::string base = model.substr(0, model.rfind('.'));
			if (model.size() > 8 && model.compare(model.size() - 8, 8, ".md5mesh") == 0 &&
			    std::filesystem::exists(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + base + ".md5r")) {
				model = base + ".md5r";
			}
			entities.push_back(Line("%4i: %3i intr %2i refs %s\n", static_cast<int>(entities.size()) - 1, 0, count,
			                        model.c_str()));
			lines.ignore(1 << 20, '\n');
		} else if (kind == "total") {
			lines >> total;
		}
	}
	// The three lamps and the reflection probe.
	ASSERT_EQ(lights, 4) << oracle.out;
	ASSERT_EQ(total, 8) << oracle.out;
	ASSERT_EQ(entities.size(), 15u) << oracle.out;
	std::vector<std::string> expected = entities;
	expected.push_back("total active: 14\n");
	expected.insert(expected.end(), lightLines.begin(), lightLines.end());
	expected.push_back(Line("%i lightDefs, 0 interactions, %i areaRefs\n", lights, total));

	const CommandResult run =
	    RunServer(tmp.Path(), "+spawnServer demo +listRenderEntityDefs +listRenderLightDefs +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, expected);
	// The map's end freed its lights and entities before the world's defs went: no area still held a
	// reference.
	EXPECT_EQ(run.out.find("FreeWorld"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;

	// A map restart frees the old lights and entities with the old world and places them again.
	const CommandResult twice =
	    RunServer(tmp.Path(), "+spawnServer demo +spawnServer demo +listRenderEntityDefs +listRenderLightDefs "
	                          "+regenerateWorld +listRenderEntityDefs +listRenderLightDefs +quit");
	EXPECT_TRUE(ExitedWith(twice, 0)) << twice.out;
	EXPECT_EQ(Count(twice.out, "4 lightDefs, 0 interactions, 8 areaRefs\n"), 2u) << twice.out;
	EXPECT_EQ(Count(twice.out, "  10:   0 intr  1 refs models/demo/terrain.flt\n  11:   0 intr  1 refs models/demo/pool.liquid\n"
	                             "  12:   0 intr  1 refs models/demo/torch.md3\n"
	                             "  13:   0 intr  1 refs models/demo/pillar.ma\ntotal active: 14\n"), 2u)
	    << twice.out;
	EXPECT_EQ(Count(twice.out, "Regenerated world, staticAllocCount = "), 1u) << twice.out;
	EXPECT_EQ(twice.out.find("WARNING"), std::string::npos) << twice.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
