// The modern G-buffer pass of the demo's first view (its four targets and depth, 640 x 480) beside
// the classic depth fill of the same view (RB_STD_FillDepthBuffer, timed inside that view's drawing
// as the depth-fill benchmark does), and the Hi-Z pyramid built from that depth beside one
// full-screen depth copy of the same size. Before timing, the G-buffer pass must have drawn the
// view's surfaces and written as many depth texels as the classic fill (within 1%), and the
// pyramid must be built with all its levels. Needs a real device: it builds into bench_litroom,
// which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "litroom/LitRoomScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

using namespace litRoomScene;

long WrittenDepth(const std::vector<float> &depth) {
	long n = 0;
	for (float d : depth) {
		n += d < 1.0f;
	}
	return n;
}

// One frame with the opaque G-buffer pass on; the submit plan and the graph's targets stay as it
// left them until the next frame.
bool PrepareGBufferFrame(litRoomBench_t &room) {
	const std::string opaque = cvarSystem->GetCVarString("r_rendererModernOpaque");
	cvarSystem->SetCVarBool("r_rendererModernOpaque", true);
	DrawOurs(room);
	cvarSystem->SetCVarString("r_rendererModernOpaque", opaque.c_str());
	const auto &g = rg_modernGLExecutorStats.gbuffer;
	return g.exec && g.draws > 0 && g.bpp == 20;
}

std::vector<float> SceneDepth() {
	const renderGraphResourceHandle_s *depth = nullptr;
	if (!R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth)) {
		return {};
	}
	std::vector<float> out(size_t(depth->width) * depth->height);
	glGetTextureImage(depth->texture, 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(out.size() * sizeof(float)), out.data());
	return out;
}

modernGLExecutorStats_s GBufferRound() {
	modernGLExecutorStats_s s = rg_modernGLExecutorStats;
	s.gbuffer = {};
	s.gbuffer.req = true;
	s.visibleDepth.exec = false;
	R_ModernGLExecutor_SubmitGBuffer(s);
	return s;
}

// The classic fill's depth of the first view, measured in place of its drawing.
benchmark::State *fillState = nullptr;
long fillWritten = -1;

void FillDrawView() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr || view->entities == nullptr || fillWritten >= 0) {
		RB_STD_DrawView();
		return;
	}
	drawSurf_s **surfs = const_cast<drawSurf_s **>(view->surfaces);
	const int count = surfs != nullptr ? view->surfaceCount : 0;
	RB_BeginDrawingView();
	RB_STD_FillDepthBuffer(surfs, count);
	const kaScreenRect &viewport = view->viewportRect;
	const int width = viewport.right - viewport.left + 1, height = viewport.top - viewport.bottom + 1;
	std::vector<float> depth(size_t(width) * height);
	glReadPixels(viewport.left, viewport.bottom, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	fillWritten = WrittenDepth(depth);
	if (fillState != nullptr) {
		for (auto _ : *fillState) {
			RB_BeginDrawingView();
			RB_STD_FillDepthBuffer(surfs, count);
			glFinish();
		}
		fillState = nullptr;
	}
}

long ClassicFill(litRoomBench_t &room, benchmark::State *state) {
	fillWritten = -1;
	fillState = state;
	rb_drawViewFunction = FillDrawView;
	DrawOurs(room);
	rb_drawViewFunction = RB_STD_DrawView;
	fillState = nullptr;
	return fillWritten;
}

// Both answers agree before either is timed.
bool AnswersAgree(benchmark::State &state, litRoomBench_t &room) {
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return false;
	}
	const long classic = ClassicFill(room, nullptr);
	if (!BenchRequire(state, PrepareGBufferFrame(room), "the G-buffer pass drew nothing")) {
		return false;
	}
	const modernGLExecutorStats_s s = GBufferRound();
	const long modern = WrittenDepth(SceneDepth());
	state.counters["depthTexels"] = double(modern);
	return BenchRequire(state, s.gbuffer.exec && classic > 0 && std::labs(modern - classic) * 100 <= classic,
	                    "the G-buffer depth and the classic fill's differ");
}

void BM_GBuffer_FirstView_Modern(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!AnswersAgree(state, room)) {
		return;
	}
	for (auto _ : state) {
		GBufferRound();
		glFinish();
	}
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(rg_modernGLExecutorStats, true);
}
BENCHMARK(BM_GBuffer_FirstView_Modern)->Unit(benchmark::kMicrosecond);

void BM_GBuffer_FirstView_ClassicDepthFill(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!AnswersAgree(state, room)) {
		return;
	}
	ClassicFill(room, &state);
}
BENCHMARK(BM_GBuffer_FirstView_ClassicDepthFill)->Unit(benchmark::kMicrosecond);

modernGLExecutorStats_s HiZRound() {
	modernGLExecutorStats_s s = rg_modernGLExecutorStats;
	s.modernVisibility.hiz = {};
	s.modernVisibility.hiz.req = true;
	s.gbuffer.exec = true;
	R_ModernGLExecutor_BuildHiZPyramid(s);
	return s;
}

bool HiZReady(benchmark::State &state, litRoomBench_t &room) {
	if (!BenchRequire(state, room.loaded, "the demo's world did not load") ||
	    !BenchRequire(state, PrepareGBufferFrame(room), "the G-buffer pass drew nothing")) {
		return false;
	}
	const renderGraphResourceHandle_s *hiZ = R_RenderGraphResources_FindHandle("sceneHiZ");
	const modernGLExecutorStats_s s = HiZRound();
	state.counters["levels"] = s.modernVisibility.hiz.levels;
	return BenchRequire(state, hiZ != nullptr && s.modernVisibility.hiz.built && s.modernVisibility.hiz.levels == hiZ->mipLevels,
	                    "the Hi-Z pyramid was not built");
}

void BM_HiZBuild_FirstView(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!HiZReady(state, room)) {
		return;
	}
	for (auto _ : state) {
		HiZRound();
		glFinish();
	}
}
BENCHMARK(BM_HiZBuild_FirstView)->Unit(benchmark::kMicrosecond);

// The baseline: the pyramid's own first step alone, one full-screen depth copy.
void BM_HiZBuild_OneFullScreenCopy(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!HiZReady(state, room)) {
		return;
	}
	const renderGraphResourceHandle_s *depth = R_RenderGraphResources_FindHandle("sceneDepth");
	const renderGraphResourceHandle_s *hiZ = R_RenderGraphResources_FindHandle("sceneHiZ");
	for (auto _ : state) {
		glBlitNamedFramebuffer(depth->framebuffer, hiZ->framebuffer, 0, 0, depth->width, depth->height, 0, 0,
		                       hiZ->width, hiZ->height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
		glFinish();
	}
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(rg_modernGLExecutorStats, true);
}
BENCHMARK(BM_HiZBuild_OneFullScreenCopy)->Unit(benchmark::kMicrosecond);

} // namespace
