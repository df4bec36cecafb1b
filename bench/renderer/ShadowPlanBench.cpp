// What the shadow-map planning costs a view. The atlas fit of 64 lights whose 2048 tiles must shrink
// to 512 before they fit, beside the same 64 lights asking 512 at once (the fit then only orders
// and sums them): the ratio is the price of the shrinking passes.

#include <benchmark/benchmark.h>

#include "../BenchCheck.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"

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

} // namespace
