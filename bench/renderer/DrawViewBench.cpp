// The demo's first view drawn through the render system at 640 x 480 with every pass of the view
// drawer, beside the minimal GL program of the lit room (a depth pass and one additive pass per
// light); and the same view with r_multiSamples 4, which sends a view drawn straight into the
// single-sample window through the multisampled window view, beside r_multiSamples 0. It measures
// whatever the view drawer and the window view do in this build. Needs a real device: it builds
// into bench_litroom (one render system per program), which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>

#include <cstdlib>
#include <vector>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "litroom/LitRoomScene.h"

namespace {

using namespace litRoomScene;

void DvSetSamples(int samples) {
	cvarSystem->SetCVarInteger("r_multiSamples", samples);
}

// Two frames at the sample count: the first may build targets the count asks for.
std::vector<unsigned char> DvDrawnWindow(litRoomBench_t &room, int samples) {
	DvSetSamples(samples);
	DrawOurs(room);
	DrawOurs(room);
	return LitRoomReadWindow();
}

bool DvRoomLoaded(benchmark::State &state, litRoomBench_t &room) {
	return BenchRequire(state, room.loaded && !room.triangles.empty(), "the demo's world did not load");
}

void BM_DrawViewFirstView_Ours(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!DvRoomLoaded(state, room)) {
		return;
	}
	const double lit = LitRoomLitShare(DvDrawnWindow(room, 0));
	state.counters["lit"] = lit;
	// The minimal program's own check (bench_litroom's baseline) asks the same of its window.
	if (!BenchRequire(state, lit > 0.6, "the view left most of the window unlit")) {
		return;
	}
	for (auto _ : state) {
		DrawOurs(room);
	}
}
BENCHMARK(BM_DrawViewFirstView_Ours)->Unit(benchmark::kMillisecond);

// The multisampled view must show the single-sample one's room: the same lit share and the same
// colours except along the edges that the samples smooth.
void BM_DrawViewWindowView_Ours(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!DvRoomLoaded(state, room)) {
		return;
	}
	const std::vector<unsigned char> single = DvDrawnWindow(room, 0);
	const std::vector<unsigned char> multi = DvDrawnWindow(room, 4);
	const double differing = LitRoomDifferingShare(single, multi);
	state.counters["lit"] = LitRoomLitShare(multi);
	state.counters["differing"] = differing;
	state.counters["effectiveSamples"] = cvarSystem->GetCVarInteger("r_multiSamplesEffective");
	const bool agree = LitRoomLitShare(multi) > 0.6 && differing < 0.05;
	if (!BenchRequire(state, agree, "the multisampled view differs from the single-sample one beyond its edges")) {
		DvSetSamples(0);
		return;
	}
	for (auto _ : state) {
		DrawOurs(room);
	}
	DvSetSamples(0);
}
BENCHMARK(BM_DrawViewWindowView_Ours)->Unit(benchmark::kMillisecond);

} // namespace
