// The classic render domains' shared frame: the view-stream preparation of a small test domain over
// a 64-scene packet frame (one record per view, sealed and folded into the frame hash) beside an
// empty loop that only reads the same scenes.

#include <memory>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/classic/domains/TestDomain.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

/*
	PrepareFrame of the shared frame
*/

struct domainFrame_s {
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	viewDef_s views[SCENE_PACKET_MAX_SCENES] = {};

	domainFrame_s() {
		frame->Clear();
		for (viewDef_s &view : views) {
			frame->AddScene(&view, false);
			frame->AddPass(RPC_DEPTH, true, false);
			frame->AddPass(RPC_AMBIENT, true, false);
			frame->FinishScene();
		}
	}
};

// What the empty loop reads of every scene: its view, category and pass range.
int EmptySceneLoop(const kaScenePacketFrame &frame) {
	int eligible = 0;
	for (int i = 0; i < frame.NumScenes(); i++) {
		const scenePacket_s &scene = frame.Scene(i);
		eligible += scene.view != nullptr && scene.category == SPC_WORLD && scene.passCount > 0 ? 1 : 0;
	}
	return eligible;
}

void BM_ClassicDomainPrepareFrame_Ours(benchmark::State &state) {
	domainFrame_s frame;
	TestDomain_SetGate(true);
	TestDomain_PrepareFrame(*frame.frame);
	const testDomainStats_s *stats = TestDomain_Stats();
	const bool ok = frame.frame->NumScenes() == SCENE_PACKET_MAX_SCENES && TestDomain_NumViews() == 64 &&
	                stats->readyViews == 64 && stats->head.valid && stats->frameHash != 0;
	if (!BenchRequire(state, ok, "the test domain did not prepare 64 ready views")) {
		return;
	}
	for (auto _ : state) {
		TestDomain_PrepareFrame(*frame.frame);
		benchmark::DoNotOptimize(TestDomain_Stats()->frameHash);
	}
	TestDomain_SetGate(false);
	TestDomain_ResetFrame();
}
BENCHMARK(BM_ClassicDomainPrepareFrame_Ours);

void BM_ClassicDomainPrepareFrame_EmptyLoop(benchmark::State &state) {
	domainFrame_s frame;
	if (!BenchRequire(state, EmptySceneLoop(*frame.frame) == 64, "the empty loop did not see 64 scenes")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(EmptySceneLoop(*frame.frame));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_ClassicDomainPrepareFrame_EmptyLoop);

} // namespace
