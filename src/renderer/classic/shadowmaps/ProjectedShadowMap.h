#pragma once

struct drawSurf_s;
struct projectedShadowMapCacheEntry_t;
struct viewLight_s;

/*
	The depth map of the back end's current light for projected, parallel and global lights: one
	tile per cascade in a square grid inside the light's region of the current target (the scratch
	target or its atlas block), the whole-light far cascade kept in the atlas between frames, and a
	cached static map composed with the view's moving casters.
*/

enum shadowMapRenderMode_t {
	SHADOW_MAP_RENDER_FULL = 0,        // clear, static casters, moving casters
	SHADOW_MAP_RENDER_STATIC_ONLY = 1, // chains a and b
	SHADOW_MAP_RENDER_COMPOSE = 2,     // copy a cached map, then chains c and d
};

// The cache pass kind of the running pass (set around the call), -1 when none.
extern int g_shadowMapWholeLightPassKind;

// Viewport and scissor on the square tile at (x, y) of the current target, cascade k's projection
// of the projected light state and an identity model view.
void RB_ShadowMapEnterCascadeTile(int cascade, int x, int y, int tile);

// The caster program with ARB programs off, its depth-offset and alpha uniforms, depth-only writes
// with LEQUAL, blend and stencil off, scissor on, and the light's caster cull.
void RB_ShadowMapBeginCasterState(const viewLight_s *light);

// True when the map is complete; the cache entry is required in compose mode only.
bool RB_RenderShadowMap(const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d,
                        shadowMapRenderMode_t mode, projectedShadowMapCacheEntry_t *cacheEntry);
