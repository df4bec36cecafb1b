// Surface lists over the recording GL layer (no device).

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "backend/BackEndBenchEngine.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/world/view/ViewRecords.h"

namespace surfacelistbench {

/*
	The list walker: 4,096 surfaces in 256 spaces, sorted by space as a view's lists are, with one
	scissor, beside a plain loop calling the same function over the same list.
*/

const int SURFACES = 4096;
const int SPACES = 256;

struct surfaceList_t {
	viewDef_s view;
	std::vector<viewEntity_s> spaces = std::vector<viewEntity_s>(SPACES);
	std::vector<drawSurf_s> surfaces = std::vector<drawSurf_s>(SURFACES);
	std::vector<drawSurf_s *> list = std::vector<drawSurf_s *>(SURFACES);

	surfaceList_t() {
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		view.clipRect = view.viewportRect;
		view.entities = &spaces[0];
		for (int i = 0; i < SPACES; i++) {
			spaces[i].modelViewMat[12] = static_cast<float>(i);
		}
		for (int i = 0; i < SURFACES; i++) {
			surfaces[i].entity = &spaces[i / (SURFACES / SPACES)];
			surfaces[i].clipRect = view.clipRect;
			list[i] = &surfaces[i];
		}
	}
};

surfaceList_t &SurfaceList() {
	static surfaceList_t list;
	return list;
}

void NoOp(const drawSurf_s *surf) {
	benchmark::DoNotOptimize(surf);
}

// What the check's function saw: how many surfaces, and a sum that follows their order.
int64_t seenCount = 0;
uint64_t seenOrder = 0;
void Seen(const drawSurf_s *surf) {
	seenCount++;
	seenOrder = seenOrder * 31u + static_cast<uint64_t>(surf - SurfaceList().surfaces.data());
}

uint64_t ExpectedOrder() {
	uint64_t order = 0;
	for (int i = 0; i < SURFACES; i++) {
		order = order * 31u + static_cast<uint64_t>(i);
	}
	return order;
}

// Every surface once and in order, one model-view load per space, no scissor, the space back to none.
bool WalkerAnswers() {
	surfaceList_t &s = SurfaceList();
	backEnd.viewDef = &s.view;
	backEnd.currentScissor = s.view.clipRect;
	seenCount = 0;
	seenOrder = 0;
	recGL::Reset();
	RB_RenderDrawSurfListWithFunction(s.list.data(), SURFACES, Seen);
	const bool ok = seenCount == SURFACES && seenOrder == ExpectedOrder() && recGL::Count("glLoadMatrixf") == SPACES &&
	                recGL::Count("glScissor") == 0 && backEnd.currentSpace == &s.spaces[SPACES - 1];
	recGL::Reset();
	return ok;
}

bool PlainLoopAnswers() {
	surfaceList_t &s = SurfaceList();
	seenCount = 0;
	seenOrder = 0;
	for (int i = 0; i < SURFACES; i++) {
		Seen(s.list[i]);
	}
	return seenCount == SURFACES && seenOrder == ExpectedOrder();
}

void BM_SurfaceListWalk_Ours(benchmark::State &state) {
	BackEndBenchEngine();
	if (!BenchRequire(state, WalkerAnswers(), "the walker did not run the function over every surface in order")) {
		return;
	}
	surfaceList_t &s = SurfaceList();
	backEnd.viewDef = &s.view;
	backEnd.currentScissor = s.view.clipRect;
	for (auto _ : state) {
		// The recorded calls of one walk are dropped before the next, as in the plain loop.
		recGL::Clear();
		RB_RenderDrawSurfListWithFunction(s.list.data(), SURFACES, NoOp);
	}
	recGL::Reset();
	backEnd.viewDef = nullptr;
	state.SetItemsProcessed(state.iterations() * SURFACES);
}
BENCHMARK(BM_SurfaceListWalk_Ours);

void BM_SurfaceListWalk_PlainLoop(benchmark::State &state) {
	BackEndBenchEngine();
	if (!BenchRequire(state, PlainLoopAnswers(), "the plain loop did not run the function over every surface")) {
		return;
	}
	surfaceList_t &s = SurfaceList();
	void (*volatile fn)(const drawSurf_s *) = NoOp;
	for (auto _ : state) {
		recGL::Clear();
		drawSurf_s *const *list = s.list.data();
		for (int i = 0; i < SURFACES; i++) {
			fn(list[i]);
		}
	}
	state.SetItemsProcessed(state.iterations() * SURFACES);
}
BENCHMARK(BM_SurfaceListWalk_PlainLoop);

} // namespace surfacelistbench
