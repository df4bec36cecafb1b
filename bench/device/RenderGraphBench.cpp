// A frame's render graph built from eight packet passes (the passes of a world view, its special
// effects and the present) and its physical targets prepared on a steady frame, so that every
// target finds its allocation and nothing is created, beside copying a graph already built: the
// graph is a plain record of some tens of kilobytes, and copying it is the floor of any rebuild.
// Both runs are checked to give the same graph before timing. Runs on the program's running device.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "BenchCheck.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderSystemLocal.h"

int DeviceBench_RunningDevice();

namespace {

struct graphBench_s {
	std::unique_ptr<kaScenePacketFrame> frame{new kaScenePacketFrame};
	std::unique_ptr<kaRenderGraph> built{new kaRenderGraph};
	std::unique_ptr<kaRenderGraph> graph{new kaRenderGraph};
};

graphBench_s *GraphBench(benchmark::State &state) {
	DeviceBench_RunningDevice();
	if (!R_RenderGraphResources_Stats().available) {
		state.SkipWithError("no device with framebuffer objects");
		return nullptr;
	}
	static graphBench_s *bench = nullptr;
	if (bench == nullptr) {
		bench = new graphBench_s;
		const renderPassCategory_t passes[8] = {RPC_DEPTH,     RPC_ARB2_INTERACTION, RPC_AMBIENT,
		                                        RPC_LIGHT_GRID, RPC_FOG_BLEND,        RPC_AUTHORED_POST,
		                                        RPC_SPECIAL_EFFECTS, RPC_PRESENT};
		for (renderPassCategory_t p : passes) {
			bench->frame->AddPass(p, true, p >= RPC_AUTHORED_POST);
		}
		R_RenderGraph_BuildFromScenePackets(*bench->frame, *bench->built);
	}
	return bench;
}

bool SameGraph(const kaRenderGraph &a, const kaRenderGraph &b) {
	if (std::memcmp(&a.Stats(), &b.Stats(), sizeof(renderGraphStats_s)) != 0 ||
	    a.NumResourceAccesses() != b.NumResourceAccesses()) {
		return false;
	}
	// Field by field: the bytes between an access's fields hold whatever the slot held before.
	for (int i = 0; i < a.NumResourceAccesses(); i++) {
		const renderGraphAccess_s &x = a.ResourceAccess(i), &y = b.ResourceAccess(i);
		if (x.pass != y.pass || x.resource != y.resource || x.bits != y.bits || x.name != y.name) {
			return false;
		}
	}
	return true;
}

void BM_RenderGraphBuildAndPrepare_Ours(benchmark::State &state) {
	graphBench_s *bench = GraphBench(state);
	if (bench == nullptr) {
		return;
	}
	R_RenderGraph_BuildFromScenePackets(*bench->frame, *bench->graph);
	R_RenderGraphResources_PrepareFrame(*bench->graph, 0, 0);
	R_RenderGraphResources_PrepareFrame(*bench->graph, 0, 0);
	const renderGraphResourceManagerStats_s &s = R_RenderGraphResources_Stats();
	if (!BenchRequire(state, SameGraph(*bench->graph, *bench->built) && bench->graph->NumPasses() == 8,
	                  "the build gave another graph") ||
	    !BenchRequire(state, s.ready && s.newPhysical == 0 && s.physical > 0, "the steady frame created targets")) {
		return;
	}
	for (auto _ : state) {
		R_RenderGraph_BuildFromScenePackets(*bench->frame, *bench->graph);
		R_RenderGraphResources_PrepareFrame(*bench->graph, 0, 0);
		benchmark::DoNotOptimize(R_RenderGraphResources_Stats().handles);
	}
	BenchRequire(state, R_RenderGraphResources_Stats().newPhysical == 0, "a timed frame created targets");
}
BENCHMARK(BM_RenderGraphBuildAndPrepare_Ours)->Unit(benchmark::kMicrosecond);

void BM_RenderGraphBuildAndPrepare_Other(benchmark::State &state) {
	graphBench_s *bench = GraphBench(state);
	if (bench == nullptr) {
		return;
	}
	*bench->graph = *bench->built;
	if (!BenchRequire(state, SameGraph(*bench->graph, *bench->built), "the copy gave another graph")) {
		return;
	}
	for (auto _ : state) {
		*bench->graph = *bench->built;
		benchmark::DoNotOptimize(bench->graph.get());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_RenderGraphBuildAndPrepare_Other)->Unit(benchmark::kMicrosecond);

} // namespace
