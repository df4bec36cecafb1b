// The demo's first view in its flat copy (the PBR panel drawn with the plain wall, r_shadows 0, which
// the modern path can own) drawn through the render system at 640 x 480 with r_rendererModernVisible
// 1, beside the same frames drawn by the classic back end. Before timing, the modern frame must have
// owned the view (the ownership table armed, the frame composed, nothing failed closed) and its
// window must equal the classic one within the composition's bounds (mean difference at most 0.5,
// largest 4 per channel). Each frame ends with the swap and a glFinish. Needs a display:
// scripts/bench runs this program under one Xvfb of its own.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "BenchCheck.h"
#include "LitRoomScene.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

using namespace litRoomScene;

// The cvars a benchmark runs under, put back when it ends.
struct modernVisibleSettings_t {
	explicit modernVisibleSettings_t(bool modern) {
		for (const char *name : {"r_rendererModernVisible", "r_shadows", "r_screenFraction"}) {
			saved.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		Apply(modern);
	}
	~modernVisibleSettings_t() {
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
	}
	static void Apply(bool modern) {
		cvarSystem->SetCVarBool("r_rendererModernVisible", modern);
		cvarSystem->SetCVarInteger("r_shadows", 0);
		cvarSystem->SetCVarInteger("r_screenFraction", 100);
	}
	std::vector<std::pair<std::string, std::string>> saved;
};

// The flat copy: the PBR panel drawn with the plain wall's material for as long as the object lives.
struct flatCopy_t {
	explicit flatCopy_t(litRoomBench_t &room) : room(room) {
		const kaMaterial *wall = declManager->FindMaterial("textures/demo/wall", false);
		const kaMaterial *panel = declManager->FindMaterial("textures/demo/pbr_panel", false);
		for (int area = 0; room.loaded && wall != nullptr && panel != nullptr && area < room.world->NumAreas(); area++) {
			kaRenderModel *model = renderModelManager->CheckModel(("_area" + std::to_string(area)).c_str());
			for (int s = 0; model != nullptr && s < model->NumSurfaces(); s++) {
				modelSurface_s *surface = const_cast<modelSurface_s *>(model->Surface(s));
				if (surface != nullptr && surface->geometry != nullptr && surface->shader == panel) {
					changed.push_back({surface, surface->shader});
					surface->shader = wall;
				}
			}
		}
		Rebuild();
	}
	~flatCopy_t() {
		for (const auto &[surface, shader] : changed) {
			surface->shader = shader;
		}
		Rebuild();
	}
	flatCopy_t(const flatCopy_t &) = delete;
	flatCopy_t &operator=(const flatCopy_t &) = delete;
	void Rebuild() {
		if (!changed.empty()) {
			static_cast<kaRenderWorldLocal *>(room.world)->FreeInteractions();
		}
	}
	litRoomBench_t &room;
	std::vector<std::pair<modelSurface_s *, const kaMaterial *>> changed;
};

// The second frame under the setting (the first may load what the view needs).
std::vector<unsigned char> DrawAndRead(litRoomBench_t &room, bool modern) {
	modernVisibleSettings_t::Apply(modern);
	DrawOurs(room);
	DrawOurs(room);
	return LitRoomReadWindow();
}

bool ModernOwnsAnEqualFrame(benchmark::State &state, litRoomBench_t &room) {
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return false;
	}
	const std::vector<unsigned char> classic = DrawAndRead(room, false);
	const std::vector<unsigned char> modern = DrawAndRead(room, true);
	const modernGLExecutorStats_s &s = R_ModernGLExecutor_Stats();
	const bool owned = rg_modernGLPassOwnership.armed && s.modernVisible.composedFlag &&
	                   s.modernPassOwnership.failClosed == 0;
	double sum = 0;
	int worst = 0;
	for (size_t i = 0; i < classic.size(); i += 4) {
		for (int c = 0; c < 3; c++) {
			const int d = std::abs(int(classic[i + c]) - int(modern[i + c]));
			sum += d;
			worst = std::max(worst, d);
		}
	}
	const double mean = sum / (double(classic.size()) / 4.0 * 3.0);
	state.counters["armed"] = rg_modernGLPassOwnership.armed ? 1 : 0;
	state.counters["meanDiff"] = mean;
	state.counters["worstDiff"] = worst;
	state.counters["lit"] = LitRoomLitShare(classic);
	if (!BenchRequire(state, owned, (std::string("the modern path did not own the frame: ") + s.status + " / " +
	                                 rg_modernGLPassOwnership.reason + " / blocker '" + s.blocker + "'")
	                                    .c_str())) {
		return false;
	}
	return BenchRequire(state, mean <= 0.5 && worst <= 4 && LitRoomLitShare(classic) > 0.6,
	                    "the modern window differs from the classic one");
}

void MvDraw(benchmark::State &state, bool modern) {
	litRoomBench_t &room = LitRoom();
	flatCopy_t flat(room);
	modernVisibleSettings_t settings(modern);
	if (!ModernOwnsAnEqualFrame(state, room)) {
		return;
	}
	modernVisibleSettings_t::Apply(modern);
	DrawOurs(room);
	for (auto _ : state) {
		DrawOurs(room);
	}
}

void BM_ModernVisibleFirstView_Modern(benchmark::State &state) { MvDraw(state, true); }
BENCHMARK(BM_ModernVisibleFirstView_Modern)->Unit(benchmark::kMillisecond);

void BM_ModernVisibleFirstView_Classic(benchmark::State &state) { MvDraw(state, false); }
BENCHMARK(BM_ModernVisibleFirstView_Classic)->Unit(benchmark::kMillisecond);

} // namespace
