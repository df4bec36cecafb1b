// The real velmor-client lighting the demo with a baked light grid: a copy whose save path holds
// make_grid_fixture.py's loose grid (every probe tile of the west room one irradiance) loads it
// without a warning, reports the west room's surfaces as receivers, and draws the west floor as the
// default start plus albedo x irradiance x intensity (lightgrid_ref.py, over the albedo the
// program's debug view shows); the pack made from the same atlases draws the same window; with
// r_useLightGrid 0 the window is the default start's. The same starts run "lightGridPackLoose" and
// "lightGridPackTest" once their windows are dumped.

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

const std::string gridFixture = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/grid/make_grid_fixture.py";
const std::string gridReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/lightgrid_ref.py";

struct gridStart_t {
	ScopedTempDir dir{"client-lightgrid"};
	sceneClientRun_t run;
};

// The demo copied with the moving models left out of its map (its compiled world made again), so
// that every start's window is of the same still scene.
std::string StillDemo(const ScopedTempDir &dir) {
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string maps = base + "/basevlq/maps";
	std::filesystem::create_directories(maps);
	std::string map = FlatRoomRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	const size_t models = map.find("// entity 5\n");
	EXPECT_NE(models, std::string::npos);
	map.resize(models);
	std::ofstream(maps + "/demo.map", std::ios::binary) << map;
	MakeDemoWorld(maps);
	return base;
}

// One start over the demo copy; with grid, the save path holds the fixture's loose grid (and with pack,
// its pack instead of the loose metadata).
void GridStart(gridStart_t &start, const std::string &base, bool grid, bool pack, const std::string &args, const std::string &commands = "",
               const std::string &record = "") {
	const std::string game = start.dir.Path() + "/save/basevlq";
	std::filesystem::create_directories(game);
	if (grid) {
		std::vector<std::string> fixture = {game, "--area", "0", "0.2", "0.1", "0.05", "--at-lattice", "--rgb565"};
		if (pack) {
			fixture.push_back("--pack");
		}
		if (!record.empty()) {
			fixture.insert(fixture.end(), {"--record", "0", record});
		}
		const CommandResult made = RunPythonFile(gridFixture, fixture);
		ASSERT_EQ(made.status, 0) << made.out;
		if (pack) {
			std::filesystem::remove(game + "/maps/demo.lightgrid");
		}
	}
	// The launch preset a software renderer gets turns the grid off; a start asks for it back.
	// The dump waits for a dozen views, so that every start shows the settled scene.
	RunSceneClient(start.run, start.dir, base, commands,
	               "+set r_screenFraction 100 +set developer 1 +set r_useLightGrid 1 " + args, 12);
	ASSERT_EQ(start.run.exitCode, 0) << start.run.driver << start.run.out;
}

// The recorded demo's first view as lightgrid_ref.py's view arguments: origin, axis rows, fovs.
std::vector<std::string> RecordedView(const std::string &demo) {
	const std::vector<std::string> lines = PythonLines(R"(
import sys
sys.path.insert(0, sys.argv[1])
import room_reference as r
w, h, fx, fy, o, a = r.parse_view(r.first_view(sys.argv[2]))
print(" ".join("%.6f" % v for v in list(o) + list(a.reshape(-1)) + [fx, fy]))
)",
	                                                   {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic", demo});
	std::vector<std::string> view;
	if (!lines.empty()) {
		char word[64];
		const char *p = lines.back().c_str();
		int used = 0;
		while (std::sscanf(p, "%63s%n", word, &used) == 1) {
			view.push_back(word);
			p += used;
		}
	}
	return view;
}

TEST(ClientLightGridProcess, TheWestFloorGainsTheLooseGridsLightAndThePackDrawsTheSame) {
	gridStart_t plain, loose, albedo, packed, off;
	const ScopedTempDir demo("client-lightgrid-demo");
	const std::string base = StillDemo(demo);
	GridStart(plain, base, false, false, "");
	const std::string record = loose.dir.Path() + "/west.txt";
	GridStart(loose, base, true, false, "+set r_lightGridReport 1",
	          "recordDemo grid\nstopRecording\nlightGridPackLoose demo\n", record);
	GridStart(albedo, base, true, false, "+set r_lightGridDebug 4");
	GridStart(packed, base, true, true, "", "lightGridPackTest\n");
	GridStart(off, base, true, false, "+set r_useLightGrid 0");
	if (HasFailure()) {
		return;
	}

	// The loose grid loads whole and lights the west room's surfaces.
	const std::string &out = loose.run.out;
	EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
	EXPECT_NE(out.find("LightGrid setup for maps/demo used loose metadata/images"), std::string::npos) << out;
	const size_t stats = out.rfind("LightGrid receiver stats: ");
	ASSERT_NE(stats, std::string::npos) << out;
	int frame = 0, debug = -1, debugLoc = 0, considered = -1, postSkip = -1, noGrid = -1, noAlbedo = -1, grid = -1,
	    submitted = -1;
	ASSERT_EQ(std::sscanf(out.c_str() + stats,
	                      "LightGrid receiver stats: frame %d debug=%d debugLoc=%d world considered=%d postSkip=%d "
	                      "noGrid=%d noAlbedo=%d grid=%d submitted=%d",
	                      &frame, &debug, &debugLoc, &considered, &postSkip, &noGrid, &noAlbedo, &grid, &submitted),
	          9)
	    << out.substr(stats, 200);
	EXPECT_GE(grid, 1);
	EXPECT_GE(submitted, 1);
	EXPECT_LE(submitted, grid);

	// The west floor (x and y in 0..512, z 0) against the reference.
	const std::vector<std::string> view = RecordedView(loose.dir.Path() + "/save/basevlq/demos/grid.demo");
	ASSERT_EQ(view.size(), 14u);
	std::vector<std::string> args = {"floor", record, plain.run.dump, albedo.run.dump, loose.run.dump, "640", "480"};
	args.insert(args.end(), view.begin(), view.end());
	args.insert(args.end(), {"0", "0", "0", "2", "2", "510", "510"});
	const CommandResult checked = RunPythonFile(gridReference, args);
	long unmasked = 0, within2 = 0, within4 = 0;
	int worst = -1;
	ASSERT_EQ(std::sscanf(checked.out.c_str(), "unmasked %ld within2 %ld within4 %ld worst %d", &unmasked, &within2,
	                      &within4, &worst),
	          4)
	    << checked.out;
	EXPECT_GT(unmasked, 640L * 480 / 10) << checked.out;
	EXPECT_GE(within2 * 100, unmasked * 99) << checked.out;
	EXPECT_EQ(within4, unmasked) << checked.out;
	EXPECT_GT(CompareDumps(loose.run.dump, plain.run.dump).worst, 4) << "the grid adds light";

	// The pack: the same atlases, so the same window.
	EXPECT_NE(packed.run.out.find("LightGrid setup for maps/demo used packed data"), std::string::npos)
	    << packed.run.out;
	EXPECT_EQ(packed.run.out.find("WARNING"), std::string::npos) << packed.run.out;
	const dumpDifference_t same = CompareDumps(packed.run.dump, loose.run.dump);
	EXPECT_LE(same.worst, 1) << same.text;

	// The tools in a running client, after the window was dumped: the loose outputs packed (the
	// fixture has no statistics block), and the pack accepted with every area made resident, decoded
	// in software since the harness hides S3TC.
	EXPECT_NE(loose.run.out.find("LIGHTGRID_PACK_LOOSE maps/demo packed settings=0x00000000 valid_probes=729\n"),
	          std::string::npos)
	    << loose.run.out;
	EXPECT_TRUE(std::filesystem::exists(loose.dir.Path() + "/save/basevlq/maps/demo.lightgridpack"));
	EXPECT_NE(packed.run.out.find("LIGHTGRID_PACK_TEST maps/demo accepted areas=3 chunks=9/9 resident=3/3 "
	                              "decode=software\nLIGHTGRID_PACK_TEST_DONE tested=1 accepted=1 rejected=0 "
	                              "loose_only=0\n"),
	          std::string::npos)
	    << packed.run.out;

	// Switched off, the grid changes nothing.
	const dumpDifference_t none = CompareDumps(off.run.dump, plain.run.dump);
	EXPECT_EQ(none.worst, 0) << none.text;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
