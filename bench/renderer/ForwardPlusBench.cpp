// The clustered forward+ pass of the demo's first view (640 x 480, the clustered frame build's
// lights, over the visible depth pass's depth) beside the classic interaction and ambient phases of
// the same view over its own depth fill: the work the pass would take over. Before timing, the
// forward pass must execute without a fallback over the view's lights and write the scene target,
// and the classic phases must light the window. Needs a real device: it builds into bench_litroom,
// which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "litroom/LitRoomScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

using namespace litRoomScene;

modernGLExecutorStats_s ForwardRound() {
	modernGLExecutorStats_s s = rg_modernGLExecutorStats;
	s.modernForwardPlus = {};
	s.modernForwardPlus.req = true;
	R_ModernGLExecutor_SubmitForwardPlus(s);
	return s;
}

// The sum of the scene target's colour: the pass wrote light into it.
double SceneColorSum() {
	const renderGraphResourceHandle_s *h = R_RenderGraphResources_FindHandle("sceneColor");
	if (h == nullptr || h->texture == 0) {
		return 0.0;
	}
	std::vector<float> pixels(size_t(h->width) * h->height * 4);
	glGetTextureImage(h->texture, 0, GL_RGBA, GL_FLOAT, GLsizei(pixels.size() * sizeof(float)), pixels.data());
	double sum = 0.0;
	for (size_t i = 0; i < pixels.size(); i += 4) {
		sum += double(pixels[i]) + pixels[i + 1] + pixels[i + 2];
	}
	return sum;
}

// Runs work after the first view's own passes, with forward+ and the visible depth pass asked for.
void InForwardView(litRoomBench_t &room, std::function<void()> work) {
	InFirstView(room, {"r_rendererForwardPlus", "r_rendererModernVisibleDepth"}, std::move(work));
}

void BM_ForwardPlus_FirstView_ClusteredForward(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return;
	}
	bool ran = false;
	InForwardView(room, [&]() {
		ran = true;
		const modernGLExecutorStats_s s = ForwardRound();
		const auto &fp = s.modernForwardPlus;
		if (!BenchRequire(state, fp.exec && fp.draws > 0 && fp.fallback == 0 && fp.resource == 0 && fp.lights > 0,
		                  "the forward pass did not draw the view over its lights") ||
		    !BenchRequire(state, SceneColorSum() > 0.0, "the forward pass wrote no light")) {
			return;
		}
		state.counters["draws"] = fp.draws;
		state.counters["lights"] = fp.lights;
		for (auto _ : state) {
			ForwardRound();
			glFinish();
		}
	});
	BenchRequire(state, ran, "the first view was not drawn");
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(rg_modernGLExecutorStats, true);
}
BENCHMARK(BM_ForwardPlus_FirstView_ClusteredForward)->Unit(benchmark::kMicrosecond);

// The baseline: the classic interaction and ambient phases of the same view, over its depth fill.
benchmark::State *classicState = nullptr;
double classicLit = -1.0;

void ClassicPhasesDrawView() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr || view->entities == nullptr || classicLit >= 0.0) {
		RB_STD_DrawView();
		return;
	}
	drawSurf_s **surfs = const_cast<drawSurf_s **>(view->surfaces);
	const int count = surfs != nullptr ? view->surfaceCount : 0;
	const auto phases = [&]() {
		RB_BeginDrawingView();
		RB_STD_FillDepthBuffer(surfs, count);
		glClear(GL_COLOR_BUFFER_BIT);
		RB_ARB2_DrawInteractions();
		RB_STD_DrawShaderPasses(surfs, count, nullptr);
	};
	phases();
	const kaScreenRect &vp = view->viewportRect;
	const int width = vp.right - vp.left + 1, height = vp.top - vp.bottom + 1;
	std::vector<uint8_t> pixels(size_t(width) * height * 4);
	glReadPixels(vp.left, vp.bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	classicLit = 0.0;
	for (size_t i = 0; i < pixels.size(); i += 4) {
		classicLit += pixels[i] + pixels[i + 1] + pixels[i + 2];
	}
	if (classicState != nullptr && classicLit > 0.0) {
		// The depth fill is part of every round: the interactions need the view's depth and stencil
		// as the classic path lays them down.
		for (auto _ : *classicState) {
			phases();
			glFinish();
		}
	}
	classicState = nullptr;
}

void BM_ForwardPlus_FirstView_ClassicInteractionAndAmbient(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return;
	}
	classicLit = -1.0;
	classicState = &state;
	rb_drawViewFunction = ClassicPhasesDrawView;
	DrawOurs(room);
	rb_drawViewFunction = RB_STD_DrawView;
	classicState = nullptr;
	BenchRequire(state, classicLit > 0.0, "the classic phases lit nothing");
}
BENCHMARK(BM_ForwardPlus_FirstView_ClassicInteractionAndAmbient)->Unit(benchmark::kMicrosecond);

} // namespace
