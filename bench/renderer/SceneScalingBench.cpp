// Scene scaling of one view of 4,096 surfaces and 64 lights with nine surface chains of four
// surfaces each (and an entity per light) to half size and back, beside a plain save, scale and
// restore of the same rectangles through an array built once: the difference is what finding each
// rectangle once through the hash index by address costs. Both must leave the same scaled
// rectangles and give back the originals bit for bit before they are timed. It builds into
// bench_litroom beside the view drawer's benchmarks, whose program has the device and cvars.

#include <cstring>
#include <vector>

#include "BenchCheck.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const int ssbSurfaces = 4096;
const int ssbLights = 64;
const int ssbChainLength = 4;
const int ssbWidth = 1920, ssbHeight = 1080;
const int ssbScaledWidth = 960, ssbScaledHeight = 540;

// Nine of a light's chains, each with surfaces of its own, as the front end copies them per light.
constexpr const drawSurf_s *viewLight_s::*ssbChains[9] = {
    &viewLight_s::globalShadows,       &viewLight_s::localInteractions,  &viewLight_s::localShadows,
    &viewLight_s::globalInteractions,  &viewLight_s::translucentInteractions, &viewLight_s::staticLocalCasters,
    &viewLight_s::staticGlobalCasters, &viewLight_s::dynamicLocalCasters, &viewLight_s::dynamicGlobalCasters};

kaScreenRect SsbRect(int i) {
	const int x = (i * 37) % (ssbWidth - 200), y = (i * 53) % (ssbHeight - 200);
	return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + 17 + i % 150),
	        static_cast<int16_t>(y + 11 + i % 120), 0.001f * (i % 97), 1.0f - 0.001f * (i % 89)};
}

struct ssbView_t {
	ssbView_t() : surfs(ssbSurfaces), list(ssbSurfaces), chained(ssbLights * 9 * ssbChainLength), lights(ssbLights),
	              entities(ssbLights) {
		int n = 0;
		view.viewportRect = {0, 0, ssbWidth - 1, ssbHeight - 1, 0.0f, 1.0f};
		view.clipRect = SsbRect(n++);
		for (int i = 0; i < ssbSurfaces; i++) {
			surfs[i].clipRect = SsbRect(n++);
			list[i] = &surfs[i];
		}
		view.surfaces = list.data();
		view.surfaceCount = ssbSurfaces;
		size_t next = 0;
		for (int l = 0; l < ssbLights; l++) {
			viewLight_s &light = lights[l];
			light.clipRect = SsbRect(n++);
			light.next = l + 1 < ssbLights ? &lights[l + 1] : nullptr;
			for (const drawSurf_s *viewLight_s::*chain : ssbChains) {
				light.*chain = &chained[next];
				for (int k = 0; k < ssbChainLength; k++, next++) {
					chained[next].clipRect = SsbRect(n++);
					chained[next].nextInChain = k + 1 < ssbChainLength ? &chained[next + 1] : nullptr;
				}
			}
			entities[l].clipRect = SsbRect(n++);
			entities[l].next = l + 1 < ssbLights ? &entities[l + 1] : nullptr;
		}
		view.lights = lights.data();
		view.entities = entities.data();
		// The baseline's array: every rectangle but the viewport, found once.
		rects.push_back(&view.clipRect);
		for (drawSurf_s &s : surfs) {
			rects.push_back(&s.clipRect);
		}
		for (int l = 0; l < ssbLights; l++) {
			rects.push_back(&lights[l].clipRect);
			for (int c = 0; c < 9 * ssbChainLength; c++) {
				rects.push_back(&chained[l * 9 * ssbChainLength + c].clipRect);
			}
		}
		for (viewEntity_s &e : entities) {
			rects.push_back(&e.clipRect);
		}
		saved.resize(rects.size());
	}
	std::vector<kaScreenRect> Snapshot() const {
		std::vector<kaScreenRect> out;
		out.push_back(view.viewportRect);
		for (const kaScreenRect *r : rects) {
			out.push_back(*r);
		}
		return out;
	}
	void BaselineScale() {
		savedViewport = view.viewportRect;
		for (size_t i = 0; i < rects.size(); i++) {
			saved[i] = *rects[i];
			RB_ScaleLocalScreenRect(*rects[i], ssbWidth, ssbHeight, ssbScaledWidth, ssbScaledHeight);
		}
		view.viewportRect = {0, 0, ssbScaledWidth - 1, ssbScaledHeight - 1, savedViewport.depthMin,
		                     savedViewport.depthMax};
	}
	void BaselineRestore() {
		view.viewportRect = savedViewport;
		for (size_t i = rects.size(); i-- > 0;) {
			*rects[i] = saved[i];
		}
	}

	std::vector<drawSurf_s> surfs;
	std::vector<drawSurf_s *> list;
	std::vector<drawSurf_s> chained;
	std::vector<viewLight_s> lights;
	std::vector<viewEntity_s> entities;
	viewDef_s view;
	std::vector<kaScreenRect *> rects;
	std::vector<kaScreenRect> saved;
	kaScreenRect savedViewport = {};
};

bool SsbSame(const std::vector<kaScreenRect> &a, const std::vector<kaScreenRect> &b) {
	return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(kaScreenRect)) == 0;
}

// Both ways scale every rectangle the same and give back the originals.
bool SsbAgree(ssbView_t &v, rbSceneScaleState_t &state) {
	const std::vector<kaScreenRect> original = v.Snapshot();
	v.BaselineScale();
	const std::vector<kaScreenRect> baselineScaled = v.Snapshot();
	v.BaselineRestore();
	if (!SsbSame(v.Snapshot(), original)) {
		return false;
	}
	backEnd.viewDef = &v.view;
	RB_BeginSceneScalingToExtent(state, ssbScaledWidth, ssbScaledHeight, 50);
	const bool scaledAlike = state.active && SsbSame(v.Snapshot(), baselineScaled) &&
	                         state.scaledRects.Num() == static_cast<int>(v.rects.size()) - 1;
	RB_RestoreSceneScaling(state);
	backEnd.viewDef = nullptr;
	return scaledAlike && SsbSame(v.Snapshot(), original);
}

void BM_SceneScaling_ScaleAndRestoreView_Ours(benchmark::State &state) {
	ssbView_t v;
	rbSceneScaleState_t scale;
	if (!BenchRequire(state, SsbAgree(v, scale), "scene scaling and the plain array disagree")) {
		return;
	}
	backEnd.viewDef = &v.view;
	for (auto _ : state) {
		RB_BeginSceneScalingToExtent(scale, ssbScaledWidth, ssbScaledHeight, 50);
		RB_RestoreSceneScaling(scale);
		benchmark::DoNotOptimize(v.surfs[0].clipRect);
	}
	backEnd.viewDef = nullptr;
	state.counters["rects"] = static_cast<double>(v.rects.size());
}
BENCHMARK(BM_SceneScaling_ScaleAndRestoreView_Ours)->Unit(benchmark::kMicrosecond);

void BM_SceneScaling_ScaleAndRestoreView_PlainArray(benchmark::State &state) {
	ssbView_t v;
	rbSceneScaleState_t scale;
	if (!BenchRequire(state, SsbAgree(v, scale), "scene scaling and the plain array disagree")) {
		return;
	}
	for (auto _ : state) {
		v.BaselineScale();
		v.BaselineRestore();
		benchmark::DoNotOptimize(v.surfs[0].clipRect);
	}
	state.counters["rects"] = static_cast<double>(v.rects.size());
}
BENCHMARK(BM_SceneScaling_ScaleAndRestoreView_PlainArray)->Unit(benchmark::kMicrosecond);

} // namespace
