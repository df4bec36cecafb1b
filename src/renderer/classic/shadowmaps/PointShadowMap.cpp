#include "renderer/classic/shadowmaps/PointShadowMap.h"

// The bodies come with the point shadow-map renderer; until then no cube is drawn.

void RB_PointShadowMapProjection(float, bool, float out[16]) {
	for (int i = 0; i < 16; i++) {
		out[i] = i % 5 == 0 ? 1.0f : 0.0f;
	}
}

bool RB_RenderPointShadowMap(const drawSurf_s *, const drawSurf_s *, const drawSurf_s *, const drawSurf_s *,
                             shadowMapRenderMode_t, pointShadowMapCacheEntry_t *) {
	return false;
}
