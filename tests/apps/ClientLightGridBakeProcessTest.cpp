// The real velmor-client baking the demo's light grids: the console lines, the files on the save
// path and nothing staged left behind, the settings restored after the bake; a second start loads
// the pack and bakes again through the synchronous readback on three workers, and its atlases are
// the first's byte for byte; a two-bounce bake's irradiance is nowhere below the one-bounce bake's.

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
                                 "r_useLightGrid\nr_useScissor\n";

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
	const std::string settings = "+set r_useLightGrid 1 +set developer 1 ";
	RunSceneClient(async, first, base, bakeCommands, settings);
	ASSERT_EQ(async.exitCode, 0) << async.driver << async.out;

	const std::string &out = async.out;
	for (const char *line :
	     {"bakeLightGrids: demo has 168 valid probes", "bakeLightGrids: using 8 worker threads for probe integration",
	      "bakeLightGrids: using 8 async readback buffers for probe capture", "bakeLightGrids: demo bounce 1 of 1",
	      "bakeLightGrids: demo bounce 1/1 area 1/3 starting (60 valid probes",
	      "bakeLightGrids: demo bounce 1/1 area 3/3 probe 48/48 (area 100.0%, total 100.0%)",
	      "bakeLightGrids: demo bounce 1/1 area 2/3 staged env/maps/demo/area1_lightgrid_amb.tga + visibility + probe "
	      "positions (160x96, 60 valid probes)",
	      "Wrote maps/demo.lightgrid\n", "Wrote maps/demo.lightgridpack (9 chunks", "bakeLightGrids: demo completed in",
	      "processed 168, atlases 9, max atlas 160x96, captures 168 probes / 1008 faces in",
	      "bakeLightGrids: phase timings layout", "\"r_skipPostProcess\" is:\"0\"", "\"r_showLightGrid\" is:\"0\"",
	      "\"r_useLightGrid\" is:\"1\"", "\"r_useScissor\" is:\"1\""}) {
		EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
	}
	EXPECT_EQ(out.find("will not load from this bake"), std::string::npos) << out;
	const std::string game = first.Path() + "/save/basevlq";
	std::vector<std::string> expected = {"maps/demo.lightgrid", "maps/demo.lightgridpack"};
	for (int area = 0; area < 3; area++) {
		for (const char *kind : {"amb", "pos", "vis"}) {
			expected.push_back("env/maps/demo/area" + std::to_string(area) + "_lightgrid_" + kind + ".tga");
		}
	}
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(BakedFiles(game), expected);
	// The metadata's statistics carry the settings hash the bake printed.
	const std::vector<char> metadata = ReadBytes(game + "/maps/demo.lightgrid");
	const std::string text(metadata.begin(), metadata.end());
	EXPECT_EQ(text.rfind("LGRID 7\n\n", 0), 0u) << text.substr(0, 40);
	const size_t printed = out.find("bakeLightGrids: stats settings 0x");
	ASSERT_NE(printed, std::string::npos);
	const std::string hash = out.substr(printed + 33, 8);
	EXPECT_NE(text.find(hash), std::string::npos) << hash;

	// A start over the bake loads its pack, and bakes the same atlases synchronously on workers.
	std::filesystem::create_directories(second.Path() + "/save/basevlq");
	std::filesystem::copy(first.Path() + "/save/basevlq/env", second.Path() + "/save/basevlq/env",
	                      std::filesystem::copy_options::recursive);
	std::filesystem::copy(first.Path() + "/save/basevlq/maps", second.Path() + "/save/basevlq/maps",
	                      std::filesystem::copy_options::recursive);
	// Its outputs match these options, so only "force" bakes it again.
	std::string forced = bakeCommands;
	forced.insert(forced.find('\n'), " force");
	RunSceneClient(sync, second, base, forced,
	               settings + "+set r_lightGridBakeAsyncReadback 0 +set r_lightGridBakeWorkers 3");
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

	// A second bounce renders with the first's grid, which only adds light.
	const ScopedTempDir third("client-lgbake-bounces");
	sceneClientRun_t bounced;
	RunSceneClient(bounced, third, base, "bakeLightGrids size32 samples16 limit64 bounce2\n", settings);
	ASSERT_EQ(bounced.exitCode, 0) << bounced.driver << bounced.out;
	EXPECT_NE(bounced.out.find("bakeLightGrids: demo bounce 2/2 area 3/3 staged"), std::string::npos) << bounced.out;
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
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
