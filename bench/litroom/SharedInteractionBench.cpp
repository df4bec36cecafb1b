// The demo's first view with its interactions drawn by the shared interaction stream (the domain's
// frame preparation, the GL preflight, the map transaction and the view drawn from the prepared
// records), beside the same view drawn by the classic interaction loop, with stencil shadows and with
// shadow maps (r_useShadowMap 1: the three point lights' cubes, found in their caches after the
// first frame); and the preparation alone,
// run again over the view's own packet frame. Before timing, the stream must own the view and its
// window must equal the classic one pixel for pixel, and the preparation run alone must give the
// frame's hash the real frame gave. Both starts go without the depth-bounds test, which llvmpipe
// lacks and which makes the stream refuse a view. Each frame ends with the swap and a glFinish.
// Needs a display: scripts/bench runs this program under one Xvfb of its own.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "BenchCheck.h"
#include "LitRoomScene.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"

namespace {

using namespace litRoomScene;

std::vector<unsigned char> SharedReadWindow() {
	std::vector<unsigned char> pixels(litRoomWidth * litRoomHeight * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, litRoomWidth, litRoomHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// The switch a benchmark runs under, put back when it ends so that the program's other benchmarks
// (interleaved in any order) draw with their own settings.
struct sharedSettings_t {
	explicit sharedSettings_t(bool shared, bool maps = false) {
		stream = cvarSystem->GetCVarString("r_rendererSharedWorldInteraction");
		depthBounds = cvarSystem->GetCVarString("r_useDepthBoundsTest");
		useShadowMap = cvarSystem->GetCVarString("r_useShadowMap");
		Apply(shared, maps);
	}
	~sharedSettings_t() {
		cvarSystem->SetCVarString("r_rendererSharedWorldInteraction", stream.c_str());
		cvarSystem->SetCVarString("r_useDepthBoundsTest", depthBounds.c_str());
		cvarSystem->SetCVarString("r_useShadowMap", useShadowMap.c_str());
	}
	static void Apply(bool shared, bool maps = false) {
		cvarSystem->SetCVarBool("r_rendererSharedWorldInteraction", shared);
		cvarSystem->SetCVarBool("r_useDepthBoundsTest", false);
		cvarSystem->SetCVarBool("r_useShadowMap", maps);
	}
	std::string stream, depthBounds, useShadowMap;
};

// The stream leaves a view with a PBR material to the classic loop, and the demo's east room has the
// PBR panel wall in the first view: while a benchmark of the stream runs, that wall is drawn with the
// plain wall's material (as in the flat copy the stream's tests draw), and then gets its own back.
struct plainPanels_t {
	explicit plainPanels_t(litRoomBench_t &room) : room(room) {
		const kaMaterial *wall = declManager->FindMaterial("textures/demo/wall", false);
		const kaMaterial *panel = declManager->FindMaterial("textures/demo/pbr_panel", false);
		if (!room.loaded || wall == nullptr || panel == nullptr) {
			return;
		}
		for (int area = 0; area < room.world->NumAreas(); area++) {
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
	~plainPanels_t() {
		for (const auto &[surface, shader] : changed) {
			surface->shader = shader;
		}
		Rebuild();
	}
	plainPanels_t(const plainPanels_t &) = delete;
	plainPanels_t &operator=(const plainPanels_t &) = delete;

	// The interactions made with the other material go.
	void Rebuild() {
		if (!changed.empty()) {
			static_cast<kaRenderWorldLocal *>(room.world)->FreeInteractions();
		}
	}

	litRoomBench_t &room;
	std::vector<std::pair<modelSurface_s *, const kaMaterial *>> changed;
};

struct sharedFrame_t {
	std::vector<unsigned char> window;
	int ownedViews = 0;     // views the GL stream owned this frame
	int fallbackViews = 0;  // views it gave back to the classic loop
	int readyViews = 0;
	uint64_t frameHash = 0;
};

// The second frame under the setting (the first may load what the view needs).
sharedFrame_t DrawAndRead(litRoomBench_t &room, bool shared, bool maps = false) {
	sharedSettings_t::Apply(shared, maps);
	DrawOurs(room);
	DrawOurs(room);
	sharedFrame_t frame;
	frame.window = SharedReadWindow();
	const classicDomainCoverage_s *gl = R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	frame.ownedViews = gl->ownedViews;
	frame.fallbackViews = gl->fallbackViews;
	frame.readyViews = R_ClassicInteractionDomain_Stats()->readyViews;
	frame.frameHash = R_ClassicInteractionDomain_Stats()->frameHash;
	return frame;
}

bool StreamOwnsTheClassicWindow(benchmark::State &state, litRoomBench_t &room, bool maps = false) {
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return false;
	}
	const sharedFrame_t classic = DrawAndRead(room, false, maps);
	const sharedFrame_t shared = DrawAndRead(room, true, maps);
	size_t differing = 0;
	for (size_t i = 0; i < shared.window.size(); i += 4) {
		for (size_t c = 0; c < 3; c++) {
			if (shared.window[i + c] != classic.window[i + c]) {
				differing++;
				break;
			}
		}
	}
	state.counters["owned"] = shared.ownedViews;
	state.counters["fallback"] = shared.fallbackViews;
	state.counters["differing"] = double(differing);
	return BenchRequire(state, classic.readyViews == 0, "the classic start prepared interaction records") &&
	       BenchRequire(state, shared.readyViews == 1 && shared.ownedViews == 1 && shared.fallbackViews == 0,
	                    "the shared stream did not own the view") &&
	       BenchRequire(state, differing == 0, "the stream's window differs from the classic one");
}

void RunView(benchmark::State &state, bool shared, bool maps = false) {
	litRoomBench_t &room = LitRoom();
	const sharedSettings_t settings(shared, maps);
	const plainPanels_t plain(room);
	if (!StreamOwnsTheClassicWindow(state, room, maps)) {
		return;
	}
	sharedSettings_t::Apply(shared, maps);
	DrawOurs(room);
	// The last view's map passes: drawn, or found in their caches.
	state.counters["mapsDrawn"] = g_shadowMapStats.passesRendered;
	state.counters["mapsReused"] = g_shadowMapStats.passesReused;
	for (auto _ : state) {
		DrawOurs(room);
	}
}

void BM_SharedInteractionFirstView_Ours(benchmark::State &state) {
	RunView(state, true);
}
BENCHMARK(BM_SharedInteractionFirstView_Ours)->Unit(benchmark::kMillisecond);

void BM_SharedInteractionFirstView_Classic(benchmark::State &state) {
	RunView(state, false);
}
BENCHMARK(BM_SharedInteractionFirstView_Classic)->Unit(benchmark::kMillisecond);

void BM_SharedInteractionMappedView_Ours(benchmark::State &state) {
	RunView(state, true, true);
}
BENCHMARK(BM_SharedInteractionMappedView_Ours)->Unit(benchmark::kMillisecond);

void BM_SharedInteractionMappedView_Classic(benchmark::State &state) {
	RunView(state, false, true);
}
BENCHMARK(BM_SharedInteractionMappedView_Classic)->Unit(benchmark::kMillisecond);

// The preparation of the first view's records alone, run again and again over the packet frame the
// last shared frame's back end built from its commands (its frame data is kept until the next frame
// ends): it must find the one ready view and the hash that frame's own preparation gave.
void BM_SharedInteractionPrepareFrame(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	const sharedSettings_t settings(true);
	const plainPanels_t plain(room);
	if (!StreamOwnsTheClassicWindow(state, room)) {
		return;
	}
	const sharedFrame_t shared = DrawAndRead(room, true);
	const kaScenePacketFrame &packets = rg_backendScenePacketFrame;
	R_ClassicInteractionDomain_PrepareFrame(packets);
	const classicInteractionDomainStats_s &stats = *R_ClassicInteractionDomain_Stats();
	state.counters["draws"] = packets.NumDrawPackets();
	state.counters["primitives"] = stats.primitives;
	if (!BenchRequire(state, stats.readyViews == 1 && stats.frameHash == shared.frameHash,
	                  "the preparation alone did not give the frame's ready view and hash")) {
		return;
	}
	for (auto _ : state) {
		R_ClassicInteractionDomain_PrepareFrame(packets);
		benchmark::DoNotOptimize(R_ClassicInteractionDomain_Stats()->frameHash);
	}
}
BENCHMARK(BM_SharedInteractionPrepareFrame)->Unit(benchmark::kMicrosecond);

} // namespace
