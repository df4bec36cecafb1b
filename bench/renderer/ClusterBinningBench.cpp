// Clustered light binning on the GPU beside the CPU: one 1920 x 1080 view with 256 lights on a
// 16 x 9 x 24 grid. "Ours" is the compute path's upload (zeroed headers, the count, prefix and fill
// dispatches with their barriers) and the read-back of the index records; "Other" the CPU frame
// build of the same lights (records, ranges, count, prefix and fill). Before timing, the GPU's
// headers and per-cluster lists must equal the CPU build's. Built into bench_device (a real context
// under Xvfb); on llvmpipe the CPU is expected to win.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "BenchCheck.h"
#include "ClusterBenchLights.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int CBB_WIDTH = 1920, CBB_HEIGHT = 1080, CBB_LIGHTS = 256;

struct clusterBinningScene_s {
	viewDef_s view;
	std::vector<viewLight_s> lights;
	kaScenePacketFrame frame;
	rendererBenchmarkBudget_s budget = {"bench", 100, false, 16, 9, 24, 64, 1024, 1024, 1, 1, 0, 0};
	rendererClusteredLightingStats_s stats = {};
	std::vector<uint32_t> readBack;

	clusterBinningScene_s() : lights(CBB_LIGHTS) {
		ClusterBenchLights(view, lights, 141, CBB_WIDTH, CBB_HEIGHT);
		view.entities = &view.worldEntity;
		frame.AddScene(&view, false);
		frame.FinishScene();
		renderFeatureSet_s features{};
		features.modern = features.gpuDriven = features.shaderLibrary = features.gl41 = true;
		R_ModernClusteredLighting_Init(glConfig.backendCaps, features);
		R_ModernClusteredLighting_SetTestBudget(&budget);
	}
	~clusterBinningScene_s() {
		R_ModernClusteredLighting_SetTestBudget(nullptr);
		R_ModernClusteredLighting_AllowCompute(true);
		R_ModernClusteredLighting_Shutdown();
	}
	void Build() {
		stats = {};
		R_ModernClusteredLighting_BuildFrame(frame, true, stats, nullptr);
	}
	void GpuBin() {
		R_ModernClusteredLighting_UploadBuffers(stats);
		const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
		readBack.resize(size_t(f.totalRecordCount) * 4);
		glGetNamedBufferSubData(R_ModernClusteredLighting_GpuNames().indicesSSBO, 0,
		                        GLsizeiptr(readBack.size() * sizeof(uint32_t)), readBack.data());
	}
};

// The GPU's headers and lists against the CPU build's cells and flat list.
bool SameAnswer(const clusterBinningScene_s &scene) {
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	if (f.gridCount != 1 || f.grids[0].clusterCount != 16 * 9 * 24 || f.lightCount != CBB_LIGHTS ||
	    !scene.stats.computeDispatched || f.flatLightIndices.Num() == 0) {
		return false;
	}
	const modernClusterGridRecord_s &g = f.grids[0];
	for (int c = 0; c < g.clusterCount; c++) {
		const modernClusterCell_s &cell = f.clusters[g.firstCluster + c];
		const uint32_t *h = &scene.readBack[size_t(g.headerBase + c) * 4];
		if (h[1] != uint32_t(cell.allowed) || h[2] != (cell.overflow ? 1u : 0u) ||
		    (cell.allowed > 0 && h[0] != uint32_t(cell.first))) {
			return false;
		}
		std::vector<uint32_t> want, got;
		for (int k = 0; k < cell.allowed; k++) {
			const int at = cell.first + k;
			want.push_back(uint32_t(f.flatLightIndices[at]));
			got.push_back(scene.readBack[size_t(g.flatBase + at / 4) * 4 + size_t(at % 4)]);
		}
		std::sort(want.begin(), want.end());
		std::sort(got.begin(), got.end());
		if (want != got) {
			return false;
		}
	}
	return true;
}

std::unique_ptr<clusterBinningScene_s> CheckedScene(benchmark::State &state) {
	DeviceBench_RunningDevice();
	if (!BenchRequire(state, glConfig.backendCaps.computeShader && glConfig.backendCaps.shaderStorageBuffer,
	                  "no compute shaders or storage buffers")) {
		return nullptr;
	}
	auto scene = std::make_unique<clusterBinningScene_s>();
	scene->Build();
	scene->GpuBin();
	if (!BenchRequire(state, SameAnswer(*scene), "the GPU binning and the CPU build disagree")) {
		return nullptr;
	}
	return scene;
}

void BM_ClusterBinningOurs(benchmark::State &state) {
	std::unique_ptr<clusterBinningScene_s> scene = CheckedScene(state);
	if (scene == nullptr) {
		return;
	}
	for (auto _ : state) {
		scene->GpuBin();
		benchmark::DoNotOptimize(scene->readBack.data());
	}
}
BENCHMARK(BM_ClusterBinningOurs)->Unit(benchmark::kMillisecond);

void BM_ClusterBinningOther(benchmark::State &state) {
	std::unique_ptr<clusterBinningScene_s> scene = CheckedScene(state);
	if (scene == nullptr) {
		return;
	}
	for (auto _ : state) {
		scene->Build();
		benchmark::DoNotOptimize(R_ModernClusteredLighting_FrameData().flatLightIndices.Ptr());
	}
}
BENCHMARK(BM_ClusterBinningOther)->Unit(benchmark::kMillisecond);

} // namespace
