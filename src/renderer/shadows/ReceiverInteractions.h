#pragma once

struct drawSurf_s;
class kaDrawVert;

/*
	What every GLSL and ARB receiver of a light shares: the surface's interaction vertex cache, and
	which surfaces the stock GLSL interaction can draw.
*/

// The surface's interleaved vertexes for an interaction draw (vertexPointer cleared first); false
// when they cannot be prepared.
bool RB_GLSLPrepareInteractionVertexCache(const drawSurf_s *surface, const kaDrawVert *&vertexPointer);
bool RB_SurfaceEligibleForStockGLSLInteraction(const drawSurf_s *surface);

// Why the stock shadow-map receiver cannot draw a surface: -1 it can, 0 invalid (no geometry,
// space, material, registers or indexes), 1 custom GLSL lighting it may not wrap, 2 generated
// skinned vertex data it cannot read.
enum shadowMapReceiverFallbackReason_t {
	SHADOW_MAP_RECEIVER_ELIGIBLE = -1,
	SHADOW_MAP_RECEIVER_INVALID = 0,
	SHADOW_MAP_RECEIVER_CUSTOM_GLSL = 1,
	SHADOW_MAP_RECEIVER_GENERATED_SKINNED = 2,
};
bool RB_SurfaceUsesWrappedCustomGLSLShadowReceiver(const drawSurf_s *surface);
int RB_SurfaceShadowMapReceiverFallbackReason(const drawSurf_s *surface);
bool RB_SurfaceNeedsShadowMapReceiverFallback(const drawSurf_s *surface);
// "none", "invalid", "customGLSL" or "generatedSkinned".
const char *RB_ShadowMapReceiverFallbackReasonName(int reason);
// The chain's surfaces needing a fallback; counts[0..2] by reason (invalid, custom GLSL, generated).
int RB_CountShadowMapReceiverFallbackSurfaces(const drawSurf_s *chain, int counts[3]);
