// The demo's first view with its ambient stages (the arch's glow and every other non-interaction
// stage the shader passes draw) beside the same view with r_skipAmbient: what the shader passes
// add to a frame on llvmpipe.

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "litroom/LitRoomScene.h"
#include "renderer/system/RenderCVars.h"

namespace {

using namespace litRoomScene;

void SpfDraw(benchmark::State &state, bool skipAmbient) {
	litRoomBench_t &room = LitRoom();
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return;
	}
	r_skipAmbient.SetBool(skipAmbient);
	DrawOurs(room);
	for (auto _ : state) {
		DrawOurs(room);
	}
	r_skipAmbient.SetBool(false);
}

void BM_FirstView_WithAmbientStages(benchmark::State &state) { SpfDraw(state, false); }
BENCHMARK(BM_FirstView_WithAmbientStages)->Unit(benchmark::kMillisecond);

void BM_FirstView_SkipAmbient(benchmark::State &state) { SpfDraw(state, true); }
BENCHMARK(BM_FirstView_SkipAmbient)->Unit(benchmark::kMillisecond);

} // namespace
