// The demo's first (east-facing) view with its walls made of the demo's PBR panel,
// drawn through the render system at 640 x 480: "Ours" draws the panel natively (its receiver per
// interaction and its environment pass, r_glPBR 1), "Other" with r_glPBR 0, where the same panel's
// classic bump, diffuse and specular stages draw. Before timing, both pictures must light the room,
// the native frame must have admitted the panel and drawn its interactions, the classic frame
// admitted nothing, and the two must differ on the panel. Needs a real device: it builds into
// bench_litroom, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "litroom/LitRoomScene.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/draw/pbr/DrawPBR.h"

namespace {

using namespace litRoomScene;

// Gives the world's wall surfaces (an area's walls are one surface) the panel's material while a
// benchmark runs and then their own back, dropping the interactions made with the other each time,
// so that the other benchmarks of the program draw the demo as it is (whose east room has a panel
// wall of its own, which keeps it).
struct panelledWalls_t {
	explicit panelledWalls_t(litRoomBench_t &room) : room(room) {
		const kaMaterial *wall = declManager->FindMaterial("textures/demo/wall", false);
		const kaMaterial *pbr = declManager->FindMaterial("textures/demo/pbr_panel", false);
		if (!room.loaded || wall == nullptr || pbr == nullptr || pbr->IsDefaulted()) {
			return;
		}
		for (int area = 0; area < room.world->NumAreas(); area++) {
			kaRenderModel *model = renderModelManager->CheckModel(("_area" + std::to_string(area)).c_str());
			for (int s = 0; model != nullptr && s < model->NumSurfaces(); s++) {
				modelSurface_s *surface = const_cast<modelSurface_s *>(model->Surface(s));
				if (surface != nullptr && surface->geometry != nullptr && surface->shader == wall) {
					changed.push_back({surface, surface->shader});
					surface->shader = pbr;
				}
			}
		}
		Rebuild();
	}
	~panelledWalls_t() {
		for (const auto &[surface, shader] : changed) {
			surface->shader = shader;
		}
		Rebuild();
	}
	panelledWalls_t(const panelledWalls_t &) = delete;
	panelledWalls_t &operator=(const panelledWalls_t &) = delete;

	void Rebuild() {
		if (!changed.empty()) {
			static_cast<kaRenderWorldLocal *>(room.world)->FreeInteractions();
		}
	}

	litRoomBench_t &room;
	std::vector<std::pair<modelSurface_s *, const kaMaterial *>> changed;
};

struct pbrFrame_t {
	std::vector<unsigned char> pixels;
	glPBRStats_s stats;
};

// Three frames with the path on or off (the first allocates the probe atlas); the last one's
// window and the statistics of the frame before it.
pbrFrame_t PbrDrawn(litRoomBench_t &room, bool native) {
	cvarSystem->SetCVarBool("r_glPBR", native);
	for (int i = 0; i < 3; i++) {
		DrawOurs(room);
	}
	return {LitRoomReadWindow(), g_glPBRLastStats};
}

bool PbrBothDraw(benchmark::State &state, litRoomBench_t &room) {
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return false;
	}
	const pbrFrame_t native = PbrDrawn(room, true);
	const pbrFrame_t classic = PbrDrawn(room, false);
	state.counters["admitted"] = native.stats.admitted;
	state.counters["interactions"] = native.stats.interactions;
	state.counters["differing"] = LitRoomDifferingShare(native.pixels, classic.pixels);
	return BenchRequire(state, LitRoomLitShare(native.pixels) > 0.6 && LitRoomLitShare(classic.pixels) > 0.6,
	                    "a view left most of the window unlit") &&
	       BenchRequire(state, native.stats.admitted > 0 && native.stats.interactions > 0,
	                    "the native frame drew no PBR interaction") &&
	       BenchRequire(state, classic.stats.admitted == 0, "r_glPBR 0 still admitted a surface") &&
	       BenchRequire(state, LitRoomDifferingShare(native.pixels, classic.pixels) > 0.02,
	                    "the native and classic panels look the same");
}

void RunPanel(benchmark::State &state, bool native) {
	litRoomBench_t &room = LitRoom();
	const std::string saved = cvarSystem->GetCVarString("r_glPBR");
	const panelledWalls_t panelled(room);
	if (!BenchRequire(state, room.loaded && !panelled.changed.empty(), "no wall took the PBR panel")) {
		return;
	}
	if (PbrBothDraw(state, room)) {
		cvarSystem->SetCVarBool("r_glPBR", native);
		DrawOurs(room);
		for (auto _ : state) {
			DrawOurs(room);
		}
	}
	cvarSystem->SetCVarString("r_glPBR", saved.c_str());
}

void BM_NativePBRPanelView_Ours(benchmark::State &state) { RunPanel(state, true); }
void BM_NativePBRPanelView_Other(benchmark::State &state) { RunPanel(state, false); }

BENCHMARK(BM_NativePBRPanelView_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativePBRPanelView_Other)->Unit(benchmark::kMillisecond);

} // namespace
