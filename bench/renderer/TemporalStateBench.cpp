// The temporal presentation's per-view work of a frame: preparing and finalizing 64 views while all
// 32 history records are in use, beside the view identity hash alone over the same views (the part
// of the work no table can save).

#include <vector>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Sets up 64 views of one world that differ in ID and origin, then times either the prepare and
// finalize pair or the identity hash over them. The first benchmark carries history from one
// iteration to the next through global state, so it invalidates that history before its loop and
// checks the table after it.
constexpr int BENCH_TEMPORAL_VIEWS = 64;

// Every view points at the world member, so a copied or moved set would still refer to the old
// object's world.
struct temporalBenchViews_t {
	kaRenderWorldLocal world;
	std::vector<viewDef_s> views;

	temporalBenchViews_t() : views(BENCH_TEMPORAL_VIEWS) {
		for (int i = 0; i < BENCH_TEMPORAL_VIEWS; i++) {
			viewDef_s &view = views[size_t(i)];
			view.world = &world;
			view.request.viewID = i + 1;
			view.request.fovX = 90.0f;
			view.request.fovY = 73.7f;
			view.request.origin = kaVec3(float(i) * 8.0f, 0.0f, 0.0f);
			view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
			view.projectionMat[0] = 1.0f;
			// Matches the 640 x 480 viewport: 1 / tan(73.7 / 2 degrees) is about 1.333, as 1 /
			// tan(45 degrees) is 1 for the horizontal term.
			view.projectionMat[5] = 1.333f;
			view.projectionMat[10] = -0.999f;
			view.projectionMat[14] = -6.0f;
		}
	}
};

void BM_TemporalPrepareAndFinalize64Views(benchmark::State &state) {
	BenchStartConsole();
	r_temporalAA.SetInteger(1);
	temporalBenchViews_t set;
	R_TemporalPresentation_InvalidateHistory("benchmark start");
	int time = 0;
	for (auto _ : state) {
		// Frame count and time advance together, so each iteration is a new frame 16 time units
		// after the last.
		tr.frameCount++;
		time += 16;
		for (viewDef_s &view : set.views) {
			// The views are reused, so the flag left by the previous iteration is cleared first.
			view.temporalPrepared = false;
			view.request.time = time;
			R_TemporalPresentation_PrepareView(&view);
			view.unjitteredOffset[0] = view.unjitteredOffset[1] = 0.0f;
			view.hasUnjitteredOffset = true;
			// Turns a jitter in pixels into clip space, which is 2 units across 640 pixels: 0.25
			// becomes about 0.00078. It has to follow the prepare call, which supplies the jitter,
			// and precede finalizing.
			view.projectionMat[8] = 2.0f * view.temporalJitter[0] / 640.0f;
			view.projectionMat[9] = 2.0f * view.temporalJitter[1] / 480.0f;
			R_TemporalPresentation_FinalizeViewProjection(&view);
		}
		benchmark::DoNotOptimize(set.views.data());
	}
	int inUse = 0;
	for (const temporalViewHistory_s &record : rg_temporalViewHistory) {
		inUse += record.inUse ? 1 : 0;
	}
	BenchRequire(state, inUse == TEMPORAL_VIEW_HISTORY && set.views[0].temporalJittered,
	             "the views were not prepared into a full table");
	state.SetItemsProcessed(state.iterations() * BENCH_TEMPORAL_VIEWS);
	r_temporalAA.SetInteger(2);
}
BENCHMARK(BM_TemporalPrepareAndFinalize64Views);

void BM_TemporalIdentityHash64Views(benchmark::State &state) {
	BenchStartConsole();
	temporalBenchViews_t set;
	uint64_t mixed = 0;
	for (auto _ : state) {
		for (const viewDef_s &view : set.views) {
			mixed ^= R_TemporalPresentation_ViewIdentity(&view);
		}
		benchmark::DoNotOptimize(mixed);
	}
	// Tests one hash directly, since equal hashes XORed in by two iterations cancel and mixed may
	// end at zero.
	BenchRequire(state, R_TemporalPresentation_ViewIdentity(&set.views[0]) != 0, "no identity");
	state.SetItemsProcessed(state.iterations() * BENCH_TEMPORAL_VIEWS);
}
BENCHMARK(BM_TemporalIdentityHash64Views);

} // namespace
