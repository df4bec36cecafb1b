#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"

// The body comes with the projected shadow-map renderer; until then no map is drawn.

int g_shadowMapWholeLightPassKind = -1;

bool RB_RenderShadowMap(const drawSurf_s *, const drawSurf_s *, const drawSurf_s *, const drawSurf_s *,
                        shadowMapRenderMode_t, projectedShadowMapCacheEntry_t *) {
	return false;
}
