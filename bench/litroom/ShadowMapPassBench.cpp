// The demo's first view with its three point lights shadowed by cube maps (r_useShadowMap 1: each
// light's cube rendered or reused, its receivers drawn by the GLSL receiver programs), beside the
// same view with stencil shadow volumes. "Ours" keeps the static lights' cubes in the cache, so
// after the first frame they are reused; "OursRendered" turns the cache off and renders the three
// cubes every frame. Before timing, both pictures must light the room and agree but for shadow
// edges, and the mapped frame must have drawn its receivers with maps. Each frame ends with the
// swap and a glFinish, so llvmpipe's work is inside the time. Needs a display: scripts/bench runs
// this program under one Xvfb of its own.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "LitRoomScene.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"

namespace {

using namespace litRoomScene;

std::vector<unsigned char> ReadWindow() {
	std::vector<unsigned char> pixels(litRoomWidth * litRoomHeight * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, litRoomWidth, litRoomHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

double LitShareOf(const std::vector<unsigned char> &pixels) {
	size_t lit = 0;
	for (size_t i = 0; i < pixels.size(); i += 4) {
		lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0 ? 1 : 0;
	}
	return static_cast<double>(lit) / (litRoomWidth * litRoomHeight);
}

// The share of pixels whose channels all agree within 2: mapped and stencil shadows differ only
// along shadow edges, by the map's texels and filter.
double AgreeingShare(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
	size_t same = 0;
	for (size_t i = 0; i < a.size(); i += 4) {
		bool close = true;
		for (size_t c = 0; c < 3; c++) {
			close = close && std::abs(int(a[i + c]) - int(b[i + c])) <= 2;
		}
		same += close ? 1 : 0;
	}
	return static_cast<double>(same) / (litRoomWidth * litRoomHeight);
}

int MappedPasses() {
	return g_shadowMapStats.mappedPasses[0] + g_shadowMapStats.mappedPasses[1];
}

// The settings a benchmark runs under, put back when it ends so that the other benchmarks of the
// program (interleaved in any order) draw with their own.
struct shadowSettings_t {
	explicit shadowSettings_t(bool maps, bool cache) {
		useShadowMap = cvarSystem->GetCVarString("r_useShadowMap");
		staticCache = cvarSystem->GetCVarString("r_shadowMapStaticCache");
		Apply(maps, cache);
	}
	~shadowSettings_t() {
		cvarSystem->SetCVarString("r_useShadowMap", useShadowMap.c_str());
		cvarSystem->SetCVarString("r_shadowMapStaticCache", staticCache.c_str());
	}
	static void Apply(bool maps, bool cache) {
		cvarSystem->SetCVarBool("r_useShadowMap", maps);
		cvarSystem->SetCVarBool("r_shadowMapStaticCache", cache);
	}
	std::string useShadowMap, staticCache;
};

// Both pictures of the view, each the second frame of its settings: the stencil one and the mapped
// one under CACHE. The mapped frames must count mapped passes.
bool BothShadowTheRoom(benchmark::State &state, litRoomBench_t &room, bool cache) {
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return false;
	}
	shadowSettings_t::Apply(false, cache);
	DrawOurs(room);
	DrawOurs(room);
	const std::vector<unsigned char> stencil = ReadWindow();
	shadowSettings_t::Apply(true, cache);
	DrawOurs(room);
	// This frame's mapped passes, whether or not the statistics start each view from zero.
	g_shadowMapStats.mappedPasses[0] = g_shadowMapStats.mappedPasses[1] = 0;
	DrawOurs(room);
	const int mapped = MappedPasses();
	const std::vector<unsigned char> maps = ReadWindow();
	const double agreeing = AgreeingShare(stencil, maps);
	state.counters["stencilLit"] = LitShareOf(stencil);
	state.counters["mapsLit"] = LitShareOf(maps);
	state.counters["agreeing"] = agreeing;
	state.counters["mappedPasses"] = mapped;
	return BenchRequire(state, LitShareOf(stencil) > 0.6 && LitShareOf(maps) > 0.6, "a view left most of the window unlit") &&
	       BenchRequire(state, mapped > 0, "the shadow-mapped view drew no receiver with a map") &&
	       BenchRequire(state, agreeing > 0.95, "mapped and stencil shadows differ beyond the shadow edges");
}

void RunView(benchmark::State &state, bool maps, bool cache) {
	litRoomBench_t &room = LitRoom();
	const shadowSettings_t settings(maps, cache);
	if (!BothShadowTheRoom(state, room, cache)) {
		return;
	}
	shadowSettings_t::Apply(maps, cache);
	DrawOurs(room);
	for (auto _ : state) {
		DrawOurs(room);
	}
}

void BM_ShadowMapPassFirstView_Ours(benchmark::State &state) {
	RunView(state, true, true);
}
BENCHMARK(BM_ShadowMapPassFirstView_Ours)->Unit(benchmark::kMillisecond);

void BM_ShadowMapPassFirstView_OursRendered(benchmark::State &state) {
	RunView(state, true, false);
}
BENCHMARK(BM_ShadowMapPassFirstView_OursRendered)->Unit(benchmark::kMillisecond);

void BM_ShadowMapPassFirstView_Stencil(benchmark::State &state) {
	RunView(state, false, true);
}
BENCHMARK(BM_ShadowMapPassFirstView_Stencil)->Unit(benchmark::kMillisecond);

} // namespace
