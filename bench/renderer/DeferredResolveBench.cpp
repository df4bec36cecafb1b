// The modern deferred light resolve of the demo's first view (640 x 480, the three lights of the
// clustered frame build) beside the same resolve with its light loop cut to zero lights: the
// full-screen floor of reading the G-buffer and writing the target, which the lights' cost sits
// on. Before timing, both must execute without a fallback over the same grid, the full one must
// see the view's lights, and the two images must differ (the floor draws no light). Needs a real
// device: it builds into bench_litroom, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "litroom/LitRoomScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"

namespace {

using namespace litRoomScene;

const char fullLoop[] = "int count = range.x == MODERN_CLUSTER_INVALID ? 0 : int(min(range.y, uint(limit)));";

// The resolve's light loop without lights.
void CutLightLoop(int, int kind, std::string &, std::string &fragment) {
	if (kind != MGSP_DEFERRED_LIGHT_RESOLVE) {
		return;
	}
	const size_t at = fragment.rfind(fullLoop);
	if (at != std::string::npos) {
		fragment.replace(at, sizeof(fullLoop) - 1, "int count = 0;");
	}
}

bool Rebuild(void (*hook)(int, int, std::string &, std::string &)) {
	rg_modernGLShaderLibraryTextHook = hook;
	const std::string reload = cvarSystem->GetCVarString("r_rendererShaderReload");
	cvarSystem->SetCVarBool("r_rendererShaderReload", true);
	const bool ok = R_ModernGLShaderLibrary_Reload();
	cvarSystem->SetCVarString("r_rendererShaderReload", reload.c_str());
	return ok;
}

modernGLExecutorStats_s ResolveRound() {
	modernGLExecutorStats_s s = rg_modernGLExecutorStats;
	s.deferred = {};
	s.deferred.req = true;
	R_ModernGLExecutor_SubmitDeferredResolve(s);
	return s;
}

std::vector<float> ResolvedImage() {
	const renderGraphResourceHandle_s *out = R_RenderGraphResources_FindHandle("deferredLight");
	if (out == nullptr || out->texture == 0) {
		return {};
	}
	std::vector<float> pixels(size_t(out->width) * out->height * 4);
	glGetTextureImage(out->texture, 0, GL_RGBA, GL_FLOAT, GLsizei(pixels.size() * sizeof(float)), pixels.data());
	return pixels;
}

// Runs work after the first view's own passes with the G-buffer and the deferred resolve asked for.
void InDeferredView(litRoomBench_t &room, std::function<void()> work) {
	InFirstView(room, {"r_rendererModernOpaque", "r_rendererModernDeferred"}, std::move(work));
	rg_modernGLDeferredClusterSource = modernGLDeferredClusterSourceDefaults;
}

// Both variants resolve the same grid and the lights show before the variant asked for is timed.
void Run(benchmark::State &state, bool cut) {
	litRoomBench_t &room = LitRoom();
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return;
	}
	bool ran = false;
	InDeferredView(room, [&]() {
		ran = true;
		const modernGLExecutorStats_s full = ResolveRound();
		const std::vector<float> lit = ResolvedImage();
		if (!BenchRequire(state, full.deferred.exec && full.deferred.fallback == 0 && full.deferred.lights > 0,
		                  "the deferred resolve did not run over the view's lights")) {
			return;
		}
		if (!BenchRequire(state, Rebuild(CutLightLoop), "the shader library did not rebuild without the light loop")) {
			Rebuild(nullptr);
			return;
		}
		const modernGLExecutorStats_s floor = ResolveRound();
		const std::vector<float> unlit = ResolvedImage();
		double difference = 0.0;
		for (size_t i = 0; i < lit.size() && i < unlit.size(); i++) {
			difference += std::fabs(double(lit[i]) - double(unlit[i]));
		}
		const bool agree = floor.deferred.exec && floor.deferred.fallback == 0 &&
		                   floor.deferred.lights == full.deferred.lights && !lit.empty() &&
		                   lit.size() == unlit.size() && difference > 0.0;
		if (!cut) {
			Rebuild(nullptr);
		}
		if (!BenchRequire(state, agree, "the cut resolve did not run or drew the same light")) {
			Rebuild(nullptr);
			return;
		}
		state.counters["lights"] = full.deferred.lights;
		state.counters["pixels"] = full.deferred.pixels;
		for (auto _ : state) {
			ResolveRound();
			glFinish();
		}
		if (cut) {
			Rebuild(nullptr);
		}
	});
	BenchRequire(state, ran, "the first view was not drawn");
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(rg_modernGLExecutorStats, true);
}

void BM_DeferredResolve_FirstView_ClusteredLights(benchmark::State &state) { Run(state, false); }
BENCHMARK(BM_DeferredResolve_FirstView_ClusteredLights)->Unit(benchmark::kMicrosecond);

// The baseline: the same full-screen resolve with no light evaluated.
void BM_DeferredResolve_FirstView_ZeroLightFloor(benchmark::State &state) { Run(state, true); }
BENCHMARK(BM_DeferredResolve_FirstView_ZeroLightFloor)->Unit(benchmark::kMicrosecond);

} // namespace
