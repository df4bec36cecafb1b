// Clustered light binning of one 1920 x 1080 view with 256 lights on a 16 x 9 x 24 grid: "Ours" is the
// whole frame build (light records, ranges, the counting pass, index allocation and the fill pass),
// "Other" a brute-force binning that tests every cluster against every light's tile and slice range
// and gathers per-cluster lists before packing them, from the light records the build made (so the
// baseline is spared making them). Both must give the same headers and flat list before timing.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "BenchCheck.h"
#include "ClusterBenchLights.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const int CGB_WIDTH = 1920, CGB_HEIGHT = 1080, CGB_LIGHTS = 256;

struct clusterGridBenchScene_s {
	viewDef_s view;
	std::vector<viewLight_s> lights;
	kaScenePacketFrame frame;
	rendererBenchmarkBudget_s budget = {"bench", 100, false, 16, 9, 24, 64, 1024, 1024, 1, 1, 0, 0};

	clusterGridBenchScene_s() : lights(CGB_LIGHTS) {
		ClusterBenchLights(view, lights, 264, CGB_WIDTH, CGB_HEIGHT);
		frame.AddScene(&view, false);
		frame.FinishScene();
		R_ModernClusteredLighting_SetPath(true, true, true, true);
		R_ModernClusteredLighting_SetTestBudget(&budget);
	}
	~clusterGridBenchScene_s() {
		R_ModernClusteredLighting_SetTestBudget(nullptr);
		R_ModernClusteredLighting_SetPath(false, false, false, false);
	}
	void Build() {
		rendererClusteredLightingStats_s stats = {};
		R_ModernClusteredLighting_BuildFrame(frame, true, stats, nullptr);
	}
};

struct clusterGridBenchCsr_s {
	std::vector<int> first, count, flat;
};

// Every cluster against every light's ranges, per-cluster lists, then packed.
void BruteForceBin(const modernClusterFrameData_s &f, std::vector<std::vector<int>> &lists, clusterGridBenchCsr_s &out) {
	const modernClusterGridRecord_s &g = f.grids[0];
	lists.resize(size_t(g.clusterCount));
	for (std::vector<int> &list : lists) {
		list.clear();
	}
	for (int z = 0; z < g.slices; z++) {
		for (int y = 0; y < g.tilesY; y++) {
			for (int x = 0; x < g.tilesX; x++) {
				const int cluster = (y + z * g.tilesY) * g.tilesX + x;
				for (int li = 0; li < f.lightCount; li++) {
					const modernClusterLightRecord_s &r = f.lights[li];
					if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1 && z >= r.z0 && z <= r.z1) {
						lists[size_t(cluster)].push_back(li);
					}
				}
			}
		}
	}
	out.first.assign(lists.size(), -1);
	out.count.assign(lists.size(), 0);
	out.flat.clear();
	for (size_t c = 0; c < lists.size(); c++) {
		out.count[c] = int(lists[c].size());
		if (!lists[c].empty()) {
			out.first[c] = int(out.flat.size());
			out.flat.insert(out.flat.end(), lists[c].begin(), lists[c].end());
		}
	}
}

bool SameAnswer(const modernClusterFrameData_s &f, const clusterGridBenchCsr_s &csr) {
	if (f.gridCount != 1 || f.grids[0].clusterCount != 16 * 9 * 24 || f.lightCount != CGB_LIGHTS ||
	    int(csr.flat.size()) != f.flatLightIndices.Num()) {
		return false;
	}
	for (int c = 0; c < f.clusterCount; c++) {
		if (f.clusters[c].first != csr.first[size_t(c)] || f.clusters[c].filled != csr.count[size_t(c)]) {
			return false;
		}
	}
	for (int i = 0; i < f.flatLightIndices.Num(); i++) {
		if (f.flatLightIndices[i] != csr.flat[size_t(i)]) {
			return false;
		}
	}
	return !csr.flat.empty();
}

bool CheckedScene(benchmark::State &state, clusterGridBenchScene_s &scene) {
	scene.Build();
	std::vector<std::vector<int>> lists;
	clusterGridBenchCsr_s csr;
	BruteForceBin(R_ModernClusteredLighting_FrameData(), lists, csr);
	return BenchRequire(state, SameAnswer(R_ModernClusteredLighting_FrameData(), csr),
	                    "the brute-force binning and the frame build disagree");
}

void BM_ClusterGridBuildOurs(benchmark::State &state) {
	auto scene = std::make_unique<clusterGridBenchScene_s>();
	if (!CheckedScene(state, *scene)) {
		return;
	}
	for (auto _ : state) {
		scene->Build();
		benchmark::DoNotOptimize(R_ModernClusteredLighting_FrameData().flatLightIndices.Ptr());
	}
}
BENCHMARK(BM_ClusterGridBuildOurs);

void BM_ClusterGridBuildOther(benchmark::State &state) {
	auto scene = std::make_unique<clusterGridBenchScene_s>();
	if (!CheckedScene(state, *scene)) {
		return;
	}
	std::vector<std::vector<int>> lists;
	clusterGridBenchCsr_s csr;
	for (auto _ : state) {
		BruteForceBin(R_ModernClusteredLighting_FrameData(), lists, csr);
		benchmark::DoNotOptimize(csr.flat.data());
	}
}
BENCHMARK(BM_ClusterGridBuildOther);

} // namespace
