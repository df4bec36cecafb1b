// What the shadow-map planning costs a view. The atlas fit of 64 lights whose 2048 tiles must shrink
// to 512 before they fit, beside the same 64 lights asking 512 at once (the fit then only orders
// and sums them): the ratio is the price of the shrinking passes. And the projected state of a
// distant point light built as four cascades fitted to a view beside the same light's single map
// (no view fitting), both checked first to give the state they are meant to give.

#include <benchmark/benchmark.h>

#include "../BenchCheck.h"
#include "GeometryBenchStart.h"
#include "QuietCommon.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

void ShadowPlanFillRequests(shadowMapAtlasRequest_s *requests, int size) {
	for (int i = 0; i < SHADOW_MAP_MAX_ATLAS_REQUESTS; i++) {
		// Distinct priorities in a scrambled order, as the lights of a view arrive.
		requests[i] = {size, 512, 1, 1, float((i * 37) % SHADOW_MAP_MAX_ATLAS_REQUESTS)};
	}
}

void ShadowPlanFit(benchmark::State &state, int askedSize) {
	shadowMapAtlasRequest_s requests[SHADOW_MAP_MAX_ATLAS_REQUESTS];
	ShadowPlanFillRequests(requests, askedSize);
	if (!BenchRequire(state, R_ShadowMapFitAtlasTiles(4096, requests, SHADOW_MAP_MAX_ATLAS_REQUESTS),
	                  "64 tiles of 512 fit a 4096 atlas")) {
		return;
	}
	for (int i = 0; i < SHADOW_MAP_MAX_ATLAS_REQUESTS; i++) {
		if (!BenchRequire(state, requests[i].size == 512, "every tile ends at 512")) {
			return;
		}
	}
	for (auto _ : state) {
		ShadowPlanFillRequests(requests, askedSize);
		benchmark::DoNotOptimize(R_ShadowMapFitAtlasTiles(4096, requests, SHADOW_MAP_MAX_ATLAS_REQUESTS));
		benchmark::ClobberMemory();
	}
}

void BM_ShadowPlanFitThatShrinks(benchmark::State &state) {
	ShadowPlanFit(state, 2048);
}
BENCHMARK(BM_ShadowPlanFitThatShrinks);

// Baseline: the same requests already at the size that fits.
void BM_ShadowPlanFitAtOnce(benchmark::State &state) {
	ShadowPlanFit(state, 512);
}
BENCHMARK(BM_ShadowPlanFitAtOnce);


// A point light whose source stands 2,900 units outside its volume, and a player inside the
// volume looking away from the source.
struct shadowPlanBenchLight_s {
	kaRenderLightLocal def;
	viewLight_s light;
	viewDef_s view;
	shadowPlanBenchLight_s() {
		def.parms = renderLight_s{};
		def.parms.isPointLight = true;
		def.parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		def.parms.lightRadius = kaVec3(512.0f, 320.0f, 192.0f);
		def.parms.lightCenter = kaVec3(2000.0f, -1200.0f, 1800.0f);
		light.def = &def;
		light.isPoint = true;
		light.radius = def.parms.lightRadius;
		light.globalOrigin = def.parms.lightCenter;
		view.request.fovX = view.request.fovY = 90.0f;
		kaVec3 forward = -def.parms.lightCenter;
		forward.Normalize();
		kaVec3 left = kaVec3(0.0f, 0.0f, 1.0f).Cross(forward);
		left.Normalize();
		view.request.axis = kaMat3(forward, left, forward.Cross(left));
	}
};

void ShadowPlanBenchSettings(bool cascades) {
	r_shadowMapCSM.SetBool(cascades);
	r_shadowMapPointLights.SetBool(true);
	r_shadowMapCascadeCount.SetInteger(4);
	r_shadowMapCascadeFarMap.SetBool(true);
	r_shadowMapCascadeStabilize.SetBool(true);
	r_shadowMapCascadeDistance.SetFloat(1536.0f);
	r_shadowMapProjectionPad.SetFloat(0.15f);
	r_znear.SetFloat(3.0f);
}

void ShadowPlanBenchLightState(benchmark::State &state, bool cascades) {
	QuietCommon quiet;
	StartGeometryBench(quiet);
	ShadowPlanBenchSettings(cascades);
	static shadowPlanBenchLight_s *scene = new shadowPlanBenchLight_s;
	const viewDef_s *view = cascades ? &scene->view : nullptr;
	const int tile = cascades ? 1024 : 2048;
	shadowMapProjectedLightState_s s;
	R_BuildShadowMapProjectedLightState(&scene->light, view, tile, s);
	const char *reason = nullptr;
	const bool contract = RB_ShadowMapValidateProjectedStateContract(&scene->light, s, &reason);
	if (!BenchRequire(state, s.valid && !s.collapsed && s.cascadeCount == (cascades ? 4 : 1) && contract,
	                  cascades ? "the distant light did not build four cascades" : "the single map did not build")) {
		return;
	}
	for (auto _ : state) {
		R_BuildShadowMapProjectedLightState(&scene->light, view, tile, s);
		benchmark::DoNotOptimize(s.projectedClipPlanes[0][0]);
	}
	r_shadowMapCSM.SetBool(false);
}

void BM_ShadowPlan_DistantFourCascades(benchmark::State &state) {
	ShadowPlanBenchLightState(state, true);
}
BENCHMARK(BM_ShadowPlan_DistantFourCascades)->Unit(benchmark::kMicrosecond);

void BM_ShadowPlan_DistantSingleMap(benchmark::State &state) {
	ShadowPlanBenchLightState(state, false);
}
BENCHMARK(BM_ShadowPlan_DistantSingleMap)->Unit(benchmark::kMicrosecond);

} // namespace
