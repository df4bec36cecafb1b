// The real velmor-client baking the demo's light grids: the console lines, the files on the save
// path and nothing staged left behind, the settings restored after the bake, the metadata's settings
// hash as lightgrid_files.py works it out, and one probe's atlas tile as bake_ref.py integrates the
// faces the GPU drew for it; a second start loads the pack, draws the window of a start without it
// but where the light grid has receivers, and bakes again through the synchronous readback on three
// workers, and its atlases are those the first integrated on the main thread, byte for byte; a two-bounce bake's irradiance is nowhere
// below the one-bounce bake's. A start whose atlas folder links out of the save path and whose
// metadata's name is taken writes nothing outside and keeps what was there.

#include <algorithm>
#include <cstdint>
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

const char *const bakeCommands = "bakeLightGrids size32 samples16 limit64\nr_skipPostProcess\nr_showLightGrid\n"
                                 "r_useLightGrid\nr_useScissor\nr_skipSubviews\nr_skipGlowOverlay\nr_jitter\n";

// The demo without its moving models, so that two bakes capture the same scene.
std::string StillBakeDemo(const ScopedTempDir &dir) {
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

std::vector<char> ReadBytes(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string gridFixtures = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/grid";

// The probe whose faces the bake printed ("LGBAKEDUMP" lines) and where its tile went.
struct dumpedFaces_t {
	int area = -1, index = -1, tileX = -1, tileY = -1, capture = 0, samples = 0, probeSize = 0, border = 0;
	std::vector<uint8_t> faces;
};

dumpedFaces_t DumpedFaces(const std::string &out) {
	dumpedFaces_t d;
	int rows = 0;
	for (const std::string &line : SplitLines(out)) {
		if (std::sscanf(line.c_str(),
		                "LGBAKEDUMP probe area=%d index=%d tile=%d,%d capture=%d samples=%d probeSize=%d border=%d",
		                &d.area, &d.index, &d.tileX, &d.tileY, &d.capture, &d.samples, &d.probeSize,
		                &d.border) == 8) {
			d.faces.assign(size_t(6) * d.capture * d.capture * 3, 0);
			continue;
		}
		int face = -1, row = -1, used = 0;
		if (d.capture > 0 && std::sscanf(line.c_str(), "LGBAKEDUMP face %d %d %n", &face, &row, &used) == 2 &&
		    face >= 0 && face < 6 && row >= 0 && row < d.capture &&
		    line.size() - size_t(used) == size_t(d.capture) * 6) {
			uint8_t *to = d.faces.data() + (size_t(face) * d.capture + row) * d.capture * 3;
			for (int i = 0; i < d.capture * 3; i++) {
				to[i] = uint8_t(std::stoi(line.substr(size_t(used) + 2 * size_t(i), 2), nullptr, 16));
			}
			rows++;
		}
	}
	if (rows != 6 * d.capture) {
		d.faces.clear();
	}
	return d;
}

std::vector<std::string> BakedFiles(const std::string &game) {
	std::vector<std::string> files;
	for (const char *folder : {"/env", "/maps"}) {
		if (!std::filesystem::exists(game + folder)) {
			continue;
		}
		for (const auto &e : std::filesystem::recursive_directory_iterator(game + folder)) {
			const std::string name = std::filesystem::relative(e.path(), game).string();
			if (!e.is_directory() && name.find("lightgrid") != std::string::npos) {
				files.push_back(name);
			}
		}
	}
	std::sort(files.begin(), files.end());
	return files;
}

TEST(ClientLightGridBakeProcess, BakesTheDemoSynchronousAndOnWorkersAlikeAndASecondBounceOnlyAddsLight) {
	const ScopedTempDir demo("client-lgbake-demo");
	const std::string base = StillBakeDemo(demo);
	const ScopedTempDir first("client-lgbake-async"), second("client-lgbake-sync");
	sceneClientRun_t async, sync;
	// The full screen fraction, so that two starts' windows are of the same size of scene.
	const std::string settings = "+set r_useLightGrid 1 +set developer 1 +set r_screenFraction 100 ";
	// This bake integrates on the main thread, the later one on three workers.
	RunSceneClient(async, first, base, bakeCommands, settings + "+set r_lightGridBakeWorkers -1", 3,
	               "VELMOR_LIGHTGRID_BAKE_DUMP=100");
	ASSERT_EQ(async.exitCode, 0) << async.driver << async.out;

	const std::string &out = async.out;
	for (const char *line :
	     {"bakeLightGrids: demo has 168 valid probes", "bakeLightGrids: transient memory budget 12 MB\n",
	      "bakeLightGrids: using 3 async readback buffers for probe capture", "bakeLightGrids: demo bounce 1 of 1",
	      "bakeLightGrids: demo bounce 1/1 area 1/3 starting (60 valid probes",
	      "bakeLightGrids: demo bounce 1/1 area 3/3 probe 48/48 (area 100.0%, total 100.0%)",
	      "bakeLightGrids: demo bounce 1/1 area 2/3 staged env/maps/demo/area1_lightgrid_amb.tga + visibility + probe "
	      "positions (160x96, 60 valid probes)",
	      "Wrote maps/demo.lightgrid\n", "Wrote maps/demo.lightgridpack (9 chunks", "bakeLightGrids: demo completed in",
	      "processed 168, atlases 9, max atlas 160x96, captures 168 probes / 1008 faces in",
	      "bakeLightGrids: phase timings layout", "\"r_skipPostProcess\" is:\"0\"", "\"r_showLightGrid\" is:\"0\"",
	      "\"r_useLightGrid\" is:\"1\"", "\"r_useScissor\" is:\"1\"", "\"r_skipSubviews\" is:\"0\"",
	      "\"r_skipGlowOverlay\" is:\"0\"", "\"r_jitter\" is:\"0\""}) {
		EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
	}
	EXPECT_EQ(out.find("will not load from this bake"), std::string::npos) << out;
	EXPECT_EQ(out.find("worker threads"), std::string::npos) << out;
	const std::string game = first.Path() + "/save/basevlq";
	std::vector<std::string> expected = {"maps/demo.lightgrid", "maps/demo.lightgridpack"};
	for (int area = 0; area < 3; area++) {
		for (const char *kind : {"amb", "pos", "vis"}) {
			expected.push_back("env/maps/demo/area" + std::to_string(area) + "_lightgrid_" + kind + ".tga");
		}
	}
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(BakedFiles(game), expected);
	// The metadata's statistics carry the settings hash the bake printed, and it is the hash of
	// these options over this world: the map's two files, each area's bounds (its model in the
	// .proc) and the lattice the metadata holds.
	const std::vector<char> metadata = ReadBytes(game + "/maps/demo.lightgrid");
	const std::string text(metadata.begin(), metadata.end());
	EXPECT_EQ(text.rfind("LGRID 7\n\n", 0), 0u) << text.substr(0, 40);
	const size_t printed = out.find("bakeLightGrids: stats settings 0x");
	ASSERT_NE(printed, std::string::npos);
	const std::string hash = out.substr(printed + 33, 8);
	EXPECT_NE(text.find("settingsHash 0x" + hash), std::string::npos) << hash;
	const std::vector<std::string> recomputed = PythonLines(R"PY(
import re, sys
sys.path.insert(0, sys.argv[1])
import lattice_ref
import lightgrid_files as lf
text = open(sys.argv[2]).read()
o = re.search(r"options maxProbes (\S+) bounces (\S+) captureSize (\S+) blends (\S+) samples (\S+) "
              r"gridSize \( (\S+) (\S+) (\S+) \)", text).groups()
world = {"map": re.search(r'\tmap "([^"]*)"', text).group(1),
         "options": {"maxProbes": int(o[0]), "bounces": int(o[1]), "captureSize": int(o[2]), "blends": int(o[3]),
                     "samples": int(o[4]), "gridSize": [float(v) for v in o[5:8]]}, "areas": []}
posRange = float(re.search(r"relocation clearance \S+ maxDistance (\S+)", text).group(1))
visMax = [float(v) for v in re.findall(r"lightGridVisibility \{\n\t\S+ \S+ (\S+)\n", text)]
lattice_ref.PROC = sys.argv[3]
bounds = lattice_ref.area_bounds()
for i, block in enumerate(re.findall(r"lightGridPoints \{\n(.*?)\n\}", text, re.S)):
    lines = [l.replace("(", " ").replace(")", " ").split() for l in block.split("\n")]
    area, count, probe, border = (int(v) for v in lines[0])
    points = [[int(l[0])] + [float(v) for v in l[1:4]] for l in lines[4:4 + count]]
    world["areas"].append({"bounds": bounds[i], "area": area, "origin": [float(v) for v in lines[1]],
                           "spacing": [float(v) for v in lines[2]], "counts": [int(v) for v in lines[3]],
                           "probeSize": probe, "border": border, "visMax": visMax[i], "posRange": posRange,
                           "points": points})
print("hash %08x" % lf.settings_hash(world, sys.argv[4]))
)PY",
	                                                        {gridFixtures, game + "/maps/demo.lightgrid",
	                                                         base + "/basevlq/maps/demo.proc", base + "/basevlq"});
	ASSERT_FALSE(recomputed.empty());
	EXPECT_EQ(recomputed.back(), "hash " + hash);

	// One probe's tile in its "amb" atlas is the reference integration of the faces the GPU drew.
	const dumpedFaces_t dumped = DumpedFaces(out);
	ASSERT_FALSE(dumped.faces.empty()) << out.substr(0, 4000);
	EXPECT_EQ(dumped.capture, 32);
	EXPECT_EQ(dumped.samples, 16);
	EXPECT_GT(*std::max_element(dumped.faces.begin(), dumped.faces.end()), 16) << "the faces show the lit scene";
	const std::string facesPath = demo.Path() + "/faces.bin";
	std::ofstream(facesPath, std::ios::binary)
	    .write(reinterpret_cast<const char *>(dumped.faces.data()), long(dumped.faces.size()));
	const CommandResult integrated =
	    RunPythonFile(gridFixtures + "/bake_ref.py",
	                  {"tile", std::to_string(dumped.capture), std::to_string(dumped.samples),
	                   std::to_string(dumped.probeSize), std::to_string(dumped.border), facesPath});
	ASSERT_EQ(integrated.status, 0) << integrated.out;
	const std::string tileHex = integrated.out.substr(0, integrated.out.find('\n'));
	const CommandResult atlas = RunPythonFile(
	    gridFixtures + "/lightgrid_files.py",
	    {"readtga", game + "/env/maps/demo/area" + std::to_string(dumped.area) + "_lightgrid_amb.tga"});
	ASSERT_EQ(atlas.status, 0) << atlas.out;
	const std::vector<std::string> atlasRows = SplitLines(atlas.out);
	ASSERT_GE(atlasRows.size(), size_t(dumped.tileY + dumped.probeSize + 1));
	ASSERT_EQ(tileHex.size(), size_t(dumped.probeSize) * dumped.probeSize * 6);
	int worst = 0;
	for (int r = 0; r < dumped.probeSize; r++) {
		const std::string &row = atlasRows[size_t(1 + dumped.tileY + r)];
		for (int k = 0; k < dumped.probeSize * 3; k++) {
			const int ours = std::stoi(row.substr(size_t(dumped.tileX) * 6 + size_t(k) * 2, 2), nullptr, 16);
			const int ref = std::stoi(tileHex.substr((size_t(r) * dumped.probeSize * 3 + size_t(k)) * 2, 2), nullptr, 16);
			worst = std::max(worst, std::abs(ours - ref));
		}
	}
	EXPECT_LE(worst, 1) << "area " << dumped.area << " probe " << dumped.index;

	// A start over the bake loads its pack, and bakes the same atlases synchronously on workers.
	std::filesystem::create_directories(second.Path() + "/save/basevlq");
	std::filesystem::copy(first.Path() + "/save/basevlq/env", second.Path() + "/save/basevlq/env",
	                      std::filesystem::copy_options::recursive);
	std::filesystem::copy(first.Path() + "/save/basevlq/maps", second.Path() + "/save/basevlq/maps",
	                      std::filesystem::copy_options::recursive);
	// Before it bakes, the light grid's receivers are shown (a screenshot with the pass drawing its
	// coverage). Its outputs match these options, so only "force" bakes it again.
	std::string forced = bakeCommands;
	forced.insert(forced.find('\n'), " force");
	forced = "r_lightGridDebug 1\nwait 3\nscreenshot\nr_lightGridDebug 0\nr_lightGridReport 0\n" + forced;
	// The dumps wait for a dozen views, so that both starts show the settled scene.
	RunSceneClient(sync, second, base, forced,
	               settings + "+set r_lightGridReport 1 +set r_lightGridBakeAsyncReadback 0 "
	                          "+set r_lightGridBakeWorkers 3",
	               12);
	ASSERT_EQ(sync.exitCode, 0) << sync.driver << sync.out;
	EXPECT_NE(sync.out.find("Loaded light-grid pack maps/demo.lightgridpack: 3 areas, 9/9 chunks"), std::string::npos)
	    << sync.out;
	EXPECT_NE(sync.out.find("bakeLightGrids: using 3 worker threads"), std::string::npos) << sync.out;
	EXPECT_EQ(sync.out.find("async readback buffers"), std::string::npos) << sync.out;
	EXPECT_EQ(BakedFiles(second.Path() + "/save/basevlq"), expected);
	for (const std::string &name : expected) {
		if (name.find(".tga") != std::string::npos) {
			EXPECT_EQ(ReadBytes(game + "/" + name), ReadBytes(second.Path() + "/save/basevlq/" + name)) << name;
		}
	}
	const size_t stats = sync.out.find("LightGrid receiver stats: ");
	ASSERT_NE(stats, std::string::npos) << sync.out;
	int frame = 0, debug = -1, debugLoc = 0, considered = -1, postSkip = -1, noGrid = -1, noAlbedo = -1, grid = -1,
	    submitted = -1;
	ASSERT_EQ(std::sscanf(sync.out.c_str() + stats,
	                      "LightGrid receiver stats: frame %d debug=%d debugLoc=%d world considered=%d postSkip=%d "
	                      "noGrid=%d noAlbedo=%d grid=%d submitted=%d",
	                      &frame, &debug, &debugLoc, &considered, &postSkip, &noGrid, &noAlbedo, &grid, &submitted),
	          9)
	    << sync.out.substr(stats, 200);
	EXPECT_GE(submitted, 1);

	// A second bounce renders with the first's grid, which only adds light. This start has no grid
	// files before it bakes: its window is the scene the pack changes.
	const ScopedTempDir third("client-lgbake-bounces");
	sceneClientRun_t bounced;
	RunSceneClient(bounced, third, base, "bakeLightGrids size32 samples16 limit64 bounce2\n", settings, 12);
	ASSERT_EQ(bounced.exitCode, 0) << bounced.driver << bounced.out;
	EXPECT_NE(bounced.out.find("bakeLightGrids: demo bounce 2/2 area 3/3 staged"), std::string::npos) << bounced.out;
	// The automatic count: one less than the processors online, at most 8.
	EXPECT_NE(bounced.out.find("bakeLightGrids: using 8 worker threads for probe integration\n"), std::string::npos)
	    << bounced.out;
	EXPECT_NE(bounced.out.find("bakeLightGrids: using 8 async readback buffers for probe capture\n"),
	          std::string::npos)
	    << bounced.out;
	long lower = 0, brighter = 0;
	for (int area = 0; area < 3; area++) {
		const std::string name = "/env/maps/demo/area" + std::to_string(area) + "_lightgrid_amb.tga";
		const std::vector<char> one = ReadBytes(game + name), two = ReadBytes(third.Path() + "/save/basevlq" + name);
		ASSERT_EQ(one.size(), two.size()) << name;
		for (size_t i = 18; i < one.size(); i++) {
			lower += uint8_t(two[i]) < uint8_t(one[i]);
			brighter += uint8_t(two[i]) > uint8_t(one[i]);
		}
	}
	EXPECT_EQ(lower, 0);
	EXPECT_GT(brighter, 0);

	// The loaded pack changes the window, and only where the pass has receivers.
	const std::vector<std::string> window = PythonLines(R"(
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from room_reference import read_xwd
def read_tga(path):
    d = open(path, "rb").read()
    w, h, bpp, desc = d[12] | d[13] << 8, d[14] | d[15] << 8, d[16], d[17]
    a = np.frombuffer(d, np.uint8, w * h * (bpp // 8), 18 + d[0]).reshape(h, w, bpp // 8)[:, :, 2::-1]
    return a if desc & 0x20 else a[::-1]
baked, plain = read_xwd(sys.argv[2]).astype(int), read_xwd(sys.argv[3]).astype(int)
covered = read_tga(sys.argv[4]).astype(int)
changed = abs(baked - plain).max(axis=-1) > 0
receivers = abs(covered - plain).max(axis=-1) > 0
print("window changed=%d receivers=%d outside=%d" % (changed.sum(), receivers.sum(), (changed & ~receivers).sum()))
)",
	                                                     {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic",
	                                                      sync.dump, bounced.dump,
	                                                      second.Path() + "/save/basevlq/screenshots/shot00001.tga"});
	ASSERT_FALSE(window.empty());
	const std::string &line = window.back();
	// Every surface the start's view shows is a receiver (the coverage covers the window), so this
	// view cannot show a pixel the pass must leave alone; it shows that the pack's light arrives.
	EXPECT_GT(SceneField(line, "changed"), 640L * 480 / 20) << line;
	EXPECT_GT(SceneField(line, "receivers"), 0) << line;
	EXPECT_EQ(SceneField(line, "outside"), 0) << line;
}

// The failure paths of a real bake: an atlas folder linked out of the save path makes every area
// fail to open its files, with nothing written outside; a final name the system refuses to
// replace (a folder holding a file) keeps what was there, and nothing staged is left.
TEST(ClientLightGridBakeProcess, AnAtlasFolderLinkedOutAndARefusedCommitKeepWhatWasThere) {
	const ScopedTempDir demo("client-lgbake-demo");
	const std::string base = StillBakeDemo(demo);
	const ScopedTempDir start("client-lgbake-refused");
	const std::string game = start.Path() + "/save/basevlq";
	const std::string outside = demo.Path() + "/outside";
	std::filesystem::create_directories(outside);
	std::filesystem::create_directories(game + "/env/maps");
	std::filesystem::create_directory_symlink(outside, game + "/env/maps/demo");
	std::filesystem::create_directories(game + "/maps/demo.lightgrid");
	std::ofstream(game + "/maps/demo.lightgrid/kept", std::ios::binary) << "earlier";
	sceneClientRun_t run;
	RunSceneClient(run, start, base, "bakeLightGrids size32 samples16 limit64\n",
	               "+set r_useLightGrid 1 +set developer 1 ");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	for (int area = 0; area < 3; area++) {
		const std::string warning = "bakeLightGrids: failed to open env/maps/demo/area" + std::to_string(area) +
		                            "_lightgrid_amb.baking.tga for writing";
		EXPECT_NE(run.out.find(warning), std::string::npos) << warning << "\n" << run.out;
	}
	EXPECT_NE(run.out.find("bakeLightGrids: failed to commit staged output maps/demo.lightgrid.baking -> "
	                       "maps/demo.lightgrid"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("Wrote maps/demo.lightgridpack"), std::string::npos) << run.out;
	EXPECT_TRUE(std::filesystem::is_empty(outside));
	EXPECT_EQ(ReadBytes(game + "/maps/demo.lightgrid/kept"), std::vector<char>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
	std::vector<std::string> left;
	for (const char *folder : {"/env", "/maps"}) {
		for (const auto &e : std::filesystem::recursive_directory_iterator(game + folder)) {
			const std::string name = e.path().lexically_relative(game).string();
			if (name.find("lightgrid") != std::string::npos || name.rfind("env", 0) == 0) {
				left.push_back(name);
			}
		}
	}
	std::sort(left.begin(), left.end());
	EXPECT_EQ(left, std::vector<std::string>({"env/maps", "env/maps/demo", "maps/demo.lightgrid",
	                                          "maps/demo.lightgrid/kept"}));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
