// The model registry in the real dedicated server on the demo map.

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class DedModelsProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &args) { return RunServer(tmp.Path(), args); }
	ScopedTempDir tmp{"ded models"};
};

// The built-ins, the world's areas and the map's two crates, both read from their files (24 vertexes,
// 12 triangles each), its MD5 crate and figure, its MD3 torch, which is not the default cube, and
// the terrain's 12 x 12 raised samples; the map's model entities follow the area entities. The map
// loads without a warning.
TEST_F(DedModelsProcessTest, ListModelsShowsTheBuiltInsTheWorldsAreasAndTheMapsModels) {
	const CommandResult run = Run("+spawnServer demo +listModels +listRenderEntityDefs +printModel _DEFAULT +printModel "
	                              "+touchModel +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const char *line : {"C   2k   1   24   12 _DEFAULT (DEFAULTED)\n", " _BEAM (DM_CONTINUOUS) (EMPTY BOUNDS)\n",
	                         " _CONEBEAM (DM_CONTINUOUS) (EMPTY BOUNDS)\n", "C   0k   0    0    0 _SPRITE (DM_CONTINUOUS) (EMPTY BOUNDS)\n", " _area0\n",
	                         " _area1\n", " _area2\n", "C   2k   1   24   12 models/demo/crate.ase\n",
	                         "C   2k   1   24   12 models/demo/crate.lwo\n",
	                         "   1  144  242 models/demo/terrain.flt\n",
	                         "   0    0 models/demo/pool.liquid (DM_CONTINUOUS)\n", " models/demo/torch.md3 (DM_CACHED)\n",
	                         "C   3k   1   26   12 models/demo/pillar.ma\n", "17 loaded models\n",
	                         "_DEFAULT\nStatic model.\nbounds: (-8.000000 -8.000000 -8.000000) to (8.000000 8.000000 "
	                         "8.000000)\n    verts  tris material\n 0:    24    12 _default (smoothed)\n",
	                         "usage: printModel <modelName>\n", "usage: touchModel <modelName>\n"}) {
		EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
	}
	ExpectInOrder(run.out, {"   2:   0 intr  1 refs _area2\n", "   3:   0 intr  1 refs models/demo/crate.ase\n",
	                        "   4:   0 intr  1 refs models/demo/crate.lwo\n", "   5:   0 intr  1 refs _BEAM\n",
	                        "   6:   0 intr  1 refs models/demo/crate.md5mesh\n",
	                        "   7:   0 intr  1 refs models/demo/figure.md5mesh\n",
	                        "   8:   0 intr  1 refs models/demo/crate_packed.md5r\n",
	                        "   9:   0 intr  1 refs models/demo/figure_packed.md5r\n",
	                        "  10:   0 intr  1 refs models/demo/terrain.flt\n",
	                        "  11:   0 intr  1 refs models/demo/pool.liquid\n",
	                        "  12:   0 intr  1 refs models/demo/torch.md3\n", 
	                        "  13:   0 intr  1 refs models/demo/pillar.ma\n", "total active: 14\n"});
	for (const char *model : {"terrain.flt", "pool.liquid", "torch.md3", "pillar.ma"}) {
		EXPECT_EQ(Count(run.out, std::string(model) + " (DEFAULTED)"), 0u) << run.out;
		EXPECT_EQ(Count(run.out, std::string(model) + " (DM_CONTINUOUS) (DEFAULTED)"), 0u) << run.out;
		EXPECT_EQ(Count(run.out, std::string(model) + " (DM_CACHED) (DEFAULTED)"), 0u) << run.out;
	}
	EXPECT_EQ(Count(run.out, "Couldn't load model: 'models/demo/crate.ase'"), 0u) << run.out;
	EXPECT_EQ(Count(run.out, "WARNING"), 0u) << run.out;
	EXPECT_NE(run.out.find("----- kaRenderModelManagerLocal::EndLevelLoad -----\n"), std::string::npos);
}

// The scene-export crate loads from its file as ase_reader.py converts it with the server's
// settings (merging on, no fast load): its two objects of one material merge into one surface, of
// the material its bitmap names. The map's static props get collision models of their render
// models as the map loads: the crate's is built and printed once; the LightWave crate names the
// same model without its extension, so collision hands it that one and builds none.
TEST_F(DedModelsProcessTest, TheSceneExportCrateLoadsAsOneMergedSurfaceAndGetsItsCollisionModel) {
	const CommandResult oracle =
	    RunPythonFile(std::string(velmorTest::fixturesDir) + "/models/ase_reader.py",
	                  {"convert", std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/models/demo/crate.ase", "1", "0"});
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	std::istringstream lines(oracle.out);
	std::string word;
	int surfaces = -1;
	int id = -1;
	int smooth = 0;
	int verts = 0;
	int indexes = 0;
	std::string material;
	while (lines >> word) {
		if (word == "surfaces") {
			lines >> surfaces;
		} else if (word == "surface") {
			lines >> id >> material >> smooth >> verts >> indexes;
		}
	}
	ASSERT_EQ(surfaces, 1) << oracle.out;
	ASSERT_GT(verts, 0) << oracle.out;
	char surface[128];
	std::snprintf(surface, sizeof(surface), "%2i: %5i %5i models/demo/crate%s\n", id, verts, indexes / 3,
	              smooth != 0 ? " (smoothed)" : "");
	// Its line in the model list ends with its name: closed, one surface, the oracle's counts.
	char listed[128];
	std::snprintf(listed, sizeof(listed), " %3i %4i %4i models/demo/crate.ase\n", 1, verts, indexes / 3);

	const CommandResult run = Run("+spawnServer demo +listModels +printModel models/demo/crate.ase +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "loaded collision model "), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "models/demo/crate.ase (DEFAULTED)"), 0u) << run.out;
	EXPECT_EQ(Count(run.out, "Couldn't load model: 'models/demo/crate.ase'"), 0u) << run.out;
	ExpectInOrder(run.out, {"collision data:\n", "loaded collision model models/demo/crate.ase\n", listed,
	                        "models/demo/crate.ase\nStatic model.\nbounds: (-16.000000 -16.000000 -16.000000) to "
	                        "(16.000000 16.000000 16.000000)\n    verts  tris material\n" + std::string(surface)});
	EXPECT_EQ(Count(run.out, "WARNING"), 0u) << run.out;
}

// Both LightWave crates load as lwo_convert.py (over lwo_reader.py) converts them with the server's
// settings: the map's LWO2 crate, of triangles only, which loads without a word, and the LWOB crate,
// which no entity places and printModel loads, warning that it carries no texture coordinates.
TEST_F(DedModelsProcessTest, TheLightWaveCratesLoadAsTheIndependentConversionGivesThem) {
	struct Case {
		const char *model;
		std::string warning;
	};
	const Case cases[] = {
	    {"models/demo/crate.lwo", ""},
	    {"models/demo/crate_old.lwo",
	     "WARNING: ConvertLWOToModelSurfaces: model 'models/demo/crate_old.lwo' has bad or missing uv data"},
	};
	std::string args = "+spawnServer demo";
	for (const Case &c : cases) {
		args += std::string(" +printModel ") + c.model;
	}
	const CommandResult run = Run(args + " +listModels +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.model);
		const CommandResult oracle = RunPythonFile(
		    std::string(velmorTest::fixturesDir) + "/models/lwo_convert.py",
		    {"convert", std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + c.model, "1", "0"});
		ASSERT_EQ(oracle.status, 0) << oracle.out;
		std::istringstream lines(oracle.out);
		std::string word;
		std::string block;
		int totalVerts = 0;
		int totalTris = 0;
		int surfaces = -1;
		while (lines >> word) {
			if (word == "surfaces") {
				lines >> surfaces;
			} else if (word == "surface") {
				int id = 0, smooth = 0, verts = 0, indexes = 0;
				std::string material;
				lines >> id >> material >> smooth >> verts >> indexes;
				char line[160];
				std::snprintf(line, sizeof(line), "%2i: %5i %5i %s%s\n", id, verts, indexes / 3, material.c_str(),
				              smooth != 0 ? " (smoothed)" : "");
				block += line;
				totalVerts += verts;
				totalTris += indexes / 3;
			}
		}
		ASSERT_GT(surfaces, 0) << oracle.out;
		ExpectInOrder(run.out, {std::string(c.model) + "\nStatic model.\n", "    verts  tris material\n" + block});
		char listed[160];
		std::snprintf(listed, sizeof(listed), " %3i %4i %4i %s\n", surfaces, totalVerts, totalTris, c.model);
		EXPECT_NE(run.out.find(listed), std::string::npos) << listed << run.out;
		EXPECT_EQ(Count(run.out, std::string(c.model) + " (DEFAULTED)"), 0u) << run.out;
		if (!c.warning.empty()) {
			EXPECT_GE(Count(run.out, c.warning + "\n"), 1u) << run.out;
		}
	}
	EXPECT_EQ(Count(run.out, "Couldn't load model"), 0u) << run.out;
}

} // namespace

namespace {

// The demo's packed crate loads whole from its file, one mesh of two batches over 24 draw vertexes, and
// the packed figure with one deformation template per mesh, so its listing marks nothing and its load
// says nothing.
TEST_F(DedModelsProcessTest, ThePackedCrateAndFigureLoadWhole) {
	const CommandResult run = Run("+spawnServer demo +printModel models/demo/crate_packed.md5r +printModel "
	                              "models/demo/figure_packed.md5r +listModels +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"models/demo/crate_packed.md5r\nMD5R model.\nruntime surfaces: packed primitive batches.\n",
	                        "bounds: (-16.000000 -16.000000 -16.000000) to (16.000000 16.000000 16.000000)\n",
	                        "    lod prim drawV drawT material\n", " 0:   0    2    24    12 models/demo/crate\n",
	                        "-----\n", "  24 draw verts.\n", "  12 draw tris.\n", "   2 prim batches.\n",
	                        "   0 joints.\n"});
	ExpectInOrder(run.out, {"models/demo/figure_packed.md5r\n", " 0:  -1    1    16    24 models/demo/figure\n",
	                        " 1:  -1    1     9     8 models/demo/figure_cloth\n", "   3 joints.\n"});
	EXPECT_NE(run.out.find("   1   24   12 models/demo/crate_packed.md5r(MD5R)\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("models/demo/figure_packed.md5r(MD5R)\n"), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "jointed MD5R"), 0u) << run.out;
	EXPECT_EQ(Count(run.out, "models/demo/crate_packed.md5r: "), 0u) << run.out;
}

// A map whose models were cut short, loose files over the demo's packs, loads with default cubes in
// their place: each is reported by name, and the server runs the map on.
TEST_F(DedModelsProcessTest, CutModelsOfTheMapAreDefaultCubesAndTheMapRuns) {
	const std::string demo = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/models/demo/";
	const std::string base = tmp.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const char *models[] = {"crate.ase", "crate.md5mesh", "crate_packed.md5r", "pillar.ma"};
	for (const char *model : models) {
		const std::string bytes = ReadFileBytes(demo + model);
		ASSERT_GT(bytes.size(), 100u) << model;
		WriteFile(base + "/basevlq/models/demo/" + model, bytes.substr(0, bytes.size() / 3));
	}
	const CommandResult run = Run("+set fs_basepath " + ShellQuote(base) + " +spawnServer demo +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Dedicated map ready: demo\n"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
	for (const char *model : models) {
		// Once as the map loads and once in its summary.
		EXPECT_EQ(Count(run.out, std::string("WARNING: Couldn't load model: 'models/demo/") + model + "'"), 2u)
		    << model << "\n" << run.out;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
