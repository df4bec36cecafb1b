#pragma once

#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"

struct drawSurf_s;
struct pointShadowMapCacheEntry_t;
struct viewLight_s;
class kaVec3;

/*
	The six faces of the current point light's shadow cube in the current point target (the
	scratch cube or the light's cache slot), one face at a time or all six in one layered pass;
	depth, and with a colour cube the same depth packed into RGBA8 or stored as half floats.
*/

// The shared 90-degree projection of the faces (column-major); near is far x 0.01 within 0.5..16
// with depth clamping and 0.5..4 without.
void RB_PointShadowMapProjection(float farDistance, bool depthClamp, float out[16]);

// The point caster program with ARB programs off and its light, far, depth-mode and alpha uniforms,
// colour and depth writes with LEQUAL, blend and stencil off, the light's caster cull, depth clamp
// when asked, clear colour white and the faces' projection loaded; the faces turned away from the
// light come nearer by the light's turned-away offset for a cube of cubeSize texels a face.
void RB_PointShadowMapBeginCasterState(const viewLight_s *light, const kaVec3 &origin, float farDistance,
                                       bool highPrecision, bool depthClamp, int cubeSize);

// True when the cube is complete; the cache slot is required in compose mode only.
bool RB_RenderPointShadowMap(const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d,
                             shadowMapRenderMode_t mode, pointShadowMapCacheEntry_t *cacheSlot);
// The same after the point resources were ensured: draws into g_pointShadowMapRenderTexture with
// the loaded point caster program as they stand.
bool RB_RenderPointShadowMapIntoCurrentTarget(const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c,
                                              const drawSurf_s *d, shadowMapRenderMode_t mode,
                                              pointShadowMapCacheEntry_t *cacheSlot);
